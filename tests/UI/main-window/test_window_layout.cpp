/* The docks and layout toggles of the running main window, and the
 * profiles' browser cookie stores with a browser module of the test's own
 * loaded into the core. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "xtest_click.hpp"

#include "dialogs/window-basic-adv-audio.hpp"
#include "main-window/browser-panel.hpp"
#include "main-window/source-tree.hpp"
#include "main-window/window-basic-main-form.hpp"
#include "platform.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDockWidget>
#include <QGridLayout>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>

#include <fstream>

namespace
{

class WindowLayoutTest : public MainWindowTest
{
      protected:
	std::vector<QDockWidget *> added;

	QList<QDockWidget *> MainDocks()
	{
		return {main->ui->scenesDock, main->ui->sourcesDock, main->ui->mixerDock,
			main->ui->transitionsDock, main->ui->controlsDock};
	}

	QDockWidget *Stats() { return main->findChild<QDockWidget *>("statsDock"); }

	QDockWidget *AddExtraDock(const char *title)
	{
		auto *dock = new QDockWidget(title, main);
		dock->setObjectName(title);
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
		main->ui->lockDocks->setChecked(false);
		main->extraDocks.clear();
		main->ui->resetDocks->trigger();
	}
};

TEST_F(WindowLayoutTest, ResetSizesTheMainDocksFromTheWindowWithoutAskingWhenNoExtraDock)
{
	main->showNormal();
	main->resize(1000, 800);
	ASSERT_TRUE(QTest::qWaitFor([] { return main->size() == QSize(1000, 800); }, 10000));

	/* The arithmetic alone: contents that could be made no smaller would
	 * hold a dock at their own minimum. */
	QList<QDockWidget *> docks = MainDocks();
	for (QDockWidget *dock : docks)
		dock->widget()->setMinimumSize(1, 1);

	ModalAnswers answers({});
	main->ui->resetDocks->trigger();
	QCoreApplication::processEvents();
	EXPECT_EQ(answers.titles.size(), 0);

	const int widths[] = {225, 225, 290, 50, 210};
	int total = 0;
	EXPECT_TRUE(QTest::qWaitFor([&] { return docks[0]->height() == 180; }, 10000));
	for (int i = 0; i < docks.size(); i++) {
		EXPECT_TRUE(docks[i]->isVisible()) << i;
		/* Qt takes the separators' pixels from the docks in proportion. */
		EXPECT_NEAR(docks[i]->width(), widths[i], widths[i] * 4 / 100 + 1) << i;
		EXPECT_EQ(docks[i]->height(), 180) << i;
		total += docks[i]->width();
	}
	EXPECT_GT(total, 960);
	EXPECT_TRUE(Stats()->isHidden());
	EXPECT_TRUE(Stats()->isFloating());
}

TEST_F(WindowLayoutTest, ResetAsksForExtraDocksAndOnYesHidesThemFloatingAtTheCentre)
{
	QDockWidget *extra = AddExtraDock("Extra");
	QAction *action = main->AddDockWidget(extra);
	EXPECT_EQ(action->text(), "Extra");
	EXPECT_EQ(action->property("uuid").toString(), "Extra-uuid");
	EXPECT_TRUE(action->isCheckable());
	EXPECT_TRUE(main->ui->menuDocks->actions().contains(action));
	extra->show();
	QCoreApplication::processEvents();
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
	QDockWidget *extra = AddExtraDock("Locked");
	main->AddDockWidget(extra);
	EXPECT_EQ(extra->features(), QDockWidget::NoDockWidgetFeatures);
	for (QDockWidget *dock : MainDocks())
		EXPECT_EQ(dock->features(), QDockWidget::NoDockWidgetFeatures);
	EXPECT_EQ(Stats()->features(), QDockWidget::NoDockWidgetFeatures);

	main->ui->lockDocks->setChecked(false);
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
	const std::function<void()> walks[] = {
	    [this] { main->AddDockWidget(AddExtraDock("Next")); },
	    [] { main->ui->resetDocks->trigger(); },
	    [] { main->ui->lockDocks->toggle(); },
	};
	for (const auto &walk : walks) {
		main->extraDocks.clear();
		QDockWidget *gone = AddExtraDock("Gone");
		main->AddDockWidget(gone);
		added.erase(std::find(added.begin(), added.end(), gone));
		delete gone;
		ASSERT_EQ(main->extraDocks.size(), 1u);
		ModalAnswers answers({});
		walk();
		for (const QPointer<QDockWidget> &dock : main->extraDocks)
			EXPECT_FALSE(dock.isNull());
		EXPECT_EQ(answers.titles.size(), 0);
	}
}

