/* The docks and layout toggles of the running main window, and the
 * profiles' browser cookie stores and the custom browser docks, with a
 * browser module of the test's own loaded into the core or the program's
 * page view. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "xtest_click.hpp"

#include "dialogs/browser-dock.hpp"
#include "dialogs/advanced-audio.hpp"
#include "dialogs/extra-browsers.hpp"
#include "main-window/browser-panel.hpp"
#include "main-window/source-tree.hpp"
#include "main-window/main-window-form.hpp"
#include "platform.hpp"
#include "ui_VEKExtraBrowsers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDockWidget>
#include <QGridLayout>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTextBrowser>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <optional>

namespace
{

// Checks on one running main window how docks are reset, locked, restored and closed, and how
// custom browser docks and cookie stores are kept. The fixture makes extra docks through
// AddExtraDock and remembers them, so that TearDown can delete them and reset the layout for the
// next test. ModalAnswers stands in for the operator at message boxes and has to exist before the
// step that opens one. Cookie and browser tests hold a CookieStores or BrowserDockState, whose
// destructor removes the stores or docks. The window and the global configuration outlive a test,
// so changes to them must be put back.
class WindowLayoutTest : public MainWindowTest
{
      protected:
	// The docks TearDown will delete. A test that deletes one itself must take it out of here
	// first, or it would be deleted twice.
	std::vector<QDockWidget *> added;

	// The order counts: the reset test pairs these docks by index with its list of widths.
	QList<QDockWidget *> MainDocks()
	{
		return {main->ui->scenesDock, main->ui->sourcesDock, main->ui->mixerDock,
			main->ui->transitionsDock, main->ui->controlsDock};
	}

	QDockWidget *Stats() { return main->findChild<QDockWidget *>("statsDock"); }

	QDockWidget *AddExtraDock(const char *title)
	{
		auto *dock = new QDockWidget(title, main);
		// Qt's saveState and restoreState recognise a dock by its object name, so a dock needs one
		// of its own.
		dock->setObjectName(title);
		// The menu action made for the dock is expected to carry this value on.
		dock->setProperty("uuid", QString(title) + "-uuid");
		dock->setWidget(new QWidget(dock));
		main->addDockWidget(Qt::RightDockWidgetArea, dock);
		added.push_back(dock);
		return dock;
	}

	void SetUp() override
	{
		MainWindowTest::SetUp();
		/* The close warning has a test of its own. */
		config_set_bool(App()->GlobalConfig(), "General", "WarnedAboutClosingDocks", true);
	}

	void TearDown() override
	{
		config_remove_value(App()->GlobalConfig(), "General", "WarnedAboutClosingDocks");
		for (QDockWidget *dock : added)
			delete dock;
		added.clear();
		// Unlocked as well, so that the next test starts with docks that can be moved.
		main->ui->lockDocks->setChecked(false);
		/* Every extra dock is gone: the reset prunes them and asks
		 * nothing. */
		main->ui->resetDocks->trigger();
	}
};

TEST_F(WindowLayoutTest, ResetSizesTheMainDocksFromTheWindowWithoutAskingWhenNoExtraDock)
{
	main->showNormal();
	main->resize(1000, 800);
	// The window system applies a resize later, and the expected widths hold only for a window
	// 1000 wide.
	ASSERT_TRUE(QTest::qWaitFor([] { return main->size() == QSize(1000, 800); }, 10000));

	/* The arithmetic alone: contents that could be made no smaller would
	 * hold a dock at their own minimum. */
	QList<QDockWidget *> docks = MainDocks();
	for (QDockWidget *dock : docks)
		dock->widget()->setMinimumSize(1, 1);

	// No answers are prepared: a box that opened would show up in titles and fail the check below.
	ModalAnswers answers({});
	main->ui->resetDocks->trigger();
	QCoreApplication::processEvents();
	EXPECT_EQ(answers.titles.size(), 0);

	// The shares of scenes, sources, mixer, transitions and controls; together they make 1000, the
	// width of the window.
	const int widths[] = {225, 225, 290, 50, 210};
	int total = 0;
	// The layout settles over several events, so the height is waited for before the widths are
	// read.
	EXPECT_TRUE(QTest::qWaitFor([&] { return docks[0]->height() == 180; }, 10000));
	for (int i = 0; i < docks.size(); i++) {
		EXPECT_TRUE(docks[i]->isVisible()) << i;
		/* Qt takes the separators' pixels from the docks in proportion. */
		EXPECT_NEAR(docks[i]->width(), widths[i], widths[i] * 4 / 100 + 1) << i;
		EXPECT_EQ(docks[i]->height(), 180) << i;
		total += docks[i]->width();
	}
	// The four separators between five docks take a little of the 1000 pixels; more than 40 lost
	// would mean a dock came out too narrow.
	EXPECT_GT(total, 960);
	EXPECT_TRUE(Stats()->isHidden());
	EXPECT_TRUE(Stats()->isFloating());
}

TEST_F(WindowLayoutTest, ResetAsksForExtraDocksAndOnYesHidesThemFloatingAtTheCentre)
{
	QDockWidget *extra = AddExtraDock("Extra");
	QAction *action = main->Layout().AddDockWidget(extra);
	EXPECT_EQ(action->text(), "Extra");
	EXPECT_EQ(action->property("uuid").toString(), "Extra-uuid");
	EXPECT_TRUE(action->isCheckable());
	EXPECT_TRUE(main->ui->menuDocks->actions().contains(action));
	extra->show();
	QCoreApplication::processEvents();
	// Taken after the events have run, so that it is the settled geometry the answer No must
	// preserve.
	const QRect before = extra->geometry();

	{
		ModalAnswers answers({ModalAnswers::Press(QTStr("No"))});
		main->ui->resetDocks->trigger();
		EXPECT_EQ(answers.titles, QStringList({"Reset the layout?"}));
	}
	EXPECT_TRUE(extra->isVisible());
	EXPECT_FALSE(extra->isFloating());
	EXPECT_EQ(extra->geometry(), before);

	{
		ModalAnswers answers({ModalAnswers::Press(QTStr("Yes"))});
		main->ui->resetDocks->trigger();
		EXPECT_EQ(answers.titles.size(), 1);
	}
	EXPECT_TRUE(extra->isHidden());
	EXPECT_TRUE(extra->isFloating());
	EXPECT_FALSE(action->isChecked());
	// The two centres are made to meet. With the frame at (100, 50), a window of 1000x800 and a
	// dock of 200x100, the position is 100 + 499 - 99 = 500 and 50 + 399 - 49 = 400.
	EXPECT_EQ(extra->pos(),
		  main->frameGeometry().topLeft() + main->rect().center() - extra->rect().center());
	EXPECT_TRUE(Stats()->isHidden());
	EXPECT_TRUE(Stats()->isFloating());

	/* The menu entry and the dock follow each other. */
	action->setChecked(true);
	EXPECT_TRUE(extra->isVisible());
	extra->close();
	EXPECT_FALSE(action->isChecked());
}

