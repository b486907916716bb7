/* The Advanced page: priority, renderer, colour, file names, stream delay,
 * reconnection, network and hotkey focus, plus the monitoring device of the
 * Audio page. UI thread only. */

#include "settings/advanced-page.hpp"
#include "settings/output-page.hpp"
#include "settings/stream-page.hpp"
#include "ui_VEKBasicSettings.h"

#include "settings/settings-context.hpp"
#include "platform.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"
#include "widgets/properties-view.hpp"

#include <QRegularExpression>
#include <QStandardItemModel>

namespace
{

/* Fills a list with value items whose text key is prefix + value. */
void FillValueList(QComboBox *list, const char *prefix, std::initializer_list<const char *> values)
{
	for (const char *value : values) {
		// With the prefix "Basic.Settings.Advanced.Hotkeys." the value "NeverDisableHotkeys" gives
		// the text key. The bare value becomes the item's data, which SetComboByValue searches, so
		// the stored setting does not depend on the interface language.
		std::string key = std::string(prefix) + value;
		list->addItem(QTStr(key.c_str()), value);
	}
}

// Turns a missing string into an empty one, so callers need no null check. It works on whichever
// config it is given; Load also reads the global one through it.
QString ProfileText(config_t *c, const char *section, const char *key)
{
	const char *value = config_get_string(c, section, key);
	return QT_UTF8(value ? value : "");
}

} // namespace

AdvancedPage::AdvancedPage(const SettingsPageContext &context, OutputPage &output_,
			   StreamPage &stream_)
    : SettingsPage(context, "advanced", context.ui->advancedPage), output(output_), stream(stream_)
{
	Ui::VEKBasicSettings &f = *ui;
	connect(f.colorFormat, &QComboBox::currentIndexChanged, this,
		&AdvancedPage::UpdateColorFormatSpaceWarning);
	connect(f.colorSpace, &QComboBox::currentIndexChanged, this,
		&AdvancedPage::UpdateColorFormatSpaceWarning);
	connect(f.filenameFormatting, &QLineEdit::textEdited, this, &AdvancedPage::FilenameEdited);
	// Tracking comes before FillLists, which deletes some of the controls that TrackControls
	// connects and sets their pointers to null.
	TrackControls();
	FillLists();
	ConnectStreamDelayEstimate();
	connect(&output, &OutputPage::StreamEncoderChanged, this,
		&AdvancedPage::UpdateStreamDelayEstimate);
	f.streamDelayEnable->setAccessibleName(QTStr("Basic.Settings.Advanced.StreamDelay"));
	f.reconnectEnable->setAccessibleName(QTStr("Basic.Settings.Output.Reconnect"));
}

void AdvancedPage::TrackControls()
{
	Ui::VEKBasicSettings &f = *ui;
	// Shared by the settings that take effect after a program restart: it shows the restart
	// message and then marks the control that was edited.
	auto restart = [this](QObject *control) {
		ui->advancedMsg->setText(QTStr("Basic.Settings.ProgramRestart"));
		MarkChanged(control);
	};
	Track(f.renderer, &QComboBox::currentIndexChanged, restart);
	Track(f.adapter, &QComboBox::currentIndexChanged, restart);
	Track(f.browserHWAccel, &QCheckBox::clicked, restart);
	const bool monitoring = vek_audio_monitoring_available();
	for (QComboBox *list :
	     {f.colorFormat, f.colorSpace, f.colorRange, monitoring ? f.monitoringDevice : nullptr,
	      f.processPriority, f.bindToIP, f.hotkeyFocusType})
		Track(list, &QComboBox::currentIndexChanged);
	for (QSpinBox *box : {f.sdrWhiteLevel, f.hdrNominalPeakLevel, f.streamDelaySec,
			      f.reconnectRetryDelay, f.reconnectMaxRetries})
		Track(box, &QSpinBox::valueChanged);
	// Tracked by clicked and not toggled: setChecked does not emit clicked, so filling the boxes
	// in Load does not count as an edit.
	for (QCheckBox *box :
	     {f.disableOSXVSync, f.resetOSXVSync, f.disableAudioDucking, f.overwriteIfExists,
	      f.streamDelayEnable, f.streamDelayPreserve, f.reconnectEnable, f.confirmOnExit,
	      f.enableNewSocketLoop, f.enableLowLatencyMode, f.autoRemux, f.dynBitrate})
		Track(box, &QCheckBox::clicked);
	for (QLineEdit *edit : {f.filenameFormatting, f.simpleRBPrefix, f.simpleRBSuffix})
		Track(edit, &QLineEdit::textChanged);
}

