/* Capture cards with a hardware H.264 encoder as the core's video encoder
 * kinds. create, destroy and get_video_info run on the core's control
 * threads, encode on its video output thread; an update of an active
 * encoder changes nothing, so the configuration never moves under a
 * running encode and the instance needs no lock. */

#include "dshow-encoder-parts.hpp"
#include "dshow-input.hpp"

#include <dshow-encoder.hpp>

#include <util/base.h>

#include <new>

using namespace DShow;

namespace dshow_input
{

namespace
{

// State of one encoder instance. Update fills `config` and hands it to the card, Encode turns core
// frames into packets, and GetVideoInfo and GetExtraData read or set the rest. `deviceText` is
// kept as a bare pointer, so it must outlive the instance; both create functions pass a string
// literal.
struct DShowEncoder {
	vek_encoder_t *encoder;
	VideoEncoder videoEncoder;
	VideoEncoderConfig config;
	const wchar_t *deviceText;
	// Set by GetVideoInfo. While it is zero, Encode hands the card null planes with zero sizes.
	int inputIsI420 = 0;
	// Length of one frame in 100 ns units; zero when the frame rate is zero, which the divisions
	// in Encode check for.
	int64_t frameInterval = 0;
	bool first = true;
	std::vector<uint8_t> packetBuffer; /* the first packet without its header */
	std::vector<uint8_t> header;       /* SPS and PPS with their start codes */

	DShowEncoder(vek_encoder_t *encoder_, const wchar_t *text)
	    : encoder(encoder_), deviceText(text)
	{
	}