TEST_F(WindowLayoutTest, LockFixesEveryDockAndUnlockLeavesTheMainDocksUnclosable)
{
	main->ui->lockDocks->setChecked(true);
	// Added while the lock is on: a dock that comes later has to take the lock over from the menu
	// entry's state.
	QDockWidget *extra = AddExtraDock("Locked");
	main->Layout().AddDockWidget(extra);
	EXPECT_EQ(extra->features(), QDockWidget::NoDockWidgetFeatures);
	for (QDockWidget *dock : MainDocks())
		EXPECT_EQ(dock->features(), QDockWidget::NoDockWidgetFeatures);
	EXPECT_EQ(Stats()->features(), QDockWidget::NoDockWidgetFeatures);

	main->ui->lockDocks->setChecked(false);
	// The extra docks and the stats dock get all three features back, while the main docks below
	// come back without the closable one.
	const auto all = QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
			 QDockWidget::DockWidgetFloatable;
	EXPECT_EQ(extra->features(), all);
	EXPECT_EQ(Stats()->features(), all);
	for (QDockWidget *dock : MainDocks())
		EXPECT_EQ(dock->features(),
			  QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
}

TEST_F(WindowLayoutTest, DestroyedDockLeavesTheListAtTheNextAddResetOrLock)
{
	// Three operations that go through the list of extra docks; after any of them no entry of a
	// destroyed dock may remain.
	const std::function<void()> walks[] = {
	    [this] { main->Layout().AddDockWidget(AddExtraDock("Next")); },
	    [] { main->ui->resetDocks->trigger(); },
	    [] { main->ui->lockDocks->toggle(); },
	};
	// A reference, so the sizes and entries read below are the list as it stands at that moment.
	const auto &extraDocks = main->Layout().ExtraDocks();
	for (const auto &walk : walks) {
		/* Only dead entries before this round, which the add prunes: a
		 * live one would make the reset ask. */
		for (QDockWidget *dock : added)
			delete dock;
		added.clear();
		QDockWidget *gone = AddExtraDock("Gone");
		main->Layout().AddDockWidget(gone);
		// Deleted by hand on the next line, so it must leave the list that TearDown and the next
		// round delete from.
		added.erase(std::find(added.begin(), added.end(), gone));
		delete gone;
		// Destroying a dock does not shorten the list by itself: the entry stays as a null
		// QPointer until a walk drops it.
		ASSERT_EQ(extraDocks.size(), 1u);
		ModalAnswers answers({});
		walk();
		for (const QPointer<QDockWidget> &dock : extraDocks)
			EXPECT_FALSE(dock.isNull());
		// With only a dead entry in the list the reset has no extra dock to ask about.
		EXPECT_EQ(answers.titles.size(), 0);
	}
}

/* Start-up's restore: the saved arrangement when it reads, else the default
 * one without asking, even with an extra dock; then the saved lock, which an
 * old installation's first start drops once. */
TEST_F(WindowLayoutTest, RestoreTakesTheSavedStateElseResetsThenAppliesTheSavedLock)
{
	config_t *global = App()->GlobalConfig();
	const std::pair<const char *, const char *> keys[] = {{"BasicWindow", "DockState"},
							      {"BasicWindow", "DocksLocked"},
							      {"General", "Pre23Defaults"},
							      {"General", "ResetDockLock23"}};
	// An empty optional marks a key without a user value. Such a key is removed again at the end;
	// writing its default back would turn it into a user value.
	std::vector<std::optional<std::string>> saved;
	for (const auto &[section, name] : keys) {
		const char *value = config_get_string(global, section, name);
		saved.push_back(config_has_user_value(global, section, name) && value
					? std::optional<std::string>(value)
					: std::nullopt);
	}

	QDockWidget *mixer = main->ui->mixerDock;
	mixer->hide();
	// Saved while the mixer is hidden, so a hidden mixer after a restore shows that this state was
	// read and a shown one that the default layout was applied.
	const std::string mixerHidden = main->saveState().toBase64().toStdString();
	QDockWidget *extra = AddExtraDock("Live");
	main->Layout().AddDockWidget(extra);

	// The first three members are the saved settings, the last two the expected outcome. No state
	// and an unreadable state both end in the default layout with the mixer shown. The last row
	// has a saved lock but an old installation, and so ends unlocked.
	const struct Case {
		const char *state;
		bool pre23;
		bool savedLock;
		bool mixerShown;
		bool locked;
	} cases[] = {
	    {nullptr, false, true, true, true},
	    {"not a dock state", false, false, true, false},
	    {mixerHidden.c_str(), false, true, false, true},
	    {mixerHidden.c_str(), true, true, false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << (c.state ? c.state : "(none)") << " " << c.pre23);
		// Hidden before each case, so that a mixer seen afterwards was brought back by the restore
		// and not left over from the case before.
		mixer->hide();
		if (c.state)
			config_set_string(global, "BasicWindow", "DockState", c.state);
		else
			config_remove_value(global, "BasicWindow", "DockState");
		config_set_bool(global, "General", "Pre23Defaults", c.pre23);
		// Without this mark the one-time dropping of the lock is due again, which the last case
		// needs.
		config_remove_value(global, "General", "ResetDockLock23");
		config_set_bool(global, "BasicWindow", "DocksLocked", c.savedLock);
		// Counts toggled signals: the restore has to set the check mark silently, yet the docks'
		// features below must still match it.
		QSignalSpy lockHandler(main->ui->lockDocks, &QAction::toggled);
		ModalAnswers answers({});

		main->Layout().RestoreDocks();
		EXPECT_EQ(answers.titles.size(), 0);
		EXPECT_EQ(mixer->isHidden(), !c.mixerShown);
		EXPECT_EQ(main->ui->lockDocks->isChecked(), c.locked);
		EXPECT_EQ(lockHandler.count(), 0);
		EXPECT_EQ(main->ui->scenesDock->features(),
			  c.locked ? QDockWidget::NoDockWidgetFeatures
				   : QDockWidget::DockWidgetMovable |
					 QDockWidget::DockWidgetFloatable);
		EXPECT_EQ(extra->features(), c.locked ? QDockWidget::NoDockWidgetFeatures
						      : QDockWidget::DockWidgetClosable |
							    QDockWidget::DockWidgetMovable |
							    QDockWidget::DockWidgetFloatable);
		// The mark is written only for the old installation, and in that same case the saved lock
		// is removed, so that a later start neither finds it nor drops a lock again.
		EXPECT_EQ(config_get_bool(global, "General", "ResetDockLock23"), c.pre23);
		EXPECT_EQ(config_has_user_value(global, "BasicWindow", "DocksLocked"), !c.pre23);
	}

	for (size_t i = 0; i < saved.size(); i++) {
		const auto &[section, name] = keys[i];
		// Keys that had a user value get their old text back, the others are removed.
		if (saved[i])
			config_set_string(global, section, name, saved[i]->c_str());
		else
			config_remove_value(global, section, name);
	}
	// The last case leaves the mixer hidden, which later tests do not expect.
	mixer->show();
}

TEST_F(WindowLayoutTest, DockTogglesFollowTheDocksWithoutRunningTheirHandlers)
{
	QAction *toggleStats = main->ui->toggleStats;
	toggleStats->setChecked(true);
	ASSERT_TRUE(Stats()->isVisible());
	// Attached after the toggle was switched on, so only a signal caused by closing the dock could
	// be counted.
	QSignalSpy handler(toggleStats, &QAction::toggled);
	Stats()->close();
	EXPECT_FALSE(toggleStats->isChecked());
	EXPECT_EQ(handler.count(), 0);

	main->ui->toggleMixer->setChecked(false);
	EXPECT_TRUE(main->ui->mixerDock->isHidden());
	main->ui->toggleMixer->setChecked(true);
	EXPECT_TRUE(main->ui->mixerDock->isVisible());
}

TEST_F(WindowLayoutTest, ResetUIAnsweredNoStillChecksTheViewToggles)
{
	main->Layout().AddDockWidget(AddExtraDock("Kept"));
	QAction *toggles[] = {main->ui->toggleListboxToolbars, main->ui->toggleContextBar,
			      main->ui->toggleSourceIcons, main->ui->toggleStatusBar};
	// Switched on first, because setChecked emits nothing when the state stays the same. The step
	// to off is then a real change whatever the toggle's state was, and its handler runs.
	for (QAction *toggle : toggles) {
		toggle->setChecked(true);
		toggle->setChecked(false);
	}
	EXPECT_TRUE(main->ui->statusbar->isHidden());
	EXPECT_FALSE(config_get_bool(App()->GlobalConfig(), "BasicWindow", "ShowStatusBar"));

	// The extra dock is what makes the layout part ask. The answer No keeps the docks, while the
	// view toggles are set regardless.
	ModalAnswers answers({ModalAnswers::Press(QTStr("No"))});
	main->ui->resetUI->trigger();
	EXPECT_EQ(answers.titles.size(), 1);
	for (QAction *toggle : toggles)
		EXPECT_TRUE(toggle->isChecked()) << toggle->objectName().toStdString();
	EXPECT_FALSE(main->ui->statusbar->isHidden());
	EXPECT_TRUE(config_get_bool(App()->GlobalConfig(), "BasicWindow", "ShowStatusBar"));
}

TEST_F(WindowLayoutTest, SourceIconsReachTheListTheOpenAudioDialogAndTheSettings)
{
	main->ui->actionAdvAudioProperties->trigger();
	ASSERT_TRUE(main->Dialogs().AdvancedAudio());
	// The grid's top left cell holds the heading of the icon column.
	QWidget *iconHeader =
	    main->Dialogs().AdvancedAudio()->Grid()->itemAtPosition(0, 0)->widget();

	main->ui->toggleSourceIcons->setChecked(false);
	EXPECT_FALSE(main->ui->sources->IconsShown());
	// isHidden tells of the widget's own flag and does not depend on whether the dialog around it
	// is on screen.
	EXPECT_TRUE(iconHeader->isHidden());
	EXPECT_FALSE(config_get_bool(App()->GlobalConfig(), "BasicWindow", "ShowSourceIcons"));

	main->ui->toggleSourceIcons->setChecked(true);
	EXPECT_TRUE(main->ui->sources->IconsShown());
	EXPECT_FALSE(iconHeader->isHidden());
	EXPECT_TRUE(config_get_bool(App()->GlobalConfig(), "BasicWindow", "ShowSourceIcons"));
	main->Dialogs().AdvancedAudio()->close();
}

/* A right click on the window: over a dock's title bar the scenes and sources
 * docks give their list's own menu, between docks the Docks menu opens, over
 * any other widget nothing. */
TEST_F(WindowLayoutTest, WindowMenuIsTheDockListsOwnOrTheDocksMenu)
{
	main->showNormal();
	main->resize(1000, 800);
	ASSERT_TRUE(QTest::qWaitFor([] { return main->size() == QSize(1000, 800); }, 10000));
	// Puts the docks at known places; the points worked out below rely on a title bar at the top
	// and a gap to the right of the scenes dock.
	main->ui->resetDocks->trigger();
	/* A popup opened while the X server still lets go of the last one's
	 * grab may close before it is read (seen on a loaded machine): a menu
	 * that shows nothing is asked for again. */
	auto menuOf = [](QWidget *widget, const QPoint &at) {
		QStringList entries;
		for (int i = 0; i < 3 && entries.isEmpty(); i++) {
			if (i > 0)
				QTest::qWait(200);
			// Has to exist before the signal is emitted, since the menu opens and closes within
			// the emit.
			MenuShown shown;
			emit widget->customContextMenuRequested(at);
			entries = shown.entries;
		}
		return entries;
	};

	const std::pair<QDockWidget *, QWidget *> lists[] = {
	    {main->ui->scenesDock, main->ui->scenes},
	    {main->ui->sourcesDock, main->ui->sources},
	};
	for (const auto &[dock, list] : lists) {
		// Two pixels below the dock's upper edge and halfway across, which is on its title bar.
		const QPoint title = dock->mapTo(main, QPoint(dock->width() / 2, 2));
		// childAt must return the dock itself; a hit on one of its contents would test another
		// case.
		ASSERT_EQ(main->childAt(title), dock);
		const QStringList entries = menuOf(main, title);
		EXPECT_FALSE(entries.isEmpty()) << dock->objectName().toStdString();
		// The same point in the list's own coordinates lies above the list, so no entry is under
		// the mouse in either request.
		EXPECT_EQ(entries, menuOf(list, list->mapFrom(main, title)));
	}

	const QRect scenes = main->ui->scenesDock->geometry();
	// QRect's right is its last pixel, so adding one lands on the separator beside the dock. A
	// separator is no widget, which is why childAt gives null.
	const QPoint between(scenes.right() + 1, scenes.center().y());
	ASSERT_EQ(main->childAt(between), nullptr);
	QStringList docksMenu;
	// Built in the form MenuShown reports entries: no separators, and disabled entries in
	// parentheses.
	for (QAction *action : main->ui->menuDocks->actions())
		if (!action->isSeparator())
			docksMenu << (action->isEnabled() ? action->text()
							  : "(" + action->text() + ")");
	EXPECT_EQ(menuOf(main, between), docksMenu);

	QWidget *preview = main->ui->preview;
	const QPoint overPreview = preview->mapTo(main, preview->rect().center());
	ASSERT_NE(main->childAt(overPreview), nullptr);
	EXPECT_EQ(menuOf(main, overPreview), QStringList());
}

TEST_F(WindowLayoutTest, AlwaysOnTopAndFullScreenToggle)
{
	// Triggered twice, so that the window ends in the state it started in.
	for (bool on : {true, false}) {
		main->ui->actionAlwaysOnTop->trigger();
		// The state is read from the window system, which answers some time after the request.
		EXPECT_TRUE(QTest::qWaitFor([&] { return IsAlwaysOnTop(main) == on; }, 10000));
		EXPECT_EQ(main->ui->actionAlwaysOnTop->isChecked(), on);
		EXPECT_TRUE(main->isVisible());
	}
	for (bool on : {true, false}) {
		main->ui->actionFullscreenInterface->trigger();
		EXPECT_TRUE(QTest::qWaitFor([&] { return main->isFullScreen() == on; }, 10000));
	}
}

/* What each dock-close box showed, answered with or without its check
 * box ticked; the dock's visibility when the box came tells that the close
 * went first. */
struct CloseBoxes {
	// What was on screen when the box was answered. A missing message box or check box leaves its
	// text empty, so the comparison fails instead of crashing.
	struct Seen {
		QString text;
		QString check;
		bool dockVisible;
	};
	std::vector<Seen> seen;

	// The step returned keeps pointers to this object and to the dock, so both have to outlive the
	// ModalAnswers that runs it.
	ModalAnswers::Step Answer(QDockWidget *dock, bool tick)
	{
		return [this, dock, tick](QDialog *dialog) {
			auto *box = qobject_cast<QMessageBox *>(dialog);
			QCheckBox *check = box ? box->checkBox() : nullptr;
			seen.push_back({box ? box->text() : QString(),
					check ? check->text() : QString(), dock->isVisible()});
			if (check)
				check->setChecked(tick);
			dialog->accept();
		};
	}
};

/* The stats dock closed by a real click on its title bar's button, two
 * main docks closed at once by close(), then a ticked box: the setting
 * reaches global.ini and no box comes again, neither for a close nor for a
 * layout reset. */
TEST_F(WindowLayoutTest, ClosedDockWarnsAfterItsCloseUntilTheBoxIsTicked)
{
	config_t *global = App()->GlobalConfig();
	// SetUp has switched the warning off; this test needs it on.
	config_remove_value(global, "General", "WarnedAboutClosingDocks");
	main->ui->lockDocks->setChecked(false);
	QDockWidget *stats = Stats();
	stats->setFloating(false);
	stats->setVisible(true);
	// Qt's own object name for the close button in a dock's title bar.
	auto *button = stats->findChild<QAbstractButton *>("qt_dockwidget_closebutton");
	ASSERT_NE(button, nullptr);
	ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible(); }, 10000));
	const QString title = QTStr("DockCloseWarning.Title");
	const QString text = QTStr("DockCloseWarning.Text");
	// A translation that is not found comes back as its key, and the comparisons below would then
	// prove nothing about the text.
	ASSERT_NE(title, "DockCloseWarning.Title");

	CloseBoxes boxes;
	{
		// The click goes through the X server and therefore needs screen coordinates.
		const QPoint at = button->mapToGlobal(button->rect().center());
		ModalAnswers answers({boxes.Answer(stats, false)});
		ASSERT_TRUE(XTestClick(server->display, at));
		// The box opens from the event loop after the dock has closed, so it has to be waited for.
		EXPECT_TRUE(QTest::qWaitFor([&] { return answers.titles.size() == 1; }, 10000));
		EXPECT_EQ(answers.titles, QStringList{title});
	}
	ASSERT_EQ(boxes.seen.size(), 1u);
	EXPECT_EQ(boxes.seen[0].text, text);
	EXPECT_EQ(boxes.seen[0].check, QTStr("DoNotShowAgain"));
	EXPECT_FALSE(boxes.seen[0].dockVisible);
	EXPECT_FALSE(stats->isVisible());
	EXPECT_FALSE(main->ui->toggleStats->isChecked());

	boxes.seen.clear();
	{
		QDockWidget *scenes = main->ui->scenesDock, *sources = main->ui->sourcesDock;
		ModalAnswers answers({boxes.Answer(scenes, false), boxes.Answer(sources, false)});
		// Both docks close before the event loop runs again, so two warnings are pending at once
		// and neither may be lost.
		EXPECT_TRUE(scenes->close());
		EXPECT_TRUE(sources->close());
		EXPECT_TRUE(QTest::qWaitFor([&] { return answers.titles.size() == 2; }, 10000));
		EXPECT_EQ(answers.unexpected, 0);
	}
	ASSERT_EQ(boxes.seen.size(), 2u);
	for (const CloseBoxes::Seen &box : boxes.seen) {
		EXPECT_EQ(box.text, text);
		EXPECT_FALSE(box.dockVisible);
	}
	// Boxes left unticked do not switch the warning off.
	EXPECT_FALSE(config_get_bool(global, "General", "WarnedAboutClosingDocks"));

	boxes.seen.clear();
	{
		QDockWidget *mixer = main->ui->mixerDock;
		ModalAnswers answers({boxes.Answer(mixer, true)});
		EXPECT_TRUE(mixer->close());
		EXPECT_TRUE(QTest::qWaitFor([&] { return answers.titles.size() == 1; }, 10000));
	}
	ASSERT_EQ(boxes.seen.size(), 1u);
	// The file is opened afresh instead of asking the configuration in memory, which shows that
	// ticking the box also saved it.
	config_t *onDisk = nullptr;
	ASSERT_EQ(config_open(&onDisk, (dir->path / "cfg/Devud/global.ini").c_str(),
			      CONFIG_OPEN_EXISTING),
		  CONFIG_SUCCESS);
	EXPECT_TRUE(config_get_bool(onDisk, "General", "WarnedAboutClosingDocks"));
	config_close(onDisk);

	{
		ModalAnswers answers({});
		stats->setVisible(true);
		EXPECT_TRUE(stats->close());
		EXPECT_TRUE(main->ui->transitionsDock->close());
		main->ui->resetUI->trigger();
		// A warning is shown only from the event loop, so a turn is needed for one to appear; the
		// second turn catches a box queued during the first.
		QCoreApplication::processEvents();
		QCoreApplication::processEvents();
		EXPECT_EQ(answers.titles, QStringList{});
	}

	config_remove_value(global, "General", "WarnedAboutClosingDocks");
	// Written out as well, so that the ticked box does not stay behind in the file.
	config_save_safe(global, "tmp", nullptr);
}

