/* The preview's switches and scaling, the outline colours and the Edit
 * menu's enabling on the running main window. */

#include "main-window/main_window_fixture.hpp"
#include "main-window/scene_helpers.hpp"
#include "main-window/main-window-form.hpp"
#include "scene-editing/overlay-colors.hpp"

#include <QMenu>
#include <QTimer>

#include <graphics/vec4.h>

namespace
{

// The tests share one running main window, so whatever they switch has to be put back. They drive
// it through its real actions and menus, and CloseNextPopup deals with a menu that would otherwise
// stay open and hold up the test.
class PreviewMenuTest : public MainWindowTest
{
      protected:
	void TearDown() override
	{
		// Studio mode has to end first, because EnablePreview changes nothing while it is on. In
		// the other order a test that ends in studio mode with the preview off would leave it off
		// for the next one.
		if (main->StudioModeActive())
			main->SetPreviewProgramMode(false);
		main->MainView().EnablePreview();
		main->Preview()->SetFixedScaling(false);
	}

	/* Closes the menu that the next call opens, once it shows. */
	static void CloseNextPopup(QString *title)
	{
		// The timer has to be started before the menu opens, since the calling test gets no turn
		// while the menu runs its own event loop. It fires inside that loop, and title must live
		// until then.
		auto *timer = new QTimer(main);
		timer->setInterval(10);
		QObject::connect(timer, &QTimer::timeout, [timer, title] {
			if (QWidget *popup = QApplication::activePopupWidget()) {
				// A menu without a title is identified by its first action's text. A popup that is
				// not a menu is closed as well, but title stays as it was.
				if (auto *menu = qobject_cast<QMenu *>(popup))
					*title =
					    menu->title().isEmpty() && !menu->actions().isEmpty()
						? menu->actions().first()->text()
						: menu->title();
				popup->close();
				timer->deleteLater();
			}
		});
		timer->start();
	}
};

// The stored choice, the preview widget, the placeholder widget and the display must all agree.
// isHidden() tells whether the widget itself was hidden, so the result does not depend on whether
// its parents are on screen.
bool Shown(VEKBasic *main)
{
	return main->MainView().PreviewShown() && !main->Preview()->isHidden() &&
	       main->ui->previewDisabledWidget->isHidden() &&
	       vek_display_enabled(main->Preview()->GetDisplay());
}

// This is more than the negation of Shown: a half-switched state, such as a hidden widget whose
// display still runs, fails both.
bool Hidden(VEKBasic *main)
{
	return !main->MainView().PreviewShown() && main->Preview()->isHidden() &&
	       !main->ui->previewDisabledWidget->isHidden() &&
	       !vek_display_enabled(main->Preview()->GetDisplay());
}

} // namespace

TEST_F(PreviewMenuTest, EnableDisableAndToggle)
{
	main->MainView().DisablePreview();
	EXPECT_TRUE(Hidden(main));
	// The button sits on the placeholder that takes the preview's place, so this is the way back a
	// user sees.
	main->ui->enablePreviewButton->click();
	EXPECT_TRUE(Shown(main));
	main->MainView().TogglePreview();
	EXPECT_TRUE(Hidden(main));
	main->MainView().EnablePreview();
	EXPECT_TRUE(Shown(main));

	/* Studio mode keeps the preview as it is. */
	main->SetPreviewProgramMode(true);
	// Both directions are tried, since studio mode has to ignore disabling a shown preview as well
	// as enabling a switched-off one.
	main->MainView().DisablePreview();
	EXPECT_TRUE(main->MainView().PreviewShown());
	EXPECT_FALSE(main->Preview()->isHidden());
	main->SetPreviewProgramMode(false);
	main->MainView().DisablePreview();
	main->SetPreviewProgramMode(true);
	main->MainView().EnablePreview();
	EXPECT_FALSE(main->MainView().PreviewShown());
}

/* Start-up's choice turns the display off once the event loop runs; in
 * studio mode the display stays until studio mode ends. */
TEST_F(PreviewMenuTest, StartUpChoiceAppliesOnceTheEventLoopRuns)
{
	// The choice is stored at once while the widget follows later, so right after the call the two
	// still differ.
	main->MainView().RestorePreviewShown(false);
	EXPECT_FALSE(main->MainView().PreviewShown());
	EXPECT_FALSE(main->Preview()->isHidden());
	EXPECT_TRUE(QTest::qWaitFor([&] { return Hidden(main); }, 5000));

	main->MainView().SetPreviewShown(true);
	main->SetPreviewProgramMode(true);
	main->MainView().RestorePreviewShown(false);
	// The posted events are delivered here explicitly. Without this the next check would pass
	// merely because the deferred step had not run yet.
	QCoreApplication::sendPostedEvents();
	EXPECT_FALSE(main->Preview()->isHidden());
	// Leaving studio mode applies the stored choice, which is still false.
	main->SetPreviewProgramMode(false);
	EXPECT_TRUE(Hidden(main));
}

