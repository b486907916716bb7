/* The editable list and the frame-rate editor of property sheets, settings
 * read back as JSON. */

#include "properties_fixture.hpp"
#include "widgets/editable-item-dialog.hpp"
#include "widgets/frame-rate-editor.hpp"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{

// Tests two property editors by opening a sheet over prepared settings, working the widgets as a
// user would, and comparing the settings and the number of change signals afterwards. Both
// fixtures install a makeSheet callback that reads static members, so a test sets those members
// and the settings first and then builds the view. The list tests answer dialogs and menus through
// callbacks put in place before the click that opens them. The frame-rate tests run mostly from a
// table of stored values and ranges, then follow single user changes through to the stored rate.
struct ListEntry {
	std::string value;
	bool selected;
	bool hidden;
	bool operator==(const ListEntry &o) const
	{
		return value == o.value && selected == o.selected && hidden == o.hidden;
	}
};

// Lets a failed comparison print entries in readable form, such as {b selected}.
std::ostream &operator<<(std::ostream &os, const ListEntry &e)
{
	return os << "{" << e.value << (e.selected ? " selected" : "")
		  << (e.hidden ? " hidden" : "") << "}";
}

struct EditableListTest : PropertiesTest {
	// Static because the makeSheet lambda captures nothing. Both are read when a sheet is built,
	// so a new type counts from the next view on, and it outlasts the test: whoever changes it
	// must set it back to strings.
	static inline vek_editable_list_type listType = VEK_EDITABLE_LIST_TYPE_STRINGS;
	static inline std::string defaultPath;

	void SetUp() override
	{
		PropertiesTest::SetUp();
		defaultPath = t.path.string();
		makeSheet = [] {
			vek_properties_t *props = vek_properties_create();
			vek_properties_add_editable_list(props, "items", "Items", listType,
							 "Text (*.txt)", defaultPath.c_str());
			return props;
		};
	}

	// Replaces the whole list under "items". The references from the create calls are released
	// here once the objects have been handed on, so the settings are left as the holder. Call it
	// before building the view.
	void Store(const std::vector<ListEntry> &entries)
	{
		vek_data_array_t *array = vek_data_array_create();
		for (const ListEntry &e : entries) {
			vek_data_t *obj = vek_data_create();
			vek_data_set_string(obj, "value", e.value.c_str());
			vek_data_set_bool(obj, "selected", e.selected);
			vek_data_set_bool(obj, "hidden", e.hidden);
			vek_data_array_push_back(array, obj);
			vek_data_release(obj);
		}
		vek_data_set_array(settings, "items", array);
		vek_data_array_release(array);
	}

	/* The array as saved: every entry must carry all three items. */
	std::vector<ListEntry> Stored() const
	{
		// Going through JSON text checks what would be written out, not the live object. The
		// expectations below don't stop the loop, so an incomplete entry is reported and still
		// listed.
		vek_data_t *saved = vek_data_create_from_json(vek_data_get_json(settings));
		vek_data_array_t *array = vek_data_get_array(saved, "items");
		std::vector<ListEntry> entries;
		for (size_t i = 0; i < vek_data_array_count(array); i++) {
			vek_data_t *obj = vek_data_array_item(array, i);
			EXPECT_TRUE(vek_data_has_user_value(obj, "value"));
			EXPECT_TRUE(vek_data_has_user_value(obj, "selected"));
			EXPECT_TRUE(vek_data_has_user_value(obj, "hidden"));
			// ListEntry holds a std::string, so the text is copied before obj is released.
			entries.push_back({vek_data_get_string(obj, "value"),
					   vek_data_get_bool(obj, "selected"),
					   vek_data_get_bool(obj, "hidden")});
			vek_data_release(obj);
		}
		vek_data_array_release(array);
		vek_data_release(saved);
		return entries;
	}

	QListWidget *List() const { return Find<QListWidget>(); }
	// Finds a button by its themeID property, as the tool buttons are told apart by icon; null if
	// none has that id.
	QPushButton *ToolButton(const char *themeID) const
	{
		for (QPushButton *b : All<QPushButton>())
			if (b->property("themeID").toString() == themeID)
				return b;
		return nullptr;
	}
};

