/* The AAC audio encoder kind over the converter library. Each record is
 * used by the core's audio encode path only (create and destroy outside
 * encoding, encode on the audio thread): no locks. */

#include "ca-cookie.h"
#include "ca-internal.h"
#include "ca-names.h"

#include <cstdint>
#include <cstring>

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("aac-coreaudio", "en-US")

namespace
{

const char *aac_get_name(void *)
{
	return vek_module_text("CoreAudioAAC");
}

// Accepts null. It also serves as the cleanup for a failed aac_create, so the record may arrive
// without a converter. The converter goes first because its handle is stored in the record.
void aac_destroy(void *data)
{
	auto *ca_enc = static_cast<ca_encoder *>(data);
	if (!ca_enc)
		return;
	if (ca_enc->converter)
		ca.AudioConverterDispose(ca_enc->converter);
	delete ca_enc;
}

/* One attempt for one format: the converter is kept in the record on
 * success and disposed on failure. */
bool ca_create_converter(ca_encoder *ca_enc, const ac_stream_description &in, uint32_t format_id,
			 uint32_t bitrate, uint32_t rate, std::string &log)
{
	// Only the rate, format id and channel count are chosen here. The other fields start at zero,
	// and ca_format_info is given the description to complete before the converter is made from
	// it.
	ac_stream_description out = {};
	out.sample_rate = rate;
	out.format_id = format_id;
	out.channels_per_frame = static_cast<uint32_t>(ca_enc->channels);

	ac_status status = ca_format_info(&out);
	if (status != 0) {
		ca_log(ca_enc, log,
		       "AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, NULL, &size, "
		       "&out_) returned %s\n",
		       ca_error_text(status).c_str());
		return false;
	}

	status = ca.AudioConverterNew(&in, &out, &ca_enc->converter);
	if (status != 0) {
		ca_log(ca_enc, log, "AudioConverterNew(in, out, &ca->converter) returned %s\n",
		       ca_error_text(status).c_str());
		// A failed call must not leave a handle behind, because aac_destroy disposes whatever is
		// non-null.
		ca_enc->converter = nullptr;
		return false;
	}

	// Clearing the handle after disposal keeps aac_destroy from disposing it a second time and
	// leaves the record ready for the next format.
	auto dispose = [&] {
		ca.AudioConverterDispose(ca_enc->converter);
		ca_enc->converter = nullptr;
	};

	// log_settings prints cbr as a fixed "on", so a change of this mode has to be matched there.
	const uint32_t rate_control = 0;
	status = ca.AudioConverterSetProperty(
	    ca_enc->converter, static_cast<ac_property_id>(AC_PROP_BITRATE_CONTROL_MODE),
	    sizeof(rate_control), &rate_control);
	if (status != 0) {
		ca_log(ca_enc, log,
		       "AudioConverterSetProperty( ca->converter, "
		       "kAudioCodecPropertyBitRateControlMode, sizeof(rate_control), "
		       "&rate_control) returned %s\n",
		       ca_error_text(status).c_str());
		dispose();
		return false;
	}

	// A bitrate is accepted when it equals either end of a listed range, with the ends cut to
	// whole numbers. For a range of 64000 to 128000, a request for 128000 passes and one for 96000
	// does not. An empty list accepts nothing.
	bool accepted = false;
	for (const ac_value_range &range : ca_read_bitrates(ca_enc, ca_enc->converter, log)) {
		if (static_cast<uint32_t>(range.minimum) == bitrate ||
		    static_cast<uint32_t>(range.maximum) == bitrate)
			accepted = true;
	}
	if (!accepted) {
		ca_log(ca_enc, log, "Encoder does not support bitrate %u for format %s (0x%x)\n",
		       bitrate, ca_format_name(format_id), format_id);
		dispose();
		return false;
	}

	// Recorded only once all checks have passed, so log_settings names the format that is really
	// in use.
	ca_enc->format_id = format_id;
	return true;
}

/* Channel maps of the converter's output order; 4 channels also name their
 * layouts. */
void set_channel_map(ca_encoder *ca_enc)
{
	// Each entry gives the input channel that feeds the output channel at that position. With six
	// channels, {2, 0, 1, 4, 5, 3} sends input 2 out first and input 3 out last.
	std::vector<int32_t> map;
	switch (ca_enc->channels) {
	case 3:
		map = {2, 0, 1};
		break;
	case 4: {
		// The buffer stands for the library's channel layout structure, whose first field is the
		// tag. The zeroed rest means that no separate channel descriptions follow, so the tag
		// alone defines the layout.
		uint8_t layout[32] = {};
		const uint32_t tag = 0x740004; /* AAC 4.0 */
		memcpy(layout, &tag, sizeof(tag));
		ca.AudioConverterSetProperty(
		    ca_enc->converter, static_cast<ac_property_id>(AC_PROP_INPUT_CHANNEL_LAYOUT),
		    sizeof(layout), layout);
		ca.AudioConverterSetProperty(
		    ca_enc->converter, static_cast<ac_property_id>(AC_PROP_OUTPUT_CHANNEL_LAYOUT),
		    sizeof(layout), layout);
		map = {2, 0, 1, 3};
		break;
	}
	case 5:
		map = {2, 0, 1, 3, 4};
		break;
	case 6:
		map = {2, 0, 1, 4, 5, 3};
		break;
	case 8:
		map = {2, 0, 1, 6, 7, 4, 5, 3};
		break;
	// Other channel counts, mono and stereo among them, keep the converter's own order.
	default:
		return;
	}
	ca.AudioConverterSetProperty(
	    ca_enc->converter, static_cast<ac_property_id>(AC_PROP_CHANNEL_MAP),
	    static_cast<uint32_t>(map.size() * sizeof(int32_t)), map.data());
}

// Sets one 32-bit property. The call text is used only in the log line, and a false result ends
// the chain in configure_converter.
bool set_u32(ca_encoder *ca_enc, int32_t id, uint32_t value, const char *call)
{
	const ac_status status = ca.AudioConverterSetProperty(
	    ca_enc->converter, static_cast<ac_property_id>(id), sizeof(value), &value);
	if (status == 0)
		return true;
	CA_BLOG(LOG_ERROR, "Error in %s: %s", call, ca_error_text(status).c_str());
	return false;
}

bool get_description(ca_encoder *ca_enc, int32_t id, ac_stream_description *desc, const char *call)
{
	// The size goes in as the room available, and the library may write back how much it filled.
	uint32_t size = sizeof(*desc);
	const ac_status status = ca.AudioConverterGetProperty(
	    ca_enc->converter, static_cast<ac_property_id>(id), &size, desc);
	if (status == 0)
		return true;
	CA_BLOG(LOG_ERROR, "Error in %s: %s", call, ca_error_text(status).c_str());
	return false;
}

/* The first of the allowed formats the converter takes. */
bool create_first_converter(ca_encoder *ca_enc, const ac_stream_description &in, uint32_t bitrate,
			    uint32_t rate)
{
	// All attempts share one text, so the reasons for refused formats come out as a single
	// message: an error if no format worked, a debug line if a later one did.
	std::string log;
	bool created = false;
	// The order of the list is the order of preference, since the first format that yields a
	// converter ends the loop.
	for (uint32_t format : *ca_enc->allowed_formats) {
		ca_log(ca_enc, log, "Trying format %s (0x%x)\n", ca_format_name(format), format);
		if (ca_create_converter(ca_enc, in, format, bitrate, rate, log)) {
			created = true;
			break;
		}
	}
	if (!created) {
		const ca_log_tail tail(log);
		CA_BLOG(LOG_ERROR, "Could not create encoder for selected format%s%s%s",
			ca_enc->allowed_formats->size() > 1 ? "s" : "", tail.separator.c_str(),
			tail.text.c_str());
		return false;
	}
	if (!log.empty()) {
		const ca_log_tail tail(log);
		CA_BLOG(LOG_DEBUG, "Encoder created%s%s", tail.separator.c_str(),
			tail.text.c_str());
	}
	return true;
}

/* Quality and bitrate in; the stream descriptions the converter settled on out. */
bool configure_converter(ca_encoder *ca_enc, uint32_t bitrate, ac_stream_description *in_desc,
			 ac_stream_description *out_desc)
{
	// The steps run left to right and stop at the first failure. The descriptions are read last so
	// that they reflect the quality and bitrate just set.
	return set_u32(ca_enc, AC_PROP_CODEC_QUALITY, 127,
		       "AudioConverterSetProperty( ca->converter, kAudioConverterCodecQuality, "
		       "sizeof(converter_quality), &converter_quality)") &&
	       set_u32(ca_enc, AC_PROP_ENCODE_BITRATE, bitrate,
		       "AudioConverterSetProperty(ca->converter, kAudioConverterEncodeBitRate, "
		       "sizeof(bitrate), &bitrate)") &&
	       get_description(ca_enc, AC_PROP_CURRENT_INPUT_DESCRIPTION, in_desc,
			       "AudioConverterGetProperty( ca->converter, "
			       "kAudioConverterCurrentInputStreamDescription, &size, &in)") &&
	       get_description(ca_enc, AC_PROP_CURRENT_OUTPUT_DESCRIPTION, out_desc,
			       "AudioConverterGetProperty( ca->converter, "
			       "kAudioConverterCurrentOutputStreamDescription, &size, &out)");
}

/* Packet sizes from the descriptions, and the output buffer: a converter
 * that names no packet size is asked for its largest. */
bool size_buffers(ca_encoder *ca_enc, const ac_stream_description &in_desc,
		  const ac_stream_description &out_desc)
{
	// These values are used as divisors or set the packet length. A zero frames_per_packet on the
	// input side would divide by zero just below, and a zero bytes_per_frame would do so later in
	// ca_input_proc and aac_encode.
	if (!in_desc.frames_per_packet || !in_desc.bytes_per_frame || !out_desc.frames_per_packet) {
		CA_BLOG(LOG_ERROR, "Error in %s: %s", "AudioConverterGetProperty(descriptions)",
			ca_error_text(AC_ERR_FORMAT_NOT_SUPPORTED).c_str());
		return false;
	}
	ca_enc->in_frame_size = in_desc.bytes_per_frame;
	// With 1024 frames per output packet, 1 frame per input packet and 8 bytes per frame, this
	// gives 1024 input packets and 8192 bytes required for each encoded packet.
	ca_enc->in_packets = out_desc.frames_per_packet / in_desc.frames_per_packet;
	ca_enc->in_bytes_required = ca_enc->in_packets * ca_enc->in_frame_size;
	ca_enc->out_frames_per_packet = out_desc.frames_per_packet;
	ca_enc->out_samples_per_second = static_cast<uint64_t>(out_desc.sample_rate);

	ca_enc->output_buffer_size = out_desc.bytes_per_packet;
	// Zero means that packets vary in size, so the buffer must hold the largest one.
	if (!ca_enc->output_buffer_size) {
		uint32_t max_size = 0;
		uint32_t size = sizeof(max_size);
		const ac_status status = ca.AudioConverterGetProperty(
		    ca_enc->converter, static_cast<ac_property_id>(AC_PROP_MAX_OUTPUT_PACKET_SIZE),
		    &size, &max_size);
		if (status != 0) {
			CA_BLOG(LOG_WARNING, "Error in %s: %s",
				"AudioConverterGetProperty(PacketSz)",
				ca_error_text(status).c_str());
			// A failed query is not fatal; encoding goes on with this fixed size.
			ca_enc->output_buffer_size = 32768;
		} else {
			ca_enc->output_buffer_size = max_size;
		}
	}
	// The allocation failure is caught here so that creation fails with a plain false and no
	// exception reaches the core.
	try {
		ca_enc->output_buffer.resize(ca_enc->output_buffer_size);
	} catch (const std::bad_alloc &) {
		CA_BLOG(LOG_ERROR, "Failed to allocate output buffer");
		return false;
	}
	return true;
}

// Needs channels, samples_per_second and encoder already set in the record. On failure a converter
// may remain in the record, and the caller must release it through aac_destroy.
bool set_up_encoder(ca_encoder *ca_enc, vek_data_t *settings, uint32_t bitrate)
{
	const ac_stream_description in =
	    ca_pcm_description(static_cast<double>(ca_enc->samples_per_second),
			       static_cast<uint32_t>(ca_enc->channels));

	const bool allow_he = vek_data_get_bool(settings, "allow he-aac");
	// Three channels use the second list even when the setting allows HE-AAC.
	ca_enc->allowed_formats =
	    allow_he && ca_enc->channels != 3 ? &ca_he_formats : &ca_lc_formats;

	const auto samplerate = static_cast<uint32_t>(vek_data_get_int(settings, "samplerate"));
	// A samplerate setting of 0, the default, means that the output follows the input rate.
	const uint32_t rate =
	    samplerate ? samplerate : static_cast<uint32_t>(ca_enc->samples_per_second);

	ac_stream_description in_desc = {}, out_desc = {};
	if (!create_first_converter(ca_enc, in, bitrate, rate) ||
	    !configure_converter(ca_enc, bitrate, &in_desc, &out_desc))
		return false;
	// The map is a property of the converter, so this can only run once one has been created.
	set_channel_map(ca_enc);
	return size_buffers(ca_enc, in_desc, out_desc);
}

void log_settings(ca_encoder *ca_enc, uint32_t bitrate)
{
	const char *mode = "AAC";
	if (static_cast<int32_t>(ca_enc->format_id) == AC_FORMAT_AAC_HE_V2)
		mode = "HE-AAC v2";
	else if (static_cast<int32_t>(ca_enc->format_id) == AC_FORMAT_AAC_HE)
		mode = "HE-AAC";
	CA_BLOG(LOG_INFO,
		"settings:\n"
		"\tmode:          %s\n"
		"\tbitrate:       %u\n"
		"\tsample rate:   %llu\n"
		"\tcbr:           %s\n"
		"\toutput buffer: %lu",
		mode, bitrate / 1000, static_cast<unsigned long long>(ca_enc->samples_per_second),
		"on", static_cast<unsigned long>(ca_enc->output_buffer_size));
}

void *aac_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	/* in bits per second the rate must fit the converter's 32 bits */
	const long long kbps = vek_data_get_int(settings, "bitrate");
	// UINT32_MAX / 1000 is 4294967, which gives 4294967000 bits per second and still fits. One
	// more would wrap around in the cast below.
	if (kbps <= 0 || kbps > UINT32_MAX / 1000) {
		CA_LOG_ENCODER("AAC", encoder, LOG_ERROR, "Invalid bitrate specified");
		return nullptr;
	}
	const auto bitrate = static_cast<uint32_t>(kbps * 1000);

