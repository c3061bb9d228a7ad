# Quick start:
#   make demo    build the door and run it on the bundled example
#   make check   build everything and run every test
# Also: make build, make bench, make verify (the full number-text check).

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := g++ cmake make libgtest-dev

.PHONY: all build check demo bench verify deps clean

all: build

deps:
	@missing=""; \
	command -v g++ >/dev/null 2>&1 || missing="$$missing g++"; \
	command -v cmake >/dev/null 2>&1 || missing="$$missing cmake"; \
	command -v make >/dev/null 2>&1 || missing="$$missing make"; \
	[ -f /usr/include/gtest/gtest.h ] || missing="$$missing libgtest-dev"; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then \
	    echo "Installing:$$missing"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive \
	      apt-get install -y --no-install-recommends $$missing || exit 1; \
	  else \
	    echo "Missing build dependencies:$$missing"; \
	    echo "Install them with: sudo apt-get install$$missing"; \
	    exit 1; \
	  fi; \
	fi; \
	version=$$(cmake --version | sed -n 's/^cmake version \([0-9]*\.[0-9]*\).*/\1/p'); \
	if [ "$$(printf '%s\n3.25\n' "$$version" | sort -V | head -n1)" != 3.25 ]; then \
	  echo "cmake $$version is too old: the build needs cmake 3.25 or later"; \
	  exit 1; \
	fi

build: deps
	cmake -S . -B $(BUILD) >/dev/null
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
