#include "qsv_fixture.hpp"

#include "corner_scene.hpp"

#include <vek-internal.h>
#include <vek-output-internal.h>

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>
#include <d3d11-gl/layer-test.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qsv_test;

namespace
{

struct QsvLoad : ::testing::Test {
	void TearDown() override { vek_shutdown(); }
};

const char *const no_session_line =
    "[qsv] No Quick Sync session: MFXInit answered -3 through Direct3D 11, Direct3D 9 and VA-API";

/* What the probe at load registers for what the runtime accepts: a Linux
 * runtime, which takes VA-API only, gives both kinds, the texture kind
 * handing over to the soft one; a runtime that takes nothing is named in
 * the log. */
TEST_F(QsvLoad, RegistersTheKindsTheRuntimeAccepts)
{
	struct Case {
		std::vector<mfxIMPL> accepted;
		std::vector<std::string> kinds;
	};
	const Case cases[] = {
	    {{d3d11_any, d3d9_any}, {"vek_qsv11_soft", "vek_qsv11"}},
	    {{d3d9_any}, {"vek_qsv11_soft"}},
	    {{vaapi_any}, {"vek_qsv11_soft", "vek_qsv11"}},
	    {{}, {}},
	};
	ASSERT_NE(runtime().reset, nullptr);
	for (const Case &c : cases) {
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-qsv-test", nullptr));
		runtime().reset();
		runtime().accept(c.accepted.data(), static_cast<int>(c.accepted.size()));
		LogCapture log;
		EXPECT_TRUE(load_plugin("vek-qsv11", QSV_TEST_PLUGINS));
		EXPECT_EQ(registered_encoders(), c.kinds);
		EXPECT_EQ(log.has(LOG_INFO, no_session_line), c.kinds.empty()) << log.text();
		if (c.kinds.size() == 2) {
			EXPECT_EQ(vek_get_encoder_caps("vek_qsv11_soft"), 0xCu);
			EXPECT_EQ(vek_get_encoder_caps("vek_qsv11"), 0x6u);
			EXPECT_STREQ(vek_get_encoder_codec("vek_qsv11"), "h264");
			EXPECT_STREQ(vek_encoder_get_display_name("vek_qsv11"), "QuickSync H.264");
		}
		/* the probe session is closed whenever one opened */
		const std::string calls = runtime().calls();
		EXPECT_EQ(calls.find("MFXClose") != std::string::npos, !c.kinds.empty()) << calls;
		vek_shutdown();
	}
}

/* The program's module with the system dispatcher on a machine without
 * Intel graphics: every probe fails, nothing is registered, load succeeds
 * and says why in one line. */
TEST_F(QsvLoad, SystemDispatcherRegistersNothingHere)
{
	ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-qsv-test", nullptr));
	LogCapture log;
	EXPECT_TRUE(load_plugin("vek-qsv11"));
	EXPECT_TRUE(registered_encoders().empty());
	/* the dispatcher itself was bound, so its MFXInit answered */
	EXPECT_NE(dlopen("libmfx.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
	const std::string text = log.text();
	const size_t at = text.find("[qsv] No Quick Sync session: MFXInit answered ");
	EXPECT_NE(at, std::string::npos) << text;
	EXPECT_EQ(text.find("[qsv]", at + 1), std::string::npos) << text;
	EXPECT_NE(text.find(" through Direct3D 11, Direct3D 9 and VA-API"), std::string::npos);
}

/* 30 numbered frames through the soft kind with three B-frames (reference
 * distance 4, a B pyramid): nothing while the tasks fill, then packets in
 * coding order, the middle B-frame of each group coded first as a
 * reference, with pts rounded from 90 kHz, the runtime's decode time,
 * and priority and reference bits by frame type; they decode to their
 * pictures. */
TEST_F(Qsv, SoftKindPacketsCarryTheirFrames)
{
	open_video(width, height, 30, 1);
	vek_encoder_t *encoder = create("vek_qsv11_soft", R"({"keyint_sec":2})");
	ASSERT_NE(encoder, nullptr);

	const std::vector<uint8_t> headers = extra_data_of(encoder);
	expect_parameter_sets(headers, 100);

	std::vector<Out> packets;
	for (unsigned i = 0; i < 30; i++) {
		Out out = encode(encoder, i, i);
		ASSERT_TRUE(out.ok) << i;
		if (i < 4) {
			EXPECT_FALSE(out.received) << "output before the tasks are full: " << i;
		}
		if (out.received)
			packets.push_back(out);
	}
	ASSERT_EQ(packets.size(), 23u);

	std::vector<int64_t> order;
	for (size_t k = 0; k < packets.size(); k++) {
		const Out &p = packets[k];
		order.push_back(p.pts);
		/* decode times: coding order, three frames before the first pts */
		EXPECT_EQ(p.dts, static_cast<int64_t>(k) - 3) << k;

		struct Kind {
			bool keyframe;
			int priority;
			uint8_t header;
		};
		const int64_t at = p.pts % 4;
		const Kind kind = p.pts == 0           ? Kind{true, 3, 0x65}
				  : at == 0 || at == 2 ? Kind{false, 2, 0x41}
						       : Kind{false, 0, 0x01};
		EXPECT_EQ(p.keyframe, kind.keyframe) << p.pts;
		EXPECT_EQ(p.priority, kind.priority) << p.pts;
		EXPECT_EQ(units_of(p.data).slice_header, kind.header) << p.pts;
	}
	const std::vector<int64_t> coding = {0,  4,  2,  1,  3,  8,  6,  5,  7,  12, 10, 9,
					     11, 16, 14, 13, 15, 20, 18, 17, 19, 24, 22};
	EXPECT_EQ(order, coding);
	/* the parameter sets go before the IDR picture, and nothing else */
	EXPECT_EQ(units_of(packets[0].data).types, (std::vector<int>{7, 8, 5}));
	expect_pictures(decode(headers, packets), order);
}

/* The encode parameters the runtime is given, from the settings, the frame
 * rate, the runtime's version and the processor. */
TEST_F(Qsv, SessionParametersFromSettings)
{
	struct Case {
		uint32_t num, den;
		mfxU16 minor;
		unsigned model;
		const char *json;
		std::vector<std::string> in_init, not_in_init;
	};
	const Case cases[] = {
	    /* no coding-options buffers before 1.8 */
	    {30, 1, 7, 78, "{}", {"ext=0"}, {"CDO2"}},
	    {30,
	     1,
	     8,
	     78,
	     R"({"enhancements":true})",
	     {"ext=1 CDO2(", "mbbrc=16", "bref=2"},
	     {"CDO3"}},
	    {30, 1, 16, 78, R"({"enhancements":true})", {"ext=2 CDO2(", "CDO3(", "scenario=7"}, {}},
	    /* low power: look-ahead VBR becomes VBR, the depth kept */
	    {30,
	     1,
	     31,
	     125,
	     R"({"bframes":0,"rate_control":"LA_VBR"})",
	     {"rc=2 ", "lowpower=16", "la=30 ", "pps=32", "CDO3(", "refdist=1 "},
	     {}},
	    {60000, 1001, 35, 78, R"({"keyint_sec":2})", {"gop=119 ", "fps=60000/1001"}, {}},
	    /* 32-bit frame rates reach the runtime whole */
	    {120000, 1001, 35, 78, R"({"keyint_sec":2})", {"gop=239 ", "fps=120000/1001"}, {}},
	    {60, 1, 35, 78, R"({"rate_control":"LA_VBR","la_depth":40})", {"la=60 ", "rc=8 "}, {}},
	    {24000,
	     1001,
	     35,
	     78,
	     R"({"rate_control":"LA_ICQ","latency":"normal"})",
	     {"la=23 ", "rc=11 ", "icq=23"},
	     {}},
	    {60, 1, 35, 78, R"({"rate_control":"LA_VBR","latency":"low"})", {"la=30 "}, {}},
	    {15, 1, 35, 78, R"({"rate_control":"LA_VBR","latency":"low"})", {"la=10 "}, {}},
	    {30, 1, 35, 78, R"({"async_depth":1})", {"async=1 "}, {}},
	    {30, 1, 35, 78, R"({"bframes":3,"bf":1})", {"refdist=2 "}, {}},
	    {30, 1, 35, 42, R"({"bframes":3})", {"refdist=1 "}, {}},
	    {30, 1, 35, 58, R"({"bf":2})", {"refdist=1 "}, {}},
	    {30,
	     1,
	     35,
	     78,
	     R"({"target_usage":"Medium","profile":"main"})",
	     {"tu=4 ", "profile=77 "},
	     {}},
	    {30,
	     1,
	     35,
	     78,
	     R"({"rate_control":"VBR","cbr":true,"bitrate":4000})",
	     {"rc=1 ", "target=4000 "},
	     {}},
	    /* rates past 16 bits go in with a multiplier, not cut */
	    {30,
	     1,
	     35,
	     78,
	     R"({"rate_control":"VBR","bitrate":100000,"max_bitrate":150000})",
	     {"rc=2 ", "target=33333 max=50000 mult=3 "},
	     {}},
	    {30,
	     1,
	     35,
	     78,
	     R"({"rate_control":"CBR","bitrate":65535})",
	     {"target=65535 max=0 mult=1 "},
	     {}},
	    {30,
	     1,
	     35,
	     78,
	     R"({"rate_control":"CBR","bitrate":65536})",
	     {"target=32768 max=0 mult=2 "},
	     {}},
	    {30,
	     1,
	     35,
	     78,
	     R"({"rate_control":"CQP","qpi":20,"qpp":22,"qpb":24})",
	     {"rc=3 ", "qp=20/22/24 "},
	     {}},
	    /* stored values outside the sheet's ranges are held to them, not
	     * wrapped to 16 bits */
	    {30,
	     1,
	     35,
	     78,
	     R"({"rate_control":"CQP","qpi":-1,"qpp":65587,"qpb":0,"bframes":-1})",
	     {"rc=3 ", "qp=1/51/1 ", "refdist=1 "},
	     {}},
	    {30, 1, 35, 78, R"({"keyint_sec":-2})", {"gop=0 "}, {}},
	    {30, 1, 35, 78, R"({"keyint_sec":65537})", {"gop=600 "}, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.json);
		runtime().set_version(1, c.minor);
		cpu_model = c.model;
		open_video(320, 240, c.num, c.den);
		ASSERT_NE(create("vek_qsv11_soft", c.json), nullptr);
		const std::string init = last_call("MFXVideoENCODE_Init");
		for (const std::string &part : c.in_init)
			EXPECT_TRUE(contains(init, part)) << part << " in " << init;
		for (const std::string &part : c.not_in_init)
			EXPECT_FALSE(contains(init, part)) << part << " in " << init;
	}
}

/* Retired keys become their successors in the settings themselves, and the
 * settings log names the fields of the rate control in use. */
TEST_F(Qsv, SettingsUpgradesAndLog)
{
	open_video(320, 240, 30, 1);
	struct Case {
		const char *json;
		const char *latency;
		std::vector<const char *> in_log, not_in_log;
	};
	const Case cases[] = {
	    {R"({"rate_control":"LA_VBR","la_depth":40})", "normal",
	     {"\trate_control:   LA_VBR\n\ttarget_bitrate: 2500\n\tLookahead Depth:30\n\tfps_num:"},
	     {"max_bitrate"}},
	    {R"({"async_depth":1})", "ultra-low", {"\ttarget_bitrate: 2500\n\tfps_num:        30\n"},
	     {}},
	    {R"({"rate_control":"LA_CBR","la_depth":12})", "low", {"Lookahead Depth:15"}, {}},
	    {R"({"rate_control":"VBR"})", "normal",
	     {"\ttarget_bitrate: 2500\n\tmax_bitrate:    3000\n"}, {}},
	    {R"({"rate_control":"CQP"})", "normal",
	     {"\trate_control:   CQP\n\tqpi:            23\n\tqpb:            23\n\tqpp:        "
	      "    23\n\tfps_num:        30\n\tfps_den:        1\n\twidth:          320\n\theight:"
	      "         240"},
	     {"target_bitrate"}},
	    {R"({"rate_control":"ICQ"})", "normal", {"\tICQ Quality:    23\n"}, {"target_bitrate"}},
	    {R"({"cbr":true,"rate_control":"AVBR"})", "normal",
	     {"[qsv encoder: 'qsv test'] \"cbr\" setting has been deprecated for all encoders!  "
	      "Please set \"rate_control\" to \"CBR\" instead.  Forcing CBR mode.  (Note to all: "
	      "this is why you shouldn't use strings for common settings)",
	      "\trate_control:   CBR\n"},
	     {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.json);
		LogCapture log;
		vek_encoder_t *encoder = create("vek_qsv11_soft", c.json);
		ASSERT_NE(encoder, nullptr);
		vek_data_t *settings = vek_encoder_get_settings(encoder);
		EXPECT_STREQ(vek_data_get_string(settings, "latency"), c.latency);
		EXPECT_FALSE(vek_data_has_user_value(settings, "la_depth"));
		EXPECT_FALSE(vek_data_has_user_value(settings, "async_depth"));
		vek_data_release(settings);
		const std::string text = log.text();
		for (const char *part : c.in_log)
			EXPECT_TRUE(contains(text, part)) << part << "\nin\n" << text;
		for (const char *part : c.not_in_log)
			EXPECT_FALSE(contains(text, part)) << part;
	}

	/* "mbbrc" and "CQM" turn into "enhancements" */
	vek_encoder_t *encoder = create("vek_qsv11_soft", R"({"CQM":true})");
	ASSERT_NE(encoder, nullptr);
	vek_data_t *settings = vek_encoder_get_settings(encoder);
	EXPECT_TRUE(vek_data_get_bool(settings, "enhancements"));
	EXPECT_FALSE(vek_data_has_user_value(settings, "CQM"));
	EXPECT_FALSE(vek_data_has_user_value(settings, "mbbrc"));
	vek_data_release(settings);
}

/* The sheet offers what the processor generation supports, the rate
 * control's callback shows its fields, and early generations ask for at
 * most 1920x1200. */
TEST_F(Qsv, PropertiesAndVideoInfoPerPlatform)
{
	struct Case {
		unsigned family, model;
		size_t rate_controls;
		bool enhancements;
	};
	const Case cases[] = {
	    {6, 0, 9, true},    /* another vendor counts as newest */
	    {15, 42, 9, true},  /* so does any family but 6 */
	    {6, 76, 4, false},  /* code 5 */
	    {6, 60, 9, false},  /* code 6 */
	    {6, 78, 9, true},   /* code 8 */
	    {6, 42, 4, false},  /* code 2 */
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.model);
		cpu_family = c.family;
		cpu_model = c.model;
		vek_properties_t *props = vek_get_encoder_properties("vek_qsv11_soft");
		ASSERT_NE(props, nullptr);
		EXPECT_EQ(vek_property_list_item_count(vek_properties_get(props, "rate_control")),
			  c.rate_controls);
		EXPECT_EQ(vek_properties_get(props, "enhancements") != nullptr, c.enhancements);
		vek_properties_destroy(props);
	}

	struct Size {
		unsigned model;
		uint32_t video_width, video_height;
	};
	const Size sizes[] = {{78, 2560, 1440}, {42, 1920, 1200}};
	open_video(2560, 1440, 30, 1);
	for (const Size &c : sizes) {
		SCOPED_TRACE(c.model);
		cpu_model = c.model;
		/* few surfaces: one frame in flight, no B-frames */
		vek_encoder_t *encoder =
		    create("vek_qsv11_soft", R"({"bframes":0,"latency":"ultra-low"})");
		ASSERT_NE(encoder, nullptr);
		video_scale_info info = {};
		encoder->info.get_video_info(encoder->context.data, &info);
		EXPECT_EQ(info.format, VIDEO_FORMAT_NV12);
		EXPECT_EQ(info.width, c.video_width);
		EXPECT_EQ(info.height, c.video_height);
	}

	cpu_family = 6;
	cpu_model = 78;
	struct Visible {
		const char *rate_control;
		bool bitrate, max_bitrate, accuracy, qp, icq, enhancements;
	};
	const Visible visible[] = {
	    {"CBR", true, false, false, false, false, true},
	    {"vbr", true, true, false, false, false, true},
	    {"VCM", true, true, false, false, false, false},
	    {"CQP", false, false, false, true, false, false},
	    {"AVBR", true, false, true, false, false, false},
	    {"ICQ", false, false, false, false, true, false},
	    {"LA_ICQ", false, false, false, false, true, false},
	    {"LA_CBR", true, false, false, false, false, false},
	};
	for (const Visible &v : visible) {
		SCOPED_TRACE(v.rate_control);
		vek_properties_t *props = vek_get_encoder_properties("vek_qsv11_soft");
		vek_data_t *settings = vek_data_create();
		vek_data_set_string(settings, "rate_control", v.rate_control);
		vek_data_set_int(settings, "async_depth", 1);
		EXPECT_TRUE(vek_property_modified(vek_properties_get(props, "rate_control"), settings));
		auto shown = [props](const char *name) {
			return vek_property_visible(vek_properties_get(props, name));
		};
		EXPECT_EQ(shown("bitrate"), v.bitrate);
		EXPECT_EQ(shown("max_bitrate"), v.max_bitrate);
		EXPECT_EQ(shown("accuracy"), v.accuracy);
		EXPECT_EQ(shown("convergence"), v.accuracy);
		EXPECT_EQ(shown("qpi"), v.qp);
		EXPECT_EQ(shown("qpp"), v.qp);
		EXPECT_EQ(shown("qpb"), v.qp);
		EXPECT_EQ(shown("icq_quality"), v.icq);
		EXPECT_EQ(shown("enhancements"), v.enhancements);
		/* the callback runs the upgrades too */
		EXPECT_FALSE(vek_data_has_user_value(settings, "async_depth"));
		EXPECT_TRUE(vek_data_has_user_value(settings, "latency"));
		vek_data_release(settings);
		vek_properties_destroy(props);
	}
}

/* 10-bit formats and Rec. 2100 are refused with the module's texts. */
TEST_F(Qsv, CreateRefusesFormats)
{
	struct Case {
		video_format format;
		video_colorspace space;
		const char *key;
	};
	const Case cases[] = {
	    {VIDEO_FORMAT_I010, VIDEO_CS_709, "10bitUnsupportedAvc"},
	    {VIDEO_FORMAT_P010, VIDEO_CS_2100_PQ, "10bitUnsupportedAvc"},
	    {VIDEO_FORMAT_NV12, VIDEO_CS_2100_PQ, "8bitUnsupportedHdr"},
	    {VIDEO_FORMAT_NV12, VIDEO_CS_2100_HLG, "8bitUnsupportedHdr"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.key);
		open_video(width, height, 30, 1, c.format, c.space);
		LogCapture log;
		vek_data_t *settings = vek_data_create();
		vek_encoder_t *encoder =
		    vek_video_encoder_create("vek_qsv11_soft", "qsv test", settings, nullptr);
		vek_data_release(settings);
		encoders.push_back(encoder);
		vek_encoder_set_video(encoder, video);
		EXPECT_FALSE(encoder_initialize(encoder));
		const char *error = vek_encoder_get_last_error(encoder);
		ASSERT_NE(error, nullptr);
		EXPECT_STRNE(error, c.key) << "the key is translated";
		EXPECT_TRUE(log.has(LOG_ERROR, std::string("[qsv encoder: 'qsv test'] ") + error));
		EXPECT_EQ(last_call("MFXVideoENCODE_Init"), "");
	}
}

/* The device kind each session uses, by operating system and by what the
 * runtime accepts; the label is only a label. */
TEST_F(Qsv, ImplementationLabels)
{
	struct Case {
		bool windows8;
		std::vector<mfxIMPL> via;
		const char *label;
	};
	const Case cases[] = {
	    {true, {MFX_IMPL_VIA_D3D11, MFX_IMPL_VIA_D3D9},
	     "\timpl:           D3D11\n\tsurf:           D3D11"},
	    {false, {MFX_IMPL_VIA_D3D11, MFX_IMPL_VIA_D3D9},
	     "\timpl:           D3D09\n\tsurf:           Hack"},
	    {true, {MFX_IMPL_VIA_D3D9}, "\timpl:           D3D09\n\tsurf:           SysMem"},
	};
	open_video(320, 240, 30, 1);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.label);
		windows8 = c.windows8;
		std::vector<mfxIMPL> accepted;
		for (mfxIMPL hw : {MFX_IMPL_HARDWARE_ANY, MFX_IMPL_HARDWARE, MFX_IMPL_HARDWARE2,
				   MFX_IMPL_HARDWARE3, MFX_IMPL_HARDWARE4})
			for (mfxIMPL via : c.via)
				accepted.push_back(hw | via);
		runtime().accept(accepted.data(), static_cast<int>(accepted.size()));
		LogCapture log;
		const bool opened = create("vek_qsv11_soft") != nullptr;
		EXPECT_TRUE(log.has(LOG_INFO, c.label)) << log.text();
		/* Direct3D 9 surfaces come from our d3d9 layer */
		EXPECT_TRUE(opened) << log.text();
		/* the device kind is the process's until its last session ends */
		for (vek_encoder_t *encoder : encoders)
			vek_encoder_release(encoder);
		encoders.clear();
	}
}

/* The integrated Intel adapter is chosen when a discrete one is there too,
 * and its index names the implementation; a discrete one alone leaves
 * "any". */
TEST_F(Qsv, AdapterChoice)
{
	const std::string mesa = "Mesa|0x10005|0x1|1073741824|0;";
	const std::string integrated = "Intel iGPU|0x8086|0x3E92|268435456|0;";
	const std::string discrete = "Intel dGPU|0x8086|0x56A0|2147483648|0;";
	struct Case {
		std::string adapters;
		const char *impl;
	};
	/* a choice stays for the process until another is made: "any" first,
	 * adapter 0 last, as the other tests' device is made on it */
	const Case cases[] = {
	    {discrete, "impl=0x304"},
	    {mesa + integrated + discrete, "impl=0x305"},
	    {mesa + discrete + integrated, "impl=0x306"},
	    {mesa + mesa + discrete + integrated, "impl=0x307"},
	    {integrated + discrete, "impl=0x302"},
	};
	open_video(320, 240, 30, 1);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.adapters);
		setenv("D3D11GL_TEST_ADAPTERS", c.adapters.c_str(), 1);
		ASSERT_NE(create("vek_qsv11_soft", R"({"bframes":0})"), nullptr);
		const std::string init = last_call("MFXInit");
		EXPECT_TRUE(contains(init, c.impl)) << init;
	}
}

