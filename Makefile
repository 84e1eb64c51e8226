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

.PHONY: all deps configure build test unit gui run bench fuzz lint screenshot po clean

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
	@bash bench/run_all.sh $(BUILD_DIR)

# Every fuzz target for FUZZ_SECONDS on a copy of its corpus (fuzz/README.md);
# fails when one crashes.
fuzz: deps
	@CC=clang-15 CXX=clang++-15 cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DLUMBRA_FUZZ=ON \
		-DBUILD_TESTING=OFF -DLUMBRA_WERROR=$(LUMBRA_WERROR) >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target lumbra_fuzz_targets
	@bash scripts/fuzz.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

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
	@rm -rf $(BUILD_DIR) $(FUZZ_BUILD_DIR)
