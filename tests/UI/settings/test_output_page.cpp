/* The Output page in both modes, its FFmpeg output and the Advanced page,
 * over the running main window: what loads, what the rules show and what OK
 * writes for the output handler. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"

#include "settings/settings-dialog.hpp"
#include "settings/advanced-page.hpp"
#include "settings/output-page.hpp"
#include "widgets/properties-view.hpp"
#include "ui_VEKBasicSettings.h"

#include <QDialogButtonBox>
#include <QStandardItemModel>

#include <fstream>
#include <functional>

namespace
{

/* A video encoder kind that only lists: the dialog reads its defaults and
 * flags, never encodes with it. */
void RegisterListedEncoder(const char *id, uint32_t caps)
{
	// Zeroed first, so the callbacks not set below stay null.
	vek_encoder_info info = {};
	info.id = id;
	info.type = VEK_ENCODER_VIDEO;
	info.codec = "h264";
	// The display name is the id itself, passed through type_data. The pointer is kept and not
	// copied here, so id must outlive the registration; the callers pass string literals.
	info.get_name = [](void *type) { return (const char *)type; };
	info.type_data = (void *)id;
	// Returning null means that no instance of this kind can ever be created.
	info.create = [](vek_data_t *, vek_encoder_t *) -> void * { return nullptr; };
	info.destroy = [](void *) {};
	info.encode = [](void *, encoder_frame *, encoder_packet *, bool *) { return false; };
	// The 4000 differs from the bitrates the tests store, so a view showing it must have started
	// from these defaults.
	info.get_defaults = [](vek_data_t *settings) {
		vek_data_set_int(settings, "bitrate", 4000);
		vek_data_set_string(settings, "rate_control", "CBR");
	};
	// Zero lets the kind appear in the encoder lists; VEK_ENCODER_CAP_INTERNAL keeps it out of
	// them.
	info.caps = caps;
	vek_register_encoder(&info);
}

// TearDown() removes every key below from every one of these sections, including combinations that
// no test writes.
const char *const OutputSections[] = {"SimpleOutput", "AdvOut", "Output", "Video"};
// A test that changes a further key in the profile has to add it here, or its value carries over
// into the tests that follow.
const char *const TouchedKeys[] = {"FilePath",
				   "FileNameWithoutSpace",
				   "RecFormat",
				   "VBitrate",
				   "StreamEncoder",
				   "ABitrate",
				   "UseAdvanced",
				   "Preset",
				   "x264Settings",
				   "RecQuality",
				   "RecEncoder",
				   "MuxerCustom",
				   "RecRB",
				   "RecRBTime",
				   "RecRBSize",
				   "Mode",
				   "Encoder",
				   "Rescale",
				   "RescaleRes",
				   "TrackIndex",
				   "RecType",
				   "RecFilePath",
				   "RecTracks",
				   "FLVTrack",
				   "RecSplitFileType",
				   "FFOutputToFile",
				   "FFFormat",
				   "FFFormatMimeType",
				   "FFExtension",
				   "FFVEncoder",
				   "FFVEncoderId",
				   "FFAEncoder",
				   "FFAEncoderId",
				   "FFAudioMixes",
				   "FFRescale",
				   "Track1Bitrate",
				   "Track2Bitrate",
				   "FilenameFormatting",
				   "ColorSpace",
				   "ColorRange",
				   "ColorFormat",
				   "BindIP",
				   "DelaySec",
				   "RecSplitFile",
				   "OverwriteIfExists",
				   "Reconnect",
				   "RetryDelay",
				   "SdrWhiteLevel",
				   "RecRBPrefix",
				   "DynamicBitrate"};

struct OutputPageTest : MainWindowTest {
	static config_t *profile() { return main->GetProfileConfig(); }

	// Values go in as text whatever their type: "true" is later read as a ticked box and "30" as a
	// number.
	static void Set(const char *section, const char *key, const char *value)
	{
		config_set_string(profile(), section, key, value);
	}

	static std::string Get(const char *section, const char *key)
	{
		const char *value = config_get_string(profile(), section, key);
		return value ? value : "<none>";
	}

	std::unique_ptr<VEKBasicSettings> Open()
	{
		auto dialog = std::make_unique<VEKBasicSettings>(main, main);
		dialog->show();
		return dialog;
	}

	// Clicks the real button, so the dialog's own saving path runs. Apply leaves the dialog open
	// for further steps.
	static void Press(VEKBasicSettings *d, QDialogButtonBox::StandardButton which)
	{
		d->ui->buttonBox->button(which)->click();
	}

	// Selects by item data, which does not change with the translation as the text does. If the
	// data is not listed, the ASSERT returns from here with the box unchanged while the calling
	// test goes on.
	static void Pick(QComboBox *box, const QString &data)
	{
		int index = box->findData(data);
		ASSERT_GE(index, 0) << data.toStdString();
		box->setCurrentIndex(index);
	}

	static QString Warning(VEKBasicSettings *d)
	{
		return d->Output().simpleOutRecWarning ? d->Output().simpleOutRecWarning->text()
						       : QString("<none>");
	}

