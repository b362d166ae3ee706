# make run: build, then open Quorvane on the demo archive.
# make test: build, then run every test (unit and end to end).
# Both first install from Debian's packages whatever is missing.

JOBS ?= $(shell nproc)

.PHONY: all deps build build-windows build-native test run clean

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

run: build-windows
	tools/run-demo.sh build/windows

clean:
	rm -rf build