TEST_F(EditableListTest, RowShowsEntriesAndItsFiveButtons)
{
	Store({{"a", false, false}, {"b", true, false}, {"c", false, true}});
	TypeView();

	QListWidget *list = List();
	ASSERT_NE(list, nullptr);
	ASSERT_EQ(list->count(), 3);
	EXPECT_EQ(list->item(0)->text(), "a");
	EXPECT_TRUE(list->item(1)->isSelected());
	EXPECT_TRUE(list->item(2)->isHidden());
	EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
	EXPECT_EQ(list->dragDropMode(), QAbstractItemView::InternalMove);

	for (const char *id : {"addIconSmall", "removeIconSmall", "configIconSmall",
			       "upArrowIconSmall", "downArrowIconSmall"}) {
		QPushButton *b = ToolButton(id);
		ASSERT_NE(b, nullptr) << id;
		EXPECT_TRUE(b->isFlat());
		EXPECT_TRUE(b->property("toolButton").toBool());
	}
}

TEST_F(EditableListTest, UpAndDownMoveSelectedEntries)
{
	// Entries are a to e, and each case gives rows selected before, the button, the resulting
	// order and the rows selected after. For {1, 3} up, b passes a and d passes c: "badce", with
	// the selection now on rows 0 and 2. A selected block already at the edge, such as {0, 1} up,
	// keeps its order instead of swapping within itself.
	const struct {
		std::set<int> selected;
		const char *button;
		std::string order;
		std::set<int> selectedAfter;
	} cases[] = {
	    {{0, 1}, "upArrowIconSmall", "abcde", {0, 1}},
	    {{1, 3}, "upArrowIconSmall", "badce", {0, 2}},
	    {{3, 4}, "downArrowIconSmall", "abcde", {3, 4}},
	    {{0, 2}, "downArrowIconSmall", "badce", {1, 3}},
	};
	for (const auto &c : cases) {
		std::vector<ListEntry> entries;
		for (int i = 0; i < 5; i++)
			entries.push_back(
			    {std::string(1, char('a' + i)), c.selected.count(i) > 0, false});
		Store(entries);
		TypeView();
		const int before = changed->count();

		ToolButton(c.button)->click();

		std::vector<ListEntry> want;
		for (int i = 0; i < 5; i++)
			want.push_back(
			    {std::string(1, c.order[i]), c.selectedAfter.count(i) > 0, false});
		EXPECT_EQ(Stored(), want) << c.button << " " << c.order;
		// One click reports one change however many entries move, and this holds for the two cases
		// at the edge where the order stays the same.
		EXPECT_EQ(changed->count(), before + 1);
		// The view goes before the next case stores a new list, so no old widget is left showing
		// the previous one.
		view.reset();
	}
}

TEST_F(EditableListTest, TextsAddThroughTheItemDialogWithoutBrowse)
{
	Store({{"a", false, false}});
	TypeView();

	/* Cancel, then OK with an empty text: nothing stored. */
	for (bool accept : {false, true}) {
		AnswerNextDialog<EditableItemDialog>([&](EditableItemDialog *d) {
			EXPECT_EQ(d->windowTitle(), "Add an entry to 'Items'");
			// Only direct children are searched, which leaves out buttons nested deeper, such as
			// those of a button box. A browse button beside the text field would be found.
			EXPECT_EQ(
			    d->findChild<QPushButton *>(QString(), Qt::FindDirectChildrenOnly),
			    nullptr);
			accept ? d->accept() : d->reject();
		});
		ToolButton("addIconSmall")->click();
		EXPECT_EQ(changed->count(), 0);
	}

	AnswerNextDialog<EditableItemDialog>([](EditableItemDialog *d) {
		d->findChild<QLineEdit *>()->setText("new entry");
		d->accept();
	});
	ToolButton("addIconSmall")->click();
	EXPECT_EQ(Stored(),
		  (std::vector<ListEntry>{{"a", false, false}, {"new entry", false, false}}));

	/* Editing keeps the entry when the text comes back empty. */
	List()->item(1)->setSelected(true);
	AnswerNextDialog<EditableItemDialog>([](EditableItemDialog *d) {
		EXPECT_EQ(d->windowTitle(), "Edit an entry of 'Items'");
		EXPECT_EQ(d->findChild<QLineEdit *>()->text(), "new entry");
		d->findChild<QLineEdit *>()->clear();
		d->accept();
	});
	ToolButton("configIconSmall")->click();
	EXPECT_EQ(List()->item(1)->text(), "new entry");
	// The one change is the added entry; the edit that came back empty reported none.
	EXPECT_EQ(changed->count(), 1);
}

