/* The native NVENC kinds on the test runtime, with the system-version check
 * replaced as on a system whose runtime takes Direct3D devices: their
 * registration and AV1 probe, the build with its fallbacks and
 * configuration, and the texture path on shared textures of the graphics
 * layer, filled on a device of the test's own. */

#include "../encoder-plugins/plugin_fixture.hpp"
#include "encoders/nvenc/nvenc-native.h"
#include "encoders/nvenc/nvenc.h"
#include "nvenc_fixture.hpp"

#include "corner_scene.hpp"
#include "stream_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using core_test::LogCapture;
using namespace plugin_test;
using namespace nvenc_test;

namespace
{

uint32_t newer_system()
{
	return 0x602;
}

bool shares_nv12 = true, shares_p010 = false;
bool nv12_seam()
{
	return shares_nv12;
}
bool p010_seam()
{
	return shares_p010;
}

std::string probe_program;
unsigned probe_runs = 0;
char *probe_seam()
{
	probe_runs++;
	return probe_program.empty() ? nullptr : bstrdup(probe_program.c_str());
}

/* A probe stand-in printing canned output; the real program runs in its own
 * test. */
std::string canned_probe(const std::string &name, const std::string &output)
{
	const std::string path = "/tmp/vek-nvenc-native-" + name + ".sh";
	std::ofstream(path) << "#!/bin/sh\nprintf '" << output << "'\n";
	chmod(path.c_str(), 0755);
	return path;
}

/* An NV12 or P010 picture with a bright block in the top-left corner and a
 * top half that differs from the bottom, as a shared texture with a keyed
 * mutex on the test's own layer device. */
struct SharedPicture {
	ID3D11Texture2D *tex = nullptr;
	uint32_t handle = 0;
	unsigned means[3] = {};
	/* the luma at 8 bits */
	std::vector<uint8_t> luma;

	SharedPicture(ID3D11Device *device, int w, int h, int shade, bool wide)
	{
		const int bytes = wide ? 2 : 1;
		std::vector<uint8_t> data((size_t)w * h * 3 / 2 * bytes);
		double sums[3] = {};
		auto put = [&](size_t index, uint8_t v) {
			if (wide) {
				const uint16_t s = (uint16_t)(v << 8);
				memcpy(&data[2 * index], &s, 2);
			} else {
				data[index] = v;
			}
		};
		for (int r = 0; r < h; r++)
			for (int x = 0; x < w; x++) {
				uint8_t v = (uint8_t)(r < h / 2 ? 60 + shade : 150);
				if (r < h / 4 && x < w / 4)
					v = 235;
				put((size_t)r * w + x, v);
				luma.push_back(v);
				sums[0] += v;
			}
		for (int r = 0; r < h / 2; r++)
			for (int x = 0; x < w / 2; x++) {
				const uint8_t u = (uint8_t)(r < h / 4 ? 90 : 140);
				const uint8_t v = (uint8_t)(r < h / 4 ? 200 - shade : 110);
				put((size_t)w * h + (size_t)r * w + 2 * x, u);
				put((size_t)w * h + (size_t)r * w + 2 * x + 1, v);
				sums[1] += u;
				sums[2] += v;
			}
		means[0] = (unsigned)(sums[0] / ((double)w * h) + 0.5);
		means[1] = (unsigned)(sums[1] / ((double)w * h / 4) + 0.5);
		means[2] = (unsigned)(sums[2] / ((double)w * h / 4) + 0.5);

		D3D11_TEXTURE2D_DESC desc = {};
		desc.Width = (UINT)w;
		desc.Height = (UINT)h;
		desc.MipLevels = 1;
		desc.ArraySize = 1;
		desc.Format = wide ? DXGI_FORMAT_P010 : DXGI_FORMAT_NV12;
		desc.SampleDesc.Count = 1;
		desc.Usage = D3D11_USAGE_DEFAULT;
		desc.BindFlags = D3D11_BIND_RENDER_TARGET;
		desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
		D3D11_SUBRESOURCE_DATA init = {data.data(), (UINT)(w * bytes), 0};
		if (FAILED(device->CreateTexture2D(&desc, &init, &tex)))
			return;
		IDXGIResource *res = nullptr;
		HANDLE h_value = nullptr;
		if (SUCCEEDED(tex->QueryInterface(IID_PPV_ARGS(&res)))) {
			res->GetSharedHandle(&h_value);
			res->Release();
		}
		handle = (uint32_t)(uintptr_t)h_value;
	}
	~SharedPicture()
	{
		if (tex)
			tex->Release();
	}
	SharedPicture(const SharedPicture &) = delete;
	SharedPicture &operator=(const SharedPicture &) = delete;

	std::string payload(int number) const
	{
		return "frame=" + std::to_string(number) + " y=" + std::to_string(means[0]) +
		       " u=" + std::to_string(means[1]) + " v=" + std::to_string(means[2]);
	}
};

struct TexPacket {
	int64_t pts, dts;
	bool keyframe;
	std::string data;
};

struct NativeNvenc : Plugins {
	NvRuntime &rt = NvRuntime::get();
	Layer layer;
	ID3D11Device *device = nullptr;
	ID3D11DeviceContext *context = nullptr;

	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-nvenc-native-test", nullptr));
		ASSERT_TRUE(rt.reset && layer.calls) << "test runtime or layer not loaded";
		rt.reset();
		rt.set_max_version(0xC0);
		layer.reset();
		setenv(layer_adapters, "NVIDIA Test|0x10DE|0x2484|1073741824|0", 1);
		nvenc_system_version = newer_system;
		nvenc_nv12_active = nv12_seam;
		nvenc_p010_active = p010_seam;
		nvenc_test_program = probe_seam;
		shares_nv12 = true;
		shares_p010 = false;
		probe_program = canned_probe("yes", "[0]\\nsupports_av1=true\\n");
		probe_runs = 0;
		nvenc_native_unload();
		nvenc_native_register(true, true, true);
		ffmpeg_nvenc_register(true, true, false);
		ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
							0, nullptr, 0, D3D11_SDK_VERSION, &device,
							nullptr, &context)));
	}

	void TearDown() override
	{
		if (context)
			context->Release();
		if (device)
			device->Release();
		nvenc_native_unload();
		unsetenv(layer_adapters);
		Plugins::TearDown();
	}

	/* Forgets the remembered runtime set-up, as a new process would. */
	void fresh_process()
	{
		nvenc_native_unload();
		LogCapture quiet;
		nvenc_native_register(false, false, false);
	}

	vek_encoder_t *nv_encoder(const char *id, const char *json = "{}")
	{
		return video_encoder(video, id, json);
	}

	static bool encode(vek_encoder_t *encoder, uint32_t handle, int64_t pts,
			   std::vector<TexPacket> &out, uint64_t *next_key = nullptr)
	{
		encoder_packet packet = {};
		packet.timebase_num = 1;
		packet.timebase_den = 30;
		bool received = false;
		uint64_t next = 0;
		const bool ok =
		    encoder->impl.encode_texture(encoder->context.data, handle, pts, 0,
						 next_key ? next_key : &next, &packet, &received);
		if (received)
			out.push_back({packet.pts, packet.dts, packet.keyframe,
				       std::string((const char *)packet.data, packet.size)});
		return ok;
	}

	std::string calls() { return rt.calls(); }

	bool init(NV_ENC_INITIALIZE_PARAMS *params, NV_ENC_CONFIG *config)
	{
		return rt.last_init(params, config);
	}
};

} // namespace

/* ------------------------------------------------------------------------- */
/* Registration and the AV1 probe */

