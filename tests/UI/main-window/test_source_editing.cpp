/* Editing the current scene's sources on the running main window: removal,
 * order moves, names in place, groups and drops, each checked against the
 * core's order and the scene as saved, through undo and redo. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene_helpers.hpp"

#include <QLineEdit>
#include <QMessageBox>

namespace
{

/* The scene as saved, without its hotkey table: the show and hide hotkeys
 * of items moved into a group by the core stay with the scene until the
 * items are loaded again. */
std::string SavedScene(vek_scene_t *scene)
{
	// VEKTakeRef() hands the reference from the save call to the wrapper, which releases it on
	// return.
	VEKData saved(vek_save_source(vek_scene_get_source(scene)), VEKTakeRef());
	vek_data_erase(saved, "hotkeys");
	// The text is copied into the result before the data is released. Comparing two such strings
	// compares everything else the scene saves, not just the item order.
	return vek_data_get_json(saved);
}

// The menu action shows the entry that undo would take back next, which lets tests check an
// entry's name without reading the stack.
QString UndoText(VEKBasic *main)
{
	return main->ui->actionMainUndo->text();
}

QString Entry(const QString &name)
{
	return QTStr("Undo.Item.Undo").arg(name);
}

// Searches inside groups too, so "r4" is still found after it has moved into "RG".
vek_sceneitem_t *Item(vek_scene_t *scene, const char *name)
{
	return vek_scene_find_source_recursive(scene, name);
}

// Selects through the tree's rows, so the scene must be current and its rows built. A name without
// a row gives index -1, which selects nothing and raises no error.
void SelectOnly(VEKBasic *main, std::initializer_list<const char *> names)
{
	SourceTree *tree = main->ui->sources;
	tree->selectionModel()->clearSelection();
	const QStringList rows = RowNames(tree);
	for (const char *name : names)
		tree->selectionModel()->select(tree->GetStm()->index(rows.indexOf(name)),
					       QItemSelectionModel::Select);
}

/* The group's items, bottom first, joined. */
QString GroupItems(vek_scene_t *scene, const char *group)
{
	return ItemNames(vek_sceneitem_group_get_scene(Item(scene, group)));
}

/* Presses "Yes" on the question and keeps its text. */
ModalAnswers::Step YesKeepingText(QString *text)
{
	return [text](QDialog *dialog) {
		*text = static_cast<QMessageBox *>(dialog)->text();
		// Pressed last, because the button closes the box whose text was just read.
		ModalAnswers::Press(QTStr("Yes"))(dialog);
	};
}

/* The line editor of a row being named, once the queued opening ran. */
QLineEdit *RowEditor(SourceTree *tree, int row)
{
	// Stays null if no editor shows up within five seconds, so callers assert on the result before
	// using it.
	QLineEdit *editor = nullptr;
	QTest::qWaitFor(
	    [&] {
		    // The row's widget is fetched anew on each try, so one replaced during the wait isn't
		    // held on to.
		    SourceTreeItem *widget = tree->GetItemWidget(row);
		    editor = widget ? widget->findChild<QLineEdit *>() : nullptr;
		    return editor != nullptr;
	    },
	    5000);
	return editor;
}

/* Removal of a group's child and of several items, each undone to the saved
 * scene and redone. */
