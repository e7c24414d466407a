# Thin wrapper over the CMake presets. `make demo` and `make test` are all a fresh
# Debian machine needs: each installs missing packages first. `make demo` builds only what it
# runs (hal-host and the bundle); `make test` builds everything.

JOBS ?= $(shell nproc)
SECONDS ?= 60
# Inputs above this size make the largest seeds dominate a short fuzzing run.
FUZZ_MAX_LEN ?= 4096
CTEST_ARGS ?=
# The project's own C and C++ sources and headers: what `make format` rewrites and `make
# format-check` checks.
FORMAT_FILES = find platform src host soak tests bench fuzz examples -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h' \) -print0

.PHONY: all bootstrap build demo test bench fuzz soak ci asan tsan format format-check rules-doc clean

all: build

bootstrap:
	@bash scripts/bootstrap

build/%/build.ninja:
	cmake --preset $* >/dev/null

build: bootstrap build/default/build.ninja
	cmake --build --preset default -j $(JOBS)

demo: bootstrap build/default/build.ninja
	cmake --build --preset default -j $(JOBS) --target hal-host QuendrelMicrophone
	./build/default/host/hal-host demo --clock real --out build/demo

test: build
	ctest --preset default -j $(JOBS) $(CTEST_ARGS)

asan: bootstrap build/asan/build.ninja
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

tsan: bootstrap build/tsan/build.ninja
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) $(CTEST_ARGS)

bench: bootstrap build/release/build.ninja
	cmake --build --preset release -j $(JOBS)
	./build/release/bench/quendrel-bench

fuzz: bootstrap build/fuzz/build.ninja
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_MAX_LEN=$(FUZZ_MAX_LEN) bash scripts/run-fuzzers build/fuzz $(SECONDS)

soak: bootstrap build/release/build.ninja
	cmake --build --preset release -j $(JOBS)
	./build/release/host/hal-soak --hours 6

ci:
	bash .ci/run

# docs/rules.md is the rules catalogue as check prints it (a test fails when they differ).
rules-doc: bootstrap build/default/build.ninja
	cmake --build --preset default -j $(JOBS) --target hal-host
	./build/default/host/hal-host check --rules --markdown > docs/rules.md

# Two passes: clang-format 14 realigns some trailing comments only on a second run, and
# format-check must pass right after a format.
format:
	$(FORMAT_FILES) | xargs -0 -r clang-format -i
	$(FORMAT_FILES) | xargs -0 -r clang-format -i

# Changes nothing: lists what `make format` would change and fails if it would change anything.
format-check: bootstrap
	$(FORMAT_FILES) | xargs -0 -r clang-format --dry-run --Werror

clean:
	rm -rf build
