/* Device creation and adapters, through the entry points. */

#include "d3d11_fixture.hpp"

#include <graphics/graphics-internal.h>
#include <graphics/vec4.h>
#include <util/platform.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>

// Exercises the Direct3D 11 back end through its C entry points and checks what comes back, the
// device's fields and the log text. Cases on D3D11Test use the fixture's device or make and
// destroy their own; the adapter variable steers them if set before a device is made, a forced
// failure if armed just before the call meant to fail. The compiler search cases start a child
// process with a library folder of their own and read its printed output. The export test needs no
// fixture: it looks at the built library, then lets the core bind it.
extern char **environ;

namespace
{

TEST_F(D3D11Test, CreationLogAndIdentity)
{
	// Must be in place before create(), because the lines checked here are written during
	// creation.
	D3D11LogCapture log;
	create();

	// Each entry starts with the log level. A closing ";" pins the whole line; entries without it
	// leave the tail open, since the renderer's full name varies.
	const char *in_order[] = {
	    "300:---------------------------------;",
	    "300:Initializing D3D11...;",
	    "300:Available Video Adapters: ;",
	    "300:\tAdapter 0: llvmpipe",
	    "300:Loading up D3D11 on adapter llvmpipe",
	    "300:D3D11 loaded successfully, feature level used: b000;",
	    "300:DXGI increase maximum frame latency success;",
	};
	// Each search starts where the last match began, so a line that appears only earlier in the
	// log fails the test.
	size_t at = 0;
	for (const char *line : in_order) {
		size_t found = log.lines.find(line, at);
		ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << log.lines;
		at = found;
	}
	// The adapter's index closes the line, after the name: "(0);" is looked for only from the
	// loading line onwards.
	EXPECT_NE(log.lines.find("(0);", log.lines.find("Loading up D3D11")), std::string::npos);

	EXPECT_STREQ(device_get_name(), "Direct3D 11");
	EXPECT_EQ(device_get_type(), GS_DEVICE_DIRECT3D_11);
	EXPECT_STREQ(device_preprocessor_name(), "_D3D11");
	auto *d3d = static_cast<ID3D11Device *>(device_get_device_obj(device));
	ASSERT_EQ(d3d, device->device.get());
	EXPECT_EQ(d3d->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);

	/* The NV12 rendering probe reads its chroma back: both formats are
	 * offered, without a warning. */
	EXPECT_TRUE(device_nv12_available(device));
	EXPECT_TRUE(device_p010_available(device));
	// The count covers creation and both questions above: one query for each of the two formats.
	EXPECT_EQ(d3d11gl_test_calls("CheckFormatSupport"), 2u);
	EXPECT_EQ(log.lines.find("Bad NV12"), std::string::npos) << log.lines;
	EXPECT_EQ(log.lines.find("HasBadNV12Output"), std::string::npos) << log.lines;

	/* No swap chain yet: no target. */
	EXPECT_EQ(device_get_render_target(device), nullptr);
	EXPECT_TRUE(device->curFramebufferInvalidate);
	EXPECT_NE(device->d3dCompile, nullptr);
}

TEST_F(D3D11Test, IntelAdaptersReordered)
{
	/* A large Intel adapter at 0, a small one at 2. */
	setenv(D3D11GL_TEST_ADAPTERS,
	       "Large Intel|0x8086|1|0x40000000|0;Other|0x10de|2|0x10000000|0;"
	       "Small Intel|0x8086|3|0x20000000|0",
	       1);
	// The Intel adapter with 512 MiB moves ahead of the one with 1 GiB, and the others keep their
	// order: asked 0, 1, 2 opens listed 2, 0, 1. The number in brackets is the place in the
	// unsorted list.
	struct {
		uint32_t asked;
		const char *opened;
	} cases[] = {
	    {0, "Loading up D3D11 on adapter Small Intel (2)"},
	    {1, "Loading up D3D11 on adapter Large Intel (0)"},
	    {2, "Loading up D3D11 on adapter Other (1)"},
	};
	for (const auto &c : cases) {
		D3D11LogCapture log;
		gs_device_t *made = nullptr;
		ASSERT_EQ(device_create(&made, c.asked), GS_SUCCESS) << c.asked;
		EXPECT_TRUE(log.has(LOG_INFO, c.opened)) << log.lines;
		// These devices are not the fixture's, so TearDown would not destroy them.
		device_destroy(made);
	}

	D3D11LogCapture log;
	// Starts as a non-null value, so that the null check below proves a failed creation clears the
	// caller's pointer.
	gs_device_t *made = (gs_device_t *)1;
	// With three adapters, 3 is the first index past the end.
	EXPECT_EQ(device_create(&made, 3), GS_ERROR_NOT_SUPPORTED);
	EXPECT_EQ(made, nullptr);
	EXPECT_TRUE(log.has(LOG_ERROR,
			    "device_create (D3D11): Failed to enumerate DXGIAdapter (887A0002)"));
}

TEST_F(D3D11Test, CreationFailures)
{
	struct {
		const char *method;
		HRESULT hr;
		int result;
		const char *line;
	} cases[] = {
	    {"D3D11CreateDevice", DXGI_ERROR_UNSUPPORTED, GS_ERROR_NOT_SUPPORTED,
	     "device_create (D3D11): Failed to create device (887A0004)"},
	    /* The report's own factory: an HRError, so -1. */
	    {"CreateDXGIFactory1", E_OUTOFMEMORY, GS_ERROR_FAIL,
	     "device_create (D3D11): Failed to create DXGIFactory (8007000E)"},
	};
	for (const auto &c : cases) {
		// Armed anew for each case; the failure hits the next call of the named method, which
		// device_create makes.
		d3d11gl_test_fail_next(c.method, c.hr);
		D3D11LogCapture log;
		gs_device_t *made = nullptr;
		EXPECT_EQ(device_create(&made, 0), c.result) << c.method;
		EXPECT_EQ(made, nullptr);
		EXPECT_TRUE(log.has(LOG_ERROR, c.line)) << log.lines;
	}
}

TEST_F(D3D11Test, BasicRenderDriverHasNoYuvTargets)
{
	setenv(D3D11GL_TEST_ADAPTERS, "Basic Render Driver|0x1414|0x8c|0|0", 1);
	create();
	EXPECT_FALSE(device_nv12_available(device));
	EXPECT_FALSE(device_p010_available(device));
	// Zero calls show that the refusal comes from recognising the adapter, without asking it about
	// formats.
	EXPECT_EQ(d3d11gl_test_calls("CheckFormatSupport"), 0u);
	EXPECT_EQ(d3d11gl_test_calls("CheckFeatureSupport"), 0u);
}

TEST_F(D3D11Test, LossCallbacks)
{
	create();
	int a = 0, b = 0;
	// The last member is the data pointer, by which unregistering finds its entry.
	const gs_device_loss first = {nullptr, nullptr, &a};
	const gs_device_loss second = {nullptr, nullptr, &b};
	device_register_loss_callbacks(device, &first);
	device_register_loss_callbacks(device, &second);
	// Registering the same callbacks twice keeps both entries: the list is now a, b, a.
	device_register_loss_callbacks(device, &first);
	// Removes just the first match, which leaves b, a.
	device_unregister_loss_callbacks(device, &a);
	// No entry has this data pointer, so the list stays as it is.
	device_unregister_loss_callbacks(device, &device);

	ASSERT_EQ(device->loss_callbacks.size(), 2u);
	EXPECT_EQ(device->loss_callbacks[0].data, &b);
	EXPECT_EQ(device->loss_callbacks[1].data, &a);
}

TEST_F(D3D11Test, ObjectListLinksAndUnlinks)
{
	create();
	auto *a = new gs_texture(device, gs_type_texture_2d, GS_TEXTURE_2D);
	auto *b = new gs_zstencil_buffer(device);
	auto *c = new gs_texture(device, gs_type_texture_3d, GS_TEXTURE_3D);
	// New objects go in at the head, so the list runs from newest to oldest: c, b, a.
	ASSERT_EQ(device->first_obj, c);
	EXPECT_EQ(c->next, b);
	EXPECT_EQ(b->next, a);

	delete b;
	EXPECT_EQ(c->next, a);
	// prev_next holds the address of whichever pointer leads to the object: the neighbour's next,
	// or first_obj for the head. Unlinking has to update it, or a later delete would write into a
	// freed object.
	EXPECT_EQ(a->prev_next, &c->next);
	delete c;
	EXPECT_EQ(device->first_obj, a);
	EXPECT_EQ(a->prev_next, &device->first_obj);
	delete a;
	EXPECT_EQ(device->first_obj, nullptr);

	/* A swap chain's own target and zstencil buffer stay out of the list. */
	auto *swap = new gs_swap_chain(device);
	EXPECT_EQ(device->first_obj, swap);
	EXPECT_EQ(swap->next, nullptr);
	delete swap;
}

/* The search runs in a child whose library path is a folder laid out here:
 * what is found there is all the child can load. */
class D3D11CompilerSearch : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// A writable array, because mkdtemp replaces the X's in place.
		char tmpl[] = "/tmp/d3d11-compilers-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		link(VEK_TEST_RUNDIR "/lib/libvek.so", "libvek.so");
		/* the tests' layer: the child fakes its adapter */
		link(VEK_TEST_BINARY_DIR "/tests/layer/libvek-d3d11-gl.so", "libvek-d3d11-gl.so");
	}
	// Removes the symbolic links themselves, not the libraries they point to.
	void TearDown() override { std::filesystem::remove_all(dir); }

	void link(const std::string &target, const std::string &name)
	{
		std::filesystem::create_symlink(target, dir / name);
	}

	/* The child's output: its result and log lines. */
	std::string run_child()
	{
		const std::string out = (dir / "out.txt").string();
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
						 O_WRONLY | O_CREAT | O_TRUNC, 0600);

		// Takes the place of any inherited library path, which is left out of the copy below; 16
		// is the length of "LD_LIBRARY_PATH=".
		std::vector<std::string> env_text{"LD_LIBRARY_PATH=" + dir.string()};
		for (char **e = environ; *e; e++)
			if (strncmp(*e, "LD_LIBRARY_PATH=", 16))
				env_text.emplace_back(*e);
		// Pointers are taken only once env_text is complete, since growing it could move the
		// strings.
		std::vector<char *> env;
		for (auto &e : env_text)
			env.push_back(e.data());
		env.push_back(nullptr);

		std::string program = VEK_TEST_BINARY_DIR "/tests/bin/d3d11-compiler-search";
		char *argv[] = {program.data(), nullptr};
		pid_t pid = 0;
		int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
		posix_spawn_file_actions_destroy(&actions);
		// posix_spawn returns the error number itself. Without a child there is nothing to wait
		// for or read.
		EXPECT_EQ(rc, 0);
		if (rc)
			return {};
		int status = 0;
		// The output is complete only after the child has ended.
		waitpid(pid, &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

		std::ifstream in(out);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}

	std::filesystem::path dir;
};

