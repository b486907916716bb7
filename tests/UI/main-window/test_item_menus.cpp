/* The scene item's context menu and the "Add" menu on the running main
 * window: entries by the source's kind, the colour menu and its row, the
 * setting submenus and the one-of-a-kind window opener. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene_helpers.hpp"
#include "dialogs/properties-dialog.hpp"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>

#include <set>

namespace
{

// Builds the main window's real source menus, triggers their entries and reads the outcome back
// from the core's scene items and sources, the list row or the undo stack. Input kinds registered
// here differ in their flags, and MenuScene supplies a current scene whose one item is selected,
// so row 0 of the source list is that item. Menus show the state at the time they were built, so
// the tests build a fresh one after a change. Registered kinds stay for the whole process, while
// scenes, added sources and changed settings are put back by the test that made them.
struct ItemMenuKind {
	const char *id;
	const char *name;
	uint32_t flags;
};

/* Kinds the menus tell apart by their flags alone. */
const ItemMenuKind itemMenuKinds[] = {
    {"menu_audio", "Menu audio", VEK_SOURCE_AUDIO},
    {"menu_async", "Menu async video", VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC},
    {"menu_zulu", "Zulu kind", VEK_SOURCE_VIDEO},
    {"menu_alpha", "Alpha kind", VEK_SOURCE_VIDEO},
    {"menu_old", "Old kind", VEK_SOURCE_VIDEO | 0x100},
    {"menu_off", "Off kind", VEK_SOURCE_VIDEO | VEK_SOURCE_CAP_DISABLED},
};

void RegisterItemMenuKinds()
{
	// Each MenuScene calls this again, so only the first call may register the kinds.
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	for (const ItemMenuKind &kind : itemMenuKinds) {
		// Zeroing first leaves the callbacks not set below null, among them get_properties: these
		// kinds have no settings to show.
		struct vek_source_info info = {};
		info.id = kind.id;
		info.type = VEK_SOURCE_TYPE_INPUT;
		info.output_flags = kind.flags;
		// The name travels as type data because a lambda that converts to a C callback cannot
		// capture kind. The table holds string literals, so the pointer stays valid after this
		// loop.
		info.type_data = (void *)kind.name;
		info.get_name = [](void *typeData) { return (const char *)typeData; };
		// No callback reads the instance data, so all instances share one static int; it gives a
		// non-null pointer that destroy has no need to free.
		info.create = [](vek_data_t *, vek_source_t *) -> void * {
			static int data;
			return &data;
		};
		info.destroy = [](void *) {};
		info.get_width = [](void *) { return 64u; };
		info.get_height = [](void *) { return 64u; };
		vek_register_source(&info);
	}
}

/* A kind with settings that asks for no properties dialog once created. */
void RegisterQuietKind()
{
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	struct vek_source_info info = {};
	info.id = "menu_quiet";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | 0x10000;
	info.get_name = [](void *) { return "Quiet kind"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * {
		static int data;
		return &data;
	};
	info.destroy = [](void *) {};
	info.get_width = [](void *) { return 64u; };
	info.get_height = [](void *) { return 64u; };
	// This callback is what sets the kind apart from menu_alpha, which has none. Both end without
	// a dialog in the add menu test, but for different reasons.
	info.get_properties = [](void *) { return vek_properties_create(); };
	vek_register_source(&info);
}

/* A scene of its own, current while it lives, with one item of kind. */
struct MenuScene {
	// Owned: the reference from vek_scene_create is given back in the destructor.
	vek_scene_t *scene;
	VEKSceneItem item;
	// Kept to remove the source by name at the end, and because names of the item's transitions
	// are built from it.
	std::string itemName;

	MenuScene(VEKBasic *main, const char *kind, vek_data_t *settings = nullptr)
	{
		// The counter keeps names unique when a test makes several of these in a row: "Menu Scene
		// 1" with "Menu Item 1", then 2 and 2.
		static int made = 0;
		made++;
		RegisterItemMenuKinds();
		scene = vek_scene_create(("Menu Scene " + std::to_string(made)).c_str());
		itemName = "Menu Item " + std::to_string(made);
		vek_source_t *source = vek_source_create(kind, itemName.c_str(), settings, nullptr);
		item = VEKSceneItem(vek_scene_add(scene, source));
		// The scene item keeps the source alive from here on, so the creating reference can go.
		vek_source_release(source);
		// The scene has to be current before the selection is made, as the source list shows the
		// current scene's items.
		main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
		main->ui->sources->SetItemSelected(item, true);
	}
	~MenuScene()
	{
		// Members are destroyed only after this body has run, so the item is let go by hand;
		// otherwise it would still be held while its source and scene are removed.
		item = VEKSceneItem();
		RemoveSourcesNamed({itemName.c_str()});
		// The scene's source is reached through scene, so it is removed before the reference to
		// scene is released.
		vek_source_remove(vek_scene_get_source(scene));
		vek_scene_release(scene);
	}
};

// VEKTakeRef adopts the reference made by vek_data_create, so the returned wrapper owns the data.
// As a temporary argument to MenuScene it lives until the constructor has finished.
VEKData ColorSettings(int cx, int cy)
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_int(settings, "width", cx);
	vek_data_set_int(settings, "height", cy);
	return settings;
}

