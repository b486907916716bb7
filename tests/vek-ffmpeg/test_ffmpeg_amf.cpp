/* AMD's encoder on the test runtime: loading with canned probe outputs,
 * creation and its reroutes, the recorded configuration, and encoding from
 * host frames and from shared textures of the graphics layer. */

#include "../encoder-plugins/plugin_fixture.hpp"
#include "corner_scene.hpp"
#include "encoders/amf/amf-encoder.h"
#include "amf-runtime/amf-test-runtime.h"
#include "stream_check.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

using core_test::LogCapture;
using namespace plugin_test;

namespace
{

// The value SetUp puts in D3D11GL_TEST_ADAPTERS, one adapter to an entry. A test that needs two
// adapters appends a second entry after a semicolon, and one that needs the wrong vendor swaps in
// an Intel entry.
constexpr const char *amd_adapter = "AMD Test|0x1002|0x73BF|1073741824|0";

/* The test runtime, loaded by path before the module loads it by name, so
 * both reach the same copy. */
struct AmfRuntime {
	// These stay null until the constructor has found the library and looked up the symbols. SetUp
	// asserts on some of them before it makes its first call through this struct.
	amftest_reset_t reset = nullptr;
	amftest_fail_t fail = nullptr;
	amftest_set_cap_t set_cap = nullptr;
	amftest_hold_output_t hold_output = nullptr;
	amftest_calls_t calls = nullptr;
	amftest_distinct_inputs_t distinct_inputs = nullptr;
	amftest_unreleased_t unreleased = nullptr;
	amftest_offer_dx11_t offer_dx11 = nullptr;
	amf::AMFInit_Fn init = nullptr;

	// Built on first use and kept for the whole process, and the library handle is not closed, so
	// the pointers stay valid from test to test. The runtime's own state lives as long, which is
	// why SetUp resets it.
	static AmfRuntime &get()
	{
		static AmfRuntime r;
		return r;
	}

	/* Bounded: the runtime's thread hands surfaces back on its own time. */
	bool all_released()
	{
		// Up to 20000 polls with at least 500 microseconds between them, so roughly ten seconds
		// before giving up. Tests that count distinct input surfaces wait here before each frame,
		// since a surface still held by the runtime could not be reused.
		for (int i = 0; i < 20000; i++) {
			if (unreleased() == 0)
				return true;
			std::this_thread::sleep_for(std::chrono::microseconds(500));
		}
		return false;
	}

      private:
	// A failed load is not reported here: the pointers just stay null, and the assertion in SetUp
	// turns that into a readable test failure.
	AmfRuntime()
	{
		void *lib = dlopen(AMF_RUNTIME_DIR "/libamfrt64.so.1", RTLD_NOW);
		if (!lib)
			return;
		reset = (amftest_reset_t)dlsym(lib, "amftest_reset");
		fail = (amftest_fail_t)dlsym(lib, "amftest_fail");
		set_cap = (amftest_set_cap_t)dlsym(lib, "amftest_set_cap");
		hold_output = (amftest_hold_output_t)dlsym(lib, "amftest_hold_output");
		calls = (amftest_calls_t)dlsym(lib, "amftest_calls");
		distinct_inputs = (amftest_distinct_inputs_t)dlsym(lib, "amftest_distinct_inputs");
		unreleased = (amftest_unreleased_t)dlsym(lib, "amftest_unreleased");
		offer_dx11 = (amftest_offer_dx11_t)dlsym(lib, "amftest_offer_dx11");
		init = (amf::AMFInit_Fn)dlsym(lib, "AMFInit");
	}
};

/* The graphics layer, from the library the kinds open. */
struct Layer {
	void (*reset)() = nullptr;
	decltype(&D3D11CreateDevice) create_device = nullptr;

	Layer()
	{
		void *lib = dlopen(LAYER_LIBRARY, RTLD_NOW);
		if (!lib)
			return;
		reset = (void (*)())dlsym(lib, "d3d11gl_test_reset");
		create_device = (decltype(&D3D11CreateDevice))dlsym(lib, "D3D11CreateDevice");
	}
};

// canned_path takes no arguments, so the script's path reaches it through this global. Set it
// before amf_load, which asks amf_probe_path for the program to run.
std::string canned_probe;
std::string canned_path()
{
	return canned_probe;
}

/* A probe program that prints `text` (and leaves a mark that it ran). */
std::string write_probe(const std::string &dir, const std::string &text)
{
	// The quoted END keeps the shell from expanding anything in the text. The text must be empty
	// or finish with a newline, because the closing END has to stand alone on its line. An empty
	// text gives a program that runs and prints nothing.
	const std::string path = dir + "/probe.sh";
	std::ofstream out(path);
	out << "#!/bin/sh\ntouch '" << dir << "/ran'\ncat <<'END'\n" << text << "END\n";
	// Closed before anyone runs it: this writes out the buffered text, and Linux refuses to
	// execute a file that is still open for writing.
	out.close();
	chmod(path.c_str(), 0755);
	return path;
}

// The module's hooks as they were before any test replaced them. TearDown puts them back, so a
// faked clock or texture switch does not leak into the next test.
const auto real_nv12_active = amf_nv12_active;
const auto real_p010_active = amf_p010_active;
const auto real_now_ns = amf_now_ns;
const auto real_sleep_ms = amf_sleep_ms;

// A clock that moves only when fake_sleep is called. A wait of several seconds then finishes at
// once, and the time it took can be compared exactly: three sleeps of 1 ms leave fake_ns at
// 3000000.
uint64_t fake_ns = 0;
unsigned fake_sleeps = 0;
uint64_t fake_now()
{
	return fake_ns;
}
void fake_sleep(uint32_t ms)
{
	fake_sleeps++;
	fake_ns += (uint64_t)ms * 1000000;
}
bool textures_on()
{
	return true;
}
bool textures_off()
{
	return false;
}

/* 4:2:0 two-plane picture (8 or 16 bits a sample, value in the top bits),
 * the top-left quarter bright, the top half a shade apart from the bottom. */
struct Picture {
	// The planes lie back to back in data, luma first and then interleaved chroma, w * h * 3 / 2
	// samples in all. A 64x48 picture takes 4608 bytes at one byte a sample and 9216 at two. y, u
	// and v hold the rounded plane means on the 8-bit scale, whatever the sample size.
	int width, height, bytes;
	std::vector<uint8_t> data;
	unsigned y = 0, u = 0, v = 0;

	Picture(int w, int h, int shade, int sample_bytes = 1)
	    : width(w), height(h), bytes(sample_bytes), data((size_t)w * h * 3 / 2 * sample_bytes)
	{
		uint64_t sy = 0, su = 0, sv = 0;
		for (int r = 0; r < h; r++)
			for (int x = 0; x < w; x++) {
				// In a 64x48 picture with shade 0, 192 samples are 230, 1344 are 40 and 1536 are
				// 160. They sum to 343680, a mean of 111.875, so y is 112. The shade touches 1344
				// of the 3072 samples, so a shade of 30 lifts the mean by 13.125 to 125.
				const int val = r < h / 4 && x < w / 4 ? 230
						: r < h / 2            ? 40 + shade
								       : 160;
				set((size_t)r * w + x, val);
				sy += val;
			}
		// The chroma plane has h / 2 rows, so r < h / 4 is again the top half of the picture. A
		// row holds w / 2 pairs, u before v, and is therefore w samples long like a luma row. With
		// shade 0 the means come to 105 and 155.
		for (int r = 0; r < h / 2; r++)
			for (int x = 0; x < w / 2; x++) {
				const int cu = r < h / 4 ? 80 + shade : 130,
					  cv = r < h / 4 ? 190 : 120;
				set((size_t)w * h + (size_t)r * w + 2 * x, cu);
				set((size_t)w * h + (size_t)r * w + 2 * x + 1, cv);
				su += cu;
				sv += cv;
			}
		// Each chroma component has a quarter as many samples as luma, hence the division by luma
		// / 4. Adding 0.5 before the cast rounds to nearest.
		const double luma = (double)w * h;
		y = (unsigned)(sy / luma + 0.5);
		u = (unsigned)(su / (luma / 4) + 0.5);
		v = (unsigned)(sv / (luma / 4) + 0.5);
	}

	// The index counts samples, not bytes. At two bytes the 8-bit value moves to the high byte:
	// 230 becomes 0xE600, whose top ten bits read 920, the same brightness on a ten-bit scale.
	void set(size_t i, int val)
	{
		if (bytes == 1) {
			data[i] = (uint8_t)val;
		} else {
			const uint16_t w = (uint16_t)(val << 8);
			memcpy(&data[2 * i], &w, 2);
		}
	}

	// Must match the text the test runtime embeds character for character. Number is the position
	// at which the picture was submitted to its encoder, counted from 0, so a first picture with
	// shade 0 at 64x48 gives "frame=0 y=112 u=105 v=155".
	std::string payload(int number) const
	{
		return "frame=" + std::to_string(number) + " y=" + std::to_string(y) +
		       " u=" + std::to_string(u) + " v=" + std::to_string(v);
	}

