/* The edit-transform dialog on the running main window: the item it shows,
 * what each field writes (read back from the core and from the main
 * preview's pixels), how it follows the selection, and its undo entry. */

#include "main_window_fixture.hpp"
#include "scene_helpers.hpp"
#include "dialogs/transform-dialog.hpp"
#include "scene-editing/picture_scenes.hpp"
#include "signal_receivers.hpp"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

namespace transform_dialog_test
{

template <typename T> T *Field(QDialog *dialog, const char *name)
{
	return dialog->findChild<T *>(name);
}

/* The window selects each item added to its scene from its event loop:
 * that runs before the test sets its own selection. */
void SettleAdds()
{
	QCoreApplication::sendPostedEvents();
	QCoreApplication::processEvents();
}

QPointer<VEKBasicTransform> OpenTransform(VEKBasic *main)
{
	/* The sources list follows the core's selection from the event loop. */
	QTest::qWaitFor([&] { return main->GetCurrentSceneItem().Get() != nullptr; }, 5000);
	/* The slot: the Edit menu's entry is off while two items are selected. */
	main->Transforms().OpenTransformDialog();
	return main->Transforms().TransformDialog();
}

vec2 ScaleOf(vek_sceneitem_t *item)
{
	vec2 scale;
	vek_sceneitem_get_scale(item, &scale);
	return scale;
}

} // namespace transform_dialog_test

using namespace transform_dialog_test;

TEST_F(MainWindowTest, TransformDialogWritesFieldsAndTheMainPreviewDrawsThem)
{
	vek_scene_t *scene = vek_scene_create("Transform scene");
	AddColour(scene, "tr lower", 0xff0000ff, 320, 180, 0, 0);
	const float upperX = CanvasWidth() * 0.8f, upperY = CanvasHeight() * 0.05f;
	AddColour(scene, "tr upper", 0xffff0000, 200, 100, upperX, upperY);
	vek_sceneitem_t *lower = vek_scene_find_source(scene, "tr lower");
	vek_sceneitem_t *upper = vek_scene_find_source(scene, "tr upper");
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	vek_scene_release(scene);
	SettleAdds();
	vek_sceneitem_select(upper, true);
	vek_sceneitem_select(lower, true);
	size_t entries = main->Undo().undo_count();

	QPointer<VEKBasicTransform> dialog = OpenTransform(main);
	ASSERT_TRUE(dialog);
	EXPECT_EQ(dialog->ShownItem(), lower);
	EXPECT_TRUE(dialog->isEnabled());
	auto *buttons = dialog->findChild<QDialogButtonBox *>("buttonBox");
	EXPECT_TRUE(ButtonHasReceiver(buttons->button(QDialogButtonBox::Reset)));

	/* Out of the way of the preview's top, which the checks read. */
	QRect screen = dialog->screen()->geometry();
	dialog->move(screen.left(), screen.bottom() - dialog->frameGeometry().height());

	auto *sizeX = Field<QDoubleSpinBox>(dialog, "sizeX");
	EXPECT_DOUBLE_EQ(sizeX->value(), 320.0);
	sizeX->setValue(640.0);
	EXPECT_FLOAT_EQ(ScaleOf(lower).x, 2.0f);
	EXPECT_FLOAT_EQ(ScaleOf(lower).y, 1.0f);
	/* 640 canvas pixels wide: red at 600, the canvas's black at 680. */
	PreviewPlacement where;
	QImage image = GrabUntil([&](const QImage &i) {
		where = main->MainView().GetPlacement();
		return Near(CanvasPixelAt(where, i, 600, 90), Qt::red) &&
		       Near(CanvasPixelAt(where, i, 680, 90), Qt::black);
	});
	EXPECT_TRUE(Near(CanvasPixelAt(where, image, 600, 90), Qt::red));
	EXPECT_TRUE(Near(CanvasPixelAt(where, image, 680, 90), Qt::black));
	QColor upperShown = CanvasPixelAt(where, image, upperX + 100, upperY + 50);
	EXPECT_TRUE(Near(upperShown, Qt::blue)) << upperShown.name().toStdString();

	/* Crop writes only the crop; a cropped source keeps its own width as
	 * the divisor. */
	Field<QSpinBox>(dialog, "cropLeft")->setValue(32);
	vek_sceneitem_crop crop;
	vek_sceneitem_get_crop(lower, &crop);
	EXPECT_EQ(crop.left, 32);
	EXPECT_FLOAT_EQ(ScaleOf(lower).x, 2.0f);
	sizeX->setValue(320.0);
	EXPECT_FLOAT_EQ(ScaleOf(lower).x, 1.0f);

	/* A bounds type on an item without bounds takes the source's size. */
	auto *boundsWidth = Field<QDoubleSpinBox>(dialog, "boundsWidth");
	EXPECT_FALSE(boundsWidth->isEnabled());
	Field<QComboBox>(dialog, "boundsType")->setCurrentIndex(2);
	vec2 bounds;
	vek_sceneitem_get_bounds(lower, &bounds);
	EXPECT_EQ(vek_sceneitem_get_bounds_type(lower), VEK_BOUNDS_SCALE_INNER);
	EXPECT_FLOAT_EQ(bounds.x, 320.0f);
	EXPECT_FLOAT_EQ(bounds.y, 180.0f);
	EXPECT_TRUE(boundsWidth->isEnabled());
	EXPECT_TRUE(Field<QComboBox>(dialog, "boundsAlign")->isEnabled());
	Field<QComboBox>(dialog, "boundsType")->setCurrentIndex(0);
	EXPECT_EQ(vek_sceneitem_get_bounds_type(lower), VEK_BOUNDS_NONE);
	EXPECT_FALSE(boundsWidth->isEnabled());

	/* Changed elsewhere to an alignment the table lacks: the first entry. */
	auto *align = Field<QComboBox>(dialog, "align");
	align->setCurrentIndex(4);
	vek_sceneitem_set_alignment(lower, VEK_ALIGN_LEFT | VEK_ALIGN_RIGHT);
	EXPECT_TRUE(QTest::qWaitFor([&] { return align->currentIndex() == 0; }, 5000));

	/* Closing after changes leaves one entry; undo returns the selected
	 * items to their state at opening. */
	vek_sceneitem_set_alignment(lower, VEK_ALIGN_TOP | VEK_ALIGN_LEFT);
	dialog->close();
	ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
	ASSERT_EQ(main->Undo().undo_count(), entries + 1);
	main->Undo().undo();
	vek_sceneitem_get_crop(lower, &crop);
	EXPECT_EQ(crop.left, 0);
	EXPECT_FLOAT_EQ(ScaleOf(lower).x, 1.0f);

	/* Unchanged: no entry. */
	entries = main->Undo().undo_count();
	dialog = OpenTransform(main);
	ASSERT_TRUE(dialog);
	dialog->close();
	ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
	EXPECT_EQ(main->Undo().undo_count(), entries);

	RemoveSourcesNamed({"Transform scene", "tr lower", "tr upper"});
}

