/* NVIDIA's encoder on the test runtime: the presence probe with the
 * registration it decides, and the kinds driven through libavcodec, whose
 * calls reach the runtime as they would reach the vendor's. */

#include "../encoder-plugins/plugin_fixture.hpp"
#include "encoders/common/ffmpeg-video-encoder.h"
#include "nvenc_fixture.hpp"
#include "encoders/nvenc/nvenc.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <dlfcn.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

using core_test::LogCapture;
using namespace plugin_test;
using namespace nvenc_test;

namespace
{

// Exercises the NVENC encoder kinds against a runtime that stands in for NVIDIA's: whether the
// probe finds them, what gets registered, and what encoding through libavcodec produces. Generated
// pictures carry known plane averages, and the runtime writes those averages into each coded unit,
// so a packet can be matched to its source picture. The fixture resets the shared runtime before
// each test and registers the kinds directly; the probe test restarts the program core and
// registers through the probe instead. Tests then read back the runtime's call log and last
// parameters. This pointer keeps the library lookup so that a replaced hook can be put back.
const AVCodec *(*const real_nvenc_find)(const char *) = nvenc_find_encoder;
const AVCodec *find_no_nvenc(const char *name)
{
	// Hides names containing "nvenc" and passes other lookups on, so the library looks as if it
	// were built without these encoders.
	return strstr(name, "nvenc") ? nullptr : real_nvenc_find(name);
}

/* NV12 with a bright block in the top-left corner and a top half that
 * differs from the bottom, chroma differing the same way. */
/* NV12, or P010 when wide (each sample in the top bits of 16), with a
 * bright block in the top-left corner and a top half that differs from the
 * bottom, chroma differing the same way. */
struct NvPicture {
	int width, height, bytes;
	std::vector<uint8_t> y, uv;
	// Rounded averages of Y, U and V in that order, in 8-bit units even for a wide picture.
	unsigned means[3] = {};

	// Sizes are in bytes: the chroma plane holds half as many samples as luma, U and V
	// interleaved. The quarter and half divisions expect a width and height that divide by four.
	NvPicture(int w, int h, int shade, bool wide = false)
	    : width(w), height(h), bytes(wide ? 2 : 1), y((size_t)w * h * bytes),
	      uv((size_t)w * h / 2 * bytes)
	{
		double sums[3] = {};
		for (int r = 0; r < h; r++)
			for (int x = 0; x < w; x++) {
				// The cast wraps above 255: shade 230 gives 290, stored as 34. The sums add the
				// stored value, so the means still describe the picture.
				uint8_t v = (uint8_t)(r < h / 2 ? 60 + shade : 150);
				if (r < h / 4 && x < w / 4)
					v = 235;
				put(y, (size_t)r * w + x, v);
				sums[0] += v;
			}
		for (int r = 0; r < h / 2; r++)
			for (int x = 0; x < w / 2; x++) {
				const uint8_t u = (uint8_t)(r < h / 4 ? 90 : 140);
				const uint8_t v = (uint8_t)(r < h / 4 ? 200 - shade : 110);
				// A chroma row is w samples long, with U at even and V at odd positions, so the
				// row offset uses w just as in luma.
				put(uv, (size_t)r * w + 2 * x, u);
				put(uv, (size_t)r * w + 2 * x + 1, v);
				sums[1] += u;
				sums[2] += v;
			}
		// Adding 0.5 rounds to nearest. A 64x48 picture of shade 0 has 192 samples of 235, 1344 of
		// 60 and 1536 of 150: 356160 / 3072 = 115.94, giving 116. Its chroma means are 115 and
		// 155.
		means[0] = (unsigned)(sums[0] / ((double)w * h) + 0.5);
		means[1] = (unsigned)(sums[1] / ((double)w * h / 4) + 0.5);
		means[2] = (unsigned)(sums[2] / ((double)w * h / 4) + 0.5);
	}

	// The index counts samples, not bytes. In the wide form 235 becomes 0xEB00, which leaves the
	// low bits zero and keeps the value's 8-bit scale in the top byte.
	void put(std::vector<uint8_t> &plane, size_t index, uint8_t v)
	{
		if (bytes == 1) {
			plane[index] = v;
		} else {
			const uint16_t wide = (uint16_t)(v << 8);
			memcpy(&plane[2 * index], &wide, 2);
		}
	}

	/* What the runtime writes into a picture's unit for this input. */
	std::string payload(int number) const
	{
		return "frame=" + std::to_string(number) + " y=" + std::to_string(means[0]) +
		       " u=" + std::to_string(means[1]) + " v=" + std::to_string(means[2]);
	}

