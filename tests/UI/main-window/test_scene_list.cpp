/* The scenes dock on the running main window: names asked through the real
 * prompt, undo and redo compared against the core, rows moved, and the
 * grid's metrics. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene_helpers.hpp"
#include "dialogs/name-dialog.hpp"

#include <QToolBar>

namespace
{

// Clicks the tool bar's real button, so the prompts run inside this call and their answers must be
// armed beforehand. The assertion ends this helper alone, not the test that called it.
void ClickAddScene(VEKBasic *main)
{
	QWidget *button = main->ui->scenesToolbar->widgetForAction(main->ui->actionAddScene);
	ASSERT_NE(button, nullptr);
	QTest::mouseClick(button, Qt::LeftButton);
}

TEST_F(MainWindowTest, AddSceneSuggestsTheFirstFreeNumberAndAsksAgainOnRefusals)
{
	// A colour source, not a scene: the suggestion has to pass over any source's name, so with
	// "Scene 2" taken it becomes "Scene 3".
	vek_source_t *two = vek_source_create("color_source", "Scene 2", nullptr, nullptr);
	QString shown;
	{
		ModalAnswers answers{ModalAnswers::Name("ignored", &shown)};
		// Replaces the armed answer with one that reads the suggestion and cancels, so no scene is
		// added and the next click starts from the same list.
		answers.steps.front() = [&](QDialog *dialog) {
			shown = dialog->findChild<QLineEdit *>()->text();
			dialog->reject();
		};
		ClickAddScene(main);
		EXPECT_EQ(answers.unexpected, 0);
	}
	EXPECT_EQ(shown, "Scene 3");

	// Takes the number just suggested, which moves the next suggestion on to "Scene 4".
	vek_source_t *three = vek_source_create("color_source", "Scene 3", nullptr, nullptr);
	QString first, second, third;
	LogCapture log;
	{
		// Blanks alone are trimmed to an empty name and refused, "Scene 2" is refused although it
		// belongs to a colour source, and the last answer is accepted without its leading space
		// and tab.
		ModalAnswers answers{ModalAnswers::Name("  ", &first), ModalAnswers::Ok(),
				     ModalAnswers::Name("Scene 2", &second), ModalAnswers::Ok(),
				     ModalAnswers::Name(" Added Scene\t", &third)};
		ClickAddScene(main);
		EXPECT_EQ(answers.unexpected, 0);
		EXPECT_EQ(answers.titles,
			  QStringList(
			      {QTStr("Basic.Main.AddSceneDlg.Title"), QTStr("NoNameEntered.Title"),
			       QTStr("Basic.Main.AddSceneDlg.Title"), QTStr("NameExists.Title"),
			       QTStr("Basic.Main.AddSceneDlg.Title")}));
	}
	// After a refusal the prompt offers the suggestion again, not the refused text.
	EXPECT_EQ(first, "Scene 4");
	EXPECT_EQ(second, "Scene 4");
	EXPECT_EQ(third, "Scene 4");
	// The new scene goes to the end of the list and becomes current.
	const int last = main->ui->scenes->count() - 1;
	EXPECT_EQ(main->ui->scenes->item(last)->text(), "Added Scene");
	EXPECT_EQ(main->ui->scenes->currentRow(), last);
	EXPECT_EQ(CurrentSceneName(main), "Added Scene");
	// Two refusals and one success leave a single log line.
	EXPECT_EQ(log.Count("User added scene 'Added Scene'"), 1);

	main->Undo().undo();
	EXPECT_EQ(RowOfScene(main, "Added Scene"), -1);
	// The undo takes the scene out of the core as well as the list, so the lookup by name finds
	// nothing.
	VEKSource gone(vek_get_source_by_name("Added Scene"), VEKTakeRef());
	EXPECT_EQ(gone, nullptr);
	main->Undo().redo();
	EXPECT_EQ(CurrentSceneName(main), "Added Scene");
	EXPECT_EQ(RowOfScene(main, "Added Scene"), main->ui->scenes->count() - 1);

	RemoveSourcesNamed({"Added Scene"});
	// Neither colour source was put in a scene, so the references from their creation are given
	// back here.
	vek_source_release(two);
	vek_source_release(three);
}

TEST_F(MainWindowTest, DuplicateAndRemoveUndoGiveBackTheSameCoreState)
{
	vek_scene_t *a = MakeScene("A", {"a1", "a2"});
	vek_scene_t *b = MakeScene("B", {"b1"});
	// A sits inside B, so removing A also has to take an item out of B, and undoing that has to
	// put it back.
	vek_sceneitem_t *nested = vek_scene_add(b, vek_scene_get_source(a));
	ASSERT_NE(nested, nullptr);
	MakeScene("C", {});
	// The state as text, compared after each undo. It is taken once the scenes are complete and
	// before anything is duplicated or removed.
	const QString before = CoreState(main);
	const int rowA = RowOfScene(main, "A");
	ASSERT_GE(rowA, 0);

	main->ui->scenes->setCurrentRow(rowA);
	QString shown;
	{
		// Three prompts and two refusals make the five titles counted below: the empty name and
		// the taken "B" are each followed by a box to confirm.
		ModalAnswers answers{ModalAnswers::Name("", &shown), ModalAnswers::Ok(),
				     ModalAnswers::Name("B"), ModalAnswers::Ok(),
				     ModalAnswers::Name("A copy")};
		main->SceneList().DuplicateSelectedScene();
		EXPECT_EQ(answers.unexpected, 0);
		EXPECT_EQ(answers.titles.size(), 5);
	}
	EXPECT_EQ(shown, "A 2");
	EXPECT_EQ(CurrentSceneName(main), "A copy");
	VEKSource copy(vek_get_source_by_name("A copy"), VEKTakeRef());
	// The duplicate has the same items in the same order as A.
	EXPECT_EQ(ItemNames(vek_scene_from_source(copy)), "a1,a2");
	// Dropped before the undo, because a reference held here would keep the duplicate alive after
	// its removal.
	copy = VEKSource();
	main->Undo().undo();
	EXPECT_EQ(CoreState(main), before);
	// A second round through redo and undo has to end in the same state as the first.
	main->Undo().redo();
	EXPECT_GE(RowOfScene(main, "A copy"), 0);
	main->Undo().undo();
	EXPECT_EQ(CoreState(main), before);

	main->ui->scenes->setCurrentRow(rowA);
	{
		ModalAnswers answers{ModalAnswers::Press(QTStr("Yes"))};
		main->SceneList().RemoveSelectedScene();
		EXPECT_EQ(answers.titles, QStringList({QTStr("ConfirmRemove.Title")}));
	}
	EXPECT_EQ(RowOfScene(main, "A"), -1);
	// B itself is not removed before the cleanup, so this reference can be held across the undo
	// and redo steps that change its items.
	VEKSource sceneB(vek_get_source_by_name("B"), VEKTakeRef());
	// B held "b1,A"; the nested item went with the scene.
	EXPECT_EQ(ItemNames(vek_scene_from_source(sceneB)), "b1");

	main->Undo().undo();
	EXPECT_EQ(CoreState(main), before);
	// Besides the core's state, the undo gives A its old row and makes it the current scene again.
	EXPECT_EQ(main->ui->scenes->currentRow(), rowA);
	EXPECT_EQ(CurrentSceneName(main), "A");
	main->Undo().redo();
	EXPECT_EQ(RowOfScene(main, "A"), -1);
	EXPECT_EQ(ItemNames(vek_scene_from_source(sceneB)), "b1");

	/* A scene of the removed one's name made meanwhile is the one that
	 * comes back to the row. */
	vek_scene_t *again = MakeScene("A", {"a3"});
	// The undo meets a scene already named A and uses it: the current scene is the new pointer,
	// and B's nested item now refers to it, giving "b1,A".
	main->Undo().undo();
	EXPECT_EQ(main->GetCurrentScene(), again);
	EXPECT_EQ(main->ui->scenes->currentRow(), rowA);
	EXPECT_EQ(ItemNames(vek_scene_from_source(sceneB)), "b1,A");
	// B's reference goes before the removal by name below.
	sceneB = VEKSource();

	RemoveSourcesNamed({"A", "B", "C", "a1", "a2", "a3", "b1"});
}

