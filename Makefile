# make run: build, then open Quorvane on the demo archive.
# make test: build, then run every test (unit and end to end).
# Both first install from Debian's packages whatever is missing.

JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 300
FUZZ_TARGET ?= archive

.PHONY: all deps build build-windows build-native test run fuzz bench clean

all: build

deps:
	@tools/install-deps.sh

build-windows: deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

build-native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

build: build-windows build-native

test: build
	ctest --preset native -j $(JOBS)
	ctest --preset windows -j $(JOBS)

run: build
	tools/run-demo.sh build/windows build/native

# Fuzzes the archive library (clang, libFuzzer, ASan, UBSan) for FUZZ_SECONDS.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_$(FUZZ_TARGET) mkrar
	tools/fuzz.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGET)

# Benchmarks: figures only, nothing asserted.
bench: build
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target rarprobe mkrar decode_bench
	bench/list_100k.sh build/bench
	build/bench/decode_bench ../shared/corpus
	bench/wine_list_100k.sh build/windows build/native

clean:
	rm -rf build