TEST_F(MainWindowTest, RemovingSelectedItemsAsksNamesAndUndoesToTheSavedScene)
{
	vek_scene_t *scene = MakeScene("Remove", {"r1", "r2", "r3", "r4"});
	vek_sceneitem_t *grouped[] = {Item(scene, "r3"), Item(scene, "r4")};
	ASSERT_NE(vek_scene_insert_group(scene, "RG", grouped, 2), nullptr);
	CurrentScene current(main, scene);

	// The second case starts from what the first left: "r4" is gone and "RG" holds "r3". Its
	// selection counts as 3, since a group is one item whatever it contains. Orders in left run
	// bottom first.
	struct Case {
		std::initializer_list<const char *> selected;
		QString question;
		QString entry;
		QString left;
	} cases[] = {
	    {{"r4"},
	     QTStr("ConfirmRemove.Text").arg("r4"),
	     QTStr("Undo.Delete").arg("r4"),
	     "r1,r2,RG"},
	    {{"r1", "r2", "RG"},
	     QTStr("ConfirmRemove.TextMultiple").arg(3),
	     QTStr("Undo.Sources.Multi").arg(3),
	     ""},
	};
	for (const Case &c : cases) {
		const std::string before = SavedScene(scene);
		auto deselect = [](vek_scene_t *, vek_sceneitem_t *item, void *) {
			vek_sceneitem_select(item, false);
			// Returning true lets the enumeration go on to the next item.
			return true;
		};
		vek_scene_enum_items(scene, deselect, nullptr);
		for (const char *name : c.selected)
			vek_sceneitem_select(Item(scene, name), true);
		QString question;
		{
			// The answer must be ready before the action is triggered, as the question is asked
			// and answered inside trigger().
			ModalAnswers answers{YesKeepingText(&question)};
			main->ui->actionRemoveSource->trigger();
			EXPECT_EQ(answers.titles, QStringList({QTStr("ConfirmRemove.Title")}));
		}
		EXPECT_EQ(question, c.question);
		EXPECT_EQ(UndoText(main), Entry(c.entry));
		EXPECT_EQ(ItemNames(scene), c.left);
		const std::string after = SavedScene(scene);

		main->Undo().undo();
		EXPECT_EQ(SavedScene(scene), before) << c.entry.toStdString();
		// Redo leaves the removal in place, which is the state the next case builds on.
		main->Undo().redo();
		EXPECT_EQ(SavedScene(scene), after) << c.entry.toStdString();
		EXPECT_EQ(ItemNames(scene), c.left);
	}
	// Takes back only the second removal. "r4" stays deleted by the first, so "RG" returns with
	// "r3" alone. The tree lists rows top first, the reverse of the core's order.
	main->Undo().undo();
	EXPECT_EQ(ItemNames(scene), "r1,r2,RG");
	EXPECT_EQ(GroupItems(scene, "RG"), "r3");
	EXPECT_EQ(RowNames(main->ui->sources), QStringList({"RG", "r3", "r2", "r1"}));

	RemoveSourcesNamed({"Remove", "r1", "r2", "r3", "r4"});
}

TEST_F(MainWindowTest, OrderMovesNameTheirEntriesAndUndoInsideGroups)
{
	vek_scene_t *scene = MakeScene("Moves", {"m1", "m2", "m3", "m4", "m5"});
	vek_sceneitem_t *grouped[] = {Item(scene, "m4"), Item(scene, "m5")};
	ASSERT_NE(vek_scene_insert_group(scene, "MG", grouped, 2), nullptr);
	CurrentScene current(main, scene);
	Ui::VEKBasic *ui = main->ui.get();

	// Each case goes on from the order the one before left, so they can't be rearranged. From
	// m1,m2,m3,MG, moving "m2" up gives m1,m3,m2,MG and moving it down restores the start; "m1" to
	// the top gives m2,m3,MG,m1, and "MG" to the bottom gives MG,m2,m3,m1. Up means later in these
	// strings.
	struct Case {
		QAction *action;
		const char *moved;
		const char *entry;
		QString order;
	} cases[] = {
	    {ui->actionSourceUp, "m2", "Undo.MoveUp", "m1,m3,m2,MG"},
	    {ui->actionMoveDown, "m2", "Undo.MoveDown", "m1,m2,m3,MG"},
	    {ui->actionMoveToTop, "m1", "Undo.MoveToTop", "m2,m3,MG,m1"},
	    {ui->actionMoveToBottom, "MG", "Undo.MoveToBottom", "MG,m2,m3,m1"},
	};
	for (const Case &c : cases) {
		SelectOnly(main, {c.moved});
		const QString before = ItemNames(scene);
		c.action->trigger();
		EXPECT_EQ(ItemNames(scene), c.order) << c.entry;
		// The entry's text takes two names, the moved item and the scene it moved in.
		EXPECT_EQ(UndoText(main), Entry(QTStr(c.entry).arg(c.moved, "Moves")));
		main->Undo().undo();
		EXPECT_EQ(ItemNames(scene), before) << c.entry;
		main->Undo().redo();
		EXPECT_EQ(ItemNames(scene), c.order) << c.entry;
	}

	/* The group's own order comes back: its source is in the snapshots. */
	SelectOnly(main, {"m4"});
	// Inside "MG" the move turns m4,m5 into m5,m4, while the scene's own order stays as the last
	// case left it.
	ui->actionMoveUp->trigger();
	EXPECT_EQ(GroupItems(scene, "MG"), "m5,m4");
	main->Undo().undo();
	EXPECT_EQ(GroupItems(scene, "MG"), "m4,m5");
	EXPECT_EQ(ItemNames(scene), "MG,m2,m3,m1");

	RemoveSourcesNamed({"Moves", "m1", "m2", "m3", "m4", "m5"});
}

