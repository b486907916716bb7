/* Profiles, scene collections and the front-end API on the running main
 * window: the API's calls and the menus, with the name prompts and file
 * dialogs answered as an operator would. Each test puts the "Untitled"
 * profile and collection back, which the other tests of the program use. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "main-window/main-window-form.hpp"
#include "output/profile-collection-files.hpp"

#include <vek-frontend-internal.hpp>

#include <QFileDialog>

#include <fstream>
#include <future>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace
{

/* What the callbacks of the tests saw, in order: event numbers, and
 * "load"/"preload" runs with whether source "PcProbe" existed then. */
std::mutex pcSeenMutex;
std::vector<std::string> pcSeen;

void PcNote(const std::string &entry)
{
	std::lock_guard<std::mutex> lock(pcSeenMutex);
	pcSeen.push_back(entry);
}

std::vector<std::string> PcTakeAll()
{
	std::lock_guard<std::mutex> lock(pcSeenMutex);
	return std::exchange(pcSeen, {});
}

/* The profile and collection events and the load runs only: scene and
 * preview events may come queued. */
std::vector<std::string> PcTake()
{
	std::vector<std::string> kept;
	for (std::string &entry : PcTakeAll())
		if (entry.find(' ') != std::string::npos ||
		    std::set<std::string>{"13", "14", "15", "16", "25", "34", "35", "37", "38"}.count(
			entry))
			kept.push_back(std::move(entry));
	return kept;
}

void PcOnEvent(vek_frontend_event event, void *)
{
	PcNote(std::to_string((int)event));
}

void PcOnSave(vek_data_t *, bool saving, void *param)
{
	if (saving)
		return;
	vek_source_t *probe = vek_get_source_by_name("PcProbe");
	PcNote(std::string(param ? "preload" : "load") + (probe ? " probe" : " none"));
	vek_source_release(probe);
}

fs::path PcConfig(TempDir *dir, const std::string &relative)
{
	return dir->path / "cfg/Devud/basic" / relative;
}

