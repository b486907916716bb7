#pragma once

/* The FFmpeg output's container, encoders and raw media encoding. */

#include "outputs/common/ffmpeg-output.h"

/* Raw audio of one mix waiting for a whole encoder frame (FFmpeg output). */
struct ffmpeg_audio_encode {
	std::vector<uint8_t> excess_frames[MAX_AV_PLANES];
	uint8_t *samples[MAX_AV_PLANES] = {};
	struct AVFrame *aframe = nullptr;
	int64_t total_samples = 0;
};

/* The FFmpeg output's encoders, scaler and frames: made by the start
 * thread, used by the raw media threads under teardown_mutex, freed by the
 * teardown. */
struct ffmpeg_encoding {
	const struct AVCodec *video_codec = nullptr, *audio_codec = nullptr;
	struct SwsContext *swscale = nullptr;
	struct AVFrame *vframe = nullptr;
	int frame_size = 0;
	int64_t total_frames = 0;
	uint64_t start_timestamp = 0;
	int audio_samplerate = 0;
	int raw_audio_format = 0;
	size_t audio_planes = 0, audio_size = 0;
	int num_audio_streams = 0;
	std::vector<ffmpeg_audio_encode> audio_encode;
};

/* The shared run plus the FFmpeg output's encoding. */
struct ffout_state : ffmpeg_output_state {
	/* teardown_mutex */
	ffmpeg_encoding enc;
	/* Core times of the first frame and the first audio, for the stop
	 * time: set by the raw media threads, read by the writer. */
	int64_t audio_start_ts = 0, video_start_ts = 0;
};

/* Reads the settings and the output's media into the context's config;
 * false with the error text set. Start thread. */
bool ffmpeg_output_read_config(ffout_state *st);

/* Opens the container, its streams and their encoders, and writes the
 * header; false with the error text set. Start thread. */
bool ffmpeg_output_data_init(ffout_state *st);

/* Writes the trailer when the header went out, frees encoders, scaler and
 * frames, closes the target and zeroes the context. Needs the writer gone
 * and teardown_mutex held. */
void ffmpeg_output_data_free(ffout_state *st);

/* Hands what the encoders still hold to the writer's queue. Stop caller's
 * thread, teardown_mutex held, capture ended. */
void ffmpeg_output_flush_encoders(ffout_state *st);

/* Core's video output thread / audio thread; teardown_mutex held. */
void ffmpeg_output_encode_video(ffout_state *st, struct video_data *frame);
void ffmpeg_output_encode_audio(ffout_state *st, size_t mix, struct audio_data *frames);

/* The raw audio format the encoders want, from the first encoder's sample
 * format (a libavutil AVSampleFormat). */
enum audio_format ffmpeg_raw_audio_format(int sample_format);