/* The cookie stores, with the test's browser module loaded into the core as
 * the operator's would be; its stores lie under a folder of the test's
 * own. */
class CookieStores
{
      public:
	fs::path root;
	// Plays the configuration of a newly made profile; closed by the destructor.
	config_t *newConfig = nullptr;

	explicit CookieStores(const fs::path &base) : root(base / "cookies")
	{
		// Loaded at most once per process. The name is looked up first because another test may
		// have loaded the module already.
		static vek_module_t *module = nullptr;
		if (!vek_get_module("vek-browser") &&
		    vek_open_module(&module, VEK_TEST_BROWSER_MODULE, nullptr) ==
			MODULE_OPEN_SUCCESS)
			vek_init_module(module);
		fs::create_directories(root);
		setenv("VEK_TEST_COOKIE_ROOT", root.c_str(), 1);
		config_open(&newConfig, (root / "new.ini").c_str(), CONFIG_OPEN_ALWAYS);
		// Run after loading, so that the window picks up the module it may not have found earlier.
		VEKBasic::Get()->Browsers().FindBrowserModule();
	}
	~CookieStores()
	{
		config_close(newConfig);
		std::error_code ec;
		// The form with an error code does not throw, which a destructor must not do.
		fs::remove_all(root, ec);
	}

	static std::string Id(config_t *config)
	{
		const char *id = config_get_string(config, "Panels", "CookieId");
		// A missing identifier becomes an empty text, because std::string must not be built from
		// null.
		return id ? id : "";
	}
};

