# Set-up and everyday commands; each installs what is missing first.
JOBS ?= $(shell nproc)
# WERROR=ON turns warnings into errors (CI sets it).
CONFIGURE_FLAGS = $(if $(WERROR),-DCOURSEKIT_WERROR=$(WERROR))

.PHONY: bootstrap build build-all demo test check test-asan fuzz fuzz-fixed fuzz-build bench format clean windows package uninstall portable release

bootstrap:
	@bash scripts/bootstrap

# The program, its library, the sample plug-ins and the local platform; no test or benchmark.
build: bootstrap
	cmake --preset default -DCOURSEKIT_TESTS=ON -DCOURSEKIT_BENCH=ON $(CONFIGURE_FLAGS) >/dev/null
	cmake --build --preset default -j $(JOBS) --target program

# Everything of the default build: the above, the tests and the benchmarks.
build-all: build
	cmake --build --preset default -j $(JOBS)

# The whole program offline: the local platform with its demo account, the sample plug-ins. It
# installs and builds only those (a build folder of its own making leaves the tests and the
# benchmarks out; one that make build made keeps them, unbuilt).
demo:
	@bash scripts/bootstrap demo
	@if [ -f build/CMakeCache.txt ]; then cmake --preset default $(CONFIGURE_FLAGS) >/dev/null; \
	else cmake --preset default -DCOURSEKIT_TESTS=OFF -DCOURSEKIT_BENCH=OFF $(CONFIGURE_FLAGS) >/dev/null; fi
	cmake --build --preset default -j $(JOBS) --target program
	@bash scripts/demo

# Everything CI runs: the Windows and the portable builds, the suite (with one session under
# valgrind, the Windows program under Wine and the portable one in a clean root), the suite again
# under AddressSanitizer and UBSan, each fuzz target on its seeds and every input found before and
# then for a fixed number of runs (make fuzz-fixed), and the release of the
# commit built twice in two folders and compared byte for byte (scripts/release/check).
test: build-all windows portable
	COURSEKIT_REQUIRE_WINDOWS=1 COURSEKIT_REQUIRE_PORTABLE=1 ctest --preset default
	$(MAKE) test-asan
	$(MAKE) fuzz-fixed
	JOBS=$(JOBS) CONFIGURE_FLAGS="$(CONFIGURE_FLAGS)" bash scripts/release/check

# The Debian package, the Windows zip and the portable tarball of the checked-out commit, built
# from it alone, with SHA256SUMS: build-release/.
release: bootstrap
	JOBS=$(JOBS) CONFIGURE_FLAGS="$(CONFIGURE_FLAGS)" bash scripts/release/build

# The suite alone, for the edit-build-test loop. The tests of the Windows program (under Wine)
# and of the portable tarball are skipped until make windows and make portable have built them.
check: build-all
	@status=0; ctest --preset default || status=$$?; \
	[ -f build-windows/coursekit.exe ] || echo "check: the Wine tests (Wine.*, Windows.*) were skipped: they run the Windows build; make windows builds it"; \
	[ -f build-portable/coursekit-linux-x86_64.tar.gz ] || echo "check: Portable.CleanRoot was skipped: it unpacks the portable tarball; make portable builds it"; \
	exit $$status

test-asan: bootstrap
	cmake --preset asan $(CONFIGURE_FLAGS) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# Each fuzz target for FUZZ_SECONDS (default 60), from the local platform's pages as seeds, the
# inputs found before (fuzz/found/) and the corpus kept from earlier runs.
FUZZ_SECONDS ?= 60
fuzz: fuzz-build
	FUZZ_SEED=$(FUZZ_SEED) bash fuzz/run $(FUZZ_SECONDS)

# The fuzz step of make test, which no machine's speed changes: each seed and found input once,
# then FUZZ_RUNS inputs of each target from them with seed 1.
FUZZ_RUNS ?= 50000
fuzz-fixed: fuzz-build
	FUZZ_SEED=1 bash fuzz/run --runs $(FUZZ_RUNS)

fuzz-build: bootstrap
	cmake --preset fuzz $(CONFIGURE_FLAGS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Each run's output is kept in build/bench-runs/; from the second run on, its figures are set
# beside the run before's (bench/agree). `make bench` reports: it fails only when the bench itself
# does, never on the comparison, whose verdicts (instructions within 3 %, ratios of pairs within
# their spread) are printed for the reader and given by bench/agree's own status to a script.
bench: build-all
	mkdir -p build/bench-runs
	if [ -f build/bench-runs/last.txt ]; then mv build/bench-runs/last.txt build/bench-runs/previous.txt; fi
	bash -c 'set -o pipefail; bash bench/run | tee build/bench-runs/last.txt'
	if [ -f build/bench-runs/previous.txt ]; then \
	  echo; echo "This run against the one before:"; \
	  bench/agree build/bench-runs/previous.txt build/bench-runs/last.txt || \
	    echo "(a judged figure moved, or the runs hold different figures: see the rows marked NO above)"; fi

# The Debian packages build/{coursekit,libcoursekit2,coursekit-dev}_VERSION_ARCH.deb, each checked
# by lintian. Their members carry the time of the checked-out commit (SOURCE_DATE_EPOCH, unless it
# is set), so two runs of one commit give the same packages.
package: export SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
package: build
	rm -f build/*.deb
	cd build && cpack -G DEB
	lintian --fail-on warning build/*.deb

# Removes what `cmake --install build` installed, and the folders of coursekit's own.
uninstall:
	cmake --build build --target uninstall

# coursekit for Windows, cross-built with MinGW-w64: build-windows/coursekit-windows-x86_64.zip.
windows: bootstrap
	CONFIGURE_FLAGS="$(CONFIGURE_FLAGS)" JOBS=$(JOBS) bash scripts/windows/build

# coursekit for any x86_64 Linux with glibc, libstdc++ and OpenSSL 3, its libraries built from
# Debian's sources and linked in: build-portable/coursekit-linux-x86_64.tar.gz.
portable: bootstrap
	CONFIGURE_FLAGS="$(CONFIGURE_FLAGS)" JOBS=$(JOBS) bash scripts/portable/build

# Formats every C++ source by .clang-format.
format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-fuzz build-windows build-portable build-release
