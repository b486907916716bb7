/* The advanced audio properties on the running main window: rows of media
 * sources that read and write the core with undo entries, and the dialog's
 * order, listing modes, icons and units. */

#include "collection_writes.hpp"
#include "main_window_fixture.hpp"
#include "scene_helpers.hpp"

#include "dialogs/advanced-audio.hpp"
#include "main-window/main-window-form.hpp"
#include "vek-app.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace
{

// Keeps a reference to each source and scene item a test makes, so TearDown can take them out of
// the core again. The tests either open the real dialog or build a single row by hand on the
// running main window.
struct AdvAudioTest : MainWindowTest {
	std::vector<VEKSource> made;
	std::vector<VEKSceneItem> shown;

	void SetUp() override
	{
		MainWindowTest::SetUp();
		// Starts from an empty undo stack, since the tests compare absolute counts.
		main->Undo().clear();
	}

	// Undoes a test from the outside in: first the dialog, then the scene items, then the sources
	// they show, and last the undo entries and the volume unit.
	void TearDown() override
	{
		if (main->Dialogs().AdvancedAudio())
			main->Dialogs().AdvancedAudio()->close();
		// The dialog may go only after close() has returned, so events are processed until the
		// window no longer reports one, for at most five seconds.
		QTest::qWaitFor([] { return !main->Dialogs().AdvancedAudio(); }, 5000);
		for (VEKSceneItem &item : shown)
			vek_sceneitem_remove(item);
		shown.clear();
		for (VEKSource &source : made)
			vek_source_remove(source);
		made.clear();
		main->Undo().clear();
		// Ticking "usePercent" stores 1 here, which a later dialog would open with.
		config_set_int(App()->GlobalConfig(), "BasicWindow", "AdvAudioVolumeType", 0);
	}

	// The new source's reference passes to made without a second one being added. The returned
	// pointer is borrowed and is good for as long as made holds the source.
	vek_source_t *Make(const char *name, const char *id = "ffmpeg_source")
	{
		made.emplace_back(vek_source_create(id, name, nullptr, nullptr), VEKTakeRef());
		return made.back();
	}

	/* One block of silence in layout, as a capture source outputs it. */
	static void Feed(vek_source_t *source, speaker_layout layout)
	{
		// One block serves all channels, as they are equally silent. Its length must match the
		// frames given below.
		static const float silence[1024] = {};
		// Zeroed first, so the planes beyond the layout's channels stay null: 5.1 fills six, mono
		// only one.
		struct vek_source_audio audio = {};
		for (size_t ch = 0; ch < get_audio_channels(layout); ch++)
			audio.data[ch] = reinterpret_cast<const uint8_t *>(silence);
		audio.frames = 1024;
		audio.speakers = layout;
		audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
		audio.samples_per_sec = 48000;
		audio.timestamp = os_gettime_ns();
		vek_source_output_audio(source, &audio);
	}

	/* Through the mixer dock's toolbar button, as the operator opens it. */
	static VEKBasicAdvAudio *OpenFromMixer()
	{
		// Null when the toolbar has no widget for the action; the caller then gets null instead of
		// a dialog.
		QWidget *button =
		    main->ui->mixerToolbar->widgetForAction(main->ui->actionMixerToolbarAdvAudio);
		if (!button)
			return nullptr;
		QTest::mouseClick(button, Qt::LeftButton);
		return main->Dialogs().AdvancedAudio();
	}

	/* In the current scene, so the source is active. */
	vek_source_t *MakeActive(const char *name)
	{
		// Being in the current scene is what activates the source, and that may take a moment,
		// hence the wait. The item is kept in shown so that a test or TearDown can remove it.
		vek_source_t *source = Make(name);
		shown.emplace_back(vek_scene_add(main->GetCurrentScene(), source));
		QTest::qWaitFor([source] { return vek_source_active(source); }, 5000);
		return source;
	}

	// Triggers the menu action and returns the dialog the window then holds, whether it was just
	// made or already open.
	static VEKBasicAdvAudio *Open()
	{
		main->ui->actionAdvAudioProperties->trigger();
		return main->Dialogs().AdvancedAudio();
	}

	// Compares the source itself and not its name, so it still holds after a rename.
	bool Ours(vek_source_t *source) const
	{
		return std::any_of(made.begin(), made.end(),
				   [source](const VEKSource &s) { return s == source; });
	}

	/* The names of this test's rows in the dialog's order; sources of
	 * other suites may be listed too. */
	QStringList RowNames(VEKBasicAdvAudio *dialog) const
	{
		QStringList names;
		for (VEKAdvAudioCtrl *row : dialog->Rows())
			if (Ours(row->GetSource()))
				names << vek_source_get_name(row->GetSource());
		return names;
	}

	/* The same, top to bottom as the grid shows them. */
	QStringList GridNames(VEKBasicAdvAudio *dialog) const
	{
		QStringList names;
		QGridLayout *grid = dialog->Grid();
		// Row 0 is left out, and column 1 has the name labels. rowCount may include rows without
		// widgets, so empty cells are skipped.
		for (int row = 1; row < grid->rowCount(); row++) {
			QLayoutItem *item = grid->itemAtPosition(row, 1);
			if (!item || !item->widget())
				continue;
			// The grid knows only widgets, so the label is traced back to its control to find the
			// source.
			for (VEKAdvAudioCtrl *control : dialog->Rows())
				if (control->NameLabel() == item->widget() &&
				    Ours(control->GetSource()))
					names << vek_source_get_name(control->GetSource());
		}
		return names;
	}

	// Null while the source has no row, which lets tests wait for a row to appear.
	VEKAdvAudioCtrl *RowOf(VEKBasicAdvAudio *dialog, vek_source_t *source) const
	{
		for (VEKAdvAudioCtrl *row : dialog->Rows())
			if (row->GetSource() == source)
				return row;
		return nullptr;
	}
};

TEST_F(AdvAudioTest, VolumeOpensTruncatedAndFollowsRounded)
{
	vek_source_t *source = MakeActive("volume");
	vek_source_set_volume(source, 0.579f);
	// This row stands alone, with no dialog around it. It shows 0.579 as 57 at creation, where the
	// fraction is cut off.
	VEKAdvAudioCtrl row(nullptr, source, {.program = main});
	EXPECT_EQ(row.PercentBox()->value(), 57);
	// The same volume is set again just to make the core report it. The report arrives through the
	// event loop, and the row then rounds 57.9 to 58.
	vek_source_set_volume(source, 0.579f);
	QTest::qWait(0);
	EXPECT_EQ(row.PercentBox()->value(), 58);
	// Changes that come from the core are only displayed; they add no undo entry.
	EXPECT_EQ(main->Undo().undo_count(), 0u);

	// This far down the scale the box stands for silence: the stored volume is exactly 0 and the
	// text is "-inf dB".
	row.VolumeBox()->setValue(-96.1);
	EXPECT_EQ(vek_source_get_volume(source), 0.0f);
	EXPECT_EQ(row.VolumeBox()->text(), "-inf dB");
	EXPECT_EQ(main->Undo().undo_count(), 1u);
	main->Undo().undo();
	EXPECT_NEAR(vek_source_get_volume(source), 0.579f, 1e-6);

	/* After a rename the entry finds no source of its name. */
	main->Undo().redo();
	// The entry looks for "volume", which no longer exists, so the undo below must leave the 0.25
	// alone.
	vek_source_set_name(source, "volume renamed");
	vek_source_set_volume(source, 0.25f);
	main->Undo().undo();
	EXPECT_FLOAT_EQ(vek_source_get_volume(source), 0.25f);
}

TEST_F(AdvAudioTest, BalanceSnapsToTheCentreAndResetsOnDoubleClick)
{
	vek_source_t *source = MakeActive("balance");
	VEKAdvAudioCtrl row(nullptr, source, {.program = main});
	// Slider values from 41 to 59 snap to the centre; 40 and 60 lie just outside and are kept as
	// 0.4 and 0.6.
	struct Case {
		int slider;
		float stored;
		int shown;
	} cases[] = {{41, 0.5f, 50}, {59, 0.5f, 50}, {40, 0.4f, 40}, {60, 0.6f, 60}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.slider);
		row.Balance()->setValue(c.slider);
		// The slider is corrected only when the stored balance comes back through the event loop.
		QTest::qWait(0);
		EXPECT_FLOAT_EQ(vek_source_get_balance_value(source), c.stored);
		EXPECT_EQ(row.Balance()->value(), c.shown);
	}

	// Moves the balance off the centre from the core's side, so that the double click has
	// something to reset.
	vek_source_set_balance_value(source, 0.3f);
	QTest::qWait(0);
	ASSERT_EQ(row.Balance()->value(), 30);
	main->Undo().clear();
	emit row.Balance()->doubleClicked();
	EXPECT_FLOAT_EQ(vek_source_get_balance_value(source), 0.5f);
	EXPECT_EQ(main->Undo().undo_count(), 1u);
	main->Undo().clear();
	// Already at 0.5, so a second double click changes nothing and adds no entry.
	emit row.Balance()->doubleClicked();
	EXPECT_EQ(main->Undo().undo_count(), 0u);
}

