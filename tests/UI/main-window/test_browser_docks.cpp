/* The custom browser docks of the running main window: with the program's
 * page view when no browser module is loaded, their table dialog, the
 * saved list, and the calls made on a browser module of the test's own. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"

#include "dialogs/browser-dock.hpp"
#include "dialogs/window-extra-browsers.hpp"
#include "main-window/browser-panel.hpp"
#include "main-window/window-basic-main-form.hpp"
#include "ui_VEKExtraBrowsers.h"

#include <QRegularExpression>
#include <QTableView>
#include <QTextBrowser>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

namespace
{

// Runs each test with the window's own browser module taken away, so that docks show their pages
// in the program's text view, and puts the module back afterwards. The tests change state that
// belongs to the window and the global settings, so whatever they add there has to be undone in
// TearDown.
class BrowserDocksTest : public MainWindowTest
{
      protected:
	// The window's module pointer between SetUp and TearDown; null when the window had none. The
	// fixture only borrows it.
	vek_browser_qcef *savedModule = nullptr;

	void SetUp() override
	{
		MainWindowTest::SetUp();
		// Takes the pointer and leaves null in its place in one step. The casts of a page to
		// QTextBrowser in the tests below hold only while the window has no module.
		savedModule = std::exchange(main->browserModule, nullptr);
		// Put back to -1 here and in TearDown, so that a version number left by one test's module
		// does not reach the next test.
		main->browserVersion = -1;
		/* No close warning here: that has a test of its own. */
		config_set_bool(App()->GlobalConfig(), "General", "WarnedAboutClosingDocks", true);
	}

	void TearDown() override
	{
		// The dialog goes before the docks do, because its rows refer to docks by their index.
		// Deleting null is fine when no dialog is open.
		delete main->extraBrowsers.data();
		main->ClearExtraBrowserDocks();
		config_t *global = App()->GlobalConfig();
		config_remove_value(global, "BasicWindow", "ExtraBrowserDocks");
		config_remove_value(global, "General", "WarnedAboutClosingDocks");
		main->browserModule = savedModule;
		main->browserVersion = -1;
		// Set by the module test for each of its cases; left in place, the last case's version
		// would stay in the environment of later tests.
		unsetenv("VEK_TEST_BROWSER_VERSION");
	}

	// Window titles in the order of the dock list, so that one comparison checks the number, the
	// order and the names together.
	static std::vector<QString> Titles()
	{
		std::vector<QString> titles;
		for (const auto &dock : main->extraBrowserDocks)
			titles.push_back(dock->windowTitle());
		return titles;
	}

	// The widget inside dock i. The index must be below the list's size, and the static cast
	// relies on each entry being a BrowserDock; callers check the result for null before they use
	// it.
	static QWidget *Page(size_t i)
	{
		return static_cast<BrowserDock *>(main->extraBrowserDocks[i].get())
		    ->BrowserWidget();
	}
};

// Exactly 32 lowercase hex digits. The anchors reject a uuid written with braces or dashes.
const QRegularExpression uuidForm("^[0-9a-f]{32}$");

/* The Docks menu's entry, the saved list read as start-up reads it (an
 * entry without a uuid gets one, which the next save keeps), a local page
 * shown in its dock, any other address as a link. */