	// Covers both encoder files with the backup and temporary names used while saving, six paths
	// in all. A missing path is no error for fs::remove, and an empty directory is removed as
	// well.
	static void RemoveEncoderFiles()
	{
		for (const char *name : {"streamEncoder.json", "recordEncoder.json"})
			for (const char *suffix : {"", ".bak", ".tmp"})
				fs::remove(Profile((std::string(name) + suffix).c_str()));
	}

	// The two kinds are registered once for the whole suite: one that the lists offer and one that
	// they leave out.
	static void SetUpTestSuite()
	{
		MainWindowTest::SetUpTestSuite();
		RegisterListedEncoder("listed_h264", 0);
		RegisterListedEncoder("listed_internal", VEK_ENCODER_CAP_INTERNAL);
	}

	// The keys go first and the outputs are reset afterwards, so the rebuilt handler starts from
	// the defaults and not from the finished test's values.
	void TearDown() override
	{
		for (const char *section : OutputSections)
			for (const char *key : TouchedKeys)
				config_remove_value(profile(), section, key);
		config_remove_value(profile(), "Audio", "ChannelSetup");
		config_remove_value(App()->GlobalConfig(), "Video", "Renderer");
		RemoveEncoderFiles();
		main->ResetOutputs();
		// The flag is global, and saving settings may have raised it; it must not carry over into
		// the next test.
		LaunchOptions.restart = false;
	}
};

// Takes each key through the whole round: stored text, what the widget shows, an edit, and the
// text OK writes. All keys go through a single dialog, so a widget that disturbs another one shows
// up too.
TEST_F(OutputPageTest, SimpleModeLoadsAndSavesItsKeys)
{
	// shown turns the widget's state into text, edit changes it as a user would, and saved is the
	// text expected in the profile afterwards.
	struct Row {
		const char *key, *stored;
		std::function<QString(Ui::VEKBasicSettings &)> shown;
		std::function<void(Ui::VEKBasicSettings &)> edit;
		const char *saved;
	};
	// Takes a pointer to a member of the form, not a widget, because the table is built before any
	// dialog exists. This variant reads the item data, for boxes whose text is translated.
	auto data = [](QComboBox *Ui::VEKBasicSettings::*box) {
		return
		    [box](Ui::VEKBasicSettings &f) { return (f.*box)->currentData().toString(); };
	};
	// For boxes whose visible text is itself the stored value, such as formats and bitrates.
	auto text = [](QComboBox *Ui::VEKBasicSettings::*box) {
		return [box](Ui::VEKBasicSettings &f) { return (f.*box)->currentText(); };
	};
	using U = Ui::VEKBasicSettings;
	// Every edit leads to a value other than the stored one, so a widget that is not saved is
	// noticed. The check boxes are clicked, which flips them, so their saved value depends on the
	// stored one.
	const Row rows[] = {
	    {"FilePath", "/tmp/a", [](U &f) { return f.simpleOutputPath->text(); },
	     [](U &f) { f.simpleOutputPath->setText("/tmp/b"); }, "/tmp/b"},
	    {"RecFormat", "mp4", text(&U::simpleOutRecFormat),
	     [](U &f) { f.simpleOutRecFormat->setCurrentText("mkv"); }, "mkv"},
	    {"VBitrate", "3000", [](U &f) { return f.simpleOutputVBitrate->text(); },
	     [](U &f) { f.simpleOutputVBitrate->setText("4000"); }, "4000"},
	    {"ABitrate", "128", text(&U::simpleOutputABitrate),
	     [](U &f) { f.simpleOutputABitrate->setCurrentText("192"); }, "192"},
	    {"RecQuality", "Small", data(&U::simpleOutRecQuality),
	     [](U &f) { Pick(f.simpleOutRecQuality, "HQ"); }, "HQ"},
	    {"RecEncoder", "x264_lowcpu", data(&U::simpleOutRecEncoder),
	     [](U &f) { Pick(f.simpleOutRecEncoder, "x264"); }, "x264"},
	    {"Preset", "faster", data(&U::simpleOutPreset),
	     [](U &f) { Pick(f.simpleOutPreset, "fast"); }, "fast"},
	    {"x264Settings", "keyint=60", [](U &f) { return f.simpleOutCustom->text(); },
	     [](U &f) { f.simpleOutCustom->setText("keyint=30"); }, "keyint=30"},
	    {"MuxerCustom", "a=1", [](U &f) { return f.simpleOutMuxCustom->text(); },
	     [](U &f) { f.simpleOutMuxCustom->setText("b=2"); }, "b=2"},
	    {"UseAdvanced", "true",
	     [](U &f) { return QString::number(f.simpleOutAdvanced->isChecked()); },
	     [](U &f) { f.simpleOutAdvanced->click(); }, "false"},
	    {"RecRB", "false", [](U &f) { return QString::number(f.simpleReplayBuf->isChecked()); },
	     [](U &f) { f.simpleReplayBuf->click(); }, "true"},
	    {"RecRBTime", "30", [](U &f) { return QString::number(f.simpleRBSecMax->value()); },
	     [](U &f) { f.simpleRBSecMax->setValue(40); }, "40"},
	    {"RecRBSize", "600", [](U &f) { return QString::number(f.simpleRBMegsMax->value()); },
	     [](U &f) { f.simpleRBMegsMax->setValue(700); }, "700"},
	};
	// Runs parallel to rows and must keep its order and length. Check boxes appear as numbers: the
	// stored "true" of UseAdvanced shows as "1", the "false" of RecRB as "0".
	const char *const expectedShown[] = {"/tmp/a",      "mp4",    "3000",      "128", "Small",
					     "x264_lowcpu", "faster", "keyint=60", "a=1", "1",
					     "0",           "30",     "600"};
	for (const Row &row : rows)
		Set("SimpleOutput", row.key, row.stored);

	// Opened after everything is stored, because the pages fill their widgets while the dialog is
	// being built.
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	EXPECT_EQ(f.outputMode->currentIndex(), 0);
	for (size_t i = 0; i < std::size(rows); i++)
		EXPECT_EQ(rows[i].shown(f).toStdString(), expectedShown[i]) << rows[i].key;
	// Filling the widgets must not count as an edit, or opening the dialog would be enough to mark
	// the page as changed.
	EXPECT_FALSE(d->Output().Changed());
	for (const Row &row : rows)
		row.edit(f);
	Press(d.get(), QDialogButtonBox::Ok);
	for (const Row &row : rows)
		EXPECT_EQ(Get("SimpleOutput", row.key), row.saved) << row.key;
	EXPECT_EQ(Get("Output", "Mode"), "Simple");
}