void PcWrite(const fs::path &path, const std::string &text)
{
	fs::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string PcGlobal(const char *key)
{
	const char *value = config_get_string(App()->GlobalConfig(), "Basic", key);
	return value ? value : "";
}

std::vector<std::string> PcProfiles()
{
	std::vector<std::string> names;
	EnumProfiles([&](const char *name, const char *) {
		names.emplace_back(name);
		return true;
	});
	return names;
}

/* Takes a name list of the API. */
std::vector<std::string> PcNames(char **list)
{
	std::vector<std::string> names;
	for (char **name = list; name && *name; name++)
		names.emplace_back(*name);
	bfree(list);
	return names;
}

std::string PcIniValue(const fs::path &ini, const char *section, const char *key)
{
	config_t *config = nullptr;
	if (config_open(&config, ini.c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
		return "<no file>";
	const char *value = config_get_string(config, section, key);
	std::string text = value ? value : "<unset>";
	config_close(config);
	return text;
}

/* Chooses path in the open file dialog. */
ModalAnswers::Step PcChoose(const fs::path &path)
{
	return [path](QDialog *dialog) {
		auto *files = qobject_cast<QFileDialog *>(dialog);
		if (!files) {
			dialog->reject();
			return;
		}
		files->setOption(QFileDialog::DontConfirmOverwrite);
		files->setDirectory(QString::fromStdString(path.parent_path().string()));
		files->selectFile(QString::fromStdString(path.string()));
		static_cast<QDialog *>(files)->accept();
	};
}

/* Clicks the message box's standard button. */
ModalAnswers::Step PcAnswer(QMessageBox::StandardButton which, QString *text = nullptr)
{
	return [which, text](QDialog *dialog) {
		auto *box = qobject_cast<QMessageBox *>(dialog);
		if (text && box)
			*text = box->text();
		if (box && box->button(which))
			box->button(which)->click();
		else
			dialog->reject();
	};
}

class ProfilesCollectionsTest : public MainWindowTest
{
      protected:
	void SetUp() override
	{
		MainWindowTest::SetUp();
		PcTake();
		vek_frontend_add_event_callback(PcOnEvent, nullptr);
		vek_frontend_add_save_callback(PcOnSave, nullptr);
		vek_frontend_add_preload_callback(PcOnSave, this);
	}

	void TearDown() override
	{
		vek_frontend_remove_event_callback(PcOnEvent, nullptr);
		vek_frontend_remove_save_callback(PcOnSave, nullptr);
		vek_frontend_remove_preload_callback(PcOnSave, this);
		if (!main)
			return;
		/* A restart question is answered No. */
		ModalAnswers refuse{};
		/* Back to the profile and collection the other tests use, the
		 * rest removed. */
		vek_frontend_set_current_profile("Untitled");
		for (const std::string &name : PcProfiles())
			if (name != "Untitled")
				main->DeleteProfile(QString::fromStdString(name));
		fs::path scenes = PcConfig(dir, "scenes");
		vek_frontend_set_current_scene_collection("Untitled");
		for (const auto &entry : fs::directory_iterator(scenes))
			if (entry.path().filename().string().rfind("Untitled.json", 0) != 0)
				fs::remove_all(entry.path());
		main->Collections().RefreshSceneCollections();
		EXPECT_EQ(PcGlobal("Profile"), "Untitled");
		EXPECT_EQ(PcGlobal("SceneCollection"), "Untitled");
	}

	static QAction *MenuEntry(QMenu *menu, const char *text)
	{
		for (QAction *action : menu->actions())
			if (action->property("file_name").isValid() && action->text() == text)
				return action;
		return nullptr;
	}
};

using Events = std::vector<std::string>;

/* A first start lists no collection and no profile: no folder yet, or an
 * empty one, is an empty list and no failure in the log. */
TEST_F(ProfilesCollectionsTest, EmptyOrMissingFoldersListNothingWithoutAWarning)
{
	TempDir fresh;
	const std::string kept = getenv("XDG_CONFIG_HOME");
	setenv("XDG_CONFIG_HOME", fresh.path.c_str(), 1);
	LogCapture log;
	int listed = 0;
	auto count = [&](const char *, const char *) { return ++listed > 0; };
	EnumSceneCollections(count);
	EnumProfiles(count);
	fs::create_directories(fresh.path / "Devud/basic/scenes");
	fs::create_directories(fresh.path / "Devud/basic/profiles");
	EnumSceneCollections(count);
	EnumProfiles(count);
	setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
	EXPECT_EQ(listed, 0);
	EXPECT_EQ(log.CountStarting("Failed to"), 0);
}

TEST_F(ProfilesCollectionsTest, ApiCreatesDuplicatesSwitchesAndDeletesProfiles)
{
	LogCapture log;
	/* A folder that holds no profile still takes its name. */
	fs::create_directories(PcConfig(dir, "profiles/Beta"));
	fs::path current = PcConfig(dir, "profiles/Untitled");
	PcWrite(current / "extra.txt", "kept");
	PcWrite(current / "service.json", R"({"type": "rtmp_custom", "settings": {"key": "k"}})");

	vek_frontend_create_profile("Alpha");
	EXPECT_EQ(PcTake(), (Events{"35", "16", "15"}));
	EXPECT_EQ(PcIniValue(PcConfig(dir, "profiles/Alpha/basic.ini"), "General", "Name"),
		  "Alpha");
	EXPECT_EQ(log.Count("Created profile 'Alpha' (clean, Alpha)"), 1);
	EXPECT_FALSE(fs::exists(PcConfig(dir, "profiles/Alpha/extra.txt")));
	EXPECT_EQ(PcGlobal("Profile"), "Alpha");

	vek_frontend_set_current_profile("Untitled");
	PcTake();
	vek_frontend_duplicate_profile("Beta");
	EXPECT_EQ(PcTake(), (Events{"35", "16", "15"}));
	fs::path copy = PcConfig(dir, "profiles/Beta2");
	EXPECT_EQ(log.Count("Created profile 'Beta' (duplicate, Beta2)"), 1);
	EXPECT_EQ(read_file(copy / "extra.txt"), "kept");
	struct stat st = {};
	ASSERT_EQ(stat((copy / "service.json").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);

	/* Case matters: "alpha" names no profile. */
	vek_frontend_set_current_profile("alpha");
	EXPECT_TRUE(PcTake().empty());
	vek_frontend_set_current_profile("Alpha");
	EXPECT_EQ(PcTake(), (Events{"35", "15"}));
	fs::path globalIni = dir->path / "cfg/Devud/global.ini";
	EXPECT_EQ(PcIniValue(globalIni, "Basic", "Profile"), "Alpha");
	EXPECT_EQ(PcIniValue(globalIni, "Basic", "ProfileDir"), "Alpha");
	EXPECT_TRUE(MenuEntry(main->ui->profileMenu, "Alpha")->isChecked());

	EXPECT_EQ(PcNames(vek_frontend_get_profiles()), (std::vector<std::string>{"Alpha", "Beta", "Untitled"}));

	/* Deleting the current profile switches to the first other by path,
	 * unasked. */
	vek_frontend_delete_profile("Alpha");
	EXPECT_EQ(PcTake(), (Events{"35", "16", "15"}));
	EXPECT_FALSE(fs::exists(PcConfig(dir, "profiles/Alpha")));
	EXPECT_EQ(PcGlobal("Profile"), "Beta");
	EXPECT_EQ(PcGlobal("ProfileDir"), "Beta2");
	fs::remove(current / "extra.txt");
	fs::remove(current / "service.json");
}

TEST_F(ProfilesCollectionsTest, ProfileMenuPromptsRenamesAndAsksForRestart)
{
	LogCapture log;
	/* New and Duplicate both copy the current profile. */
	{
		ModalAnswers answers{ModalAnswers::Name("Menu One")};
		main->ui->actionNewProfile->trigger();
		EXPECT_EQ(answers.unexpected, 0);
	}
	EXPECT_EQ(log.Count("Created profile 'Menu One' (duplicate, Menu_One)"), 1);
	EXPECT_TRUE(main->ui->actionRemoveProfile->isEnabled());

	PcTake();
	{
		ModalAnswers answers{ModalAnswers::Cancel()};
		main->ui->actionRenameProfile->trigger();
	}
	EXPECT_EQ(PcTake(), (Events{"37"}));

	/* A file that cannot be copied keeps the old folder. */
	fs::path old = PcConfig(dir, "profiles/Menu_One");
	fs::create_symlink(dir->path / "nowhere", old / "dangling.json");
	{
		ModalAnswers answers{ModalAnswers::Name("Renamed"), ModalAnswers::Ok()};
		main->ui->actionRenameProfile->trigger();
		EXPECT_EQ(answers.titles.size(), 2);
		EXPECT_EQ(answers.unexpected, 0);
	}
	EXPECT_EQ(PcTake(), (Events{"37"}));
	EXPECT_TRUE(fs::exists(old / "basic.ini"));
	EXPECT_EQ(PcGlobal("Profile"), "Renamed");
	EXPECT_TRUE(fs::exists(PcConfig(dir, "profiles/Renamed/basic.ini")));

	{
		ModalAnswers answers{ModalAnswers::Name("Renamed Twice")};
		main->ui->actionRenameProfile->trigger();
		EXPECT_EQ(answers.unexpected, 0);
	}
	EXPECT_EQ(PcTake(), (Events{"37"}));
	EXPECT_FALSE(fs::exists(PcConfig(dir, "profiles/Renamed")));
	EXPECT_EQ(PcIniValue(PcConfig(dir, "profiles/Renamed_Twice/basic.ini"), "General", "Name"),
		  "Renamed Twice");

	/* A profile without a name is current under its folder name; its
	 * other sample rate asks for a restart naming both settings. */
	PcWrite(PcConfig(dir, "profiles/Rates/basic.ini"),
		"[Audio]\nChannelSetup=Stereo\nSampleRate=44100\n[SimpleOutput]\nStreamEncoder=nvenc_av1\n");
	main->Profiles().RefreshProfiles();
	QString question;
	{
		ModalAnswers answers{PcAnswer(QMessageBox::No, &question)};
		vek_frontend_set_current_profile("Rates");
		ASSERT_EQ(answers.titles.size(), 1);
		EXPECT_EQ(answers.titles[0], QTStr("Restart"));
	}
	EXPECT_TRUE(question.contains("\n" + QTStr("Basic.Settings.Audio.Channels") + "\n" +
				      QTStr("Basic.Settings.Audio.SampleRate")))
	    << question.toStdString();
	EXPECT_EQ(PcGlobal("Profile"), "Rates");
	EXPECT_EQ(PcIniValue(PcConfig(dir, "profiles/Rates/basic.ini"), "SimpleOutput",
			     "StreamEncoder"),
		  "x264");
}

TEST_F(ProfilesCollectionsTest, ProfileExportReplacesAndImportTakesAnUnusedFolder)
{
	main->Service().SaveService();
	fs::path exports = dir->path / "exports";
	fs::create_directories(exports / "Untitled/service.json");
	PcWrite(exports / "Untitled/basic.ini", "[General]\nName=Stale\n");
	{
		ModalAnswers answers{PcChoose(exports), ModalAnswers::Ok()};
		main->ui->actionExportProfile->trigger();
		EXPECT_EQ(answers.titles.size(), 2) << "a warning for service.json";
	}
	EXPECT_EQ(PcIniValue(exports / "Untitled/basic.ini", "General", "Name"), "Untitled");
	EXPECT_TRUE(fs::is_directory(exports / "Untitled/service.json"));

	fs::remove(exports / "Untitled/service.json");
	{
		ModalAnswers answers{PcChoose(exports)};
		main->ui->actionExportProfile->trigger();
		EXPECT_EQ(answers.unexpected, 0);
	}
	struct stat st = {};
	ASSERT_EQ(stat((exports / "Untitled/service.json").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);

	/* A folder named like another profile's folder: the import goes
	 * beside it, and what fails to copy is reported. */
	PcWrite(PcConfig(dir, "profiles/Shared/basic.ini"), "[General]\nName=Owner\n");
	fs::path incoming = dir->path / "incoming/Shared";
	PcWrite(incoming / "basic.ini", "[General]\nName=Imported\n");
	fs::create_directories(incoming / "recordEncoder.json");
	main->Profiles().RefreshProfiles();
	{
		ModalAnswers answers{PcChoose(incoming), ModalAnswers::Ok()};
		main->ui->actionImportProfile->trigger();
		EXPECT_EQ(answers.titles.size(), 2) << "a warning for recordEncoder.json";
	}
	EXPECT_EQ(PcIniValue(PcConfig(dir, "profiles/Shared/basic.ini"), "General", "Name"),
		  "Owner");
	EXPECT_EQ(PcIniValue(PcConfig(dir, "profiles/Shared2/basic.ini"), "General", "Name"),
		  "Imported");
	EXPECT_NE(MenuEntry(main->ui->profileMenu, "Imported"), nullptr);
	EXPECT_EQ(PcGlobal("Profile"), "Untitled");
}

TEST_F(ProfilesCollectionsTest, ApiAddsAndSwitchesCollections)
{
	LogCapture log;
	/* From a worker, as a script would: the call waits for the UI
	 * thread. */
	auto added = std::async(std::launch::async,
				[] { return vek_frontend_add_scene_collection("Show"); });
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] { return added.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
	    60000));
	EXPECT_TRUE(added.get());
	/* Clearing for the default scene raises the cleanup. */
	EXPECT_EQ(PcTake(), (Events{"34", "25", "14", "13"}));
	EXPECT_EQ(log.Count("Added scene collection 'Show' (clean, Show.json)"), 1);
	VEKData show(vek_data_create_from_json_file(PcConfig(dir, "scenes/Show.json").c_str()),
		     VEKTakeRef());
	EXPECT_STREQ(vek_data_get_string(show, "name"), "Show");

	auto again = std::async(std::launch::async,
				[] { return vek_frontend_add_scene_collection("Show"); });
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] { return again.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
	    60000));
	EXPECT_FALSE(again.get());
	EXPECT_TRUE(PcTake().empty());

	/* A file without a name is listed under its file name; its source
	 * exists for the load callbacks, not yet for the preload ones. */
	PcWrite(PcConfig(dir, "scenes/Nameless.json"),
		R"({"sources": [{"id": "scene", "name": "PcProbe", "settings": {}}],
		    "current_scene": "PcProbe", "scene_order": [{"name": "PcProbe"}]})");
	main->Collections().RefreshSceneCollections();
	EXPECT_EQ(PcNames(vek_frontend_get_scene_collections()), (std::vector<std::string>{"Nameless", "Show", "Untitled"}));

	vek_frontend_set_current_scene_collection("Nameless");
	Events seen = PcTakeAll();
	auto loaded = std::find(seen.begin(), seen.end(), "load probe");
	ASSERT_NE(loaded, seen.end()) << ::testing::PrintToString(seen);
	EXPECT_EQ(Events(seen.begin(), loaded + 1),
		  (Events{"34", "25", "preload none", "load probe"}));
	EXPECT_EQ(seen.back(), "13");
	/* The loader keeps the display name it had. */
	EXPECT_EQ(PcGlobal("SceneCollection"), "Show");
	EXPECT_EQ(PcGlobal("SceneCollectionFile"), "Nameless");

	/* Clicking the current entry keeps it checked and does nothing. */
	QAction *entry = MenuEntry(main->ui->sceneCollectionMenu, "Show");
	ASSERT_NE(entry, nullptr);
	vek_frontend_set_current_scene_collection("Untitled");
	PcTake();
	entry = MenuEntry(main->ui->sceneCollectionMenu, "Untitled");
	entry->trigger();
	EXPECT_TRUE(entry->isChecked());
	EXPECT_TRUE(PcTake().empty());
}