TEST_F(MainWindowTest, TransformDialogFollowsTheSelection)
{
	vek_scene_t *scene = MakeScene("Follow scene", {"follow a", "follow b"});
	vek_sceneitem_t *a = vek_scene_find_source(scene, "follow a");
	vek_sceneitem_t *b = vek_scene_find_source(scene, "follow b");
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	SettleAdds();
	vek_sceneitem_select(b, false);
	vek_sceneitem_select(a, true);

	QPointer<VEKBasicTransform> dialog = OpenTransform(main);
	ASSERT_TRUE(dialog);
	EXPECT_EQ(dialog->ShownItem(), a);

	vek_sceneitem_select(b, true);
	EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->ShownItem() == b; }, 5000));
	EXPECT_EQ(dialog->windowTitle(), QTStr("Basic.TransformWindow.Title").arg("follow b"));

	/* The shown one goes: the next selected one is shown. */
	vek_sceneitem_select(b, false);
	EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->ShownItem() == a; }, 5000));
	vek_sceneitem_select(a, false);
	EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isEnabled(); }, 5000));
	EXPECT_EQ(dialog->ShownItem(), nullptr);
	EXPECT_EQ(dialog->windowTitle(), QTStr("Basic.TransformWindow.NoSelectedSource"));

	vek_sceneitem_select(a, true);
	EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->isEnabled(); }, 5000));
	dialog->close();
	QTest::qWaitFor([&] { return dialog.isNull(); }, 5000);
	RemoveSourcesNamed({"Follow scene", "follow a", "follow b"});
}

TEST_F(MainWindowTest, TransformDialogResetRunsTheWindowsResetWithItsEntry)
{
	vek_scene_t *scene = MakeScene("Dialog reset scene", {"dialog reset a"});
	vek_sceneitem_t *a = vek_scene_find_source(scene, "dialog reset a");
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	SettleAdds();
	vek_sceneitem_select(a, true);
	vek_sceneitem_set_rot(a, 45.0f);
	vec2 pos = {70.0f, 30.0f};
	vek_sceneitem_set_pos(a, &pos);

	QPointer<VEKBasicTransform> dialog = OpenTransform(main);
	ASSERT_TRUE(dialog);
	auto *rotation = Field<QDoubleSpinBox>(dialog, "rotation");
	EXPECT_DOUBLE_EQ(rotation->value(), 45.0);
	const size_t entries = main->Undo().undo_count();
	dialog->findChild<QDialogButtonBox *>("buttonBox")
	    ->button(QDialogButtonBox::Reset)
	    ->click();
	/* The fields follow the item's change. */
	EXPECT_TRUE(QTest::qWaitFor([&] { return rotation->value() == 0.0; }, 5000));
	EXPECT_DOUBLE_EQ(Field<QDoubleSpinBox>(dialog, "positionX")->value(), 0.0);
	EXPECT_FLOAT_EQ(vek_sceneitem_get_rot(a), 0.0f);
	EXPECT_EQ(main->Undo().undo_count(), entries + 1);
	EXPECT_EQ(
	    main->ui->actionMainUndo->text(),
	    QTStr("Undo.Item.Undo").arg(QTStr("Undo.Transform.Reset").arg("Dialog reset scene")));
	main->Undo().undo();
	EXPECT_FLOAT_EQ(vek_sceneitem_get_rot(a), 45.0f);

	dialog->close();
	EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
	RemoveSourcesNamed({"Dialog reset scene", "dialog reset a"});
}
