#pragma once

/* The FFmpeg output's container, encoders and raw media encoding. */

#include "ffmpeg-output.h"

/* Reads the settings and the output's media into the context's config;
 * false with the error text set. Start thread. */
bool ffmpeg_output_read_config(ffmpeg_output_state *st);

/* Opens the container, its streams and their encoders, and writes the
 * header; false with the error text set. Start thread. */
bool ffmpeg_output_data_init(ffmpeg_output_state *st);

/* Writes the trailer when the header went out, frees encoders, scaler and
 * frames, closes the target and zeroes the context. Needs the writer gone
 * and teardown_mutex held. */
void ffmpeg_output_data_free(ffmpeg_output_state *st);

/* Hands what the encoders still hold to the writer's queue. Stop caller's
 * thread, teardown_mutex held, capture ended. */
void ffmpeg_output_flush_encoders(ffmpeg_output_state *st);

/* Core's video output thread / audio thread; teardown_mutex held. */
void ffmpeg_output_encode_video(ffmpeg_output_state *st, struct video_data *frame);
void ffmpeg_output_encode_audio(ffmpeg_output_state *st, size_t mix, struct audio_data *frames);

/* Appends a packet for the writer; any encoding thread. */
void ffmpeg_output_queue_packet(ffmpeg_output_state *st, AVPacket *packet);

/* The raw audio format the encoders want, from the first encoder's sample
 * format (a libavutil AVSampleFormat). */
enum audio_format ffmpeg_raw_audio_format(int sample_format);