TEST_F(MainWindowTest, F2RenamesInPlaceWithUndoAndTheSceneListFollows)
{
	vek_scene_t *inner = MakeScene("Inner", {});
	vek_scene_t *scene = MakeScene("Names", {"n1", "n2"});
	// Makes the scene "Inner" an item of "Names", so that a scene can be renamed from a source row
	// below.
	vek_scene_add(scene, vek_scene_get_source(inner));
	CurrentScene current(main, scene);
	SourceTree *tree = main->ui->sources;

	SelectOnly(main, {"n1"});
	// Qt matches a shortcut against the active window and, depending on its context, the focused
	// widget, so both are set before F2 is sent.
	main->activateWindow();
	QApplication::setActiveWindow(main);
	tree->setFocus();
	QTest::keyClick(tree, Qt::Key_F2);
	// The row is kept by number, since the name "n1" no longer finds it after the rename.
	const int row = RowNames(tree).indexOf("n1");
	QLineEdit *editor = RowEditor(tree, row);
	ASSERT_NE(editor, nullptr);
	EXPECT_EQ(editor->text(), "n1");
	// The whole name is selected, so typing replaces it.
	EXPECT_EQ(editor->selectedText(), "n1");
	editor->setText("renamed");
	QTest::keyClick(editor, Qt::Key_Return);
	QTest::qWaitFor([&] { return !tree->GetItemWidget(row)->findChild<QLineEdit *>(); }, 5000);

	// Holds the source itself, so the checks after undo and redo follow one object through its
	// changes of name.
	VEKSource renamed(vek_get_source_by_name("renamed"), VEKTakeRef());
	EXPECT_NE(renamed, nullptr);
	EXPECT_EQ(UndoText(main), Entry(QTStr("Undo.Rename").arg("renamed")));
	main->Undo().undo();
	EXPECT_STREQ(vek_source_get_name(renamed), "n1");
	main->Undo().redo();
	EXPECT_STREQ(vek_source_get_name(renamed), "renamed");

	/* Refusals keep the name; a scene's new name reaches its list item. */
	const int innerRow = RowNames(tree).indexOf("Inner");
	// An empty title means that no message is expected. The two refused names leave the row as
	// "Inner", and only the third, "Outer", is accepted.
	struct Case {
		QString text;
		QString title;
	} cases[] = {{"", QTStr("NoNameEntered.Title")},
		     {"n2", QTStr("NameExists.Title")},
		     {"Outer", QString()}};
	for (const Case &c : cases) {
		ASSERT_TRUE(tree->Edit(innerRow));
		QLineEdit *sceneEditor = RowEditor(tree, innerRow);
		ASSERT_NE(sceneEditor, nullptr);
		sceneEditor->setText(c.text);
		// Set up before Return is pressed, as a refusal opens its message while the key is
		// handled. For "Outer" it stays unused and its titles stay empty.
		ModalAnswers answers{ModalAnswers::Ok()};
		QTest::keyClick(sceneEditor, Qt::Key_Return);
		QTest::qWaitFor(
		    [&] { return !tree->GetItemWidget(innerRow)->findChild<QLineEdit *>(); }, 5000);
		EXPECT_EQ(answers.titles,
			  c.title.isEmpty() ? QStringList() : QStringList({c.title}));
	}
	EXPECT_STREQ(vek_source_get_name(vek_scene_get_source(inner)), "Outer");
	// The scene list may follow the rename a little later. The wait's own result is dropped, so
	// the line after it makes the check.
	QTest::qWaitFor([&] { return RowOfScene(main, "Outer") >= 0; }, 5000);
	EXPECT_GE(RowOfScene(main, "Outer"), 0);
	EXPECT_EQ(RowOfScene(main, "Inner"), -1);

	// Lets go of the test's reference before the cleanup, so it doesn't keep the source alive.
	renamed = VEKSource();
	RemoveSourcesNamed({"Names", "Outer", "renamed", "n2"});
}

