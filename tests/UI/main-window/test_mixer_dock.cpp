/* The mixer dock on the running main window: strips follow the core's
 * activation signals, one per source, sorted by name; the strip and area
 * menus hide, lock, rename, copy filters and switch the layout. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "scene_helpers.hpp"
#include "dialogs/advanced-audio.hpp"
#include "dialogs/filters-dialog.hpp"
#include "widgets/volume-control.hpp"

#include <QDockWidget>
#include <QMenu>
#include <QStackedWidget>

#include <atomic>

namespace
{

bool PrivateBool(vek_source_t *source, const char *key)
{
	VEKData settings(vek_source_get_private_settings(source), VEKTakeRef());
	return vek_data_get_bool(settings, key);
}

// The change goes straight into the settings object the source holds, so nothing has to be written
// back; a later PrivateBool on the same source reads it.
void SetPrivateBool(vek_source_t *source, const char *key, bool value)
{
	VEKData settings(vek_source_get_private_settings(source), VEKTakeRef());
	vek_data_set_bool(settings, key, value);
}

/* An audio source of the test kind, outside any scene; active while the
 * test says so, removed at the end. */
struct DockAudio {
	// The constructor's own reference, given back in the destructor after the removal.
	vek_source_t *source;
	// Activations not yet paired with a vek_source_dec_active; the destructor gives back what a
	// test left open.
	int active = 0;
	/* Whether the graphics thread's tick has seen it active: it raises the
	 * activation signals only for a change it sees. */
	std::atomic<bool> seenActive{false};
	VEKSignal activated, deactivated;

	// The handlers are connected before anyone can activate the source, so its first activation is
	// seen. They get this as their parameter, so the object has to stay where it was built.
	explicit DockAudio(const char *name)
	{
		source = vek_source_create(TestAudioKind(), name, nullptr, nullptr);
		signal_handler_t *handler = vek_source_get_signal_handler(source);
		activated.Connect(handler, "activate", Seen<true>, this);
		deactivated.Connect(handler, "deactivate", Seen<false>, this);
	}
	// The handlers go first, because giving back the activations may still raise a signal and it
	// would arrive at an object being destroyed. The source is released last, as the calls before
	// it use the pointer.
	~DockAudio()
	{
		activated.Disconnect();
		deactivated.Disconnect();
		// With active at 2 the loop runs twice and leaves -1; at 0 it does not run.
		while (active-- > 0)
			vek_source_dec_active(source);
		vek_source_remove(source);
		vek_source_release(source);
	}
	// One handler for both signals: the template argument fixed at the connection says which one
	// came. The flag is atomic since the graphics thread may write it while the test polls it.
	template<bool value> static void Seen(void *param, calldata_t *)
	{
		static_cast<DockAudio *>(param)->seenActive = value;
	}
	// Returns before the core's tick has noticed, so a caller waits with Settle or StripsBecome
	// before it reads the strips.
	void Activate()
	{
		active++;
		vek_source_inc_active(source);
	}
	/* Once the core has raised the activation, as a source shown for a
	 * frame or more would be: an activation that no tick saw ends without
	 * any signal, so nothing would take a strip made meanwhile away. */
	void Deactivate()
	{
		// A timeout is reported, but the activation is given back all the same, so the count stays
		// balanced for the destructor.
		EXPECT_TRUE(QTest::qWaitFor([this] { return seenActive.load(); }, 10000))
		    << vek_source_get_name(source) << " never seen active";
		active--;
		vek_source_dec_active(source);
	}
};

/* The strips as the mixer shows them, in its layout's order; a list of the
 * window's that differs from it is appended. */
QStringList StripNames(VEKBasic *main)
{
	// Read at each call, so the names come from the layout in use even after a test has switched
	// it.
	const bool vertical =
	    config_get_bool(App()->GlobalConfig(), "BasicWindow", "VerticalVolControl");
	QBoxLayout *layout = vertical ? static_cast<QBoxLayout *>(main->ui->vVolControlLayout)
				      : static_cast<QBoxLayout *>(main->ui->hVolControlLayout);
	QStringList shown, listed;
	// Layout items without a widget, such as spacers, give null to the cast and are skipped.
	for (int i = 0; i < layout->count(); i++)
		if (auto *strip = qobject_cast<VolControl *>(layout->itemAt(i)->widget()))
			shown << strip->objectName();
	for (VolControl *strip : main->Mixer().MixerStrips())
		listed << strip->objectName();
	// The extra entry makes any comparison fail when the two orders differ: shown A, B with listed
	// B, A gives three entries, A, B and "(listed: B, A)".
	if (listed != shown)
		shown << "(listed: " + listed.join(", ") + ")";
	return shown;
}

