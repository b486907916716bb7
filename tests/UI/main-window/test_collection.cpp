/* The scene-collection file on the running main window: writes counted with
 * inotify on the scenes folder, files loaded back, clearing, the close
 * question and quick transitions. Each test that loads a file of its own
 * leaves the default collection behind. */

#include "collection_writes.hpp"
#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene_helpers.hpp"
#include "app-core/launch-options.hpp"

#include <vek-scripting.h>

#include <QCloseEvent>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <fstream>
#include <unistd.h>

namespace
{

fs::path ScenesFolder(TempDir *dir)
{
	return CollectionsFolder(dir->path);
}

fs::path CollectionFile(TempDir *dir)
{
	return ScenesFolder(dir) / "Untitled.json";
}

// Replaces the file with exactly these bytes. The stream is a temporary and closes at the end of
// the statement, so a load that follows reads the whole text.
void WriteText(const fs::path &path, const std::string &text)
{
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/* Clicks the button of the open question that has role. */
ModalAnswers::Step PressRole(QMessageBox::ButtonRole role)
{
	// The role is captured by value, because the step runs after PressRole has returned.
	return [role](QDialog *dialog) {
		auto *box = qobject_cast<QMessageBox *>(dialog);
		for (auto *button : dialog->findChildren<QPushButton *>())
			if (box && box->buttonRole(button) == role) {
				// Returns straight after the click, since the click ends the dialog. A dialog that
				// is no message box, or that lacks such a button, is rejected below, so it cannot
				// leave the test waiting.
				button->click();
				return;
			}
		dialog->reject();
	};
}

/* Loads json as the collection file (and backup, when given) and gives the
 * data the window wrote or read. */
void LoadCollectionText(VEKBasic *main, TempDir *dir, const std::string &json,
			const std::string &backup = "")
{
	fs::path file = CollectionFile(dir);
	// A backup left by an earlier save would otherwise stand in for a file that is meant to be
	// unreadable.
	fs::remove(fs::path(file.string() + ".bak"));
	WriteText(file, json);
	if (!backup.empty())
		WriteText(fs::path(file.string() + ".bak"), backup);
	main->Load(file.c_str());
	// A load may queue saves of its own; they run here, so that later checks of the file or of the
	// number of writes do not pick them up.
	RunQueuedSaves();
}

/* The default collection again, as after a first start. */
void RestoreDefaultCollection(VEKBasic *main, TempDir *dir)
{
	// A scene name asked for by a test must not steer the load of the default collection.
	LaunchOptions.sceneName.clear();
	fs::path file = CollectionFile(dir);
	// With both the file and its backup gone, the load has no earlier scenes to bring back.
	fs::remove(file);
	fs::remove(fs::path(file.string() + ".bak"));
	main->Load(file.c_str());
	RunQueuedSaves();
}

// The collection as it now stands on disk, not as the window holds it. VEKTakeRef takes over the
// reference that the create call returned, so no second one has to be released; the result tests
// false when the file could not be read.
VEKData ReadCollection(TempDir *dir)
{
	return VEKData(vek_data_create_from_json_file(CollectionFile(dir).c_str()), VEKTakeRef());
}

// Names in the order of the window's list, top first.
QStringList SceneListNames(VEKBasic *main)
{
	QStringList names;
	for (int i = 0; i < main->ui->scenes->count(); i++)
		names << main->ui->scenes->item(i)->text();
	return names;
}

/* A scene source entry of the file with no items. */
std::string SceneEntry(const char *name)
{
	return std::string("{\"id\": \"scene\", \"name\": \"") + name + "\", \"settings\": {}}";
}

/* A "quick_transitions" entry; key names a binding, or none when empty. */
std::string QuickEntry(const char *name, int duration, const char *key, int id, bool fade)
{
	// An empty key gives an empty array; VEK_KEY_F10 gives [{"key": "VEK_KEY_F10"}].
	std::string hotkeys = *key ? std::string("[{\"key\": \"") + key + "\"}]" : "[]";
	return std::string("{\"name\": \"") + name + "\", \"duration\": " +
	       std::to_string(duration) + ", \"hotkeys\": " + hotkeys +
	       ", \"id\": " + std::to_string(id) +
	       ", \"fade_to_black\": " + (fade ? "true" : "false") + "}";
}

// A collection of scenes A, B and C with A as the current scene and C as the program scene, so a
// test can tell which of the two was used. The extra text goes in just before the closing brace,
// so it must be empty or begin with a comma.
std::string ThreeScenes(const std::string &extra)
{
	return "{\"sources\": [" + SceneEntry("A") + ", " + SceneEntry("B") + ", " +
	       SceneEntry("C") + "], \"scene_order\": [{\"name\": \"A\"}, {\"name\": \"B\"}, " +
	       "{\"name\": \"C\"}], \"current_scene\": \"A\", \"current_program_scene\": \"C\"" +
	       extra + "}";
}

TEST_F(MainWindowTest, CollectionWritesCoalesceAndDeferralsHoldThemBack)
{
	// Saves still queued from earlier work are run before the counter starts, or they would be
	// counted here.
	RunQueuedSaves();
	CollectionWrites writes(ScenesFolder(dir));

	// Five requests before the queue runs must end in a single write.
	for (int i = 0; i < 5; i++)
		main->SaveProject();
	RunQueuedSaves();
	EXPECT_EQ(writes.Take(), 1);

	// While saving is held, three new scenes cause no write, however often the queue runs. Ending
	// the hold must then write once and include them all, rather than lose the requests made
	// meanwhile.
	main->DeferSaveBegin();
	for (const char *name : {"Held1", "Held2", "Held3"})
		MakeScene(name, {});
	RunQueuedSaves();
	EXPECT_EQ(writes.Take(), 0);
	main->DeferSaveEnd();
	RunQueuedSaves();
	EXPECT_EQ(writes.Take(), 1);
	EXPECT_TRUE(SceneListNames(main).contains("Held3"));
	std::string saved = read_file(CollectionFile(dir));
	EXPECT_NE(saved.find("\"Held3\""), std::string::npos);

	LogCapture log;
	// One end too many is logged and otherwise ignored. If it counted, the next hold would not
	// hold, and the removal below would not be saved as usual.
	main->DeferSaveEnd();
	EXPECT_EQ(log.Count("DeferSaveEnd without a matching DeferSaveBegin"), 1);
	EXPECT_FALSE(main->Collection().SavingHeld());
	RemoveSourcesNamed({"Held1", "Held2", "Held3"});
	RunQueuedSaves();
	EXPECT_EQ(writes.Take(), 1);
}

TEST_F(MainWindowTest, FailedCollectionWriteLogsAndKeepsFileAndBackup)
{
	// The second save is what leaves a backup: the file written by the first one becomes the .bak.
	main->SaveProjectNow();
	main->SaveProjectNow();
	fs::path file = CollectionFile(dir);
	fs::path backup = file.string() + ".bak";
	ASSERT_TRUE(fs::exists(backup));
	const std::string before = read_file(file), beforeBackup = read_file(backup);

	fs::path temp = file.string() + ".tmp";
	// A folder in the place of the temporary file makes the write fail whatever rights the test
	// runs with, and before the real file is touched.
	fs::create_directory(temp);
	LogCapture log;
	MakeScene("Unsaved", {});
	RunQueuedSaves();
	EXPECT_EQ(log.Count("Could not save scene data to " + file.string()), 1);
	EXPECT_EQ(read_file(file), before);
	EXPECT_EQ(read_file(backup), beforeBackup);

	// With the obstacle gone, saving works again, so one failed write does not leave the window
	// unable to save.
	fs::remove(temp);
	RemoveSourcesNamed({"Unsaved"});
	RunQueuedSaves();
	EXPECT_EQ(read_file(file).find("\"Unsaved\""), std::string::npos);
}

TEST_F(MainWindowTest, SavedCollectionHoldsFixedDeviceKeysAndProgramFallback)
{
	VEKSource desktop(vek_source_create("color_source", "DeskDevice", nullptr, nullptr),
			  VEKTakeRef());
	VEKSource mic(vek_source_create("color_source", "MicDevice", nullptr, nullptr),
		      VEKTakeRef());
	// Output channel 1 is saved as DesktopAudioDevice1 and channel 3 as AuxAudioDevice1, whatever
	// the sources on them are called.
	vek_set_output_source(1, desktop);
	vek_set_output_source(3, mic);

	vek_scene_t *gone = MakeScene("GoneProgram", {});
	// Makes a scene the program scene and then removes it, so that the save finds none to name and
	// must write the current scene in its place.
	main->Studio().SetProgramScene(VEKSource(vek_scene_get_source(gone)));
	RemoveSourcesNamed({"GoneProgram"});
	RunQueuedSaves();
	// Removed sources are destroyed later on a queue; repeat until it is empty, so that the scene
	// is really gone before the save.
	while (vek_wait_for_destroy_queue())
		;

	main->SaveProjectNow();
	VEKData data = ReadCollection(dir);
	ASSERT_TRUE(data);
	// Gathers every device key that is present, the two translated names included, so that one
	// comparison shows both what must be there and what must not.
	QStringList keys;
	for (const char *key : {"DesktopAudioDevice1", "DesktopAudioDevice2", "AuxAudioDevice1",
				"AuxAudioDevice2", "AuxAudioDevice3", "AuxAudioDevice4",
				"Desktop Audio", "Mic/Aux"})
		if (vek_data_has_user_value(data, key))
			keys << key;
	EXPECT_EQ(keys, QStringList({"DesktopAudioDevice1", "AuxAudioDevice1"}));
	EXPECT_STREQ(vek_data_get_string(data, "current_program_scene"),
		     vek_data_get_string(data, "current_scene"));
	std::string text = read_file(CollectionFile(dir));
	// The search starts at the sources list, past the device's own record. A device found there as
	// well would be loaded twice.
	EXPECT_EQ(text.find("\"name\": \"MicDevice\"", text.find("\"sources\"")),
		  std::string::npos);

	// Takes both devices off their channels and saves once more, so that neither the window nor
	// the file carries them into the next test.
	vek_set_output_source(1, nullptr);
	vek_set_output_source(3, nullptr);
	main->Studio().SetProgramScene(VEKSource());
	main->SaveProjectNow();
}

TEST_F(MainWindowTest, LoadingFallsBackAndReadsOddFiles)
{
	const std::string corrupt = "{\"sources\": [";
	// Saved projectors are needed for one of the files below; the setting is turned off again at
	// the end.
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "SaveProjectors", true);

	LogCapture log;
	{
		/* The operator hears once that the backup stands in. */
		ModalAnswers answers{ModalAnswers::Ok()};
		// A cut-off file with a good backup: the scenes must come from the backup.
		LoadCollectionText(main, dir, corrupt, ThreeScenes(""));
		EXPECT_TRUE(QTest::qWaitFor([&] { return answers.steps.empty(); }, 10000));
		EXPECT_EQ(answers.titles, QStringList({QTStr("Basic.CollectionFromBackup.Title")}));
	}
	EXPECT_EQ(SceneListNames(main), QStringList({"A", "B", "C"}));
	EXPECT_EQ(CurrentSceneName(main), "A");

	/* Neither the file nor its backup parses (one bad byte, a tree deeper
	 * than the parser goes): both are kept aside, the operator is told
	 * once the load is done, and the default collection's saves, the
	 * exit's too, leave them alone. */
	const std::string deep = std::string(3000, '[') + std::string(3000, ']');
	// In the first case position 5 is the r of "sources", replaced by a control byte. The second
	// nests 3000 arrays, in the file and in its backup alike. The third has no backup at all.
	const struct {
		const char *what;
		std::string file, backup;
	} unreadable[] = {
	    {"bad byte", ThreeScenes("").replace(5, 1, "\x01"), corrupt},
	    {"too deep", "{\"sources\": " + deep + "}", deep},
	    {"no backup", corrupt, ""},
	};
	fs::path file = CollectionFile(dir);
	// A kept copy from an earlier run must not be taken for the one this test expects.
	fs::remove(file.string() + ".bad");
	for (const auto &c : unreadable) {
		SCOPED_TRACE(c.what);
		LogCapture lines;
		CollectionWrites writes(ScenesFolder(dir));
		ModalAnswers answers{ModalAnswers::Ok()};
		LoadCollectionText(main, dir, c.file, c.backup);
		EXPECT_EQ(SceneListNames(main), QStringList({"Scene"}));
		// The default collection is written once by the load, not again for each step of its
		// making.
		EXPECT_EQ(writes.Take(), 1);
		// Two saves, because the second also replaces the backup. After them neither the file nor
		// its .bak holds the old text, so just the copies set aside can still have it.
		main->SaveProjectNow();
		main->SaveProjectNow();
		// Still a single message after the two saves: the operator is told at the load, not at
		// each save.
		EXPECT_EQ(answers.titles, QStringList({QTStr("Basic.UnreadableCollection.Title")}));
		EXPECT_EQ(read_file(file.string() + ".bad"), c.file);
		if (!c.backup.empty())
			EXPECT_EQ(read_file(file.string() + ".bak.bad"), c.backup);
		EXPECT_EQ(lines.Count("Unreadable scene file '" + file.string() + "' kept as '" +
				      file.string() + ".bad'"),
			  1);
		EXPECT_TRUE(ReadCollection(dir));
		// Both copies go, so that the next case cannot pass on what this one left.
		fs::remove(file.string() + ".bad");
		fs::remove(file.string() + ".bak.bad");
	}

	LoadCollectionText(
	    main, dir,
	    ThreeScenes(",\"transition_duration\": 0, \"groups\": []"
			", \"saved_projectors\": [{\"type\": 1, \"name\": \"B\"}, {}, "
			"{\"type\": 5}, {\"type\": -1, \"name\": \"B\"}]"));
	// A stored duration of 0 is not used; it becomes 300 ms.
	EXPECT_EQ(main->Transitions().Duration(), 300);
	// The list keeps all four records, even those for which no projector can be opened.
	ASSERT_EQ(main->Projectors().SavedProjectors().size(), 4u);
	const SavedProjectorInfo &first = main->Projectors().SavedProjectors()[0];
	EXPECT_EQ(first.type, ProjectorType::Scene);
	EXPECT_EQ(first.name, "B");
	EXPECT_EQ(first.monitor, 0);
	// The empty record shows the defaults: the source type, no geometry and neither always-on-top
	// flag.
	const SavedProjectorInfo &empty = main->Projectors().SavedProjectors()[1];
	EXPECT_EQ(empty.type, ProjectorType::Source);
	EXPECT_EQ(empty.geometry, "");
	EXPECT_FALSE(empty.alwaysOnTop);
	EXPECT_FALSE(empty.alwaysOnTopOverridden);
	/* B's projector reopened; the nameless source record and the types no
	 * projector has are skipped. It goes, so it covers nothing that later
	 * tests read from the screen. */
	ASSERT_EQ(main->Projectors().OpenProjectors().size(), 1u);
	EXPECT_EQ(main->Projectors().OpenProjectors()[0]->GetMonitor(), 0);
	main->Projectors().ClearProjectors();

	/* Groups alone, a scene named twice in the order, and the desktop
	 * device under its translated key, as files written before. */
	LoadCollectionText(main, dir,
			   "{\"groups\": [{\"id\": \"group\", \"name\": \"G\", \"settings\": {}}, "
			   "{\"id\": \"scene\", \"name\": \"A\", \"settings\": {\"items\": "
			   "[{\"name\": \"G\", \"visible\": true}]}}, " + SceneEntry("B") + ", " + SceneEntry("C") +
			       "], \"scene_order\": [{\"name\": \"C\"}, {\"name\": \"B\"}, "
			       "{\"name\": \"C\"}, {\"name\": \"nowhere\"}], "
			       "\"Desktop Audio\": {\"id\": \"color_source\", \"name\": "
			       "\"OldDesk\", \"settings\": {}}, \"current_scene\": \"B\"}");
	VEKSource group(vek_get_source_by_name("G"), VEKTakeRef());
	EXPECT_TRUE(group && vek_source_is_group(group));
	VEKSource sceneA(vek_get_source_by_name("A"), VEKTakeRef());
	EXPECT_EQ(ItemNames(vek_scene_from_source(sceneA)), "G");
	// Placing each named scene at its index in turn gives this order: C to 0 and B to 1 make C, B,
	// A; the second C, to 2, makes B, A, C. A name that no scene has moves nothing.
	EXPECT_EQ(SceneListNames(main), QStringList({"B", "A", "C"}));
	// The old translated key must still fill output channel 1.
	VEKSource desktop(vek_get_output_source(1), VEKTakeRef());
	ASSERT_TRUE(desktop);
	EXPECT_STREQ(vek_source_get_name(desktop), "OldDesk");
	main->SaveProjectNow();
	// The device read under its old key is written under the fixed one, so the file changes over
	// with its first save.
	EXPECT_TRUE(vek_data_has_user_value(ReadCollection(dir), "DesktopAudioDevice1"));

	config_set_bool(App()->GlobalConfig(), "BasicWindow", "SaveProjectors", false);
	RestoreDefaultCollection(main, dir);
}

TEST_F(MainWindowTest, CommandLineSceneAndStartsApplyToTheFirstLoad)
{
	// The named scene, the mode, and the current and program scenes that must result. In normal
	// mode B becomes the current scene; in studio mode it goes on the program and the preview
	// keeps the file's A. An unknown name leaves the choice to the file. The program is compared
	// in studio mode only.
	const struct {
		const char *scene;
		bool studio;
		const char *current;
		const char *program;
	} cases[] = {
	    {"B", false, "B", "B"},
	    {"missing", false, "A", "C"},
	    {"B", true, "A", "B"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.scene);
		main->SetPreviewProgramMode(c.studio);
		LaunchOptions.sceneName = c.scene;
		LoadCollectionText(main, dir, ThreeScenes(""));
		EXPECT_EQ(CurrentSceneName(main), c.current);
		VEKSource program = main->GetProgramSource();
		if (c.studio)
			EXPECT_STREQ(program ? vek_source_get_name(program) : "", c.program);
		// The name is used up by the load, even when no such scene exists, so a later load follows
		// its own file.
		EXPECT_TRUE(LaunchOptions.sceneName.empty());
	}
	main->SetPreviewProgramMode(false);

	/* The starts asked for on the command line run with the first load
	 * only: a recording into the test's folder, a stream to a port that
	 * refuses it. */
	std::vector<vek_frontend_event> events;
	auto onEvent = [](vek_frontend_event event, void *param) {
		static_cast<std::vector<vek_frontend_event> *>(param)->push_back(event);
	};
	// The callback writes into a local vector, so it has to be removed before this test returns.
	vek_frontend_add_event_callback(onEvent, &events);
	// Holds a reference of its own, since the window drops the service when another is set, and
	// this one is put back at the end.
	VEKService oldService(vek_service_get_ref(main->Service().GetService()), VEKTakeRef());
	VEKData server(vek_data_create(), VEKTakeRef());
	// Loopback port 1, where nothing is expected to listen: the stream gets as far as starting and
	// then fails, without any network.
	vek_data_set_string(server, "server", "rtmp://127.0.0.1:1/live");
	VEKService refused(vek_service_create("rtmp_custom", "refused", server, nullptr),
			   VEKTakeRef());
	main->Service().SetService(refused);
	config_set_string(main->GetProfileConfig(), "SimpleOutput", "FilePath",
			  dir->path.c_str());
	// Outputs take their service and settings when they are set up, so they are made again here
	// and once more after the old service is back.
	main->ResetOutputs();
	auto count = [&](vek_frontend_event event) {
		return std::count(events.begin(), events.end(), event);
	};
	{
		ModalAnswers answers{};
		LogCapture stops;
		LaunchOptions.startStreaming = true;
		LaunchOptions.startRecording = true;
		// Two loads in a row: the first may act on the start options, the second must not start
		// anything again.
		LoadCollectionText(main, dir, ThreeScenes(""));
		LoadCollectionText(main, dir, ThreeScenes(""));
		EXPECT_TRUE(QTest::qWaitFor(
		    [&] {
			    return count(VEK_FRONTEND_EVENT_STREAMING_STARTING) &&
				   count(VEK_FRONTEND_EVENT_RECORDING_STARTING);
		    },
		    30000));
		main->StopRecording();
		main->StopStreaming();
		/* Until the window has handled both stops (their events may fall
		 * in the second load, which holds them): on a loaded machine the
		 * short recording may end with nothing encoded, and the window's
		 * warning about it must meet the answers above. */
		EXPECT_TRUE(QTest::qWaitFor(
		    [&] {
			    return stops.CountStarting("==== Streaming Stop") &&
				   stops.CountStarting("==== Recording Stop");
		    },
		    30000));
		EXPECT_FALSE(main->StreamingActive() || main->RecordingActive());
	}
	vek_frontend_remove_event_callback(onEvent, &events);
	// Counted after both loads and both stops, so a second start from the second load would show
	// here as 2.
	EXPECT_EQ(count(VEK_FRONTEND_EVENT_STREAMING_STARTING), 1);
	EXPECT_EQ(count(VEK_FRONTEND_EVENT_RECORDING_STARTING), 1);
	EXPECT_FALSE(LaunchOptions.startStreaming || LaunchOptions.startRecording);
	main->Service().SetService(oldService);
	main->ResetOutputs();

	RestoreDefaultCollection(main, dir);
}

TEST_F(MainWindowTest, LoadLogsTheScenesAndShowsMissingFiles)
{
	// Builds one object for each kind of line in the log: a plain source, a monitored one, a group
	// with a member, a filter on the scene, and a picture whose file is absent. Saving them gives
	// the text that is then loaded.
	vek_scene_t *scene = MakeScene("Logged", {"Plain"});
	VEKSource monitored(vek_source_create("color_source", "Heard", nullptr, nullptr),
			    VEKTakeRef());
	vek_source_set_monitoring_type(monitored, VEK_MONITORING_TYPE_MONITOR_ONLY);
	vek_scene_add(scene, monitored);
	vek_sceneitem_t *group = vek_scene_add_group(scene, "Grouped");
	VEKSource inner(vek_source_create("color_source", "Inner", nullptr, nullptr),
			VEKTakeRef());
	vek_sceneitem_group_add_item(group, vek_scene_add(scene, inner));
	VEKSource filter(vek_source_create_private("color_filter", "Tint", nullptr),
			 VEKTakeRef());
	vek_source_filter_add(vek_scene_get_source(scene), filter);
	VEKData image(vek_data_create(), VEKTakeRef());
	vek_data_set_string(image, "file", (dir->path / "no-such-picture.png").c_str());
	VEKSource picture(vek_source_create("picture_source", "Pic", image, nullptr),
			  VEKTakeRef());
	vek_scene_add(scene, picture);
	main->SaveProjectNow();
	std::string saved = read_file(CollectionFile(dir));
	// Lets go of the test's references before the load, which would otherwise meet sources that
	// are still alive under the same names.
	monitored = inner = filter = picture = VEKSource();

	LogCapture log;
	LoadCollectionText(main, dir, saved);
	// Each line must appear exactly once. The group's member is indented one step further than the
	// group, as is the monitoring note below its source.
	for (const char *line :
	     {"Loaded scenes:", "- scene 'Logged':", "    - source: 'Plain' (color_source)",
	      "    - source: 'Heard' (color_source)", "        - monitoring: monitor only",
	      "    - source: 'Grouped' (group)", "        - source: 'Inner' (color_source)",
	      "    - filter: 'Tint' (color_filter)"})
		EXPECT_EQ(log.Count(line), 1) << line;

	// The dialog about missing files is opened some time after the load, hence the wait.
	ASSERT_TRUE(
	    QTest::qWaitFor([&] { return main->Help().MissingFilesDialog() != nullptr; }, 10000));
	auto *table = main->Help().MissingFilesDialog()->findChild<QTableView *>("tableView");
	ASSERT_NE(table, nullptr);
	// Just the picture's file is missing, so there is one row; the colour sources have no files.
	// The full path is in the tooltip of column 1.
	ASSERT_EQ(table->model()->rowCount(), 1);
	EXPECT_EQ(table->model()->index(0, 1).data(Qt::ToolTipRole).toString().toStdString(),
		  (dir->path / "no-such-picture.png").string());
	main->Help().MissingFilesDialog()->close();

	RestoreDefaultCollection(main, dir);
}

TEST_F(MainWindowTest, ClearingTwiceLeavesNothingAndLogsTwice)
{
	MakeScene("ToClear", {"ClearedColour"});
	LogCapture log;
	main->ClearCollection();
	// The second call meets an empty collection; it must still finish and log as the first did.
	main->ClearCollection();
	EXPECT_EQ(log.Count("All scene data cleared"), 2);
	QStringList left;
	// Captures nothing, so that it converts to the plain function pointer the enumeration takes;
	// the list travels through param. Returning true goes on to the next source.
	auto collect = [](void *param, vek_source_t *source) {
		static_cast<QStringList *>(param)->append(vek_source_get_name(source));
		return true;
	};
	vek_enum_sources(collect, &left);
	vek_enum_scenes(collect, &left);
	EXPECT_TRUE(left.isEmpty()) << left.join(",").toStdString();
	// False means nothing is left waiting for destruction, so clearing has already seen its
	// sources through to the end.
	EXPECT_FALSE(vek_wait_for_destroy_queue());
	EXPECT_EQ(main->ui->scenes->count(), 0);
	EXPECT_TRUE(main->Quick().List().empty());

	RestoreDefaultCollection(main, dir);
	EXPECT_EQ(SceneListNames(main), QStringList({"Scene"}));
}

TEST_F(MainWindowTest, ClosingWhileAnOutputRunsAsksAndNoKeepsTheWindow)
{
	config_set_bool(App()->GlobalConfig(), "General", "ConfirmOnExit", true);
	LaunchOptions.restart = true;
	// Sets the flag that tells the window a recording runs, without starting one. It is cleared as
	// soon as the question has been answered, before any check.
	main->OutputsSetup().Handler()->recordActive = true;
	ModalAnswers answers{PressRole(QMessageBox::NoRole)};
	EXPECT_FALSE(main->close());
	main->OutputsSetup().Handler()->recordActive = false;
	EXPECT_EQ(answers.titles, QStringList({QTStr("ConfirmExit.Title")}));
	EXPECT_TRUE(main->isVisible());
	// The restart was asked for together with the exit, so refusing the exit must cancel it too;
	// otherwise a later close would restart the program.
	EXPECT_FALSE(LaunchOptions.restart);
	// The preview still has its display, so the refused close has not begun to take the window
	// apart.
	EXPECT_NE(main->Preview()->GetDisplay(), nullptr);
}

// The description of the hotkey with this id, or an empty string when there is none. Read from the
// core anew on each call, so it shows later renames.
std::string HotkeyDescription(vek_hotkey_id id)
{
	struct Find {
		vek_hotkey_id id;
		std::string description;
	} find{id, ""};
	auto each = [](void *data, vek_hotkey_id id, vek_hotkey_t *key) {
		auto *f = static_cast<Find *>(data);
		if (id == f->id)
			f->description = vek_hotkey_get_description(key);
		return true;
	};
	vek_enum_hotkeys(each, &find);
	return find.description;
}

TEST_F(MainWindowTest, QuickTransitionsOfAFreshAndALoadedCollection)
{
	RestoreDefaultCollection(main, dir);
	ASSERT_EQ(main->Quick().List().size(), 3u);
	const char *texts[] = {"Cut", "Fade (300ms)", "Fade to Black (300ms)"};
	for (int i = 0; i < 3; i++) {
		// The presets of a default collection have the ids 1 to 3, in list order.
		const QuickTransition &qt = main->Quick().List()[i];
		EXPECT_EQ(qt.id, i + 1);
		EXPECT_EQ(QuickTransitions::GetQuickTransitionText(&qt).toStdString(), texts[i]);
	}

	// Four entries, of which two remain: the one with id 0 and the one that names an unknown
	// transition are left out. The file's F10 binding for Sweep is checked again after the save.
	const std::string quick =
	    ",\"transitions\": [{\"name\": \"Sweep\", \"id\": \"swipe_transition\", "
	    "\"settings\": {}}], \"quick_transitions\": [" +
	    QuickEntry("Fade", 500, "", 4, false) + "," +
	    QuickEntry("Sweep", 700, "VEK_KEY_F10", 9, false) + "," +
	    QuickEntry("Fade", 300, "", 0, true) + "," + QuickEntry("Unknown", 300, "", 5, false) +
	    "]";
	LoadCollectionText(main, dir, ThreeScenes(quick));
	ASSERT_EQ(main->Quick().List().size(), 2u);
	EXPECT_EQ(main->Quick().List()[0].id, 4);
	EXPECT_EQ(main->Quick().List()[1].id, 9);
	// One past the highest id in use, 9, and not the number of entries plus one.
	EXPECT_EQ(main->Quick().NextId(), 10);

	/* Renaming the transition renames its hotkey's description. */
	vek_hotkey_id sweepKey = main->Quick().List()[1].hotkey;
	EXPECT_EQ(HotkeyDescription(sweepKey), "Quick Transition: Sweep (700ms)");
	vek_source_set_name(main->Quick().List()[1].source, "Sweep2");
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] { return HotkeyDescription(sweepKey) == "Quick Transition: Sweep2 (700ms)"; },
	    10000));

	/* Saved back in list order with the same keys. */
	main->SaveProjectNow();
	// Reads the file again, to see that the new name and the old key were written and not just
	// kept in the window.
	VEKDataArray saved(vek_data_get_array(ReadCollection(dir), "quick_transitions"),
			   VEKTakeRef());
	ASSERT_EQ(vek_data_array_count(saved), 2u);
	VEKData second(vek_data_array_item(saved, 1), VEKTakeRef());
	EXPECT_STREQ(vek_data_get_string(second, "name"), "Sweep2");
	EXPECT_EQ(vek_data_get_int(second, "duration"), 700);
	VEKDataArray keys(vek_data_get_array(second, "hotkeys"), VEKTakeRef());
	EXPECT_EQ(vek_data_array_count(keys), 1u);

	/* Removing the transition takes its quick transition and button. */
	main->SetPreviewProgramMode(true);
	// Ids of the preset buttons in the order of the layout. Items without a widget and widgets
	// without an id property are skipped, since they are not presets.
	auto buttonIds = [] {
		QList<int> ids;
		QLayout *layout = main->Studio().ProgramOptions()->layout();
		for (int i = 0; i < layout->count(); i++)
			if (QWidget *w = layout->itemAt(i)->widget())
				if (w->property("id").isValid())
					ids << w->property("id").toInt();
		return ids;
	};
	EXPECT_EQ(buttonIds(), QList<int>({4, 9}));
	// The removal works on the transition selected in the list, so Sweep2 is selected first, found
	// by its source rather than by its name.
	main->ui->transitions->setCurrentIndex(
	    main->ui->transitions->findData(QVariant::fromValue(main->Quick().List()[1].source)));
	{
		ModalAnswers answers{PressRole(QMessageBox::YesRole)};
		main->Transitions().RemoveCurrentTransition();
		EXPECT_EQ(answers.titles.size(), 1);
	}
	// The button is deleted later from the event loop. Sending the deferred deletions now lets the
	// layout be read without that button.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	ASSERT_EQ(main->Quick().List().size(), 1u);
	EXPECT_EQ(main->Quick().List()[0].id, 4);
	EXPECT_EQ(buttonIds(), QList<int>({4}));
	main->SetPreviewProgramMode(false);

	RestoreDefaultCollection(main, dir);
}

