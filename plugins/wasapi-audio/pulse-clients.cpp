/* Audio clients over record streams. A device client records one source
 * (a sink's monitor for loopback); a process client records each sink input
 * of a process tree through its sink's monitor and sums them. Streams never
 * move: a device that goes away ends them, which the capture calls report as
 * an invalidated device. */

#include "process-tree.h"
#include "pulse-connection.h"

#include <util/platform.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace wasapi
{

namespace
{

constexpr int64_t max_duration = 50000000; /* 5 s in 100 ns units */

pa_buffer_attr buffer_attr(const pa_sample_spec &spec, int64_t duration)
{
	const int64_t capped = std::min(std::max<int64_t>(duration, 0), max_duration);
	pa_buffer_attr attr;
	attr.maxlength = (uint32_t)pa_usec_to_bytes((pa_usec_t)(capped / 10), &spec);
	if (attr.maxlength == 0)
		attr.maxlength = (uint32_t)-1;
	attr.fragsize = (uint32_t)pa_usec_to_bytes(10000, &spec);
	attr.tlength = attr.prebuf = attr.minreq = (uint32_t)-1;
	return attr;
}

/* How far stamps that follow the sample count may fall behind the clock
 * before they are taken again from it: past a pause in the flow or a
 * device slower than the clock, never for the jitter of a read. */
constexpr uint64_t clock_behind_ns = 100000000;
/* How far they may run ahead of it: a sink renders ahead of its playback
 * and its monitor delivers that in a burst, which the count stamps right
 * and the clock does not; only a device faster than the clock goes past. */
constexpr uint64_t clock_ahead_ns = 1000000000;

/* The capture time of each packet's first frame: the first packet's is the
 * read time less all that was already buffered, later ones follow the
 * sample count from there. Taking every packet's from the server's latency
 * instead scattered them by hundreds of milliseconds. */
class SampleClock
{
      public:
	void reset() { anchored_ = false; }

	/* now: the read's monotonic time; buffered: the frames waiting then,
	 * the packet's included. The packet's frames then count on. */
	uint64_t stamp(uint64_t now, uint64_t buffered, uint32_t frames, uint32_t rate)
	{
		const uint64_t held = to_ns(buffered, rate);
		const uint64_t estimate = now > held ? now - held : 0;
		uint64_t first = anchor_ + to_ns(count_, rate);
		const bool behind = estimate > first + clock_behind_ns;
		const bool ahead = first > estimate + clock_ahead_ns;
		if (!anchored_ || behind || ahead) {
			anchored_ = true;
			anchor_ = first = estimate;
			count_ = 0;
		}
		/* A packet read in full was captured before the read: an anchor
		 * taken by a late first read, whose data still sat in the socket
		 * and so was not counted as buffered, would stamp every later
		 * packet in the future. */
		const uint64_t length = to_ns(frames, rate);
		const uint64_t latest = now > length ? now - length : 0;
		if (first > latest) {
			anchor_ = first = latest;
			count_ = 0;
		}
		count_ += frames;
		return first;
	}

      private:
	static uint64_t to_ns(uint64_t frames, uint32_t rate)
	{
		return rate ? (uint64_t)((unsigned __int128)frames * 1000000000u / rate) : 0;
	}

	bool anchored_ = false;
	uint64_t anchor_ = 0;
	uint64_t count_ = 0;
};

constexpr auto record_flags =
    (pa_stream_flags_t)(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
			PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);

/* Loop locked: waits until the stream is ready or has failed. */
bool wait_ready(Connection &conn, pa_stream *s)
{
	pa_stream_state_t state;
	while ((state = pa_stream_get_state(s)) == PA_STREAM_CREATING)
		pa_threaded_mainloop_wait(conn.loop);
	return state == PA_STREAM_READY;
}

/* Loop locked. */
void close_stream(pa_stream *&s)
{
	if (!s)
		return;
	pa_stream_set_state_callback(s, nullptr, nullptr);
	pa_stream_set_read_callback(s, nullptr, nullptr);
	pa_stream_disconnect(s);
	pa_stream_unref(s);
	s = nullptr;
}

/* What both clients share: the connection, the event and the stream
 * format, all guarded by the loop lock once streams run. */
class PulseClient : public AudioClient
{
      public:
	explicit PulseClient(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

	hr_t SetEventHandle(Event *event) override
	{
		LoopLock lock(*conn_);
		event_ = event;
		return hr_ok;
	}

      protected:
	/* False for a format no stream can take. */
	bool set_format(const MixFormat &format, int64_t duration)
	{
		if (format.channels == 0 || format.channels > PA_CHANNELS_MAX || format.rate == 0)
			return false;
		spec_ = {PA_SAMPLE_FLOAT32LE, format.rate, (uint8_t)format.channels};
		attr_ = buffer_attr(spec_, duration);
		positionless_ = format.extensible && format.channel_mask == 0;
		return true;
	}

	/* Loop locked: a record stream in the format, channels in the
	 * platform's speaker order; without speaker positions, the device's
	 * first channels as they are (a remix from channels without
	 * positions gives silence). */
	pa_stream *new_stream(const char *name)
	{
		pa_channel_map map;
		if (positionless_) {
			pa_channel_map_init(&map);
			map.channels = spec_.channels;
			for (unsigned i = 0; i < map.channels; i++)
				map.map[i] = (pa_channel_position_t)(PA_CHANNEL_POSITION_AUX0 + i);
		} else {
			pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_WAVEEX);
		}
		return pa_stream_new(conn_->context, name, &spec_, &map);
	}

	std::shared_ptr<Connection> conn_;
	pa_sample_spec spec_ = {};
	pa_buffer_attr attr_ = {};
	bool positionless_ = false;
	Event *event_ = nullptr;
	SampleClock clock_;
};

class DeviceClient final : public PulseClient
{
      public:
	DeviceClient(std::shared_ptr<Connection> conn, const Endpoint &endpoint)
	    : PulseClient(std::move(conn)), endpoint_(endpoint)
	{
	}

	~DeviceClient() override
	{
		LoopLock lock(*conn_);
		close_stream(stream_);
	}

	hr_t GetMixFormat(MixFormat *format) override
	{
		*format = endpoint_.format;
		return hr_ok;
	}

	hr_t Initialize(uint32_t flags, int64_t duration, const MixFormat &format) override
	{
		LoopLock lock(*conn_);
		if (stream_)
			return hr_already_initialized;
		const bool loopback = flags & stream_flag_loopback;
		if (loopback != (endpoint_.flow == Flow::render) || !set_format(format, duration))
			return hr_invalid_arg;
		stream_ = new_stream("capture");
		if (!stream_)
			return hr_fail;
		pa_stream_set_state_callback(stream_, state_changed, this);
		pa_stream_set_read_callback(stream_, data_ready, this);
		return hr_ok;
	}

	hr_t Start() override
	{
		LoopLock lock(*conn_);
		if (!stream_)
			return hr_not_initialized;
		if (pa_stream_connect_record(stream_, endpoint_.record_source.c_str(), &attr_,
					     record_flags) < 0 ||
		    !wait_ready(*conn_, stream_))
			return hr_device_invalidated;
		clock_.reset();
		return hr_ok;
	}

	hr_t Stop() override
	{
		LoopLock lock(*conn_);
		close_stream(stream_);
		return hr_ok;
	}

	hr_t GetNextPacketSize(uint32_t *frames) override
	{
		*frames = 0;
		LoopLock lock(*conn_);
		if (!stream_)
			return hr_not_initialized;
		if (pa_stream_get_state(stream_) != PA_STREAM_READY)
			return hr_device_invalidated;
		if (!peeked_ && !peek())
			return hr_device_invalidated;
		*frames = (uint32_t)(peeked_bytes_ / pa_frame_size(&spec_));
		return hr_ok;
	}

	hr_t GetBuffer(uint8_t **data, uint32_t *frames, uint32_t *flags, uint64_t *device_position,
		       uint64_t *qpc_position) override
	{
		uint32_t ready;
		hr_t hr = GetNextPacketSize(&ready);
		if (failed(hr))
			return hr;
		LoopLock lock(*conn_);
		const size_t readable = pa_stream_readable_size(stream_);
		const size_t frame = pa_frame_size(&spec_);
		const uint64_t buffered =
		    readable == (size_t)-1 ? ready : std::max<uint64_t>(readable / frame, ready);
		const uint64_t first = clock_.stamp(os_gettime_ns(), buffered, ready, spec_.rate);
		*data = const_cast<uint8_t *>(static_cast<const uint8_t *>(peeked_data_));
		*frames = ready;
		*flags = 0;
		*qpc_position = first / 100;
		*device_position = *qpc_position;
		return hr_ok;
	}

	hr_t ReleaseBuffer(uint32_t) override
	{
		LoopLock lock(*conn_);
		if (!peeked_)
			return hr_invalid_arg;
		peeked_ = false;
		peeked_data_ = nullptr;
		peeked_bytes_ = 0;
		/* the packet is handed out whole: dropping takes all of it */
		pa_stream_drop(stream_);
		return hr_ok;
	}

      private:
	/* Loop locked; false when the stream cannot be read. Holes are
	 * skipped: the packet after one simply follows. */
	bool peek()
	{
		for (;;) {
			const void *data = nullptr;
			size_t bytes = 0;
			if (pa_stream_peek(stream_, &data, &bytes) < 0)
				return false;
			if (bytes == 0)
				return true;
			if (!data) {
				pa_stream_drop(stream_);
				continue;
			}
			peeked_ = true;
			peeked_data_ = data;
			peeked_bytes_ = bytes;
			return true;
		}
	}

	static void state_changed(pa_stream *s, void *param)
	{
		auto *self = static_cast<DeviceClient *>(param);
		pa_threaded_mainloop_signal(self->conn_->loop, 0);
		const pa_stream_state_t state = pa_stream_get_state(s);
		if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->event_)
			self->event_->set();
	}

	static void data_ready(pa_stream *, size_t, void *param)
	{
		auto *self = static_cast<DeviceClient *>(param);
		if (self->event_)
			self->event_->set();
	}

	const Endpoint endpoint_;

	/* Guarded by the loop lock. */
	pa_stream *stream_ = nullptr;
	bool peeked_ = false;
	const void *peeked_data_ = nullptr;
	size_t peeked_bytes_ = 0;
};

/* ------------------------------------------------------------------------- */

class ProcessClient final : public PulseClient, public SinkInputListener
{
      public:
	ProcessClient(std::shared_ptr<Connection> conn, uint32_t pid, const MixFormat &format)
	    : PulseClient(std::move(conn)), pid_((pid_t)pid), format_(format)
	{
	}

	~ProcessClient() override { Stop(); }

	hr_t GetMixFormat(MixFormat *format) override
	{
		*format = format_;
		return hr_ok;
	}

	hr_t Initialize(uint32_t, int64_t duration, const MixFormat &format) override
	{
		LoopLock lock(*conn_);
		if (initialized_)
			return hr_already_initialized;
		if (!set_format(format, duration))
			return hr_invalid_arg;
		format_ = format;
		initialized_ = true;
		return hr_ok;
	}

	hr_t Start() override
	{
		LoopLock lock(*conn_);
		if (!initialized_)
			return hr_not_initialized;
		if (started_)
			return hr_ok;
		if (pa_context_get_state(conn_->context) != PA_CONTEXT_READY)
			return hr_device_invalidated;
		started_ = true;
		clock_.reset();
		conn_->listeners.push_back(this);
		track(pa_context_get_sink_input_info_list(conn_->context, input_seen, this));
		return hr_ok;
	}

	hr_t Stop() override
	{
		LoopLock lock(*conn_);
		if (!started_)
			return hr_ok;
		started_ = false;
		auto &l = conn_->listeners;
		l.erase(std::remove(l.begin(), l.end(), this), l.end());
		/* a cancelled query never calls back into us */
		for (pa_operation *op : pending_) {
			pa_operation_cancel(op);
			pa_operation_unref(op);
		}
		pending_.clear();
		for (auto &entry : taps_)
			close_stream(entry.second.stream);
		taps_.clear();
		return hr_ok;
	}

	hr_t GetNextPacketSize(uint32_t *frames) override
	{
		*frames = 0;
		LoopLock lock(*conn_);
		if (!started_)
			return hr_not_initialized;
		if (pa_context_get_state(conn_->context) != PA_CONTEXT_READY)
			return hr_device_invalidated;
		*frames = (uint32_t)mixable_frames();
		return hr_ok;
	}

	hr_t GetBuffer(uint8_t **data, uint32_t *frames, uint32_t *flags, uint64_t *device_position,
		       uint64_t *qpc_position) override
	{
		LoopLock lock(*conn_);
		if (!started_)
			return hr_not_initialized;
		const size_t n = mixable_frames();
		const size_t channels = format_.channels;
		mix_.assign(n * channels, 0.0f);
		size_t most = n * channels;
		for (auto &entry : taps_) {
			const std::vector<float> &fifo = entry.second.fifo;
			most = std::max(most, fifo.size());
			const size_t have = std::min(fifo.size(), mix_.size());
			for (size_t i = 0; i < have; i++)
				mix_[i] += fifo[i];
		}
		*data = reinterpret_cast<uint8_t *>(mix_.data());
		*frames = (uint32_t)n;
		*flags = 0;
		/* the fullest tap's newest frame is the latest: what it holds,
		 * a first read's backlog included, lies before now */
		*qpc_position = *device_position =
		    clock_.stamp(os_gettime_ns(), most / channels, (uint32_t)n, format_.rate) / 100;
		return hr_ok;
	}

	hr_t ReleaseBuffer(uint32_t frames) override
	{
		LoopLock lock(*conn_);
		const size_t samples = (size_t)frames * format_.channels;
		for (auto &entry : taps_) {
			std::vector<float> &fifo = entry.second.fifo;
			fifo.erase(fifo.begin(),
				   fifo.begin() + (ptrdiff_t)std::min(samples, fifo.size()));
		}
		drop_finished();
		return hr_ok;
	}

	/* Connection thread, loop locked. */
	void sink_input_event(pa_subscription_event_type_t type, uint32_t index) override
	{
		const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
		if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
			track(pa_context_get_sink_input_info(conn_->context, index, input_seen,
							     this));
		} else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
			auto it = taps_.find(index);
			if (it != taps_.end()) {
				/* what it recorded last is still to be read; the
				 * others no longer wait for it */
				close_stream(it->second.stream);
				it->second.ended = true;
				drop_finished();
				if (event_)
					event_->set();
			}
		}
	}

      private:
	struct Tap {
		pa_stream *stream = nullptr;
		std::vector<float> fifo;
		bool ended = false;
	};

	/* Loop locked. */
	void drop_finished()
	{
		for (auto it = taps_.begin(); it != taps_.end();)
			it = it->second.ended && it->second.fifo.empty() ? taps_.erase(it)
									 : std::next(it);
	}

	struct TapRef {
		ProcessClient *client;
		uint32_t input;
	};

	/* Loop locked: the frames all taps can give, or what the fullest
	 * holds once a silent one lags far behind (it is padded). */
	size_t mixable_frames() const
	{
		if (taps_.empty())
			return 0;
		size_t least = SIZE_MAX, most = 0;
		for (const auto &entry : taps_) {
			const size_t size = entry.second.fifo.size();
			most = std::max(most, size);
			if (!entry.second.ended)
				least = std::min(least, size);
		}
		/* only ended taps left: all they hold can go */
		if (least == SIZE_MAX)
			least = most;
		const size_t lag_limit = (size_t)format_.rate / 20 * format_.channels;
		const size_t samples = least > 0 || most < lag_limit ? least : most;
		return samples / format_.channels;
	}

	/* Loop locked. */
	void track(pa_operation *op)
	{
		if (!op)
			return;
		pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
					      [](pa_operation *o) {
						      if (pa_operation_get_state(o) ==
							  PA_OPERATION_RUNNING)
							      return false;
						      pa_operation_unref(o);
						      return true;
					      }),
			       pending_.end());
		pending_.push_back(op);
	}

	static void input_seen(pa_context *, const pa_sink_input_info *info, int eol, void *param)
	{
		auto *self = static_cast<ProcessClient *>(param);
		if (eol || !info || !self->started_ || self->taps_.count(info->index))
			return;
		const char *pid_text =
		    pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
		if (!pid_text)
			return;
		char *end = nullptr;
		const long pid = strtol(pid_text, &end, 10);
		if (pid <= 0 || *end)
			return;
		/* the tree is read anew: the application may have started the
		 * player after the capture began */
		if (!process_tree(self->pid_).count((pid_t)pid))
			return;
		self->open_tap(info->index, info->sink);
	}

	void open_tap(uint32_t input, uint32_t sink)
	{
		Tap &tap = taps_[input];
		tap.stream = new_stream("application capture");
		if (!tap.stream) {
			taps_.erase(input);
			return;
		}
		pa_stream_set_monitor_stream(tap.stream, input);
		pa_stream_set_read_callback(tap.stream, tap_data, new_ref(input));
		/* a sink input records through its sink's monitor source */
		track(pa_context_get_sink_info_by_index(conn_->context, sink, sink_seen,
							new_ref(input)));
	}

	TapRef *new_ref(uint32_t input)
	{
		refs_.push_back(std::make_unique<TapRef>(TapRef{this, input}));
		return refs_.back().get();
	}

	static void sink_seen(pa_context *, const pa_sink_info *info, int eol, void *param)
	{
		auto *ref = static_cast<TapRef *>(param);
		ProcessClient *self = ref->client;
		if (eol || !info)
			return;
		auto it = self->taps_.find(ref->input);
		if (it == self->taps_.end() || !it->second.stream)
			return;
		char monitor[16];
		snprintf(monitor, sizeof(monitor), "%u", info->monitor_source);
		if (pa_stream_connect_record(it->second.stream, monitor, &self->attr_,
					     record_flags) < 0) {
			close_stream(it->second.stream);
			self->taps_.erase(it);
		}
	}

	static void tap_data(pa_stream *s, size_t, void *param)
	{
		auto *ref = static_cast<TapRef *>(param);
		ProcessClient *self = ref->client;
		auto it = self->taps_.find(ref->input);
		if (it == self->taps_.end())
			return;
		std::vector<float> &fifo = it->second.fifo;
		const size_t cap = (size_t)self->attr_.maxlength / sizeof(float);
		const void *data;
		size_t bytes;
		while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
			const size_t samples = bytes / sizeof(float);
			if (data) {
				const float *f = static_cast<const float *>(data);
				fifo.insert(fifo.end(), f, f + samples);
			} else {
				fifo.insert(fifo.end(), samples, 0.0f);
			}
			pa_stream_drop(s);
		}
		/* nobody reads: keep the newest, as the server's buffer would */
		if (fifo.size() > cap)
			fifo.erase(fifo.begin(), fifo.end() - (ptrdiff_t)cap);
		if (self->event_)
			self->event_->set();
	}

	const pid_t pid_;

	/* Guarded by the loop lock. */
	MixFormat format_;
	bool initialized_ = false;
	bool started_ = false;
	std::map<uint32_t, Tap> taps_;
	std::vector<pa_operation *> pending_;
	/* callback parameters, freed with the client after its streams */
	std::vector<std::unique_ptr<TapRef>> refs_;
	std::vector<float> mix_;
};

} // namespace

std::unique_ptr<AudioClient> make_device_client(std::shared_ptr<Connection> conn,
						const Endpoint &endpoint)
{
	return std::make_unique<DeviceClient>(std::move(conn), endpoint);
}

std::unique_ptr<AudioClient> make_process_client(std::shared_ptr<Connection> conn, uint32_t pid,
						 const MixFormat &format)
{
	return std::make_unique<ProcessClient>(std::move(conn), pid, format);
}

} // namespace wasapi
