/* The metadata script tag: what the stream carries, read from the output's
 * encoders. */

#include "flv-mux.h"
#include "amf.h"

#include <cstdio>
#include <cstring>

namespace
{

// Builds the body of the metadata tag in a fixed stack buffer and wraps a copy of it as a script
// tag. A write cursor runs through the AMF calls; once one returns null, the helpers pass the null
// on and the later writes do nothing, so a single check at the end covers them all. The values
// come from the output's video encoder and its first audio encoder.
char *put_number(char *p, char *end, const char *name, double value)
{
	const AMFText key = {name, (int32_t)strlen(name)};
	return p ? AMF_PutNamedNumber(p, end, &key, value) : nullptr;
}

char *put_bool(char *p, char *end, const char *name, bool value)
{
	const AMFText key = {name, (int32_t)strlen(name)};
	return p ? AMF_PutNamedBoolean(p, end, &key, value) : nullptr;
}

double setting_double(vek_encoder_t *encoder, const char *name)
{
	vek_data_t *settings = vek_encoder_get_settings(encoder);
	const double v = vek_data_get_double(settings, name);
	// The settings are a counted reference, released only after the value has been read.
	vek_data_release(settings);
	return v;
}

} // namespace

// On success *buf is a heap copy that the caller frees with bfree; on failure it is null with size
// 0.
bool flv_build_metadata(vek_output_t *output, uint8_t **buf, size_t *size)
{
	static const AMFText set_data_frame = AMF_TEXT("@setDataFrame");
	static const AMFText on_metadata = AMF_TEXT("onMetaData");
	static const AMFText encoder_key = AMF_TEXT("encoder");

	vek_encoder_t *vencoder = vek_output_get_video_encoder(output);
	vek_encoder_t *aencoder = vek_output_get_audio_encoder(output, 0);
	video_t *video = vek_encoder_video(vencoder);
	audio_t *audio = vek_encoder_audio(aencoder);
	const size_t channels = audio_output_get_channels(audio);

	char encoder_name[128];
	snprintf(encoder_name, sizeof(encoder_name), "%s (libvek version ", "vek-output module");
	// The 2 keeps room for the closing bracket and the terminating null, so a long version string
	// is cut instead of overrunning the buffer.
	strncat(encoder_name, vek_get_version_string(),
		sizeof(encoder_name) - strlen(encoder_name) - 2);
	strcat(encoder_name, ")");
	const AMFText encoder_text = {encoder_name, (int32_t)strlen(encoder_name)};

	char data[FLV_METADATA_MAX];
	char *end = data + sizeof(data);
	char *p = AMF_PutString(data, end, &set_data_frame);
	p = p ? AMF_PutString(p, end, &on_metadata) : nullptr;
	if (p && p < end)
		*p++ = AMF_ECMA_ARRAY;
	// Number of entries that follow, "encoder" included; it must change with the list below.
	p = p ? AMF_PutInt32(p, end, 20) : nullptr;

	// These two must stay first and in this order: flv_rewrite_file_info overwrites them at a
	// fixed file position once the real values are known.
	p = put_number(p, end, "duration", 0.0);
	p = put_number(p, end, "fileSize", 0.0);
	p = put_number(p, end, "width", (double)vek_encoder_get_width(vencoder));
	p = put_number(p, end, "height", (double)vek_encoder_get_height(vencoder));
	p = put_number(p, end, "videocodecid", 7.0);
	p = put_number(p, end, "videodatarate", setting_double(vencoder, "bitrate"));
	p = put_number(p, end, "framerate", video_output_get_frame_rate(video));
	p = put_number(p, end, "audiocodecid", 10.0);
	p = put_number(p, end, "audiodatarate", setting_double(aencoder, "bitrate"));
	p = put_number(p, end, "audiosamplerate", (double)vek_encoder_get_sample_rate(aencoder));
	p = put_number(p, end, "audiosamplesize", 16.0);
	p = put_number(p, end, "audiochannels", (double)channels);
	// Four channels set both "3.1" and "4.0"; counts such as 1 or 7 set none of the flags.
	p = put_bool(p, end, "stereo", channels == 2);
	p = put_bool(p, end, "2.1", channels == 3);
	p = put_bool(p, end, "3.1", channels == 4);
	p = put_bool(p, end, "4.0", channels == 4);
	p = put_bool(p, end, "4.1", channels == 5);
	p = put_bool(p, end, "5.1", channels == 6);
	p = put_bool(p, end, "7.1", channels == 8);
	p = p ? AMF_PutNamedString(p, end, &encoder_key, &encoder_text) : nullptr;

	// The array's end takes three bytes: an empty key of two zeros and the end marker.
	if (!p || end - p < 3) {
		blog(LOG_WARNING, "flv_build_metadata: metadata does not fit %d bytes",
		     FLV_METADATA_MAX);
		*buf = nullptr;
		*size = 0;
		return false;
	}
	*p++ = 0;
	*p++ = 0;
	*p++ = AMF_OBJECT_END;

	*size = (size_t)(p - data);
	*buf = (uint8_t *)bmemdup(data, *size);
	return true;
}

void flv_metadata_tag(vek_output_t *output, uint8_t **buf, size_t *size, bool write_header)
{
	uint8_t *body;
	size_t body_size;
	*buf = nullptr;
	*size = 0;
	if (!flv_build_metadata(output, &body, &body_size))
		return;
	// The tag receives its own copy of the body, which can therefore be freed right after.
	flv_script_tag(body, body_size, buf, size, write_header);
	bfree(body);
}