TEST_F(WindowLayoutTest, CookieIdentifiersAreSixteenBlankPaddedHexDigitsSetOnceOnLoad)
{
	auto Id = CookieStores::Id;
	// Blanks may stand only in front and hex letters are capitals. Together with the size check,
	// 1A2B has to come as twelve blanks and four digits.
	QRegularExpression form("^ *[0-9A-F]{1,16}$");
	for (int i = 0; i < 64; i++) {
		std::string id = NewPanelCookieId();
		EXPECT_EQ(id.size(), 16u);
		EXPECT_TRUE(form.match(QString::fromStdString(id)).hasMatch()) << id;
	}

	config_t *profile = main->GetProfileConfig();
	const std::string loaded = Id(profile);
	EXPECT_EQ(loaded.size(), 16u);
	// Loading the defaults again keeps an identifier that is there; only after its removal below
	// is a new one made.
	ASSERT_TRUE(main->Profiles().InitBasicConfigDefaults());
	EXPECT_EQ(Id(profile), loaded);

	config_remove_value(profile, "Panels", "CookieId");
	ASSERT_TRUE(main->Profiles().InitBasicConfigDefaults());
	EXPECT_EQ(Id(profile).size(), 16u);
	EXPECT_NE(Id(profile), loaded);
}

TEST_F(WindowLayoutTest, CookieDuplicateExchangesTheIdentifiersAndCopiesAnOldStore)
{
	CookieStores stores(dir->path);
	ASSERT_NE(stores.newConfig, nullptr);
	ASSERT_NE(main->Browsers().Module(), nullptr);
	auto Id = CookieStores::Id;
	const fs::path storeRoot = stores.root / "vek_profile_cookies";
	config_t *profile = main->GetProfileConfig();

	/* No store folder yet: only the identifiers change places. */
	std::string oldId = Id(profile);
	// The configuration passed in receives the current identifier and the open profile gets a new
	// one, so an existing store stays with the former.
	main->Browsers().DuplicatePanelCookieProfile(stores.newConfig);
	EXPECT_EQ(Id(stores.newConfig), oldId);
	EXPECT_NE(Id(profile), oldId);
	EXPECT_FALSE(fs::exists(storeRoot / Id(profile)));

	// Read again, since the first call has changed the profile's identifier.
	oldId = Id(profile);
	fs::path oldStore = storeRoot / oldId;
	// A subfolder beside two files: the copy is expected to take the files and leave the folder
	// out.
	fs::create_directories(oldStore / "nested");
	// The temporary stream closes at the end of the statement, so the file is complete before it
	// is copied.
	std::ofstream(oldStore / "Cookies") << "session=1";
	std::ofstream(oldStore / "Local State") << "{}";
	main->Browsers().DuplicatePanelCookieProfile(stores.newConfig);
	const std::string newId = Id(profile);
	EXPECT_EQ(Id(stores.newConfig), oldId);
	EXPECT_NE(newId, oldId);
	EXPECT_EQ(newId.size(), 16u);
	std::ifstream copied(storeRoot / newId / "Cookies");
	std::string text;
	std::getline(copied, text);
	EXPECT_EQ(text, "session=1");
	EXPECT_TRUE(fs::exists(storeRoot / newId / "Local State"));
	EXPECT_FALSE(fs::exists(storeRoot / newId / "nested"));

	/* Without the module nothing changes. */
	config_t *other = nullptr;
	ASSERT_EQ(config_open(&other, (stores.root / "other.ini").c_str(), CONFIG_OPEN_ALWAYS),
		  CONFIG_SUCCESS);
	const std::string current = Id(profile);
	vek_browser_qcef *browser = main->Browsers().Module();
	main->Browsers().SetModule(nullptr);
	main->Browsers().DuplicatePanelCookieProfile(other);
	// Put back before the checks, so that a failing one does not leave the window without its
	// module.
	main->Browsers().SetModule(browser);
	EXPECT_FALSE(config_has_user_value(other, "Panels", "CookieId"));
	EXPECT_EQ(Id(profile), current);
	config_close(other);
}

