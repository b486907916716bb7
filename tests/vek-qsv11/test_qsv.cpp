#include "../encoder-plugins/plugin_fixture.hpp"
#include "mfx-test-runtime.h"

#include <vek-internal.h>
#include <vek-output-internal.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using core_test::LogCapture;
using namespace plugin_test;

namespace
{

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
};

Runtime &runtime()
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
		return out;
	}();
	return r;
}

/* The processor the module sees: Intel family 6 with this model, or
 * another vendor for model 0. */
unsigned cpu_model = 78;

void fake_cpuid(unsigned leaf, unsigned regs[4])
{
	if (leaf == 0) {
		const char *vendor = cpu_model ? "GenuineIntel" : "AuthenticAMD";
		regs[0] = 1;
		memcpy(&regs[1], vendor, 4);
		memcpy(&regs[3], vendor + 4, 4);
		memcpy(&regs[2], vendor + 8, 4);
		return;
	}
	regs[0] = (6u << 8) | ((cpu_model >> 4) << 16) | ((cpu_model & 0xF) << 4);
	regs[1] = regs[2] = regs[3] = 0;
}

bool windows8 = true;
bool fake_windows8()
{
	return windows8;
}

/* Answers the module's platform questions from the variables above. */
void install_seams()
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

std::vector<std::string> registered_encoders()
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

struct Load : ::testing::Test {
	void TearDown() override { vek_shutdown(); }
};

