/* CPU cost of capturing a null sink's monitor (48 kHz stereo) through the
 * output capture kind for 10 s, beside parec recording the same monitor to
 * nowhere in the same run. The figure is the ratio of their CPU times; ours
 * includes the core's audio thread, which mixes what the source delivers. */

#include "process-cpu.hpp"
#include "pulse_daemon.hpp"

#include <benchmark/benchmark.h>

#include <util/platform.h>
#include <vek.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Starts a private PulseAudio daemon, loads the capture module into the core and lets a capture
// source and a parec child record at the same time. The benchmark thread sleeps meanwhile; a
// callback counts the frames that arrive, to show that the source really delivered. CPU time is
// read around the source's whole life, and the child's is taken when it is reaped.
extern char **environ;

namespace
{

constexpr int seconds = 10;

// Returns the child's pid, or -1 when it could not be spawned. The caller has to stop and reap it.
pid_t start_parec()
{
	const char *argv[] = {"parec", "--device=monitor_a.monitor", "--format=float32le",
			      "--rate=48000", "--channels=2", "--raw", "--latency-msec=10",
			      nullptr};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// The child opens /dev/null as its own standard output; this process's stays as it is.
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	pid_t pid = -1;
	if (posix_spawnp(&pid, "parec", &actions, nullptr, const_cast<char **>(argv),
			 environ) != 0)
		pid = -1;
	posix_spawn_file_actions_destroy(&actions);
	return pid;
}

void count_frames(void *param, vek_source_t *, const struct audio_data *data, bool)
{
	// The count is atomic because the callback can run on another thread than the one that reads
	// it.
	static_cast<std::atomic<uint64_t> *>(param)->fetch_add(data->frames);
}

void BM_OutputCaptureBesideParec(benchmark::State &state)
{
	// mkdtemp writes the final name over the X's, so this has to be a writable array.
	char dir[] = "/tmp/vek-bench-capture-XXXXXX";
	if (!mkdtemp(dir)) {
		state.SkipWithError("no temporary folder");
		return;
	}
	monitor_test::PulseDaemon daemon(dir);
	if (!daemon.start()) {
		state.SkipWithError("pulseaudio did not start");
		return;
	}

	vek_startup("en-US", nullptr, nullptr);
	struct vek_audio_info oai = {48000, SPEAKERS_STEREO};
	vek_reset_audio(&oai);
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	vek_open_module(&module, (rundir + "/vek-plugins/wasapi-audio.so").c_str(),
			(rundir + "/data/vek-plugins/wasapi-audio").c_str());
	vek_init_module(module);

	for (auto _ : state) {
		std::atomic<uint64_t> frames{0};
		// Taken before the source is created, and read again after its release, so creation and
		// teardown are part of the cost.
		const double before = self_cpu_seconds();
		vek_source_t *source =
			vek_source_create("wasapi_output_capture", "bench", nullptr, nullptr);
		vek_source_add_audio_capture_callback(source, count_frames, &frames);
		const pid_t parec = start_parec();
		os_sleep_ms(seconds * 1000);
		struct rusage ru = {};
		// Stays at -1 when parec did not start, and the ratio is then reported as 0.
		double theirs = -1;
		if (parec > 0) {
			kill(parec, SIGTERM);
			int status;
			// wait4 reaps the child and gives the usage of that child alone.
			wait4(parec, &status, 0, &ru);
			theirs = cpu_seconds(ru);
		}
		// The callback holds a pointer to the local frames, so it has to go before that leaves
		// scope.
		vek_source_remove_audio_capture_callback(source, count_frames, &frames);
		vek_source_release(source);
		const double ours = self_cpu_seconds() - before;

		state.counters["cpu_seconds"] = ours;
		state.counters["parec_cpu_seconds"] = theirs;
		state.counters["ratio_to_parec"] = theirs > 0 ? ours / theirs : 0;
		state.counters["frames"] = (double)frames.load();
	}

	vek_shutdown();
}

} // namespace

// One iteration already lasts the full recording time, so the library must not repeat it to settle
// its timing.
BENCHMARK(BM_OutputCaptureBesideParec)->Iterations(1)->Unit(benchmark::kSecond);
