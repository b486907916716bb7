#include "settings/settings-dialog.hpp"
#include "ui_VEKBasicSettings.h"

#include "settings/auth-base.hpp"
#include "settings/ffmpeg-formats.hpp"
#include "launch-options.hpp"
#include "main-window/main-window.hpp"
#include "platform.hpp"
#include "widgets/qt-wrappers.hpp"
#include "ui-tasks.hpp"
#include "vek-app.hpp"

#include <QCloseEvent>
#include <QCompleter>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <utility>

namespace
{

/* Lets Escape reach the dialog; every other key goes to the hotkeys. */
class SettingsEventFilter : public QObject
{
	std::unique_ptr<QObject> shortcutFilter;

      public:
	explicit SettingsEventFilter(QObject *shortcuts) : shortcutFilter(shortcuts) {}

	bool eventFilter(QObject *obj, QEvent *event) override
	{
		if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
			if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
				return false;
		}
		return shortcutFilter->eventFilter(obj, event);
	}
};

#define SIG_INDEX SIGNAL(currentIndexChanged(int))
#define SIG_CLICKED SIGNAL(clicked(bool))
#define SIG_TEXT SIGNAL(textChanged(const QString &))
#define SIG_EDIT_TEXT SIGNAL(editTextChanged(const QString &))
#define SIG_VALUE SIGNAL(valueChanged(int))
#define SIG_DVALUE SIGNAL(valueChanged(double))

} // namespace