	// The non-throwing form turns a failed allocation into a null result that can be logged and
	// returned.
	auto *ca_enc = new (std::nothrow) ca_encoder;
	if (!ca_enc) {
		CA_LOG_ENCODER("AAC", encoder, LOG_ERROR, "Could not allocate encoder");
		return nullptr;
	}
	audio_t *audio = vek_encoder_audio(encoder);
	// These three fields come before set_up_encoder, which reads the channel count and rate and
	// logs through the record.
	ca_enc->encoder = encoder;
	ca_enc->channels = audio_output_get_channels(audio);
	ca_enc->samples_per_second = audio_output_get_sample_rate(audio);
	if (!set_up_encoder(ca_enc, settings, bitrate)) {
		// Releases the record together with any converter that an earlier step of the setup left
		// in it.
		aac_destroy(ca_enc);
		return nullptr;
	}
	log_settings(ca_enc, bitrate);
	return ca_enc;
}

/* Called by the converter from inside the fill call: hands over exactly one
 * output packet's worth of input, or asks the converter to wait (status 1). */
ac_status ca_input_proc(ac_converter_ref, uint32_t *packets, ac_buffer_list *data,
			ac_packet_description **, void *user)
{
	auto *ca_enc = static_cast<ca_encoder *>(user);
	// Reporting zero packets with status 0 would tell the converter that the stream has ended. The
	// non-zero status says only that there is no input for now, and aac_encode recognises it.
	if (ca_enc->input_buffer.size() < ca_enc->in_bytes_required) {
		*packets = 0;
		data->buffers[0].data = nullptr;
		return 1;
	}

	// The converter reads the data after this function returns, so the bytes move to
	// encode_buffer, which stays unchanged until the next request. A pointer into input_buffer
	// would not do, because the erase shifts its contents and later inserts may reallocate it.
	const auto begin = ca_enc->input_buffer.begin();
	ca_enc->encode_buffer.assign(begin, begin + ca_enc->in_bytes_required);
	ca_enc->input_buffer.erase(begin, begin + ca_enc->in_bytes_required);

	*packets = ca_enc->in_bytes_required / ca_enc->in_frame_size;
	data->count = 1;
	data->buffers[0].channels = static_cast<uint32_t>(ca_enc->channels);
	data->buffers[0].data_size = ca_enc->in_bytes_required;
	data->buffers[0].data = ca_enc->encode_buffer.data();
	return 0;
}

