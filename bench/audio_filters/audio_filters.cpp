/* CPU time per second of 48 kHz stereo through the audio filters'
 * filter_audio in blocks of 1024 frames, on samples the bench makes:
 * white noise with a 1 kHz tone that swells and fades. Beside it, in the
 * same run, the ffmpeg program filters the same samples with its nearest
 * filter, minus `-af anull`. The figures are the per-filter ratios. */

#include <util/platform.h>
#include <vek-internal.h>

#include "captured-log.hpp"
#include "process-cpu.hpp"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace
{

constexpr uint32_t rate = 48000;
constexpr uint32_t seconds = 20;
constexpr uint32_t block = 1024;

/* Holds the audio thread in its first sleep, so that only the bench runs. */
struct AudioHold {
	std::mutex mutex;
	std::condition_variable cond;
	bool released = false;

	static uint64_t now(void *) { return os_gettime_ns(); }
	static void sleep_to(void *param, uint64_t)
	{
		auto *self = static_cast<AudioHold *>(param);
		std::unique_lock lock(self->mutex);
		self->cond.wait(lock, [&] { return self->released; });
	}
	void release()
	{
		std::lock_guard lock(mutex);
		released = true;
		cond.notify_all();
	}
} hold;

double thread_cpu_seconds()
{
	struct timespec ts = {};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Planar stereo: noise at -30 dBFS, the tone swelling to -3 dBFS for
 * 300 ms in every second. */
std::vector<std::vector<float>> make_samples()
{
	std::mt19937 random(3);
	std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
	std::vector<std::vector<float>> planes(2, std::vector<float>((size_t)rate * seconds));
	for (size_t i = 0; i < planes[0].size(); i++) {
		const float phase = (float)(i % rate) / rate;
		const float swell = phase < 0.3f ? 0.7f * sinf((float)M_PI * phase / 0.3f) : 0.0f;
		const float tone = swell * sinf(2.0f * (float)M_PI * 1000.0f * (float)i / rate);
		planes[0][i] = tone + noise(random);
		planes[1][i] = 0.5f * tone + noise(random);
	}
	return planes;
}

bool start_core()
{
	/* the module says so when the vendor's noise removal runtime is absent */
	bench::capture_log({"NVAFX redist is not installed"});
	if (!vek_startup("en-US", nullptr, nullptr))
		return false;
	struct vek_audio_info2 oai = {};
	oai.samples_per_sec = rate;
	oai.speakers = SPEAKERS_STEREO;
	const audio_output_clock clock = {AudioHold::now, AudioHold::sleep_to, &hold};
	if (!vek_reset_audio_with_clock(&oai, &clock))
		return false;
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	return vek_open_module(&module, (rundir + "/vek-plugins/vek-filters.so").c_str(),
			       (rundir + "/data/vek-plugins/vek-filters").c_str()) ==
		   MODULE_OPEN_SUCCESS &&
	       vek_init_module(module);
}

/* CPU seconds of this thread per second of audio through the filter;
 * negative when it did not come up. */
double filter_in_process(const std::vector<std::vector<float>> &samples, const char *id,
			 const char *json)
{
	vek_data_t *settings = vek_data_create_from_json(json);
	vek_source_t *filter = vek_source_create_private(id, id, settings);
	vek_data_release(settings);
	if (!filter || !filter->context.data) {
		vek_source_release(filter);
		return -1;
	}
	std::vector<float> scratch[2] = {std::vector<float>(block), std::vector<float>(block)};
	const double start = thread_cpu_seconds();
	for (size_t at = 0; at + block <= samples[0].size(); at += block) {
		struct audio_data audio = {};
		for (size_t ch = 0; ch < 2; ch++) {
			memcpy(scratch[ch].data(), samples[ch].data() + at, block * sizeof(float));
			audio.data[ch] = reinterpret_cast<uint8_t *>(scratch[ch].data());
		}
		audio.frames = block;
		audio.timestamp = 1000000000ULL + at * 1000000000ULL / rate;
		filter->info.filter_audio(filter->context.data, &audio);
	}
	const double cpu = thread_cpu_seconds() - start;
	vek_source_release(filter);
	return cpu / seconds;
}

/* CPU seconds of the ffmpeg program per second of audio through `af`. */
double ffmpeg_cpu(const std::string &raw, const char *af)
{
	const char *argv[] = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "f32le",
			      "-ar",    "48000",    "-ac",       "2",     "-i", raw.c_str(),
			      "-af",    af,         "-f",        "null",  "-",  nullptr};
	const double cpu = run_program_cpu_seconds(argv);
	return cpu < 0 ? cpu : cpu / seconds;
}

} // namespace

int main()
{
	const auto samples = make_samples();
	char dir[] = "/tmp/vek-bench-audio-filters-XXXXXX";
	if (!mkdtemp(dir))
		return 1;
	const std::string raw = std::string(dir) + "/in.raw";
	FILE *f = fopen(raw.c_str(), "wb");
	if (!f)
		return 1;
	for (size_t i = 0; i < samples[0].size(); i++)
		for (size_t ch = 0; ch < 2; ch++)
			fwrite(&samples[ch][i], sizeof(float), 1, f);
	fclose(f);

	if (!start_core()) {
		fprintf(stderr, "the core or the filters module did not start\n");
		return 1;
	}

	const struct {
		const char *name, *id, *json, *af;
	} pairs[] = {
	    {"noise suppression (Speex) / afftdn", "noise_suppress_filter",
	     "{\"method\": \"speex\"}", "afftdn"},
	    {"compressor / acompressor", "compressor_filter", "{}", "acompressor"},
	    {"expander, gate preset / agate", "expander_filter", "{\"presets\": \"gate\"}",
	     "agate"},
	    {"limiter / alimiter", "limiter_filter", "{}", "alimiter"},
	};
	const double base = ffmpeg_cpu(raw, "anull");
	printf("CPU seconds per second of 48 kHz stereo, blocks of %u frames\n", block);
	printf("%-40s %12s %12s %8s\n", "filter / ffmpeg filter", "ours", "ffmpeg", "ratio");
	int failures = 0;
	for (const auto &p : pairs) {
		const double ours = filter_in_process(samples, p.id, p.json);
		const double theirs = ffmpeg_cpu(raw, p.af);
		if (ours < 0 || theirs < 0 || base < 0) {
			printf("%-40s failed\n", p.name);
			failures++;
			continue;
		}
		const double net = theirs - base;
		printf("%-40s %12.6f %12.6f %8.2f\n", p.name, ours, net,
		       net > 0 ? ours / net : 0.0);
	}

	hold.release();
	vek_shutdown();
	unlink(raw.c_str());
	rmdir(dir);
	return (failures ? 1 : 0) | bench::check_log("audio_filters");
}
