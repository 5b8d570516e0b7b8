# Front door for people and CI. Everything is built by CMake into $(BUILD).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all demo test deps configure build sanitize tsan valgrind bench bench-text2pdf fuzz fuzz-long \
  fuzz-build format format-check clean

all: build

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Installs the Debian packages the build uses when missing (the command's fontconfig,
# HarfBuzz and utf8proc, and its fonts, among them), builds the library, the example
# program and velk-text2pdf only (make test builds the rest), runs the example program (build/example.pdf), and turns the sample text
# docs/sample.txt into build/demo.pdf with velk-text2pdf, printing the paths it wrote and
# nothing else (the build's messages only when something fails). The
# README's picture of its first page: pdftoppm -png -gray -r 90 -f 1 -l 1 -singlefile
# build/demo.pdf docs/demo-page1
demo:
	@bash tests/install-deps.sh
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target demo velk-text2pdf >/dev/null
	@./$(BUILD)/demo $(BUILD)/example.pdf
	@./$(BUILD)/velk-text2pdf docs/sample.txt -o $(BUILD)/demo.pdf
	@echo "wrote $(BUILD)/demo.pdf"

# Installs the Debian packages the tests use (when missing), builds everything and runs
# every test.
test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

deps:
	@bash tests/install-deps.sh

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DVELK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)"

# The library and the threaded tests built with ThreadSanitizer in a tree of their own, and
# run; any report fails. The fork test stays out: the sanitizer cannot follow threads that
# a child of a threaded process starts.
TSAN_BUILD ?= build-tsan
TSAN_TESTS ?= threads_test handle_registry_test compression_pool_test embedded_fonts_test pages_ahead_test \
  cancellation_test
TSAN_FLAGS = -fsanitize=thread -fno-omit-frame-pointer
tsan:
	@bash tests/install-deps.sh
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_BUILD_TOOLS=OFF \
	  -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
	  $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target velk $(TSAN_TESTS)
	@status=0; for t in $(TSAN_TESTS); do \
	  echo "tsan $$t"; \
	  TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
	    ./$(TSAN_BUILD)/tests/$$t > $(TSAN_BUILD)/tsan.log 2>&1 || { cat $(TSAN_BUILD)/tsan.log; status=1; }; \
	  if grep -q "ThreadSanitizer" $(TSAN_BUILD)/tsan.log; then cat $(TSAN_BUILD)/tsan.log; status=1; fi; \
	done; if [ $$status -eq 0 ]; then echo "tsan: no reports"; fi; exit $$status

# Installs what the benchmarks need (when missing), builds them in a Release tree of
# their own and runs them: the encoder against zlib and libdeflate, documents against
# libharu, documents on several threads at once, then velk-text2pdf against
# enscript | ps2pdf, and on Russian and Japanese text against paps | ps2pdf (alone: make
# bench-text2pdf).
BENCH_BUILD ?= build-bench
# The peers, the Debian packages whose files form the encoder corpus (pinned by SHA-256
# in bench/corpus.cpp), and for the command: its peers, the timer and the manual pages
# in Russian and Japanese.
BENCH_PACKAGES = pkg-config libdeflate-dev libhpdf-dev base-files tcl8.6-dev wamerican \
  wamerican-insane pci.ids
BENCH_TEXT2PDF_PACKAGES = enscript ghostscript time man-db paps manpages-ru manpages-ja
bench:
	@bash tests/install-deps.sh $(BENCH_PACKAGES) $(BENCH_TEXT2PDF_PACKAGES)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELK_BUILD_BENCH=ON \
	  -DVELK_BUILD_TESTS=OFF -DVELK_BUILD_TOOLS=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target encoder_bench documents_bench threads_bench \
	  registry_bench velk-text2pdf
	./$(BENCH_BUILD)/bench/encoder_bench
	./$(BENCH_BUILD)/bench/documents_bench
	./$(BENCH_BUILD)/bench/threads_bench
	./$(BENCH_BUILD)/bench/registry_bench
	bash bench/text2pdf_bench.sh $(BENCH_BUILD)
	bash bench/text2pdf_scripts_bench.sh $(BENCH_BUILD)

