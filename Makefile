# Thin wrapper over CMake. `make test` and `make demo` install what they need.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs: in `make test`, and in `make fuzz`.
FUZZ_SMOKE_SECONDS ?= 20
FUZZ_SECONDS ?= 600
JOBS       ?= $(shell nproc)
# A compiler warning in the product's code fails this build (TV_WERROR);
# `make WERROR=OFF` keeps warnings as warnings.
WERROR     ?= ON
# `make install` puts the driver under PREFIX (and DESTDIR, for staging).
PREFIX     ?= /usr/local
DRIVER_NAME = Tervale MongoDB ODBC Driver
export PATH := $(PATH):/usr/local/go/bin

.PHONY: all deps configure build format-check test live-v2 server2 asan-build unit-asan live-asan live-asan-v2 tsan-build \
	unit-tsan live-tsan live-tsan-v2 fuzz-build fuzz-smoke fuzz demo bench bench-instructions install uninstall \
	package clean

all: build

deps:
	@tools/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The C and C++ lines a change adds or edits are formatted as .clang-format
# says (tools/check-format.sh names the base it compares with).
format-check: deps
	@tools/check-format.sh

# The format of the changed lines (format-check), then every test: unit
# tests, the driver under the driver manager, the live tests against the
# local test server (FerretDB v1 on SQLite), the live tests
# again against the v2 server (FerretDB v2 over PostgreSQL with DocumentDB,
# a server with MongoDB's semantics); then all of them again (the real
# clients aside: isql, Python and Perl are no sanitized programs) under
# AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer,
# against both servers; then each fuzz target for a short while. The
# benchmarks are built (not run), so that a change that breaks one fails
# here. Each pass says how long it took.
test: build
	@$(MAKE) --no-print-directory format-check
	@cmake --build $(BUILD) -j $(JOBS) --target bench
	@$(call timed,every test (v1 server),cd $(BUILD) && ctest -j $(JOBS) --output-on-failure)
	@$(MAKE) --no-print-directory live-v2
	@$(MAKE) --no-print-directory unit-asan live-asan live-asan-v2
	@$(MAKE) --no-print-directory unit-tsan live-tsan live-tsan-v2
	@$(MAKE) --no-print-directory fuzz-smoke

# $(call timed,NAME,COMMAND): runs COMMAND, then says how long it took.
timed = start=$$(date +%s); $(2); rc=$$?; echo "== $(1): $$(( $$(date +%s) - start )) s"; exit $$rc

# $(call with_server2,NAME,COMMAND): builds the v2 server (once per machine,
# tools/build-server2.sh) and runs COMMAND timed; where the server's sources
# are not found, says so in one line instead.
with_server2 = if reason=$$(tools/build-server2.sh --sources); then tools/build-server2.sh >/dev/null && \
	{ $(call timed,$(1),$(2)); }; else echo "Skipping $(1): $$reason"; fi

server2:
	@tools/build-server2.sh

# The live tests against the v2 server: the fixtures start it when
# TV_TEST_SERVER_KIND is v2.
live-v2: build
	@$(call with_server2,the live tests (v2 server),cd $(BUILD) && TV_TEST_SERVER_KIND=v2 ctest -j $(JOBS) -L live --output-on-failure)

# The sanitizer builds use the test server the main build made (it is Go:
# nothing of it is instrumented). The test programs are built sanitized, so
# the sanitizer's runtime is in the process before libodbc loads the
# sanitized driver; no LD_PRELOAD is needed. Nor are suppressions: the
# libraries we do not build (libodbc, libmongoc, libbson, OpenSSL) are not
# instrumented, so their own accesses go unchecked, and leak detection finds
# nothing of theirs to report. Their debug information is line tables only
# and they link with gold: a report still names each frame's file and line,
# and the two builds take a sixth less time.
SANITIZER_CONFIG = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTV_BUILD_TEST_SERVER=OFF \
	-DTV_TEST_SERVER_BINARY=$(abspath $(BUILD))/tools/ferretdb/ferretdb \
	-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

asan-build: deps
	@cmake -S . -B $(ASAN_BUILD) $(SANITIZER_CONFIG) -DTV_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

unit-asan: asan-build
	@cd $(ASAN_BUILD) && $(ASAN_ENV) ctest -j $(JOBS) -L unit --output-on-failure

live-asan: build asan-build
	@$(call timed,the live tests under AddressSanitizer (v1 server),cd $(ASAN_BUILD) && $(ASAN_ENV) ctest -j $(JOBS) -LE unit -E 'pyodbc|client_' --output-on-failure)

