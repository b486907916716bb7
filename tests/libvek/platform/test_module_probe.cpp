/*
 * Checks how a library file is judged before it is loaded, and then the loading itself. The probe
 * and the header check get small prepared modules, cut or patched copies of them, and randomly
 * damaged ones, and must answer from the file's content. The last tests open the same modules
 * through os_dlopen, bind symbols and compare what is logged.
 */
#include <gtest/gtest.h>

#include <util/base.h>
#include <util/platform.h>

#include "test_util.hpp"

#include <random>
#include <string>

using vek_test::LogCapture;
using vek_test::read_file;
using vek_test::TempDir;
using vek_test::write_raw;

namespace
{

std::string module(const char *name)
{
	return std::string(PROBE_MODULE_DIR) + "/" + name;
}

// Both start as true, so a probe that leaves a result unset is caught where false is expected.
struct Probe {
	bool is_module = true, can_load = true;
};

Probe probe(const std::string &path)
{
	Probe p;
	os_probe_module_file(path.c_str(), &p.is_module, &p.can_load);
	return p;
}

} // namespace

// Exporting the entry and being loadable are separate answers: probe-qt5.so has the first but not
// the second, and so does not count as a plug-in.
TEST(ModuleProbe, TellsPluginsFromOtherLibraries)
{
	struct Case {
		std::string path;
		bool is_module, can_load, plugin;
	};
	const Case cases[] = {
	    {module("probe-plugin.so"), true, true, true},
	    /* ".so" is added when the path holds none */
	    {module("probe-plugin"), true, true, true},
	    /* a hidden vek_module_load is not an export */
	    {module("probe-other.so"), false, false, false},
	    /* exports the entry but depends on libQt5Core.so */
	    {module("probe-qt5.so"), true, false, false},
	    {module("missing.so"), false, false, false},
	    {PROBE_MODULE_DIR, false, false, false},
	};
	for (const Case &c : cases) {
		Probe p = probe(c.path);
		EXPECT_EQ(p.is_module, c.is_module) << c.path;
		EXPECT_EQ(p.can_load, c.can_load) << c.path;
		EXPECT_EQ(os_is_vek_plugin(c.path.c_str()), c.plugin) << c.path;
	}

	Probe p = probe("");
	EXPECT_FALSE(p.is_module);
	os_probe_module_file(nullptr, &p.is_module, &p.can_load);
	EXPECT_FALSE(p.is_module);
	EXPECT_FALSE(p.can_load);
	EXPECT_FALSE(os_is_vek_plugin(nullptr));
	// Both results are optional, so null pointers for them must be accepted.
	os_probe_module_file(module("probe-plugin.so").c_str(), nullptr, nullptr);
}

TEST(ModuleProbe, RejectsFilesThatAreNoElfImages)
{
	TempDir dir;
	const std::string plugin = read_file(module("probe-plugin.so"));
	// A module that was not read, or a tiny one, would make the cut files below prove nothing.
	ASSERT_GT(plugin.size(), 1000u);

	const std::pair<const char *, std::string> files[] = {
	    {"empty.so", ""},
	    {"text.so", "this is not a library"},
	    {"magic.so", "\x7f"
			 "ELF"},
	    {"header.so", plugin.substr(0, 64)},
	    {"half.so", plugin.substr(0, plugin.size() / 2)},
	};
	// The 64 bytes of header.so are exactly a 64-bit ELF header, so the tables it refers to lie
	// beyond the end of the file.
	for (const auto &[name, content] : files) {
		write_raw(dir.path(name), content);
		Probe p = probe(dir.path(name));
		EXPECT_FALSE(p.is_module) << name;
		EXPECT_FALSE(p.can_load) << name;
	}
}

/* A library looked up for loading: its header is read first, so a file of
 * another class, machine or type is never opened by the loader. */
