BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test unit gui run bench clean test-asan unit-asan test-tsan soak

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

unit: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L unit

gui: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -L gui

run: build
	@bash scripts/run.sh $(BUILD_DIR)

bench:
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@bash bench/run_all.sh $(BUILD_DIR)

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build directory of its own (build-asan); unit-asan runs the unit tests only.
test-asan: deps
	@cmake --preset asan-ubsan >/dev/null
	@cmake --build --preset asan-ubsan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

# Builds only what the unit tests run (CI's sanitizer pass).
unit-asan: deps
	@cmake --preset asan-ubsan >/dev/null
	@cd build-asan && cmake --build . -j $(JOBS) --target lumbra-logs \
	  $$(ctest -N -L unit | sed -n 's/^ *Test *#[0-9]*: *//p')
	@cd build-asan && ctest --output-on-failure -j $(JOBS) -L unit

# The unit tests whose code runs threads, under ThreadSanitizer (build-tsan).
test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -L threads

# The shell under load for SOAK_SECONDS, and the kill test with more rounds;
# not part of make test.
SOAK_SECONDS ?= 180
SOAK_KILL_ROUNDS ?= 1000
soak: build
	@bash scripts/soak.sh $(BUILD_DIR) $(SOAK_SECONDS)
	@cd $(BUILD_DIR) && LUMBRA_KILL_ROUNDS=$(SOAK_KILL_ROUNDS) ctest --output-on-failure -R unit_durability_test

clean:
	@rm -rf $(BUILD_DIR) build-asan build-tsan build-debug
