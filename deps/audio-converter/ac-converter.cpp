/* A converter: interleaved float PCM pulled through the caller's input
 * callback, resampled when the rates differ, encoded by libavcodec's AAC
 * encoder. One converter is used by one thread at a time. */

#include "ac-internal.hpp"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

using namespace audio_converter;

// Holds the whole state of one stream and carries PCM to AAC packets through it. AudioConverterNew
// checks the formats, and properties may then be set; the libav objects appear only when a fill
// call or a request for the magic cookie needs them, and from then on the encode settings are
// fixed until a reset. A fill call loops: it asks the encoder for a packet, and while there is
// none it sends a frame from the fifo or pulls more input through the caller's callback into the
// fifo. Once input ends, the remainder and a flush follow.
struct ac_converter {
	ac_stream_description in = {};
	ac_stream_description out = {};
	AVChannelLayout layout = {};
	// 0 means not chosen; default_bitrate then supplies the value.
	uint32_t bitrate = 0;
	uint32_t quality = 64;
	uint32_t rate_control = 0;
	// Empty until the caller sets one; the getter then reports the identity map.
	std::vector<int32_t> channel_map;
	std::vector<uint8_t> input_layout;
	std::vector<uint8_t> output_layout;

	/* set up by the first call that needs the encoder */
	AVCodecContext *codec = nullptr;
	// Stays null when input and output rates are equal.
	SwrContext *resampler = nullptr;
	// Planar float at the output rate. It turns input blocks of any length into the fixed frames
	// the encoder takes.
	AVAudioFifo *fifo = nullptr;
	AVFrame *frame = nullptr;
	AVPacket *packet = nullptr;
	// Scratch space for queue_input, kept between calls to reuse its memory.
	std::vector<float> planar;
	// Built when first asked for and cleared by a reset, since it embeds the bit rate.
	std::vector<uint8_t> cookie;
	// Counted in output samples, matching the encoder's time base of 1 / sample_rate.
	int64_t next_pts = 0;
	// Set when the callback returns success with no packets; the callback is then not called again
	// before a reset.
	bool input_ended = false;
	// Set when the null frame that starts draining is sent, so it goes out only once.
	bool flushed = false;

	~ac_converter()
	{
		avcodec_free_context(&codec);
		swr_free(&resampler);
		if (fifo)
			av_audio_fifo_free(fifo);
		av_frame_free(&frame);
		av_packet_free(&packet);
		av_channel_layout_uninit(&layout);
	}

	// Valid for the input as well: AudioConverterNew refuses formats whose channel counts differ.
	uint32_t channels() const { return out.channels_per_frame; }
	uint32_t out_rate() const { return static_cast<uint32_t>(out.sample_rate); }
	uint32_t in_rate() const { return static_cast<uint32_t>(in.sample_rate); }
};

namespace
{

/* Descriptor length in the four-byte form, 7 bits a byte. */
void put_length(std::vector<uint8_t> &out, size_t length)
{
	// The first three bytes carry the continuation bit 0x80, the last does not. 300 becomes 80 80
	// 82 2C, since 300 >> 7 is 2 and the low seven bits are 44.
	for (int shift = 21; shift > 0; shift -= 7)
		out.push_back(static_cast<uint8_t>(0x80 | ((length >> shift) & 0x7F)));
	out.push_back(static_cast<uint8_t>(length & 0x7F));
}

void put_u32(std::vector<uint8_t> &out, uint32_t value)
{
	// Most significant byte first: 128000 becomes 00 01 F4 00.
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<uint8_t>(value >> shift));
}

/* An MPEG-4 elementary stream descriptor around the AudioSpecificConfig. */
std::vector<uint8_t> make_cookie(const uint8_t *config, size_t config_size, uint32_t bitrate)
{
	// The descriptors nest, and each length precedes its content, so they are built from the
	// inside out. With a 2-byte config this one takes 7 bytes, the decoder descriptor 5 + 20 and
	// the outer one 5 + 31, 36 in all.
	std::vector<uint8_t> specific = {0x05};
	put_length(specific, config_size);
	specific.insert(specific.end(), config, config + config_size);

	std::vector<uint8_t> decoder = {0x04};
	// 13 is the fixed part below: two type bytes, three of buffer size and two 4-byte bit rates.
	put_length(decoder, 13 + specific.size());
	decoder.push_back(0x40);                  /* MPEG-4 audio */
	decoder.push_back(0x15);                  /* audio stream */
	decoder.insert(decoder.end(), {0, 0, 0}); /* buffer size */
	// Maximum and average bit rate, given the same value.
	put_u32(decoder, bitrate);
	put_u32(decoder, bitrate);
	decoder.insert(decoder.end(), specific.begin(), specific.end());

	const uint8_t sl_config[] = {0x06, 0x01, 0x02};
	std::vector<uint8_t> es = {0x03};
	put_length(es, 3 + decoder.size() + sizeof(sl_config));
	es.insert(es.end(), {0, 0, 0}); /* ES id, flags */
	es.insert(es.end(), decoder.begin(), decoder.end());
	es.insert(es.end(), sl_config, sl_config + sizeof(sl_config));
	return es;
}

