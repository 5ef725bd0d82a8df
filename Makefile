# The two commands that matter: `make run` and `make test`. Both set up a fresh Debian 12
# machine first (scripts/setup.sh), and are quick when nothing has changed.

BUILD   ?= build
CONFIG  ?= Release
CMAKE   ?= cmake
APP     := $(BUILD)/Orvane_artefacts/$(CONFIG)/Standalone/Orvane
# Empty: install for this user (~/.vst3, ~/.lv2, ~/.local/bin). A prefix such as /usr/local:
# PREFIX/lib/vst3, PREFIX/lib/lv2 and PREFIX/bin, for everyone.
PREFIX  ?=
XVFB    := xvfb-run -a -s "-screen 0 1920x1200x24 -noreset"

# Lets a fresh clone reuse compiled objects from another folder on the same machine.
export CCACHE_BASEDIR ?= $(CURDIR)

.PHONY: all setup configure build run test install uninstall bench soak test-asan test-tsan test-daw demo clean
.PHONY: package test-package test-arm64 build-arm64

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	    $(CMAKE) -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(CONFIG) >/dev/null; \
	fi

build: configure
	@$(CMAKE) --build $(BUILD)

run: build
	@$(APP)

# The package's tests install it into the system folders: only `make test-package` runs them.
test: build
	@cd $(BUILD) && $(XVFB) ctest --output-on-failure -LE package

# The stand-alone app and the two plug-in bundles, where music programs look for them.
install: configure
	@$(CMAKE) --build $(BUILD) --target Orvane_Standalone Orvane_VST3 Orvane_LV2
	@bash scripts/install.sh install $(BUILD)/Orvane_artefacts/$(CONFIG) "$(PREFIX)"

# Removes exactly what `make install` with the same PREFIX put there.
uninstall:
	@bash scripts/install.sh uninstall $(BUILD)/Orvane_artefacts/$(CONFIG) "$(PREFIX)"

# The Debian package of the Release build: $(BUILD)/orvane_<version>_<arch>.deb (packaging/).
package: configure
	@grep -q '^CMAKE_BUILD_TYPE:STRING=Release$$' $(BUILD)/CMakeCache.txt || \
	    { echo "package: $(BUILD) is not a Release build" >&2; exit 1; }
	@$(CMAKE) --build $(BUILD) --target Orvane_Standalone Orvane_VST3 Orvane_LV2 orvane-render \
	    orvane_package_files
	@cd $(BUILD) && cpack --config CPackConfig.cmake >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@sed -n 's/^CPack: - package: \(.*\) generated\.$$/\1/p' $(BUILD)/cpack.log

# Checks the package with Debian's tools, then installs it (as root: CI), plays the installed
# programs and plug-ins, and removes it again.
test-package: package
	@$(CMAKE) --build $(BUILD) --target app_tests format_tests
	@cd $(BUILD) && $(XVFB) ctest --output-on-failure -L package

# The DSP library and its tests cross-built for aarch64 (cmake/aarch64-linux-gnu.cmake) in a
# build folder of their own, and run under qemu's user-mode emulator.
test-arm64:
	@bash scripts/setup-arm64.sh
	@if [ ! -f build-arm64/build.ninja ]; then \
	    $(CMAKE) -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_WITH_JUCE=OFF \
	        -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake >/dev/null; \
	fi
	@$(CMAKE) --build build-arm64 --target dsp_tests
	@cd build-arm64 && ctest --output-on-failure -j $$(nproc)

# The app, both plug-ins and orvane-render cross-built for aarch64 against Debian's arm64
# libraries (multiarch), in a build folder of their own; JUCE's manifest steps run the built
# helpers under qemu. Last, the arm64 orvane-render plays a MIDI file under qemu.
build-arm64: setup
	@bash scripts/setup-arm64.sh plugin
	@if [ ! -f build-arm64-plugin/build.ninja ]; then \
	    $(CMAKE) -S . -B build-arm64-plugin -G Ninja -DCMAKE_BUILD_TYPE=Release \
	        -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake >/dev/null; \
	fi
	@$(CMAKE) --build build-arm64-plugin --target Orvane_Standalone Orvane_VST3 Orvane_LV2 orvane-render
	@readelf -h build-arm64-plugin/tools/orvane-render | grep -q 'Machine: *AArch64'
	@qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib \
	    build-arm64-plugin/tools/orvane-render \
	    tests/tools/tempo-change.mid build-arm64-plugin/tempo-change.wav
	@echo "build-arm64: the plug-ins and the app are in build-arm64-plugin/Orvane_artefacts/Release"

# Benchmarks and the long soak are measurements, never part of `make test`.
bench: configure
	@$(CMAKE) --build $(BUILD) --target orvane_bench
	@$(BUILD)/bench/orvane_bench

soak: configure
	@$(CMAKE) --build $(BUILD) --target soak_tests
	@$(BUILD)/tests/robustness/soak_tests

demo: build
	@bash tools/demo.sh $(BUILD)

# The whole suite again under sanitizers, each in a build folder of its own.
test-asan: setup
	@if [ ! -f build-asan/build.ninja ]; then \
	    $(CMAKE) -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	        -DORVANE_SANITIZE=address,undefined >/dev/null; \
	fi
	@$(CMAKE) --build build-asan
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    $(XVFB) ctest --output-on-failure

test-tsan: setup
	@if [ ! -f build-tsan/build.ninja ]; then \
	    $(CMAKE) -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	        -DORVANE_SANITIZE=thread >/dev/null; \
	fi
	@$(CMAKE) --build build-tsan --target thread_tests
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1 $(XVFB) ctest --output-on-failure -R thread_tests

# Both plug-ins in Ardour (installed from Debian for this target only), headless.
test-daw: build
	@bash scripts/setup-daw.sh
	@bash tests/daw/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-arm64 build-arm64-plugin
