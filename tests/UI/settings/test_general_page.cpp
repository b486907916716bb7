/* The General page over the running main window: each control's key, what
 * a save writes, the multiview layouts, the theme and language lists. */

#include "main_window_fixture.hpp"

#include "app-core/launch-options.hpp"
#include "main-window/main-window-form.hpp"
#include "modal_answers.hpp"
#include "scene-editing/multiview.hpp"
#include "scene-editing/projector.hpp"
#include "settings/settings-dialog.hpp"
#include "settings/general-page.hpp"
#include "ui_VEKBasicSettings.h"

#include <util/config-file.h>

#include <QDialogButtonBox>

#include <atomic>
#include <fstream>

namespace
{

enum class File { Global, Profile };

// Ties a check box to its place in the configuration. The box is a pointer to member, so the table
// can exist before any dialog does and be applied to each one opened. Rows that name no file
// belong to the global configuration.
struct GeneralKey {
	QCheckBox *Ui::VEKBasicSettings::*box;
	const char *section;
	const char *key;
	File file = File::Global;
};

using U = Ui::VEKBasicSettings;
// Tests that walk this table set and expect values by row position, so a new row is covered as
// soon as it is added, with no change to the loops.
const GeneralKey kKeys[] = {
    {&U::enableAutoUpdates, "General", "EnableAutoUpdates"},
    {&U::openStatsOnStartup, "General", "OpenStatsOnStartup", File::Profile},
    {&U::recordWhenStreaming, "BasicWindow", "RecordWhenStreaming"},
    {&U::keepRecordStreamStops, "BasicWindow", "KeepRecordingWhenStreamStops"},
    {&U::replayWhileStreaming, "BasicWindow", "ReplayBufferWhileStreaming"},
    {&U::keepReplayStreamStops, "BasicWindow", "KeepReplayBufferStreamStops"},
    {&U::systemTrayEnabled, "BasicWindow", "SysTrayEnabled"},
    {&U::systemTrayWhenStarted, "BasicWindow", "SysTrayWhenStarted"},
    {&U::systemTrayAlways, "BasicWindow", "SysTrayMinimizeToTray"},
    {&U::saveProjectors, "BasicWindow", "SaveProjectors"},
    {&U::closeProjectors, "BasicWindow", "CloseExistingProjectors"},
    {&U::snappingEnabled, "BasicWindow", "SnappingEnabled"},
    {&U::screenSnapping, "BasicWindow", "ScreenSnapping"},
    {&U::centerSnapping, "BasicWindow", "CenterSnapping"},
    {&U::sourceSnapping, "BasicWindow", "SourceSnapping"},
    {&U::warnBeforeStreamStart, "BasicWindow", "WarnBeforeStartingStream"},
    {&U::previewSpacingHelpers, "BasicWindow", "SpacingHelpersEnabled"},
    {&U::warnBeforeStreamStop, "BasicWindow", "WarnBeforeStoppingStream"},
    {&U::warnBeforeRecordStop, "BasicWindow", "WarnBeforeStoppingRecord"},
    {&U::hideProjectorCursor, "BasicWindow", "HideProjectorCursor"},
    {&U::projectorAlwaysOnTop, "BasicWindow", "ProjectorAlwaysOnTop"},
    {&U::overflowHide, "BasicWindow", "OverflowHidden"},
    {&U::overflowAlwaysVisible, "BasicWindow", "OverflowAlwaysVisible"},
    {&U::overflowSelectionHide, "BasicWindow", "OverflowSelectionHidden"},
    {&U::previewSafeAreas, "BasicWindow", "ShowSafeAreas"},
    {&U::automaticSearch, "General", "AutomaticCollectionSearch"},
    {&U::doubleClickSwitch, "BasicWindow", "TransitionOnDoubleClick"},
    {&U::studioPortraitLayout, "BasicWindow", "StudioPortraitLayout"},
    {&U::prevProgLabelToggle, "BasicWindow", "StudioModeLabels"},
    {&U::multiviewMouseSwitch, "BasicWindow", "MultiviewMouseSwitch"},
    {&U::multiviewDrawNames, "BasicWindow", "MultiviewDrawNames"},
    {&U::multiviewDrawAreas, "BasicWindow", "MultiviewDrawAreas"},
};

// Compares just the first ten characters, the length of the prefix, so each key that starts this
// way counts as a warning, whatever follows.
bool IsWarning(const GeneralKey &k)
{
	return strncmp(k.key, "WarnBefore", 10) == 0;
}

/* Puts a data folder of the test's own in place of the program's for its
 * life: the program's files linked, themes added and locale.ini replaced or
 * left out. */
class DataOverlay
{
	// The first is the path the program reads its data from, the second is where its own entry
	// waits until the destructor puts it back.
	fs::path root, saved;