/* The lists the page offers, made once before the first load; rows this
 * platform has no use for go. */
void AdvancedPage::FillLists()
{
	Ui::VEKBasicSettings &f = *ui;
	FillValueList(f.hotkeyFocusType, "Basic.Settings.Advanced.Hotkeys.",
		      {"NeverDisableHotkeys", "DisableHotkeysInFocus", "DisableHotkeysOutOfFocus"});
	if (vek_audio_monitoring_available()) {
		FillMonitoringDevices();
	} else {
		// Deleting a widget also takes it out of its layout. The pointers are cleared because Load
		// and Save test monitoringDevice before they use it.
		delete f.monitoringDeviceLabel;
		delete f.monitoringDevice;
		f.monitoringDeviceLabel = nullptr;
		f.monitoringDevice = nullptr;
	}
	FillValueList(f.processPriority, "Basic.Settings.Advanced.General.ProcessPriority.",
		      {"High", "AboveNormal", "Normal", "BelowNormal", "Idle"});
	delete f.disableOSXVSync;
	delete f.resetOSXVSync;
	f.disableOSXVSync = nullptr;
	f.resetOSXVSync = nullptr;
	FillValueList(f.colorRange, "Basic.Settings.Advanced.Video.ColorRange.",
		      {"Partial", "Full"});
	// The order matters: UpdateColorFormatSpaceWarning recognises 2100PQ and 2100HLG by their
	// indexes 3 and 4, so a new colour space belongs at the end.
	FillValueList(f.colorSpace, "Basic.Settings.Advanced.Video.ColorSpace.",
		      {"sRGB", "709", "601", "2100PQ", "2100HLG"});
	FillValueList(f.colorFormat, "Basic.Settings.Advanced.Video.ColorFormat.",
		      {"NV12", "I420", "I444", "P010", "I010", "RGB"});
	FillBindToIP();
}

void AdvancedPage::FillMonitoringDevices()
{
	QComboBox *box = ui->monitoringDevice;
	box->addItem(QTStr("Basic.Settings.Advanced.Audio.MonitoringDevice.Default"), "default");
	// The callback is a plain function pointer and cannot capture anything, so the list travels
	// through the param argument.
	vek_enum_audio_monitoring_devices(
	    [](void *param, const char *name, const char *id) {
		    static_cast<QComboBox *>(param)->addItem(QT_UTF8(name), QT_UTF8(id));
		    return true;
	    },
	    box);
}

void AdvancedPage::FillBindToIP()
{
	// The addresses come from the "bind_ip" list of the RTMP output's own properties. Without that
	// sheet or that property the count is 0 and the list gets no rows.
	vek_properties_t *sheet = vek_get_output_properties("rtmp_output");
	vek_property_t *list = sheet ? vek_properties_get(sheet, "bind_ip") : nullptr;
	size_t count = list ? vek_property_list_item_count(list) : 0;
	for (size_t i = 0; i < count; i++)
		ui->bindToIP->addItem(QT_UTF8(vek_property_list_item_name(list, i)),
				      QT_UTF8(vek_property_list_item_string(list, i)));
	// The names and values must be in the list before this, since the property list they are read
	// from goes with the sheet.
	vek_properties_destroy(sheet);
}

/* Wires the delay estimate and the page's own enable rules; runs once,
 * before the first load. */
