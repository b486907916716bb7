/* What the library offers: AAC-LC at the rates and channel layouts that
 * libavcodec's encoder takes, and the format queries over them. */

#include "ac-internal.hpp"

#include <algorithm>
#include <cstring>

namespace audio_converter
{

const AVCodec *aac_codec()
{
	return avcodec_find_encoder_by_name("aac");
}

std::vector<uint32_t> supported_rates()
{
	static const int fallback[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
				       22050, 16000, 12000, 11025, 8000,  7350,  0};
	const AVCodec *codec = aac_codec();
	const int *rates =
	    codec && codec->supported_samplerates ? codec->supported_samplerates : fallback;
	std::vector<uint32_t> out;
	for (; *rates; rates++)
		out.push_back(static_cast<uint32_t>(*rates));
	std::sort(out.begin(), out.end());
	return out;
}

bool rate_supported(uint32_t rate)
{
	const std::vector<uint32_t> rates = supported_rates();
	return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

/* The layouts with a channel configuration of their own in the stream
 * header, so that every player knows them without a program config element.
 * Input comes in each layout's order; the encoder puts it into the stream's. */
bool layout_for(uint32_t channels, AVChannelLayout *layout)
{
	static const AVChannelLayout layouts[] = {
	    AV_CHANNEL_LAYOUT_MONO,         AV_CHANNEL_LAYOUT_STEREO,
	    AV_CHANNEL_LAYOUT_SURROUND,     AV_CHANNEL_LAYOUT_4POINT0,
	    AV_CHANNEL_LAYOUT_5POINT0_BACK, AV_CHANNEL_LAYOUT_5POINT1_BACK,
	    AV_CHANNEL_LAYOUT_7POINT1,
	};
	for (const AVChannelLayout &l : layouts) {
		if (static_cast<uint32_t>(l.nb_channels) == channels)
			return av_channel_layout_copy(layout, &l) == 0;
	}
	return false;
}

/* From 8 kbit/s per channel up to what one packet can carry: 6144 bits per
 * channel per 1024 frames. */
std::vector<uint32_t> accepted_bitrates(uint32_t channels, uint32_t rate)
{
	static const uint32_t table_kbps[] = {8,   16,  24,  32,  40,  48,  56,  64,  80,
					      96,  112, 128, 160, 192, 224, 256, 288, 320,
					      384, 448, 512, 576, 640, 768, 896, 1024};
	const uint64_t minimum = 8000ULL * channels;
	const uint64_t maximum = 6ULL * channels * rate;
	std::vector<uint32_t> out;
	for (uint32_t kbps : table_kbps) {
		const uint64_t bps = kbps * 1000ULL;
		if (bps >= minimum && bps <= maximum)
			out.push_back(static_cast<uint32_t>(bps));
	}
	return out;
}

ac_status complete_format(struct ac_stream_description *desc)
{
	if (static_cast<int32_t>(desc->format_id) != AC_FORMAT_AAC)
		return AC_ERR_FORMAT_NOT_SUPPORTED;
	if (desc->sample_rate != 0.0 && !rate_supported(static_cast<uint32_t>(desc->sample_rate)))
		return AC_ERR_OUTPUT_RATE_OUT_OF_RANGE;
	AVChannelLayout layout = {};
	if (desc->channels_per_frame && !layout_for(desc->channels_per_frame, &layout))
		return AC_ERR_FORMAT_NOT_SUPPORTED;
	av_channel_layout_uninit(&layout);

	desc->format_flags = aac_lc_object;
	desc->bytes_per_packet = 0;
	desc->frames_per_packet = aac_frames_per_packet;
	desc->bytes_per_frame = 0;
	desc->bits_per_channel = 0;
	return 0;
}

ac_status copy_out(const void *value, uint32_t value_size, uint32_t *size, void *data)
{
	if (!size || !data)
		return AC_ERR_PARAM;
	if (*size < value_size)
		return AC_ERR_BAD_PROPERTY_SIZE;
	if (value_size)
		memcpy(data, value, value_size);
	*size = value_size;
	return 0;
}

/* The rates of a format named by a description that holds its id. */
static ac_status encode_rates(uint32_t specifier_size, const void *specifier,
			      std::vector<ac_value_range> &out)
{
	if (!specifier || specifier_size < sizeof(ac_stream_description))
		return AC_ERR_PARAM;
	ac_stream_description desc;
	memcpy(&desc, specifier, sizeof(desc));
	if (static_cast<int32_t>(desc.format_id) != AC_FORMAT_AAC)
		return AC_ERR_FORMAT_NOT_SUPPORTED;
	for (uint32_t rate : supported_rates())
		out.push_back({static_cast<double>(rate), static_cast<double>(rate)});
	return 0;
}

} // namespace audio_converter

using namespace audio_converter;

AC_EXPORT ac_status AudioFormatGetPropertyInfo(ac_property_id id, uint32_t specifier_size,
					       const void *specifier, uint32_t *size)
{
	if (!size)
		return AC_ERR_PARAM;
	if (static_cast<int32_t>(id) == AC_FORMAT_PROP_FORMAT_INFO) {
		*size = sizeof(ac_stream_description);
		return 0;
	}
	if (static_cast<int32_t>(id) == AC_FORMAT_PROP_ENCODE_SAMPLE_RATES) {
		std::vector<ac_value_range> rates;
		const ac_status status = encode_rates(specifier_size, specifier, rates);
		if (status == 0)
			*size = static_cast<uint32_t>(rates.size() * sizeof(ac_value_range));
		return status;
	}
	return AC_ERR_PROPERTY_NOT_SUPPORTED;
}

AC_EXPORT ac_status AudioFormatGetProperty(ac_property_id id, uint32_t specifier_size,
					   const void *specifier, uint32_t *size, void *data)
{
	if (!size || !data)
		return AC_ERR_PARAM;
	if (static_cast<int32_t>(id) == AC_FORMAT_PROP_FORMAT_INFO) {
		if (*size < sizeof(ac_stream_description))
			return AC_ERR_BAD_PROPERTY_SIZE;
		ac_stream_description desc;
		memcpy(&desc, data, sizeof(desc));
		const ac_status status = complete_format(&desc);
		if (status != 0)
			return status;
		memcpy(data, &desc, sizeof(desc));
		*size = sizeof(desc);
		return 0;
	}
	if (static_cast<int32_t>(id) == AC_FORMAT_PROP_ENCODE_SAMPLE_RATES) {
		std::vector<ac_value_range> rates;
		const ac_status status = encode_rates(specifier_size, specifier, rates);
		if (status != 0)
			return status;
		return copy_out(rates.data(),
				static_cast<uint32_t>(rates.size() * sizeof(rates[0])), size, data);
	}
	return AC_ERR_PROPERTY_NOT_SUPPORTED;
}