	// The result points into this picture's vectors and owns nothing, so the picture must outlive
	// its use. Both planes have the same stride in bytes, because a chroma row holds w/2 pairs.
	encoder_frame frame(int64_t pts)
	{
		encoder_frame f = {};
		f.data[0] = y.data();
		f.data[1] = uv.data();
		f.linesize[0] = f.linesize[1] = (uint32_t)(width * bytes);
		f.frames = 1;
		f.pts = pts;
		return f;
	}
};

// An encoder packet with its bytes copied out, so it stays valid whatever the encoder does with
// its own buffer on the next call.
struct NvPacket {
	int64_t pts, dts;
	bool keyframe;
	std::string data;
};

struct FFmpegNvenc : Plugins {
	// Fetched through get() and not owned by the fixture, so settings made in one test can outlast
	// it unless they are cleared.
	NvRuntime &rt = NvRuntime::get();
	Layer layer;

	// The runtime's entry points are checked before they are called; a failed ASSERT leaves SetUp
	// at that point. Registration comes last, once the runtime, the layer and the adapter variable
	// are in place.
	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-nvenc-test", nullptr));
		ASSERT_TRUE(rt.reset && rt.fail_cuda_init) << "test runtime not loaded";
		ASSERT_TRUE(layer.calls);
		rt.reset();
		rt.fail_cuda_init(0);
		layer.reset();
		setenv(layer_adapters, "NVIDIA Test|0x10DE|0x2484|1073741824|0", 1);
		ffmpeg_nvenc_register(true, true, true);
	}

	// Puts the lookup hook back even when a test left early through an ASSERT, so the replacement
	// can't leak into the next test.
	void TearDown() override
	{
		nvenc_find_encoder = real_nvenc_find;
		unsetenv(layer_adapters);
		Plugins::TearDown();
	}

	vek_encoder_t *nv_encoder(const char *id, const char *json = "{}")
	{
		return video_encoder(video, id, json);
	}

	// Calls the encoder's function table directly. A true result with nothing added to out is
	// normal: with B-frames and frames in flight, packets come out later than the pictures that
	// went in.
	static bool encode(vek_encoder_t *encoder, NvPicture &pic, int64_t pts,
			   std::vector<NvPacket> &out)
	{
		encoder_frame frame = pic.frame(pts);
		encoder_packet packet = {};
		bool received = false;
		const bool ok =
		    encoder->impl.encode(encoder->context.data, &frame, &packet, &received);
		// The string is built from pointer and size because coded data contains zero bytes.
		if (received)
			out.push_back({packet.pts, packet.dts, packet.keyframe,
				       std::string((const char *)packet.data, packet.size)});
		return ok;
	}

	std::string calls() { return rt.calls(); }
};

/* How many pictures the packets decode to, the header given as extra data. */
int decoded_count(AVCodecID id, const std::string &header, const std::vector<NvPacket> &packets)
{
	const AVCodec *codec = avcodec_find_decoder(id);
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	// The context frees its extradata with the libav allocator, so it must come from av_mallocz.
	// The 64 zeroed bytes are the padding decoders may read past the end; extradata_size leaves
	// them out.
	ctx->extradata = static_cast<uint8_t *>(av_mallocz(header.size() + 64));
	memcpy(ctx->extradata, header.data(), header.size());
	ctx->extradata_size = (int)header.size();
	int count = 0;
	if (avcodec_open2(ctx, codec, nullptr) == 0) {
		AVPacket *pkt = av_packet_alloc();
		AVFrame *frame = av_frame_alloc();
		// One pass more than there are packets: the last sends a null packet, which makes the
		// decoder give up the pictures it still holds for reordering. If the decoder can't be
		// opened the count stays 0.
		for (size_t i = 0; i <= packets.size(); i++) {
			if (i < packets.size()) {
				av_new_packet(pkt, (int)packets[i].data.size());
				memcpy(pkt->data, packets[i].data.data(), packets[i].data.size());
				avcodec_send_packet(ctx, pkt);
				av_packet_unref(pkt);
			} else {
				avcodec_send_packet(ctx, nullptr);
			}
			while (avcodec_receive_frame(ctx, frame) == 0)
				count++;
		}
		av_frame_free(&frame);
		av_packet_free(&pkt);
	}
	avcodec_free_context(&ctx);
	return count;
}

