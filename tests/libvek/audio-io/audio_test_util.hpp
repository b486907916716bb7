#pragma once

/* A clock that lets the audio thread run a given number of ticks, a render
 * callback that records its calls and fills the mixes, and a consumer that
 * keeps what it received. */

#include <vek.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

class SteppedClock
{
      public:
	explicit SteppedClock(uint64_t start) : now_(start) {}

	audio_output_clock clock() { return {now_cb, sleep_cb, this}; }

	/* Lets n ticks run and returns when the thread waits for the next. */
	void run_ticks(int n)
	{
		std::unique_lock<std::mutex> lock(m_);
		cv_.wait(lock, [&] { return entered_ > 0; });
		const int target = entered_ + n;
		allowed_ += n;
		cv_.notify_all();
		cv_.wait(lock, [&] { return entered_ >= target; });
	}

	/* Moves the clock ahead, as a stall of the whole process would. */
	void jump(uint64_t ns)
	{
		std::lock_guard<std::mutex> lock(m_);
		now_ += ns;
	}

	/* From now on the thread runs freely (before closing it). */
	void release()
	{
		std::lock_guard<std::mutex> lock(m_);
		free_ = true;
		cv_.notify_all();
	}

      private:
	static uint64_t now_cb(void *p)
	{
		auto *c = static_cast<SteppedClock *>(p);
		std::lock_guard<std::mutex> lock(c->m_);
		return c->now_;
	}

	static void sleep_cb(void *p, uint64_t t)
	{
		auto *c = static_cast<SteppedClock *>(p);
		std::unique_lock<std::mutex> lock(c->m_);
		c->entered_++;
		c->cv_.notify_all();
		c->cv_.wait(lock, [&] { return c->allowed_ > 0 || c->free_; });
		if (c->allowed_ > 0)
			c->allowed_--;
		c->now_ = std::max(c->now_, t);
	}

	std::mutex m_;
	std::condition_variable cv_;
	uint64_t now_;
	int allowed_ = 0;
	int entered_ = 0;
	bool free_ = false;
};

struct RenderCall {
	uint64_t start_ts;
	uint64_t end_ts;
	uint32_t mixers;
};

/* fill(mix, plane, frame) gives a sample; frame counts from the first tick */
class Renderer
{
      public:
	std::function<float(size_t mix, size_t plane, uint64_t frame)> fill;
	std::function<void()> on_tick;
	bool deliver = true;
	size_t planes = 2;

	std::vector<RenderCall> calls()
	{
		std::lock_guard<std::mutex> lock(m_);
		return calls_;
	}

	static bool callback(void *param, uint64_t start_ts, uint64_t end_ts, uint64_t *out_ts,
			     uint32_t mixers, audio_output_data *mixes)
	{
		auto *r = static_cast<Renderer *>(param);
		uint64_t first_frame;
		{
			std::lock_guard<std::mutex> lock(r->m_);
			first_frame = r->calls_.size() * AUDIO_OUTPUT_FRAMES;
			r->calls_.push_back({start_ts, end_ts, mixers});
		}
		if (r->on_tick)
			r->on_tick();
		if (r->fill) {
			for (size_t mix = 0; mix < MAX_AUDIO_MIXES; mix++)
				for (size_t p = 0; p < r->planes; p++)
					for (uint64_t i = 0; i < AUDIO_OUTPUT_FRAMES; i++)
						mixes[mix].data[p][i] =
						    r->fill(mix, p, first_frame + i);
		}
		*out_ts = start_ts;
		return r->deliver;
	}

      private:
	std::mutex m_;
	std::vector<RenderCall> calls_;
};

struct Block {
	size_t mix;
	uint32_t frames;
	uint64_t timestamp;
	std::vector<std::vector<uint8_t>> planes;
	uint8_t *first_plane;
	int session; /* the consumer's connection it arrived on */
};

class Consumer
{
      public:
	/* bytes of one frame in one plane, planes to copy */
	Consumer(size_t frame_bytes = 4, size_t planes = 2)
	    : frame_bytes_(frame_bytes), planes_(planes)
	{
	}

	std::function<void(Consumer &)> after;

	static void callback(void *param, size_t mix_idx, audio_data *data)
	{
		auto *c = static_cast<Consumer *>(param);
		Block b{mix_idx, data->frames,  data->timestamp,
			{},      data->data[0], c->session.load()};
		for (size_t p = 0; p < c->planes_; p++)
			b.planes.emplace_back(data->data[p], data->data[p] + (size_t)data->frames *
										 c->frame_bytes_);
		{
			std::lock_guard<std::mutex> lock(c->m_);
			c->blocks_.push_back(std::move(b));
			if (c->order)
				c->order->push_back(c);
		}
		if (c->after)
			c->after(*c);
	}

	std::vector<Block> blocks()
	{
		std::lock_guard<std::mutex> lock(m_);
		return blocks_;
	}

	size_t count()
	{
		std::lock_guard<std::mutex> lock(m_);
		return blocks_.size();
	}

	std::vector<Consumer *> *order = nullptr;

	/* Counted up by a test before each connect, to tell connections apart. */
	std::atomic<int> session{0};

      private:
	std::mutex m_;
	size_t frame_bytes_;
	size_t planes_;
	std::vector<Block> blocks_;
};

template <typename T> std::vector<T> samples_of(const std::vector<uint8_t> &bytes)
{
	std::vector<T> out(bytes.size() / sizeof(T));
	memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
	return out;
}

/* An audio output driven by a stepped clock, closed when it goes: declare it
 * after everything its callbacks use. */
struct Harness {
	explicit Harness(uint64_t start_time) : stepped(start_time) {}

	SteppedClock stepped;
	Renderer renderer;
	audio_t *audio = nullptr;

	int open(uint32_t rate = 48000, audio_format format = AUDIO_FORMAT_FLOAT_PLANAR,
		 speaker_layout speakers = SPEAKERS_STEREO,
		 audio_input_callback_t render = Renderer::callback)
	{
		audio_output_info info = {};
		info.name = "test";
		info.samples_per_sec = rate;
		info.format = format;
		info.speakers = speakers;
		info.input_callback = render;
		info.input_param = &renderer;
		renderer.planes = get_audio_planes(format, speakers);
		const audio_output_clock clock = stepped.clock();
		return audio_output_open_with_clock(&audio, &info, &clock);
	}

	~Harness()
	{
		stepped.release();
		audio_output_close(audio);
	}
};
