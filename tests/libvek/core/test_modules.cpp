/*
 * Runs the module loader on small libraries built to succeed or to fail in one particular way.
 * Tests search or open them by path, then compare return values, captured log lines and the calls
 * each library recorded about itself. The fixture clears the default search paths after start-up,
 * so a test finds just the folders it adds. Loading, post-loading and shut-down are separate
 * steps, and the expected records spell out their order.
 */
#include "core_test.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

using core_test::Core;
using core_test::LogCapture;

namespace
{

const std::string flat = TEST_MODULES_FLAT;
const std::string per_module = TEST_MODULES_PER_MODULE;
const std::string module_data = TEST_MODULE_DATA;

/* What a test module recorded; the library stays mapped after the core
 * freed its record, so this also works after shut-down. */
std::string calls_of(const std::string &path)
{
	// RTLD_NOLOAD gives a handle only if the library is already mapped, so asking does not load
	// it. A handle obtained this way adds a reference, which dlclose gives back below.
	void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
	if (!lib)
		return "(not loaded)";
	auto fn = reinterpret_cast<const char *(*)(void)>(dlsym(lib, "test_module_calls"));
	// Copied into a string before the handle is closed, since the text belongs to the library.
	std::string calls = fn ? fn() : "(no record)";
	dlclose(lib);
	return calls;
}

// Owns copies of the strings, so the results do not depend on the search's own data once the
// callback returns.
struct Found {
	std::string bin, data, name;
};

std::vector<Found> find_all()
{
	std::vector<Found> found;
	vek_find_modules2(
	    [](void *param, const struct module_find_info *info) {
		    static_cast<std::vector<Found> *>(param)->push_back(
			{info->bin_path, info->data_path, info->name});
	    },
	    &found);
	return found;
}

/* Starts the core with only the test folders to search. */
struct Modules : Core {
	void SetUp() override
	{
		Core::SetUp();
		// Frees the strings of each entry first, as da_free releases the array and not what its
		// entries point to.
		for (size_t i = 0; i < vek->module_paths.num; i++) {
			bfree(vek->module_paths.array[i].bin);
			bfree(vek->module_paths.array[i].data);
		}
		da_free(vek->module_paths);
	}
};

} // namespace

TEST_F(Modules, DiscoveryInFlatAndPerModuleFolders)
{
	vek_add_module_path(flat.c_str(), (module_data + "/%module%/").c_str());
	vek_add_module_path((per_module + "/%module%").c_str(),
			    (module_data + "/%module%").c_str());
	// A path without a binary folder is ignored: the count below has no share from it.
	vek_add_module_path(nullptr, "x");

	std::vector<Found> found = find_all();
	// Five libraries in the flat folder and one in its own folder. Finding does not judge them:
	// those that later fail or are skipped are listed too.
	ASSERT_EQ(found.size(), 6u);

	std::vector<std::string> flat_names;
	// The flat folder was added first, so its results fill the first five places.
	for (size_t i = 0; i < 5; i++) {
		flat_names.push_back(found[i].name);
		EXPECT_EQ(found[i].bin, flat + "/" + found[i].name + ".so");
		/* one trailing "/" goes; a missing data folder is still handed on */
		EXPECT_EQ(found[i].data, module_data + "/" + found[i].name);
	}
	// The order of files within a folder is not fixed, so the names are sorted before comparing.
	std::sort(flat_names.begin(), flat_names.end());
	EXPECT_EQ(flat_names, (std::vector<std::string>{"test-mod-good", "test-mod-load-fails",
							"test-mod-no-plugin", "test-mod-no-ver",
							"test-mod-qt5"}));

	EXPECT_EQ(found[5].name, "test-mod-good");
	EXPECT_EQ(found[5].bin, per_module + "/test-mod-good/test-mod-good.so");
	EXPECT_EQ(found[5].data, module_data + "/test-mod-good");
}