TEST_F(AdvAudioTest, UnchangedSyncOrMonoPushesNothingAndSyncHasLimits)
{
	vek_source_t *source = MakeActive("sync");
	// The core counts in nanoseconds and the box in milliseconds, hence the factor of a million.
	vek_source_set_sync_offset(source, 120 * 1000000LL);
	vek_source_set_flags(source, VEK_SOURCE_FLAG_FORCE_MONO);
	VEKAdvAudioCtrl row(nullptr, source, {.program = main});
	// The slots are called directly with the values the source already has, because a widget sends
	// no signal when its value stays the same.
	row.syncOffsetChanged(120);
	row.downmixMonoChanged(true);
	EXPECT_EQ(main->Undo().undo_count(), 0u);

	// Out of range input is held at the limits: -5000 is stored as -950 ms and 50000 as 20000 ms.
	row.SyncBox()->setValue(-5000);
	EXPECT_EQ(vek_source_get_sync_offset(source), -950 * 1000000LL);
	row.SyncBox()->setValue(50000);
	EXPECT_EQ(vek_source_get_sync_offset(source), 20000 * 1000000LL);

	main->Undo().clear();
	// The flag was set above, so this click clears it and the undo sets it again.
	row.MonoBox()->click();
	EXPECT_FALSE(vek_source_get_flags(source) & VEK_SOURCE_FLAG_FORCE_MONO);
	EXPECT_EQ(main->Undo().undo_count(), 1u);
	main->Undo().undo();
	EXPECT_TRUE(vek_source_get_flags(source) & VEK_SOURCE_FLAG_FORCE_MONO);
	// The check box follows the undone flag only once events have run.
	QTest::qWait(0);
	EXPECT_TRUE(row.MonoBox()->isChecked());
}

