/* Pause and resume: a pause is a window on the video frame grid inside
 * which encoders (encoded outputs) or the raw callbacks (raw outputs) drop
 * what they receive; the paused time is kept to move later timestamps back. */

#include "vek-internal.h"

namespace
{

/* The first time on the grid of the last video frame that lies more than
 * one interval and at most two after now. */
uint64_t closest_frame_time(const struct pause_record *pause)
{
	const uint64_t interval = vek_get_frame_interval_ns();
	const uint64_t now = core_clock_now();
	if (!interval)
		return now;
	const uint64_t ahead = now + interval * 2;
	if (pause->last_video_ts > ahead)
		return pause->last_video_ts;
	return ahead - ((ahead - pause->last_video_ts) % interval);
}

/* Caller holds every involved record's lock. */
bool can_pause(const struct pause_record *pause)
{
	return !pause->ts_start && !pause->ts_end;
}

bool can_resume(const struct pause_record *pause)
{
	return pause->ts_start && !pause->ts_end;
}

void end_pause(struct pause_record *pause, uint64_t ts)
{
	if (!pause->ts_end) {
		pause->ts_end = ts;
		pause->ts_offset += pause->ts_end - pause->ts_start;
	}
}

/* The video encoder's record decides the grid; the audio slots follow in
 * track order, always locked in that order. */
bool pause_encoded(vek_output_t *output, bool pause)
{
	vek_encoder_t *video = output->video_encoder;
	if (!video)
		return false;

	vek_encoder_t *audio[MAX_OUTPUT_AUDIO_ENCODERS] = {};
	for (size_t i = 0; i < MAX_OUTPUT_AUDIO_ENCODERS; i++)
		audio[i] = output->audio_encoders[i];

	pthread_mutex_lock(&video->pause.mutex);
	for (vek_encoder_t *a : audio)
		if (a)
			pthread_mutex_lock(&a->pause.mutex);

	const uint64_t closest = closest_frame_time(&video->pause);
	bool success = pause ? can_pause(&video->pause) : can_resume(&video->pause);
	for (vek_encoder_t *a : audio)
		if (a && !(pause ? can_pause(&a->pause) : can_resume(&a->pause)))
			success = false;

	if (success) {
		vek_encoder_t *all[MAX_OUTPUT_AUDIO_ENCODERS + 1] = {video};
		for (size_t i = 0; i < MAX_OUTPUT_AUDIO_ENCODERS; i++)
			all[i + 1] = audio[i];
		for (vek_encoder_t *e : all) {
			if (!e)
				continue;
			flag_set(&e->paused, pause);
			if (pause)
				e->pause.ts_start = closest;
			else
				end_pause(&e->pause, closest);
		}
	}

	for (size_t i = MAX_OUTPUT_AUDIO_ENCODERS; i > 0; i--)
		if (audio[i - 1])
			pthread_mutex_unlock(&audio[i - 1]->pause.mutex);
	pthread_mutex_unlock(&video->pause.mutex);
	return success;
}

bool pause_raw(vek_output_t *output, bool pause)
{
	struct pause_record *record = &output->pause;
	pthread_mutex_lock(&record->mutex);
	const uint64_t closest = closest_frame_time(record);
	const bool success = pause ? can_pause(record) : can_resume(record);
	if (success) {
		if (pause)
			record->ts_start = closest;
		else
			end_pause(record, closest);
	}
	pthread_mutex_unlock(&record->mutex);
	return success;
}

} // namespace

bool vek_output_pause(vek_output_t *output, bool pause)
{
	if (!CORE_PTR_VALID(output))
		return false;
	if (!(output->info.flags & VEK_OUTPUT_CAN_PAUSE) || !flag_get(&output->active))
		return false;
	if (flag_get(&output->paused) == pause)
		return true;

	const bool success =
	    output_is_encoded(output) ? pause_encoded(output, pause) : pause_raw(output, pause);
	if (success) {
		flag_set(&output->paused, pause);
		output_signal(output, pause ? "pause" : "unpause");
		blog(LOG_INFO, "output %s %spaused", output->context.name, pause ? "" : "un");
	}
	return success;
}

bool pause_check_frame(struct pause_record *pause, uint64_t timestamp)
{
	bool drop = false;
	pthread_mutex_lock(&pause->mutex);
	pause->last_video_ts = timestamp;
	if (pause->ts_start) {
		/* A frame lost to render lag may skip the end frame itself: the
		 * first frame at or past the end closes the window. */
		if (pause->ts_end && timestamp >= pause->ts_end) {
			pause->ts_start = 0;
			pause->ts_end = 0;
		} else {
			drop = timestamp >= pause->ts_start;
		}
	}
	pthread_mutex_unlock(&pause->mutex);
	return drop;
}

namespace
{

/* Caller holds the lock. */
bool check_audio(struct pause_record *pause, struct audio_data *data, size_t rate,
		 size_t frame_bytes)
{
	if (!pause->ts_start)
		return false;
	/* A short pause may end inside the block that started it: the next
	 * block lies past the end and closes the window. */
	if (pause->ts_end && pause->ts_end < data->timestamp) {
		pause->ts_start = 0;
		pause->ts_end = 0;
		return false;
	}

	const uint64_t end_ts = data->timestamp + mul_div64(data->frames, 1000000000ULL, rate);

	if (pause->ts_start >= data->timestamp) {
		if (pause->ts_start > end_ts)
			return false;
		data->frames = static_cast<uint32_t>(
		    mul_div64(pause->ts_start - data->timestamp, rate, 1000000000ULL));
		return data->frames == 0;
	}

	if (pause->ts_end < data->timestamp || pause->ts_end > end_ts)
		return true;

	/* Whole frames of this format: a fixed 4 bytes would read past 16-bit
	 * planes and skew interleaved channels. */
	const uint64_t cutoff = mul_div64(pause->ts_end - data->timestamp, rate, 1000000000ULL);
	for (uint8_t *&plane : data->data) {
		if (!plane)
			break;
		plane += cutoff * frame_bytes;
	}
	data->frames -= static_cast<uint32_t>(cutoff);
	data->timestamp = pause->ts_start;
	pause->ts_start = 0;
	pause->ts_end = 0;
	return data->frames == 0;
}

} // namespace

bool pause_check_audio(struct pause_record *pause, struct audio_data *data, size_t sample_rate,
		       size_t frame_bytes)
{
	pthread_mutex_lock(&pause->mutex);
	const bool drop = check_audio(pause, data, sample_rate, frame_bytes);
	data->timestamp -= pause->ts_offset;
	pthread_mutex_unlock(&pause->mutex);
	return drop;
}
