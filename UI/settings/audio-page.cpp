/* The Audio page: sample rate and speaker layout (after a restart), the six
 * capture devices of the global channels (at once), meters, low-latency
 * buffering and the push-to-mute and push-to-talk rows of every audio
 * source. UI thread; the core's signals only queue calls to it. */

#include "settings/audio-page.hpp"
#include "settings/output-page.hpp"
#include "ui_VEKBasicSettings.h"

#include "output/audio-encoders.hpp"
#include "settings/settings-context.hpp"
#include "main-window/audio-mixer.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"
#include "widgets/silent-update.hpp"
#include "widgets/source-label.hpp"

#include <QFormLayout>
#include <QPushButton>
#include <QStyle>

#include <climits>

namespace
{

// Load fills the page from the profile, the global config and the devices on the six channels, and
// builds rows for the audio sources. Sources that appear, change channel or go away trigger a
// rebuild of the rows on the UI thread, while a change to one source's push settings updates its
// boxes silently. Changes that need a restart are compared with values taken by
// RememberRestartValues, so going back to them can clear the page's changed state. Save writes the
// config, applies the rows and the devices, and stores the project last.
struct DeviceBox {
	QComboBox *Ui::VEKBasicSettings::*box;
	bool desktop;
	int channel;
	const char *nameKey;
};

// The box is a pointer to a member because the table is constant and the dialog's controls exist
// only later; Load and ApplyAudioDevices combine it with their own ui. The number is the core's
// output channel.
constexpr DeviceBox DeviceBoxes[] = {
    {&Ui::VEKBasicSettings::desktopAudioDevice1, true, 1, "Basic.DesktopDevice1"},
    {&Ui::VEKBasicSettings::desktopAudioDevice2, true, 2, "Basic.DesktopDevice2"},
    {&Ui::VEKBasicSettings::auxAudioDevice1, false, 3, "Basic.AuxDevice1"},
    {&Ui::VEKBasicSettings::auxAudioDevice2, false, 4, "Basic.AuxDevice2"},
    {&Ui::VEKBasicSettings::auxAudioDevice3, false, 5, "Basic.AuxDevice3"},
    {&Ui::VEKBasicSettings::auxAudioDevice4, false, 6, "Basic.AuxDevice4"},
};

// In the row order of the channel list, since Load and Save use the row number as an index. Row 1,
// Stereo, is the fallback in both.
constexpr const char *ChannelSetups[] = {"Mono", "Stereo", "2.1", "4.0", "4.1", "5.1", "7.1"};

// Rows 0, 1 and 2 of the decay list. A stored rate that is neither medium nor slow shows as fast.
constexpr double DecayFast = 23.53;
constexpr double DecayMedium = 11.76;
constexpr double DecaySlow = 8.57;

// Works on the visible text of a row, so the list's texts must stay equal to these names.
bool IsMultichannel(const QString &layout)
{
	return layout == "2.1" || layout == "4.0" || layout == "4.1" || layout == "5.1" ||
	       layout == "7.1";
}

/* The seven bitrate lists of the Output page, simple mode first. */
std::array<QComboBox *, 7> BitrateBoxes(Ui::VEKBasicSettings &f)
{
	return {f.simpleOutputABitrate, f.advOutTrack1Bitrate, f.advOutTrack2Bitrate,
		f.advOutTrack3Bitrate,  f.advOutTrack4Bitrate, f.advOutTrack5Bitrate,
		f.advOutTrack6Bitrate};
}

struct SheetDeleter {
	void operator()(vek_properties_t *props) const { vek_properties_destroy(props); }
};
using DeviceSheet = std::unique_ptr<vek_properties_t, SheetDeleter>;

/* Core threads: the boxes follow the source without marking the page. */
void PushEnabledChanged(void *data, calldata_t *params)
{
	auto *box = static_cast<SilentUpdateCheckBox *>(data);
	// The value is read here because the parameters belong to the signal; the call made on the
	// box's thread captures just the result. With the box as context, Qt drops a pending call when
	// the box is deleted.
	const bool enabled = calldata_bool(params, "enabled");
	QMetaObject::invokeMethod(box, [box, enabled] { box->setCheckedSilently(enabled); });
}

void PushDelayChanged(void *data, calldata_t *params)
{
	auto *box = static_cast<SilentUpdateSpinBox *>(data);
	// The box holds an int from 0 up: -5 becomes 0, and 3000000000 becomes 2147483647.
	const int delay = (int)std::clamp<long long>(calldata_int(params, "delay"), 0, INT_MAX);
	QMetaObject::invokeMethod(box, [box, delay] { box->setValueSilently(delay); });
}

int DelayValue(uint64_t delay)
{
	return (int)std::min<uint64_t>(delay, INT_MAX);
}

} // namespace