/* The strips reach want once the activations queued from the core's
 * threads have arrived; bounded. */
::testing::AssertionResult StripsBecome(VEKBasic *main, const QStringList &want)
{
	// The wait processes events while it polls, so queued strips can arrive during it. It returns
	// at once if the list already matches.
	if (QTest::qWaitFor([&] { return StripNames(main) == want; }, 10000))
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure()
	       << "strips: " << StripNames(main).join(", ").toStdString() << ", want "
	       << want.join(", ").toStdString();
}

/* Delivers what the core's signals queued. */
void Settle()
{
	// Several rounds, as a delivered event may post another. The pause matters where the strips
	// should stay unchanged: StripsBecome would accept the old list before a wrong strip had time
	// to arrive.
	for (int i = 0; i < 3; i++) {
		QCoreApplication::sendPostedEvents();
		QTest::qWait(20);
	}
}

TEST_F(MainWindowTest, MixerStripsSortedOnePerSourceOnlyWhenActiveAndShown)
{
	/* By code point "Zed" comes first. */
	DockAudio zed("Zed"), apple("apple"), twice("Twice"), hidden("Hidden");
	// These two are active without audio and not active at all, which "UnhideAll" treats
	// differently below.
	DockAudio quiet("Quiet"), idle("Idle");
	zed.Activate();
	Settle();
	apple.Activate();
	Settle();
	EXPECT_TRUE(StripsBecome(main, QStringList({"apple", "Zed"})));

	/* Both activation signals of one source queued together. */
	vek_source_set_audio_active(twice.source, false);
	// Audio is off as the source goes active and comes on before any event is delivered, so two
	// reasons to add a strip wait together. The expected list holds "Twice" a single time.
	twice.Activate();
	vek_source_set_audio_active(twice.source, true);
	Settle();
	EXPECT_TRUE(StripsBecome(main, QStringList({"apple", "Twice", "Zed"})));
	twice.Deactivate();
	Settle();
	EXPECT_TRUE(StripsBecome(main, QStringList({"apple", "Zed"})));

	// Set before the activation, so the mixer finds the flag already there when the signal
	// arrives.
	for (DockAudio *a : {&hidden, &quiet, &idle})
		SetPrivateBool(a->source, "mixer_hidden", true);
	hidden.Activate();
	quiet.Activate();
	vek_source_set_audio_active(quiet.source, false);
	Settle();
	EXPECT_TRUE(StripsBecome(main, QStringList({"apple", "Zed"})));

	// The pick is armed before the menu opens, since it has to answer while the call is still
	// running. Afterwards "Hidden" has a strip, "Quiet" has lost its flag but gets no strip
	// without audio, and the inactive "Idle" keeps its flag.
	MenuPick pick(QTStr("UnhideAll"));
	main->Mixer().StackedMixerAreaContextMenuRequested();
	EXPECT_EQ(pick.picked, 1);
	EXPECT_TRUE(StripsBecome(main, QStringList({"apple", "Hidden", "Zed"})));
	EXPECT_FALSE(PrivateBool(quiet.source, "mixer_hidden"));
	EXPECT_TRUE(PrivateBool(idle.source, "mixer_hidden"));
	// Twice and Idle are left out: neither is active now, so Deactivate would wait out its ten
	// seconds and fail.
	for (DockAudio *a : {&zed, &apple, &hidden, &quiet})
		a->Deactivate();
	EXPECT_TRUE(StripsBecome(main, QStringList()));
}