/* The custom browser docks with the program's page view (no module),
 * for one test; it leaves no dock, dialog or saved list behind. */
class BrowserDockState
{
	// The module in use before the test, put back at the end.
	vek_browser_qcef *savedModule;

      public:
	BrowserDockState()
	{
		BrowserDocks &docks = VEKBasic::Get()->Browsers();
		savedModule = docks.Module();
		// Without a module new docks get the program's own page view.
		docks.SetModule(nullptr);
	}
	~BrowserDockState()
	{
		BrowserDocks &docks = VEKBasic::Get()->Browsers();
		// The dialog goes before the docks, since its rows refer to them by index. The module
		// returns only after the docks made without it are gone.
		docks.DeleteDialog();
		docks.ClearExtraBrowserDocks();
		config_remove_value(App()->GlobalConfig(), "BasicWindow", "ExtraBrowserDocks");
		docks.SetModule(savedModule);
		unsetenv("VEK_TEST_BROWSER_VERSION");
	}
};

// In the order of the dock list, so a comparison checks the positions as well as the names.
std::vector<QString> Titles()
{
	std::vector<QString> titles;
	for (const auto &dock : VEKBasic::Get()->Browsers().Docks())
		titles.push_back(dock->windowTitle());
	return titles;
}

QWidget *Page(size_t i)
{
	// The cast is unchecked and i is not tested: the dock must be a BrowserDock and i below the
	// number of docks. The widget may be null, which callers check.
	return static_cast<BrowserDock *>(VEKBasic::Get()->Browsers().Docks()[i].get())
	    ->BrowserWidget();
}

// 32 small hex digits, with neither braces nor hyphens.
const QRegularExpression uuidForm("^[0-9a-f]{32}$");

/* The Docks menu's entry, the saved list read as start-up reads it (an
 * entry without a uuid gets one, which the next save keeps), a local page
 * shown in its dock, any other address as a link. */