void AdvancedPage::ConnectStreamDelayEstimate()
{
	Ui::VEKBasicSettings &f = *ui;
	using S = AdvancedPage;
	// The ranges must be set before Load fills the boxes, because a spin box cuts a value to its
	// range. With Qt's usual limit of 99 a stored delay of 1800 would show as 99; with this range
	// a stored 0 shows as 1.
	f.streamDelaySec->setRange(1, 1800);
	f.streamDelaySec->setSuffix(" s");
	f.reconnectRetryDelay->setRange(1, 30);
	f.reconnectRetryDelay->setSuffix(" s");
	f.reconnectMaxRetries->setRange(1, 10000);
	f.sdrWhiteLevel->setRange(80, 480);
	f.sdrWhiteLevel->setSuffix(" nits");
	f.hdrNominalPeakLevel->setRange(400, 10000);
	f.hdrNominalPeakLevel->setSuffix(" nits");

	// From here to the track bitrates: the inputs of the estimate that can change while the dialog
	// is open. A new input read by UpdateStreamDelayEstimate needs a connection here too.
	connect(f.streamDelaySec, &QSpinBox::valueChanged, this, &S::UpdateStreamDelayEstimate);
	connect(f.outputMode, &QComboBox::currentIndexChanged, this, &S::UpdateStreamDelayEstimate);
	connect(f.simpleOutputVBitrate, &QLineEdit::textChanged, this,
		&S::UpdateStreamDelayEstimate);
	connect(f.simpleOutputABitrate, &QComboBox::currentIndexChanged, this,
		&S::UpdateStreamDelayEstimate);
	for (QComboBox *box : {f.advOutTrack1Bitrate, f.advOutTrack2Bitrate, f.advOutTrack3Bitrate,
			       f.advOutTrack4Bitrate, f.advOutTrack5Bitrate, f.advOutTrack6Bitrate})
		connect(box, &QComboBox::currentIndexChanged, this, &S::UpdateStreamDelayEstimate);

	// The casts give the list one element type; the controls themselves are of different classes.
	for (QWidget *w : {(QWidget *)f.streamDelaySecLabel, (QWidget *)f.streamDelaySec,
			   (QWidget *)f.streamDelayInfo, (QWidget *)f.streamDelayPreserve})
		connect(f.streamDelayEnable, &QCheckBox::toggled, w, &QWidget::setEnabled);
	connect(f.enableNewSocketLoop, &QCheckBox::toggled, f.enableLowLatencyMode,
		&QWidget::setEnabled);
	// toggled fires only when the state changes. Starting from checked, a stored "off" makes Load
	// emit toggled(false), which disables the four delay controls; a stored "on" leaves them
	// enabled.
	f.streamDelayEnable->setChecked(true);
	// The opposite start to the delay box: low latency mode stays disabled until the socket loop
	// box is switched on, by Load or by the user.
	f.enableLowLatencyMode->setEnabled(false);

	// Created last on purpose of order: filling the colour lists has already emitted their change
	// signals, and until this label exists UpdateColorFormatSpaceWarning returns at once.
	advancedMsg2 = new QLabel(dialog);
	advancedMsg2->setObjectName("advancedMsg2");
	advancedMsg2->setWordWrap(true);
	// Inserting at the index of advancedMsg puts the new label directly above it and moves
	// advancedMsg one place down.
	f.advancedPageLayout->insertWidget(f.advancedPageLayout->indexOf(f.advancedMsg),
					   advancedMsg2);
}

// Searches the item data, not the visible text, and treats a null value as empty. When nothing
// matches, the selection stays as it was and false lets the caller choose a fallback.
bool AdvancedPage::SetComboByValue(QComboBox *combo, const char *value)
{
	int index = combo->findData(QT_UTF8(value ? value : ""));
	if (index < 0)
		return false;
	combo->setCurrentIndex(index);
	return true;
}

bool AdvancedPage::SetInvalidValue(QComboBox *combo, const char *text, const char *data)
{
	// Disabling a single item needs the standard item model that a combo box has by default; with
	// another model the list is left untouched.
	auto *model = qobject_cast<QStandardItemModel *>(combo->model());
	if (!model)
		return false;
	combo->insertItem(0, QT_UTF8(text), QT_UTF8(data));
	QStandardItem *item = model->item(0);
	// Without flags the user cannot pick the item, but it can still be made current from code. It
	// carries the stored value as its data, so saving the page writes the same value back, and a
	// later load finds it through SetComboByValue instead of inserting it twice.
	item->setFlags(Qt::NoItemFlags);
	combo->setCurrentIndex(0);
	return true;
}