/* A busy device is asked again until it takes the frame. */
TEST_F(Qsv, BusyDeviceIsRetried)
{
	open_video(width, height, 30, 1);
	vek_encoder_t *encoder = create("vek_qsv11_soft", R"({"bframes":0})");
	ASSERT_NE(encoder, nullptr);
	runtime().busy(3);
	EXPECT_TRUE(encode(encoder, 0, 0).ok);
	const std::string calls = runtime().calls();
	EXPECT_TRUE(contains(calls, "busy\nMFXVideoENCODE_EncodeFrameAsync busy\n"
				    "MFXVideoENCODE_EncodeFrameAsync busy\n"
				    "MFXVideoENCODE_EncodeFrameAsync frame=0 "))
	    << calls;
}

/* A session that does not open names the runtime's status, except for the
 * statuses without a text; the failing step is printed. */
TEST_F(Qsv, OpenFailuresAreNamed)
{
	struct Case {
		const char *call;
		mfxStatus status;
		const char *text;
		const char *printed;
	};
	const Case cases[] = {
	    {"MFXVideoENCODE_Init", MFX_ERR_INVALID_VIDEO_PARAM,
	     "Incompatible video parameters detected (MFX_ERR_INVALID_VIDEO_PARAM)",
	     "\n Invalid video parameters. "},
	    {"MFXVideoENCODE_QueryIOSurf", MFX_ERR_MEMORY_ALLOC,
	     "Gailed to allocate memory (MFX_ERR_MEMORY_ALLOC)", "\n Could not allocate memory. "},
	    {"MFXVideoCORE_SetHandle", MFX_ERR_DEVICE_FAILED,
	     "Hardware device returned unexpected errors (MFX_ERR_DEVICE_FAILED)",
	     "\n Device operation failure. "},
	    {"MFXVideoENCODE_Init", MFX_ERR_INCOMPATIBLE_VIDEO_PARAM, nullptr,
	     "\n Incompatible video parameters. "},
	    {"MFXVideoENCODE_GetVideoParam", static_cast<mfxStatus>(-21), nullptr,
	     "\nError code -21,\t"},
	};
	open_video(320, 240, 30, 1);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.printed);
		runtime().fail(c.call, c.status);
		LogCapture log;
		EXPECT_EQ(create("vek_qsv11_soft"), nullptr);
		runtime().fail(c.call, MFX_ERR_NONE);
		EXPECT_TRUE(log.has(LOG_WARNING, "[qsv encoder: 'qsv test'] qsv failed to load"));
		if (c.text)
			EXPECT_TRUE(log.has(LOG_WARNING,
					    std::string("[qsv encoder: 'msdk_impl'] ") + c.text));
		else
			EXPECT_FALSE(contains(log.text(), "[qsv encoder: 'msdk_impl']"));
		EXPECT_TRUE(contains(log.text(), c.printed)) << log.text();
	}
}

