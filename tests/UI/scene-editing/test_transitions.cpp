/* The transitions dock and scene switching on the running main window: the
 * default list, names proposed and refused, what a collection saves and
 * loads, and switches read back from the preview's pixels. */

#include "main-window/main_window_fixture.hpp"
#include "main-window/modal_answers.hpp"
#include "dialogs/properties-dialog.hpp"
#include "main-window/scene_helpers.hpp"
#include "picture_scenes.hpp"

#include <QMenu>
#include <QSpinBox>

namespace
{

QStringList TransitionNames(VEKBasic *main)
{
	QStringList names;
	for (int i = 0; i < main->ui->transitions->count(); i++)
		names << main->ui->transitions->itemText(i);
	return names;
}

// findText gives -1 for a name that is not listed, and setCurrentIndex(-1) clears the selection
// instead of failing, so a wrong name only shows in the checks that follow.
void SelectTransition(VEKBasic *main, const QString &name)
{
	main->ui->transitions->setCurrentIndex(main->ui->transitions->findText(name));
}

TEST_F(MainWindowTest, FreshTransitionListHoldsTheDefaultKindsWithFadeSelected)
{
	QStringList expected;
	const char *id;
	// The expected list is built from the registered types rather than fixed names: one entry for
	// each type without settings, in the order the types are enumerated.
	for (size_t i = 0; vek_enum_transition_types(i, &id); i++)
		if (!vek_is_source_configurable(id))
			expected << vek_source_get_display_name(id);
	// Two empty lists would compare equal, so the enumeration has to yield something first.
	ASSERT_GE(expected.size(), 2);
	EXPECT_EQ(TransitionNames(main), expected);
	EXPECT_EQ(main->ui->transitions->currentText(),
		  vek_source_get_display_name("fade_transition"));
	EXPECT_EQ(main->Transitions().GetCurrentTransition(), main->Transitions().Fade().Get());

	VEKSource program(vek_get_output_source(0), VEKTakeRef());
	EXPECT_EQ(program, main->Transitions().Fade().Get());
	// The fade has no settings, so there is nothing to edit and it can't be removed; an added
	// swipe enables the remove button further down.
	EXPECT_FALSE(main->ui->transitionRemove->isEnabled());
	EXPECT_FALSE(main->ui->transitionProps->isEnabled());
}

TEST_F(MainWindowTest, TransitionNamesAreProposedRefusedSavedAndLoaded)
{
	const QString swipe = vek_source_get_display_name("swipe_transition");
	const QStringList before = TransitionNames(main);
	QString first, second, third;
	{
		// The answers are set up before the call because the name dialog blocks inside it. The
		// pointer receives the name the dialog proposed, not the one typed: third ends as "(3)"
		// although an empty name is entered.
		ModalAnswers answers{ModalAnswers::Name(swipe, &first)};
		main->Transitions().AddTransitionOfKind("swipe_transition");
	}
	{
		ModalAnswers answers{ModalAnswers::Name(swipe + " (2)", &second)};
		main->Transitions().AddTransitionOfKind("swipe_transition");
	}
	{
		// Three dialogs in a row: the empty name, the message refusing it, and the name dialog
		// again, which is cancelled. Nothing is added, so the list below gains two swipes and not
		// three.
		ModalAnswers answers{ModalAnswers::Name("", &third), ModalAnswers::Ok(),
				     ModalAnswers::Cancel()};
		main->Transitions().AddTransitionOfKind("swipe_transition");
		EXPECT_EQ(answers.titles[1], QTStr("NoNameEntered.Title"));
	}
	/* Each new one opened its properties; the last dialog is still open
	 * and goes without keeping what it may have written. */
	{
		ModalAnswers answers{ModalAnswers::Press(QTStr("Discard"))};
		// The QPointer turns null once the dialog is destroyed, which is what the wait below looks
		// for; a plain pointer would dangle.
		QPointer<VEKBasicProperties> properties = main->Dialogs().Properties();
		EXPECT_TRUE(properties);
		if (properties)
			properties->close();
		QTest::qWaitFor([&] { return properties.isNull(); }, 5000);
		EXPECT_TRUE(properties.isNull());
	}
	EXPECT_EQ(first, swipe);
	EXPECT_EQ(second, swipe + " (2)");
	EXPECT_EQ(third, swipe + " (3)");
	EXPECT_EQ(TransitionNames(main), before + QStringList({swipe, swipe + " (2)"}));
	EXPECT_EQ(main->ui->transitions->currentText(), swipe + " (2)");
	EXPECT_TRUE(main->ui->transitionRemove->isEnabled());
	EXPECT_TRUE(main->ui->transitionDuration->isVisible());

	{
		// The current transition already bears this name, so even renaming it to itself is refused
		// as a duplicate. The prompt then returns and is cancelled, which makes three titles.
		ModalAnswers answers{ModalAnswers::Name(swipe + " (2)"), ModalAnswers::Ok(),
				     ModalAnswers::Cancel()};
		main->Transitions().RenameTransitionTo(main->Transitions().GetCurrentTransition());
		EXPECT_EQ(answers.titles.size(), 3);
		EXPECT_EQ(answers.titles.value(1), QTStr("NameExists.Title"));
	}

	/* Only the configurable ones are saved, in list order. */
	VEKDataArray saved(main->Transitions().SaveTransitions(), VEKTakeRef());
	ASSERT_EQ(vek_data_array_count(saved), 2u);
	for (size_t i = 0; i < 2; i++) {
		VEKData entry(vek_data_array_item(saved, i), VEKTakeRef());
		EXPECT_EQ(QString(vek_data_get_string(entry, "name")),
			  i == 0 ? swipe : swipe + " (2)");
		EXPECT_STREQ(vek_data_get_string(entry, "id"), "swipe_transition");
	}

	// The first entry has an id that no type is registered for. It is dropped without stopping the
	// load, so the callback runs once, for Wiper alone.
	VEKData file(vek_data_create_from_json(
			 "{\"transitions\":[{\"name\":\"Lost\",\"id\":\"no_such_transition\","
			 "\"settings\":{}},{\"name\":\"Wiper\",\"id\":\"wipe_transition\","
			 "\"settings\":{}}]}"),
		     VEKTakeRef());
	VEKDataArray entries(vek_data_get_array(file, "transitions"), VEKTakeRef());
	int loaded = 0;
	main->Transitions().LoadTransitions(
	    entries, [](void *param, vek_source_t *) { ++*static_cast<int *>(param); }, &loaded);
	EXPECT_EQ(loaded, 1);
	// Loading appends to the list and leaves what was there, and the entry loaded last becomes the
	// current one.
	EXPECT_EQ(TransitionNames(main), before + QStringList({swipe, swipe + " (2)", "Wiper"}));
	EXPECT_EQ(main->ui->transitions->currentText(), "Wiper");

	// Removal acts on the current transition, so each is selected first, and each needs its own
	// Yes.
	for (const QString &name : {QString("Wiper"), swipe + " (2)", swipe}) {
		SelectTransition(main, name);
		ModalAnswers answers{ModalAnswers::Press(QTStr("Yes"))};
		main->Transitions().RemoveCurrentTransition();
	}
	EXPECT_EQ(TransitionNames(main), before);
	SelectTransition(main, vek_source_get_display_name("fade_transition"));
}

TEST_F(MainWindowTest, SwitchingScenesShowsInThePreviewThroughTheTransition)
{
	const int cx = CanvasWidth(), cy = CanvasHeight();
	MakeRedAndBlue();
	auto isA = [&](const QImage &image) { return IsRed(main, image); };
	auto isB = [&](const QImage &image) { return IsBlue(main, image); };

	SelectTransition(main, vek_source_get_display_name("cut_transition"));
	EXPECT_FALSE(main->ui->transitionDuration->isVisible());
	EXPECT_FALSE(main->ui->transitionDurationLabel->isVisible());
	main->ui->scenes->setCurrentRow(RowOfScene(main, "Red"));
	// The fade has to start from a picture that is fully red, or the red values sampled later
	// would mean nothing.
	ASSERT_TRUE(isA(GrabUntil(isA)));

	SelectTransition(main, vek_source_get_display_name("fade_transition"));
	EXPECT_TRUE(main->ui->transitionDuration->isVisible());
	/* Long enough for several grabs on a loaded machine, where the whole
	 * process can stall for seconds. */
	main->ui->transitionDuration->setValue(8000);
	LogCapture log;
	QListWidgetItem *itemB = main->ui->scenes->item(RowOfScene(main, "Blue"));
	// The click goes to the middle of the row's rectangle, which must lie inside the viewport to
	// hit it.
	main->ui->scenes->scrollToItem(itemB);
	QTest::mouseClick(main->ui->scenes->viewport(), Qt::LeftButton, Qt::NoModifier,
			  main->ui->scenes->visualItemRect(itemB).center());
	EXPECT_EQ(log.Count("User switched to scene 'Blue'"), 1);

	/* Red fades out as blue comes in: the centre is never back to more
	 * red than before, and mixes pass on the way. */
	bool mixed = false;
	// One above the highest channel value, so the first shot can never count as rising.
	int lastRed = 256;
	bool rising = false;
	std::string seen;
	// The check doubles as the sampler: it records each shot's colours before telling whether blue
	// has fully arrived.
	QImage image = GrabUntil([&](const QImage &shot) {
		QColor c =
		    CanvasPixelAt(main->MainView().GetPlacement(), shot, cx / 2.0f, cy / 2.0f);
		VEKSource tr(vek_get_output_source(0), VEKTakeRef());
		seen += std::to_string(c.red()) + "/" + std::to_string(c.blue()) + " at " +
			std::to_string(vek_transition_get_time(tr)) + ", ";
		// lastRed holds the lowest red so far, not the previous one, so a slow climb is caught
		// too. After a low of 120, 150 passes as noise, but 180 is 60 above and counts as rising.
		if (c.red() > lastRed + 40)
			rising = true;
		lastRed = std::min(lastRed, c.red());
		// Both channels must be clearly present: 128/127 is a mix, 230/25 is not.
		if (c.red() > 40 && c.blue() > 40)
			mixed = true;
		return isB(shot);
	});
	EXPECT_TRUE(isB(image));
	EXPECT_TRUE(mixed) << seen;
	EXPECT_FALSE(rising) << seen;

	/* With the cut, the next picture is the other scene whole. */
	SelectTransition(main, vek_source_get_display_name("cut_transition"));
	bool cutMixed = false;
	main->ui->scenes->setCurrentRow(RowOfScene(main, "Red"));
	image = GrabUntil([&](const QImage &shot) {
		QColor c =
		    CanvasPixelAt(main->MainView().GetPlacement(), shot, cx / 2.0f, cy / 2.0f);
		if (c.red() > 40 && c.blue() > 40)
			cutMixed = true;
		return isA(shot);
	});
	EXPECT_TRUE(isA(image));
	EXPECT_FALSE(cutMixed);

	// Puts back the fade and a short duration, so that the 8 second fade doesn't carry over to
	// later switches.
	SelectTransition(main, vek_source_get_display_name("fade_transition"));
	main->ui->transitionDuration->setValue(300);
	main->ui->scenes->setCurrentRow(0);
	RemoveRedAndBlue();
}

/* The entry of the override menu that is ticked. */
QString TickedOverride(QMenu *menu)
{
	// Entries that stand for a choice carry the transition_index property, "None" included; other
	// actions in the menu are passed over. The result is empty when no choice is ticked.
	for (QAction *action : menu->actions())
		if (action->property("transition_index").isValid() && action->isChecked())
			return action->text();
	return QString();
}

TEST_F(MainWindowTest, SceneOverrideTransitionIsUsedOnSwitchAndSavedWithTheCollection)
{
	const QString cut = vek_source_get_display_name("cut_transition");
	const QString fade = vek_source_get_display_name("fade_transition");
	MakeRedAndBlue();
	SelectTransition(main, cut);
	// The menu edits the override of the current scene, so Blue has to be selected before it is
	// built.
	main->ui->scenes->setCurrentRow(RowOfScene(main, "Blue"));

	std::unique_ptr<QMenu> menu(main->TransitionChoices().CreatePerSceneTransitionMenu());
	EXPECT_EQ(menu->title(), QTStr("TransitionOverride"));
	EXPECT_EQ(TickedOverride(menu.get()), QTStr("None"));
	EXPECT_EQ(menu->findChild<QSpinBox *>()->value(), 300);
	QAction *fadeEntry = nullptr;
	for (QAction *action : menu->actions())
		if (action->text() == fade)
			fadeEntry = action;
	// Stops here if the fade is not offered, as the next line would use a null pointer.
	ASSERT_NE(fadeEntry, nullptr);
	fadeEntry->trigger();
	menu->findChild<QSpinBox *>()->setValue(450);

	/* Into Blue the fade plays instead of the list's cut, which is back
	 * once it stopped. */
	main->ui->scenes->setCurrentRow(RowOfScene(main, "Red"));
	// Blue was already current, so the detour through Red is what makes this a real switch.
	main->ui->scenes->setCurrentRow(RowOfScene(main, "Blue"));
	// Read straight after the switch, while the 450 ms fade still holds the output.
	VEKSource playing(vek_get_output_source(0), VEKTakeRef());
	EXPECT_EQ(playing, main->Transitions().FindTransition(QT_TO_UTF8(fade)));
	// Waiting runs the event loop, and the output source is fetched anew each round because the
	// cut replaces the fade there.
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] {
		    VEKSource now(vek_get_output_source(0), VEKTakeRef());
		    return now == main->Transitions().FindTransition(QT_TO_UTF8(cut));
	    },
	    10000));
	// The override borrowed the output only; the user's choice in the list was never changed.
	EXPECT_EQ(main->ui->transitions->currentText(), cut);

	main->SaveProjectNow();
	main->Load((dir->path / "cfg/Devud/basic/scenes/Untitled.json").c_str());
	// Delivers what loading has queued before the scenes and transitions are looked up.
	QCoreApplication::sendPostedEvents();
	// Looked up by name again, since loading builds the collection anew from the file.
	VEKSource blue(vek_get_source_by_name("Blue"), VEKTakeRef());
	ASSERT_TRUE(blue);
	EXPECT_EQ(main->Transitions().GetOverrideTransition(blue),
		  main->Transitions().FindTransition(QT_TO_UTF8(fade)));
	main->ui->scenes->setCurrentRow(RowOfScene(main, "Blue"));
	// The first menu was built before the reload; a new one shows what was read back, both the
	// ticked fade and its 450 ms.
	menu.reset(main->TransitionChoices().CreatePerSceneTransitionMenu());
	EXPECT_EQ(TickedOverride(menu.get()), fade);
	EXPECT_EQ(menu->findChild<QSpinBox *>()->value(), 450);

	SelectTransition(main, fade);
	main->ui->scenes->setCurrentRow(0);
	RemoveRedAndBlue();
}

} // namespace