TEST_F(MainWindowTest, MixerHideWaitsForTheMenuAndVerticalLayoutRebuildsInOrder)
{
	// Created and activated in reverse order, so "Mix A" in front can come from sorting and not
	// from arrival.
	DockAudio b("Mix B"), a("Mix A");
	b.Activate();
	a.Activate();
	Settle();
	ASSERT_TRUE(StripsBecome(main, QStringList({"Mix A", "Mix B"})));
	const bool wasVertical =
	    config_get_bool(App()->GlobalConfig(), "BasicWindow", "VerticalVolControl");

	{
		MenuPick pick(QTStr("VerticalLayout"));
		main->Mixer().MixerStrips().back()->GetConfigButton()->click();
		EXPECT_EQ(pick.picked, 1);
	}
	// Derived from the layout found at the start, so the checks hold whichever one was configured.
	const bool vertical = !wasVertical;
	EXPECT_EQ(config_get_bool(App()->GlobalConfig(), "BasicWindow", "VerticalVolControl"),
		  vertical);
	EXPECT_EQ(main->ui->stackedMixerArea->currentIndex(), vertical ? 1 : 0);
	EXPECT_EQ(main->ui->stackedMixerArea->minimumSize(),
		  vertical ? QSize(180, 220) : QSize(220, 0));
	ASSERT_TRUE(StripsBecome(main, QStringList({"Mix A", "Mix B"})));
	QBoxLayout *layout = vertical ? static_cast<QBoxLayout *>(main->ui->vVolControlLayout)
				      : static_cast<QBoxLayout *>(main->ui->hVolControlLayout);
	// The strips are fetched anew after the switch, and their places in the new layout are
	// compared with their places in the list.
	EXPECT_EQ(layout->indexOf(main->Mixer().MixerStrips()[0]), 0);
	EXPECT_EQ(layout->indexOf(main->Mixer().MixerStrips()[1]), 1);

	/* "Filters" opens the strip's own source; the last entry the
	 * advanced audio dialog. */
	{
		MenuPick pick(QTStr("Filters"));
		main->Mixer().MixerStrips().back()->GetConfigButton()->click();
		EXPECT_EQ(pick.picked, 1);
	}
	ASSERT_TRUE(main->Dialogs().Filters());
	// The last strip in sorted order is "Mix B", so the dialog has to show that source.
	EXPECT_EQ(main->Dialogs().Filters()->GetSource(), b.source);
	main->Dialogs().Filters()->close();
	{
		MenuPick pick(QTStr("Basic.MainMenu.Edit.AdvAudio"));
		main->Mixer().MixerStrips().back()->GetConfigButton()->click();
		EXPECT_EQ(pick.picked, 1);
	}
	ASSERT_TRUE(main->Dialogs().AdvancedAudio());
	main->Dialogs().AdvancedAudio()->close();
	// Deferred deletes are delivered here by asking for them by type, so a closed dialog waiting
	// for deletion is gone before the next menu opens.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

	{
		MenuPick pick(QTStr("Hide"));
		main->Mixer().MixerStrips().front()->GetConfigButton()->click();
		EXPECT_EQ(pick.picked, 1);
	}
	// Checked before Settle: the flag is set by the time the menu returns, while the strip may
	// leave once events run.
	EXPECT_TRUE(PrivateBool(a.source, "mixer_hidden"));
	Settle();
	EXPECT_TRUE(StripsBecome(main, QStringList({"Mix B"})));

	// The toolbar's menu switches back to the starting layout, so the configuration ends as it was
	// found.
	MenuPick back(QTStr("VerticalLayout"));
	main->Mixer().ShowMixerToolbarMenu();
	EXPECT_EQ(config_get_bool(App()->GlobalConfig(), "BasicWindow", "VerticalVolControl"),
		  wasVertical);
	EXPECT_EQ(main->ui->stackedMixerArea->currentIndex(), wasVertical ? 1 : 0);
}

