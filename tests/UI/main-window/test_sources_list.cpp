/* The sources dock on the running main window: rows follow the current
 * scene and its core signals, groups fold, the selection goes both ways,
 * and the window's source-type icons. */

#include "main_window_fixture.hpp"
#include "scene_helpers.hpp"
#include "widgets/buttons.hpp"
#include "widgets/visibility-item-widget.hpp"

#include <vek-module.h>

#include <QLayout>
#include <QSignalSpy>

#include <fstream>
#include <thread>

namespace
{

// Drives the sources list of a running main window with real scenes and checks that rows, row
// widgets and selection agree with the core. A test builds a scene with MakeScene, makes it
// current through CurrentScene, changes it by core calls or mouse clicks, and reads the rows back.
// After a core change the event loop has to run before the rows are read, hence the waits in
// between. The main window outlives a test, so scene tests end by removing the sources they made,
// and the icon test puts back the icons and style sheet it replaced.
vek_sceneitem_t *ItemNamed(vek_scene_t *scene, const char *name)
{
	return vek_scene_find_source_recursive(scene, name);
}

/* The width of a row's lead: 3 top level, 16 in a group. */
int LeadWidth(SourceTree *tree, int row)
{
	SourceTreeItem *widget = tree->GetItemWidget(row);
	// A row without a widget gives -1, which matches neither 3 nor 16, so the caller's comparison
	// fails instead of the test crashing.
	return widget ? widget->layout()->itemAt(0)->sizeHint().width() : -1;
}

TEST_F(MainWindowTest, EmptySourcesListShowsPictureAndTextSixteenApart)
{
	vek_scene_t *scene = MakeScene("Empty", {});
	CurrentScene current(main, scene);
	SourceTree *tree = main->ui->sources;
	ASSERT_EQ(tree->GetStm()->rowCount(), 0);

	// Grabbing paints the viewport first, so any geometry worked out while painting is current
	// when it is read below.
	QImage shot = tree->viewport()->grab().toImage();
	const QRectF icon = tree->noSourcesIconRect;
	EXPECT_EQ(icon.size(), QSizeF(32, 32));
	// QRectF's bottom is top plus height: an icon at y 100 ends at 132, and the text belongs at
	// 148, give or take one pixel.
	EXPECT_NEAR(tree->noSourcesTextPos.y() - icon.bottom(), 16.0, 1.0);
	EXPECT_NEAR(icon.center().x(), tree->width() / 2.0, 1.0);
	/* The picture is drawn where it is said to be. */
	const QColor background = shot.pixelColor(1, 1);
	// The corner pixel (1, 1) serves as background, far from the centred icon. One differing pixel
	// is enough, and both loops stop at it.
	bool drawn = false;
	for (int y = (int)icon.top(); y < (int)icon.bottom() && !drawn; y++)
		for (int x = (int)icon.left(); x < (int)icon.right() && !drawn; x++)
			drawn = shot.pixelColor(x, y) != background;
	EXPECT_TRUE(drawn);

	RemoveSourcesNamed({"Empty"});
}

/* A plug-in that holds saving back does not stop the list from following
 * the operator's scene clicks. */
TEST_F(MainWindowTest, SourcesFollowTheSceneListWhileAPluginDefersSaving)
{
	vek_scene_t *first = MakeScene("Held first", {"f1"});
	vek_scene_t *second = MakeScene("Held second", {"s1", "s2"});
	CurrentScene current(main, first);
	SourceTree *tree = main->ui->sources;
	ASSERT_EQ(RowNames(tree), QStringList({"f1"}));

	// Begin and End have to stay paired, because the window goes on to serve other tests.
	main->FrontendDeferSaveBegin();
	QList<QListWidgetItem *> rows =
	    main->ui->scenes->findItems("Held second", Qt::MatchExactly);
	// Checked before front() is used, which an empty list does not allow.
	ASSERT_EQ(rows.size(), 1);
	main->ui->scenes->setCurrentItem(rows.front());
	EXPECT_EQ(main->GetCurrentScene().Get(), second);
	// The item added last is the topmost row, so s1, s2 reads as s2, s1.
	EXPECT_EQ(RowNames(tree), QStringList({"s2", "s1"}));
	main->FrontendDeferSaveEnd();

	RemoveSourcesNamed({"Held first", "Held second", "f1", "s1", "s2"});
}

TEST_F(MainWindowTest, SourcesRowsFollowTheCoreWithMovesNotResets)
{
	vek_scene_t *scene =
	    MakeScene("Ten", {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9"});
	CurrentScene current(main, scene);
	SourceTree *tree = main->ui->sources;
	EXPECT_EQ(RowNames(tree),
		  QStringList({"i9", "i8", "i7", "i6", "i5", "i4", "i3", "i2", "i1", "i0"}));
	EXPECT_EQ(LeadWidth(tree, 0), 3);

	// The spies start only after the scene is current, so the resets of loading it are not
	// counted.
	QSignalSpy moved(tree->GetStm(), &QAbstractItemModel::rowsMoved);
	QSignalSpy reset(tree->GetStm(), &QAbstractItemModel::modelReset);
	// i2 goes from row 7 to row 0; rows 0 to 6 shift down by one and the order is otherwise kept.
	vek_sceneitem_set_order(ItemNamed(scene, "i2"), VEK_ORDER_MOVE_TOP);
	QTest::qWait(0);
	EXPECT_EQ(moved.count(), 1);
	EXPECT_EQ(reset.count(), 0);
	EXPECT_EQ(RowNames(tree),
		  QStringList({"i2", "i9", "i8", "i7", "i6", "i5", "i4", "i3", "i1", "i0"}));
	/* A row widget is found by its item wherever the item moved. */
	const std::pair<const char *, int> rows[] = {{"i2", 0}, {"i9", 1}, {"i0", 9}};
	// One row of each sort: the moved one, one pushed down from 0 to 1, and one that stayed at 9.
	for (const auto &[name, row] : rows) {
		SourceTreeItem *widget = tree->GetItemWidget(row);
		EXPECT_NE(widget, nullptr) << name;
		EXPECT_EQ(main->Sources().GetItemWidgetFromSceneItem(ItemNamed(scene, name)),
			  widget)
		    << name;
	}

	vek_source_t *added = vek_source_create("color_source", "new", nullptr, nullptr);
	vek_scene_add(scene, added);
	// Drops the test's own reference; the scene keeps the source alive through its item.
	vek_source_release(added);
	QTest::qWait(0);
	EXPECT_EQ(RowNames(tree).front(), "new");
	// The spy has been counting since before the move, so this covers the move and the addition
	// together.
	EXPECT_EQ(reset.count(), 0);

	RemoveSourcesNamed(
	    {"Ten", "new", "i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9"});
}

TEST_F(MainWindowTest, GroupsReloadFoldAndLeaveWithARelayout)
{
	vek_scene_t *scene = MakeScene("Grouped", {"g1", "g2", "top"});
	CurrentScene current(main, scene);
	SourceTree *tree = main->ui->sources;

	QSignalSpy reset(tree->GetStm(), &QAbstractItemModel::modelReset);
	vek_sceneitem_t *members[] = {ItemNamed(scene, "g1"), ItemNamed(scene, "g2")};
	vek_sceneitem_t *group = vek_scene_insert_group2(scene, "G", members, 2, true);
	ASSERT_NE(group, nullptr);
	QTest::qWait(0);
	// Grouping may reset the model more than once, so only a lower bound is checked.
	EXPECT_GE(reset.count(), 1);
	QStringList grouped = RowNames(tree);
	ASSERT_EQ(grouped.indexOf("G") + 1, grouped.indexOf("g2"));
	EXPECT_EQ(grouped.indexOf("g2") + 1, grouped.indexOf("g1"));
	const int groupRow = grouped.indexOf("G");
	// The row below the group is its first member, g2.
	EXPECT_EQ(LeadWidth(tree, groupRow + 1), 16);

	SourceTreeItem *groupWidget = tree->GetItemWidget(groupRow);
	auto *expand = groupWidget->findChild<SourceTreeSubItemCheckBox *>();
	ASSERT_NE(expand, nullptr);
	QTest::mouseClick(expand, Qt::LeftButton);
	EXPECT_FALSE(RowNames(tree).contains("g1"));
	EXPECT_FALSE(RowNames(tree).contains("g2"));
	{
		// The call hands over a reference, which VEKTakeRef adopts without adding another; the
		// wrapper releases it at the end of the block.
		VEKData settings(vek_sceneitem_get_private_settings(group), VEKTakeRef());
		EXPECT_TRUE(vek_data_get_bool(settings, "collapsed"));
	}
	// The same check box is clicked again, so the group's row widget has to survive its own
	// folding.
	QTest::mouseClick(expand, Qt::LeftButton);
	EXPECT_EQ(RowNames(tree), grouped);

	vek_sceneitem_remove(group);
	// The result is not looked at here; on a timeout the next expectation reports the failure.
	QTest::qWaitFor([&] { return !RowNames(tree).contains("G"); }, 5000);
	EXPECT_FALSE(RowNames(tree).contains("G"));
	// Whatever rows are left must have been laid out anew as top-level rows, with no lead of 16
	// remaining.
	for (int i = 0; i < tree->GetStm()->rowCount(); i++)
		EXPECT_EQ(LeadWidth(tree, i), 3) << i;

	RemoveSourcesNamed({"Grouped", "g1", "g2", "top"});
}

TEST_F(MainWindowTest, SourcesSelectionGoesBothWays)
{
	vek_scene_t *scene = MakeScene("Chosen", {"s1", "s2", "s3"});
	CurrentScene current(main, scene);
	SourceTree *tree = main->ui->sources;
	vek_sceneitem_t *s1 = ItemNamed(scene, "s1");
	vek_sceneitem_t *s3 = ItemNamed(scene, "s3");
	// Both start unselected, so that the states seen after the click come from the click.
	for (vek_sceneitem_t *item : {s1, s3})
		vek_sceneitem_select(item, false);

	/* s3 is the topmost row. */
	QRect rowRect = tree->visualRect(tree->GetStm()->index(0));
	// visualRect answers in viewport coordinates, so the click goes to the viewport and not to the
	// tree.
	QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rowRect.center());
	EXPECT_TRUE(vek_sceneitem_selected(s3));
	EXPECT_FALSE(vek_sceneitem_selected(s1));

	vek_sceneitem_select(s1, true);
	QTest::qWait(0);
	// The rows are s3, s2, s1, which puts s1 at index 2.
	EXPECT_TRUE(tree->selectionModel()->isSelected(tree->GetStm()->index(2)));
	vek_sceneitem_select(s1, false);
	QTest::qWait(0);
	EXPECT_FALSE(tree->selectionModel()->isSelected(tree->GetStm()->index(2)));

	/* The eye hides with an undo entry, the lock locks without one. */
	SourceTreeItem *row = tree->GetItemWidget(0);
	const size_t undos = main->Undo().undo_count();
	QTest::mouseClick(row->findChild<VisibilityCheckBox *>(), Qt::LeftButton);
	EXPECT_FALSE(vek_sceneitem_visible(s3));
	EXPECT_EQ(main->Undo().undo_count(), undos + 1);
	main->Undo().undo();
	EXPECT_TRUE(vek_sceneitem_visible(s3));
	// The undo changes the core at once, but the row's check box follows only when the event loop
	// runs.
	QTest::qWait(0);
	EXPECT_TRUE(row->findChild<VisibilityCheckBox *>()->isChecked());
	QTest::mouseClick(row->findChild<LockedCheckBox *>(), Qt::LeftButton);
	EXPECT_TRUE(vek_sceneitem_locked(s3));
	// The undo brought the count back to its start, so an entry made by the lock would show as one
	// more.
	EXPECT_EQ(main->Undo().undo_count(), undos);

	RemoveSourcesNamed({"Chosen", "s1", "s2", "s3"});
}

TEST_F(MainWindowTest, SourcesRemovedOnAWorkerThreadLeaveTheRows)
{
	vek_scene_t *scene = MakeScene("Worker", {"w1", "w2", "w3"});
	CurrentScene current(main, scene);
	SourceTree *tree = main->ui->sources;
	ASSERT_EQ(tree->GetStm()->rowCount(), 3);

	std::thread worker([] { RemoveSourcesNamed({"w1", "w2", "w3"}); });
	// The event loop must run here while the worker removes sources; joining first would block the
	// thread that updates the rows.
	QTest::qWaitFor([&] { return tree->GetStm()->rowCount() == 0; }, 10000);
	// Joined before any check, since destroying a joinable std::thread ends the program.
	worker.join();
	QTest::qWait(0);
	EXPECT_EQ(tree->GetStm()->rowCount(), 0);

	RemoveSourcesNamed({"Worker"});
}

const char *IconKindName(void *)
{
	return "icon kind";
}
void *IconKindCreate(vek_data_t *, vek_source_t *)
{
	// The one-byte block is the source's private data, freed by the bfree given as destroy below.
	return bmalloc(1);
}

TEST_F(MainWindowTest, SourceIconsComeFromTheStyleSheet)
{
	static const struct {
		const char *id;
		uint32_t type;
	} kinds[] = {{"icon_camera", 9}, {"icon_custom", 13}, {"icon_fifteen", 15}};
	// Source types stay registered for the life of the process, so a repeated run must not
	// register them again.
	static bool registered = false;
	if (!registered) {
		for (const auto &k : kinds) {
			vek_source_info info = {};
			info.id = k.id;
			info.type = VEK_SOURCE_TYPE_INPUT;
			info.get_name = IconKindName;
			info.create = IconKindCreate;
			info.destroy = bfree;
			info.icon_type = k.type;
			vek_register_source(&info);
		}
		registered = true;
	}

	const QIcon camera = main->GetCameraIcon();
	const QIcon fallback = main->GetDefaultIcon();
	// With both icons emptied first, an icon seen later can only have come from the style sheet.
	main->SetCameraIcon(QIcon());
	main->SetDefaultIcon(QIcon());
	for (const auto &k : kinds)
		EXPECT_TRUE(main->GetSourceIcon(k.id).isNull()) << k.id;

	/* As a theme does: a style sheet file on the application. */
	const QString sheet = app->styleSheet();
	const fs::path file = dir->path / "icons.qss";
	{
		// The inner block closes the stream, so the whole sheet is on disk before the application
		// reads it.
		std::ofstream out(file);
		out << "VEKBasic { qproperty-cameraIcon: url(:/res/images/sources/camera.svg);"
		       " qproperty-defaultIcon: url(:/res/images/sources/default.svg); }\n";
	}
	app->setStyleSheet(QString("file:///") + file.c_str());
	EXPECT_FALSE(main->GetSourceIcon("icon_camera").isNull());
	// Copies of one QIcon share its cache key, so equal keys mean the default icon itself was
	// returned.
	EXPECT_EQ(main->GetSourceIcon("icon_custom").cacheKey(), main->GetDefaultIcon().cacheKey());
	EXPECT_EQ(main->GetSourceIcon("icon_fifteen").cacheKey(),
		  main->GetDefaultIcon().cacheKey());
	EXPECT_NE(main->GetSourceIcon("icon_camera").cacheKey(), main->GetDefaultIcon().cacheKey());
	EXPECT_EQ(main->GetSourceIcon("no_such_kind").cacheKey(),
		  main->GetDefaultIcon().cacheKey());

	// The sheet goes back before the icons, so that restyling cannot overwrite the restored ones.
	app->setStyleSheet(sheet);
	main->SetCameraIcon(camera);
	main->SetDefaultIcon(fallback);
}

} // namespace
