# SPDX-License-Identifier: MIT
# Entry points for people: `make run` and `make check` (see README.md).
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run check check-host check-kernel check-kernel-debug check-sanitize check-fuzz fuzz clean distclean install dist

all: build

deps:
	./tools/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# A tarvo3 test over loopback: a one-off server and a client against it.
run: build
	./tools/run-loopback $(BUILD)

# Every test: host unit and end-to-end tests, then the kernel tests under qemu.
check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 1200
	$(MAKE) check-sanitize check-fuzz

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

check-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 1200 -LE "kernel|install"

# libFuzzer harnesses (clang): `make check` gives each a few seconds,
# `make fuzz FUZZ_SECONDS=600` runs them all for longer, side by side.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600

$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFUZZ=ON $(CMAKE_FLAGS)

check-fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_harnesses
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS) -L fuzz

fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_harnesses
	./fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# clean: every build tree and output the targets and tools make; the rig's
# downloads stay. distclean: the checkout's rig cache too (a RIG_CACHE
# elsewhere may be shared and is left alone).
clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build build-asan build-fuzz build-install build-install-* build-rig dist

distclean: clean
	rm -rf .cache/rig
	@if [ -n "$$RIG_CACHE" ]; then echo "distclean: RIG_CACHE=$$RIG_CACHE left alone"; fi

# The deliverables in a router root file system (README.md, "Installing on a
# router"): make install DESTDIR=<root> [TOOLCHAIN=tools/armhf.cmake]
# [KDIR=<kernel tree> ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-].
INSTALL_VARS = DESTDIR TOOLCHAIN KDIR ARCH CROSS_COMPILE KBUILD_EXTRA_SYMBOLS CMAKE_FLAGS
install: deps
	./tools/install JOBS=$(JOBS) $(foreach v,$(INSTALL_VARS),$(if $($(v)),$(v)="$($(v))"))

# An armhf staging tree as a tarball with its manifest, in dist/
# (KDIR: the modules' kernel; the rig's kernels without it).
# TOOLCHAIN=tools/armhf-musl.cmake: built for musl, named -armhf-musl.
dist: deps
	./tools/dist JOBS=$(JOBS) $(foreach v,KDIR KBUILD_EXTRA_SYMBOLS TOOLCHAIN,$(if $($(v)),$(v)="$($(v))"))