TEST_F(AdvAudioTest, MonoChannelSetupDisablesTheSlider)
{
	vek_source_t *source = MakeActive("channels");
	config_t *profile = main->GetProfileConfig();
	// Copied into a string, because the entry it was read from is overwritten on the next line.
	std::string previous = config_get_string(profile, "Audio", "ChannelSetup");
	config_set_string(profile, "Audio", "ChannelSetup", "Mono");
	{
		// The row reads the channel setup when it is built, so each setting needs a row of its
		// own.
		VEKAdvAudioCtrl row(nullptr, source, {.program = main});
		// isEnabledTo leaves out the container's own state, so this tests the slider's setting
		// even if the source's layout has disabled the whole group.
		EXPECT_FALSE(row.Balance()->isEnabledTo(row.BalanceContainer()));
	}
	config_set_string(profile, "Audio", "ChannelSetup", previous.c_str());
	VEKAdvAudioCtrl row(nullptr, source, {.program = main});
	EXPECT_TRUE(row.Balance()->isEnabledTo(row.BalanceContainer()));
	EXPECT_EQ(row.BalanceContainer()->isEnabled(),
		  vek_source_get_speaker_layout(source) == SPEAKERS_STEREO);
}

TEST_F(AdvAudioTest, RowsSortByLocaleAndFollowActivation)
{
	MakeActive("B");
	MakeActive("a");
	VEKBasicAdvAudio *dialog = Open();
	ASSERT_NE(dialog, nullptr);
	// A plain byte comparison would put "B" before "a"; the locale's order does not.
	EXPECT_EQ(RowNames(dialog), QStringList({"a", "B"}));

	vek_source_t *later = MakeActive("Ab");
	// The open dialog adds the row by itself when the source becomes active.
	ASSERT_TRUE(QTest::qWaitFor([&] { return RowNames(dialog).size() == 3; }, 5000));
	EXPECT_EQ(RowNames(dialog), QStringList({"a", "Ab", "B"}));
	EXPECT_EQ(GridNames(dialog), QStringList({"a", "Ab", "B"}));

	/* A rename keeps the row's place and shows the cut name. */
	QString longName(100, 'z');
	vek_source_set_name(later, longName.toUtf8().constData());
	QTest::qWait(0);
	EXPECT_EQ(RowNames(dialog), QStringList({"a", longName, "B"}));
	EXPECT_EQ(RowOf(dialog, later)->NameLabel()->toolTip(), longName);
	// Of the 100 letters the label shows 80 and three dots, while the tooltip above has them all.
	EXPECT_EQ(RowOf(dialog, later)->NameLabel()->text(), QString(80, 'z') + "...");

	// Out of the scene the source is inactive and loses its row, but made keeps it alive, so it
	// can be listed again below.
	vek_sceneitem_remove(shown[0]); /* B */
	// Taken off the list, so TearDown does not remove the item a second time.
	shown.erase(shown.begin());
	QTest::qWaitFor([&] { return RowNames(dialog).size() == 2; }, 5000);
	EXPECT_EQ(RowNames(dialog), QStringList({"a", longName}));

	vek_source_t *inactive = Make("c inactive");
	auto *activeOnly = dialog->findChild<QCheckBox *>("activeOnly");
	activeOnly->setChecked(false);
	/* The renamed row keeps the place of its name at creation. */
	EXPECT_EQ(RowNames(dialog), QStringList({"a", longName, "B", "c inactive"}));
	activeOnly->setChecked(true);
	EXPECT_EQ(RowNames(dialog), QStringList({"a", longName}));
	(void)inactive;

	/* The menu action raises the open dialog. */
	EXPECT_EQ(Open(), dialog);
}