TEST_F(WindowLayoutTest, SavedDocksComeBackWithTheirPagesAndUuids)
{
	BrowserDockState state;
	QList<QAction *> actions = main->ui->menuDocks->actions();
	auto entry = std::find_if(actions.begin(), actions.end(), [](QAction *a) {
		return a->objectName() == "actionManageExtraBrowsers";
	});
	ASSERT_NE(entry, actions.end());
	EXPECT_EQ((*entry)->text(), QTStr("Basic.MainMenu.Docks.CustomBrowserDocks"));
	const qsizetype at = actions.indexOf(main->ui->toggleScenes);
	// Keeps the index at - 2 within the list.
	ASSERT_GE(at, 2);
	EXPECT_EQ(actions[at - 2], *entry);
	EXPECT_TRUE(actions[at - 1]->isSeparator());

	TempDir tmp;
	const fs::path page = tmp.path / "page.html";
	/* A blue block in the top left corner of a red page. */
	std::ofstream(page) << "<html><body bgcolor=\"#ff0000\" style=\"margin:0\">"
			       "<table cellspacing=0 cellpadding=0 bgcolor=\"#0000ff\" "
			       "width=60 height=60><tr><td></td></tr></table></body></html>";
	const std::string id = "0123456789abcdef0123456789abcdef";
	// The second entry has no uuid. The third has a number for a title, which loads as an empty
	// title, and a uuid in braces, which loads without them even though the first entry has the
	// same one.
	const nlohmann::json saved = {
	    {{"title", "Local"}, {"url", page.string()}, {"uuid", id}},
	    {{"title", "Site"}, {"url", "https://example.invalid/a?b=<c>&d"}},
	    {{"title", 5}, {"url", "file://" + page.string()}, {"uuid", "{" + id + "}"}},
	};
	config_t *global = App()->GlobalConfig();
	config_set_string(global, "BasicWindow", "ExtraBrowserDocks", saved.dump().c_str());
	main->Browsers().LoadExtraBrowserDocks();

	ASSERT_EQ(main->Browsers().Docks().size(), 3u);
	ASSERT_EQ(main->Browsers().Actions().size(), 3u);
	EXPECT_EQ(Titles(), (std::vector<QString>{"Local", "Site", ""}));
	EXPECT_EQ(
	    main->Browsers().Urls(),
	    (QStringList{QString::fromStdString(page.string()), "https://example.invalid/a?b=<c>&d",
			 QString::fromStdString("file://" + page.string())}));
	// A pointer borrowed from the dock list, which keeps owning the dock.
	QDockWidget *local = main->Browsers().Docks()[0].get();
	EXPECT_EQ(local->property("uuid").toString().toStdString(), id);
	EXPECT_EQ(local->objectName().toStdString(), id + "_extraBrowser");
	EXPECT_EQ(main->Browsers().Docks()[2]->property("uuid").toString().toStdString(), id);
	const QString fresh = main->Browsers().Docks()[1]->property("uuid").toString();
	EXPECT_TRUE(uuidForm.match(fresh).hasMatch()) << fresh.toStdString();
	EXPECT_EQ(main->Browsers().Actions()[1]->text(), "Site");
	EXPECT_FALSE(main->Browsers().Actions()[1]->isChecked());
	EXPECT_EQ(main->dockWidgetArea(local), Qt::RightDockWidgetArea);

	auto *site = qobject_cast<QTextBrowser *>(Page(1));
	ASSERT_NE(site, nullptr);
	EXPECT_TRUE(site->isReadOnly());
	EXPECT_TRUE(site->openExternalLinks());
	// The address has to be escaped within the link. Percent codes and entities are both accepted,
	// while the plain text below must still show it as typed.
	EXPECT_TRUE(site->toHtml().contains("href=\"https://example.invalid/a?b=%3Cc%3E&amp;d\"") ||
		    site->toHtml().contains("href=\"https://example.invalid/a?b=&lt;c&gt;&amp;d\""))
	    << site->toHtml().toStdString();
	EXPECT_EQ(site->toPlainText(), "https://example.invalid/a?b=<c>&d");
	EXPECT_EQ(site->property("startScript").toString(), "");

	// Floating and shown, the page gets a real size to be drawn in.
	local->setFloating(true);
	local->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(local));
	QWidget *view = Page(0);
	ASSERT_NE(view, nullptr);
	QImage shot;
	// The page may load after the dock is shown, so it is looked at up to 100 times, 20 ms apart.
	// The width is tested first to keep the pixel inside the image.
	for (int i = 0; i < 100; i++) {
		shot = view->grab().toImage();
		if (shot.width() > 100 && shot.pixel(20, 20) == qRgb(0, 0, 255))
			break;
		QTest::qWait(20);
	}
	ASSERT_GT(shot.width(), 100);
	EXPECT_EQ(shot.pixel(20, 20), qRgb(0, 0, 255));
	// The blue block covers pixels 0 to 59 both ways. A point ten pixels from the right or lower
	// edge is outside it and must be red, which also shows that the page fills the view.
	EXPECT_EQ(shot.pixel(shot.width() - 10, shot.height() - 10), qRgb(255, 0, 0));
	EXPECT_EQ(shot.pixel(shot.width() - 10, 20), qRgb(255, 0, 0));
	EXPECT_EQ(shot.pixel(20, shot.height() - 10), qRgb(255, 0, 0));

	// Renaming only the dock shows that saving takes the title from the dock and not from the list
	// that was loaded.
	main->Browsers().Docks()[2]->setWindowTitle("Renamed");
	main->Browsers().SaveExtraBrowserDocks();
	// With exceptions off, text that does not parse gives a discarded value, and the comparison
	// below fails in the ordinary way.
	nlohmann::json stored = nlohmann::json::parse(
	    config_get_string(global, "BasicWindow", "ExtraBrowserDocks"), nullptr, false);
	const nlohmann::json expected = {
	    {{"title", "Local"}, {"url", page.string()}, {"uuid", id}},
	    {{"title", "Site"},
	     {"url", "https://example.invalid/a?b=<c>&d"},
	     {"uuid", fresh.toStdString()}},
	    {{"title", "Renamed"}, {"url", "file://" + page.string()}, {"uuid", id}},
	};
	EXPECT_EQ(stored, expected) << stored.dump();
}

TEST_F(WindowLayoutTest, InvalidSavedListMakesNoDocks)
{
	BrowserDockState state;
	// Plain words, an object where a list belongs, a list cut short, and a lone string: two do not
	// parse and two parse to the wrong type.
	for (const char *saved : {"not json", "{\"title\":\"A\"}", "[", "\"text\""}) {
		config_set_string(App()->GlobalConfig(), "BasicWindow", "ExtraBrowserDocks", saved);
		main->Browsers().LoadExtraBrowserDocks();
		EXPECT_TRUE(main->Browsers().Docks().empty()) << saved;
	}
}