TEST_F(NativeNvenc, NativeRegistrationKeepsTheLibraryKindsInternal)
{
	for (const char *id : {"zarvik_nvenc", "zarvik_hevc_nvenc", "zarvik_av1_nvenc"}) {
		EXPECT_TRUE(registered(id)) << id;
		EXPECT_EQ(vek_get_encoder_caps(id),
			  (uint32_t)(VEK_ENCODER_CAP_PASS_TEXTURE | VEK_ENCODER_CAP_DYN_BITRATE));
	}
	EXPECT_STREQ(vek_encoder_get_display_name("zarvik_av1_nvenc"), "NVIDIA NVENC AV1");
	EXPECT_STREQ(vek_get_encoder_codec("zarvik_hevc_nvenc"), "hevc");
	for (const char *id : {"ffmpeg_nvenc", "ffmpeg_hevc_nvenc"})
		EXPECT_EQ(vek_get_encoder_caps(id),
			  (uint32_t)(VEK_ENCODER_CAP_DYN_BITRATE | VEK_ENCODER_CAP_INTERNAL));

	/* through the module's own decision, on a driver without AV1 */
	vek_shutdown();
	ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-nvenc-native-test", nullptr));
	rt.set_max_version(0xBF);
	probe_runs = 0;
	nvenc_native_unload();
	LogCapture log;
	nvenc_register(nvenc_drm_dir);
	EXPECT_TRUE(log.has(LOG_INFO, "NVENC supported"));
	EXPECT_TRUE(log.has(LOG_WARNING, "[NVENC] AV1 is not supported")) << log.lines;
	EXPECT_EQ(probe_runs, 0u);
	EXPECT_TRUE(registered("zarvik_nvenc"));
	EXPECT_FALSE(registered("zarvik_av1_nvenc"));
	EXPECT_EQ(vek_get_encoder_caps("ffmpeg_nvenc"),
		  (uint32_t)(VEK_ENCODER_CAP_DYN_BITRATE | VEK_ENCODER_CAP_INTERNAL));
}

TEST_F(NativeNvenc, NativeSheetsAndDefaults)
{
	struct Case {
		const char *id;
		const char *profile;
		const char *profiles;
		int cqp_max;
	};
	const Case cases[] = {
	    {"zarvik_nvenc", "high", "high main baseline ", 51},
	    {"zarvik_hevc_nvenc", "main", "main10 main ", 51},
	    {"zarvik_av1_nvenc", "main", "main ", 63},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.id);
		vek_data_t *defaults = vek_encoder_defaults(c.id);
		EXPECT_STREQ(vek_data_get_string(defaults, "profile"), c.profile);
		EXPECT_FALSE(vek_data_get_bool(defaults, "lookahead"));
		vek_data_release(defaults);
		vek_properties_t *props = vek_get_encoder_properties(c.id);
		std::string order, profiles;
		for (vek_property_t *p = vek_properties_first(props); p; vek_property_next(&p))
			order += std::string(vek_property_name(p)) + " ";
		EXPECT_EQ(order, "rate_control bitrate max_bitrate cqp keyint_sec preset2 tune "
				 "multipass profile lookahead repeat_headers psycho_aq gpu bf ");
		vek_property_t *profile = vek_properties_get(props, "profile");
		for (size_t i = 0; i < vek_property_list_item_count(profile); i++)
			profiles += std::string(vek_property_list_item_string(profile, i)) + " ";
		EXPECT_EQ(profiles, c.profiles);
		EXPECT_EQ(vek_property_int_max(vek_properties_get(props, "cqp")), c.cqp_max);
		EXPECT_FALSE(vek_property_visible(vek_properties_get(props, "repeat_headers")));
		vek_properties_destroy(props);
	}
}