// Aims at 64000 bit/s per channel, so 128000 for stereo. The last accepted rate in list order that
// is not above the target wins; when all are above it, the first one is used, and an empty list
// gives the target itself.
uint32_t default_bitrate(const ac_converter *c)
{
	const std::vector<uint32_t> rates = accepted_bitrates(c->channels(), c->out_rate());
	const uint32_t target = 64000 * c->channels();
	uint32_t best = rates.empty() ? target : rates.front();
	for (uint32_t rate : rates)
		if (rate <= target)
			best = rate;
	return best;
}

ac_status open_encoder(ac_converter *c)
{
	// From the moment this context exists, AudioConverterSetProperty refuses quality, bit rate and
	// rate control mode.
	if (c->codec)
		return 0;

	const AVCodec *codec = aac_codec();
	if (!codec)
		return AC_ERR_FORMAT_NOT_SUPPORTED;
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	if (!ctx)
		return AC_ERR_MEM_FULL;
	ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
	ctx->sample_rate = static_cast<int>(c->out_rate());
	av_channel_layout_copy(&ctx->ch_layout, &c->layout);
	ctx->bit_rate = c->bitrate ? c->bitrate : default_bitrate(c);
	ctx->profile = FF_PROFILE_AAC_LOW;
	// Makes the encoder put its AudioSpecificConfig into extradata, from which make_cookie builds
	// the cookie.
	ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	// One tick per sample, so a frame's pts is the number of samples before it.
	ctx->time_base = AVRational{1, ctx->sample_rate};
	if (avcodec_open2(ctx, codec, nullptr) < 0) {
		avcodec_free_context(&ctx);
		return AC_ERR_UNSPECIFIED;
	}
	c->codec = ctx;

	// The resampler also splits interleaved input into planes; without one, queue_input does that
	// by hand.
	if (c->in_rate() != c->out_rate()) {
		if (swr_alloc_set_opts2(&c->resampler, &c->layout, AV_SAMPLE_FMT_FLTP,
					static_cast<int>(c->out_rate()), &c->layout,
					AV_SAMPLE_FMT_FLT, static_cast<int>(c->in_rate()), 0,
					nullptr) < 0 ||
		    swr_init(c->resampler) < 0)
			return AC_ERR_UNSPECIFIED;
	}

	// Two packets are only the starting size: av_audio_fifo_write enlarges the fifo when more
	// arrives.
	c->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, static_cast<int>(c->channels()),
				      static_cast<int>(2 * aac_frames_per_packet));
	c->frame = av_frame_alloc();
	c->packet = av_packet_alloc();
	if (!c->fifo || !c->frame || !c->packet)
		return AC_ERR_MEM_FULL;
	return 0;
}