/* The presets' buttons and menus: the add menu makes one of its transition and
 * duration, a preset's button menu changes its transition and duration and
 * removes it; the button shows each change and the file keeps the list. */
TEST_F(MainWindowTest, QuickTransitionMenusAddChangeAndRemove)
{
	/* A default collection made in studio mode shows its presets. */
	main->SetPreviewProgramMode(true);
	RestoreDefaultCollection(main, dir);
	// Just the preset buttons have an id above 0; an unset property reads as 0 and drops the rest.
	QStringList shown;
	for (auto *each : main->Studio().ProgramOptions()->findChildren<QPushButton *>())
		if (each->property("id").toInt() > 0)
			shown << each->text();
	EXPECT_EQ(shown, QStringList({"Cut", "Fade (300ms)", "Fade to Black (300ms)"}));

	QuickTransitions &quick = main->Quick();
	// Number and next id from before the addition, so the checks do not depend on how many presets
	// a default collection has.
	const size_t before = quick.List().size();
	const int id = quick.NextId();
	// The menu's action with this text, or null. The cast gives both returns the same type, which
	// the lambda needs to deduce its own.
	auto actionOf = [](QMenu *menu, const QString &text) {
		for (QAction *action : menu->actions())
			if (action->text() == text)
				return action;
		return static_cast<QAction *>(nullptr);
	};
	{
		// The menu is made without a parent, so the test has to delete it.
		std::unique_ptr<QMenu> add(quick.CreateQuickTransitionMenu(nullptr, nullptr));
		ASSERT_NE(add->findChild<QSpinBox *>(), nullptr);
		// Set before the action is triggered, because the new preset takes the duration the box
		// shows at that moment.
		add->findChild<QSpinBox *>()->setValue(650);
		ASSERT_NE(actionOf(add.get(), "Cut"), nullptr);
		actionOf(add.get(), "Cut")->trigger();
	}
	ASSERT_EQ(quick.List().size(), before + 1);
	EXPECT_EQ(quick.List().back().id, id);
	EXPECT_EQ(quick.List().back().duration, 650);
	EXPECT_STREQ(vek_source_get_name(quick.List().back().source), "Cut");
	EXPECT_EQ(quick.NextId(), id + 1);

	QPushButton *button = nullptr;
	for (auto *each : main->Studio().ProgramOptions()->findChildren<QPushButton *>())
		if (each->property("id").toInt() == id)
			button = each;
	ASSERT_NE(button, nullptr);
	// A cut takes no time, so its text leaves out the 650 ms that the entry nevertheless keeps.
	EXPECT_EQ(button->text(), "Cut");
	QMenu *menu = button->menu();
	ASSERT_NE(menu, nullptr);

	// A duration of 0 means the step triggers the named action, otherwise it sets the box. The
	// steps build on each other: Fade picks up the 650 ms kept from the cut, and the fade to black
	// keeps the 800 ms set before it.
	const struct {
		const char *what;
		QString action;
		int duration;
		const char *text;
	} steps[] = {
	    {"another transition", "Fade", 0, "Fade (650ms)"},
	    {"another duration", "", 800, "Fade (800ms)"},
	    {"fade to black", QTStr("FadeToBlack"), 0, "Fade to Black (800ms)"},
	};
	for (const auto &step : steps) {
		SCOPED_TRACE(step.what);
		if (step.duration)
			menu->findChild<QSpinBox *>()->setValue(step.duration);
		else
			actionOf(menu, step.action)->trigger();
		// Both the button and the stored entry are compared, so neither can change without the
		// other.
		EXPECT_EQ(button->text().toStdString(), step.text);
		EXPECT_EQ(QuickTransitions::GetQuickTransitionText(quick.FindQuickTransition(id))
			      .toStdString(),
			  step.text);
	}

	// Guarded, since the button goes away with its preset, and its menu with it; neither raw
	// pointer may be used after the next two lines.
	QPointer<QPushButton> gone(button);
	actionOf(menu, QTStr("Remove"))->trigger();
	// Runs the deferred deletion at once, so that the pointer is null by the time it is checked.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_EQ(quick.FindQuickTransition(id), nullptr);
	EXPECT_TRUE(gone.isNull());
	main->SaveProjectNow();
	VEKDataArray saved(vek_data_get_array(ReadCollection(dir), "quick_transitions"),
			   VEKTakeRef());
	EXPECT_EQ(vek_data_array_count(saved), before);

	main->SetPreviewProgramMode(false);
	RestoreDefaultCollection(main, dir);
}

