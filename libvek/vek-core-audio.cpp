/* The core side of audio: resetting the audio output, the master volume and
 * the monitoring device. */

#include "vek-internal.h"
#include "util/atomic.hpp"

namespace
{

// Runs as a task of type VEK_TASK_AUDIO, so that the flag is set from where those tasks run and
// not by the caller of the reset.
void mark_audio_thread_task(void *)
{
	is_audio_thread = true;
}

} // namespace

bool vek_reset_audio2(const struct vek_audio_info2 *oai)
{
	return vek_reset_audio_with_clock(oai, nullptr);
}

// Refused while the audio output is active. A null oai only frees the present audio and counts as
// success.
bool vek_reset_audio_with_clock(const struct vek_audio_info2 *oai,
				const struct audio_output_clock *clock)
{
	if (!vek)
		return false;

	struct vek_core_audio *audio = &vek->audio;
	if (audio->audio && audio_output_active(audio->audio))
		return false;

	// The former audio is given up before the new settings are tried, so a failed open below
	// leaves the core without an audio output.
	core_free_audio();
	if (!oai)
		return true;

	/* Buffering is counted in ticks of 1024 sample frames. */
	if (oai->max_buffering_ms == 0)
		audio->max_buffering_ticks = 45;
	else
		audio->max_buffering_ticks = static_cast<uint32_t>(
		    (uint64_t(oai->max_buffering_ms) * oai->samples_per_sec / 1000 + 1023) / 1024);
	audio->fixed_buffer = oai->fixed_buffering;

	// Turns the rounded tick count back into time for the log. At 48000 Hz a request of 1000 ms
	// becomes 47 ticks, logged as 1002 ms; the default 45 ticks are 960 ms. A zero rate skips the
	// division and logs 0.
	int max_buffering_ms = 0;
	if (oai->samples_per_sec)
		max_buffering_ms =
		    static_cast<int>(static_cast<int64_t>(audio->max_buffering_ticks) * 1024000 /
				     oai->samples_per_sec);

	blog(LOG_INFO, "---------------------------------");
	blog(LOG_INFO,
	     "audio settings reset:\n"
	     "\tsamples per sec: %d\n"
	     "\tspeakers:        %d\n"
	     "\tmax buffering:   %d milliseconds\n"
	     "\tbuffering type:  %s",
	     static_cast<int>(oai->samples_per_sec), static_cast<int>(oai->speakers),
	     max_buffering_ms, oai->fixed_buffering ? "fixed" : "dynamically increasing");

	// Queued without waiting, as the audio output is opened only further down.
	vek_queue_task(VEK_TASK_AUDIO, mark_audio_thread_task, nullptr, false);

	audio->user_volume = 1.0f;
	// The same mutex guards the swap of these texts in vek_set_audio_monitoring_device.
	pthread_mutex_lock(&audio->monitoring_mutex);
	audio->monitoring_device_name = bstrdup("Default");
	audio->monitoring_device_id = bstrdup("default");
	pthread_mutex_unlock(&audio->monitoring_mutex);

	struct audio_output_info ai = {};
	ai.name = "Audio";
	ai.samples_per_sec = oai->samples_per_sec;
	ai.format = AUDIO_FORMAT_FLOAT_PLANAR;
	ai.speakers = oai->speakers;
	ai.input_callback = core_audio_render_tick;
	ai.input_param = nullptr;

	int errorcode = audio_output_open_with_clock(&audio->audio, &ai, clock);
	if (errorcode == AUDIO_OUTPUT_SUCCESS)
		return true;

	if (errorcode == AUDIO_OUTPUT_INVALIDPARAM)
		blog(LOG_ERROR, "Invalid audio parameters specified");
	else
		blog(LOG_ERROR, "Could not open audio output");
	// Makes vek_get_audio return null and vek_get_audio_info fail after an unsuccessful open.
	audio->audio = nullptr;
	return false;
}

bool vek_reset_audio(const struct vek_audio_info *oai)
{
	if (!oai)
		return vek_reset_audio2(nullptr);

	// The buffering fields stay zero, which selects 45 ticks and non-fixed buffering.
	struct vek_audio_info2 oai2 = {};
	oai2.samples_per_sec = oai->samples_per_sec;
	oai2.speakers = oai->speakers;
	return vek_reset_audio2(&oai2);
}

audio_t *vek_get_audio(void)
{
	return vek ? vek->audio.audio : nullptr;
}

bool vek_get_audio_info(struct vek_audio_info *oai)
{
	if (!vek || !oai || !vek->audio.audio)
		return false;

	const struct audio_output_info *info = audio_output_get_info(vek->audio.audio);
	if (!info)
		return false;
	oai->samples_per_sec = info->samples_per_sec;
	oai->speakers = info->speakers;
	return true;
}

void vek_set_master_volume(float volume)
{
	if (!vek)
		return;

	calldata_t data;
	calldata_init(&data);
	calldata_set_float(&data, "volume", volume);
	signal_handler_signal(vek->signals, "master_volume", &data);
	// Read back after the signal, so a handler of "master_volume" can change the value before it
	// takes effect.
	volume = static_cast<float>(calldata_float(&data, "volume"));
	calldata_free(&data);

	// Stored atomically to match the atomic load in vek_get_master_volume.
	atomic_of(vek->audio.user_volume).store(volume);
}

float vek_get_master_volume(void)
{
	return vek ? atomic_of(vek->audio.user_volume).load() : 0.0f;
}

bool vek_set_audio_monitoring_device(const char *name, const char *id)
{
	if (!vek || !name || !id || !*name || !*id)
		return false;

	struct vek_core_audio *audio = &vek->audio;
	pthread_mutex_lock(&audio->monitoring_mutex);

	// Devices are compared by id alone: the same id under a new name succeeds but keeps the old
	// name and resets no monitor.
	if (audio->monitoring_device_id && strcmp(audio->monitoring_device_id, id) == 0) {
		pthread_mutex_unlock(&audio->monitoring_mutex);
		return true;
	}

	bfree(audio->monitoring_device_name);
	bfree(audio->monitoring_device_id);
	audio->monitoring_device_name = bstrdup(name);
	audio->monitoring_device_id = bstrdup(id);

	// The new id is in place before the monitors are reset, and the mutex is held throughout so
	// the list cannot change under the loop for others who take it.
	for (size_t i = 0; i < audio->monitors.num; i++)
		audio_monitor_reset(audio->monitors.array[i]);

	pthread_mutex_unlock(&audio->monitoring_mutex);
	return true;
}

// Hands out the core's own texts, not copies; the next change of device frees them. Without a core
// neither pointer is written.
void vek_get_audio_monitoring_device(const char **name, const char **id)
{
	if (!vek)
		return;
	if (name)
		*name = vek->audio.monitoring_device_name;
	if (id)
		*id = vek->audio.monitoring_device_id;
}

bool vek_audio_monitoring_available(void)
{
	return true;
}

bool is_64_bit_windows(void)
{
	return true;
}
