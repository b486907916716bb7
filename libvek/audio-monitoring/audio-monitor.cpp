/* Audio monitors: a monitored source's blocks played on the monitoring
 * device, converted to the device's format and, for sources with video,
 * held back to line up with the last displayed frame. */

#include "monitor-device.h"
#include "vek-internal.h"
#include "vek-test-switches.h"
#include "util/atomic.hpp"
#include "util/platform.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace
{

// Plays a source's audio blocks on a monitoring device. monitor_block receives a block on the
// source's audio thread, resamples it, may hold it in the delay ring through delay_for_video,
// applies the volume and writes it to the stream. A lost stream is closed on the spot and opened
// again by a later block. audio_monitor_reset builds a complete new state before it gives up the
// old one, so a failed change leaves the present stream as it was.
struct delayed_block {
	uint64_t timestamp;
	uint32_t frames;
	std::vector<float> samples;
};

/* What a device change swaps as a whole. */
struct monitor_state {
	struct monitor_stream *stream = nullptr;
	uint64_t last_block_time = 0;
	uint64_t last_video_ts = 0;
	uint64_t video_stall_ns = 0;
	audio_resampler_t *resampler = nullptr;
	uint32_t device_rate = 0;
	uint32_t device_channels = 0;
	bool sync_to_video = false;
	bool skip_output = false;
	std::deque<delayed_block> delay_ring;
	std::vector<float> out_buf;
	uint32_t out_frames = 0;
	/* the monitoring id it was made for: a lost device is opened again
	 * without the core's monitoring mutex, which a reset holds while it
	 * waits for this monitor's lock */
	std::string device_id;
};

// Looked up afresh on each call; a test's replacement takes precedence while one is set.
const struct monitor_device *device()
{
	const struct vek_test_switches *test = test_switches();
	const struct monitor_device *replaced = test ? test->monitor_device.load() : nullptr;
	return replaced ? replaced : &pulse_monitor_device;
}

// In nanoseconds: 75 ms of tolerance either way, 5 s beyond which timestamps are not compared, 100
// ms without a new video frame, and 1 s between blocks before the ring is emptied.
constexpr uint64_t sync_window_ns = 75000000;
constexpr uint64_t max_trusted_diff_ns = 5000000000ULL;
constexpr uint64_t max_video_stall_ns = 100000000;
constexpr uint64_t queue_reset_gap_ns = 1000000000;

} // namespace

struct audio_monitor {
	vek_source_t *source;
	monitor_state state;
	/* guards state; the capture callback only tries it */
	pthread_mutex_t lock;
};

