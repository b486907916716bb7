#pragma once

/* The muxers and encoders of the linked FFmpeg, as plain chains for the
 * advanced FFmpeg output page. Texts are FFmpeg's own and are never freed;
 * every accessor takes a null record. Any thread. */

#include <stdbool.h>

struct AVCodecTag;

struct ff_format_desc {
	const char *name;
	const char *long_name;
	const char *mime_type;
	const char *extensions;
	int audio_codec;
	int video_codec;
	const struct AVCodecTag *const *codec_tags;
	struct ff_format_desc *next;
};

enum ff_codec_type {
	FF_CODEC_AUDIO,
	FF_CODEC_VIDEO,
	FF_CODEC_UNKNOWN,
};

struct ff_codec_desc {
	const char *name;
	const char *long_name;
	int id;
	bool alias;
	const char *base_name;
	enum ff_codec_type type;
	struct ff_codec_desc *next;
};

const struct ff_format_desc *ffdesc_formats_get(void);
void ffdesc_formats_free(const struct ff_format_desc *format_desc);
const struct ff_format_desc *ffdesc_format_next(const struct ff_format_desc *format_desc);
const char *ffdesc_format_long_name(const struct ff_format_desc *format_desc);
const char *ffdesc_format_mime_type(const struct ff_format_desc *format_desc);
int ffdesc_format_audio_codec(const struct ff_format_desc *format_desc);
int ffdesc_format_video_codec(const struct ff_format_desc *format_desc);
bool ffdesc_format_has_audio(const struct ff_format_desc *format_desc);
bool ffdesc_format_has_video(const struct ff_format_desc *format_desc);
/* kind: FF_CODEC_AUDIO or FF_CODEC_VIDEO; format_desc must not be null. */
const char *ffdesc_format_default_encoder_name(const struct ff_format_desc *format_desc,
					       enum ff_codec_type kind);

const struct ff_codec_desc *ffdesc_codecs_for_format(const struct ff_format_desc *format_desc,
						     bool ignore_compatibility);
void ffdesc_codecs_free(const struct ff_codec_desc *codec_desc);
const struct ff_codec_desc *ffdesc_codec_next(const struct ff_codec_desc *codec_desc);
const char *ffdesc_codec_name(const struct ff_codec_desc *codec_desc);
int ffdesc_codec_id(const struct ff_codec_desc *codec_desc);
bool ffdesc_codec_is_alias(const struct ff_codec_desc *codec_desc);
const char *ffdesc_codec_base_name(const struct ff_codec_desc *codec_desc);
enum ff_codec_type ffdesc_codec_type(const struct ff_codec_desc *codec_desc);

int ffdesc_network_init(void);