TEST_F(Modules, LoadingReportsAndLogs)
{
	LogCapture log;
	vek_add_module_path(flat.c_str(), (module_data + "/%module%").c_str());
	vek_add_module_path((per_module + "/%module%").c_str(),
			    (module_data + "/%module%").c_str());

	struct vek_module_failure_info report;
	vek_load_all_modules2(&report);

	/* only the module skipped for its imports reaches the report */
	ASSERT_EQ(report.count, 1u);
	ASSERT_NE(report.failed_modules, nullptr);
	EXPECT_STREQ(report.failed_modules[0], "test-mod-qt5");
	// The name list ends with a null entry, beyond the count.
	EXPECT_EQ(report.failed_modules[1], nullptr);
	vek_module_failure_info_free(&report);
	EXPECT_EQ(report.failed_modules, nullptr);

	const std::string good = flat + "/test-mod-good.so";
	const std::string copy = per_module + "/test-mod-good/test-mod-good.so";
	const std::string no_ver = flat + "/test-mod-no-ver.so";
	const std::string fails = flat + "/test-mod-load-fails.so";
	EXPECT_TRUE(log.has(LOG_WARNING, "Skipping module '" + flat +
					     "/test-mod-no-plugin.so', not an VEK plugin"));
	EXPECT_TRUE(log.has(LOG_WARNING, "Skipping module '" + flat +
					     "/test-mod-qt5.so' due to possible import conflicts"));
	EXPECT_TRUE(log.has(LOG_DEBUG, "Required module function 'vek_module_ver' in module '" +
					   no_ver + "' not found, loading of module failed"));
	EXPECT_TRUE(
	    log.has(LOG_DEBUG, "Failed to load module file '" + no_ver + "', not an VEK plugin"));
	EXPECT_TRUE(log.has(LOG_WARNING, "Failed to initialize module 'test-mod-load-fails.so'"));
	EXPECT_TRUE(log.has(LOG_DEBUG, "Loading module: test-mod-good.so"));
	// Six files are found and two are skipped before opening. The other four, good, no-ver,
	// load-fails and the second good copy, account for the four separator lines.
	EXPECT_EQ(log.count("400:---------------------------------\n"), 4u);

	/* the failing module was freed: locale freed, never unloaded */
	EXPECT_EQ(calls_of(fails), "set_locale(en-US);load;free_locale;");
	/* the module missing an export was closed again, untouched */
	EXPECT_EQ(calls_of(no_ver), "(not loaded)");

	/* both copies of the good module load; the second one's kinds are
	 * duplicates, refused, and their type data freed */
	EXPECT_TRUE(log.has(LOG_WARNING,
			    "vek_register_source: Source 'test_source' already exists!  "
			    "Duplicate library?"));
	EXPECT_TRUE(log.has(LOG_WARNING, "vek_register_output: Output id 'test_output' already "
					 "exists!  Duplicate library?"));
	// The flat copy came first and its kinds were accepted, so nothing of it has been released
	// yet.
	EXPECT_EQ(calls_of(good), "load;");
	EXPECT_EQ(calls_of(copy), "load;free_type_data(source);free_type_data(output);"
				  "free_type_data(encoder);free_type_data(service);");

	const char *id = nullptr;
	ASSERT_TRUE(vek_enum_output_types(0, &id));
	EXPECT_STREQ(id, "test_output");
	// The second copy's output was refused, which leaves a single entry.
	EXPECT_FALSE(vek_enum_output_types(1, &id));

	/* newest first */
	std::vector<std::string> files;
	vek_enum_modules(
	    [](void *param, vek_module_t *module) {
		    static_cast<std::vector<std::string> *>(param)->push_back(
			vek_get_module_binary_path(module));
	    },
	    &files);
	// The flat copy was loaded first and therefore comes last.
	EXPECT_EQ(files, (std::vector<std::string>{copy, good}));

	vek_log_loaded_modules();
	EXPECT_NE(log.text().find("300:  Loaded Modules:\n300:    test-mod-good.so\n"
				  "300:    test-mod-good.so\n"),
		  std::string::npos);

	vek_post_load_modules();
	EXPECT_EQ(calls_of(good), "load;post_load;");

	vek_shutdown();
	// Type data goes back to the module before its unload entry runs, so a module may still rely
	// on its own state in free_type_data.
	EXPECT_EQ(calls_of(good), "load;post_load;free_type_data(source);free_type_data(output);"
				  "free_type_data(encoder);free_type_data(service);unload;");
	// Starts the core again for the fixture's TearDown to stop.
	ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
}