/* A synchronisation that has not finished fails the encode; the task stays
 * queued with its buffer untouched and is handed out once it finishes. */
TEST_F(Qsv, UnfinishedTaskFailsTheEncodeAndStaysQueued)
{
	open_video(width, height, 30, 1);
	vek_encoder_t *encoder = create("vek_qsv11_soft", R"({"bframes":0})");
	ASSERT_NE(encoder, nullptr);
	for (unsigned i = 0; i < 4; i++)
		ASSERT_FALSE(encode(encoder, i, i).received);

	runtime().unfinished(true);
	LogCapture log;
	EXPECT_FALSE(encode(encoder, 4, 4).ok);
	EXPECT_TRUE(log.has(LOG_WARNING, "[qsv encoder: 'qsv test'] encode failed"));
	runtime().unfinished(false);

	std::vector<Out> packets;
	for (unsigned i = 5; i < 7; i++) {
		const Out out = encode(encoder, i, i);
		ASSERT_TRUE(out.ok);
		ASSERT_TRUE(out.received);
		EXPECT_EQ(out.pts, static_cast<int64_t>(i - 5));
		packets.push_back(out);
	}
	expect_pictures(decode(extra_data_of(encoder), packets), {0, 1});

	/* a reset with a task still running stops waiting there: the runtime
	 * is closed before the tasks' buffers are freed */
	const size_t before = std::string(runtime().calls()).size();
	runtime().unfinished(true);
	vek_data_t *settings = vek_data_create_from_json(R"({"bframes":0,"bitrate":2500})");
	EXPECT_TRUE(encoder->info.update(encoder->context.data, settings));
	vek_data_release(settings);
	runtime().unfinished(false);
	const std::string calls = std::string(runtime().calls()).substr(before);
	const std::string waited = "MFXVideoCORE_SyncOperation wait=60000 unfinished\n";
	EXPECT_EQ(calls.find(waited + "MFXVideoENCODE_Close\n"), 0u) << calls;
	EXPECT_EQ(calls.find(waited, 1), std::string::npos) << calls;
}