TEST_F(EditableListTest, FilesAppendInDialogOrderUnselectedAndVisible)
{
	// Must be set before TypeView, which builds the sheet from it.
	listType = VEK_EDITABLE_LIST_TYPE_FILES;
	for (const char *name : {"c.txt", "a.txt", "b.txt"})
		std::ofstream(t.path / name) << "x";
	Store({{"first", true, false}});
	TypeView();

	AnswerNextPopup<QMenu>([](QMenu *menu) {
		QList<QAction *> actions = menu->actions();
		// The first action leads to the file dialog and the second adds a folder. Inside this
		// callback a failed ASSERT leaves the callback, not the test.
		ASSERT_EQ(actions.size(), 2);
		EXPECT_EQ(actions[1]->text(), "Add folder");
		actions[0]->trigger();
		menu->close();
	});
	AnswerNextDialog<QFileDialog>([&](QFileDialog *d) {
		EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFiles);
		EXPECT_EQ(d->directory().absolutePath(), QString::fromStdString(t.path));
		// Several names are given to a file dialog as quoted strings. The order c, a, b is not
		// alphabetical, so a sorted result would fail the comparison below.
		d->selectFile("\"c.txt\" \"a.txt\" \"b.txt\"");
		// accept is protected in QFileDialog, so it is invoked by name through the meta-object.
		QMetaObject::invokeMethod(d, "accept");
	});
	ToolButton("addIconSmall")->click();
	PropertiesTest::Settle();
	listType = VEK_EDITABLE_LIST_TYPE_STRINGS;

	auto path = [&](const char *name) { return (t.path / name).string(); };
	EXPECT_EQ(Stored(), (std::vector<ListEntry>{{"first", true, false},
						    {path("c.txt"), false, false},
						    {path("a.txt"), false, false},
						    {path("b.txt"), false, false}}));
}

TEST_F(EditableListTest, EditingAFilesEntryPicksTheDialogByWhatItNames)
{
	listType = VEK_EDITABLE_LIST_TYPE_FILES;
	fs::create_directory(t.path / "folder");
	std::ofstream(t.path / "file.txt") << "x";
	const std::string folder = (t.path / "folder").string();
	const std::string file = (t.path / "file.txt").string();
	Store({{folder, false, false}, {file, false, false}, {"no such thing", false, false}});
	TypeView();
	// The sheet has been built by now, so the static can go back to its default for later tests.
	listType = VEK_EDITABLE_LIST_TYPE_STRINGS;

	// An entry naming an existing folder opens a folder dialog. A file opens a file dialog, and so
	// does a text that names nothing on disk.
	const struct {
		int row;
		QFileDialog::FileMode mode;
	} cases[] = {
	    {0, QFileDialog::Directory},
	    {1, QFileDialog::ExistingFile},
	    {2, QFileDialog::ExistingFile},
	};
	for (const auto &c : cases) {
		List()->clearSelection();
		List()->item(c.row)->setSelected(true);
		// Stays empty if no dialog opens, which then fails the comparison instead of matching a
		// mode left from an earlier row.
		std::optional<QFileDialog::FileMode> seen;
		AnswerNextDialog<QFileDialog>([&](QFileDialog *d) {
			seen = d->fileMode();
			d->reject();
		});
		ToolButton("configIconSmall")->click();
		EXPECT_EQ(seen, c.mode) << c.row;
	}
	// All three dialogs were rejected, so nothing may have been stored.
	EXPECT_EQ(changed->count(), 0);

	/* A chosen folder replaces the entry. */
	List()->clearSelection();
	List()->item(0)->setSelected(true);
	fs::create_directory(t.path / "other");
	AnswerNextDialog<QFileDialog>([&](QFileDialog *d) {
		d->setDirectory(QString::fromStdString(t.path.string()));
		d->selectFile("other");
		QMetaObject::invokeMethod(d, "accept");
	});
	ToolButton("configIconSmall")->click();
	EXPECT_EQ(Stored()[0].value, (t.path / "other").string());
}