TEST_F(Modules, RecordLocaleAndFiles)
{
	vek_module_t *module = nullptr;
	const std::string path = flat + "/test-mod-good.so";
	const std::string data = module_data + "/test-mod-good";
	ASSERT_EQ(vek_open_module(&module, path.c_str(), data.c_str()), MODULE_OPEN_SUCCESS);
	ASSERT_TRUE(vek_init_module(module));
	// Initialising a module that is already initialised succeeds as well.
	EXPECT_TRUE(vek_init_module(module));

	// Lookup takes the file name without its extension and minds letter case, as the two failing
	// lookups below show.
	EXPECT_EQ(vek_get_module("test-mod-good"), module);
	EXPECT_EQ(vek_get_module("Test-mod-good"), nullptr);
	EXPECT_EQ(vek_get_module("test-mod-good.so"), nullptr);
	EXPECT_STREQ(vek_get_module_file_name(module), "test-mod-good.so");
	EXPECT_EQ(vek_get_module_binary_path(module), path);
	EXPECT_EQ(vek_get_module_data_path(module), data);
	EXPECT_NE(vek_get_module_lib(module), nullptr);
	EXPECT_STREQ(vek_get_module_name(module), "Good test module");
	EXPECT_STREQ(vek_get_module_author(module), "Tests");
	// The good module exports no description, so the answer is null and not an empty string.
	EXPECT_EQ(vek_get_module_description(module), nullptr);
	EXPECT_EQ(vek_get_module_name(nullptr), nullptr);
	EXPECT_EQ(vek_get_module_file_name(nullptr), nullptr);

	/* locale: en-US underneath, the chosen locale on top */
	EXPECT_STREQ(vek_module_get_locale_text(module, "Name"), "Good Module");
	// A key with no text comes back as itself.
	EXPECT_STREQ(vek_module_get_locale_text(module, "Missing"), "Missing");
	vek_set_locale("de-DE");
	EXPECT_STREQ(vek_module_get_locale_text(module, "Name"), "Gutes Modul");
	// The German file lacks this key, so the en-US text underneath shows through.
	EXPECT_STREQ(vek_module_get_locale_text(module, "OnlyDefault"), "From en-US");

	/* the same locale in other letter case reads the default file only */
	LogCapture log;
	vek_set_locale("EN-us");
	EXPECT_STREQ(vek_module_get_locale_text(module, "Name"), "Good Module");
	// No file is named "EN-us", so a missing warning shows that the core matched the default
	// locale and did not try to open one.
	EXPECT_EQ(log.count("Failed to load"), 0u);
	vek_set_locale("fr-FR");
	EXPECT_TRUE(
	    log.has(LOG_WARNING, "Failed to load 'fr-FR' text for module: 'test-mod-good.so'"));
	// With no French file the default texts stay in use; the failed locale costs a warning and no
	// text.
	EXPECT_STREQ(vek_module_get_locale_text(module, "Name"), "Good Module");

	EXPECT_EQ(vek_module_load_locale(module, "en-US", nullptr), nullptr);
	EXPECT_TRUE(log.has(LOG_WARNING, "vek_module_load_locale: Invalid parameters"));

	/* data files exist or are not returned */
	char *file = vek_find_module_file(module, "locale/en-US.ini");
	// A null result becomes an empty string, so a failed lookup fails the comparison instead of
	// crashing.
	EXPECT_EQ(std::string(file ? file : ""), data + "/locale/en-US.ini");
	bfree(file);
	EXPECT_EQ(vek_find_module_file(module, "nothing.txt"), nullptr);
	// Without a file name the data folder itself is returned.
	file = vek_find_module_file(module, nullptr);
	EXPECT_EQ(std::string(file ? file : ""), data);
	bfree(file);

	char *config = vek_module_get_config_path(module, "settings.json");
	// Built from the folder given to vek_startup, the module's name and the file. Nothing created
	// this file here, so unlike data files it need not exist.
	EXPECT_STREQ(config, "/tmp/vek-core-test/test-mod-good/settings.json");
	bfree(config);
	config = vek_module_get_config_path(module, nullptr);
	// Without a file name the result keeps its closing slash, ready for a name to be appended.
	EXPECT_STREQ(config, "/tmp/vek-core-test/test-mod-good/");
	bfree(config);
}