/* A transition whose kind is not registered (its plug-in gone) and the
 * quick transition that uses it survive any number of loads and saves as
 * they were written. */
TEST_F(MainWindowTest, TransitionsOfAMissingKindAreWrittenBack)
{
	// The hue setting is there to show that the settings come back as they were, not just the name
	// and kind.
	const std::string gone =
	    "{\"name\": \"Gone\", \"id\": \"no_such_transition\", \"settings\": {\"hue\": 7}}";
	const std::string extra =
	    ",\"transitions\": [" + gone +
	    ", {\"name\": \"Sweep\", \"id\": \"swipe_transition\", \"settings\": {}}]"
	    ", \"quick_transitions\": [" +
	    QuickEntry("Gone", 800, "VEK_KEY_F9", 3, false) + "," +
	    QuickEntry("Sweep", 700, "", 5, false) + "]";
	LoadCollectionText(main, dir, ThreeScenes(extra));
	// Only Sweep's entry is usable; the one for Gone is kept aside and shows up again in the saved
	// file.
	ASSERT_EQ(main->Quick().List().size(), 1u);

	// The first round saves what came from the hand-made file; the second saves what came from the
	// window's own file, which has the records in another order.
	for (int cycle = 0; cycle < 2; cycle++) {
		SCOPED_TRACE(cycle);
		main->SaveProjectNow();
		VEKData saved = ReadCollection(dir);
		VEKDataArray transitions(vek_data_get_array(saved, "transitions"), VEKTakeRef());
		QStringList names;
		// Declared outside the loop, so the record found there stays alive for the checks after
		// it.
		VEKData kept;
		for (size_t i = 0; i < vek_data_array_count(transitions); i++) {
			VEKData t(vek_data_array_item(transitions, i), VEKTakeRef());
			names << vek_data_get_string(t, "name");
			if (names.back() == "Gone")
				kept = t;
		}
		// The file named Gone first. The save writes the usable transitions and then the kept
		// ones, and the quick transitions below follow the same rule.
		EXPECT_EQ(names, QStringList({"Sweep", "Gone"}));
		ASSERT_TRUE(kept);
		EXPECT_STREQ(vek_data_get_string(kept, "id"), "no_such_transition");
		VEKData settings(vek_data_get_obj(kept, "settings"), VEKTakeRef());
		EXPECT_EQ(vek_data_get_int(settings, "hue"), 7);

		VEKDataArray quick(vek_data_get_array(saved, "quick_transitions"), VEKTakeRef());
		ASSERT_EQ(vek_data_array_count(quick), 2u);
		VEKData entry(vek_data_array_item(quick, 1), VEKTakeRef());
		EXPECT_STREQ(vek_data_get_string(entry, "name"), "Gone");
		EXPECT_EQ(vek_data_get_int(entry, "id"), 3);
		EXPECT_EQ(vek_data_get_int(entry, "duration"), 800);
		VEKDataArray keys(vek_data_get_array(entry, "hotkeys"), VEKTakeRef());
		// The key binding of the unusable entry must survive as well, though no hotkey can be
		// registered for it meanwhile.
		EXPECT_EQ(vek_data_array_count(keys), 1u);

		main->Load(CollectionFile(dir).c_str());
		RunQueuedSaves();
	}
	RestoreDefaultCollection(main, dir);
	// Records kept for one collection must not be written into another that is loaded after it.
	main->SaveProjectNow();
	EXPECT_EQ(read_file(CollectionFile(dir)).find("no_such_transition"), std::string::npos);
}