TEST_F(OutputPageTest, SimpleListsKeepWhatTheyCannotShow)
{
	/* Stereo cuts the bitrates after 320; 512, a supported rate, is no
	 * longer listed, so the selection stays on the first item. */
	Set("Audio", "ChannelSetup", "Stereo");
	Set("SimpleOutput", "ABitrate", "512");
	Set("SimpleOutput", "Preset", "medium");
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	QComboBox *rates = f.simpleOutputABitrate;
	EXPECT_EQ(rates->itemText(rates->count() - 1), "320");
	EXPECT_EQ(rates->findText("512"), -1);
	EXPECT_EQ(rates->currentIndex(), 0);

	QComboBox *preset = f.simpleOutPreset;
	// Five presets are on offer and the stored "medium" is not one of them, so it is added as a
	// sixth item at index 5 and selected.
	ASSERT_EQ(preset->count(), 6);
	EXPECT_EQ(preset->itemData(5).toString(), "medium");
	EXPECT_EQ(preset->currentIndex(), 5);
	auto *model = qobject_cast<QStandardItemModel *>(preset->model());
	// Disabled, so the old value is shown and kept but cannot be picked again after choosing
	// another.
	EXPECT_FALSE(model->item(5)->isEnabled());

	// Some edit is needed for OK to save the page. It touches a different key, to see that the
	// preset is written back as it was.
	f.simpleOutputVBitrate->setText("2000");
	Press(d.get(), QDialogButtonBox::Ok);
	EXPECT_EQ(Get("SimpleOutput", "Preset"), "medium");
	EXPECT_EQ(Get("SimpleOutput", "VBitrate"), "2000");
}

// Follows one dialog through the qualities Stream, HQ, Lossless and Small. The checks depend on
// the state left by the steps before them, so the order matters.
TEST_F(OutputPageTest, SimpleQualityRulesAndWarnings)
{
	Set("SimpleOutput", "RecQuality", "Stream");
	Set("SimpleOutput", "VBitrate", "2500");
	Set("SimpleOutput", "ABitrate", "160");
	Set("SimpleOutput", "RecRBTime", "20");
	Set("SimpleOutput", "RecFormat", "mkv");
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	// At Stream quality the recording shares the stream's encoder, so there is none to choose.
	EXPECT_TRUE(f.simpleOutRecEncoder->isHidden());
	EXPECT_FALSE(f.simpleOutRecFormat->isHidden());
	// The size limit is hidden while the bitrate is known and the size can be worked out.
	EXPECT_TRUE(f.simpleRBMegsMax->isHidden());
	// (2500 + 160) kbit/s over 20 s is 53200 kbit or 6,650,000 bytes, which is 6.3 when divided by
	// 1024 twice and is cut to 6.
	EXPECT_EQ(d->Output().simpleRBEstimate->text(),
		  QTStr("Basic.Settings.Output.ReplayBuffer.Estimate").arg(6));
	EXPECT_EQ(Warning(d.get()), QTStr("Basic.Settings.Output.Simple.Warn.CannotPause"));

	/* x264 for both outputs at another quality costs twice. */
	Pick(f.simpleOutRecQuality, "HQ");
	EXPECT_FALSE(f.simpleOutRecEncoder->isHidden());
	EXPECT_EQ(Warning(d.get()), QTStr("Basic.Settings.Output.Simple.Warn.Encoder"));
	// HQ aims at a quality and not at a bitrate, so there is nothing to calculate a size from.
	EXPECT_EQ(d->Output().simpleRBEstimate->text(),
		  QTStr("Basic.Settings.Output.ReplayBuffer.EstimateUnknown"));
	// The new warning is added below the first with a blank line between them. The mov container
	// gets the MP4 text, both here and in the caption of the remux box.
	f.simpleOutRecFormat->setCurrentText("mov");
	EXPECT_EQ(Warning(d.get()), QTStr("Basic.Settings.Output.Simple.Warn.Encoder") + "\n\n" +
					QTStr("OutputWarnings.MP4Recording"));
	EXPECT_EQ(f.autoRemux->text(), QTStr("Basic.Settings.Advanced.AutoRemux") + " " +
					   QTStr("Basic.Settings.Advanced.AutoRemux.MP4"));
	EXPECT_EQ(d->Output().simpleOutRecWarning->objectName(), "warningLabel");

	// Builds one step for ModalAnswers: given the message box that popped up, it clicks the chosen
	// button.
	auto answer = [](QMessageBox::StandardButton which) {
		return [which](QDialog *dialog) {
			qobject_cast<QMessageBox *>(dialog)->button(which)->click();
		};
	};
	{
		// Has to exist before Pick(), which does not return until the question is answered. No
		// steps left means the question was asked; unexpected counts the dialogs nobody had
		// planned for.
		ModalAnswers answers({answer(QMessageBox::Yes)});
		Pick(f.simpleOutRecQuality, "Lossless");
		EXPECT_EQ(answers.unexpected, 0);
		EXPECT_TRUE(answers.steps.empty());
	}
	// Lossless fixes the format and the encoder and rules out the replay buffer, so their widgets
	// disappear.
	EXPECT_TRUE(f.simpleOutRecEncoder->isHidden());
	EXPECT_TRUE(f.simpleOutRecFormat->isHidden());
	EXPECT_TRUE(f.simpleReplayBuf->isHidden());
	EXPECT_FALSE(f.replayBufferGroupBox->isEnabled());
	// The mov warning is gone because the chosen container no longer applies, while the encoder
	// warning stays, now in second place.
	EXPECT_EQ(Warning(d.get()), QTStr("Basic.Settings.Output.Simple.Warn.Lossless") + "\n\n" +
					QTStr("Basic.Settings.Output.Simple.Warn.Encoder"));

	// Small is neither the loaded quality nor the one chosen before Lossless, so going back to it
	// after No proves that the latest choice was remembered.
	Pick(f.simpleOutRecQuality, "Small");
	{
		ModalAnswers answers({answer(QMessageBox::No)});
		Pick(f.simpleOutRecQuality, "Lossless");
		EXPECT_TRUE(answers.steps.empty());
	}
	// The selection may be put back later from the event loop, so the test waits for it instead of
	// checking at once.
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] { return f.simpleOutRecQuality->currentData().toString() == "Small"; }, 10000));
	EXPECT_TRUE(d->Output().Changed());
}

