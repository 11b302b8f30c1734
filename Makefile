# The README's commands. Each one runs scripts/setup first, so a fresh Debian 12
# machine needs nothing else.
.PHONY: setup build build-asan run test bench fuzz clean

JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo

setup:
	@./scripts/setup

build: setup
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@cmake --build build -j $(JOBS)

# The core and its suites again with AddressSanitizer and UndefinedBehaviorSanitizer.
build-asan: setup
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVK_SANITIZE=ON -DOVK_WITH_SHELL=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)

run: build
	@./scripts/run-app

test: build build-asan
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE 'window|browser|page'

bench: build
	@./bench/run

clean:
	rm -rf build build-asan build-fuzz
