# The two commands that matter: `make run` and `make test`. Both set up a fresh Debian 12
# machine first (scripts/setup.sh), and are quick when nothing has changed.

BUILD   ?= build
CONFIG  ?= Release
CMAKE   ?= cmake
APP     := $(BUILD)/Orvane_artefacts/$(CONFIG)/Standalone/Orvane

.PHONY: all setup configure build run test bench soak test-asan test-tsan demo clean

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

test: build
	@cd $(BUILD) && xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure

clean:
	rm -rf $(BUILD)