// The two replay boxes of the General page can be used only while the replay buffer of the current
// output mode is on. Advanced mode is stored first, so that advReplayBuf is the box that decides.
TEST_F(OutputPageTest, ReplaySwitchCouplesTheGeneralBoxes)
{
	Set("Output", "Mode", "Advanced");
	config_set_bool(profile(), "AdvOut", "RecRB", false);
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	f.replayWhileStreaming->setChecked(true);
	// Called directly to bring the boxes in line with the replay buffer being off, although the
	// first of them has just been ticked.
	d->Output().UpdateAutomaticReplayBufferCheckboxes();
	EXPECT_FALSE(f.replayWhileStreaming->isEnabled());
	EXPECT_FALSE(f.keepReplayStreamStops->isEnabled());
	f.advReplayBuf->click();
	EXPECT_TRUE(f.replayWhileStreaming->isEnabled());
	EXPECT_TRUE(f.keepReplayStreamStops->isEnabled());
}

// Uses the backup file as evidence of a write: it appears only once the encoder settings have been
// saved over an existing file.
TEST_F(OutputPageTest, EncoderViewsWriteTheirFileOnlyWhenPicked)
{
	Set("Output", "Mode", "Advanced");
	Set("AdvOut", "Encoder", "vek_x264");
	fs::path file = Profile("streamEncoder.json");
	// The temporary stream is closed at the end of this statement, so the file is complete before
	// the dialog reads it.
	std::ofstream(file) << "{\"bitrate\": 1234, \"rate_control\": \"CBR\"}";
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	ASSERT_TRUE(d->Output().streamEncoderProps);
	EXPECT_EQ(vek_data_get_int(d->Output().streamEncoderProps->Settings(), "bitrate"), 1234);
	// Gives Apply something to save that has nothing to do with the encoder.
	f.advOutRecPath->setText("/tmp/untouched");
	Press(d.get(), QDialogButtonBox::Apply);
	EXPECT_FALSE(fs::exists(Profile("streamEncoder.json.bak"))) << "an untouched view";

	/* Away: the new kind starts at its defaults; back: the stored file. */
	vek_data_set_int(d->Output().streamEncoderProps->Settings(), "bitrate", 999);
	// The 4000 comes from the defaults set in RegisterListedEncoder(), not from the file's 1234.
	Pick(f.advOutEncoder, "listed_h264");
	EXPECT_EQ(vek_data_get_int(d->Output().streamEncoderProps->Settings(), "bitrate"), 4000);
	Pick(f.advOutEncoder, "vek_x264");
	// 1234 and not 999: the change made in the earlier view was dropped with that view, and the
	// file is read again.
	EXPECT_EQ(vek_data_get_int(d->Output().streamEncoderProps->Settings(), "bitrate"), 1234);
	Press(d.get(), QDialogButtonBox::Ok);
	// Having been picked, the encoder is written even though it is the same kind as before. The
	// previous file is left as .bak, and the temporary file is gone once the write has succeeded.
	EXPECT_TRUE(fs::exists(Profile("streamEncoder.json.bak")));
	EXPECT_FALSE(fs::exists(Profile("streamEncoder.json.tmp")));
	VEKData saved(vek_data_create_from_json_file(file.c_str()), VEKTakeRef());
	ASSERT_TRUE(saved);
	EXPECT_EQ(vek_data_get_int(saved, "bitrate"), 1234);
	EXPECT_EQ(Get("AdvOut", "Encoder"), "vek_x264");

	/* A write that fails says so instead of losing the settings quietly. */
	fs::create_directory(Profile("streamEncoder.json.tmp"));
	{
		// The directory created above occupies the temporary file's name, so that file cannot be
		// opened for writing and the save fails.
		auto failing = Open();
		Pick(failing->ui->advOutEncoder, "listed_h264");
		// In place before OK is pressed, since the error message blocks until it is answered.
		ModalAnswers answers({ModalAnswers::Ok()});
		Press(failing.get(), QDialogButtonBox::Ok);
		EXPECT_EQ(answers.titles, QStringList({QTStr("Basic.Settings")}));
	}
	// The directory is taken away again so that later saves can create their temporary file.
	fs::remove(Profile("streamEncoder.json.tmp"));

	/* A kind the lists leave out is put first and chosen. */
	Set("AdvOut", "Encoder", "listed_internal");
	auto hidden = Open();
	EXPECT_EQ(hidden->ui->advOutEncoder->currentIndex(), 0);
	EXPECT_EQ(hidden->ui->advOutEncoder->currentData().toString(), "listed_internal");
}