/* A runtime that keeps every surface locked runs the session out of
 * surfaces: once no task is left to wait for, the encode fails instead of
 * waiting. */
TEST_F(Qsv, SurfacesKeptLockedFailTheEncode)
{
	open_video(width, height, 30, 1);
	vek_encoder_t *encoder =
	    create("vek_qsv11_soft", R"({"bframes":0,"latency":"ultra-low"})");
	ASSERT_NE(encoder, nullptr);
	auto keep_locked = runtime().keep_locked;
	keep_locked(true);
	unsigned ok = 0;
	for (unsigned i = 0; i < 10; i++)
		if (encode(encoder, i, i).ok)
			ok++;
		else
			break;
	keep_locked(false);
	/* three surfaces: the runtime's two and one for the frame in flight */
	EXPECT_EQ(ok, 3u);
}

/* Runtimes before 1.7 give no usable decode times: the first packet's dts
 * is three frames early, P frames ten. */
TEST_F(Qsv, DecodeTimesBeforeApi17)
{
	runtime().set_version(1, 6);
	open_video(width, height, 30, 1);
	LogCapture log;
	vek_encoder_t *encoder = create("vek_qsv11_soft", R"({"bframes":0})");
	ASSERT_NE(encoder, nullptr);
	EXPECT_TRUE(log.has(LOG_INFO, "\tinterval:       1\n\tGopPictSize:    90\n"
				      "\tg_pts2dtsShift: 0"));
	const std::vector<Out> packets = encode_frames(encoder, 6);
	ASSERT_EQ(packets.size(), 2u);
	EXPECT_EQ(packets[0].pts, 0);
	EXPECT_EQ(packets[0].dts, -3);
	EXPECT_EQ(packets[1].pts, 1);
	EXPECT_EQ(packets[1].dts, -9);
}

