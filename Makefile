# Thin wrapper over CMake for the common commands.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The C library of the native pakpeek: auto (musl when installed), musl, glibc.
LIBC ?= auto
# CMake's build runs make again beneath this one: no "Entering directory"
# lines from it.
MAKEFLAGS += --no-print-directory

# ctest runs JOBS tests at a time. The scanner's end-to-end runners, one per
# area, relative to $(BUILD): SCAN_E2E_RUNNERS are those the runs against the
# Windows builds take (each under Wine through PAKPEEK_SCAN_COMMAND and the
# rest of its environment, as pakpeek_scan_e2e_win32 is); SCAN_E2E_LOAD_RUNNER
# holds the costly load cases, run natively and under ThreadSanitizer alone
# (ctest label "load", which the AddressSanitizer run leaves out).
SCAN_E2E_RUNNERS = pakpeek_scan_e2e_verdicts pakpeek_scan_e2e_output \
  pakpeek_scan_e2e_walk pakpeek_scan_e2e_archives
SCAN_E2E_LOAD_RUNNER = pakpeek_scan_e2e_load
CTEST = ctest --output-on-failure -j $(JOBS)

# What the build needs beyond a C++ tool chain (the scanner's command-line
# parser, JSON strings, archive reader and digests), and what the tests need beside
# it: Python 3 reads the scanner's formats back, GNU parallel shards a
# corpus, zip, bsdtar, xz, zstd, 7z, lzop, cpio and ar lay archives.
BUILD_DEPS = cmake make g++ libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev \
  libarchive-dev zlib1g-dev libssl-dev $(if $(filter musl,$(LIBC)),musl-tools)
TEST_DEPS = python3 parallel zip libarchive-tools xz-utils zstd p7zip-full lzop cpio binutils $(PYTHON_DEPS) \
  python3-pytest python3-dask python3-distributed python3-pandas pkg-config
# The Python module's build, pybind11 over the C library; its tests take
# pytest, and Dask with distributed and pandas for the cluster helpers. The
# install tests also build it with pip (setuptools and wheel come with it) in
# a virtual environment, and link a C program with the installed pkg-config file.
PYTHON_DEPS = pybind11-dev python3-dev python3-venv python3-pip

# The hostile-input runs: clang with libFuzzer and its sanitizer runtimes for
# the fuzz targets, and valgrind.
FUZZ_DEPS = clang libfuzzer-14-dev libclang-rt-14-dev
VALGRIND_DEPS = valgrind
# The packages' checks: the manual pages rendered, the Debian packages built,
# checked by lintian and installed.
PACKAGE_DEPS = groff-base man-db dpkg-dev file lintian pkg-config

.PHONY: all build run test clean deps test-deps ci-deps

all: build

deps:
	@bash tools/install-deps.sh $(BUILD_DEPS)

test-deps:
	@bash tools/install-deps.sh $(BUILD_DEPS) $(TEST_DEPS)

# Everything that any target below needs, in one install: what CI runs first.
ci-deps:
	@bash tools/install-deps.sh $(BUILD_DEPS) $(TEST_DEPS) $(WINDOWS_DEPS) $(TEST_WINDOWS_DEPS) \
	  $(FUZZ_DEPS) $(VALGRIND_DEPS) $(PACKAGE_DEPS)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_LIBC=$(LIBC)
	cmake --build $(BUILD) -j $(JOBS)

# Builds pakpeek and the bundled example alone, and runs pakpeek on it. The
# configure step's report is left out (its warnings and errors still show).
run: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_LIBC=$(LIBC) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target pakpeek example
	@$(BUILD)/pakpeek $(BUILD)/example/sample-win32.exe

# Lays the archive of the README's -z example, $(BUILD)/samples.zip, with the
# fixture writer (zip packs it), and builds the scanner that reads it.
.PHONY: example
example: deps
	@bash tools/install-deps.sh zip
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_LIBC=$(LIBC) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target pakpeek_scan example_archive
	@echo "Laid $(BUILD)/samples.zip (password: infected); try:"
	@echo "  $(BUILD)/pakpeek-scan -z --password infected $(BUILD)/samples.zip"

