/* The profile's service.json: what loading makes of it, what saving writes
 * and who may read it. */

#include "main_window_fixture.hpp"

#include <sys/stat.h>

namespace
{

// Tests write the profile's service.json, call InitService() and inspect the service the main
// window then holds. TearDown() deletes the file and its backup, then loads again so that no
// service built from a test's file stays in the window.
struct ServiceFileTest : MainWindowTest {
	fs::path file = Profile("service.json");

	// The temporary stream closes at the end of the statement, so the text is written out before
	// the caller loads it. Earlier content is overwritten.
	void Write(const char *path, const std::string &text) { std::ofstream(path) << text; }

	std::string Setting(const char *name)
	{
		// The settings come with a reference to release, so the text is copied into a std::string
		// first.
		vek_data_t *settings = vek_service_get_settings(main->Service().GetService());
		std::string value = vek_data_get_string(settings, name);
		vek_data_release(settings);
		return value;
	}

	void TearDown() override
	{
		// Removing a path that doesn't exist isn't an error here, so tests that made no backup
		// pass through as well.
		fs::remove(file);
		fs::remove(file.string() + ".bak");
		ASSERT_TRUE(main->Service().InitService());
	}
};

TEST_F(ServiceFileTest, LoadingFallsBackToTheDefaultKind)
{
	// A missing type keeps the settings ("a"), while an unknown type drops them along with the
	// kind (""). Unreadable JSON turns to the backup if there is one ("c"), else to an empty
	// default. A null bak means no backup is written.
	const struct {
		const char *file, *bak;
		const char *type, *server;
	} cases[] = {
	    {R"({"settings": {"server": "a"}})", nullptr, "webrtc_orvex", "a"},
	    {R"({"type": "no_such_kind", "settings": {"server": "b"}})", nullptr, "webrtc_orvex",
	     ""},
	    {"{ not json", R"({"type": "rtmp_custom", "settings": {"server": "c"}})", "rtmp_custom",
	     "c"},
	    {"{ not json", nullptr, "webrtc_orvex", ""},
	};
	for (const auto &c : cases) {
		Write(file.c_str(), c.file);
		if (c.bak)
			Write((file.string() + ".bak").c_str(), c.bak);
		ASSERT_TRUE(main->Service().InitService()) << c.file;
		EXPECT_STREQ(vek_service_get_type(main->Service().GetService()), c.type) << c.file;
		EXPECT_STREQ(vek_service_get_name(main->Service().GetService()), "default_service");
		EXPECT_EQ(Setting("server"), c.server) << c.file;
		// Without this the last row would find the third row's backup and load "rtmp_custom"
		// instead of the default.
		fs::remove(file.string() + ".bak");
	}
}

TEST_F(ServiceFileTest, SavingIsPrivateAndKeepsTheBindings)
{
	/* An older file readable by all becomes the backup: it is made private
	 * too. */
	Write(file.c_str(), R"({"type": "rtmp_custom", "settings": {"server": "d"},
		"hotkeys": {"keyed.go": [{"key": "VEK_KEY_A"}]}})");
	// Sets the mode outright, whatever the umask gave, so the 0600 found later must come from the
	// code under test.
	chmod(file.c_str(), 0644);
	ASSERT_TRUE(main->Service().InitService());
	ASSERT_STREQ(vek_service_get_type(main->Service().GetService()), "rtmp_custom");
	/* A hotkey of that name, registered once the service exists, gets the
	 * bindings the file gave. */
	vek_hotkey_id id = vek_hotkey_register_service(
	    main->Service().GetService(), "keyed.go", "Go",
	    [](void *, vek_hotkey_id, vek_hotkey_t *, bool) {}, nullptr);
	ASSERT_NE(id, VEK_INVALID_HOTKEY_ID);
	main->Service().SaveService();

	for (std::string path : {file.string(), file.string() + ".bak"}) {
		struct stat st = {};
		ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
		// The mask leaves out the file type bits; 0600 is read and write for the owner alone.
		EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
	}
	EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

	vek_data_t *saved = vek_data_create_from_json_file(file.c_str());
	ASSERT_NE(saved, nullptr);
	EXPECT_STREQ(vek_data_get_string(saved, "type"), "rtmp_custom");
	vek_data_t *hotkeys = vek_data_get_obj(saved, "hotkeys");
	vek_data_array_t *bindings = vek_data_get_array(hotkeys, "keyed.go");
	ASSERT_EQ(vek_data_array_count(bindings), 1u) << vek_data_get_json(saved);
	vek_data_t *binding = vek_data_array_item(bindings, 0);
	EXPECT_STREQ(vek_data_get_string(binding, "key"), "VEK_KEY_A");
	vek_data_release(binding);
	vek_data_array_release(bindings);
	vek_data_release(hotkeys);
	vek_data_release(saved);
}

TEST_F(ServiceFileTest, SetServiceTakesItsOwnReference)
{
	vek_service_t *before = main->Service().GetService();
	main->Service().SetService(nullptr);
	EXPECT_EQ(main->Service().GetService(), before);

	vek_service_t *other = vek_service_create("rtmp_custom", "other", nullptr, nullptr);
	main->Service().SetService(other);
	// After this the main window's reference is what keeps the service alive, and the reads below
	// depend on it.
	vek_service_release(other);
	EXPECT_EQ(main->Service().GetService(), other);
	EXPECT_STREQ(vek_service_get_name(main->Service().GetService()), "other");
}

} // namespace
