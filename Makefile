# make run   : install what is missing, build, start Chordova
# make test  : install what is missing, build, run every test
JOBS    ?= $(shell nproc)
BUILD   ?= build/release
ASAN    ?= build/asan
GEN     := -G Ninja

.PHONY: all setup configure build run test test-sanitize bench clean

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: setup
	cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  exec $(BUILD)/bin/chordova; \
	else \
	  exec $(BUILD)/bin/chordova --headless; \
	fi

test: build test-sanitize
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The core's unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: setup
	cmake -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DCHORDOVA_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS) -L unit --timeout 600

bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)

clean:
	rm -rf build