# Builds everything and runs every test.
test: test-deps build
	$(CTEST) --test-dir $(BUILD)

clean:
	rm -rf $(BUILD)

# The Windows console builds, cross-built with mingw-w64 and tested under
# Wine: 32-bit pakpeek.exe and pakpeek-scan.exe in BUILD_WIN32, the 64-bit
# pakpeek-scan64.exe in BUILD_WIN64. The unit tests are cross-built and run
# under Wine; the end-to-end tests are native runners driving the .exe files
# through PAKPEEK_COMMAND and PAKPEEK_SCAN_COMMAND.
BUILD_WIN32 ?= build-win32
BUILD_WIN64 ?= build-win64
WIN32_DIR = $(abspath $(BUILD_WIN32))
WIN64_DIR = $(abspath $(BUILD_WIN64))
# Debian's wine64 package keeps its loader out of PATH.
WINE64 = /usr/lib/wine/wine64
# A private, quiet Wine prefix for each build that never asks anything: no
# debug channels on stderr, no offer to install Mono or Gecko. Under a UTF-8
# locale Wine takes file names and arguments as UTF-8 on the Linux side and
# gives the program code page 1252, whatever the caller's locale is.
WINE_QUIET = WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LC_ALL=C.UTF-8
WINE_ENV = WINEPREFIX=$(WIN32_DIR)/wine WINEARCH=win32 $(WINE_QUIET)
WINE64_ENV = WINEPREFIX=$(WIN64_DIR)/wine WINEARCH=win64 $(WINE_QUIET)
E2E_WIN32_ENV = PAKPEEK_COMMAND="wine $(WIN32_DIR)/pakpeek.exe" \
  PAKPEEK_PATH_STYLE=windows \
  PAKPEEK_WIN32_HELPER="wine $(WIN32_DIR)/pakpeek_win32_helper.exe"
# pakpeek.exe of the 64-bit build, run in place of the 32-bit one where the
# host runs no 32-bit program, so that pakpeek's Windows code is still run.
E2E_WIN64_ENV = PAKPEEK_COMMAND="$(WINE64) $(WIN64_DIR)/pakpeek.exe" \
  PAKPEEK_PATH_STYLE=windows \
  PAKPEEK_WIN32_HELPER="$(WINE64) $(WIN64_DIR)/pakpeek_win32_helper.exe"
# The scanner's end-to-end runs (the shared runner, and the Windows-only
# cases of scan_e2e_win32_test.cc) against each Windows build, its
# --window records compared with pakpeek.exe of the same build.
SCAN_E2E_WIN32_ENV = PAKPEEK_SCAN_COMMAND="wine $(WIN32_DIR)/pakpeek-scan.exe" \
  PAKPEEK_COMMAND="wine $(WIN32_DIR)/pakpeek.exe" PAKPEEK_PATH_STYLE=windows \
  PAKPEEK_WIN32_HELPER="wine $(WIN32_DIR)/pakpeek_win32_helper.exe" \
  PAKPEEK_SCAN_HOOKED_COMMAND="wine $(WIN32_DIR)/pakpeek_scan_hooked.exe"
SCAN_E2E_WIN64_ENV = PAKPEEK_SCAN_COMMAND="$(WINE64) $(WIN64_DIR)/pakpeek-scan64.exe" \
  PAKPEEK_COMMAND="$(WINE64) $(WIN64_DIR)/pakpeek.exe" PAKPEEK_PATH_STYLE=windows \
  PAKPEEK_WIN32_HELPER="$(WINE64) $(WIN64_DIR)/pakpeek_win32_helper.exe" \
  PAKPEEK_SCAN_HOOKED_COMMAND="$(WINE64) $(WIN64_DIR)/pakpeek_scan_hooked.exe"