AudioPage::AudioPage(const SettingsPageContext &context, OutputPage &output_)
    : SettingsPage(context, "audio", context.ui->audioPage), output(output_)
{
	Ui::VEKBasicSettings &f = *ui;
	auto restart = [this](QObject *control) { AudioChangedRestart(control); };
	for (QComboBox *list : {f.channelSetup, f.sampleRate})
		Track(list, &QComboBox::currentIndexChanged, restart);
	for (QComboBox *list :
	     {f.meterDecayRate, f.peakMeterType, f.desktopAudioDevice1, f.desktopAudioDevice2,
	      f.auxAudioDevice1, f.auxAudioDevice2, f.auxAudioDevice3, f.auxAudioDevice4})
		Track(list, &QComboBox::currentIndexChanged);

	signal_handler_t *core = vek_get_signal_handler();
	// The page itself is the data pointer, which SourceSignal casts back.
	sourceCreated.Connect(core, "source_create", SourceSignal, this);
	channelChanged.Connect(core, "channel_change", SourceSignal, this);

	// Qt runs these slots in the order of connection, so the multichannel question is answered
	// before the bitrate lists change. After a "No" the queued return to the old layout fires both
	// again and trims the lists back.
	connect(f.channelSetup, &QComboBox::currentIndexChanged, this, &AudioPage::SurroundWarning);
	connect(f.channelSetup, &QComboBox::currentIndexChanged, this,
		&AudioPage::SpeakerLayoutChanged);
	connect(f.lowLatencyBuffering, &QCheckBox::clicked, this,
		&AudioPage::LowLatencyBufferingChanged);
}

// Takes the controls as they stand as the reference for "no restart needed", so call it once Load
// has filled them.
void AudioPage::RememberRestartValues()
{
	prevChannelSetupIndex = ui->channelSetup->currentIndex();
	prevSampleRateIndex = ui->sampleRate->currentIndex();
	prevLowLatencyBuffering = ui->lowLatencyBuffering->isChecked();
}

bool AudioPage::NeedsRestart() const
{
	return ui->channelSetup->currentIndex() != prevChannelSetupIndex ||
	       ui->sampleRate->currentIndex() != prevSampleRateIndex;
}

void AudioPage::FillAudioBitrateLists(Ui::VEKBasicSettings &f)
{
	// A map is sorted by bitrate, so the lists run from low to high. SpeakerLayoutChanged relies
	// on that when it cuts off the end of a list.
	const std::map<int, std::string> &bitrates = GetAacBitrateMap();
	if (bitrates.empty())
		return;
	for (QComboBox *box : BitrateBoxes(f)) {
		// Clearing the list loses the selection, so the text is remembered and selected again if
		// the new list still has it.
		const QString current = box->currentText();
		box->clear();
		for (const auto &[bitrate, encoder] : bitrates) {
			box->addItem(QString::number(bitrate));
			box->setItemData(box->count() - 1,
					 QT_UTF8(vek_encoder_get_display_name(encoder.c_str())),
					 Qt::ToolTipRole);
		}
		box->setCurrentText(current);
	}
}

