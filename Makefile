BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
# ON in CI: a warning fails the build.
LUMBRA_WERROR ?= OFF
# The fuzz targets' own tree (clang), how long each target runs, and how
# many run at once.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: all deps configure build test unit gui run bench fuzz lint screenshot po clean test-asan unit-asan test-tsan soak

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DLUMBRA_WERROR=$(LUMBRA_WERROR) >/dev/null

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
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target lumbra_benchmarks
	@bash bench/run_all.sh $(BUILD_DIR)

# Every fuzz target for FUZZ_SECONDS on a copy of its corpus (fuzz/README.md);
# fails when one crashes.
fuzz: deps
	@CC=clang-15 CXX=clang++-15 cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DLUMBRA_FUZZ=ON \
		-DBUILD_TESTING=OFF -DLUMBRA_WERROR=$(LUMBRA_WERROR) >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target lumbra_fuzz_targets
	@bash scripts/fuzz.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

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
# The Debian packages through lintian, desktop-file-validate and appstreamcli,
# and the Flatpak manifest through flatpak-builder.
lint:
	@bash scripts/install-deps.sh --lint
	@bash scripts/lint-packages.sh

# The store screenshot (packaging/screenshots/shell.png), taken on Wayland.
screenshot: build
	@bash scripts/screenshot.sh $(BUILD_DIR)

# The message template and the translations, after texts changed in the code.
po: build
	@cmake --build $(BUILD_DIR) --target lumbra_update_po

clean:
	@rm -rf $(BUILD_DIR) build-asan build-tsan build-debug $(FUZZ_BUILD_DIR)
