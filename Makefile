# make run   - installs what is missing, builds, starts the program
# make test  - installs what is missing, builds with sanitizers, runs every test
# make bench - installs what is missing, builds without sanitizers, runs the benchmarks
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
# Each whole step prints its wall and CPU time (scripts/phase.sh).
PHASE = bash $(CURDIR)/scripts/phase.sh

.PHONY: all deps configure build run test test-tsan bench clean

all: build

deps:
	@$(PHASE) install bash scripts/install-deps.sh

configure: deps
	@$(PHASE) configure cmake -S . -B $(BUILD_DIR) -G Ninja -DVEK_SANITIZE=ON -DVEK_BUILD_TESTS=ON $(CMAKE_ARGS) >/dev/null

build: configure
	@$(PHASE) build cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -x $(BUILD_DIR)/rundir/bin/vek64 ]; then \
		cd $(BUILD_DIR)/rundir/bin && ASAN_OPTIONS=detect_leaks=0 ./vek64; \
	else \
		echo "The program vek64 is not built yet: the core library and its tests are."; \
		echo "Built tree: $(BUILD_DIR)/rundir"; \
	fi

test: build
	@cd $(BUILD_DIR) && $(PHASE) tests ctest --output-on-failure -j $(JOBS) --timeout 600
	@$(MAKE) --no-print-directory test-tsan

# The threaded tests again under ThreadSanitizer, in a tree of their own;
# only the core and those test executables are built there.
TSAN_TARGETS ?= test-libvek-callback-threads
TSAN_TESTS ?= ^SignalThreads\.
test-tsan: deps
	@$(PHASE) tsan-configure cmake -S . -B $(TSAN_DIR) -G Ninja -DVEK_TSAN=ON -DVEK_SANITIZE=OFF -DVEK_BUILD_TESTS=ON \
		$(CMAKE_ARGS) >/dev/null
	@$(PHASE) tsan-build cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	@cd $(TSAN_DIR) && $(PHASE) tsan-tests ctest --output-on-failure -j $(JOBS) --timeout 600 -R '$(TSAN_TESTS)'

bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=OFF \
		-DVEK_BUILD_TESTS=OFF -DVEK_BUILD_BENCH=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/bin/vek-bench-*; do \
		[ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(TSAN_DIR)