/* Quick-transition ids are 1 or more and unique: a file's negative,
 * repeated and largest ids are renumbered after the highest usable one, so
 * new ids never overflow. */
TEST_F(MainWindowTest, UnusableQuickTransitionIdsAreRenumbered)
{
	LogCapture log;
	// The durations differ, so that each entry can be recognised after its id has changed.
	// 2147483647 is the largest int: counting on from it would overflow.
	const std::string quick =
	    ",\"quick_transitions\": [" + QuickEntry("Fade", 100, "", 2147483647, false) + "," +
	    QuickEntry("Fade", 200, "", -3, false) + "," + QuickEntry("Cut", 300, "", 4, false) +
	    "," + QuickEntry("Fade", 400, "", 4, true) + "]";
	LoadCollectionText(main, dir, ThreeScenes(quick));
	std::vector<std::pair<int, int>> ids;
	for (const QuickTransition &qt : main->Quick().List())
		ids.emplace_back(qt.duration, qt.id);
	// The highest usable id is 4, and its first holder keeps it. The others take the following
	// numbers in file order: the largest id becomes 5, -3 becomes 6 and the repeated 4 becomes 7.
	EXPECT_EQ(ids, (std::vector<std::pair<int, int>>{{100, 5}, {200, 6}, {300, 4}, {400, 7}}));
	EXPECT_EQ(main->Quick().NextId(), 8);
	EXPECT_EQ(log.Count("Quick transition id 2147483647 is not usable; renumbered to 5"), 1);
	EXPECT_EQ(log.Count("Quick transition id -3 is not usable; renumbered to 6"), 1);
	RestoreDefaultCollection(main, dir);
}

