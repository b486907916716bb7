# make run   - installs what is missing, builds the program optimised, starts it
# make test  - installs what is missing, builds with sanitizers, runs every test
# make bench - installs what is missing, builds without sanitizers, runs the benchmarks
# make fuzz  - builds the fuzz targets with clang, runs each for FUZZ_SECONDS (60)
BUILD_DIR ?= build
RUN_DIR ?= build-run
BENCH_DIR ?= build-bench
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# Two of ctest's slots per core: a suite that keeps a core busy takes two
# (more beside each other starve the tests that pace frames in real time on
# a small machine), one that mostly waits takes one (tests/ctest-cpu.txt,
# written by scripts/test-cpu.py).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_ARGS ?=
# Each whole step prints its wall and CPU time (scripts/phase.sh).
PHASE = bash $(CURDIR)/scripts/phase.sh

.PHONY: all deps configure build run test format-check test-tsan tsan-build tsan-tests later-builds bench clean \
	fuzz-build fuzz fuzz-replay fuzz-short fuzz-replay-only fuzz-short-only test-fuzz

all: build

# `make test` checks the packages once; its sub-makes are told so.
deps:
	@[ -n "$(VEK_DEPS_DONE)" ] || $(PHASE) install bash scripts/install-deps.sh

# The sanitizer tree builds with clang: with AddressSanitizer and
# UndefinedBehaviorSanitizer on, it compiles the project in well under half
# the CPU time GCC takes (most of CI's time was this compile). The other
# trees keep the system compiler (clang's ThreadSanitizer crashes in the
# core's threads here).
SAN_COMPILERS ?= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
configure: deps
	@$(PHASE) configure cmake -S . -B $(BUILD_DIR) -G Ninja $(SAN_COMPILERS) -DVEK_SANITIZE=ON \
		-DVEK_BUILD_TESTS=ON $(CMAKE_ARGS) >/dev/null

build: configure
	@$(PHASE) build cmake --build $(BUILD_DIR) -j $(JOBS)

# The program, its libraries and plug-ins, optimised and without sanitizers
# or tests, in a tree of its own; the sanitizer tree stays for `make test`.
run: deps
	@$(PHASE) run-configure cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVEK_SANITIZE=OFF -DVEK_TSAN=OFF -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_BENCH=OFF \
		$(CMAKE_ARGS) >/dev/null
	@$(PHASE) run-build cmake --build $(RUN_DIR) -j $(JOBS)
	@cd $(RUN_DIR)/rundir/bin && ./vek64

# A tree without timings of its own starts from tests/ctest-costs.txt (the
# seconds of each test in a two-core CI run; tests/ctest-costs-tsan.txt for
# the ThreadSanitizer tree), so ctest begins the longest tests first instead
# of leaving them for the end.
COST_DATA = Testing/Temporary/CTestCostData.txt
# While the sanitizer tests run, the ThreadSanitizer tree builds beside them
# at idle priority: the tests wait on real time often enough to leave a core
# half idle on a small machine, and a task of the idle class gets no CPU that
# a test asks for. The fuzz tree builds after it, still at idle priority, so
# the ThreadSanitizer tests can start as soon as theirs is built and the fuzz
# build takes what they leave of the cores (they keep about one of two busy).
# The fuzz runs come last at normal priority: their time limits are wall time.
# The output of the idle-priority builds goes to $(BUILD_DIR)/later-builds.log,
# shown when they fail.
IDLE_PRIO := $(shell chrt --idle 0 true 2>/dev/null && echo chrt --idle 0 || echo nice -n 19)
test: format-check build
	@mkdir -p $(BUILD_DIR)/Testing/Temporary
	@[ -e $(BUILD_DIR)/$(COST_DATA) ] || cp tests/ctest-costs.txt $(BUILD_DIR)/$(COST_DATA)
	@log=$(CURDIR)/$(BUILD_DIR)/later-builds.log; tsan=$(CURDIR)/$(BUILD_DIR)/tsan-build.status; \
	rm -f $$tsan; \
	$(IDLE_PRIO) $(MAKE) --no-print-directory later-builds VEK_DEPS_DONE=1 TSAN_STATUS=$$tsan \
		>$$log 2>&1 & later=$$!; \
	(cd $(BUILD_DIR) && $(PHASE) tests ctest --output-on-failure -j $(TEST_JOBS) --timeout 600); rc=$$?; \
	while [ $$rc -eq 0 ] && [ ! -s $$tsan ] && kill -0 $$later 2>/dev/null; do sleep 2; done; \
	if [ $$rc -eq 0 ] && [ "$$(cat $$tsan 2>/dev/null)" = 0 ]; then \
		$(MAKE) --no-print-directory tsan-tests || rc=$$?; fi; \
	wait $$later; lrc=$$?; \
	if [ $$lrc -ne 0 ]; then tail -n 200 $$log; else grep '^ci-phase:' $$log >&2 || true; fi; \
	[ $$rc -eq 0 ] && [ $$lrc -eq 0 ]
	@$(MAKE) --no-print-directory fuzz-replay-only fuzz-short-only

# The ThreadSanitizer tree, then the fuzz tree; TSAN_STATUS names a file that
# gets the first build's exit status as soon as it ends.
TSAN_STATUS ?= /dev/null
later-builds:
	@$(MAKE) --no-print-directory tsan-build; rc=$$?; echo $$rc >$(TSAN_STATUS); exit $$rc
	@$(MAKE) --no-print-directory fuzz-build

