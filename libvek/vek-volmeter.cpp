/* Volume meters: per-channel RMS, peak (sample or true peak) and input
 * peak of every block the attached source delivers, in decibels. */

#include "vek-internal.h"
#include "vek-audio-controls.h"

#include <cmath>
#include <cstring>

struct volmeter_cb {
	vek_volmeter_updated_t callback;
	void *param;
};

// Two locks split the state. mutex guards the source, the volume and the measurements,
// callback_mutex guards only the callback list, and no method here holds both at once.
struct vek_volmeter {
	pthread_mutex_t mutex;
	// Borrowed: attaching takes no reference, so the source's "destroy" signal has to clear this
	// pointer.
	vek_source_t *source;
	enum vek_fader_type type;
	// The source's volume in decibels; a value that is not finite counts as silence.
	float cur_db;

	pthread_mutex_t callback_mutex;
	DARRAY(struct volmeter_cb) callbacks;

	enum vek_peak_meter_type peak_meter_type;
	unsigned int update_ms;
	// The last four samples of each measured channel, oldest first, so that the interpolation runs
	// on across block borders.
	float prev_samples[MAX_AUDIO_CHANNELS][4];

	// Both arrays hold linear values before the volume is applied; decibels are worked out for
	// each report.
	float magnitude[MAX_AUDIO_CHANNELS];
	float peak[MAX_AUDIO_CHANNELS];
};

namespace
{

/* Interpolation between samples: four values per window of four samples,
 * oldest first. */
constexpr float true_peak_rows[4][4] = {
    {-0.189207003f, 0.504550993f, 0.756826997f, -0.216235995f},
    {-0.103942998f, 0.233871996f, 0.935488999f, -0.155915007f},
    {-0.155915007f, 0.935488999f, 0.233871996f, -0.103942998f},
    {-0.216235995f, 0.756826997f, 0.504550993f, -0.189207003f},
};

/* Planes are read with memcpy, so any alignment measures the same. */
inline float sample_at(const uint8_t *plane, size_t i)
{
	float v;
	memcpy(&v, plane + i * sizeof(float), sizeof(v));
	return v;
}

/* Peak of one plane over its whole groups of four samples, starting from
 * the previous block's last samples; updates them. Meter mutex held. */
float plane_peak(float prev[4], const uint8_t *plane, size_t frames, enum vek_peak_meter_type type)
{
	float peak = std::fmax(std::fmax(prev[0], prev[1]), std::fmax(prev[2], prev[3]));
	// Rounds down to a multiple of four: 1026 frames give 1024. The up to three samples left over
	// are not scanned in this call, but they do go into prev below.
	const size_t whole = frames & ~(size_t)3;

	float window[4] = {prev[0], prev[1], prev[2], prev[3]};
	for (size_t i = 0; i < whole; i++) {
		const float x = sample_at(plane, i);
		peak = std::fmax(peak, std::fabs(x));
		if (type != VEK_PEAK_METER_TRUE)
			continue;
		// The window slides by one sample, so the first steps of a block still mix in samples of
		// the previous one.
		window[0] = window[1];
		window[1] = window[2];
		window[2] = window[3];
		window[3] = x;
		for (const auto &row : true_peak_rows) {
			const float v = window[0] * row[0] + window[1] * row[1] +
					window[2] * row[2] + window[3] * row[3];
			peak = std::fmax(peak, std::fabs(v));
		}
	}

	// The last four samples count from frames, not whole: with 1026 frames these are samples 1022
	// to 1025.
	if (frames >= 4) {
		for (size_t k = 0; k < 4; k++)
			prev[k] = sample_at(plane, frames - 4 + k);
	} else {
		// A block shorter than the history only shifts it. With one frame, three old samples move
		// down and the new one lands in prev[3]; with none, prev stays as it is. The ranges
		// overlap, hence memmove.
		const size_t keep = 4 - frames;
		memmove(prev, prev + frames, keep * sizeof(float));
		for (size_t k = 0; k < frames; k++)
			prev[keep + k] = sample_at(plane, k);
	}
	return peak;
}

// Root mean square of the plane: samples 0.5 and -0.5 give 0.5. An empty block gives 0 instead of
// dividing by zero.
float plane_magnitude(const uint8_t *plane, size_t frames)
{
	if (!frames)
		return 0.0f;
	float sum = 0.0f;
	for (size_t i = 0; i < frames; i++) {
		const float x = sample_at(plane, i);
		sum += x * x;
	}
	return sqrtf(sum / (float)frames);
}

// Full scale 1.0 becomes 0 dB and 0.5 about -6 dB; exact silence is minus infinity, which
// receivers must be ready for.
inline float to_db(float value)
{
	return value == 0.0f ? -INFINITY : 20.0f * log10f(value);
}

/* The source's capture callback; the thread that delivers its audio. */
void volmeter_source_data_received(void *vptr, vek_source_t *source, const struct audio_data *data,
				   bool muted)
{
	auto *meter = static_cast<vek_volmeter_t *>(vptr);
	float magnitude[MAX_AUDIO_CHANNELS];
	float peak[MAX_AUDIO_CHANNELS];
	float input_peak[MAX_AUDIO_CHANNELS];

	pthread_mutex_lock(&meter->mutex);
	size_t measured = 0;
	// Null planes are skipped and the rest packed together: with only planes 0 and 2 present, the
	// results land in channels 0 and 1.
	for (size_t p = 0; p < MAX_AUDIO_CHANNELS; p++) {
		const uint8_t *plane = data->data[p];
		if (!plane)
			continue;
		meter->peak[measured] = plane_peak(meter->prev_samples[measured], plane,
						   data->frames, meter->peak_meter_type);
		meter->magnitude[measured] = plane_magnitude(plane, data->frames);
		measured++;
	}
	for (size_t ch = measured; ch < MAX_AUDIO_CHANNELS; ch++)
		meter->peak[ch] = 0.0f;

	float mul;
	// A block flagged muted while the source itself is not muted reads as silence. With the
	// source's own mute on, the level is still shown at its volume.
	if ((muted && !vek_source_muted(source)) || !std::isfinite(meter->cur_db))
		mul = 0.0f;
	else
		mul = powf(10.0f, meter->cur_db / 20.0f);

	for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS; ch++) {
		magnitude[ch] = to_db(mul * meter->magnitude[ch]);
		peak[ch] = to_db(mul * meter->peak[ch]);
		// The input peak leaves out mul, so it shows the signal before volume and muting.
		input_peak[ch] = to_db(meter->peak[ch]);
	}
	// The results are in local arrays by now, so callbacks run without this lock and may call
	// methods that take it, such as the setters.
	pthread_mutex_unlock(&meter->mutex);

