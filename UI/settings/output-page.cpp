/* The Output page in simple and advanced mode: what the output handler
 * reads from [SimpleOutput] and [AdvOut] and the two encoder files. UI
 * thread only. */

#include "settings/output-page.hpp"
#include "settings/ffmpeg-format-list.hpp"
#include "settings/stream-page.hpp"
#include "ui_VEKBasicSettings.h"

#include "output/audio-encoders.hpp"
#include "settings/settings-context.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"
#include "vek-frontend-api/vek-frontend-api.h"
#include "widgets/properties-view.hpp"

#include <QCompleter>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStandardItemModel>

namespace
{

// Both recording format lists are filled from this array. The text itself is saved and is matched
// case-sensitively on load, so renaming an entry leaves profiles that store the old word with no
// selection.
const char *const RecordingFormats[] = {"flv", "mp4", "mov", "mkv", "ts", "m3u8"};

// A null layout counts as not surround. The load functions then cap the audio bitrate lists at
// 320; with one of these five names the lists stay whole.
bool IsSurroundLayout(const char *layout)
{
	for (const char *name : {"2.1", "4.0", "4.1", "5.1", "7.1"})
		if (layout && strcmp(layout, name) == 0)
			return true;
	return false;
}

/* The NVENC kind the handler creates for a simple name. */
const char *NvencKind(const QString &name)
{
	// AV1 has one kind and no substitute. HEVC and H.264 prefer the zarvik encoder when it is
	// registered and otherwise name the ffmpeg one. Any other name falls through to the H.264
	// pair, so callers check the family first.
	if (name == "nvenc_av1")
		return "zarvik_av1_nvenc";
	if (name == "nvenc_hevc")
		return EncoderAvailable("zarvik_hevc_nvenc") ? "zarvik_hevc_nvenc"
							     : "ffmpeg_hevc_nvenc";
	return EncoderAvailable("zarvik_nvenc") ? "zarvik_nvenc" : "ffmpeg_nvenc";
}

// Each encoder family keeps its preset under its own key, so switching from QSV to NVENC and
// saving does not overwrite the QSV preset. Encoders without a branch share "Preset". The keys
// have to stay in step with those LoadSimpleOutputSettings reads into the preset members.
const char *PresetKey(const QString &encoder)
{
	if (encoder == "qsv")
		return "QSVPreset";
	if (encoder == "nvenc" || encoder == "nvenc_av1" || encoder == "nvenc_hevc")
		return "NVENCPreset2";
	if (encoder == "amd" || encoder == "amd_hevc")
		return "AMDPreset";
	if (encoder == "apple_h264")
		return "ApplePreset";
	return "Preset";
}

/* The integer of the first space-separated token, as the spin box text
 * reads with a suffix. */
int LeadingNumber(const QString &text)
{
	// "2500 Kbps" splits at the space and gives 2500. An empty text, or one that starts with
	// something other than a number, gives 0.
	return text.section(' ', 0, 0).toInt();
}

// Puts a blank line between two warnings, but none before the first, so an empty result still
// means that there is nothing to show.
QString AppendWarning(const QString &text, const char *key)
{
	return text.isEmpty() ? QTStr(key) : text + "\n\n" + QTStr(key);
}

// The result is one-based to match the track numbers in the profile, which leaves 0 free for "none
// ticked". Two callers use that 0 to skip the write and keep the stored index.
template <size_t N> int FirstTicked(QAbstractButton *const (&buttons)[N])
{
	for (size_t i = 0; i < N; i++)
		if (buttons[i]->isChecked())
			return (int)i + 1;
	return 0;
}

} // namespace

// A kilobit is 125 bytes, and 1048576 bytes make one MB. For 2660 kbits and 20 seconds that is
// 6650000 / 1048576, cut down to 6. The cast comes first so that the product is formed in 64 bits:
// 6000 kbits over the longest buffer of 21600 seconds would already overflow an int.
int64_t ReplayBufferEstimate(int kbits, int seconds)
{
	int64_t mb = (int64_t)kbits * seconds * 125 / 1048576;
	// Short or empty buffers would round down to 0, so the smallest answer is 1 MB.
	return mb < 1 ? 1 : mb;
}

// Appends to both lists without clearing them, so it may run only once; the constructor is its
// only caller here.
void OutputPage::FillSimpleRecordingValues()
{
	Ui::VEKBasicSettings &f = *ui;
	// Each word serves twice: as the end of the translation key and as the item data that Save
	// writes and the quality slots compare with.
	for (const char *quality : {"Stream", "Small", "HQ", "Lossless"}) {
		std::string key =
		    std::string("Basic.Settings.Output.Simple.RecordingQuality.") + quality;
		f.simpleOutRecQuality->addItem(QTStr(key.c_str()), quality);
	}
	/* The streaming list's encoders with the lighter software one after
	 * x264; "apple_h264" needs the core's emulation answer, which is never
	 * yes on this platform. */
	for (const SimpleEncoderEntry &e : simpleEncoders) {
		// An entry without a kind is listed unconditionally. In contrast to the streaming list,
		// the service's accepted codecs play no part, because a recording does not go to the
		// service.
		if (e.kind && !EncoderAvailable(e.kind))
			continue;
		f.simpleOutRecEncoder->addItem(QTStr(e.text), e.data);
		if (strcmp(e.data, "x264") == 0)
			f.simpleOutRecEncoder->addItem(
			    QTStr("Basic.Settings.Output.Simple.Encoder.SoftwareLowCPU"),
			    "x264_lowcpu");
	}
}

OutputPage::OutputPage(const SettingsPageContext &context, StreamPage &stream_)
    : SettingsPage(context, "outputs", context.ui->outputPage), stream(stream_)
{
	Ui::VEKBasicSettings &f = *ui;
	connect(f.advOutEncoder, &QComboBox::currentIndexChanged, this,
		&OutputPage::StreamEncoderChosen);
	// Qt runs slots in the order they were connected. This one replaces the recording encoder's
	// property view, so it has to come before AdvReplayBufferChanged, connected later to the same
	// signal, which reads the bitrate from that view.
	connect(f.advOutRecEncoder, &QComboBox::currentIndexChanged, this,
		&OutputPage::RecordEncoderChosen);
	connect(f.advOutFFFormat, &QComboBox::currentIndexChanged, this,
		&OutputPage::FFFormatChosen);
	// The lambda drops the check state and passes the current format index instead, so ticking the
	// box works like choosing the same format again.
	connect(f.advOutFFIgnoreCompat, &QCheckBox::stateChanged, this,
		[this] { FFFormatChosen(ui->advOutFFFormat->currentIndex()); });
	connect(f.advOutFFAEncoder, &QComboBox::currentIndexChanged, this,
		&OutputPage::FFAudioEncoderChosen);
	connect(f.advOutFFVEncoder, &QComboBox::currentIndexChanged, this,
		&OutputPage::FFVideoEncoderChosen);
	connect(f.advOutFFType, &QComboBox::currentIndexChanged, this, &OutputPage::FFTypeChosen);
	TrackControls();

	f.advOutFFVBitrate->setSingleStep(50);
	f.advOutFFVBitrate->setSuffix(" Kbps");
	f.advOutFFABitrate->setSuffix(" Kbps");
	ffdesc_network_init();
	LoadFormats();
	FillSimpleRecordingValues();
	FillLists();
	// The lists are filled and the extra rows made before the two connect functions run. The slots
	// connected there write to labels and layouts that MakeRows creates, so filling a list with
	// them attached would reach widgets that do not exist yet.
	MakeRows();
	ConnectSimpleMode();
	ConnectAdvancedMode();
	// The VOD track rows depend on the service picked on the stream page, so they are added or
	// removed as soon as that choice changes.
	connect(&stream, &StreamPage::ServiceChosen, this, &OutputPage::UpdateVodTrackSetting);

	QWidget *tracks[] = {f.advOutTrack1, f.advOutTrack2, f.advOutTrack3,
			     f.advOutTrack4, f.advOutTrack5, f.advOutTrack6};
	QWidget *recTracks[] = {f.advOutRecTrack1, f.advOutRecTrack2, f.advOutRecTrack3,
				f.advOutRecTrack4, f.advOutRecTrack5, f.advOutRecTrack6};
	QWidget *ffTracks[] = {f.advOutFFTrack1, f.advOutFFTrack2, f.advOutFFTrack3,
			       f.advOutFFTrack4, f.advOutFFTrack5, f.advOutFFTrack6};
	// Gives screen readers a full track name for each button. The streaming, recording and FFmpeg
	// sets share the six texts, with i = 0 using the key that ends in "Track1".
	for (int i = 0; i < 6; i++) {
		std::string key = "Basic.Settings.Output.Adv.Audio.Track" + std::to_string(i + 1);
		QString name = QTStr(key.c_str());
		tracks[i]->setAccessibleName(name);
		recTracks[i]->setAccessibleName(name);
		ffTracks[i]->setAccessibleName(name);
	}
	f.label_31->setAccessibleName(QTStr("Basic.Settings.Output.Adv.Recording.RecType"));
}

OutputPage::~OutputPage()
{
	// The page holds the format list for its whole life and gives it back once, here.
	ffdesc_formats_free(formats);
}