/* The unit types of an H.264 Annex B buffer, in order. */
std::vector<int> nal_types(const std::string &data)
{
	std::vector<int> types;
	// Looks for 00 00 01, which also catches the four-byte start code by its last three bytes. For
	// 00 00 00 01 67 the match is at i = 1 and 0x67 & 0x1F gives type 7. The bound guarantees a
	// header byte after the match, and the skip resumes behind that byte. Data under four bytes
	// gives an empty list.
	for (size_t i = 0; i + 3 < data.size(); i++)
		if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
			types.push_back(data[i + 3] & 0x1F);
			i += 3;
		}
	return types;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Probe and registration */

namespace
{

/* A render node or card of a folder standing in for /sys/class/drm; a null
 * vendor: no PCI device behind it, as for a virtual one. */
struct DrmNode {
	const char *name, *vendor, *device;
};

/* The folder, its ids written as sysfs writes them; removed at the end. */
struct FakeDrm {
	std::filesystem::path root;

	FakeDrm(const std::string &name, const std::vector<DrmNode> &nodes)
	    : root(std::filesystem::temp_directory_path() / ("vek-nvenc-drm-" + name))
	{
		// Clears what an aborted run may have left under the same name, so only the nodes listed
		// here are seen.
		std::filesystem::remove_all(root);
		std::filesystem::create_directories(root);
		for (const DrmNode &node : nodes) {
			const std::filesystem::path dir = root / node.name / "device";
			std::filesystem::create_directories(dir);
			// A node without a vendor still gets its "device" folder, but with no id files in it.
			if (node.vendor) {
				std::ofstream(dir / "vendor") << node.vendor << "\n";
				std::ofstream(dir / "device") << node.device << "\n";
			}
		}
	}
	~FakeDrm() { std::filesystem::remove_all(root); }
};

// Compares against each thread's "comm" entry. Linux cuts these names to 15 characters, so a
// longer name would never match. A thread that ends during the walk reads as an empty name.
bool thread_running(const char *name)
{
	for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
		std::string comm;
		std::getline(std::ifstream(task.path() / "comm"), comm);
		if (comm == name)
			return true;
	}
	return false;
}

} // namespace