TEST_F(MainWindowTest, RenameByKeyboardAndItsRefusals)
{
	MakeScene("R1", {});
	main->ui->scenes->setCurrentRow(RowOfScene(main, "R1"));
	// Key presses reach the list's editor only with the window active and the list focused.
	main->activateWindow();
	QApplication::setActiveWindow(main);
	main->ui->scenes->setFocus();

	QTest::keyClick(main->ui->scenes, Qt::Key_F2);
	auto *editor = main->ui->scenes->findChild<QLineEdit *>();
	ASSERT_NE(editor, nullptr);
	// The whole name is selected, so the typed "R2" replaces it instead of being added to it.
	EXPECT_EQ(editor->selectedText(), "R1");
	QTest::keyClicks(editor, "R2");
	QTest::keyClick(editor, Qt::Key_Return);
	// The wait's result is not looked at; after a timeout the lookup of "R2" below fails and ends
	// the test.
	QTest::qWaitFor([] { return RowOfScene(main, "R2") >= 0; }, 5000);
	VEKSource renamed(vek_get_source_by_name("R2"), VEKTakeRef());
	ASSERT_NE(renamed, nullptr);
	EXPECT_EQ(RowOfScene(main, "R1"), -1);

	// An empty name and a name in use each bring a box. The scene's own present name brings none
	// and changes nothing.
	const struct {
		const char *name;
		QString title; /* empty: no box */
	} refusals[] = {
	    {"", QTStr("NoNameEntered.Title")},
	    {"Scene", QTStr("NameExists.Title")},
	    {"R2", QString()},
	};
	for (const auto &r : refusals) {
		// An answer is armed in each round. In the round without a box it stays unused, and the
		// empty list of titles proves that none came up.
		ModalAnswers answers{ModalAnswers::Ok()};
		/* What the in-place editor left behind. */
		if (!r.title.isEmpty())
			main->ui->scenes->currentItem()->setText("edited");
		RenameListItem(main, main->Undo(), main->ui->scenes, renamed, r.name);
		EXPECT_EQ(answers.titles,
			  r.title.isEmpty() ? QStringList() : QStringList({r.title}))
		    << r.name;
		EXPECT_STREQ(vek_source_get_name(renamed), "R2") << r.name;
		// The row must show the scene's real name again, so the "edited" text does not stay after
		// a refusal.
		EXPECT_EQ(main->ui->scenes->currentItem()->text(), "R2") << r.name;
	}

	// One undo goes straight from "R2" to "R1", so the refused names and the unchanged one added
	// no steps of their own.
	main->Undo().undo();
	EXPECT_STREQ(vek_source_get_name(renamed), "R1");
	EXPECT_GE(RowOfScene(main, "R1"), 0);
	main->Undo().redo();
	EXPECT_STREQ(vek_source_get_name(renamed), "R2");
	vek_source_remove(renamed);
}