/* A dialog's row index past the lists changes no dock. */
TEST_F(WindowLayoutTest, EditsOfADockPastTheListsChangeNothing)
{
	BrowserDockState state;
	BrowserDocks &docks = main->Browsers();
	docks.AddExtraBrowserDock("Only", "https://only.invalid/", QString(), false);
	// The only dock has index 0, so 1 is the first index past the end.
	docks.UpdateDock(1, "Other", "https://other.invalid/");
	docks.RemoveDock(1);
	ASSERT_EQ(docks.Docks().size(), 1u);
	ASSERT_EQ(docks.Actions().size(), 1u);
	EXPECT_EQ(Titles(), (std::vector<QString>{"Only"}));
	EXPECT_EQ(docks.Actions()[0]->text(), "Only");
	EXPECT_EQ(docks.Urls(), QStringList{"https://only.invalid/"});
}

/* The dialog driven by keys in its editors: a new row from a title and an
 * address, Tab and Backtab, Escape, a duplicate title put back; Apply makes
 * floating docks centred over the window with checked actions. */
TEST_F(WindowLayoutTest, DialogRowsBecomeDocksOnApply)
{
	BrowserDockState state;
	main->Browsers().ManageExtraBrowserDocks();
	auto *dialog = qobject_cast<VEKExtraBrowsers *>(main->Browsers().Dialog());
	ASSERT_NE(dialog, nullptr);
	// Asked for a second time, the open dialog is kept and no other is made.
	main->Browsers().ManageExtraBrowserDocks();
	EXPECT_EQ(main->Browsers().Dialog(), dialog);
	EXPECT_EQ(dialog->objectName(), "VEKExtraBrowsers");
	EXPECT_EQ(dialog->windowTitle(), QTStr("ExtraBrowsers"));
	EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
	QTableView *table = dialog->ui->table;
	ExtraBrowsersModel *model = dialog->model;
	EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
		  QTStr("ExtraBrowsers.DockName"));
	EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "URL");
	// With no docks there is still one row, the blank one in which a new dock is typed; the row
	// count is the number of items plus one.
	ASSERT_EQ(model->rowCount(), 1);

	// Waits up to five seconds for the current cell to have its line edit, because the editor may
	// appear only after events have run. Null when none came.
	auto editor = [&] {
		QLineEdit *edit = nullptr;
		(void)QTest::qWaitFor(
		    [&] {
			    edit = qobject_cast<QLineEdit *>(
				table->indexWidget(table->currentIndex()));
			    return edit != nullptr;
		    },
		    5000);
		return edit;
	};
	// Replaces the text of the current editor and leaves it with the given key. An empty text
	// types nothing and so keeps what is there. False when there is no editor.
	auto type = [&](const QString &text, Qt::Key key) {
		QLineEdit *edit = editor();
		if (!edit)
			return false;
		edit->selectAll();
		QTest::keyClicks(edit, text);
		// Backtab is Tab with Shift held, so the modifier has to go with it.
		QTest::keyClick(edit, key,
				key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
		return true;
	};
	auto current = [&] {
		return std::make_pair(table->currentIndex().row(), table->currentIndex().column());
	};

	table->setCurrentIndex(model->index(0, 0));
	/* A title alone stays pending. */
	ASSERT_TRUE(type("  One  ", Qt::Key_Tab));
	// No row is made until both title and address are given; until then the trimmed title waits in
	// newTitle.
	EXPECT_EQ(model->items.size(), 0u);
	EXPECT_EQ(model->newTitle, "One");
	EXPECT_EQ(current(), std::make_pair(0, 1));
	ASSERT_TRUE(type("https://one.invalid/", Qt::Key_Tab));
	ASSERT_EQ(model->items.size(), 1u);
	// -1 marks a row that has no dock yet; applying gives it the dock's index.
	EXPECT_EQ(model->items[0].dockIndex, -1);
	EXPECT_EQ(model->items[0].title, "One");
	EXPECT_EQ(model->items[0].url, "https://one.invalid/");
	EXPECT_TRUE(model->newTitle.isEmpty() && model->newUrl.isEmpty());
	EXPECT_EQ(model->rowCount(), 2);
	// Tab from the address of the finished row goes on to the title of the new blank row.
	EXPECT_EQ(current(), std::make_pair(1, 0));
	EXPECT_NE(qobject_cast<DelButton *>(table->indexWidget(model->index(0, 2))), nullptr);

	ASSERT_TRUE(type("Two", Qt::Key_Tab));
	ASSERT_TRUE(type("https://two.invalid/", Qt::Key_Return));
	ASSERT_EQ(model->items.size(), 2u);

	/* Backtab from a title goes to the address of the row above. */
	table->setCurrentIndex(model->index(1, 0));
	ASSERT_TRUE(type("", Qt::Key_Backtab));
	EXPECT_EQ(current(), std::make_pair(0, 1));
	ASSERT_TRUE(type("", Qt::Key_Backtab));
	EXPECT_EQ(current(), std::make_pair(0, 0));
	// The first cell has nothing before it, so Backtab stays there.
	ASSERT_TRUE(type("", Qt::Key_Backtab));
	EXPECT_EQ(current(), std::make_pair(0, 0));

	/* A duplicate title is put back. */
	table->setCurrentIndex(model->index(1, 0));
	QLineEdit *edit = editor();
	ASSERT_NE(edit, nullptr);
	edit->selectAll();
	QTest::keyClicks(edit, "One");
	// The first row already has this title, so the editor and the model both return to Two.
	QTest::keyClick(edit, Qt::Key_Return);
	EXPECT_EQ(edit->text(), "Two");
	EXPECT_EQ(model->items[1].title, "Two");
	/* An emptied cell of a row changes nothing. */
	edit->clear();
	QTest::keyClick(edit, Qt::Key_Return);
	EXPECT_EQ(model->items[1].title, "Two");

	dialog->ui->apply->click();
	ASSERT_EQ(main->Browsers().Docks().size(), 2u);
	EXPECT_EQ(Titles(), (std::vector<QString>{"One", "Two"}));
	EXPECT_EQ(main->Browsers().Urls(),
		  (QStringList{"https://one.invalid/", "https://two.invalid/"}));
	for (size_t i = 0; i < 2; i++) {
		QDockWidget *dock = main->Browsers().Docks()[i].get();
		EXPECT_TRUE(dock->isFloating());
		EXPECT_TRUE(dock->isVisible());
		EXPECT_TRUE(main->Browsers().Actions()[i]->isChecked());
		// Rounds halves up where integer division would cut them off: a width of 101 gives 51, not
		// 50. The expected position depends on this for odd sizes.
		auto half = [](const QWidget *w) {
			return QPoint((int)std::lround(w->width() / 2.0),
				      (int)std::lround(w->height() / 2.0));
		};
		EXPECT_EQ(dock->pos(), main->pos() + half(main) - half(dock));
		EXPECT_TRUE(uuidForm.match(dock->property("uuid").toString()).hasMatch());
	}
	ASSERT_EQ(model->items.size(), 2u);
	// After applying, the rows are tied to their docks, so a later edit changes the dock instead
	// of adding another.
	EXPECT_EQ(model->items[1].dockIndex, 1);
	EXPECT_NE(qobject_cast<DelButton *>(table->indexWidget(model->index(1, 2))), nullptr);

	/* Escape puts the model's text back and goes on to the dialog, whose
	 * close applies nothing new. */
	QPointer<VEKExtraBrowsers> open(dialog);
	table->setCurrentIndex(model->index(0, 0));
	QPointer<QLineEdit> escaped = editor();
	ASSERT_FALSE(escaped.isNull());
	escaped->selectAll();
	QTest::keyClicks(escaped, "Changed");
	QTest::keyClick(escaped, Qt::Key_Escape);
	/* Deleted with the dialog, later. */
	ASSERT_FALSE(escaped.isNull());
	EXPECT_EQ(escaped->text(), "One");
	EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 5000));
	// The text typed before Escape must not have reached the dock.
	EXPECT_EQ(Titles(), (std::vector<QString>{"One", "Two"}));
}