# Product sources (libvek, libvek-opengl, libvek-d3d11, plugins, deps, UI) as
# .clang-format has them (a failure prints the command that formats them),
# and no function longer than scripts/format-check.sh allows.
format-check:
	@bash scripts/format-check.sh

# The threaded tests again under ThreadSanitizer, in a tree of their own;
# only the core and those test executables are built there.
TSAN_TARGETS ?= test-libvek-callback-threads test-libvek-base test-libvek-audio-io test-libvek-video-io \
	test-libvek-core test-libvek-profiler test-libvek-graphics test-libvek-platform \
	test-libvek-video test-vek64-logs test-libvek-sources test-libvek-scenes test-libvek-scene-audio \
	test-libvek-gpu-encode test-libvek-source-audio test-libvek-outputs test-rtmp-output-net \
	test-ftl-output test-vek-scripting test-vek-audio-filters test-vek-rnnoise test-wasapi-audio test-dshow-input test-sdix test-vek-filters \
	test-vek-ffmpeg-encoders test-captions-speech test-vek64-ntv-panel test-vek64-frontend-threads \
	test-picture-source test-rtmp-output-unit test-libvek-source-video-gl
TSAN_TESTS ?= ^(V4l2Node|MemoryAllocator|Modes/DeviceCapture|DeviceRetry|MonitorsOnly|AppCapture|DefaultNotices|LuaCallbacks|LuaSources|PythonCallbacks|PythonBounds|RtmpConnectCancel|FtlOutput|RtmpBitrateThreads|StreamStartUp|StopHandlers|OutputErrorThreads|EncoderReleaseThreads|Stream|Media|EncoderPackets|PauseAudio|RawMedia|ReconnectWaits|Captions|SignalThreads|LogThreads|AudioOutputOpen|AudioOutputThread|AudioOutput|AudioConvert|VideoOutput|CoreStartup|Core|CoreDestroy|Kinds|KindsWithoutCore|Modules|CoreEffects|ProfilerTest|ProfilerNames|ProfilerReport|GraphicsContext|GraphicsOutsideContext|Event|Semaphore|ThreadName|ProcessPipe|TaskQueue|Files|SafeWrite|Paths|Numbers|GermanLatin1|ConfigPath|FileOps|Listing|Glob|Time|System|ModuleProbe|Libraries|Inhibit|VideoReset|VideoPacing|Handler|Sources|SourcesOnVideo|SourcesShutDown|Scenes|SceneItemRaces|SceneAudio|GpuEncode|AudioCore|SuppressionThreads|NvidiaSwitchThreads|GreenscreenThreads|ColorSourceThreads|SdixRace|AsyncDelayRace|OutputPinThreads|AmfRelease|SendQueue|CaptionStreamTest|NtvPanelTest|MainFrameThreads|FrontendThreadsTest|DeinterlaceGl)\.
tsan-build: deps
	@$(PHASE) tsan-configure cmake -S . -B $(TSAN_DIR) -G Ninja -DVEK_TSAN=ON -DVEK_SANITIZE=OFF -DVEK_BUILD_TESTS=ON \
		$(CMAKE_ARGS) >/dev/null
	@$(PHASE) tsan-build cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)

tsan-tests:
	@mkdir -p $(TSAN_DIR)/Testing/Temporary
	@[ -e $(TSAN_DIR)/$(COST_DATA) ] || cp tests/ctest-costs-tsan.txt $(TSAN_DIR)/$(COST_DATA)
	@cd $(TSAN_DIR) && $(PHASE) tsan-tests ctest --output-on-failure -j $(TEST_JOBS) --timeout 600 -R '$(TSAN_TESTS)'

test-tsan: tsan-build
	@$(MAKE) --no-print-directory tsan-tests

bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=OFF \
		-DVEK_BUILD_TESTS=OFF -DVEK_BUILD_BENCH=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/bin/vek-bench-*; do \
		[ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done

# Fuzz targets (tests/fuzz/), built with clang and libFuzzer in a tree of
# their own. `make test` replays the seed corpora and fuzzes each briefly.
fuzz-build: deps
	@CC=clang CXX=clang++ $(PHASE) fuzz-configure cmake -S tests/fuzz -B $(FUZZ_DIR) -G Ninja $(CMAKE_ARGS) >/dev/null
	@$(PHASE) fuzz-build cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build
	@FUZZ_DIR=$(FUZZ_DIR) FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=1 scripts/fuzz.sh run

fuzz-replay: fuzz-build
	@$(MAKE) --no-print-directory fuzz-replay-only

fuzz-short: fuzz-build
	@$(MAKE) --no-print-directory fuzz-short-only

fuzz-replay-only:
	@FUZZ_DIR=$(FUZZ_DIR) FUZZ_JOBS=$(JOBS) $(PHASE) fuzz-replay scripts/fuzz.sh replay

# A few seconds per target in every run keeps the corpora exercised; the
# long runs are `make fuzz`.
FUZZ_SHORT_SECONDS ?= 3
fuzz-short-only:
	@FUZZ_DIR=$(FUZZ_DIR) FUZZ_SECONDS=$(FUZZ_SHORT_SECONDS) FUZZ_JOBS=$(JOBS) $(PHASE) fuzz-short scripts/fuzz.sh run

test-fuzz: fuzz-build
	@$(MAKE) --no-print-directory fuzz-replay-only fuzz-short-only

clean:
	rm -rf $(BUILD_DIR) $(RUN_DIR) $(BENCH_DIR) $(TSAN_DIR) $(FUZZ_DIR)