TEST_F(MainWindowTest, MixerRenameAsksAgainUntilTheNameIsFree)
{
	DockAudio mic("Mic Strip");
	mic.Activate();
	Settle();
	ASSERT_TRUE(StripsBecome(main, QStringList({"Mic Strip"})));

	QString first, second, third;
	// Five boxes in order: a blank name is refused, the strip's own present name counts as taken,
	// and the third name passes. The pointers collect the text each prompt showed before it was
	// answered.
	ModalAnswers answers({ModalAnswers::Name("", &first), ModalAnswers::Ok(),
			      ModalAnswers::Name("Mic Strip", &second), ModalAnswers::Ok(),
			      ModalAnswers::Name("Free Strip", &third)});
	std::unique_ptr<QMenu> menu(
	    main->Mixer().CreateMixerStripMenu(main->Mixer().MixerStrips().front()));
	MenuEntry(menu.get(), "Rename")->trigger();

	EXPECT_EQ(answers.titles,
		  QStringList({QTStr("Basic.Main.MixerRename.Title"), QTStr("NoNameEntered.Title"),
			       QTStr("Basic.Main.MixerRename.Title"), QTStr("NameExists.Title"),
			       QTStr("Basic.Main.MixerRename.Title")}));
	EXPECT_EQ(answers.unexpected, 0);
	// Each prompt starts from the present name, not from the answer just refused.
	for (const QString &shown : {first, second, third})
		EXPECT_EQ(shown, "Mic Strip");
	EXPECT_STREQ(vek_source_get_name(mic.source), "Free Strip");
	// The source has its new name as soon as the trigger returns; the strip is read after the
	// queued events.
	Settle();
	EXPECT_EQ(main->Mixer().MixerStrips().front()->GetName(), "Free Strip");
}

TEST_F(MainWindowTest, MixerCopiesFiltersOntoOtherSourcesOnly)
{
	DockAudio from("Filters From"), to("Filters To");
	from.Activate();
	to.Activate();
	ASSERT_TRUE(StripsBecome(main, QStringList({"Filters From", "Filters To"})));
	VolControl *fromStrip = main->Mixer().MixerStrips()[0];
	VolControl *toStrip = main->Mixer().MixerStrips()[1];

	// A new menu is built after each change below, so its entries are judged against the state of
	// that moment.
	std::unique_ptr<QMenu> menu(main->Mixer().CreateMixerStripMenu(fromStrip));
	EXPECT_FALSE(MenuEntry(menu.get(), "Copy.Filters")->isEnabled());

	vek_source_t *gain = vek_source_create("gain_filter", "Gain", nullptr, nullptr);
	ASSERT_NE(gain, nullptr);
	vek_source_filter_add(from.source, gain);
	vek_source_release(gain);
	menu.reset(main->Mixer().CreateMixerStripMenu(fromStrip));
	ASSERT_TRUE(MenuEntry(menu.get(), "Copy.Filters")->isEnabled());
	MenuEntry(menu.get(), "Copy.Filters")->trigger();

	menu.reset(main->Mixer().CreateMixerStripMenu(fromStrip));
	ASSERT_TRUE(MenuEntry(menu.get(), "Paste.Filters")->isEnabled());
	MenuEntry(menu.get(), "Paste.Filters")->trigger();
	// Pasting onto the source the filters came from leaves one filter, not two.
	EXPECT_EQ(vek_source_filter_count(from.source), 1u);

	menu.reset(main->Mixer().CreateMixerStripMenu(toStrip));
	MenuEntry(menu.get(), "Paste.Filters")->trigger();
	ASSERT_EQ(vek_source_filter_count(to.source), 1u);
	// The copy keeps both the name and the kind of the filter.
	VEKSource copied(vek_source_get_filter_by_name(to.source, "Gain"), VEKTakeRef());
	ASSERT_TRUE(copied);
	EXPECT_STREQ(vek_source_get_id(copied), "gain_filter");
}

/* The item menu's "HideMixer" flips hiding of the selected item's source
 * at once; the area menu opens from either layout's area and from the
 * dock in the window's own menu. */