TEST_F(ProfilesCollectionsTest, CollectionMenuCopiesRenamesRemovesAndExports)
{
	LogCapture log;
	{
		ModalAnswers answers{ModalAnswers::Name("Copy")};
		main->ui->actionDupSceneCollection->trigger();
		EXPECT_EQ(answers.unexpected, 0);
	}
	EXPECT_EQ(log.Count("Added scene collection 'Copy' (duplicate, Copy.json)"), 1);
	EXPECT_TRUE(main->ui->actionRemoveSceneCollection->isEnabled());

	/* A plug-in holds saving back while the operator renames: the new
	 * file is written all the same before the old one goes. */
	main->FrontendDeferSaveBegin();
	PcTake();
	{
		ModalAnswers answers{ModalAnswers::Name("Kept Show")};
		main->ui->actionRenameSceneCollection->trigger();
		EXPECT_EQ(answers.unexpected, 0);
	}
	/* Its hold does not silence the events. */
	EXPECT_EQ(PcTake(), (Events{"38"}));
	main->FrontendDeferSaveEnd();
	QCoreApplication::sendPostedEvents();
	VEKData renamed(
	    vek_data_create_from_json_file(PcConfig(dir, "scenes/Kept_Show.json").c_str()),
	    VEKTakeRef());
	ASSERT_NE(renamed.Get(), nullptr);
	EXPECT_STREQ(vek_data_get_string(renamed, "name"), "Kept Show");
	EXPECT_FALSE(fs::exists(PcConfig(dir, "scenes/Copy.json")));

	/* Export over an export replaces it. */
	fs::path target = dir->path / "exports/show.json";
	PcWrite(target, "old");
	{
		ModalAnswers answers{PcChoose(target)};
		main->ui->actionExportSceneCollection->trigger();
		EXPECT_EQ(answers.unexpected, 0);
	}
	VEKData exported(vek_data_create_from_json_file(target.c_str()), VEKTakeRef());
	EXPECT_STREQ(vek_data_get_string(exported, "name"), "Kept Show");
	/* Remove deletes the file and its backup and loads the first
	 * other. */
	PcWrite(PcConfig(dir, "scenes/Kept_Show.json.bak"), "{}");
	PcTake();
	{
		ModalAnswers answers{PcAnswer(QMessageBox::Yes)};
		main->ui->actionRemoveSceneCollection->trigger();
		EXPECT_EQ(answers.unexpected, 0);
	}
	EXPECT_FALSE(fs::exists(PcConfig(dir, "scenes/Kept_Show.json")));
	EXPECT_FALSE(fs::exists(PcConfig(dir, "scenes/Kept_Show.json.bak")));
	EXPECT_EQ(PcGlobal("SceneCollection"), "Untitled");
	Events seen = PcTake();
	ASSERT_FALSE(seen.empty());
	EXPECT_EQ(seen.front(), "34");
	EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), (Events{"14", "13"}));

	/* One collection left: Remove is off and does nothing. */
	EXPECT_FALSE(main->ui->actionRemoveSceneCollection->isEnabled());
	{
		ModalAnswers answers{};
		main->Collections().RemoveCurrentSceneCollection();
		EXPECT_TRUE(answers.titles.isEmpty());
	}
}