/* The 90 kHz timestamps come back as whole frames, rounded half away from
 * zero: at 7 fps a frame is not a whole number of ticks. */
TEST_F(Qsv, PtsRoundsHalfAwayFromZero)
{
	open_video(width, height, 7, 1);
	vek_encoder_t *encoder =
	    create("vek_qsv11_soft", R"({"bframes":0,"latency":"ultra-low"})");
	ASSERT_NE(encoder, nullptr);
	const int64_t in[] = {0, 1, 2, -1, -2, 5};
	std::vector<int64_t> out;
	for (unsigned i = 0; i < 6; i++) {
		Out o = encode(encoder, i, in[i]);
		ASSERT_TRUE(o.ok);
		if (o.received)
			out.push_back(o.pts);
	}
	const std::vector<int64_t> expected = {0, 1, 2, -1, -2};
	EXPECT_EQ(out, expected);
}

/* An update resets the session: frames in flight are dropped, the headers
 * of the first open stay; a reset that fails fails the update and every
 * encode after it. */
TEST_F(Qsv, UpdateDropsFramesInFlight)
{
	open_video(width, height, 30, 1);
	vek_encoder_t *encoder = create("vek_qsv11_soft", R"({"bframes":0})");
	ASSERT_NE(encoder, nullptr);
	const std::vector<uint8_t> headers = extra_data_of(encoder);
	ASSERT_FALSE(headers.empty());

	for (unsigned i = 0; i < 6; i++)
		ASSERT_TRUE(encode(encoder, i, i).ok);
	vek_data_t *settings = vek_data_create_from_json(R"({"bframes":0,"bitrate":5000})");
	EXPECT_TRUE(encoder->info.update(encoder->context.data, settings));
	EXPECT_TRUE(contains(last_call("MFXVideoENCODE_Init"), "target=5000 "));
	EXPECT_EQ(extra_data_of(encoder), headers);

	std::vector<Out> packets;
	for (unsigned i = 10; i < 16; i++) {
		const Out out = encode(encoder, i, i);
		ASSERT_TRUE(out.ok);
		if (out.received) {
			EXPECT_EQ(out.pts, static_cast<int64_t>(i - 4))
			    << "a frame from before the update came out";
			packets.push_back(out);
		}
	}
	/* the new session starts its stream with an IDR picture */
	ASSERT_EQ(packets.size(), 2u);
	EXPECT_TRUE(packets[0].keyframe);
	expect_pictures(decode(headers, packets), {10, 11});

	runtime().fail("MFXVideoENCODE_Init", MFX_ERR_INVALID_VIDEO_PARAM);
	LogCapture log;
	EXPECT_FALSE(encoder->info.update(encoder->context.data, settings));
	runtime().fail("MFXVideoENCODE_Init", MFX_ERR_NONE);
	EXPECT_TRUE(log.has(LOG_WARNING, "[qsv encoder: 'qsv test'] Failed to reconfigure: -1"));
	EXPECT_FALSE(encode(encoder, 20, 20).ok);
	vek_data_release(settings);
}

/* A symbol of a library already loaded by path. */
template<typename T> T symbol(const char *library, const char *name)
{
	void *lib = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
	T found = lib ? reinterpret_cast<T>(dlsym(lib, name)) : nullptr;
	if (lib)
		dlclose(lib);
	return found;
}

#define MODULE_CALL(name) symbol<decltype(&name)>(QSV_TEST_PLUGINS "/vek-qsv11.so", #name)

} // namespace

/* The module's exports of its tests' build, declared here as it makes them. */
extern "C" {
mfxStatus qsv_initialize_session(mfxIMPL impl, mfxVersion version, mfxSession *session,
				 mfxFrameAllocator *allocator, mfxHDL *device, bool d3d9);
void qsv_release_devices();
}