/* Interleaved input frames into the fifo, at the output rate. */
ac_status queue_input(ac_converter *c, const float *samples, uint32_t frames)
{
	const uint32_t channels = c->channels();
	if (c->resampler) {
		// An upper bound that includes samples the resampler still holds from earlier calls, so
		// the output can exceed what these frames alone would give.
		const int room = swr_get_out_samples(c->resampler, static_cast<int>(frames));
		if (room < 0)
			return AC_ERR_UNSPECIFIED;
		// The extra floats keep the vector from being empty when room is 0, so the plane pointers
		// are not null.
		c->planar.resize(static_cast<size_t>(room) * channels + channels);
		std::vector<uint8_t *> planes(channels);
		for (uint32_t ch = 0; ch < channels; ch++)
			planes[ch] = reinterpret_cast<uint8_t *>(c->planar.data() +
								 static_cast<size_t>(ch) * room);
		const uint8_t *in[] = {reinterpret_cast<const uint8_t *>(samples)};
		// Null samples ask the resampler for its delayed tail. got may be less than room; only
		// that many samples of each plane are valid.
		const int got = swr_convert(c->resampler, planes.data(), room,
					    samples ? in : nullptr, static_cast<int>(frames));
		if (got < 0)
			return AC_ERR_UNSPECIFIED;
		if (got > 0 && av_audio_fifo_write(
				   c->fifo, reinterpret_cast<void **>(planes.data()), got) < got)
			return AC_ERR_MEM_FULL;
		return 0;
	}

	if (!frames)
		return 0;
	// Stereo L0 R0 L1 R1 becomes L0 L1 R0 R1, with the second plane starting at index frames.
	c->planar.resize(static_cast<size_t>(frames) * channels);
	std::vector<void *> planes(channels);
	for (uint32_t ch = 0; ch < channels; ch++) {
		float *plane = c->planar.data() + static_cast<size_t>(ch) * frames;
		for (uint32_t i = 0; i < frames; i++)
			plane[i] = samples[static_cast<size_t>(i) * channels + ch];
		planes[ch] = plane;
	}
	if (av_audio_fifo_write(c->fifo, planes.data(), static_cast<int>(frames)) <
	    static_cast<int>(frames))
		return AC_ERR_MEM_FULL;
	return 0;
}

/* Sends one frame from the fifo (a shorter last one once input ended). */
ac_status send_frame(ac_converter *c, int frames)
{
	// Drops the reference to the previous buffer and resets the fields, so format, rate and layout
	// have to be set again before av_frame_get_buffer, which sizes the new buffer from them.
	av_frame_unref(c->frame);
	c->frame->nb_samples = frames;
	c->frame->format = AV_SAMPLE_FMT_FLTP;
	c->frame->sample_rate = static_cast<int>(c->out_rate());
	av_channel_layout_copy(&c->frame->ch_layout, &c->layout);
	if (av_frame_get_buffer(c->frame, 0) < 0)
		return AC_ERR_MEM_FULL;
	if (av_audio_fifo_read(c->fifo, reinterpret_cast<void **>(c->frame->data), frames) < frames)
		return AC_ERR_UNSPECIFIED;
	// Advances by the samples really sent, so a short last frame is counted at its true length.
	c->frame->pts = c->next_pts;
	c->next_pts += frames;
	return avcodec_send_frame(c->codec, c->frame) < 0 ? AC_ERR_UNSPECIFIED : 0;
}

/* Pulls input until one more frame can be encoded. */
ac_status pull_input(ac_converter *c, ac_input_proc proc, void *user)
{
	const uint32_t bytes_per_frame = c->in.bytes_per_frame;
	// Goes in as the number of frames wanted and comes back as the number supplied. A packet of
	// linear PCM is one frame here, as valid_input requires.
	uint32_t packets = aac_frames_per_packet;
	// The callback puts its own data pointer and size into the list. The memory stays the caller's
	// and is consumed before this function returns.
	ac_buffer_list list = {1, {{c->channels(), 0, nullptr}}};
	ac_packet_description *descriptions = nullptr;

	const ac_status status = proc(c, &packets, &list, &descriptions, user);
	// input_ended is left alone, so a caller that has no data for now can return an error status
	// and go on with a later fill call.
	if (status != 0)
		return status;
	if (packets == 0) {
		// Success without packets marks the end of the stream. The resampler's tail still has to
		// reach the fifo, or the last samples would be lost.
		c->input_ended = true;
		return c->resampler ? queue_input(c, nullptr, 0) : 0;
	}
	// Dividing avoids the overflow that packets * bytes_per_frame could have. Stereo has 8 bytes a
	// frame, so 8000 bytes hold 1000 frames and a claim of 1024 is refused. The divisor is not
	// zero, because valid_input demands at least one channel.
	if (!list.buffers[0].data || list.buffers[0].data_size / bytes_per_frame < packets)
		return AC_ERR_INVALID_INPUT_SIZE;
	return queue_input(c, static_cast<const float *>(list.buffers[0].data), packets);
}

// Accepts only packed 32-bit float with consistent sizes, such as 8 bytes per frame and per packet
// for stereo. queue_input and pull_input index the samples on that basis.
bool valid_input(const ac_stream_description *in)
{
	const uint32_t flags = AC_PCM_FLOAT | AC_PCM_PACKED;
	return static_cast<int32_t>(in->format_id) == AC_FORMAT_LINEAR_PCM &&
	       (in->format_flags & flags) == flags && in->bits_per_channel == 32 &&
	       in->frames_per_packet == 1 && in->channels_per_frame > 0 &&
	       in->bytes_per_frame == 4 * in->channels_per_frame &&
	       in->bytes_per_packet == in->bytes_per_frame;
}

} // namespace