	// The frame borrows this picture's memory, so the picture has to outlive the encode call that
	// uses it. One line size serves both planes because a row of chroma pairs is as wide as a row
	// of luma.
	encoder_frame frame(int64_t pts)
	{
		encoder_frame f = {};
		f.data[0] = data.data();
		f.data[1] = data.data() + (size_t)width * height * bytes;
		f.linesize[0] = f.linesize[1] = (uint32_t)(width * bytes);
		f.frames = 1;
		f.pts = pts;
		return f;
	}
};

// ok and received are separate because a call may succeed without yielding a packet, as happens
// while the encoder reorders or the runtime holds its output. A priority of -1 means that no
// packet set it.
struct Out {
	bool ok = false, received = false;
	int64_t pts = 0, dts = 0;
	bool keyframe = false;
	int priority = -1;
	std::string data;
};

// Copies the bytes out of the packet, so the result can still be compared or decoded after later
// encode calls and after the encoder has been released. Without a packet the remaining fields keep
// their defaults.
Out take(bool ok, bool received, const encoder_packet &packet)
{
	Out o;
	o.ok = ok;
	o.received = received;
	if (received) {
		o.pts = packet.pts;
		o.dts = packet.dts;
		o.keyframe = packet.keyframe;
		o.priority = packet.priority;
		o.data.assign((const char *)packet.data, packet.size);
	}
	return o;
}

/* The text of the runtime's SEI unit, to its trailing bits. */
std::string payload_of(const Out &o)
{
	// Searches from the end, so an earlier chance match in the coded data is passed over. The text
	// is plain ASCII and cannot contain the byte 0x80, which makes that byte a sure end mark. A
	// packet without the text gives an empty string, and a comparison with an expected payload
	// then fails.
	const size_t at = o.data.rfind("frame=");
	if (at == std::string::npos)
		return "";
	const size_t end = o.data.find('\x80', at);
	return o.data.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

/* The packets decoded in the order given, with no extra data. */
stream_check::Decoded decoded(AVCodecID id, const std::vector<Out> &packets)
{
	// The packets must be in the order the encoder gave them, not sorted by pts. As no extra data
	// goes along, the decoder depends on parameter sets carried in the packets themselves.
	std::vector<stream_check::Unit> units;
	for (const Out &o : packets)
		units.push_back({o.data, o.pts, o.dts, o.keyframe});
	return stream_check::decode(id, {}, units);
}

/* The mean luma (8 bits) of each picture the packets decode to. */
std::vector<unsigned> decoded_lumas(AVCodecID id, const std::vector<Out> &packets)
{
	// Yields one entry for each decoded picture, in display order. Packets that decode to nothing
	// leave the result short, so callers assert its size before indexing into it.
	std::vector<unsigned> out;
	for (const std::vector<uint8_t> &luma : decoded(id, packets).luma) {
		double sum = 0;
		for (uint8_t v : luma)
			sum += v;
		out.push_back((unsigned)(sum / (double)luma.size() + 0.5));
	}
	return out;
}

/* The SetProperty lines of a call record, "name type value" each. */
std::vector<std::string> properties_set(const std::string &calls)
{
	// The prefix "SetProperty " is 12 characters long, which is where the cut falls. Other calls
	// such as Init are dropped, so a test that cares where Init stands between two properties has
	// to search the raw record.
	std::vector<std::string> out;
	std::istringstream in(calls);
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("SetProperty ", 0) == 0)
			out.push_back(line.substr(12));
	return out;
}

// The newlines on both sides force a match on the whole line: asking for a value of 1 does not
// accept a line ending in 10. The newline put in front lets the first line of the record match
// too.
bool has_line(const std::string &calls, const std::string &line)
{
	return ("\n" + calls).find("\n" + line + "\n") != std::string::npos;
}

// Shared by all tests here. The usual order is load_runtime, open_video, create, then
// encoder_initialize; capabilities and planned failures for the runtime go in after load_runtime,
// which ends with a reset, and before the step they should affect.
struct AmfBase : Plugins {
	AmfRuntime &rt = AmfRuntime::get();
	Layer layer;
	std::string dir;

	/* no encoder modules needed: only the core */
	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-amf-test", nullptr));
		ASSERT_TRUE(rt.reset && rt.init && rt.offer_dx11) << "test runtime not loaded";
		ASSERT_TRUE(layer.reset && layer.create_device);
		// Both libraries stay loaded between tests, so what an earlier test left in them is
		// cleared before anything is loaded or created.
		rt.reset();
		layer.reset();
		setenv("D3D11GL_TEST_ADAPTERS", amd_adapter, 1);
		// The process id in the name keeps test processes that run side by side from overwriting
		// each other's probe script and output files.
		dir = "/tmp/vek-amf-test-" + std::to_string(getpid());
		mkdir(dir.c_str(), 0755);
		amf_probe_path = canned_path;
		fake_ns = 0;
		fake_sleeps = 0;
	}

	void TearDown() override
	{
		// Hooks go back before the base class tears the core down. amf_probe_path is not restored
		// here, as SetUp assigns it anew for each test.
		amf_nv12_active = real_nv12_active;
		amf_p010_active = real_p010_active;
		amf_now_ns = real_now_ns;
		amf_sleep_ms = real_sleep_ms;
		unsetenv("D3D11GL_TEST_ADAPTERS");
		Plugins::TearDown();
	}

	/* The runtime as a successful load leaves it: adapter 0 AVC only,
	 * adapter 1 HEVC only, all four kinds registered. */
	void load_runtime()
	{
		// The section number is the adapter's index. Because adapter 0 gets AVC and not HEVC, an
		// HEVC texture encoder on adapter 0 is turned away unless the test changes amf_adapters
		// itself.
		canned_probe = write_probe(dir, "[0]\nis_amd=true\nsupports_avc=true\n"
						"[1]\nis_amd=true\nsupports_hevc=true\n");
		amf_load();
		ASSERT_TRUE(amf_factory);
		// Drops the calls made while loading, so that a test's call record begins with its own
		// encoder.
		rt.reset();
	}

	// Needs a video output already opened by open_video. The encoder is returned uninitialized,
	// which leaves the test room to set a scaled size or start capturing the log before
	// encoder_initialize. The caller releases it.
	vek_encoder_t *create(const char *id, const char *json = "{}")
	{
		vek_data_t *settings = vek_data_create_from_json(json);
		vek_encoder_t *encoder = vek_video_encoder_create(id, "amf", settings, nullptr);
		vek_data_release(settings);
		vek_encoder_set_video(encoder, video);
		return encoder;
	}

	// Calls the encoder's own function directly, without the core's encode thread, so each call
	// maps to one submitted picture. The priority starts at -1 to show whether the encoder filled
	// it in.
	Out encode(vek_encoder_t *encoder, Picture &pic, int64_t pts)
	{
		encoder_frame frame = pic.frame(pts);
		encoder_packet packet = {};
		packet.priority = -1;
		bool received = false;
		const bool ok =
		    encoder->impl.encode(encoder->context.data, &frame, &packet, &received);
		return take(ok, received, packet);
	}

	std::string calls() { return rt.calls(); }
};

} // namespace

/* ------------------------------------------------------------------------- */
/* Loading */