// Queues the incoming audio and produces at most one packet per call. A true result without a
// packet is normal while input is still building up.
bool aac_encode(void *data, struct encoder_frame *frame, struct encoder_packet *packet,
		bool *received_packet)
{
	auto *ca_enc = static_cast<ca_encoder *>(data);
	// Only the first plane is read, as the samples are interleaved. Bytes beyond one packet's need
	// stay queued: with 8192 required and 9000 queued, 808 wait for the next call.
	ca_enc->input_buffer.insert(ca_enc->input_buffer.end(), frame->data[0],
				    frame->data[0] + frame->linesize[0]);
	if (ca_enc->input_buffer.size() < ca_enc->in_bytes_required)
		return true;

	// On input this is the number of packets wanted, on return the number produced.
	uint32_t packets = 1;
	ac_buffer_list list = {};
	list.count = 1;
	list.buffers[0].channels = static_cast<uint32_t>(ca_enc->channels);
	list.buffers[0].data_size = ca_enc->output_buffer_size;
	list.buffers[0].data = ca_enc->output_buffer.data();
	ac_packet_description description = {};

	const ac_status status = ca.AudioConverterFillComplexBuffer(
	    ca_enc->converter, ca_input_proc, ca_enc, &packets, &list, &description);
	// Status 1 is the wait answer of ca_input_proc handed back by the converter. It says nothing
	// about whether a packet was finished, so the packet count is tested separately.
	if (status != 0 && status != 1) {
		CA_BLOG(LOG_ERROR, "Error in %s: %s", "AudioConverterFillComplexBuffer",
			ca_error_text(status).c_str());
		return false;
	}

	*received_packet = packets != 0;
	// The converter may take input without giving a packet yet. The time stamp does not advance in
	// that case.
	if (!packets)
		return true;

	/* the library wrote inside the buffer it was given; check it anyway */
	if (description.start_offset < 0 ||
	    static_cast<uint64_t>(description.start_offset) + description.data_size >
		ca_enc->output_buffer.size()) {
		CA_BLOG(LOG_ERROR, "Error in %s: %s", "AudioConverterFillComplexBuffer",
			ca_error_text(AC_ERR_INVALID_OUTPUT_SIZE).c_str());
		return false;
	}

	// The packet borrows output_buffer. Its bytes are valid only until the next encode call
	// overwrites them or the encoder is destroyed.
	packet->data = ca_enc->output_buffer.data() + description.start_offset;
	packet->size = description.data_size;
	packet->type = VEK_ENCODER_AUDIO;
	// The total still excludes this packet, so the stamp marks the packet's start. It is advanced
	// further down for the next one.
	packet->pts = static_cast<int64_t>(ca_enc->total_samples);
	packet->dts = packet->pts;
	packet->timebase_num = 1;
	packet->timebase_den = static_cast<int32_t>(ca_enc->samples_per_second);

	/* In units of the input rate: a count times a ratio, so that the
	 * stamps do not drift when the output rate differs. */
	ca_enc->packets_out++;
	// For 48000 in, 44100 out and 1024 frames per packet, the total is 1114 after one packet and
	// 2229 after two. Adding a rounded 1114 each time would give 2228 and fall further behind with
	// every packet.
	const uint64_t out_frames = ca_enc->packets_out * ca_enc->out_frames_per_packet;
	ca_enc->total_samples =
	    ca_enc->out_samples_per_second &&
		    ca_enc->out_samples_per_second != ca_enc->samples_per_second
		? out_frames * ca_enc->samples_per_second / ca_enc->out_samples_per_second
		: ca_enc->packets_out * (ca_enc->in_bytes_required / ca_enc->in_frame_size);
	return true;
}

