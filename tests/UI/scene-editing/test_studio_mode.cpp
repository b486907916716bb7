/* Studio mode on the running main window, read back from the pixels of the
 * preview and the program view. */

#include "main-window/main_window_fixture.hpp"
#include "main-window/modal_answers.hpp"
#include "picture_scenes.hpp"
#include "widgets/qt-display.hpp"

#include <QMenu>
#include <QPushButton>
#include <QSlider>

namespace
{

QImage GrabOf(QWidget *widget)
{
	return widget->screen()->grabWindow(widget->winId()).toImage();
}

/* Grabs widget until check holds; the bound only stops a picture that
 * never comes. */
QImage GrabOfUntil(QWidget *widget, const std::function<bool(const QImage &)> &check)
{
	QImage image;
	for (int i = 0; i < 200; i++) {
		QTest::qWait(50);
		image = GrabOf(widget);
		if (check(image))
			break;
	}
	return image;
}

TEST(ProgramFit, CanvasInTheProgramView)
{
	const struct {
		uint32_t cx, cy;
		int viewCX, viewCY;
		int x, y;
		float scale;
	} cases[] = {
	    {1920, 1080, 1000, 600, 10, 25, 980.0f / 1920.0f},
	    {1920, 1080, 600, 1000, 10, 337, 580.0f / 1920.0f},
	    {1080, 1920, 1000, 600, 337, 10, 580.0f / 1920.0f},
	};
	for (const auto &c : cases) {
		PreviewPlacement fit = StudioMode::FitProgram(c.cx, c.cy, c.viewCX, c.viewCY);
		EXPECT_EQ(fit.x, c.x) << c.viewCX << "x" << c.viewCY;
		EXPECT_EQ(fit.y, c.y) << c.viewCX << "x" << c.viewCY;
		EXPECT_FLOAT_EQ(fit.scale, c.scale);
	}
}

using PlacedCheck = bool (*)(const PreviewPlacement &, const QImage &);

/* Whether the program view comes to pass check. */
/* The program transition's state, for failure messages. */
std::string ProgramState()
{
	VEKSource tr(vek_get_output_source(0), VEKTakeRef());
	VEKSource a(vek_transition_get_source(tr, VEK_TRANSITION_SOURCE_A), VEKTakeRef());
	VEKSource b(vek_transition_get_source(tr, VEK_TRANSITION_SOURCE_B), VEKTakeRef());
	return std::string(vek_source_get_id(tr)) + " at " +
	       std::to_string(vek_transition_get_time(tr)) + " from " +
	       (a ? vek_source_get_name(a) : "nothing") + " to " +
	       (b ? vek_source_get_name(b) : "nothing");
}

::testing::AssertionResult ProgramIs(VEKBasic *main, PlacedCheck check)
{
	QWidget *view = main->Studio().ProgramView();
	QImage image = GrabOfUntil(view, [&](const QImage &shot) {
		return check(main->Studio().GetProgramPlacement(), shot);
	});
	if (check(main->Studio().GetProgramPlacement(), image))
		return ::testing::AssertionSuccess();
	QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
	return ::testing::AssertionFailure()
	       << "centre " << c.red() << "," << c.green() << "," << c.blue() << "; "
	       << ProgramState();
}

bool PreviewIs(VEKBasic *main, PlacedCheck check)
{
	QImage image = GrabOfUntil(main->Preview(), [&](const QImage &shot) {
		return check(main->MainView().GetPlacement(), shot);
	});
	return check(main->MainView().GetPlacement(), image);
}

/* Clicks the scene's row; whether it became the current (preview) scene. */
::testing::AssertionResult SelectScene(VEKBasic *main, const char *name)
{
	QListWidgetItem *item = main->ui->scenes->item(RowOfScene(main, name));
	/* scenes other tests left behind may push it out of view */
	main->ui->scenes->scrollToItem(item);
	QTest::mouseClick(main->ui->scenes->viewport(), Qt::LeftButton, Qt::NoModifier,
			  main->ui->scenes->visualItemRect(item).center());
	VEKScene current = main->GetCurrentScene();
	const char *now = current ? vek_source_get_name(vek_scene_get_source(current)) : nullptr;
	if (now && strcmp(now, name) == 0)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "the current scene is " << (now ? now : "none")
					     << ", " << main->ui->scenes->count() << " rows";
}

vek_source_t *OnProgram()
{
	VEKSource transition(vek_get_output_source(0), VEKTakeRef());
	vek_source_t *active = vek_transition_get_active_source(transition);
	vek_source_release(active);
	return active;
}

/* Runs the modes menu and hands its actions to use. */
void WithModesMenu(VEKBasic *main, const std::function<void(QList<QAction *>)> &use)
{
	/* On a loaded X server the popup may fail to take the pointer and
	 * close before it is seen; it is opened again then */
	bool used = false;
	for (int tries = 0; tries < 5 && !used; tries++) {
		QTimer timer;
		timer.setInterval(10);
		QObject::connect(&timer, &QTimer::timeout, [&]() {
			auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
			if (!menu)
				return;
			timer.stop();
			used = true;
			use(menu->actions());
			menu->close();
		});
		timer.start();
		main->Studio().ShowProgramModesMenu();
	}
	ASSERT_TRUE(used) << "the modes menu never showed";
}

TEST_F(MainWindowTest, StudioModeByPixelsOfPreviewAndProgram)
{
	MakeRedAndBlue();
	const QString cut = vek_source_get_display_name("cut_transition");
	main->ui->transitions->setCurrentIndex(main->ui->transitions->findText(cut));
	main->ui->scenes->setCurrentRow(RowOfScene(main, "Red"));
	ASSERT_TRUE(PreviewIs(main, IsRed));

	QTest::mouseClick(main->ui->modeSwitch, Qt::LeftButton);
	ASSERT_TRUE(main->StudioModeActive());
	ASSERT_NE(main->Studio().ProgramView(), nullptr);
	EXPECT_TRUE(main->ui->modeSwitch->isChecked());
	QTest::qWaitFor([&] { return main->Studio().ProgramView()->GetDisplay() != nullptr; },
			10000);
	EXPECT_TRUE(ProgramIs(main, IsRed));

	/* The list only changes the preview until the button is pressed. */
	ASSERT_TRUE(SelectScene(main, "Blue"));
	EXPECT_TRUE(PreviewIs(main, IsBlue));
	EXPECT_TRUE(ProgramIs(main, IsRed));
	EXPECT_EQ(main->ui->previewLabel->text(), QTStr("StudioMode.PreviewSceneName").arg("Blue"));
	EXPECT_EQ(main->Studio().ProgramLabel()->text(),
		  QTStr("StudioMode.ProgramSceneName").arg("Red"));

	QTest::mouseClick(main->Studio().TransitionButton(), Qt::LeftButton);
	EXPECT_TRUE(ProgramIs(main, IsBlue));
	/* Swapped once the video side stopped. */
	EXPECT_TRUE(PreviewIs(main, IsRed));
	EXPECT_EQ(main->Studio().ProgramLabel()->text(),
		  QTStr("StudioMode.ProgramSceneName").arg("Blue"));

	/* Without duplication, sending what is already on program does nothing. */
	main->Studio().SetSceneDuplicationMode(false);
	ASSERT_TRUE(SelectScene(main, "Blue"));
	vek_source_t *before = OnProgram();
	main->TransitionClicked();
	EXPECT_EQ(OnProgram(), before);
	main->Studio().SetSceneDuplicationMode(true);
	main->TransitionClicked();
	QTest::qWaitFor([&] { return OnProgram() != before; }, 10000);
	EXPECT_NE(OnProgram(), before);

	/* Fade to black twice: black, then the scene the first press aimed at. */
	main->TransitionToScene(main->GetCurrentScene(), false);
	main->TransitionToScene(VEKSource(vek_scene_get_source(main->GetCurrentScene())), false,
				false, 0, true);
	EXPECT_TRUE(ProgramIs(main, IsBlack));
	ASSERT_TRUE(SelectScene(main, "Red"));
	main->TransitionToScene(VEKSource(vek_scene_get_source(main->GetCurrentScene())), false,
				false, 0, true);
	EXPECT_TRUE(ProgramIs(main, IsBlue));

	/* The modes menu: editing properties needs duplication, and toggling
	 * it sends the program again at once. */
	main->Studio().SetSceneDuplicationMode(false);
	WithModesMenu(main, [](QList<QAction *> actions) {
		ASSERT_EQ(actions.size(), 3);
		EXPECT_FALSE(actions[0]->isChecked());
		EXPECT_FALSE(actions[1]->isEnabled());
	});
	main->Studio().SetSceneDuplicationMode(true);
	main->TransitionToScene(main->GetProgramSource(), true);
	before = OnProgram();
	WithModesMenu(main, [](QList<QAction *> actions) {
		ASSERT_EQ(actions.size(), 3);
		EXPECT_TRUE(actions[1]->isEnabled());
		actions[1]->trigger();
	});
	EXPECT_TRUE(main->Studio().EditPropertiesMode());
	QTest::qWaitFor([&] { return OnProgram() != before; }, 10000);
	EXPECT_NE(OnProgram(), before);
	main->Studio().SetEditPropertiesMode(false);

	/* A request while a transition runs leaves the program as it was. */
	const QString fade = vek_source_get_display_name("fade_transition");
	main->ui->transitions->setCurrentIndex(main->ui->transitions->findText(fade));
	main->ui->transitionDuration->setValue(20000);
	main->Studio().SetSwapScenesMode(false);
	ASSERT_TRUE(SelectScene(main, "Red"));
	main->TransitionClicked();
	VEKSource transition(vek_get_output_source(0), VEKTakeRef());
	QTest::qWaitFor([&] { return vek_transition_get_time(transition) > 0.0f; }, 10000);
	const QString label = main->Studio().ProgramLabel()->text();
	VEKSource program = main->GetProgramSource();
	ASSERT_TRUE(SelectScene(main, "Blue"));
	main->TransitionClicked();
	EXPECT_EQ(main->Studio().ProgramLabel()->text(), label);
	EXPECT_EQ(main->GetProgramSource(), program.Get());
	main->Studio().SetSwapScenesMode(true);

	/* Portrait: the program above the preview. */
	config_t *global = App()->GlobalConfig();
	config_set_bool(global, "BasicWindow", "StudioPortraitLayout", true);
	main->Studio().ApplyPreviewLayout();
	QTest::qWait(0);
	EXPECT_LT(main->Studio().ProgramView()->mapTo(main, QPoint()).y(),
		  main->Preview()->mapTo(main, QPoint()).y());
	config_set_bool(global, "BasicWindow", "StudioPortraitLayout", false);
	main->Studio().ApplyPreviewLayout();

	/* Leaving puts the program scene back at once, without the 20 s fade. */
	QTest::mouseClick(main->ui->modeSwitch, Qt::LeftButton);
	EXPECT_FALSE(main->StudioModeActive());
	EXPECT_EQ(main->Studio().ProgramView(), nullptr);
	EXPECT_EQ(CurrentSceneName(main), "Red");
	EXPECT_TRUE(PreviewIs(main, IsRed));

	main->ui->transitionDuration->setValue(300);
	main->ui->scenes->setCurrentRow(0);
	RemoveRedAndBlue();
}

/* An even blend of red and blue in the program view's centre. */
bool IsHalfWay(const PreviewPlacement &where, const QImage &image)
{
	QColor c = CanvasPixelAt(where, image, CanvasWidth() / 2.0f, CanvasHeight() / 2.0f);
	return std::abs(c.red() - c.blue()) < 40 && c.red() > 60 && c.red() < 230 && c.green() < 40;
}

const char *ProgramTransitionId()
{
	VEKSource transition(vek_get_output_source(0), VEKTakeRef());
	return transition ? vek_source_get_id(transition) : "";
}

TEST_F(MainWindowTest, TBarMovesTheTransitionByHand)
{
	MakeRedAndBlue();
	/* A fade cut short when the cut takes over its run: its old clock
	 * must not read as a run under way when the T-bar takes the fade. */
	const QString fade = vek_source_get_display_name("fade_transition");
	main->ui->transitions->setCurrentIndex(main->ui->transitions->findText(fade));
	main->ui->transitionDuration->setValue(20000);
	main->ui->scenes->setCurrentRow(RowOfScene(main, "Blue"));
	VEKSource fadeSource(vek_get_output_source(0), VEKTakeRef());
	ASSERT_STREQ(vek_source_get_id(fadeSource), "fade_transition");
	ASSERT_TRUE(QTest::qWaitFor([&] { return vek_transition_get_time(fadeSource) > 0.0f; }, 10000));
	/* the switch saved the collection with the long fade */
	main->ui->transitionDuration->setValue(300);
	main->SaveProjectNow();
	const QString cut = vek_source_get_display_name("cut_transition");
	main->ui->transitions->setCurrentIndex(main->ui->transitions->findText(cut));
	main->ui->scenes->setCurrentRow(RowOfScene(main, "Red"));
	main->SetPreviewProgramMode(true);
	ASSERT_TRUE(main->StudioModeActive());
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] { return main->Studio().ProgramView()->GetDisplay() != nullptr; }, 10000));
	ASSERT_TRUE(ProgramIs(main, IsRed));
	ASSERT_TRUE(SelectScene(main, "Blue"));
	QPointer<QSlider> tBar = main->Studio().TBar();
	ASSERT_NE(tBar, nullptr);

	int changes = 0;
	auto onEvent = [](vek_frontend_event event, void *param) {
		if (event == VEK_FRONTEND_EVENT_TBAR_VALUE_CHANGED)
			++*static_cast<int *>(param);
	};
	vek_frontend_add_event_callback(onEvent, &changes);

	/* The first drag takes the fade for this one transition; the list
	 * still shows the cut. */
	main->TBarChanged(512);
	EXPECT_EQ(changes, 1);
	EXPECT_STREQ(ProgramTransitionId(), "fade_transition");
	EXPECT_EQ(main->ui->transitions->currentText(), cut);
	EXPECT_TRUE(ProgramIs(main, IsHalfWay));

	/* Releases just inside the margins leave it where it is. */
	for (int value : {920, 103}) {
		main->TBarChanged(value);
		main->TBarReleased();
		EXPECT_TRUE(main->Studio().TBarActive()) << value;
		EXPECT_EQ(tBar->value(), value);
	}
	EXPECT_EQ(changes, 3);

	/* At 921 it completes: back to 0 without an event; the cut comes back
	 * once fully stopped. */
	main->TBarChanged(921);
	main->TBarReleased();
	EXPECT_EQ(changes, 4);
	EXPECT_FALSE(main->Studio().TBarActive());
	EXPECT_EQ(tBar->value(), 0);
	EXPECT_TRUE(ProgramIs(main, IsBlue));
	EXPECT_TRUE(QTest::qWaitFor(
	    [] { return strcmp(ProgramTransitionId(), "cut_transition") == 0; }, 10000));

	/* Through the front-end API: half way and left there. */
	ASSERT_TRUE(SelectScene(main, "Red"));
	vek_frontend_set_tbar_position(512);
	vek_frontend_release_tbar();
	EXPECT_EQ(vek_frontend_get_tbar_position(), 512);
	EXPECT_TRUE(main->Studio().TBarActive());
	EXPECT_STREQ(ProgramTransitionId(), "fade_transition");
	EXPECT_TRUE(ProgramIs(main, IsHalfWay));

	/* At 102 it cancels: back to 0 without an event, the cut at once. */
	main->TBarChanged(102);
	main->TBarReleased();
	EXPECT_EQ(changes, 6);
	EXPECT_FALSE(main->Studio().TBarActive());
	EXPECT_EQ(tBar->value(), 0);
	EXPECT_STREQ(ProgramTransitionId(), "cut_transition");
	EXPECT_TRUE(ProgramIs(main, IsBlue));

	/* Out of studio mode the slider is gone and nothing touches it. */
	main->SetPreviewProgramMode(false);
	EXPECT_TRUE(QTest::qWaitFor([&] { return tBar.isNull(); }, 5000));
	vek_frontend_set_tbar_position(600);
	vek_frontend_release_tbar();
	EXPECT_EQ(vek_frontend_get_tbar_position(), 0);
	EXPECT_FALSE(main->Studio().TBarActive());

	vek_frontend_remove_event_callback(onEvent, &changes);
	main->ui->scenes->setCurrentRow(0);
	RemoveRedAndBlue();
}

} // namespace