/* Numbers a file may hold for the preview's view are kept where the
 * placement's pixel positions stay valid, and part of the canvas stays in
 * view: the operator sees it without resetting the zoom. */
TEST_F(MainWindowTest, PreviewViewFieldsAreClampedOnLoad)
{
	VEKBasicPreview *preview = main->Preview();
	vek_video_info ovi;
	ASSERT_TRUE(vek_get_video_info(&ovi));
	// Kept as text, so that the file holds these very numbers. 1e308 fits a double but is far
	// beyond what a float can hold.
	const struct {
		const char *level, *x, *y;
		int clampedLevel;
	} cases[] = {
	    {"2000000000", "1e308", "-1e308", 50},
	    {"0", "-1e308", "1e308", 0},
	    {"-8", "5e5", "-5e5", -8},
	    {"3", "-40.0", "12.0", 3},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.level) + " " + c.x + " " + c.y);
		LoadCollectionText(main, dir,
				   ThreeScenes(std::string(",\"scaling_enabled\": true, "
							   "\"scaling_level\": ") +
					       c.level + ", \"scaling_off_x\": " + c.x +
					       ", \"scaling_off_y\": " + c.y));
		// The level is limited to 50 at the top; 0, 3 and -8 are within range and stay as stored.
		EXPECT_EQ(preview->scalingLevel, c.clampedLevel);
		PreviewPlacement placement = main->MainView().GetPlacement();
		// The widget's size in device pixels, the unit the placement is compared in here; without
		// the ratio the limits would be wrong on a scaled screen.
		const double w = preview->width() * preview->devicePixelRatioF();
		const double h = preview->height() * preview->devicePixelRatioF();
		// The canvas overlaps the view when it starts before the right and bottom edges and ends
		// after the left and top ones; together the four checks require that on both axes.
		EXPECT_LT(placement.x, w);
		EXPECT_LT(placement.y, h);
		EXPECT_GT(placement.x + ovi.base_width * placement.scale, 0.0);
		EXPECT_GT(placement.y + ovi.base_height * placement.scale, 0.0);
	}
	/* An offset that keeps the canvas in view stays as stored. */
	EXPECT_EQ(preview->GetScrollX(), -40.0f);
	EXPECT_EQ(preview->GetScrollY(), 12.0f);

	// Puts the view back to its default by hand, and the signal makes the window work out its
	// placement from the new values.
	preview->SetFixedScaling(false);
	preview->SetScalingLevel(0);
	preview->SetScrollingOffset(0.0f, 0.0f);
	emit preview->DisplayResized();
	RestoreDefaultCollection(main, dir);
}