void AdvancedPage::LoadRendererList()
{
	const char *stored = config_get_string(App()->GlobalConfig(), "Video", "Renderer");
	QComboBox *list = ui->renderer;
	/* No adapter choice: the row goes. */
	delete ui->adapterLabel;
	delete ui->adapter;
	// Cleared so that a second Load is harmless: deleting a null pointer does nothing.
	ui->adapterLabel = nullptr;
	ui->adapter = nullptr;
	/* OpenGL is this platform's renderer; the other appears only when it
	 * is the stored choice, so the operator can change it back. */
	if (list->findText("OpenGL") < 0)
		list->addItem("OpenGL");
	// The findText test keeps a repeated load from adding the row again.
	if (stored && strcmp(stored, "Direct3D 11") == 0 && list->findText("Direct3D 11") < 0)
		list->addItem("Direct3D 11");
	// A stored name that matches no row, or none at all, falls back to the first row.
	int index = list->findText(QT_UTF8(stored ? stored : ""));
	list->setCurrentIndex(index < 0 ? 0 : index);
}

// Compares with the value read by the last Load, so ticking the box and unticking it again asks
// for no restart.
bool AdvancedPage::NeedsRestart() const
{
	return ui->browserHWAccel && ui->browserHWAccel->isChecked() != prevBrowserAccel;
}

