# Quick start (on a bare machine, ./quickstart demo and ./quickstart check
# first install what is missing, make included, then run these):
#   make demo    build the door and run it on the bundled example
#   make check   build everything and run every test
# Also: make build; make install and make uninstall (PREFIX, default
# /usr/local, and DESTDIR); make package (a .deb, its programs tested as
# built for it; MAINTAINER gives its Maintainer field, BINNMU=N makes a
# rebuild's higher version), make package-arm64 (the same for 64-bit
# ARM), make check-package and make check-package-arm64 (lintian, and each
# tried in a scratch root) and make check-reproducible (builds by several
# builders, the same bytes);
# make check-release (the Release build: no warning, every test passes);
# make bench (and make bench-quorvtab, the sysop's tool beside sort and
# awk); make verify (the full number-text check); make check-sanitize
# (the suite under AddressSanitizer and UndefinedBehaviorSanitizer); make
# check-faults (the door under injected file-system failures); make
# check-filesystems (as root: the file checks on ext4, xfs, btrfs, tmpfs,
# an overlay and FUSE, each mounted for the purpose); make check-power-cut
# (every state a power cut may leave, from a traced run); make
# fuzz (each fuzz target for FUZZ_SECONDS; make -j2 fuzz runs two at once);
# make check-fuzz (each fuzz target for a fixed count of runs from a fixed
# seed, the same every time: CI's form);
# make stress (eight nodes updating one table at once, STRESS_ROUNDS rounds).
# make check-bulletin (the bulletin's web page in headless Chromium, which
# it installs; screenshots in build/artifacts/).
# make build-aarch64 (the door for 64-bit ARM Linux, build-aarch64/quorv14)
# and make check-aarch64 (the suite under qemu-user, and the same table
# bytes from the x86-64 and the aarch64 door); make verify-arithmetic (the
# full sweeps of the figures' arithmetic against the x87).
#
# Warnings: make check, the developers' build, stops on any compiler
# warning unless WERROR=OFF is given; ./quickstart passes WERROR=OFF unless
# WERROR is set (CI sets ON), so a user's quick start never fails on one.
# The other targets pass WERROR on when it is given and otherwise keep what
# the build directory was configured with (a fresh one does not stop).

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=
CMAKE_OPTIONS = $(if $(WERROR),-DQUORVEL_WERROR=$(WERROR))

.PHONY: all build check demo install uninstall package package-arm64 check-package \
	check-package-arm64 check-reproducible bench bench-quorvtab verify deps deps-tests clean check-sanitize \
	fuzz fuzz-build stress build-aarch64 check-aarch64 verify-arithmetic same-bytes \
	check-faults check-bulletin check-filesystems check-power-cut

all: build

deps:
	@sh ./quickstart deps

# The tests need GoogleTest besides; the door builds without it.
deps-tests:
	@sh ./quickstart deps --tests

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_OPTIONS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

check: WERROR ?= ON
# strace lets a test kill a run at its rename, as a power cut would;
# without it (and not root to install it) that one test is skipped.
# ncurses-base holds the vt100, xterm and linux entries of the terminal
# database whose bytes the terminal tests compare. Without them (and not
# root to install them) those tests are skipped.
check: deps-tests build
	@sh ./quickstart deps strace ncurses-base || [ "$$(id -u)" != 0 ]
	@[ -x $(BUILD)/quorvel_tests ] || { echo "make check: $(BUILD) was configured without GoogleTest; remove it and run make check again" >&2; exit 1; }
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# The whole suite, the door it runs included, built with the address and
# undefined-behaviour sanitizers in a build directory of its own; the
# first finding stops the test that met it. (The instrumentation makes
# g++ guess at uninitialised values inside the standard library: that one
# warning is left to the plain build.)
SANITIZE_BUILD ?= build-sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all \
	-fno-omit-frame-pointer
SANITIZE_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

check-sanitize: deps-tests
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_OPTIONS) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-O1 $(SANITIZE_FLAGS) -Wno-maybe-uninitialized" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target quorvel_tests
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) -j $(JOBS) --output-on-failure

# The real door under strace, with a failure injected at each call of each
# file-system service it makes and with SIGKILL at each: the table must be
# whole after every one of them.
check-faults: build
	@sh ./quickstart deps strace python3
	python3 tests/faults/check_faults.py $(BUILD)/quorv14 $(JOBS)