TEST(ModuleProbe, LibraryFileFits)
{
	TempDir dir;
	const std::string lib = read_file(module("probe-other.so"));
	ASSERT_GT(lib.size(), 1000u);
	// Changes one byte in a fresh copy, so a refusal can come only from that field. For the
	// two-byte fields at 16 and 18 it is the low byte of a little-endian file.
	auto patched = [&](size_t at, char value) {
		std::string copy = lib;
		copy[at] = value;
		return copy;
	};
	const std::pair<const char *, std::string> files[] = {
	    {"text.so", "this is not a library"}, {"header.so", lib.substr(0, 64)},
	    {"class32.so", patched(4, 1)},     /* EI_CLASS */
	    {"bigendian.so", patched(5, 2)},   /* EI_DATA */
	    {"executable.so", patched(16, 2)}, /* e_type ET_EXEC */
	    {"machine.so", patched(18, 3)},    /* e_machine EM_386 */
	};
	for (const auto &[name, content] : files) {
		write_raw(dir.path(name), content);
		EXPECT_FALSE(os_library_file_fits(dir.path(name).c_str())) << name;
	}
	// This library is no module, yet it fits: the check does not ask for the entry.
	EXPECT_TRUE(os_library_file_fits(module("probe-other.so").c_str()));
	EXPECT_FALSE(os_library_file_fits(module("missing.so").c_str()));
	EXPECT_FALSE(os_library_file_fits(PROBE_MODULE_DIR));
}

/* The probe reads files from plug-in folders: damaged tables must never make
 * it read outside the file (the sanitizers watch every access). */
TEST(ModuleProbe, SurvivesDamagedTables)
{
	TempDir dir;
	const std::string plugin = read_file(module("probe-plugin.so"));
	const std::string path = dir.path("damaged.so");
	// The fixed seed gives the same damage on each run, so a failing round can be repeated.
	std::mt19937 rng(1234);

	int still_found = 0;
	for (int round = 0; round < 300; round++) {
		std::string copy = plugin;
		/* Hit the headers and the section table hardest. */
		for (int i = 0; i < 8; i++) {
			// Odd turns pick an offset from 0 to 63, even turns one of the last 2048 bytes, so the
			// module must be at least 2048 bytes long.
			size_t pos = i % 2 ? rng() % 64 : copy.size() - 1 - rng() % 2048;
			copy[pos] = (char)rng();
		}
		write_raw(path, copy);
		Probe p = probe(path);
		if (p.is_module) {
			still_found++;
		} else {
			EXPECT_FALSE(p.can_load);
		}
	}
	// At least one round must have broken the module, or the damage would have tested nothing.
	EXPECT_LT(still_found, 300);
}

TEST(Libraries, LoadByPathAndBindSymbols)
{
	void *lib = os_dlopen(module("probe-plugin").c_str());
	ASSERT_NE(lib, nullptr);
	auto answer = reinterpret_cast<int (*)(void)>(os_dlsym(lib, "probe_answer"));
	ASSERT_NE(answer, nullptr);
	EXPECT_EQ(answer(), 42);
	EXPECT_EQ(os_dlsym(lib, "no_such_symbol"), nullptr);
	EXPECT_EQ(os_dlsym(nullptr, "probe_answer"), nullptr);
	os_dlclose(lib);
	os_dlclose(nullptr);

	/* Backslashes count as separators. */
	std::string backslashed = module("probe-plugin.so");
	// Only the last separator changes, so the file name alone follows a backslash.
	backslashed[backslashed.rfind('/')] = '\\';
	lib = os_dlopen(backslashed.c_str());
	EXPECT_NE(lib, nullptr);
	os_dlclose(lib);

	/* The module's own dependency is found beside it. */
	lib = os_dlopen(module("probe-qt5.so").c_str());
	EXPECT_NE(lib, nullptr);
	os_dlclose(lib);

	EXPECT_EQ(os_dlopen(nullptr), nullptr);
}

// A library that is not found is logged; one that exists but needs an unknown symbol fails without
// a message.
TEST(Libraries, FailuresAreLoggedExceptMissingSymbols)
{
	LogCapture log;
	const std::string missing = module("no-such-module");
	EXPECT_EQ(os_dlopen(missing.c_str()), nullptr);
	// Searching backwards from position 0 tests only the start of the log, since the loader's own
	// wording follows.
	EXPECT_EQ(log.lines.rfind("300:LoadLibrary failed for '" + missing + "': ", 0), 0u)
	    << log.lines;
	// The requested path had no extension, so this shows the name that was really tried.
	EXPECT_NE(log.lines.find("no-such-module.so"), std::string::npos) << log.lines;

	log.lines.clear();
	EXPECT_EQ(os_dlopen(module("probe-unresolved.so").c_str()), nullptr);
	EXPECT_EQ(log.lines, "");
}