// The value comes from size_buffers, so it is meaningful only for an encoder that was created
// successfully.
size_t aac_frame_size(void *data)
{
	return static_cast<ca_encoder *>(data)->out_frames_per_packet;
}

void aac_audio_info(void *, struct audio_convert_info *info)
{
	// Only the sample format is set; the other fields are left as they were passed in.
	info->format = AUDIO_FORMAT_FLOAT;
}

// Asks for the cookie's size, fetches that many bytes and has ca_parse_cookie extract the extra
// data from them. On failure the reason is logged where a library call or the allocation failed.
bool read_cookie(ca_encoder *ca_enc)
{
	const auto id = static_cast<ac_property_id>(AC_PROP_MAGIC_COOKIE);
	uint32_t size = 0;
	ac_status status = ca.AudioConverterGetPropertyInfo(ca_enc->converter, id, &size, nullptr);
	if (status != 0) {
		CA_BLOG(LOG_ERROR, "Error in %s: %s", "AudioConverterGetPropertyInfo(magic_cookie)",
			ca_error_text(status).c_str());
		return false;
	}
	if (!size) {
		CA_BLOG(LOG_WARNING, "Got 0 data size info for magic_cookie");
		return false;
	}

	std::vector<uint8_t> cookie;
	try {
		cookie.resize(size);
	} catch (const std::bad_alloc &) {
		CA_BLOG(LOG_ERROR, "Could not allocate extra data buffer");
		return false;
	}
	status = ca.AudioConverterGetProperty(ca_enc->converter, id, &size, cookie.data());
	if (status != 0) {
		CA_BLOG(LOG_ERROR, "Error in %s: %s", "AudioConverterGetProperty(magic_cookie)",
			ca_error_text(status).c_str());
		return false;
	}
	// The fetch writes the size again, so it is checked a second time.
	if (!size) {
		CA_BLOG(LOG_WARNING, "Got 0 data size for magic_cookie");
		return false;
	}
	// Cuts the buffer to the bytes really delivered, so the parser does not see the zero padding.
	// The minimum keeps a larger reported size from growing it.
	cookie.resize(std::min<size_t>(size, cookie.size()));
	return ca_parse_cookie(cookie.data(), cookie.size(), ca_enc->extra_data);
}