/* Deleting rows 1 and 3 of five and a rename, applied by closing the
 * dialog. */
TEST_F(WindowLayoutTest, DeletedRowsAndRenameReachTheDocksOnClose)
{
	BrowserDockState state;
	for (int i = 0; i < 5; i++)
		main->Browsers().AddExtraBrowserDock(QString("Dock %1").arg(i),
						     QString("https://%1.invalid/").arg(i),
						     QString(), false);
	main->Browsers().ManageExtraBrowserDocks();
	QPointer<VEKExtraBrowsers> dialog =
	    qobject_cast<VEKExtraBrowsers *>(main->Browsers().Dialog());
	ASSERT_NE(dialog, nullptr);
	ExtraBrowsersModel *model = dialog->model;
	QTableView *table = dialog->ui->table;
	// Waits for the delete button of the last row, after which the buttons in the rows above are
	// expected too.
	ASSERT_TRUE(QTest::qWaitFor([&] { return table->indexWidget(model->index(4, 2)); }, 5000));

	auto del = [&](int row) {
		auto *button = qobject_cast<DelButton *>(table->indexWidget(model->index(row, 2)));
		// A failed ASSERT leaves only this lambda, not the test.
		ASSERT_NE(button, nullptr);
		EXPECT_EQ(button->objectName(), "extraPanelDelete");
		EXPECT_EQ(button->property("themeID").toString(), "removeIconSmall");
		button->click();
	};
	// The lower row goes first, so that row 1 still means Dock 1 at the second click.
	del(3);
	del(1);
	// Dock indexes from before the deletion, in rising order although 3 was clicked first.
	EXPECT_EQ(model->deleted, (std::vector<int>{1, 3}));
	ASSERT_EQ(model->items.size(), 3u);
	// Docks 0, 2 and 4 remain, so item 1 is Dock 2 and item 2 is Dock 4.
	model->items[1].title = "Renamed";
	model->items[2].url = "https://moved.invalid/";

	dialog->close();
	EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
	EXPECT_EQ(Titles(), (std::vector<QString>{"Dock 0", "Renamed", "Dock 4"}));
	EXPECT_EQ(main->Browsers().Urls(), (QStringList{"https://0.invalid/", "https://2.invalid/",
							"https://moved.invalid/"}));
	EXPECT_EQ(main->Browsers().Actions()[1]->text(), "Renamed");
	// The object name follows the new title.
	EXPECT_EQ(main->Browsers().Docks()[1]->objectName(), "Renamed_extraBrowser");
	// Read after the change: the view in the dock has to show the new address too.
	auto *moved = qobject_cast<QTextBrowser *>(Page(2));
	ASSERT_NE(moved, nullptr);
	EXPECT_EQ(moved->toPlainText(), "https://moved.invalid/");
}

/* The test's module, version 2 then 1: pop-ups allowed on creation, the
 * page closed with the dock only from version 2; the referrer script only
 * for a pop-out dashboard with a plain channel name. */
TEST_F(WindowLayoutTest, ModuleCallsFollowItsVersion)
{
	BrowserDockState state;
	// Loaded here as well, since the test may run without the cookie tests before it.
	static vek_module_t *module = nullptr;
	if (!vek_get_module("vek-browser") &&
	    vek_open_module(&module, VEK_TEST_BROWSER_MODULE, nullptr) == MODULE_OPEN_SUCCESS)
		vek_init_module(module);
	// The warning is switched on, so that closing a dock brings a box that can be waited for.
	config_remove_value(App()->GlobalConfig(), "General", "WarnedAboutClosingDocks");

	const std::string dashboard = "https://www.twitch.tv/popout/some_Chan1/dashboard/live/x";
	// The referrer is the page's address without the popout part and without what follows live.
	const QString script = "Object.defineProperty(document, 'referrer', { get: () => "
			       "'https://www.twitch.tv/some_Chan1/dashboard/live'});";
	struct Case {
		const char *version;
		std::string url;
		QStringList calls;
	} cases[] = {
	    {"2",
	     dashboard,
	     {"create " + QString::fromStdString(dashboard), "allow_popups 1",
	      "set_start_script " + script, "close_page"}},
	    {"1",
	     "https://www.twitch.tv/popout/chan/chat",
	     {"create https://www.twitch.tv/popout/chan/chat", "allow_popups 1"}},
	    {"2",
	     "https://www.twitch.tv/popout/a'b/dashboard/live",
	     {"create https://www.twitch.tv/popout/a'b/dashboard/live", "allow_popups 1",
	      "close_page"}},
	    {"0",
	     "https://www.twitch.tv/popout/x/dashboard/live",
	     {"create https://www.twitch.tv/popout/x/dashboard/live",
	      "set_start_script Object.defineProperty(document, 'referrer', { get: () => "
	      "'https://www.twitch.tv/x/dashboard/live'});"}},
	};
	int boxes = 0;
	for (const Case &c : cases) {
		// Set before the module is looked up again, so that the new version is in force when the
		// dock is made.
		setenv("VEK_TEST_BROWSER_VERSION", c.version, 1);
		main->Browsers().FindBrowserModule();
		ASSERT_NE(main->Browsers().Module(), nullptr);
		main->Browsers().AddExtraBrowserDock("Module", QString::fromStdString(c.url),
						     QString(), true);
		// Docks of earlier rounds are still in the list, so the new one is the last.
		QDockWidget *dock = main->Browsers().Docks().back().get();
		QWidget *widget = Page(main->Browsers().Docks().size() - 1);
		ASSERT_NE(widget, nullptr);
		EXPECT_EQ(widget->objectName(), "testBrowserWidget");
		ModalAnswers answers({ModalAnswers::Ok()});
		EXPECT_TRUE(dock->close());
		EXPECT_TRUE(QTest::qWaitFor([&] { return answers.titles.size() == 1; }, 10000));
		boxes += (int)answers.titles.size();
		// Read only after the box has come, by which time the close has gone through. Comparing
		// whole lists also fixes the order of the calls.
		EXPECT_EQ(widget->property("calls").toStringList(), c.calls) << c.url;
	}
	// Four cases, each closing one dock that warns once.
	EXPECT_EQ(boxes, 4);
}

} // namespace