void AdvancedPage::Load()
{
	config_t *c = program->GetProfileConfig();
	config_t *g = App()->GlobalConfig();
	Ui::VEKBasicSettings &f = *ui;
	const bool monitoring = vek_audio_monitoring_available() && f.monitoringDevice;

	// The settings are copied into locals before most controls are touched, so the signals those
	// controls emit while being filled cannot alter what is still to be shown.
	QString colorFormat = ProfileText(c, "Video", "ColorFormat");
	QString colorSpace = ProfileText(c, "Video", "ColorSpace");
	QString colorRange = ProfileText(c, "Video", "ColorRange");
	int sdr = (int)config_get_uint(c, "Video", "SdrWhiteLevel");
	int hdr = (int)config_get_uint(c, "Video", "HdrNominalPeakLevel");
	QString monitorName, monitorId;
	if (monitoring) {
		monitorName = ProfileText(c, "Audio", "MonitoringDeviceName");
		monitorId = ProfileText(c, "Audio", "MonitoringDeviceId");
	}
	bool delayEnable = config_get_bool(c, "Output", "DelayEnable");
	int delaySec = (int)config_get_int(c, "Output", "DelaySec");
	bool preserve = config_get_bool(c, "Output", "DelayPreserve");
	bool reconnect = config_get_bool(c, "Output", "Reconnect");
	int retryDelay = (int)config_get_int(c, "Output", "RetryDelay");
	int maxRetries = (int)config_get_int(c, "Output", "MaxRetries");
	QString filename = ProfileText(c, "Output", "FilenameFormatting");
	bool overwrite = config_get_bool(c, "Output", "OverwriteIfExists");
	QString bindIP = ProfileText(c, "Output", "BindIP");
	QString rbPrefix = ProfileText(c, "SimpleOutput", "RecRBPrefix");
	QString rbSuffix = ProfileText(c, "SimpleOutput", "RecRBSuffix");
	bool replayBuf = config_get_bool(c, "AdvOut", "RecRB");
	int rbTime = (int)config_get_int(c, "AdvOut", "RecRBTime");
	int rbSize = (int)config_get_int(c, "AdvOut", "RecRBSize");
	bool autoRemux = config_get_bool(c, "Video", "AutoRemux");
	QString focus = ProfileText(g, "General", "HotkeyFocusType");
	bool dynBitrate = config_get_bool(c, "Output", "DynamicBitrate");

	f.confirmOnExit->setChecked(config_get_bool(g, "General", "ConfirmOnExit"));
	// Spin boxes, lists and line edits emit their change signals when set from code; the flag
	// marks the time in which such signals come from loading and not from the user.
	loading = true;
	LoadRendererList();

	// A monitoring device that is no longer present is shown under its stored name as a disabled
	// first item, which keeps its id instead of silently moving to another device.
	if (monitoring && !SetComboByValue(f.monitoringDevice, QT_TO_UTF8(monitorId)))
		SetInvalidValue(f.monitoringDevice, QT_TO_UTF8(monitorName), QT_TO_UTF8(monitorId));

	f.filenameFormatting->setText(filename);
	f.overwriteIfExists->setChecked(overwrite);
	f.simpleRBPrefix->setText(rbPrefix);
	f.simpleRBSuffix->setText(rbSuffix);
	f.advReplayBuf->setChecked(replayBuf);
	f.advRBSecMax->setValue(rbTime);
	f.advRBMegsMax->setValue(rbSize);
	f.reconnectEnable->setChecked(reconnect);
	f.reconnectRetryDelay->setValue(retryDelay);
	f.reconnectMaxRetries->setValue(maxRetries);
	f.streamDelaySec->setValue(delaySec);
	f.streamDelayPreserve->setChecked(preserve);
	f.streamDelayEnable->setChecked(delayEnable);
	f.autoRemux->setChecked(autoRemux);
	f.dynBitrate->setChecked(dynBitrate);

	SetComboByValue(f.colorFormat, QT_TO_UTF8(colorFormat));
	SetComboByValue(f.colorSpace, QT_TO_UTF8(colorSpace));
	SetComboByValue(f.colorRange, QT_TO_UTF8(colorRange));
	f.sdrWhiteLevel->setValue(sdr);
	f.hdrNominalPeakLevel->setValue(hdr);

	// The address doubles as text and data here, since the config holds no separate name for it.
	if (!SetComboByValue(f.bindToIP, QT_TO_UTF8(bindIP)))
		SetInvalidValue(f.bindToIP, QT_TO_UTF8(bindIP), QT_TO_UTF8(bindIP));

	// Colour settings cannot be edited while video is running; their values are still shown.
	if (vek_video_active())
		f.advVideoGroupBox->setEnabled(false);

	f.disableAudioDucking->setChecked(config_get_bool(g, "Audio", "DisableAudioDucking"));

	// A missing or unknown priority shows as Normal.
	if (!SetComboByValue(f.processPriority, config_get_string(g, "General", "ProcessPriority")))
		SetComboByValue(f.processPriority, "Normal");

	f.enableNewSocketLoop->setChecked(config_get_bool(c, "Output", "NewSocketLoopEnable"));
	f.enableLowLatencyMode->setChecked(config_get_bool(c, "Output", "LowLatencyEnable"));
	f.enableLowLatencyMode->setToolTip(
	    QTStr("Basic.Settings.Advanced.Network.TCPPacing.Tooltip"));

	// The reference value for NeedsRestart, so it has to be the stored one and not the state of
	// the box.
	prevBrowserAccel = config_get_bool(g, "General", "BrowserHWAccel");
	f.browserHWAccel->setChecked(prevBrowserAccel);

	SetComboByValue(f.hotkeyFocusType, QT_TO_UTF8(focus));
	loading = false;
}