namespace
{

/* Decoder input that is also an external frame: one set of surfaces per
 * owner, handed out again and freed with the last free. */
void expect_shared_decode_surfaces(mfxFrameAllocator &a)
{
	mfxFrameAllocRequest request = {};
	request.Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE |
		       MFX_MEMTYPE_DXVA2_DECODER_TARGET;
	request.NumFrameSuggested = 2;
	request.Info.FourCC = MFX_FOURCC_NV12;
	request.Info.Width = 64;
	request.Info.Height = 32;
	mfxFrameAllocResponse first = {}, second = {};
	ASSERT_EQ(a.Alloc(a.pthis, &request, &first), MFX_ERR_NONE);
	ASSERT_EQ(a.Alloc(a.pthis, &request, &second), MFX_ERR_NONE);
	EXPECT_EQ(first.mids, second.mids);
	EXPECT_EQ(a.Free(a.pthis, &first), MFX_ERR_NONE);
	mfxFrameData data = {};
	EXPECT_EQ(a.Lock(a.pthis, second.mids[1], &data), MFX_ERR_NONE) << "freed too early";
	a.Unlock(a.pthis, second.mids[1], &data);
	EXPECT_EQ(a.Free(a.pthis, &second), MFX_ERR_NONE);
	EXPECT_EQ(second.mids, nullptr);
}

/* The Direct3D 11 allocator on the layer's device, called as the SDK calls
 * it. */
TEST_F(Qsv, AllocatorOnTheLayer)
{
	auto initialize = MODULE_CALL(qsv_initialize_session);
	auto release_devices = MODULE_CALL(qsv_release_devices);
	auto close = symbol<decltype(&MFXClose)>(MFX_RUNTIME, "MFXClose");
	ASSERT_NE(initialize, nullptr);
	ASSERT_NE(release_devices, nullptr);
	mfxSession session = nullptr;
	mfxFrameAllocator a = {};
	mfxHDL device = nullptr;
	ASSERT_EQ(initialize(MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11, {{0, 1}}, &session, &a,
			     &device, false),
		  MFX_ERR_NONE);
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(a.pthis, session);

	struct Case {
		const char *name;
		mfxU16 type;
		mfxU32 fourcc;
		mfxU16 count;
		mfxStatus status;
	};
	constexpr mfxU16 encoder_input = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE |
					 MFX_MEMTYPE_DXVA2_DECODER_TARGET;
	const Case cases[] = {
	    {"system memory", encoder_input | MFX_MEMTYPE_SYSTEM_MEMORY, MFX_FOURCC_NV12, 2,
	     MFX_ERR_UNSUPPORTED},
	    {"YV12", encoder_input, MFX_FOURCC_YV12, 2, MFX_ERR_UNSUPPORTED},
	    {"P010", encoder_input, MFX_FOURCC_P010, 2, MFX_ERR_UNSUPPORTED},
	    {"no surfaces", encoder_input, MFX_FOURCC_NV12, 0, MFX_ERR_MEMORY_ALLOC},
	    {"NV12", encoder_input | 0x3000, MFX_FOURCC_NV12, 2, MFX_ERR_NONE},
	    {"RGB4", encoder_input | MFX_MEMTYPE_DXVA2_PROCESSOR_TARGET | 0x3000, MFX_FOURCC_RGB4,
	     1, MFX_ERR_NONE},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		mfxFrameAllocRequest request = {};
		request.Type = c.type;
		request.NumFrameSuggested = c.count;
		request.Info.FourCC = c.fourcc;
		request.Info.Width = 64;
		request.Info.Height = 32;
		mfxFrameAllocResponse response = {};
		ASSERT_EQ(a.Alloc(a.pthis, &request, &response), c.status);
		if (c.status != MFX_ERR_NONE)
			continue;
		ASSERT_EQ(response.NumFrameActual, c.count);
		EXPECT_EQ(request.Type, c.type & 0x0FFF) << "the read/write bits go to the ids";

		mfxHDLPair pair = {};
		EXPECT_EQ(a.GetHDL(a.pthis, response.mids[0], reinterpret_cast<mfxHDL *>(&pair)),
			  MFX_ERR_NONE);
		EXPECT_NE(pair.first, nullptr);
		EXPECT_EQ(pair.second, nullptr);

		mfxFrameData data = {};
		ASSERT_EQ(a.Lock(a.pthis, response.mids[0], &data), MFX_ERR_NONE);
		ASSERT_NE(data.Y, nullptr);
		if (c.fourcc == MFX_FOURCC_NV12) {
			EXPECT_EQ(data.Pitch, 64);
			EXPECT_EQ(data.UV, data.Y + 32 * data.Pitch);
			EXPECT_EQ(data.V, data.UV + 1);
			/* written through the staging texture, read back from the
			 * surface */
			data.Y[5] = 77;
			data.UV[3] = 99;
		} else if (c.fourcc == MFX_FOURCC_RGB4) {
			EXPECT_EQ(data.Pitch, 256);
			EXPECT_EQ(data.G, data.B + 1);
			EXPECT_EQ(data.R, data.B + 2);
			EXPECT_EQ(data.A, data.B + 3);
		}
		ASSERT_EQ(a.Unlock(a.pthis, response.mids[0], &data), MFX_ERR_NONE);
		EXPECT_EQ(data.Pitch, 0);
		EXPECT_EQ(data.Y, nullptr);
		if (c.fourcc == MFX_FOURCC_NV12) {
			ASSERT_EQ(a.Lock(a.pthis, response.mids[0], &data), MFX_ERR_NONE);
			EXPECT_EQ(data.Y[5], 77);
			EXPECT_EQ(data.UV[3], 99);
			a.Unlock(a.pthis, response.mids[0], &data);
		}
		EXPECT_EQ(a.Free(a.pthis, &response), MFX_ERR_NONE);
		EXPECT_EQ(response.mids, nullptr);
	}

	expect_shared_decode_surfaces(a);
	EXPECT_EQ(a.Free(a.pthis, nullptr), MFX_ERR_NULL_PTR);

	close(session);
	release_devices();
}

/* Sessions share one device, released with the last of them; the next
 * open makes a new one. */
TEST_F(Qsv, DeviceSharedBySessions)
{
	auto calls = symbol<decltype(&d3d11gl_test_calls)>(LAYER_LIBRARY, "d3d11gl_test_calls");
	ASSERT_NE(calls, nullptr);
	open_video(320, 240, 30, 1);
	const unsigned before = calls("D3D11CreateDevice");
	vek_encoder_t *one = create("vek_qsv11_soft", R"({"bframes":0})");
	vek_encoder_t *two = create("vek_qsv11_soft", R"({"bframes":0})");
	ASSERT_NE(one, nullptr);
	ASSERT_NE(two, nullptr);
	EXPECT_EQ(calls("D3D11CreateDevice"), before + 1);
	for (vek_encoder_t *encoder : encoders)
		vek_encoder_release(encoder);
	encoders.clear();
	ASSERT_NE(create("vek_qsv11_soft", R"({"bframes":0})"), nullptr);
	EXPECT_EQ(calls("D3D11CreateDevice"), before + 2);
}

/* The texture kind without an Intel adapter 0, without the layer or
 * without NV12 textures hands its encoder to the soft kind. */
TEST_F(Qsv, TextureKindReroutes)
{
	auto *library = static_cast<const char **>(
	    symbol<void *>(QSV_TEST_PLUGINS "/vek-qsv11.so", "qsv_dxgi_library"));
	ASSERT_NE(library, nullptr);
	const char *layer = *library;
	struct Case {
		const char *adapters;
		const char *library;
		std::vector<const char *> lines;
	};
	const Case cases[] = {
	    {"Mesa|0x10005|0x1|1073741824|0", layer,
	     {">>> app not on intel GPU, fall back to old qsv encoder"}},
	    {"Intel iGPU|0x8086|0x3E92|268435456|0", "libvek-no-such-layer.so",
	     {"Failed to load DXGI.dll", ">>> app not on intel GPU, fall back to old qsv encoder"}},
	    {"Intel iGPU|0x8086|0x3E92|268435456|0", layer,
	     {">>> nv12 tex not active, fall back to old qsv encoder"}},
	};
	open_video(320, 240, 30, 1);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.lines[0]);
		setenv("D3D11GL_TEST_ADAPTERS", c.adapters, 1);
		*library = c.library;
		LogCapture log;
		vek_encoder_t *encoder = create("vek_qsv11", R"({"bframes":0})");
		*library = layer;
		ASSERT_NE(encoder, nullptr);
		for (const char *line : c.lines)
			EXPECT_TRUE(log.has(LOG_INFO, line)) << log.text();
		EXPECT_FALSE(contains(log.text(), ">>> new qsv encoder"));
		EXPECT_NE(encoder->impl.encode, nullptr) << "the soft kind took over";
		EXPECT_EQ(encoder->impl.encode_texture, nullptr);
	}
}

/* Shared NV12 textures made on a device of the layer, each under a keyed
 * mutex, through the texture kind's encode: packets carry their pictures,
 * the mutex is released with the key asked for, a bad handle gives the lock
 * key back, and a handle that does not open fails the encode. */