TEST_F(MainWindowTest, MovesAtTheEndsChangeNothingAndTheLastSceneStays)
{
	MakeScene("M1", {});
	MakeScene("M2", {});
	// Lets events queued by the new scenes run before the state is recorded.
	QTest::qWait(0);
	const QString before = CoreState(main);
	const int last = main->ui->scenes->count() - 1;

	// The first row cannot go up and the last can go neither down nor to the bottom, so the three
	// moves together leave the recorded state unchanged.
	main->ui->scenes->setCurrentRow(0);
	main->ui->actionSceneUp->trigger();
	main->ui->scenes->setCurrentRow(last);
	main->ui->actionSceneDown->trigger();
	main->SceneList().MoveSceneToBottom();
	EXPECT_EQ(CoreState(main), before);

	// From rows S, M1, M2 this gives S, M2, M1, then the move to the top M2, S, M1, and the later
	// move to the bottom S, M1, M2 again, which is the recorded state. The moved scene stays
	// current on its new row.
	main->ui->actionSceneUp->trigger();
	EXPECT_EQ(main->ui->scenes->item(last - 1)->text(), "M2");
	EXPECT_EQ(main->ui->scenes->currentRow(), last - 1);
	EXPECT_EQ(CurrentSceneName(main), "M2");
	main->SceneList().MoveSceneToTop();
	EXPECT_EQ(main->ui->scenes->item(0)->text(), "M2");
	/* The file takes the order from the collection, not from the rows. */
	main->SaveProjectNow();
	char path[1024];
	ASSERT_TRUE(CollectionStore::Path(path, sizeof(path)));
	// The saved file is read back by itself, so its order is checked apart from what the list
	// shows.
	VEKData saved(vek_data_create_from_json_file(path), VEKTakeRef());
	VEKDataArray order(vek_data_get_array(saved, "scene_order"), VEKTakeRef());
	VEKData first(vek_data_array_item(order, 0), VEKTakeRef());
	EXPECT_STREQ(vek_data_get_string(first, "name"), "M2");
	EXPECT_EQ(vek_data_array_count(order), (size_t)main->ui->scenes->count());
	main->SceneList().MoveSceneToBottom();
	EXPECT_EQ(CoreState(main), before);

	/* Only the first scene left: removing it is refused. */
	std::vector<std::string> others;
	// The names are collected first, because removing scenes while walking the rows would shift
	// them. Row 0 is left out and becomes the last scene.
	for (int i = 1; i < main->ui->scenes->count(); i++)
		others.push_back(main->ui->scenes->item(i)->text().toStdString());
	for (const std::string &name : others)
		RemoveSourcesNamed({name.c_str()});
	ASSERT_EQ(main->ui->scenes->count(), 1);
	main->ui->scenes->setCurrentRow(0);
	{
		/* From the tool bar's Remove. */
		ModalAnswers answers{ModalAnswers::Ok()};
		// A single box says this is the final scene and nothing is asked about removing it; the
		// count stays at 1.
		main->ui->actionRemoveScene->trigger();
		EXPECT_EQ(answers.titles, QStringList({QTStr("FinalScene.Title")}));
	}
	EXPECT_EQ(main->ui->scenes->count(), 1);
}

