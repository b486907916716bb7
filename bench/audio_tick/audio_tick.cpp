/* Cost of one audio tick: six mix tracks rendered, clamped and handed to four
 * consumers, with and without per-consumer conversion. The thread is paced by
 * a clock of ours, and the tick is timed on the audio thread itself, from the
 * end of one wait to the start of the next. */

#include <benchmark/benchmark.h>

#include <vek.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace
{

using steady = std::chrono::steady_clock;

class TickClock
{
      public:
	audio_output_clock clock() { return {now_cb, sleep_cb, this}; }

	/* Runs one tick; its duration in seconds. */
	double tick()
	{
		std::unique_lock<std::mutex> lock(m_);
		cv_.wait(lock, [&] { return waiting_; });
		const int done = entered_ + 1;
		go_ = true;
		cv_.notify_all();
		cv_.wait(lock, [&] { return entered_ >= done; });
		return std::chrono::duration<double>(entry_ - resumed_).count();
	}

	void release()
	{
		std::lock_guard<std::mutex> lock(m_);
		free_ = true;
		cv_.notify_all();
	}

      private:
	static uint64_t now_cb(void *) { return 0; }

	static void sleep_cb(void *p, uint64_t)
	{
		auto *c = static_cast<TickClock *>(p);
		const steady::time_point entry = steady::now();
		std::unique_lock<std::mutex> lock(c->m_);
		c->entry_ = entry;
		c->entered_++;
		c->waiting_ = true;
		c->cv_.notify_all();
		c->cv_.wait(lock, [&] { return c->go_ || c->free_; });
		c->go_ = false;
		c->waiting_ = false;
		lock.unlock();
		c->resumed_ = steady::now();
	}

	std::mutex m_;
	std::condition_variable cv_;
	steady::time_point entry_, resumed_;
	int entered_ = 0;
	bool waiting_ = false, go_ = false, free_ = false;
};

/* Stands in for the core's mixing: copies a tone into every track. */
struct Tone {
	std::vector<float> table;

	Tone() : table(AUDIO_OUTPUT_FRAMES)
	{
		for (size_t i = 0; i < table.size(); i++)
			table[i] = (float)(0.5 * std::sin(2 * M_PI * 1000.0 * (double)i / 48000.0));
	}

	static bool render(void *param, uint64_t start_ts, uint64_t, uint64_t *out_ts, uint32_t,
			   audio_output_data *mixes)
	{
		auto *tone = static_cast<Tone *>(param);
		for (size_t mix = 0; mix < MAX_AUDIO_MIXES; mix++)
			for (size_t ch = 0; ch < 2; ch++)
				memcpy(mixes[mix].data[ch], tone->table.data(),
				       AUDIO_OUTPUT_FRAMES * sizeof(float));
		*out_ts = start_ts;
		return true;
	}
};

void consume(void *param, size_t, audio_data *data)
{
	benchmark::DoNotOptimize(data->data[0][0]);
	*static_cast<uint64_t *>(param) += data->frames;
}

void BM_AudioTick(benchmark::State &state)
{
	const bool convert = state.range(0) != 0;

	TickClock tick_clock;
	Tone tone;
	audio_output_info info = {"bench",         48000,        AUDIO_FORMAT_FLOAT_PLANAR,
				  SPEAKERS_STEREO, Tone::render, &tone};
	const audio_output_clock clock = tick_clock.clock();
	audio_t *audio = nullptr;
	if (audio_output_open_with_clock(&audio, &info, &clock) != AUDIO_OUTPUT_SUCCESS) {
		state.SkipWithError("audio_output_open failed");
		return;
	}

	const audio_convert_info conversions[4] = {
	    {0, AUDIO_FORMAT_UNKNOWN, SPEAKERS_UNKNOWN},
	    {44100, AUDIO_FORMAT_16BIT, SPEAKERS_MONO},
	    {48000, AUDIO_FORMAT_16BIT, SPEAKERS_STEREO},
	    {32000, AUDIO_FORMAT_FLOAT, SPEAKERS_STEREO},
	};
	const size_t tracks[4] = {0, 1, 2, 5};
	uint64_t frames[4] = {};
	for (size_t i = 0; i < 4; i++)
		audio_output_connect(audio, tracks[i], convert ? &conversions[i] : nullptr, consume,
				     &frames[i]);

	for (int i = 0; i < 50; i++) /* warm-up: resampler buffers settle */
		tick_clock.tick();
	for (uint64_t &f : frames)
		f = 0;

	for (auto _ : state)
		state.SetIterationTime(tick_clock.tick());

	for (size_t i = 0; i < 4; i++)
		audio_output_disconnect(audio, tracks[i], consume, &frames[i]);
	tick_clock.release();
	audio_output_close(audio);

	state.counters["frames_out"] =
	    benchmark::Counter((double)(frames[0] + frames[1] + frames[2] + frames[3]),
			       benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_AudioTick)->ArgName("convert")->Arg(0)->Arg(1)->UseManualTime();

} // namespace