TEST_F(AmfBase, LoadingAsTable)
{
	const std::string both = "[0]\nis_amd=true\nsupports_avc=true\n"
				 "[1]\nis_amd=true\nsupports_hevc=true\n";
	// An error section counts even when its text is empty: the usable adapter sections that follow
	// are ignored, nothing is registered and the log line ends after the prefix.
	const std::string empty_error = "[error]\nstring=\n" + both;
	struct Case {
		const char *name;
		// A suffix added to the runtime's directory name, for example "-noinit", to pick a build
		// of the library that lacks one entry point.
		const char *runtime_dir; /* null: the test runtime */
		bool no_library;
		const char *output; /* null: no probe program */
		const char *fail_call;
		int level;
		// Empty when the case expects no particular log line, as in the successful load; the log
		// is then not checked.
		std::string message;
		bool avc, hevc;
	};
	const std::string dr = AMF_RUNTIME_DIR;
	// The successful load has to stay last. The checks after the loop read the encoder records,
	// adapter flags and runtime calls that it leaves behind.
	const Case cases[] = {
	    {"no library", nullptr, true, "[0]\nsupports_avc=true\n", nullptr, LOG_DEBUG,
	     "amf_load: No AMF library", false, false},
	    {"probe not startable", nullptr, false, nullptr, nullptr, LOG_DEBUG,
	     "amf_load: Failed to launch the AMF test process I guess", false, false},
	    {"empty output", nullptr, false, "", nullptr, LOG_DEBUG,
	     "amf_load: Seems the AMF test subprocess crashed. Better there than here I guess. "
	     "Let's just skip loading AMF then I suppose.",
	     false, false},
	    /* the core's ini reader takes any text: junk reads as no sections */
	    {"unparsable", nullptr, false, "\x01\x02 junk [\n=\n", nullptr, LOG_DEBUG,
	     "amf_load: Neither AVC nor HEVC are supported by any devices", false, false},
	    {"error section", nullptr, false, "[error]\nstring=no device here\n", nullptr,
	     LOG_DEBUG, "amf_load: no device here", false, false},
	    {"empty error text", nullptr, false, empty_error.c_str(), nullptr, LOG_DEBUG,
	     "amf_load: ", false, false},
	    {"no support", nullptr, false, "[0]\nis_amd=true\nsupports_avc=false\n", nullptr,
	     LOG_DEBUG, "amf_load: Neither AVC nor HEVC are supported by any devices", false,
	     false},
	    {"other section names", nullptr, false,
	     "[a]\nsupports_avc=true\n[b]\nsupports_hevc=true\n", nullptr, LOG_DEBUG,
	     "amf_load: Neither AVC nor HEVC are supported by any devices", false, false},
	    {"AMFInit missing", "-noinit", false, both.c_str(), nullptr, LOG_DEBUG,
	     "amf_load: Failed to get AMFInit address", false, false},
	    {"AMFQueryVersion missing", "-noversion", false, both.c_str(), nullptr, LOG_DEBUG,
	     "amf_load: Failed to get AMFQueryVersion address", false, false},
	    {"AMFInit fails", nullptr, false, both.c_str(), "AMFInit", LOG_ERROR,
	     "amf_load: AMFInit failed: 0x1", false, false},
	    {"GetTrace fails", nullptr, false, both.c_str(), "GetTrace", LOG_ERROR,
	     "amf_load: GetTrace failed: 0x1", false, false},
	    {"AMFQueryVersion fails", nullptr, false, both.c_str(), "AMFQueryVersion", LOG_ERROR,
	     "amf_load: AMFQueryVersion failed: 0x1", false, false},
	    {"AVC on 0, HEVC on 1", nullptr, false, both.c_str(), nullptr, LOG_DEBUG, "", true,
	     true},
	};
	// Kept as a copy, since setenv in the loop may replace the string that getenv points to. The
	// variable has to be set when the test starts, because a std::string cannot be built from
	// null.
	const std::string library_path = getenv("LD_LIBRARY_PATH");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Restarting the core drops the encoder types registered by the previous case. Without it
		// the enumeration below would find the kinds of an earlier load.
		vek_shutdown();
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-amf-load-test", nullptr));
		rt.reset();
		amf_factory = nullptr;
		amf_trace = nullptr;
		// The mark left by a previous probe has to go first, or it would look as if this case had
		// started its program.
		remove((dir + "/ran").c_str());
		setenv("LD_LIBRARY_PATH",
		       c.runtime_dir ? (dr + c.runtime_dir).c_str() : library_path.c_str(), 1);
		amf_runtime_name = c.no_library ? "libamfrt64-absent.so.1" : "libamfrt64.so.1";
		canned_probe = c.output ? write_probe(dir, c.output) : dir + "/no-such-probe";
		// The arguments are the call's name, the result it should return and how many times. Here
		// the call fails once with result 1, the 0x1 in the expected messages; a count of -1, used
		// further down, keeps it failing.
		if (c.fail_call)
			rt.fail(c.fail_call, 1, 1);

		LogCapture log;
		amf_load();
		setenv("LD_LIBRARY_PATH", library_path.c_str(), 1);
		amf_runtime_name = "libamfrt64.so.1";

		if (!c.message.empty()) {
			EXPECT_TRUE(log.has(c.level, c.message)) << log.text();
		}
		struct stat st;
		// The probe must have run exactly when the library was found and a program existed. The
		// "no library" case supplies a working program and still expects no mark, so the library
		// has to be looked for before a process is started.
		EXPECT_EQ(stat((dir + "/ran").c_str(), &st) == 0, !c.no_library && c.output);

		std::vector<std::string> ids;
		const char *id = nullptr;
		// Other encoder types are skipped by name. The order is compared as well: H.264 before
		// H.265, and within a codec the texture kind before the fallback kind.
		for (size_t i = 0; vek_enum_encoder_types(i, &id); i++)
			if (strstr(id, "_amf"))
				ids.push_back(id);
		std::vector<std::string> expected;
		if (c.avc)
			expected = {"h264_texture_amf", "h264_fallback_amf"};
		if (c.hevc)
			expected.insert(expected.end(), {"h265_texture_amf", "h265_fallback_amf"});
		EXPECT_EQ(ids, expected);
	}

	/* The last case loaded: its records and the runtime's calls. */
	EXPECT_STREQ(vek_encoder_get_display_name("h264_texture_amf"), "AMD HW H.264");
	EXPECT_STREQ(vek_encoder_get_display_name("h265_fallback_amf"), "AMD HW H.265 (HEVC)");
	EXPECT_STREQ(vek_get_encoder_codec("h264_fallback_amf"), "h264");
	EXPECT_STREQ(vek_get_encoder_codec("h265_texture_amf"), "hevc");
	EXPECT_EQ(vek_get_encoder_caps("h264_texture_amf"), 0x6u);
	EXPECT_EQ(vek_get_encoder_caps("h265_fallback_amf"), 0xCu);
	EXPECT_TRUE(amf_adapters[0].supports_avc && !amf_adapters[0].supports_hevc);
	EXPECT_TRUE(!amf_adapters[1].supports_avc && amf_adapters[1].supports_hevc);
	EXPECT_EQ(calls(), "AMFInit 0x0001000400180000\nGetTrace\nAMFQueryVersion\n"
			   "EnableWriter DebugOutput 0\nEnableWriter Console 0\n");
	// Clears the load's calls so that the comparison below sees the unload alone: the trace is
	// flushed before its writer is unregistered.
	rt.reset();
	amf_unload();
	EXPECT_EQ(calls(), "TraceFlush\nUnregisterWriter vek_amf_trace_writer\n");
}

/* Our probe program asks the runtime about every adapter of the layer. */
TEST_F(AmfBase, ProbeProgramAsksTheRuntime)
{
	// Two adapters, so that the Intel entry proves the probe reports an adapter it cannot use with
	// all flags off and does not leave it out, which would shift the indices.
	setenv("D3D11GL_TEST_ADAPTERS",
	       (std::string(amd_adapter) + ";Intel|0x8086|0x9BC4|1|0").c_str(), 1);
	// Replaces the canned script with the real probe program. What amf_adapters holds afterwards
	// comes from the runtime's answers and not from text written by this test.
	amf_probe_path = [] { return std::string(AMF_PROBE_EXE); };
	amf_load();
	EXPECT_EQ(amf_adapters.size(), 2u);
	EXPECT_TRUE(amf_adapters[0].is_amd && amf_adapters[0].supports_avc &&
		    amf_adapters[0].supports_hevc);
	EXPECT_FALSE(amf_adapters[1].is_amd || amf_adapters[1].supports_avc ||
		     amf_adapters[1].supports_hevc);
	for (const char *id :
	     {"h264_texture_amf", "h264_fallback_amf", "h265_texture_amf", "h265_fallback_amf"})
		EXPECT_TRUE(vek_encoder_get_display_name(id)) << id;
}

/* ------------------------------------------------------------------------- */
/* Creation */