TEST_F(Qsv, TextureKindEncodesSharedTextures)
{
	typedef HRESULT (*create_device_t)(IDXGIAdapter *, D3D_DRIVER_TYPE, void *, UINT,
					   const D3D_FEATURE_LEVEL *, UINT, UINT, ID3D11Device **,
					   D3D_FEATURE_LEVEL *, ID3D11DeviceContext **);
	auto create_device = symbol<create_device_t>(LAYER_LIBRARY, "D3D11CreateDevice");
	ASSERT_NE(create_device, nullptr);
	ID3D11Device *device = nullptr;
	ID3D11DeviceContext *context = nullptr;
	ASSERT_TRUE(SUCCEEDED(create_device(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr,
					    0, D3D11_SDK_VERSION, &device, nullptr, &context)));

	open_video(width, height, 30, 1);
	vek_encoder_t *soft = create("vek_qsv11_soft", R"({"bframes":0})");
	ASSERT_NE(soft, nullptr);
	vek_data_t *settings = vek_data_create();
	vek_encoder_t *texture_kind =
	    vek_video_encoder_create("vek_qsv11", "qsv texture", settings, nullptr);
	vek_data_release(settings);
	ASSERT_NE(texture_kind, nullptr);
	encoders.push_back(texture_kind);
	auto encode_texture = texture_kind->info.encode_texture;
	ASSERT_NE(encode_texture, nullptr);
	void *instance = soft->context.data;

	std::vector<ID3D11Texture2D *> textures;
	std::vector<Out> packets;
	for (unsigned i = 0; i < 6; i++) {
		const Picture picture(i);
		std::vector<uint8_t> pixels(picture.y);
		pixels.insert(pixels.end(), picture.uv.begin(), picture.uv.end());
		D3D11_TEXTURE2D_DESC desc = {};
		desc.Width = width;
		desc.Height = height;
		desc.MipLevels = 1;
		desc.ArraySize = 1;
		desc.Format = DXGI_FORMAT_NV12;
		desc.SampleDesc.Count = 1;
		desc.Usage = D3D11_USAGE_DEFAULT;
		desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
		desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
		const D3D11_SUBRESOURCE_DATA initial = {pixels.data(), width, 0};
		ID3D11Texture2D *texture = nullptr;
		ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&desc, &initial, &texture)));
		textures.push_back(texture);
		IDXGIResource *resource = nullptr;
		ASSERT_TRUE(SUCCEEDED(texture->QueryInterface(IID_PPV_ARGS(&resource))));
		HANDLE handle = nullptr;
		ASSERT_TRUE(SUCCEEDED(resource->GetSharedHandle(&handle)));
		resource->Release();

		uint64_t next_key = 1;
		encoder_packet packet = {};
		bool received = false;
		ASSERT_TRUE(encode_texture(instance, static_cast<uint32_t>(uintptr_t(handle)), i, 0,
					   &next_key, &packet, &received));
		if (received) {
			Out out;
			out.pts = packet.pts;
			out.data.assign(packet.data, packet.data + packet.size);
			packets.push_back(out);
		}

		/* released with key 1, not 0 */
		IDXGIKeyedMutex *mutex = nullptr;
		ASSERT_TRUE(SUCCEEDED(texture->QueryInterface(IID_PPV_ARGS(&mutex))));
		EXPECT_EQ(mutex->AcquireSync(0, 0), WAIT_TIMEOUT_RESULT);
		EXPECT_EQ(mutex->AcquireSync(1, 0), S_OK);
		mutex->ReleaseSync(0);
		mutex->Release();
	}
	ASSERT_EQ(packets.size(), 2u);
	expect_pictures(decode(extra_data_of(soft), packets), {0, 1});

	encoder_packet packet = {};
	bool received = false;
	uint64_t next_key = 0;
	LogCapture log;
	EXPECT_FALSE(encode_texture(instance, 0xFFFFFFFF, 6, 7, &next_key, &packet, &received));
	EXPECT_EQ(next_key, 7u);
	EXPECT_TRUE(log.has(LOG_WARNING,
			    "[qsv encoder: 'qsv test'] Encode failed: bad texture handle"));
	next_key = 1;
	EXPECT_FALSE(encode_texture(instance, 0x7FFFFF, 6, 0, &next_key, &packet, &received));
	EXPECT_TRUE(log.has(LOG_WARNING, "[qsv encoder: 'qsv test'] encode failed"));

	for (ID3D11Texture2D *texture : textures)
		texture->Release();
	context->Release();
	device->Release();
}

/* The Direct3D 9 allocator on our d3d9 layer, called as the SDK calls it:
 * formats the Direct3D 11 side refuses, the target kinds, failures that
 * leave nothing allocated (the leak check sees the rest). */
TEST_F(Qsv, Direct3D9Allocator)
{
	auto initialize = MODULE_CALL(qsv_initialize_session);
	auto release_devices = MODULE_CALL(qsv_release_devices);
	auto close = symbol<decltype(&MFXClose)>(MFX_RUNTIME, "MFXClose");
	mfxSession session = nullptr;
	mfxFrameAllocator a = {};
	mfxHDL manager = nullptr;
	ASSERT_EQ(initialize(MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D9, {{0, 1}}, &session, &a,
			     &manager, true),
		  MFX_ERR_NONE);
	ASSERT_NE(manager, nullptr);
	EXPECT_TRUE(contains(runtime().calls(), "MFXVideoCORE_SetHandle type=1 handle=set"));

	struct Case {
		const char *name;
		mfxU16 type;
		mfxU32 fourcc;
		mfxU16 count, width;
		mfxStatus status;
		/* plane offsets from Y (or B) in pitches of the 64x32 picture, and
		 * the pitch in bytes */
		int u, v, pitch;
	};
	constexpr mfxU16 external = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE;
	constexpr mfxU16 decoder = MFX_MEMTYPE_DXVA2_DECODER_TARGET;
	constexpr mfxU16 processor = MFX_MEMTYPE_DXVA2_PROCESSOR_TARGET;
	const Case cases[] = {
	    {"system memory", external | decoder | MFX_MEMTYPE_SYSTEM_MEMORY, MFX_FOURCC_NV12, 2,
	     64, MFX_ERR_UNSUPPORTED, 0, 0, 0},
	    {"no target", external, MFX_FOURCC_NV12, 2, 64, MFX_ERR_UNSUPPORTED, 0, 0, 0},
	    {"no surfaces", external | decoder, MFX_FOURCC_NV12, 0, 64, MFX_ERR_UNKNOWN, 0, 0, 0},
	    {"unknown format", external | decoder, MFX_FOURCC_AYUV, 2, 64, MFX_ERR_UNSUPPORTED, 0,
	     0, 0},
	    {"first surface fails", external | decoder, MFX_FOURCC_NV12, 2, 0,
	     MFX_ERR_MEMORY_ALLOC, 0, 0, 0},
	    {"NV12", external | decoder, MFX_FOURCC_NV12, 2, 64, MFX_ERR_NONE, 64 * 32,
	     64 * 32 + 1, 64},
	    {"YV12", external | decoder, MFX_FOURCC_YV12, 2, 64, MFX_ERR_NONE, 64 * 32 * 5 / 4,
	     64 * 32, 64},
	    {"P010", decoder, MFX_FOURCC_P010, 3, 64, MFX_ERR_NONE, 128 * 32, 128 * 32 + 1, 128},
	    {"YUY2", processor, MFX_FOURCC_YUY2, 1, 64, MFX_ERR_NONE, 1, 3, 128},
	    {"RGB3", processor, MFX_FOURCC_RGB3, 1, 64, MFX_ERR_NONE, 0, 0, 192},
	    {"RGB4", processor, MFX_FOURCC_RGB4, 1, 64, MFX_ERR_NONE, 0, 0, 256},
	    {"RG10", processor, MFX_FOURCC_A2RGB10, 1, 64, MFX_ERR_NONE, 0, 0, 256},
	    {"P8", processor, MFX_FOURCC_P8, 1, 64, MFX_ERR_NONE, 0, 0, 64},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		mfxFrameAllocRequest request = {};
		request.Type = c.type;
		request.NumFrameSuggested = c.count;
		request.Info.FourCC = c.fourcc;
		request.Info.Width = c.width;
		request.Info.Height = 32;
		mfxFrameAllocResponse response = {};
		ASSERT_EQ(a.Alloc(a.pthis, &request, &response), c.status);
		if (c.status != MFX_ERR_NONE) {
			EXPECT_EQ(response.mids, nullptr);
			continue;
		}
		ASSERT_EQ(response.NumFrameActual, c.count);
		mfxHDL surface = nullptr;
		EXPECT_EQ(a.GetHDL(a.pthis, response.mids[c.count - 1], &surface), MFX_ERR_NONE);
		EXPECT_NE(surface, nullptr);
		mfxFrameData data = {};
		ASSERT_EQ(a.Lock(a.pthis, response.mids[0], &data), MFX_ERR_NONE);
		EXPECT_EQ(data.Pitch, c.pitch);
		switch (c.fourcc) {
		case MFX_FOURCC_NV12:
		case MFX_FOURCC_P010:
			EXPECT_EQ(data.UV, data.Y + c.u);
			EXPECT_EQ(data.V, data.Y + c.v);
			break;
		case MFX_FOURCC_YV12:
		case MFX_FOURCC_YUY2:
			EXPECT_EQ(data.U, data.Y + c.u);
			EXPECT_EQ(data.V, data.Y + c.v);
			break;
		case MFX_FOURCC_P8:
			EXPECT_NE(data.Y, nullptr);
			EXPECT_EQ(data.U, nullptr);
			EXPECT_EQ(data.V, nullptr);
			break;
		default:
			EXPECT_EQ(data.G, data.B + 1);
			EXPECT_EQ(data.R, data.B + 2);
			EXPECT_EQ(data.A, c.fourcc == MFX_FOURCC_RGB3 ? nullptr : data.B + 3);
			break;
		}
		EXPECT_EQ(a.Unlock(a.pthis, response.mids[0], &data), MFX_ERR_NONE);
		EXPECT_EQ(data.Y, nullptr);
		EXPECT_EQ(a.Free(a.pthis, &response), MFX_ERR_NONE);
		EXPECT_EQ(response.mids, nullptr);
	}

	expect_shared_decode_surfaces(a);
	mfxFrameAllocRequest request = {};
	request.Type = external | decoder;
	request.NumFrameSuggested = 1;
	request.Info.FourCC = MFX_FOURCC_NV12;
	request.Info.Width = 64;
	request.Info.Height = 32;
	mfxFrameAllocResponse first = {};
	EXPECT_EQ(a.Alloc(nullptr, &request, &first), MFX_ERR_NULL_PTR);

	close(session);
	release_devices();
}

