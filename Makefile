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

# Until the window lands, the main job prints the demo project's history as text.
run: build
	$(BUILD)/bin/ovido-historia tools/ovido-historia/fixtures/demo.tsv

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
                     kardo_tree_concurrency_tests kardo-logtool kardo-stress
tsan-kardo: setup
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVIDO_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS) --target $(KARDO_TSAN_TARGETS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L concurrency -R '^kardo'

clean:
	rm -rf $(BUILD) build-asan build-tsan
