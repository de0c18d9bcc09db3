# Thin wrapper over CMake. `make test` and `make demo` install what they need.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
export PATH := $(PATH):/usr/local/go/bin

.PHONY: all deps configure build test unit-asan unit-tsan demo bench clean

all: build

deps:
	@tools/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test: unit tests, the driver under the driver manager, the live tests
# against the local test server, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the asynchronous
# execution tests under ThreadSanitizer.
test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure
	@$(MAKE) --no-print-directory unit-asan
	@$(MAKE) --no-print-directory unit-tsan

unit-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTV_SANITIZE=ON \
	  -DTV_LIVE_TESTS=OFF -DTV_BUILD_TEST_SERVER=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) -L unit --output-on-failure

unit-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTV_TSAN=ON \
	  -DTV_LIVE_TESTS=OFF -DTV_BUILD_TEST_SERVER=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target driver_async_test
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/driver/driver_async_test

demo: build
	@tools/demo.sh $(BUILD)

# The SELECT and fetch benchmarks against a fresh test server (about ten
# minutes); BENCH_ARGS go to fetch_bench, e.g. BENCH_ARGS="--sizes 1000000 --reps 1".
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench
	@bench/run.sh $(BUILD) $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