QMenu *Submenu(QMenu *menu, const char *name)
{
	// Looks at direct entries only, not into nested menus. It matches the object name rather than
	// the title, so the interface language does not matter.
	for (QAction *action : menu->actions())
		if (action->menu() && action->menu()->objectName() == name)
			return action->menu();
	return nullptr;
}

// Presence is compared with an expected bool, so each case checks the entries that must be missing
// as well as those that must be there.
TEST_F(MainWindowTest, ItemMenuEntriesFollowTheSourceFlags)
{
	const struct {
		const char *kind;
		bool hideMixer;
		bool deinterlacing;
	} cases[] = {
	    {"menu_audio", true, false},
	    {"menu_async", false, true},
	    {"color_source", false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.kind);
		MenuScene s(main, c.kind);
		QMenu *menu = main->SourceMenus().CreateSourceContextMenu(0, false);
		EXPECT_EQ(MenuEntry(menu, "HideMixer") != nullptr, c.hideMixer);
		EXPECT_EQ(Submenu(menu, "Deinterlacing") != nullptr, c.deinterlacing);
		for (const char *always : {"ScaleFiltering", "BlendingMode", "BlendingMethod",
					   "ShowTransition", "HideTransition"})
			EXPECT_NE(Submenu(menu, always), nullptr) << always;
		/* One top-level item selected: it can be grouped and removed. */
		EXPECT_NE(MenuEntry(menu, "Basic.Main.GroupItems"), nullptr);
		EXPECT_EQ(MenuEntry(menu, "Basic.Main.Ungroup"), nullptr);
		EXPECT_NE(MenuEntry(menu, "Remove"), nullptr);
	}

	/* A selected group offers ungrouping instead; Remove removes it. */
	{
		MenuScene g(main, "color_source");
		vek_sceneitem_t *group = vek_scene_add_group2(g.scene, "Menu Group", true);
		// The list takes up the new group through the event loop; its row can be selected only
		// once both the item and the group are listed, hence two rows.
		ASSERT_TRUE(QTest::qWaitFor(
		    [&] { return main->ui->sources->GetStm()->rowCount() == 2; }, 10000));
		// The item was selected by MenuScene. Left selected beside the group, it would make this a
		// test of a mixed selection.
		main->ui->sources->SetItemSelected(g.item, false);
		main->ui->sources->SetItemSelected(group, true);
		QMenu *menu = main->SourceMenus().CreateSourceContextMenu(0, false);
		EXPECT_NE(MenuEntry(menu, "Basic.Main.Ungroup"), nullptr);
		EXPECT_EQ(MenuEntry(menu, "Basic.Main.GroupItems"), nullptr);
		// MenuScene removes only its own item and scene, so the group goes here.
		RemoveSourcesNamed({"Menu Group"});
	}

	/* Without a row only the list-wide entries. */
	MenuScene s(main, "menu_audio");
	// The selected item is of the audio kind, which had the mixer entry above at row 0. With row
	// -1 that entry is gone, so it depends on the row and not on the selection.
	QMenu *menu = main->SourceMenus().CreateSourceContextMenu(-1, false);
	EXPECT_EQ(MenuEntry(menu, "HideMixer"), nullptr);
	// Compares action pointers: the menu must hold the window's own copy action, not another one
	// with the same text.
	EXPECT_NE(menu->actions().indexOf(main->ui->actionCopySource), -1);
}