// Registers each control with the signal that reports its edits. Buttons use clicked, which
// setChecked does not emit, so ticking them from a load is not taken for an edit. The index, text
// and value signals also fire when code sets the control. A new control on the page needs an entry
// here to have its edits noticed.
void OutputPage::TrackControls()
{
	Ui::VEKBasicSettings &f = *ui;
	for (QComboBox *list :
	     {f.outputMode,           f.simpleOutRecFormat,  f.simpleOutStrEncoder,
	      f.simpleOutputABitrate, f.simpleOutPreset,     f.simpleOutRecQuality,
	      f.simpleOutRecEncoder,  f.advOutEncoder,       f.advOutRecType,
	      f.advOutRecFormat,      f.advOutRecEncoder,    f.advOutSplitFileType,
	      f.advOutFFType,         f.advOutFFFormat,      f.advOutFFVEncoder,
	      f.advOutFFAEncoder,     f.advOutTrack1Bitrate, f.advOutTrack2Bitrate,
	      f.advOutTrack3Bitrate,  f.advOutTrack4Bitrate, f.advOutTrack5Bitrate,
	      f.advOutTrack6Bitrate})
		Track(list, &QComboBox::currentIndexChanged);
	for (QLineEdit *edit :
	     {f.simpleOutputPath, f.simpleOutputVBitrate, f.simpleOutCustom, f.simpleOutMuxCustom,
	      f.advOutRecPath, f.advOutMuxCustom, f.advOutFFRecPath, f.advOutFFURL, f.advOutFFMCfg,
	      f.advOutFFVCfg, f.advOutFFACfg, f.advOutTrack1Name, f.advOutTrack2Name,
	      f.advOutTrack3Name, f.advOutTrack4Name, f.advOutTrack5Name, f.advOutTrack6Name})
		Track(edit, &QLineEdit::textChanged);
	for (QAbstractButton *box :
	     std::initializer_list<QAbstractButton *>{f.simpleNoSpace,      f.simpleOutAdvanced,
						      f.simpleReplayBuf,    f.advOutUseRescale,
						      f.advOutTrack1,       f.advOutTrack2,
						      f.advOutTrack3,       f.advOutTrack4,
						      f.advOutTrack5,       f.advOutTrack6,
						      f.advOutNoSpace,      f.advOutRecUseRescale,
						      f.advOutSplitFile,    f.advOutRecTrack1,
						      f.advOutRecTrack2,    f.advOutRecTrack3,
						      f.advOutRecTrack4,    f.advOutRecTrack5,
						      f.advOutRecTrack6,    f.flvTrack1,
						      f.flvTrack2,          f.flvTrack3,
						      f.flvTrack4,          f.flvTrack5,
						      f.flvTrack6,          f.advOutFFNoSpace,
						      f.advOutFFUseRescale, f.advOutFFIgnoreCompat,
						      f.advOutFFTrack1,     f.advOutFFTrack2,
						      f.advOutFFTrack3,     f.advOutFFTrack4,
						      f.advOutFFTrack5,     f.advOutFFTrack6,
						      f.advReplayBuf})
		Track(box, &QAbstractButton::clicked);
	for (QSpinBox *box : {f.simpleRBSecMax, f.simpleRBMegsMax, f.advOutSplitFileTime,
			      f.advOutSplitFileSize, f.advOutFFVBitrate, f.advOutFFVGOPSize,
			      f.advOutFFABitrate, f.advRBSecMax, f.advRBMegsMax})
		Track(box, &QSpinBox::valueChanged);
	// These lists accept typed sizes. Typing does not move the current index, so the edit text is
	// watched instead.
	for (QComboBox *list : {f.advOutRescale, f.advOutRecRescale, f.advOutFFRescale})
		Track(list, &QComboBox::editTextChanged);
}

/* The fixed lists and ranges of the page. */
void OutputPage::FillLists()
{
	Ui::VEKBasicSettings &f = *ui;
	for (const char *format : RecordingFormats) {
		f.simpleOutRecFormat->addItem(format);
		f.advOutRecFormat->addItem(format);
	}
	// These items carry no data: their position is their meaning. Load, Save and the visibility
	// slots all take index 1 for the FFmpeg output, so the order must not change.
	f.advOutRecType->addItem(QTStr("Basic.Settings.Output.Adv.Recording.Type.Standard"));
	f.advOutRecType->addItem(QTStr("Basic.Settings.Output.Adv.Recording.Type.FFmpegOutput"));
	// Time, size and manual have to stay at 0, 1 and 2, the positions that loading, saving and
	// AdvOutSplitFileChanged use.
	for (const char *key : {"Basic.Settings.Output.SplitFile.TypeTime",
				"Basic.Settings.Output.SplitFile.TypeSize",
				"Basic.Settings.Output.SplitFile.TypeManual"})
		f.advOutSplitFileType->addItem(QTStr(key));
	// Index 0 is the file output; Save turns exactly that index into FFOutputToFile.
	f.advOutFFType->addItem(QTStr("Basic.Settings.Output.Adv.FFmpeg.Type.RecordToFile"));
	f.advOutFFType->addItem(QTStr("Basic.Settings.Output.Adv.FFmpeg.Type.URL"));

	// The ranges must be in place before the first load. A spin box starts with 0 to 99 and clamps
	// what it is given, so a stored 512 would turn into 99. The same clamping raises a stored 0
	// seconds to 5 once the range is set.
	f.simpleRBSecMax->setRange(5, 21600);
	f.simpleRBSecMax->setSuffix(" sec");
	f.simpleRBMegsMax->setRange(20, 8192);
	f.simpleRBMegsMax->setSuffix(" MB");
	f.advRBSecMax->setRange(5, 21600);
	f.advRBSecMax->setSuffix(" s");
	f.advRBMegsMax->setRange(20, 8192);
	f.advRBMegsMax->setSuffix(" MB");
	// The upper limit is a year of minutes: 60 * 24 * 365 = 525600.
	f.advOutSplitFileTime->setRange(1, 525600);
	f.advOutSplitFileTime->setSuffix(" min");
	f.advOutSplitFileSize->setRange(20, 1073741824);
	f.advOutSplitFileSize->setSuffix(" MB");
	f.advOutFFVBitrate->setRange(0, 1000000000);
	f.advOutFFVGOPSize->setRange(0, 1000000000);
	f.advOutFFABitrate->setRange(32, 4096);
	f.advOutFFABitrate->setSingleStep(16);
}

/* The rows the form lacks, made once before the first load. */
void OutputPage::MakeRows()
{
	Ui::VEKBasicSettings &f = *ui;
	/* The switch belongs to the recording group: the replay-buffer group
	 * is disabled while it is off. */
	QFormLayout::TakeRowResult taken = f.replayBufferLayout->takeRow(f.simpleReplayBuf);
	// takeRow detaches the row without deleting its widgets and hands the layout items to the
	// caller. Only the items are freed here; the check box lives on and is added to the recording
	// form next.
	delete taken.labelItem;
	delete taken.fieldItem;
	f.simpleRecordingLayout->addRow(f.simpleReplayBuf);

	// Starts out empty. SimpleRecordingEncoderChanged puts its warning label here, which keeps the
	// text at one place in the form however often the label is made anew.
	simpleOutInfoLayout = new QVBoxLayout();
	simpleOutInfoLayout->setObjectName("simpleOutInfoLayout");
	f.simpleRecordingLayout->addRow(simpleOutInfoLayout);
	simpleRBEstimate = new QLabel(dialog);
	simpleRBEstimate->setObjectName("simpleRBEstimate");
	f.replayBufferLayout->addRow(simpleRBEstimate);
	advRBEstimate = new QLabel(dialog);
	advRBEstimate->setObjectName("advRBEstimate");
	f.advReplayBufferLayout->addRow(advRBEstimate);

	// The group box and its layout are permanent, while the property view inside is replaced with
	// each encoder. ReplaceStreamEncoderView finds the layout through the box, so it has to be
	// installed before the first load.
	advOutEncoderProps = new QGroupBox(QTStr("Basic.Settings.Output.Adv.Encoder"), dialog);
	advOutEncoderProps->setObjectName("advOutEncoderProps");
	auto *streamLayout = new QVBoxLayout(advOutEncoderProps);
	streamLayout->setObjectName("advOutEncoderLayout");
	f.advOutputStreamLayout->addWidget(advOutEncoderProps);
	advOutRecEncoderProps = new QGroupBox(QTStr("Basic.Settings.Output.Adv.Encoder"), dialog);
	advOutRecEncoderProps->setObjectName("advOutRecEncoderProps");
	// Constructing the layout with the box as its parent installs it there, so no pointer is kept;
	// later code reaches it through layout().
	new QVBoxLayout(advOutRecEncoderProps);
	f.advOutRecTopLayout->addRow(advOutRecEncoderProps);

	// Puts a button on the row below the path field, wherever the form has that field. The two
	// line edits are captured as pointers, so a click opens the folder that the start field names
	// at that moment, not the one from when the button was made.
	auto addBrowse = [this](QFormLayout *layout, QLineEdit *edit, const char *name,
				QLineEdit *start, QLineEdit *into) {
		auto *button = new QPushButton(QTStr("Browse"), dialog);
		button->setObjectName(name);
		int row;
		QFormLayout::ItemRole role;
		layout->getWidgetPosition(edit, &row, &role);
		layout->insertRow(row + 1, button);
		connect(button, &QPushButton::clicked, this,
			[this, start, into] { Browse(start, into); });
	};
	addBrowse(f.simpleRecordingLayout, f.simpleOutputPath, "simpleOutputBrowse",
		  f.simpleOutputPath, f.simpleOutputPath);
	addBrowse(f.advOutRecTopLayout, f.advOutRecPath, "advOutRecPathBrowse", f.advOutRecPath,
		  f.advOutRecPath);
	/* Opens at the standard recording folder, as it always did. */
	addBrowse(f.advOutFFLayout, f.advOutFFRecPath, "advOutFFPathBrowse", f.advOutRecPath,
		  f.advOutFFRecPath);

	advOutFFFormatDesc =
	    new QLabel(QTStr("Basic.Settings.Output.Adv.FFmpeg.FormatDesc"), dialog);
	advOutFFFormatDesc->setObjectName("advOutFFFormatDesc");
	advOutFFFormatDesc->setWordWrap(true);
	// The position is looked up at run time so that the description follows the format list even
	// when the form gains or loses rows.
	int row;
	QFormLayout::ItemRole role;
	f.advOutFFLayout->getWidgetPosition(f.advOutFFFormat, &row, &role);
	f.advOutFFLayout->insertRow(row + 1, QTStr("Basic.Settings.Output.Adv.FFmpeg.FormatDesc"),
				    advOutFFFormatDesc);
}

void OutputPage::ConnectSimpleMode()
{
	Ui::VEKBasicSettings &f = *ui;
	using S = OutputPage;
	// The index is used directly as the page number of the stack, so the mode list and the stacked
	// pages need the same order: simple first, advanced second.
	connect(f.outputMode, &QComboBox::currentIndexChanged, f.outputModeStack,
		&QStackedWidget::setCurrentIndex);
	// The rows are adapted first and the lossless question is asked second. While the question is
	// open, the page already shows the lossless state; a "No" then sends the old index through
	// both slots again.
	connect(f.simpleOutRecQuality, &QComboBox::currentIndexChanged, this,
		&S::SimpleRecordingQualityChanged);
	connect(f.simpleOutRecQuality, &QComboBox::currentIndexChanged, this,
		&S::SimpleRecordingQualityLosslessWarning);
	connect(f.simpleOutRecFormat, &QComboBox::currentIndexChanged, this,
		&S::SimpleRecordingEncoderChanged);
	// Rebuilds the preset list for the new encoder. The recording slot connected next is needed
	// too, because its warning depends on whether streaming and recording both encode in software.
	connect(f.simpleOutStrEncoder, &QComboBox::currentIndexChanged, this,
		&S::SimpleStreamingEncoderChanged);
	connect(f.simpleOutStrEncoder, &QComboBox::currentIndexChanged, this,
		&S::SimpleRecordingEncoderChanged);
	connect(f.simpleOutRecEncoder, &QComboBox::currentIndexChanged, this,
		&S::SimpleRecordingEncoderChanged);
	connect(f.simpleOutputVBitrate, &QLineEdit::textChanged, this,
		&S::SimpleRecordingEncoderChanged);
	// The estimate is built from video bitrate, audio bitrate and seconds, so each of these three
	// fields calls the replay buffer slot.
	connect(f.simpleOutputVBitrate, &QLineEdit::textChanged, this,
		&S::SimpleReplayBufferChanged);
	connect(f.simpleOutputABitrate, &QComboBox::currentIndexChanged, this,
		&S::SimpleRecordingEncoderChanged);
	connect(f.simpleOutputABitrate, &QComboBox::currentIndexChanged, this,
		&S::SimpleReplayBufferChanged);
	connect(f.simpleOutAdvanced, &QCheckBox::toggled, this, &S::SimpleRecordingEncoderChanged);
	// toggled also fires when code changes the box. SimpleStreamingEncoderChanged relies on this
	// when it unticks the box and expects the custom field and its label to disappear.
	connect(f.simpleOutAdvanced, &QCheckBox::toggled, f.simpleOutCustom, &QWidget::setVisible);
	connect(f.simpleOutAdvanced, &QCheckBox::toggled, f.simpleOutCustomLabel,
		&QWidget::setVisible);
	connect(f.simpleReplayBuf, &QCheckBox::toggled, this, &S::SimpleReplayBufferChanged);
	connect(f.simpleRBSecMax, &QSpinBox::valueChanged, this, &S::SimpleReplayBufferChanged);
}

