/* The editor of every property kind, on one sheet, with the settings read
 * back as JSON after edits. */

#include "properties_fixture.hpp"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <fstream>

namespace
{

// Shared by all tests in the process, so SetUp returns it to zero.
int clicks = 0;
// Answers true to ask for a rebuild, which the plain button test counts through the refresh
// signal.
bool button_clicked(vek_properties_t *, vek_property_t *, void *)
{
	clicks++;
	return true;
}

// Labels are unique across the sheet and its groups, because the tests find rows by label text.
// The steps, info types and paths are chosen so that each row shows a different rule.
vek_properties_t *every_kind_sheet(const std::string &dir)
{
	// Static, so the characters passed as default paths outlive this call. Each call overwrites
	// them with the folder of the current test.
	static std::string default_path;
	default_path = dir;
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_bool(props, "b", "Bool");
	vek_properties_add_int_slider(props, "i", "Int", 0, 100, 5);
	vek_properties_add_float_slider(props, "f1", "Float milli", 0.0, 1.0, 0.001);
	vek_properties_add_float(props, "f2", "Float tenth", 0.0, 10.0, 0.1);
	vek_properties_add_float(props, "f3", "Float tiny", 0.0, 1.0, 1e-12);
	vek_properties_add_text(props, "t", "Text", VEK_TEXT_DEFAULT);
	vek_properties_add_text(props, "pw", "Password", VEK_TEXT_PASSWORD);
	vek_properties_add_text(props, "ml", "Lines", VEK_TEXT_MULTILINE);
	vek_property_text_set_info_type(
	    vek_properties_add_text(props, "warn", "Warn", VEK_TEXT_INFO), VEK_TEXT_INFO_WARNING);
	vek_property_text_set_info_type(vek_properties_add_text(props, "err", "Err", VEK_TEXT_INFO),
					VEK_TEXT_INFO_ERROR);
	vek_properties_add_path(props, "open", "Open", VEK_PATH_FILE, "Text (*.txt)",
				default_path.c_str());
	vek_properties_add_path(props, "save", "Save", VEK_PATH_FILE_SAVE, nullptr,
				default_path.c_str());
	vek_properties_add_path(props, "dir", "Dir", VEK_PATH_DIRECTORY, nullptr,
				default_path.c_str());
	// Has no default path, unlike the three rows above, so the view must choose the starting
	// folder itself.
	vek_properties_add_path(props, "pic", "Picture", VEK_PATH_FILE, nullptr, nullptr);

	vek_property_t *list = vek_properties_add_list(props, "lst", "List", VEK_COMBO_TYPE_LIST,
						       VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(list, "A", 1);
	vek_property_list_add_int(list, "B", 2);
	vek_property_list_add_int(list, "C", 3);
	// Index 1 is "B", whose value 2 is the one SetUp stores, so the list opens on a disabled
	// entry.
	vek_property_list_item_disable(list, 1, true);
	vek_property_t *autolist = vek_properties_add_list(
	    props, "auto", "Auto", VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_list_add_string(autolist, "X", "x");
	vek_property_list_add_string(autolist, "Y", "y");

	vek_properties_add_color(props, "c", "Colour");
	vek_properties_add_color_alpha(props, "ca", "Colour alpha");
	vek_properties_add_button(props, "btn", "Press", button_clicked);
	// A URL button needs no callback: the view handles the click from the button's type and
	// address.
	vek_property_t *web = vek_properties_add_button(props, "web", "Web", nullptr);
	vek_property_button_set_type(web, VEK_BUTTON_URL);
	vek_property_button_set_url(web, "http://example.com/x");
	vek_property_t *local = vek_properties_add_button(props, "local", "Local", nullptr);
	vek_property_button_set_type(local, VEK_BUTTON_URL);
	vek_property_button_set_url(local, "file:///etc/passwd");
	vek_properties_add_font(props, "font", "Font");

	// Each group holds a sheet of its own, and its rows go into a nested form. That is why the row
	// lookup searches every form below the content widget.
	vek_properties_t *inner = vek_properties_create();
	vek_properties_add_bool(inner, "inner", "Inner");
	vek_properties_add_group(props, "g", "Checkable", VEK_GROUP_CHECKABLE, inner);
	vek_properties_t *plain = vek_properties_create();
	vek_properties_add_int(plain, "pint", "Plain int", 0, 9, 1);
	vek_properties_add_group(props, "pg", "Plain", VEK_GROUP_NORMAL, plain);
	return props;
}

struct EditorsTest : PropertiesTest {
	void SetUp() override
	{
		// Must run first: the settings and the temporary folder used below belong to the base
		// fixture.
		PropertiesTest::SetUp();
		clicks = 0;
		std::string dir = t.path.string();
		// The folder is captured by value, because the sheet function runs after SetUp has
		// returned and again on later reloads.
		makeSheet = [dir] { return every_kind_sheet(dir); };
		vek_data_set_int(settings, "lst", 2);
		vek_data_set_string(settings, "auto", "x");
		// Differs from the user's "x", so the row has both a chosen and an automatic entry to
		// show.
		vek_data_set_autoselect_string(settings, "auto", "y");
		vek_data_set_string(settings, "warn", "careful");
		// Red is the lowest byte and alpha the highest, so this value is pure red with zero alpha.
		// The row shows it as #ff0000.
		vek_data_set_int(settings, "c", 0x000000FF);
		// Alpha 0x80, blue 0xFF, no green and no red; the row puts alpha first and shows
		// #800000ff.
		vek_data_set_int(settings, "ca", 0x80FF0000);
		vek_data_t *font = vek_data_create();
		vek_data_set_string(font, "face", "DejaVu Sans");
		vek_data_set_string(font, "style", "Book");
		vek_data_set_int(font, "size", 72);
		vek_data_set_obj(settings, "font", font);
		// Releases only the local reference; the settings still reach the font object through the
		// "font" key.
		vek_data_release(font);
	}

	/* Every form row, groups included: label text and field. */
	QLayoutItem *FieldItem(const QString &label) const
	{
		QList<QFormLayout *> forms = view->widget()->findChildren<QFormLayout *>();
		for (QFormLayout *form : forms)
			for (int r = 0; r < form->rowCount(); r++) {
				// Null for a row that has no label, such as one whose field spans both columns, so
				// it is tested before its widget is read.
				QLayoutItem *l = form->itemAt(r, QFormLayout::LabelRole);
				auto *text = l ? qobject_cast<QLabel *>(l->widget()) : nullptr;
				if (text && text->text() == label)
					return form->itemAt(r, QFormLayout::FieldRole);
			}
		return nullptr;
	}
	// A field is either a single widget or a layout with several, such as a line edit beside its
	// button. For one item only one of widget() and layout() is set, so no widget is listed twice.
	// Layouts nested deeper are not searched.
	template <class T> QList<T *> InRow(const QString &label) const
	{
		QList<T *> found;
		QLayoutItem *item = FieldItem(label);
		if (!item)
			return found;
		if (auto *w = qobject_cast<T *>(item->widget()))
			found.push_back(w);
		if (QLayout *box = item->layout())
			for (int i = 0; i < box->count(); i++)
				if (auto *w = qobject_cast<T *>(box->itemAt(i)->widget()))
					found.push_back(w);
		return found;
	}
	// Returns the first match in the row, or null when the label or the widget type is absent;
	// tests check this before use where a crash would hide the cause.
	template <class T> T *Row(const QString &label) const
	{
		QList<T *> found = InRow<T>(label);
		return found.isEmpty() ? nullptr : found.first();
	}
	// Matches the current caption. A button that renames itself on a click has to be kept by
	// pointer, since its old text no longer finds it.
	QPushButton *Button(const QString &text) const
	{
		for (QPushButton *b : All<QPushButton>())
			if (b->text() == text)
				return b;
		return nullptr;
	}
	/* The settings as they would be saved. */
	vek_data_t *ReadBack() const
	{
		return vek_data_create_from_json(vek_data_get_json(settings));
	}
};

TEST_F(EditorsTest, NumbersTextsAndChecksAreStored)
{
	ObjectView();

	const struct {
		const char *label;
		int decimals;
	} floats[] = {{"Float milli", 3}, {"Float tenth", 2}, {"Float tiny", 8}};
	// Decimals follow the step within limits: 0.001 gives three, 0.1 would need one but gets two,
	// and 1e-12 would need twelve but stops at eight.
	for (const auto &f : floats) {
		auto *spin = Row<QDoubleSpinBox>(f.label);
		ASSERT_NE(spin, nullptr) << f.label;
		EXPECT_EQ(spin->decimals(), f.decimals) << f.label;
	}

	auto *slider = Row<QSlider>("Int");
	auto *spin = Row<QSpinBox>("Int");
	ASSERT_TRUE(slider && spin);
	EXPECT_EQ(slider->pageStep(), 5);
	EXPECT_EQ(slider->singleStep(), 1);
	// A page step moves the slider from 0 to 5, and the spin box must follow, which shows that the
	// two are linked. The property's step of 5 is the page step, while the single step stays 1.
	slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
	EXPECT_EQ(spin->value(), 5);

	// The sheet has a second check box inside the group, so the later read of "b" relies on Find
	// returning the top one.
	Find<QCheckBox>()->setChecked(true);
	Row<QDoubleSpinBox>("Float milli")->setValue(0.123);
	QTest::keyClicks(Row<QLineEdit>("Text"), "hi");
	QTest::keyClicks(Row<QLineEdit>("Password"), "pw");
	// The line break checks that multi-line text survives both the editor and the JSON escaping.
	Row<QPlainTextEdit>("Lines")->setPlainText("a\nb");

	vek_data_t *saved = ReadBack();
	EXPECT_TRUE(vek_data_get_bool(saved, "b"));
	EXPECT_EQ(vek_data_get_int(saved, "i"), 5);
	EXPECT_DOUBLE_EQ(vek_data_get_double(saved, "f1"), 0.123);
	EXPECT_STREQ(vek_data_get_string(saved, "t"), "hi");
	EXPECT_STREQ(vek_data_get_string(saved, "pw"), "pw");
	EXPECT_STREQ(vek_data_get_string(saved, "ml"), "a\nb");
	vek_data_release(saved);
}

TEST_F(EditorsTest, PasswordShowAndHide)
{
	ObjectView();
	auto *edit = Row<QLineEdit>("Password");
	// Looked up once, because the same button changes its caption on each click. The caption names
	// the next action, so it reads as the opposite of the echo mode.
	QPushButton *show = Button("Show (fixture)");
	ASSERT_TRUE(edit && show);
	EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
	show->click();
	EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
	EXPECT_EQ(show->text(), "Hide (fixture)");
	show->click();
	EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
	EXPECT_EQ(show->text(), "Show (fixture)");
}

TEST_F(EditorsTest, InformationLabelsAreNamed)
{
	ObjectView();
	/* with a value: the description is the row label, named alike */
	QStringList warnings;
	for (QLabel *label : view->widget()->findChildren<QLabel *>("warningLabel"))
		warnings << label->text();
	// The search order follows the widget tree, so the texts are sorted. Capitals sort before
	// small letters, which puts "Warn" ahead of "careful".
	warnings.sort();
	EXPECT_EQ(warnings, QStringList({"Warn", "careful"}));
	/* no value and no long description: the label shows the description */
	auto *error = Find<QLabel>("errorLabel");
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(error->text(), "Err");
	// With no value there is no separate row label, so the name occurs once here but twice for the
	// warning.
	EXPECT_EQ(view->widget()->findChildren<QLabel *>("errorLabel").size(), 1);
}

TEST_F(EditorsTest, ColoursKeepTheirForm)
{
	ObjectView();
	auto *plain = Row<QLabel>("Colour");
	auto *alpha = Row<QLabel>("Colour alpha");
	ASSERT_TRUE(plain && alpha);
	EXPECT_EQ(plain->text(), "#ff0000");
	EXPECT_EQ(alpha->text(), "#800000ff");

	/* cancelled: nothing stored, nothing reported */
	AnswerNextDialog<QColorDialog>([](QColorDialog *d) { d->reject(); });
	Row<QPushButton>("Colour")->click();
	EXPECT_EQ(vek_data_get_int(settings, "c"), 0x000000FF);
	EXPECT_EQ(changed->count(), 0);

	AnswerNextDialog<QColorDialog>([](QColorDialog *d) {
		EXPECT_FALSE(d->testOption(QColorDialog::ShowAlphaChannel));
		// The alpha of 10 must be dropped: this property has no alpha channel, and its stored
		// value is always opaque.
		d->setCurrentColor(QColor(1, 2, 3, 10));
		d->accept();
	});
	Row<QPushButton>("Colour")->click();
	EXPECT_EQ(plain->text(), "#010203");
	EXPECT_EQ(changed->count(), 1);

	AnswerNextDialog<QColorDialog>([](QColorDialog *d) {
		EXPECT_TRUE(d->testOption(QColorDialog::ShowAlphaChannel));
		// The dialog has to open on the stored colour: 0x80FF0000 unpacks to blue 0xff with alpha
		// 0x80.
		EXPECT_EQ(d->currentColor(), QColor(0, 0, 0xff, 0x80));
		d->setCurrentColor(QColor(4, 5, 6, 7));
		d->accept();
	});
	Row<QPushButton>("Colour alpha")->click();
	EXPECT_EQ(alpha->text(), "#07040506");

	vek_data_t *saved = ReadBack();
	// Red 1, green 2 and blue 3 pack from the low byte up, with 0xFF on top. The comparison also
	// needs a positive number: a sign-extended 32-bit value would be negative and fail.
	EXPECT_EQ(vek_data_get_int(saved, "c"), 0xFF030201);
	// The alpha chosen in the dialog is kept here: 7 in the top byte, then blue 6, green 5 and red
	// 4.
	EXPECT_EQ(vek_data_get_int(saved, "ca"), 0x07060504);
	vek_data_release(saved);
}

TEST_F(EditorsTest, ListsMarkDisabledAndAutoselectedEntries)
{
	ObjectView();
	auto *combo = Row<QComboBox>("List");
	ASSERT_NE(combo, nullptr);
	EXPECT_EQ(combo->currentText(), "B");
	// Starts false, so a missing "List" label fails the test just as a wrong style does. The label
	// is red because the current entry, "B", is disabled.
	bool red = false;
	for (QLabel *label : All<QLabel>())
		if (label->text() == "List")
			red = label->styleSheet() == "QLabel { color: red; }";
	EXPECT_TRUE(red);

	// Index 2 is "C", stored as 3. Moving off the disabled entry is an ordinary change.
	combo->setCurrentIndex(2);
	// The automatic choice appears only in the entry's caption; the saved value below is still the
	// plain "x".
	EXPECT_EQ(Row<QComboBox>("Auto")->currentText(), "X (autoselect Y)");

	vek_data_t *saved = ReadBack();
	EXPECT_EQ(vek_data_get_int(saved, "lst"), 3);
	EXPECT_STREQ(vek_data_get_string(saved, "auto"), "x");
	vek_data_release(saved);
}

TEST_F(EditorsTest, FontIsCappedInTheRowOnly)
{
	ObjectView();
	auto *label = Row<QLabel>("Font");
	ASSERT_NE(label, nullptr);
	// The stored size of 72 would blow up the row, so the label is limited to 28 points, or to the
	// default label size if that is larger.
	EXPECT_LE(label->font().pointSize(), std::max(QLabel().font().pointSize(), 28));
	EXPECT_EQ(label->text(), "DejaVu Sans Book");

	AnswerNextDialog<QFontDialog>([](QFontDialog *d) {
		EXPECT_EQ(d->windowTitle(), "Pick a Font");
		// The dialog gets the full stored size. Taking it from the capped label would shrink the
		// font as soon as the user pressed OK.
		EXPECT_EQ(d->currentFont().pointSize(), 72);
		QFont chosen = d->currentFont();
		chosen.setPointSize(12);
		chosen.setItalic(true);
		chosen.setUnderline(true);
		d->setCurrentFont(chosen);
		d->accept();
	});
	Row<QPushButton>("Font")->click();

	vek_data_t *saved = ReadBack();
	vek_data_t *font = vek_data_get_obj(saved, "font");
	EXPECT_EQ(vek_data_get_int(font, "size"), 12);
	// The mask looks at one bit only, so whatever other style bits the chosen font sets do not
	// affect the check.
	EXPECT_EQ(vek_data_get_int(font, "flags") & 4, 4);
	// The object read from the settings is a reference of its own and is released separately from
	// the data it came from.
	vek_data_release(font);
	vek_data_release(saved);
}

TEST_F(EditorsTest, CheckableAndPlainGroups)
{
	ObjectView();
	QGroupBox *checkable = nullptr, *plain = nullptr;
	// The sheet has two groups, so the one not titled "Checkable" is the plain one.
	for (QGroupBox *g : All<QGroupBox>())
		(g->title() == "Checkable" ? checkable : plain) = g;
	ASSERT_TRUE(checkable && plain);
	EXPECT_EQ(checkable->accessibleName(), "group");
	EXPECT_FALSE(checkable->isChecked());
	EXPECT_FALSE(plain->isCheckable());
	EXPECT_NE(checkable->findChild<QCheckBox *>(), nullptr);
	EXPECT_NE(plain->findChild<QSpinBox *>(), nullptr);

	checkable->setChecked(true);
	// Set to false beforehand, so the true read back can come only from the plain group's signal,
	// even though that signal carries false.
	vek_data_set_bool(settings, "pg", false);
	/* A plain group cannot be toggled by hand; its signal stores true. */
	QMetaObject::invokeMethod(plain, "toggled", Q_ARG(bool, false));

	vek_data_t *saved = ReadBack();
	EXPECT_TRUE(vek_data_get_bool(saved, "g"));
	EXPECT_TRUE(vek_data_get_bool(saved, "pg"));
	vek_data_release(saved);
}

TEST_F(EditorsTest, PathsOfEachTypeAndCancel)
{
	std::string existing = (t.path / "in.txt").string();
	// The temporary stream closes at the end of the statement, so the file is complete before a
	// dialog looks for it. The save target is left uncreated, since saving may name a new file.
	std::ofstream(existing) << "x";
	fs::create_directory(t.path / "sub");
	ObjectView();

	const struct {
		const char *label;
		const char *setting;
		std::string chosen;
	} cases[] = {
	    {"Open", "open", existing},
	    {"Save", "save", (t.path / "out.txt").string()},
	    {"Dir", "dir", (t.path / "sub").string()},
	};
	for (const auto &c : cases) {
		QPushButton *browse = Row<QPushButton>(c.label);
		ASSERT_NE(browse, nullptr) << c.label;
		EXPECT_EQ(browse->property("themeID").toString(), "settingsButtons");
		// The change signal is counted relative to this value, because earlier cases in the loop
		// have already added to it.
		const int before = changed->count();

		// Capturing by reference is fine here: the handler runs inside browse->click(), while the
		// loop variables are still alive.
		AnswerNextDialog<QFileDialog>([&](QFileDialog *d) {
			EXPECT_EQ(d->windowTitle(), c.label);
			EXPECT_EQ(d->directory().absolutePath(), QString::fromStdString(t.path));
			d->reject();
		});
		browse->click();
		// After a cancel the setting must stay unset, not merely empty, so a default could still
		// take effect.
		EXPECT_FALSE(vek_data_has_user_value(settings, c.setting)) << c.label;
		EXPECT_EQ(changed->count(), before) << c.label;

		AnswerNextDialog<QFileDialog>([&](QFileDialog *d) {
			d->selectFile(QString::fromStdString(c.chosen));
			// QFileDialog::accept is protected, so it is called by name through the meta-object
			// system.
			QMetaObject::invokeMethod(d, "accept");
		});
		browse->click();
		EXPECT_EQ(changed->count(), before + 1) << c.label;
		EXPECT_EQ(Row<QLineEdit>(c.label)->text().toStdString(), c.chosen);
	}

	vek_data_t *saved = ReadBack();
	// One side is a std::string, so this compares the characters and not the pointers.
	EXPECT_EQ(vek_data_get_string(saved, "open"), cases[0].chosen);
	EXPECT_EQ(vek_data_get_string(saved, "save"), cases[1].chosen);
	EXPECT_EQ(vek_data_get_string(saved, "dir"), cases[2].chosen);
	vek_data_release(saved);
}

/* A path that names no folder opens where the operator last chose a file,
 * or at home once that folder is gone; never in the working directory. */
TEST_F(EditorsTest, PathWithoutAFolderOpensAtTheLastFolderElseHome)
{
	TempDir home;
	// Copied into a string because the pointer from getenv may become invalid once setenv changes
	// the variable.
	const std::string keptHome = getenv("HOME") ? getenv("HOME") : "";
	// Qt takes the home folder from HOME, so an empty temporary folder stands in for the user's
	// own.
	setenv("HOME", home.path.c_str(), 1);
	fs::create_directory(t.path / "pictures");
	const std::string picture = (t.path / "pictures" / "a.png").string();
	std::ofstream(picture) << "x";
	ObjectView();
	QPushButton *browse = Row<QPushButton>("Picture");
	ASSERT_NE(browse, nullptr);

	QStringList opened;
	auto answer = [&](const std::string &choose) {
		// The choice is copied into the handler, since the parameter may refer to a temporary
		// string made for the call. An empty choice means cancel.
		AnswerNextDialog<QFileDialog>([&, choose](QFileDialog *d) {
			opened << d->directory().absolutePath();
			if (choose.empty()) {
				d->reject();
				return;
			}
			d->selectFile(QString::fromStdString(choose));
			QMetaObject::invokeMethod(d, "accept");
		});
		browse->click();
	};
	// Picking the file makes "pictures" the last folder, so the second dialog opens there. The
	// folder is then removed, and the third dialog has to fall back to the home folder.
	answer(picture);
	answer("");
	fs::remove_all(t.path / "pictures");
	answer("");
	// Restored ahead of the size check, because a failed ASSERT returns at once and would leave
	// later tests with the temporary home.
	setenv("HOME", keptHome.c_str(), 1);

	ASSERT_EQ(opened.size(), 3);
	// The starting folder depends on what was chosen before this test, so only the working
	// directory is ruled out.
	EXPECT_NE(opened[0], QDir::currentPath());
	EXPECT_EQ(opened[1], QString::fromStdString((t.path / "pictures").string()));
	EXPECT_EQ(opened[2], QString::fromStdString(home.path.string()));
}

TEST_F(EditorsTest, UrlButtonsAskAndOpenOnlyWebAddresses)
{
	// File addresses are caught as well, so opening one would show up in the list rather than go
	// unnoticed.
	OpenedUrls opened({"http", "https", "file"});
	ObjectView();

	AnswerNextDialog<QMessageBox>([](QMessageBox *box) {
		EXPECT_EQ(box->windowTitle(), "Open? (fixture)");
		EXPECT_EQ(box->text(), "Opens (fixture)\n\nURL http://example.com/x");
		// With No as the default, pressing Enter by reflex does not open the address.
		EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
		box->button(QMessageBox::No)->click();
	});
	Button("Web")->click();
	EXPECT_TRUE(opened.urls.empty());

	AnswerNextDialog<QMessageBox>(
	    [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
	Button("Web")->click();
	ASSERT_EQ(opened.urls.size(), 1u);
	EXPECT_EQ(opened.urls[0], QUrl("http://example.com/x"));

	/* No question is asked for a file address: a box would stay up. */
	Button("Local")->click();
	EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
	EXPECT_EQ(opened.urls.size(), 1u);
	// URL buttons store nothing, so neither answer counts as a change to the settings.
	EXPECT_EQ(changed->count(), 0);
}

TEST_F(EditorsTest, PlainButtonCallbackRebuildsInObjectModeOnly)
{
	TypeView();
	Button("Press")->click();
	// Delivers a queued rebuild if the click had caused one. The count stays at 1, the first
	// build, because type mode has no object to run the callback for.
	QCoreApplication::sendPostedEvents();
	EXPECT_EQ(clicks, 0);
	EXPECT_EQ(refreshed->count(), 1);

	ObjectView();
	Button("Press")->click();
	EXPECT_EQ(clicks, 1);
	Settle();
	// The first build and the rebuild asked for by the callback make 2. The new view is counted
	// from zero, or the build in type mode would make it 3.
	EXPECT_EQ(refreshed->count(), 2);
	EXPECT_EQ(changed->count(), 0);
}

int listBuildsModified = 0;
// Asking for a rebuild on every change turns a list that kept storing its first entry into an
// endless loop, which the build counts would reveal.
bool rebuild_always(vek_properties_t *, vek_property_t *, vek_data_t *)
{
	listBuildsModified++;
	return true;
}

TEST_F(PropertiesTest, ListsThatMatchNothingSettle)
{
	const struct {
		const char *name;
		int items;
		int builds;
		int modified;
		long long stored;
	} cases[] = {
	    /* nothing to store: no change, no rebuild */
	    {"empty list", 0, 1, 0, 5},
	    /* the first entry is stored once; its rebuild then matches */
	    {"no match", 2, 2, 1, 10},
	};
	for (const auto &c : cases) {
		// Static, so the lambda can read it without a capture, and it stays valid when a rebuild
		// calls the lambda again.
		static int items;
		items = c.items;
		listBuildsModified = 0;
		makeSheet = [] {
			vek_properties_t *props = vek_properties_create();
			vek_property_t *list = vek_properties_add_list(
			    props, "l", "L", VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
			for (int i = 0; i < items; i++)
				vek_property_list_add_int(list, "entry", 10 * (i + 1));
			vek_property_set_modified_callback(list, rebuild_always);
			return props;
		};
		// Set anew for each case, because a case may replace the value with its first entry.
		vek_data_set_int(settings, "l", 5);
		view = std::make_unique<VEKPropertiesView>(settings, "kind", provide);
		// The spies are attached before the event loop runs, so a build delivered during Settle is
		// counted. With two entries, the first build stores 10, the callback asks for a rebuild,
		// and the second build finds 10 and stops.
		Watch();
		Settle();
		EXPECT_EQ(refreshed->count(), c.builds) << c.name;
		/* type mode runs the callback once per reload as well */
		EXPECT_EQ(listBuildsModified, 1 + c.modified) << c.name;
		EXPECT_EQ(vek_data_get_int(settings, "l"), c.stored) << c.name;
	}
}

} // namespace