      public:
	DataOverlay(const fs::path &suiteDir, const std::vector<std::string> &extraThemes,
		    const char *localeList)
	    : root(suiteDir / "data"), saved(suiteDir / "data.program")
	{
		// The entry is a symbolic link, so the rename moves the link and leaves its target
		// untouched. It has to go first to free the name, and read_symlink then finds the target
		// under the new one.
		fs::rename(root, saved);
		fs::path program = fs::read_symlink(saved);
		// Real directories, not links, so that files added below land in the test's folder and not
		// in the program's.
		fs::create_directories(root / "vek-studio/themes");
		for (const auto &entry : fs::directory_iterator(program))
			if (entry.path().filename() != "vek-studio")
				fs::create_directory_symlink(entry.path(),
							     root / entry.path().filename());
		for (const auto &entry : fs::directory_iterator(program / "vek-studio")) {
			std::string name = entry.path().filename();
			// These two are not linked whole: themes becomes a folder of its own with each file
			// linked, and locale.ini exists only if the caller gives its text.
			if (name != "themes" && name != "locale.ini")
				fs::create_symlink(entry.path(), root / "vek-studio" / name);
		}
		for (const auto &entry : fs::directory_iterator(program / "vek-studio/themes"))
			fs::create_symlink(entry.path(),
					   root / "vek-studio/themes" / entry.path().filename());
		// The names given must not match a theme linked above, because opening a link for writing
		// would overwrite the file it points to.
		for (const std::string &theme : extraThemes)
			std::ofstream(root / "vek-studio/themes" / theme) << "QWidget {}\n";
		if (localeList)
			std::ofstream(root / "vek-studio/locale.ini") << localeList;
	}
	~DataOverlay()
	{
		// Removes the links without following them, so the program's files stay. It must come
		// before the rename, which cannot put the link back over a directory.
		fs::remove_all(root);
		fs::rename(saved, root);
	}
};

struct GeneralPageTest : MainWindowTest {
	// The dialog shows the configuration as it stands when opened, so keys have to be set before
	// this call. The caller owns the dialog although the main window is its parent; deleting it
	// first takes it off the parent.
	static std::unique_ptr<VEKBasicSettings> Open()
	{
		auto dialog = std::make_unique<VEKBasicSettings>(main, main);
		dialog->show();
		return dialog;
	}

	static config_t *Config(const GeneralKey &k)
	{
		return k.file == File::Profile ? main->GetProfileConfig() : App()->GlobalConfig();
	}

	// Clicks the real button, so the dialog's own handling runs. The button must be one the box
	// contains, as button() gives null for others.
	static void Press(VEKBasicSettings *d, QDialogButtonBox::StandardButton which)
	{
		d->ui->buttonBox->button(which)->click();
	}

	// The role decides what is collected: DisplayRole gives the texts a user reads, UserRole the
	// values that are stored.
	static QStringList Items(QComboBox *list, int role)
	{
		QStringList items;
		for (int i = 0; i < list->count(); i++)
			items << list->itemData(i, role).toString();
		return items;
	}