// Reads the flag from the scene's private settings. The menu test finds it true on a new scene
// before it toggles anything.
bool ShownInMultiview(vek_source_t *source)
{
	VEKData priv(vek_source_get_private_settings(source), VEKTakeRef());
	return vek_data_get_bool(priv, "show_in_multiview");
}

/* The list's own menu: the row's entries only over a row, the filter
 * entries enabled by the scene's filters and the clipboard, and its entries
 * acting on the current scene and the list. */
TEST_F(MainWindowTest, SceneMenuFollowsTheRowAndActsOnTheCurrentScene)
{
	vek_scene_t *scene = MakeScene("Menu Scene", {});
	vek_source_t *source = vek_scene_get_source(scene);
	// Emptied so that "Paste.Filters" starts disabled whatever was copied earlier; it is emptied
	// again at the end.
	main->Clipboard().FilterClipboardSource() = VEKWeakSource();
	SceneTree *scenes = main->ui->scenes;
	scenes->setCurrentRow(RowOfScene(main, "Menu Scene"));
	/* The filter entries ask the window's current scene, which follows the
	 * row through the switch to it. */
	ASSERT_TRUE(QTest::qWaitFor([&] { return main->GetCurrentScene() == scene; }, 10000));
	const QPoint onRow = scenes->visualItemRect(scenes->currentItem()).center();
	// Two pixels inside the viewport's lower left corner. The check below makes sure the list is
	// short enough to leave that point free of rows.
	const QPoint belowRows(2, scenes->viewport()->height() - 2);
	ASSERT_EQ(scenes->itemAt(belowRows), nullptr);
	/* A menu that a moment's deactivation closed before it was read or
	 * picked is opened again (DeactivationWatch). */
	auto again = [](const DeactivationWatch &watch, int attempt) {
		// Another try is allowed only when a deactivation was counted, and not after attempt 2, so
		// a menu is opened at most three times and a real failure is not retried.
		if (!watch.count || attempt == 2)
			return false;
		EXPECT_TRUE(QTest::qWaitForWindowActive(main));
		return true;
	};
	// Returns the entries of the first menu that could be read. An empty list comes back when
	// there was no deactivation to blame or the tries ran out.
	auto menuAt = [scenes, again](const QPoint &at) {
		for (int attempt = 0;; attempt++) {
			DeactivationWatch watch;
			MenuShown shown;
			emit scenes->customContextMenuRequested(at);
			if (!shown.entries.isEmpty() || !again(watch, attempt))
				return shown.entries;
		}
	};
	// The expectation is checked in the last attempt alone, so a menu closed by a passing
	// deactivation does not count as a failure.
	auto pick = [scenes, onRow, again](const char *key) {
		for (int attempt = 0;; attempt++) {
			DeactivationWatch watch;
			MenuPick pick(QTStr(key));
			emit scenes->customContextMenuRequested(onRow);
			if (pick.picked || !again(watch, attempt)) {
				EXPECT_EQ(pick.picked, 1) << key;
				return;
			}
		}
	};

	// Away from the rows the menu has just the entries that need no scene.
	EXPECT_EQ(menuAt(belowRows), QStringList({QTStr("Add"), QTStr("Basic.Main.GridMode")}));
	const QStringList rowEntries = {QTStr("Add"),
					QTStr("Duplicate"),
					"(" + QTStr("Copy.Filters") + ")",
					"(" + QTStr("Paste.Filters") + ")",
					QTStr("Rename"),
					QTStr("Remove"),
					QTStr("Basic.MainMenu.Edit.Order"),
					QTStr("SceneProjector"),
					QTStr("SceneWindow"),
					QTStr("Screenshot.Scene"),
					QTStr("Filters"),
					QTStr("TransitionOverride"),
					QTStr("ShowInMultiview"),
					QTStr("Basic.Main.GridMode")};
	// The entries in parentheses are the disabled ones: the scene has no filters yet and the
	// clipboard is empty.
	EXPECT_EQ(menuAt(onRow), rowEntries);

	vek_source_t *filter =
	    vek_source_create("color_filter_v2", "Menu Filter", nullptr, nullptr);
	ASSERT_NE(filter, nullptr);
	// One filter on the scene is enough to enable copying; pasting waits for something on the
	// clipboard.
	vek_source_filter_add(source, filter);
	vek_source_release(filter);
	/* A disabled entry would leave the picked menu open. */
	ASSERT_TRUE(menuAt(onRow).contains(QTStr("Copy.Filters")));
	pick("Copy.Filters");
	VEKSource copied = main->Clipboard().CopiedFiltersSource();
	EXPECT_EQ(copied.Get(), source);
	// With the scene's filters copied, the paste entry now appears without its parentheses.
	EXPECT_TRUE(menuAt(onRow).contains(QTStr("Paste.Filters")));

	ASSERT_TRUE(ShownInMultiview(source));
	pick("ShowInMultiview");
	EXPECT_FALSE(ShownInMultiview(source));
	// Toggled a second time to show that the entry works both ways.
	pick("ShowInMultiview");
	EXPECT_TRUE(ShownInMultiview(source));

	pick("Basic.Main.GridMode");
	EXPECT_TRUE(scenes->IsGridMode());
	// The same entry changes its text with the mode, so leaving the grid needs the other key.
	pick("Basic.Main.ListMode");
	EXPECT_FALSE(scenes->IsGridMode());

	/* Rename takes F2 off the dock while the editor is open; Escape
	 * keeps the name and gives F2 back. */
	QAction *f2 = main->SceneList().RenameAction();
	ASSERT_TRUE(main->ui->scenesDock->actions().contains(f2));
	QLineEdit *editor = nullptr;
	for (int attempt = 0;; attempt++) {
		DeactivationWatch watch;
		pick("Rename");
		editor = scenes->findChild<QLineEdit *>();
		// An editor closed by a deactivation can still be found until it is deleted, so being
		// visible counts and not merely being there.
		if ((editor && editor->isVisible()) || !again(watch, attempt))
			break;
		/* The editor the moment closed goes before the next one opens. */
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	}
	ASSERT_NE(editor, nullptr);
	EXPECT_FALSE(main->ui->scenesDock->actions().contains(f2));
	QTest::keyClick(editor, Qt::Key_Escape);
	EXPECT_TRUE(main->ui->scenesDock->actions().contains(f2));
	EXPECT_STREQ(vek_source_get_name(source), "Menu Scene");

	// This strong reference to the scene is dropped before the scene is removed.
	copied = VEKSource();
	main->Clipboard().FilterClipboardSource() = VEKWeakSource();
	RemoveSourcesNamed({"Menu Scene"});
}