void OutputPage::ConnectAdvancedMode()
{
	Ui::VEKBasicSettings &f = *ui;
	using S = OutputPage;
	connect(f.advOutSplitFile, &QCheckBox::stateChanged, this, &S::AdvOutSplitFileChanged);
	connect(f.advOutSplitFileType, &QComboBox::currentIndexChanged, this,
		&S::AdvOutSplitFileChanged);
	connect(f.advReplayBuf, &QCheckBox::toggled, this, &S::AdvReplayBufferChanged);
	for (QCheckBox *box : {f.advOutRecTrack1, f.advOutRecTrack2, f.advOutRecTrack3,
			       f.advOutRecTrack4, f.advOutRecTrack5, f.advOutRecTrack6}) {
		// toggled also covers the ticks a load sets, so the replay buffer estimate follows them.
		// The warnings listen to clicked and thus answer the user only; after a load
		// PrepareRecordingControls brings them up to date.
		connect(box, &QCheckBox::toggled, this, &S::AdvReplayBufferChanged);
		connect(box, &QCheckBox::clicked, this, &S::AdvOutRecCheckWarnings);
	}
	for (QComboBox *box : {f.advOutTrack1Bitrate, f.advOutTrack2Bitrate, f.advOutTrack3Bitrate,
			       f.advOutTrack4Bitrate, f.advOutTrack5Bitrate, f.advOutTrack6Bitrate})
		connect(box, &QComboBox::currentIndexChanged, this, &S::AdvReplayBufferChanged);
	connect(f.advOutRecType, &QComboBox::currentIndexChanged, this, &S::AdvReplayBufferChanged);
	connect(f.advOutRecEncoder, &QComboBox::currentIndexChanged, this,
		&S::AdvReplayBufferChanged);
	connect(f.advRBSecMax, &QSpinBox::valueChanged, this, &S::AdvReplayBufferChanged);
	connect(f.advOutRecFormat, &QComboBox::currentIndexChanged, this,
		&S::AdvOutRecCheckWarnings);
	connect(f.advOutRecEncoder, &QComboBox::currentIndexChanged, this,
		&S::AdvOutRecCheckWarnings);

	connect(f.advOutUseRescale, &QCheckBox::toggled, f.advOutRescale, &QWidget::setEnabled);
	connect(f.advOutRecUseRescale, &QCheckBox::toggled, f.advOutRecRescale,
		&QWidget::setEnabled);
	connect(f.advOutSplitFile, &QCheckBox::toggled, f.advOutSplitFileType,
		&QWidget::setEnabled);
	connect(f.advOutFFUseRescale, &QCheckBox::toggled, f.advOutFFRescale, &QWidget::setEnabled);
	/* The standard recording rows and the FFmpeg output group share the
	 * tab; the type picks one. */
	connect(f.advOutRecType, &QComboBox::currentIndexChanged, this, [this](int index) {
		// Anything but index 1, including -1 for no selection, shows the standard recording rows,
		// so exactly one of the two containers is visible.
		ui->advOutRecTopContainer->setVisible(index != 1);
		ui->advOutFFContainer->setVisible(index == 1);
	});
	// The connections above react to changes only. A profile with all of these options off changes
	// nothing and would never trigger them, so the matching starting state is set by hand.
	f.advOutFFContainer->setVisible(false);
	f.advOutRescale->setEnabled(false);
	f.advOutRecRescale->setEnabled(false);
	f.advOutSplitFileType->setEnabled(false);
	f.advOutFFRescale->setEnabled(false);
}

void OutputPage::Load()
{
	Ui::VEKBasicSettings &f = *ui;
	// While this is set, the encoder slots leave the property views alone, view changes are not
	// marked as edits and the lossless question is not asked. It must stay set until the last
	// control has its value.
	loading = true;
	// The lists come first because the functions below look up the stored encoder ids in them.
	RebuildEncoderLists();
	const char *mode = config_get_string(program->GetProfileConfig(), "Output", "Mode");
	// Only "Advanced", in any letter case, selects the second page; other values mean simple mode.
	f.outputMode->setCurrentIndex(astrcmpi(mode, "Advanced") == 0 ? 1 : 0);
	LoadSimpleOutputSettings();
	LoadAdvOutputStreamingSettings();
	LoadAdvOutputStreamingEncoderProperties();
	// The recording settings have to precede the recording encoder. The encoder step ends in
	// RecordEncoderChosen, which unticks the rescale box when the stream encoder is used; in the
	// reverse order the stored tick would come back on a hidden row.
	LoadAdvOutputRecordingSettings();
	LoadAdvOutputRecordingEncoderProperties();
	LoadAdvOutputFFmpegSettings();
	LoadAdvOutputAudioSettings();
	// Settings that running video depends on are locked. Disabling a container also blocks the
	// widgets inside it, whatever their own enabled state, so whole groups need one entry each.
	// The casts give the list a single element type.
	if (vek_video_active()) {
		for (QWidget *w :
		     {(QWidget *)f.outputMode, (QWidget *)f.outputModeLabel,
		      (QWidget *)f.simpleOutStrEncoderLabel, (QWidget *)f.simpleOutStrEncoder,
		      (QWidget *)f.simpleRecordingGroupBox, (QWidget *)f.replayBufferGroupBox,
		      (QWidget *)f.advOutTopContainer, (QWidget *)f.advOutRecTopContainer,
		      (QWidget *)f.advOutRecTypeContainer, (QWidget *)f.advOutputAudioTracksTab,
		      (QWidget *)f.advNetworkGroupBox})
			w->setEnabled(false);
	}
	loading = false;
}

// Derives visibility, warnings and estimates directly from the current values. Signals alone are
// not enough after a load: a control that was given the value it already had emits nothing.
void OutputPage::PrepareRecordingControls()
{
	Ui::VEKBasicSettings &f = *ui;
	AdvOutRecCheckWarnings();
	QString q = f.simpleOutRecQuality->currentData().toString();
	f.simpleOutRecEncoder->setVisible(q != "Stream" && q != "Lossless");
	f.simpleOutRecEncoderLabel->setVisible(q != "Stream" && q != "Lossless");
	f.simpleOutRecFormat->setVisible(q != "Lossless");
	f.simpleOutRecFormatLabel->setVisible(q != "Lossless");
	SimpleRecordingEncoderChanged();
	SimpleReplayBufferChanged();
	AdvOutSplitFileChanged();
	UpdateAutomaticReplayBufferCheckboxes();
}

// A text that is not in the list leaves the selection as it was, instead of clearing it. The
// bitrate loading depends on this for values that the cap has removed.
void OutputPage::SetComboByText(QComboBox *box, const QString &text)
{
	int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
	if (index >= 0)
		box->setCurrentIndex(index);
}

void OutputPage::RestrictResetBitrates(std::initializer_list<QComboBox *> boxes, int maxbitrate)
{
	// Needs lists in rising order that contain the limit. Everything behind the limit is removed,
	// from the end so that the lower indices stay valid. If the limit text were absent, last would
	// be -1 and the loop would empty the list.
	for (QComboBox *box : boxes) {
		int current = box->currentIndex();
		QString limit = QString::number(FindClosestAudioBitrate(maxbitrate));
		int last = box->findText(limit, Qt::MatchExactly | Qt::MatchCaseSensitive);
		for (int i = box->count() - 1; i > last; i--)
			box->removeItem(i);
		// A selection that was cut away moves to the entry nearest half the maximum, so a cap of
		// 320 looks for 160. The box is flagged as changed because its value no longer matches the
		// profile.
		if (current > last) {
			SetComboByText(box,
				       QString::number(FindClosestAudioBitrate(maxbitrate / 2)));
			box->setProperty("changed", QVariant(true));
		} else {
			box->setCurrentIndex(current);
		}
	}
}

void OutputPage::LoadSimpleOutputSettings()
{
	config_t *c = program->GetProfileConfig();
	Ui::VEKBasicSettings &f = *ui;
	// Turns a missing string into an empty one, so the rest of the function needs no null checks.
	auto text = [c](const char *key) {
		const char *value = config_get_string(c, "SimpleOutput", key);
		return QT_UTF8(value ? value : "");
	};
	QString path = text("FilePath");
	bool noSpace = config_get_bool(c, "SimpleOutput", "FileNameWithoutSpace");
	QString format = text("RecFormat");
	int vbitrate = (int)config_get_uint(c, "SimpleOutput", "VBitrate");
	QString streamEnc = text("StreamEncoder");
	int abitrate = (int)config_get_uint(c, "SimpleOutput", "ABitrate");
	bool advanced = config_get_bool(c, "SimpleOutput", "UseAdvanced");
	// The four presets must be read before the encoder is selected below. That selection can run
	// SimpleStreamingEncoderChanged at once, which picks the preset from these members.
	curPreset = QT_TO_UTF8(text("Preset"));
	curQSVPreset = QT_TO_UTF8(text("QSVPreset"));
	curNVENCPreset = QT_TO_UTF8(text("NVENCPreset2"));
	curAMDPreset = QT_TO_UTF8(text("AMDPreset"));
	QString custom = text("x264Settings");
	QString quality = text("RecQuality");
	QString recEnc = text("RecEncoder");
	QString muxCustom = text("MuxerCustom");
	bool replayBuf = config_get_bool(c, "SimpleOutput", "RecRB");
	int rbTime = (int)config_get_int(c, "SimpleOutput", "RecRBTime");
	int rbSize = (int)config_get_int(c, "SimpleOutput", "RecRBSize");

	// Moves the stored rate to one the list can hold; the selection below compares whole texts and
	// would miss an odd number.
	abitrate = FindClosestAudioBitrate(abitrate);
	f.simpleOutputPath->setText(path);
	f.simpleNoSpace->setChecked(noSpace);
	f.simpleOutputVBitrate->setText(QString::number(vbitrate));
	f.simpleOutRecFormat->setCurrentIndex(
	    f.simpleOutRecFormat->findText(format, Qt::MatchExactly | Qt::MatchCaseSensitive));

	// The cap comes before the selection. A stored rate above 320 is then no longer found by
	// SetComboByText, and the choice left by RestrictResetBitrates stands.
	if (!IsSurroundLayout(config_get_string(c, "Audio", "ChannelSetup")))
		RestrictResetBitrates({f.simpleOutputABitrate}, 320);
	SetComboByText(f.simpleOutputABitrate, QString::number(abitrate));

	f.simpleOutAdvanced->setChecked(advanced);
	f.simpleOutCustom->setText(custom);
	// A stored value that the list lacks, such as an encoder missing on this machine, selects the
	// first item. For both encoder lists that is "x264", which is present in any case.
	auto byData = [](QComboBox *box, const QString &value) {
		int index = box->findData(value);
		box->setCurrentIndex(index < 0 ? 0 : index);
	};
	byData(f.simpleOutRecQuality, quality);
	byData(f.simpleOutStrEncoder, streamEnc);
	byData(f.simpleOutRecEncoder, recEnc);
	f.simpleOutMuxCustom->setText(muxCustom);
	f.simpleReplayBuf->setChecked(replayBuf);
	f.simpleRBSecMax->setValue(rbTime);
	f.simpleRBMegsMax->setValue(rbSize);

	// Called directly because selecting an encoder that is already current emits no signal, and
	// the preset list would then not be filled from the presets just read.
	SimpleStreamingEncoderChanged();
}