# The file checks on each file system a door directory may be on, mounted
# as root in $(BUILD)/filesystems and removed again, also when a check
# fails: the suite's end-to-end file cases, the node stress and SIGKILL at
# every call, also with RENAME_NOREPLACE refused. A file system this
# machine cannot mount (no loop devices, no FUSE, not root) is skipped
# with a word.
FILESYSTEM_PACKAGES := strace python3 mount e2fsprogs xfsprogs btrfs-progs bindfs
check-filesystems: build
	@sh ./quickstart deps $(FILESYSTEM_PACKAGES) || [ "$$(id -u)" != 0 ]
	PYTHONDONTWRITEBYTECODE=1 python3 tests/filesystems/check_filesystems.py $(BUILD) $(JOBS)

# A clean run traced, and after each of its calls every state the disk may
# hold after a power cut (a file's data durable only once synced, a
# directory's changes only once the directory is): each must leave the
# table whole, and the next run must finish from it. The checker's own
# tests come first.
check-power-cut: build
	@sh ./quickstart deps strace python3
	PYTHONDONTWRITEBYTECODE=1 python3 -m unittest discover -s tests/power_cut
	PYTHONDONTWRITEBYTECODE=1 python3 tests/power_cut/check_power_cut.py $(BUILD)/quorv14 $(JOBS)

# libFuzzer needs clang; Debian's clang 16 reads g++ 12's C++20 library.
# Each target starts from its seeds in fuzz/corpus/ and keeps what it
# learns in the build directory; a finding is left there as crash-*.
# (fuzz/terminal_seeds.sh makes the terminal target's seeds afresh from
# the system's terminal database.)
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-16
FUZZ_TARGETS := read_line parse_number canonical_path whole_run terminal
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined \
	-fno-sanitize-recover=all -fno-omit-frame-pointer
# Long enough for a line over the 32,766-byte limit.
FUZZ_MAX_LEN_read_line := 70000
FUZZ_MAX_LEN_whole_run := 16384
# The largest real entries hold about 4 KB.
FUZZ_MAX_LEN_terminal := 8192

fuzz-build:
	@sh ./quickstart deps clang-16 libclang-rt-16-dev
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DQUORVEL_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: $(addprefix fuzz-,$(FUZZ_TARGETS))

fuzz-%: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/corpus/$* $(FUZZ_BUILD)/found/$*
	$(FUZZ_BUILD)/fuzz_$* -max_total_time=$(FUZZ_SECONDS) \
	  $(if $(FUZZ_MAX_LEN_$*),-max_len=$(FUZZ_MAX_LEN_$*)) -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/found/$*/ $(FUZZ_BUILD)/corpus/$* fuzz/corpus/$*

# The fuzzing CI runs, the same every time: each target for its own count
# of executions from the fixed seed FUZZ_SEED, starting from its seeds alone
# (a fresh corpus in $(FUZZ_BUILD)/check/, nothing reloaded meanwhile), with
# the address space laid out the same way each time (setarch -R: the
# values that comparisons see, addresses among them, steer the mutations).
# About a minute and a half in all; any finding fails it, and is left in
# $(FUZZ_BUILD)/check/<target>/found/.
FUZZ_SEED ?= 1
FUZZ_RUNS_read_line ?= 20000
FUZZ_RUNS_parse_number ?= 500000
FUZZ_RUNS_canonical_path ?= 200000
FUZZ_RUNS_whole_run ?= 40000
FUZZ_RUNS_terminal ?= 40000

.PHONY: check-fuzz
check-fuzz: $(addprefix check-fuzz-,$(FUZZ_TARGETS))

check-fuzz-%: fuzz-build
	@rm -rf $(FUZZ_BUILD)/check/$* && mkdir -p $(FUZZ_BUILD)/check/$*/corpus $(FUZZ_BUILD)/check/$*/found
	setarch "$$(uname -m)" -R $(FUZZ_BUILD)/fuzz_$* -seed=$(FUZZ_SEED) -runs=$(FUZZ_RUNS_$*) \
	  -reload=0 -timeout=60 $(if $(FUZZ_MAX_LEN_$*),-max_len=$(FUZZ_MAX_LEN_$*)) -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/check/$*/found/ $(FUZZ_BUILD)/check/$*/corpus fuzz/corpus/$*