TEST_F(NativeNvenc, ProbeOutputsDecideTheAv1Kind)
{
	struct Case {
		const char *name;
		const char *output; /* null: not startable */
		bool av1;
		const char *warning;
	};
	const Case cases[] = {
	    {"supported", "[0]\\nsupports_av1=true\\n", true, nullptr},
	    {"not supported", "[0]\\nsupports_av1=false\\n", false, "[NVENC] AV1 is not supported"},
	    {"empty", "", false,
	     "[NVENC] Seems the NVENC test subprocess crashed. Better there than here I guess. "
	     "Let's just skip NVENC AV1 detection then I suppose."},
	    {"unparsable", "\\x01\\x02 no ini here", false, "[NVENC] AV1 is not supported"},
	    {"error", "[error]\\nstring=no AV1 session\\n[0]\\nsupports_av1=true\\n", false,
	     "[NVENC] AV1 test process failed: no AV1 session"},
	    {"not startable", nullptr, false,
	     "[NVENC] Failed to launch the NVENC test process I guess"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		vek_shutdown();
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-nvenc-native-test", nullptr));
		probe_program = c.output ? canned_probe(c.name[0] == 'n' ? "no" : c.name, c.output)
					 : "/nonexistent/vek-nvenc-test";
		nvenc_native_unload();
		LogCapture log;
		nvenc_native_register(true, true, true);
		EXPECT_EQ(registered("zarvik_av1_nvenc"), c.av1);
		if (c.warning) {
			EXPECT_TRUE(log.has(LOG_WARNING, c.warning)) << log.lines;
		}
	}
}

TEST_F(NativeNvenc, ProbeProgramOpensAnAv1SessionOnTheRuntime)
{
	const std::string path = NVENC_TEST_EXE;
	for (uint32_t version : {0xC0u, 0xB1u}) {
		SCOPED_TRACE(version);
		char hex[16];
		snprintf(hex, sizeof(hex), "0x%X", version);
		const std::string command = "NVTEST_MAX_VERSION=" + std::string(hex) +
					    " LD_LIBRARY_PATH=" NVENC_RUNTIME_DIR " " + path;
		FILE *pipe = popen(command.c_str(), "r");
		ASSERT_TRUE(pipe);
		std::string output;
		char buf[256];
		while (fgets(buf, sizeof(buf), pipe))
			output += buf;
		pclose(pipe);
		EXPECT_EQ(output, version >= 0xC0 ? "[0]\nsupports_av1=true\n"
						  : "[0]\nsupports_av1=false\n");
	}
}

/* ------------------------------------------------------------------------- */
/* Building */

TEST_F(NativeNvenc, FallbacksWithTheirLines)
{
	open_video(64, 48);
	struct Case {
		const char *name;
		const char *id;
		const char *json;
		bool scaled, textures;
		const char *line;
		bool encoder; /* an instance results (the library kind) */
	};
	const Case cases[] = {
	    {"gpu 1", "zarvik_nvenc", R"({"gpu":1})", false, true,
	     "[zarvik-nvenc] different GPU selected by user, falling back to ffmpeg", false},
	    {"gpu 1, AV1", "zarvik_av1_nvenc", R"({"gpu":1})", false, true,
	     "[zarvik-nvenc] different GPU selected by user, falling back to ffmpeg", false},
	    {"scaled", "zarvik_hevc_nvenc", "{}", true, true,
	     "[zarvik-nvenc] scaling enabled, falling back to ffmpeg", true},
	    {"no textures", "zarvik_nvenc", "{}", false, false,
	     "[zarvik-nvenc] nv12/p010 not active, falling back to ffmpeg", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		rt.reset();
		rt.set_max_version(0xC0);
		shares_nv12 = c.textures;
		LogCapture log;
		vek_encoder_t *encoder = nv_encoder(c.id, c.json);
		if (c.scaled)
			vek_encoder_set_scaled_size(encoder, 32, 24);
		const bool av1 = strstr(c.id, "av1") != nullptr;
		const bool made = encoder_initialize(encoder);
		EXPECT_TRUE(log.has(LOG_INFO, c.line)) << log.lines;
		const std::string seen = calls();
		/* no DirectX session: the fallback is the library kind's CUDA one */
		EXPECT_EQ(seen.find("deviceType=0"), std::string::npos) << seen;
		if (av1) {
			EXPECT_FALSE(made);
		} else if (c.encoder) {
			EXPECT_TRUE(made) << vek_encoder_get_last_error(encoder);
			EXPECT_NE(seen.find("deviceType=1"), std::string::npos) << seen;
		}
		vek_encoder_release(encoder);
	}
}

TEST_F(NativeNvenc, BuildFailuresFallBackWithTheirLines)
{
	open_video(64, 48);
	struct Case {
		const char *name;
		const char *layer_call;   /* fails once in the layer */
		const char *runtime_call; /* fails once in the runtime */
		int status;
		const char *line;
	};
	const Case cases[] = {
	    {"factory", "CreateDXGIFactory1", nullptr, 0,
	     "[zarvik-nvenc: 'nv'] init_d3d11: CreateDXGIFactory1 failed: 0x80004005"},
	    {"adapter 0", "EnumAdapters", nullptr, 0,
	     "[zarvik-nvenc: 'nv'] init_d3d11: EnumAdapters failed: 0x80004005"},
	    {"device", "D3D11CreateDevice", nullptr, 0,
	     "[zarvik-nvenc: 'nv'] init_d3d11: D3D11CreateDevice failed: 0x80004005"},
	    {"session", nullptr, "nvEncOpenEncodeSessionEx", 10,
	     "[zarvik-nvenc] init_session: nv.nvEncOpenEncodeSessionEx(&params, &enc->session) "
	     "failed: 10 (NV_ENC_ERR_OUT_OF_MEMORY)"},
	    {"output buffer", nullptr, "nvEncCreateBitstreamBuffer", 10,
	     "[zarvik-nvenc] nv_bitstream_init: nv.nvEncCreateBitstreamBuffer(enc->session, &buf) "
	     "failed: 10 (NV_ENC_ERR_OUT_OF_MEMORY): refused"},
	    {"texture", "CreateTexture2D", nullptr, 0,
	     "[zarvik-nvenc: 'nv'] nv_texture_init: Failed to create texture: 0x80004005"},
	    {"registration", nullptr, "nvEncRegisterResource", 23,
	     "[zarvik-nvenc] nv_texture_init: nv.nvEncRegisterResource(enc->session, &res) failed: "
	     "23 (NV_ENC_ERR_RESOURCE_REGISTER_FAILED): refused"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		rt.reset();
		rt.set_max_version(0xC0);
		layer.reset();
		if (c.layer_call)
			layer.fail_next(c.layer_call, (int32_t)0x80004005u);
		if (c.runtime_call)
			rt.fail(c.runtime_call, c.status, "refused");
		LogCapture log;
		vek_encoder_t *encoder = nv_encoder("zarvik_nvenc", R"({"psycho_aq":false})");
		/* the library kind takes over */
		EXPECT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		EXPECT_TRUE(log.has(LOG_ERROR, c.line)) << log.lines;
		EXPECT_NE(calls().find("deviceType=1"), std::string::npos);
		vek_encoder_release(encoder);
	}

	/* a failed configuration is tried again without psycho tuning */
	rt.reset();
	rt.set_max_version(0xC0);
	rt.fail("nvEncInitializeEncoder", NV_ENC_ERR_UNSUPPORTED_PARAM, "no temporal AQ");
	LogCapture log;
	vek_encoder_t *encoder = nv_encoder("zarvik_hevc_nvenc");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	EXPECT_TRUE(log.has(LOG_WARNING, "[zarvik-nvenc] init_specific_encoder failed, trying "
					 "again without Psycho Visual Tuning"));
	EXPECT_TRUE(log.has(LOG_ERROR,
			    "[zarvik-nvenc] init_encoder_hevc: "
			    "nv.nvEncInitializeEncoder(enc->session, &enc->params) failed: "
			    "12 (NV_ENC_ERR_UNSUPPORTED_PARAM): no temporal AQ"))
	    << log.lines;
	const std::string seen = calls();
	EXPECT_EQ(count_of(seen, "nvEncOpenEncodeSessionEx"), 2u);
	EXPECT_EQ(count_of(seen, "nvEncDestroyEncoder"), 1u);
	EXPECT_EQ(seen.find("deviceType=1"), std::string::npos) << "no fallback";
	NV_ENC_INITIALIZE_PARAMS params;
	NV_ENC_CONFIG config;
	ASSERT_TRUE(init(&params, &config));
	EXPECT_EQ(config.rcParams.enableAQ, 0u);
	EXPECT_EQ(config.rcParams.enableTemporalAQ, 0u);
	vek_encoder_release(encoder);
}

TEST_F(NativeNvenc, RuntimeSetUpFailuresAreRememberedForTheProcess)
{
	open_video(64, 48);
	struct Case {
		const char *name;
		uint32_t max_version;
		const char *fail_call;
		int status;
		const char *error;
		const char *log_line;
	};
	const Case cases[] = {
	    {"version query fails", 0xC0, "NvEncodeAPIGetMaxSupportedVersion", 20,
	     "Missing NvEncodeAPIGetMaxSupportedVersion, check your video card drivers are up to "
	     "date.",
	     nullptr},
	    {"interface 11.0", 0xB0, nullptr, 0, "NVENC.OutdatedDriver",
	     "[zarvik-nvenc] Current driver version does not support this NVENC version, please "
	     "upgrade your driver"},
	    {"instance refused", 0xC0, "NvEncodeAPICreateInstance", 20,
	     "NVENC Error: init_nvenc_internal: nv_create_instance(&nv) failed: 20 "
	     "(NV_ENC_ERR_GENERIC)",
	     "[zarvik-nvenc] init_nvenc_internal: nv_create_instance(&nv) failed: 20 "
	     "(NV_ENC_ERR_GENERIC)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		fresh_process();
		rt.reset();
		rt.set_max_version(c.max_version);
		if (c.fail_call)
			rt.fail(c.fail_call, c.status, nullptr);
		LogCapture log;
		vek_encoder_t *encoder = nv_encoder("zarvik_av1_nvenc");
		EXPECT_FALSE(encoder_initialize(encoder));
		EXPECT_STREQ(vek_encoder_get_last_error(encoder), c.error);
		if (c.log_line) {
			EXPECT_TRUE(log.has(LOG_ERROR, c.log_line)) << log.lines;
		}
		vek_encoder_release(encoder);

		/* remembered: a later build fails at once, with no text of its own */
		rt.reset();
		rt.set_max_version(0xC0);
		encoder = nv_encoder("zarvik_av1_nvenc");
		EXPECT_FALSE(encoder_initialize(encoder));
		EXPECT_EQ(vek_encoder_get_last_error(encoder), nullptr);
		EXPECT_EQ(calls().find("NvEncodeAPICreateInstance"), std::string::npos);
		vek_encoder_release(encoder);

		/* the H.264 kind falls back to the library kind, which then builds */
		encoder = nv_encoder("zarvik_nvenc");
		EXPECT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		EXPECT_STREQ(vek_encoder_get_name(encoder), "nv");
		vek_encoder_release(encoder);
	}
}

TEST_F(NativeNvenc, StatusCheckTexts)
{
	open_video(64, 48);
	vek_encoder_t *encoder = nv_encoder("zarvik_nvenc");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	void *session = static_cast<zarvik::nvenc_encoder *>(encoder->context.data)->session;
	struct Case {
		int status;
		bool with_session;
		const char *error;
		const char *log_line;
	};
	const Case cases[] = {
	    {2, false, "NVENC.UnsupportedDevice",
	     "[zarvik-nvenc] f: c failed: 2 (NV_ENC_ERR_UNSUPPORTED_DEVICE)"},
	    {10, false, "NVENC.TooManySessions",
	     "[zarvik-nvenc] f: c failed: 10 (NV_ENC_ERR_OUT_OF_MEMORY)"},
	    {15, true, "NVENC.OutdatedDriver",
	     "[zarvik-nvenc] f: c failed: 15 (NV_ENC_ERR_INVALID_VERSION): "},
	    {8, true, "NVENC Error: f: c failed: 8 (NV_ENC_ERR_INVALID_PARAM)",
	     "[zarvik-nvenc] f: c failed: 8 (NV_ENC_ERR_INVALID_PARAM): "},
	    {25, false, "NVENC Error: f: c failed: 25 (NV_ENC_ERR_RESOURCE_NOT_MAPPED)",
	     "[zarvik-nvenc] f: c failed: 25 (NV_ENC_ERR_RESOURCE_NOT_MAPPED)"},
	    {26, false, "NVENC Error: f: c failed: 26 (Unknown Error)",
	     "[zarvik-nvenc] f: c failed: 26 (Unknown Error)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.status);
		LogCapture log;
		EXPECT_TRUE(zarvik::nv_failed(encoder, c.with_session ? session : nullptr,
					      (NVENCSTATUS)c.status, "f", "c"));
		EXPECT_STREQ(vek_encoder_get_last_error(encoder), c.error);
		EXPECT_TRUE(log.has(LOG_ERROR, c.log_line)) << log.lines;
	}
	/* the session's own text follows when there is one */
	rt.fail("nvEncMapInputResource", NV_ENC_ERR_MAP_FAILED, "surface lost");
	SharedPicture pic(device, 64, 48, 0, false);
	std::vector<TexPacket> packets;
	LogCapture log;
	EXPECT_FALSE(encode(encoder, pic.handle, 0, packets));
	EXPECT_TRUE(log.has(LOG_ERROR, "[zarvik-nvenc] nvenc_encode_tex: "
				       "nv.nvEncMapInputResource(enc->session, &map) failed: 16 "
				       "(NV_ENC_ERR_MAP_FAILED): surface lost"))
	    << log.lines;
	EXPECT_FALSE(zarvik::nv_failed(encoder, session, NV_ENC_SUCCESS, "f", "c"));
	vek_encoder_release(encoder);
}

TEST_F(NativeNvenc, RefusalsAndLimits)
{
	struct Case {
		const char *name;
		const char *id;
		video_format format;
		video_colorspace space;
		bool p010;
		std::pair<int, int> cap; /* set before the build */
		const char *json;
		const char *error;   /* the build fails with it */
		const char *warning; /* the build succeeds with it */
	};
	const Case cases[] = {
	    {"10-bit on an 8-bit GPU",
	     "zarvik_av1_nvenc",
	     VIDEO_FORMAT_P010,
	     VIDEO_CS_709,
	     true,
	     {NV_ENC_CAPS_SUPPORT_10BIT_ENCODE, 0},
	     "{}",
	     "NVENC Error: NVENC.10bitUnsupported",
	     nullptr},
	    {"HDR on 8 bits",
	     "zarvik_av1_nvenc",
	     VIDEO_FORMAT_NV12,
	     VIDEO_CS_2100_PQ,
	     false,
	     {NV_ENC_CAPS_NUM_MAX_BFRAMES, 4},
	     "{}",
	     "NVENC Error: NVENC.8bitUnsupportedHdr",
	     nullptr},
	    {"B-frames above the maximum",
	     "zarvik_nvenc",
	     VIDEO_FORMAT_NV12,
	     VIDEO_CS_709,
	     false,
	     {NV_ENC_CAPS_NUM_MAX_BFRAMES, 0},
	     R"({"bf":4})",
	     nullptr,
	     "[zarvik-nvenc] Max B-frames setting (4) is more than encoder supports (0).\n"
	     "Setting B-frames to 0"},
	    {"lossless unsupported",
	     "zarvik_nvenc",
	     VIDEO_FORMAT_NV12,
	     VIDEO_CS_709,
	     false,
	     {NV_ENC_CAPS_SUPPORT_LOSSLESS_ENCODE, 0},
	     R"({"rate_control":"lossless","cqp":23})",
	     nullptr,
	     "[zarvik-nvenc: 'nv'] lossless encode is not supported, ignoring"},
	    {"psycho tuning unsupported",
	     "zarvik_hevc_nvenc",
	     VIDEO_FORMAT_NV12,
	     VIDEO_CS_709,
	     false,
	     {NV_ENC_CAPS_SUPPORT_TEMPORAL_AQ, 0},
	     "{}",
	     nullptr,
	     "[zarvik-nvenc: 'nv'] Ignoring Psycho Visual Tuning request since GPU is not "
	     "capable"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		open_video(64, 48, 30, 1, c.format, c.space);
		rt.reset();
		rt.set_max_version(0xC0);
		rt.set_cap(c.cap.first, c.cap.second);
		shares_nv12 = !c.p010;
		shares_p010 = c.p010;
		LogCapture log;
		vek_encoder_t *encoder = nv_encoder(c.id, c.json);
		const bool made = encoder_initialize(encoder);
		NV_ENC_INITIALIZE_PARAMS params;
		NV_ENC_CONFIG config;
		if (c.error) {
			EXPECT_FALSE(made);
			EXPECT_STREQ(vek_encoder_get_last_error(encoder), c.error);
			EXPECT_TRUE(log.has(LOG_ERROR, std::string("[zarvik-nvenc] ") + c.error));
			EXPECT_EQ(calls().find("nvEncInitializeEncoder"), std::string::npos);
		} else {
			ASSERT_TRUE(made) << vek_encoder_get_last_error(encoder);
			EXPECT_TRUE(log.has(LOG_WARNING, c.warning)) << log.lines;
			ASSERT_TRUE(init(&params, &config));
			if (c.cap.first == NV_ENC_CAPS_NUM_MAX_BFRAMES) {
				EXPECT_EQ(config.frameIntervalP, 1);
			}
			if (c.cap.first == NV_ENC_CAPS_SUPPORT_LOSSLESS_ENCODE) {
				EXPECT_EQ(config.rcParams.rateControlMode,
					  NV_ENC_PARAMS_RC_CONSTQP);
				EXPECT_EQ(config.rcParams.constQP.qpIntra, 23u);
				EXPECT_EQ(params.tuningInfo, NV_ENC_TUNING_INFO_HIGH_QUALITY);
				EXPECT_EQ(config.encodeCodecConfig.h264Config
					      .qpPrimeYZeroTransformBypassFlag,
					  0u);
			}
			if (c.cap.first == NV_ENC_CAPS_SUPPORT_TEMPORAL_AQ) {
				EXPECT_EQ(config.rcParams.enableAQ, 0u);
			}
		}
		vek_encoder_release(encoder);
		shares_p010 = false;
	}
}

TEST_F(NativeNvenc, LookAheadSizesTheRingAndZeroKeyintGives250)
{
	open_video(64, 48);
	LogCapture log;
	vek_encoder_t *encoder =
	    nv_encoder("zarvik_nvenc", R"({"lookahead":true,"bf":2,"keyint_sec":0})");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	auto *enc = static_cast<zarvik::nvenc_encoder *>(encoder->context.data);
	EXPECT_EQ(enc->buf_count, 16u);
	EXPECT_EQ(enc->output_delay, 15u);
	EXPECT_EQ(enc->lookahead_depth, 8u);
	EXPECT_FALSE(enc->can_change_bitrate);
	NV_ENC_INITIALIZE_PARAMS params;
	NV_ENC_CONFIG config;
	ASSERT_TRUE(init(&params, &config));
	EXPECT_EQ(config.frameIntervalP, 3);
	EXPECT_EQ(config.rcParams.enableLookahead, 1u);
	EXPECT_EQ(config.rcParams.lookaheadDepth, 8u);
	EXPECT_EQ(config.gopLength, 250u);
	EXPECT_EQ(config.encodeCodecConfig.h264Config.idrPeriod, 250u);
	EXPECT_EQ(count_of(calls(), "nvEncCreateBitstreamBuffer"), 16u);
	EXPECT_EQ(count_of(calls(), "nvEncRegisterResource version="), 16u);
	EXPECT_TRUE(log.has(LOG_INFO, "[zarvik-nvenc: 'nv'] settings:\n"
				      "\tcodec:        H264\n"
				      "\trate_control: CBR\n"
				      "\tbitrate:      2500\n"
				      "\tcqp:          20\n"
				      "\tkeyint:       250\n"
				      "\tpreset:       p6\n"
				      "\ttuning:       hq\n"
				      "\tmultipass:    qres\n"
				      "\tprofile:      high\n"
				      "\twidth:        64\n"
				      "\theight:       48\n"
				      "\tb-frames:     2\n"
				      "\tlookahead:    true\n"
				      "\tpsycho_aq:    true\n"))
	    << log.lines;
	/* a live change under look-ahead does nothing */
	vek_data_t *change = vek_data_create_from_json(R"({"bitrate":900})");
	EXPECT_TRUE(encoder->impl.update(encoder->context.data, change));
	vek_data_release(change);
	EXPECT_EQ(calls().find("nvEncReconfigureEncoder"), std::string::npos);
	vek_encoder_release(encoder);
}

TEST_F(NativeNvenc, RecordedConfigurationPerCodec)
{
	struct Case {
		const char *id;
		video_format format;
		video_colorspace space;
		video_range_type range;
		const char *json;
		uint32_t primaries, transfer, matrix;
	};
	const Case cases[] = {
	    {"zarvik_nvenc", VIDEO_FORMAT_NV12, VIDEO_CS_601, VIDEO_RANGE_PARTIAL, "{}", 6, 6, 6},
	    {"zarvik_nvenc", VIDEO_FORMAT_NV12, VIDEO_CS_SRGB, VIDEO_RANGE_FULL,
	     R"({"repeat_headers":true,"profile":"baseline"})", 1, 13, 1},
	    {"zarvik_hevc_nvenc", VIDEO_FORMAT_P010, VIDEO_CS_2100_PQ, VIDEO_RANGE_PARTIAL, "{}", 9,
	     16, 9},
	    {"zarvik_hevc_nvenc", VIDEO_FORMAT_NV12, VIDEO_CS_709, VIDEO_RANGE_PARTIAL,
	     R"({"rate_control":"VBR","max_bitrate":7000})", 1, 1, 1},
	    {"zarvik_av1_nvenc", VIDEO_FORMAT_P010, VIDEO_CS_2100_HLG, VIDEO_RANGE_FULL,
	     R"({"rate_control":"CQP","cqp":30})", 9, 18, 9},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + c.json);
		open_video(64, 48, 30, 1, c.format, c.space);
		/* the output's range, as the core's video info carries it */
		const_cast<video_output_info *>(video_output_get_info(video))->range = c.range;
		rt.reset();
		rt.set_max_version(0xC0);
		const bool p010 = c.format == VIDEO_FORMAT_P010;
		shares_nv12 = !p010;
		shares_p010 = p010;
		LogCapture log;
		vek_encoder_t *encoder = nv_encoder(c.id, c.json);
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		NV_ENC_INITIALIZE_PARAMS params;
		NV_ENC_CONFIG config;
		ASSERT_TRUE(init(&params, &config));
		const bool full = c.range == VIDEO_RANGE_FULL;
		const std::string seen = calls();
		if (strcmp(c.id, "zarvik_nvenc") == 0) {
			const auto &h = config.encodeCodecConfig.h264Config;
			const auto &vui = h.h264VUIParameters;
			EXPECT_EQ(vui.colourPrimaries, c.primaries);
			EXPECT_EQ(vui.transferCharacteristics, c.transfer);
			EXPECT_EQ(vui.colourMatrix, c.matrix);
			EXPECT_EQ(vui.videoFullRangeFlag, full ? 1u : 0u);
			EXPECT_EQ(h.sliceMode, 3u);
			EXPECT_EQ(h.outputBufferingPeriodSEI, 1u);
			EXPECT_EQ(h.repeatSPSPPS, strstr(c.json, "repeat") ? 1u : 0u);
			EXPECT_EQ(h.outputAUD, strstr(c.json, "repeat") ? 1u : 0u);
			EXPECT_TRUE(config.profileGUID == (strstr(c.json, "baseline")
							       ? NV_ENC_H264_PROFILE_BASELINE_GUID
							       : NV_ENC_H264_PROFILE_HIGH_GUID));
			/* interface 11.1 */
			EXPECT_NE(seen.find("nvEncOpenEncodeSessionEx version=0x7"),
				  std::string::npos);
			EXPECT_NE(seen.find("deviceType=0 apiVersion=0x0100000B"),
				  std::string::npos)
			    << seen;
			EXPECT_EQ(nvenc_version_number(params.version), 0xB1u);
			EXPECT_EQ(params.darWidth, 4u);
			EXPECT_EQ(params.darHeight, 3u);
		} else if (strcmp(c.id, "zarvik_hevc_nvenc") == 0) {
			const auto &h = config.encodeCodecConfig.hevcConfig;
			const auto &vui = h.hevcVUIParameters;
			EXPECT_EQ(vui.colourPrimaries, c.primaries);
			EXPECT_EQ(vui.transferCharacteristics, c.transfer);
			EXPECT_EQ(vui.colourMatrix, c.matrix);
			EXPECT_EQ(vui.chromaSampleLocationFlag, p010 ? 1u : 0u);
			EXPECT_EQ(vui.chromaSampleLocationTop, p010 ? 2u : 0u);
			EXPECT_EQ(h.pixelBitDepthMinus8, p010 ? 2u : 0u);
			EXPECT_EQ(h.outputBufferingPeriodSEI, p010 ? 1u : 0u);
			EXPECT_TRUE(config.profileGUID == (p010 ? NV_ENC_HEVC_PROFILE_MAIN10_GUID
								: NV_ENC_HEVC_PROFILE_MAIN_GUID));
			EXPECT_EQ(log.has(LOG_WARNING, "[zarvik-nvenc] Forcing main10 for P010"),
				  p010);
			if (!p010) {
				EXPECT_EQ(config.rcParams.rateControlMode, NV_ENC_PARAMS_RC_VBR);
				EXPECT_EQ(config.rcParams.maxBitRate, 7000000u);
				EXPECT_EQ(config.rcParams.averageBitRate, 2500000u);
			}
			EXPECT_NE(
			    seen.find("format=0x" + std::string(p010 ? "00010000" : "00000001")),
			    std::string::npos)
			    << seen;
		} else {
			const nvenc_av1_config &a = nvenc_av1(config);
			EXPECT_EQ(a.color_primaries, c.primaries);
			EXPECT_EQ(a.transfer_characteristics, c.transfer);
			EXPECT_EQ(a.matrix_coefficients, c.matrix);
			EXPECT_EQ(a.color_range, 1u);
			EXPECT_EQ(a.bit_depth_minus8, 2u);
			EXPECT_EQ(a.input_bit_depth_minus8, 2u);
			EXPECT_EQ(a.chroma_format_idc, 1u);
			EXPECT_EQ(a.forward_refs, 1u);
			EXPECT_EQ(a.backward_refs, 1u);
			EXPECT_EQ(a.repeat_seq_hdr, 1u);
			EXPECT_TRUE(config.profileGUID == nvenc_av1_profile_main_guid);
			EXPECT_EQ(config.rcParams.rateControlMode, NV_ENC_PARAMS_RC_CONSTQP);
			EXPECT_EQ(config.rcParams.constQP.qpInterP, 120u);
			EXPECT_EQ(config.rcParams.constQP.qpIntra, 120u);
			EXPECT_EQ(config.rcParams.averageBitRate, 0u);
			/* interface 12.0, unreduced aspect */
			EXPECT_EQ(nvenc_version_number(params.version), 0xC0u);
			EXPECT_NE(seen.find("apiVersion=0x0000000C"), std::string::npos) << seen;
			EXPECT_EQ(params.darWidth, 64u);
			EXPECT_EQ(params.darHeight, 48u);
		}
		vek_encoder_release(encoder);
	}
	shares_p010 = false;
}

TEST_F(NativeNvenc, PresetsTuningAndPasses)
{
	open_video(64, 48);
	struct Case {
		const char *id;
		const char *json;
		const GUID *preset;
		NV_ENC_TUNING_INFO tuning;
		NV_ENC_MULTI_PASS passes; /* under CBR */
	};
	const Case cases[] = {
	    {"zarvik_nvenc", R"({"preset2":"p2","tune":"ull","multipass":"fullres"})",
	     &NV_ENC_PRESET_P2_GUID, NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY,
	     NV_ENC_TWO_PASS_FULL_RESOLUTION},
	    {"zarvik_nvenc", R"({"preset2":"p9","tune":"ll","multipass":"disabled"})",
	     &NV_ENC_PRESET_P5_GUID, NV_ENC_TUNING_INFO_LOW_LATENCY, NV_ENC_MULTI_PASS_DISABLED},
	    /* a legacy name alone maps per codec */
	    {"zarvik_hevc_nvenc", R"({"preset":"mq"})", &NV_ENC_PRESET_P6_GUID,
	     NV_ENC_TUNING_INFO_HIGH_QUALITY, NV_ENC_TWO_PASS_QUARTER_RESOLUTION},
	    {"zarvik_nvenc", R"({"preset":"LLHQ"})", &NV_ENC_PRESET_P4_GUID,
	     NV_ENC_TUNING_INFO_LOW_LATENCY, NV_ENC_MULTI_PASS_DISABLED},
	    {"zarvik_nvenc", R"({"preset":"default","preset2":"p1"})", &NV_ENC_PRESET_P1_GUID,
	     NV_ENC_TUNING_INFO_HIGH_QUALITY, NV_ENC_TWO_PASS_QUARTER_RESOLUTION},
	    /* supported lossless: its tuning, QP 0 and the transform bypass */
	    {"zarvik_nvenc", R"({"rate_control":"lossless"})", &NV_ENC_PRESET_P6_GUID,
	     NV_ENC_TUNING_INFO_LOSSLESS, NV_ENC_MULTI_PASS_DISABLED},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + c.json);
		rt.reset();
		rt.set_max_version(0xC0);
		vek_encoder_t *encoder = nv_encoder(c.id, c.json);
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		NV_ENC_INITIALIZE_PARAMS params;
		NV_ENC_CONFIG config;
		ASSERT_TRUE(init(&params, &config));
		EXPECT_TRUE(params.presetGUID == *c.preset);
		EXPECT_EQ(params.tuningInfo, c.tuning);
		if (c.tuning == NV_ENC_TUNING_INFO_LOSSLESS) {
			EXPECT_EQ(config.rcParams.rateControlMode, NV_ENC_PARAMS_RC_CONSTQP);
			EXPECT_EQ(config.rcParams.constQP.qpInterB, 0u);
			EXPECT_EQ(
			    config.encodeCodecConfig.h264Config.qpPrimeYZeroTransformBypassFlag,
			    1u);
			/* the preset's profile stays */
			EXPECT_TRUE(config.profileGUID == NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID);
		} else {
			EXPECT_EQ(config.rcParams.multiPass, c.passes);
		}
		vek_encoder_release(encoder);
	}
}

/* ------------------------------------------------------------------------- */
/* The texture path */

TEST_F(NativeNvenc, PacketsAfterTheRingFillsWithTheirColours)
{
	open_video(64, 48);
	struct Case {
		int bf;
		uint32_t delay;
	};
	for (const Case &c : {Case{0, 3}, Case{2, 11}}) {
		SCOPED_TRACE(c.bf);
		rt.reset();
		rt.set_max_version(0xC0);
		const std::string json = R"({"bf":)" + std::to_string(c.bf) + "}";
		vek_encoder_t *encoder = nv_encoder("zarvik_nvenc", json.c_str());
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		ASSERT_EQ(static_cast<zarvik::nvenc_encoder *>(encoder->context.data)->output_delay,
			  c.delay);

		std::vector<std::unique_ptr<SharedPicture>> pictures;
		std::vector<TexPacket> packets;
		const int frames = (int)c.delay + 6;
		for (int n = 0; n < frames; n++) {
			pictures.push_back(
			    std::make_unique<SharedPicture>(device, 64, 48, n * 7, false));
			ASSERT_NE(pictures.back()->handle, 0u);
			const size_t before = packets.size();
			/* pts in steps of 2 so the dts offset shows apart */
			ASSERT_TRUE(encode(encoder, pictures.back()->handle, 100 + 2 * n, packets));
			/* nothing until the ring is full, then one a frame */
			EXPECT_EQ(packets.size() - before, n < (int)c.delay ? 0u : 1u) << n;
		}
		ASSERT_EQ(packets.size(), (size_t)(frames - (int)c.delay));
		EXPECT_TRUE(packets[0].keyframe);
		for (size_t i = 0; i < packets.size(); i++) {
			/* dts: the oldest queued pts less the B-frames in time-base units */
			EXPECT_EQ(packets[i].dts, 100 + 2 * (int64_t)i - c.bf) << i;
			const int n = (int)(packets[i].pts - 100) / 2;
			EXPECT_NE(packets[i].data.find(pictures[n]->payload(n)), std::string::npos)
			    << i << " " << pictures[n]->payload(n);
		}
		if (c.bf == 0) {
			EXPECT_EQ(packets[0].pts, packets[0].dts);
		} else {
			/* decode order: the reference before the B-frames it closes */
			EXPECT_EQ(packets[1].pts, 106);
			EXPECT_EQ(packets[2].pts, 102);
		}
		uint8_t *header = nullptr;
		size_t size = 0;
		EXPECT_TRUE(vek_encoder_get_extra_data(encoder, &header, &size));
		EXPECT_GT(size, 0u);
		/* each shared texture opened once */
		EXPECT_EQ(count_of(calls(), "nvEncMapInputResource"), (size_t)frames);
		vek_encoder_release(encoder);
	}
}

TEST_F(NativeNvenc, TenBitTexturesThroughHevcAndAv1)
{
	open_video(64, 48, 30, 1, VIDEO_FORMAT_P010, VIDEO_CS_709);
	shares_nv12 = false;
	shares_p010 = true;
	for (const char *id : {"zarvik_hevc_nvenc", "zarvik_av1_nvenc"}) {
		SCOPED_TRACE(id);
		rt.reset();
		rt.set_max_version(0xC0);
		vek_encoder_t *encoder = nv_encoder(id, R"({"bf":0})");
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
		std::vector<std::unique_ptr<SharedPicture>> pictures;
		std::vector<TexPacket> packets;
		for (int n = 0; n < 5; n++) {
			pictures.push_back(
			    std::make_unique<SharedPicture>(device, 64, 48, n * 9, true));
			ASSERT_TRUE(encode(encoder, pictures.back()->handle, n, packets));
		}
		ASSERT_EQ(packets.size(), 2u);
		for (const TexPacket &p : packets) {
			const int n = (int)p.pts;
			EXPECT_NE(p.data.find(pictures[n]->payload(n)), std::string::npos) << n;
		}
		if (strstr(id, "av1")) {
			/* a temporal delimiter first */
			EXPECT_EQ(packets[0].data.substr(0, 2), std::string("\x12\x00", 2));
		}
		/* a ten-bit stream: Main 10, or AV1 Main at ten bits */
		uint8_t *extra = nullptr;
		size_t size = 0;
		ASSERT_TRUE(vek_encoder_get_extra_data(encoder, &extra, &size));
		std::vector<stream_check::Unit> units;
		for (const TexPacket &p : packets)
			units.push_back({p.data, p.pts, p.dts, p.keyframe});
		const bool av1 = strstr(id, "av1") != nullptr;
		const stream_check::Decoded d =
		    stream_check::decode(av1 ? AV_CODEC_ID_AV1 : AV_CODEC_ID_HEVC,
					 std::vector<uint8_t>(extra, extra + size), units);
		ASSERT_EQ(d.luma.size(), packets.size());
		EXPECT_EQ(d.depth, 10);
		EXPECT_EQ(d.profile, av1 ? FF_PROFILE_AV1_MAIN : FF_PROFILE_HEVC_MAIN_10);
		for (size_t i = 0; i < d.luma.size(); i++)
			EXPECT_GT(stream_check::psnr(
				      d.luma[i], pictures[(size_t)d.pts[i]]->luma.data(), 64 * 48),
				  30.0)
			    << i;
		vek_encoder_release(encoder);
	}
	shares_p010 = false;
}

TEST_F(NativeNvenc, DestroyReadsThePendingOutOnly)
{
	open_video(64, 48);
	vek_encoder_t *encoder = nv_encoder("zarvik_nvenc", R"({"bf":1})");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	ASSERT_EQ(static_cast<zarvik::nvenc_encoder *>(encoder->context.data)->output_delay, 7u);
	std::vector<std::unique_ptr<SharedPicture>> pictures;
	std::vector<TexPacket> packets;
	for (int n = 0; n < 5; n++) {
		pictures.push_back(std::make_unique<SharedPicture>(device, 64, 48, n, false));
		ASSERT_TRUE(encode(encoder, pictures.back()->handle, n, packets));
	}
	EXPECT_TRUE(packets.empty());
	vek_encoder_release(encoder);
	const std::string seen = calls();
	const size_t eos = seen.find("nvEncEncodePicture version=");
	const size_t end = seen.find("flags=" + std::to_string(NV_ENC_PIC_FLAG_EOS));
	ASSERT_NE(eos, std::string::npos);
	ASSERT_NE(end, std::string::npos) << seen;
	const std::string after = seen.substr(end);
	EXPECT_EQ(count_of(after, "nvEncLockBitstream"), 5u) << after;
	EXPECT_EQ(count_of(after, "nvEncUnmapInputResource"), 5u);
	EXPECT_EQ(count_of(after, "nvEncUnregisterResource"), 8u);
	EXPECT_EQ(count_of(after, "nvEncDestroyBitstreamBuffer"), 8u);
	EXPECT_EQ(count_of(after, "nvEncDestroyEncoder"), 1u);
	/* nothing was handed on */
	EXPECT_TRUE(packets.empty());
}

TEST_F(NativeNvenc, BadHandlesFailAndHandTheKeyBack)
{
	open_video(64, 48);
	vek_encoder_t *encoder = nv_encoder("zarvik_nvenc");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	struct Case {
		uint32_t handle;
		const char *line;
	};
	const Case cases[] = {
	    {0xFFFFFFFFu, "[zarvik-nvenc: 'nv'] Encode failed: bad texture handle"},
	    {0x7FFFFFF0u, "[zarvik-nvenc: 'nv'] get_tex_from_handle: OpenSharedResource failed: "
			  "0x80070057"},
	    {0, "[zarvik-nvenc: 'nv'] get_tex_from_handle: QueryInterface(IDXGIKeyedMutex) "
		"failed: 0x80004002"},
	};
	/* shared without a keyed mutex: the last case's texture */
	D3D11_TEXTURE2D_DESC desc = {64,
				     48,
				     1,
				     1,
				     DXGI_FORMAT_NV12,
				     {1, 0},
				     D3D11_USAGE_DEFAULT,
				     D3D11_BIND_RENDER_TARGET,
				     0,
				     D3D11_RESOURCE_MISC_SHARED};
	ID3D11Texture2D *unkeyed = nullptr;
	ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &unkeyed)));
	IDXGIResource *res = nullptr;
	HANDLE shared = nullptr;
	ASSERT_TRUE(SUCCEEDED(unkeyed->QueryInterface(IID_PPV_ARGS(&res))));
	res->GetSharedHandle(&shared);
	res->Release();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		LogCapture log;
		std::vector<TexPacket> packets;
		uint64_t next = 9;
		encoder_packet packet = {};
		bool received = false;
		const uint32_t handle = c.handle ? c.handle : (uint32_t)(uintptr_t)shared;
		EXPECT_FALSE(encoder->impl.encode_texture(encoder->context.data, handle, 0, 4,
							  &next, &packet, &received));
		EXPECT_EQ(next, 4u);
		EXPECT_TRUE(log.has(LOG_ERROR, c.line)) << log.lines;
	}
	EXPECT_EQ(calls().find("nvEncEncodePicture"), std::string::npos);
	vek_encoder_release(encoder);
	unkeyed->Release();
}

