/* The interleave buffer of encoded outputs that capture video and audio. */

#include "vek-internal.h"

/* Caller holds the interleave lock. */
void output_reset_packets(vek_output_t *output)
{
	for (size_t i = 0; i < output->interleaved_packets.num; i++)
		vek_encoder_packet_release(&output->interleaved_packets.array[i]);
	output->interleaved_packets.num = 0;

	output->received_video = false;
	output->received_audio = false;
	output->highest_audio_ts = 0;
	output->highest_video_ts = 0;
	output->video_offset = 0;
	for (int64_t &offset : output->audio_offsets)
		offset = 0;
}

/* At destruction: nothing else touches the output any more. */
void output_free_packets(vek_output_t *output)
{
	for (size_t i = 0; i < output->interleaved_packets.num; i++)
		vek_encoder_packet_release(&output->interleaved_packets.array[i]);
	da_free(output->interleaved_packets);
}