	bool Update(vek_data_t *settings);
	bool Encode(struct encoder_frame *frame, struct encoder_packet *packet, bool *received);
};

// Picks the first enumerated encoder whose name contains `deviceText`; when none does, name and
// path go to SetConfig empty. Callers must make sure the encoder is not active, since the header
// and packet buffer are cleared here.
bool DShowEncoder::Update(vek_data_t *settings)
{
	DShow::DeviceId device;
	std::vector<DShow::DeviceId> devices;
	VideoEncoder::EnumEncoders(devices);
	for (const auto &d : devices) {
		if (d.name.find(deviceText) != std::wstring::npos) {
			device = d;
			break;
		}
	}

	// 30 fps stands in when the encoder has no video output to ask.
	uint32_t num = 30, den = 1;
	video_t *video = vek_encoder_video(encoder);
	if (const struct video_output_info *voi = video ? video_output_get_info(video) : nullptr) {
		num = voi->fps_num;
		den = voi->fps_den;
	}
	// Multiplied in 64 bits before dividing: 30/1 gives 333333, and 60000/1001 gives 166833.
	frameInterval = num ? (int64_t)den * 10000000LL / num : 0;

	const long long keyint = vek_data_get_int(settings, "keyint_sec");
	config.fpsNumerator = (int32_t)num;
	config.fpsDenominator = (int32_t)den;
	config.bitrate = (int32_t)vek_data_get_int(settings, "bitrate");
	// Seconds become frames, with a setting of 0 counting as 2 seconds: at 30000/1001 that is 2 *
	// 30000 / 1001 = 59.
	config.keyframeInterval = den ? (int32_t)((keyint ? keyint : 2) * num / den) : 0;
	config.name = device.name;
	config.path = device.path;

	uint32_t cx, cy;
	// The same rule as in GetVideoInfo, so the configured size agrees with the size the core is
	// asked to scale to.
	EncoderOutputSize(vek_encoder_get_width(encoder), vek_encoder_get_height(encoder), cx, cy);
	config.cx = (int32_t)cx;
	config.cy = (int32_t)cy;

	// A new configuration means new parameter sets, so the next packet is split again and
	// GetExtraData reports nothing until then.
	first = true;
	packetBuffer.clear();
	header.clear();

	blog(LOG_DEBUG,
	     "dshow-input-encoder:\n"
	     "\tencoder: %s\n"
	     "\twidth:   %d\n"
	     "\theight:  %d\n"
	     "\tfps_num: %d\n"
	     "\tfps_den: %d",
	     Utf8(config.name).c_str(), config.cx, config.cy, (int)num, (int)den);
	return videoEncoder.SetConfig(config);
}

// Returns false only when the card's encode call fails. A call that yields no packet returns true
// and leaves `*received` untouched, so the caller has to preset it.
bool DShowEncoder::Encode(struct encoder_frame *frame, struct encoder_packet *packet,
			  bool *received)
{
	const uint8_t *planes[8] = {};
	uint32_t sizes[8] = {};
	if (inputIsI420) {
		const uint32_t cy = (uint32_t)config.cy;
		/* the card takes Y, V, U */
		planes[0] = frame->data[0];
		planes[1] = frame->data[2];
		planes[2] = frame->data[1];
		// Size is lines times line size, and the chroma planes have half the lines: for 1280 x 720
		// with line sizes 1280 and 640 that is 921600 bytes, then 230400 for each chroma plane.
		sizes[0] = cy * frame->linesize[0];
		sizes[1] = cy * frame->linesize[2] / 2;
		sizes[2] = cy * frame->linesize[1] / 2;
	}

	// The core counts frames while the card wants times: with an interval of 333333, pts 3 runs
	// from 999999 to 1333332.
	const int64_t start = frameInterval * frame->pts;
	EncoderPacket out;
	bool gotSample = false;
	if (!videoEncoder.Encode(planes, sizes, start, start + frameInterval, out, gotSample))
		return false;
	if (!gotSample || !out.data || !out.size)
		return true;

	// Nothing is copied here: the packet points at the bytes the library returned.
	packet->data = const_cast<uint8_t *>(out.data);
	packet->size = out.size;
	packet->type = VEK_ENCODER_VIDEO;
	// The way back from time to frame count: 999999 / 333333 is 3 again.
	packet->pts = frameInterval ? out.timestamp / frameInterval : 0;
	packet->dts = frameInterval ? out.decodeTimestamp / frameInterval : 0;
	// Judged on the complete output, before the parameter sets are taken out of the first packet.
	packet->keyframe = vek_avc_keyframe(out.data, out.size);

	if (first) {
		first = false;
		// The parameter sets move to `header` for GetExtraData. The remaining bytes live in a
		// member because the packet still points at them after this call returns.
		SplitParameterSets(out.data, out.size, header, packetBuffer);
		packet->data = packetBuffer.data();
		packet->size = packetBuffer.size();
	}
	*received = true;
	return true;
}

// Shared by both create functions, which differ just in the text looked for in the device name.
// Running out of memory is logged and gives null instead of letting the exception reach the core.
void *CreateEncoder(vek_data_t *settings, vek_encoder_t *encoder, const wchar_t *text)
{
	DShowEncoder *enc = nullptr;
	try {
		enc = new DShowEncoder(encoder, text);
	} catch (const std::bad_alloc &) {
		blog(LOG_ERROR, "Could not create DirectShow encoder '%s': %s",
		     vek_encoder_get_name(encoder), "out of memory");
		return nullptr;
	}
	if (!vek_encoder_active(encoder))
		enc->Update(settings);
	return enc;
}

void *CreateC985(vek_data_t *settings, vek_encoder_t *encoder)
{
	return CreateEncoder(settings, encoder, L"C985");
}

void *CreateC353(vek_data_t *settings, vek_encoder_t *encoder)
{
	return CreateEncoder(settings, encoder, L"C353");
}

void DestroyEncoder(void *data)
{
	delete static_cast<DShowEncoder *>(data);
}

bool UpdateEncoder(void *data, vek_data_t *settings)
{
	auto *enc = static_cast<DShowEncoder *>(data);
	if (vek_encoder_active(enc->encoder))
		return true;
	return enc->Update(settings);
}

bool EncodeFrame(void *data, struct encoder_frame *frame, struct encoder_packet *packet,
		 bool *received)
{
	return static_cast<DShowEncoder *>(data)->Encode(frame, packet, received);
}

void GetEncoderDefaults(vek_data_t *settings)
{
	// Equals the lower bound of the property below, so the default is a value the user interface
	// can show.
	vek_data_set_default_int(settings, "bitrate", 1000);
}

vek_properties_t *GetEncoderProperties(void *)
{
	vek_properties_t *ppts = vek_properties_create();
	vek_properties_add_int(ppts, "bitrate", vek_module_text("Bitrate"), 1000, 60000, 1);
	return ppts;
}

// Succeeds once the first packet has been split, so extra data cannot be had before encoding
// starts. The pointer refers to the instance's own vector and goes stale when Update or destroy
// runs.
bool GetExtraData(void *data, uint8_t **extra, size_t *size)
{
	auto *enc = static_cast<DShowEncoder *>(data);
	*extra = enc->header.data();
	*size = enc->header.size();
	return !enc->header.empty();
}

// Tells the core which frames to deliver. I420 at one of the two card sizes passes unchanged;
// anything else is rewritten to I420 at the nearer shape, for example 1920 x 1080 to 1280 x 720.
void GetVideoInfo(void *data, struct video_scale_info *info)
{
	auto *enc = static_cast<DShowEncoder *>(data);
	// Set ahead of the early return because both paths end in I420, the layout Encode relies on.
	enc->inputIsI420 = 1;
	if (info->format == VIDEO_FORMAT_I420 && ((info->width == 1280 && info->height == 720) ||
						  (info->width == 1024 && info->height == 768)))
		return;
	info->format = VIDEO_FORMAT_I420;
	info->range = VIDEO_RANGE_DEFAULT;
	info->colorspace = VIDEO_CS_DEFAULT;
	// Width and height serve as input and output at once; this works because the inputs are passed
	// by value.
	EncoderOutputSize(info->width, info->height, info->width, info->height);
}

const char *GetC985Name(void *)
{
	return vek_module_text("Encoder.C985");
}

const char *GetC353Name(void *)
{
	return vek_module_text("Encoder.C353");
}

void RegisterEncoder(const char *id, const char *(*getName)(void *),
		     void *(*create)(vek_data_t *, vek_encoder_t *))
{
	// Zeroed first, so callbacks not set below stay null.
	struct vek_encoder_info info = {};
	info.id = id;
	info.type = VEK_ENCODER_VIDEO;
	info.codec = "h264";
	info.get_name = getName;
	info.create = create;
	info.destroy = DestroyEncoder;
	info.encode = EncodeFrame;
	info.get_defaults = GetEncoderDefaults;
	info.get_properties = GetEncoderProperties;
	info.update = UpdateEncoder;
	info.get_extra_data = GetExtraData;
	info.get_video_info = GetVideoInfo;
	vek_register_encoder(&info);
}

} // namespace

// An encoder kind is registered only when a matching card is enumerated at this moment; a card
// plugged in later has no kind until this runs again.
void RegisterDShowEncoders()
{
	std::vector<DShow::DeviceId> devices;
	VideoEncoder::EnumEncoders(devices);
	bool c985 = false;
	for (const auto &d : devices) {
		if (!c985 && d.name.find(L"C985") != std::wstring::npos) {
			RegisterEncoder("dshow_c985_h264", GetC985Name, CreateC985);
			c985 = true;
		} else if (d.name.find(L"C353") != std::wstring::npos) {
			RegisterEncoder("dshow_c353_h264", GetC353Name, CreateC353);
		}
	}
}

} // namespace dshow_input
