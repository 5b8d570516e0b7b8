# Front door for people and CI. Everything is built by CMake into $(BUILD).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all demo test deps configure build sanitize valgrind bench fuzz clean

all: build

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds everything, runs the example program (build/example.pdf), and turns the sample
# text docs/sample.txt into build/demo.pdf with velk-text2pdf, printing its path. The
# README's picture of its first page: pdftoppm -png -gray -r 90 -f 1 -l 1 -singlefile
# build/demo.pdf docs/demo-page1
demo: build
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

# Installs what the benchmarks need (when missing), builds them in a Release tree of
# their own and runs them: the encoder against zlib and libdeflate, then documents
# against libharu.
BENCH_BUILD ?= build-bench
bench:
	@bash bench/install-deps.sh
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELK_BUILD_BENCH=ON \
	  -DVELK_BUILD_TESTS=OFF -DVELK_BUILD_TOOLS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target encoder_bench documents_bench
	./$(BENCH_BUILD)/bench/encoder_bench
	./$(BENCH_BUILD)/bench/documents_bench

clean:
	rm -rf build build-*
