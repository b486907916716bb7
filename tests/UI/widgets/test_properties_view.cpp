/* The properties view: the change flow, rebuilds, modes and row rules. */

#include "properties_fixture.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>

namespace
{

// Parses the text into a temporary data object and releases it before returning, so callers can
// pass the fixture's JSON snapshots and have nothing to free.
long long JsonInt(const std::string &json, const char *name)
{
	vek_data_t *data = vek_data_create_from_json(json.c_str());
	long long value = vek_data_get_int(data, name);
	vek_data_release(data);
	return value;
}

// The callback takes no pointer to private state, so its count and its answer live at file scope,
// where the tests set and read them.
int modifiedCalls = 0;
// True makes the view rebuild its rows after the change that ran the callback; false leaves the
// rows in place.
bool modifiedAnswer = false;
bool count_modified(vek_properties_t *, vek_property_t *, vek_data_t *)
{
	modifiedCalls++;
	return modifiedAnswer;
}

// The range 0 to 100 holds the values the tests set, so the spin box never clamps them. The caller
// gets the sheet and must hand it on or release it.
vek_properties_t *one_int_sheet()
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *p = vek_properties_add_int(props, "n", "N", 0, 100, 1);
	vek_property_set_modified_callback(p, count_modified);
	return props;
}

TEST_F(PropertiesTest, TenChangesGiveOneDeferredApply)
{
	makeSheet = one_int_sheet;
	// Stored before the view is built, so the row starts at 7 and the first snapshot can be told
	// from a default.
	vek_data_set_int(settings, "n", 7);
	ObjectView();
	auto *spin = Find<QSpinBox>();
	ASSERT_NE(spin, nullptr);
	EXPECT_EQ(spin->value(), 7);
	/* the core's sheet of a source ran the callbacks once already */
	modifiedCalls = 0;

	// The values run from 8 to 17 and each differs from the last, so every setValue emits a
	// change. Control does not return to the event loop in between, which leaves the deferred
	// apply pending.
	for (int i = 1; i <= 10; i++)
		spin->setValue(7 + i);
	EXPECT_EQ(applies.immediate, 10);
	EXPECT_EQ(changed->count(), 10);
	EXPECT_EQ(modifiedCalls, 10);
	EXPECT_EQ(applies.deferred, 0);

	// The ten changes collapse into one apply: its "before" is the state ahead of the first change
	// (7), its "now" the state after the last (17).
	Settle();
	EXPECT_EQ(applies.deferred, 1);
	EXPECT_EQ(JsonInt(applies.before, "n"), 7) << applies.before;
	EXPECT_EQ(JsonInt(applies.now, "n"), 17) << applies.now;
	EXPECT_EQ(vek_data_get_int(settings, "n"), 17);

	/* The next change starts a new burst with a new snapshot. */
	spin->setValue(3);
	Settle();
	EXPECT_EQ(applies.deferred, 2);
	EXPECT_EQ(JsonInt(applies.before, "n"), 17) << applies.before;
}

TEST_F(PropertiesTest, RebuildWithABurstPendingAppliesItFirst)
{
	makeSheet = one_int_sheet;
	ObjectView();
	// With an hour's delay the timer cannot fire during the test, so the deferred apply seen later
	// can only come from the rebuild. The delay is a static member, not a setting of this view.
	VEKPropertiesView::applyDelay = std::chrono::hours(1);
	Find<QSpinBox>()->setValue(5);
	Settle();
	EXPECT_EQ(applies.deferred, 0);

	view->RefreshProperties();
	EXPECT_EQ(applies.deferred, 1);
	EXPECT_EQ(JsonInt(applies.now, "n"), 5) << applies.now;
	// The rebuild used up the pending burst; a second apply here would mean it had been left
	// queued.
	Settle();
	EXPECT_EQ(applies.deferred, 1);
}