TEST_F(FFmpegNvenc, ProbeAndRegistrationAsTable)
{
	struct Case {
		const char *name;
		bool nvenc_in_library;
		std::vector<DrmNode> nodes;
		bool no_folder;
		uint32_t max_version;
		bool supported;
		bool av1;
	};
	// The two nodes have different names so that both can stand in one folder, where 128 and 129
	// are two separate cards.
	const DrmNode intel{"renderD128", "0x8086", "0x9bc4"};
	const DrmNode nvidia{"renderD129", "0x10de", "0x2484"};
	// The version column decides AV1 alone: 0xC0 with a usable card gives it, while 0xBF, one
	// below, still supports NVENC without AV1.
	const Case cases[] = {
	    {"no library encoders", false, {nvidia}, false, 0xC0, false, false},
	    {"excluded device only",
	     true,
	     {intel, {"renderD129", "0x10de", "0x1140"}},
	     false,
	     0xC0,
	     false,
	     false},
	    {"another vendor only", true, {intel}, false, 0xC0, false, false},
	    {"usable after another", true, {intel, nvidia}, false, 0xBF, true, false},
	    {"interface 12.0", true, {nvidia}, false, 0xC0, true, true},
	    {"card node only", true, {{"card0", "0x10de", "0x2484"}}, false, 0xC0, false, false},
	    {"virtual node only",
	     true,
	     {{"renderD128", nullptr, nullptr}},
	     false,
	     0xC0,
	     false,
	     false},
	    {"no render nodes", true, {}, false, 0xC0, false, false},
	    /* no sysfs: the runtime decides */
	    {"no folder", true, {}, true, 0xB1, true, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// SetUp has already registered the kinds, and earlier rows may have too. The restart has
		// to drop them, or the rows that expect nothing registered would fail.
		vek_shutdown();
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-nvenc-probe-test", nullptr));
		rt.reset();
		rt.set_max_version(c.max_version);
		nvenc_find_encoder = c.nvenc_in_library ? real_nvenc_find : find_no_nvenc;
		FakeDrm drm("table", c.nodes);
		// "missing" is never created, so that row passes a path that doesn't exist; the empty
		// string leaves the folder itself.
		const std::string folder = (drm.root / (c.no_folder ? "missing" : "")).string();

		bool h264 = false, hevc = false, av1 = false;
		EXPECT_EQ(nvenc_supported(folder.c_str(), &h264, &hevc, &av1), c.supported);
		EXPECT_EQ(av1, c.av1);
		/* the library finds both names, here and in the program */
		EXPECT_EQ(h264 && hevc, c.nvenc_in_library);
		if (!c.nvenc_in_library) {
			// With no encoder in the library the probe has to stop before it touches the runtime,
			// so the call log stays empty.
			EXPECT_EQ(calls(), "");
		}

		// Capture starts after the direct probe, so the lines searched below come from
		// nvenc_register, which gets the same folder.
		LogCapture log;
		nvenc_register(folder.c_str());
		EXPECT_EQ(log.has(LOG_INFO, "NVENC supported"), c.supported) << log.lines;
		for (const char *id : {"ffmpeg_nvenc", "ffmpeg_hevc_nvenc"}) {
			EXPECT_EQ(registered(id), c.supported) << id;
			/* listed here: no internal bit */
			if (c.supported) {
				EXPECT_EQ(vek_get_encoder_caps(id),
					  (uint32_t)VEK_ENCODER_CAP_DYN_BITRATE);
			}
		}
		// These ids must stay unregistered in every row, including those where NVENC is supported.
		for (const char *id : {"zarvik_nvenc", "zarvik_hevc_nvenc", "zarvik_av1_nvenc"})
			EXPECT_FALSE(registered(id)) << id;
	}
}

/* Probes against the folder and ends the process: 0 when NVENC was found
 * with no graphics thread started. */
[[noreturn]] static void probe_and_exit(const std::string &folder)
{
	bool h264 = false, hevc = false, av1 = false;
	const bool supported = nvenc_supported(folder.c_str(), &h264, &hevc, &av1);
	// The thread check comes first, so a started graphics thread gives 1 even if NVENC was found;
	// 2 means it was not found. _exit skips destructors and exit handlers.
	_exit(thread_running("d3d11-gl") ? 1 : supported ? 0 : 2);
}

/* The probe reads sysfs alone: the graphics layer's thread and its context
 * stay unstarted until a back end is made. */
TEST(NvencProbe, StartsNoGraphicsThread)
{
	// This style runs the test binary again for the child, so threads and state from earlier tests
	// can't affect the result. The child builds the same folder anew and leaves through _exit, so
	// the parent's destructor is what removes it.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	FakeDrm drm("thread", {{"renderD128", "0x10de", "0x2484"}});
	EXPECT_EXIT(probe_and_exit(drm.root.string()), ::testing::ExitedWithCode(0), "");
}

/* ------------------------------------------------------------------------- */
/* The FFmpeg kinds */

TEST_F(FFmpegNvenc, DefaultsAndSheetFollowRateControl)
{
	for (const char *id : {"ffmpeg_nvenc", "ffmpeg_hevc_nvenc"}) {
		SCOPED_TRACE(id);
		vek_data_t *defaults = vek_encoder_defaults(id);
		EXPECT_STREQ(vek_data_get_string(defaults, "profile"),
			     strcmp(id, "ffmpeg_nvenc") == 0 ? "high" : "main");
		EXPECT_STREQ(vek_data_get_string(defaults, "preset2"), "p6");
		EXPECT_EQ(vek_data_get_int(defaults, "bf"), 2);
		vek_data_release(defaults);

		struct Case {
			const char *rc;
			const char *visible; /* of the rate-dependent ones */
		};
		const Case cases[] = {
		    {"CBR", "bitrate preset2 tune "},
		    {"cqp", "cqp preset2 tune "},
		    {"VBR", "bitrate max_bitrate preset2 tune "},
		    {"Lossless", ""},
		};
		for (const Case &c : cases) {
			SCOPED_TRACE(c.rc);
			vek_properties_t *props = vek_get_encoder_properties(id);
			vek_data_t *settings = vek_data_create();
			vek_data_set_string(settings, "rate_control", c.rc);
			// Runs the property's change callback, which sets the visibility read below. Each row
			// starts from a fresh sheet, so no visibility carries over.
			vek_property_modified(vek_properties_get(props, "rate_control"), settings);
			std::string visible, order;
			for (vek_property_t *p = vek_properties_first(props); p;
			     vek_property_next(&p)) {
				const std::string name = vek_property_name(p);
				// Takes hidden properties as well, so the order check covers the whole sheet in
				// every mode.
				order += name + " ";
				// The spaces on both sides make this a whole-word match: "bitrate" finds its own
				// entry and not the tail of "max_bitrate".
				if (strstr(" bitrate max_bitrate cqp preset2 tune ",
					   (" " + name + " ").c_str()) &&
				    vek_property_visible(p))
					visible += name + " ";
			}
			EXPECT_EQ(visible, c.visible);
			EXPECT_EQ(order, "rate_control bitrate max_bitrate cqp keyint_sec preset2 "
					 "tune multipass profile psycho_aq gpu bf ");
			vek_data_release(settings);
			vek_properties_destroy(props);
		}
	}
}

TEST_F(FFmpegNvenc, TenBitAndHdrChecks)
{
	struct Case {
		const char *id;
		video_format format;
		video_colorspace space;
		const char *error; /* null: builds */
	};
	const Case cases[] = {
	    {"ffmpeg_nvenc", VIDEO_FORMAT_P010, VIDEO_CS_709, "NVENC.10bitUnsupported"},
	    {"ffmpeg_nvenc", VIDEO_FORMAT_NV12, VIDEO_CS_2100_PQ, "NVENC.8bitUnsupportedHdr"},
	    {"ffmpeg_hevc_nvenc", VIDEO_FORMAT_I010, VIDEO_CS_709, "NVENC.I010Unsupported"},
	    {"ffmpeg_hevc_nvenc", VIDEO_FORMAT_NV12, VIDEO_CS_2100_HLG, "NVENC.8bitUnsupportedHdr"},
	    {"ffmpeg_hevc_nvenc", VIDEO_FORMAT_P010, VIDEO_CS_2100_PQ, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + get_video_format_name(c.format));
		// The video is opened anew for each row, because the format and colour space come from it
		// and not from the encoder settings.
		open_video(64, 64, 30, 1, c.format, c.space);
		rt.reset();
		LogCapture log;
		vek_encoder_t *encoder = nv_encoder(c.id);
		EXPECT_EQ(encoder_initialize(encoder), c.error == nullptr);
		if (c.error) {
			EXPECT_STREQ(vek_encoder_get_last_error(encoder), c.error);
			EXPECT_TRUE(log.has(LOG_ERROR, std::string("[NVENC encoder] ") + c.error));
			/* refused before any library or runtime call */
			EXPECT_EQ(calls(), "");
		} else {
			NV_ENC_INITIALIZE_PARAMS params;
			NV_ENC_CONFIG config;
			ASSERT_TRUE(rt.last_init(&params, &config));
			// The field holds the depth less eight, so 2 means ten bits.
			EXPECT_EQ(config.encodeCodecConfig.hevcConfig.pixelBitDepthMinus8, 2u);
			EXPECT_NE(calls().find("nvEncCreateInputBuffer format=0x00010000"),
				  std::string::npos)
			    << calls();
			/* ten-bit pictures reach the runtime and come out as HEVC */
			std::vector<NvPicture> pictures;
			std::vector<NvPacket> packets;
			pictures.reserve(16);
			for (int n = 0; n < 16; n++) {
				pictures.emplace_back(64, 64, n * 5, true);
				ASSERT_TRUE(encode(encoder, pictures.back(), n, packets));
			}
			ASSERT_FALSE(packets.empty());
			EXPECT_TRUE(packets[0].keyframe);
			// Starts at 1 because the first picture's payload may sit in the split-off SEI data,
			// as the H.264 test below shows.
			for (size_t i = 1; i < packets.size(); i++) {
				// The pts handed in is the picture's number, so it finds the source picture even
				// though B-frames change the packet order.
				const int n = (int)packets[i].pts;
				EXPECT_NE(packets[i].data.find(pictures[n].payload(n)),
					  std::string::npos)
				    << i;
			}
			// The headers are not in the packets, so the decoder needs them as extra data. They
			// are copied into a string before the encoder is released.
			uint8_t *extra = nullptr;
			size_t size = 0;
			ASSERT_TRUE(vek_encoder_get_extra_data(encoder, &extra, &size));
			EXPECT_EQ(decoded_count(AV_CODEC_ID_HEVC, std::string((char *)extra, size),
						packets),
				  (int)packets.size());
		}
		vek_encoder_release(encoder);
	}
}

TEST_F(FFmpegNvenc, PacketsCarryTheirPicturesWithHeadersSplitOff)
{
	open_video(64, 48);
	LogCapture log;
	vek_encoder_t *encoder =
	    nv_encoder("ffmpeg_nvenc", R"({"bf":2,"keyint_sec":1,"bitrate":3000})");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);

	// The whole block is matched, so a changed label, order or column breaks the test. The
	// interval of one second appears as 30 frames.
	EXPECT_TRUE(log.has(LOG_INFO, "[FFmpeg NVENC encoder: 'nv'] settings:\n"
				      "\tencoder:      NVIDIA NVENC H.264 (FFmpeg)\n"
				      "\trate_control: CBR\n"
				      "\tbitrate:      3000\n"
				      "\tcqp:          0\n"
				      "\tkeyint:       30\n"
				      "\tpreset:       p6\n"
				      "\ttuning:       hq\n"
				      "\tmultipass:    qres\n"
				      "\tprofile:      high\n"
				      "\twidth:        64\n"
				      "\theight:       48\n"
				      "\tb-frames:     2\n"
				      "\tpsycho-aq:    1\n"
				      "\tGPU:          0\n"))
	    << log.lines;
	const std::string open = calls();
	EXPECT_NE(open.find("nvEncOpenEncodeSessionEx version="), std::string::npos) << open;
	EXPECT_NE(open.find("deviceType=1"), std::string::npos) << open;
	NV_ENC_INITIALIZE_PARAMS params;
	NV_ENC_CONFIG config;
	ASSERT_TRUE(rt.last_init(&params, &config));
	// The distance from one P-frame to the next: two B-frames plus one.
	EXPECT_EQ(config.frameIntervalP, 3u);
	EXPECT_EQ(config.rcParams.rateControlMode, NV_ENC_PARAMS_RC_CBR);
	// Settings are in kilobits and the runtime takes bits: 3000 becomes 3000000.
	EXPECT_EQ(config.rcParams.averageBitRate, 3000000u);
	EXPECT_EQ(config.rcParams.enableAQ, 1u);
	EXPECT_EQ(config.rcParams.enableTemporalAQ, 1u);

	std::vector<NvPicture> pictures;
	std::vector<NvPacket> packets;
	/* the library keeps about ten frames in flight before its first read */
	pictures.reserve(24);
	for (int n = 0; n < 24; n++) {
		pictures.emplace_back(64, 48, n * 10);
		ASSERT_TRUE(encode(encoder, pictures.back(), n, packets));
	}
	ASSERT_FALSE(packets.empty());

	/* the first packet: its frame unit only; the header and SEI apart */
	uint8_t *extra = nullptr, *sei = nullptr;
	size_t extra_size = 0, sei_size = 0;
	ASSERT_TRUE(vek_encoder_get_extra_data(encoder, &extra, &extra_size));
	const std::string header((const char *)extra, extra_size);
	// Types 7 and 8 are the sequence and picture parameter sets. Below, type 5 is the IDR slice,
	// which must be alone in the first packet.
	EXPECT_EQ(nal_types(header), (std::vector<int>{7, 8}));
	ASSERT_TRUE(encoder->impl.get_sei_data(encoder->context.data, &sei, &sei_size));
	const std::string sei_units((const char *)sei, sei_size);
	EXPECT_NE(sei_units.find(pictures[0].payload(0)), std::string::npos);
	EXPECT_EQ(nal_types(packets[0].data), std::vector<int>{5});
	EXPECT_TRUE(packets[0].keyframe);

	/* decode order: each reference before the B-frames it closes */
	ASSERT_GE(packets.size(), 7u) << calls();
	std::vector<int> numbers;
	for (size_t i = 0; i < packets.size(); i++) {
		/* 0, then per group of three: 3, 1, 2, 6, 4, 5, ... */
		const int group = ((int)i - 1) / 3, k = ((int)i - 1) % 3;
		// For i = 4, group is 1 and k is 0, giving 6; i = 5 gives 3 + 1 = 4. At i = 0 both come
		// from -1 and are ignored.
		const int n = i == 0 ? 0 : k == 0 ? 3 * (group + 1) : 3 * group + k;
		numbers.push_back(n);
		if (i) {
			EXPECT_NE(packets[i].data.find(pictures[n].payload(n)), std::string::npos)
			    << i;
		}
		EXPECT_EQ(packets[i].pts, n) << i;
		EXPECT_LE(packets[i].dts, packets[i].pts) << i;
	}

	/* the stream decodes to the pictures, back in display order */
	std::vector<int> shown = numbers;
	// Sorting the numbers that did arrive, rather than counting up, allows for a last group cut
	// short: packets 0, 3, 1 are shown as 0, 1, 3.
	std::sort(shown.begin(), shown.end());
	const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	ctx->extradata = static_cast<uint8_t *>(av_mallocz(header.size() + 64));
	memcpy(ctx->extradata, header.data(), header.size());
	ctx->extradata_size = (int)header.size();
	ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
	AVPacket *pkt = av_packet_alloc();
	AVFrame *frame = av_frame_alloc();
	size_t decoded = 0;
	// Takes every picture the decoder has ready and compares it with the next one in display
	// order. An ASSERT in here leaves only the lambda, not the test.
	auto check = [&] {
		while (avcodec_receive_frame(ctx, frame) == 0) {
			ASSERT_LT(decoded, numbers.size());
			const NvPicture &want = pictures[shown[decoded]];
			for (int p = 0; p < 3; p++) {
				// The decoder gives three separate planes, chroma at half size each way, although
				// the input had U and V interleaved.
				const int w = p ? 32 : 64, h = p ? 24 : 48;
				double sum = 0;
				for (int y = 0; y < h; y++)
					for (int x = 0; x < w; x++)
						sum +=
						    frame->data[p]
							       [(size_t)y * frame->linesize[p] + x];
				// The margin of 4 leaves room for coding loss.
				EXPECT_NEAR(sum / (w * h), want.means[p], 4.0)
				    << "picture " << decoded << " plane " << p;
			}
			/* the corner block stays in the top-left corner */
			EXPECT_GT(frame->data[0][2 * frame->linesize[0] + 2], 200) << decoded;
			// Row 40, column 60 lies in the bottom half, where the input is 150. A picture turned
			// upside down would fail the check above, since the bright block covers just 16 by 12
			// samples.
			EXPECT_LT(frame->data[0][40 * frame->linesize[0] + 60], 200) << decoded;
			decoded++;
		}
	};
	for (const NvPacket &p : packets) {
		av_new_packet(pkt, (int)p.data.size());
		memcpy(pkt->data, p.data.data(), p.data.size());
		EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
		av_packet_unref(pkt);
		check();
	}
	// Ends the stream, so pictures held back for reordering come out before the totals are
	// compared.
	avcodec_send_packet(ctx, nullptr);
	check();
	EXPECT_EQ(decoded, packets.size());
	av_frame_free(&frame);
	av_packet_free(&pkt);
	avcodec_free_context(&ctx);
	vek_encoder_release(encoder);
}