	pthread_mutex_lock(&meter->callback_mutex);
	// Newest callback first. The list stays locked during the calls, so removal from another
	// thread waits for them to end; a callback must not add or remove callbacks on this meter
	// itself, as the lock is not recursive.
	for (size_t i = meter->callbacks.num; i > 0; i--) {
		const struct volmeter_cb &cb = meter->callbacks.array[i - 1];
		cb.callback(cb.param, magnitude, peak, input_peak);
	}
	pthread_mutex_unlock(&meter->callback_mutex);
}

// Keeps cur_db in step with the source's volume from the moment the signal is connected.
void volmeter_source_volume_changed(void *vptr, calldata_t *data)
{
	auto *meter = static_cast<vek_volmeter_t *>(vptr);
	pthread_mutex_lock(&meter->mutex);
	meter->cur_db = vek_mul_to_db((float)calldata_float(data, "volume"));
	pthread_mutex_unlock(&meter->mutex);
}

// Lets go of the source while its signal handler can still be reached, so no dangling pointer
// stays in the meter.
void volmeter_source_destroyed(void *vptr, calldata_t *)
{
	vek_volmeter_detach_source(static_cast<vek_volmeter_t *>(vptr));
}

} // namespace

vek_volmeter_t *vek_volmeter_create(enum vek_fader_type type)
{
	auto *meter = static_cast<vek_volmeter_t *>(bmalloc(sizeof(vek_volmeter_t)));
	// Zeroing gives an empty callback list, silent history and a volume of 0 dB, which is a
	// multiplier of 1.
	memset(meter, 0, sizeof(*meter));
	if (pthread_mutex_init(&meter->mutex, nullptr) != 0) {
		bfree(meter);
		return nullptr;
	}
	if (pthread_mutex_init(&meter->callback_mutex, nullptr) != 0) {
		pthread_mutex_destroy(&meter->mutex);
		bfree(meter);
		return nullptr;
	}
	meter->type = type;
	return meter;
}

void vek_volmeter_destroy(vek_volmeter_t *volmeter)
{
	if (!volmeter)
		return;
	// Must come first: the source holds this meter as the parameter of its handlers, and detaching
	// still needs the mutex.
	vek_volmeter_detach_source(volmeter);
	da_free(volmeter->callbacks);
	pthread_mutex_destroy(&volmeter->callback_mutex);
	pthread_mutex_destroy(&volmeter->mutex);
	bfree(volmeter);
}