void AdvancedPage::Save()
{
	config_t *c = program->GetProfileConfig();
	config_t *g = App()->GlobalConfig();
	Ui::VEKBasicSettings &f = *ui;
	const bool monitoring = vek_audio_monitoring_available() && f.monitoringDevice;
	// Read before the new id is written to the profile further down; afterwards the old id could
	// no longer be compared with the new one.
	QString lastMonitoringId = ProfileText(c, "Audio", "MonitoringDeviceId");

	// The renderer is stored by its visible text because LoadRendererList looks it up with
	// findText.
	if (ControlChanged(f.renderer))
		config_set_string(g, "Video", "Renderer", QT_TO_UTF8(f.renderer->currentText()));

	std::string priority = QT_TO_UTF8(f.processPriority->currentData().toString());
	config_set_string(g, "General", "ProcessPriority", priority.c_str());
	// The priority is stored in either case but applied to the running process here only while an
	// output is active.
	if (program->AnyOutputActive())
		SetProcessPriority(priority.c_str());

	SaveCheckBox(f.enableNewSocketLoop, "Output", "NewSocketLoopEnable");
	SaveCheckBox(f.enableLowLatencyMode, "Output", "LowLatencyEnable");
	config_set_bool(g, "General", "BrowserHWAccel", f.browserHWAccel->isChecked());
	if (ControlChanged(f.hotkeyFocusType))
		config_set_string(g, "General", "HotkeyFocusType",
				  QT_TO_UTF8(f.hotkeyFocusType->currentData().toString()));

	SaveComboData(f.colorFormat, "Video", "ColorFormat");
	SaveComboData(f.colorSpace, "Video", "ColorSpace");
	SaveComboData(f.colorRange, "Video", "ColorRange");
	SaveSpinBox(f.sdrWhiteLevel, "Video", "SdrWhiteLevel");
	SaveSpinBox(f.hdrNominalPeakLevel, "Video", "HdrNominalPeakLevel");

	// The name is saved along with the id so that Load can still label the device once it is gone
	// from the list.
	if (monitoring) {
		SaveComboText(f.monitoringDevice, "Audio", "MonitoringDeviceName");
		SaveComboData(f.monitoringDevice, "Audio", "MonitoringDeviceId");
	}

	if (ControlChanged(f.disableAudioDucking)) {
		config_set_bool(g, "Audio", "DisableAudioDucking",
				f.disableAudioDucking->isChecked());
		// Takes effect at once, in addition to being stored.
		SetAudioDuckingOptOut(f.disableAudioDucking->isChecked());
	}
	if (ControlChanged(f.confirmOnExit))
		config_set_bool(g, "General", "ConfirmOnExit", f.confirmOnExit->isChecked());

	SaveEdit(f.filenameFormatting, "Output", "FilenameFormatting");
	SaveEdit(f.simpleRBPrefix, "SimpleOutput", "RecRBPrefix");
	SaveEdit(f.simpleRBSuffix, "SimpleOutput", "RecRBSuffix");
	SaveCheckBox(f.overwriteIfExists, "Output", "OverwriteIfExists");
	SaveCheckBox(f.streamDelayEnable, "Output", "DelayEnable");
	SaveSpinBox(f.streamDelaySec, "Output", "DelaySec");
	SaveCheckBox(f.streamDelayPreserve, "Output", "DelayPreserve");
	SaveCheckBox(f.reconnectEnable, "Output", "Reconnect");
	SaveSpinBox(f.reconnectRetryDelay, "Output", "RetryDelay");
	SaveSpinBox(f.reconnectMaxRetries, "Output", "MaxRetries");
	SaveComboData(f.bindToIP, "Output", "BindIP");
	SaveCheckBox(f.autoRemux, "Video", "AutoRemux");
	SaveCheckBox(f.dynBitrate, "Output", "DynamicBitrate");

	if (monitoring) {
		QString id = f.monitoringDevice->currentData().toString();
		// The device is handed to the core only when the id differs from the one stored before
		// this save, so saving some other setting leaves monitoring alone.
		if (id != lastMonitoringId) {
			// The strings are kept in locals so that the pointers passed to the core and to the
			// log stay valid through both calls.
			std::string name = QT_TO_UTF8(f.monitoringDevice->currentText());
			std::string idText = QT_TO_UTF8(id);
			vek_set_audio_monitoring_device(name.c_str(), idText.c_str());
			blog(LOG_INFO, "Audio monitoring device:\n\tname: %s\n\tid: %s",
			     name.c_str(), idText.c_str());
		}
	}
}