TEST_F(Modules, OpenFailures)
{
	LogCapture log;
	vek_module_t *module = nullptr;
	EXPECT_EQ(vek_open_module(nullptr, "x", nullptr), MODULE_OPEN_ERROR);
	EXPECT_EQ(vek_open_module(&module, nullptr, nullptr), MODULE_OPEN_ERROR);
	EXPECT_EQ(vek_open_module(&module, (flat + "/missing.so").c_str(), nullptr),
		  MODULE_OPEN_FILE_NOT_FOUND);
	EXPECT_TRUE(log.has(LOG_WARNING, "Module '" + flat + "/missing.so' not loaded"));
	// The file exists and opens but lacks a required export, which gives a different result from a
	// missing file.
	EXPECT_EQ(vek_open_module(&module, (flat + "/test-mod-no-plugin.so").c_str(), nullptr),
		  MODULE_OPEN_MISSING_EXPORTS);
	EXPECT_TRUE(log.has(LOG_DEBUG, "Required module function 'vek_module_load' in module '" +
					   flat +
					   "/test-mod-no-plugin.so' not found, loading of "
					   "module failed"));
	// A failed open leaves the caller's pointer alone and adds nothing to the module list.
	EXPECT_EQ(module, nullptr);
	EXPECT_EQ(vek->first_module, nullptr);
	/* the refused library is closed again */
	EXPECT_EQ(dlopen((flat + "/test-mod-no-plugin.so").c_str(), RTLD_NOW | RTLD_NOLOAD),
		  nullptr);

	/* a module without get_string gives back the key */
	const std::string fails = flat + "/test-mod-load-fails.so";
	// Opening needs just the exports; the load entry, which returns false, is not reached until
	// vek_init_module.
	ASSERT_EQ(vek_open_module(&module, fails.c_str(), nullptr), MODULE_OPEN_SUCCESS);
	EXPECT_STREQ(vek_module_get_locale_text(module, "Key"), "Key");
	const char *out = nullptr;
	EXPECT_FALSE(vek_module_get_locale_string(module, "Key", &out));
	// The module was opened without a data folder, so there is nowhere to search.
	EXPECT_EQ(vek_find_module_file(module, "x"), nullptr);
	EXPECT_FALSE(vek_init_module(nullptr));

	/* a module whose load declined stays listed, but is not finished */
	EXPECT_FALSE(vek_init_module(module));
	vek_post_load_modules();
	const std::string calls = calls_of(fails);
	// Looks at the end of the record, because earlier tests in the same process may have added to
	// it. The text "post_load;" ends in "load;" too, so the next check is needed to tell them
	// apart.
	EXPECT_EQ(calls.substr(calls.size() - 5), "load;") << calls;
	EXPECT_EQ(calls.find("post_load"), std::string::npos) << calls;
}