TEST_F(MainWindowTest, GroupingNamesTheGroupInPlaceAsOneUndoEntry)
{
	vek_source_t *taken = vek_source_create("color_source", "Group", nullptr, nullptr);
	vek_scene_t *scene = MakeScene("Grouping", {"g1", "g2", "g3", "g4"});
	CurrentScene current(main, scene);
	SourceTree *tree = main->ui->sources;
	// While a source called "Group" exists, the name offered for the next group is the one
	// numbered 2.
	EXPECT_EQ(tree->GetStm()->NextGroupName(), QTStr("Basic.Main.Group").arg(2));

	const std::string before = SavedScene(scene);
	// Grouping and naming must together add one entry, so the count is compared while the editor
	// is open and again after it closes.
	const size_t entries = main->Undo().undo_count();
	SelectOnly(main, {"g3", "g2", "g1"});
	tree->GroupSelectedItems();
	const QString name = QTStr("Basic.Main.Group").arg(2);
	// Row 0 is "g4", which stays on top; the group takes row 1 with its three items below it.
	QLineEdit *editor = RowEditor(tree, 1);
	ASSERT_NE(editor, nullptr);
	EXPECT_EQ(editor->text(), name);
	EXPECT_EQ(RowNames(tree), QStringList({"g4", name, "g3", "g2", "g1"}));
	EXPECT_EQ(main->Undo().undo_count(), entries);

	// Escape ends the naming with the offered name kept. The group remains, and only now is its
	// undo entry added.
	QTest::keyClick(editor, Qt::Key_Escape);
	QTest::qWaitFor([&] { return main->Undo().undo_count() > entries; }, 5000);
	EXPECT_EQ(main->Undo().undo_count(), entries + 1);
	EXPECT_EQ(UndoText(main), Entry(QTStr("Undo.GroupItems").arg(name)));
	EXPECT_EQ(GroupItems(scene, name.toUtf8().constData()), "g1,g2,g3");
	const std::string grouped = SavedScene(scene);

	main->Undo().undo();
	EXPECT_EQ(SavedScene(scene), before);
	EXPECT_EQ(RowNames(tree), QStringList({"g4", "g3", "g2", "g1"}));
	main->Undo().redo();
	EXPECT_EQ(SavedScene(scene), grouped);

	// The converted name is a temporary that lives until the end of this statement, long enough
	// for the call.
	SelectOnly(main, {name.toUtf8().constData()});
	// The items return to the group's place in their old order, below "g4". One undo then has to
	// bring back the group exactly as saved.
	tree->UngroupSelectedGroups();
	EXPECT_EQ(ItemNames(scene), "g1,g2,g3,g4");
	EXPECT_EQ(RowNames(tree), QStringList({"g4", "g3", "g2", "g1"}));
	EXPECT_EQ(UndoText(main), Entry(QTStr("Basic.Main.Ungroup")));
	main->Undo().undo();
	EXPECT_EQ(SavedScene(scene), grouped);

	vek_source_release(taken);
	RemoveSourcesNamed({"Grouping", "Group", "g1", "g2", "g3", "g4"});
}

