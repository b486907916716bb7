/* The add-source dialog on the running main window: the proposed name, the
 * lists of existing sources by kind, its refusals, what it adds with undo
 * and redo, and the paste of a copied item. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene_helpers.hpp"
#include "dialogs/source-select.hpp"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalSpy>

namespace source_select_test
{

// Borrowed pointers into one dialog, which keeps owning the widgets, so a form must not be used
// after its dialog is destroyed.
struct SelectForm {
	QLineEdit *name;
	QListWidget *list;
	QRadioButton *createNew;
	QRadioButton *existing;
	QCheckBox *visible;
	QPushButton *ok;
};

// Finds the widgets by object name. The values are matched to the fields by position, so their
// order must follow SelectForm. A renamed widget gives a null pointer, except that a missing
// button box is dereferenced right here.
SelectForm FormOf(QDialog &dialog)
{
	return {dialog.findChild<QLineEdit *>("sourceName"),
		dialog.findChild<QListWidget *>("sourceList"),
		dialog.findChild<QRadioButton *>("createNew"),
		dialog.findChild<QRadioButton *>("selectExisting"),
		dialog.findChild<QCheckBox *>("sourceVisible"),
		dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)};
}

QStringList ListTexts(QListWidget *list)
{
	QStringList texts;
	for (int i = 0; i < list->count(); i++)
		texts << list->item(i)->text();
	return texts;
}

void MakeCurrent(VEKBasic *main, vek_scene_t *scene)
{
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
}

// VEKTakeRef passes the reference from the create call to the returned wrapper, so callers must
// not release it themselves. The tests still remove the source by hand, which takes it out of the
// running window.
VEKSource MakeColour(const char *name)
{
	return VEKSource(vek_source_create("color_source", name, nullptr, nullptr), VEKTakeRef());
}

/* The item ids of the scene, bottom first, with their visibility. */
QStringList ItemIds(vek_scene_t *scene)
{
	QStringList ids;
	// The lambda captures nothing so that it can convert to a plain C callback; the list travels
	// through param instead. An entry reads like "Camera:3" or "Camera:3 hidden". With the id
	// between name and suffix, a visible item whose source is called "New hidden" is not mistaken
	// for a hidden one.
	auto each = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
		static_cast<QStringList *>(param)->append(
		    QString("%1:%2%3")
			.arg(vek_source_get_name(vek_sceneitem_get_source(item)))
			.arg(vek_sceneitem_get_id(item))
			.arg(vek_sceneitem_visible(item) ? "" : " hidden"));
		// True asks the core to go on with the next item; false would end the list early.
		return true;
	};
	vek_scene_enum_items(scene, each, &ids);
	return ids;
}

} // namespace source_select_test

using namespace source_select_test;