/* A producer that keeps the texture past the bounded wait costs that frame:
 * it fails with its line and the key handed back, and the next frame, once
 * the texture is handed over, encodes. */
TEST_F(NativeNvenc, ATextureNotHandedOverInTimeFailsTheFrame)
{
	open_video(64, 48);
	vek_encoder_t *encoder = nv_encoder("zarvik_nvenc");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	SharedPicture pic(device, 64, 48, 0, false);
	ASSERT_NE(pic.handle, 0u);
	IDXGIKeyedMutex *producer = nullptr;
	ASSERT_TRUE(SUCCEEDED(pic.tex->QueryInterface(IID_PPV_ARGS(&producer))));
	ASSERT_EQ(producer->AcquireSync(0, 0), S_OK);

	std::vector<TexPacket> packets;
	{
		LogCapture log;
		uint64_t next = 9;
		EXPECT_FALSE(encode(encoder, pic.handle, 0, packets, &next));
		EXPECT_EQ(next, 0u);
		EXPECT_TRUE(log.has(LOG_ERROR, "[zarvik-nvenc: 'nv'] nvenc_encode_tex: AcquireSync "
					       "failed: 0x00000102"))
		    << log.lines;
	}
	EXPECT_EQ(calls().find("nvEncEncodePicture"), std::string::npos);

	ASSERT_EQ(producer->ReleaseSync(0), S_OK);
	uint64_t next = 1;
	EXPECT_TRUE(encode(encoder, pic.handle, 1, packets, &next));
	EXPECT_NE(calls().find("nvEncEncodePicture"), std::string::npos);
	producer->Release();
	vek_encoder_release(encoder);
}

