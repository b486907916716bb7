/* The application object's start-up phases, the global configuration, the
 * user folders and the main-window hooks, in process. */

#include "app_fixture.hpp"
#include "platform.hpp"
#include "app-core/user-dirs.hpp"
#include "main-window/main-window.hpp"

#include <vek.h>

#include <QDialog>
#include <QMenu>

namespace
{

// A missing key becomes a visible text, since building a std::string from null is undefined; a
// failed comparison then shows "(null)".
std::string ini_string(config_t *c, const char *section, const char *key)
{
	const char *v = config_get_string(c, section, key);
	return v ? v : "(null)";
}

// The temporary stream is closed at the end of the statement, so the text is complete on disk
// before the application reads it. An existing file is replaced.
void write(const fs::path &path, const std::string &text)
{
	fs::create_directories(path.parent_path());
	std::ofstream(path) << text;
}

TEST_F(AppTest, FreshStartMarksAndBasicNames)
{
	MakeApp()->AppInit();
	config_t *c = app->GlobalConfig();

	for (const char *mark :
	     {"Pre19Defaults", "Pre21Defaults", "Pre23Defaults", "Pre24.1Defaults"}) {
		// The marks must be real entries with the value false. A default of false would read the
		// same, which is why the user value is checked first.
		EXPECT_TRUE(config_has_user_value(c, "General", mark)) << mark;
		EXPECT_FALSE(config_get_bool(c, "General", mark)) << mark;
	}
	/* The fixture locale names "Untitled" "Unnamed". */
	for (const char *key : {"Profile", "ProfileDir", "SceneCollection", "SceneCollectionFile"})
		EXPECT_EQ(ini_string(c, "Basic", key), "Unnamed") << key;
	EXPECT_TRUE(fs::is_directory(devud("basic/profiles/Unnamed")));
	EXPECT_TRUE(fs::is_directory(devud("basic/scenes")));

	EXPECT_EQ(ini_string(c, "Video", "Renderer"), "OpenGL");
	EXPECT_TRUE(config_get_bool(c, "BasicWindow", "sysTrayEnabled"));
	EXPECT_FALSE(config_get_bool(c, "General", "BrowserHWAccel"));
	EXPECT_EQ(config_get_uint(c, "General", "MaxLogs"), 10u);
	EXPECT_EQ(ini_string(c, "General", "HotkeyFocusType"), "NeverDisableHotkeys");

	/* Saved once with the marks only; [Basic] waits for the next save. */
	std::string ini = read_file(devud("global.ini"));
	// The file is read as plain text because the configuration in memory already holds the [Basic]
	// names and could not show that they are still unsaved.
	EXPECT_NE(ini.find("Pre24.1Defaults=false"), std::string::npos);
	EXPECT_EQ(ini.find("[Basic]"), std::string::npos) << ini;
}

TEST_F(AppTest, UpgradesOfOldConfigurations)
{
	// LastVersion packs the major number into the top byte and the minor into the next: 385941504
	// is 0x17010000, so 23.1.0, and 301989888 is 0x12000000, so 18.0.0. That makes 23.1.0 older
	// than 24.1 but not older than 23. Layout names turn into numbers whatever their case, while a
	// number or an unknown name is kept.
	const struct {
		const char *ini;
		const char *section, *key, *expect;
	} cases[] = {
	    /* 23.1.0 */
	    {"[General]\nLastVersion=385941504\nDisableHotkeysInFocus=true\n", "General",
	     "Pre24.1Defaults", "true"},
	    {"[General]\nLastVersion=385941504\n", "General", "Pre23Defaults", "false"},
	    {"[General]\nLastVersion=385941504\nDisableHotkeysInFocus=true\n", "General",
	     "HotkeyFocusType", "DisableHotkeysInFocus"},
	    {"[General]\nLastVersion=385941504\n", "General", "HotkeyFocusType",
	     "NeverDisableHotkeys"},
	    /* 18.0.0 */
	    {"[General]\nLastVersion=301989888\n", "General", "Pre19Defaults", "true"},
	    /* A value set before is kept. */
	    {"[General]\nLastVersion=301989888\nPre19Defaults=false\n", "General", "Pre19Defaults",
	     "false"},
	    {"[BasicWindow]\nMultiviewLayout=VerticalLeft\n", "BasicWindow", "MultiviewLayout",
	     "2"},
	    {"[BasicWindow]\nMultiviewLayout=horizontalBOTTOM\n", "BasicWindow", "MultiviewLayout",
	     "1"},
	    {"[BasicWindow]\nMultiviewLayout=2\n", "BasicWindow", "MultiviewLayout", "2"},
	    {"[BasicWindow]\nMultiviewLayout=Grid\n", "BasicWindow", "MultiviewLayout", "Grid"},
	};
	MakeApp();
	for (const auto &c : cases) {
		// The same application object starts up again for each row, so the folder is emptied first
		// and nothing saved by the row before can affect the result.
		fs::remove_all(cfg);
		write(devud("global.ini"), c.ini);
		app->AppInit();
		EXPECT_EQ(ini_string(app->GlobalConfig(), c.section, c.key), c.expect)
		    << c.ini << c.key;

		/* What changed is on disk at once. */
		config_t *saved = nullptr;
		// A second configuration object reads the file afresh, so values that exist only in the
		// application's memory cannot satisfy the check.
		ASSERT_EQ(config_open(&saved, devud("global.ini").c_str(), CONFIG_OPEN_EXISTING),
			  0);
		// The NeverDisableHotkeys rows are checked in memory only; the file is not asked for that
		// value.
		if (std::string(c.key) != "HotkeyFocusType" ||
		    std::string(c.expect) != "NeverDisableHotkeys") {
			EXPECT_EQ(ini_string(saved, c.section, c.key), c.expect) << c.ini;
		}
		config_close(saved);
	}
}

TEST_F(AppTest, ProfileAndCollectionOptionsMatchWithoutCase)
{
	// The folder is named differently from the profile inside it, so a match proves that the Name
	// entry was read and not the folder name.
	write(devud("basic/profiles/show1/basic.ini"), "[General]\nName=My Show\n");
	write(devud("basic/profiles/other/basic.ini"), "[General]\nName=Other\n");
	// A plain file among the profile folders has to be passed over by the search.
	write(devud("basic/profiles/notadir"), "");
	/* The main file is broken; its backup names the collection. */
	write(devud("basic/scenes/set1.json"), "{ broken");
	write(devud("basic/scenes/set1.json.bak"), "{\"name\": \"My Set\"}");
	write(devud("basic/scenes/set2.json"), "{\"name\": \"Another\"}");

	LaunchOptions.profileName = "my show";
	LaunchOptions.collectionName = "MY SET";
	MakeApp()->AppInit();
	config_t *c = app->GlobalConfig();
	// The name is kept as typed in the option, while the folder and file entries hold what was
	// found on disk.
	EXPECT_EQ(ini_string(c, "Basic", "Profile"), "my show");
	EXPECT_EQ(ini_string(c, "Basic", "ProfileDir"), "show1");
	EXPECT_EQ(ini_string(c, "Basic", "SceneCollection"), "MY SET");
	EXPECT_EQ(ini_string(c, "Basic", "SceneCollectionFile"), "set1");
	// Unlike the names of a fresh start, a choice made by option is already in the file after
	// AppInit.
	std::string ini = read_file(devud("global.ini"));
	EXPECT_NE(ini.find("ProfileDir=show1"), std::string::npos) << ini;
	EXPECT_NE(ini.find("SceneCollectionFile=set1"), std::string::npos) << ini;

	/* Unknown names change nothing. */
	EXPECT_EQ(FindProfileDirByName("nobody"), "");
	EXPECT_EQ(FindProfileDirByName("notadir"), "");
	EXPECT_EQ(FindSceneCollectionFileByName("nothing"), "");
	// The result is the file name without its extension, and an empty text stands for no match.
	EXPECT_EQ(FindSceneCollectionFileByName("another"), "set2");
}

TEST_F(AppTest, LegacyLayoutMovesOnce)
{
	write(devud("basic/basic.ini"), "[General]\nName=Old\n");
	write(devud("basic/service.json"), "{}");
	write(devud("basic/scenes.json"), "{\"name\": \"Old\"}");

	MakeApp()->AppInit();
	EXPECT_TRUE(fs::exists(devud("basic/profiles/Unnamed/basic.ini")));
	EXPECT_TRUE(fs::exists(devud("basic/profiles/Unnamed/service.json")));
	EXPECT_TRUE(fs::exists(devud("basic/scenes/Unnamed.json")));
	EXPECT_FALSE(fs::exists(devud("basic/basic.ini")));
	EXPECT_FALSE(fs::exists(devud("basic/scenes.json")));

	// New files at the old places must stay there once the targets exist; moving them again would
	// overwrite the user's profile and scenes.
	write(devud("basic/basic.ini"), "[General]\nName=New\n");
	write(devud("basic/scenes.json"), "{}");
	app->AppInit();
	EXPECT_TRUE(fs::exists(devud("basic/basic.ini")));
	EXPECT_TRUE(fs::exists(devud("basic/scenes.json")));
	EXPECT_EQ(read_file(devud("basic/profiles/Unnamed/basic.ini")), "[General]\nName=Old\n");
}

TEST_F(AppTest, UnwritableConfigurationRootFailsStartUp)
{
	// A file in the folder's place makes creation fail for any user, whereas removed write
	// permission would not stop root.
	write(cfg / "Devud", "a file where the folder belongs");
	MakeApp();
	/* The error box is answered as soon as it shows. */
	OnNextModal([](QMessageBox *box) { box->accept(); });
	try {
		// AppInit reports the failure by throwing a plain text. Going on without the folders
		// counts as a failure of the test.
		app->AppInit();
		ADD_FAILURE() << "start-up went on";
	} catch (const char *error) {
		EXPECT_STREQ(error, "Failed to create required user directories");
	}
}

TEST_F(AppTest, SleepInhibitIsCounted)
{
	MakeApp();
	app->BeginSleepInhibit();
	app->BeginSleepInhibit();
	EXPECT_EQ(app->SleepInhibitCount(), 2);
	app->EndSleepInhibit();
	EXPECT_EQ(app->SleepInhibitCount(), 1);
	app->EndSleepInhibit();
	// This call has no matching Begin. The count must stop at 0, as with -1 the next Begin would
	// give 0 and not 1.
	app->EndSleepInhibit();
	EXPECT_EQ(app->SleepInhibitCount(), 0);
	app->BeginSleepInhibit();
	EXPECT_EQ(app->SleepInhibitCount(), 1);
}

TEST_F(AppTest, RenderModuleByRenderer)
{
	MakeApp()->AppInit();
	// The whole name is compared without regard to case, so "direct3d 11" matches but "Direct3D"
	// does not. Null, an empty text and anything unknown lead to OpenGL.
	const struct {
		const char *renderer;
		const char *module;
	} cases[] = {
	    {nullptr, "libvek-opengl"},      {"", "libvek-opengl"},
	    {"OpenGL", "libvek-opengl"},     {"Direct3D 11", "libvek-d3d11"},
	    {"direct3d 11", "libvek-d3d11"}, {"Direct3D", "libvek-opengl"},
	};
	// Null stands for no user value: the key is removed, so the lookup sees the default.
	for (const auto &c : cases) {
		if (c.renderer)
			config_set_string(app->GlobalConfig(), "Video", "Renderer", c.renderer);
		else
			config_remove_value(app->GlobalConfig(), "Video", "Renderer");
		EXPECT_STREQ(app->GetRenderModule(), c.module)
		    << (c.renderer ? c.renderer : "(default)");
	}
}

TEST_F(AppTest, MainWindowDisplayAffinityAndClose)
{
	MakeApp()->AppInit();
	ASSERT_TRUE(app->VEKInit());

	VEKBasic *main = VEKBasic::Get();
	ASSERT_NE(main, nullptr);
	EXPECT_EQ(app->MainWindow(), main);
	EXPECT_TRUE(main->isVisible());
	// The two "TitleBar" parts are locale keys shown as they are, which is what a lookup gives for
	// a key without a text.
	EXPECT_EQ(main->windowTitle(),
		  QString("Devud-VEK-Real-Time ") + GetVersionString().c_str() +
		      " - TitleBar.Profile: Unnamed - TitleBar.Scenes: Unnamed");
	EXPECT_NE(main->GetProfileConfig(), nullptr);
	EXPECT_TRUE(fs::exists(devud("basic/profiles/Unnamed/basic.ini")));

	/* No window can be kept out of screen capture here: with the setting
	 * on, dialogs and tools still show and nothing else happens. */
	EXPECT_FALSE(SupportsExcludeFromCapture());
	config_set_bool(app->GlobalConfig(), "BasicWindow", "HideVEKWindowsFromCapture", true);
	QDialog dialog;
	dialog.show();
	QWidget tool(nullptr, Qt::Tool);
	tool.show();
	EXPECT_TRUE(dialog.isVisible());
	EXPECT_TRUE(tool.isVisible());
	config_remove_value(app->GlobalConfig(), "BasicWindow", "HideVEKWindowsFromCapture");

	main->close();
	// No event loop runs here, and a deferred delete is not carried out until it is delivered, so
	// it is asked for by its type. Afterwards both ways of finding the window must give null.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_EQ(app->MainWindow(), nullptr);
	EXPECT_EQ(VEKBasic::Get(), nullptr);
}

/* Ended without closing the window, as a host that never runs the close
 * does: the window's queued work still reaches the application as it goes,
 * here an output that stopped just before, which ends the sleep inhibit. */
TEST_F(AppTest, WindowLeftOpenEndsItsOutputsBeforeTheApplicationGoes)
{
	MakeApp()->AppInit();
	ASSERT_TRUE(app->VEKInit());
	VEKBasic *main = VEKBasic::Get();
	ASSERT_NE(main, nullptr);
	main->Tray().OutputActivated(true);
	ASSERT_EQ(app->SleepInhibitCount(), 1);

	// The -1 tells a call that never ran from one that found the count at 0.
	int inhibitsLeft = -1;
	// The call is queued and nothing delivers events before app.reset(), so it can run only while
	// the application is being taken down. App() must still work at that moment, and the window
	// must still exist.
	QMetaObject::invokeMethod(
	    main,
	    [&] {
		    main->Tray().OutputDeactivated();
		    inhibitsLeft = App()->SleepInhibitCount();
	    },
	    Qt::QueuedConnection);
	app.reset();
	EXPECT_EQ(inhibitsLeft, 0);
}

} // namespace