TEST_F(MainWindowTest, SourceSelectProposesAFreeNameAndListsByKind)
{
	const char *base = vek_source_get_display_name("color_source");
	ASSERT_NE(base, nullptr);
	// With the plain name, 2 and 4 taken, the proposal must be 3. Counting the sources would also
	// lead to a taken number, and going past the highest would give 5.
	std::string first = base, second = first + " 2", fourth = first + " 4";
	VEKSource a = MakeColour(first.c_str()), b = MakeColour(second.c_str()),
		  d = MakeColour(fourth.c_str());

	vek_scene_t *current = MakeScene("Select current", {});
	// Made before alpha so that creation order differs from sorted order, which the scene list is
	// checked for below.
	MakeScene("Select zulu", {});
	MakeScene("Select alpha", {});
	// One group sits in the current scene and one in another, to tell apart what the group list
	// leaves out from what it offers.
	vek_sceneitem_t *held = vek_scene_add_group(current, "Select held group");
	vek_scene_t *other = MakeScene("Select other", {});
	vek_scene_add_group(other, "Select free group");
	MakeCurrent(main, current);
	ASSERT_NE(held, nullptr);

	{
		// Each dialog has a block of its own, so it is destroyed before the next one is built.
		VEKBasicSourceSelect dialog(*main, main->Collection().Order(), "color_source");
		SelectForm form = FormOf(dialog);
		EXPECT_EQ(form.name->text(), QString::fromStdString(first + " 3"));
		EXPECT_TRUE(form.createNew->isChecked());
		EXPECT_FALSE(form.list->isEnabled());
		QStringList listed = ListTexts(form.list);
		EXPECT_TRUE(listed.contains(QString::fromStdString(second)));
		EXPECT_FALSE(listed.contains("Select current"));
	}
	{
		VEKBasicSourceSelect dialog(*main, main->Collection().Order(), "scene");
		SelectForm form = FormOf(dialog);
		// For scenes the dialog offers existing ones and no creation, so the choice is already
		// made and the name field is off.
		EXPECT_TRUE(form.existing->isChecked());
		EXPECT_FALSE(form.createNew->isEnabled());
		EXPECT_FALSE(form.name->isEnabled());
		QStringList listed = ListTexts(form.list);
		EXPECT_FALSE(listed.contains("Select current"));
		EXPECT_LT(listed.indexOf("Select alpha"), listed.indexOf("Select zulu"));
		// indexOf gives -1 for a missing text, which would pass the comparison above. This check
		// rules that out, and with it zulu must be present too.
		EXPECT_GE(listed.indexOf("Select alpha"), 0);
		QStringList sorted = listed;
		sorted.sort();
		EXPECT_EQ(listed, sorted);
	}
	{
		VEKBasicSourceSelect dialog(*main, main->Collection().Order(), "group");
		QStringList listed = ListTexts(FormOf(dialog).list);
		EXPECT_FALSE(listed.contains("Select held group"));
		EXPECT_TRUE(listed.contains("Select free group"));
	}

	for (vek_source_t *s : {a.Get(), b.Get(), d.Get()})
		vek_source_remove(s);
	RemoveSourcesNamed({"Select current", "Select zulu", "Select alpha", "Select other",
			    "Select held group", "Select free group"});
}

TEST_F(MainWindowTest, SourceSelectRefusesEmptyAndTakenNamesAndStaysOpen)
{
	vek_scene_t *scene = MakeScene("Refusing scene", {"Refused taken"});
	MakeCurrent(main, scene);
	size_t entries = main->Undo().undo_count();

	VEKBasicSourceSelect dialog(*main, main->Collection().Order(), "color_source");
	// Shown without exec(), so the test keeps control; isVisible() can then prove that a refusal
	// left the dialog open.
	dialog.show();
	SelectForm form = FormOf(dialog);
	struct Case {
		QString name;
		QString title;
	} cases[] = {{"", QTStr("NoNameEntered.Title")}, {"Refused taken", QTStr("NameExists.Title")}};
	for (const Case &c : cases) {
		// Must exist before the click, because the message box opens inside click() and would
		// otherwise wait for an answer. A fresh one per case starts with no titles from the case
		// before.
		ModalAnswers answers{ModalAnswers::Ok()};
		form.name->setText(c.name);
		form.ok->click();
		EXPECT_EQ(answers.titles, QStringList{c.title}) << c.name.toStdString();
		EXPECT_TRUE(dialog.isVisible());
		EXPECT_EQ(dialog.createdSource.Get(), nullptr);
	}
	// Neither refusal may leave an undo entry or touch the scene.
	EXPECT_EQ(main->Undo().undo_count(), entries);
	EXPECT_EQ(ItemNames(scene), "Refused taken");
	dialog.close();
	RemoveSourcesNamed({"Refusing scene", "Refused taken"});
}