/* A collection without a scene gets one, under a free name, and is saved
 * with it; records repeating a name are renamed with the next free number
 * instead of replacing one another. */
TEST_F(MainWindowTest, SceneAddedAndRepeatedNamesRenamedOnLoad)
{
	LogCapture log;
	// A source called Scene already exists, as the desktop device, so the added scene must take
	// the next name, Scene 2.
	LoadCollectionText(main, dir,
			   "{\"DesktopAudioDevice1\": {\"id\": \"color_source\", \"name\": "
			   "\"Scene\", \"settings\": {}}, \"current_scene\": \"nowhere\"}");
	EXPECT_EQ(SceneListNames(main), QStringList({"Scene 2"}));
	EXPECT_EQ(CurrentSceneName(main), "Scene 2");
	EXPECT_EQ(log.Count("The collection has no scene; added 'Scene 2'"), 1);
	main->SaveProjectNow();
	VEKDataArray order(vek_data_get_array(ReadCollection(dir), "scene_order"), VEKTakeRef());
	EXPECT_EQ(vek_data_array_count(order), 1u);

	// Three records are called Dup and one is already called Dup 2. The first keeps its name; the
	// next must pass over Dup 2, although that record stands later in the file, and becomes Dup 3,
	// and the last becomes Dup 4.
	LoadCollectionText(main, dir,
			   "{\"sources\": [{\"id\": \"color_source\", \"name\": \"Dup\", "
			   "\"settings\": {}}, " +
			       SceneEntry("Dup") +
			       ", {\"id\": \"scene\", \"name\": \"Dup 2\", \"settings\": "
			       "{\"items\": [{\"name\": \"Dup\", \"visible\": true}]}}, " +
			       SceneEntry("Dup") + "], \"current_scene\": \"Dup 2\"}");
	VEKSource colour(vek_get_source_by_name("Dup"), VEKTakeRef());
	ASSERT_TRUE(colour);
	EXPECT_STREQ(vek_source_get_id(colour), "color_source");
	QStringList scenes = SceneListNames(main);
	// The file gives no scene order, so the names are sorted before they are compared.
	scenes.sort();
	EXPECT_EQ(scenes, QStringList({"Dup 2", "Dup 3", "Dup 4"}));
	VEKSource holder(vek_get_source_by_name("Dup 2"), VEKTakeRef());
	// The item still refers to the first record called Dup, the colour source, and not to one of
	// the renamed scenes.
	EXPECT_EQ(ItemNames(vek_scene_from_source(holder)), "Dup");
	EXPECT_EQ(log.Count("Source name 'Dup' is used twice; the later one is loaded as 'Dup 3'"),
		  1);
	EXPECT_EQ(log.Count("Source name 'Dup' is used twice; the later one is loaded as 'Dup 4'"),
		  1);
	RestoreDefaultCollection(main, dir);
}

/* The saved records of a collection by name: the order the core lists
 * its sources in is not the file's. */
