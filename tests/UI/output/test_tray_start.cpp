/* The window starting hidden in the tray: by the stored choice, or once by
 * the command-line option. Each suite starts a program of its own with a
 * tray host already on its X server, as a desktop has one. */

#include "main-window/main_window_fixture.hpp"
#include "main-window/main-window-form.hpp"

#include <util/config-file.h>

#include <QSystemTrayIcon>

#include <fstream>

#include "tray_driver.hpp"

namespace
{

class TrayStartTest : public MainWindowTest
{
      protected:
	static inline TrayDriver *tray = nullptr;

	/* Starts the program with the tray enabled, "SysTrayWhenStarted"
	 * stored as given and the option given or not. */
	static void StartWith(bool whenStarted, bool option)
	{
		beforeStart = [whenStarted, option] {
			tray = new TrayDriver;
			if (!tray->Start(server->display))
				return;
			fs::create_directories(dir->path / "cfg/Devud");
			std::ofstream(dir->path / "cfg/Devud/global.ini")
			    << "[BasicWindow]\nSysTrayEnabled=true\nSysTrayWhenStarted="
			    << (whenStarted ? "true" : "false") << "\n";
			LaunchOptions.minimizeToTray = option;
		};
		MainWindowTest::SetUpTestSuite();
	}

	/* The icon goes before its host, the host before the X server. */
	static void TearDownTestSuite()
	{
		if (main)
			main->Tray().RemoveIcon();
		if (tray && tray->host)
			(void)QTest::qWaitFor([] { return tray->host->icons().empty(); }, 10000);
		delete tray;
		tray = nullptr;
		beforeStart = nullptr;
		MainWindowTest::TearDownTestSuite();
	}

	/* The window has no preview yet when it starts hidden. */
	void SetUp() override
	{
		ASSERT_TRUE(server && server->running()) << "Xvfb did not start";
		ASSERT_TRUE(tray && tray->host && tray->host->running()) << "no tray host";
		ASSERT_NE(main, nullptr) << "the main window did not start";
	}

	/* Hidden at start with the icon docked and the preview display off;
	 * a click on the icon shows the window with the preview on. */
	void StartsHiddenUntilTheIconIsClicked()
	{
		EXPECT_FALSE(main->isVisible());
		ASSERT_NE(main->Tray().Icon(), nullptr);
		EXPECT_TRUE(main->Tray().Icon()->isVisible());
		ASSERT_TRUE(QTest::qWaitFor([] { return tray->Docked(); }, 10000));
		EXPECT_EQ(main->Tray().ShowHideAction()->text(), QTStr("Basic.SystemTray.Show"));
		EXPECT_TRUE(main->ui->preview->isHidden());
		EXPECT_FALSE(main->ui->previewDisabledWidget->isHidden());

		tray->ClickIcon(1);
		ASSERT_TRUE(QTest::qWaitFor([] { return main->isVisible(); }, 10000));
		EXPECT_EQ(main->Tray().ShowHideAction()->text(), QTStr("Basic.SystemTray.Hide"));
		EXPECT_FALSE(main->ui->preview->isHidden());
		EXPECT_TRUE(main->ui->previewDisabledWidget->isHidden());
		ASSERT_TRUE(QTest::qWaitFor([] { return main->Preview()->GetDisplay() != nullptr; },
					    20000));
		EXPECT_TRUE(vek_display_enabled(main->Preview()->GetDisplay()));
	}
};

class StartedInTrayTest : public TrayStartTest
{
      protected:
	static void SetUpTestSuite() { StartWith(true, false); }
};

class MinimizedToTrayTest : public TrayStartTest
{
      protected:
	static void SetUpTestSuite() { StartWith(false, true); }
};

/* The stored choice holds for every start. */
TEST_F(StartedInTrayTest, StartsHiddenUntilTheIconIsClicked)
{
	StartsHiddenUntilTheIconIsClicked();
	EXPECT_TRUE(config_get_bool(App()->GlobalConfig(), "BasicWindow", "SysTrayWhenStarted"));
}

/* The option acts for this start alone: consumed, and not stored. */
TEST_F(MinimizedToTrayTest, StartsHiddenUntilTheIconIsClicked)
{
	StartsHiddenUntilTheIconIsClicked();
	EXPECT_FALSE(LaunchOptions.minimizeToTray);
	EXPECT_FALSE(config_get_bool(App()->GlobalConfig(), "BasicWindow", "SysTrayWhenStarted"));
}

} // namespace
