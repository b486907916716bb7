/* The hotkey rows offscreen, with key events that carry X keysyms as the
 * xcb platform's do. */

#include "hotkey_fixture.hpp"

#include <callback/calldata.h>

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace
{

// Checks the hotkey edit, row and label widgets by calling them directly: hand-built key events,
// button clicks in code and keys passed to HandleNewKey go in, and the tests read back the
// widgets' members and texts and the bindings held by the core. Rows belong to a parent widget on
// the test's stack and go away with it. Where a core signal is raised on a worker thread, the test
// joins the thread and then runs the event loop for a bounded time until the widgets have caught
// up.
constexpr quint32 keysym_a = 0x61;
constexpr quint32 keysym_f5 = 0xffc2;

struct HotkeyWidgetsTest : HotkeyFixture {
};

TEST_F(HotkeyWidgetsTest, KeyPressesRecordOnceAndModifiersAlone)
{
	QWidget parent;
	VEKHotkeyEdit edit(&parent, {}, settingsDialog.get());
	QSignalSpy spy(&edit, &VEKHotkeyEdit::KeyChanged);

	// One edit takes all rows in order, and emitted is the running total of KeyChanged, not a
	// count per row. The auto-repeat and the second press of A leave it at 1; Control alone makes
	// it 2 and Shift+Alt+F5 makes it 3.
	const struct {
		int qtKey;
		quint32 keysym;
		Qt::KeyboardModifiers mods;
		bool repeat;
		vek_key_combination_t want;
		int emitted;
	} cases[] = {
	    {Qt::Key_A, keysym_a, Qt::NoModifier, false, {0, VEK_KEY_A}, 1},
	    {Qt::Key_A, keysym_a, Qt::NoModifier, true, {0, VEK_KEY_A}, 1},
	    {Qt::Key_A, keysym_a, Qt::NoModifier, false, {0, VEK_KEY_A}, 1},
	    /* xcb gives a modifier's own press the state from before it. */
	    {Qt::Key_Control, 0xffe3, Qt::NoModifier, false, {0x4, VEK_KEY_NONE}, 2},
	    {Qt::Key_F5,
	     keysym_f5,
	     Qt::ShiftModifier | Qt::AltModifier,
	     false,
	     {0x2 | 0x8, VEK_KEY_F5},
	     3},
	};
	for (const auto &c : cases) {
		// The keysym travels as the event's native virtual key; scan code and native modifiers
		// stay 0, so the edit can't draw on them.
		QKeyEvent event(QEvent::KeyPress, c.qtKey, c.mods, 0, c.keysym, 0, QString(),
				c.repeat);
		QCoreApplication::sendEvent(&edit, &event);
		EXPECT_EQ(edit.key, c.want);
		EXPECT_EQ(spy.count(), c.emitted);
		EXPECT_EQ(edit.text(), CoreText(c.want));
	}
	EXPECT_TRUE(edit.changed);
	EXPECT_FALSE(edit.inputMethodQuery(Qt::ImEnabled).toBool());
	EXPECT_FALSE(edit.testAttribute(Qt::WA_InputMethodEnabled));

	// The edit was built with an empty combination, so that is what a reset returns to, and the
	// changed mark goes with it.
	edit.ResetKey();
	EXPECT_EQ(edit.key, (vek_key_combination_t{0, VEK_KEY_NONE}));
	EXPECT_FALSE(edit.changed);
}

TEST_F(HotkeyWidgetsTest, RemoveButtonsAndChangeMarking)
{
	QWidget parent;
	auto *w = new VEKHotkeyWidget(&parent, id, "test.hotkey", settingsDialog.get());
	ASSERT_EQ(w->edits.size(), 1u);
	// Button numbers within a row: 1 reverts, 2 clears, 3 adds a row, 4 removes the row. The sole
	// remaining row can't be removed.
	EXPECT_FALSE(RowButton(w, 0, 4)->isEnabled());
	EXPECT_FALSE(RowButton(w, 0, 2)->isEnabled()); /* clear: nothing to clear */
	EXPECT_FALSE(RowButton(w, 0, 1)->isEnabled()); /* revert */

	RowButton(w, 0, 3)->click();
	ASSERT_EQ(w->edits.size(), 2u);
	EXPECT_TRUE(RowButton(w, 0, 4)->isEnabled());
	EXPECT_TRUE(RowButton(w, 1, 4)->isEnabled());

	/* Removing an empty row marks nothing; the last row's remove is off. */
	RowButton(w, 1, 4)->click();
	ASSERT_EQ(w->edits.size(), 1u);
	EXPECT_FALSE(RowButton(w, 0, 4)->isEnabled());
	EXPECT_FALSE(w->HasChanges());

	/* A row with a key: revert and clear follow it; removing it marks. */
	RowButton(w, 0, 3)->click();
	w->edits[1]->HandleNewKey({0x4, VEK_KEY_B});
	EXPECT_TRUE(RowButton(w, 1, 1)->isEnabled());
	EXPECT_TRUE(RowButton(w, 1, 2)->isEnabled());
	// Dropping the edit's own mark first means the marks expected below must come from the
	// removal.
	w->edits[1]->changed = false;
	RowButton(w, 1, 4)->click();
	EXPECT_TRUE(w->changed);
	EXPECT_TRUE(w->HasChanges());
}

TEST_F(HotkeyWidgetsTest, SaveWritesNonEmptyCombinationsWithoutRebuilding)
{
	QWidget parent;
	auto *w =
	    new VEKHotkeyWidget(&parent, id, "test.hotkey", settingsDialog.get(), {{0x4, VEK_KEY_S}});
	// Makes three rows: Ctrl+S, an empty one and F5. Two bindings are expected back, with the
	// empty row skipped.
	RowButton(w, 0, 3)->click();
	RowButton(w, 1, 3)->click();
	w->edits[2]->HandleNewKey({0, VEK_KEY_F5});
	// A QPointer turns null when its object is destroyed, so a rebuild of the rows would make this
	// copy differ from edits.
	const std::vector<QPointer<VEKHotkeyEdit>> before = w->edits;

	w->Save();
	QCoreApplication::processEvents();
	EXPECT_EQ(Bindings(),
		  (std::vector<vek_key_combination_t>{{0x4, VEK_KEY_S}, {0, VEK_KEY_F5}}));
	EXPECT_EQ(w->edits, before);
	EXPECT_FALSE(w->HasChanges());
	// Saving makes the current key the one to revert to, so revert has nothing left to do.
	EXPECT_FALSE(RowButton(w, 2, 1)->isEnabled());
}

TEST_F(HotkeyWidgetsTest, BindingsChangedOnAWorkerThreadRebuildTheRows)
{
	QWidget parent;
	auto *w = new VEKHotkeyWidget(&parent, id, "test.hotkey", settingsDialog.get());
	std::thread([this] {
		vek_key_combination_t combos[] = {{0x2, VEK_KEY_W}, {0, VEK_KEY_Y}};
		vek_hotkey_load_bindings(id, combos, 2);
	}).join();
	// The wait runs this thread's event loop, which lets the rebuild happen here and not on the
	// worker.
	ASSERT_TRUE(QTest::qWaitFor([&] { return w->edits.size() == 2; }, 10000));
	EXPECT_EQ(w->edits[0]->key, (vek_key_combination_t{0x2, VEK_KEY_W}));
	EXPECT_EQ(w->edits[1]->key, (vek_key_combination_t{0, VEK_KEY_Y}));
	EXPECT_FALSE(w->HasChanges());

	/* Another hotkey's bindings leave the rows alone. */
	vek_hotkey_id other = vek_hotkey_register_frontend(
	    "other", "Other", [](void *, vek_hotkey_id, vek_hotkey_t *, bool) {}, nullptr);
	const std::vector<QPointer<VEKHotkeyEdit>> rows = w->edits;
	vek_key_combination_t combo = {0, VEK_KEY_Z};
	vek_hotkey_load_bindings(other, &combo, 1);
	QCoreApplication::processEvents();
	EXPECT_EQ(w->edits, rows);
}

TEST_F(HotkeyWidgetsTest, LayoutChangeRerendersEveryEdit)
{
	QWidget parent;
	VEKHotkeyEdit first(&parent, {0x4, VEK_KEY_A}, settingsDialog.get());
	VEKHotkeyEdit standalone(&parent);
	standalone.HandleNewKey({0, VEK_KEY_F5});
	// Changes the shown text and leaves the key alone, so the right text can return only if the
	// edit renders its key again.
	first.setText("stale");
	standalone.setText("stale");

	std::thread([] {
		calldata_t cd = {};
		signal_handler_signal(vek_get_signal_handler(), "hotkey_layout_change", &cd);
		calldata_free(&cd);
	}).join();
	ASSERT_TRUE(QTest::qWaitFor([&] { return standalone.text() != "stale"; }, 10000));
	EXPECT_EQ(first.text(), CoreText({0x4, VEK_KEY_A}));
	EXPECT_EQ(standalone.text(), CoreText({0, VEK_KEY_F5}));
	EXPECT_EQ(first.key, (vek_key_combination_t{0x4, VEK_KEY_A}));
}

TEST_F(HotkeyWidgetsTest, DuplicateIconSearchesForTheKey)
{
	QWidget parent;
	VEKHotkeyEdit edit(&parent, {0x4, VEK_KEY_A}, settingsDialog.get());
	auto *dupe = edit.findChild<QAction *>();
	ASSERT_NE(dupe, nullptr);
	EXPECT_FALSE(dupe->isVisible());
	edit.hasDuplicate = true;
	edit.UpdateDuplicationState();
	EXPECT_TRUE(dupe->isVisible());

	QSignalSpy search(&edit, &VEKHotkeyEdit::SearchKey);
	dupe->trigger();
	ASSERT_EQ(search.count(), 1);
	EXPECT_EQ(search[0][0].value<vek_key_combination_t>(),
		  (vek_key_combination_t{0x4, VEK_KEY_A}));
}

TEST_F(HotkeyWidgetsTest, PairedLabelsHighlightEachOther)
{
	VEKHotkeyLabel start, stop;
	// The labels point at each other, so a highlight started at either end has to reach the
	// partner and stop there.
	start.pairPartner = &stop;
	stop.pairPartner = &start;
	start.HighlightPair(true);
	EXPECT_TRUE(start.property("hotkeyPairHover").toBool());
	EXPECT_TRUE(stop.property("hotkeyPairHover").toBool());
	stop.HighlightPair(false);
	EXPECT_FALSE(start.property("hotkeyPairHover").toBool());
}

} // namespace