/* Before Windows 8 the soft kind encodes from the d3d9 layer's surfaces. */
TEST_F(Qsv, SoftKindOnDirect3D9)
{
	windows8 = false;
	open_video(width, height, 30, 1);
	LogCapture log;
	vek_encoder_t *encoder = create("vek_qsv11_soft", R"({"bframes":0})");
	ASSERT_NE(encoder, nullptr) << log.text();
	EXPECT_TRUE(log.has(LOG_INFO, "\timpl:           D3D09\n\tsurf:           Hack"));
	const std::vector<Out> packets = encode_frames(encoder, 6);
	ASSERT_EQ(packets.size(), 2u);
	expect_pictures(decode(extra_data_of(encoder), packets), {0, 1});
}

} // namespace

/* The core on the Direct3D 11 back end, adapter 0 Intel's: a scaled
 * encoder still goes to the soft kind, now that NV12 textures are active;
 * otherwise the GPU encode thread feeds the texture kind, whose packets
 * come in order and carry the scene's plane means. */
TEST_F(Qsv, CoreOnDirect3D11FeedsTheTextureKind)
{
	const uint32_t w = 128, h = 72;
	setenv("D3D11GL_TEST_ADAPTERS", "Intel iGPU|0x8086|0x3E92|268435456|0", 1);
	ASSERT_TRUE(corner_scene::start_on_d3d11(w, h));

	auto texture_encoder = [](bool scaled) {
		vek_data_t *settings = vek_data_create_from_json(R"({"bframes":0})");
		vek_encoder_t *encoder =
		    vek_video_encoder_create("vek_qsv11", "qsv test", settings, nullptr);
		vek_data_release(settings);
		vek_encoder_set_video(encoder, vek_get_video());
		if (scaled)
			vek_encoder_set_scaled_size(encoder, w / 2, h / 2);
		return encoder;
	};
	{
		LogCapture log;
		vek_encoder_t *scaled = texture_encoder(true);
		ASSERT_NE(scaled, nullptr);
		EXPECT_TRUE(encoder_initialize(scaled));
		EXPECT_TRUE(
		    log.has(LOG_INFO, ">>> encoder scaling active, fall back to old qsv encoder"))
		    << log.text();
		EXPECT_FALSE(contains(log.text(), ">>> new qsv encoder"));
		EXPECT_EQ(scaled->impl.encode_texture, nullptr);
		vek_encoder_release(scaled);
	}

	LogCapture log;
	vek_encoder_t *encoder = texture_encoder(false);
	ASSERT_NE(encoder, nullptr);
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	EXPECT_TRUE(log.has(LOG_INFO, ">>> new qsv encoder")) << log.text();
	const std::vector<uint8_t> headers = extra_data_of(encoder);
	expect_parameter_sets(headers, 100);
	corner_scene::Packets packets;
	ASSERT_TRUE(packets.collect(encoder, 4));

	std::lock_guard lock(packets.mutex);
	/* the first keyframe starts with its start code: no byte before it */
	const std::vector<uint8_t> &first = packets.list.at(0).data;
	ASSERT_GT(first.size(), 4u);
	EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 4),
		  (std::vector<uint8_t>{0, 0, 0, 1}));
	EXPECT_TRUE(packets.list[0].keyframe);

	H264Decoder decoder(headers);
	for (const corner_scene::Packets::Packet &p : packets.list) {
		EXPECT_GT(p.pts, &p == &packets.list[0] ? INT64_MIN : (&p - 1)->pts);
		decoder.send(p.data.data(), p.data.size(), p.pts, p.dts);
	}
	const std::vector<Decoded> decoded = decoder.finish();
	ASSERT_EQ(decoded.size(), packets.list.size());
	/* the scene's block, top and bottom, where they were drawn */
	const video_test::Yuv block = video_test::rec709_limited(
	    corner_scene::block_rgb.r, corner_scene::block_rgb.g, corner_scene::block_rgb.b);
	const video_test::Yuv top = video_test::rec709_limited(
	    corner_scene::top_rgb.r, corner_scene::top_rgb.g, corner_scene::top_rgb.b);
	const video_test::Yuv bottom = video_test::rec709_limited(
	    corner_scene::bottom_rgb.r, corner_scene::bottom_rgb.g, corner_scene::bottom_rgb.b);
	for (const Decoded &d : decoded) {
		SCOPED_TRACE(d.pts);
		ASSERT_EQ(d.width, static_cast<int>(w));
		ASSERT_EQ(d.height, static_cast<int>(h));
		EXPECT_NEAR(d.y[8 * w + 8], block.y, 3);
		EXPECT_NEAR(d.y[8 * w + w - 8], top.y, 3);
		EXPECT_NEAR(d.y[(h - 8) * w + w - 8], bottom.y, 3);
	}
}