TEST_F(OutputPageTest, AdvancedTracksWarningsAndEstimates)
{
	Set("Output", "Mode", "Advanced");
	// There are six track buttons, so a stored 7 matches none and all of them stay unticked.
	Set("AdvOut", "TrackIndex", "7");
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	for (QRadioButton *b : {f.advOutTrack1, f.advOutTrack2, f.advOutTrack3, f.advOutTrack4,
				f.advOutTrack5, f.advOutTrack6})
		EXPECT_FALSE(b->isChecked());

	struct Case {
		int encoderIndex;
		const char *format;
		bool track1;
		const char *label;
		QString text;
	};
	// Index 0 shares the stream's encoder, which is why the last case warns that recording cannot
	// be paused. Without any track ticked mkv is an error, while flv is not.
	const Case cases[] = {
	    {1, "flv", false, "<none>", ""},
	    {1, "mkv", false, "errorLabel", QTStr("OutputWarnings.NoTracksSelected")},
	    {0, "mp4", true, "warningLabel",
	     QTStr("OutputWarnings.CannotPause") + "\n\n" + QTStr("OutputWarnings.MP4Recording")},
	};
	for (const Case &c : cases) {
		f.advOutRecEncoder->setCurrentIndex(c.encoderIndex);
		f.advOutRecTrack1->setChecked(c.track1);
		f.advOutRecFormat->setCurrentText(c.format);
		// Called directly so that the check also runs when none of the three widgets above changed
		// its value.
		d->Output().AdvOutRecCheckWarnings();
		QString name = d->Output().advOutRecWarning
				   ? d->Output().advOutRecWarning->objectName()
				   : "<none>";
		EXPECT_EQ(name.toStdString(), c.label) << c.format;
		if (d->Output().advOutRecWarning)
			EXPECT_EQ(d->Output().advOutRecWarning->text(), c.text) << c.format;
	}

	/* Shared encoder at CBR 6000, tracks 1 and 2 at 160, 30 s: 22 MB. */
	f.advOutRecEncoder->setCurrentIndex(0);
	// Changing these settings directly does not go through the view, so the page does not notice.
	// The widget changes that follow make it calculate again, which is why the data comes first.
	vek_data_t *stream = d->Output().streamEncoderProps->Settings();
	vek_data_set_int(stream, "bitrate", 6000);
	vek_data_set_string(stream, "rate_control", "CBR");
	f.advOutTrack1Bitrate->setCurrentText("160");
	f.advOutTrack2Bitrate->setCurrentText("160");
	f.advOutRecTrack1->setChecked(true);
	f.advOutRecTrack2->setChecked(true);
	f.advRBSecMax->setValue(30);
	// (6000 + 160 + 160) kbit/s over 30 s is 189600 kbit or 23,700,000 bytes. Divided by 1024
	// twice that is 22.6, cut to 22.
	EXPECT_EQ(d->Output().advRBEstimate->text(),
		  QTStr("Basic.Settings.Output.ReplayBuffer.Estimate").arg(22));
	EXPECT_TRUE(f.advRBMegsMax->isHidden());
	vek_data_set_string(stream, "rate_control", "CRF");
	// No widget changed this time, so the recalculation has to be asked for.
	d->Output().AdvReplayBufferChanged();
	EXPECT_EQ(d->Output().advRBEstimate->text(),
		  QTStr("Basic.Settings.Output.ReplayBuffer.EstimateUnknown"));
	// With CRF the size cannot be foreseen, so the user gets the box for limiting it.
	EXPECT_FALSE(f.advRBMegsMax->isHidden());

	/* Split rows by type; manual shows neither. */
	const struct {
		bool split;
		int type;
		bool time, size;
	} splits[] = {{false, 0, false, false},
		      {true, 0, true, false},
		      {true, 1, false, true},
		      {true, 2, false, false}};
	for (const auto &s : splits) {
		f.advOutSplitFileType->setCurrentIndex(s.type);
		f.advOutSplitFile->setChecked(s.split);
		EXPECT_EQ(!f.advOutSplitFileTime->isHidden(), s.time) << s.type;
		EXPECT_EQ(!f.advOutSplitFileSize->isHidden(), s.size) << s.type;
		// The type can be chosen only while splitting is on, whichever type is selected.
		EXPECT_EQ(f.advOutSplitFileType->isEnabled(), s.split);
	}

	f.advOutRecPath->setText("/tmp/tracks");
	Press(d.get(), QDialogButtonBox::Ok);
	EXPECT_EQ(Get("AdvOut", "TrackIndex"), "7") << "no button ticked: unwritten";
	// A bit mask with track 1 as the lowest bit: tracks 1 and 2 give 1 + 2 = 3.
	EXPECT_EQ(Get("AdvOut", "RecTracks"), "3");
}