void AudioPage::Load()
{
	loading = true;
	config_t *profile = program->GetProfileConfig();
	Ui::VEKBasicSettings &f = *ui;

	uint64_t rate = config_get_uint(profile, "Audio", "SampleRate");
	// Rates other than 48000 show as 44.1 kHz, which matches the two values Save can write.
	int rateIndex = f.sampleRate->findText(rate == 48000 ? "48 kHz" : "44.1 kHz",
					       Qt::MatchExactly | Qt::MatchCaseSensitive);
	if (rateIndex >= 0)
		f.sampleRate->setCurrentIndex(rateIndex);

	const char *speakers = config_get_string(profile, "Audio", "ChannelSetup");
	int layout = 1;
	for (int i = 0; i < (int)std::size(ChannelSetups); i++)
		if (speakers && strcmp(speakers, ChannelSetups[i]) == 0)
			layout = i;
	f.channelSetup->setCurrentIndex(layout);

	double decay = config_get_double(profile, "Audio", "MeterDecayRate");
	f.meterDecayRate->setCurrentIndex(decay == DecayMedium ? 1 : decay == DecaySlow ? 2 : 0);
	f.peakMeterType->setCurrentIndex((int)config_get_uint(profile, "Audio", "PeakMeterType"));
	f.lowLatencyBuffering->setChecked(
	    config_get_bool(App()->GlobalConfig(), "Audio", "LowLatencyAudioBuffering"));

	// One sheet serves all boxes of its kind; both are destroyed at the end of Load.
	DeviceSheet input(vek_get_source_properties(App()->InputAudioSource()));
	DeviceSheet desktop(vek_get_source_properties(App()->OutputAudioSource()));
	for (const DeviceBox &d : DeviceBoxes) {
		vek_properties_t *sheet = d.desktop ? desktop.get() : input.get();
		// Without a sheet the box is left alone. If it was never filled it has no current row, and
		// ApplyAudioDevices skips it.
		if (sheet)
			FillAudioDeviceList(f.*d.box, vek_properties_get(sheet, "device_id"),
					    d.channel);
	}

	// Sample rate and layout cannot be edited while video is active.
	if (vek_video_active()) {
		f.sampleRate->setEnabled(false);
		f.channelSetup->setEnabled(false);
	}

	ReloadAudioSources();
	loading = false;
}

