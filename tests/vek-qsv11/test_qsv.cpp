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

} // namespace