TEST_F(MainWindowTest, ResizeToSourceIsOffForSmallSourcesAndWhileOutputRuns)
{
	{
		// One short side is enough to turn the entry off: 6 by 100 is refused, while 100 by 100
		// below is accepted.
		MenuScene thin(main, "color_source", ColorSettings(6, 100));
		EXPECT_FALSE(MenuEntry(main->SourceMenus().CreateSourceContextMenu(0, false),
				       "ResizeOutputSizeOfSource")
				 ->isEnabled());
	}
	MenuScene fits(main, "color_source", ColorSettings(100, 100));
	// This also sets the baseline for the output check further down: the same item is accepted
	// while nothing runs, so a later refusal can come only from the running output.
	EXPECT_TRUE(MenuEntry(main->SourceMenus().CreateSourceContextMenu(0, false),
			      "ResizeOutputSizeOfSource")
			->isEnabled());

	vek_encoder_t *video = vek_video_encoder_create("vek_x264", "menu h264", nullptr, nullptr);
	vek_encoder_t *audio = vek_audio_encoder_create("ffmpeg_aac", "menu aac", nullptr, 0, nullptr);
	vek_output_t *output = vek_output_create("null_output", "menu null", nullptr, nullptr);
	ASSERT_TRUE(video && audio && output);
	// The encoders need their video and audio sources, and the output its encoders, before it
	// starts.
	vek_encoder_set_video(video, vek_get_video());
	vek_encoder_set_audio(audio, vek_get_audio());
	vek_output_set_video_encoder(output, video);
	vek_output_set_audio_encoder(output, audio, 0);
	ASSERT_TRUE(vek_output_start(output));
	// Starting does not promise that video is active at once, so the menu is built only after the
	// core reports it.
	ASSERT_TRUE(QTest::qWaitFor([] { return vek_video_active(); }, 20000));
	EXPECT_FALSE(MenuEntry(main->SourceMenus().CreateSourceContextMenu(0, false),
			       "ResizeOutputSizeOfSource")
			 ->isEnabled());
	vek_output_stop(output);
	// The output uses both encoders, so it has to be inactive and released before they are.
	EXPECT_TRUE(QTest::qWaitFor([&] { return !vek_output_active(output); }, 20000));
	vek_output_release(output);
	vek_encoder_release(video);
	vek_encoder_release(audio);
}