TEST_F(AdvAudioTest, IconsAndPercentApplyToRowsAddedLater)
{
	vek_source_t *first = MakeActive("first");
	VEKBasicAdvAudio *dialog = Open();
	dialog->SetIconsVisible(false);
	QTest::qWait(0);
	EXPECT_FALSE(RowOf(dialog, first)->IconLabel()->isVisible());

	auto *usePercent = dialog->findChild<QCheckBox *>("usePercent");
	usePercent->setChecked(true);
	EXPECT_EQ(config_get_int(App()->GlobalConfig(), "BasicWindow", "AdvAudioVolumeType"), 1);
	EXPECT_EQ(RowOf(dialog, first)->VolumeStack()->currentIndex(), 1);

	vek_source_t *secondSource = MakeActive("second");
	ASSERT_TRUE(
	    QTest::qWaitFor([&] { return RowOf(dialog, secondSource) != nullptr; }, 5000));
	VEKAdvAudioCtrl *second = RowOf(dialog, secondSource);
	// The percent unit carries over to a row added on activation, but its icon is expected to show
	// although icons were switched off.
	EXPECT_TRUE(QTest::qWaitFor([&] { return second->IconLabel()->isVisible(); }, 5000));
	EXPECT_EQ(second->VolumeStack()->currentIndex(), 1);

	// Changing the listing mode brings the icon setting to every row.
	dialog->findChild<QCheckBox *>("activeOnly")->setChecked(false);
	for (VEKAdvAudioCtrl *row : dialog->Rows())
		EXPECT_FALSE(row->IconLabel()->isVisible());
}

/* The balance needs two channels to pan between: a mono or a surround
 * source gets its balance group disabled, a stereo one keeps it. */
TEST_F(AdvAudioTest, OnlyStereoSourcesGetABalanceGroup)
{
	struct Case {
		const char *name;
		speaker_layout layout;
		bool enabled;
	} cases[] = {{"fed mono", SPEAKERS_MONO, false},
		     {"fed stereo", SPEAKERS_STEREO, true},
		     {"fed surround", SPEAKERS_5POINT1, false}};
	for (const Case &c : cases) {
		// These sources are in no scene. Each gets its layout from the audio fed to it, which is
		// confirmed before the dialog opens.
		vek_source_t *source = Make(c.name, TestAudioKind());
		Feed(source, c.layout);
		ASSERT_EQ(vek_source_get_speaker_layout(source), c.layout) << c.name;
	}

	VEKBasicAdvAudio *dialog = OpenFromMixer();
	ASSERT_NE(dialog, nullptr);
	auto *activeOnly = dialog->findChild<QCheckBox *>("activeOnly");
	// Inactive sources are listed only with this box unticked.
	QTest::mouseClick(activeOnly, Qt::LeftButton);
	ASSERT_FALSE(activeOnly->isChecked());
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The lookup returns a reference of its own, which the holder releases at the end of each
		// round.
		VEKSource source(vek_get_source_by_name(c.name), VEKTakeRef());
		VEKAdvAudioCtrl *row = RowOf(dialog, source);
		ASSERT_NE(row, nullptr);
		EXPECT_EQ(row->BalanceContainer()->isEnabled(), c.enabled);
		// Qt counts a widget as disabled when its parent is, so the slider follows its group.
		EXPECT_EQ(row->Balance()->isEnabled(), c.enabled);
	}
}

TEST_F(AdvAudioTest, ClosingSavesTheCollectionOnce)
{
	MakeActive("saved");
	VEKBasicAdvAudio *dialog = OpenFromMixer();
	ASSERT_NE(dialog, nullptr);
	CollectionWrites writes(CollectionsFolder(dir->path), CurrentCollectionFile());
	// Runs and discards the saves still queued from the setup, so that the count below covers the
	// closing alone.
	RunQueuedSaves();
	writes.Take();

	// Becomes null when the dialog is destroyed, which the plain pointer could not show.
	QPointer<VEKBasicAdvAudio> closing = dialog;
	QTest::mouseClick(dialog->findChild<QPushButton *>("closeButton"), Qt::LeftButton);
	ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000));
	RunQueuedSaves();
	EXPECT_EQ(writes.Take(), 1);
}

} // namespace
