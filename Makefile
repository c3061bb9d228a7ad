# Quick start (on a bare machine, ./quickstart demo and ./quickstart check
# first install what is missing, make included, then run these):
#   make demo    build the door and run it on the bundled example
#   make check   build everything and run every test
# Also: make build, make bench, make verify (the full number-text check).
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

.PHONY: all build check demo bench verify deps clean

all: build

deps:
	@sh ./quickstart deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_OPTIONS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

check: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

demo: build
	@sh examples/run-demo.sh $(BUILD)/quorv14

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b || exit 1; done

verify: build
	$(BUILD)/verify_format_number

clean:
	rm -rf $(BUILD)