TEST_F(NativeNvenc, LiveBitrateChangeReconfiguresWithAnIdr)
{
	open_video(64, 48);
	vek_encoder_t *encoder = nv_encoder("zarvik_nvenc", R"({"bf":0,"bitrate":2000})");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	std::vector<std::unique_ptr<SharedPicture>> pictures;
	std::vector<TexPacket> packets;
	for (int n = 0; n < 8; n++) {
		pictures.push_back(std::make_unique<SharedPicture>(device, 64, 48, n, false));
		if (n == 4) {
			vek_data_t *change = vek_data_create_from_json(R"({"bitrate":900})");
			ASSERT_TRUE(encoder->impl.update(encoder->context.data, change));
			vek_data_release(change);
		}
		ASSERT_TRUE(encode(encoder, pictures.back()->handle, n, packets));
	}
	NV_ENC_RECONFIGURE_PARAMS params;
	NV_ENC_CONFIG config;
	ASSERT_TRUE(rt.last_reconfigure(&params, &config)) << calls();
	EXPECT_EQ(params.resetEncoder, 1u);
	EXPECT_EQ(params.forceIDR, 1u);
	EXPECT_EQ(config.rcParams.averageBitRate, 900000u);
	EXPECT_EQ(config.rcParams.maxBitRate, 900000u);
	/* the picture after the change is an IDR again */
	ASSERT_EQ(packets.size(), 5u);
	EXPECT_TRUE(packets[0].keyframe);
	EXPECT_FALSE(packets[1].keyframe);
	EXPECT_TRUE(packets[4].keyframe);
	vek_encoder_release(encoder);
}

