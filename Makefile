# Entry points for people: `make run` and `make check` (see README.md).
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run check check-host check-kernel clean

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

check-host: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE kernel

check-kernel: build
	ctest --test-dir $(BUILD) --output-on-failure -L kernel

clean:
	rm -rf $(BUILD)
