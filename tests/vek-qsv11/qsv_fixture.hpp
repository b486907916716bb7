#pragma once

/* The Quick Sync tests' fixture: the test runtime's controls, the module's
 * platform questions answered, a core with the tests' module loaded, the
 * test pictures, and the decoding of what the kinds return. */

#include "../encoder-plugins/plugin_fixture.hpp"
#include "mfx-test-runtime.h"
#include "qsv-va.h"

#include <vek-internal.h>
#include <vek-output-internal.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace qsv_test
{

using core_test::LogCapture;
using namespace plugin_test;

/* The test runtime's controls, from the copy the module opens. */
struct Runtime {
	mfxtest_reset_t reset;
	mfxtest_accept_t accept;
	mfxtest_set_version_t set_version;
	mfxtest_fail_t fail;
	mfxtest_busy_t busy;
	mfxtest_unfinished_t unfinished;
	mfxtest_keep_locked_t keep_locked;
	mfxtest_calls_t calls;
	qsv_va_calls va;
	mfxtest_va_displays_t va_displays;
	mfxtest_va_last_node_t va_last_node;
};

inline Runtime &runtime()
{
	static Runtime r = [] {
		Runtime out = {};
		void *lib = dlopen(MFX_RUNTIME, RTLD_NOW);
		if (!lib)
			return out;
		out.reset = reinterpret_cast<mfxtest_reset_t>(dlsym(lib, "mfxtest_reset"));
		out.accept = reinterpret_cast<mfxtest_accept_t>(dlsym(lib, "mfxtest_accept"));
		out.set_version =
		    reinterpret_cast<mfxtest_set_version_t>(dlsym(lib, "mfxtest_set_version"));
		out.fail = reinterpret_cast<mfxtest_fail_t>(dlsym(lib, "mfxtest_fail"));
		out.busy = reinterpret_cast<mfxtest_busy_t>(dlsym(lib, "mfxtest_busy"));
		out.unfinished =
		    reinterpret_cast<mfxtest_unfinished_t>(dlsym(lib, "mfxtest_unfinished"));
		out.keep_locked =
		    reinterpret_cast<mfxtest_keep_locked_t>(dlsym(lib, "mfxtest_keep_locked"));
		out.calls = reinterpret_cast<mfxtest_calls_t>(dlsym(lib, "mfxtest_calls"));
		out.va.get_display = reinterpret_cast<mfxtest_va_get_display_t>(
		    dlsym(lib, "mfxtest_va_get_display"));
		out.va.initialize =
		    reinterpret_cast<mfxtest_va_initialize_t>(dlsym(lib, "mfxtest_va_initialize"));
		out.va.terminate =
		    reinterpret_cast<mfxtest_va_terminate_t>(dlsym(lib, "mfxtest_va_terminate"));
		out.va.error_text =
		    reinterpret_cast<mfxtest_va_error_text_t>(dlsym(lib, "mfxtest_va_error_text"));
		out.va_displays =
		    reinterpret_cast<mfxtest_va_displays_t>(dlsym(lib, "mfxtest_va_displays"));
		out.va_last_node =
		    reinterpret_cast<mfxtest_va_last_node_t>(dlsym(lib, "mfxtest_va_last_node"));
		return out;
	}();
	return r;
}

/* The processor the module sees: Intel of this family and model, or
 * another vendor for model 0. */
inline unsigned cpu_model = 78;
inline unsigned cpu_family = 6;

inline void fake_cpuid(unsigned leaf, unsigned regs[4])
{
	if (leaf == 0) {
		const char *vendor = cpu_model ? "GenuineIntel" : "AuthenticAMD";
		regs[0] = 1;
		memcpy(&regs[1], vendor, 4);
		memcpy(&regs[3], vendor + 4, 4);
		memcpy(&regs[2], vendor + 8, 4);
		return;
	}
	/* family 15 and above carry the rest in the extended family */
	const unsigned base = cpu_family < 15 ? cpu_family : 15;
	regs[0] = (base << 8) | ((cpu_family - base) << 20) | ((cpu_model >> 4) << 16) |
		  ((cpu_model & 0xF) << 4);
	regs[1] = regs[2] = regs[3] = 0;
}

inline bool windows8 = true;
inline bool fake_windows8()
{
	return windows8;
}

/* Answers the module's platform questions from the variables above. */
inline void install_seams()
{
	void *module = dlopen(QSV_TEST_PLUGINS "/vek-qsv11.so", RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(module, nullptr);
	auto **win8 = static_cast<bool (**)()>(dlsym(module, "qsv_windows8_or_later"));
	auto **cpuid = static_cast<void (**)(unsigned, unsigned *)>(dlsym(module, "qsv_cpuid"));
	ASSERT_NE(win8, nullptr);
	ASSERT_NE(cpuid, nullptr);
	*win8 = fake_windows8;
	*cpuid = fake_cpuid;
	dlclose(module);
}

inline std::vector<std::string> registered_encoders()
{
	std::vector<std::string> ids;
	const char *id = nullptr;
	for (size_t i = 0; vek_enum_encoder_types(i, &id); i++)
		if (strncmp(id, "vek_qsv11", 9) == 0)
			ids.push_back(id);
	return ids;
}

const mfxIMPL d3d11_any = MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11;
const mfxIMPL d3d9_any = MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D9;
const mfxIMPL vaapi_any = MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI;

/* A core with the tests' module on the test runtime, which accepts every
 * hardware implementation through either device kind and reports 1.35. */
struct Qsv : Plugins {
	std::vector<vek_encoder_t *> encoders;

	void SetUp() override
	{
		ASSERT_NE(runtime().reset, nullptr);
		cpu_model = 78;
		cpu_family = 6;
		windows8 = true;
		unsetenv("D3D11GL_TEST_ADAPTERS");
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-qsv-test", nullptr));
		runtime().reset();
		accept();
		ASSERT_TRUE(load_plugin("vek-qsv11", QSV_TEST_PLUGINS));
		install_seams();
	}
	void TearDown() override
	{
		for (vek_encoder_t *encoder : encoders)
			vek_encoder_release(encoder);
		Plugins::TearDown();
		unsetenv("D3D11GL_TEST_ADAPTERS");
	}

	/* What the runtime takes from the module's load on. */
	virtual void accept() { accept_all(); }

	static void accept_all()
	{
		std::vector<mfxIMPL> all;
		for (mfxIMPL hw : {MFX_IMPL_HARDWARE_ANY, MFX_IMPL_HARDWARE, MFX_IMPL_HARDWARE2,
				   MFX_IMPL_HARDWARE3, MFX_IMPL_HARDWARE4})
			for (mfxIMPL via : {MFX_IMPL_VIA_D3D11, MFX_IMPL_VIA_D3D9})
				all.push_back(hw | via);
		runtime().accept(all.data(), static_cast<int>(all.size()));
	}

	/* The kind's instance made as an output starting would make it; null
	 * when create refused. */
	vek_encoder_t *create(const char *id, const char *json = "{}")
	{
		vek_data_t *settings = vek_data_create_from_json(json);
		vek_encoder_t *encoder =
		    vek_video_encoder_create(id, "qsv test", settings, nullptr);
		vek_data_release(settings);
		if (!encoder)
			return nullptr;
		encoders.push_back(encoder);
		vek_encoder_set_video(encoder, video);
		return encoder_initialize(encoder) ? encoder : nullptr;
	}
};

/* Small, so that the runtime's encodes stay quick; 90 rows are not a
 * multiple of 16, so the surfaces are cropped. */
constexpr uint32_t width = 160, height = 90;

/* An asymmetric NV12 picture per frame number: the top half's luma follows
 * the number, a bright block sits in the top-left corner, and the chroma
 * planes differ so a swap would show. */
struct Picture {
	std::vector<uint8_t> y, uv;

	explicit Picture(unsigned number)
	    : y(static_cast<size_t>(width) * height), uv(static_cast<size_t>(width) * height / 2)
	{
		for (uint32_t r = 0; r < height; r++)
			for (uint32_t c = 0; c < width; c++) {
				uint8_t v =
				    r < height / 2 ? static_cast<uint8_t>(20 + 5 * number) : 180;
				if (r < 18 && c < 32)
					v = 250;
				y[static_cast<size_t>(r) * width + c] = v;
			}
		for (uint32_t r = 0; r < height / 2; r++)
			for (uint32_t c = 0; c < width / 2; c++) {
				uv[static_cast<size_t>(r) * width + 2 * c] =
				    r < 9 && c < 16 ? 60 : 100;
				uv[static_cast<size_t>(r) * width + 2 * c + 1] = 160;
			}
	}
};

struct Out {
	bool ok = false;
	bool received = false;
	bool keyframe = false;
	int priority = -1;
	int64_t pts = 0, dts = 0;
	std::vector<uint8_t> data;
};

inline Out encode(vek_encoder_t *encoder, unsigned number, int64_t pts)
{
	Picture picture(number);
	encoder_frame frame = {};
	frame.data[0] = picture.y.data();
	frame.data[1] = picture.uv.data();
	frame.linesize[0] = width;
	frame.linesize[1] = width;
	frame.frames = 1;
	frame.pts = pts;
	encoder_packet packet = {};
	Out out;
	out.ok = encoder->impl.encode(encoder->context.data, &frame, &packet, &out.received);
	if (out.ok && out.received) {
		out.keyframe = packet.keyframe;
		out.priority = packet.priority;
		out.pts = packet.pts;
		out.dts = packet.dts;
		out.data.assign(packet.data, packet.data + packet.size);
	}
	return out;
}

inline std::vector<uint8_t> extra_data_of(vek_encoder_t *encoder)
{
	uint8_t *extra = nullptr;
	size_t size = 0;
	if (!encoder->impl.get_extra_data(encoder->context.data, &extra, &size))
		return {};
	return std::vector<uint8_t>(extra, extra + size);
}

/* Frames 0 to count - 1 at pts 0 to count - 1: the packets that came out,
 * none if an encode failed. */
inline std::vector<Out> encode_frames(vek_encoder_t *encoder, unsigned count)
{
	std::vector<Out> packets;
	for (unsigned i = 0; i < count; i++) {
		Out out = encode(encoder, i, i);
		EXPECT_TRUE(out.ok) << i;
		if (!out.ok)
			return {};
		if (out.received)
			packets.push_back(out);
	}
	return packets;
}

/* The NAL unit types of an Annex B packet, and the header byte of its
 * first slice (0 without one). */
struct Units {
	std::vector<int> types;
	uint8_t slice_header = 0;
};

inline Units units_of(const std::vector<uint8_t> &data)
{
	Units units;
	for (size_t i = 0; i + 3 < data.size(); i++) {
		if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
			continue;
		const uint8_t header = data[i + 3];
		units.types.push_back(header & 0x1F);
		if (!units.slice_header && ((header & 0x1F) == 1 || (header & 0x1F) == 5))
			units.slice_header = header;
		i += 3;
	}
	return units;
}

/* A decoded picture: its pts, size, and its PSNR in dB over the three
 * planes against the picture of the frame number its pts names. */
struct Decoded {
	int64_t pts;
	int width, height;
	double psnr;
	/* the luma plane, rows packed */
	std::vector<uint8_t> y;
};

inline double psnr_against(const AVFrame *frame, const Picture &picture)
{
	double sum = 0;
	size_t count = 0;
	auto add = [&](int a, int b) {
		sum += static_cast<double>((a - b) * (a - b));
		count++;
	};
	for (uint32_t r = 0; r < height; r++)
		for (uint32_t c = 0; c < width; c++)
			add(frame->data[0][r * frame->linesize[0] + c], picture.y[r * width + c]);
	for (uint32_t r = 0; r < height / 2; r++)
		for (uint32_t c = 0; c < width / 2; c++) {
			add(frame->data[1][r * frame->linesize[1] + c],
			    picture.uv[r * width + 2 * c]);
			add(frame->data[2][r * frame->linesize[2] + c],
			    picture.uv[r * width + 2 * c + 1]);
		}
	const double mse = sum / static_cast<double>(count);
	return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

/* Sends packets to a decoder and collects its pictures in display order. */
struct H264Decoder {
	AVCodecContext *ctx = nullptr;
	AVFrame *frame = av_frame_alloc();
	AVPacket *packet = av_packet_alloc();
	std::vector<Decoded> pictures;
	bool failed = false;

	/* Annex B parameter sets or a container's avcC record */
	explicit H264Decoder(const std::vector<uint8_t> &extra_data)
	{
		const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
		ctx = avcodec_alloc_context3(codec);
		ctx->extradata = static_cast<uint8_t *>(
		    av_mallocz(extra_data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
		memcpy(ctx->extradata, extra_data.data(), extra_data.size());
		ctx->extradata_size = static_cast<int>(extra_data.size());
		failed = avcodec_open2(ctx, codec, nullptr) < 0;
	}
	~H264Decoder()
	{
		av_packet_free(&packet);
		av_frame_free(&frame);
		avcodec_free_context(&ctx);
	}

	void send(const uint8_t *data, size_t size, int64_t pts, int64_t dts)
	{
		av_new_packet(packet, static_cast<int>(size));
		memcpy(packet->data, data, size);
		packet->pts = pts;
		packet->dts = dts;
		failed |= avcodec_send_packet(ctx, packet) < 0;
		av_packet_unref(packet);
		receive();
	}
	std::vector<Decoded> finish()
	{
		avcodec_send_packet(ctx, nullptr);
		receive();
		return pictures;
	}
	void receive()
	{
		while (avcodec_receive_frame(ctx, frame) == 0) {
			const int64_t pts = frame->best_effort_timestamp;
			const double psnr =
			    frame->format == AV_PIX_FMT_YUV420P &&
				    frame->width == static_cast<int>(width) &&
				    frame->height == static_cast<int>(height)
				? psnr_against(frame, Picture(static_cast<unsigned>(pts)))
				: 0;
			Decoded d{pts, frame->width, frame->height, psnr, {}};
			for (int r = 0; r < frame->height; r++)
				d.y.insert(d.y.end(), frame->data[0] + r * frame->linesize[0],
					   frame->data[0] + r * frame->linesize[0] + frame->width);
			pictures.push_back(std::move(d));
			av_frame_unref(frame);
		}
	}
};

/* The kind's stream as a player gets it: its headers, then its packets. */
inline std::vector<Decoded> decode(const std::vector<uint8_t> &headers,
				   const std::vector<Out> &packets)
{
	H264Decoder decoder(headers);
	EXPECT_FALSE(decoder.failed);
	for (const Out &p : packets)
		decoder.send(p.data.data(), p.data.size(), p.pts, p.dts);
	EXPECT_FALSE(decoder.failed) << "the decoder refused a packet";
	return decoder.finish();
}

/* Each packet's picture decodes to the frame its pts names, at the size
 * and within the stand-in's quality, in display order. */
inline void expect_pictures(const std::vector<Decoded> &decoded, const std::vector<int64_t> &pts,
			    double min_psnr = 35)
{
	std::vector<int64_t> shown;
	for (const Decoded &d : decoded) {
		shown.push_back(d.pts);
		EXPECT_EQ(d.width, static_cast<int>(width));
		EXPECT_EQ(d.height, static_cast<int>(height));
		EXPECT_GE(d.psnr, min_psnr) << "frame " << d.pts;
	}
	std::vector<int64_t> sorted = pts;
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(shown, sorted);
}

inline std::vector<int64_t> pts_of(const std::vector<Out> &packets)
{
	std::vector<int64_t> pts;
	for (const Out &p : packets)
		pts.push_back(p.pts);
	return pts;
}

/* The stream's SPS and PPS, start codes included, as the kind's extra
 * data holds them. */
inline void expect_parameter_sets(const std::vector<uint8_t> &headers, uint8_t profile_idc)
{
	ASSERT_GT(headers.size(), 12u);
	const std::vector<uint8_t> sps_start = {0, 0, 0, 1, 0x67};
	EXPECT_TRUE(std::equal(sps_start.begin(), sps_start.end(), headers.begin()));
	EXPECT_EQ(headers[5], profile_idc);
	EXPECT_EQ(units_of(headers).types, (std::vector<int>{7, 8}));
}

/* The last line of the runtime's record that starts with `call`. */
inline std::string last_call(const char *call)
{
	const std::string calls = runtime().calls();
	const size_t at = calls.rfind(std::string("\n") + call);
	const size_t start =
	    at == std::string::npos ? (calls.rfind(call, 0) == 0 ? 0 : at) : at + 1;
	if (start == std::string::npos)
		return {};
	return calls.substr(start, calls.find('\n', start) - start);
}

inline bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

} // namespace qsv_test