TEST_F(PropertiesTest, ModifiedCallbackRebuildsOnceKeepingScrollAndFocus)
{
	makeSheet = [] {
		vek_properties_t *props = vek_properties_create();
		// Forty rows are far taller than the 200 pixel view, which gives the scroll bar room to
		// reach 150.
		for (int i = 0; i < 40; i++) {
			std::string name = "t" + std::to_string(i);
			vek_property_t *p = vek_properties_add_text(props, name.c_str(),
								    name.c_str(), VEK_TEXT_DEFAULT);
			if (i == 20)
				vek_property_set_modified_callback(p, count_modified);
		}
		return props;
	};
	modifiedAnswer = true;
	TypeView();
	EXPECT_EQ(modifiedCalls, 1); /* type mode applies the settings once */
	view->resize(300, 200);
	view->show();
	view->activateWindow();
	// Only an active window has a focus widget, so without this wait the focus check at the end
	// could not work.
	ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
	Settle();
	view->verticalScrollBar()->setValue(150);
	ASSERT_EQ(view->verticalScrollBar()->value(), 150);

	auto *form = static_cast<QFormLayout *>(view->widget()->layout());
	// Each property makes one row, so row 20 is "t20". The QPointer turns null when the editor is
	// destroyed, which later proves that the row was made anew and not reused.
	QPointer<QLineEdit> edit =
	    qobject_cast<QLineEdit *>(form->itemAt(20, QFormLayout::FieldRole)->widget());
	ASSERT_TRUE(edit);
	const int builds = refreshed->count();
	// One key gives one text change. The value is stored at once, while the rebuild waits for the
	// event loop, so the editor is not deleted inside its own signal.
	QTest::keyClicks(edit, "x");
	EXPECT_STREQ(vek_data_get_string(settings, "t20"), "x");
	Settle();

	EXPECT_EQ(refreshed->count(), builds + 1);
	EXPECT_TRUE(edit.isNull());
	EXPECT_EQ(view->verticalScrollBar()->value(), 150);
	EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
	// The old editor is gone, so focus must have moved to its replacement. Only "t20" holds "x",
	// which identifies the row.
	auto *focused = qobject_cast<QLineEdit *>(QApplication::focusWidget());
	ASSERT_NE(focused, nullptr);
	EXPECT_EQ(focused->text(), "x");
}

TEST_F(PropertiesTest, DeferFlagSuppressesBothApplies)
{
	makeSheet = [] {
		vek_properties_t *props = one_int_sheet();
		// With this flag an edit is still stored and still reported as a change, but neither the
		// immediate nor the deferred apply reaches the object.
		vek_properties_set_flags(props, VEK_PROPERTIES_DEFER_UPDATE);
		return props;
	};
	ObjectView();
	EXPECT_TRUE(view->UpdatesDeferred());
	Find<QSpinBox>()->setValue(9);
	Settle();
	EXPECT_EQ(vek_data_get_int(settings, "n"), 9);
	EXPECT_EQ(changed->count(), 1);
	EXPECT_EQ(applies.immediate, 0);
	EXPECT_EQ(applies.deferred, 0);
}

TEST_F(PropertiesTest, EmptyOrNullSheetShowsTheNoPropertiesLabel)
{
	const std::function<vek_properties_t *()> sheets[] = {
	    [] { return vek_properties_create(); },
	    [] { return (vek_properties_t *)nullptr; },
	};
	for (const auto &sheet : sheets) {
		makeSheet = sheet;
		TypeView();
		QList<QLabel *> labels = All<QLabel>();
		// Exactly one label means that the placeholder stands alone, with no row labels beside it.
		ASSERT_EQ(labels.size(), 1);
		EXPECT_EQ(labels[0]->text(), "Nothing here (fixture)");
		EXPECT_FALSE(view->UpdatesDeferred());
	}
}

TEST_F(PropertiesTest, HiddenDisabledAndLabelWidth)
{
	makeSheet = [] {
		vek_properties_t *props = vek_properties_create();
		// An invisible property gets no row at all, where a disabled one keeps its row greyed out.
		// Four properties therefore give three labels and no check box.
		vek_property_set_visible(vek_properties_add_bool(props, "hidden", "Hidden"), false);
		vek_property_set_enabled(vek_properties_add_int(props, "off", "Off", 0, 9, 1),
					 false);
		vek_properties_add_text(props, "text", "Text", VEK_TEXT_DEFAULT);
		vek_properties_add_list(props, "list", "List", VEK_COMBO_TYPE_LIST,
					VEK_COMBO_FORMAT_INT);
		return props;
	};
	TypeView(170);

	EXPECT_TRUE(All<QCheckBox>().isEmpty());
	QList<QLabel *> labels = All<QLabel>();
	ASSERT_EQ(labels.size(), 3);
	for (QLabel *label : labels) {
		EXPECT_EQ(label->minimumWidth(), 170) << label->text().toStdString();
		EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
		EXPECT_EQ(label->isEnabled(), label->text() != "Off");
	}
	EXPECT_FALSE(Find<QSpinBox>()->isEnabled());
	EXPECT_TRUE(Find<QLineEdit>()->isEnabled());
}