TEST_F(MainWindowTest, AddMenuSortsKindsAndKeepsDeprecatedApart)
{
	RegisterItemMenuKinds();
	RegisterQuietKind();
	auto only = [](std::vector<const char *> ids) {
		return [ids](size_t i, const char **id, const char **unversioned) {
			if (i >= ids.size())
				return false;
			*id = *unversioned = ids[i];
			return true;
		};
	};
	// Turns a menu into a flat list with "-" for a separator, so one comparison covers texts,
	// order and grouping.
	auto texts = [](QMenu *menu) {
		QStringList list;
		for (QAction *action : menu->actions())
			list << (action->isSeparator() ? "-" : action->text());
		return list;
	};

	ItemMenus &menus = main->SourceMenus();
	// One deprecated and one disabled kind: the first must land in the submenu at the end, the
	// second must appear nowhere.
	menus.SetInputTypes(only({"menu_old", "menu_off"}));
	std::unique_ptr<QMenu> menu(menus.BuildAddSourceMenu());
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(texts(menu.get()), QStringList({QTStr("Basic.Scene"), "-", QTStr("Group"), "-",
						  QTStr("Deprecated")}));
	EXPECT_EQ(texts(menu->actions().last()->menu()), QStringList({"Old kind"}));
	// The entry at 2 comes after the scene entry and a separator; its data carries the kind id,
	// not the translated text.
	EXPECT_EQ(menu->actions()[2]->data().toString(), "group");

	menus.SetInputTypes(only({"menu_off"}));
	// With a disabled kind alone there is no menu at all, not one reduced to scene and group.
	EXPECT_EQ(menus.BuildAddSourceMenu(), nullptr);

	menus.SetInputTypes([](size_t i, const char **id, const char **unversioned) {
		// Each pair is the id and the id without a version. They differ only for the colour
		// source, and it is the second that the added source reports below.
		static const char *const kinds[][2] = {{"menu_zulu", "menu_zulu"},
						       {"menu_alpha", "menu_alpha"},
						       {"menu_quiet", "menu_quiet"},
						       {"color_source_v3", "color_source"}};
		if (i >= std::size(kinds))
			return false;
		*id = kinds[i][0];
		*unversioned = kinds[i][1];
		return true;
	});
	menu.reset(menus.BuildAddSourceMenu());
	ASSERT_NE(menu, nullptr);
	// The name comes from the core because it is translated. The expected order needs it to sort
	// between "Alpha kind" and "Quiet kind".
	const QString colour = vek_source_get_display_name("color_source_v3");
	ASSERT_EQ(texts(menu.get()),
		  QStringList({"Alpha kind", colour, "Quiet kind", QTStr("Basic.Scene"),
			       "Zulu kind", "-", QTStr("Group")}));
	// Puts the core's enumeration back so later menus list the real kinds. The menu already built
	// keeps its entries.
	menus.SetInputTypes(vek_enum_input_types2);

	/* Each entry runs the add dialog for its kind; only a new source
	 * with settings that does not ask otherwise opens its properties, a
	 * group never does. */
	vek_scene_t *scene = vek_scene_create("Add Menu Scene");
	// New sources go into the current scene, and the lookup below searches this one.
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	const struct {
		// Index into the menu checked above. The separator at 5 counts too, which puts the group
		// at 6.
		int entry;
		const char *kind;
		const char *name;
		bool properties;
	} cases[] = {{0, "menu_alpha", "Added alpha", false},
		     {1, "color_source", "Added colour", true},
		     {2, "menu_quiet", "Added quiet", false},
		     {6, "group", "Added group", false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.kind);
		const size_t undoBefore = main->Undo().undo_count();
		// The answer has to be waiting before the trigger, because the add dialog blocks until it
		// is closed.
		ModalAnswers answers{[&](QDialog *dialog) {
			dialog->findChild<QLineEdit *>("sourceName")->setText(c.name);
			dialog->findChild<QDialogButtonBox *>("buttonBox")
			    ->button(QDialogButtonBox::Ok)
			    ->click();
		}};
		menu->actions()[c.entry]->trigger();
		// An empty list of steps proves that the dialog did appear and was answered.
		EXPECT_TRUE(answers.steps.empty());
		EXPECT_EQ(answers.unexpected, 0);

		VEKSource added(vek_get_source_by_name(c.name), VEKTakeRef());
		ASSERT_TRUE(added);
		EXPECT_STREQ(vek_source_get_unversioned_id(added), c.kind);
		EXPECT_TRUE(
		    VEKSceneItem(vek_scene_sceneitem_from_source(scene, added), VEKTakeRef()));
		EXPECT_EQ(main->Undo().undo_count(), undoBefore + 1);
		EXPECT_TRUE(main->ui->actionMainUndo->isEnabled());
		EXPECT_EQ(main->ui->actionMainUndo->text(),
			  QTStr("Undo.Item.Undo").arg(QTStr("Undo.Add").arg(c.name)));
		// The dialog object may exist without being on screen, so both are asked.
		const bool shown =
		    main->Dialogs().Properties() && main->Dialogs().Properties()->isVisible();
		EXPECT_EQ(shown, c.properties);
		if (main->Dialogs().Properties())
			main->Dialogs().Properties()->close();
		// Closing need not destroy the dialog at once. Without this wait the next case could find
		// this one's dialog still there.
		QTest::qWaitFor([] { return !main->Dialogs().Properties(); }, 5000);
	}
	// Cleared before the sources go, so no undo entry can bring them back in a later test.
	main->Undo().clear();
	RemoveSourcesNamed(
	    {"Added alpha", "Added colour", "Added quiet", "Added group", "Add Menu Scene"});
	vek_scene_release(scene);
}