TEST_F(WindowLayoutTest, DockTogglesFollowTheDocksWithoutRunningTheirHandlers)
{
	QAction *toggleStats = main->ui->toggleStats;
	toggleStats->setChecked(true);
	ASSERT_TRUE(Stats()->isVisible());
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
	main->AddDockWidget(AddExtraDock("Kept"));
	QAction *toggles[] = {main->ui->toggleListboxToolbars, main->ui->toggleContextBar,
			      main->ui->toggleSourceIcons, main->ui->toggleStatusBar};
	for (QAction *toggle : toggles) {
		toggle->setChecked(true);
		toggle->setChecked(false);
	}
	EXPECT_TRUE(main->ui->statusbar->isHidden());
	EXPECT_FALSE(config_get_bool(App()->GlobalConfig(), "BasicWindow", "ShowStatusBar"));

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
	ASSERT_TRUE(main->advancedAudioDialog);
	QWidget *iconHeader = main->advancedAudioDialog->Grid()->itemAtPosition(0, 0)->widget();

	main->ui->toggleSourceIcons->setChecked(false);
	EXPECT_FALSE(main->ui->sources->IconsShown());
	EXPECT_TRUE(iconHeader->isHidden());
	EXPECT_FALSE(config_get_bool(App()->GlobalConfig(), "BasicWindow", "ShowSourceIcons"));

	main->ui->toggleSourceIcons->setChecked(true);
	EXPECT_TRUE(main->ui->sources->IconsShown());
	EXPECT_FALSE(iconHeader->isHidden());
	EXPECT_TRUE(config_get_bool(App()->GlobalConfig(), "BasicWindow", "ShowSourceIcons"));
	main->advancedAudioDialog->close();
}

TEST_F(WindowLayoutTest, AlwaysOnTopAndFullScreenToggle)
{
	for (bool on : {true, false}) {
		main->ui->actionAlwaysOnTop->trigger();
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
	struct Seen {
		QString text;
		QString check;
		bool dockVisible;
	};
	std::vector<Seen> seen;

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
	config_remove_value(global, "General", "WarnedAboutClosingDocks");
	main->ui->lockDocks->setChecked(false);
	QDockWidget *stats = Stats();
	stats->setFloating(false);
	stats->setVisible(true);
	auto *button = stats->findChild<QAbstractButton *>("qt_dockwidget_closebutton");
	ASSERT_NE(button, nullptr);
	ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible(); }, 10000));
	const QString title = QTStr("DockCloseWarning.Title");
	const QString text = QTStr("DockCloseWarning.Text");
	ASSERT_NE(title, "DockCloseWarning.Title");

	CloseBoxes boxes;
	{
		const QPoint at = button->mapToGlobal(button->rect().center());
		ModalAnswers answers({boxes.Answer(stats, false)});
		ASSERT_TRUE(XTestClick(server->display, at));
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
	EXPECT_FALSE(config_get_bool(global, "General", "WarnedAboutClosingDocks"));

	boxes.seen.clear();
	{
		QDockWidget *mixer = main->ui->mixerDock;
		ModalAnswers answers({boxes.Answer(mixer, true)});
		EXPECT_TRUE(mixer->close());
		EXPECT_TRUE(QTest::qWaitFor([&] { return answers.titles.size() == 1; }, 10000));
	}
	ASSERT_EQ(boxes.seen.size(), 1u);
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
		QCoreApplication::processEvents();
		QCoreApplication::processEvents();
		EXPECT_EQ(answers.titles, QStringList{});
	}

	config_remove_value(global, "General", "WarnedAboutClosingDocks");
	config_save_safe(global, "tmp", nullptr);
}