TEST_F(MainWindowTest, SourceSelectHiddenNewSourceComesBackHiddenWithItsId)
{
	vek_scene_t *scene = MakeScene("New source scene", {"New below"});
	MakeCurrent(main, scene);

	VEKBasicSourceSelect dialog(*main, main->Collection().Order(), "color_source");
	SelectForm form = FormOf(dialog);
	form.name->setText("New hidden");
	form.visible->setChecked(false);
	form.ok->click();
	ASSERT_EQ(dialog.result(), QDialog::Accepted);
	ASSERT_NE(dialog.createdSource.Get(), nullptr);
	EXPECT_STREQ(vek_source_get_name(dialog.createdSource), "New hidden");
	/* The caller's reference goes, as the main window's does. */
	dialog.createdSource = VEKSource();

	// The list runs bottom first, so index 0 is "New below" and index 1 the item just added above
	// it.
	QStringList added = ItemIds(scene);
	ASSERT_EQ(added.size(), 2);
	EXPECT_TRUE(added[1].startsWith("New hidden:") && added[1].endsWith(" hidden"));

	/* Away from the scene: undo and redo bring it back. */
	vek_scene_t *elsewhere = MakeScene("New elsewhere", {});
	// With another scene current, the check on the scene name shows that undo itself switches
	// back.
	MakeCurrent(main, elsewhere);
	main->Undo().undo();
	EXPECT_EQ(CurrentSceneName(main), "New source scene");
	/* The scene lets go of a removed source's items at its next tick. */
	EXPECT_TRUE(QTest::qWaitFor([&] { return ItemIds(scene).size() == 1; }, 5000));
	// The lookup returns a reference of its own, which the wrapper takes over; it is null once no
	// source has that name.
	VEKSource gone(vek_get_source_by_name("New hidden"), VEKTakeRef());
	EXPECT_EQ(gone.Get(), nullptr);

	MakeCurrent(main, elsewhere);
	main->Undo().redo();
	EXPECT_EQ(CurrentSceneName(main), "New source scene");
	// Compares name, id and hidden mark together, so a redo that made a visible item or gave it a
	// new id would fail.
	EXPECT_EQ(ItemIds(scene), added);

	RemoveSourcesNamed({"New source scene", "New below", "New hidden", "New elsewhere"});
}

TEST_F(MainWindowTest, SourceSelectExistingUndoTakesOnlyItsOwnItem)
{
	// Has to exist before the dialog is built for the list to offer it.
	VEKSource shared = MakeColour("Existing shared");
	vek_scene_t *scene = MakeScene("Existing scene", {"Existing before"});
	MakeCurrent(main, scene);
	size_t entries = main->Undo().undo_count();

	VEKBasicSourceSelect dialog(*main, main->Collection().Order(), "color_source");
	SelectForm form = FormOf(dialog);
	form.existing->setChecked(true);
	auto found = form.list->findItems("Existing shared", Qt::MatchExactly);
	ASSERT_EQ(found.size(), 1);
	form.list->setCurrentItem(found.front());
	form.ok->click();
	ASSERT_EQ(dialog.result(), QDialog::Accepted);
	EXPECT_EQ(main->Undo().undo_count(), entries + 1);
	QStringList added = ItemIds(scene);
	ASSERT_EQ(added.size(), 2);

	/* An item added above it later stays where it is through undo and
	 * redo; the one that was there before stays too. */
	VEKSource later = MakeColour("Existing later");
	// Goes straight to the core and adds no undo entry, so the next undo still belongs to the
	// dialog's item.
	vek_scene_add(scene, later);
	QStringList withLater = ItemIds(scene);
	main->Undo().undo();
	// The order was before, shared, later. Undo takes out index 1 and leaves 0 and 2.
	EXPECT_EQ(ItemIds(scene), (QStringList{withLater[0], withLater[2]}));
	main->Undo().redo();
	QStringList redone = ItemIds(scene);
	ASSERT_EQ(redone.size(), 3);
	// Redo puts the item on top, giving before, later, shared, and its text equals the first one,
	// id included.
	EXPECT_EQ(redone[2], added[1]);

	/* Gone before accepting: nothing added, nothing to undo. */
	VEKSource vanishing = MakeColour("Existing vanishing");
	// Built while the source still exists, so that its row can be selected before the source is
	// removed.
	VEKBasicSourceSelect second(*main, main->Collection().Order(), "color_source");
	SelectForm form2 = FormOf(second);
	form2.existing->setChecked(true);
	found = form2.list->findItems("Existing vanishing", Qt::MatchExactly);
	ASSERT_EQ(found.size(), 1);
	form2.list->setCurrentItem(found.front());
	vek_source_remove(vanishing);
	// Drops the test's own reference as well, so that it does not keep the removed source alive.
	vanishing = VEKSource();
	size_t before = main->Undo().undo_count();
	form2.ok->click();
	EXPECT_EQ(main->Undo().undo_count(), before);
	EXPECT_EQ(ItemIds(scene).size(), 3);

	/* Cancel ends the dialog as rejected and adds nothing. */
	QSignalSpy finished(&second, &QDialog::finished);
	// The spy was set up after the OK click, so the single signal counted below comes from Cancel.
	second.findChild<QDialogButtonBox *>("buttonBox")
	    ->button(QDialogButtonBox::Cancel)
	    ->click();
	ASSERT_EQ(finished.size(), 1);
	EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
	EXPECT_EQ(main->Undo().undo_count(), before);

	for (vek_source_t *s : {shared.Get(), later.Get()})
		vek_source_remove(s);
	RemoveSourcesNamed({"Existing scene", "Existing before"});
}