TEST_F(MainWindowTest, ColorPresetsStoreAndACancelledCustomColourRestoresTheRow)
{
	MenuScene s(main, "color_source", ColorSettings(64, 64));
	VEKData settings(vek_sceneitem_get_private_settings(s.item), VEKTakeRef());
	QMenu *colors = Submenu(main->SourceMenus().CreateSourceContextMenu(0, false), "ChangeBG");
	ASSERT_NE(colors, nullptr);
	auto *preset3 = colors->findChild<QPushButton *>("preset3");
	ASSERT_NE(preset3, nullptr);
	preset3->click();
	// The stored number is one above the button's, while the row keeps the button's own: preset3
	// gives 4 here and 3 in bgColor.
	EXPECT_EQ(vek_data_get_int(settings, "color-preset"), 4);
	EXPECT_STREQ(vek_data_get_string(settings, "color"), "");
	QWidget *row = main->ui->sources->GetItemWidget(0);
	EXPECT_EQ(row->property("bgColor").toInt(), 3);

	// A new menu has to show the stored choice: a border on the chosen button, with neither clear
	// nor custom checked.
	colors = Submenu(main->SourceMenus().CreateSourceContextMenu(0, false), "ChangeBG");
	EXPECT_EQ(colors->findChild<QPushButton *>("preset3")->styleSheet(),
		  "border: 2px solid black");
	EXPECT_FALSE(MenuEntry(colors, "Clear")->isChecked());
	EXPECT_FALSE(MenuEntry(colors, "CustomColor")->isChecked());

	MenuEntry(colors, "CustomColor")->trigger();
	// The dialog can be looked up here because the trigger returns while it is still open.
	auto *dialog = main->findChild<QColorDialog *>();
	ASSERT_NE(dialog, nullptr);
	dialog->setCurrentColor(QColor(0, 0, 255, 200));
	// The row previews the colour before it is accepted. The style puts alpha first: 200 is c8,
	// then red 00, green 00 and blue ff.
	EXPECT_EQ(row->styleSheet(), "background: #c80000ff");
	dialog->reject();
	EXPECT_EQ(row->styleSheet(), "");
	EXPECT_EQ(row->property("bgColor").toInt(), 3);
	// The preview never reached the stored settings, so cancelling has only the row to restore.
	EXPECT_EQ(vek_data_get_int(settings, "color-preset"), 4);
}

