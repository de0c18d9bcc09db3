# Thin wrapper over CMake. `make test` and `make demo` install what they need.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
export PATH := $(PATH):/usr/local/go/bin

.PHONY: all deps configure build test unit-asan demo clean

all: build

deps:
	@tools/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test: unit tests, the driver under the driver manager, the live tests
# against the local test server, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure
	@$(MAKE) --no-print-directory unit-asan

unit-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTV_SANITIZE=ON \
	  -DTV_LIVE_TESTS=OFF -DTV_BUILD_TEST_SERVER=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) -L unit --output-on-failure

demo: build
	@tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
