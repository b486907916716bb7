/*
 * Copies what libavformat and libavcodec report about muxers and encoders into singly linked
 * records that the caller walks with the next functions and releases with the matching free
 * function. ffdesc_formats_get builds the muxer chain; ffdesc_codecs_for_format takes one of its
 * records and builds the encoder chain for it, filtered by the muxer's codec tags unless told
 * otherwise. The strings and tag tables in the records belong to FFmpeg, so freeing a chain
 * releases the records alone.
 */
#include "settings/ffmpeg-format-list.hpp"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

static bool is_output_device(const AVClass *avclass)
{
	// A muxer without private options has no class and counts as an ordinary file or stream
	// format.
	if (!avclass)
		return false;

	switch (avclass->category) {
	case AV_CLASS_CATEGORY_DEVICE_VIDEO_OUTPUT:
	case AV_CLASS_CATEGORY_DEVICE_AUDIO_OUTPUT:
	case AV_CLASS_CATEGORY_DEVICE_OUTPUT:
		return true;
	default:
		return false;
	}
}

const struct ff_format_desc *ffdesc_formats_get(void)
{
	struct ff_format_desc *first = nullptr;
	// Points at the link to fill next, first the head and then the last record's next field, so
	// appending needs no special case for an empty chain.
	struct ff_format_desc **tail = &first;
	void *opaque = nullptr;

	while (const AVOutputFormat *muxer = av_muxer_iterate(&opaque)) {
		if (is_output_device(muxer->priv_class))
			continue;

		// Zeroed memory leaves next null, so the chain is terminated after each append.
		auto *d = (struct ff_format_desc *)av_mallocz(sizeof(struct ff_format_desc));
		// Running out of memory ends the chain early; the records gathered so far are still
		// returned, possibly none.
		if (!d)
			break;
		d->name = muxer->name;
		d->long_name = muxer->long_name;
		d->mime_type = muxer->mime_type;
		d->extensions = muxer->extensions;
		d->audio_codec = muxer->audio_codec;
		d->video_codec = muxer->video_codec;
		d->codec_tags = muxer->codec_tag;
		*tail = d;
		tail = &d->next;
	}
	return first;
}

void ffdesc_formats_free(const struct ff_format_desc *format_desc)
{
	while (format_desc) {
		// The link has to be read before its record is freed.
		const struct ff_format_desc *next = format_desc->next;
		av_free((void *)format_desc);
		format_desc = next;
	}
}

const struct ff_format_desc *ffdesc_format_next(const struct ff_format_desc *format_desc)
{
	return format_desc ? format_desc->next : nullptr;
}

const char *ffdesc_format_long_name(const struct ff_format_desc *format_desc)
{
	return format_desc ? format_desc->long_name : nullptr;
}

const char *ffdesc_format_mime_type(const struct ff_format_desc *format_desc)
{
	return format_desc ? format_desc->mime_type : nullptr;
}

int ffdesc_format_audio_codec(const struct ff_format_desc *format_desc)
{
	// 0 equals AV_CODEC_ID_NONE, so a null record reads like a muxer without audio.
	return format_desc ? format_desc->audio_codec : 0;
}

int ffdesc_format_video_codec(const struct ff_format_desc *format_desc)
{
	return format_desc ? format_desc->video_codec : 0;
}

bool ffdesc_format_has_audio(const struct ff_format_desc *format_desc)
{
	return format_desc && format_desc->audio_codec != AV_CODEC_ID_NONE;
}

bool ffdesc_format_has_video(const struct ff_format_desc *format_desc)
{
	return format_desc && format_desc->video_codec != AV_CODEC_ID_NONE;
}

// Gives the name of the encoder FFmpeg picks for the muxer's default codec. If this build has no
// encoder for that codec, the muxer's own name stands in; a muxer without a codec of this kind
// gives null.
const char *ffdesc_format_default_encoder_name(const struct ff_format_desc *format_desc,
					       enum ff_codec_type kind)
{
	int id;
	if (kind == FF_CODEC_AUDIO)
		id = format_desc->audio_codec;
	else if (kind == FF_CODEC_VIDEO)
		id = format_desc->video_codec;
	else
		return nullptr;

	const AVCodec *encoder = avcodec_find_encoder((enum AVCodecID)id);
	if (encoder)
		return encoder->name;
	return id == AV_CODEC_ID_NONE ? nullptr : format_desc->name;
}

static enum ff_codec_type codec_type(const AVCodec *codec)
{
	switch (codec->type) {
	case AVMEDIA_TYPE_AUDIO:
		return FF_CODEC_AUDIO;
	case AVMEDIA_TYPE_VIDEO:
		return FF_CODEC_VIDEO;
	default:
		// Subtitle encoders, for instance, end up here and callers can tell them apart from audio
		// and video.
		return FF_CODEC_UNKNOWN;
	}
}