std::map<std::string, std::string> RecordsByName(TempDir *dir)
{
	// Record text under each name. Two maps are equal only if they have the same names with the
	// same text, so one comparison covers the whole collection.
	std::map<std::string, std::string> records;
	VEKData data = ReadCollection(dir);
	for (const char *key : {"sources", "groups"}) {
		VEKDataArray array(vek_data_get_array(data, key), VEKTakeRef());
		for (size_t i = 0; i < vek_data_array_count(array); i++) {
			VEKData record(vek_data_array_item(array, i), VEKTakeRef());
			// The text is copied into the map before the record it came from is released.
			records[vek_data_get_string(record, "name")] = vek_data_get_json(record);
		}
	}
	return records;
}

/* Groups inside groups, one of them also named by a second scene and one
 * holding its parent (a hand-made file): what a load reads, the next save
 * writes, again and again, the binding of a nested item's hotkey too. */
TEST_F(MainWindowTest, NestedGroupsAreAFixedPointOfLoadAndSave)
{
	// Writes a group record from its items and hotkeys, both given as ready JSON without the outer
	// brackets; either may be empty.
	auto group = [](const char *name, const std::string &items, const char *hotkeys) {
		return std::string("{\"id\": \"group\", \"name\": \"") + name +
		       "\", \"hotkeys\": {" + hotkeys + "}, \"settings\": {\"items\": [" + items +
		       "]}}";
	};
	auto item = [](const char *name) {
		return std::string("{\"name\": \"") + name + "\", \"visible\": true}";
	};
	// Outer holds Middle, which holds Inner, which holds Leaf; S1 and S2 both show Outer, and Loop
	// lists itself as an item. The F7 binding belongs to the item of Leaf inside Inner, three
	// groups down.
	const std::string file =
	    "{\"sources\": [{\"id\": \"color_source\", \"name\": \"Leaf\", \"settings\": {}}, "
	    "{\"id\": \"scene\", \"name\": \"S1\", \"settings\": {\"items\": [" +
	    item("Outer") + ", " + item("Loop") +
	    "]}}, {\"id\": \"scene\", \"name\": \"S2\", \"settings\": {\"items\": [" +
	    item("Outer") + "]}}], \"groups\": [" + group("Outer", item("Middle"), "") + ", " +
	    group("Middle", item("Inner"), "") + ", " +
	    group("Inner", item("Leaf"),
		  "\"libvek.show_scene_item.Leaf\": [{\"key\": \"VEK_KEY_F7\"}]") +
	    ", " + group("Loop", item("Loop"), "") + "], \"current_scene\": \"S1\"}";
	LoadCollectionText(main, dir, file);
	main->SaveProjectNow();
	// The first save is what later ones are compared with, not the hand-made text, which the
	// window need not write in the same form.
	const auto first = RecordsByName(dir);
	// Ends the test if the record is missing, since at() below would throw.
	ASSERT_EQ(first.count("Inner"), 1u);
	EXPECT_NE(first.at("Inner").find("VEK_KEY_F7"), std::string::npos) << first.at("Inner");
	for (int cycle = 0; cycle < 2; cycle++) {
		SCOPED_TRACE(cycle);
		main->Load(CollectionFile(dir).c_str());
		RunQueuedSaves();
		main->SaveProjectNow();
		EXPECT_EQ(RecordsByName(dir), first);
	}
	RestoreDefaultCollection(main, dir);
}

/* The ids of the hotkeys named name, in registration order. */
std::vector<vek_hotkey_id> HotkeysNamed(const char *name)
{
	struct Find {
		const char *name;
		std::vector<vek_hotkey_id> ids;
	} find{name, {}};
	auto each = [](void *data, vek_hotkey_id id, vek_hotkey_t *key) {
		auto *f = static_cast<Find *>(data);
		// Compares the text, as two hotkeys with the same name may hold it in different places.
		// More than one id can come back, so callers check the number.
		if (strcmp(vek_hotkey_get_name(key), f->name) == 0)
			f->ids.push_back(id);
		return true;
	};
	vek_enum_hotkeys(each, &find);
	return find.ids;
}

/* An item bound to a key and then put into a group built in the window
 * keeps its binding through a save and a load. */
TEST_F(MainWindowTest, BindingOfAnItemMovedIntoAGroupSurvivesSaveAndLoad)
{
	vek_scene_t *scene = MakeScene("Holder", {"Bound"});
	auto ids = HotkeysNamed("libvek.show_scene_item.Bound");
	// One hotkey of that name, so it is clear which item the key is bound to.
	ASSERT_EQ(ids.size(), 1u);
	VEKDataArray keys(vek_data_array_create(), VEKTakeRef());
	VEKData key(vek_data_create(), VEKTakeRef());
	vek_data_set_string(key, "key", "VEK_KEY_F6");
	vek_data_array_push_back(keys, key);
	vek_hotkey_load(ids[0], keys);
	vek_sceneitem_t *group = vek_scene_add_group(scene, "Holding");
	// Moves the item that already has its binding into the group; the binding has to follow it
	// there.
	vek_sceneitem_group_add_item(group, vek_scene_find_source(scene, "Bound"));

	for (int cycle = 0; cycle < 2; cycle++) {
		SCOPED_TRACE(cycle);
		main->SaveProjectNow();
		main->Load(CollectionFile(dir).c_str());
		RunQueuedSaves();
		// The load makes the items again with hotkeys of their own, so the id from before it
		// cannot be used any more.
		ids = HotkeysNamed("libvek.show_scene_item.Bound");
		ASSERT_EQ(ids.size(), 1u);
		VEKDataArray bound(vek_hotkey_save(ids[0]), VEKTakeRef());
		ASSERT_EQ(vek_data_array_count(bound), 1u);
		VEKData first(vek_data_array_item(bound, 0), VEKTakeRef());
		EXPECT_STREQ(vek_data_get_string(first, "key"), "VEK_KEY_F6");
	}
	RestoreDefaultCollection(main, dir);
}

/* The scene the window put on the program. */
std::string ProgramScene(VEKBasic *main)
{
	// Holds a reference while the name is read; an empty string when there is no program scene.
	VEKSource program = main->GetProgramSource();
	return program ? vek_source_get_name(program) : "";
}

/* The scene the program transition shows, or "" for black. */
std::string ProgramShows()
{
	// Output channel 0 carries the program's transition; what that transition shows is the picture
	// that goes out.
	VEKSource transition(vek_get_output_source(0), VEKTakeRef());
	VEKSource shown(vek_transition_get_active_source(transition), VEKTakeRef());
	return shown ? vek_source_get_name(shown) : "";
}

/* Until the last transition fully stopped and an override went back. */
void WaitForTransitionEnd(VEKBasic *main)
{
	// The outcome of the wait is not returned: after ten seconds the test goes on, and its next
	// check shows what went wrong.
	QTest::qWaitFor(
	    [main] {
		    return main->ui->transitions->isEnabled() &&
			   !main->Studio().OverridingTransition();
	    },
	    10000);
}

// Injects the press of a key without modifiers, then delivers the events posted to the window,
// where a hotkey's action may be waiting.
void PressKey(vek_key_t key)
{
	vek_key_combination_t combination = {0, key};
	vek_hotkey_inject_event(combination, true);
	QCoreApplication::sendPostedEvents();
}