# The cross compilers for both builds, and Wine with its 32-bit part and
# its 64-bit loader to run the tests (wine32 is of the i386 architecture,
# which the install script adds to dpkg first), with GnuTLS of both, through
# which Wine's bcrypt.dll does AES (zips' AES encryption); file and objdump
# (from the cross binutils) check the executables.
WINDOWS_DEPS = g++-mingw-w64-i686 g++-mingw-w64-x86-64 dpkg-dev bzip2 xz-utils
# (With both architectures installed dpkg wants the package's architecture named.)
TEST_WINDOWS_DEPS = wine wine32:i386 wine64 file libgnutls30:i386 \
  libgnutls30:$(shell dpkg --print-architecture 2>/dev/null || echo amd64)
# A toolchain file is read only when a build directory is first configured;
# given again, CMake warns that it went unused.
toolchain = $(if $(wildcard $(1)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=$(2))

.PHONY: windows test-windows windows-deps test-windows-deps

windows-deps:
	@bash tools/install-deps.sh $(BUILD_DEPS) $(WINDOWS_DEPS)

test-windows-deps:
	@bash tools/install-deps.sh $(BUILD_DEPS) $(TEST_DEPS) $(WINDOWS_DEPS) $(TEST_WINDOWS_DEPS)

windows: windows-deps
	cmake -S . -B $(BUILD_WIN32) $(call toolchain,$(BUILD_WIN32),cmake/mingw-i686.cmake) \
	  -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_WIN64_BUILD=$(WIN64_DIR)
	cmake --build $(BUILD_WIN32) -j $(JOBS) --target pakpeek pakpeek_scan
	cmake -S . -B $(BUILD_WIN64) $(call toolchain,$(BUILD_WIN64),cmake/mingw-x86_64.cmake) \
	  -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_WIN64) -j $(JOBS) --target pakpeek_scan

# Whether this host runs 32-bit x86 programs: yes or no, probed once per run
# by tools/runs-i386.sh when not given. A 64-bit kernel built without IA-32
# emulation refuses every i386 program, the 32-bit Wine among them: there the
# 32-bit build is still built and its executables checked, but none of its
# programs can run, and the run says so in one line. Where the host runs
# them, a failure of the 32-bit runs fails the target as any other.
RUNS_I386 ?=

