/* Output statistics: each query goes to the kind's operation, with a neutral
 * value when the kind has none. The caller's thread, without core locks. */

#include "vek-internal.h"

namespace
{

/* Nothing has been sent while a delayed output has not begun capture. */
bool delayed_and_idle(const vek_output_t *output)
{
	// Both conditions are needed: an output without a delay, or one whose delayed capture is
	// running, still gets its real figures.
	return delay_active(output) && !delay_capturing(output);
}

} // namespace

// Each row below expands to one exported function. The op argument is pasted as a member name of
// vek_output_info, so a row that names no such member fails to compile. The neutral value comes
// back in three cases: the output is not valid, the kind leaves the operation null, or
// context.data is null because the kind's create gave nothing.
#define OUTPUT_STAT(type, name, op, neutral)                                                       \
	type name(const vek_output_t *output)                                                      \
	{                                                                                          \
		if (!CORE_PTR_VALID(output))                                                       \
			return neutral;                                                            \
		if (!output->info.op || !output->context.data)                                     \
			return neutral;                                                            \
		return output->info.op(output->context.data);                                      \
	}

// The neutral value is the last argument of a row. Connect time uses -1, so that "not known"
// differs from a connection made in 0 ms; the other numbers use 0, which reads the same as a true
// zero.
OUTPUT_STAT(const char *, vek_output_get_stats_list, get_stats_list, nullptr)
OUTPUT_STAT(int, vek_output_get_frames_dropped, get_dropped_frames, 0)
OUTPUT_STAT(int, vek_output_get_connect_time_ms, get_connect_time_ms, -1)
OUTPUT_STAT(uint64_t, vek_output_get_transport_bytes_sent, get_transport_bytes_sent, 0)
OUTPUT_STAT(uint64_t, vek_output_get_transport_bytes_received, get_transport_bytes_received, 0)
OUTPUT_STAT(uint64_t, vek_output_get_video_packets_sent, get_video_packets_sent, 0)
OUTPUT_STAT(uint64_t, vek_output_get_video_bytes_sent, get_video_bytes_sent, 0)
OUTPUT_STAT(uint64_t, vek_output_get_video_fir_count, get_video_fir_count, 0)
OUTPUT_STAT(int, vek_output_get_video_pli_count, get_video_pli_count, 0)
OUTPUT_STAT(uint64_t, vek_output_get_video_nack_count, get_video_nack_count, 0)
OUTPUT_STAT(uint64_t, vek_output_get_video_qp_sum, get_video_qp_sum, 0)
OUTPUT_STAT(uint64_t, vek_output_get_audio_packets_sent, get_audio_packets_sent, 0)
OUTPUT_STAT(uint64_t, vek_output_get_audio_bytes_sent, get_audio_bytes_sent, 0)
OUTPUT_STAT(uint32_t, vek_output_get_track_audio_level, get_track_audio_level, 0)
OUTPUT_STAT(uint32_t, vek_output_get_track_total_audio_energy, get_track_total_audio_energy, 0)
OUTPUT_STAT(uint32_t, vek_output_get_track_total_samples_duration, get_track_total_samples_duration,
	    0)
OUTPUT_STAT(int, vek_output_get_track_frame_width, get_track_frame_width, 0)
OUTPUT_STAT(int, vek_output_get_track_frame_height, get_track_frame_height, 0)
OUTPUT_STAT(uint64_t, vek_output_get_track_frames_sent, get_track_frames_sent, 0)
OUTPUT_STAT(uint64_t, vek_output_get_track_huge_frames_sent, get_track_huge_frames_sent, 0)

void vek_output_get_stats(const vek_output_t *output)
{
	// Unlike the functions made by the macro, this one and the total below also hold back while a
	// delayed output waits for capture.
	if (!CORE_PTR_VALID(output) || delayed_and_idle(output))
		return;
	if (output->info.get_stats && output->context.data)
		output->info.get_stats(output->context.data);
}

uint64_t vek_output_get_total_bytes(const vek_output_t *output)
{
	if (!CORE_PTR_VALID(output) || delayed_and_idle(output))
		return 0;
	// A caller cannot tell this 0 from a kind that has sent nothing yet.
	if (!output->info.get_total_bytes || !output->context.data)
		return 0;
	return output->info.get_total_bytes(output->context.data);
}

float vek_output_get_congestion(const vek_output_t *output)
{
	if (!CORE_PTR_VALID(output) || !output->info.get_congestion || !output->context.data)
		return 0.0f;
	// The kind is asked once and the result kept, so the tests and the returned value are about
	// the same reading.
	const float value = output->info.get_congestion(output->context.data);
	// The kind's figure is clamped to the range 0 to 1: -0.2 becomes 0, 1.3 becomes 1 and 0.4
	// passes unchanged.
	if (value < 0.0f)
		return 0.0f;
	if (value > 1.0f)
		return 1.0f;
	return value;
}
