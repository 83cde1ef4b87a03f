# The two commands of the README, and a few more for developers.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 3

.PHONY: all deps deps-arm64 configure build run test test-arm64 package bench fuzz fuzz-build asan tsan clean

all: build

deps:
	@sh scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	sh scripts/run-demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz-build
	sh scripts/run-fuzzers.sh $(BUILD)-fuzz $(FUZZ_SMOKE_SECONDS)

# The 64-bit ARM build: cross-built with Debian's cross compiler and arm64
# libraries into its own folder, its tests run under qemu's user-mode
# emulator (the engine and tools they start too, through binfmt). The
# desktop tests need an X server's picture and stay with the native run.
# The emulator is registered first, so the arm64 packages' own set-up
# programs run as they install.
# Where arm64 programs cannot be run here (no binfmt handler in this
# container), test-arm64 says so and reports the run skipped, not passed.
deps-arm64: deps
	@sh scripts/arm64-binfmt.sh
	@sh scripts/install-deps.sh scripts/debian-packages-arm64.txt

test-arm64: deps
	@status=0; sh scripts/arm64-binfmt.sh || status=$$?; \
	if [ $$status -eq 77 ]; then echo "SKIPPED: make test-arm64 (arm64 programs cannot run on this machine)"; exit 0; fi; \
	[ $$status -eq 0 ] || exit $$status; \
	sh scripts/install-deps.sh scripts/debian-packages-arm64.txt && \
	cmake -S . -B $(BUILD)-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake $(CMAKE_FLAGS) && \
	cmake --build $(BUILD)-arm64 -j $(JOBS) && \
	cd $(BUILD)-arm64 && ctest -LE desktop --output-on-failure -j $(JOBS)

# The Debian package (CPack): a Release build of its own, without the tests
# and benchmarks; the .deb lands in $(BUILD)-package/packages.
package: deps
	cmake -S . -B $(BUILD)-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAS_TESTS=OFF -DKORVAS_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-package -j $(JOBS) --target package

# libFuzzer targets: a clang build of their own; each runs FUZZ_SECONDS.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DKORVAS_FUZZ=ON -DKORVAS_TESTS=OFF -DKORVAS_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	sh scripts/run-fuzzers.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAS_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-bench -j $(JOBS)
	sh scripts/run-benchmarks.sh $(BUILD)-bench

# AddressSanitizer over the whole suite. Leaks are looked for everywhere
# but in the desktop tests, whose system libraries (X, Mesa, fontconfig
# under SDL) keep memory that the fast unwinder cannot name; a few other
# system libraries' own leaks are listed in the suppressions.
LSAN_RUN = suppressions=$(CURDIR)/tests/lsan-suppressions.txt print_suppressions=0
asan: deps
	cmake -S . -B $(BUILD)-asan -G Ninja -DKORVAS_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && LSAN_OPTIONS="$(LSAN_RUN)" ctest -LE desktop --output-on-failure -j $(JOBS)
	cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=0 ctest -L desktop --output-on-failure -j $(JOBS)

# ThreadSanitizer over the whole suite: the sound thread, the frame thread,
# the image workers and the decoders must stay clean.
# The desktop tests (the real SDL backend over X and Mesa, libraries built
# without ThreadSanitizer that it misreads) stay out of this run.
TSAN_RUN = halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan-suppressions.txt
tsan: deps
	cmake -S . -B $(BUILD)-tsan -G Ninja -DKORVAS_TSAN=ON -DKORVAS_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS="$(TSAN_RUN)" ctest -LE desktop --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-arm64 $(BUILD)-package
