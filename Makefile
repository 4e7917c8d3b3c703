# Front door: `make run` builds orvaline alone and starts it, `make test` builds and runs every
# test, `make bench` runs the benchmarks against the peers (Octave, Lua 5.4), `make fuzz` runs
# the fuzz targets.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run gui test test-tsan bench bench-lisp fuzz fuzz-deps clean

all: build

# The generator option for build folder $(1): Ninja for a new folder; an
# existing one keeps the generator it was made with.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

# Installs what a fresh Debian machine lacks (needs root; skipped when present).
# The LaTeX export check runs only where pdflatex is installed (texlive is large).
deps:
	@missing=""; \
	command -v cmake >/dev/null || missing="$$missing cmake"; \
	command -v g++ >/dev/null || missing="$$missing g++"; \
	command -v ninja >/dev/null || missing="$$missing ninja-build"; \
	[ -f /usr/include/gtest/gtest.h ] || missing="$$missing libgtest-dev"; \
	[ -f /usr/include/readline/readline.h ] || missing="$$missing libreadline-dev"; \
	ls /usr/include/*/qt6/QtWidgets/QMessageBox >/dev/null 2>&1 || missing="$$missing qt6-base-dev"; \
	command -v xmllint >/dev/null || missing="$$missing libxml2-utils"; \
	command -v tmux >/dev/null || missing="$$missing tmux"; \
	command -v pdftotext >/dev/null || missing="$$missing poppler-utils"; \
	command -v gs >/dev/null || missing="$$missing ghostscript"; \
	command -v qpdf >/dev/null || missing="$$missing qpdf"; \
	[ -f /usr/include/freetype2/ft2build.h ] || missing="$$missing libfreetype-dev"; \
	[ -f /usr/include/fontconfig/fontconfig.h ] || missing="$$missing libfontconfig-dev"; \
	[ -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ] || missing="$$missing fonts-dejavu-core"; \
	[ -f /usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf ] || missing="$$missing fonts-dejavu-extra"; \
	ls /usr/include/*/curl/curl.h >/dev/null 2>&1 || [ -f /usr/include/curl/curl.h ] || missing="$$missing libcurl4-openssl-dev"; \
	[ -f /usr/include/X11/Xlib.h ] || missing="$$missing libx11-dev"; \
	[ -f /usr/include/X11/extensions/XInput2.h ] || missing="$$missing libxi-dev"; \
	command -v xvfb-run >/dev/null || missing="$$missing xvfb"; \
	command -v xdotool >/dev/null || missing="$$missing xdotool"; \
	command -v xprop >/dev/null || missing="$$missing x11-utils"; \
	dpkg -s imagemagick >/dev/null 2>&1 || missing="$$missing imagemagick"; \
	ls /usr/include/*/qt6/QtSvg/QSvgGenerator >/dev/null 2>&1 || missing="$$missing qt6-svg-dev"; \
	ls /usr/include/*/qt6/Qsci/qsciscintilla.h >/dev/null 2>&1 || missing="$$missing libqscintilla2-qt6-dev"; \
	command -v desktop-file-validate >/dev/null || missing="$$missing desktop-file-utils"; \
	command -v update-mime-database >/dev/null || missing="$$missing shared-mime-info"; \
	command -v xdg-mime >/dev/null || missing="$$missing xdg-utils"; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The program and its Lib folder only; the tests are built by `make test`.
run: deps
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target orvaline
	./$(BUILD)/shell/orvaline

# The graphical program (Qt 6) and its Lib folder.
gui: deps
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target orvaline-gui
	./$(BUILD)/shell/orvaline-gui

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Benchmarks: builds orvaline and the C++ benchmarks with the normal flags,
# installs the peers when missing (as root; waits for a running apt), runs
# every case and prints the table; results go to bench/results/. Never fails
# because of a time or a missing peer.
BENCH_FLAGS ?=
bench: deps
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target orvaline kernels_bench scalar_loop_baseline kvn_convert_bench || \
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
	-python3 bench/xml/xml_bench.py --build $(BUILD)
	-python3 bench/lisp_bench.py --build $(BUILD)
	-python3 bench/export_bench.py --build $(BUILD)
	-cmake --build $(BUILD) -j $(JOBS) --target screen_redraw_bench && python3 bench/screen_bench.py --build $(BUILD)
	-cmake --build $(BUILD) -j $(JOBS) --target gui_output_bench && python3 bench/gui_output_bench.py --build $(BUILD)

# The Lisp interpreter against GNU Guile 3.0 (installed when missing, as root).
bench-lisp: deps
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target orvaline
	-@command -v guile-3.0 >/dev/null || { [ "$$(id -u)" = 0 ] && \
	  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq guile-3.0; } || \
	  echo "guile-3.0 missing: its column will say n/a"
	-python3 bench/lisp_bench.py --build $(BUILD)

# The parallel tests (worker threads) under ThreadSanitizer, in build-tsan.
test-tsan: deps
	cmake -S . -B build-tsan $(call generator,build-tsan) -DORVALINE_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-tsan -j $(JOBS) --target orvaline io_tests
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -R '[Pp]arallel'

# Fuzz targets (tests/fuzz): built with clang, libFuzzer, ASan and UBSan in
# build-fuzz, each run for FUZZ_SECONDS seconds on a copy of its seeds and
# regression corpus (not part of .ci/run). A failing input is written to
# build-fuzz/findings/<target>/; keep it in tests/fuzz/corpus/<target>/ once
# the fault is mended, so that `make test` replays it.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
fuzz: fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) $(call generator,$(FUZZ_BUILD)) -DORVALINE_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@status=0; for source in tests/fuzz/*_fuzz.cpp; do \
	  name=$$(basename $$source _fuzz.cpp); \
	  work=$(FUZZ_BUILD)/corpus/$$name; findings=$(FUZZ_BUILD)/findings/$$name; \
	  mkdir -p $$work $$findings; \
	  cp tests/fuzz/seeds/$$name/* $$work/ 2>/dev/null; \
	  cp tests/fuzz/corpus/$$name/* $$work/ 2>/dev/null; \
	  echo "fuzz $$name: $(FUZZ_SECONDS) s"; \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ./$(FUZZ_BUILD)/tests/fuzz/fuzz_$$name $$work -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=4096 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=$$findings/ \
	    -print_final_stats=1 > $(FUZZ_BUILD)/fuzz_$$name.log 2>&1 \
	    && tail -n 12 $(FUZZ_BUILD)/fuzz_$$name.log | grep -E "stat::number_of_executed_units|cov:" | tail -n 2 \
	    || { status=1; echo "fuzz $$name: FINDING (see $(FUZZ_BUILD)/fuzz_$$name.log and $$findings/)"; \
	         grep -m 5 -E "ERROR|runtime error|SUMMARY" $(FUZZ_BUILD)/fuzz_$$name.log; }; \
	done; exit $$status

# clang with libFuzzer's runtime (needs root; skipped when present).
fuzz-deps: deps
	@missing=""; \
	command -v clang++ >/dev/null || missing="$$missing clang"; \
	ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || \
	  missing="$$missing libclang-rt-dev"; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

clean:
	rm -rf $(BUILD) build-san build-tsan $(FUZZ_BUILD)