// Rebuilds the preset list for the chosen encoder. Each branch adds its items and names a wanted
// and a fallback preset; the shared end selects one of them. The item data is the word Save writes
// under the encoder's preset key.
void OutputPage::SimpleStreamingEncoderChanged()
{
	Ui::VEKBasicSettings &f = *ui;
	QString encoder = f.simpleOutStrEncoder->currentData().toString();
	f.simpleOutAdvanced->setVisible(true);
	f.simpleOutPresetLabel->setVisible(true);
	f.simpleOutPreset->setVisible(true);
	f.simpleOutPreset->clear();

	QString wanted, fallback;
	if (encoder == "qsv") {
		for (const char *p : {"speed", "balanced", "quality"})
			f.simpleOutPreset->addItem(p, p);
		wanted = QT_UTF8(curQSVPreset.c_str());
		fallback = "balanced";
	} else if (encoder == "nvenc" || encoder == "nvenc_hevc" || encoder == "nvenc_av1") {
		// The NVENC presets are taken from the encoder's own property sheet, so the list matches
		// what the encoder offers. Without a sheet or without "preset2" the count is 0 and the
		// list stays empty. Names and values are put into the list before the sheet is destroyed.
		vek_properties_t *sheet = vek_get_encoder_properties(NvencKind(encoder));
		vek_property_t *list = sheet ? vek_properties_get(sheet, "preset2") : nullptr;
		size_t count = list ? vek_property_list_item_count(list) : 0;
		for (size_t i = 0; i < count; i++)
			f.simpleOutPreset->addItem(QT_UTF8(vek_property_list_item_name(list, i)),
						   QT_UTF8(vek_property_list_item_string(list, i)));
		vek_properties_destroy(sheet);
		wanted = QT_UTF8(curNVENCPreset.c_str());
		fallback = "default";
	} else if (encoder == "amd" || encoder == "amd_hevc") {
		f.simpleOutPreset->addItem("Speed", "speed");
		f.simpleOutPreset->addItem("Balanced", "balanced");
		f.simpleOutPreset->addItem("Quality", "quality");
		wanted = QT_UTF8(curAMDPreset.c_str());
		fallback = "balanced";
	} else if (encoder == "apple_h264") {
		// This encoder has neither presets nor custom settings. Unticking the box also hides the
		// custom field through its toggled connection. The return skips the selection below, which
		// would have an empty list to search.
		f.simpleOutAdvanced->setChecked(false);
		f.simpleOutAdvanced->setVisible(false);
		f.simpleOutPreset->setVisible(false);
		f.simpleOutPresetLabel->setVisible(false);
		return;
	} else {
		const char *const presets[] = {"ultrafast", "superfast", "veryfast", "faster",
					       "fast"};
		bool listed = false;
		for (const char *p : presets) {
			QString shown = p;
			// "superfast" and "faster" appear as the bare word. The others use a translated text
			// into which the preset name is inserted, for example the key ending in
			// "EncoderPreset.veryfast" with "veryfast".
			if (strcmp(p, "superfast") != 0 && strcmp(p, "faster") != 0) {
				std::string key =
				    std::string("Basic.Settings.Output.EncoderPreset.") + p;
				shown = QTStr(key.c_str()).arg(p);
			}
			f.simpleOutPreset->addItem(shown, p);
			listed = listed || curPreset == p;
		}
		/* A stored preset outside the list stays selected, so a save
		 * keeps it. */
		if (!listed) {
			QString stored = QT_UTF8(curPreset.c_str());
			f.simpleOutPreset->addItem(stored, stored);
			// A disabled item can still be made current by code, which the selection below does,
			// but the user cannot pick it again after moving away.
			SetComboItemEnabled(f.simpleOutPreset, f.simpleOutPreset->count() - 1,
					    false);
		}
		wanted = QT_UTF8(curPreset.c_str());
		fallback = "veryfast";
	}
	// With QSV and a stored "fast", the first search fails because the list holds only speed,
	// balanced and quality, and "balanced" is selected instead.
	int index = f.simpleOutPreset->findData(wanted);
	if (index < 0)
		index = f.simpleOutPreset->findData(fallback);
	f.simpleOutPreset->setCurrentIndex(index);
}

void OutputPage::SimpleRecordingQualityChanged()
{
	Ui::VEKBasicSettings &f = *ui;
	QString q = f.simpleOutRecQuality->currentData().toString();
	// "Stream" records what the stream encoder produces, so there is no encoder to choose, but the
	// file format still is. "Lossless" hides both rows.
	bool encoderShown = q != "Stream" && q != "Lossless";
	f.simpleOutRecEncoder->setVisible(encoderShown);
	f.simpleOutRecEncoderLabel->setVisible(encoderShown);
	f.simpleOutRecFormat->setVisible(q != "Lossless");
	f.simpleOutRecFormatLabel->setVisible(q != "Lossless");
	SimpleRecordingEncoderChanged();
	SimpleReplayBufferChanged();
}

void OutputPage::SimpleRecordingEncoderChanged()
{
	Ui::VEKBasicSettings &f = *ui;
	QString q = f.simpleOutRecQuality->currentData().toString();
	QString streamEnc = f.simpleOutStrEncoder->currentData().toString();
	QString recEnc = f.simpleOutRecEncoder->currentData().toString();
	QString warning;
	// The old label is removed before anything is decided, because a run without warnings returns
	// early and must not leave the previous text on the page.
	delete simpleOutRecWarning;

	// Collects the warnings that apply. With x264 for both the stream and an HQ recording in mp4,
	// the text has two paragraphs: the encoder warning and the MP4 one. "Stream" quality warns
	// about pausing instead, as the recording shares the running encoder.
	if (q == "Lossless") {
		warning = QTStr("Basic.Settings.Output.Simple.Warn.Lossless") + "\n\n" +
			  QTStr("Basic.Settings.Output.Simple.Warn.Encoder");
	} else if (q != "Stream") {
		if (streamEnc == "x264" && (recEnc == "x264" || recEnc == "x264_lowcpu"))
			warning =
			    AppendWarning(warning, "Basic.Settings.Output.Simple.Warn.Encoder");
	} else {
		warning = AppendWarning(warning, "Basic.Settings.Output.Simple.Warn.CannotPause");
	}

	QString format = f.simpleOutRecFormat->currentText();
	// The format is ignored for lossless, whose format row is hidden. The remux box gets a longer
	// text for mp4 and mov, and the other branch has to restore the short one when the format
	// changes back.
	if (q != "Lossless" && (format == "mp4" || format == "mov")) {
		warning = AppendWarning(warning, "OutputWarnings.MP4Recording");
		f.autoRemux->setText(QTStr("Basic.Settings.Advanced.AutoRemux") + " " +
				     QTStr("Basic.Settings.Advanced.AutoRemux.MP4"));
	} else {
		f.autoRemux->setText(QTStr("Basic.Settings.Advanced.AutoRemux"));
	}

	if (warning.isEmpty())
		return;
	simpleOutRecWarning = new QLabel(warning, dialog);
	simpleOutRecWarning->setObjectName("warningLabel");
	simpleOutRecWarning->setWordWrap(true);
	simpleOutInfoLayout->addWidget(simpleOutRecWarning);
}

void OutputPage::SimpleRecordingQualityLosslessWarning(int index)
{
	// The remembered index is the last accepted quality. An equal index is ignored, which is what
	// ends the round trip after a refusal.
	if (index == -1 || index == lastSimpleRecQualityIdx)
		return;
	QComboBox *quality = ui->simpleOutRecQuality;
	// Choices other than lossless are accepted at once, and so is a lossless setting that comes
	// from the profile during a load.
	if (loading || quality->itemData(index).toString() != "Lossless") {
		lastSimpleRecQualityIdx = index;
		return;
	}
	auto answer = VEKMessageBox::question(
	    dialog, QTStr("Basic.Settings.Output.Simple.Warn.Lossless.Title"),
	    QTStr("Basic.Settings.Output.Simple.Warn.Lossless") + "\n\n" +
		QTStr("Basic.Settings.Output.Simple.Warn.Lossless.Msg"),
	    QMessageBox::Yes | QMessageBox::No);
	if (answer == QMessageBox::No) {
		const int previous = lastSimpleRecQualityIdx;
		// This runs inside the list's own change signal, so going back is queued until the
		// remaining slots have finished. If index 1 was current and 3 was refused, the member
		// still holds 1; the queued call selects 1 and its signal returns at the first check. With
		// the list as context, the call is dropped if the list is destroyed first.
		QMetaObject::invokeMethod(
		    quality, [quality, previous] { quality->setCurrentIndex(previous); },
		    Qt::QueuedConnection);
	} else {
		lastSimpleRecQualityIdx = index;
	}
}

void OutputPage::SimpleReplayBufferChanged()
{
	Ui::VEKBasicSettings &f = *ui;
	QString q = f.simpleOutRecQuality->currentData().toString();
	bool lossless = q == "Lossless";
	bool streamQuality = q == "Stream";
	bool rb = f.simpleReplayBuf->isChecked();

	// With "Stream" quality the bitrates are known, so the needed memory can be worked out and no
	// limit is asked for. For the other qualities the size is unknown and the user sets the limit
	// in MB.
	f.simpleRBMegsMax->setVisible(!streamQuality);
	f.simpleRBMegsMaxLabel->setVisible(!streamQuality);

	int v = LeadingNumber(f.simpleOutputVBitrate->text());
	int a = f.simpleOutputABitrate->currentText().toInt();
	int seconds = f.simpleRBSecMax->value();
	if (streamQuality)
		simpleRBEstimate->setText(QTStr("Basic.Settings.Output.ReplayBuffer.Estimate")
					      .arg(ReplayBufferEstimate(v + a, seconds)));
	else
		simpleRBEstimate->setText(
		    QTStr("Basic.Settings.Output.ReplayBuffer.EstimateUnknown"));

	// The group's controls need the switch on and a quality other than lossless. The switch itself
	// sits outside the group, otherwise turning it off would disable it as well.
	f.replayBufferGroupBox->setEnabled(!lossless && rb);
	f.simpleReplayBuf->setVisible(!lossless);
	UpdateAutomaticReplayBufferCheckboxes();
}

