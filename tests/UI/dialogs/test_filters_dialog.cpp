/* The filters dialog on the running main window, with the real filter
 * module: its panels and preview, the add menus, names, order, removal and
 * the undo entries that outlive the dialog. */

#include "collection_writes.hpp"
#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene-editing/picture_scenes.hpp"
#include "signal_receivers.hpp"

#include "dialogs/filters-dialog.hpp"
#include "main-window/main-window-form.hpp"
#include "widgets/properties-view.hpp"
#include "widgets/qt-display.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>

#include <set>

namespace
{

// Runs the filters dialog inside the shared main window and checks it against the core. A test
// typically creates a source with Make, attaches filters straight to the core with AddFilter,
// calls Open, and then acts through the dialog's slots or through real mouse and key events.
// Results are read from two sides: CoreNames gives the source's own filter order, Names gives what
// a list in the dialog shows. The main window, its undo stack, its clipboard and the static apply
// delay outlive a single test, so SetUp and TearDown put them back. The kinds registered here
// supply output flag combinations for the panel and menu tables.
void RegisterKind(const char *id, uint32_t flags)
{
	struct vek_source_info info = {};
	info.id = id;
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = flags;
	info.get_name = [](void *) { return "filters test kind"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * {
		// Instances share the address of this one static int, so there is nothing to free and
		// destroy can stay empty.
		static int data;
		return &data;
	};
	info.destroy = [](void *) {};
	vek_register_source(&info);
}

// Tracks the sources and the dialog a test opens, so that TearDown can take them down in the right
// order even after a failed assertion.
struct FiltersDialogTest : MainWindowTest {
	// Holds the references that keep the test's sources alive. Make hands out plain pointers
	// borrowed from here, which stop being covered once TearDown clears the vector.
	std::vector<VEKSource> made;
	// Turns null by itself when the dialog is deleted, which is how the tests and TearDown notice
	// that closing has finished.
	QPointer<VEKBasicFilters> dialog;

	static void SetUpTestSuite()
	{
		MainWindowTest::SetUpTestSuite();
		RegisterKind("filters_audio_only", VEK_SOURCE_AUDIO);
		// Async video without audio: the combination that separates "takes async filters" from
		// "takes audio filters" in the add menu table.
		RegisterKind("filters_async_video", VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC);
	}

	void SetUp() override
	{
		MainWindowTest::SetUp();
		// A short quiet time ends a burst of edits quickly. Setting it before each test also
		// undoes the one-hour delay that a test stopped by a failed assertion may have left
		// behind.
		VEKPropertiesView::applyDelay = std::chrono::milliseconds(20);
		// The tests compare absolute undo counts, so the stack has to start empty.
		main->Undo().clear();
	}

	// The dialog goes first, then the sources it shows, then the entries and the clipboard that
	// may refer to their filters. One test also calls this between its rounds, so it has to work
	// more than once per test.
	void TearDown() override
	{
		if (dialog)
			dialog->close();
		// Deletion comes through the event loop, so closing alone is not enough. With no dialog
		// open the condition already holds and there is no wait.
		QTest::qWaitFor([this] { return dialog.isNull(); }, 5000);
		for (VEKSource &source : made)
			vek_source_remove(source);
		made.clear();
		main->Undo().clear();
		main->Clipboard().CopyFilter(nullptr);
	}

	// The vector takes over the reference returned by the create call; the caller gets a borrowed
	// pointer and must not release it.
	vek_source_t *Make(const char *id, const char *name)
	{
		made.emplace_back(vek_source_create(id, name, nullptr, nullptr), VEKTakeRef());
		return made.back();
	}

	// Goes through the main window's own entry point and records the result for TearDown. A second
	// call overwrites the member, so a pointer from an earlier call should not be used afterwards.
	VEKBasicFilters *Open(vek_source_t *source)
	{
		main->Dialogs().CreateFiltersWindow(source);
		dialog = main->Dialogs().Filters();
		return dialog;
	}

	/* What the add menu's entries do: the kind id as the action's data. */
	static void AddKind(VEKBasicFilters *d, const char *id)
	{
		// A local action is enough because trigger() runs the slot directly on this thread: the
		// name prompts are over before the action is destroyed.
		QAction action;
		action.setData(QString(id));
		QObject::connect(&action, &QAction::triggered, d,
				 &VEKBasicFilters::AddFilterFromAction);
		action.trigger();
	}

	// Takes the names from the sources stored in the rows, not from the row text, so it checks
	// which filter sits where.
	static QStringList Names(QListWidget *list)
	{
		QStringList names;
		for (int i = 0; i < list->count(); i++)
			names << vek_source_get_name(
			    list->item(i)->data(Qt::UserRole).value<VEKSource>());
		return names;
	}

	// Lists the source's filters in the core's enumeration order, audio and effect filters mixed,
	// whereas the dialog splits them into two lists.
	static QStringList CoreNames(vek_source_t *source)
	{
		QStringList names;
		// The callback is a plain C function pointer and cannot capture, so the list travels
		// through the user pointer.
		vek_source_enum_filters(
		    source,
		    [](vek_source_t *, vek_source_t *f, void *p) {
			    *static_cast<QStringList *>(p) << vek_source_get_name(f);
		    },
		    &names);
		return names;
	}

	// Bypasses the dialog, so no name prompt appears and no undo entry is made. The returned
	// reference may be dropped, since the source keeps its filter.
	static VEKSource AddFilter(vek_source_t *source, const char *id, const char *name)
	{
		VEKSource filter(vek_source_create(id, name, nullptr, nullptr), VEKTakeRef());
		vek_source_filter_add(source, filter);
		return filter;
	}

	/* The shown filter's first float field ("gamma" of colour correction),
	 * once the view has built its rows. */
	static QDoubleSpinBox *FirstFloatEditor(VEKBasicFilters *d)
	{
		QDoubleSpinBox *spin = nullptr;
		// The view may not exist yet or may be replaced while waiting, so it is fetched anew at
		// each poll. After five seconds without a field the result is null, which callers have to
		// check.
		QTest::qWaitFor(
		    [&] {
			    if (d->PropertiesView())
				    spin = d->PropertiesView()->findChild<QDoubleSpinBox *>();
			    return spin != nullptr;
		    },
		    5000);
		return spin;
	}

	/* A colour source with one colour correction "cc", its dialog open
	 * and its first float field found. */
	struct Shown {
		// Borrowed from the fixture's vector.
		vek_source_t *source;
		// The test's own reference: it keeps the filter alive after the dialog closes or the
		// source drops it.
		VEKSource filter;
		VEKBasicFilters *dialog;
		// Null when no float field appeared in time.
		QDoubleSpinBox *gamma;
	};
	// The filter is attached before the dialog opens, so it is already in the list when the first
	// properties view is built.
	Shown ShowColourCorrection(const char *name)
	{
		vek_source_t *source = Make("color_source", name);
		VEKSource filter = AddFilter(source, "color_filter_v2", "cc");
		VEKBasicFilters *d = Open(source);
		return {source, filter, d, FirstFloatEditor(d)};
	}

	// Takes ownership of the menu and deletes it. A null menu and a menu without entries both give
	// an empty list.
	static QStringList MenuIds(QMenu *menu)
	{
		QStringList ids;
		if (menu)
			for (QAction *action : menu->actions())
				ids << action->data().toString();
		delete menu;
		return ids;
	}
};

TEST_F(FiltersDialogTest, PreviewShowsTheFilteredSourceFittedInTheMiddle)
{
	MakeRedAndBlue();
	VEKSource red(vek_get_source_by_name("Red"), VEKTakeRef());
	VEKData settings(vek_data_create(), VEKTakeRef());
	// Adding full blue turns red into magenta and green into cyan, the two colours looked for
	// below. Pixels that missed the filter would show neither.
	vek_data_set_int(settings, "color_add", 0xFF0000); /* blue */
	VEKSource filter(vek_source_create("color_filter_v2", "cc", settings, nullptr), VEKTakeRef());
	vek_source_filter_add(red, filter);

	VEKBasicFilters *d = Open(red);
	auto *preview = d->findChild<VEKQTDisplay *>("preview");
	ASSERT_NE(preview, nullptr);
	// The display is created some time after the widget appears, and there are no pixels to grab
	// before that.
	ASSERT_TRUE(QTest::qWaitFor([&] { return preview->GetDisplay() != nullptr; }, 10000));

	const double canvas = double(CanvasWidth()) / CanvasHeight();
	// Works out the largest centred rectangle with the canvas's proportions and samples inside it.
	// With a 16:9 canvas and a 400x200 widget, 2.0 is wider than 1.78, so fitCX is 355 and x is
	// 200 - 177 = 23. The corner samples then fall at (67, 25) and (333, 175). A picture that is
	// stretched or off centre can put other colours there.
	auto check = [&](const QImage &image, QString *why) {
		int cx = image.width(), cy = image.height();
		int fitCX = cx, fitCY = cy;
		if (double(cx) / cy > canvas)
			fitCX = int(cy * canvas);
		else
			fitCY = int(cx / canvas);
		int x = cx / 2 - fitCX / 2, y = cy / 2 - fitCY / 2;
		QColor centre = image.pixelColor(cx / 2, cy / 2);
		QColor corner = image.pixelColor(x + fitCX / 8, y + fitCY / 8);
		QColor otherCorner = image.pixelColor(x + fitCX * 7 / 8, y + fitCY * 7 / 8);
		*why = QString("centre %1 corner %2 other %3 size %4x%5")
			   .arg(centre.name(), corner.name(), otherCorner.name())
			   .arg(cx)
			   .arg(cy);
		return Near(centre, Qt::magenta) && Near(corner, Qt::cyan) &&
		       Near(otherCorner, Qt::magenta);
	};
	QString why;
	QImage image;
	// Up to 200 polls of 50 ms, about ten seconds. The grab reads the window's pixels from the
	// screen, because the picture is drawn into the native window and not by Qt's painting.
	for (int i = 0; i < 200; i++) {
		QTest::qWait(50);
		image = preview->screen()->grabWindow(preview->winId()).toImage();
		if (check(image, &why))
			break;
	}
	// Checks the last grab once more, so that the failure text describes that image.
	EXPECT_TRUE(check(image, &why)) << why.toStdString();

	d->close();
	RemoveRedAndBlue();
}

TEST_F(FiltersDialogTest, PanelsFollowTheSourceOutputs)
{
	// The audio label belongs to a source with audio and no async video. For color_source the
	// label is checked although its panel is hidden, which pins the text used when there is no
	// audio either.
	struct Case {
		const char *id;
		bool asyncShown, effectShown, previewShown;
		const char *asyncLabel;
	} cases[] = {
	    {"filters_audio_only", true, false, false, "Basic.Filters.AudioFilters"},
	    {"color_source", false, true, true, "Basic.Filters.AsyncFilters"},
	    {"ffmpeg_source", true, true, true, "Basic.Filters.AsyncFilters"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.id);
		VEKBasicFilters *d = Open(Make(c.id, c.id));
		ASSERT_NE(d, nullptr);
		// Lets pending events run, so that visibility reflects the finished layout.
		QTest::qWait(0);
		EXPECT_EQ(d->findChild<QWidget *>("asyncWidget")->isVisible(), c.asyncShown);
		EXPECT_EQ(d->findChild<QWidget *>("effectWidget")->isVisible(), c.effectShown);
		// The line divides two panels, so it goes when either of them is hidden.
		EXPECT_EQ(d->findChild<QWidget *>("separatorLine")->isVisible(),
			  c.asyncShown && c.effectShown);
		EXPECT_EQ(d->findChild<QWidget *>("preview")->isVisible(), c.previewShown);
		EXPECT_EQ(d->findChild<QLabel *>("asyncLabel")->text(), QTStr(c.asyncLabel));
		int top = d->findChild<QSplitter *>("rightLayout")->contentsMargins().top();
		// Without the preview above it, the right side needs a top margin of its own.
		EXPECT_EQ(top, c.previewShown ? 0 : 13);
		// The title carries the source's name, which equals the kind id here because Make got the
		// same string twice.
		EXPECT_EQ(d->windowTitle(), QTStr("Basic.Filters.Title").arg(c.id));
		d->close();
	}
}

TEST_F(FiltersDialogTest, AddMenusOfferOnlyFittingKinds)
{
	struct Case {
		const char *id;
		// Picks the menu: true for the audio and async list, false for the effect list.
		bool async;
		// Neither list has to be complete: kinds named in neither may appear. An empty offered
		// list is stricter and demands an empty menu.
		std::vector<const char *> offered, withheld;
	} cases[] = {
	    {"ffmpeg_source", true, {"gain_filter", "async_delay_filter"}, {"color_filter_v2"}},
	    {"ffmpeg_source", false, {"color_filter_v2", "crop_filter"},
	     {"gain_filter", "async_delay_filter"}},
	    {"filters_async_video", true, {"async_delay_filter"}, {"gain_filter", "color_filter_v2"}},
	    {"filters_audio_only", true, {"gain_filter"}, {"async_delay_filter", "color_filter_v2"}},
	    {"color_source", true, {}, {"gain_filter", "async_delay_filter", "color_filter_v2"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.id) + (c.async ? " async" : " effect"));
		VEKBasicFilters *d = Open(Make(c.id, c.id));
		QStringList ids = MenuIds(d->BuildAddFilterMenu(c.async));
		for (const char *id : c.offered)
			EXPECT_TRUE(ids.contains(id)) << id;
		for (const char *id : c.withheld)
			EXPECT_FALSE(ids.contains(id)) << id;
		EXPECT_EQ(ids.isEmpty(), c.offered.empty());
		// Beyond the named samples, whatever else the menu lists is held to the general rules: no
		// disabled kind, and no audio or async kind among the effects.
		for (const QString &id : ids) {
			uint32_t flags = vek_get_source_output_flags(id.toUtf8().constData());
			EXPECT_FALSE(flags & VEK_SOURCE_CAP_DISABLED) << id.toStdString();
			if (!c.async)
				EXPECT_FALSE(flags & (VEK_SOURCE_AUDIO | VEK_SOURCE_ASYNC))
				    << id.toStdString();
		}
		d->close();
	}
}

TEST_F(FiltersDialogTest, AddingProposesFreeNamesAndCancelAddsNothing)
{
	vek_source_t *source = Make("color_source", "named");
	VEKBasicFilters *d = Open(source);
	const QString kind = vek_source_get_display_name("color_filter_v2");
	QStringList proposed;
	QString shown;
	{
		// Four answers for the four additions below. The first three accept a name and collect the
		// text reported in shown; the last cancels, so three filters and three undo entries must
		// remain.
		ModalAnswers answers{
		    [&](QDialog *dlg) {
			    ModalAnswers::Name(kind, &shown)(dlg);
			    proposed << shown;
		    },
		    [&](QDialog *dlg) {
			    ModalAnswers::Name(kind + " 2", &shown)(dlg);
			    proposed << shown;
		    },
		    [&](QDialog *dlg) {
			    ModalAnswers::Name(kind + " 3", &shown)(dlg);
			    proposed << shown;
		    },
		    ModalAnswers::Cancel(),
		};
		for (int i = 0; i < 4; i++)
			AddKind(d, "color_filter_v2");
		EXPECT_EQ(answers.unexpected, 0);
	}
	EXPECT_EQ(proposed, QStringList({kind, kind + " 2", kind + " 3"}));
	EXPECT_EQ(CoreNames(source), proposed);
	EXPECT_EQ(Names(d->EffectList()), proposed);
	// The newest filter becomes the current row, index 2 of three.
	EXPECT_EQ(d->EffectList()->currentRow(), 2);
	EXPECT_EQ(main->Undo().undo_count(), 3u);

	/* A name in use or an empty one asks again. */
	{
		// Two refused names make five dialogs: prompt, box, prompt, box, and a last prompt that is
		// cancelled to leave the loop.
		ModalAnswers answers{ModalAnswers::Name(kind), ModalAnswers::Ok(),
				     ModalAnswers::Name(""), ModalAnswers::Ok(),
				     ModalAnswers::Cancel()};
		AddKind(d, "color_filter_v2");
		EXPECT_EQ(answers.titles,
			  QStringList({QTStr("Basic.Filters.AddFilter.Title"),
				       QTStr("NameExists.Title"),
				       QTStr("Basic.Filters.AddFilter.Title"),
				       QTStr("NoNameEntered.Title"),
				       QTStr("Basic.Filters.AddFilter.Title")}));
	}
	// Still the three filters from the first half, with no entry for the refused attempts.
	EXPECT_EQ(CoreNames(source).size(), 3);
	EXPECT_EQ(main->Undo().undo_count(), 3u);
}

TEST_F(FiltersDialogTest, RenamesToTheSameAnEmptyOrAUsedNameChangeNothing)
{
	vek_source_t *source = Make("color_source", "renamed");
	AddFilter(source, "color_filter_v2", "first");
	AddFilter(source, "crop_filter", "second");
	VEKBasicFilters *d = Open(source);
	d->EffectList()->setCurrentRow(1);

	// Renames the way a user does, through the editor that opens inside the row. Returns false
	// when no editor shows up, so that the caller's assertion reports it.
	auto rename = [&](const QString &text) {
		d->RenameEffectFilter();
		QLineEdit *edit = nullptr;
		QTest::qWaitFor(
		    [&] {
			    // An editor from the previous rename can still exist while it waits for deletion,
			    // so the visible one is taken.
			    for (auto *e : d->EffectList()->findChildren<QLineEdit *>())
				    if (e->isVisible())
					    edit = e;
			    return edit != nullptr;
		    },
		    5000);
		if (!edit)
			return false;
		edit->setText(text);
		QTest::keyClick(edit, Qt::Key_Return);
		return true;
	};
	// Row 1 is "second", so the first case is its own name and passes silently. Two blanks count
	// as empty because the text is trimmed before it is checked.
	struct Case {
		const char *text;
		const char *box; /* the information box's title, or null */
	} cases[] = {{"second", nullptr},
		     {"", "NoNameEntered.Title"},
		     {"first", "NameExists.Title"},
		     {"  ", "NoNameEntered.Title"}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		// An answer is ready even for the case that expects no box; an unexpected box then shows
		// up in titles instead of blocking the test.
		ModalAnswers answers{ModalAnswers::Ok()};
		ASSERT_TRUE(rename(c.text));
		QTest::qWait(50);
		EXPECT_EQ(answers.titles,
			  c.box ? QStringList({QTStr(c.box)}) : QStringList());
		EXPECT_EQ(CoreNames(source), QStringList({"first", "second"}));
		EXPECT_EQ(main->Undo().undo_count(), 0u);
	}

	// The blanks around the name are cut, so "third" is stored.
	ASSERT_TRUE(rename("  third "));
	QTest::qWait(50);
	EXPECT_EQ(CoreNames(source), QStringList({"first", "third"}));
	ASSERT_EQ(main->Undo().undo_count(), 1u);
	// The dialog is closed before undo and redo, so the entry has to find the filter without it.
	d->close();
	main->Undo().undo();
	EXPECT_EQ(CoreNames(source), QStringList({"first", "second"}));
	main->Undo().redo();
	EXPECT_EQ(CoreNames(source), QStringList({"first", "third"}));
}

TEST_F(FiltersDialogTest, MovesStopAtTheEndsAndSkipTheOtherList)
{
	// This kind has both lists, so an audio filter can sit between two effects in the core's
	// single order.
	vek_source_t *source = Make("ffmpeg_source", "moved");
	AddFilter(source, "color_filter_v2", "e1");
	AddFilter(source, "gain_filter", "a1");
	AddFilter(source, "crop_filter", "e2");
	VEKBasicFilters *d = Open(source);
	QListWidget *effects = d->EffectList();
	ASSERT_EQ(Names(effects), QStringList({"e1", "e2"}));
	ASSERT_EQ(Names(d->AsyncList()), QStringList({"a1"}));

	// Up from the first row and down from the last are both no-ops. The full core order is
	// compared, so a shift past a1 would be noticed too.
	effects->setCurrentRow(0);
	d->MoveEffectFilterUp();
	effects->setCurrentRow(1);
	d->MoveEffectFilterDown();
	EXPECT_EQ(CoreNames(source), QStringList({"e1", "a1", "e2"}));

	/* One step up in the list passes the audio filter between. */
	d->MoveEffectFilterUp();
	QTest::qWait(0);
	EXPECT_EQ(Names(effects), QStringList({"e2", "e1"}));
	EXPECT_EQ(effects->currentRow(), 0);
	// The order of the two effects is what counts; where a1 ends up is left open.
	EXPECT_EQ(CoreNames(source).filter(QRegularExpression("^e")),
		  QStringList({"e2", "e1"}));
}

TEST_F(FiltersDialogTest, ListButtonsFocusAndKeysReachTheirSlots)
{
	vek_source_t *source = Make("ffmpeg_source", "wired");
	AddFilter(source, "color_filter_v2", "e1");
	AddFilter(source, "crop_filter", "e2");
	VEKBasicFilters *d = Open(source);
	ASSERT_NE(d, nullptr);

	// Collects the names of missing or unconnected widgets, so that one run reports them all.
	QStringList lost;
	for (const char *kind : {"Async", "Effect"})
		for (const QString &name :
		     {QString("add%1Filter"), QString("remove%1Filter"), QString("move%1FilterUp"),
		      QString("move%1FilterDown")}) {
			// The placeholder takes the list's kind: "move%1FilterUp" with "Async" gives
			// "moveAsyncFilterUp".
			auto *button = d->findChild<QPushButton *>(name.arg(kind));
			if (!button || !ButtonHasReceiver(button))
				lost << name.arg(kind);
		}
	for (const char *name : {"actionRemoveFilter", "actionMoveUp", "actionMoveDown"}) {
		auto *action = d->findChild<QAction *>(name);
		if (!action || !ActionHasReceiver(action))
			lost << name;
	}
	EXPECT_TRUE(lost.isEmpty()) << lost.join(", ").toStdString();

	/* A row chosen, a click on the list's arrow and the move key on the
	 * focused list each act. */
	QListWidget *effects = d->EffectList();
	effects->setCurrentRow(0);
	EXPECT_NE(d->PropertiesView(), nullptr);
	// e1 moves from row 0 to row 1 and has to stay current, because the key press further down
	// moves the current row back up.
	QTest::mouseClick(d->findChild<QPushButton *>("moveEffectFilterDown"), Qt::LeftButton);
	QTest::qWait(0);
	EXPECT_EQ(Names(effects), QStringList({"e2", "e1"}));
	d->activateWindow();
	// Key shortcuts and focus need an active window, so activation is awaited before the list
	// takes the focus.
	ASSERT_TRUE(QTest::qWaitForWindowActive(d));
	effects->setFocus();
	ASSERT_TRUE(QTest::qWaitFor([&] { return effects->hasFocus(); }, 5000));
	QTest::keyClick(effects, Qt::Key_Up, Qt::ControlModifier);
	QTest::qWait(0);
	EXPECT_EQ(Names(effects), QStringList({"e1", "e2"}));
}

TEST_F(FiltersDialogTest, FollowsChangesMadeElsewhere)
{
	vek_source_t *source = Make("color_source", "elsewhere");
	AddFilter(source, "color_filter_v2", "one");
	VEKBasicFilters *d = Open(source);
	// Added behind the open dialog's back: the list has to follow the core's signal once events
	// run, and the new filter becomes current.
	AddFilter(source, "crop_filter", "two");
	QTest::qWait(0);
	EXPECT_EQ(Names(d->EffectList()), QStringList({"one", "two"}));
	EXPECT_EQ(d->EffectList()->currentRow(), 1);

	vek_source_set_name(source, "elsewhere 2");
	QTest::qWait(0);
	EXPECT_EQ(d->windowTitle(), QTStr("Basic.Filters.Title").arg("elsewhere 2"));

	// The dialog closes itself when its source is removed; no close() is called here.
	vek_source_remove(source);
	EXPECT_TRUE(QTest::qWaitFor([this] { return dialog.isNull(); }, 5000));
}

TEST_F(FiltersDialogTest, DelAsksBeforeRemovingAndUndoPutsTheFilterBackInPlace)
{
	vek_source_t *source = Make("color_source", "removal");
	AddFilter(source, "color_filter_v2", "a");
	// The reference is kept to give this middle filter a changed gamma and the disabled state,
	// both of which undo has to bring back.
	VEKSource b = AddFilter(source, "color_filter_v2", "b");
	AddFilter(source, "crop_filter", "c");
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_double(settings, "gamma", 1.25);
	vek_source_update(b, settings);
	vek_source_set_enabled(b, false);

	VEKBasicFilters *d = Open(source);
	QListWidget *effects = d->EffectList();
	d->activateWindow();
	ASSERT_TRUE(QTest::qWaitForWindowActive(d));
	effects->setFocus();
	ASSERT_TRUE(QTest::qWaitFor([&] { return effects->hasFocus(); }, 5000));
	effects->setCurrentRow(1);
	{
		// Answering No must leave all three filters in place, and the title proves that the
		// question was asked at all.
		ModalAnswers answers{ModalAnswers::Press(QTStr("No"))};
		QTest::keyClick(effects, Qt::Key_Delete);
		EXPECT_EQ(answers.titles, QStringList({QTStr("ConfirmRemove.Title")}));
	}
	EXPECT_EQ(CoreNames(source), QStringList({"a", "b", "c"}));
	/* Without a window manager nothing hands activation back to the
	 * dialog when the box closes. */
	d->activateWindow();
	ASSERT_TRUE(QTest::qWaitForWindowActive(d));
	effects->setFocus();
	ASSERT_TRUE(QTest::qWaitFor([&] { return effects->hasFocus(); }, 5000));
	{
		ModalAnswers answers{ModalAnswers::Press(QTStr("Yes"))};
		QTest::keyClick(effects, Qt::Key_Delete);
	}
	EXPECT_EQ(CoreNames(source), QStringList({"a", "c"}));
	EXPECT_EQ(Names(effects), QStringList({"a", "c"}));
	// Drops the test's last hold on the removed filter, so that undo has to rebuild it from the
	// saved data and not find it still alive.
	b = VEKSource();

	d->close();
	main->Undo().undo();
	// Back between a and c, not appended at the end.
	EXPECT_EQ(CoreNames(source), QStringList({"a", "b", "c"}));
	VEKSource back(vek_source_get_filter_by_name(source, "b"), VEKTakeRef());
	ASSERT_TRUE(back);
	EXPECT_FALSE(vek_source_enabled(back));
	VEKData now(vek_source_get_settings(back), VEKTakeRef());
	EXPECT_DOUBLE_EQ(vek_data_get_double(now, "gamma"), 1.25);
	// Redo removes without asking: no answer is prepared here for a question.
	main->Undo().redo();
	EXPECT_EQ(CoreNames(source), QStringList({"a", "c"}));
}

TEST_F(FiltersDialogTest, RedoingAnAdditionMakesAFreshFilter)
{
	vek_source_t *source = Make("color_source", "fresh");
	VEKBasicFilters *d = Open(source);
	{
		ModalAnswers answers{ModalAnswers::Name("cc")};
		AddKind(d, "color_filter_v2");
	}
	VEKSource added(vek_source_get_filter_by_name(source, "cc"), VEKTakeRef());
	ASSERT_TRUE(added);
	// This change is made directly in the core after the addition and has no undo entry of its
	// own, so redoing the addition must not bring it back.
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_double(settings, "gamma", 2.0);
	vek_source_update(added, settings);
	// Released so that the undone filter is not kept alive by the test.
	added = VEKSource();

	d->close();
	main->Undo().undo();
	EXPECT_TRUE(CoreNames(source).isEmpty());
	main->Undo().redo();
	VEKSource again(vek_source_get_filter_by_name(source, "cc"), VEKTakeRef());
	ASSERT_TRUE(again);
	VEKData now(vek_source_get_settings(again), VEKTakeRef());
	EXPECT_FALSE(vek_data_has_user_value(now, "gamma"));
}

TEST_F(FiltersDialogTest, ADragIsOneEntryThatUndoesAfterTheDialogClosed)
{
	auto [source, filter, d, gamma] = ShowColourCorrection("dragged");
	ASSERT_NE(gamma, nullptr);

	/* The steps come faster than the quiet time that ends the burst. */
	VEKPropertiesView::applyDelay = std::chrono::hours(1);
	// Each value reaches the filter at once, while the undo action stays disabled as long as the
	// burst is open. With a delay of an hour, the burst cannot end between steps on a slow
	// machine.
	for (double value : {0.5, 1.0, 1.5, 2.0}) {
		gamma->setValue(value);
		VEKData now(vek_source_get_settings(filter), VEKTakeRef());
		EXPECT_DOUBLE_EQ(vek_data_get_double(now, "gamma"), value);
		EXPECT_FALSE(main->ui->actionMainUndo->isEnabled());
	}
	VEKPropertiesView::applyDelay = std::chrono::milliseconds(20);
	// This change runs with the short delay, so the burst ends soon after it. Five changes from
	// 0.5 to 2.5 must give one entry.
	gamma->setValue(2.5);
	ASSERT_TRUE(QTest::qWaitFor([] { return main->Undo().undo_count() == 1; }, 5000));
	EXPECT_TRUE(main->ui->actionMainUndo->isEnabled());

	d->close();
	main->Undo().undo();
	VEKData before(vek_source_get_settings(filter), VEKTakeRef());
	// Undo goes back to before the first step, where gamma had no value set, and not to the 2.0
	// just before the last one.
	EXPECT_FALSE(vek_data_has_user_value(before, "gamma"));
	main->Undo().redo();
	VEKData after(vek_source_get_settings(filter), VEKTakeRef());
	EXPECT_DOUBLE_EQ(vek_data_get_double(after, "gamma"), 2.5);
}

TEST_F(FiltersDialogTest, AFilterRemovedMidBurstLeavesTheStackEnabled)
{
	/* Removed, the filter may be gone when the view's pending apply runs,
	 * or still alive in a frame being drawn (the test's own reference
	 * makes that sure): no entry either way. */
	for (bool heldElsewhere : {false, true}) {
		auto [source, filter, d, gamma] =
		    ShowColourCorrection(heldElsewhere ? "burst held" : "burst");
		ASSERT_NE(gamma, nullptr);
		QPointer<VEKPropertiesView> view = d->PropertiesView();
		// The timer cannot fire within the test, so it is the removal of the view that has to
		// settle the open burst.
		VEKPropertiesView::applyDelay = std::chrono::hours(1);
		gamma->setValue(1.0);
		EXPECT_FALSE(main->ui->actionMainUndo->isEnabled());

		vek_source_filter_remove(source, filter);
		if (!heldElsewhere)
			filter = VEKSource();
		// The view is deleted once the dialog has followed the removal, and its pending work is
		// settled by then.
		ASSERT_TRUE(QTest::qWaitFor([&] { return view.isNull(); }, 5000));
		// A probe entry with empty callbacks. A count of exactly one shows both that the stack
		// accepts entries again and that the broken-off burst left none.
		main->Undo().add_action(
		    "after", [](const std::string &) {}, [](const std::string &) {}, "", "");
		EXPECT_EQ(main->Undo().undo_count(), 1u) << heldElsewhere;
		EXPECT_TRUE(main->ui->actionMainUndo->isEnabled()) << heldElsewhere;

		// Clears the dialog, source and undo stack for the second round. SetUp does not run again,
		// so the delay is restored by hand.
		TearDown();
		VEKPropertiesView::applyDelay = std::chrono::milliseconds(20);
	}
}

TEST_F(FiltersDialogTest, ResetThenUndoRestoresEveryValue)
{
	vek_source_t *source = Make("color_source", "reset");
	VEKSource filter = AddFilter(source, "color_filter_v2", "cc");
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_double(settings, "gamma", 1.5);
	vek_data_set_double(settings, "saturation", -0.5);
	// Three different bytes, so that swapped colour channels would not go unnoticed after undo.
	vek_data_set_int(settings, "color_add", 0x102030);
	vek_source_update(filter, settings);
	/* Only the effect list is shown: Reset acts on it before any focus. */
	VEKBasicFilters *d = Open(source);
	d->ResetFilters();
	VEKData cleared(vek_source_get_settings(filter), VEKTakeRef());
	EXPECT_FALSE(vek_data_has_user_value(cleared, "gamma"));
	EXPECT_FALSE(vek_data_has_user_value(cleared, "color_add"));
	// All three values go back in a single entry, not one per field.
	ASSERT_EQ(main->Undo().undo_count(), 1u);

	d->close();
	main->Undo().undo();
	VEKData back(vek_source_get_settings(filter), VEKTakeRef());
	EXPECT_DOUBLE_EQ(vek_data_get_double(back, "gamma"), 1.5);
	EXPECT_DOUBLE_EQ(vek_data_get_double(back, "saturation"), -0.5);
	EXPECT_EQ(vek_data_get_int(back, "color_add"), 0x102030);
}

/* Enter on a focused Restore Defaults resets nothing: it presses Close.
 * Only a click or Space resets. */
TEST_F(FiltersDialogTest, EnterOnAFocusedRestoreDefaultsClosesAndResetsNothing)
{
	vek_source_t *source = Make("color_source", "enter");
	VEKSource filter = AddFilter(source, "color_filter_v2", "cc");
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_double(settings, "gamma", 1.5);
	vek_source_update(filter, settings);
	// Guarded, because the key press may lead to the dialog's deletion while the test still looks
	// at it.
	QPointer<VEKBasicFilters> d = Open(source);
	ASSERT_TRUE(d);
	d->EffectList()->setCurrentRow(0);
	d->activateWindow();
	ASSERT_TRUE(QTest::qWaitForWindowActive(d));
	QPushButton *restore = d->findChild<QDialogButtonBox *>("buttonBox")
				   ->button(QDialogButtonBox::RestoreDefaults);
	restore->setFocus();
	ASSERT_TRUE(QTest::qWaitFor([&] { return restore->hasFocus(); }, 5000));
	QTest::keyClick(restore, Qt::Key_Return);

	VEKData now(vek_source_get_settings(filter), VEKTakeRef());
	EXPECT_DOUBLE_EQ(vek_data_get_double(now, "gamma"), 1.5);
	// Deleted or merely hidden both count as closed; the null check comes first so that a deleted
	// dialog is not dereferenced.
	EXPECT_TRUE(QTest::qWaitFor([&] { return d.isNull() || !d->isVisible(); }, 5000));
}

TEST_F(FiltersDialogTest, CopyInOneDialogPastesInAnother)
{
	vek_source_t *from = Make("color_source", "copy from");
	vek_source_t *to = Make("color_source", "paste to");
	VEKSource filter = AddFilter(from, "color_filter_v2", "cc");
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_double(settings, "gamma", 0.75);
	vek_source_update(filter, settings);

	VEKBasicFilters *d = Open(from);
	// Copy acts on the list that has the focus, so the effect list is chosen first.
	d->FocusEffectFilters();
	d->CopyFilter();
	const size_t entries = main->Undo().undo_count();
	// Opening the second dialog replaces the first, so from here on the fixture's member is used
	// and d is left alone.
	Open(to)->PasteFilter();
	QTest::qWait(0);
	EXPECT_EQ(Names(dialog->EffectList()), QStringList({"cc"}));
	VEKSource pasted(vek_source_get_filter_by_name(to, "cc"), VEKTakeRef());
	ASSERT_TRUE(pasted);
	VEKData now(vek_source_get_settings(pasted), VEKTakeRef());
	EXPECT_DOUBLE_EQ(vek_data_get_double(now, "gamma"), 0.75);
	/* One entry, and undoing it takes the pasted filter away again. */
	ASSERT_EQ(main->Undo().undo_count(), entries + 1);
	main->Undo().undo();
	QTest::qWait(0);
	EXPECT_FALSE(VEKSource(vek_source_get_filter_by_name(to, "cc"), VEKTakeRef()));
	EXPECT_EQ(Names(dialog->EffectList()), QStringList());

	/* Copy without a current row empties the clipboard. */
	dialog->EffectList()->setCurrentRow(-1);
	dialog->CopyFilter();
	EXPECT_FALSE(main->Clipboard().FilterCopied());
}

TEST_F(FiltersDialogTest, TheFiltersButtonOpensOneDialogForTheSelectedItem)
{
	vek_source_t *source = Make("color_source", "selected");
	VEKScene scene = main->GetCurrentScene();
	VEKSceneItem item(vek_scene_add(scene, source));
	QTest::qWait(0);
	main->ui->sources->SetItemSelected(item, true);
	main->ui->sourceFiltersButton->click();
	ASSERT_TRUE(main->Dialogs().Filters());
	// The button does not go through Open, so the dialog is recorded by hand for TearDown to
	// close.
	dialog = main->Dialogs().Filters();
	EXPECT_EQ(dialog->GetSource(), source);
	QPointer<VEKBasicFilters> first = dialog;
	main->ui->sourceFiltersButton->click();
	// A second click replaces the dialog instead of adding another: the first one is deleted and a
	// new one takes its place.
	EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
	dialog = main->Dialogs().Filters();
	EXPECT_TRUE(dialog);
	vek_sceneitem_remove(item);
}

/* Duplicate from a row's context menu: the first free "name n", the same
 * settings and enabled state, the copy current; no undo entry. */
TEST_F(FiltersDialogTest, DuplicateFromTheMenuCopiesUnderAFreeName)
{
	vek_source_t *source = Make("color_source", "duplicated");
	VEKSource filter = AddFilter(source, "color_filter_v2", "cc");
	// Takes the name "cc 2", so the first free one is "cc 3". It is of another kind, which shows
	// that names are compared across kinds.
	AddFilter(source, "crop_filter", "cc 2");
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_double(settings, "gamma", 1.25);
	vek_data_set_int(settings, "color_add", 0x102030);
	vek_source_update(filter, settings);
	vek_source_set_enabled(filter, false);

	VEKBasicFilters *d = Open(source);
	QListWidget *effects = d->EffectList();
	// Row rectangles are dependable once the window is shown and laid out, and the menu event is
	// aimed at the middle of row 0.
	ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
	const QPoint at = effects->visualItemRect(effects->item(0)).center();
	QString proposed;
	{
		// Both helpers must exist before the event is sent, because sendEvent does not return
		// until the menu and the name prompt have been dealt with.
		MenuPick pick(QTStr("Duplicate"));
		ModalAnswers answers{[&](QDialog *prompt) {
			proposed = prompt->findChild<QLineEdit *>()->text();
			prompt->accept();
		}};
		QContextMenuEvent event(QContextMenuEvent::Mouse, at,
					effects->viewport()->mapToGlobal(at));
		QCoreApplication::sendEvent(effects->viewport(), &event);
		EXPECT_EQ(pick.picked, 1);
		EXPECT_EQ(answers.titles, QStringList({QTStr("Basic.Filters.AddFilter.Title")}));
	}
	EXPECT_EQ(proposed, "cc 3");
	EXPECT_EQ(CoreNames(source), QStringList({"cc", "cc 2", "cc 3"}));
	QTest::qWait(0);
	EXPECT_EQ(Names(effects), QStringList({"cc", "cc 2", "cc 3"}));
	EXPECT_EQ(effects->currentRow(), 2);

	VEKSource copy(vek_source_get_filter_by_name(source, "cc 3"), VEKTakeRef());
	ASSERT_TRUE(copy);
	EXPECT_STREQ(vek_source_get_id(copy), "color_filter_v2");
	EXPECT_FALSE(vek_source_enabled(copy));
	VEKData copied(vek_source_get_settings(copy), VEKTakeRef());
	EXPECT_DOUBLE_EQ(vek_data_get_double(copied, "gamma"), 1.25);
	EXPECT_EQ(vek_data_get_int(copied, "color_add"), 0x102030);
	EXPECT_EQ(main->Undo().undo_count(), 0u);
}

TEST_F(FiltersDialogTest, ClosingSavesTheCollectionOnce)
{
	vek_source_t *source = Make("color_source", "saved");
	AddFilter(source, "color_filter_v2", "cc");
	VEKBasicFilters *d = Open(source);
	// Waits until the properties view is built, so that opening has settled before writes are
	// counted.
	ASSERT_NE(FirstFloatEditor(d), nullptr);
	CollectionWrites writes(CollectionsFolder(dir->path), CurrentCollectionFile());
	// Flushes saves queued by the setup, and the first Take discards their count, leaving the
	// writes caused by closing.
	RunQueuedSaves();
	writes.Take();

	auto *buttons = d->findChild<QDialogButtonBox *>("buttonBox");
	QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
	ASSERT_TRUE(QTest::qWaitFor([this] { return dialog.isNull(); }, 5000));
	// Runs the queued saves now, so that a second save requested during closing would be counted
	// too.
	RunQueuedSaves();
	EXPECT_EQ(writes.Take(), 1);
}

} // namespace