# Wine's server otherwise stops a moment after its last program ends, and a
# program started just then fails, so one server per prefix is kept running
# for all the tests and stopped after, also when they fail or are
# interrupted. The first start lays out a prefix, which takes a while, so it
# is done before any test runs; Wine's own programs started then keep
# running with the server, and get no pipe of a test runner to hold open.
# When Wine fails to start, its own output is shown.
test-windows: test-windows-deps windows build
	cmake --build $(BUILD_WIN32) -j $(JOBS)
	cmake --build $(BUILD_WIN64) -j $(JOBS)
	@runs_i386='$(RUNS_I386)'; why='RUNS_I386=no was given'; \
	if [ -z "$$runs_i386" ]; then \
	  if why=$$(bash tools/runs-i386.sh $(WIN32_DIR)/runs-i386); then runs_i386=yes; \
	  else runs_i386=no; fi; \
	fi; \
	if [ "$$runs_i386" = yes ]; then \
	  echo "test-windows: this host runs 32-bit x86 programs: the 32-bit runs are in"; \
	fi; \
	if [ "$$runs_i386" = no ]; then \
	  echo "test-windows: skipped the 32-bit runs (build-win32's unit tests, pakpeek.exe's" \
	    "and pakpeek-scan.exe's end-to-end tests under Wine; pakpeek's run the 64-bit" \
	    "pakpeek.exe): $$why"; \
	fi; \
	stop() { env $(WINE_ENV) wineserver -k 2>/dev/null; \
	  env $(WINE64_ENV) wineserver -k 2>/dev/null; }; \
	boot() { log=$$1; shift; \
	  "$$@" </dev/null >"$$log" 2>&1 && return 0; \
	  code=$$?; echo "test-windows: Wine did not start (wineboot -i, exit $$code): $$log:"; \
	  cat "$$log"; return 1; }; \
	mkdir -p $(WIN32_DIR)/wine $(WIN64_DIR)/wine && stop; \
	trap stop EXIT; \
	trap 'exit 130' INT TERM; \
	if [ "$$runs_i386" = yes ]; then \
	  env $(WINE_ENV) wineserver -p || exit 1; \
	  boot $(WIN32_DIR)/wineboot.log env $(WINE_ENV) wineboot -i || exit 1; \
	fi; \
	env $(WINE64_ENV) wineserver -p || exit 1; \
	boot $(WIN64_DIR)/wineboot.log env $(WINE64_ENV) $(WINE64) wineboot -i || exit 1; \
	status=0; \
	if [ "$$runs_i386" = yes ]; then \
	  env $(WINE_ENV) ctest --test-dir $(BUILD_WIN32) --output-on-failure || status=$$?; \
	  env $(WINE_ENV) $(E2E_WIN32_ENV) $(BUILD)/pakpeek_e2e || status=$$?; \
	  for runner in $(SCAN_E2E_RUNNERS); do \
	    env $(WINE_ENV) $(SCAN_E2E_WIN32_ENV) $(BUILD)/$$runner || status=$$?; \
	  done; \
	  env $(WINE_ENV) $(SCAN_E2E_WIN32_ENV) $(BUILD)/pakpeek_scan_e2e_win32 || status=$$?; \
	else \
	  ctest --test-dir $(BUILD_WIN32) --output-on-failure -R '^win32_' || status=$$?; \
	  env $(WINE64_ENV) $(E2E_WIN64_ENV) $(BUILD)/pakpeek_e2e || status=$$?; \
	fi; \
	env $(WINE64_ENV) ctest --test-dir $(BUILD_WIN64) --output-on-failure || status=$$?; \
	for runner in $(SCAN_E2E_RUNNERS); do \
	  env $(WINE64_ENV) $(SCAN_E2E_WIN64_ENV) $(BUILD)/$$runner || status=$$?; \
	done; \
	env $(WINE64_ENV) $(SCAN_E2E_WIN64_ENV) $(BUILD)/pakpeek_scan_e2e_win32 || status=$$?; \
	exit $$status

# --- Hostile input: sanitizers, valgrind, fuzzing --------------------------
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# A sanitizer finding must never pass for one of the program's exit codes.
SANITIZER_ENV = ASAN_OPTIONS=exitcode=97:abort_on_error=0:detect_leaks=1 \
	UBSAN_OPTIONS=exitcode=97:print_stacktrace=1:halt_on_error=1
VALGRIND = valgrind -q --error-exitcode=99 --leak-check=no
# One input that runs for more than 60 s (-timeout) is a hang, in every fuzz
# target: a loop that never ends is caught within a minute, and no kept
# input or seed comes near it, even on a busy two-core machine (see the
# archive target below, the slowest).
FUZZ_FLAGS = -max_total_time=$(FUZZ_SECONDS) -timeout=60 -print_final_stats=1 \
	-artifact_prefix=$(FUZZ_BUILD)/findings/

.PHONY: test-sanitize test-tsan test-valgrind fuzz

# Every unit and end-to-end test but the load cases against an ASan + UBSan
# build.
test-sanitize: test-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAKPEEK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) $(CTEST) --test-dir $(ASAN_BUILD) -LE '^load$$'

# The scanner's unit, end-to-end, format and shard tests against a ThreadSanitizer
# build, where its worker threads run, and the C library's cases (threads that
# share a scanner); a data race ends a run with code 98.
TSAN_BUILD ?= build-tsan
TSAN_ENV = TSAN_OPTIONS=exitcode=98:halt_on_error=1:second_deadlock_stack=1
test-tsan: test-deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAKPEEK_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) \
		--target pakpeek pakpeek_scan pakpeek_scan_test pakpeek_scan_e2e pakpeek_scan_corpus \
		pakpeek_api_test
	$(TSAN_ENV) $(CTEST) --test-dir $(TSAN_BUILD) -R '^(scan_|api$$)'