TEST_F(FFmpegNvenc, LegacyPresetAloneRunsItsNewName)
{
	open_video(64, 48);
	struct Case {
		const char *json;
		const char *preset; /* the library's option value, by name */
	};
	const Case cases[] = {
	    {R"({"preset":"mq","preset2":"p2","tune":"ll"})", "p2"},
	    {R"({"preset":"mq"})", "hq"},
	    {R"({"preset":"ll"})", "ll"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.json);
		vek_data_t *settings = vek_data_create_from_json(c.json);
		/* "preset2" set only by the first case's user value */
		if (!strstr(c.json, "preset2"))
			vek_data_erase(settings, "preset2");
		vek_encoder_t *encoder =
		    vek_video_encoder_create("ffmpeg_nvenc", "nv", settings, nullptr);
		vek_data_release(settings);
		vek_encoder_set_video(encoder, video);
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		AVCodecContext *ctx =
		    static_cast<ffmpeg_venc_base *>(encoder->context.data)->context;
		int64_t actual = 0, expected = 0;
		ASSERT_GE(av_opt_get_int(ctx->priv_data, "preset", 0, &actual), 0);
		// A second context of the same codec turns the preset name into the library's number, so
		// the test needs no number of its own.
		AVCodecContext *scratch = avcodec_alloc_context3(ctx->codec);
		ASSERT_GE(av_opt_set(scratch->priv_data, "preset", c.preset, 0), 0);
		av_opt_get_int(scratch->priv_data, "preset", 0, &expected);
		avcodec_free_context(&scratch);
		EXPECT_EQ(actual, expected);
		vek_encoder_release(encoder);
	}
}