TEST_F(MainWindowTest, SettingSubmenusActOnTheTopSelectedItem)
{
	MenuScene s(main, "menu_async");
	// Deinterlacing belongs to the source and not to the item, so its two cases read from here.
	vek_source_t *source = vek_sceneitem_get_source(s.item);
	const struct {
		const char *submenu;
		const char *entry;
		// Each reader casts its own enum to int, which lets one loop check settings of different
		// types.
		std::function<int()> read;
		int want;
	} cases[] = {
	    {"ScaleFiltering", "ScaleFiltering.Area",
	     [&] { return (int)vek_sceneitem_get_scale_filter(s.item); }, VEK_SCALE_AREA},
	    {"BlendingMode", "BlendingMode.Multiply",
	     [&] { return (int)vek_sceneitem_get_blending_mode(s.item); }, 4},
	    {"BlendingMethod", "BlendingMethod.SrgbOff",
	     [&] { return (int)vek_sceneitem_get_blending_method(s.item); }, 1},
	    {"Deinterlacing", "Deinterlacing.Yadif",
	     [&] { return (int)vek_source_get_deinterlace_mode(source); }, 7},
	    {"Deinterlacing", "Deinterlacing.BottomFieldFirst",
	     [&] { return (int)vek_source_get_deinterlace_field_order(source); }, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.entry);
		QMenu *sub =
		    Submenu(main->SourceMenus().CreateSourceContextMenu(0, false), c.submenu);
		ASSERT_NE(sub, nullptr);
		MenuEntry(sub, c.entry)->trigger();
		EXPECT_EQ(c.read(), c.want);
		/* The new value is the checked one next time. */
		sub = Submenu(main->SourceMenus().CreateSourceContextMenu(0, false), c.submenu);
		EXPECT_TRUE(MenuEntry(sub, c.entry)->isChecked());
	}

	// The menu is still built for row 0, but its entries act on the selection. With nothing
	// selected the filter set in the loop must stay.
	main->ui->sources->SetItemSelected(s.item, false);
	Submenu(main->SourceMenus().CreateSourceContextMenu(0, false), "ScaleFiltering")
	    ->actions()[1]
	    ->trigger();
	EXPECT_EQ(vek_sceneitem_get_scale_filter(s.item), VEK_SCALE_AREA);
}

/* The entry of a show/hide menu for kind id ("" for none). */
QAction *KindEntry(QMenu *menu, const char *id)
{
	// An entry without the property would read as an empty string and match "", so isValid has to
	// come first.
	for (QAction *action : menu->actions())
		if (action->property("transition_id").isValid() &&
		    action->property("transition_id").toString() == id)
			return action;
	return nullptr;
}