TEST_F(AmfBase, TextureKindsRerouteWhenTheyCannotRun)
{
	load_runtime();
	struct Case {
		const char *name;
		const char *id;
		video_format format;
		video_colorspace space;
		bool scaled, textures, amd;
		std::string line;
	};
	// The rows with textures off and with 8-bit Rec. 2100 also ask for HEVC on adapter 0, which
	// the canned probe does not offer, yet they expect their own reason in the log. Those
	// conditions therefore have to be tested before the adapter is.
	const Case cases[] = {
	    {"scaling", "h264_texture_amf", VIDEO_FORMAT_NV12, VIDEO_CS_709, true, true, true,
	     "[texture-amf-h264] amf_avc_create_texencode: Encoder scaling is active"},
	    {"textures off", "h264_texture_amf", VIDEO_FORMAT_NV12, VIDEO_CS_709, false, false,
	     true, "[texture-amf-h264] amf_avc_create_texencode: NV12 textures aren't active"},
	    {"textures off, HEVC", "h265_texture_amf", VIDEO_FORMAT_NV12, VIDEO_CS_709, false,
	     false, true,
	     "[texture-amf-h265] amf_hevc_create_texencode: NV12/P010 textures aren't active"},
	    {"8-bit Rec. 2100", "h265_texture_amf", VIDEO_FORMAT_NV12, VIDEO_CS_2100_PQ, false,
	     true, true,
	     "[texture-amf-h265] amf_hevc_create_texencode: VEK does not support 8-bit output of "
	     "Rec. 2100"},
	    {"HEVC on adapter 0", "h265_texture_amf", VIDEO_FORMAT_NV12, VIDEO_CS_709, false, true,
	     true, "[texture-amf-h265] amf_hevc_create_texencode: Wrong adapter"},
	    {"non-AMD adapter", "h264_texture_amf", VIDEO_FORMAT_NV12, VIDEO_CS_709, false, true,
	     false, "[texture-amf-h264] amf_avc_create_texencode: Failed to create D3D11"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		open_video(64, 48, 30, 1, c.format, c.space);
		amf_nv12_active = c.textures ? textures_on : textures_off;
		amf_p010_active = c.textures ? textures_on : textures_off;
		// Swapped after load_runtime, so the kinds are already registered and it is the creation
		// of the Direct3D device that meets the non-AMD adapter.
		setenv("D3D11GL_TEST_ADAPTERS", c.amd ? amd_adapter : "Intel|0x8086|0x9BC4|1|0", 1);
		vek_encoder_t *encoder = create(c.id);
		// The scaled size has to be in place before encoder_initialize, since the texture kind
		// decides while it is being created whether it can run.
		if (c.scaled)
			vek_encoder_set_scaled_size(encoder, 32, 24);
		LogCapture log;
		const bool ok = encoder_initialize(encoder);
		EXPECT_TRUE(log.has(LOG_ERROR, c.line)) << log.text();
		if (!c.amd) {
			EXPECT_TRUE(log.has(
			    LOG_ERROR, "[texture-amf-h264: 'amf'] amf_init_d3d11: Seems somehow "
				       "AMF is trying to initialize on a non-AMD adapter"))
			    << log.text();
		}
		/* the fallback kind of the same codec runs instead, when it can */
		const bool fallback_fails = c.space == VIDEO_CS_2100_PQ;
		// 8-bit Rec. 2100 is refused by the fallback kind too, so that row ends in failure. The id
		// below is still the fallback's, as the switch happens before the fallback is tried.
		EXPECT_EQ(ok, !fallback_fails);
		EXPECT_STREQ(encoder->impl.id,
			     strstr(c.id, "h264") ? "h264_fallback_amf" : "h265_fallback_amf");
		vek_encoder_release(encoder);
	}
}

TEST_F(AmfBase, FallbackRefusesWhatItCannotEncode)
{
	load_runtime();
	struct Case {
		const char *id;
		video_format format;
		video_colorspace space;
		const char *error;
	};
	// The second row breaks two rules at once, ten bits and Rec. 2100 with H.264, and expects the
	// ten-bit error: the sample format is judged before the colour space.
	const Case cases[] = {
	    {"h264_fallback_amf", VIDEO_FORMAT_I010, VIDEO_CS_709, "AMF.10bitUnsupportedAvc"},
	    {"h264_fallback_amf", VIDEO_FORMAT_P010, VIDEO_CS_2100_PQ, "AMF.10bitUnsupportedAvc"},
	    {"h264_fallback_amf", VIDEO_FORMAT_NV12, VIDEO_CS_2100_HLG, "AMF.8bitUnsupportedHdr"},
	    {"h265_fallback_amf", VIDEO_FORMAT_NV12, VIDEO_CS_2100_PQ, "AMF.8bitUnsupportedHdr"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + c.error);
		open_video(64, 48, 30, 1, c.format, c.space);
		vek_encoder_t *encoder = create(c.id);
		LogCapture log;
		EXPECT_FALSE(encoder_initialize(encoder));
		EXPECT_STREQ(vek_encoder_get_last_error(encoder), c.error);
		const std::string tag = strstr(c.id, "h264")
					    ? "[fallback-amf-h264] amf_avc_create_fallback: "
					    : "[fallback-amf-h265] amf_hevc_create_fallback: ";
		EXPECT_TRUE(log.has(LOG_ERROR, tag + c.error)) << log.text();
		vek_encoder_release(encoder);
	}
}

/* ------------------------------------------------------------------------- */
/* Configuration */

TEST_F(AmfBase, AvcDefaultsInOrder)
{
	load_runtime();
	open_video(64, 48, 30, 1);
	vek_encoder_t *encoder = create("h264_fallback_amf");
	LogCapture log;
	ASSERT_TRUE(encoder_initialize(encoder));
	// The list is compared as a whole, so an added, missing or moved property fails the test. The
	// bitrate setting of 2500 is in thousands, giving 2500000, and with CBR the peak and the
	// buffer size take the same value.
	const std::vector<std::string> expected = {
	    "FrameSize 5 64x48",       "Usage 2 0",
	    "QualityPreset 2 0", /* no throughput known: "quality" runs "balanced" */
	    "Profile 2 100",           "LowLatencyInternal 1 0",
	    "CABACEnable 2 0",         "RateControlPreanalysisEnable 1 1",
	    "OutColorProfile 2 1",     "OutColorTransferChar 2 1",
	    "OutColorPrimaries 2 1",   "FullRangeColor 1 0",
	    "RateControlMethod 2 1",   "EnableVBAQ 1 1",
	    "TargetBitrate 2 2500000", "PeakBitrate 2 2500000",
	    "VBVBufferSize 2 2500000", "FillerDataEnable 1 1",
	    "EnforceHRD 1 1",          "HighMotionQualityBoostEnable 1 0",
	    "IDRPeriod 2 250",         "DeBlockingFilter 1 1",
	    "FrameRate 7 30/1",
	};
	const std::string c = calls();
	EXPECT_EQ(properties_set(c), expected);
	// properties_set has dropped the Init line, so its place is checked in the raw record: the
	// frame rate is set after Init, the other properties before it.
	EXPECT_NE(c.find("DeBlockingFilter 1 1\nInit 1 64x48\nSetProperty FrameRate"),
		  std::string::npos)
	    << c;
	/* the Linux runtime's context; host surfaces need no device of ours */
	EXPECT_TRUE(has_line(c, "InitVulkan null"));
	EXPECT_EQ(c.find("InitDX11"), std::string::npos);
	EXPECT_TRUE(log.has(LOG_INFO, "[fallback-amf-h264: 'amf'] settings:\n"
				      "\trate_control: CBR\n\tbitrate:      2500\n"
				      "\tcqp:          20\n\tkeyint:       250\n"
				      "\tpreset:       balanced\n\tprofile:      high\n"
				      "\tb-frames:     0\n\twidth:        64\n"
				      "\theight:       48\n\tparams:       (none)"))
	    << log.text();

	uint8_t *extra = nullptr;
	size_t size = 0;
	ASSERT_TRUE(encoder->impl.get_extra_data(encoder->context.data, &extra, &size));
	/* the stream's own sequence parameters: High profile, as asked */
	ASSERT_GT(size, 5u);
	// The first four bytes are the start code, so index 4 is the NAL header, 0x67 for a sequence
	// parameter set, and index 5 is the profile number, 100 for High.
	EXPECT_EQ(extra[4], 0x67);
	EXPECT_EQ(extra[5], 100);
	vek_encoder_release(encoder);
}

TEST_F(AmfBase, ColourCodes)
{
	load_runtime();
	struct Case {
		video_colorspace space;
		video_range_type range;
		int profile, transfer, primaries;
	};
	// The profile code depends on colour space and range together, while transfer and primaries
	// follow the space alone: Rec. 601 goes from profile 0 to 3 at full range and keeps 6 and 6.
	// The default space is treated as Rec. 709, and sRGB differs from that in its transfer code,
	// 13.
	const Case cases[] = {
	    {VIDEO_CS_DEFAULT, VIDEO_RANGE_PARTIAL, 1, 1, 1},
	    {VIDEO_CS_709, VIDEO_RANGE_FULL, 7, 1, 1},
	    {VIDEO_CS_601, VIDEO_RANGE_PARTIAL, 0, 6, 6},
	    {VIDEO_CS_601, VIDEO_RANGE_FULL, 3, 6, 6},
	    {VIDEO_CS_SRGB, VIDEO_RANGE_PARTIAL, 1, 13, 1},
	    {VIDEO_CS_2100_PQ, VIDEO_RANGE_FULL, 8, 16, 9},
	    {VIDEO_CS_2100_HLG, VIDEO_RANGE_PARTIAL, 2, 18, 9},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.space) + "/" + std::to_string(c.range));
		video_output_info info = {};
		info.name = "amf colour";
		// Ten-bit input for every row, because the encoder refuses Rec. 2100 with an 8-bit format.
		info.format = VIDEO_FORMAT_P010;
		info.fps_num = 30;
		info.fps_den = 1;
		info.width = 64;
		info.height = 48;
		info.cache_size = 2;
		info.colorspace = c.space;
		info.range = c.range;
		// The fixture holds a single video output, so the one from the previous row is closed
		// before the next is opened into the same pointer.
		if (video)
			video_output_close(video);
		ASSERT_EQ(video_output_open(&video, &info), VIDEO_OUTPUT_SUCCESS);
		rt.reset();
		vek_encoder_t *encoder = create("h265_fallback_amf");
		ASSERT_TRUE(encoder_initialize(encoder));
		const std::string calls_made = calls();
		EXPECT_TRUE(has_line(calls_made, "SetProperty HevcOutColorProfile 2 " +
						     std::to_string(c.profile)));
		EXPECT_TRUE(has_line(calls_made, "SetProperty HevcOutColorTransferChar 2 " +
						     std::to_string(c.transfer)));
		EXPECT_TRUE(has_line(calls_made, "SetProperty HevcOutColorPrimaries 2 " +
						     std::to_string(c.primaries)));
		EXPECT_TRUE(has_line(calls_made, std::string("SetProperty HevcNominalRange 1 ") +
						     (c.range == VIDEO_RANGE_FULL ? "1" : "0")));
		vek_encoder_release(encoder);
	}
}