TEST_F(OutputPageTest, FFmpegMuxerAndEncoderLists)
{
	Set("Output", "Mode", "Advanced");
	Set("AdvOut", "RecType", "FFmpeg");
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	QComboBox *formats = f.advOutFFFormat;
	ASSERT_GT(formats->count(), 10);
	EXPECT_EQ(formats->itemText(0), QTStr("Basic.Settings.Output.Adv.FFmpeg.FormatDefault"));
	// The default entry carries no data, which sets it apart from a real muxer.
	EXPECT_FALSE(formats->itemData(0).isValid());
	QStringList texts;
	// Starts at 1 because the default entry stays on top, outside the alphabetical order.
	for (int i = 1; i < formats->count(); i++)
		texts << formats->itemText(i);
	QStringList sorted = texts;
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(texts, sorted);

	const QString videoOnly =
	    QString(" (%1)").arg(QTStr("Basic.Settings.Output.Adv.FFmpeg.FormatVideo"));
	// Finds the first muxer whose text ends in the translated video-only suffix, so the test does
	// not depend on a particular muxer. It stays -1 when there is none.
	int marked = -1;
	for (int i = 1; i < formats->count() && marked < 0; i++)
		if (formats->itemText(i).endsWith(videoOnly))
			marked = i;
	ASSERT_GT(marked, 0);
	// A container without audio switches off the audio fields and leaves the video fields alone.
	formats->setCurrentIndex(marked);
	EXPECT_FALSE(f.advOutFFABitrate->isEnabled());
	EXPECT_FALSE(f.advOutFFAEncoder->isEnabled());
	EXPECT_FALSE(f.advOutFFTrack1->isEnabled());
	EXPECT_TRUE(f.advOutFFVBitrate->isEnabled());

	formats->setCurrentText("matroska");
	EXPECT_TRUE(f.advOutFFABitrate->isEnabled());
	// Remembers the length of the filtered list. Ignoring compatibility must make it longer, and
	// going back must give the same length, so the list is refilled and not merely added to.
	int compatible = f.advOutFFVEncoder->count();
	f.advOutFFIgnoreCompat->click();
	EXPECT_GT(f.advOutFFVEncoder->count(), compatible);
	f.advOutFFIgnoreCompat->click();
	EXPECT_EQ(f.advOutFFVEncoder->count(), compatible);
	EXPECT_EQ(f.advOutFFVEncoder->itemText(0),
		  QTStr("Basic.Settings.Output.Adv.FFmpeg.AVEncoderDisable"));
	// Index 0 turns video off. The bitrate is locked, but the encoder box has to stay usable or
	// video could not be turned on again.
	f.advOutFFVEncoder->setCurrentIndex(0);
	EXPECT_FALSE(f.advOutFFVBitrate->isEnabled());
	EXPECT_TRUE(f.advOutFFVEncoder->isEnabled());
	Press(d.get(), QDialogButtonBox::Ok);
	EXPECT_EQ(Get("AdvOut", "FFFormat"), "matroska");
	// Nobody entered this; it follows from the chosen muxer.
	EXPECT_EQ(Get("AdvOut", "FFExtension"), "mkv");
	// A disabled encoder is stored as id 0 with an empty name. The audio encoder was left alone
	// and keeps its name.
	EXPECT_EQ(Get("AdvOut", "FFVEncoderId"), "0");
	EXPECT_EQ(Get("AdvOut", "FFVEncoder"), "");
	EXPECT_NE(Get("AdvOut", "FFAEncoder"), "");

	/* A muxer that is gone: the default item, empty keys, no extension. */
	Set("AdvOut", "FFFormat", "no_such_muxer");
	Set("AdvOut", "FFExtension", "nsm");
	// Stored as off for the rescale check at the end of this test.
	config_set_bool(profile(), "AdvOut", "FFRescale", false);
	auto gone = Open();
	Ui::VEKBasicSettings &g = *gone->ui;
	EXPECT_EQ(g.advOutFFFormat->currentIndex(), 0);
	// Without a known muxer there is nothing to match encoders against, so the list is empty.
	EXPECT_EQ(g.advOutFFVEncoder->count(), 0);
	// An unrelated edit, so that Apply writes the page including the fallen-back format.
	g.advOutFFMCfg->setText("x=1");
	Press(gone.get(), QDialogButtonBox::Apply);
	EXPECT_EQ(Get("AdvOut", "FFFormat"), "");
	EXPECT_EQ(Get("AdvOut", "FFFormatMimeType"), "");
	// The key is removed and not just emptied, so the stored value itself is queried here instead
	// of using Get().
	EXPECT_FALSE(config_has_user_value(profile(), "AdvOut", "FFExtension"));

	/* The stored rescale choice rules, not the box. */
	g.advOutFFFormat->setCurrentText("matroska");
	g.advOutFFUseRescale->click();
	EXPECT_TRUE(g.advOutFFRescale->isEnabled());
	// Picks a real encoder, as the entry for none is at the top. Choosing it works out the fields
	// again from the profile, where rescaling is still off because the click was not saved.
	g.advOutFFVEncoder->setCurrentIndex(g.advOutFFVEncoder->count() - 1);
	EXPECT_FALSE(g.advOutFFRescale->isEnabled());
}