TEST_F(BrowserDocksTest, SavedDocksComeBackWithTheirPagesAndUuids)
{
	QList<QAction *> actions = main->ui->menuDocks->actions();
	// Found by object name, since the visible text is translated and is itself checked below.
	auto entry = std::find_if(actions.begin(), actions.end(), [](QAction *a) {
		return a->objectName() == "actionManageExtraBrowsers";
	});
	ASSERT_NE(entry, actions.end());
	EXPECT_EQ((*entry)->text(), QTStr("Basic.MainMenu.Docks.CustomBrowserDocks"));
	// Position of the first built-in dock's toggle. The entry must sit two places before it with a
	// separator between them, so an index below 2 ends the test before at - 2 could go negative.
	const qsizetype at = actions.indexOf(main->ui->toggleScenes);
	ASSERT_GE(at, 2);
	EXPECT_EQ(actions[at - 2], *entry);
	EXPECT_TRUE(actions[at - 1]->isSeparator());

	TempDir tmp;
	const fs::path page = tmp.path / "page.html";
	/* A blue block in the top left corner of a red page. */
	std::ofstream(page) << "<html><body bgcolor=\"#ff0000\" style=\"margin:0\">"
			       "<table cellspacing=0 cellpadding=0 bgcolor=\"#0000ff\" "
			       "width=60 height=60><tr><td></td></tr></table></body></html>";
	const std::string id = "0123456789abcdef0123456789abcdef";
	// Three kinds of record: a complete one, one without a uuid, and one whose title is a number
	// and whose uuid has braces. The last must load with an empty title and the same 32 digits as
	// the first.
	const nlohmann::json saved = {
	    {{"title", "Local"}, {"url", page.string()}, {"uuid", id}},
	    {{"title", "Site"}, {"url", "https://example.invalid/a?b=<c>&d"}},
	    {{"title", 5}, {"url", "file://" + page.string()}, {"uuid", "{" + id + "}"}},
	};
	config_t *global = App()->GlobalConfig();
	// Written straight into the settings, so LoadExtraBrowserDocks reads text that no save of the
	// window has tidied.
	config_set_string(global, "BasicWindow", "ExtraBrowserDocks", saved.dump().c_str());
	main->LoadExtraBrowserDocks();

	ASSERT_EQ(main->extraBrowserDocks.size(), 3u);
	ASSERT_EQ(main->extraBrowserDockActions.size(), 3u);
	EXPECT_EQ(Titles(), (std::vector<QString>{"Local", "Site", ""}));
	EXPECT_EQ(
	    main->extraBrowserDockUrls,
	    (QStringList{QString::fromStdString(page.string()), "https://example.invalid/a?b=<c>&d",
			 QString::fromStdString("file://" + page.string())}));
	QDockWidget *local = main->extraBrowserDocks[0].get();
	EXPECT_EQ(local->property("uuid").toString().toStdString(), id);
	// The object name of a loaded dock comes from its uuid, not from its title, so a renamed dock
	// keeps it.
	EXPECT_EQ(local->objectName().toStdString(), id + "_extraBrowser");
	// The braces of the saved uuid are gone once it is loaded.
	EXPECT_EQ(main->extraBrowserDocks[2]->property("uuid").toString().toStdString(), id);
	const QString fresh = main->extraBrowserDocks[1]->property("uuid").toString();
	EXPECT_TRUE(uuidForm.match(fresh).hasMatch()) << fresh.toStdString();
	EXPECT_EQ(main->extraBrowserDockActions[1]->text(), "Site");
	EXPECT_FALSE(main->extraBrowserDockActions[1]->isChecked());
	EXPECT_EQ(main->dockWidgetArea(local), Qt::RightDockWidgetArea);

	// Without a module, an address that is not a local file becomes a text view holding a link.
	auto *site = qobject_cast<QTextBrowser *>(Page(1));
	ASSERT_NE(site, nullptr);
	EXPECT_TRUE(site->isReadOnly());
	EXPECT_TRUE(site->openExternalLinks());
	// Either spelling of the angle brackets will do, percent codes or entities, but a bare < in
	// the link or an & that is not written as &amp; fails both.
	EXPECT_TRUE(site->toHtml().contains("href=\"https://example.invalid/a?b=%3Cc%3E&amp;d\"") ||
		    site->toHtml().contains("href=\"https://example.invalid/a?b=&lt;c&gt;&amp;d\""))
	    << site->toHtml().toStdString();
	// The visible text is the address as typed. If its <c> had gone into the page unescaped, it
	// would have been taken for a tag and be missing here.
	EXPECT_EQ(site->toPlainText(), "https://example.invalid/a?b=<c>&d");
	// An unset property also reads as an empty string, so this holds whether the view has the
	// property or not.
	EXPECT_EQ(site->property("startScript").toString(), "");

	// Floating makes the dock a window of its own, which is what the wait for an exposed window
	// needs.
	local->setFloating(true);
	local->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(local));
	QWidget *view = Page(0);
	ASSERT_NE(view, nullptr);
	QImage shot;
	// The page may be drawn some time after the window appears, so grab it again up to 100 times,
	// 20 ms apart, about two seconds in all.
	for (int i = 0; i < 100; i++) {
		shot = view->grab().toImage();
		// The width is compared first, so a view that has no size yet is not asked for a pixel.
		if (shot.width() > 100 && shot.pixel(20, 20) == qRgb(0, 0, 255))
			break;
		QTest::qWait(20);
	}
	ASSERT_GT(shot.width(), 100);
	EXPECT_EQ(shot.pixel(20, 20), qRgb(0, 0, 255));
	// With a width of at least 101, width - 10 is at least 91, well past the 60-pixel block. Blue
	// in one corner and red in the other three shows that the page is neither scaled up, tiled nor
	// moved.
	EXPECT_EQ(shot.pixel(shot.width() - 10, shot.height() - 10), qRgb(255, 0, 0));
	EXPECT_EQ(shot.pixel(shot.width() - 10, 20), qRgb(255, 0, 0));
	EXPECT_EQ(shot.pixel(20, shot.height() - 10), qRgb(255, 0, 0));

	// Only the window title changes here, so the saved list must take its titles from the docks
	// themselves.
	main->extraBrowserDocks[2]->setWindowTitle("Renamed");
	main->SaveExtraBrowserDocks();
	// With exceptions turned off, text that does not parse gives a discarded value, which fails
	// the comparison below instead of throwing.
	nlohmann::json stored = nlohmann::json::parse(
	    config_get_string(global, "BasicWindow", "ExtraBrowserDocks"), nullptr, false);
	const nlohmann::json expected = {
	    {{"title", "Local"}, {"url", page.string()}, {"uuid", id}},
	    {{"title", "Site"},
	     {"url", "https://example.invalid/a?b=<c>&d"},
	     {"uuid", fresh.toStdString()}},
	    {{"title", "Renamed"}, {"url", "file://" + page.string()}, {"uuid", id}},
	};
	EXPECT_EQ(stored, expected) << stored.dump();
}

