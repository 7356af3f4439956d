# SPDX-License-Identifier: MIT
# Entry points for people: `make run` and `make check` (see README.md).
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run check check-ctest check-host check-kernel check-kernel-debug check-sanitize check-tsan check-fuzz fuzz clean distclean install dist size-table \
	check-sanitize-build check-tsan-build check-fuzz-build

all: build

deps:
	./tools/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# A tarvo3 test over loopback: a one-off server and a client against it.
# Only tarvo3 (and what it links) is built for it.
run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target tarvo3
	./tools/run-loopback $(BUILD)

# Every test: host unit and end-to-end tests with the kernel tests under
# qemu (check-ctest), the sanitizer and the fuzz stages. Every stage runs
# even when another one fails; the failed ones are named at the end.
# From 8 CPUs on (CHECK_PARALLEL=yes) the stages run side by side, the
# sanitizer and fuzz trees built one at a time at a low priority beside
# check-ctest, whose qemu guests leave CPUs idle; each stage's output goes
# to $(CHECK_LOGS)/<stage>.log, shown whole if the stage fails
# (tools/check-stages). On fewer CPUs (CI's 2) they run one after another,
# their output as it comes.
CHECK_STAGES = check-ctest check-sanitize check-tsan check-fuzz
CHECK_PARALLEL ?= $(shell [ $(JOBS) -ge 8 ] && echo yes || echo no)
CHECK_LOGS ?= build-logs
# A priority for the sanitizer and fuzz builds (make check sets it when it
# builds them beside the other stages).
CHECK_NICE ?=
check: deps
	@CHECK_MAKE="$(MAKE) --no-print-directory -f $(firstword $(MAKEFILE_LIST))" \
		./tools/check-stages $(if $(filter yes,$(CHECK_PARALLEL)),--parallel) $(CHECK_LOGS) $(CHECK_STAGES)

check-ctest: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 1200

# Label kernel: tests in qemu guests; label cross: tests that fetch kernels
# or cross-build for armhf. Neither runs here.
check-host: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE "kernel|cross"

# The kernels side by side; -V shows each rig's progress while it runs
# (lines prefixed with the test's number).
check-kernel: build
	ctest --test-dir $(BUILD) --output-on-failure -V -j $(JOBS) -L kernel

# Every in-guest test on a debugging build of the 6.1 kernel (KASAN, lockdep,
# kmemleak, UBSAN for our modules; docs/kernel-rig.md), then the rig's own
# tests that each detector's report fails a run. The first run builds the
# kernel, 12-15 minutes on 6 CPUs, and the tests take about 3.5 times as
# long: not part of check.
check-kernel-debug: deps
	RIG_JOBS=$${RIG_JOBS:-6} ./tools/rig/build-debug-kernel
	RIG_JOBS=$${RIG_JOBS:-6} ./tools/rig/run --kernel 6.1-debug
	RIG_JOBS=$${RIG_JOBS:-6} ./tests/kernel/rig_debug/run.sh $(CURDIR)
	RIG_JOBS=$${RIG_JOBS:-6} ./tests/kernel/rig_reports/run.sh $(CURDIR) 6.1-debug

# The host tests again under AddressSanitizer and UndefinedBehaviorSanitizer;
# any report, leaks included, ends the program with a failure (docs/reliability.md).
ASAN_BUILD ?= build-asan
SANITIZER_ENV = ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1:strict_string_checks=1 \
	UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

check-sanitize-build: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON $(CMAKE_FLAGS)
	$(CHECK_NICE) cmake --build $(ASAN_BUILD) -j $(JOBS)

check-sanitize: check-sanitize-build
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 1200 -LE "kernel|install"

# The tester's tests again under ThreadSanitizer, for its data workers. The
# stop action runs in the signal handler on top of an async-signal-safe
# wait by design (tester/stop_signals.h), which TSan cannot tell from a fault:
# report_signal_unsafe=0. Left out: the three cases under an address-space limit,
# which TSan's shadow memory cannot live within, and the 300 forks of a
# threaded process, which take minutes under TSan.
TSAN_BUILD ?= build-tsan
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:report_signal_unsafe=0
TSAN_SKIP = large_documents.server_refuses|Bounds.ParseStaysWithinItsBudget|failed_setup.*out_of_memory|StopSignalsWhilePrintingNeverHang

check-tsan-build: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE_THREAD=ON $(CMAKE_FLAGS)
	$(CHECK_NICE) cmake --build $(TSAN_BUILD) -j $(JOBS)

check-tsan: check-tsan-build
	$(TSAN_ENV) ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) --timeout 1200 -L tester -E "$(TSAN_SKIP)"

# libFuzzer harnesses (clang): `make check` gives each a few seconds,
# `make fuzz FUZZ_SECONDS=600` runs them all for longer, side by side.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600

$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFUZZ=ON $(CMAKE_FLAGS)

check-fuzz-build: deps $(FUZZ_BUILD)/CMakeCache.txt
	$(CHECK_NICE) cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_harnesses

check-fuzz: check-fuzz-build
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS) -L fuzz

fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_harnesses
	./fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# clean: every build tree and output the targets and tools make, and what
# a module's own Makefile leaves in its folder; the rig's downloads stay.
# distclean: the checkout's rig cache too (a RIG_CACHE elsewhere may be
# shared and is left alone), and .cache if nothing else is in it.
KBUILD_PRODUCTS = -name '*.o' -o -name '*.ko' -o -name '*.mod' -o -name '*.mod.c' -o -name '*.cmd' \
	-o -name Module.symvers -o -name modules.order -o -name .tmp_versions
clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(CHECK_LOGS) build build-asan build-tsan build-fuzz build-install build-install-* build-rig build-logs dist
	find kmod platform/kmod \( $(KBUILD_PRODUCTS) \) -prune -exec rm -rf {} +

distclean: clean
	rm -rf .cache/rig
	rmdir .cache 2>/dev/null || true
	@if [ -n "$$RIG_CACHE" ]; then echo "distclean: RIG_CACHE=$$RIG_CACHE left alone"; fi

# The deliverables in a router root file system (README.md, "Installing on a
# router"), built for the router's musl unless TOOLCHAIN names another
# (tools/armhf.cmake: glibc; host: this machine's compiler) or CROSS_PREFIX
# an SDK's compilers (tools/cross.cmake, with CROSS_SYSROOT):
# make install DESTDIR=<root> [TOOLCHAIN=...] [CROSS_PREFIX=... CROSS_SYSROOT=...]
# [KDIR=<kernel tree> ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-].
CROSS_VARS = TOOLCHAIN CROSS_PREFIX CROSS_SYSROOT CROSS_CC CROSS_CXX ARCH CROSS_COMPILE \
	KDIR KBUILD_EXTRA_SYMBOLS CMAKE_FLAGS
install: deps
	./tools/install JOBS=$(JOBS) $(foreach v,DESTDIR $(CROSS_VARS),$(if $($(v)),$(v)="$($(v))"))

# The router's staging tree (musl) as a tarball with its manifest, in dist/
# (KDIR: the modules' kernel; the rig's kernels without it).
# TOOLCHAIN=tools/armhf.cmake: built for glibc, named -armhf; CROSS_PREFIX:
# an SDK's compilers, named by their target triple.
dist: deps
	./tools/dist JOBS=$(JOBS) $(foreach v,$(CROSS_VARS) FLAVOUR,$(if $($(v)),$(v)="$($(v))"))

# docs/integration.md's size table from the build: both router trees (glibc,
# musl) installed and measured (the test install.size_table checks it).
size-table: deps
	./tools/size-table --write JOBS=$(JOBS)
