# Quick start (on a bare machine, ./quickstart demo and ./quickstart check
# first install what is missing, make included, then run these):
#   make demo    build the door and run it on the bundled example
#   make check   build everything and run every test
# Also: make build; make install and make uninstall (PREFIX, default
# /usr/local, and DESTDIR); make package (a .deb) and make check-package;
# make bench; make verify (the full number-text check); make check-sanitize
# (the suite under AddressSanitizer and UndefinedBehaviorSanitizer).
#
# WERROR=ON makes every compiler warning an error (CI and developers);
# left unset, the build directory keeps whatever it was configured with,
# and a fresh one does not stop on warnings.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=
WERROR ?=
CMAKE_OPTIONS := $(if $(WERROR),-DQUORVEL_WERROR=$(WERROR))

.PHONY: all build check demo install uninstall package check-package bench verify deps clean check-sanitize

all: build

deps:
	@sh ./quickstart deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_OPTIONS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

check: build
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

check-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_OPTIONS) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-O1 $(SANITIZE_FLAGS) -Wno-maybe-uninitialized" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target quorvel_tests
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) -j $(JOBS) --output-on-failure

demo: build
	@sh examples/run-demo.sh $(BUILD)/quorv14

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	rm -f "$(DESTDIR)$(PREFIX)/bin/quorv14" \
	      "$(DESTDIR)$(PREFIX)/share/man/man1/quorv14.1"

package:
	@sh packaging/make-deb

check-package:
	@sh packaging/check-deb

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b || exit 1; done

verify: build
	$(BUILD)/verify_format_number

clean:
	rm -rf $(BUILD) build-package