TEST_F(OutputPageTest, AdvancedPageRulesAndEstimates)
{
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	// key is the translation key of the expected message, or null for none. P010 suits both 2100
	// spaces but draws a warning with 601; NV12 is the reverse, fine with 709 and warned about
	// with 2100PQ; I010 and I444 get the general warning.
	const struct {
		const char *space, *format, *key;
	} colours[] = {
	    {"2100PQ", "P010", nullptr},
	    {"2100HLG", "I010", "Basic.Settings.Advanced.FormatWarning"},
	    {"2100PQ", "NV12", "Basic.Settings.Advanced.FormatWarning2100"},
	    {"709", "NV12", nullptr},
	    {"601", "P010", "Basic.Settings.Advanced.FormatWarning10BitSdr"},
	    {"sRGB", "I444", "Basic.Settings.Advanced.FormatWarning"},
	};
	for (const auto &c : colours) {
		Pick(f.colorSpace, c.space);
		Pick(f.colorFormat, c.format);
		EXPECT_EQ(d->Advanced().advancedMsg2->text(), c.key ? QTStr(c.key) : QString())
		    << c.space << " " << c.format;
	}

	f.filenameFormatting->clear();
	// Typed one character at a time, because setText() would bypass the filtering of typed input.
	// The question mark and the colon are dropped, the percent sign stays.
	QTest::keyClicks(f.filenameFormatting, "a?b:c%d");
	EXPECT_EQ(f.filenameFormatting->text(), "abc%d");

	f.outputMode->setCurrentIndex(0);
	f.simpleOutputVBitrate->setText("2500");
	f.simpleOutputABitrate->setCurrentText("160");
	f.streamDelaySec->setValue(20);
	// (2500 + 160) kbit/s over 20 s is 53200 kbit; divided by 8 and by 1000 that is 6.65, cut to
	// 6.
	EXPECT_EQ(f.streamDelayInfo->text(),
		  QTStr("Basic.Settings.Advanced.StreamDelay.MemoryUsage").arg(6));
	// 10,000,000 kbit/s over 1800 s is 18,000,000,000 kbit, more than a 32-bit integer holds, so
	// the product needs a wider type. Divided by 8 and by 1000 it gives 2,250,000.
	EXPECT_EQ(AdvancedPage::StreamDelayMemoryText(10000000, 1800),
		  QTStr("Basic.Settings.Advanced.StreamDelay.MemoryUsage").arg(2250000));

	/* Advanced mode reads the stored track, not the ticked button. */
	Set("AdvOut", "TrackIndex", "2");
	vek_data_set_int(d->Output().streamEncoderProps->Settings(), "bitrate", 2500);
	f.advOutTrack1Bitrate->setCurrentText("160");
	f.advOutTrack2Bitrate->setCurrentText("320");
	f.advOutTrack1->setChecked(true);
	// The mode changes last because neither the stored track nor the direct bitrate change is
	// noticed by the page; this switch makes it calculate again.
	f.outputMode->setCurrentIndex(1);
	// Stored track 2 gives (2500 + 320) × 20 / 8 / 1000 = 7.05, cut to 7. The ticked track 1 with
	// its 160 would have given 6.
	EXPECT_EQ(f.streamDelayInfo->text(),
		  QTStr("Basic.Settings.Advanced.StreamDelay.MemoryUsage").arg(7));
}