// Works on the replay buffer box of the selected mode only, so it has to run when either box or
// the quality changes. With no mode selected, both dependent boxes end up disabled.
void OutputPage::UpdateAutomaticReplayBufferCheckboxes()
{
	Ui::VEKBasicSettings &f = *ui;
	bool on = false;
	QCheckBox *replay = nullptr;
	switch (f.outputMode->currentIndex()) {
	case 0:
		replay = f.simpleReplayBuf;
		break;
	case 1:
		replay = f.advReplayBuf;
		break;
	default:
		break;
	}
	if (replay) {
		on = replay->isChecked();
		// A running replay buffer locks its switch, so the setting cannot be turned off underneath
		// it.
		replay->setEnabled(!vek_frontend_replay_buffer_active());
	}
	f.replayWhileStreaming->setEnabled(on);
	// The second option extends the first: keeping the buffer after the stream stops needs both
	// the buffer and its automatic start with the stream.
	f.keepReplayStreamStops->setEnabled(on && f.replayWhileStreaming->isChecked());
}

void OutputPage::Browse(QLineEdit *start, QLineEdit *into)
{
	QString dir =
	    ChooseDirectory(dialog, QTStr("Basic.Settings.Output.SelectDirectory"), start->text());
	// An empty result means that no folder was chosen, and the field keeps its old path. The
	// target can differ from the start field, as it does for the FFmpeg path.
	if (!dir.isEmpty())
		into->setText(dir);
}

/* ---- advanced mode ---- */

VEKPropertiesView *OutputPage::CreateEncoderPropertyView(const char *encoder, const char *path,
							 bool changed)
{
	// The view's settings are layered: the encoder's defaults first, the stored file on top, so a
	// key missing from the file keeps its default. An encoder without defaults starts from empty
	// data, and a null path or a file that cannot be loaded leaves just the defaults.
	VEKData settings(vek_encoder_defaults(encoder), VEKTakeRef());
	if (!settings)
		settings = VEKData(vek_data_create(), VEKTakeRef());
	char file[512];
	if (path && program->GetProfilePath(file, sizeof(file), path) > 0) {
		VEKData stored(vek_data_create_from_json_file_safe(file, "bak"), VEKTakeRef());
		if (stored)
			vek_data_apply(settings, stored);
	}
	auto *view = new VEKPropertiesView(
	    settings, encoder,
	    [](void *type) { return vek_get_encoder_properties((const char *)type); }, 170);
	view->setFrameShape(QFrame::NoFrame);
	view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
	// A view for an encoder the user has just picked starts out flagged as changed, so its
	// settings are written even if nothing in it is touched. A view made by a load starts
	// unflagged.
	view->setProperty("changed", QVariant(changed));
	// Changes that occur while the page loads are not user edits and are ignored. The captured
	// view is also the sender, so it exists whenever the slot runs.
	connect(view, &VEKPropertiesView::Changed, this, [this, view] {
		if (!loading)
			MarkChanged(view);
	});
	return view;
}

void OutputPage::ReplaceStreamEncoderView(const QString &id, bool changed)
{
	delete streamEncoderProps;
	std::string encoder = QT_TO_UTF8(id);
	// streamEncoder.json belongs to the encoder last loaded or saved. It is applied on a load, or
	// when the user returns to that encoder; for a different one the path is null and plain
	// defaults are shown, so keys of two encoders do not mix.
	streamEncoderProps = CreateEncoderPropertyView(
	    encoder.c_str(), !changed || id == curAdvStreamEncoder ? "streamEncoder.json" : nullptr,
	    changed);
	advOutEncoderProps->layout()->addWidget(streamEncoderProps);
	connect(streamEncoderProps, &VEKPropertiesView::Changed, this,
		&OutputPage::StreamEncoderChanged);
	connect(streamEncoderProps, &VEKPropertiesView::Changed, this,
		&OutputPage::AdvReplayBufferChanged);
}

void OutputPage::LoadAdvOutputStreamingSettings()
{
	config_t *c = program->GetProfileConfig();
	Ui::VEKBasicSettings &f = *ui;
	bool rescale = config_get_bool(c, "AdvOut", "Rescale");
	const char *rescaleRes = config_get_string(c, "AdvOut", "RescaleRes");
	int trackIndex = (int)config_get_int(c, "AdvOut", "TrackIndex");

	f.advOutUseRescale->setChecked(rescale);
	f.advOutRescale->setEnabled(rescale);
	f.advOutRescale->setCurrentText(QT_UTF8(rescaleRes ? rescaleRes : ""));

	// The completer's parent is the dialog, so the line edit does not delete it when another is
	// set. Without this line each load would leave one more behind.
	delete f.filenameFormatting->completer();
	// The translation holds all specifiers in one text, one per line. The filter below also finds
	// a typed part in the middle of a specifier.
	QStringList specifiers = QTStr("FilenameFormatting.completer").split("\n");
	auto *completer = new QCompleter(specifiers, dialog);
	completer->setCaseSensitivity(Qt::CaseSensitive);
	completer->setFilterMode(Qt::MatchContains);
	f.filenameFormatting->setCompleter(completer);
	f.filenameFormatting->setToolTip(QTStr("FilenameFormatting.TT"));

	QRadioButton *tracks[] = {f.advOutTrack1, f.advOutTrack2, f.advOutTrack3,
				  f.advOutTrack4, f.advOutTrack5, f.advOutTrack6};
	/* An out-of-range index ticks none: drop the group's exclusivity for
	 * the moment it takes to untick. */
	for (QRadioButton *button : tracks) {
		button->setAutoExclusive(false);
		button->setChecked(false);
		button->setAutoExclusive(true);
	}
	// The stored index is one-based. With 0 or 7 no button is ticked, and Save then leaves the
	// stored number as it is.
	if (trackIndex >= 1 && trackIndex <= 6)
		tracks[trackIndex - 1]->setChecked(true);
}

void OutputPage::LoadAdvOutputStreamingEncoderProperties()
{
	const char *stored = config_get_string(program->GetProfileConfig(), "AdvOut", "Encoder");
	QString encoder = QT_UTF8(stored ? stored : "");
	// Set before the view is made, because this member tells which encoder the settings file
	// belongs to.
	curAdvStreamEncoder = encoder;
	// The view is built here directly: the list's slot does not replace views while the page is
	// loading.
	ReplaceStreamEncoderView(encoder, false);

	QComboBox *list = ui->advOutEncoder;
	if (list->findData(encoder) < 0 &&
	    (vek_get_encoder_caps(stored) & (0x1 | VEK_ENCODER_CAP_INTERNAL)) && stored) {
		// RebuildEncoderLists leaves out encoders with these capability flags. A profile that
		// already uses one gets it added here, so that its choice stays visible and is not
		// replaced by another.
		list->insertItem(0, QT_UTF8(vek_encoder_get_display_name(stored)), encoder);
		list->setCurrentIndex(0);
	} else if (list->findData(encoder) >= 0) {
		list->setCurrentIndex(list->findData(encoder));
	}
	// Neither the selection above nor building a view emits this signal, so listeners are told of
	// the loaded encoder here.
	emit StreamEncoderChanged();
}

void OutputPage::LoadAdvOutputRecordingEncoderProperties()
{
	const char *stored = config_get_string(program->GetProfileConfig(), "AdvOut", "RecEncoder");
	QString encoder = QT_UTF8(stored ? stored : "");
	delete recordEncoderProps;
	curAdvRecordEncoder = encoder;
	// "none" stands for recording with the stream encoder, which has its own view, so no second
	// one is built.
	if (encoder.compare("none", Qt::CaseInsensitive) != 0 && !encoder.isEmpty()) {
		recordEncoderProps = CreateEncoderPropertyView(stored, "recordEncoder.json");
		advOutRecEncoderProps->layout()->addWidget(recordEncoderProps);
		connect(recordEncoderProps, &VEKPropertiesView::Changed, this,
			&OutputPage::AdvReplayBufferChanged);
	}

	QComboBox *list = ui->advOutRecEncoder;
	if (list->findData(encoder) < 0 && stored &&
	    (vek_get_encoder_caps(stored) & (0x1 | VEK_ENCODER_CAP_INTERNAL))) {
		// Inserted at 1, not 0: the first item must remain the "use stream encoder" entry.
		// RecordEncoderChosen and AdvOutRecCheckWarnings recognise it by its index alone.
		list->insertItem(1, QT_UTF8(vek_encoder_get_display_name(stored)), encoder);
		list->setCurrentIndex(1);
	} else {
		int index = list->findData(encoder);
		// An encoder that is neither listed nor flagged is no longer known, so the selection falls
		// back to the stream encoder.
		if (index < 0)
			index = list->findData(QString("none"));
		list->setCurrentIndex(index);
	}
	/* The slot leaves the views alone while loading; its visibility rule
	 * still applies. */
	RecordEncoderChosen(list->currentIndex());
}

void OutputPage::StreamEncoderChosen(int)
{
	Ui::VEKBasicSettings &f = *ui;
	// Views are replaced only for a choice made after loading and once the group box exists. The
	// new view is flagged as changed, since the settings file has to follow the new encoder.
	if (!loading && advOutEncoderProps)
		ReplaceStreamEncoderView(f.advOutEncoder->currentData().toString(), true);
	f.advOutUseRescale->setVisible(true);
	f.advOutRescale->setVisible(true);
}

void OutputPage::RecordEncoderChosen(int index)
{
	Ui::VEKBasicSettings &f = *ui;
	if (!advOutRecEncoderProps)
		return;
	// During a load the view has just been made by the loading function and must survive this
	// call, which then only sets the visibility.
	if (!loading)
		delete recordEncoderProps;
	// Covers index 0, the stream encoder, and -1, an emptied list. A recording that shares the
	// stream encoder cannot have a size of its own, so the rescale box is unticked as well as
	// hidden.
	if (index < 1) {
		f.advOutRecUseRescale->setChecked(false);
		f.advOutRecUseRescale->setVisible(false);
		f.advOutRecRescale->setVisible(false);
		f.advOutRecRescaleLabel->setVisible(false);
		advOutRecEncoderProps->setVisible(false);
		return;
	}
	if (!loading) {
		QString id = f.advOutRecEncoder->itemData(index).toString();
		std::string encoder = QT_TO_UTF8(id);
		// As with the stream encoder, the stored file is applied only if the user comes back to
		// the encoder it was saved for.
		recordEncoderProps = CreateEncoderPropertyView(
		    encoder.c_str(), id == curAdvRecordEncoder ? "recordEncoder.json" : nullptr,
		    true);
		advOutRecEncoderProps->layout()->addWidget(recordEncoderProps);
		connect(recordEncoderProps, &VEKPropertiesView::Changed, this,
			&OutputPage::AdvReplayBufferChanged);
	}
	f.advOutRecUseRescale->setVisible(true);
	f.advOutRecRescale->setVisible(true);
	f.advOutRecRescaleLabel->setVisible(true);
	advOutRecEncoderProps->setVisible(true);
}

