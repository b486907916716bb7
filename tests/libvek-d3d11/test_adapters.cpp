/* The adapter list, the adapter count and the adapter report. */

#include "d3d11_fixture.hpp"

#include <unistd.h>

#include <vector>

namespace
{

struct listed {
	std::string name;
	uint32_t index;
};

struct enum_state {
	std::vector<listed> seen;
	size_t stop_after = SIZE_MAX;
};

bool collect(void *param, const char *name, uint32_t index)
{
	auto *state = static_cast<enum_state *>(param);
	state->seen.push_back({name, index});
	return state->seen.size() < state->stop_after;
}

TEST_F(D3D11Test, EnumerationAndCount)
{
	struct {
		const char *adapters;
		std::vector<uint32_t> listed;
		uint32_t counted;
	} cases[] = {
	    /* One hardware adapter and the basic render driver. */
	    {"GPU|0x10de|0x1b80|0|0;Basic Render Driver|0x1414|0x8c|0|0", {0}, 1},
	    /* Another device of that vendor is listed, not counted; so is an
	     * adapter of another vendor with the driver's device id. */
	    {"GPU|0x1002|1|0|0;Basic Render Driver|0x1414|0x8c|0|0;Remote|0x1414|0x20|0|0;"
	     "Odd|0x10de|0x8c|0|0",
	     {0, 2, 3},
	     1},
	    {"", {}, 0},
	};
	for (const auto &c : cases) {
		setenv(D3D11GL_TEST_ADAPTERS, c.adapters, 1);
		enum_state state;
		EXPECT_TRUE(device_enum_adapters(collect, &state));
		std::vector<uint32_t> indices;
		for (const auto &l : state.seen)
			indices.push_back(l.index);
		EXPECT_EQ(indices, c.listed) << c.adapters;
		EXPECT_EQ(gs_get_adapter_count(), c.counted) << c.adapters;
	}

	/* A callback's false ends the walk, and is no failure. */
	setenv(D3D11GL_TEST_ADAPTERS, "A|1|1|0|0;B|2|2|0|0", 1);
	enum_state first_only;
	first_only.stop_after = 1;
	EXPECT_TRUE(device_enum_adapters(collect, &first_only));
	ASSERT_EQ(first_only.seen.size(), 1u);
	EXPECT_EQ(first_only.seen[0].name, "A");

	/* Without a factory: false after a warning, and a count of 0. */
	D3D11LogCapture log;
	d3d11gl_test_fail_next("CreateDXGIFactory1", E_OUTOFMEMORY);
	enum_state none;
	EXPECT_FALSE(device_enum_adapters(collect, &none));
	EXPECT_TRUE(none.seen.empty());
	EXPECT_TRUE(log.has(LOG_WARNING,
			    "Failed enumerating devices: Failed to create DXGIFactory (8007000E)"));
	d3d11gl_test_fail_next("CreateDXGIFactory1", E_OUTOFMEMORY);
	EXPECT_EQ(gs_get_adapter_count(), 0u);
}

TEST_F(D3D11Test, ReportOfTheRenderer)
{
	D3D11LogCapture log;
	LogD3DAdapters();

	const uint64_t ram = (uint64_t)sysconf(_SC_PHYS_PAGES) * (uint64_t)sysconf(_SC_PAGE_SIZE);
	EXPECT_TRUE(log.has(LOG_INFO, "Available Video Adapters: "));
	EXPECT_TRUE(log.has_prefix(LOG_INFO, "\tAdapter 0: llvmpipe")) << log.lines;
	EXPECT_TRUE(log.has(LOG_INFO, "\t  Dedicated VRAM: 0"));
	EXPECT_TRUE(log.has(LOG_INFO, "\t  Shared VRAM:    " + std::to_string(ram))) << log.lines;
	EXPECT_TRUE(log.has(LOG_INFO, "\t  PCI ID:         10005:0"));
	/* Mesa's version, as its GL version text gives it. */
	const size_t at = log.lines.find("\t  Driver Version: ");
	ASSERT_NE(at, std::string::npos);
	unsigned parts[4];
	EXPECT_EQ(sscanf(log.lines.c_str() + at + 19, "%u.%u.%u.%u", &parts[0], &parts[1],
			 &parts[2], &parts[3]),
		  4);
	EXPECT_GE(parts[0], 20u);
	/* Surfaceless: no monitors. */
	EXPECT_EQ(log.lines.find("output 0"), std::string::npos);
}

TEST_F(D3D11Test, ReportSkipsTheBasicDriverAndPrintsLargeSizes)
{
	setenv(D3D11GL_TEST_ADAPTERS,
	       "Basic Render Driver|0x1414|0x8c|0|0;Big|0x10de|0x2204|25769803776|4294967296;"
	       "Small|0x8086|0x3e92|134217728|4096",
	       1);
	D3D11LogCapture log;
	LogD3DAdapters();
	EXPECT_EQ(log.lines.find("Basic Render Driver"), std::string::npos);
	EXPECT_TRUE(log.has(LOG_INFO, "\tAdapter 1: Big"));
	EXPECT_TRUE(log.has(LOG_INFO, "\t  Dedicated VRAM: 25769803776"));
	EXPECT_TRUE(log.has(LOG_INFO, "\t  Shared VRAM:    4294967296"));
	EXPECT_TRUE(log.has(LOG_INFO, "\t  PCI ID:         10de:2204"));
	EXPECT_TRUE(log.has(LOG_INFO, "\tAdapter 2: Small"));
	EXPECT_TRUE(log.has(LOG_INFO, "\t  Dedicated VRAM: 134217728"));
	EXPECT_TRUE(log.has(LOG_INFO, "\t  Shared VRAM:    4096"));

	/* A failing version query names its code. */
	d3d11gl_test_fail_next("CheckInterfaceSupport", DXGI_ERROR_UNSUPPORTED);
	D3D11LogCapture again;
	LogD3DAdapters();
	EXPECT_TRUE(again.has(LOG_INFO, "\t  Driver Version: Unknown (0x887A0004)")) << again.lines;
}

} // namespace