AC_EXPORT ac_status AudioConverterNew(const ac_stream_description *in,
				      const ac_stream_description *out, ac_converter_ref *converter)
{
	if (!in || !out || !converter)
		return AC_ERR_PARAM;
	*converter = nullptr;
	if (!valid_input(in))
		return AC_ERR_FORMAT_NOT_SUPPORTED;
	if (in->sample_rate < 1.0 || in->sample_rate > 384000.0)
		return AC_ERR_INPUT_RATE_OUT_OF_RANGE;

	// Works on a copy, so complete_format fills in the missing fields without touching the
	// caller's description.
	ac_stream_description desc = *out;
	const ac_status status = complete_format(&desc);
	if (status != 0)
		return status;
	if (desc.sample_rate == 0.0)
		return AC_ERR_OUTPUT_RATE_OUT_OF_RANGE;
	/* no channel mixing */
	if (desc.channels_per_frame != in->channels_per_frame)
		return AC_ERR_FORMAT_NOT_SUPPORTED;

	auto *c = new (std::nothrow) ac_converter;
	if (!c)
		return AC_ERR_MEM_FULL;
	c->in = *in;
	c->out = desc;
	// The layout is fixed here for the converter's life; encoder, resampler and frames all take it
	// from this field.
	if (!layout_for(desc.channels_per_frame, &c->layout)) {
		delete c;
		return AC_ERR_FORMAT_NOT_SUPPORTED;
	}
	*converter = c;
	return 0;
}

AC_EXPORT ac_status AudioConverterDispose(ac_converter_ref converter)
{
	if (!converter)
		return AC_ERR_PARAM;
	delete converter;
	return 0;
}

/* Drops buffered input and starts the stream again. */
AC_EXPORT ac_status AudioConverterReset(ac_converter_ref c)
{
	if (!c)
		return AC_ERR_PARAM;
	// Bit rate, quality, channel map and layouts survive. With the codec gone the encode settings
	// can be changed again, and the next call that needs the encoder opens a new one.
	avcodec_free_context(&c->codec);
	swr_free(&c->resampler);
	if (c->fifo)
		av_audio_fifo_free(c->fifo);
	// av_audio_fifo_free takes the pointer by value, unlike the other free functions here, so it
	// has to be cleared by hand or the destructor would free it twice.
	c->fifo = nullptr;
	av_frame_free(&c->frame);
	av_packet_free(&c->packet);
	c->cookie.clear();
	c->next_pts = 0;
	c->input_ended = c->flushed = false;
	return 0;
}

// Serves both the info and the get call, so the two agree on sizes and on which properties exist.
static ac_status property_size(ac_converter *c, ac_property_id id, uint32_t *size)
{
	switch (static_cast<int32_t>(id)) {
	case AC_PROP_CODEC_QUALITY:
	case AC_PROP_ENCODE_BITRATE:
	case AC_PROP_BITRATE_CONTROL_MODE:
	case AC_PROP_MAX_OUTPUT_PACKET_SIZE:
		*size = sizeof(uint32_t);
		return 0;
	case AC_PROP_CURRENT_INPUT_DESCRIPTION:
	case AC_PROP_CURRENT_OUTPUT_DESCRIPTION:
		*size = sizeof(ac_stream_description);
		return 0;
	case AC_PROP_APPLICABLE_BITRATES:
		*size =
		    static_cast<uint32_t>(accepted_bitrates(c->channels(), c->out_rate()).size() *
					  sizeof(ac_value_range));
		return 0;
	case AC_PROP_CHANNEL_MAP:
		*size = static_cast<uint32_t>(c->channels() * sizeof(int32_t));
		return 0;
	case AC_PROP_MAGIC_COOKIE: {
		// The cookie's size is known only from an open encoder, so merely asking for it fixes the
		// encode settings.
		const ac_status status = open_encoder(c);
		if (status != 0)
			return status;
		if (c->cookie.empty())
			c->cookie = make_cookie(c->codec->extradata,
						static_cast<size_t>(c->codec->extradata_size),
						static_cast<uint32_t>(c->codec->bit_rate));
		*size = static_cast<uint32_t>(c->cookie.size());
		return 0;
	}
	default:
		return AC_ERR_PROPERTY_NOT_SUPPORTED;
	}
}