/* ------------------------------------------------------------------------- */
/* End to end */

/* The core renders on the Direct3D 11 back end and its GPU encode thread
 * hands the shared NV12 frames to the kind, which opens them on its own
 * device: the packets come in order and carry the scene's codes. */
TEST_F(NativeNvenc, CoreOnDirect3D11FeedsTheTextureKind)
{
	const uint32_t w = 128, h = 72;
	nvenc_nv12_active = vek_nv12_tex_active;
	ASSERT_TRUE(corner_scene::start_on_d3d11(w, h));

	vek_encoder_t *encoder = video_encoder(vek_get_video(), "zarvik_nvenc", R"({"bf":0})");
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	corner_scene::Packets packets;
	ASSERT_TRUE(packets.collect(encoder, 4));
	EXPECT_GE(count_of(calls(), "nvEncMapInputResource"), 4u);

	corner_scene::expect_runtime_payloads(packets, w, h);
}

/* ------------------------------------------------------------------------- */
/* The streams */

/* Each codec's stream decodes with the profile asked for, back in display
 * order when B-frames reorder it, and survives MP4 (and FLV for H.264). */
TEST_F(NativeNvenc, StreamsDecodeWithTheirProfileAndOrder)
{
	open_video(64, 48);
	struct Case {
		const char *id;
		const char *json;
		AVCodecID codec;
		int profile;
		bool reordered;
		std::vector<const char *> formats;
	};
	const Case cases[] = {
	    {"zarvik_nvenc",
	     R"({"bf":2,"profile":"high"})",
	     AV_CODEC_ID_H264,
	     FF_PROFILE_H264_HIGH,
	     true,
	     {"mp4", "flv"}},
	    {"zarvik_nvenc",
	     R"({"bf":0,"profile":"main"})",
	     AV_CODEC_ID_H264,
	     FF_PROFILE_H264_MAIN,
	     false,
	     {"mp4", "flv"}},
	    /* Baseline has no B-frames: the two asked for are not made */
	    {"zarvik_nvenc",
	     R"({"bf":2,"profile":"baseline"})",
	     AV_CODEC_ID_H264,
	     FF_PROFILE_H264_CONSTRAINED_BASELINE,
	     false,
	     {"mp4"}},
	    {"zarvik_hevc_nvenc",
	     R"({"bf":2})",
	     AV_CODEC_ID_HEVC,
	     FF_PROFILE_HEVC_MAIN,
	     true,
	     {"mp4"}},
	    {"zarvik_av1_nvenc",
	     R"({"bf":0})",
	     AV_CODEC_ID_AV1,
	     FF_PROFILE_AV1_MAIN,
	     false,
	     {"mp4"}},
	};
	const std::string dir = "/tmp/vek-nvenc-streams-" + std::to_string(getpid());
	mkdir(dir.c_str(), 0755);
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + c.json);
		rt.reset();
		rt.set_max_version(0xC0);
		vek_encoder_t *encoder = nv_encoder(c.id, c.json);
		ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);

		std::vector<std::unique_ptr<SharedPicture>> pictures;
		std::vector<TexPacket> packets;
		const int frames = 24;
		for (int n = 0; n < frames; n++) {
			pictures.push_back(
			    std::make_unique<SharedPicture>(device, 64, 48, (n * 7) % 60, false));
			ASSERT_TRUE(encode(encoder, pictures.back()->handle, n, packets));
		}
		ASSERT_GE(packets.size(), 8u);
		uint8_t *extra = nullptr;
		size_t size = 0;
		ASSERT_TRUE(vek_encoder_get_extra_data(encoder, &extra, &size));
		const std::vector<uint8_t> header(extra, extra + size);
		vek_encoder_release(encoder);

		std::vector<stream_check::Unit> units;
		std::vector<int64_t> shown;
		bool out_of_order = false;
		for (size_t i = 0; i < packets.size(); i++) {
			const TexPacket &p = packets[i];
			units.push_back({p.data, p.pts, p.dts, p.keyframe});
			shown.push_back(p.pts);
			out_of_order = out_of_order || (i && p.pts < packets[i - 1].pts);
			EXPECT_LE(p.dts, p.pts) << i;
			if (i) {
				EXPECT_GT(p.dts, packets[i - 1].dts) << i;
			}
		}
		EXPECT_EQ(out_of_order, c.reordered);
		std::sort(shown.begin(), shown.end());

		auto expect_pictures = [&](const stream_check::Decoded &d) {
			ASSERT_EQ(d.luma.size(), packets.size());
			EXPECT_EQ(d.width, 64);
			EXPECT_EQ(d.height, 48);
			EXPECT_EQ(d.profile, c.profile);
			for (size_t i = 0; i < d.luma.size(); i++) {
				const SharedPicture &want = *pictures[(size_t)shown[i]];
				EXPECT_GT(stream_check::psnr(d.luma[i], want.luma.data(), 64 * 48),
					  30.0)
				    << i;
			}
		};
		{
			SCOPED_TRACE("packets");
			expect_pictures(stream_check::decode(c.codec, header, units));
		}
		for (const char *format : c.formats) {
			SCOPED_TRACE(format);
			const std::string path = dir + "/out." + format;
			ASSERT_TRUE(
			    stream_check::mux(path, format, c.codec, 64, 48, 30, header, units));
			EXPECT_EQ(stream_check::probe(path),
				  std::to_string(units.size()) + " 64x48");
			expect_pictures(stream_check::decode_file(path));
			remove(path.c_str());
		}
	}
	rmdir(dir.c_str());
}