TEST_F(OutputPageTest, RendererAndBindAddressKeepStoredValues)
{
	auto items = [](QComboBox *box) {
		QStringList list;
		for (int i = 0; i < box->count(); i++)
			list << box->itemText(i);
		return list;
	};
	config_set_string(App()->GlobalConfig(), "Video", "Renderer", "OpenGL");
	{
		auto d = Open();
		// With OpenGL stored it is the only entry; the second renderer is listed further down just
		// because it is the stored value.
		EXPECT_EQ(items(d->ui->renderer), QStringList({"OpenGL"}));
		// The adapter choice is taken out of the form and its pointer is null, so code using it
		// has to check first.
		EXPECT_EQ(d->ui->adapter, nullptr);
	}
	config_set_string(App()->GlobalConfig(), "Video", "Renderer", "Direct3D 11");
	Set("Output", "BindIP", "10.9.8.7");
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	// The stored renderer is not on offer here, yet it is added at the end and selected, so
	// opening the dialog does not silently change it.
	EXPECT_EQ(items(f.renderer), QStringList({"OpenGL", "Direct3D 11"}));
	EXPECT_EQ(f.renderer->currentText(), "Direct3D 11");

	// The unlisted stored address takes index 0, which moves the default entry to 1 or further.
	EXPECT_GE(f.bindToIP->findData("default"), 1);
	EXPECT_EQ(f.bindToIP->currentIndex(), 0);
	EXPECT_EQ(f.bindToIP->itemData(0).toString(), "10.9.8.7");
	auto *model = qobject_cast<QStandardItemModel *>(f.bindToIP->model());
	// Kept on display but disabled, so it cannot be chosen again once another address is picked.
	EXPECT_FALSE(model->item(0)->isEnabled());

	f.renderer->setCurrentText("OpenGL");
	// The page is saved because of this edit, and the bound address must come through unchanged.
	f.streamDelaySec->setValue(33);
	Press(d.get(), QDialogButtonBox::Ok);
	EXPECT_STREQ(config_get_string(App()->GlobalConfig(), "Video", "Renderer"), "OpenGL");
	EXPECT_EQ(Get("Output", "BindIP"), "10.9.8.7");
	EXPECT_EQ(Get("Output", "DelaySec"), "33");
}

// Calls Load() and Save() on the page itself, without the dialog's buttons, so that what is
// written can be traced to this one page.
TEST_F(OutputPageTest, AdvancedPageLoadsAndSavesThroughItsClass)
{
	using F = Ui::VEKBasicSettings;
	// These helpers take form members rather than widgets, as the table is built before the
	// dialog. Each spells the widget's state the way the profile does, "true" or "45", so it can
	// be compared directly with the stored text.
	auto text = [](QLineEdit *F::*edit) {
		return [edit](F &f) { return (f.*edit)->text().toStdString(); };
	};
	auto box = [](QCheckBox *F::*check) {
		return [check](F &f) {
			return std::string((f.*check)->isChecked() ? "true" : "false");
		};
	};
	auto spin = [](QSpinBox *F::*number) {
		return [number](F &f) { return std::to_string((f.*number)->value()); };
	};
	// edited is both the value the edit leads to and the text expected after saving. The boxes are
	// clicked, so edited has to be the opposite of stored.
	const struct {
		const char *section, *key, *stored, *edited;
		std::function<std::string(F &)> shown;
		std::function<void(F &)> edit;
	} rows[] = {
	    {"Output", "FilenameFormatting", "%CCYY", "%hh-%mm", text(&F::filenameFormatting),
	     [](F &f) { f.filenameFormatting->setText("%hh-%mm"); }},
	    {"Output", "OverwriteIfExists", "true", "false", box(&F::overwriteIfExists),
	     [](F &f) { f.overwriteIfExists->click(); }},
	    {"Output", "Reconnect", "false", "true", box(&F::reconnectEnable),
	     [](F &f) { f.reconnectEnable->click(); }},
	    {"Output", "DelaySec", "20", "45", spin(&F::streamDelaySec),
	     [](F &f) { f.streamDelaySec->setValue(45); }},
	    {"Output", "RetryDelay", "7", "12", spin(&F::reconnectRetryDelay),
	     [](F &f) { f.reconnectRetryDelay->setValue(12); }},
	    {"Output", "DynamicBitrate", "true", "false", box(&F::dynBitrate),
	     [](F &f) { f.dynBitrate->click(); }},
	    {"Video", "SdrWhiteLevel", "200", "300", spin(&F::sdrWhiteLevel),
	     [](F &f) { f.sdrWhiteLevel->setValue(300); }},
	    {"Video", "ColorFormat", "I444", "P010",
	     [](F &f) { return f.colorFormat->currentData().toString().toStdString(); },
	     [](F &f) { Pick(f.colorFormat, "P010"); }},
	    {"SimpleOutput", "RecRBPrefix", "Replay", "Clip", text(&F::simpleRBPrefix),
	     [](F &f) { f.simpleRBPrefix->setText("Clip"); }},
	};
	// Opened before the values are stored, so the widgets can show them only if Load() reads the
	// profile again.
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	AdvancedPage &page = d->Advanced();
	for (const auto &r : rows)
		Set(r.section, r.key, r.stored);
	page.Load();
	// The widgets have just taken on new values, but loading must not be mistaken for editing.
	EXPECT_FALSE(page.Changed());
	for (const auto &r : rows)
		EXPECT_EQ(r.shown(f), r.stored) << r.key;

	for (const auto &r : rows)
		r.edit(f);
	EXPECT_TRUE(page.Changed());
	page.Save();
	for (const auto &r : rows)
		EXPECT_EQ(Get(r.section, r.key), r.edited) << r.key;
	/* The other pages were neither edited nor written. */
	for (SettingsPage *other : d->Pages())
		EXPECT_EQ(other->Changed(), other == &page) << other->LogName();
	// Save() leaves the page marked as changed, as the loop above has just shown. The mark is
	// cleared so that the dialog is not closed with changes still pending.
	d->ClearChanged();
}

} // namespace