/* What the probe at load registers for what the runtime accepts. */
TEST_F(Load, RegistersTheKindsTheRuntimeAccepts)
{
	struct Case {
		std::vector<mfxIMPL> accepted;
		std::vector<std::string> kinds;
	};
	const Case cases[] = {
	    {{d3d11_any, d3d9_any}, {"vek_qsv11_soft", "vek_qsv11"}},
	    {{d3d9_any}, {"vek_qsv11_soft"}},
	    {{}, {}},
	};
	ASSERT_NE(runtime().reset, nullptr);
	for (const Case &c : cases) {
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-qsv-test", nullptr));
		runtime().reset();
		runtime().accept(c.accepted.data(), static_cast<int>(c.accepted.size()));
		EXPECT_TRUE(load_plugin("vek-qsv11", QSV_TEST_PLUGINS));
		EXPECT_EQ(registered_encoders(), c.kinds);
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
 * Intel graphics: both probes fail, nothing is registered, load succeeds. */
TEST_F(Load, SystemDispatcherRegistersNothingHere)
{
	ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-qsv-test", nullptr));
	LogCapture log;
	EXPECT_TRUE(load_plugin("vek-qsv11"));
	EXPECT_TRUE(registered_encoders().empty());
	/* the dispatcher itself was bound, so its MFXInit answered */
	EXPECT_NE(dlopen("libmfx.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
	EXPECT_EQ(log.text().find("[qsv]"), std::string::npos) << log.text();
}

/* A core with the tests' module on the test runtime, which accepts every
 * hardware implementation through either device kind and reports 1.35. */
struct Qsv : Plugins {
	std::vector<vek_encoder_t *> encoders;

	void SetUp() override
	{
		ASSERT_NE(runtime().reset, nullptr);
		cpu_model = 78;
		windows8 = true;
		unsetenv("D3D11GL_TEST_ADAPTERS");
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-qsv-test", nullptr));
		runtime().reset();
		accept_all();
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
		vek_encoder_t *encoder = vek_video_encoder_create(id, "qsv test", settings, nullptr);
		vek_data_release(settings);
		if (!encoder)
			return nullptr;
		encoders.push_back(encoder);
		vek_encoder_set_video(encoder, video);
		return encoder_initialize(encoder) ? encoder : nullptr;
	}
};

constexpr uint32_t width = 1280, height = 720;

/* An asymmetric NV12 picture per frame number: the top half's luma follows
 * the number, a bright block sits in the top-left corner, and the chroma
 * planes differ so a swap would show. */
struct Picture {
	std::vector<uint8_t> y, uv;
	unsigned mean_y = 0, mean_u = 0, mean_v = 0;

	explicit Picture(unsigned number)
	    : y(static_cast<size_t>(width) * height), uv(static_cast<size_t>(width) * height / 2)
	{
		unsigned long long sy = 0, su = 0, sv = 0;
		for (uint32_t r = 0; r < height; r++)
			for (uint32_t c = 0; c < width; c++) {
				uint8_t v = r < height / 2 ? static_cast<uint8_t>(20 + 5 * number) : 180;
				if (r < 64 && c < 64)
					v = 250;
				y[static_cast<size_t>(r) * width + c] = v;
				sy += v;
			}
		for (uint32_t r = 0; r < height / 2; r++)
			for (uint32_t c = 0; c < width / 2; c++) {
				const uint8_t u = r < 32 && c < 32 ? 60 : 100;
				uv[static_cast<size_t>(r) * width + 2 * c] = u;
				uv[static_cast<size_t>(r) * width + 2 * c + 1] = 160;
				su += u;
				sv += 160;
			}
		const unsigned long long n = static_cast<unsigned long long>(width) * height;
		mean_y = static_cast<unsigned>((sy + n / 2) / n);
		mean_u = static_cast<unsigned>((su + n / 8) / (n / 4));
		mean_v = static_cast<unsigned>((sv + n / 8) / (n / 4));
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

Out encode(vek_encoder_t *encoder, unsigned number, int64_t pts)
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
	out.ok = encoder->info.encode(encoder->context.data, &frame, &packet, &out.received);
	if (out.ok && out.received) {
		out.keyframe = packet.keyframe;
		out.priority = packet.priority;
		out.pts = packet.pts;
		out.dts = packet.dts;
		out.data.assign(packet.data, packet.data + packet.size);
	}
	return out;
}

/* The frame the runtime wrote into a packet: number and plane means. */
struct Payload {
	unsigned frame = ~0u, y = 0, u = 0, v = 0;
	uint8_t header = 0;
};

Payload payload_of(const std::vector<uint8_t> &data)
{
	Payload p;
	if (data.size() < 6)
		return p;
	p.header = data[4];
	const std::string text(data.begin() + 5, data.end());
	if (sscanf(text.c_str(), MFXTEST_PAYLOAD_FORMAT, &p.frame, &p.y, &p.u, &p.v) != 4)
		p.frame = ~0u;
	return p;
}

/* 30 numbered 1280x720 frames through the soft kind with three B-frames
 * (reference distance 4):
 * nothing while the tasks fill, then packets in coding order, each carrying
 * its frame's number and plane means, its pts rounded from 90 kHz, the
 * runtime's decode time, and priority and reference bits by frame type. */
TEST_F(Qsv, SoftKindPacketsCarryTheirFrames)
{
	open_video(width, height, 30, 1);
	vek_encoder_t *encoder = create("vek_qsv11_soft", R"({"keyint_sec":2})");
	ASSERT_NE(encoder, nullptr);

	uint8_t *extra = nullptr;
	size_t extra_size = 0;
	ASSERT_TRUE(encoder->info.get_extra_data(encoder->context.data, &extra, &extra_size));
	const std::vector<uint8_t> headers(extra, extra + extra_size);
	const std::vector<uint8_t> sps_pps = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40,
					      0x50, 0, 0, 0, 1, 0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
	EXPECT_EQ(headers, sps_pps);

	std::vector<Out> packets;
	for (unsigned i = 0; i < 30; i++) {
		Out out = encode(encoder, i, i);
		ASSERT_TRUE(out.ok) << i;
		if (i < 4)
			EXPECT_FALSE(out.received) << "output before the tasks are full: " << i;
		if (out.received)
			packets.push_back(out);
	}
	ASSERT_EQ(packets.size(), 23u);

	std::vector<unsigned> order;
	for (size_t k = 0; k < packets.size(); k++) {
		const Out &p = packets[k];
		const Payload payload = payload_of(p.data);
		ASSERT_NE(payload.frame, ~0u) << k;
		order.push_back(payload.frame);
		const Picture expected(payload.frame);
		EXPECT_EQ(payload.y, expected.mean_y) << payload.frame;
		EXPECT_EQ(payload.u, expected.mean_u) << payload.frame;
		EXPECT_EQ(payload.v, expected.mean_v) << payload.frame;
		EXPECT_EQ(p.pts, static_cast<int64_t>(payload.frame));
		/* decode times: coding order, three frames before the first pts */
		EXPECT_EQ(p.dts, static_cast<int64_t>(k) - 3) << k;

		struct Kind {
			bool keyframe;
			int priority;
			uint8_t header;
		};
		const Kind kind = payload.frame == 0       ? Kind{true, 3, 0x65}
				  : payload.frame % 4 == 0 ? Kind{false, 2, 0x41}
							   : Kind{false, 0, 0x01};
		EXPECT_EQ(p.keyframe, kind.keyframe) << payload.frame;
		EXPECT_EQ(p.priority, kind.priority) << payload.frame;
		EXPECT_EQ(payload.header, kind.header) << payload.frame;
	}
	const std::vector<unsigned> coding = {0,  4,  1,  2,  3,  8,  5,  6,  7,  12, 9, 10,
					      11, 16, 13, 14, 15, 20, 17, 18, 19, 24, 21};
	EXPECT_EQ(order, coding);
}

} // namespace