bench-text2pdf:
	@bash tests/install-deps.sh $(BENCH_TEXT2PDF_PACKAGES)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELK_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target velk-text2pdf
	bash bench/text2pdf_bench.sh $(BENCH_BUILD)
	bash bench/text2pdf_scripts_bench.sh $(BENCH_BUILD)

# Every test program (each tests/*_test.cpp) and the fuzz replays under valgrind's
# memcheck, in the plain build: any memory error or leak fails. (The test of texts past
# 4 GiB skips itself there.) VALGRIND_TESTS=name... runs only those. The fork test stays
# out: its children end holding the blocks of threads that they do not have.
VALGRIND_TESTS ?= $(filter-out fork_test,$(sort $(basename $(notdir $(wildcard tests/*_test.cpp)))))
# tests/valgrind.supp: the system's own reports that are not faults (each one says why).
VALGRIND_FLAGS ?= -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --suppressions=$(CURDIR)/tests/valgrind.supp
valgrind:
	@bash tests/install-deps.sh valgrind
	@$(MAKE) --no-print-directory build
	@cd $(BUILD) && status=0; \
	for run in $(addprefix tests/,$(VALGRIND_TESTS)) \
	    "fuzz/encoder_replay ../fuzz/corpus/encoder ../fuzz/regressions/encoder" \
	    "fuzz/interface_replay ../fuzz/corpus/interface ../fuzz/regressions/interface" \
	    "fuzz/font_replay ../fuzz/corpus/font ../fuzz/regressions/font" \
	    "fuzz/text_replay ../fuzz/corpus/text ../fuzz/regressions/text" \
	    "tests/c_api_test tests"; do \
	  echo "valgrind $$run"; \
	  valgrind $(VALGRIND_FLAGS) $$run > valgrind.log 2>&1 || { cat valgrind.log; status=1; }; \
	done; \
	if [ $$status -eq 0 ]; then echo "valgrind: all clean"; fi; exit $$status

# Builds the libFuzzer targets with clang in a tree of their own (installing clang and its
# runtime when missing) and runs each for FUZZ_SECONDS, all at once; any finding fails.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= encoder interface font text
fuzz: fuzz-build
	@bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# A campaign: every target with FUZZ_JOBS workers for FUZZ_SECONDS (default an hour), each
# target's logs apart in $(FUZZ_BUILD)/fuzz/long/<target>/, what they found new merged into
# fuzz/corpus/<target>/ at the end and one summary line per target (fuzz/long.sh). For
# example: make fuzz-long FUZZ_BUILD=build-campaign FUZZ_SECONDS=2400 FUZZ_JOBS=6
FUZZ_JOBS ?= 4
fuzz-long: FUZZ_SECONDS = 3600
fuzz-long: fuzz-build
	@bash fuzz/long.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

fuzz-build:
	@bash tests/install-deps.sh clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELK_BUILD_FUZZERS=ON -DVELK_SANITIZE=ON -DVELK_BUILD_TESTS=OFF \
	  -DVELK_BUILD_TOOLS=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addsuffix _fuzzer,$(FUZZ_TARGETS))

# The project's C and C++ sources against the repository's .clang-format: format-check
# fails on the first file that clang-format would change (and shows how); format
# rewrites them in place.
CLANG_FORMAT ?= clang-format
FORMAT_SOURCES = $(shell find include src tests tools fuzz bench examples -type f \
  \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort)
format-check:
	@bash tests/install-deps.sh clang-format
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_SOURCES)
	@echo "format-check: clean"

format:
	@bash tests/install-deps.sh clang-format
	$(CLANG_FORMAT) -i $(FORMAT_SOURCES)

clean:
	rm -rf build build-*