// A null source returns false and leaves the present attachment alone; use the detach call to
// clear it.
bool vek_volmeter_attach_source(vek_volmeter_t *volmeter, vek_source_t *source)
{
	if (!volmeter || !source)
		return false;

	// A meter follows one source at a time, so the old one's handlers go before new ones are
	// connected.
	vek_volmeter_detach_source(volmeter);

	signal_handler_t *sh = vek_source_get_signal_handler(source);
	signal_handler_connect(sh, "volume", volmeter_source_volume_changed, volmeter);
	signal_handler_connect(sh, "destroy", volmeter_source_destroyed, volmeter);
	vek_source_add_audio_capture_callback(source, volmeter_source_data_received, volmeter);
	const float volume = vek_source_get_volume(source);

	pthread_mutex_lock(&volmeter->mutex);
	volmeter->source = source;
	// The signal reports only changes, so the starting volume has to be fetched here.
	volmeter->cur_db = vek_mul_to_db(volume);
	pthread_mutex_unlock(&volmeter->mutex);
	return true;
}

void vek_volmeter_detach_source(vek_volmeter_t *volmeter)
{
	if (!volmeter)
		return;

	// The pointer is taken and cleared in one locked step, so a second detach finds null and
	// returns. The handlers are removed after unlocking, since they take this mutex themselves.
	pthread_mutex_lock(&volmeter->mutex);
	vek_source_t *source = volmeter->source;
	volmeter->source = nullptr;
	pthread_mutex_unlock(&volmeter->mutex);
	if (!source)
		return;

	signal_handler_t *sh = vek_source_get_signal_handler(source);
	signal_handler_disconnect(sh, "volume", volmeter_source_volume_changed, volmeter);
	signal_handler_disconnect(sh, "destroy", volmeter_source_destroyed, volmeter);
	vek_source_remove_audio_capture_callback(source, volmeter_source_data_received, volmeter);
}

void vek_volmeter_set_peak_meter_type(vek_volmeter_t *volmeter,
				      enum vek_peak_meter_type peak_meter_type)
{
	if (!volmeter)
		return;
	pthread_mutex_lock(&volmeter->mutex);
	volmeter->peak_meter_type = peak_meter_type;
	pthread_mutex_unlock(&volmeter->mutex);
}

void vek_volmeter_set_update_interval(vek_volmeter_t *volmeter, const unsigned int ms)
{
	// An interval of 0 is ignored and the previous value stays.
	if (!volmeter || !ms)
		return;
	pthread_mutex_lock(&volmeter->mutex);
	volmeter->update_ms = ms;
	pthread_mutex_unlock(&volmeter->mutex);
}

unsigned int vek_volmeter_get_update_interval(vek_volmeter_t *volmeter)
{
	if (!volmeter)
		return 0;
	pthread_mutex_lock(&volmeter->mutex);
	const unsigned int ms = volmeter->update_ms;
	pthread_mutex_unlock(&volmeter->mutex);
	return ms;
}

// The smaller of the source's and the core's channel counts: a mono source on a stereo core gives
// 1, a six-channel one gives 2. Without a source it is 0; without core audio the core counts as
// stereo.
int vek_volmeter_get_nr_channels(vek_volmeter_t *volmeter)
{
	if (!volmeter)
		return 0;

	int source_channels = 0;
	// Held while the layout is read, so a detach on another thread cannot clear the pointer
	// midway.
	pthread_mutex_lock(&volmeter->mutex);
	if (volmeter->source)
		source_channels =
		    (int)get_audio_channels(vek_source_get_speaker_layout(volmeter->source));
	pthread_mutex_unlock(&volmeter->mutex);

	int core_channels = 2;
	if (audio_t *audio = vek_get_audio())
		core_channels = (int)audio_output_get_channels(audio);
	return source_channels < core_channels ? source_channels : core_channels;
}

// Duplicates are not filtered: a pair added twice is called twice per block and needs two
// removals.
void vek_volmeter_add_callback(vek_volmeter_t *volmeter, vek_volmeter_updated_t callback,
			       void *param)
{
	if (!volmeter) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "volmeter");
		return;
	}
	const struct volmeter_cb cb = {callback, param};
	pthread_mutex_lock(&volmeter->callback_mutex);
	da_push_back(volmeter->callbacks, &cb);
	pthread_mutex_unlock(&volmeter->callback_mutex);
}

void vek_volmeter_remove_callback(vek_volmeter_t *volmeter, vek_volmeter_updated_t callback,
				  void *param)
{
	if (!volmeter) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "volmeter");
		return;
	}
	pthread_mutex_lock(&volmeter->callback_mutex);
	for (size_t i = 0; i < volmeter->callbacks.num; i++) {
		// Both function and parameter must match, so one function can serve several receivers.
		// Only the first match goes.
		if (volmeter->callbacks.array[i].callback == callback &&
		    volmeter->callbacks.array[i].param == param) {
			da_erase(volmeter->callbacks, i);
			break;
		}
	}
	pthread_mutex_unlock(&volmeter->callback_mutex);
}