VEKBasicSettings::VEKBasicSettings(QWidget *parent)
    : QDialog(parent), main(qobject_cast<VEKBasic *>(parent)), ui(new Ui::VEKBasicSettings)
{
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	ui->setupUi(this);
	PutPagesInScrollAreas();
	/* Only the main window's dialog has pages to load. */
	if (!main)
		return;
	main->outputBlockCount++;

	FillAudioBitrateLists();

	auto track = [this](std::initializer_list<QObject *> controls, const char *signal,
			    const char *slot) {
		for (QObject *control : controls)
			if (control)
				TrackControl(control, signal, slot);
	};
	const char *general = SLOT(GeneralChanged());
	const char *stream = SLOT(Stream1Changed());
	const char *outputs = SLOT(OutputsChanged());
	const char *advanced = SLOT(AdvancedChanged());
	Ui::VEKBasicSettings &f = *ui;

	track({f.language, f.theme, f.multiviewLayout}, SIG_INDEX, general);
	track({f.enableAutoUpdates,     f.openStatsOnStartup,    f.hideVEKFromCapture,
	       f.warnBeforeStreamStart, f.warnBeforeStreamStop,  f.warnBeforeRecordStop,
	       f.hideProjectorCursor,   f.projectorAlwaysOnTop,  f.recordWhenStreaming,
	       f.keepRecordStreamStops, f.replayWhileStreaming,  f.keepReplayStreamStops,
	       f.systemTrayEnabled,     f.systemTrayWhenStarted, f.systemTrayAlways,
	       f.saveProjectors,        f.closeProjectors,       f.snappingEnabled,
	       f.screenSnapping,        f.centerSnapping,        f.sourceSnapping,
	       f.overflowHide,          f.overflowAlwaysVisible, f.overflowSelectionHide,
	       f.previewSafeAreas,      f.previewSpacingHelpers, f.automaticSearch,
	       f.doubleClickSwitch,     f.studioPortraitLayout,  f.prevProgLabelToggle,
	       f.multiviewMouseSwitch,  f.multiviewDrawNames,    f.multiviewDrawAreas},
	      SIG_CLICKED, general);
	track({f.snapDistance}, SIG_DVALUE, general);

	track({f.orvexWebrtcRadioButton, f.orvexRtmpRadioButton, f.bandwidthTestEnable, f.useAuth,
	       f.h264RadioButton, f.vp8RadioButton, f.vp9RadioButton, f.av1RadioButton,
	       f.simulcastEnable, f.multisourceEnable},
	      SIG_CLICKED, stream);
	/* Room and protocol count as edits too, else an edit of them alone
	 * would be lost on OK. */
	track({f.server, f.twitchAddonDropdown, f.streamProtocol}, SIG_INDEX, stream);
	track(
	    {f.customServer, f.key, f.authUsername, f.authPw, f.sourceId, f.publishApiUrl, f.room},
	    SIG_TEXT, stream);
	for (QAbstractButton *codec : {f.vp9RadioButton, f.av1RadioButton})
		connect(codec, &QAbstractButton::clicked, this,
			&VEKBasicSettings::on_video_codec_changed);
	connect(f.simulcastEnable, &QAbstractButton::clicked, this,
		&VEKBasicSettings::on_simulcast_box_checked);
	track({f.streamingAdvancedSettingsButton}, SIG_CLICKED,
	      SLOT(AdvancedStreamingSettingsChanged()));

	track({f.outputMode,           f.simpleOutRecFormat,  f.simpleOutStrEncoder,
	       f.simpleOutputABitrate, f.simpleOutPreset,     f.simpleOutRecQuality,
	       f.simpleOutRecEncoder,  f.advOutEncoder,       f.advOutRecType,
	       f.advOutRecFormat,      f.advOutRecEncoder,    f.advOutSplitFileType,
	       f.advOutFFType,         f.advOutFFFormat,      f.advOutFFVEncoder,
	       f.advOutFFAEncoder,     f.advOutTrack1Bitrate, f.advOutTrack2Bitrate,
	       f.advOutTrack3Bitrate,  f.advOutTrack4Bitrate, f.advOutTrack5Bitrate,
	       f.advOutTrack6Bitrate},
	      SIG_INDEX, outputs);
	track({f.simpleOutputPath, f.simpleOutputVBitrate, f.simpleOutCustom, f.simpleOutMuxCustom,
	       f.advOutRecPath, f.advOutMuxCustom, f.advOutFFRecPath, f.advOutFFURL, f.advOutFFMCfg,
	       f.advOutFFVCfg, f.advOutFFACfg, f.advOutTrack1Name, f.advOutTrack2Name,
	       f.advOutTrack3Name, f.advOutTrack4Name, f.advOutTrack5Name, f.advOutTrack6Name},
	      SIG_TEXT, outputs);
	track({f.simpleNoSpace,   f.simpleOutAdvanced, f.simpleReplayBuf,    f.advOutUseRescale,
	       f.advOutTrack1,    f.advOutTrack2,      f.advOutTrack3,       f.advOutTrack4,
	       f.advOutTrack5,    f.advOutTrack6,      f.advOutNoSpace,      f.advOutRecUseRescale,
	       f.advOutSplitFile, f.advOutRecTrack1,   f.advOutRecTrack2,    f.advOutRecTrack3,
	       f.advOutRecTrack4, f.advOutRecTrack5,   f.advOutRecTrack6,    f.flvTrack1,
	       f.flvTrack2,       f.flvTrack3,         f.flvTrack4,          f.flvTrack5,
	       f.flvTrack6,       f.advOutFFNoSpace,   f.advOutFFUseRescale, f.advOutFFIgnoreCompat,
	       f.advOutFFTrack1,  f.advOutFFTrack2,    f.advOutFFTrack3,     f.advOutFFTrack4,
	       f.advOutFFTrack5,  f.advOutFFTrack6,    f.advReplayBuf},
	      SIG_CLICKED, outputs);
	track({f.simpleRBSecMax, f.simpleRBMegsMax, f.advOutSplitFileTime, f.advOutSplitFileSize,
	       f.advOutFFVBitrate, f.advOutFFVGOPSize, f.advOutFFABitrate, f.advRBSecMax,
	       f.advRBMegsMax},
	      SIG_VALUE, outputs);
	track({f.advOutRescale, f.advOutRecRescale, f.advOutFFRescale}, SIG_EDIT_TEXT, outputs);

	track({f.channelSetup, f.sampleRate}, SIG_INDEX, SLOT(AudioChangedRestart()));
	track({f.meterDecayRate, f.peakMeterType, f.desktopAudioDevice1, f.desktopAudioDevice2,
	       f.auxAudioDevice1, f.auxAudioDevice2, f.auxAudioDevice3, f.auxAudioDevice4},
	      SIG_INDEX, SLOT(AudioChanged()));

	track({f.baseResolution, f.outputResolution}, SIG_EDIT_TEXT,
	      SLOT(VideoChangedResolution()));
	track({f.downscaleFilter, f.fpsType, f.fpsCommon}, SIG_INDEX, SLOT(VideoChanged()));
	track({f.fpsInteger, f.fpsNumerator, f.fpsDenominator}, SIG_VALUE, SLOT(VideoChanged()));

	track({f.colorsGroupBox}, SIG_CLICKED, SLOT(A11yChanged()));
	track({f.colorPreset}, SIG_INDEX, SLOT(A11yChanged()));

	track({f.renderer, f.adapter}, SIG_INDEX, SLOT(AdvancedChangedRestart()));
	track({f.browserHWAccel}, SIG_CLICKED, SLOT(AdvancedChangedRestart()));
	const bool monitoring = vek_audio_monitoring_available();
	track({f.colorFormat, f.colorSpace, f.colorRange, monitoring ? f.monitoringDevice : nullptr,
	       f.processPriority, f.bindToIP, f.hotkeyFocusType},
	      SIG_INDEX, advanced);
	track({f.sdrWhiteLevel, f.hdrNominalPeakLevel, f.streamDelaySec, f.reconnectRetryDelay,
	       f.reconnectMaxRetries},
	      SIG_VALUE, advanced);
	track({f.disableOSXVSync, f.resetOSXVSync, f.disableAudioDucking, f.overwriteIfExists,
	       f.streamDelayEnable, f.streamDelayPreserve, f.reconnectEnable, f.confirmOnExit,
	       f.enableNewSocketLoop, f.enableLowLatencyMode, f.autoRemux, f.dynBitrate},
	      SIG_CLICKED, advanced);
	track({f.filenameFormatting, f.simpleRBPrefix, f.simpleRBSuffix}, SIG_TEXT, advanced);

	FillHotkeyFocusType();
	f.advOutFFVBitrate->setSingleStep(50);
	f.advOutFFVBitrate->setSuffix(" Kbps");
	f.advOutFFABitrate->setSuffix(" Kbps");

	if (!monitoring) {
		delete f.monitoringDeviceLabel;
		delete f.monitoringDevice;
		f.monitoringDeviceLabel = nullptr;
		f.monitoringDevice = nullptr;
	}

	/* No Windows version here: 0 counts as none, so no composition box. */
	uint32_t winVer = GetCachedWindowsVersion();
	if (winVer > 0 && winVer <= 0x601) {
		disableAeroCheck = new QCheckBox(QTStr("Basic.Settings.Video.DisableAero"), this);
		f.videoFormLayout->addRow(disableAeroCheck);
		TrackControl(disableAeroCheck, SIG_CLICKED, SLOT(VideoChanged()));
		connect(disableAeroCheck, &QCheckBox::toggled, this,
			[](bool checked) { SetAeroEnabled(!checked); });
	}

	if (!SupportsExcludeFromCapture()) {
		delete f.hideVEKFromCapture;
		f.hideVEKFromCapture = nullptr;
	}

	FillProcessPriority();
	delete f.disableOSXVSync;
	delete f.resetOSXVSync;
	f.disableOSXVSync = nullptr;
	f.resetOSXVSync = nullptr;

	ConnectStreamDelayEstimate();
	f.buttonBox->button(QDialogButtonBox::Apply)->setEnabled(false);
	ffdesc_network_init();

	eventFilter = std::make_unique<SettingsEventFilter>(CreateShortcutFilter());
	installEventFilter(eventFilter.get());

	LoadColorRanges();
	LoadColorSpaces();
	LoadColorFormats();
	LoadFormats();

	signal_handler_t *core = vek_get_signal_handler();
	sourceCreated.Connect(core, "source_create", ReloadAudioSources, this);
	channelChanged.Connect(core, "channel_change", ReloadAudioSources, this);
	hotkeyRegistered.Connect(core, "hotkey_register", ReloadHotkeysRegistered, this);
	hotkeyUnregistered.Connect(core, "hotkey_unregister", ReloadHotkeysUnregistered, this);

	FillSimpleRecordingValues();
	if (monitoring)
		FillMonitoringDevices();
	ConnectPageInternals();
	ConnectAudioPage();

	f.serviceButtonGroup->setId(f.orvexWebrtcRadioButton, 0);
	f.serviceButtonGroup->setId(f.orvexRtmpRadioButton, 1);
	connect(f.serviceButtonGroup, &QButtonGroup::buttonClicked, this,
		&VEKBasicSettings::on_service_currentIndexChanged);
	f.codecButtonGroup->setId(f.h264RadioButton, 0);
	f.codecButtonGroup->setId(f.vp8RadioButton, 1);
	f.codecButtonGroup->setId(f.vp9RadioButton, 2);
	f.codecButtonGroup->setId(f.av1RadioButton, 3);

	FillBindToIP();
	PrepareStreamPage();
	LoadSettings(false);

	QWidget *tracks[] = {f.advOutTrack1, f.advOutTrack2, f.advOutTrack3,
			     f.advOutTrack4, f.advOutTrack5, f.advOutTrack6};
	QWidget *recTracks[] = {f.advOutRecTrack1, f.advOutRecTrack2, f.advOutRecTrack3,
				f.advOutRecTrack4, f.advOutRecTrack5, f.advOutRecTrack6};
	QWidget *ffTracks[] = {f.advOutFFTrack1, f.advOutFFTrack2, f.advOutFFTrack3,
			       f.advOutFFTrack4, f.advOutFFTrack5, f.advOutFFTrack6};
	for (int i = 0; i < 6; i++) {
		std::string key = "Basic.Settings.Output.Adv.Audio.Track" + std::to_string(i + 1);
		QString name = QTStr(key.c_str());
		tracks[i]->setAccessibleName(name);
		recTracks[i]->setAccessibleName(name);
		ffTracks[i]->setAccessibleName(name);
	}
	f.snappingEnabled->setAccessibleName(QTStr("Basic.Settings.General.Snapping"));
	f.systemTrayEnabled->setAccessibleName(QTStr("Basic.Settings.General.SysTray"));
	f.label_31->setAccessibleName(QTStr("Basic.Settings.Output.Adv.Recording.RecType"));
	f.streamDelayEnable->setAccessibleName(QTStr("Basic.Settings.Advanced.StreamDelay"));
	f.reconnectEnable->setAccessibleName(QTStr("Basic.Settings.Output.Reconnect"));

	PrepareRecordingControls();
	App()->DisableHotkeys();

	prevChannelSetupIndex = f.channelSetup->currentIndex();
	prevSampleRateIndex = f.sampleRate->currentIndex();
	prevLowLatencyBuffering = f.lowLatencyBuffering->isChecked();

	auto *resolution =
	    new QRegularExpressionValidator(QRegularExpression("\\d{1,5}x\\d{1,5}"), this);
	f.baseResolution->lineEdit()->setValidator(resolution);
	f.outputResolution->lineEdit()->setValidator(resolution);

	connect(f.useStreamKeyAdv, &QPushButton::clicked, this,
		&VEKBasicSettings::UseStreamKeyAdvClicked);
	UpdateAudioWarnings();

	UpdateAdvNetworkGroup();
}