/* The cookie stores, with the test's browser module loaded into the core as
 * the operator's would be; its stores lie under a folder of the test's
 * own. */
class CookieStores
{
      public:
	fs::path root;
	config_t *newConfig = nullptr;

	explicit CookieStores(const fs::path &base) : root(base / "cookies")
	{
		static vek_module_t *module = nullptr;
		if (!vek_get_module("vek-browser") &&
		    vek_open_module(&module, VEK_TEST_BROWSER_MODULE, nullptr) ==
			MODULE_OPEN_SUCCESS)
			vek_init_module(module);
		fs::create_directories(root);
		setenv("VEK_TEST_COOKIE_ROOT", root.c_str(), 1);
		config_open(&newConfig, (root / "new.ini").c_str(), CONFIG_OPEN_ALWAYS);
		VEKBasic::Get()->FindBrowserModule();
	}
	~CookieStores()
	{
		config_close(newConfig);
		std::error_code ec;
		fs::remove_all(root, ec);
	}

	static std::string Id(config_t *config)
	{
		const char *id = config_get_string(config, "Panels", "CookieId");
		return id ? id : "";
	}
};

TEST_F(WindowLayoutTest, CookieIdentifiersAreSixteenBlankPaddedHexDigitsSetOnceOnLoad)
{
	auto Id = CookieStores::Id;
	QRegularExpression form("^ *[0-9A-F]{1,16}$");
	for (int i = 0; i < 64; i++) {
		std::string id = NewPanelCookieId();
		EXPECT_EQ(id.size(), 16u);
		EXPECT_TRUE(form.match(QString::fromStdString(id)).hasMatch()) << id;
	}

	config_t *profile = main->GetProfileConfig();
	const std::string loaded = Id(profile);
	EXPECT_EQ(loaded.size(), 16u);
	ASSERT_TRUE(main->InitBasicConfigDefaults());
	EXPECT_EQ(Id(profile), loaded);

	config_remove_value(profile, "Panels", "CookieId");
	ASSERT_TRUE(main->InitBasicConfigDefaults());
	EXPECT_EQ(Id(profile).size(), 16u);
	EXPECT_NE(Id(profile), loaded);
}

TEST_F(WindowLayoutTest, CookieDuplicateExchangesTheIdentifiersAndCopiesAnOldStore)
{
	CookieStores stores(dir->path);
	ASSERT_NE(stores.newConfig, nullptr);
	ASSERT_NE(main->browserModule, nullptr);
	auto Id = CookieStores::Id;
	const fs::path storeRoot = stores.root / "vek_profile_cookies";
	config_t *profile = main->GetProfileConfig();

	/* No store folder yet: only the identifiers change places. */
	std::string oldId = Id(profile);
	main->DuplicatePanelCookieProfile(stores.newConfig);
	EXPECT_EQ(Id(stores.newConfig), oldId);
	EXPECT_NE(Id(profile), oldId);
	EXPECT_FALSE(fs::exists(storeRoot / Id(profile)));

	oldId = Id(profile);
	fs::path oldStore = storeRoot / oldId;
	fs::create_directories(oldStore / "nested");
	std::ofstream(oldStore / "Cookies") << "session=1";
	std::ofstream(oldStore / "Local State") << "{}";
	main->DuplicatePanelCookieProfile(stores.newConfig);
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
	vek_browser_qcef *browser = std::exchange(main->browserModule, nullptr);
	main->DuplicatePanelCookieProfile(other);
	main->browserModule = browser;
	EXPECT_FALSE(config_has_user_value(other, "Panels", "CookieId"));
	EXPECT_EQ(Id(profile), current);
	config_close(other);
}

} // namespace