TEST_F(MainWindowTest, ItemShowTransitionIsChosenCopiedPastedAndUndone)
{
	const int mainDuration = main->ui->transitionDuration->value();
	// A value of the test's own, so that 700 in the spin box and on the item can be traced to the
	// main window's duration.
	main->ui->transitionDuration->setValue(700);
	MenuScene s(main, "color_source");
	std::vector<VEKSceneItem> others;
	for (const char *name : {"Show Other 1", "Show Other 2", "Show Other 3"}) {
		VEKSource source(vek_source_create("color_source", name, nullptr, nullptr),
				 VEKTakeRef());
		// The wrapper holds each item for the later selection and paste; the source wrapper lets
		// go at the end of the pass.
		others.emplace_back(vek_scene_add(s.scene, source));
	}
	/* The list rebuilt for the new items; the first is the current one. */
	QCoreApplication::sendPostedEvents();
	main->ui->sources->selectionModel()->clearSelection();
	main->ui->sources->SetItemSelected(s.item, true);
	vek_sceneitem_t *item = s.item;
	ASSERT_EQ(main->GetCurrentSceneItem(), item);
	const size_t entries = main->Undo().undo_count();

	QMenu *show =
	    Submenu(main->SourceMenus().CreateSourceContextMenu(0, false), "ShowTransition");
	ASSERT_NE(show, nullptr);
	EXPECT_TRUE(KindEntry(show, "")->isChecked());
	EXPECT_EQ(show->findChild<QSpinBox *>()->value(), 700);
	EXPECT_FALSE(MenuEntry(show, "Copy")->isEnabled());
	KindEntry(show, "fade_transition")->trigger();

	vek_source_t *fade = vek_sceneitem_get_transition(item, true);
	ASSERT_NE(fade, nullptr);
	EXPECT_STREQ(vek_source_get_id(fade), "fade_transition");
	EXPECT_EQ(QString(vek_source_get_name(fade)),
		  QString::fromStdString(s.itemName) + " " + QTStr("ShowTransition"));
	EXPECT_EQ(vek_sceneitem_get_transition_duration(item, true), 700u);
	// Show and hide are separate slots: choosing one side leaves the other empty.
	EXPECT_EQ(vek_sceneitem_get_transition(item, false), nullptr);
	EXPECT_EQ(main->Undo().undo_count(), entries + 1);

	std::unique_ptr<QMenu> menu(main->TransitionChoices().CreateVisibilityTransitionMenu(true));
	EXPECT_TRUE(KindEntry(menu.get(), "fade_transition")->isChecked());
	// The spin box writes to the item at once and adds no undo entry, as the unchanged count below
	// confirms.
	menu->findChild<QSpinBox *>()->setValue(1200);
	EXPECT_EQ(vek_sceneitem_get_transition_duration(item, true), 1200u);
	/* The same kind again keeps the transition and adds no entry. */
	KindEntry(menu.get(), "fade_transition")->trigger();
	EXPECT_EQ(vek_sceneitem_get_transition(item, true), fade);
	EXPECT_EQ(main->Undo().undo_count(), entries + 1);

	KindEntry(menu.get(), "")->trigger();
	EXPECT_EQ(vek_sceneitem_get_transition(item, true), nullptr);
	main->Undo().undo();
	// Read again because removal may have destroyed the old transition, so fade must not be used
	// from here on. The duration of 1200 shows that undo restores the edited value, not the first
	// 700.
	vek_source_t *back = vek_sceneitem_get_transition(item, true);
	ASSERT_NE(back, nullptr);
	EXPECT_STREQ(vek_source_get_id(back), "fade_transition");
	EXPECT_EQ(vek_sceneitem_get_transition_duration(item, true), 1200u);

	/* Copy from the first item, paste onto the three others. */
	menu.reset(main->TransitionChoices().CreateVisibilityTransitionMenu(true));
	MenuEntry(menu.get(), "Copy")->trigger();
	main->ui->sources->SetItemSelected(s.item, false);
	for (const VEKSceneItem &other : others)
		main->ui->sources->SetItemSelected(other, true);
	// Whether paste is enabled is settled when the menu is built, so a new one follows the copy.
	menu.reset(main->TransitionChoices().CreateVisibilityTransitionMenu(true));
	ASSERT_TRUE(MenuEntry(menu.get(), "Paste")->isEnabled());
	const size_t beforePaste = main->Undo().undo_count();
	MenuEntry(menu.get(), "Paste")->trigger();
	// The paste writes one entry for each of the three items, not one for them all.
	EXPECT_EQ(main->Undo().undo_count(), beforePaste + 3);
	std::set<vek_source_t *> pasted;
	for (const VEKSceneItem &other : others) {
		vek_source_t *tr = vek_sceneitem_get_transition(other, true);
		ASSERT_NE(tr, nullptr);
		EXPECT_STREQ(vek_source_get_id(tr), "fade_transition");
		// Each target must get a transition of its own. Sharing the original would fail here, and
		// sharing one copy would leave fewer than three in the set.
		EXPECT_NE(tr, back);
		pasted.insert(tr);
	}
	EXPECT_EQ(pasted.size(), 3u);

	/* The copied transition goes with its item. */
	vek_sceneitem_remove(item);
	// This wrapper still holds the removed item; it has to let go before the item and its
	// transition can disappear.
	s.item = VEKSceneItem();
	menu.reset(main->TransitionChoices().CreateVisibilityTransitionMenu(true));
	EXPECT_FALSE(MenuEntry(menu.get(), "Paste")->isEnabled());

	for (VEKSceneItem &other : others)
		vek_sceneitem_remove(other);
	others.clear();
	RemoveSourcesNamed({"Show Other 1", "Show Other 2", "Show Other 3"});
	main->ui->transitionDuration->setValue(mainDuration);
}

/* The properties dialog on screen, or null. */
VEKBasicProperties *ShownProperties()
{
	for (QWidget *widget : QApplication::topLevelWidgets()) {
		auto *dialog = qobject_cast<VEKBasicProperties *>(widget);
		// A closed dialog can remain among the top-level widgets until it is deleted, so only a
		// visible one counts.
		if (dialog && dialog->isVisible())
			return dialog;
	}
	return nullptr;
}