/* The tallest pages exceed a small screen: each scrolls on its own, so the
 * dialog and its buttons keep to the screen. The hotkeys page scrolls its
 * list already. */
void VEKBasicSettings::PutPagesInScrollAreas()
{
	QStackedWidget *pages = ui->settingsPages;
	int widest = 0;
	for (int i = 0; i < pages->count(); i++) {
		QWidget *page = pages->widget(i);
		if (page == ui->hotkeyPage)
			continue;
		widest = std::max(widest, page->minimumSizeHint().width());
		auto *scroll = new QScrollArea;
		scroll->setObjectName(page->objectName() + "Scroll");
		scroll->setWidgetResizable(true);
		scroll->setFrameShape(QFrame::NoFrame);
		pages->removeWidget(page);
		scroll->setWidget(page);
		pages->insertWidget(i, scroll);
	}
	pages->setCurrentIndex(ui->listWidget->currentRow());
	/* Wide enough that no page needs a horizontal bar. */
	pages->setMinimumWidth(widest + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

void VEKBasicSettings::showEvent(QShowEvent *event)
{
	QDialog::showEvent(event);
	if (sizedToScreen)
		return;
	sizedToScreen = true;
	/* Room for the frame and title bar a window manager adds. */
	QScreen *shown = screen();
	QRect room = shown ? shown->availableGeometry().adjusted(8, 32, -8, -8) : QRect();
	if (room.isEmpty())
		return;
	/* As tall as the tallest page wants, where the screen has the room. */
	QStackedWidget *pages = ui->settingsPages;
	int tallest = 0;
	for (int i = 0; i < pages->count(); i++) {
		auto *scroll = qobject_cast<QScrollArea *>(pages->widget(i));
		QWidget *page = scroll && scroll->widget() ? scroll->widget() : pages->widget(i);
		tallest = std::max(tallest, page->sizeHint().height());
	}
	QSize wanted = size() + QSize(0, std::max(0, tallest - pages->height()));
	resize(wanted.boundedTo(room.size()));
	if (!room.contains(geometry()))
		move(room.center() - rect().center());
}

VEKBasicSettings::~VEKBasicSettings()
{
	if (!main)
		return;
	delete ui->filenameFormatting->completer();
	if (main->outputBlockCount > 0)
		main->outputBlockCount--;
	App()->UpdateHotkeyFocusSetting(true);
	removeEventFilter(eventFilter.get());
	ffdesc_formats_free(formats);
}

void VEKBasicSettings::SetPageIcon(int row, const QIcon &icon)
{
	if (QListWidgetItem *item = ui->listWidget->item(row))
		item->setIcon(icon);
}

void VEKBasicSettings::TrackControl(QObject *control, const char *signal, const char *slot)
{
	connect(control, signal, this, slot);
	control->setProperty("changed", QVariant(false));
}

bool VEKBasicSettings::ControlChanged(QObject *control)
{
	return control->property("changed").toBool();
}

void VEKBasicSettings::SaveComboText(QComboBox *list, const char *section, const char *key)
{
	if (ControlChanged(list))
		config_set_string(main->GetProfileConfig(), section, key,
				  QT_TO_UTF8(list->currentText()));
}

void VEKBasicSettings::SaveComboData(QComboBox *list, const char *section, const char *key)
{
	if (!ControlChanged(list))
		return;
	QString value = list->currentIndex() >= 0 ? list->currentData().toString() : QString();
	config_set_string(main->GetProfileConfig(), section, key, QT_TO_UTF8(value));
}

void VEKBasicSettings::SaveEdit(QLineEdit *edit, const char *section, const char *key)
{
	if (ControlChanged(edit))
		config_set_string(main->GetProfileConfig(), section, key, QT_TO_UTF8(edit->text()));
}

void VEKBasicSettings::SaveCheckBox(QAbstractButton *box, const char *section, const char *key)
{
	if (box && ControlChanged(box))
		config_set_bool(main->GetProfileConfig(), section, key, box->isChecked());
}

void VEKBasicSettings::SaveSpinBox(QSpinBox *box, const char *section, const char *key)
{
	if (ControlChanged(box))
		config_set_int(main->GetProfileConfig(), section, key, box->value());
}

void VEKBasicSettings::MarkChanged(bool &flag)
{
	flag = true;
	if (QObject *control = sender())
		control->setProperty("changed", QVariant(true));
	ui->buttonBox->button(QDialogButtonBox::Apply)->setEnabled(true);
}

void VEKBasicSettings::GeneralChanged()
{
	if (!loading)
		MarkChanged(generalChanged);
}

void VEKBasicSettings::Stream1Changed()
{
	if (!loading)
		MarkChanged(stream1Changed);
}

void VEKBasicSettings::OutputsChanged()
{
	if (!loading)
		MarkChanged(outputsChanged);
}

void VEKBasicSettings::AudioChanged()
{
	if (!loading)
		MarkChanged(audioChanged);
}

void VEKBasicSettings::VideoChanged()
{
	if (loading)
		return;
	MarkChanged(videoChanged);
	ShowFrameRateMessage();
}

void VEKBasicSettings::A11yChanged()
{
	if (!loading)
		MarkChanged(a11yChanged);
}

void VEKBasicSettings::AdvancedChanged()
{
	if (!loading)
		MarkChanged(advancedChanged);
}

void VEKBasicSettings::AdvancedChangedRestart()
{
	if (loading)
		return;
	advancedChanged = true;
	ui->advancedMsg->setText(QTStr("Basic.Settings.ProgramRestart"));
	MarkChanged(advancedChanged);
}

void VEKBasicSettings::LoadSettings(bool changedOnly)
{
	Ui::VEKBasicSettings &f = *ui;
	if (!changedOnly || generalChanged)
		LoadGeneralSettings();
	if (!changedOnly || stream1Changed)
		LoadStreamPage();
	if (!changedOnly || outputsChanged) {
		loading = true;
		RebuildEncoderLists();
		const char *mode = config_get_string(main->GetProfileConfig(), "Output", "Mode");
		f.outputMode->setCurrentIndex(astrcmpi(mode, "Advanced") == 0 ? 1 : 0);
		LoadSimpleOutputSettings();
		LoadAdvOutputStreamingSettings();
		LoadAdvOutputStreamingEncoderProperties();
		LoadAdvOutputRecordingSettings();
		LoadAdvOutputRecordingEncoderProperties();
		LoadAdvOutputFFmpegSettings();
		LoadAdvOutputAudioSettings();
		if (vek_video_active()) {
			for (QWidget *w :
			     {(QWidget *)f.outputMode, (QWidget *)f.outputModeLabel,
			      (QWidget *)f.simpleOutStrEncoderLabel,
			      (QWidget *)f.simpleOutStrEncoder,
			      (QWidget *)f.simpleRecordingGroupBox,
			      (QWidget *)f.replayBufferGroupBox, (QWidget *)f.advOutTopContainer,
			      (QWidget *)f.advOutRecTopContainer,
			      (QWidget *)f.advOutRecTypeContainer,
			      (QWidget *)f.advOutputAudioTracksTab,
			      (QWidget *)f.advNetworkGroupBox})
				w->setEnabled(false);
		}
		loading = false;
	}
	if (!changedOnly || audioChanged)
		LoadAudioPage();
	if (!changedOnly || videoChanged) {
		loading = true;
		if (vek_video_active()) {
			f.videoPage->setEnabled(false);
			f.videoMsg->setText(QTStr("Basic.Settings.Video.CurrentlyActive"));
		}
		FillResolutionLists();
		LoadFrameRateControls();
		FillScaleFilterList();
		if (disableAeroCheck) {
			prevAeroDisabled =
			    config_get_bool(main->GetProfileConfig(), "Video", "DisableAero");
			disableAeroCheck->setChecked(prevAeroDisabled);
		}
		loading = false;
	}
	if (!changedOnly || hotkeysChanged)
		LoadHotkeysPage();
	if (!changedOnly || a11yChanged)
		LoadA11ySettings(false);
	if (!changedOnly || advancedChanged)
		LoadAdvancedSettings();
}

void VEKBasicSettings::WarnSaveFailed(const QString &what)
{
	blog(LOG_WARNING, "Settings: could not save %s", QT_TO_UTF8(what));
	VEKMessageBox::warning(this, QTStr("Basic.Settings"),
			       QTStr("Basic.Settings.SaveFailed").arg(what));
}

void VEKBasicSettings::SaveSettings()
{
	if (generalChanged)
		SaveGeneralSettings();
	if (stream1Changed)
		SaveStreamPage();
	if (outputsChanged)
		SaveOutputSettings();
	if (audioChanged)
		SaveAudioPage();
	if (videoChanged)
		SaveVideoPage();
	if (hotkeysChanged)
		SaveHotkeysPage();
	if (a11yChanged)
		SaveA11ySettings();
	if (advancedChanged)
		SaveAdvancedSettings();

	/* Outputs keep the video they were made with; a reset frees it, so
	 * they are made again on the new one. */
	if ((videoChanged || advancedChanged) && main->ResetVideo() == VEK_VIDEO_SUCCESS)
		main->ResetOutputs();

	/* A failed write looked like a save before; say which file. */
	if (config_save_safe(main->GetProfileConfig(), "tmp", nullptr) != CONFIG_SUCCESS)
		WarnSaveFailed("basic.ini");
	if (config_save_safe(App()->GlobalConfig(), "tmp", nullptr) != CONFIG_SUCCESS)
		WarnSaveFailed("global.ini");
	main->SaveProject();

	const std::pair<bool, const char *> pages[] = {
	    {generalChanged, "general"}, {stream1Changed, "stream 1"}, {outputsChanged, "outputs"},
	    {audioChanged, "audio"},     {videoChanged, "video"},      {hotkeysChanged, "hotkeys"},
	    {a11yChanged, "a11y"},       {advancedChanged, "advanced"}};
	std::string changed;
	for (const auto &[flag, name] : pages) {
		if (!flag)
			continue;
		if (!changed.empty())
			changed += ", ";
		changed += name;
	}
	if (!changed.empty()) {
		blog(LOG_INFO, "Settings changed (%s)", changed.c_str());
		blog(LOG_INFO, "------------------------------------------------");
	}

	Ui::VEKBasicSettings &f = *ui;
	LaunchOptions.restart =
	    f.language->currentIndex() != prevLanguageIndex ||
	    f.channelSetup->currentIndex() != prevChannelSetupIndex ||
	    f.sampleRate->currentIndex() != prevSampleRateIndex ||
	    (f.browserHWAccel && f.browserHWAccel->isChecked() != prevBrowserAccel);
}

void VEKBasicSettings::ClearChanged()
{
	generalChanged = stream1Changed = outputsChanged = audioChanged = false;
	videoChanged = hotkeysChanged = a11yChanged = advancedChanged = false;
	ui->buttonBox->button(QDialogButtonBox::Apply)->setEnabled(false);
}

/* Puts back what previewing changed outside the dialog. */
static void RestorePreviews(const std::string &prevTheme, QCheckBox *aero, bool prevAeroDisabled)
{
	if (prevTheme != App()->CurrentTheme())
		App()->SetTheme(prevTheme);
	if (aero)
		SetAeroEnabled(!prevAeroDisabled);
}

bool VEKBasicSettings::PromptUnsavedChanges()
{
	auto answer = VEKMessageBox::question(
	    this, QTStr("Basic.Settings.ConfirmTitle"), QTStr("Basic.Settings.Confirm"),
	    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
	if (answer == QMessageBox::Cancel)
		return false;
	if (answer == QMessageBox::Yes) {
		SaveSettings();
	} else {
		RestorePreviews(prevTheme, disableAeroCheck, prevAeroDisabled);
		LoadSettings(true);
		LaunchOptions.restart = false;
	}
	ClearChanged();
	return true;
}

bool VEKBasicSettings::CanCloseSettings()
{
	const bool anyChanged = generalChanged || stream1Changed || outputsChanged ||
				audioChanged || videoChanged || hotkeysChanged || a11yChanged ||
				advancedChanged;
	bool canClose = !anyChanged || PromptUnsavedChanges();
	if (authReloadPending) {
		Auth::Save();
		Auth::Load();
		authReloadPending = false;
	}
	return canClose;
}

void VEKBasicSettings::closeEvent(QCloseEvent *event)
{
	/* Accepting hides the dialog, which ends its exec; QDialog's own
	 * handler would ask through reject again. */
	if (!CanCloseSettings())
		event->ignore();
}

void VEKBasicSettings::reject()
{
	if (CanCloseSettings())
		close();
}

void VEKBasicSettings::on_buttonBox_clicked(QAbstractButton *button)
{
	QDialogButtonBox::ButtonRole role = ui->buttonBox->buttonRole(button);
	if (role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::ApplyRole) {
		SaveSettings();
		ClearChanged();
		if (role == QDialogButtonBox::ApplyRole)
			return;
	} else if (role == QDialogButtonBox::RejectRole) {
		RestorePreviews(prevTheme, disableAeroCheck, prevAeroDisabled);
		ClearChanged();
	} else {
		return;
	}
	close();
}
