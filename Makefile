# make run   : install what is missing, build, start Chordova
# make test  : install what is missing, build, run every test
# make install [PREFIX=/usr/local] [DESTDIR=...] : install the program, its
#              desktop entry, MIME types and icons
JOBS    ?= $(shell nproc)
PREFIX  ?= /usr/local
BUILD   ?= build/release
ASAN    ?= build/asan
TSAN    ?= build/tsan
GEN     := -G Ninja

.PHONY: all setup configure build install run test test-sanitize test-tsan bench clean fuzz-fontvoice fuzz-packs fuzz-nam fuzz-tabs fuzz-ci

all: build

setup:
	@scripts/setup

configure: setup
	cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# DESTDIR is passed on through the environment.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  exec $(BUILD)/bin/chordova; \
	else \
	  exec $(BUILD)/bin/chordova --headless; \
	fi

test: build test-sanitize test-tsan fuzz-ci
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The core's unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: setup
	cmake -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DCHORDOVA_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS) -L unit --timeout 600

# The engine's soak of command pushers, the fake device and status readers, and
# pack registries built on three threads at once,
# under ThreadSanitizer.
test-tsan: setup
	cmake -S . -B $(TSAN) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHORDOVA_TSAN=ON
	cmake --build $(TSAN) --target engine_soak_tsan packs_registry_tsan -j $(JOBS)
	cd $(TSAN) && ctest --output-on-failure -L tsan --timeout 600

bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)

clean:
	rm -rf build

# The bank reader's libFuzzer target (clang), run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz-fontvoice: setup
	fontvoice/fuzz/run.sh $(FUZZ_SECONDS)

# The pack manifest, SFZ reader and sample decoders' libFuzzer targets (clang).
fuzz-packs: setup
	packs/fuzz/run.sh $(FUZZ_SECONDS)

# The amp-model shim's libFuzzer target (clang).
fuzz-nam: setup
	engine/namshim/fuzz/run.sh $(FUZZ_SECONDS)

# The tab reading path's seeded fuzzer (node), run for FUZZ_SECONDS.
fuzz-tabs: setup
	ui/tools/tab-fuzz/run.sh $(FUZZ_SECONDS)

# The bounded fuzz runs that `make test` includes; their logs are shown only
# when a fuzzer finds something.
fuzz-ci: setup
	@mkdir -p build
	@echo "fuzzing the SoundFont reader for 30 s"
	@fontvoice/fuzz/run.sh 30 > build/fuzz-ci.log 2>&1 || { tail -n 60 build/fuzz-ci.log; exit 1; }
	@echo "fuzzing the pack readers and decoders for 30 s"
	@packs/fuzz/run.sh 30 > build/fuzz-ci-packs.log 2>&1 || { tail -n 60 build/fuzz-ci-packs.log; exit 1; }
	@echo "fuzzing the amp-model shim for 20 s"
	@engine/namshim/fuzz/run.sh 20 > build/fuzz-ci-nam.log 2>&1 || { tail -n 60 build/fuzz-ci-nam.log; exit 1; }
	@echo "fuzzing the tab reading path for 45 s"
	@ui/tools/tab-fuzz/run.sh 45 > build/fuzz-ci-tabs.log 2>&1 || { tail -n 60 build/fuzz-ci-tabs.log; exit 1; }