bool aac_extra_data(void *data, uint8_t **extra_data, size_t *size)
{
	auto *ca_enc = static_cast<ca_encoder *>(data);
	// The cookie is read on the first request and kept. If that yields nothing, the next request
	// tries again.
	if (ca_enc->extra_data.empty())
		read_cookie(ca_enc);
	if (ca_enc->extra_data.empty())
		return false;
	*extra_data = ca_enc->extra_data.data();
	*size = ca_enc->extra_data.size();
	// The caller receives a pointer into the record, which keeps ownership; it must not outlive
	// the encoder.
	return true;
}

// The bitrate is in kilobits per second, as aac_create multiplies it by 1000. The rate of 0
// selects the input's rate.
void aac_defaults(vek_data_t *settings)
{
	vek_data_set_default_int(settings, "samplerate", 0);
	vek_data_set_default_int(settings, "bitrate", ca_default_bitrate());
	vek_data_set_default_bool(settings, "allow he-aac", true);
}

} // namespace

bool vek_module_load(void)
{
	if (!load_core_audio_toolbox()) {
		CA_CO_LOG(LOG_WARNING,
			  "CoreAudio AAC encoder not installed on the system or couldn't "
			  "be loaded");
		// A missing library is not a module failure: the module stays loaded and simply registers
		// no encoder.
		return true;
	}

	CA_CO_LOG(LOG_INFO, "Adding CoreAudio AAC encoder");

	// Zeroed first, so callbacks that are not assigned below stay null.
	struct vek_encoder_info aac = {};
	aac.id = "CoreAudio_AAC";
	aac.type = VEK_ENCODER_AUDIO;
	aac.codec = "AAC";
	aac.get_name = aac_get_name;
	aac.create = aac_create;
	aac.destroy = aac_destroy;
	aac.encode = aac_encode;
	aac.get_frame_size = aac_frame_size;
	aac.get_defaults = aac_defaults;
	aac.get_properties = aac_properties;
	aac.get_extra_data = aac_extra_data;
	aac.get_audio_info = aac_audio_info;
	vek_register_encoder(&aac);
	return true;
}

// Encoders must be destroyed before this runs, because aac_destroy still calls into the library.
void vek_module_unload(void)
{
	unload_core_audio_toolbox();
}

const char *vek_module_description(void)
{
	return "Apple CoreAudio based encoder";
}