void OutputPage::LoadAdvOutputRecordingSettings()
{
	config_t *c = program->GetProfileConfig();
	Ui::VEKBasicSettings &f = *ui;
	auto text = [c](const char *key) {
		const char *value = config_get_string(c, "AdvOut", key);
		return QT_UTF8(value ? value : "");
	};
	QString type = text("RecType");
	QString format = text("RecFormat");
	QString path = text("RecFilePath");
	bool noSpace = config_get_bool(c, "AdvOut", "RecFileNameWithoutSpace");
	bool rescale = config_get_bool(c, "AdvOut", "RecRescale");
	QString rescaleRes = text("RecRescaleRes");
	QString muxCustom = text("RecMuxerCustom");
	int tracks = (int)config_get_int(c, "AdvOut", "RecTracks");
	int flvTrack = (int)config_get_int(c, "AdvOut", "FLVTrack");
	bool split = config_get_bool(c, "AdvOut", "RecSplitFile");
	QString splitType = text("RecSplitFileType");
	int splitTime = (int)config_get_int(c, "AdvOut", "RecSplitFileTime");
	int splitSize = (int)config_get_int(c, "AdvOut", "RecSplitFileSize");

	f.advOutRecType->setCurrentIndex(type.compare("FFmpeg", Qt::CaseInsensitive) == 0 ? 1 : 0);
	f.advOutRecPath->setText(path);
	f.advOutNoSpace->setChecked(noSpace);
	f.advOutRecUseRescale->setChecked(rescale);
	// Set directly as well, because toggled stays silent when the box already had the stored
	// state.
	f.advOutRecRescale->setEnabled(rescale);
	f.advOutRecRescale->setCurrentText(rescaleRes);
	f.advOutMuxCustom->setText(muxCustom);
	f.advOutRecFormat->setCurrentIndex(
	    f.advOutRecFormat->findText(format, Qt::MatchExactly | Qt::MatchCaseSensitive));

	QCheckBox *recTracks[] = {f.advOutRecTrack1, f.advOutRecTrack2, f.advOutRecTrack3,
				  f.advOutRecTrack4, f.advOutRecTrack5, f.advOutRecTrack6};
	// RecTracks is a bit mask with bit 0 for track 1. A stored 5 is 1 + 4 and ticks tracks 1 and
	// 3.
	for (int i = 0; i < 6; i++)
		recTracks[i]->setChecked(tracks & (1 << i));
	QCheckBox *flv[] = {f.flvTrack1, f.flvTrack2, f.flvTrack3,
			    f.flvTrack4, f.flvTrack5, f.flvTrack6};
	// The FLV track is a one-based number, not a mask. A stored 3 gives index 2, and a value
	// outside 2 to 6 gives index 0, so exactly one box is ticked.
	int flvIndex = flvTrack >= 2 && flvTrack <= 6 ? flvTrack - 1 : 0;
	for (int i = 0; i < 6; i++)
		flv[i]->setChecked(i == flvIndex);

	f.advOutSplitFile->setChecked(split);
	// Splitting by time is the answer for "Time" and for any value not recognised below.
	int typeIndex = 0;
	if (splitType.compare("Size", Qt::CaseInsensitive) == 0)
		typeIndex = 1;
	else if (splitType.compare("Manual", Qt::CaseInsensitive) == 0)
		typeIndex = 2;
	f.advOutSplitFileType->setCurrentIndex(typeIndex);
	f.advOutSplitFileTime->setValue(splitTime);
	f.advOutSplitFileSize->setValue(splitSize);
}

void OutputPage::LoadAdvOutputAudioSettings()
{
	config_t *c = program->GetProfileConfig();
	Ui::VEKBasicSettings &f = *ui;
	QComboBox *bitrates[] = {f.advOutTrack1Bitrate, f.advOutTrack2Bitrate,
				 f.advOutTrack3Bitrate, f.advOutTrack4Bitrate,
				 f.advOutTrack5Bitrate, f.advOutTrack6Bitrate};
	QLineEdit *names[] = {f.advOutTrack1Name, f.advOutTrack2Name, f.advOutTrack3Name,
			      f.advOutTrack4Name, f.advOutTrack5Name, f.advOutTrack6Name};
	int rates[6];
	QString texts[6];
	// All rates and names are read and rounded before the lists are cut. The selections further
	// down then look for the stored rates, and one above the cap is not found and leaves the
	// list's choice alone.
	for (int i = 0; i < 6; i++) {
		std::string n = std::to_string(i + 1);
		rates[i] = FindClosestAudioBitrate(
		    (int)config_get_uint(c, "AdvOut", ("Track" + n + "Bitrate").c_str()));
		const char *name = config_get_string(c, "AdvOut", ("Track" + n + "Name").c_str());
		texts[i] = QT_UTF8(name ? name : "");
	}
	if (!IsSurroundLayout(config_get_string(c, "Audio", "ChannelSetup")))
		RestrictResetBitrates(
		    {bitrates[0], bitrates[1], bitrates[2], bitrates[3], bitrates[4], bitrates[5]},
		    320);
	for (int i = 0; i < 6; i++) {
		SetComboByText(bitrates[i], QString::number(rates[i]));
		names[i]->setText(texts[i]);
	}
}

void OutputPage::AdvOutSplitFileChanged()
{
	Ui::VEKBasicSettings &f = *ui;
	bool split = f.advOutSplitFile->isChecked();
	// With splitting off the type becomes -1 and matches neither pair of rows. Manual splitting
	// has index 2 and hides both too, because it needs neither a time nor a size.
	int type = split ? f.advOutSplitFileType->currentIndex() : -1;
	f.advOutSplitFileType->setEnabled(split);
	f.advOutSplitFileTimeLabel->setVisible(type == 0);
	f.advOutSplitFileTime->setVisible(type == 0);
	f.advOutSplitFileSizeLabel->setVisible(type == 1);
	f.advOutSplitFileSize->setVisible(type == 1);
}

void OutputPage::AdvOutRecCheckWarnings()
{
	Ui::VEKBasicSettings &f = *ui;
	QCheckBox *recTracks[] = {f.advOutRecTrack1, f.advOutRecTrack2, f.advOutRecTrack3,
				  f.advOutRecTrack4, f.advOutRecTrack5, f.advOutRecTrack6};
	QCheckBox *flv[] = {f.flvTrack1, f.flvTrack2, f.flvTrack3,
			    f.flvTrack4, f.flvTrack5, f.flvTrack6};
	int ticked = 0;
	for (QCheckBox *box : recTracks)
		ticked += box->isChecked() ? 1 : 0;

	QString error, warning;
	// Index 0 is the stream encoder entry: a recording that shares it cannot be paused without
	// affecting the stream.
	if (f.advOutRecEncoder->currentIndex() == 0)
		warning = AppendWarning(warning, "OutputWarnings.CannotPause");

	QString format = f.advOutRecFormat->currentText();
	bool isFlv = format == "flv";
	/* FLV holds one track, picked by its own row. */
	for (int i = 0; i < 6; i++) {
		recTracks[i]->setVisible(!isFlv);
		flv[i]->setVisible(isFlv);
	}
	// FLV is exempt because its track comes from the separate row, so the hidden boxes do not
	// count.
	if (!isFlv && ticked == 0)
		error = QTStr("OutputWarnings.NoTracksSelected");

	if (format == "mp4" || format == "mov") {
		warning = AppendWarning(warning, "OutputWarnings.MP4Recording");
		f.autoRemux->setText(QTStr("Basic.Settings.Advanced.AutoRemux") + " " +
				     QTStr("Basic.Settings.Advanced.AutoRemux.MP4"));
	} else {
		f.autoRemux->setText(QTStr("Basic.Settings.Advanced.AutoRemux"));
	}

	// Removed before the early return, so a problem that has been solved also clears its message.
	delete advOutRecWarning;
	if (error.isEmpty() && warning.isEmpty())
		return;
	// An error replaces the warnings instead of joining them. The object name changes with it, so
	// that the two kinds can be styled differently.
	advOutRecWarning = new QLabel(error.isEmpty() ? warning : error, dialog);
	advOutRecWarning->setObjectName(error.isEmpty() ? "warningLabel" : "errorLabel");
	advOutRecWarning->setWordWrap(true);
	f.advOutRecTopLayout->addRow(nullptr, advOutRecWarning);
}

void OutputPage::AdvReplayBufferChanged()
{
	Ui::VEKBasicSettings &f = *ui;
	// Finds the entry by its text, which works because RebuildEncoderLists adds it with the same
	// translation key.
	bool useStream = f.advOutRecEncoder->currentText() ==
			 QTStr("Basic.Settings.Output.Adv.Recording.UseStreamEncoder");
	VEKData settings;
	// The live view of the encoder that records is preferred, so the estimate follows edits that
	// are not saved yet.
	if (useStream && streamEncoderProps) {
		settings = VEKData(streamEncoderProps->Settings());
	} else if (!useStream && recordEncoderProps) {
		settings = VEKData(recordEncoderProps->Settings());
	} else {
		QString id = useStream ? f.advOutEncoder->currentData().toString()
				       : f.advOutRecEncoder->currentData().toString();
		std::string encoder = QT_TO_UTF8(id);
		// Without a view the settings come from the encoder's defaults. If there are none, nothing
		// can be estimated, and the rows stay as they are.
		settings = VEKData(vek_encoder_defaults(encoder.c_str()), VEKTakeRef());
		if (!settings)
			return;
		char file[512];
		if (program->GetProfilePath(file, sizeof(file), "recordEncoder.json") > 0) {
			VEKData stored(vek_data_create_from_json_file_safe(file, "bak"),
				       VEKTakeRef());
			if (stored)
				vek_data_apply(settings, stored);
		}
	}

	int v = (int)vek_data_get_int(settings, "bitrate");
	const char *rcText = vek_data_get_string(settings, "rate_control");
	QString rc = QT_UTF8(rcText ? rcText : "");
	// Lossless encoding and the FFmpeg output cannot be combined with the replay buffer, so its
	// controls are disabled for both.
	bool excluded = rc == "lossless" || f.advOutRecType->currentIndex() == 1;

	QCheckBox *recTracks[] = {f.advOutRecTrack1, f.advOutRecTrack2, f.advOutRecTrack3,
				  f.advOutRecTrack4, f.advOutRecTrack5, f.advOutRecTrack6};
	QComboBox *bitrates[] = {f.advOutTrack1Bitrate, f.advOutTrack2Bitrate,
				 f.advOutTrack3Bitrate, f.advOutTrack4Bitrate,
				 f.advOutTrack5Bitrate, f.advOutTrack6Bitrate};
	int a = 0;
	// The buffer holds every ticked track, so their rates add up. A video rate of 6000 and two
	// tracks at 160 make 6320 kbits, which over 20 seconds comes to 15 MB.
	for (int i = 0; i < 6; i++)
		if (recTracks[i]->isChecked())
			a += bitrates[i]->currentText().toInt();

	int64_t mb = ReplayBufferEstimate(v + a, f.advRBSecMax->value());
	// Only rate controls that aim at a bitrate allow an estimate. Quality-based ones, or a bitrate
	// of 0, show the limit in MB instead, just as simple mode does.
	bool estimable = (rc.compare("CBR", Qt::CaseInsensitive) == 0 ||
			  rc.compare("VBR", Qt::CaseInsensitive) == 0 ||
			  rc.compare("ABR", Qt::CaseInsensitive) == 0) &&
			 v != 0;
	f.advRBMegsMax->setVisible(!estimable);
	f.advRBMegsMaxLabel->setVisible(!estimable);
	advRBEstimate->setText(estimable
				   ? QTStr("Basic.Settings.Output.ReplayBuffer.Estimate").arg(mb)
				   : QTStr("Basic.Settings.Output.ReplayBuffer.EstimateUnknown"));

	/* The form has no frame around the limits: its rows stand for it. */
	bool frame = !excluded && f.advReplayBuf->isChecked();
	for (QWidget *w : {(QWidget *)f.advRBSecMaxLabel, (QWidget *)f.advRBSecMax,
			   (QWidget *)f.advRBMegsMaxLabel, (QWidget *)f.advRBMegsMax,
			   (QWidget *)advRBEstimate.data()})
		w->setEnabled(frame);
	f.advReplayBuf->setEnabled(!excluded);
	UpdateAutomaticReplayBufferCheckboxes();
}