TEST_F(AmfBase, HevcMain10WithHdrRecord)
{
	load_runtime();
	/* without graphics the core answers its default nominal peak, 1000 */
	const uint32_t core_peak = (uint32_t)vek_get_video_hdr_nominal_peak_level();
	/* the record for a peak: primaries, white point, luminance, light levels */
	auto record = [](uint32_t peak) {
		// Chromaticities in steps of 0.00002, as x and y pairs: 34000 and 16000 are 0.68 and 0.32,
		// and the last pair, 15635 and 16450, is the white point 0.3127, 0.329.
		const uint16_t shorts[] = {34000, 16000, 13250, 34500, 7500, 3000, 15635, 16450};
		std::string hex;
		char b[3];
		// Writes the lowest byte first, so a two-byte 1000 comes out as "e803".
		auto put = [&](uint64_t v, int bytes) {
			for (int i = 0; i < bytes; i++) {
				snprintf(b, sizeof(b), "%02x", (unsigned)((v >> (8 * i)) & 0xFF));
				hex += b;
			}
		};
		for (uint16_t s : shorts)
			put(s, 2);
		// Luminance is in steps of 0.0001 nits, so a peak of 1000 is stored as 10000000,
		// "80969800" in the text, followed by a minimum of 0. The two light levels are in whole
		// nits. Eight shorts, two 4-byte and two 2-byte values make the 28 bytes expected from
		// AllocBuffer.
		put((uint64_t)peak * 10000, 4);
		put(0, 4);
		put(peak, 2);
		put(peak, 2);
		return hex;
	};
	// PQ takes its peak from the core's setting, while HLG is expected to use 1000 whatever the
	// core says.
	for (auto [space, peak] :
	     {std::pair{VIDEO_CS_2100_PQ, core_peak}, {VIDEO_CS_2100_HLG, 1000u}}) {
		SCOPED_TRACE(peak);
		open_video(64, 48, 30, 1, VIDEO_FORMAT_P010, space);
		rt.reset();
		vek_encoder_t *encoder = create("h265_fallback_amf");
		ASSERT_TRUE(encoder_initialize(encoder));
		const std::string c = calls();
		EXPECT_TRUE(has_line(c, "SetProperty HevcColorBitDepth 2 10")) << c;
		EXPECT_TRUE(has_line(c, "SetProperty HevcProfile 2 2"));
		EXPECT_TRUE(has_line(c, "AllocBuffer 1 28"));
		EXPECT_TRUE(has_line(c, "SetProperty HevcInHDRMetadata 12 " + record(peak))) << c;
		EXPECT_TRUE(has_line(c, "Init 10 64x48"));
		vek_encoder_release(encoder);
	}
}

TEST_F(AmfBase, PresetBFramesAndKeyint)
{
	// A bare encoder object with no runtime behind it. init_context does nothing, so
	// amf_downgrade_preset can be tried on throughput numbers alone.
	struct probe_base : amf_base {
		probe_base() : amf_base(true) {}
		void init_context() override {}
	} enc;
	enc.throughput = 1000;
	struct Case {
		int64_t max;
		const char *in, *out;
	};
	// With a need of 1000, "quality" asks for a maximum of at least 1800 and "balanced" for at
	// least 1100. At 1799 quality drops one step, and at 1099 it fails both tests and lands on
	// speed. A maximum of 0 means unknown: quality still drops to balanced, but balanced stays.
	// Names match in any letter case.
	const Case cases[] = {
	    {0, "quality", "balanced"},     {1799, "quality", "balanced"},
	    {1800, "quality", "quality"},   {1099, "quality", "speed"},
	    {1100, "balanced", "balanced"}, {1099, "Balanced", "speed"},
	    {0, "balanced", "balanced"},    {0, "speed", "speed"},
	};
	for (const Case &c : cases) {
		enc.max_throughput = c.max;
		std::string preset = c.in;
		amf_downgrade_preset(&enc, preset);
		EXPECT_EQ(preset, c.out) << c.max << " " << c.in;
	}

	load_runtime();
	open_video(64, 48, 30000, 1001);
	/* refused by the device */
	vek_encoder_t *encoder = create("h264_fallback_amf", R"({"bf": 2, "keyint_sec": 2})");
	LogCapture log;
	ASSERT_TRUE(encoder_initialize(encoder));
	std::string c = calls();
	EXPECT_TRUE(log.has(LOG_WARNING, "[fallback-amf-h264: 'amf'] B-Frames set to 2 but "
					 "b-frames are not supported by this device"))
	    << log.text();
	EXPECT_EQ(c.find("BPicturesPattern"), std::string::npos);
	// Two seconds at 30000/1001 frames a second is 59.94 frames, and the fraction is cut off to
	// give 59.
	EXPECT_TRUE(has_line(c, "SetProperty IDRPeriod 2 59"));
	EXPECT_TRUE(has_line(c, "SetProperty FrameRate 7 30000/1001"));
	vek_encoder_release(encoder);

	/* offered by the device, with throughput to spare */
	rt.reset();
	// Set after the reset and before the encoder is created, because the encoder asks for these
	// capabilities during creation. The large maximum throughput keeps the preset at quality.
	rt.set_cap("BFrames", 1);
	rt.set_cap("MaxThroughput", 1000000);
	encoder = create("h264_fallback_amf", R"({"bf": 2})");
	ASSERT_TRUE(encoder_initialize(encoder));
	c = calls();
	EXPECT_NE(
	    c.find("SetProperty MaxConsecutiveBPictures 2 3\nSetProperty BPicturesPattern 2 2\n"),
	    std::string::npos)
	    << c;
	EXPECT_TRUE(has_line(c, "SetProperty QualityPreset 2 2"));
	// Two B pictures between references give an offset of 2 + 1 frames. The encoder takes this off
	// its decode times so that they do not overtake the display times once pictures are reordered.
	EXPECT_EQ(static_cast<amf_base *>(encoder->context.data)->dts_offset, 3);
	vek_encoder_release(encoder);
}

TEST_F(AmfBase, OptionsText)
{
	load_runtime();
	open_video(64, 48, 30, 1);
	struct Case {
		const char *id;
		const char *opts;
		std::vector<std::string> lines;
		std::string warning;
	};
	// Fragments that are not a full name=value pair, "junk" and "=x", are skipped without a
	// warning. Names the codec does not know are passed on as written: qp_b becomes QPB for H.264
	// but stays qp_b for HEVC, and MyFlag=false arrives as a boolean 0. Values such as main are
	// case-sensitive, so Main draws the warning.
	const Case cases[] = {
	    {"h264_fallback_amf",
	     "level=5.1  rc=vbr_peak junk =x",
	     {"SetProperty ProfileLevel 2 51", "SetProperty RateControlMethod 2 2"},
	     ""},
	    {"h264_fallback_amf",
	     "profile=main usage=webcam coder=cavlc enforce_hrd=0 vbaq=TRUE bf_ref=1 qp_b=7 "
	     "Usage=lowlatency MyFlag=false",
	     {"SetProperty Profile 2 77", "SetProperty Usage 2 3", "SetProperty CABACEnable 2 2",
	      "SetProperty EnforceHRD 1 0", "SetProperty EnableVBAQ 1 1",
	      "SetProperty BReferenceEnable 1 1", "SetProperty QPB 2 7", "SetProperty Usage 2 0",
	      "SetProperty MyFlag 1 0"},
	     ""},
	    {"h265_fallback_amf",
	     "qp_b=4 profile_tier=high quality=speed g=120",
	     {"SetProperty qp_b 2 4", "SetProperty HevcTier 2 1",
	      "SetProperty HevcQualityPreset 2 10", "SetProperty HevcGOPSPerIDR 2 120"},
	     ""},
	    {"h264_fallback_amf",
	     "profile=Main",
	     {},
	     "[fallback-amf-h264: 'amf'] Invalid value for profile: Main"},
	    {"h265_fallback_amf",
	     "level=x5",
	     {},
	     "[fallback-amf-h265: 'amf'] Invalid value for level: x5"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.opts);
		rt.reset();
		const std::string json = std::string(R"({"ffmpeg_opts": ")") + c.opts + "\"}";
		vek_encoder_t *encoder = create(c.id, json.c_str());
		LogCapture log;
		ASSERT_TRUE(encoder_initialize(encoder));
		const std::string made = calls();
		/* after all settings, in the text's order, before Init */
		const size_t options_from =
		    made.find(strstr(c.id, "h264") ? "SetProperty DeBlockingFilter"
						   : "SetProperty HevcGOPSize");
		const size_t init = made.find("\nInit ");
		size_t at = options_from;
		// Each search starts where the previous line was found, which enforces the order of the
		// text. A missing line gives npos, larger than any position, so the comparison with init
		// fails for it as well.
		for (const std::string &line : c.lines) {
			at = made.find(line + "\n", at);
			EXPECT_LT(at, init) << line << "\n" << made;
		}
		if (!c.warning.empty())
			EXPECT_TRUE(log.has(LOG_WARNING, c.warning)) << log.text();
		else
			EXPECT_EQ(log.count("Invalid value"), 0u) << log.text();
		EXPECT_NE(log.text().find(std::string("\tparams:       ") + c.opts),
			  std::string::npos);
		vek_encoder_release(encoder);
	}
}