TEST_F(EditableListTest, ModelMoveStoresTheNewOrder)
{
	Store({{"a", false, false}, {"b", false, false}, {"c", false, false}});
	TypeView();

	/* What an internal drag does to the list's model. */
	ASSERT_TRUE(List()->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
	// The destination of moveRow counts rows as they stand before the move, so 3 means behind the
	// last of three and a ends up after c.
	EXPECT_EQ(Stored(), (std::vector<ListEntry>{
				{"b", false, false}, {"c", false, false}, {"a", false, false}}));
	EXPECT_EQ(changed->count(), 1);
}

TEST_F(EditableListTest, DeferredApplyGetsTheOldListAsBefore)
{
	Store({{"a", false, false}, {"b", true, false}});
	ObjectView();

	// The stored list has b selected, and the list takes over that selection, so this removes b.
	ToolButton("removeIconSmall")->click();
	ASSERT_TRUE(QTest::qWaitFor([] { return applies.deferred == 1; }, 10000));

	// The two texts are the settings before and after the removal. If the widget changed the
	// stored array in place, the old settings would share the change and both lists would count 1
	// instead of 2 and 1.
	vek_data_t *before = vek_data_create_from_json(applies.before.c_str());
	vek_data_t *now = vek_data_create_from_json(applies.now.c_str());
	vek_data_array_t *oldList = vek_data_get_array(before, "items");
	vek_data_array_t *newList = vek_data_get_array(now, "items");
	EXPECT_EQ(vek_data_array_count(oldList), 2u);
	EXPECT_EQ(vek_data_array_count(newList), 1u);
	// The arrays were fetched with references of their own, so they are released separately from
	// the objects they came from.
	vek_data_array_release(oldList);
	vek_data_array_release(newList);
	vek_data_release(before);
	vek_data_release(now);
}

/* ------------------------------------------------------------------------- */

using fps = media_frames_per_second;

// What the next sheet's frame-rate property offers: pairs of lowest and highest rate, and named
// options.
struct RateSheet {
	std::vector<std::pair<fps, fps>> ranges;
	std::vector<std::pair<const char *, const char *>> options; /* name, description */
};

struct FrameRateTest : PropertiesTest {
	// Static for the captureless makeSheet lambda, which reads it when a view is built; assign it
	// before TypeView.
	static inline RateSheet sheet;

	void SetUp() override
	{
		PropertiesTest::SetUp();
		makeSheet = [] {
			vek_properties_t *props = vek_properties_create();
			vek_property_t *p = vek_properties_add_frame_rate(props, "fps", "Rate");
			for (const auto &r : sheet.ranges)
				vek_property_frame_rate_fps_range_add(p, r.first, r.second);
			for (const auto &o : sheet.options)
				vek_property_frame_rate_option_add(p, o.first, o.second);
			return props;
		};
	}

	VEKFrameRatePropertyWidget *Editor() const { return Find<VEKFrameRatePropertyWidget>(); }
	// The caption of the property's row, found by its text. The editor's verdict shows in its
	// style sheet, which contains "red" for a rate it doesn't accept.
	QLabel *RowLabel() const
	{
		for (QLabel *l : All<QLabel>())
			if (l->text() == "Rate")
				return l;
		return nullptr;
	}
	static QStringList Texts(QComboBox *combo)
	{
		QStringList texts;
		for (int i = 0; i < combo->count(); i++)
			texts << combo->itemText(i);
		return texts;
	}
};

TEST_F(FrameRateTest, EditorOpensAsTheStoredValueAndRangesSay)
{
	// Each case is a sheet, an optional stored rate and the state the editor must open in. Page 0
	// holds the common rates and page 1 the two spin boxes. A rate found in the common list opens
	// page 0, as 120 does; 7 lies within 5 to 60 but isn't listed, so it opens page 1 with the
	// range labels. With no ranges, even 30 goes to page 1 and is marked red.
	const struct {
		const char *what;
		RateSheet sheet;
		std::optional<fps> stored;
		const char *option;
		QStringList common;
		/* The common entry whose rate is checked, and that rate. */
		int checkedEntry;
		// Tells apart entries with the same text. 60000/1001 is about 59.94006: an upper bound of
		// 59.9401 still admits it, so the entry carries 60000/1001. An upper bound of 5994/100 is
		// just below it, so there "59.94" stands for the bound itself.
		fps checkedRate;
		int page;
		int commonIndex;
		// -1 means the range combo's index is not checked; see the condition in the loop.
		int rangeIndex;
		std::pair<int, int> spins;
		bool red;
		bool rangeLabels;
	} cases[] = {
	    {"bounds merge",
	     {{{{5, 1}, {60, 1}}, {{120, 1}, {120, 1}}}, {}},
	     fps{120, 1},
	     nullptr,
	     {"", "120", "60", "59.94", "50", "48", "30", "29.97", "25", "24", "23.976", "5"},
	     3,
	     {60000, 1001},
	     0,
	     1,
	     -1,
	     {120, 1},
	     false,
	     false},
	    {"59.94 inside",
	     {{{{1, 1}, {599401, 10000}}}, {}},
	     std::nullopt,
	     nullptr,
	     {"", "59.94", "50", "48", "30", "29.97", "25", "24", "23.976", "1"},
	     1,
	     {60000, 1001},
	     0,
	     0,
	     0,
	     {0, 0},
	     true,
	     false},
	    {"59.94 at the bound",
	     {{{{1, 1}, {5994, 100}}}, {}},
	     std::nullopt,
	     nullptr,
	     {"", "59.94", "50", "48", "30", "29.97", "25", "24", "23.976", "1"},
	     1,
	     {5994, 100},
	     0,
	     0,
	     0,
	     {0, 0},
	     true,
	     false},
	    {"common 30",
	     {{{{1, 1}, {30, 1}}}, {}},
	     fps{30, 1},
	     nullptr,
	     {"", "30", "29.97", "25", "24", "23.976", "1"},
	     1,
	     {30, 1},
	     0,
	     1,
	     0,
	     {30, 1},
	     false,
	     false},
	    {"7 in a range",
	     {{{{5, 1}, {60, 1}}}, {}},
	     fps{7, 1},
	     nullptr,
	     {"", "60", "59.94", "50", "48", "30", "29.97", "25", "24", "23.976", "5"},
	     1,
	     {60, 1},
	     1,
	     0,
	     0,
	     {7, 1},
	     false,
	     true},
	    {"no ranges",
	     {{}, {}},
	     fps{30, 1},
	     nullptr,
	     {""},
	     0,
	     {0, 0},
	     1,
	     0,
	     -1,
	     {30, 1},
	     true,
	     false},
	};
	for (const auto &c : cases) {
		sheet = c.sheet;
		// Two cases store nothing, and the editor then opens on the empty common entry with both
		// spin boxes at 0.
		if (c.stored)
			vek_data_set_frames_per_second(settings, "fps", *c.stored, c.option);
		TypeView();
		VEKFrameRatePropertyWidget *w = Editor();
		ASSERT_NE(w, nullptr) << c.what;

		EXPECT_EQ(Texts(w->commonRates), c.common) << c.what;
		fps rate = w->commonRates->itemData(c.checkedEntry).value<fps>();
		EXPECT_EQ(rate.numerator, c.checkedRate.numerator) << c.what;
		EXPECT_EQ(rate.denominator, c.checkedRate.denominator) << c.what;
		EXPECT_EQ(w->modePages->currentIndex(), c.page) << c.what;
		EXPECT_EQ(w->modeSelect->currentIndex(), c.page) << c.what;
		EXPECT_EQ(w->commonRates->currentIndex(), c.commonIndex) << c.what;
		EXPECT_EQ(w->rangeSelect->count(), (int)c.sheet.ranges.size()) << c.what;
		if (c.rangeIndex >= 0)
			EXPECT_EQ(w->rangeSelect->currentIndex(), c.rangeIndex) << c.what;
		EXPECT_EQ(w->numeratorEdit->value(), c.spins.first) << c.what;
		EXPECT_EQ(w->denominatorEdit->value(), c.spins.second) << c.what;
		EXPECT_EQ(RowLabel()->styleSheet().contains("red"), c.red) << c.what;
		// isHidden tells whether the label itself was hidden, so the answer doesn't depend on
		// whether its page or window is showing.
		EXPECT_EQ(!w->minLabel->isHidden(), c.rangeLabels) << c.what;
		EXPECT_EQ(!w->maxLabel->isHidden(), c.rangeLabels) << c.what;
		if (c.rangeLabels) {
			EXPECT_EQ(w->minLabel->text(), "Min FPS: 5/1");
			EXPECT_EQ(w->maxLabel->text(), "Max FPS: 60/1");
		}
		// Filling the widgets while opening must not count as a user's change.
		EXPECT_EQ(changed->count(), 0) << c.what;
		view.reset();
		// Without this, the stored rate would carry over into a following case that expects none.
		vek_data_clear(settings);
	}
}

TEST_F(FrameRateTest, StoredOptionOpensOnTheEmptyPage)
{
	sheet = {{{{5, 1}, {60, 1}}}, {{"auto", "Automatic"}, {"match", "Match output"}}};
	vek_data_set_frames_per_second(settings, "fps", {0, 0}, "match");
	TypeView();
	VEKFrameRatePropertyWidget *w = Editor();
	ASSERT_NE(w, nullptr);

	// An option has no rate to edit, so it gets page 2, and the rate and interval labels are
	// hidden.
	EXPECT_EQ(w->modePages->currentIndex(), 2);
	EXPECT_EQ(w->modeSelect->currentText(), "Match output");
	EXPECT_EQ(w->modeSelect->currentData().value<frame_rate_tag>().kind, 2u);
	EXPECT_TRUE(w->rateLabel->isHidden());
	EXPECT_TRUE(w->intervalLabel->isHidden());
	EXPECT_FALSE(RowLabel()->styleSheet().contains("red"));

	/* Choosing the other option stores it once. */
	w->modeSelect->setCurrentIndex(w->modeSelect->findText("Automatic"));
	EXPECT_EQ(changed->count(), 1);
	vek_data_t *obj = vek_data_get_obj(settings, "fps");
	EXPECT_STREQ(vek_data_get_string(obj, "option"), "auto");
	// Storing an option leaves no numerator beside its name.
	EXPECT_FALSE(vek_data_has_user_value(obj, "numerator"));
	vek_data_release(obj);
}

TEST_F(FrameRateTest, UserChangesStoreOnceAndRelabel)
{
	sheet = {{{{1, 1}, {60, 1}}}, {}};
	vek_data_set_frames_per_second(settings, "fps", {60000, 1001}, nullptr);
	TypeView();
	VEKFrameRatePropertyWidget *w = Editor();
	ASSERT_NE(w, nullptr);
	// 60000 / 1001 gives the rate, and 1000 * 1001 / 60000 gives the interval in milliseconds.
	EXPECT_EQ(w->rateLabel->text(), "FPS: 59.94005994005994");
	EXPECT_EQ(w->intervalLabel->text(), QString("Frame Interval: 16.683333333333334\u00a0ms"));

	/* One pick of a common rate: one store, the rational page follows. */
	w->commonRates->setCurrentIndex(w->commonRates->findText("30"));
	// The pick also updates both spin boxes. Those updates must not store again, or the count
	// would exceed 1.
	EXPECT_EQ(changed->count(), 1);
	fps stored = {};
	ASSERT_TRUE(vek_data_get_frames_per_second(settings, "fps", &stored, nullptr));
	EXPECT_EQ(stored.numerator, 30u);
	EXPECT_EQ(stored.denominator, 1u);
	EXPECT_EQ(w->numeratorEdit->value(), 30);
	EXPECT_EQ(w->denominatorEdit->value(), 1);
	EXPECT_EQ(w->intervalLabel->text(), QString("Frame Interval: 33.333333333333336\u00a0ms"));

	/* A denominator of 0 on the rational page. */
	w->modeSelect->setCurrentIndex(1);
	EXPECT_EQ(changed->count(), 1); /* the spin boxes hold the stored rate */
	w->denominatorEdit->setValue(0);
	EXPECT_EQ(changed->count(), 2);
	vek_data_t *obj = vek_data_get_obj(settings, "fps");
	EXPECT_EQ(vek_data_get_int(obj, "numerator"), 30);
	EXPECT_EQ(vek_data_get_int(obj, "denominator"), 0);
	vek_data_release(obj);
	// No common rate matches 30/0, so the combo falls back to its empty first entry.
	EXPECT_EQ(w->commonRates->currentIndex(), 0);
	EXPECT_TRUE(RowLabel()->styleSheet().contains("red"));
	EXPECT_TRUE(w->rateLabel->isHidden());

	/* The range combo only relabels. */
	w->denominatorEdit->setValue(1);
	// Counted after the denominator was put back, since that edit stores too; 30/1 lies within 1
	// to 60, so the red mark is gone.
	const int stores = changed->count();
	EXPECT_FALSE(RowLabel()->styleSheet().contains("red"));
	w->rangeSelect->setCurrentIndex(0);
	EXPECT_EQ(changed->count(), stores);
}

} // namespace