TEST_F(BrowserDocksTest, InvalidSavedListMakesNoDocks)
{
	// Two texts do not parse at all and two are valid JSON of the wrong type, an object and a
	// string. Each must be taken as an empty list.
	for (const char *saved : {"not json", "{\"title\":\"A\"}", "[", "\"text\""}) {
		config_set_string(App()->GlobalConfig(), "BasicWindow", "ExtraBrowserDocks", saved);
		main->LoadExtraBrowserDocks();
		EXPECT_TRUE(main->extraBrowserDocks.empty()) << saved;
	}
}

/* The dialog driven by keys in its editors: a new row from a title and an
 * address, Tab and Backtab, Escape, a duplicate title put back; Apply makes
 * floating docks centred over the window with checked actions. */
TEST_F(BrowserDocksTest, DialogRowsBecomeDocksOnApply)
{
	main->ManageExtraBrowserDocks();
	auto *dialog = qobject_cast<VEKExtraBrowsers *>(main->extraBrowsers.data());
	ASSERT_NE(dialog, nullptr);
	// Asking again while the dialog is open must give the same dialog, not a second one editing
	// the same docks.
	main->ManageExtraBrowserDocks();
	EXPECT_EQ(main->extraBrowsers.data(), dialog);
	EXPECT_EQ(dialog->objectName(), "VEKExtraBrowsers");
	EXPECT_EQ(dialog->windowTitle(), QTStr("ExtraBrowsers"));
	EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
	QTableView *table = dialog->ui->table;
	ExtraBrowsersModel *model = dialog->model;
	EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
		  QTStr("ExtraBrowsers.DockName"));
	EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "URL");
	// With no docks there is still one row, the blank one at the end where a new dock is typed.
	ASSERT_EQ(model->rowCount(), 1);

	// The editor of the current cell. It may appear only after the event loop has run, so wait up
	// to five seconds; null when none came.
	auto editor = [&] {
		QLineEdit *edit = nullptr;
		(void)QTest::qWaitFor(
		    [&] {
			    edit = qobject_cast<QLineEdit *>(
				table->indexWidget(table->currentIndex()));
			    return edit != nullptr;
		    },
		    5000);
		return edit;
	};
	// Replaces the cell's text and leaves with key. With an empty text nothing is typed over the
	// selection, so the cell keeps its content and only the key acts; the Backtab steps below use
	// that. False when no editor opened.
	auto type = [&](const QString &text, Qt::Key key) {
		QLineEdit *edit = editor();
		if (!edit)
			return false;
		edit->selectAll();
		QTest::keyClicks(edit, text);
		// A keyboard sends Backtab together with Shift, so the test does the same.
		QTest::keyClick(edit, key,
				key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
		return true;
	};
	auto current = [&] {
		return std::make_pair(table->currentIndex().row(), table->currentIndex().column());
	};

	table->setCurrentIndex(model->index(0, 0));
	/* A title alone stays pending. */
	ASSERT_TRUE(type("  One  ", Qt::Key_Tab));
	EXPECT_EQ(model->items.size(), 0u);
	// The spaces around the typed title are trimmed, while the title waits for an address before
	// it becomes a row.
	EXPECT_EQ(model->newTitle, "One");
	EXPECT_EQ(current(), std::make_pair(0, 1));
	ASSERT_TRUE(type("https://one.invalid/", Qt::Key_Tab));
	ASSERT_EQ(model->items.size(), 1u);
	// -1 marks a row that has no dock yet; Apply gives it one.
	EXPECT_EQ(model->items[0].dockIndex, -1);
	EXPECT_EQ(model->items[0].title, "One");
	EXPECT_EQ(model->items[0].url, "https://one.invalid/");
	EXPECT_TRUE(model->newTitle.isEmpty() && model->newUrl.isEmpty());
	EXPECT_EQ(model->rowCount(), 2);
	// The new row took index 0, so Tab from its address lands on the title of the blank row, now
	// row 1.
	EXPECT_EQ(current(), std::make_pair(1, 0));
	EXPECT_NE(qobject_cast<DelButton *>(table->indexWidget(model->index(0, 2))), nullptr);

	ASSERT_TRUE(type("Two", Qt::Key_Tab));
	ASSERT_TRUE(type("https://two.invalid/", Qt::Key_Return));
	ASSERT_EQ(model->items.size(), 2u);

	/* Backtab from a title goes to the address of the row above. */
	table->setCurrentIndex(model->index(1, 0));
	ASSERT_TRUE(type("", Qt::Key_Backtab));
	EXPECT_EQ(current(), std::make_pair(0, 1));
	ASSERT_TRUE(type("", Qt::Key_Backtab));
	EXPECT_EQ(current(), std::make_pair(0, 0));
	// There is no cell before the first one, so Backtab stays there.
	ASSERT_TRUE(type("", Qt::Key_Backtab));
	EXPECT_EQ(current(), std::make_pair(0, 0));

	/* A duplicate title is put back. */
	table->setCurrentIndex(model->index(1, 0));
	// The same editor is used for both attempts below: a refused title is put back into it, and it
	// stays open.
	QLineEdit *edit = editor();
	ASSERT_NE(edit, nullptr);
	edit->selectAll();
	QTest::keyClicks(edit, "One");
	QTest::keyClick(edit, Qt::Key_Return);
	EXPECT_EQ(edit->text(), "Two");
	EXPECT_EQ(model->items[1].title, "Two");
	/* An emptied cell of a row changes nothing. */
	edit->clear();
	QTest::keyClick(edit, Qt::Key_Return);
	EXPECT_EQ(model->items[1].title, "Two");

	// Apply creates the docks and leaves the dialog open, so the model can be checked against them
	// afterwards.
	dialog->ui->apply->click();
	ASSERT_EQ(main->extraBrowserDocks.size(), 2u);
	EXPECT_EQ(Titles(), (std::vector<QString>{"One", "Two"}));
	EXPECT_EQ(main->extraBrowserDockUrls,
		  (QStringList{"https://one.invalid/", "https://two.invalid/"}));
	for (size_t i = 0; i < 2; i++) {
		QDockWidget *dock = main->extraBrowserDocks[i].get();
		EXPECT_TRUE(dock->isFloating());
		EXPECT_TRUE(dock->isVisible());
		EXPECT_TRUE(main->extraBrowserDockActions[i]->isChecked());
		// Half of each side, rounded to the nearest pixel with .5 going up: 301 gives 151, where
		// integer division would give 150 and put the expected place one pixel off.
		auto half = [](const QWidget *w) {
			return QPoint((int)std::lround(w->width() / 2.0),
				      (int)std::lround(w->height() / 2.0));
		};
		EXPECT_EQ(dock->pos(), main->pos() + half(main) - half(dock));
		EXPECT_TRUE(uuidForm.match(dock->property("uuid").toString()).hasMatch());
	}
	ASSERT_EQ(model->items.size(), 2u);
	// After Apply the rows are tied to their docks: what was -1 is now the index in the dock list.
	EXPECT_EQ(model->items[1].dockIndex, 1);
	EXPECT_NE(qobject_cast<DelButton *>(table->indexWidget(model->index(1, 2))), nullptr);

	/* Escape puts the model's text back and goes on to the dialog, whose
	 * close applies nothing new. */
	QPointer<VEKExtraBrowsers> open(dialog);
	// Guarded pointers, since the Escape below ends up deleting both the dialog and this editor.
	table->setCurrentIndex(model->index(0, 0));
	QPointer<QLineEdit> escaped = editor();
	ASSERT_FALSE(escaped.isNull());
	escaped->selectAll();
	QTest::keyClicks(escaped, "Changed");
	QTest::keyClick(escaped, Qt::Key_Escape);
	/* Deleted with the dialog, later. */
	ASSERT_FALSE(escaped.isNull());
	EXPECT_EQ(escaped->text(), "One");
	// The dialog is deleted later from the event loop, not inside the key event, so wait for it.
	EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 5000));
	// The text typed before Escape must not have reached the dock.
	EXPECT_EQ(Titles(), (std::vector<QString>{"One", "Two"}));
}