TEST_F(Modules, MfEncoderLoadsAndRegistersNothing)
{
	/* found by the default search of the runnable tree */
	vek_shutdown();
	// Restarting brings back the default search paths, which the fixture had removed.
	ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
	bool seen = false;
	for (const Found &f : find_all())
		if (f.name == "mf-encoder")
			seen = true;
	EXPECT_TRUE(seen);

	const std::string path = std::string(VEK_TEST_RUNDIR) + "/vek-plugins/mf-encoder.so";
	vek_module_t *module = nullptr;
	ASSERT_EQ(vek_open_module(&module, path.c_str(), nullptr), MODULE_OPEN_SUCCESS);
	ASSERT_TRUE(vek_init_module(module));

	LogCapture log;
	vek_log_loaded_modules();
	EXPECT_TRUE(log.has(LOG_INFO, "    mf-encoder.so"));
	EXPECT_EQ(vek_get_module("mf-encoder"), module);
	EXPECT_STREQ(vek_get_module_description(module),
		     "Windows Media Foundations H.264/AAC encoder");
	EXPECT_EQ(vek_get_module_name(module), nullptr);
	/* no locale entries */
	EXPECT_STREQ(vek_module_get_locale_text(module, "Encoder"), "Encoder");

	const char *id;
	EXPECT_FALSE(vek_enum_encoder_types(0, &id));
	EXPECT_FALSE(vek_enum_output_types(0, &id));
	EXPECT_FALSE(vek_enum_service_types(0, &id));
	// Indices 0 to 2 are the core's own source kinds; a fourth would have to come from the module.
	EXPECT_TRUE(vek_enum_source_types(2, &id));
	EXPECT_FALSE(vek_enum_source_types(3, &id));

	/* exports exactly the module interface it implements */
	void *lib = vek_get_module_lib(module);
	for (const char *name : {"vek_module_load", "vek_module_unload", "vek_module_set_pointer",
				 "vek_module_ver", "vek_module_description"})
		EXPECT_NE(dlsym(lib, name), nullptr) << name;
	// These exports are optional: the module opens without them, and the missing name and texts
	// give the null and the returned key seen above.
	for (const char *name : {"vek_module_set_locale", "vek_module_free_locale",
				 "vek_module_get_string", "vek_module_name"})
		EXPECT_EQ(dlsym(lib, name), nullptr) << name;
	auto ver = reinterpret_cast<uint32_t (*)(void)>(dlsym(lib, "vek_module_ver"));
	EXPECT_EQ(ver(), 469827586u);
}

TEST_F(Modules, NullModuleIsLoggedAndGivesNothing)
{
	LogCapture log;
	// Must keep this text: a failed lookup may not write to the output pointer.
	const char *out = "kept";
	const struct {
		const char *func;
		// Worked out while the table is built, so all the calls have run and logged before the
		// loop checks the first row.
		bool neutral;
	} cases[] = {
	    {"vek_init_module", !vek_init_module(nullptr)},
	    {"vek_get_module_name", vek_get_module_name(nullptr) == nullptr},
	    {"vek_get_module_description", vek_get_module_description(nullptr) == nullptr},
	    {"vek_get_module_author", vek_get_module_author(nullptr) == nullptr},
	    {"vek_get_module_file_name", vek_get_module_file_name(nullptr) == nullptr},
	    {"vek_get_module_binary_path", vek_get_module_binary_path(nullptr) == nullptr},
	    {"vek_get_module_data_path", vek_get_module_data_path(nullptr) == nullptr},
	    {"vek_get_module_lib", vek_get_module_lib(nullptr) == nullptr},
	    {"vek_find_module_file", vek_find_module_file(nullptr, "x") == nullptr},
	    {"vek_module_get_config_path", vek_module_get_config_path(nullptr, "x") == nullptr},
	    {"vek_module_get_locale_string",
	     !vek_module_get_locale_string(nullptr, "Key", &out) && strcmp(out, "kept") == 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.func);
		EXPECT_TRUE(c.neutral);
		EXPECT_TRUE(log.has(LOG_DEBUG, std::string(c.func) + ": Null 'module' parameter"));
	}
}
