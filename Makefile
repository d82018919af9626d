# The front door: `make run` and `make test` work on a fresh Debian 12 machine.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup configure build run test asan tsan tsan-kardo clean

all: build

setup:
	@scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

configure: setup $(BUILD)/build.ninja

# Everything, benchmarks and benchmark-only tools included.
build: configure
	cmake --build $(BUILD) -j $(JOBS) --target all benchmarks

# The viewer on the demo project (made in the build tree when missing). Without a display
# it runs on a private Xvfb, saves a screenshot of the first settled frame, prints its
# path and what the window shows as text, and exits 0.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target ovido ovido-fixture ovido-probe
	@[ -d $(BUILD)/demo ] || $(BUILD)/bin/ovido-fixture demo $(BUILD)/demo
	@if [ -n "$$DISPLAY" ]; then \
	  cd $(BUILD)/demo && exec ../bin/ovido; \
	else \
	  OVIDO_BIN=$(BUILD)/bin/ovido tools/gui-shot.sh --dir $(BUILD)/demo --out $(BUILD)/ovido-run.png && \
	  (cd $(BUILD)/demo && ../bin/ovido-probe --print pie); \
	fi

# What the tests need (everything but the benchmarks), then every test.
test: configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE slow

# Sanitizer builds in their own folders.
asan: setup
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVIDO_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -LE slow

tsan: setup
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVIDO_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L concurrency

# The storage engine's threaded tests under ThreadSanitizer: only the targets they need,
# so that CI can afford it on every run.
KARDO_TSAN_TARGETS = kardo_rt_tests kardo_concurrency_tests kardo_log_concurrency_tests \
                     kardo_tree_concurrency_tests kardo_cleaner_concurrency_tests kardo-logtool kardo-stress
tsan-kardo: setup
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVIDO_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS) --target $(KARDO_TSAN_TARGETS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L concurrency -R '^kardo'

clean:
	rm -rf $(BUILD) build-asan build-tsan