namespace
{

/* The id "default" stands for the device's default sink. */
std::string resolve_id(const char *id)
{
	if (strcmp(id, "default") != 0)
		return id;
	char buf[512] = "";
	if (!device()->default_id(buf, sizeof(buf)))
		return "";
	return buf;
}

bool devices_match(const char *a, const char *b)
{
	if (!a || !b)
		return false;
	return resolve_id(a) == resolve_id(b);
}

/* Stream and conversion gone: the next block opens the device again. */
void release_stream(monitor_state &state)
{
	// The pointers are nulled so that a second call, as after a failed open_device, does not close
	// the stream twice.
	if (state.stream)
		device()->close(state.stream);
	state.stream = nullptr;
	audio_resampler_destroy(state.resampler);
	state.resampler = nullptr;
	state.delay_ring.clear();
	state.out_buf.clear();
	state.out_frames = 0;
}

bool open_device(monitor_state &state, vek_source_t *source, const char *id)
{
	uint32_t rate = 0, channels = 0;
	state.stream = device()->open(id, vek_source_get_name(source), &rate, &channels);
	if (!state.stream)
		return false;

	const struct audio_output_info *core = audio_output_get_info(vek_get_audio());
	struct resample_info from = {};
	struct resample_info to = {};
	// Without core audio there is no format to convert from: the resampler stays null and the
	// stream just opened is closed again.
	if (core) {
		from.samples_per_sec = core->samples_per_sec;
		// One plane per channel goes in and interleaved samples come out, which is why
		// monitor_block reads converted[0] alone.
		from.format = AUDIO_FORMAT_FLOAT_PLANAR;
		from.speakers = core->speakers;
	}
	to.samples_per_sec = rate;
	to.format = AUDIO_FORMAT_FLOAT;
	to.speakers = get_speaker_layout(channels);
	state.resampler = core ? audio_resampler_create(&to, &from) : nullptr;
	if (!state.resampler) {
		release_stream(state);
		return false;
	}
	state.device_rate = rate;
	state.device_channels = channels;
	return true;
}

/* The current monitoring id, copied under the monitoring mutex. */
std::string monitoring_id()
{
	pthread_mutex_lock(&vek->audio.monitoring_mutex);
	std::string id = vek->audio.monitoring_device_id ? vek->audio.monitoring_device_id : "";
	pthread_mutex_unlock(&vek->audio.monitoring_mutex);
	return id;
}

// True means the state is usable, which includes a monitor that skips output and has no stream at
// all.
bool init_state(monitor_state &state, vek_source_t *source)
{
	const std::string id = monitoring_id();
	if (id.empty()) {
		blog(LOG_WARNING, "[audio monitoring: '%s'] %s: No device ID set",
		     vek_source_get_name(source), "audio_monitor_init");
		return false;
	}
	state.device_id = id;

	// A source that captures the monitored device would pick up its own playback again, so no
	// stream is opened for it.
	if (vek_source_get_output_flags(source) & VEK_SOURCE_DO_NOT_SELF_MONITOR) {
		vek_data_t *settings = vek_source_get_settings(source);
		const char *captured = vek_data_get_string(settings, "device_id");
		const bool same = devices_match(captured, id.c_str());
		vek_data_release(settings);
		if (same) {
			state.skip_output = true;
			return true;
		}
	}
	return open_device(state, source, id.c_str());
}

/* Video delay: true when the block is to be played now from out_buf;
 * monitor lock held. */
bool delay_for_video(monitor_state &state, vek_source_t *source, const float *samples,
		     uint32_t frames, uint64_t timestamp, uint64_t queued)
{
	const uint64_t now = device()->now ? device()->now() : os_gettime_ns();
	if (now - state.last_block_time > queue_reset_gap_ns)
		state.delay_ring.clear();
	state.last_block_time = now;

	const size_t floats = (size_t)frames * state.device_channels;
	// A negative offset works through unsigned wrap-around: 1000000000 with an offset of -20000000
	// gives 980000000.
	state.delay_ring.push_back({timestamp + (uint64_t)atomic_of(source->sync_offset).load(),
				    frames, std::vector<float>(samples, samples + floats)});

	const uint64_t video = atomic_of(source->last_frame_ts).load();
	// The stall is counted in audio received, not by the clock: 480 frames at 48000 Hz add 10 ms.
	// Eleven such blocks in a row without a new frame make 110 ms, and video then stops holding
	// audio back until its timestamp moves.
	if (!state.last_video_ts) {
		state.last_video_ts = video;
	} else if (video == state.last_video_ts) {
		state.video_stall_ns += (uint64_t)frames * 1000000000ULL / state.device_rate;
	} else {
		state.last_video_ts = video;
		state.video_stall_ns = 0;
	}

	while (!state.delay_ring.empty()) {
		const delayed_block &front = state.delay_ring.front();
		// How far the block is ahead of the picture when heard, given that it plays after what is
		// queued. A timestamp of 5.3 s, 4800 frames queued at 48000 Hz and video at 5.0 s give 5.3
		// - 0.1 - 5.0 = 0.2 s, so it is held. Once video reaches 5.15 s only 50 ms remain and it
		// plays.
		const int64_t diff = (int64_t)front.timestamp -
				     (int64_t)(queued * 1000000000ULL / state.device_rate) -
				     (int64_t)video;
		const uint64_t magnitude = diff < 0 ? (uint64_t)-diff : (uint64_t)diff;
		// If the video time is zero, too far off or stalled, the front block plays at once.
		const bool trusted = video && magnitude <= max_trusted_diff_ns &&
				     state.video_stall_ns <= max_video_stall_ns;
		if (trusted && diff > (int64_t)sync_window_ns)
			return false;

		state.out_buf = std::move(state.delay_ring.front().samples);
		// front refers to the ring's first element, so this has to be read before pop_front.
		state.out_frames = front.frames;
		state.delay_ring.pop_front();
		// A block more than 75 ms late is discarded in favour of the next one, but the last block
		// in the ring plays however late it is.
		if (trusted && diff < -(int64_t)sync_window_ns && !state.delay_ring.empty())
			continue;
		return true;
	}
	return false;
}

/* The source's capture callback; the thread that delivers its audio. */
void monitor_block(void *param, vek_source_t *source, const struct audio_data *data, bool muted)
{
	auto *monitor = static_cast<struct audio_monitor *>(param);
	const float volume = vek_source_get_volume(source);

	/* a device change is under way: skip rather than wait */
	if (pthread_mutex_trylock(&monitor->lock) != 0)
		return;
	monitor_state &state = monitor->state;

	if (!vek_source_active(source) || state.skip_output)
		goto unlock;
	// The stream was lost earlier. Each block tries again until the device opens.
	if (!state.stream) {
		if (!open_device(state, source, state.device_id.c_str())) {
			release_stream(state);
			goto unlock;
		}
	}

	{
		// The braces end the scope of these variables before the unlock label; otherwise the gotos
		// above would jump past their initialisation, which C++ rejects.
		uint8_t *converted[MAX_AV_PLANES] = {};
		uint32_t frames = 0;
		uint64_t offset = 0;
		if (!audio_resampler_resample(state.resampler, converted, &frames, &offset,
					      data->data, data->frames) ||
		    !frames)
			goto unlock;

		uint64_t queued = 0;
		if (!device()->queued_frames(state.stream, &queued)) {
			release_stream(state);
			goto unlock;
		}

		float *samples = reinterpret_cast<float *>(converted[0]);
		// Only both flags together bypass the delay.
		if (state.sync_to_video && !(source->async_unbuffered && source->async_decoupled)) {
			if (!delay_for_video(state, source, samples, frames,
					     data->timestamp - offset, queued))
				goto unlock;
			// The block to play may be an older one than the block just received, so its frame
			// count has to come with its samples.
			samples = state.out_buf.data();
			frames = state.out_frames;
		}

		// Scales in place, which is fine because samples is the resampler's output or out_buf and
		// not the source's data.
		if (!muted && fabsf(volume - 1.0f) > 0.0001f) {
			const size_t floats = (size_t)frames * state.device_channels;
			for (size_t i = 0; i < floats; i++)
				samples[i] *= volume;
		}
		// A muted block is written as silence rather than left out, so the stream stays fed. A
		// dropped block needs no action here.
		if (device()->write(state.stream, muted ? nullptr : samples, frames) ==
		    MONITOR_WRITE_LOST)
			release_stream(state);
	}

unlock:
	pthread_mutex_unlock(&monitor->lock);
}

/* Monitor lock held or the monitor not yet shared. */
void start_listening(struct audio_monitor *monitor)
{
	// release_all makes the same test, so a callback that was never added is never removed.
	if (monitor->state.skip_output)
		return;
	monitor->state.sync_to_video =
	    (vek_source_get_output_flags(monitor->source) & VEK_SOURCE_VIDEO) != 0;
	vek_source_add_audio_capture_callback(monitor->source, monitor_block, monitor);
}

void release_all(struct audio_monitor *monitor, monitor_state &state)
{
	if (state.skip_output)
		return;
	// The callback goes first; a block arriving after the stream was closed would open it again.
	vek_source_remove_audio_capture_callback(monitor->source, monitor_block, monitor);
	release_stream(state);
}

} // namespace