live-asan-v2: build asan-build
	@$(call with_server2,the live tests under AddressSanitizer (v2 server),cd $(ASAN_BUILD) && $(ASAN_ENV) TV_TEST_SERVER_KIND=v2 ctest -j $(JOBS) -L live -E 'pyodbc|client_' --output-on-failure)

tsan-build: deps
	@cmake -S . -B $(TSAN_BUILD) $(SANITIZER_CONFIG) -DTV_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)

unit-tsan: tsan-build
	@cd $(TSAN_BUILD) && $(TSAN_ENV) ctest -j $(JOBS) -L unit --output-on-failure

live-tsan: build tsan-build
	@$(call timed,the live tests under ThreadSanitizer (v1 server),cd $(TSAN_BUILD) && $(TSAN_ENV) ctest -j $(JOBS) -L 'live|dm' -E 'pyodbc|client_' --output-on-failure)

live-tsan-v2: build tsan-build
	@$(call with_server2,the live tests under ThreadSanitizer (v2 server),cd $(TSAN_BUILD) && $(TSAN_ENV) TV_TEST_SERVER_KIND=v2 ctest -j $(JOBS) -L live -E 'pyodbc|client_' --output-on-failure)

# The libFuzzer targets (fuzz/), built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer. fuzz-smoke runs each over its seed corpus and
# on for FUZZ_SMOKE_SECONDS from scratch; fuzz runs each for FUZZ_SECONDS,
# going on from what earlier runs found (in $(FUZZ_BUILD)/fuzz-corpus).
# Either fails on a crash, a sanitizer report, a leak or a time-out, with
# the input under $(FUZZ_BUILD)/fuzz-artifacts.
fuzz-build: deps
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTV_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz-smoke: fuzz-build
	@FUZZ_JOBS=$(JOBS) tools/fuzz.sh --fresh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

fuzz: fuzz-build
	@tools/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

demo: build
	@tools/demo.sh $(BUILD)

# The benchmarks against a fresh test server of each kind (FerretDB v1,
# then v2, built first where its sources are found, else skipped with a
# line saying so), then those that need no server and the read benchmarks
# against their own in-memory server (the client's cost alone); some half
# an hour, twenty minutes of it the v1 server's. BENCH_SERVER picks the
# servers (v1, v2 or both); BENCH_ARGS go to the test servers' fetch_bench,
# e.g. BENCH_ARGS="--sizes 1000000 --reps 1"; bench/run.sh names the others.
BENCH_SERVER ?= both
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench
	@if [ "$(BENCH_SERVER)" != v1 ] && tools/build-server2.sh --sources >/dev/null; then \
		tools/build-server2.sh >/dev/null; fi
	@bench/run.sh $(BUILD) --server $(BENCH_SERVER) $(BENCH_ARGS)

# The read benchmarks (fetch, ORDER BY, GROUP BY) against their in-memory
# server under callgrind: instructions per row of the driver and of the raw
# libmongoc baseline, counted over the measured stretch only (some minutes).
bench-instructions: build
	@cmake --build $(BUILD) -j $(JOBS) --target fetch_bench order_bench group_bench subdoc_bench
	@bench/run.sh $(BUILD) --instructions

# The files, then the driver's registration with unixODBC (odbcinst.ini of
# `odbcinst -j`, or of ODBCSYSINI), as the packages make it. A staged
# install (DESTDIR) registers nothing: the files are not where they will run
# from.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)
	@cp $(BUILD)/install_manifest.txt $(BUILD)/make_install_manifest.txt
	@if [ -z "$(DESTDIR)" ]; then \
		$(PREFIX)/share/tervale-mongodb-odbc/register-driver && \
		echo "Registered \"$(DRIVER_NAME)\" with unixODBC"; fi

# What the last `make install` of this build tree put down (its own copy of
# the manifest, which names the files without DESTDIR: the tests' staged
# installs rewrite CMake's), and the registration.
uninstall:
	@if [ -z "$(DESTDIR)" ]; then odbcinst -u -d -n "$(DRIVER_NAME)" || true; fi
	@if [ -f $(BUILD)/make_install_manifest.txt ]; then \
		while IFS= read -r f || [ -n "$$f" ]; do rm -f "$(DESTDIR)$$f"; done < $(BUILD)/make_install_manifest.txt; \
		rm -f $(BUILD)/make_install_manifest.txt; \
		echo "Removed the files the last make install put down"; fi

# The Debian packages, in $(BUILD): the driver and its GUI (setup dialog and
# schema editor). apt install ./$(BUILD)/tervale-mongodb-odbc*.deb
package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