void OutputPage::SaveEncoder(VEKPropertiesView *view, const char *path)
{
	// An untouched view is not written, so the existing file stays as it is. The flag set for a
	// newly chosen encoder makes sure that its file is written.
	if (!view || !ControlChanged(view))
		return;
	char file[512];
	if (program->GetProfilePath(file, sizeof(file), path) <= 0)
		return;
	// The "bak" suffix is the one CreateEncoderPropertyView passes when it reads the file, so the
	// two have to stay the same. A failed write is reported and the rest of the save goes on.
	if (!vek_data_save_json_safe(view->Settings(), file, "tmp", "bak"))
		frame->WarnSaveFailed(path);
}

void OutputPage::Save()
{
	config_t *c = program->GetProfileConfig();
	Ui::VEKBasicSettings &f = *ui;

	config_set_string(c, "Output", "Mode",
			  f.outputMode->currentIndex() == 1 ? "Advanced" : "Simple");

	// Read first because it decides the key for the preset further down. Only the preset of the
	// current encoder is written; those of the other families keep their stored values.
	QString encoder = f.simpleOutStrEncoder->currentData().toString();
	if (ControlChanged(f.simpleOutputVBitrate))
		config_set_uint(c, "SimpleOutput", "VBitrate",
				LeadingNumber(f.simpleOutputVBitrate->text()));
	SaveComboData(f.simpleOutStrEncoder, "SimpleOutput", "StreamEncoder");
	SaveComboText(f.simpleOutputABitrate, "SimpleOutput", "ABitrate");
	SaveEdit(f.simpleOutputPath, "SimpleOutput", "FilePath");
	SaveCheckBox(f.simpleNoSpace, "SimpleOutput", "FileNameWithoutSpace");
	SaveComboText(f.simpleOutRecFormat, "SimpleOutput", "RecFormat");
	SaveCheckBox(f.simpleOutAdvanced, "SimpleOutput", "UseAdvanced");
	SaveComboData(f.simpleOutPreset, "SimpleOutput", PresetKey(encoder));
	SaveEdit(f.simpleOutCustom, "SimpleOutput", "x264Settings");
	SaveComboData(f.simpleOutRecQuality, "SimpleOutput", "RecQuality");
	SaveComboData(f.simpleOutRecEncoder, "SimpleOutput", "RecEncoder");
	SaveEdit(f.simpleOutMuxCustom, "SimpleOutput", "MuxerCustom");
	SaveCheckBox(f.simpleReplayBuf, "SimpleOutput", "RecRB");
	SaveSpinBox(f.simpleRBSecMax, "SimpleOutput", "RecRBTime");
	SaveSpinBox(f.simpleRBMegsMax, "SimpleOutput", "RecRBSize");

	// From now on the settings file is taken to belong to this encoder, so a later return to it
	// loads the file that SaveEncoder writes at the end.
	curAdvStreamEncoder = f.advOutEncoder->currentData().toString();
	SaveComboData(f.advOutEncoder, "AdvOut", "Encoder");
	SaveCheckBox(f.advOutUseRescale, "AdvOut", "Rescale");
	SaveComboText(f.advOutRescale, "AdvOut", "RescaleRes");
	QAbstractButton *const tracks[] = {f.advOutTrack1, f.advOutTrack2, f.advOutTrack3,
					   f.advOutTrack4, f.advOutTrack5, f.advOutTrack6};
	// With no track ticked the stored index stays, instead of being overwritten with 0.
	if (int track = FirstTicked(tracks))
		config_set_int(c, "AdvOut", "TrackIndex", track);
	config_set_string(c, "AdvOut", "RecType",
			  f.advOutRecType->currentIndex() == 1 ? "FFmpeg" : "Standard");

	curAdvRecordEncoder = f.advOutRecEncoder->currentData().toString();
	SaveEdit(f.advOutRecPath, "AdvOut", "RecFilePath");
	SaveCheckBox(f.advOutNoSpace, "AdvOut", "RecFileNameWithoutSpace");
	SaveComboText(f.advOutRecFormat, "AdvOut", "RecFormat");
	SaveComboData(f.advOutRecEncoder, "AdvOut", "RecEncoder");
	SaveCheckBox(f.advOutRecUseRescale, "AdvOut", "RecRescale");
	SaveComboText(f.advOutRecRescale, "AdvOut", "RecRescaleRes");
	SaveEdit(f.advOutMuxCustom, "AdvOut", "RecMuxerCustom");
	SaveCheckBox(f.advOutSplitFile, "AdvOut", "RecSplitFile");
	const char *splitTypes[] = {"Time", "Size", "Manual"};
	int splitType = f.advOutSplitFileType->currentIndex();
	// The index picks the word to store. A missing selection, -1, is mapped to "Time" and does not
	// reach outside the array.
	config_set_string(c, "AdvOut", "RecSplitFileType",
			  splitTypes[splitType == 1 || splitType == 2 ? splitType : 0]);
	SaveSpinBox(f.advOutSplitFileTime, "AdvOut", "RecSplitFileTime");
	SaveSpinBox(f.advOutSplitFileSize, "AdvOut", "RecSplitFileSize");
	QAbstractButton *const recTracks[] = {f.advOutRecTrack1, f.advOutRecTrack2,
					      f.advOutRecTrack3, f.advOutRecTrack4,
					      f.advOutRecTrack5, f.advOutRecTrack6};
	// The reverse of the loading loop: tracks 1 and 3 give 1 + 4 = 5. The mask is always written,
	// so unticking every track stores 0.
	int mask = 0;
	for (int i = 0; i < 6; i++)
		mask |= recTracks[i]->isChecked() ? 1 << i : 0;
	config_set_int(c, "AdvOut", "RecTracks", mask);
	QAbstractButton *const flv[] = {f.flvTrack1, f.flvTrack2, f.flvTrack3,
					f.flvTrack4, f.flvTrack5, f.flvTrack6};
	config_set_int(c, "AdvOut", "FLVTrack", FirstTicked(flv));

	SaveCheckBox(f.advOutFFNoSpace, "AdvOut", "FFFileNameWithoutSpace");
	config_set_bool(c, "AdvOut", "FFOutputToFile", f.advOutFFType->currentIndex() == 0);
	SaveEdit(f.advOutFFRecPath, "AdvOut", "FFFilePath");
	SaveEdit(f.advOutFFURL, "AdvOut", "FFURL");
	SaveFormat(f.advOutFFFormat);
	SaveEdit(f.advOutFFMCfg, "AdvOut", "FFMCustom");
	SaveSpinBox(f.advOutFFVBitrate, "AdvOut", "FFVBitrate");
	SaveSpinBox(f.advOutFFVGOPSize, "AdvOut", "FFVGOPSize");
	SaveCheckBox(f.advOutFFUseRescale, "AdvOut", "FFRescale");
	SaveCheckBox(f.advOutFFIgnoreCompat, "AdvOut", "FFIgnoreCompat");
	SaveComboText(f.advOutFFRescale, "AdvOut", "FFRescaleRes");
	SaveFFmpegCodec(f.advOutFFVEncoder, "AdvOut", "FFVEncoder");
	SaveEdit(f.advOutFFVCfg, "AdvOut", "FFVCustom");
	SaveSpinBox(f.advOutFFABitrate, "AdvOut", "FFABitrate");
	SaveFFmpegCodec(f.advOutFFAEncoder, "AdvOut", "FFAEncoder");
	SaveEdit(f.advOutFFACfg, "AdvOut", "FFACustom");
	QAbstractButton *const ffTracks[] = {f.advOutFFTrack1, f.advOutFFTrack2, f.advOutFFTrack3,
					     f.advOutFFTrack4, f.advOutFFTrack5, f.advOutFFTrack6};
	// Uses the same bit layout as the recording tracks, with bit 0 for track 1.
	int ffMask = 0;
	for (int i = 0; i < 6; i++)
		ffMask |= ffTracks[i]->isChecked() ? 1 << i : 0;
	config_set_int(c, "AdvOut", "FFAudioMixes", ffMask);

	QComboBox *bitrates[] = {f.advOutTrack1Bitrate, f.advOutTrack2Bitrate,
				 f.advOutTrack3Bitrate, f.advOutTrack4Bitrate,
				 f.advOutTrack5Bitrate, f.advOutTrack6Bitrate};
	QLineEdit *names[] = {f.advOutTrack1Name, f.advOutTrack2Name, f.advOutTrack3Name,
			      f.advOutTrack4Name, f.advOutTrack5Name, f.advOutTrack6Name};
	for (int i = 0; i < 6; i++)
		SaveComboText(bitrates[i], "AdvOut",
			      ("Track" + std::to_string(i + 1) + "Bitrate").c_str());
	for (int i = 0; i < 6; i++)
		SaveEdit(names[i], "AdvOut", ("Track" + std::to_string(i + 1) + "Name").c_str());

	// The VOD widgets exist only while the chosen service calls for them. Without them the stored
	// values are left alone, so switching services for a while does not lose them.
	if (advVodTrackCheck) {
		if (simpleVodTrackCheck)
			SaveCheckBox(simpleVodTrackCheck, "SimpleOutput", "VodTrackEnabled");
		SaveCheckBox(advVodTrackCheck, "AdvOut", "VodTrackEnabled");
		// FirstTicked takes an array of plain pointers, so the guarded ones are copied into one
		// first.
		QAbstractButton *const vod[] = {advVodTrackButtons[0], advVodTrackButtons[1],
						advVodTrackButtons[2], advVodTrackButtons[3],
						advVodTrackButtons[4], advVodTrackButtons[5]};
		if (int track = FirstTicked(vod))
			config_set_int(c, "AdvOut", "VodTrackIndex", track);
	}

	SaveCheckBox(f.advReplayBuf, "AdvOut", "RecRB");
	SaveSpinBox(f.advRBSecMax, "AdvOut", "RecRBTime");
	SaveSpinBox(f.advRBMegsMax, "AdvOut", "RecRBSize");

	// Both encoder files are written before the outputs are reset. The reset has to come last so
	// that it starts from the complete new settings.
	SaveEncoder(streamEncoderProps, "streamEncoder.json");
	SaveEncoder(recordEncoderProps, "recordEncoder.json");
	program->ResetOutputs();
}