TEST_F(AmfBase, RefusedPropertyIsLoggedAndConfigurationGoesOn)
{
	load_runtime();
	open_video(64, 48, 30, 1);
	// One property is refused once, with result 5. The encoder must still come up, and the
	// properties after the refused one must still be set.
	rt.fail("SetProperty EnableVBAQ", 5, 1);
	vek_encoder_t *encoder = create("h264_fallback_amf", R"({"rate_control": "cqp"})");
	LogCapture log;
	ASSERT_TRUE(encoder_initialize(encoder));
	EXPECT_TRUE(log.has(LOG_ERROR, "[fallback-amf-h264: 'amf'] Failed to set property "
				       "'EnableVBAQ': AMF_RESULT 5"))
	    << log.text();
	const std::string c = calls();
	EXPECT_TRUE(has_line(c, "SetProperty RateControlMethod 2 0"));
	for (const char *qp : {"QPI", "QPP", "QPB"})
		EXPECT_TRUE(has_line(c, std::string("SetProperty ") + qp + " 2 20")) << qp;
	// Constant QP has no target rate, so the bitrate properties must be absent and not merely
	// zero.
	EXPECT_EQ(c.find("TargetBitrate"), std::string::npos);
	EXPECT_TRUE(has_line(c, "Init 1 64x48"));
	vek_encoder_release(encoder);
}

TEST_F(AmfBase, PropertySheet)
{
	load_runtime();
	for (const char *id : {"h264_texture_amf", "h265_fallback_amf"}) {
		SCOPED_TRACE(id);
		const bool avc = strstr(id, "h264") != nullptr;
		vek_properties_t *props = vek_get_encoder_properties(id);
		vek_property_t *bitrate = vek_properties_get(props, "bitrate");
		ASSERT_TRUE(bitrate);
		EXPECT_EQ(vek_property_int_min(bitrate), 50);
		EXPECT_EQ(vek_property_int_max(bitrate), 100000);
		EXPECT_EQ(vek_property_int_step(bitrate), 50);
		vek_property_t *cqp = vek_properties_get(props, "cqp");
		EXPECT_EQ(vek_property_int_max(cqp), 30);
		EXPECT_EQ(vek_property_int_max(vek_properties_get(props, "keyint_sec")), 10);
		vek_property_t *preset = vek_properties_get(props, "preset");
		ASSERT_EQ(vek_property_list_item_count(preset), 3u);
		EXPECT_STREQ(vek_property_list_item_string(preset, 2), "speed");
		// The profile and B-frame settings are offered for H.264 and left out for HEVC, hence the
		// comparison with avc.
		EXPECT_EQ(vek_properties_get(props, "profile") != nullptr, avc);
		EXPECT_EQ(vek_properties_get(props, "bf") != nullptr, avc);
		EXPECT_TRUE(vek_properties_get(props, "ffmpeg_opts"));

		vek_property_t *rc = vek_properties_get(props, "rate_control");
		vek_data_t *settings = vek_data_create_from_json(R"({"rate_control": "CQP"})");
		// Runs the callback of the rate control list by hand, as a settings window would after a
		// change. CQP hides the bitrate and shows the QP value; the switch to VBR below checks
		// that this is undone.
		EXPECT_TRUE(vek_property_modified(rc, settings));
		EXPECT_FALSE(vek_property_visible(bitrate));
		EXPECT_TRUE(vek_property_visible(cqp));
		vek_data_set_string(settings, "rate_control", "VBR");
		vek_property_modified(rc, settings);
		EXPECT_TRUE(vek_property_visible(bitrate));
		EXPECT_FALSE(vek_property_visible(cqp));
		vek_data_release(settings);
		vek_properties_destroy(props);
	}
}

/* ------------------------------------------------------------------------- */
/* Encoding */

TEST_F(AmfBase, PacketsFromHostFrames)
{
	load_runtime();
	open_video(64, 48, 30, 1);
	// Set after load_runtime, whose reset comes last, and before creation; without the capability
	// the bf setting is refused with a warning and nothing would be reordered.
	rt.set_cap("BFrames", 1);
	vek_encoder_t *encoder = create("h264_fallback_amf", R"({"bf": 2})");
	ASSERT_TRUE(encoder_initialize(encoder));

	/* the runtime reorders: IDR, then each P before the two B pictures it
	 * closes; priority and keyframe by the output's data type, dts the
	 * submitted times in order less BPicturesPattern + 1 */
	const int frames = 10;
	std::vector<Picture> pics;
	for (int i = 0; i < frames; i++)
		pics.emplace_back(64, 48, i * 9);
	std::vector<Out> stream;
	for (int i = 0; i < frames; i++) {
		// Waiting until the runtime has returned the previous surface makes its reuse certain, and
		// the check for a single distinct input further down relies on that.
		ASSERT_TRUE(rt.all_released());
		const Out o = encode(encoder, pics[i], 100 + i);
		ASSERT_TRUE(o.ok) << i;
		if (o.received)
			stream.push_back(o);
	}
	// Display times in the order the packets arrive. Picture 103 closes the first group and so
	// comes before 101 and 102, then 106 before 104 and 105.
	const int64_t order[] = {100, 103, 101, 102, 106, 104, 105};
	const int priorities[] = {3, 1, 0, 0, 1, 0, 0};
	ASSERT_GE(stream.size(), 7u);
	std::vector<int64_t> shown;
	for (size_t i = 0; i < stream.size(); i++) {
		SCOPED_TRACE(i);
		const Out &o = stream[i];
		if (i < 7) {
			EXPECT_EQ(o.pts, order[i]);
			EXPECT_EQ(o.priority, priorities[i]);
		}
		EXPECT_EQ(o.keyframe, i == 0);
		// Decode times rise by one a packet from 97. The closest calls are the first two B
		// pictures: 101 comes third with dts 99 and 102 fourth with dts 100, both still below
		// their display times.
		EXPECT_EQ(o.dts, 100 + (int64_t)i - 3);
		EXPECT_LE(o.dts, o.pts);
		// The runtime numbers pictures as they were submitted, so the pts gives back the index of
		// the source picture even though the packets are reordered.
		const int n = (int)o.pts - 100;
		EXPECT_EQ(payload_of(o), pics[n].payload(n));
		shown.push_back(o.pts);
	}
	std::sort(shown.begin(), shown.end());
	/* one host buffer serves every frame once the runtime hands it back */
	EXPECT_EQ(rt.distinct_inputs(), 1u);
	/* the packets are a stream FFmpeg decodes back into display order */
	const stream_check::Decoded d = decoded(AV_CODEC_ID_H264, stream);
	ASSERT_EQ(d.luma.size(), stream.size());
	EXPECT_EQ(d.profile, FF_PROFILE_H264_HIGH);
	EXPECT_EQ(d.pts, shown);
	for (size_t i = 0; i < d.luma.size(); i++) {
		const size_t n = (size_t)(d.pts[i] - 100);
		ASSERT_LT(n, pics.size());
		// 35 dB allows a mean squared error of about 20.6. Neighbouring pictures differ by 9
		// levels over 1344 of 3072 samples, an error of about 35 or 32.6 dB, so a picture paired
		// with its neighbour would fail too.
		EXPECT_GT(stream_check::psnr(d.luma[i], pics[n].data.data(), 64 * 48), 35.0) << i;
	}
	vek_encoder_release(encoder);

	/* outputs held: no packet yet, success; then one a call, in order */
	encoder = create("h264_fallback_amf");
	ASSERT_TRUE(encoder_initialize(encoder));
	rt.hold_output(true);
	for (int i = 0; i < 3; i++) {
		const Out o = encode(encoder, pics[i], 200 + i);
		EXPECT_TRUE(o.ok && !o.received);
	}
	rt.hold_output(false);
	// Each call submits a new picture and takes out the oldest waiting packet. The pictures sent
	// with 300 to 302 therefore bring back the packets for 200 to 202.
	for (int i = 0; i < 3; i++) {
		const Out o = encode(encoder, pics[i], 300 + i);
		ASSERT_TRUE(o.received);
		EXPECT_EQ(o.pts, 200 + i);
	}
	vek_encoder_release(encoder);
}