# The node tests of the suite, over many more rounds: every round, eight
# runs at once on a table of 3,000 other callers, and nothing may be lost.
STRESS_ROUNDS ?= 200
stress: deps-tests build
	QUORVEL_STRESS_ROUNDS=$(STRESS_ROUNDS) $(BUILD)/quorvel_tests --gtest_filter='Nodes.*'

# 64-bit ARM Linux: cross built with Debian's cross compiler, statically
# linked, and tested here under qemu-user (the tests start the door through
# it as well); GoogleTest is built for the target from its sources.
AARCH64_BUILD ?= build-aarch64
# Under an emulator a test that fails is tried again, twice at most: wine
# and qemu now and then fail to start a process at all on a loaded machine.
# A fault of the door's own fails every try.
EMULATED_REPEAT ?= --repeat until-pass:3
AARCH64_PACKAGES := g++-aarch64-linux-gnu qemu-user googletest

build-aarch64:
	@sh ./quickstart deps $(AARCH64_PACKAGES)
	cmake -S . -B $(AARCH64_BUILD) $(CMAKE_OPTIONS) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake >/dev/null
	cmake --build $(AARCH64_BUILD) -j $(JOBS)

check-aarch64: build build-aarch64
	ctest --test-dir $(AARCH64_BUILD) -j $(JOBS) --output-on-failure $(EMULATED_REPEAT)
	$(MAKE) --no-print-directory same-bytes \
	  DOORS="$(BUILD)/quorv14 qemu-aarch64:$(AARCH64_BUILD)/quorv14"

# The same drop files and tables given to each door in DOORS (a door is
# RUNNER:PATH or PATH), which must leave the same bytes; RUNS generated runs.
DOORS ?= $(BUILD)/quorv14
RUNS ?= 3000
same-bytes:
	bash tests/tools/same_bytes.sh --runs $(RUNS) --jobs $(JOBS) $(DOORS)

demo: build
	@sh examples/run-demo.sh $(BUILD)/quorv14 $(BUILD)/quorvtab

# The bulletin's web page opened in Debian's headless Chromium: the lists
# read back from the rendered page, and screenshots at a phone's and a
# desktop's width left in $(BUILD)/artifacts/. (In make check the test is
# skipped where Chromium is not installed.)
check-bulletin: build
	@sh ./quickstart deps chromium
	$(BUILD)/quorvel_tests --gtest_filter='BulletinInABrowser.*'
	@echo "check-bulletin: screenshots in $(BUILD)/artifacts/"

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# What make install put in place, and the README's directory, its own,
# once empty.
uninstall:
	rm -f "$(DESTDIR)$(PREFIX)/bin/quorv14" "$(DESTDIR)$(PREFIX)/bin/quorvtab" \
	      "$(DESTDIR)$(PREFIX)/share/man/man1/quorv14.1" \
	      "$(DESTDIR)$(PREFIX)/share/man/man1/quorvtab.1" \
	      "$(DESTDIR)$(PREFIX)/share/doc/quorvel/README.md" \
	      "$(DESTDIR)$(PREFIX)/share/doc/quorvel/LICENSE"
	rmdir "$(DESTDIR)$(PREFIX)/share/doc/quorvel" 2>/dev/null || true

# The Debian package, build-package/quorvel_VERSION_ARCH.deb, and the one
# cross-built for 64-bit ARM, build-package-arm64/quorvel_VERSION_arm64.deb.
# Whoever builds it for a distribution gives the Maintainer field:
# make package MAINTAINER="Name <address>". A rebuild of the same source
# (for a fix to the C library the programs carry) is given a higher
# version to install over the last: make package BINNMU=1 makes
# VERSION+b1, the next BINNMU=2. DEB_BUILD_OPTIONS is Debian's (nocheck,
# nostrip, parallel=N).
MAINTAINER ?=
BINNMU ?=
export MAINTAINER BINNMU
package:
	@sh packaging/make-deb

package-arm64:
	@sh packaging/make-deb arm64

# Each package linted (lintian --pedantic: no error, no warning), installed
# into a scratch root, tried there (the arm64 one under qemu-user) and
# purged; make install and make uninstall besides.
check-package:
	@sh packaging/check-deb

check-package-arm64:
	@sh packaging/check-deb arm64