TEST_F(PropertiesTest, LongDescriptionsGetTheHelpIcon)
{
	makeSheet = [] {
		vek_properties_t *props = vek_properties_create();
		vek_property_set_long_description(vek_properties_add_bool(props, "b", "Bool"),
						  "About bool");
		vek_property_set_long_description(
		    vek_properties_add_text(props, "t", "Text", VEK_TEXT_DEFAULT), "About text");
		return props;
	};
	/* The fixture's default theme is dark. */
	ASSERT_TRUE(app->IsDarkTheme());
	TypeView();

	// The markup is compared character by character, so the tabs and spaces are part of the
	// expected text.
	const QString style = "style=' \t\t\t\tvertical-align: bottom;  \t\t\t\t' />";
	QLabel *text = nullptr, *icon = nullptr;
	// The conditional picks which pointer to assign: the label with the text row's tooltip goes to
	// one, the remaining label to the other. A check box carries its own caption, so its icon
	// needs a separate label.
	for (QLabel *label : All<QLabel>())
		(label->toolTip() == "About text" ? text : icon) = label;
	ASSERT_TRUE(text && icon);
	EXPECT_EQ(text->text(),
		  "<html>Text <img src=':/res/images/help_light.svg' " + style + "</html>");
	EXPECT_EQ(icon->text(),
		  "<html> <img src=':/res/images/help_light.svg' " + style + "</html>");
	EXPECT_EQ(icon->toolTip(), "About bool");
	auto *check = Find<QCheckBox>();
	EXPECT_EQ(check->toolTip(), "About bool");
	/* the check box and its icon share a wrapper in the field */
	EXPECT_EQ(check->parentWidget(), icon->parentWidget());
	EXPECT_NE(check->parentWidget(), view->widget());
}

TEST_F(PropertiesTest, TypeModeRunsModifiedCallbacksBeforeTheRows)
{
	makeSheet = [] {
		vek_properties_t *props = vek_properties_create();
		vek_property_t *mode = vek_properties_add_bool(props, "simple", "Simple");
		vek_property_set_modified_callback(
		    mode, [](vek_properties_t *props, vek_property_t *, vek_data_t *settings) {
			    // Shows "detail" only while "simple" is off, so the presence of the spin box tells
			    // whether the callback ran before the rows were made.
			    modifiedCalls++;
			    vek_property_set_visible(vek_properties_get(props, "detail"),
						     !vek_data_get_bool(settings, "simple"));
			    return true;
		    });
		vek_properties_add_int(props, "detail", "Detail", 0, 9, 1);
		return props;
	};
	vek_data_set_bool(settings, "simple", true);
	TypeView();
	EXPECT_EQ(sheetCalls, 1);
	EXPECT_EQ(modifiedCalls, 1);
	// The callback answered true, yet it ran once and the sheet was fetched once: the run that
	// precedes the rows does not start another rebuild.
	EXPECT_EQ(Find<QSpinBox>(), nullptr);

	vek_data_set_bool(settings, "simple", false);
	// A reload fetches a fresh sheet, in which "detail" is visible again until the callback has
	// looked at the settings.
	view->ReloadProperties();
	EXPECT_EQ(sheetCalls, 2);
	EXPECT_EQ(modifiedCalls, 2);
	EXPECT_NE(Find<QSpinBox>(), nullptr);
}

TEST_F(PropertiesTest, DestroyedObjectKeepsTheSheetAndAppliesNothing)
{
	makeSheet = one_int_sheet;
	ObjectView();
	EXPECT_EQ(sheetCalls, 1);
	// Drops the fixture's reference and clears the pointer, so that nothing here uses the source
	// after its release.
	vek_source_release(object);
	object = nullptr;

	// Without the object no new sheet can be fetched, so the count stays at 1 and the rows come
	// from the sheet already held. Edits still reach the settings but have nothing to be applied
	// to.
	view->ReloadProperties();
	EXPECT_EQ(sheetCalls, 1);
	auto *spin = Find<QSpinBox>();
	ASSERT_NE(spin, nullptr);
	spin->setValue(4);
	Settle();
	EXPECT_EQ(vek_data_get_int(settings, "n"), 4);
	EXPECT_EQ(changed->count(), 1);
	EXPECT_EQ(applies.immediate, 0);
	EXPECT_EQ(applies.deferred, 0);
}

} // namespace