/* Deleting rows 1 and 3 of five and a rename, applied by closing the
 * dialog. */
TEST_F(BrowserDocksTest, DeletedRowsAndRenameReachTheDocksOnClose)
{
	for (int i = 0; i < 5; i++)
		main->AddExtraBrowserDock(QString("Dock %1").arg(i),
					  QString("https://%1.invalid/").arg(i), QString(), false);
	main->ManageExtraBrowserDocks();
	QPointer<VEKExtraBrowsers> dialog =
	    qobject_cast<VEKExtraBrowsers *>(main->extraBrowsers.data());
	ASSERT_NE(dialog, nullptr);
	ExtraBrowsersModel *model = dialog->model;
	QTableView *table = dialog->ui->table;
	// The buttons are set on the table after the dialog opens; the last row's button shows that
	// the table is filled.
	ASSERT_TRUE(QTest::qWaitFor([&] { return table->indexWidget(model->index(4, 2)); }, 5000));

	// Presses the delete button of a row. The assertion returns from this lambda only, so after a
	// missing button the test still goes on to the checks below.
	auto del = [&](int row) {
		auto *button = qobject_cast<DelButton *>(table->indexWidget(model->index(row, 2)));
		ASSERT_NE(button, nullptr);
		EXPECT_EQ(button->objectName(), "extraPanelDelete");
		EXPECT_EQ(button->property("themeID").toString(), "removeIconSmall");
		button->click();
	};
	// The lower row goes first. Deleting row 1 first would move Dock 3 up to row 2, and row 3
	// would then be Dock 4.
	del(3);
	del(1);
	// The model lists the deleted docks in ascending order although they were deleted as 3, then
	// 1.
	EXPECT_EQ(model->deleted, (std::vector<int>{1, 3}));
	ASSERT_EQ(model->items.size(), 3u);
	// The remaining rows are Docks 0, 2 and 4, so this renames Dock 2, and the next line moves
	// Dock 4 to another address.
	model->items[1].title = "Renamed";
	model->items[2].url = "https://moved.invalid/";

	// Closing applies what is pending, as the Apply button does.
	dialog->close();
	EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
	EXPECT_EQ(Titles(), (std::vector<QString>{"Dock 0", "Renamed", "Dock 4"}));
	EXPECT_EQ(
	    main->extraBrowserDockUrls,
	    (QStringList{"https://0.invalid/", "https://2.invalid/", "https://moved.invalid/"}));
	EXPECT_EQ(main->extraBrowserDockActions[1]->text(), "Renamed");
	// These docks were added without a uuid, so the object name follows the title, and a rename
	// has to change it too.
	EXPECT_EQ(main->extraBrowserDocks[1]->objectName(), "Renamed_extraBrowser");
	// A changed address must reach the page already in the dock, not just the stored list.
	auto *moved = qobject_cast<QTextBrowser *>(Page(2));
	ASSERT_NE(moved, nullptr);
	EXPECT_EQ(moved->toPlainText(), "https://moved.invalid/");
}