/* A double click on a row transitions in studio mode only when the operator
 * asked for it; the program scene changes as the transition starts. */
TEST_F(MainWindowTest, DoubleClickOnARowTransitionsOnlyWhenAsked)
{
	vek_scene_t *first = MakeScene("DC1", {});
	MakeScene("DC2", {});
	SceneTree *scenes = main->ui->scenes;
	// Made current before studio mode starts, so the program begins on DC1.
	main->SetCurrentScene(VEKSource(vek_scene_get_source(first)), true);
	main->SetPreviewProgramMode(true);
	const struct {
		bool asked;
		const char *program;
	} cases[] = {{false, "DC1"}, {true, "DC2"}};
	// The order matters: the round without the setting leaves DC1 in the program, so the change to
	// DC2 in the second round can only come from its double click.
	for (const auto &c : cases) {
		config_set_bool(App()->GlobalConfig(), "BasicWindow", "TransitionOnDoubleClick",
				c.asked);
		QListWidgetItem *row = scenes->item(RowOfScene(main, "DC2"));
		QTest::mouseDClick(scenes->viewport(), Qt::LeftButton, {},
				   scenes->visualItemRect(row).center());
		// The double click also selects the row, so the preview shows DC2 in both rounds, whatever
		// the program does.
		EXPECT_EQ(CurrentSceneName(main), "DC2") << c.asked;
		EXPECT_STREQ(vek_source_get_name(main->GetProgramSource()), c.program) << c.asked;
	}

	// The setting and studio mode are put back before the scenes go.
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "TransitionOnDoubleClick", false);
	main->SetPreviewProgramMode(false);
	RemoveSourcesNamed({"DC1", "DC2"});
}