TEST_F(MainWindowTest, SourcePasteDuplicatesUnderTheNextFreeName)
{
	vek_scene_t *scene = MakeScene("Paste scene", {"Camera", "Camera 2"});
	MakeCurrent(main, scene);
	vek_sceneitem_t *camera = vek_scene_find_source(scene, "Camera");
	ASSERT_NE(camera, nullptr);

	SourceCopyInfo info;
	// A weak reference lets the copied source go away between copy and paste, which the last part
	// of this test relies on.
	info.weak_source = VEKWeakSource(
	    vek_source_get_weak_source(vek_sceneitem_get_source(camera)), VEKTakeRef());
	info.visible = false;
	info.crop = {1, 2, 3, 4};
	// Fills the whole transform from the item, so the position has to be overwritten after this
	// call, not before.
	vek_sceneitem_get_info(camera, &info.transform);
	info.transform.pos = {40.0f, 30.0f};
	info.blend_mode = VEK_BLEND_ADDITIVE;

	// With true the paste makes a new source, and as "Camera" and "Camera 2" are taken it becomes
	// "Camera 3". With false it adds a second item of the same "Camera".
	VEKBasicSourceSelect::SourcePaste(*main, info, true);
	VEKBasicSourceSelect::SourcePaste(*main, info, false);
	EXPECT_EQ(ItemNames(scene), "Camera,Camera 2,Camera 3,Camera");

	vek_sceneitem_t *copy = vek_scene_find_source(scene, "Camera 3");
	ASSERT_NE(copy, nullptr);
	vek_sceneitem_crop crop;
	vek_sceneitem_get_crop(copy, &crop);
	vec2 pos;
	vek_sceneitem_get_pos(copy, &pos);
	// The crop was given as 1, 2, 3, 4 for left, top, right and bottom, so right is 3 and bottom
	// 4.
	EXPECT_EQ(crop.right, 3);
	EXPECT_EQ(crop.bottom, 4);
	EXPECT_FLOAT_EQ(pos.x, 40.0f);
	EXPECT_FALSE(vek_sceneitem_visible(copy));
	EXPECT_EQ(vek_sceneitem_get_blending_mode(copy), VEK_BLEND_ADDITIVE);

	/* A source that went pastes nothing. */
	VEKSource gone = MakeColour("Paste gone");
	info.weak_source = VEKWeakSource(vek_source_get_weak_source(gone), VEKTakeRef());
	vek_source_remove(gone);
	gone = VEKSource();
	VEKBasicSourceSelect::SourcePaste(*main, info, false);
	VEKBasicSourceSelect::SourcePaste(*main, info, true);
	// Both ways of pasting must leave the four items as they were.
	EXPECT_EQ(ItemNames(scene), "Camera,Camera 2,Camera 3,Camera");

	RemoveSourcesNamed({"Paste scene", "Camera", "Camera 2", "Camera 3"});
}