TEST_F(D3D11CompilerSearch, NoneFoundIsAFailedCreation)
{
	// SetUp links no compiler library. The child still exits with 0 when creation fails, so the
	// failure shows in its text.
	const std::string out = run_child();
	EXPECT_NE(out.find("result=-1\n"), std::string::npos) << out;
	EXPECT_NE(out.find("100:device_create (D3D11): Could not find any D3DCompiler libraries. "
			   "Make sure you've installed the <a href=\""),
		  std::string::npos)
	    << out;
	EXPECT_NE(out.find("\">DirectX components</a> that VEK Studio requires.\n"),
		  std::string::npos)
	    << out;
}

TEST_F(D3D11CompilerSearch, OneWithoutTheExportIsPassedOver)
{
	// Takes the name of version 48 but lacks the entry point, so the search must go on to 47.
	link(VEK_TEST_BINARY_DIR "/tests/bin/libd3dcompiler-noexport.so", "libd3dcompiler_48.so");
	link(VEK_TEST_RUNDIR "/lib/libd3dcompiler_47.so", "libd3dcompiler_47.so");
	const std::string out = run_child();
	EXPECT_NE(out.find("result=0\n"), std::string::npos) << out;
	EXPECT_NE(out.find("compiler=" + (dir / "libd3dcompiler_47.so").string() + "\n"),
		  std::string::npos)
	    << out;
	/* 48 was opened and let go again. */
	EXPECT_NE(out.find("48 loaded=0\n"), std::string::npos) << out;
}

} // namespace