void AdvancedPage::UpdateColorFormatSpaceWarning()
{
	if (!advancedMsg2)
		return;
	QString format = ui->colorFormat->currentData().toString();
	int space = ui->colorSpace->currentIndex();
	const char *key = nullptr;
	// Indexes 3 and 4 are the two 2100 spaces. There P010 gives no warning, I010 the general one,
	// and NV12 the 2100 one. In the other spaces NV12 gives none, P010 and I010 the 10-bit one,
	// and I444 the general one.
	if (space == 3 || space == 4) {
		if (format == "I010")
			key = "Basic.Settings.Advanced.FormatWarning";
		else if (format != "P010")
			key = "Basic.Settings.Advanced.FormatWarning2100";
	} else if (format == "I010" || format == "P010") {
		key = "Basic.Settings.Advanced.FormatWarning10BitSdr";
	} else if (format != "NV12") {
		key = "Basic.Settings.Advanced.FormatWarning";
	}
	advancedMsg2->setText(key ? QTStr(key) : QString());
}

void AdvancedPage::FilenameEdited(const QString &text)
{
	// Removes characters that file names may not contain: "a:b?" becomes "ab". Slashes and
	// backslashes pass.
	static const QRegularExpression forbidden("[<>:\"\\|\\?\\*]");
	QString filtered = text;
	filtered.remove(forbidden);
	// Set only when something was removed, because setText moves the cursor to the end. It emits
	// textChanged but not textEdited, so this slot does not call itself.
	if (filtered != text)
		ui->filenameFormatting->setText(filtered);
}

/* In 64 bits: the view allows 10,000,000 kb/s over 1800 s. */
QString AdvancedPage::StreamDelayMemoryText(int64_t kbits, int seconds)
{
	// Kilobits divided by 8 and by 1000 give megabytes, rounded down: 6160 kb/s over 20 s is
	// 123200 kilobits, which shows as 15.
	return QTStr("Basic.Settings.Advanced.StreamDelay.MemoryUsage")
	    .arg(QString::number(kbits * seconds / 8000));
}

void AdvancedPage::UpdateStreamDelayEstimate()
{
	Ui::VEKBasicSettings &f = *ui;
	if (f.outputMode->currentIndex() == 0) {
		// Takes the text up to the first space, so "2500 kbps" counts as 2500; text that is not a
		// number counts as 0.
		int64_t v = f.simpleOutputVBitrate->text().section(' ', 0, 0).toInt();
		int64_t a = f.simpleOutputABitrate->currentText().toInt();
		f.streamDelayInfo->setText(StreamDelayMemoryText(v + a, f.streamDelaySec->value()));
	} else if (VEKPropertiesView *view = output.streamEncoderProps) {
		int64_t v = vek_data_get_int(view->Settings(), "bitrate");
		int track =
		    (int)config_get_int(program->GetProfileConfig(), "AdvOut", "TrackIndex");
		QComboBox *bitrates[] = {f.advOutTrack1Bitrate, f.advOutTrack2Bitrate,
					 f.advOutTrack3Bitrate, f.advOutTrack4Bitrate,
					 f.advOutTrack5Bitrate, f.advOutTrack6Bitrate};
		// TrackIndex counts from 1 and comes from the saved profile. A number outside 1 to 6 adds
		// no audio bitrate instead of reading past the array.
		int64_t a =
		    track >= 1 && track <= 6 ? bitrates[track - 1]->currentText().toInt() : 0;
		f.streamDelayInfo->setText(StreamDelayMemoryText(v + a, f.streamDelaySec->value()));
	}
	output.UpdateAutomaticReplayBufferCheckboxes();
}

void AdvancedPage::UpdateAdvNetworkGroup()
{
	Ui::VEKBasicSettings &f = *ui;
	// The network options apply to RTMP, so for another service a notice takes their place. Hiding
	// keeps the controls' values, and Save still handles them.
	bool rtmp = stream.StreamUsesRtmp();
	f.advNetworkDisabled->setVisible(!rtmp);
	f.bindToIPLabel->setVisible(rtmp);
	f.bindToIP->setVisible(rtmp);
	f.dynBitrate->setVisible(rtmp);
	f.enableNewSocketLoop->setVisible(rtmp);
	f.enableLowLatencyMode->setVisible(rtmp);
}