void CloseShownProperties()
{
	if (VEKBasicProperties *dialog = ShownProperties())
		dialog->close();
	// With no dialog open this returns at once.
	QTest::qWaitFor([] { return ShownProperties() == nullptr; }, 5000);
}

/* Each side's "Properties" opens that side's own transition, even while the
 * other side has one too. */
TEST_F(MainWindowTest, ItemTransitionPropertiesOpenThatSidesTransition)
{
	MenuScene s(main, "color_source");
	// The show side goes first and keeps its transition, so on the second pass the missing entry
	// proves that the hide side looks only at its own.
	for (bool visible : {true, false}) {
		const char *side = visible ? "ShowTransition" : "HideTransition";
		SCOPED_TRACE(side);
		std::unique_ptr<QMenu> menu(
		    main->TransitionChoices().CreateVisibilityTransitionMenu(visible));
		EXPECT_EQ(MenuEntry(menu.get(), "Properties"), nullptr);

		/* A kind with settings shows them once chosen. */
		KindEntry(menu.get(), "fade_to_color_transition")->trigger();
		vek_source_t *made = vek_sceneitem_get_transition(s.item, visible);
		ASSERT_NE(made, nullptr);
		const QString title =
		    QTStr("Basic.PropertiesWindow")
			.arg(QString::fromStdString(s.itemName) + " " + QTStr(side));
		ASSERT_NE(ShownProperties(), nullptr);
		EXPECT_EQ(ShownProperties()->windowTitle(), title);
		CloseShownProperties();

		// The first menu was built before a transition existed and has no such entry.
		menu.reset(main->TransitionChoices().CreateVisibilityTransitionMenu(visible));
		QAction *properties = MenuEntry(menu.get(), "Properties");
		ASSERT_NE(properties, nullptr);
		properties->trigger();
		ASSERT_NE(ShownProperties(), nullptr);
		EXPECT_EQ(ShownProperties()->windowTitle(), title);
		CloseShownProperties();
		// Opening and closing the properties must not replace the transition.
		EXPECT_EQ(vek_sceneitem_get_transition(s.item, visible), made);
	}
	main->Undo().clear();
}

/* A window that refuses to close while told to. */
class StubbornWindow : public QWidget
{
      public:
	bool refuse = false;
	// An ignored close event makes QWidget::close return false and leaves the window on screen.
	void closeEvent(QCloseEvent *event) override
	{
		if (refuse)
			event->ignore();
		else
			QWidget::closeEvent(event);
	}
};

TEST_F(MainWindowTest, SingleWindowOpenerClosesTheOpenOneUnlessItRefuses)
{
	QPointer<QWidget> open;
	QPointer<StubbornWindow> first, second;
	int created = 0;
	// Wraps the making of a window so that created counts how often the opener really asked for
	// one.
	auto make = [&](QPointer<StubbornWindow> &into) {
		return [&] {
			created++;
			into = new StubbornWindow;
			return (QWidget *)into.data();
		};
	};
	ASSERT_TRUE(OpenSingleWindow(open, make(first)));
	EXPECT_TRUE(first->isVisible());
	ASSERT_TRUE(OpenSingleWindow(open, make(second)));
	// Deletion put off with deleteLater needs its event delivered; sending it here lets first
	// become null without running the event loop.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_TRUE(first.isNull());
	EXPECT_EQ(open.data(), second.data());

	second->refuse = true;
	QPointer<StubbornWindow> third;
	EXPECT_FALSE(OpenSingleWindow(open, make(third)));
	// Still 2: the opener tries to close the old window before it makes a new one, so a refusal
	// leaves nothing behind.
	EXPECT_EQ(created, 2);
	EXPECT_TRUE(second->isVisible());
	EXPECT_EQ(open.data(), second.data());
	second->refuse = false;
	second->close();
}

} // namespace