struct audio_monitor *audio_monitor_create(vek_source_t *source)
{
	auto *monitor = new audio_monitor;
	monitor->source = source;
	if (pthread_mutex_init(&monitor->lock, nullptr) != 0) {
		delete monitor;
		return nullptr;
	}
	if (!init_state(monitor->state, source)) {
		release_stream(monitor->state);
		pthread_mutex_destroy(&monitor->lock);
		delete monitor;
		return nullptr;
	}

	pthread_mutex_lock(&vek->audio.monitoring_mutex);
	da_push_back(vek->audio.monitors, &monitor);
	pthread_mutex_unlock(&vek->audio.monitoring_mutex);
	start_listening(monitor);
	return monitor;
}

void audio_monitor_destroy(struct audio_monitor *monitor)
{
	if (!monitor)
		return;
	/* taking the callback out waits for a block being played */
	release_all(monitor, monitor->state);

	pthread_mutex_lock(&vek->audio.monitoring_mutex);
	da_erase_item(vek->audio.monitors, &monitor);
	pthread_mutex_unlock(&vek->audio.monitoring_mutex);

	pthread_mutex_destroy(&monitor->lock);
	delete monitor;
}

void audio_monitor_reset(struct audio_monitor *monitor)
{
	if (!monitor)
		return;
	// Held while release_all removes the callback. A block that arrives meanwhile fails its
	// trylock and returns, so waiting for it there cannot deadlock.
	pthread_mutex_lock(&monitor->lock);
	monitor_state fresh;
	if (init_state(fresh, monitor->source)) {
		release_all(monitor, monitor->state);
		// The raw pointers are copied and fresh has no destructor that would close them, so
		// monitor->state is now the stream's sole owner.
		monitor->state = std::move(fresh);
		start_listening(monitor);
	} else {
		release_stream(fresh);
	}
	pthread_mutex_unlock(&monitor->lock);
}

void vek_enum_audio_monitoring_devices(vek_enum_audio_device_cb callback, void *param)
{
	if (!callback)
		return;
	device()->enumerate(callback, param);
}