// Uses the same two presets in both modes, a cut on F11 and a fade to black on F12, to show that
// they act on the program in studio mode alone.
TEST_F(MainWindowTest, QuickTransitionsRunInStudioModeOnly)
{
	const std::string quick = ",\"quick_transitions\": [" +
				  QuickEntry("Cut", 300, "VEK_KEY_F11", 1, false) + "," +
				  QuickEntry("Fade", 100, "VEK_KEY_F12", 2, true) + "]";
	LoadCollectionText(main, dir, ThreeScenes(quick));
	ASSERT_EQ(main->Quick().List().size(), 2u);

	/* Normal mode: the hotkey leaves the program alone. */
	main->SetCurrentScene(VEKSource(vek_get_source_by_name("B"), VEKTakeRef()), true);
	const std::string before = ProgramShows();
	ASSERT_FALSE(before.empty());
	PressKey(VEK_KEY_F12);
	// Gives a transition the chance to start before the comparison; without it the check could
	// pass simply because nothing had run yet.
	QCoreApplication::processEvents();
	EXPECT_EQ(ProgramShows(), before);

	main->SetPreviewProgramMode(true);
	// Puts A in the preview while the program still has B, so that the cut has something to bring
	// over.
	main->SetCurrentScene(VEKSource(vek_get_source_by_name("A"), VEKTakeRef()), false);
	PressKey(VEK_KEY_F11);
	EXPECT_TRUE(QTest::qWaitFor([] { return ProgramScene(main) == "A"; }, 10000))
	    << ProgramScene(main);
	// The next transition is started only after this one has fully stopped, so that the two cannot
	// run into each other.
	WaitForTransitionEnd(main);

	/* Fade to black by its button, then back to the scene. */
	QPushButton *black = nullptr;
	for (auto *button : main->Studio().ProgramOptions()->findChildren<QPushButton *>())
		if (button->property("id").toInt() == 2)
			black = button;
	ASSERT_NE(black, nullptr);
	EXPECT_EQ(black->text(), "Fade to Black (100ms)");
	/* The signal, as a click outside the button's menu area gives; the
	 * fade remembers the scene it was headed for, the preview's. */
	const std::string headedFor = CurrentSceneName(main).toStdString();
	emit black->clicked(false);
	EXPECT_TRUE(QTest::qWaitFor(
	    [] {
		    // Both conditions are needed: a finished transition alone could still show a scene,
		    // and an empty source alone could be seen before the fade has ended.
		    VEKSource t(vek_get_output_source(0), VEKTakeRef());
		    return vek_transition_get_time(t) >= 1.0f && ProgramShows().empty();
	    },
	    10000))
	    << ProgramShows();
	WaitForTransitionEnd(main);
	// The same button pressed while the program is black leads back to the remembered scene.
	emit black->clicked(false);
	EXPECT_TRUE(QTest::qWaitFor([&] { return ProgramShows() == headedFor; }, 10000))
	    << ProgramShows();
	WaitForTransitionEnd(main);

	main->SetPreviewProgramMode(false);
	RestoreDefaultCollection(main, dir);
}

/* The script log lines the host hands out, from any thread. */
struct ScriptLines {
	// Guards lines, since a script may log from another thread while the test takes what has
	// arrived so far.
	std::mutex mutex;
	std::vector<std::string> lines;
	// Static, so that it fits the plain function pointer of the log callback; the object comes
	// back through param. The message is copied while the lock is held.
	static void Add(void *param, vek_script_t *, int, const char *message)
	{
		auto *self = static_cast<ScriptLines *>(param);
		std::lock_guard<std::mutex> lock(self->mutex);
		self->lines.push_back(message);
	}
	// Hands over the lines and leaves the list empty, so each call gives only what was logged
	// since the one before.
	std::vector<std::string> Take()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return std::exchange(lines, {});
	}
};

/* A Lua and a Python script reach the window's scenes, transitions and
 * collection saves through the front-end functions. */
TEST_F(MainWindowTest, ScriptsReachScenesTransitionsAndCollectionSaves)
{
	LoadCollectionText(main, dir, ThreeScenes(""));
	ASSERT_EQ(SceneListNames(main), QStringList({"A", "B", "C"}));
	// Read from the window's own list, so the scripts' output is compared with the transitions
	// that are really there.
	QStringList transitions;
	for (int i = 0; i < main->ui->transitions->count(); i++)
		transitions << main->ui->transitions->itemText(i);
	const int duration = main->Transitions().Duration();

	ScriptLines log;
	// Set before any script runs, or the lines of script_load would be missed. It points to a
	// local object and is taken back at the end.
	vek_scripting_set_log_callback(ScriptLines::Add, &log);
	// Keeps Python from writing its compiled files next to the script.
	setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
	ASSERT_TRUE(vek_scripting_load());
	ASSERT_TRUE(vek_scripting_load_python(""));

	fs::path folder = dir->path / "scripts";
	fs::create_directories(folder);
	// Lua counts from 1, so scenes[2] is B. The duration is given as text, which must leave the
	// window's duration as it was.
	WriteText(folder / "front.lua", R"(
function script_load(settings)
	print("scenes " .. table.concat(veklua.vek_frontend_get_scene_names(), ","))
	local names = {}
	local list = veklua.vek_frontend_get_transitions()
	for _, t in ipairs(list) do names[#names + 1] = veklua.vek_source_get_name(t) end
	veklua.source_list_release(list)
	print("transitions " .. table.concat(names, ","))
	local scenes = veklua.vek_frontend_get_scenes()
	veklua.vek_frontend_set_current_scene(scenes[2])
	veklua.source_list_release(scenes)
	veklua.vek_frontend_set_transition_duration("900")
	veklua.vek_frontend_add_save_callback(function(data, saving)
		print("lua save " .. tostring(saving))
	end)
end
)");
	// Python counts from 0, so the same index means C here. It prints the current scene before it
	// switches, which shows whether the Lua script's change has arrived.
	WriteText(folder / "front.py", R"(
import vekpython as v
def saved(data, saving):
	print('py save ' + str(saving))
def script_load(settings):
	print('scenes ' + ','.join(v.vek_frontend_get_scene_names()))
	print('transitions ' + ','.join(v.vek_source_get_name(t) for t in v.vek_frontend_get_transitions()))
	scene = v.vek_frontend_get_current_scene()
	print('current ' + v.vek_source_get_name(scene))
	v.vek_source_release(scene)
	scenes = v.vek_frontend_get_scenes()
	v.vek_frontend_set_current_scene(scenes[2])
	v.source_list_release(scenes)
	v.vek_frontend_add_save_callback(saved)
)");
	WriteText(folder / "flush.lua", "");

	const std::string names = "transitions " + transitions.join(",").toStdString();
	vek_script_t *lua = vek_script_create((folder / "front.lua").c_str(), nullptr);
	// The switch may reach the window only after the script has been created, so wait for it. The
	// Python script is started after that, so that it finds B as the current scene.
	ASSERT_TRUE(QTest::qWaitFor([] { return CurrentSceneName(main) == "B"; }, 10000));
	EXPECT_EQ(main->Transitions().Duration(), duration);
	vek_script_t *python = vek_script_create((folder / "front.py").c_str(), nullptr);
	ASSERT_TRUE(QTest::qWaitFor([] { return CurrentSceneName(main) == "C"; }, 10000));
	// This also empties the log, so only the save callbacks' lines are seen below.
	EXPECT_EQ(log.Take(), (std::vector<std::string>{"scenes A,B,C", names, "scenes A,B,C",
							names, "current B"}));

	/* The save callbacks are registered by the host's worker: a reload
	 * returns once it ran. */
	vek_script_t *flush = vek_script_create((folder / "flush.lua").c_str(), nullptr);
	ASSERT_TRUE(vek_script_reload(flush));
	// A load calls each script's callback with saving false and the save after it with true, which
	// makes four lines in all.
	LoadCollectionText(main, dir, ThreeScenes(""));
	main->SaveProjectNow();
	std::vector<std::string> calls = log.Take();
	// The order in which the two scripts are called is not part of the test. Lua prints the flag
	// in small letters, Python with a capital.
	std::sort(calls.begin(), calls.end());
	EXPECT_EQ(calls, (std::vector<std::string>{"lua save false", "lua save true",
						   "py save False", "py save True"}));

	/* Unloaded: the next save takes the hooks out without calling them. */
	vek_script_destroy(lua);
	vek_script_destroy(python);
	main->SaveProjectNow();
	main->SaveProjectNow();
	EXPECT_TRUE(log.Take().empty());

	// The last script goes before scripting itself is unloaded, and the log callback after that,
	// while the object it points to still exists.
	vek_script_destroy(flush);
	vek_scripting_unload();
	vek_scripting_set_log_callback(nullptr, nullptr);
	RestoreDefaultCollection(main, dir);
}

} // namespace