	// Removes the values instead of writing defaults, so that config_has_user_value afterwards
	// tells only what a save wrote.
	static void ClearKeys()
	{
		for (const GeneralKey &k : kKeys)
			config_remove_value(Config(k), k.section, k.key);
		config_remove_value(App()->GlobalConfig(), "BasicWindow", "SnapDistance");
		config_remove_value(App()->GlobalConfig(), "BasicWindow", "MultiviewLayout");
		config_remove_value(main->GetProfileConfig(), "SimpleOutput", "RecRB");
	}

	// Removing keys does not undo what a save already applied to the running window, so the
	// projectors, both preview guides and the restart request are reset by hand.
	void TearDown() override
	{
		ClearKeys();
		config_remove_value(App()->GlobalConfig(), "General", "Language");
		config_remove_value(App()->GlobalConfig(), "General", "CurrentTheme3");
		LaunchOptions.restart = false;
		main->Projectors().ClearProjectors();
		main->MainView().SetSafeAreasShown(false);
		main->MainView().SetSpacingHelpersShown(true);
	}
};

TEST_F(GeneralPageTest, EachControlLoadsAndSavesItsKey)
{
	/* Alternating values, so no control can pass by showing its default. */
	int i = 0;
	// Rows alternate from true: row 0 is stored as true, row 1 as false. The loops below restart
	// the count at 0 and rely on the same order.
	for (const GeneralKey &k : kKeys)
		config_set_bool(Config(k), k.section, k.key, i++ % 2 == 0);
	config_set_double(App()->GlobalConfig(), "BasicWindow", "SnapDistance", 12.5);
	/* The two replay boxes are usable only with the replay buffer on. */
	config_set_bool(main->GetProfileConfig(), "SimpleOutput", "RecRB", true);

	auto d = Open();
	i = 0;
	for (const GeneralKey &k : kKeys) {
		QCheckBox *box = d->ui.get()->*k.box;
		EXPECT_EQ(box->isChecked(), i++ % 2 == 0) << k.key;
		// Flips each box once, so that every key must change. click() does nothing on a disabled
		// box, so one greyed out at its turn would keep its value and fail the comparison after
		// the save.
		box->click();
	}
	EXPECT_DOUBLE_EQ(d->ui->snapDistance->value(), 12.5);
	d->ui->snapDistance->setValue(20.0);
	EXPECT_TRUE(d->General().Changed());
	Press(d.get(), QDialogButtonBox::Apply);

	i = 0;
	// The expected values are now inverted: row 0 was loaded as true and clicked, so it must be
	// saved as false.
	for (const GeneralKey &k : kKeys)
		EXPECT_EQ(config_get_bool(Config(k), k.section, k.key), i++ % 2 != 0) << k.key;
	EXPECT_DOUBLE_EQ(config_get_double(App()->GlobalConfig(), "BasicWindow", "SnapDistance"),
			 20.0);
	// Each of these keys is looked up in the file it does not belong to, which shows that the save
	// did not write it to both.
	EXPECT_FALSE(
	    config_has_user_value(main->GetProfileConfig(), "General", "EnableAutoUpdates"));
	EXPECT_FALSE(config_has_user_value(App()->GlobalConfig(), "General", "OpenStatsOnStartup"))
	    << "the statistics key lives in the profile";
	/* The preview follows its two guides at once. */
	EXPECT_EQ(main->MainView().SafeAreasShown(), d->ui->previewSafeAreas->isChecked());
	EXPECT_EQ(main->MainView().SpacingHelpersShown(),
		  d->ui->previewSpacingHelpers->isChecked());
}

TEST_F(GeneralPageTest, OnlyEditedControlsAreWrittenAndTheWarningsAlways)
{
	// Starts with no stored values, since a leftover key would look like one written by this save.
	ClearKeys();
	auto d = Open();
	d->ui->centerSnapping->click();
	Press(d.get(), QDialogButtonBox::Apply);
	for (const GeneralKey &k : kKeys) {
		// One box was clicked, so only its key may appear, together with the warning keys, which
		// are written without having been edited.
		bool written = k.box == &U::centerSnapping || IsWarning(k);
		EXPECT_EQ(config_has_user_value(Config(k), k.section, k.key), written) << k.key;
	}
	for (const char *key : {"SnapDistance", "MultiviewLayout"})
		EXPECT_FALSE(config_has_user_value(App()->GlobalConfig(), "BasicWindow", key))
		    << key;
	for (const char *key : {"Language", "CurrentTheme3"})
		EXPECT_FALSE(config_has_user_value(App()->GlobalConfig(), "General", key)) << key;
}

TEST_F(GeneralPageTest, MultiviewLayoutStoresTheItemsValue)
{
	// List position and stored value differ for some layouts, so saving the index would be wrong.
	// In the first row a stored 0 shows index 0, and picking index 4 must save 5; in the second a
	// stored 5 shows index 4, and picking index 5 must save 4.
	const struct {
		int stored;
		int shownIndex;
		int pick; /* -1: leave the list as loaded */
		int saved;
	} cases[] = {
	    {0, 0, 4, 5}, /* the 18-scene layout */
	    {5, 4, 5, 4}, /* the extended one */
	    {9, 9, 0, 0},
	    {42, -1, -1, 42}, /* no match: nothing selected, nothing written */
	};
	for (const auto &c : cases) {
		config_set_int(App()->GlobalConfig(), "BasicWindow", "MultiviewLayout", c.stored);
		auto d = Open();
		QComboBox *list = d->ui->multiviewLayout;
		ASSERT_EQ(list->count(), 10);
		EXPECT_EQ(list->currentIndex(), c.shownIndex) << c.stored;
		if (c.pick >= 0)
			list->setCurrentIndex(c.pick);
		// An unrelated edit gives the save something to do even where the layout is left alone, so
		// the 42 that remains has been through a real save.
		d->ui->centerSnapping->click();
		Press(d.get(), QDialogButtonBox::Ok);
		EXPECT_EQ(config_get_int(App()->GlobalConfig(), "BasicWindow", "MultiviewLayout"),
			  c.saved)
		    << c.stored;
	}
}

TEST_F(GeneralPageTest, ThemesListUserFilesFirstAndPreviewUntilCancel)
{
	const std::string before = App()->CurrentTheme();
	fs::path userThemes = dir->path / "cfg/Devud/themes";
	fs::create_directories(userThemes);
	std::ofstream(userThemes / "Mine.qss") << "QWidget {}\n";
	// Adds a program theme called Default, which the list must leave out, and provides no
	// locale.ini, as languages play no part here.
	DataOverlay data(dir->path, {"Default.qss"}, nullptr);
	// The program's theme is shown under a composed label while its stored value stays plain Rira,
	// so texts and values are checked separately.
	const QString rira = "Rira " + QTStr("Default");
	{
		auto d = Open();
		QComboBox *list = d->ui->theme;
		EXPECT_EQ(Items(list, Qt::DisplayRole).first(), "Mine");
		EXPECT_TRUE(Items(list, Qt::DisplayRole).contains(rira));
		EXPECT_TRUE(Items(list, Qt::DisplayRole).contains("System"));
		EXPECT_FALSE(Items(list, Qt::UserRole).contains("Default"));
		EXPECT_EQ(list->currentData().toString().toStdString(), before);

		int system = list->findData("System");
		// Picks a theme other than the current one, because previewing the same theme would change
		// nothing: System normally, Rira if System is already in use.
		int other = before == "System" ? list->findData("Rira") : system;
		ASSERT_GE(other, 0);
		list->setCurrentIndex(other);
		// Selecting from code does not emit activated, which Qt sends only for a user's choice, so
		// the test sends it to start the preview.
		emit list->activated(other);
		EXPECT_EQ(App()->CurrentTheme(), list->itemData(other).toString().toStdString());
		EXPECT_FALSE(
		    config_has_user_value(App()->GlobalConfig(), "General", "CurrentTheme3"))
		    << "previewing writes nothing";
		// Cancel has to bring back the theme that was in use before the preview, with no stored
		// key to rely on.
		Press(d.get(), QDialogButtonBox::Cancel);
		EXPECT_EQ(App()->CurrentTheme(), before);
	}

	/* A user Rira hides the program's. */
	std::ofstream(userThemes / "Rira.qss") << "QWidget {}\n";
	// A new dialog is needed for the list to take in the file just added.
	auto d = Open();
	QStringList texts = Items(d->ui->theme, Qt::DisplayRole);
	EXPECT_EQ(texts.count("Rira"), 1);
	EXPECT_FALSE(texts.contains(rira));
	// The value must also occur once, since two entries storing the same name could not be told
	// apart after a save.
	EXPECT_EQ(Items(d->ui->theme, Qt::UserRole).count("Rira"), 1);
	d.reset();
	fs::remove_all(userThemes);
}

/* Through the window's menu entry: the dialog's OK, then the window's own
 * question; No keeps the program running and forgets the request. */
TEST_F(GeneralPageTest, ANewLanguageAsksForARestart)
{
	DataOverlay data(dir->path, {}, "[en-US]\nName=English\n[de-DE]\nName=Deutsch\n");
	// Recorded while the restart question is open, because answering No clears the flag before the
	// test can look at it from outside.
	bool requested = false;
	{
		// One answer per expected dialog, in order: the settings dialog, then the restart
		// question. After the menu entry returns, both steps must be used up and no further dialog
		// may have appeared.
		ModalAnswers answers{
		    [&](QDialog *dialog) {
			    auto *d = qobject_cast<VEKBasicSettings *>(dialog);
			    if (!d) {
				    // Closes a dialog of the wrong kind, so that its modal loop ends and the test
				    // is not left waiting.
				    dialog->reject();
				    return;
			    }
			    QComboBox *list = d->ui->language;
			    EXPECT_TRUE(list->isEnabled());
			    // Deutsch comes first although the file names en-US first, so the list does not
			    // simply follow the file's order.
			    EXPECT_EQ(Items(list, Qt::DisplayRole),
				      (QStringList{"Deutsch", "English"}));
			    EXPECT_EQ(list->currentData().toString(), "en-US");
			    list->setCurrentIndex(list->findData("de-DE"));
			    Press(d, QDialogButtonBox::Ok);
		    },
		    [&](QDialog *dialog) {
			    requested = LaunchOptions.restart;
			    ModalAnswers::Press(QTStr("No"))(dialog);
		    }};
		main->ui->action_Settings->trigger();
		EXPECT_TRUE(answers.steps.empty());
		EXPECT_EQ(answers.unexpected, 0);
		ASSERT_EQ(answers.titles.size(), 2);
		EXPECT_EQ(answers.titles[1], QTStr("Restart"));
	}
	// No refuses only the restart: the new language is already saved and waits for the next start.
	EXPECT_STREQ(config_get_string(App()->GlobalConfig(), "General", "Language"), "de-DE");
	EXPECT_TRUE(requested);
	EXPECT_FALSE(LaunchOptions.restart);
	EXPECT_TRUE(main->isVisible());
}

// The parameter is the counter handed over at registration, so it must outlive that registration.
void CountGeneralFrames(void *param, video_data *)
{
	++*static_cast<std::atomic<int> *>(param);
}

/* A running output leaves the language alone until the next start; the
 * rest of the page stays editable. */
TEST_F(GeneralPageTest, ARunningOutputLocksOnlyTheLanguageList)
{
	DataOverlay data(dir->path, {}, "[en-US]\nName=English\n[de-DE]\nName=Deutsch\n");
	std::atomic<int> frames{0};
	// Registering a raw video callback stands in for a running output and must precede the dialog,
	// which is expected to show the lock as soon as it opens.
	ASSERT_TRUE(vek_add_raw_video_callback(nullptr, CountGeneralFrames, &frames));
	{
		auto d = Open();
		EXPECT_FALSE(d->ui->language->isEnabled());
		// The languages are still listed; the list is locked, not emptied.
		EXPECT_EQ(d->ui->language->count(), 2);
		for (QWidget *w : std::initializer_list<QWidget *>{
			 d->ui->theme, d->ui->multiviewLayout, d->ui->snapDistance,
			 d->ui->centerSnapping, d->ui->multiviewDrawNames})
			EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
	}
	// Has to happen before the counter goes out of scope, since the callback writes to it. The
	// next dialog then finds no output running and unlocks the list.
	vek_remove_raw_video_callback(CountGeneralFrames, &frames);
	auto d = Open();
	EXPECT_TRUE(d->ui->language->isEnabled());
}

/* The labels of a multiview are made afresh on each rebuild, so their
 * creations count the rebuilds. */
TEST_F(GeneralPageTest, DrawNamesAloneRebuildsAnOpenMultiviewOnce)
{
	VEKProjector *projector =
	    main->Projectors().LaunchProjector(nullptr, -1, ProjectorType::Multiview);
	ASSERT_NE(projector, nullptr);
	// A rebuild makes one label per source and two more: with 3 sources, 5 labels.
	const int labels = 2 + projector->GetMultiview()->SourceCount();
	// Starts after the projector is open, so the labels of its first build are not counted.
	LogCapture log;
	// Gives the total since the capture began, so a second rebuild would show as twice the
	// expected number.
	auto rebuilt = [&] {
		int created = 0;
		for (const std::string &line : log.Starting("private source '"))
			created += line.find("(text_gdiplus) created") != std::string::npos;
		return created;
	};
	{
		auto d = Open();
		d->ui->multiviewDrawNames->click();
		// The click alone must not touch the open multiview; only the save may rebuild it.
		EXPECT_EQ(rebuilt(), 0);
		Press(d.get(), QDialogButtonBox::Ok);
	}
	EXPECT_EQ(rebuilt(), labels);
	main->Projectors().ClearProjectors();
}

TEST_F(GeneralPageTest, OpenProjectorsFollowTheCursorAndStackingKeys)
{
	// The second argument makes the difference: -1 gives a projector in a window, 0 a fullscreen
	// one. The stacking key is checked on the first, the cursor key on the second.
	VEKProjector *windowed =
	    main->Projectors().LaunchProjector(nullptr, -1, ProjectorType::Preview);
	VEKProjector *fullscreen =
	    main->Projectors().LaunchProjector(nullptr, 0, ProjectorType::Preview);
	ASSERT_NE(windowed, nullptr);
	ASSERT_NE(fullscreen, nullptr);
	bool onTop = false, hidden = false;
	{
		auto d = Open();
		d->ui->projectorAlwaysOnTop->click();
		d->ui->hideProjectorCursor->click();
		// Read after the clicks, so these are the new settings. The window must still differ from
		// them before OK and match them afterwards.
		onTop = d->ui->projectorAlwaysOnTop->isChecked();
		hidden = d->ui->hideProjectorCursor->isChecked();
		EXPECT_NE(windowed->windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop)
		    << "nothing changes before the save";
		Press(d.get(), QDialogButtonBox::Ok);
	}
	EXPECT_EQ(windowed->windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
	EXPECT_EQ(fullscreen->cursor().shape(), hidden ? Qt::BlankCursor : Qt::ArrowCursor);
	main->Projectors().ClearProjectors();
}

TEST_F(GeneralPageTest, AMissingLocaleListLeavesTheLanguageListOff)
{
	// The null list leaves locale.ini out of the data folder. The dialog must still open, log the
	// reason once and keep the other controls usable.
	DataOverlay data(dir->path, {}, nullptr);
	LogCapture log;
	auto d = Open();
	EXPECT_EQ(d->ui->language->count(), 0);
	EXPECT_FALSE(d->ui->language->isEnabled());
	EXPECT_EQ(log.Count("Settings: no language list: Could not find locale.ini path"), 1);
	EXPECT_TRUE(d->ui->theme->isEnabled());
	// Saves another edit while the language list is empty: the empty list must neither write a
	// Language key nor request a restart.
	d->ui->centerSnapping->click();
	Press(d.get(), QDialogButtonBox::Ok);
	EXPECT_FALSE(config_has_user_value(App()->GlobalConfig(), "General", "Language"));
	EXPECT_FALSE(LaunchOptions.restart);
}

} // namespace