/* The runtime refuses a structure whose version is not the one of its
 * layout at the session's interface, as the driver does. */
TEST_F(NativeNvenc, StructuresOfAnotherVersionAreRefused)
{
	void *lib = dlopen(NVENC_RUNTIME_DIR "/libnvidia-encode.so.1", RTLD_NOW | RTLD_NOLOAD);
	ASSERT_TRUE(lib);
	auto create = (NVENCSTATUS(NVENCAPI *)(NV_ENCODE_API_FUNCTION_LIST *))dlsym(
	    lib, "NvEncodeAPICreateInstance");
	ASSERT_TRUE(create);
	const uint32_t v11 = nvenc_interface_11_1, v12 = nvenc_interface_12_0;
	auto at = [](uint32_t packaged, uint32_t iface) {
		return nvenc_struct_version(packaged, iface);
	};

	/* the function list: its own struct number, an interface the driver has */
	NV_ENCODE_API_FUNCTION_LIST list = {};
	list.version = at(NV_ENC_CAPS_PARAM_VER, v12);
	EXPECT_EQ(create(&list), NV_ENC_ERR_INVALID_VERSION);
	list.version = at(NV_ENCODE_API_FUNCTION_LIST_VER, nvenc_interface(12, 1));
	EXPECT_EQ(create(&list), NV_ENC_ERR_INVALID_VERSION);
	list.version = at(NV_ENCODE_API_FUNCTION_LIST_VER, v12);
	ASSERT_EQ(create(&list), NV_ENC_SUCCESS);

	/* a session at 11.1 */
	NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS open = {};
	int device = 0;
	open.device = &device;
	open.deviceType = NV_ENC_DEVICE_TYPE_CUDA;
	open.apiVersion = v11;
	void *session = nullptr;
	open.version = at(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER, v12);
	EXPECT_EQ(list.nvEncOpenEncodeSessionEx(&open, &session), NV_ENC_ERR_INVALID_VERSION);
	open.version = at(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER, v11);
	ASSERT_EQ(list.nvEncOpenEncodeSessionEx(&open, &session), NV_ENC_SUCCESS);

	struct Case {
		const char *name;
		uint32_t preset, config;
		NVENCSTATUS status;
	};
	const Case cases[] = {
	    {"both right", at(NV_ENC_PRESET_CONFIG_VER, v11), at(NV_ENC_CONFIG_VER, v11),
	     NV_ENC_SUCCESS},
	    {"the session's interface differs", at(NV_ENC_PRESET_CONFIG_VER, v12),
	     at(NV_ENC_CONFIG_VER, v12), NV_ENC_ERR_INVALID_VERSION},
	    {"another struct number", at(NV_ENC_PRESET_CONFIG_VER, v11),
	     at(NV_ENC_CONFIG_VER, v11) - (1u << 16), NV_ENC_ERR_INVALID_VERSION},
	    {"the layout flag missing", at(NV_ENC_PRESET_CONFIG_VER, v11) & ~(1u << 31),
	     at(NV_ENC_CONFIG_VER, v11), NV_ENC_ERR_INVALID_VERSION},
	    {"no version", 0, 0, NV_ENC_ERR_INVALID_VERSION},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		NV_ENC_PRESET_CONFIG preset = {};
		preset.version = c.preset;
		preset.presetCfg.version = c.config;
		EXPECT_EQ(list.nvEncGetEncodePresetConfigEx(
			      session, NV_ENC_CODEC_H264_GUID, NV_ENC_PRESET_P4_GUID,
			      NV_ENC_TUNING_INFO_HIGH_QUALITY, &preset),
			  c.status);
	}
	NV_ENC_CAPS_PARAM caps = {};
	caps.capsToQuery = NV_ENC_CAPS_NUM_MAX_BFRAMES;
	int value = 0;
	caps.version = at(NV_ENC_CAPS_PARAM_VER, v12);
	EXPECT_EQ(list.nvEncGetEncodeCaps(session, NV_ENC_CODEC_H264_GUID, &caps, &value),
		  NV_ENC_ERR_INVALID_VERSION);
	caps.version = at(NV_ENC_CAPS_PARAM_VER, v11);
	EXPECT_EQ(list.nvEncGetEncodeCaps(session, NV_ENC_CODEC_H264_GUID, &caps, &value),
		  NV_ENC_SUCCESS);
	EXPECT_EQ(list.nvEncDestroyEncoder(session), NV_ENC_SUCCESS);
}