/* Callbacks that change the list during a run. */
struct PcListCase {
	int id;
	std::vector<int> *calls;
	bool removeSelf = false;
	bool removeNext = false;
	bool addLate = false;
};
PcListCase *pcLate = nullptr;
PcListCase *pcNext = nullptr;

void PcListEvent(vek_frontend_event event, void *param)
{
	if (event != VEK_FRONTEND_EVENT_TBAR_VALUE_CHANGED)
		return;
	auto *c = static_cast<PcListCase *>(param);
	c->calls->push_back(c->id);
	if (c->removeSelf)
		vek_frontend_remove_event_callback(PcListEvent, c);
	if (c->removeNext)
		vek_frontend_remove_event_callback(PcListEvent, pcNext);
	if (c->addLate)
		vek_frontend_add_event_callback(PcListEvent, pcLate);
}

TEST_F(ProfilesCollectionsTest, CallbackListsKeepOrderAcrossChangesDuringRuns)
{
	std::vector<int> calls;
	PcListCase a{1, &calls}, b{2, &calls, true}, c{3, &calls}, late{4, &calls};
	pcLate = &late;
	pcNext = &a;
	c.removeNext = true;
	c.addLate = true;

	vek_frontend_add_event_callback(PcListEvent, &a);
	vek_frontend_add_event_callback(PcListEvent, &b);
	vek_frontend_add_event_callback(PcListEvent, &a);
	vek_frontend_add_event_callback(PcListEvent, &c);

	/* Newest first; c removes a before its turn and adds late, which
	 * waits; b removes itself. */
	main->DispatchFrontendEvent(VEK_FRONTEND_EVENT_TBAR_VALUE_CHANGED);
	EXPECT_EQ(calls, (std::vector<int>{3, 2}));
	calls.clear();
	c.removeNext = c.addLate = false;
	main->DispatchFrontendEvent(VEK_FRONTEND_EVENT_TBAR_VALUE_CHANGED);
	EXPECT_EQ(calls, (std::vector<int>{4, 3}));

	/* Removing the middle one of three keeps the others' order. */
	vek_frontend_add_event_callback(PcListEvent, &a);
	vek_frontend_remove_event_callback(PcListEvent, &late);
	vek_frontend_remove_event_callback(PcListEvent, &b);
	calls.clear();
	main->DispatchFrontendEvent(VEK_FRONTEND_EVENT_TBAR_VALUE_CHANGED);
	EXPECT_EQ(calls, (std::vector<int>{1, 3}));
	vek_frontend_remove_event_callback(PcListEvent, &a);
	vek_frontend_remove_event_callback(PcListEvent, &c);

	/* An unmatched pop leaves the hooks alone. */
	LogCapture log;
	size_t hooks = App()->TranslationHooks().size();
	vek_frontend_pop_ui_translation();
	EXPECT_EQ(App()->TranslationHooks().size(), hooks);
	EXPECT_EQ(log.Count("vek_frontend_pop_ui_translation: nothing pushed"), hooks == 0 ? 1 : 0);
}

} // namespace
