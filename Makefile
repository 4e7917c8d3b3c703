# Front door: `make run` builds and starts orvaline, `make test` builds and runs every test,
# `make bench` runs the benchmarks against the peers (Octave, Lua 5.4).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run test test-tsan bench clean

all: build

# Installs what a fresh Debian machine lacks (needs root; skipped when present).
deps:
	@missing=""; \
	command -v cmake >/dev/null || missing="$$missing cmake"; \
	command -v g++ >/dev/null || missing="$$missing g++"; \
	[ -f /usr/include/gtest/gtest.h ] || missing="$$missing libgtest-dev"; \
	[ -f /usr/include/readline/readline.h ] || missing="$$missing libreadline-dev"; \
	ls /usr/include/*/qt6/QtWidgets/QMessageBox >/dev/null 2>&1 || missing="$$missing qt6-base-dev"; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/shell/orvaline

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Benchmarks: builds orvaline and the C++ benchmarks with the normal flags,
# installs the peers when missing (as root; waits for a running apt), runs
# every case and prints the table; results go to bench/results/. Never fails
# because of a time or a missing peer.
BENCH_FLAGS ?=
bench: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target orvaline kernels_bench scalar_loop_baseline || \
	  cmake --build $(BUILD) -j $(JOBS) --target orvaline
	-@missing=""; \
	command -v octave >/dev/null || missing="$$missing octave"; \
	command -v lua5.4 >/dev/null || missing="$$missing lua5.4"; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing the benchmark peers:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq $$missing || \
	    { apt-get -o DPkg::Lock::Timeout=900 update -qq && \
	      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq $$missing; } || \
	    echo "could not install$$missing: those columns will say n/a"; \
	  else \
	    echo "not root: not installing$$missing (those columns will say n/a)"; \
	  fi; \
	fi
	-python3 bench/run_bench.py --build $(BUILD) $(BENCH_FLAGS)

# The parallel tests (worker threads) under ThreadSanitizer, in build-tsan.
test-tsan: deps
	cmake -S . -B build-tsan -DORVALINE_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-tsan -j $(JOBS) --target orvaline io_tests
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -R '[Pp]arallel'

clean:
	rm -rf $(BUILD) build-san build-tsan