# The end-to-end tests with every run of the program under valgrind memcheck,
# against the dynamically linked build: valgrind cannot follow the heap of a
# statically linked C library.
test-valgrind: build
	@bash tools/install-deps.sh $(VALGRIND_DEPS)
	PAKPEEK_COMMAND="$(VALGRIND) $(abspath $(BUILD))/pakpeek_dynamic" $(BUILD)/pakpeek_e2e

# The five fuzz targets for FUZZ_SECONDS each, from the seed corpus and the kept
# regression inputs (which ctest replays too, without libFuzzer); a finding is
# written to $(FUZZ_BUILD)/findings/. The archive target's seeds are archives
# of every format the scanner reads, laid with the tests' tools. An LZMA coder
# inside a format (xar, 7z, zip) may reserve the 4 GiB its data declares
# without touching it: only resident memory past the usual 2 GiB counts as a
# finding there. Under AddressSanitizer such a reservation still costs time:
# the sanitizer writes the block's shadow, an eighth of its size, when it is
# allocated and again when it is freed, so the 3 GiB that liblzma reserves for
# fuzz/regressions/archive_stream/xar-lzma-member-declares-3-gib take 0.7 s
# on an idle machine and took 17 s on a busy one (0.01 s without the
# sanitizer). Its hang bound is therefore FUZZ_FLAGS' 60 s, as for the other
# targets, and no shorter one.
fuzz: test-deps
	@bash tools/install-deps.sh $(FUZZ_DEPS)
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++ -DPAKPEEK_FUZZ=ON -DPAKPEEK_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) \
		--target pakpeek_fuzz_analysis pakpeek_fuzz_path pakpeek_fuzz_scan_choice \
		pakpeek_fuzz_magicless pakpeek_fuzz_archive_stream pakpeek_fuzz_seeds
	mkdir -p $(FUZZ_BUILD)/seeds/analysis $(FUZZ_BUILD)/seeds/path \
		$(FUZZ_BUILD)/corpus/analysis $(FUZZ_BUILD)/corpus/path \
		$(FUZZ_BUILD)/corpus/scan_choice $(FUZZ_BUILD)/corpus/magicless \
		$(FUZZ_BUILD)/corpus/archive_stream \
		$(FUZZ_BUILD)/findings
	$(FUZZ_BUILD)/pakpeek_fuzz_seeds $(FUZZ_BUILD)/seeds/analysis $(FUZZ_BUILD)/seeds/path
	sh fuzz/archive_seeds.sh $(FUZZ_BUILD)/seeds/archive \
		$(FUZZ_BUILD)/seeds/analysis/sample-win32 $(CURDIR)
	$(FUZZ_BUILD)/pakpeek_fuzz_analysis $(FUZZ_FLAGS) -max_len=65600 \
		-dict=fuzz/analysis.dict $(FUZZ_BUILD)/corpus/analysis \
		$(FUZZ_BUILD)/seeds/analysis fuzz/regressions/analysis
	$(FUZZ_BUILD)/pakpeek_fuzz_path $(FUZZ_FLAGS) -max_len=4096 \
		$(FUZZ_BUILD)/corpus/path $(FUZZ_BUILD)/seeds/path fuzz/regressions/path
	$(FUZZ_BUILD)/pakpeek_fuzz_scan_choice $(FUZZ_FLAGS) -max_len=140000 \
		-dict=fuzz/analysis.dict $(FUZZ_BUILD)/corpus/scan_choice \
		$(FUZZ_BUILD)/seeds/analysis fuzz/regressions/scan_choice
	$(FUZZ_BUILD)/pakpeek_fuzz_magicless $(FUZZ_FLAGS) -max_len=20000 \
		-dict=fuzz/analysis.dict $(FUZZ_BUILD)/corpus/magicless \
		$(FUZZ_BUILD)/seeds/analysis fuzz/regressions/magicless
	$(FUZZ_BUILD)/pakpeek_fuzz_archive_stream $(FUZZ_FLAGS) -max_len=400000 \
		-malloc_limit_mb=4200 \
		-dict=fuzz/analysis.dict $(FUZZ_BUILD)/corpus/archive_stream \
		$(FUZZ_BUILD)/seeds/analysis $(FUZZ_BUILD)/seeds/archive fuzz/regressions/archive_stream

