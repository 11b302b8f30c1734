# The README's commands. Each one runs scripts/setup first, so a fresh Debian 12
# machine needs nothing else.
.PHONY: setup build build-asan run test bench fuzz-build fuzz fuzz-media fuzz-kept fuzz-stored fuzz-bridge fuzz-listing install package clean

JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo

setup:
	@./scripts/setup

CONFIGURE = ./scripts/with-compiler-cache cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: setup
	@$(CONFIGURE)
	@./scripts/with-compiler-cache cmake --build build -j $(JOBS)

# The core and its suites again with AddressSanitizer and UndefinedBehaviorSanitizer.
build-asan: setup
	@./scripts/with-compiler-cache cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVK_SANITIZE=ON -DOVK_WITH_SHELL=OFF >/dev/null
	@./scripts/with-compiler-cache cmake --build build-asan -j $(JOBS)

# Only what the window needs (the program, its page and its modules: the `app` target),
# not the suites; then the window opens.
run: setup
	@$(CONFIGURE)
	@./scripts/with-compiler-cache cmake --build build -j $(JOBS) --target app
	@./scripts/run-app

# Both builds' suites; the last line names the suites that were skipped here. The fuzz
# targets are compiled too (not run), so that `make fuzz` keeps building.
test: build build-asan fuzz-build
	@./scripts/test-suites $(JOBS)

# Installs the program, its desktop entry and icons under PREFIX (DESTDIR is honoured).
PREFIX ?= /usr/local
install: build
	@cmake --install build --prefix $(PREFIX)

# A Debian package of the installed form, in build/.
package: build
	@cd build && cpack

bench: build
	@./bench/run

# Every libFuzzer target (tests/fuzz/CMakeLists.txt), with clang, through the compiler
# cache: after a first build only what changed compiles again.
fuzz-build: setup
	@./scripts/with-compiler-cache cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVK_FUZZ=ON \
	  -DOVK_WITH_SHELL=OFF -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
	@./scripts/with-compiler-cache cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

# The zip reader's libFuzzer target, built with clang into build-fuzz/ and run for
# FUZZ_SECONDS from a seed corpus of archives the standard tools write. Inputs that find
# a fault land in build-fuzz/findings/; keep them under tests/fuzz/regressions/.
FUZZ_SECONDS ?= 120
# A report of undefined behaviour stops a run and saves its input, as a crash does.
fuzz fuzz-media fuzz-kept fuzz-stored fuzz-bridge fuzz-listing: export UBSAN_OPTIONS = halt_on_error=1:print_stacktrace=1
fuzz: fuzz-build
	@rm -rf build-fuzz/seeds && ./tests/fuzz/seed-corpus build-fuzz/seeds
	@mkdir -p build-fuzz/corpus build-fuzz/findings
	./build-fuzz/tests/fuzz/zip_fuzz build-fuzz/corpus build-fuzz/seeds tests/fuzz/regressions \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=2560 -artifact_prefix=build-fuzz/findings/ \
	  -print_final_stats=1
	@$(MAKE) --no-print-directory fuzz-media
	@$(MAKE) --no-print-directory fuzz-bridge
	@$(MAKE) --no-print-directory fuzz-listing

# The media checks' libFuzzer target, the same way, from small files of every format.
fuzz-media: fuzz-build
	@rm -rf build-fuzz/media-seeds && ./tests/fuzz/media-seed-corpus build-fuzz/media-seeds
	@mkdir -p build-fuzz/media-corpus build-fuzz/findings
	./build-fuzz/tests/fuzz/media_fuzz build-fuzz/media-corpus build-fuzz/media-seeds tests/fuzz/media-regressions \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=2560 -artifact_prefix=build-fuzz/findings/media- \
	  -print_final_stats=1
	@$(MAKE) --no-print-directory fuzz-kept

# Targets whose seeds are the inputs kept under tests/fuzz/<name>-regressions, each run
# the same way for FUZZ_SECONDS.
FUZZ_KEPT ?= known_hosts args stored
fuzz-kept: fuzz-build
	@mkdir -p build-fuzz/findings
	@for t in $(FUZZ_KEPT); do mkdir -p build-fuzz/$$t-corpus && \
	  ./build-fuzz/tests/fuzz/$${t}_fuzz build-fuzz/$$t-corpus tests/fuzz/$$t-regressions \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=2560 -artifact_prefix=build-fuzz/findings/$$t- \
	  -print_final_stats=1 || exit 1; done

# The stored files' read-modify-write (bridge-token.json, connections.json,
# photos-rescue.json) alone, from its kept inputs.
fuzz-stored:
	@$(MAKE) --no-print-directory fuzz-kept FUZZ_KEPT=stored

# The bridge's request decoding, the same way, from a request of every route.
fuzz-bridge: fuzz-build
	@rm -rf build-fuzz/bridge-seeds && ./tests/fuzz/bridge-seed-corpus build-fuzz/bridge-seeds
	@mkdir -p build-fuzz/bridge-corpus build-fuzz/findings
	./build-fuzz/tests/fuzz/bridge_fuzz build-fuzz/bridge-corpus build-fuzz/bridge-seeds tests/fuzz/bridge-regressions \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=2560 -artifact_prefix=build-fuzz/findings/bridge- \
	  -print_final_stats=1

# The remote listing parsers and the S3 paging loop, the same way, from the kept inputs.
fuzz-listing: fuzz-build
	@mkdir -p build-fuzz/listing-corpus build-fuzz/findings
	./build-fuzz/tests/fuzz/listing_fuzz build-fuzz/listing-corpus tests/fuzz/listing-regressions \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=2560 -artifact_prefix=build-fuzz/findings/listing- \
	  -print_final_stats=1

clean:
	rm -rf build build-asan build-fuzz