TEST_F(MainWindowTest, DeselectingKeepsTheSceneUnlessClearing)
{
	MakeScene("D1", {});
	SceneTree *scenes = main->ui->scenes;
	const int row = RowOfScene(main, "D1");
	scenes->setCurrentRow(row);
	QPoint at = scenes->visualItemRect(scenes->item(row)).center();

	// With this property set, a click with Control on the selected row may empty the selection.
	// Without it the same click leaves the row and the scene as they were.
	scenes->setProperty("clearing", true);
	QTest::mouseClick(scenes->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
	EXPECT_TRUE(scenes->selectedItems().isEmpty());

	scenes->setProperty("clearing", false);
	// The first click left nothing selected, so the row is chosen again and the second click
	// starts from the same state.
	scenes->setCurrentRow(row);
	QTest::mouseClick(scenes->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
	EXPECT_EQ(scenes->currentRow(), row);
	EXPECT_EQ(CurrentSceneName(main), "D1");

	RemoveSourcesNamed({"D1"});
}

/* Focus reaching the list while it has no current row chooses no scene:
 * the view would make its first row current, a switch nobody asked for.
 * The arrow keys still choose one. */
TEST_F(MainWindowTest, FocusOnAListWithoutCurrentRowChoosesNoScene)
{
	MakeScene("N1", {});
	vek_scene_t *scene = MakeScene("N2", {"n2"});
	SceneTree *scenes = main->ui->scenes;
	// N2 must not be the first row, or a switch to the first row could not be told from staying on
	// N2.
	ASSERT_GT(RowOfScene(main, "N2"), 0);
	main->activateWindow();
	QApplication::setActiveWindow(main);
	ASSERT_TRUE(QTest::qWaitForWindowActive(main));

	QWidget *button = main->ui->sourcePropertiesButton;
	const struct {
		const char *how;
		/* Focus before the row is cleared, or given to the list after. */
		QWidget *before;
	} arrivals[] = {
	    /* No item selected in the new scene disables the button, which
	     * hands its focus on along the chain. */
	    {"from a button the clearing disables", button},
	    {"by the tab key", nullptr},
	};
	for (const auto &a : arrivals) {
		// The round before ended on row 0, so each one makes N2 current again.
		CurrentScene current(main, scene);
		VEKSceneItem item(vek_scene_find_source(scene, "n2"));
		// A selected item keeps the properties button enabled, without which it could not take the
		// focus below.
		main->ui->sources->SetItemSelected(item, true);
		// The list must not have the focus yet, or its arrival would not be tested.
		scenes->clearFocus();
		if (a.before) {
			ASSERT_TRUE(a.before->isEnabled()) << a.how;
			a.before->setFocus(Qt::OtherFocusReason);
			ASSERT_TRUE(a.before->hasFocus()) << a.how;
		}
		// NoUpdate clears the current row without touching the selection. In the first round this
		// also disables the focused button, and the focus moves on to the list.
		scenes->setCurrentItem(nullptr, QItemSelectionModel::NoUpdate);
		if (!a.before)
			scenes->setFocus(Qt::TabFocusReason);
		ASSERT_TRUE(scenes->hasFocus()) << a.how;
		EXPECT_EQ(scenes->currentItem(), nullptr) << a.how;
		EXPECT_EQ(CurrentSceneName(main).toStdString(), "") << a.how;

		// With no current row, the down key starts at the first one, and the scene follows.
		QTest::keyClick(scenes, Qt::Key_Down);
		EXPECT_EQ(scenes->currentRow(), 0) << a.how;
		EXPECT_EQ(CurrentSceneName(main).toStdString(),
			  scenes->item(0)->text().toStdString())
		    << a.how;
	}

	RemoveSourcesNamed({"N1", "N2", "n2"});
}

TEST(SceneGrid, MetricsNeverDivideByZero)
{
	// The columns are the usable width divided by the item width, rounded up: 301 / 150 gives 3
	// columns of 301 / 3 = 100. A usable width of 0 or less gives one column one pixel wide, and
	// an item width of 0 counts as 1, giving 300 columns.
	const struct {
		int usable, itemWidth, columns, cellWidth;
	} cases[] = {
	    {300, 150, 2, 150}, {301, 150, 3, 100}, {149, 150, 1, 149},
	    {0, 150, 1, 1},     {-17, 150, 1, 1},   {300, 0, 300, 1},
	};
	for (const auto &c : cases) {
		SceneGridMetrics m = ComputeSceneGrid(c.usable, c.itemWidth);
		EXPECT_EQ(m.columns, c.columns) << c.usable << " " << c.itemWidth;
		EXPECT_EQ(m.cellWidth, c.cellWidth) << c.usable << " " << c.itemWidth;
	}

	// The target is row times columns plus column. With cells 150 wide and 24 high, x 160 is
	// column 1; y 30 is row 1, index 2; scrolled by 24, y 54 is row 2, index 4. A height of 0
	// counts as 1, so y 30 gives 30 * 2 = 60.
	const struct {
		int x, y, offset, usable, columns, height, target;
	} targets[] = {
	    {10, 10, 0, 300, 2, 24, 0},  {160, 10, 0, 300, 2, 24, 1}, {10, 30, 0, 300, 2, 24, 2},
	    {10, 30, 24, 300, 2, 24, 4}, {10, 30, 0, 300, 2, 0, 60},  {0, 0, 0, -5, 1, 24, 0},
	};
	for (const auto &t : targets)
		EXPECT_EQ(SceneGridTarget(t.x, t.y, t.offset, t.usable, t.columns, t.height),
			  t.target)
		    << t.x << "," << t.y << " h " << t.height;
}

TEST_F(MainWindowTest, GridModeOnANarrowListWithZeroHeightCells)
{
	SceneTree *scenes = main->ui->scenes;
	// The height and size are kept to undo the extremes set below, which would otherwise stay with
	// the list.
	const int oldHeight = scenes->GetGridItemHeight();
	const QSize oldSize = scenes->size();
	scenes->SetGridItemHeight(0);
	// Four pixels leave hardly any room for a cell, yet the grid must still be at least one pixel
	// wide; the zero height is raised to one.
	scenes->resize(4, 60);
	scenes->ApplyGridMode(true);
	EXPECT_TRUE(config_get_bool(App()->GlobalConfig(), "BasicWindow", "gridMode"));
	EXPECT_GE(scenes->gridSize().width(), 1);
	EXPECT_EQ(scenes->gridSize().height(), 1);

	scenes->SetGridItemHeight(oldHeight);
	scenes->ApplyGridMode(false);
	scenes->resize(oldSize);
	// Back in list mode the view has no grid size, which Qt reports as an invalid one.
	EXPECT_FALSE(scenes->gridSize().isValid());
}

/* Scenes added together in grid mode take the grid's cell at once; once
 * they are in, one pass fits the grid to the scroll bar their number needs,
 * and every row ends on that cell. */
TEST_F(MainWindowTest, GridModeRowsAddedTogetherEndOnTheFinalCell)
{
	SceneTree *scenes = main->ui->scenes;
	scenes->ApplyGridMode(true);
	// Runs a grid pass that is still queued, so the cell recorded next is the settled one for few
	// rows.
	QCoreApplication::processEvents();
	ASSERT_EQ(scenes->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
	const QSize fewRows = scenes->gridSize();
	// The width divides in the count below. For a list of 300 by 200 with cells of 150 by 24, that
	// is (8 + 2) * (2 + 1) = 30 scenes.
	ASSERT_GT(fewRows.width(), 0);
	/* Two rows of cells more than the list shows. */
	const int count =
	    (scenes->height() / fewRows.height() + 2) * (scenes->width() / fewRows.width() + 1);

	std::vector<vek_scene_t *> added;
	// No events are processed between these additions and the check after them, so the rows still
	// have the cell from before the final pass.
	for (int i = 0; i < count; i++)
		added.push_back(vek_scene_create(("Grid " + std::to_string(i)).c_str()));
	for (int i = 0; i < scenes->count(); i++)
		EXPECT_EQ(scenes->item(i)->sizeHint(), fewRows) << i;
	QCoreApplication::processEvents();
	EXPECT_EQ(scenes->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
	// The scroll bar takes width from the list, so the cells come out narrower than before.
	EXPECT_LT(scenes->gridSize().width(), fewRows.width());
	for (int i = 0; i < scenes->count(); i++)
		EXPECT_EQ(scenes->item(i)->sizeHint(), scenes->gridSize()) << i;

	// Each scene is removed first and then loses the reference from its creation, which kept the
	// pointer valid until here.
	for (vek_scene_t *scene : added) {
		vek_source_remove(vek_scene_get_source(scene));
		vek_scene_release(scene);
	}
	scenes->ApplyGridMode(false);
	QCoreApplication::processEvents();
}

TEST(NameDialogTrim, OnlySpacesAndTabsGo)
{
	// The string is trimmed in place. A newline is no blank and stays, the space inside "a b"
	// stays too, and blanks alone leave an empty string.
	const struct {
		const char *in, *out;
	} cases[] = {{" \tname\t ", "name"}, {"\nname\n", "\nname\n"}, {"  ", ""}, {"a b", "a b"}};
	for (const auto &c : cases) {
		std::string text = c.in;
		TrimSpacesAndTabs(text);
		EXPECT_EQ(text, c.out);
	}
}

} // namespace