AC_EXPORT ac_status AudioConverterGetPropertyInfo(ac_converter_ref c, ac_property_id id,
						  uint32_t *size, uint8_t *writable)
{
	if (!c || !size)
		return AC_ERR_PARAM;
	const ac_status status = property_size(c, id, size);
	if (status == 0 && writable) {
		const int32_t code = static_cast<int32_t>(id);
		*writable = !c->codec &&
			    (code == AC_PROP_CODEC_QUALITY || code == AC_PROP_ENCODE_BITRATE ||
			     code == AC_PROP_BITRATE_CONTROL_MODE || code == AC_PROP_CHANNEL_MAP);
	}
	return status;
}

AC_EXPORT ac_status AudioConverterGetProperty(ac_converter_ref c, ac_property_id id, uint32_t *size,
					      void *data)
{
	if (!c || !size || !data)
		return AC_ERR_PARAM;
	uint32_t needed = 0;
	// Has to run before the switch: for the magic cookie it also builds the bytes that are copied
	// out below.
	const ac_status status = property_size(c, id, &needed);
	if (status != 0)
		return status;

	switch (static_cast<int32_t>(id)) {
	case AC_PROP_CODEC_QUALITY:
		return copy_out(&c->quality, needed, size, data);
	case AC_PROP_ENCODE_BITRATE: {
		// Reports the rate the encoder would use, even when none was set.
		const uint32_t bitrate = c->bitrate ? c->bitrate : default_bitrate(c);
		return copy_out(&bitrate, needed, size, data);
	}
	case AC_PROP_BITRATE_CONTROL_MODE:
		return copy_out(&c->rate_control, needed, size, data);
	case AC_PROP_MAX_OUTPUT_PACKET_SIZE: {
		const uint32_t max = max_packet_size(c->channels());
		return copy_out(&max, needed, size, data);
	}
	case AC_PROP_CURRENT_INPUT_DESCRIPTION:
		return copy_out(&c->in, needed, size, data);
	case AC_PROP_CURRENT_OUTPUT_DESCRIPTION:
		return copy_out(&c->out, needed, size, data);
	case AC_PROP_APPLICABLE_BITRATES: {
		std::vector<ac_value_range> ranges;
		// The accepted rates are single values, so each becomes a range with equal ends, such as
		// 128000 to 128000.
		for (uint32_t rate : accepted_bitrates(c->channels(), c->out_rate()))
			ranges.push_back({static_cast<double>(rate), static_cast<double>(rate)});
		return copy_out(ranges.data(), needed, size, data);
	}
	case AC_PROP_CHANNEL_MAP: {
		// Without a map from the caller, stereo reads back as 0, 1.
		std::vector<int32_t> map = c->channel_map;
		if (map.empty())
			for (uint32_t ch = 0; ch < c->channels(); ch++)
				map.push_back(static_cast<int32_t>(ch));
		return copy_out(map.data(), needed, size, data);
	}
	case AC_PROP_MAGIC_COOKIE:
		return copy_out(c->cookie.data(), needed, size, data);
	default:
		return AC_ERR_PROPERTY_NOT_SUPPORTED;
	}
}

static ac_status read_u32(uint32_t size, const void *data, uint32_t *out)
{
	if (size != sizeof(uint32_t))
		return AC_ERR_BAD_PROPERTY_SIZE;
	// memcpy, because the caller's pointer need not be aligned for a uint32_t.
	memcpy(out, data, sizeof(*out));
	return 0;
}

/* The channel map and layouts are accepted and kept: the encoder takes its
 * input in the order of the layout chosen for the channel count and puts it
 * into the stream's order itself, so a second reordering here would swap
 * channels. */