TEST_F(FFmpegNvenc, OpenFailuresGiveTheirTexts)
{
	open_video(64, 48);
	struct Case {
		const char *name;
		const char *json;
		const char *fail_call; /* runtime call failing on the first open */
		int status;
		bool cuda_fails;
		const char *tail; /* what follows the library's text */
	};
	// Psycho tuning is off in the refused-session row: with it on, a failed open is tried again
	// without it, and the single failure would be used up by the first try.
	const Case cases[] = {
	    {"GPU 1 of one", R"({"gpu":1})", nullptr, 0, false, "gpu 1 missing"},
	    /* no device opened a session: the library's external error */
	    {"session refused", R"({"psycho_aq":false})", "nvEncOpenEncodeSessionEx", 2, false,
	     "NVENC.GenericError"},
	    {"driver refuses CUDA", "{}", nullptr, 0, true, "NVENC.CheckDrivers"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		rt.reset();
		rt.fail_cuda_init(c.cuda_fails ? 1 : 0);
		if (c.fail_call)
			rt.fail(c.fail_call, c.status, "test runtime refused");
		vek_encoder_t *encoder = nv_encoder("ffmpeg_nvenc", c.json);
		EXPECT_FALSE(encoder_initialize(encoder));
		// The error may be null, and a string can't be built from a null pointer.
		const std::string error =
		    vek_encoder_get_last_error(encoder) ? vek_encoder_get_last_error(encoder) : "";
		EXPECT_EQ(error.rfind("open failed: ", 0), 0u) << error;
		// The message has the form prefix, library text, blank line, own text. The gap must lie
		// beyond the prefix, which shows that the library text isn't empty; gap + 4 skips the two
		// line ends.
		const size_t gap = error.find("\r\n\r\n");
		ASSERT_NE(gap, std::string::npos) << error;
		EXPECT_GT(gap, strlen("open failed: ")) << "library text missing: " << error;
		EXPECT_EQ(error.substr(gap + 4), c.tail);
		vek_encoder_release(encoder);
	}
	// The runtime outlives this test, so the CUDA failure is switched off again.
	rt.fail_cuda_init(0);
}

TEST_F(FFmpegNvenc, PsychoTuningRetriedWithout)
{
	open_video(64, 48);
	LogCapture log;
	// Only the first session open fails. The second succeeds with both AQ flags off, which
	// accounts for the count of two opens.
	rt.fail("nvEncOpenEncodeSessionEx", NV_ENC_ERR_OUT_OF_MEMORY, "busy");
	vek_encoder_t *encoder = nv_encoder("ffmpeg_nvenc");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	EXPECT_TRUE(log.has(LOG_WARNING, "[NVENC encoder] nvenc_create_internal failed, "
					 "trying again without Psycho Visual Tuning"));
	NV_ENC_INITIALIZE_PARAMS params;
	NV_ENC_CONFIG config;
	ASSERT_TRUE(rt.last_init(&params, &config));
	EXPECT_EQ(config.rcParams.enableAQ, 0u);
	EXPECT_EQ(config.rcParams.enableTemporalAQ, 0u);
	EXPECT_EQ(count_of(calls(), "nvEncOpenEncodeSessionEx"), 2u);
	vek_encoder_release(encoder);
}

TEST_F(FFmpegNvenc, LiveBitrateChangeReachesTheRuntimeOnlyUnderBitrateModes)
{
	open_video(64, 48);
	struct Case {
		const char *rc;
		bool reconfigured;
	};
	for (const Case &c : {Case{"CBR", true}, Case{"VBR", true}, Case{"CQP", false}}) {
		SCOPED_TRACE(c.rc);
		// The CQP row runs after two that reconfigure and expects no reconfiguration, so the
		// record must be cleared here.
		rt.reset();
		const std::string json =
		    std::string(R"({"bf":0,"bitrate":2000,"rate_control":")") + c.rc + "\"}";
		vek_encoder_t *encoder = nv_encoder("ffmpeg_nvenc", json.c_str());
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		std::vector<NvPicture> pictures;
		std::vector<NvPacket> packets;
		pictures.reserve(4);
		for (int n = 0; n < 4; n++) {
			pictures.emplace_back(64, 48, n);
			// Two pictures have been encoded by now, so the change meets a running session and not
			// one still being set up.
			if (n == 2) {
				vek_data_t *change = vek_data_create_from_json(
				    (std::string(R"({"bitrate":900,"rate_control":")") + c.rc +
				     "\"}")
					.c_str());
				/* as the encoding thread applies it before a frame */
				ASSERT_TRUE(encoder->impl.update(encoder->context.data, change));
				vek_data_release(change);
			}
			ASSERT_TRUE(encode(encoder, pictures.back(), n, packets));
		}
		NV_ENC_RECONFIGURE_PARAMS params;
		NV_ENC_CONFIG config;
		// The return value tells whether the runtime was reconfigured at all; config is read only
		// when it was. 900 kilobits arrive as 900000.
		EXPECT_EQ(rt.last_reconfigure(&params, &config), c.reconfigured) << calls();
		if (c.reconfigured) {
			EXPECT_EQ(config.rcParams.averageBitRate, 900000u);
		}
		EXPECT_FALSE(packets.empty());
		vek_encoder_release(encoder);
	}
}