// Each entry holds the word stored in the profile, the encoder kind that must be registered and
// the translation key. A null kind means no check. Both simple-mode lists are built in this order,
// and "x264" must remain first because an unknown stored value falls back to index 0.
const SimpleEncoderEntry simpleEncoders[7] = {
    {"x264", nullptr, "Basic.Settings.Output.Simple.Encoder.Software"},
    {"qsv", "vek_qsv11", "Basic.Settings.Output.Simple.Encoder.Hardware.QSV.H264"},
    {"nvenc", "ffmpeg_nvenc", "Basic.Settings.Output.Simple.Encoder.Hardware.NVENC.H264"},
    {"nvenc_av1", "zarvik_av1_nvenc", "Basic.Settings.Output.Simple.Encoder.Hardware.NVENC.AV1"},
    {"amd_hevc", "h265_texture_amf", "Basic.Settings.Output.Simple.Encoder.Hardware.AMD.HEVC"},
    {"nvenc_hevc", "ffmpeg_hevc_nvenc", "Basic.Settings.Output.Simple.Encoder.Hardware.NVENC.HEVC"},
    {"amd", "h264_texture_amf", "Basic.Settings.Output.Simple.Encoder.Hardware.AMD.H264"},
};

// Walks the registered encoder types until one matches. The name must not be null, as it goes
// straight to strcmp; callers test an entry's kind first.
bool EncoderAvailable(const char *kind)
{
	const char *id;
	for (size_t i = 0; vek_enum_encoder_types(i, &id); i++)
		if (strcmp(id, kind) == 0)
			return true;
	return false;
}

/* Selects the item whose data is remembered, else its fallback; a fallback
 * marks the list changed. An empty text keeps the first item. */
void OutputPage::RestoreEncoderChoice(QComboBox *list, QString remembered,
				      const std::function<QString(const QString &)> &fallback)
{
	// On the first fill nothing has been selected before, so there is nothing to restore.
	if (remembered.isEmpty())
		return;
	if (list->findData(remembered, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) <
	    0) {
		// The replacement differs from what the profile holds, so the list is flagged to have it
		// saved. If the fallback is not in the list either, the final search gives -1 and nothing
		// is selected.
		remembered = fallback(remembered);
		list->setProperty("changed", QVariant(true));
		if (!loading)
			MarkChanged(nullptr);
	}
	list->setCurrentIndex(
	    list->findData(remembered, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void OutputPage::RebuildEncoderLists()
{
	Ui::VEKBasicSettings &f = *ui;
	// Both choices have to be read before the lists are cleared, which would lose them.
	QString advChoice = f.advOutEncoder->currentData().toString();
	QString simpleChoice = f.simpleOutStrEncoder->currentData().toString();

	// The service as currently set on the stream page names the video codecs it takes. No service,
	// or one without a list, accepts everything. The service object is held until the function
	// ends, past the last use of the codec array.
	VEKService temp = stream.SpawnTempService();
	const char **codecs = temp ? vek_service_get_supported_video_codecs(temp) : nullptr;
	auto accepted = [codecs](const char *codec) {
		if (!codecs)
			return true;
		for (const char **c = codecs; *c; c++)
			if (codec && strcmp(*c, codec) == 0)
				return true;
		return false;
	};

	// Clearing and refilling would report passing selections, and StreamEncoderChosen would build
	// a view for each. The previous blocking state is kept and put back at the end, so a caller
	// that had already blocked the signals still has them blocked.
	bool simpleBlocked = f.simpleOutStrEncoder->blockSignals(true);
	bool advBlocked = f.advOutEncoder->blockSignals(true);
	f.simpleOutStrEncoder->clear();
	f.advOutEncoder->clear();
	f.advOutRecEncoder->clear();
	f.advOutRecEncoder->addItem(QTStr("Basic.Settings.Output.Adv.Recording.UseStreamEncoder"),
				    "none");

	const char *id;
	for (size_t i = 0; vek_enum_encoder_types(i, &id); i++) {
		if (vek_get_encoder_type(id) != VEK_ENCODER_VIDEO)
			continue;
		if (vek_get_encoder_caps(id) & (0x1 | VEK_ENCODER_CAP_INTERNAL))
			continue;
		QString name = QT_UTF8(vek_encoder_get_display_name(id));
		const char *codec = vek_get_encoder_codec(id);
		// Streaming takes H.264 and HEVC only, and only if the service accepts them. The recording
		// list gets every video encoder left by the two checks above: with a service that lists
		// just "h264", an HEVC encoder can still record.
		if (codec && (strcmp(codec, "h264") == 0 || strcmp(codec, "hevc") == 0) &&
		    accepted(codec))
			f.advOutEncoder->addItem(name, QT_UTF8(id));
		f.advOutRecEncoder->addItem(name, QT_UTF8(id));
	}

	for (const SimpleEncoderEntry &entry : simpleEncoders) {
		// Here the service's codec list is the only codec filter, so AV1 can appear. The x264
		// entry has no kind and is listed even if the service does not name its codec.
		if (entry.kind &&
		    (!EncoderAvailable(entry.kind) || !accepted(vek_get_encoder_codec(entry.kind))))
			continue;
		f.simpleOutStrEncoder->addItem(QTStr(entry.text), entry.data);
	}

	// A choice the service no longer accepts moves to the H.264 encoder of the same hardware where
	// there is one, and otherwise to x264.
	RestoreEncoderChoice(f.advOutEncoder, advChoice, [](const QString &text) {
		if (text == "zarvik_hevc_nvenc")
			return QString("zarvik_nvenc");
		if (text == "h265_texture_amf")
			return QString("h264_texture_amf");
		return QString("vek_x264");
	});
	RestoreEncoderChoice(f.simpleOutStrEncoder, simpleChoice, [](const QString &text) {
		if (text == "nvenc_hevc" || text == "nvenc_av1")
			return QString("nvenc");
		if (text == "amd_hevc")
			return QString("amd");
		return QString("x264");
	});

	f.simpleOutStrEncoder->blockSignals(simpleBlocked);
	f.advOutEncoder->blockSignals(advBlocked);
}

void OutputPage::UpdateVodTrackSetting()
{
	Ui::VEKBasicSettings &f = *ui;
	bool enabled =
	    config_get_bool(App()->GlobalConfig(), "General", "EnableCustomServerVodTrack");
	const int service = stream.CheckedServiceId();
	// The global option is required in both cases. A service id below 0 is decided by the name
	// chosen in the catalogue.
	bool wanted =
	    enabled && (service == 1 || (service < 0 && stream.CatalogueService() == "Twitch"));
	// The advanced check box stands for all the VOD widgets. If it already matches what is wanted,
	// nothing is done; otherwise every service signal would add another set of rows.
	if (wanted == !advVodTrackCheck.isNull())
		return;

	if (!wanted) {
		delete advVodTrackCheck;
		// The six buttons are children of this row and are deleted with it.
		delete advVodTrackRow;
		delete simpleVodTrackCheck;
		return;
	}

	config_t *config = program->GetProfileConfig();
	simpleVodTrackCheck = new QCheckBox(dialog);
	simpleVodTrackCheck->setText(QTStr("Basic.Settings.Output.Simple.TwitchVodTrack"));
	// The box belongs to the advanced options of simple mode, so it starts with their visibility
	// and follows the switch through the connection below.
	simpleVodTrackCheck->setVisible(f.simpleOutAdvanced->isChecked());
	simpleVodTrackCheck->setChecked(config_get_bool(config, "SimpleOutput", "VodTrackEnabled"));
	int pos;
	QFormLayout::ItemRole role;
	f.simpleStreamingLayout->getWidgetPosition(f.simpleOutAdvanced, &pos, &role);
	f.simpleStreamingLayout->insertRow(pos + 1, simpleVodTrackCheck);
	Track(simpleVodTrackCheck.data(), &QCheckBox::clicked);
	connect(f.simpleOutAdvanced, &QCheckBox::toggled, simpleVodTrackCheck.data(),
		&QCheckBox::setVisible);

	advVodTrackCheck = new QCheckBox(QTStr("Basic.Settings.Output.Adv.TwitchVodTrack"), dialog);
	advVodTrackCheck->setLayoutDirection(Qt::RightToLeft);

	advVodTrackRow = new QWidget(dialog);
	auto *rowLayout = new QHBoxLayout(advVodTrackRow);
	rowLayout->setContentsMargins(0, 0, 0, 0);
	for (int i = 0; i < 6; i++) {
		// Radio buttons exclude each other within one parent. Giving them a row of their own keeps
		// them apart from the stream track buttons.
		advVodTrackButtons[i] = new QRadioButton(QString::number(i + 1), advVodTrackRow);
		rowLayout->addWidget(advVodTrackButtons[i]);
		Track(advVodTrackButtons[i].data(), &QRadioButton::clicked);
	}
	rowLayout->addStretch();
	Track(advVodTrackCheck.data(), &QCheckBox::clicked);

	f.advOutTopLayout->insertRow(2, advVodTrackCheck, advVodTrackRow);

	bool advEnabled = config_get_bool(config, "AdvOut", "VodTrackEnabled");
	advVodTrackCheck->setChecked(advEnabled);
	// clicked reports user actions only, so the loaded state is applied to the row by hand.
	advVodTrackRow->setEnabled(advEnabled);
	connect(advVodTrackCheck, &QCheckBox::clicked, advVodTrackRow.data(), &QWidget::setEnabled);

	int index = (int)config_get_int(config, "AdvOut", "VodTrackIndex");
	// The index is one-based. A value outside 1 to 6 ticks no button, and Save then keeps the
	// stored number.
	if (index >= 1 && index <= 6)
		advVodTrackButtons[index - 1]->setChecked(true);
}