// A muxer without a tag table accepts nothing here, so its encoders are listed only when
// compatibility is ignored.
static bool format_takes(const struct ff_format_desc *format_desc, enum AVCodecID id)
{
	return format_desc->codec_tags && av_codec_get_tag(format_desc->codec_tags, id) != 0;
}

/* Appends every encoder of one codec id, in FFmpeg's iteration order. False
 * when a record cannot be allocated. */
static bool add_encoders(const AVCodecDescriptor *desc, const struct ff_format_desc *format_desc,
			 bool ignore_compatibility, struct ff_codec_desc ***tail)
{
	// A codec the muxer does not take is no failure; true lets the caller go on with the next id.
	if (!ignore_compatibility && !format_takes(format_desc, desc->id))
		return true;

	// The encoder FFmpeg prefers for this id is the reference: any other encoder of the same id
	// becomes an alias that carries this one's name. If libx264 is preferred for H.264, h264_nvenc
	// is recorded as an alias with the base name libx264.
	const AVCodec *base = avcodec_find_encoder(desc->id);
	void *opaque = nullptr;
	while (const AVCodec *codec = av_codec_iterate(&opaque)) {
		if (codec->id != desc->id || !av_codec_is_encoder(codec))
			continue;

		auto *d = (struct ff_codec_desc *)av_mallocz(sizeof(struct ff_codec_desc));
		if (!d)
			return false;
		d->name = codec->name;
		d->long_name = codec->long_name;
		d->id = codec->id;
		if (base && strcmp(base->name, codec->name) != 0) {
			d->alias = true;
			d->base_name = base->name;
		}
		d->type = codec_type(codec);
		**tail = d;
		*tail = &d->next;
	}
	return true;
}

const struct ff_codec_desc *ffdesc_codecs_for_format(const struct ff_format_desc *format_desc,
						     bool ignore_compatibility)
{
	// The descriptors are walked twice, first to size the array and then to fill it; the n < count
	// test keeps the second walk within the allocation.
	int count = 0;
	for (const AVCodecDescriptor *desc = avcodec_descriptor_next(nullptr); desc;
	     desc = avcodec_descriptor_next(desc))
		count++;

	auto **descs = (const AVCodecDescriptor **)av_calloc(count, sizeof(AVCodecDescriptor *));
	if (!descs) {
		av_log(nullptr, AV_LOG_ERROR, "unable to allocate sorted codec array with size %d",
		       count);
		return nullptr;
	}
	int n = 0;
	for (const AVCodecDescriptor *desc = avcodec_descriptor_next(nullptr); desc && n < count;
	     desc = avcodec_descriptor_next(desc))
		descs[n++] = desc;

	struct ff_codec_desc *first = nullptr;
	struct ff_codec_desc **tail = &first;
	// Handling one id at a time keeps the encoders of a codec next to each other in the chain.
	for (int i = 0; i < n; i++) {
		if (!add_encoders(descs[i], format_desc, ignore_compatibility, &tail)) {
			/* Half a list would offer the wrong choices. */
			ffdesc_codecs_free(first);
			first = nullptr;
			// Leaving at once matters, because tail may still point into a record that was just
			// freed.
			break;
		}
	}
	// Only the pointer array goes; the descriptors are FFmpeg's static data.
	av_free(descs);
	return first;
}

void ffdesc_codecs_free(const struct ff_codec_desc *codec_desc)
{
	while (codec_desc) {
		const struct ff_codec_desc *next = codec_desc->next;
		av_free((void *)codec_desc);
		codec_desc = next;
	}
}

const struct ff_codec_desc *ffdesc_codec_next(const struct ff_codec_desc *codec_desc)
{
	return codec_desc ? codec_desc->next : nullptr;
}

const char *ffdesc_codec_name(const struct ff_codec_desc *codec_desc)
{
	return codec_desc ? codec_desc->name : nullptr;
}

int ffdesc_codec_id(const struct ff_codec_desc *codec_desc)
{
	return codec_desc ? codec_desc->id : 0;
}

bool ffdesc_codec_is_alias(const struct ff_codec_desc *codec_desc)
{
	return codec_desc ? codec_desc->alias : false;
}

const char *ffdesc_codec_base_name(const struct ff_codec_desc *codec_desc)
{
	// Null for an encoder that is not an alias, as well as for a null record.
	return codec_desc ? codec_desc->base_name : nullptr;
}

enum ff_codec_type ffdesc_codec_type(const struct ff_codec_desc *codec_desc)
{
	return codec_desc ? codec_desc->type : FF_CODEC_UNKNOWN;
}

int ffdesc_network_init(void)
{
	// Returns FFmpeg's own result: 0 on success, a negative error code otherwise.
	return avformat_network_init();
}