TEST_F(PreviewMenuTest, ScalingMenuAndActions)
{
	// Canvas and output sizes must differ, or the output entry would be hidden and its scale equal
	// to the canvas one. The expected amount is 1280 / 1920 = 0.6666667.
	ASSERT_TRUE(SetVideo(1920, 1080, 1280, 720));
	main->ui->actionScaleOutput->trigger();
	VEKBasicPreview *preview = main->Preview();
	EXPECT_TRUE(preview->IsFixedScaling());
	EXPECT_FLOAT_EQ(preview->GetScalingAmount(), 0.6666667f);
	EXPECT_EQ(preview->scalingLevel, -3);

	// The entries' check marks, texts and visibility are brought up to date when the menu is about
	// to show, so the signal is sent again after each change before they are read.
	emit main->ui->scalingMenu->aboutToShow();
	EXPECT_TRUE(main->ui->actionScaleOutput->isChecked());
	EXPECT_FALSE(main->ui->actionScaleCanvas->isChecked());
	EXPECT_FALSE(main->ui->actionScaleWindow->isChecked());
	EXPECT_EQ(main->ui->actionScaleCanvas->text(),
		  QTStr("Basic.MainMenu.Edit.Scale.Canvas").arg("1920", "1080"));
	EXPECT_TRUE(main->ui->actionScaleOutput->isVisible());

	main->ui->actionScaleCanvas->trigger();
	emit main->ui->scalingMenu->aboutToShow();
	// Canvas scaling shows one canvas pixel per screen pixel, whatever the output size is.
	EXPECT_FLOAT_EQ(preview->GetScalingAmount(), 1.0f);
	EXPECT_TRUE(main->ui->actionScaleCanvas->isChecked());

	main->ui->actionScaleWindow->trigger();
	emit main->ui->scalingMenu->aboutToShow();
	EXPECT_FALSE(preview->IsFixedScaling());
	EXPECT_TRUE(main->ui->actionScaleWindow->isChecked());

	ASSERT_TRUE(SetVideo(1920, 1080, 1920, 1080));
	// With output and canvas both 1920x1080 the output entry would only repeat the canvas entry,
	// so it disappears.
	emit main->ui->scalingMenu->aboutToShow();
	EXPECT_FALSE(main->ui->actionScaleOutput->isVisible());

	const bool locked = preview->Locked();
	main->ui->actionLockPreview->trigger();
	EXPECT_EQ(preview->Locked(), !locked);
	EXPECT_EQ(main->ui->actionLockPreview->isChecked(), !locked);
	// The second trigger returns the lock to the state the test found.
	main->ui->actionLockPreview->trigger();
}

TEST_F(PreviewMenuTest, OverrideOutlineColour)
{
	config_t *global = App()->GlobalConfig();
	config_set_bool(global, "Accessibility", "OverrideColors", true);
	// The lowest byte is red, then green, blue and alpha. 0x80ff8000 thus gives red 0, green 0x80
	// = 128, blue 255 and alpha 128, and the vector holds these divided by 255.
	config_set_uint(global, "Accessibility", "SelectBlue", 0x80ff8000);
	vec4 hover = PreviewHoverColor();
	// The override is switched off before the checks, as hover already holds its own copy of the
	// colour.
	config_set_bool(global, "Accessibility", "OverrideColors", false);
	EXPECT_FLOAT_EQ(hover.x, 0.0f);
	EXPECT_NEAR(hover.y * 255.0f, 128.0f, 0.01f);
	EXPECT_FLOAT_EQ(hover.z, 1.0f);
	EXPECT_NEAR(hover.w * 255.0f, 128.0f, 0.01f);
}

TEST_F(PreviewMenuTest, WindowMenuDispatch)
{
	/* Over the scenes dock's title the scene list's menu opens. */
	QDockWidget *dock = main->findChild<QDockWidget *>("scenesDock");
	ASSERT_NE(dock, nullptr);
	QString title;
	CloseNextPopup(&title);
	// The menu signal takes a position in main window coordinates, so a point 4 pixels below the
	// dock's top edge is mapped over.
	QPoint overDock = dock->mapTo(main, QPoint(dock->width() / 2, 4));
	emit main->customContextMenuRequested(overDock);
	// title is read straight after the signal, which relies on the menu blocking there until
	// CloseNextPopup has closed it.
	EXPECT_EQ(title, QTStr("Add"));
}