TEST_F(MainWindowTest, DropsMoveRowsIntoAndOutOfGroupsAsTheCoreOrders)
{
	using Indicator = SourceTree::DropIndicatorPosition;
	// Every case starts from d1,d2,DG,DG2 with d3,d4 in "DG" and d5 in "DG2". Here top is the
	// scene's order and group that of "DG", both bottom first, and moved is what DropSelection()
	// must return. Below "d3", the last row of "DG", "d1" enters the group at its bottom:
	// d1,d3,d4. Dropped above "DG", "d3" lands in the scene, although the row above belongs to
	// "DG2". A group dropped onto a group is refused and changes nothing.
	struct Case {
		const char *what;
		std::initializer_list<const char *> selected;
		const char *target;
		Indicator indicator;
		bool collapse;
		QString top;
		QString group;
		bool moved;
	} cases[] = {
	    {"below the last row of an expanded group",
	     {"d1"},
	     "d3",
	     SourceTree::BelowItem,
	     false,
	     "d2,DG,DG2",
	     "d1,d3,d4",
	     true},
	    {"above a group's row",
	     {"d3"},
	     "DG",
	     SourceTree::AboveItem,
	     false,
	     "d1,d2,DG,d3,DG2",
	     "d4",
	     true},
	    {"into a collapsed group",
	     {"d5"},
	     "DG",
	     SourceTree::OnItem,
	     true,
	     "d1,d2,DG,DG2",
	     "d3,d4,d5",
	     true},
	    {"a selection with a group",
	     {"DG", "d1"},
	     "DG2",
	     SourceTree::AboveItem,
	     false,
	     "d2,DG2,d1,DG",
	     "d3,d4",
	     true},
	    {"a group onto a group",
	     {"DG"},
	     "DG2",
	     SourceTree::OnItem,
	     false,
	     "d1,d2,DG,DG2",
	     "d3,d4",
	     false},
	};
	SourceTree *tree = main->ui->sources;
	for (const Case &c : cases) {
		vek_scene_t *scene = MakeScene("Drops", {"d1", "d2", "d3", "d4", "d5"});
		vek_sceneitem_t *grouped[] = {Item(scene, "d3"), Item(scene, "d4")};
		vek_sceneitem_t *group = vek_scene_insert_group(scene, "DG", grouped, 2);
		ASSERT_NE(group, nullptr);
		vek_sceneitem_t *last[] = {Item(scene, "d5")};
		ASSERT_NE(vek_scene_insert_group(scene, "DG2", last, 1), nullptr);
		if (c.collapse) {
			// Set before the scene becomes current, so the tree finds the group collapsed when it
			// builds its rows.
			VEKData settings(vek_sceneitem_get_private_settings(group), VEKTakeRef());
			vek_data_set_bool(settings, "collapsed", true);
		}
		CurrentScene current(main, scene);
		const std::string before = SavedScene(scene);
		SelectOnly(main, c.selected);

		EXPECT_EQ(tree->DropSelection(RowNames(tree).indexOf(c.target), c.indicator),
			  c.moved)
		    << c.what;
		EXPECT_EQ(ItemNames(scene), c.top) << c.what;
		EXPECT_EQ(GroupItems(scene, "DG"), c.group) << c.what;
		/* The rows show the core's order. */
		tree->GetStm()->Reload();
		const QStringList synced = RowNames(tree);
		// "d5" is now in the collapsed "DG", whose items have no rows.
		if (c.collapse)
			EXPECT_FALSE(synced.contains("d5")) << c.what;
		// A refused drop has no move to take back, so only successful ones go through undo and
		// redo.
		if (c.moved) {
			const std::string after = SavedScene(scene);
			main->Undo().undo();
			EXPECT_EQ(SavedScene(scene), before) << c.what;
			main->Undo().redo();
			EXPECT_EQ(SavedScene(scene), after) << c.what;
		}
		// The next case creates its scene and sources under the same names, so these have to go
		// first.
		RemoveSourcesNamed({"Drops", "DG", "DG2", "d1", "d2", "d3", "d4", "d5"});
		// The entries refer to the sources just removed and must not carry over into the next
		// case.
		main->Undo().clear();
	}
}

} // namespace