# ---- Benchmarks, install and packages ----
PREFIX ?= /usr/local

.PHONY: bench bench-scan bench-goals bench-scan-cold bench-verdicts bench-archive bench-hash \
  bench-dask bench-service install package package-windows

# The benchmarks of both programs, one after the other in one run: pakpeek's
# (the analysis in process and whole runs against their references), then
# the scanner's (two laid corpora against its peers and its floor; --whole against
# ripgrep and the default mode against the independent floor), then the
# scanner's verdicts (cost, false alarms, recall), then the scanner inside
# archives (against extracting them, and the decompression floor), then the
# library (pakpeek.scan and pakpeek.inspect against the program and the C
# calls, and a LocalCluster against one process), then the library in a
# long-running process (memory after stopped scans, Ctrl-C inside a file)
# and Dask's helpers on 100,000 paths (workers pinned to processors of their
# own) against one process. Each script installs what it measures with; the
# build's packages come first.
bench: deps
	bash bench/run.sh
	bash bench/scan.sh
	bash bench/scan_goals.sh
	bash bench/verdicts.sh
	bash bench/archive.sh
	bash bench/hash.sh
	bash bench/library.sh
	bash bench/service.sh
	bash bench/dask.sh

# pakpeek.dask on workers pinned to processors of their own, against one process.
bench-dask: deps
	bash bench/dask.sh

# The library in a long-running process: memory after stopped scans, Ctrl-C.
bench-service: deps
	bash bench/service.sh

# The scanner's benchmarks alone.
bench-scan: deps
	bash bench/scan.sh
	bash bench/scan_goals.sh
	bash bench/archive.sh

# The scanner against programs written apart from it, in one run: --whole
# against ripgrep on big files, the default mode against the independent
# floor (bench/floor_independent.c) on tiny ones.
bench-goals: deps
	bash bench/scan_goals.sh

# The scanner's digests alone: --hash sha256 against sha256sum, and with -j.
bench-hash: deps
	bash bench/hash.sh

# The scanner inside archives alone (BIG_GIB=2 adds the 2 GiB tar.zst).
bench-archive: deps
	bash bench/archive.sh

# The scanner on a cold page cache (a file system on a loop device, mounted
# again before each run), at -j from 1 to eight times the processors; as root.
bench-scan-cold: deps
	bash bench/scan_cold.sh

# The verdicts alone: their cost against the scanner before them, false alarms on this
# system's files, recall on overwritten copies.
bench-verdicts: deps
	bash bench/verdicts.sh

# Installs both programs, stripped, their manual pages and the package's
# documents under PREFIX.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# The Debian package of the native build, in $(BUILD).
package: build
	@bash tools/install-deps.sh $(PYTHON_DEPS) $(PACKAGE_DEPS)
	cmake -S . -B $(BUILD) >/dev/null
	cd $(BUILD) && cpack -G DEB

# The zip of the Windows programs, in $(BUILD_WIN32): pakpeek.exe,
# pakpeek-scan.exe and pakpeek-scan64.exe in bin/, the manual pages as text
# in doc/ (rendered by groff), LICENSE. It builds the three programs alone
# (make windows), not the Windows tests.
package-windows: windows
	@bash tools/install-deps.sh groff-base
	@echo "Zipping pakpeek.exe, pakpeek-scan.exe, pakpeek-scan64.exe, the manual pages as text and LICENSE:"
	cd $(BUILD_WIN32) && cpack -G ZIP
