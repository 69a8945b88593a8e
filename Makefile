# Set-up and everyday commands; each installs what is missing first.
JOBS ?= $(shell nproc)

.PHONY: bootstrap build demo test test-asan fuzz bench clean

bootstrap:
	@bash scripts/bootstrap

build: bootstrap
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

# The whole program offline: the local platform with its demo account, the sample plug-ins.
demo: build
	@bash scripts/demo

test: build
	ctest --preset default

test-asan: bootstrap
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# Each fuzz target for FUZZ_SECONDS (default 60), from the local platform's pages as seeds.
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	bash fuzz/run $(FUZZ_SECONDS)

bench: build
	bash bench/run

clean:
	rm -rf build build-asan build-fuzz