TEST_F(AmfBase, SubmitFailures)
{
	load_runtime();
	open_video(64, 48, 30, 1);
	// With the fake clock the five-second timeout below takes no real time, and the number of
	// retries can be checked exactly.
	amf_now_ns = fake_now;
	amf_sleep_ms = fake_sleep;
	vek_encoder_t *encoder = create("h265_fallback_amf");
	ASSERT_TRUE(encoder_initialize(encoder));
	Picture pic(64, 48, 0);

	// Result 25 means try again: three refusals cost three sleeps of 1 ms, then the same picture
	// goes through and the call succeeds.
	rt.fail("SubmitInput", 25, 3);
	Out o = encode(encoder, pic, 0);
	EXPECT_TRUE(o.ok && o.received);
	EXPECT_EQ(fake_sleeps, 3u);
	EXPECT_TRUE(o.keyframe);
	const std::vector<unsigned> lumas = decoded_lumas(AV_CODEC_ID_HEVC, {o});
	ASSERT_EQ(lumas.size(), 1u);
	EXPECT_NEAR(lumas[0], pic.y, 3);

	LogCapture log;
	rt.fail("SubmitInput", 25, -1);
	o = encode(encoder, pic, 1);
	EXPECT_FALSE(o.ok);
	// The clock already stood at 3 ms from the first picture. The second is retried until a full
	// five seconds have passed, which ends at 5003000000 ns.
	EXPECT_EQ(fake_ns, 5000000000ULL + 3000000);
	EXPECT_TRUE(log.has(LOG_ERROR, "[fallback-amf-h265: 'amf'] amf_encode_fallback: "
				       "SubmitInput timed out: AMF_RESULT 25"))
	    << log.text();

	// Any result other than the retry code, here 1, ends the call with an error of its own
	// wording, distinct from the timeout.
	rt.fail("SubmitInput", 1, 1);
	o = encode(encoder, pic, 2);
	EXPECT_FALSE(o.ok);
	EXPECT_TRUE(log.has(LOG_ERROR, "[fallback-amf-h265: 'amf'] amf_encode_fallback: "
				       "SubmitInput failed: AMF_RESULT 1"));
	vek_encoder_release(encoder);
}

TEST_F(AmfBase, UpdateOnlyFromTheSecondCall)
{
	load_runtime();
	open_video(64, 48, 30, 1);
	vek_encoder_t *encoder = create("h264_fallback_amf");
	ASSERT_TRUE(encoder_initialize(encoder));
	vek_data_t *settings =
	    vek_data_create_from_json(R"({"bitrate": 5000, "rate_control": "CBR"})");
	// Clears the calls made during creation, so the records below hold what update does. The first
	// update reports success without touching the runtime; the second applies the settings.
	rt.reset();
	EXPECT_TRUE(encoder->impl.update(encoder->context.data, settings));
	EXPECT_EQ(calls(), "");
	EXPECT_TRUE(encoder->impl.update(encoder->context.data, settings));
	// 5000 becomes 5000000 for target, peak and buffer alike under CBR, and ReInit follows once
	// all of them are set.
	EXPECT_EQ(calls(),
		  "SetProperty TargetBitrate 2 5000000\nSetProperty PeakBitrate 2 5000000\n"
		  "SetProperty VBVBufferSize 2 5000000\nSetProperty FillerDataEnable 1 1\n"
		  "ReInit 64x48\n");
	rt.fail("ReInit", 1, 1);
	LogCapture log;
	EXPECT_FALSE(encoder->impl.update(encoder->context.data, settings));
	EXPECT_TRUE(log.has(LOG_ERROR, "[fallback-amf-h264: 'amf'] amf_avc_update: "
				       "AMFComponent::Init failed: AMF_RESULT 1"));
	vek_data_release(settings);
	vek_encoder_release(encoder);
}

/* Shared NV12 textures of the graphics layer, as the core's GPU encode path
 * hands them over. */
TEST_F(AmfBase, PacketsFromSharedTextures)
{
	load_runtime();
	/* adapter 0 encodes both here */
	amf_adapters[0].supports_hevc = true;
	amf_nv12_active = textures_on;
	amf_p010_active = textures_on;

	ID3D11Device *device = nullptr;
	ID3D11DeviceContext *ctx = nullptr;
	// This device plays the producer: it owns the shared textures, which reach the encoder as
	// handles alone.
	ASSERT_EQ(layer.create_device(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
				      D3D11_SDK_VERSION, &device, nullptr, &ctx),
		  S_OK);

	struct Case {
		const char *id;
		video_format format;
		DXGI_FORMAT texture_format;
		int bytes;
		AVCodecID decoder;
		const char *depth_line;
	};
	const Case cases[] = {
	    {"h264_texture_amf", VIDEO_FORMAT_NV12, DXGI_FORMAT_NV12, 1, AV_CODEC_ID_H264,
	     "Init 1 64x48"},
	    /* Main 10 at depth 10 on a P010 mix */
	    {"h265_texture_amf", VIDEO_FORMAT_P010, DXGI_FORMAT_P010, 2, AV_CODEC_ID_HEVC,
	     "SetProperty HevcColorBitDepth 2 10"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.id);
		open_video(64, 48, 30, 1, c.format);
		rt.reset();
		vek_encoder_t *encoder = create(c.id);
		ASSERT_TRUE(encoder_initialize(encoder));
		// A texture kind that cannot run is replaced by the fallback and initialization still
		// succeeds. Without this check the test could go on with the wrong encoder.
		ASSERT_STREQ(encoder->impl.id, c.id);
		EXPECT_TRUE(has_line(calls(), c.depth_line)) << calls();
		EXPECT_TRUE(has_line(calls(), "InitDX11 device 111"));

		std::vector<Picture> pics;
		std::vector<uint32_t> handles;
		std::vector<ID3D11Texture2D *> textures;
		for (int i = 0; i < 2; i++) {
			// Shades 0 and 30 give luma means of 112 and 125, far enough apart that a tolerance of
			// 3 tells the two textures from each other.
			pics.emplace_back(64, 48, 30 * i, c.bytes);
			D3D11_TEXTURE2D_DESC desc = {};
			desc.Width = 64;
			desc.Height = 48;
			desc.MipLevels = 1;
			desc.ArraySize = 1;
			desc.Format = c.texture_format;
			desc.SampleDesc.Count = 1;
			desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
			desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
			// One block of memory covers both planes: the pitch is given for a row, 64 bytes for
			// NV12 and 128 for P010, and the chroma follows straight after the luma as Picture
			// lays it out.
			D3D11_SUBRESOURCE_DATA init = {pics[i].data.data(), (UINT)(64 * c.bytes),
						       0};
			ID3D11Texture2D *tex = nullptr;
			ASSERT_EQ(device->CreateTexture2D(&desc, &init, &tex), S_OK);
			IDXGIResource *res = nullptr;
			ASSERT_EQ(tex->QueryInterface(IID_PPV_ARGS(&res)), S_OK);
			HANDLE handle = nullptr;
			ASSERT_EQ(res->GetSharedHandle(&handle), S_OK);
			res->Release();
			handles.push_back((uint32_t)(uintptr_t)handle);
			// The reference is kept because the shared handle does not keep the texture alive by
			// itself. The textures are released after the encoder, at the end of the case.
			textures.push_back(tex);
		}

		auto encode_tex = [&](uint32_t handle, int64_t pts, uint64_t key, uint64_t *next) {
			encoder_packet packet = {};
			bool received = false;
			const bool ok = encoder->impl.encode_texture(
			    encoder->context.data, handle, pts, key, next, &packet, &received);
			return take(ok, received, packet);
		};

		std::vector<Out> stream;
		for (int i = 0; i < 6; i++) {
			ASSERT_TRUE(rt.all_released());
			// The encoder takes the texture's keyed mutex with key 0 and hands it back with key 1,
			// the value passed in next.
			uint64_t next = 1;
			const Out o = encode_tex(handles[i % 2], i, 0, &next);
			ASSERT_TRUE(o.ok && o.received) << i;
			EXPECT_EQ(payload_of(o), pics[i % 2].payload(i));
			EXPECT_EQ(o.pts, i);
			stream.push_back(o);
			/* the producer's turn again */
			IDXGIKeyedMutex *km = nullptr;
			ASSERT_EQ(textures[i % 2]->QueryInterface(IID_PPV_ARGS(&km)), S_OK);
			// The timeout is zero, so this succeeds only if the encoder has already released the
			// texture with key 1. Releasing with 0 makes it available for the encoder's next turn
			// two frames later.
			ASSERT_EQ(km->AcquireSync(1, 0), S_OK);
			km->ReleaseSync(0);
			km->Release();
		}
		/* after warm-up the one pooled texture is reused */
		EXPECT_EQ(rt.distinct_inputs(), 1u);
		const std::vector<unsigned> lumas = decoded_lumas(c.decoder, stream);
		ASSERT_EQ(lumas.size(), 6u);
		/* P010 in, Main 10 at ten bits out */
		const stream_check::Decoded d = decoded(c.decoder, stream);
		EXPECT_EQ(d.depth, c.bytes == 2 ? 10 : 8);
		if (c.decoder == AV_CODEC_ID_HEVC) {
			EXPECT_EQ(d.profile, FF_PROFILE_HEVC_MAIN_10);
		}
		for (int i = 0; i < 6; i++)
			EXPECT_NEAR(lumas[i], pics[i % 2].y, 3) << i;

		LogCapture log;
		uint64_t next = 0;
		EXPECT_FALSE(encode_tex(0xFFFFFFFF, 9, 7, &next).ok);
		// The texture could not be opened, so its mutex was not handed on. The key comes back
		// unchanged, and the next user waits on the key that still holds.
		EXPECT_EQ(next, 7u);
		const std::string tag =
		    strstr(c.id, "h264") ? "texture-amf-h264" : "texture-amf-h265";
		EXPECT_TRUE(log.has(LOG_ERROR, "[" + tag +
						   ": 'amf'] amf_encode_tex: Encode failed: bad "
						   "texture handle"))
		    << log.text();

		vek_encoder_release(encoder);
		for (ID3D11Texture2D *t : textures)
			t->Release();
	}
	ctx->Release();
	device->Release();
}