/* The test's module, version 2 then 1: pop-ups allowed on creation, the
 * page closed with the dock only from version 2; the referrer script only
 * for a pop-out dashboard with a plain channel name. */
TEST_F(BrowserDocksTest, ModuleCallsFollowItsVersion)
{
	// The module is opened once for the whole process; a later run finds it loaded and skips this.
	// If it cannot be opened, the check for a module in the loop below fails.
	static vek_module_t *module = nullptr;
	if (!vek_get_module("vek-browser") &&
	    vek_open_module(&module, VEK_TEST_BROWSER_MODULE, nullptr) == MODULE_OPEN_SUCCESS)
		vek_init_module(module);
	// SetUp marked the warning as already given; taking that mark away makes each close below show
	// it.
	config_remove_value(App()->GlobalConfig(), "General", "WarnedAboutClosingDocks");

	// The channel part mixes letters, a digit and an underscore, and the path goes on after
	// dashboard/live. The script must name the same channel without popout and stop at
	// dashboard/live, dropping the final /x.
	const std::string dashboard = "https://www.twitch.tv/popout/some_Chan1/dashboard/live/x";
	const QString script = "Object.defineProperty(document, 'referrer', { get: () => "
			       "'https://www.twitch.tv/some_Chan1/dashboard/live'});";
	// One dock per case, with the calls its widget must have recorded, in order. In a'b the quote
	// would end the string inside the script, so that page gets no script. Version 0 gets the
	// script but neither the pop-up call nor close_page.
	struct Case {
		const char *version;
		std::string url;
		QStringList calls;
	} cases[] = {
	    {"2",
	     dashboard,
	     {"create " + QString::fromStdString(dashboard), "allow_popups 1",
	      "set_start_script " + script, "close_page"}},
	    {"1",
	     "https://www.twitch.tv/popout/chan/chat",
	     {"create https://www.twitch.tv/popout/chan/chat", "allow_popups 1"}},
	    {"2",
	     "https://www.twitch.tv/popout/a'b/dashboard/live",
	     {"create https://www.twitch.tv/popout/a'b/dashboard/live", "allow_popups 1",
	      "close_page"}},
	    {"0",
	     "https://www.twitch.tv/popout/x/dashboard/live",
	     {"create https://www.twitch.tv/popout/x/dashboard/live",
	      "set_start_script Object.defineProperty(document, 'referrer', { get: () => "
	      "'https://www.twitch.tv/x/dashboard/live'});"}},
	};
	int boxes = 0;
	for (const Case &c : cases) {
		// Set before the module is looked up, so that the window sees this case's version and not
		// the one before.
		setenv("VEK_TEST_BROWSER_VERSION", c.version, 1);
		main->FindBrowserModule();
		ASSERT_NE(main->browserModule, nullptr);
		main->AddExtraBrowserDock("Module", QString::fromStdString(c.url), QString(), true);
		// A raw pointer to a dock the window's list owns. Closing does not take the dock off the
		// list, which is why the widget can still be read after the close.
		QDockWidget *dock = main->extraBrowserDocks.back().get();
		QWidget *widget = Page(main->extraBrowserDocks.size() - 1);
		ASSERT_NE(widget, nullptr);
		EXPECT_EQ(widget->objectName(), "testBrowserWidget");
		// The answer must be waiting before the close, since a message box with no answer would
		// block the test.
		ModalAnswers answers({ModalAnswers::Ok()});
		EXPECT_TRUE(dock->close());
		// The box may open only after close() has returned, so wait until it has been answered.
		EXPECT_TRUE(QTest::qWaitFor([&] { return answers.titles.size() == 1; }, 10000));
		boxes += (int)answers.titles.size();
		// Read after the close, so that close_page is included, or shown to be absent.
		EXPECT_EQ(widget->property("calls").toStringList(), c.calls) << c.url;
	}
	// One warning for each of the four closes: answering OK does not stop the next one.
	EXPECT_EQ(boxes, 4);
}

} // namespace