namespace
{

/* The library exports the core's table but gs_texture_is_rect (and the
 * software query, which this back end does not answer), plus
 * device_load_texture_srgb; the core binds every one of them. */
TEST(D3D11Front, ExportsTheCoreTable)
{
#define GS_TEST_NAME(name) #name,
	const char *names[] = {GS_BACKEND_IMPORTS(GS_TEST_NAME, GS_TEST_NAME)};
#undef GS_TEST_NAME
// The same list expanded a second time gives the same order, so names[i] and offsets[i] describe
// one member.
#define GS_TEST_OFFSET(name) offsetof(gs_backend_imports, name),
	const size_t offsets[] = {GS_BACKEND_IMPORTS(GS_TEST_OFFSET, GS_TEST_OFFSET)};
#undef GS_TEST_OFFSET
	auto absent = [](const std::string &name) {
		return name == "gs_texture_is_rect" || name == "device_is_software";
	};

	void *module = dlopen(VEK_TEST_RUNDIR "/lib/libvek-d3d11.so", RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(module, nullptr) << dlerror();
	/* A lookup through the handle also finds the core's front functions
	 * of the same names: only the library's own count. */
	auto own = [&](const char *name) {
		Dl_info info = {};
		void *sym = dlsym(module, name);
		return sym && dladdr(sym, &info) && info.dli_fname &&
		       std::string(info.dli_fname).find("libvek-d3d11.so") != std::string::npos;
	};
	for (const char *name : names)
		EXPECT_EQ(own(name), !absent(name)) << name;
	// Checked by itself, as it is not among the table's names.
	EXPECT_TRUE(own("device_load_texture_srgb"));
	dlclose(module);

	graphics_t *graphics = nullptr;
	ASSERT_EQ(gs_create(&graphics, "libvek-d3d11", 0), GS_SUCCESS);
	for (size_t i = 0; i < std::size(names); i++) {
		void *bound = nullptr;
		// The members are function pointers of differing types, so the bytes are copied out at the
		// offset instead of read through one type.
		memcpy(&bound, reinterpret_cast<const char *>(&graphics->imports) + offsets[i],
		       sizeof(bound));
		EXPECT_EQ(bound != nullptr, !absent(names[i])) << names[i];
	}
	gs_destroy(graphics);
}

TEST_F(D3D11Test, TimerMeasuresTheWorkBetween)
{
	create();
	gs_timer_t *timer = device_timer_create(device);
	gs_timer_range_t *range = device_timer_range_create(device);
	ASSERT_NE(timer, nullptr);
	ASSERT_NE(range, nullptr);
	gs_texture_t *target =
	    device_texture_create(device, 256, 256, GS_BGRA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_NE(target, nullptr);

	uint64_t ticks = 0;
	/* Never ended: an error, not an endless poll. */
	EXPECT_FALSE(gs_timer_get_data(timer, &ticks));

	const uint64_t cpu_before = os_gettime_ns();
	// The range encloses the timer, so its disjoint flag and frequency apply to the timer's ticks.
	gs_timer_range_begin(range);
	gs_timer_begin(timer);
	device_set_render_target(device, target, nullptr);
	vec4 colour;
	vec4_set(&colour, 0.2f, 0.4f, 0.6f, 1.0f);
	device_clear(device, GS_CLEAR_COLOR, &colour, 1.0f, 0);
	device_flush(device);
	gs_timer_end(timer);
	gs_timer_range_end(range);
	ASSERT_TRUE(gs_timer_get_data(timer, &ticks));
	// Read after the result has arrived, so the measured work lies wholly before it.
	const uint64_t cpu_after = os_gettime_ns();
	/* Both count nanoseconds of the same clock: the GPU's span lies
	 * within the CPU's around it. */
	EXPECT_LE(ticks, cpu_after - cpu_before);

	// Both start at values the checks below reject, so a call that wrote nothing would be caught.
	bool disjoint = true;
	uint64_t frequency = 0;
	ASSERT_TRUE(gs_timer_range_get_data(range, &disjoint, &frequency));
	EXPECT_FALSE(disjoint);
	// A thousand million ticks a second makes one tick a nanosecond, which is what allows the
	// comparison with the CPU clock above.
	EXPECT_EQ(frequency, 1000000000u);

	// Unbinds the target before it is destroyed.
	device_set_render_target(device, nullptr, nullptr);
	gs_texture_destroy(target);
	gs_timer_range_destroy(range);
	gs_timer_destroy(timer);
}

TEST_F(D3D11Test, TimerCreationFailureIsLogged)
{
	create();
	D3D11LogCapture log;
	// Armed after create(), so that device creation cannot use up the failure.
	d3d11gl_test_fail_next("CreateQuery", E_OUTOFMEMORY);
	EXPECT_EQ(device_timer_create(device), nullptr);
	EXPECT_TRUE(log.has(LOG_ERROR, "device_timer_create (D3D11): Failed to create timer "
				       "(8007000E)"))
	    << log.lines;
}

} // namespace