void AudioPage::FillAudioDeviceList(QComboBox *box, vek_property_t *list, int channel)
{
	VEKSource source(vek_get_output_source(channel), VEKTakeRef());
	// Copied into a string because the settings object is released at the end of this block.
	std::string deviceId;
	if (source) {
		VEKData settings(vek_source_get_settings(source), VEKTakeRef());
		deviceId = vek_data_get_string(settings, "device_id");
	}

	/* A reload after discarded changes starts the list again. */
	box->clear();
	// The first row added becomes current, so a channel without a source shows as disabled.
	box->addItem(QTStr("Basic.Settings.Audio.Disabled"), "disabled");
	size_t count = vek_property_list_item_count(list);
	for (size_t i = 0; i < count; i++)
		box->addItem(QT_UTF8(vek_property_list_item_name(list, i)),
			     QT_UTF8(vek_property_list_item_string(list, i)));

	if (!source)
		return;
	const QString id = QT_UTF8(deviceId.c_str());
	int index = box->findData(id, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
	if (index >= 0) {
		box->setCurrentIndex(index);
		return;
	}
	// The current device is missing from the list, perhaps unplugged. The extra row carries its id
	// as data, so saving without another choice passes the same id back to the channel.
	box->insertItem(0, QTStr("Basic.Settings.Audio.UnknownAudioDevice"), id);
	box->setCurrentIndex(0);
	if (QWidget *label = ui->audioDevicesLayout->labelForField(box)) {
		// Style sheet rules that select by object name are not applied again on their own;
		// unpolish and polish make the label pick up the new name.
		label->setObjectName("errorLabel");
		label->style()->unpolish(label);
		label->style()->polish(label);
	}
}

void AudioPage::SourceSignal(void *data, calldata_t *params)
{
	auto *source = static_cast<vek_source_t *>(calldata_ptr(params, "source"));
	// A channel change may carry no source, and sources without audio have no row here. The flags
	// are read now, since the source pointer is not kept beyond the signal.
	if (!source || !(vek_source_get_output_flags(source) & VEK_SOURCE_AUDIO))
		return;
	auto *page = static_cast<AudioPage *>(data);
	// Queued even when the signal comes on the UI thread, so the rows are rebuilt after the core
	// has finished its signal.
	QMetaObject::invokeMethod(
	    page, [page] { page->ReloadAudioSources(); }, Qt::QueuedConnection);
}

void AudioPage::ReloadAudioSources()
{
	QFormLayout *outer = ui->audioSourceLayout;
	if (outer->rowCount() > 0) {
		// takeAt hands over the layout item but not the widget in it, so both need deleting. The
		// widget goes through deleteLater because a label inside it may have started this reload
		// and still be emitting.
		QLayoutItem *item = outer->takeAt(0);
		if (QWidget *old = item->widget())
			old->deleteLater();
		delete item;
	}

	auto *parent = new QWidget();
	auto *container = new QFormLayout(parent);
	container->setVerticalSpacing(15);
	container->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
	outer->addRow(parent);

	// The signal connections hold plain pointers to the old boxes. They go here, before the event
	// loop carries out the deleteLater above, so no callback reaches a deleted box.
	audioSourceSignals.clear();
	audioSources.clear();

	struct Walk {
		AudioPage *self;
		QFormLayout *container;
	} walk{this, container};
	vek_enum_sources(
	    [](void *param, vek_source_t *source) {
		    auto *w = static_cast<Walk *>(param);
		    // A source marked as removed may still be enumerated; skipping it keeps its row from
		    // coming back after Removed.
		    if (!vek_source_removed(source))
			    w->self->AddAudioSourceRow(source, w->container);
		    return true;
	    },
	    &walk);

	// Without audio sources the whole group is hidden.
	ui->audioHotkeysGroupBox->setVisible(container->rowCount() > 0);
}

void AudioPage::AddAudioSourceRow(vek_source_t *source, QFormLayout *container)
{
	if (!(vek_source_get_output_flags(source) & VEK_SOURCE_AUDIO))
		return;

	auto *form = new QFormLayout();
	form->setVerticalSpacing(0);
	form->setHorizontalSpacing(5);
	form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

	// Makes a check box and a delay box, called once for mute and once for talk. Values are set
	// before Track connects the boxes, so building a row does not count as an edit.
	auto makeRows = [&](const char *enableKey, const char *delayKey, bool enabled,
			    uint64_t delay) {
		auto *check = new SilentUpdateCheckBox(QTStr(enableKey));
		check->setChecked(enabled);
		auto *spin = new SilentUpdateSpinBox();
		spin->setSuffix(QString(QChar(0x00A0)) + "ms");
		// The range comes before the value, because a spin box starts with a maximum of 99 and
		// would cut a delay of 200.
		spin->setRange(0, INT_MAX);
		spin->setValue(DelayValue(delay));
		form->addRow(check);
		form->addRow(QTStr(delayKey), spin);
		Track(check, &QCheckBox::clicked);
		// The cast makes the control's type match the class of the signal.
		Track(static_cast<QSpinBox *>(spin), &QSpinBox::valueChanged);
		return std::make_pair(check, spin);
	};
	auto [mute, muteDelay] = makeRows(
	    "Basic.Settings.Audio.EnablePushToMute", "Basic.Settings.Audio.PushToMuteDelay",
	    vek_source_push_to_mute_enabled(source), vek_source_get_push_to_mute_delay(source));
	auto [talk, talkDelay] = makeRows(
	    "Basic.Settings.Audio.EnablePushToTalk", "Basic.Settings.Audio.PushToTalkDelay",
	    vek_source_push_to_talk_enabled(source), vek_source_get_push_to_talk_delay(source));

	// The callbacks get plain box pointers, so ReloadAudioSources must clear these connections
	// before the boxes are deleted.
	signal_handler_t *handler = vek_source_get_signal_handler(source);
	audioSourceSignals.reserve(audioSourceSignals.size() + 4);
	audioSourceSignals.emplace_back(handler, "push_to_mute_changed", PushEnabledChanged, mute);
	audioSourceSignals.emplace_back(handler, "push_to_mute_delay", PushDelayChanged, muteDelay);
	audioSourceSignals.emplace_back(handler, "push_to_talk_changed", PushEnabledChanged, talk);
	audioSourceSignals.emplace_back(handler, "push_to_talk_delay", PushDelayChanged, talkDelay);

	// A weak reference: an open settings page does not keep a source alive, and Save skips a row
	// whose source is gone.
	VEKWeakSource weak(vek_source_get_weak_source(source), VEKTakeRef());
	audioSources.push_back({weak, mute, muteDelay, talk, talkDelay});

	auto *label = new VEKSourceLabel(source);
	SetLabelTextLimited(label, QT_UTF8(vek_source_get_name(source)), 80);
	label->setMinimumSize(170, 0);
	label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
	/* Removed and Destroyed may come on a core thread. */
	auto reload = [this]() {
		QMetaObject::invokeMethod(this, [this] { ReloadAudioSources(); });
	};
	connect(label, &VEKSourceLabel::Removed, this, reload, Qt::DirectConnection);
	connect(label, &VEKSourceLabel::Destroyed, this, reload, Qt::DirectConnection);

	container->addRow(label, form);
}

void AudioPage::Save()
{
	config_t *profile = program->GetProfileConfig();
	Ui::VEKBasicSettings &f = *ui;

	if (ControlChanged(f.sampleRate))
		config_set_uint(profile, "Audio", "SampleRate",
				f.sampleRate->currentText() == "48 kHz" ? 48000 : 44100);
	if (ControlChanged(f.channelSetup)) {
		int index = f.channelSetup->currentIndex();
		// With no selection the index is -1 and Stereo is stored.
		bool known = index >= 0 && index < (int)std::size(ChannelSetups);
		config_set_string(profile, "Audio", "ChannelSetup",
				  known ? ChannelSetups[index] : "Stereo");
	}
	if (ControlChanged(f.meterDecayRate)) {
		const double rates[] = {DecayFast, DecayMedium, DecaySlow};
		// The clamp turns a missing selection, -1, into row 0, the fast rate.
		int index = std::clamp(f.meterDecayRate->currentIndex(), 0, 2);
		config_set_double(profile, "Audio", "MeterDecayRate", rates[index]);
		// Called after the config is written, so the mixer is told once the new rate is in place.
		program->Mixer().UpdateVolumeControlsDecayRate();
	}
	if (ControlChanged(f.peakMeterType)) {
		config_set_uint(profile, "Audio", "PeakMeterType", f.peakMeterType->currentIndex());
		program->Mixer().UpdateVolumeControlsPeakMeterType();
	}
	if (ControlChanged(f.lowLatencyBuffering))
		config_set_bool(App()->GlobalConfig(), "Audio", "LowLatencyAudioBuffering",
				f.lowLatencyBuffering->isChecked());

	for (const AudioSourceRow &row : audioSources) {
		VEKSource source(vek_weak_source_get_source(row.source), VEKTakeRef());
		if (!source || !row.pushToMute || !row.pushToMuteDelay || !row.pushToTalk ||
		    !row.pushToTalkDelay)
			continue;
		// Applied to the live source for each row that still has its source and boxes, edited or
		// not; unchanged boxes write back what they show.
		vek_source_enable_push_to_mute(source, row.pushToMute->isChecked());
		vek_source_set_push_to_mute_delay(source, (uint64_t)row.pushToMuteDelay->value());
		vek_source_enable_push_to_talk(source, row.pushToTalk->isChecked());
		vek_source_set_push_to_talk_delay(source, (uint64_t)row.pushToTalkDelay->value());
	}

	// The devices and the push settings live on the sources and not in the profile, so the project
	// is saved after both have been applied.
	ApplyAudioDevices();
	program->SaveProject();
}

void AudioPage::ApplyAudioDevices()
{
	for (const DeviceBox &d : DeviceBoxes) {
		QComboBox *box = ui->*d.box;
		/* An empty list (the kind had no property sheet) says nothing
		 * about the channel. */
		if (box->currentIndex() < 0)
			continue;
		// The data is a device id or "disabled", and both go to ResetAudioDevice along with the
		// channel and the translated name for the source.
		const QString id = box->currentData().toString();
		program->ResetAudioDevice(d.desktop ? App()->OutputAudioSource()
						    : App()->InputAudioSource(),
					  QT_TO_UTF8(id), TranslateKey(d.nameKey), d.channel);
	}
}

// Runs after an edit to a setting that needs a restart, and also handles the way back: 48 kHz to
// 44.1 kHz shows the message and marks the page; back to 48 kHz removes the message and, if
// nothing else was edited, the page's changed state.
void AudioPage::AudioChangedRestart(QObject *control)
{
	if (loading)
		return;
	Ui::VEKBasicSettings &f = *ui;

	const bool restart = f.channelSetup->currentIndex() != prevChannelSetupIndex ||
			     f.sampleRate->currentIndex() != prevSampleRateIndex ||
			     f.lowLatencyBuffering->isChecked() != prevLowLatencyBuffering;
	if (restart) {
		f.audioMsg->setText(QTStr("Basic.Settings.ProgramRestart"));
		MarkChanged(control);
		return;
	}

	f.audioMsg->setText(QString());
	// Only the control at hand loses its mark; the control may be null.
	if (control)
		control->setProperty("changed", QVariant(false));

	/* An earlier edit of a device, a meter or a source row still counts. */
	bool otherEdits = false;
	for (QObject *other : std::initializer_list<QObject *>{
		 f.meterDecayRate, f.peakMeterType, f.desktopAudioDevice1, f.desktopAudioDevice2,
		 f.auxAudioDevice1, f.auxAudioDevice2, f.auxAudioDevice3, f.auxAudioDevice4})
		otherEdits = otherEdits || ControlChanged(other);
	for (const AudioSourceRow &row : audioSources)
		for (QObject *other : std::initializer_list<QObject *>{
			 row.pushToMute, row.pushToMuteDelay, row.pushToTalk, row.pushToTalkDelay})
			otherEdits = otherEdits || (other && ControlChanged(other));
	// changed stays set while another edit is pending, or that edit would no longer count as
	// unsaved. The frame is told in both cases.
	if (!otherEdits)
		changed = false;
	frame->PageReverted();
}

void AudioPage::LowLatencyBufferingChanged(bool checked)
{
	if (checked) {
		QString text = QTStr("Basic.Settings.Audio.LowLatencyBufferingWarning") + "\n\n" +
			       QTStr("Basic.Settings.Audio.LowLatencyBufferingWarning.Confirm");
		auto answer = VEKMessageBox::question(
		    dialog, QTStr("Basic.Settings.Audio.LowLatencyBufferingWarning.Title"), text);
		if (answer == QMessageBox::No) {
			QCheckBox *box = ui->lowLatencyBuffering;
			// Queued so that the box is reset after its own click handling has ended. setChecked
			// does not emit clicked, so the question does not come up again. The restart check is
			// skipped, as the box ends up where it was.
			QMetaObject::invokeMethod(
			    box, [box] { box->setChecked(false); }, Qt::QueuedConnection);
			return;
		}
	}
	QMetaObject::invokeMethod(
	    this, [this] { UpdateAudioWarnings(); }, Qt::QueuedConnection);
	AudioChangedRestart(ui->lowLatencyBuffering);
}

void AudioPage::SurroundWarning(int index)
{
	// The second test also ends the return to the old layout after a "No": that sets the index
	// back to lastChannelSetupIdx, which asks nothing.
	if (index == -1 || index == lastChannelSetupIdx)
		return;
	// A loaded layout is the user's earlier choice, so it is remembered without a question.
	if (loading) {
		lastChannelSetupIdx = index;
		return;
	}

	QComboBox *layouts = ui->channelSetup;
	// Stereo to 5.1 asks, while 5.1 to 7.1 or 5.1 to Stereo does not.
	const bool toMultichannel = IsMultichannel(layouts->itemText(index)) &&
				    !IsMultichannel(layouts->itemText(lastChannelSetupIdx));
	if (toMultichannel) {
		QString text = QTStr("Basic.Settings.ProgramRestart") + "\n\n" +
			       QTStr("Basic.Settings.Audio.MultichannelWarning") + "\n\n" +
			       QTStr("Basic.Settings.Audio.MultichannelWarning.Confirm");
		auto answer = VEKMessageBox::question(
		    dialog, QTStr("Basic.Settings.Audio.MultichannelWarning.Title"), text);
		if (answer == QMessageBox::No) {
			// lastChannelSetupIdx still holds the old row here. The list is set back through the
			// event loop because its change signal is still being handled.
			const int previous = lastChannelSetupIdx;
			QMetaObject::invokeMethod(
			    layouts, [layouts, previous] { layouts->setCurrentIndex(previous); },
			    Qt::QueuedConnection);
			return;
		}
	}
	lastChannelSetupIdx = index;
}

void AudioPage::SpeakerLayoutChanged(int index)
{
	if (IsMultichannel(ui->channelSetup->itemText(index))) {
		// Brings back the high bitrates that a mono or stereo layout had cut off.
		FillAudioBitrateLists(*ui);
	} else {
		// Mono and stereo end at the available rate closest to 320. If those rates are 320 and
		// 160, a list standing at 448 moves to 160, while one at 256 keeps its value.
		const QString bound = QString::number(FindClosestAudioBitrate(320));
		const QString fallback = QString::number(FindClosestAudioBitrate(160));
		bool moved = false;
		for (QComboBox *box : BitrateBoxes(*ui)) {
			int last = box->findText(bound, Qt::MatchExactly);
			if (last < 0)
				continue;
			// The selection moves before the rows go; removing the current row would make the list
			// pick another one itself. The changed property is set by hand so that the rate counts
			// as edited.
			if (box->currentIndex() > last) {
				box->setCurrentText(fallback);
				box->setProperty("changed", QVariant(true));
				moved = true;
			}
			// Removes the row after the bound until the bound is the last one.
			while (box->count() > last + 1)
				box->removeItem(last + 1);
		}
		/* The Output page's saver writes the moved rates; Cancel drops
		 * them. */
		if (moved && !loading)
			output.MarkEdited();
	}
	UpdateAudioWarnings();
}

// Builds the standing warnings from the current state of both controls, with a blank line between
// them when both apply and an empty text when neither does. The restart message has its own label,
// audioMsg.
void AudioPage::UpdateAudioWarnings()
{
	QString text;
	if (IsMultichannel(ui->channelSetup->currentText()))
		text = QTStr("Basic.Settings.Audio.MultichannelWarning.Enabled") + "\n\n" +
		       QTStr("Basic.Settings.Audio.MultichannelWarning");
	if (ui->lowLatencyBuffering->isChecked()) {
		if (!text.isEmpty())
			text += "\n\n";
		text += QTStr("Basic.Settings.Audio.LowLatencyBufferingWarning.Enabled") + "\n\n" +
			QTStr("Basic.Settings.Audio.LowLatencyBufferingWarning");
	}
	ui->audioMsg_2->setText(text);
}