/* The runtime hands surfaces back from its own thread while the encoder
 * goes away. */
using AmfRelease = AmfBase;
// Unlike the other encoding tests this one does not wait for surfaces between frames, so some may
// still be with the runtime when the encoder is released. By the time the release returns, all of
// them must be back; eight rounds vary the timing.
TEST_F(AmfRelease, DestroyWhileTheRuntimeReleases)
{
	load_runtime();
	open_video(64, 48, 30, 1);
	Picture pic(64, 48, 0);
	for (int round = 0; round < 8; round++) {
		vek_encoder_t *encoder = create("h264_fallback_amf");
		ASSERT_TRUE(encoder_initialize(encoder));
		for (int i = 0; i < 4; i++)
			ASSERT_TRUE(encode(encoder, pic, i).ok);
		vek_encoder_release(encoder);
		EXPECT_EQ(rt.unreleased(), 0u);
	}
}

/* The core on the Direct3D 11 back end, on the AMD adapter, feeds the
 * texture kind from its GPU encode thread: the packets come in order, carry
 * the scene's plane means and decode to its luma. */
TEST_F(AmfBase, CoreOnDirect3D11FeedsTheTextureKind)
{
	load_runtime();
	const uint32_t w = 128, h = 72;
	ASSERT_TRUE(corner_scene::start_on_d3d11(w, h));

	vek_data_t *settings = vek_data_create();
	vek_encoder_t *encoder =
	    vek_video_encoder_create("h264_texture_amf", "amf", settings, nullptr);
	vek_data_release(settings);
	vek_encoder_set_video(encoder, vek_get_video());
	ASSERT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	// Proves that the core's textures went straight in and no reroute to the fallback took place,
	// which would also deliver packets.
	ASSERT_STREQ(encoder->impl.id, "h264_texture_amf");
	corner_scene::Packets packets;
	ASSERT_TRUE(packets.collect(encoder, 4));

	corner_scene::expect_runtime_payloads(packets, w, h);
	double want[3];
	corner_scene::means(w, h, want);
	std::vector<Out> stream;
	// The list is shared with the callback that receives packets, so it is read under its mutex.
	std::lock_guard lock(packets.mutex);
	for (const corner_scene::Packets::Packet &p : packets.list) {
		Out o;
		// The bytes alone are enough, since the luma check relies on the order of the packets and
		// not on their times.
		o.data.assign(p.data.begin(), p.data.end());
		stream.push_back(o);
	}
	const std::vector<unsigned> lumas = decoded_lumas(AV_CODEC_ID_H264, stream);
	ASSERT_EQ(lumas.size(), stream.size());
	for (unsigned luma : lumas)
		EXPECT_NEAR(luma, want[0], 3);
}

/* ------------------------------------------------------------------------- */
/* The Linux runtime: no Direct3D 11, encoders on its own Vulkan context */

TEST_F(AmfBase, LinuxRuntimeEncodesHostFramesOnItsVulkanContext)
{
	// Turned off before loading, so that the probe program's findings are made without Direct3D 11
	// as well.
	rt.offer_dx11(false);
	/* our probe program finds the encoders through the Vulkan context */
	amf_probe_path = [] { return std::string(AMF_PROBE_EXE); };
	amf_load();
	ASSERT_TRUE(amf_factory);
	EXPECT_TRUE(amf_adapters[0].is_amd && amf_adapters[0].supports_avc &&
		    amf_adapters[0].supports_hevc);

	/* the texture kind cannot bind the layer's device and reroutes */
	open_video(64, 48, 30, 1);
	amf_nv12_active = textures_on;
	rt.reset();
	// Repeated after the reset, so that creating the encoder meets the same runtime without
	// Direct3D 11. The texture kind then fails in InitDX11 with result 5, and the fallback takes
	// over.
	rt.offer_dx11(false);
	vek_encoder_t *encoder = create("h264_texture_amf");
	LogCapture log;
	ASSERT_TRUE(encoder_initialize(encoder));
	EXPECT_STREQ(encoder->impl.id, "h264_fallback_amf");
	EXPECT_TRUE(log.has(LOG_ERROR, "[texture-amf-h264: 'amf'] amf_create_encoder: InitDX11 "
				       "failed: AMF_RESULT 5"))
	    << log.text();
	const std::string c = calls();
	EXPECT_TRUE(has_line(c, "InitVulkan null")) << c;

	Picture pic(64, 48, 20);
	const Out o = encode(encoder, pic, 0);
	ASSERT_TRUE(o.ok && o.received) << log.text();
	EXPECT_TRUE(o.keyframe);
	const stream_check::Decoded d =
	    stream_check::decode(AV_CODEC_ID_H264, {}, {{o.data, o.pts, o.dts, o.keyframe}});
	ASSERT_EQ(d.luma.size(), 1u);
	EXPECT_GT(stream_check::psnr(d.luma[0], pic.data.data(), 64 * 48), 35.0);
	vek_encoder_release(encoder);
}

/* What a recording (MP4) and a stream (FLV) carry of the encoder's output,
 * its extra data in the container's header, read back by libavformat and
 * ffprobe and compared with the pictures that went in. */
TEST_F(AmfBase, RecordedAndStreamedOutputDecodes)
{
	load_runtime();
	struct Case {
		const char *id;
		const char *json;
		bool bframes;
		AVCodecID codec;
		std::vector<const char *> formats;
		int profile;
	};
	// HEVC is tried in MP4 alone, while both H.264 rows go through MP4 and FLV. The second row has
	// B pictures, so decode and display times differ and must survive the container.
	const Case cases[] = {
	    {"h264_fallback_amf",
	     R"({"profile": "main"})",
	     false,
	     AV_CODEC_ID_H264,
	     {"mp4", "flv"},
	     FF_PROFILE_H264_MAIN},
	    {"h264_fallback_amf",
	     R"({"bf": 2, "rate_control": "CQP", "cqp": 18})",
	     true,
	     AV_CODEC_ID_H264,
	     {"mp4", "flv"},
	     FF_PROFILE_H264_HIGH},
	    {"h265_fallback_amf", "{}", false, AV_CODEC_ID_HEVC, {"mp4"}, FF_PROFILE_HEVC_MAIN},
	};
	const int w = 96, h = 64, frames = 24;
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + c.json);
		open_video(w, h, 30, 1);
		rt.reset();
		rt.offer_dx11(false);
		if (c.bframes)
			rt.set_cap("BFrames", 1);
		vek_encoder_t *encoder = create(c.id, c.json);
		ASSERT_TRUE(encoder_initialize(encoder));
		uint8_t *extra = nullptr;
		size_t size = 0;
		ASSERT_TRUE(encoder->impl.get_extra_data(encoder->context.data, &extra, &size));
		// Copied because the encoder is released before the file is written, and the pointer it
		// gave out must not be used after that.
		const std::vector<uint8_t> header(extra, extra + size);

		std::vector<Picture> pics;
		std::vector<stream_check::Unit> units;
		for (int i = 0; i < frames; i++) {
			// The shade climbs by 5 and starts over after 55, so pictures 0 and 12 are alike. The
			// brightest top half is 40 + 55 = 95, still clearly darker than the bottom at 160.
			pics.emplace_back(w, h, (i * 5) % 60);
			const Out o = encode(encoder, pics.back(), i);
			ASSERT_TRUE(o.ok) << i;
			if (o.received)
				units.push_back({o.data, o.pts, o.dts, o.keyframe});
		}
		// The encoder is not flushed, so with B pictures the last group may be missing: of 24
		// pictures, references fall on 0, 3 and so on to 21, and 22 and 23 wait for one that does
		// not come.
		vek_encoder_release(encoder);
		/* B pictures wait for the reference that closes their group */
		ASSERT_GE(units.size(), (size_t)frames - (c.bframes ? 3 : 0));

		for (const char *format : c.formats) {
			SCOPED_TRACE(format);
			const std::string path = dir + "/out." + format;
			ASSERT_TRUE(
			    stream_check::mux(path, format, c.codec, w, h, 30, header, units));
			EXPECT_EQ(stream_check::probe(path), std::to_string(units.size()) + " " +
								 std::to_string(w) + "x" +
								 std::to_string(h));
			const stream_check::Decoded d = stream_check::decode_file(path);
			ASSERT_EQ(d.luma.size(), units.size());
			EXPECT_EQ(d.width, w);
			EXPECT_EQ(d.height, h);
			EXPECT_EQ(d.profile, c.profile);
			// Pairs the i-th decoded picture with the i-th submitted one. That holds because
			// decoding yields display order and any missing pictures are the last ones.
			for (size_t i = 0; i < d.luma.size(); i++)
				EXPECT_GT(stream_check::psnr(d.luma[i], pics[i].data.data(),
							     (size_t)w * h),
					  35.0)
				    << i;
			// Both H.264 rows write to the same paths, so the file is removed before it could be
			// mistaken for the output of the next row.
			remove(path.c_str());
		}
	}
}