TEST_F(MainWindowTest, MixerHidesFromTheItemMenuAndOpensTheAreaMenuFromTheDock)
{
	vek_scene_t *scene = MakeScene("Mixer Hide", {});
	vek_source_t *source = vek_source_create(TestAudioKind(), "Hide Me", nullptr, nullptr);
	VEKSceneItem item(vek_scene_add(scene, source));
	// The scene's item keeps the source, so the plain pointer stays usable until the removal at
	// the end.
	vek_source_release(source);
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	// The menu is built for the first selected row, so the item has to be selected first.
	main->ui->sources->SetItemSelected(item, true);
	ASSERT_TRUE(StripsBecome(main, QStringList({"Hide Me"})));

	for (bool hide : {true, false}) {
		QMenu *menu = main->SourceMenus().CreateSourceContextMenu(
		    main->Sources().FirstSelectedSourceRow(), false);
		ASSERT_NE(MenuEntry(menu, "HideMixer"), nullptr);
		// The check mark tells the state before the trigger: in the first round hide is true, the
		// source is still shown and the entry is unchecked.
		EXPECT_EQ(MenuEntry(menu, "HideMixer")->isChecked(), !hide);
		MenuEntry(menu, "HideMixer")->trigger();
		EXPECT_EQ(PrivateBool(source, "mixer_hidden"), hide);
		EXPECT_TRUE(StripsBecome(main, hide ? QStringList() : QStringList({"Hide Me"})));
	}

	for (QWidget *area : {static_cast<QWidget *>(main->ui->hMixerScrollArea),
			      static_cast<QWidget *>(main->ui->vMixerScrollArea)}) {
		MenuPick pick(QTStr("UnhideAll"));
		emit area->customContextMenuRequested(QPoint());
		EXPECT_EQ(pick.picked, 1) << area->objectName().toStdString();
	}
	QDockWidget *dock = main->ui->mixerDock;
	ASSERT_TRUE(dock->isVisible());
	MenuPick pick(QTStr("UnhideAll"));
	// Two pixels below the dock's top edge at half its width, turned into the window's coordinates
	// because the window's own signal carries the position.
	emit main->customContextMenuRequested(dock->mapTo(main, QPoint(dock->width() / 2, 2)));
	EXPECT_EQ(pick.picked, 1);

	// The item's reference is dropped before its scene and source are removed.
	item = VEKSceneItem();
	RemoveSourcesNamed({"Hide Me", "Mixer Hide"});
}

/* A tone file played by the media source in the current scene: its strip
 * starts locked after the collection is saved and loaded again. */
TEST_F(MainWindowTest, MixerLockedVolumeSurvivesACollectionReload)
{
	const fs::path tone = dir->path / "mixer-tone.wav";
	const std::string make = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 '" +
				 tone.string() + "'";
	// Needs ffmpeg on the path. The quotes in the command keep a directory with spaces in one
	// argument.
	ASSERT_EQ(std::system(make.c_str()), 0);

	vek_scene_t *scene = MakeScene("Mixer Reload", {});
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_string(settings, "local_file", tone.c_str());
	// The tone lasts one second; looping keeps it playing through the waits below.
	vek_data_set_bool(settings, "looping", true);
	vek_source_t *media = vek_source_create("ffmpeg_source", "Tone", settings, nullptr);
	ASSERT_NE(media, nullptr);
	vek_scene_add(scene, media);
	vek_source_release(media);
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	ASSERT_TRUE(QTest::qWaitFor([&] { return StripNames(main).contains("Tone"); }, 20000));

	// The position in the layout serves as the index into the list, which holds as long as both
	// have the same order.
	VolControl *strip = main->Mixer().MixerStrips()[StripNames(main).indexOf("Tone")];
	std::unique_ptr<QMenu> menu(main->Mixer().CreateMixerStripMenu(strip));
	MenuEntry(menu.get(), "LockVolume")->trigger();
	EXPECT_FALSE(strip->GetSlider()->isEnabled());
	EXPECT_TRUE(strip->GetMuteBox()->isEnabled());

	// Saved first, so the file that is loaded next contains the lock.
	main->SaveProjectNow();
	const std::string file = (dir->path / "cfg/Devud/basic/scenes/Untitled.json").string();
	main->Load(file.c_str());
	ASSERT_TRUE(QTest::qWaitFor([&] { return StripNames(main).contains("Tone"); }, 20000));
	// Looked up again, since loading the collection replaces the sources and their strips.
	strip = main->Mixer().MixerStrips()[StripNames(main).indexOf("Tone")];
	EXPECT_FALSE(strip->GetSlider()->isEnabled());
	EXPECT_TRUE(PrivateBool(strip->GetSource(), "volume_locked"));

	RemoveSourcesNamed({"Tone", "Mixer Reload"});
}

} // namespace