# Builds of the package from the commit checked out, in clones at other
# paths (one with spaces, one reached through a symbolic link, one of
# another user's), under other umasks, and from a git archive tarball,
# must give the same .deb to the byte.
check-reproducible:
	@sh packaging/check-reproducible

# The optimised Release build, where GCC warns about things it does not
# see at lower levels: it must build without a warning and pass the tests.
RELEASE_BUILD ?= build-release
.PHONY: check-release
check-release: deps-tests
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	ctest --test-dir $(RELEASE_BUILD) -j $(JOBS) --output-on-failure

# As root the door benchmark also mounts loop images of ext4, xfs and
# btrfs (their tools installed here), to measure the blocks the door
# shares with the table where the file system can.
bench: deps-tests build
	@sh ./quickstart deps e2fsprogs xfsprogs btrfs-progs mount || [ "$$(id -u)" != 0 ]
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b || exit 1; done

# The sysop's tool beside the sort, awk, cut and head lines that make the
# same results, at 10^4, 10^6 and 10^7 callers (QUORVTAB_BENCH_SIZES,
# QUORVTAB_BENCH_RUNS): some minutes, and 1.5 GB of disk under /tmp.
bench-quorvtab: deps-tests build
	bash bench/bench_quorvtab.sh $(BUILD)

verify: deps-tests build
	$(BUILD)/verify_format_number

# Every quotient of whole numbers up to 10^5 by up to 10^4 and every figure
# for calls and messages up to 10^4, worked out in the integer arithmetic
# and by the x87, compared bit for bit (x86 and x86-64 only).
verify-arithmetic: deps-tests build
	$(BUILD)/verify_arithmetic --threads $(JOBS)

# The Windows door at $(WINDOWS_BUILD)/quorv14.exe, cross-built with
# mingw-w64 and linked statically (it needs no DLL beyond Windows' own),
# and the whole suite run under wine (the tests start the door with
# CreateProcess), in a wine prefix inside the build directory, headless
# and quiet.
WINDOWS_BUILD ?= build-windows
.PHONY: deps-windows build-windows check-windows
WINE_ENV = env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wine \
	WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

deps-windows:
	@missing=""; \
	command -v cmake >/dev/null 2>&1 || missing="$$missing cmake"; \
	command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || \
	  missing="$$missing g++-mingw-w64-x86-64-posix"; \
	command -v wine >/dev/null 2>&1 || missing="$$missing wine"; \
	[ -x /usr/lib/wine/wine64 ] || missing="$$missing wine64"; \
	[ -f /usr/src/googletest/CMakeLists.txt ] || missing="$$missing googletest"; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then \
	    echo "Installing:$$missing"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive \
	      apt-get install -y --no-install-recommends $$missing || exit 1; \
	  else \
	    echo "Missing for the Windows build:$$missing"; \
	    echo "Install them with: sudo apt-get install$$missing"; \
	    exit 1; \
	  fi; \
	fi

build-windows: deps-windows
	cmake -S . -B $(WINDOWS_BUILD) $(CMAKE_OPTIONS) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x86_64.cmake >/dev/null
	@[ -f $(WINDOWS_BUILD)/wine/system.reg ] || { echo "Making the wine prefix"; \
	  $(WINE_ENV) wineboot --init >/dev/null 2>&1; $(WINE_ENV) wineserver --wait; }
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# Then the same drop files and tables go to the Linux and the Windows door
# (and the aarch64 door when it is built, as CI builds it first), which
# must all leave the same bytes.
check-windows: build build-windows
	@# One wine server for all the short runs, kept 30 s after the last:
	@# starting one for each run races with the last one's end. (When one
	@# runs already, it is kept.)
	$(WINE_ENV) wineserver -p30 2>/dev/null || true
	$(WINE_ENV) ctest --test-dir $(WINDOWS_BUILD) -j $(JOBS) --output-on-failure $(EMULATED_REPEAT)
	$(WINE_ENV) $(MAKE) --no-print-directory same-bytes \
	  DOORS="$(BUILD)/quorv14 $(if $(wildcard $(AARCH64_BUILD)/quorv14),$(if \
	    $(shell command -v qemu-aarch64),qemu-aarch64:$(AARCH64_BUILD)/quorv14)) \
	    wine:$(WINDOWS_BUILD)/quorv14.exe"

clean:
	rm -rf $(BUILD) build-package build-package-arm64 $(WINDOWS_BUILD) $(AARCH64_BUILD)