TEST_F(PreviewMenuTest, EditMenuFollowsSelectionAndClipboard)
{
	vek_scene_t *scene = MakeScene("Edit menu", {"one", "two"});
	CurrentScene current(main, scene);
	ItemClipboard &clipboard = main->Clipboard();
	QItemSelectionModel *selection = main->ui->sources->selectionModel();
	SourceTreeModel *model = main->ui->sources->GetStm();
	// Selects exactly the given rows, then refreshes the menu by hand so that the enabled states
	// can be checked at once.
	auto select = [&](std::initializer_list<int> rows) {
		selection->clearSelection();
		for (int row : rows)
			selection->select(model->index(row), QItemSelectionModel::Select);
		clipboard.RefreshEditMenu();
	};
	/* source's new item in the list, alone selected and copied. */
	auto copyNewItem = [&](vek_source_t *source) {
		// The list takes up a new scene item on a later event, so the row count is awaited before
		// the item can be selected. An ASSERT in here leaves the lambda only, not the whole test.
		const int rows = model->rowCount();
		VEKSceneItem item(vek_scene_add(scene, source));
		ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == rows + 1; }, 10000));
		selection->clearSelection();
		main->ui->sources->SetItemSelected(item, true);
		clipboard.CopySelectedSources();
		ASSERT_EQ(clipboard.CopiedSources().size(), 1u);
	};
	Ui::VEKBasic *ui = main->ui.get();

	clipboard.ClearCopiedSources();
	/* A copied transform still needs a selection to paste onto. */
	select({0});
	main->Transforms().CopyItemTransform();
	ASSERT_TRUE(main->Transforms().TransformCopied());
	select({});
	EXPECT_FALSE(ui->actionCopySource->isEnabled());
	EXPECT_FALSE(ui->actionEditTransform->isEnabled());
	EXPECT_FALSE(ui->actionMoveUp->isEnabled());
	EXPECT_FALSE(ui->actionPasteTransform->isEnabled());
	EXPECT_FALSE(ui->actionRotate90CW->isEnabled());
	EXPECT_FALSE(ui->actionPasteRef->isEnabled());

	select({0});
	EXPECT_TRUE(ui->actionEditTransform->isEnabled());
	EXPECT_TRUE(ui->actionCopyTransform->isEnabled());
	EXPECT_TRUE(ui->actionPasteTransform->isEnabled());
	EXPECT_TRUE(ui->actionRotate90CW->isEnabled());

	select({0, 1});
	// Editing a transform and copying filters need exactly one selected item, while changing the
	// order works for several.
	EXPECT_FALSE(ui->actionEditTransform->isEnabled());
	EXPECT_FALSE(ui->actionCopyFilters->isEnabled());
	EXPECT_TRUE(ui->actionMoveToTop->isEnabled());

	/* All locked: transforms off, copy and order stay. */
	for (int row : {0, 1})
		vek_sceneitem_set_locked(model->ItemAt(row), true);
	// Locking alone does not update the menu here; selecting the same rows again runs the refresh.
	select({0, 1});
	EXPECT_FALSE(ui->actionCenterToScreen->isEnabled());
	EXPECT_TRUE(ui->actionCopySource->isEnabled());
	EXPECT_TRUE(ui->actionMoveDown->isEnabled());
	for (int row : {0, 1})
		vek_sceneitem_set_locked(model->ItemAt(row), false);

	/* Copied, then every copied source deleted: the list empties, the
	 * duplicate flag was taken before. */
	VEKSource loose(vek_source_create("color_source", "loose", nullptr, nullptr), VEKTakeRef());
	copyNewItem(loose);
	select({});
	EXPECT_TRUE(ui->actionPasteRef->isEnabled());
	EXPECT_TRUE(ui->actionPasteDup->isEnabled());
	// The test's own reference has to go as well, or the source would stay alive and the wait
	// below would run out.
	vek_source_remove(loose);
	loose = VEKSource();
	/* What showed the item lets go of it on a later event. */
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] {
		    // The weak reference yields a source for as long as one exists. The temporary takes
		    // over that reference and drops it at once, so polling does not keep the source alive
		    // itself.
		    return !VEKSource(
			vek_weak_source_get_source(clipboard.CopiedSources().front().weak_source),
			VEKTakeRef());
	    },
	    10000));
	// The refresh inside select is what drops the dead entries from the clipboard.
	select({});
	EXPECT_TRUE(clipboard.CopiedSources().empty());
	EXPECT_FALSE(ui->actionPasteRef->isEnabled());
	EXPECT_TRUE(ui->actionPasteDup->isEnabled());

	/* A source that must not be duplicated. */
	VEKSource scene2(vek_scene_get_source(MakeScene("Not twice", {})));
	// This checks the precondition: if scenes did not carry the flag, the disabled duplicate entry
	// below would prove nothing.
	ASSERT_TRUE(vek_source_get_output_flags(scene2) & VEK_SOURCE_DO_NOT_DUPLICATE);
	copyNewItem(scene2);
	select({});
	EXPECT_TRUE(ui->actionPasteRef->isEnabled());
	EXPECT_FALSE(ui->actionPasteDup->isEnabled());

	// The clipboard belongs to the shared window, so it is emptied before the sources it refers to
	// are removed.
	clipboard.ClearCopiedSources();
	RemoveSourcesNamed({"Edit menu", "one", "two", "Not twice"});
}
