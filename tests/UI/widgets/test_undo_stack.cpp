/* The undo history on the main window's stand-in form. */

#include "forms_fixture.hpp"
#include "main-window/main-window-form.hpp"
#include "main-window/main-window.hpp"

#include <QTest>

#include <string>
#include <vector>

namespace
{

// The window owns the stack and both actions, so the three plain pointers are valid until window
// is reset. The entries write to calls instead of changing anything, which makes the order and the
// data of each undo and redo visible.
struct UndoTest : FormsTest {
	std::unique_ptr<VEKBasic> window;
	undo_stack *stack = nullptr;
	QAction *undoAction = nullptr, *redoAction = nullptr;
	/* What the entries' functions did, in order. */
	std::vector<std::string> calls;

	void SetUp() override
	{
		FormsTest::SetUp();
		// A static value shared by all stacks, and one test shortens it, so each test sets it
		// anew.
		undo_stack::repeatWindow = std::chrono::milliseconds(3000);
		window = std::make_unique<VEKBasic>();
		stack = &window->Undo();
		undoAction = window->ui->actionMainUndo;
		redoAction = window->ui->actionMainRedo;
	}
	void TearDown() override
	{
		window.reset();
		FormsTest::TearDown();
	}

	void Add(const QString &name, const std::string &before, const std::string &after,
		 bool repeatable = false)
	{
		// Undo is handed the before string and redo the after string: an entry with "a" and "b"
		// logs "undo a" and later "redo b".
		stack->add_action(
		    name, [this](const std::string &d) { calls.push_back("undo " + d); },
		    [this](const std::string &d) { calls.push_back("redo " + d); }, before, after,
		    repeatable);
	}
};

TEST_F(UndoTest, FormActionsHaveTheirNamesAndShortcuts)
{
	EXPECT_EQ(window->findChild<QAction *>("actionMainUndo"), undoAction);
	EXPECT_EQ(window->findChild<QAction *>("actionMainRedo"), redoAction);
	EXPECT_EQ(undoAction->shortcut(), QKeySequence("Ctrl+Z"));
	EXPECT_EQ(redoAction->shortcuts(),
		  (QList<QKeySequence>{QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")}));

	/* The window's slots reach the stack. */
	Add("Move", "a", "b");
	undoAction->trigger();
	EXPECT_EQ(calls, (std::vector<std::string>{"undo a"}));
	redoAction->trigger();
	EXPECT_EQ(calls, (std::vector<std::string>{"undo a", "redo b"}));
}

TEST_F(UndoTest, ActionTextsFollowTheNewestEntries)
{
	/* Undoing with nothing recorded changes nothing. */
	undoAction->setText("untouched");
	// The text set above would be replaced if an undo on an empty history still refreshed the
	// actions.
	stack->undo();
	EXPECT_EQ(undoAction->text(), "untouched");
	EXPECT_TRUE(calls.empty());

	Add("Move", "m0", "m1");
	Add("Rename", "r0", "r1");
	EXPECT_EQ(undoAction->text(), "Undo Rename");
	EXPECT_TRUE(undoAction->isEnabled());
	EXPECT_EQ(redoAction->text(), "Redo");
	EXPECT_FALSE(redoAction->isEnabled());

	stack->undo();
	EXPECT_EQ(undoAction->text(), "Undo Move");
	EXPECT_EQ(redoAction->text(), "Redo Rename");
	EXPECT_TRUE(redoAction->isEnabled());
	stack->undo();
	EXPECT_EQ(undoAction->text(), "Undo");
	EXPECT_FALSE(undoAction->isEnabled());
	EXPECT_EQ(redoAction->text(), "Redo Move");

	stack->redo();
	EXPECT_EQ(undoAction->text(), "Undo Move");
	EXPECT_EQ(redoAction->text(), "Redo Rename");
	// Undo runs from the newest entry back, r0 and then m0, and redo takes up the entry undone
	// last, m1.
	EXPECT_EQ(calls, (std::vector<std::string>{"undo r0", "undo m0", "redo m1"}));

	/* A new entry empties the redo list. */
	Add("Hide", "h0", "h1");
	EXPECT_EQ(stack->redo_count(), 0u);
	EXPECT_EQ(redoAction->text(), "Redo");
	EXPECT_FALSE(redoAction->isEnabled());
	stack->redo();
	// The redo above had nothing to run, so there are still the three calls from before.
	EXPECT_EQ(calls.size(), 3u);

	stack->clear();
	EXPECT_EQ(stack->undo_count(), 0u);
	EXPECT_EQ(undoAction->text(), "Undo");
	EXPECT_FALSE(undoAction->isEnabled());
	EXPECT_FALSE(redoAction->isEnabled());
}

TEST_F(UndoTest, HoldsFiveThousandEntriesDroppingTheOldest)
{
	// Entries 0 to 5000 are one more than the limit, so adding the last one drops entry 0. Undoing
	// everything then runs from 5000 down to 1.
	for (int i = 0; i < 5001; i++)
		Add(QString("e%1").arg(i), std::to_string(i), std::to_string(i));
	EXPECT_EQ(stack->undo_count(), 5000u);
	for (int i = 0; i < 5000; i++)
		stack->undo();
	EXPECT_EQ(calls.front(), "undo 5000");
	EXPECT_EQ(calls.back(), "undo 1");
	EXPECT_EQ(stack->redo_count(), 5000u);
}

TEST_F(UndoTest, RepeatableEntriesMergeUntilTheTimerFires)
{
	// Looked up by its object name among the stack's children, so the name is part of what this
	// test needs.
	auto *timer = stack->findChild<QTimer *>("repeat_reset_timer");
	ASSERT_NE(timer, nullptr);

	/* Within the window: one entry, undo of the first, redo of the last. */
	Add("Nudge", "x0", "x1", true);
	Add("Nudge", "x1", "x2", true);
	EXPECT_TRUE(timer->isActive());
	EXPECT_EQ(timer->interval(), 3000);
	EXPECT_EQ(stack->undo_count(), 1u);
	stack->undo();
	stack->redo();
	EXPECT_EQ(calls, (std::vector<std::string>{"undo x0", "redo x2"}));

	/* After the redo closed the window, the next one is new. */
	Add("Nudge", "x2", "x3", true);
	EXPECT_EQ(stack->undo_count(), 2u);

	/* Once the timer has fired, no merge either. */
	undo_stack::repeatWindow = std::chrono::milliseconds(1);
	// Still merges: the window opened by the previous entry lasts 3000 ms. Adding it starts the
	// timer again, now with 1 ms, so the wait below is short.
	Add("Nudge", "x3", "x4", true);
	EXPECT_EQ(stack->undo_count(), 2u);
	ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 10000));
	Add("Nudge", "x4", "x5", true);
	EXPECT_EQ(stack->undo_count(), 3u);

	/* No merge after an undo, nor across names or non-repeatable adds. */
	undo_stack::repeatWindow = std::chrono::milliseconds(3000);
	// Takes the count from 3 to 2. The next entry has the name of the one now on top, but must be
	// added as a third and not merged into it.
	stack->undo();
	Add("Nudge", "x4", "x6", true);
	EXPECT_EQ(stack->undo_count(), 3u);
	// Three more entries: a new name, then one that is not repeatable, then a repeatable one whose
	// predecessor was not. That makes 3 + 3 = 6.
	Add("Push", "p0", "p1", true);
	Add("Push", "p1", "p2");
	Add("Push", "p2", "p3", true);
	EXPECT_EQ(stack->undo_count(), 6u);
}

TEST_F(UndoTest, TemporaryDisablesNestAndRestoreOnlyUsefulActions)
{
	Add("Move", "m0", "m1");
	stack->push_disabled();
	stack->push_disabled();
	EXPECT_FALSE(undoAction->isEnabled());
	// While disabled, an entry is dropped rather than kept for later, and undo and redo do
	// nothing.
	Add("Group", "g0", "g1");
	stack->undo();
	stack->redo();
	EXPECT_EQ(stack->undo_count(), 1u);
	EXPECT_TRUE(calls.empty());

	// Disabling is counted: after two pushes, one pop still leaves the stack disabled.
	stack->pop_disabled();
	EXPECT_FALSE(undoAction->isEnabled());
	stack->undo();
	EXPECT_TRUE(calls.empty());
	stack->pop_disabled();
	EXPECT_TRUE(undoAction->isEnabled());
	// The last pop does not switch on both actions blindly; redo stays off because there is
	// nothing to redo.
	EXPECT_FALSE(redoAction->isEnabled());

	/* disable and enable switch recording as a whole. */
	stack->disable();
	EXPECT_FALSE(undoAction->isEnabled());
	Add("Group", "g0", "g1");
	EXPECT_EQ(stack->undo_count(), 1u);
	stack->enable();
	EXPECT_TRUE(undoAction->isEnabled());
	stack->undo();
	EXPECT_EQ(calls, (std::vector<std::string>{"undo m0"}));
}

} // namespace