AC_EXPORT ac_status AudioConverterSetProperty(ac_converter_ref c, ac_property_id id, uint32_t size,
					      const void *data)
{
	if (!c || !data)
		return AC_ERR_PARAM;
	const int32_t code = static_cast<int32_t>(id);
	const bool configures = code == AC_PROP_CODEC_QUALITY || code == AC_PROP_ENCODE_BITRATE ||
				code == AC_PROP_BITRATE_CONTROL_MODE;
	if (configures && c->codec)
		return AC_ERR_OPERATION_NOT_SUPPORTED;

	const auto *bytes = static_cast<const uint8_t *>(data);
	uint32_t value = 0;
	ac_status status = 0;
	switch (code) {
	case AC_PROP_CODEC_QUALITY:
		status = read_u32(size, data, &value);
		// Too large a quality is capped, not refused: 200 is stored as 127.
		if (status == 0)
			c->quality = std::min(value, 127u);
		return status;
	case AC_PROP_ENCODE_BITRATE: {
		status = read_u32(size, data, &value);
		if (status != 0)
			return status;
		const std::vector<uint32_t> rates = accepted_bitrates(c->channels(), c->out_rate());
		// Only an exact entry of the list is taken; a rate between two entries is refused and the
		// old one stays.
		if (std::find(rates.begin(), rates.end(), value) == rates.end())
			return AC_ERR_PARAM;
		c->bitrate = value;
		return 0;
	}
	case AC_PROP_BITRATE_CONTROL_MODE:
		status = read_u32(size, data, &value);
		if (status == 0)
			c->rate_control = value;
		return status;
	case AC_PROP_CHANNEL_MAP: {
		if (size != c->channels() * sizeof(int32_t))
			return AC_ERR_BAD_PROPERTY_SIZE;
		// Checked in a temporary, so a bad entry leaves the stored map unchanged. For stereo the
		// entries may be -1, 0 or 1.
		std::vector<int32_t> map(c->channels());
		memcpy(map.data(), data, size);
		for (int32_t ch : map)
			if (ch < -1 || ch >= static_cast<int32_t>(c->channels()))
				return AC_ERR_PARAM;
		c->channel_map = std::move(map);
		return 0;
	}
	case AC_PROP_INPUT_CHANNEL_LAYOUT:
		c->input_layout.assign(bytes, bytes + size);
		return 0;
	case AC_PROP_OUTPUT_CHANNEL_LAYOUT:
		c->output_layout.assign(bytes, bytes + size);
		return 0;
	default:
		return AC_ERR_PROPERTY_NOT_SUPPORTED;
	}
}

/* Gives at most one packet: *packets is 1 with the packet in the buffer and
 * its place in descriptions[0], or 0. A non-zero status of the input
 * callback ends the call with that status and keeps what was pulled. */
AC_EXPORT ac_status AudioConverterFillComplexBuffer(ac_converter_ref c, ac_input_proc proc,
						    void *user, uint32_t *packets,
						    ac_buffer_list *out,
						    ac_packet_description *descriptions)
{
	if (!c || !proc || !packets || !out || out->count < 1 || !out->buffers[0].data)
		return AC_ERR_PARAM;
	// A request for no packets succeeds without opening the encoder or calling the input callback.
	if (*packets == 0)
		return 0;
	// data_size is the room on entry and the packet's size on return, so it has to be read before
	// it is overwritten.
	const uint32_t capacity = out->buffers[0].data_size;
	*packets = 0;

	ac_status status = open_encoder(c);
	if (status != 0)
		return status;

	for (;;) {
		// Asked first on every pass, so packets the encoder already holds go out before more input
		// is pulled. EAGAIN means it needs another frame, and the branches below provide one.
		const int ret = avcodec_receive_packet(c->codec, c->packet);
		if (ret == 0) {
			const uint32_t size = static_cast<uint32_t>(c->packet->size);
			if (size > capacity) {
				av_packet_unref(c->packet);
				return AC_ERR_INVALID_OUTPUT_SIZE;
			}
			memcpy(out->buffers[0].data, c->packet->data, size);
			out->buffers[0].data_size = size;
			av_packet_unref(c->packet);
			if (descriptions)
				*descriptions = {0, 0, size};
			*packets = 1;
			return 0;
		}
		// Everything has been drained. Success with *packets at 0 tells the caller the stream is
		// over.
		if (ret == AVERROR_EOF)
			return 0;
		if (ret != AVERROR(EAGAIN))
			return AC_ERR_UNSPECIFIED;

		// The order matters: a short frame may only be the encoder's last. If input ends with one
		// and a half packets queued, a full frame goes first, then the half, then the null frame
		// that starts draining.
		const int queued = av_audio_fifo_size(c->fifo);
		if (queued >= static_cast<int>(aac_frames_per_packet)) {
			status = send_frame(c, static_cast<int>(aac_frames_per_packet));
		} else if (c->input_ended && queued > 0) {
			status = send_frame(c, queued);
		} else if (c->input_ended) {
			if (c->flushed)
				return 0;
			c->flushed = true;
			status = avcodec_send_frame(c->codec, nullptr) < 0 ? AC_ERR_UNSPECIFIED : 0;
		} else {
			// One pull may bring too little for a frame, so the callback can be called several
			// times within one fill call.
			status = pull_input(c, proc, user);
		}
		if (status != 0)
			return status;
	}
}
