/* The controls dock's side of the outputs: the stream, record, replay-buffer
 * and virtual-camera controls, the checks before a start, and the reports
 * of the output handler. UI thread only: the handler queues its reports
 * here from the outputs' threads. */

#include "main-window/main-window.hpp"
#include "output/status-bar.hpp"
#include "output/vcam-config.hpp"
#include "main-window/main-window-form.hpp"
#include "output/output-handler.hpp"
#include "platform.hpp"
#include "widgets/qt-wrappers.hpp"
#include "dialogs/remux.hpp"
#include "main-window/ui-validation.hpp"
#include "vek-app.hpp"

#include <vek-frontend-internal.hpp>

#include <util/config-file.h>
#include <util/platform.h>

#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <cstring>

namespace
{

/* Smallest free space a recording starts with: 50 MiB. */
constexpr int64_t kMinFreeSpace = 52428800;

void SetButtonState(QPushButton *button, QAction *trayAction, const char *key, bool enabled,
		    bool checked)
{
	button->setText(QTStr(key));
	button->setEnabled(enabled);
	button->setChecked(checked);
	if (trayAction) {
		trayAction->setText(button->text());
		trayAction->setEnabled(enabled);
	}
}

void SetButtonText(QPushButton *button, QAction *trayAction, const char *key)
{
	button->setText(QTStr(key));
	if (trayAction)
		trayAction->setText(button->text());
}

bool GlobalFlag(const char *key)
{
	return config_get_bool(App()->GlobalConfig(), "BasicWindow", key);
}

} // namespace

static void RaiseEvent(VEKBasic *main, vek_frontend_event event)
{
	if (main->api)
		main->api->dispatch_event(event);
}

bool VEKBasic::StreamingActive()
{
	return outputHandler && outputHandler->StreamingActive();
}

bool VEKBasic::RecordingActive()
{
	return outputHandler && outputHandler->RecordingActive();
}

bool VEKBasic::VirtualCamActive()
{
	return outputHandler && outputHandler->VirtualCamActive();
}

/* Streaming. */

void VEKBasic::StreamButtonClicked()
{
	if (StreamingActive()) {
		if (GlobalFlag("WarnBeforeStoppingStream") && isVisible() &&
		    VEKMessageBox::question(
			this, QTStr("ConfirmStop.Title"), QTStr("ConfirmStop.Text"),
			QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::No) {
			ui->streamButton->setChecked(true);
			return;
		}
		StopStreaming();
		return;
	}

	if (!UIValidation::NoSourcesConfirmation(this)) {
		ui->streamButton->setChecked(false);
		return;
	}
	vek_service_t *service = GetService();
	switch (UIValidation::StreamSettingsConfirmation(this, vek_service_get_ref(service))) {
	case StreamSettingsAnswer::AnswerSettings:
		ui->streamButton->setChecked(false);
		OpenSettings();
		return;
	case StreamSettingsAnswer::AnswerCancel:
		ui->streamButton->setChecked(false);
		return;
	case StreamSettingsAnswer::AnswerContinue:
		break;
	}
	if (GlobalFlag("WarnBeforeStartingStream") && isVisible() &&
	    VEKMessageBox::question(this, QTStr("ConfirmStart.Title"), QTStr("ConfirmStart.Text"),
				    QMessageBox::Yes | QMessageBox::No,
				    QMessageBox::No) == QMessageBox::No) {
		ui->streamButton->setChecked(false);
		return;
	}
	StartStreaming();
}

void VEKBasic::StartStreaming()
{
	if (!outputHandler || outputHandler->StreamingActive() || outputBlockCount != 0)
		return;

	vek_service_t *service = GetService();
	if (!outputHandler->SetupStreaming(service)) {
		DisplayStreamStartError();
		return;
	}
	RaiseEvent(this, VEK_FRONTEND_EVENT_STREAMING_STARTING);
	SaveProject();

	SetButtonState(ui->streamButton, sysTrayStream, "Basic.Main.Connecting", false, false);

	if (!outputHandler->StartStreaming(service)) {
		DisplayStreamStartError();
		return;
	}

	if (GlobalFlag("RecordWhenStreaming"))
		StartRecording();
	if (GlobalFlag("ReplayBufferWhileStreaming"))
		StartReplayBuffer();
}

void VEKBasic::DisplayStreamStartError()
{
	QString message = outputHandler && !outputHandler->lastStreamError.empty()
			      ? QTStr(outputHandler->lastStreamError.c_str())
			      : QTStr("Output.StartFailedGeneric");
	SetButtonState(ui->streamButton, sysTrayStream, "Basic.Main.StartStreaming", true, false);
	QMessageBox::critical(this, QTStr("Output.StartStreamFailed"), message);
}

/* The recording and the replay buffer that run only because of the
 * stream stop with it. */
static void StopWithStream(VEKBasic *main)
{
	if (GlobalFlag("RecordWhenStreaming") && !GlobalFlag("KeepRecordingWhenStreamStops"))
		main->StopRecording();
	if (GlobalFlag("ReplayBufferWhileStreaming") &&
	    !GlobalFlag("KeepReplayBufferStreamStops") && main->outputHandler &&
	    main->outputHandler->replayOutput)
		main->StopReplayBuffer();
}

void VEKBasic::StopStreaming()
{
	SaveProject();
	if (StreamingActive())
		outputHandler->StopStreaming(streamStopPending);
	OutputDeactivated();
	StopWithStream(this);
}

void VEKBasic::ForceStopStreaming()
{
	SaveProject();
	if (StreamingActive())
		outputHandler->StopStreaming(true);
	OutputDeactivated();
	StopWithStream(this);
}

/* No account kind uses a broadcast flow here. */
void VEKBasic::SetupBroadcast() {}

void VEKBasic::SetBroadcastFlowEnabled(bool enabled)
{
	QPushButton *button = ui->broadcastButton;
	button->setEnabled(enabled);
	button->setVisible(enabled);
	button->setChecked(false);
	button->setProperty("broadcastState", "idle");
	button->style()->unpolish(button);
	button->style()->polish(button);
	button->setText(QTStr("Basic.Main.SetupBroadcast"));
}

void VEKBasic::StreamingStart()
{
	SetButtonState(ui->streamButton, sysTrayStream, "Basic.Main.StopStreaming", true, true);
	ui->statusbar->StreamStarted(outputHandler ? outputHandler->streamOutput.Get() : nullptr);
	RaiseEvent(this, VEK_FRONTEND_EVENT_STREAMING_STARTED);
	OutputActivated(false);
	blog(LOG_INFO, "==== Streaming Start ===============================================");
}

void VEKBasic::StreamStopping()
{
	SetButtonText(ui->streamButton, sysTrayStream, "Basic.Main.StoppingStreaming");
	streamStopPending = true;
	RaiseEvent(this, VEK_FRONTEND_EVENT_STREAMING_STOPPING);
}

/* A new delay menu on the stream button; the old one goes later, as its
 * action may be what runs now. */
static void ReplaceDelayMenu(VEKBasic *main, const char *firstKey, void (VEKBasic::*first)())
{
	if (main->streamDelayMenu)
		main->streamDelayMenu->deleteLater();
	auto *menu = new QMenu();
	QObject::connect(menu->addAction(QTStr(firstKey)), &QAction::triggered, main, first);
	QObject::connect(menu->addAction(QTStr("Basic.Main.ForceStopStreaming")),
			 &QAction::triggered, main, &VEKBasic::ForceStopStreaming);
	main->streamDelayMenu = menu;
	main->ui->streamButton->setMenu(menu);
}

void VEKBasic::StreamDelayStarting(int seconds)
{
	SetButtonState(ui->streamButton, sysTrayStream, "Basic.Main.StopStreaming", true, true);
	ReplaceDelayMenu(this, "Basic.Main.StopStreaming", &VEKBasic::StopStreaming);
	ui->statusbar->StreamDelayStarting(seconds);
	OutputActivated(false);
}

void VEKBasic::StreamDelayStopping(int seconds)
{
	SetButtonState(ui->streamButton, sysTrayStream, "Basic.Main.StartStreaming", true, false);
	ReplaceDelayMenu(this, "Basic.Main.StartStreaming", &VEKBasic::StartStreaming);
	ui->statusbar->StreamDelayStopping(seconds);
	RaiseEvent(this, VEK_FRONTEND_EVENT_STREAMING_STOPPING);
}

void VEKBasic::StreamingStop(int code, QString lastError)
{

	const char *description;
	bool withError = true;
	switch (code) {
	case VEK_OUTPUT_BAD_PATH:
		description = "Output.ConnectFail.BadPath";
		withError = false;
		break;
	case VEK_OUTPUT_CONNECT_FAILED:
		description = "Output.ConnectFail.ConnectFailed";
		break;
	case VEK_OUTPUT_INVALID_STREAM:
		description = "Output.ConnectFail.InvalidStream";
		withError = false;
		break;
	case VEK_OUTPUT_DISCONNECTED:
		description = "Output.ConnectFail.Disconnected";
		break;
	case VEK_OUTPUT_ENCODE_ERROR:
		description = nullptr;
		withError = false;
		break;
	default:
		description = "Output.ConnectFail.Error";
		break;
	}
	QString text = description ? QTStr(description) : QString();
	QString message =
	    withError && !lastError.isEmpty() ? QString("%1\n\n%2").arg(text, lastError) : text;

	ui->statusbar->StreamStopped();
	SetButtonState(ui->streamButton, sysTrayStream, "Basic.Main.StartStreaming", true, false);
	streamStopPending = false;
	RaiseEvent(this, VEK_FRONTEND_EVENT_STREAMING_STOPPED);
	OutputDeactivated();
	blog(LOG_INFO, "==== Streaming Stop ================================================");

	if (code == VEK_OUTPUT_ENCODE_ERROR) {
		QString msg = lastError.isEmpty()
				  ? QTStr("Output.StreamEncodeError.Msg")
				  : QTStr("Output.StreamEncodeError.Msg.LastError").arg(lastError);
		VEKMessageBox::information(this, QTStr("Output.StreamEncodeError.Title"), msg);
	} else if (code != VEK_OUTPUT_SUCCESS && isVisible()) {
		VEKMessageBox::information(this, QTStr("Output.ConnectFail.Title"), message);
	} else if (code != VEK_OUTPUT_SUCCESS) {
		SysTrayNotify(text, QSystemTrayIcon::Warning);
	}

	if (streamDelayMenu) {
		ui->streamButton->setMenu(nullptr);
		streamDelayMenu->deleteLater();
		streamDelayMenu = nullptr;
	}
}

/* Recording. */

std::string VEKBasic::GetCurrentOutputPath()
{
	const char *path;
	if (astrcmpi(config_get_string(GetProfileConfig(), "Output", "Mode"), "Advanced") != 0)
		path = config_get_string(GetProfileConfig(), "SimpleOutput", "FilePath");
	else if (astrcmpi(config_get_string(GetProfileConfig(), "AdvOut", "RecType"), "FFmpeg") ==
		 0)
		path = config_get_string(GetProfileConfig(), "AdvOut", "FFFilePath");
	else
		path = config_get_string(GetProfileConfig(), "AdvOut", "RecFilePath");
	return path ? path : "";
}

bool VEKBasic::IsRecordingPathUsable()
{
	if (astrcmpi(config_get_string(GetProfileConfig(), "Output", "Mode"), "Advanced") == 0 &&
	    astrcmpi(config_get_string(GetProfileConfig(), "AdvOut", "RecType"), "FFmpeg") == 0 &&
	    !config_get_bool(GetProfileConfig(), "AdvOut", "FFOutputToFile"))
		return true;
	std::string path = GetCurrentOutputPath();
	return !path.empty() && os_file_exists(path.c_str());
}

bool VEKBasic::IsDiskSpaceLow()
{
	std::string path = GetCurrentOutputPath();
	if (path.empty() || !freeDiskSpace)
		return false;
	int64_t free = freeDiskSpace(path.c_str());
	return free >= 0 && free < kMinFreeSpace;
}

void VEKBasic::ShowBadPathError()
{
	blog(LOG_ERROR, "Recording stopped because of bad output path");
	VEKMessageBox::critical(this, QTStr("Output.BadPath.Title"), QTStr("Output.BadPath.Text"));
}

void VEKBasic::ShowLowDiskSpaceError()
{
	blog(LOG_ERROR, "Recording stopped because of low disk space");
	VEKMessageBox::critical(this, QTStr("Output.RecordNoSpace.Title"),
				QTStr("Output.RecordNoSpace.Msg"));
}

void VEKBasic::RecordButtonClicked()
{
	if (!RecordingActive()) {
		if (UIValidation::NoSourcesConfirmation(this))
			StartRecording();
		else
			ui->recordButton->setChecked(false);
		return;
	}
	if (GlobalFlag("WarnBeforeStoppingRecord") && isVisible() &&
	    VEKMessageBox::question(
		this, QTStr("ConfirmStopRecord.Title"), QTStr("ConfirmStopRecord.Text"),
		QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::No) {
		ui->recordButton->setChecked(true);
		return;
	}
	StopRecording();
}

void VEKBasic::StartRecording()
{
	if (!outputHandler || outputHandler->RecordingActive() || outputBlockCount != 0)
		return;

	if (!IsRecordingPathUsable()) {
		ShowBadPathError();
	} else if (IsDiskSpaceLow()) {
		ShowLowDiskSpaceError();
	} else {
		RaiseEvent(this, VEK_FRONTEND_EVENT_RECORDING_STARTING);
		SaveProject();
		if (outputHandler->StartRecording())
			return;
	}
	ui->recordButton->setChecked(false);
}

void VEKBasic::StopRecording()
{
	SaveProject();
	if (RecordingActive())
		outputHandler->StopRecording(recordStopPending);
	OutputDeactivated();
}

void VEKBasic::CheckDiskSpaceRemaining()
{
	if (!IsDiskSpaceLow())
		return;
	/* Quiet until the next recording starts, or the box below would be
	 * shown again each second while it is open. */
	if (diskFullTimer)
		diskFullTimer->stop();
	StopRecording();
	if (outputHandler && outputHandler->replayOutput)
		StopReplayBuffer();
	ShowLowDiskSpaceError();
}

void VEKBasic::RecordingStart()
{
	ui->statusbar->RecordingStarted(outputHandler ? outputHandler->recordOutput.Get()
						      : nullptr);
	SetButtonText(ui->recordButton, sysTrayRecord, "Basic.Main.StopRecording");
	ui->recordButton->setChecked(true);
	recordStopPending = false;
	RaiseEvent(this, VEK_FRONTEND_EVENT_RECORDING_STARTED);
	if (diskFullTimer && !diskFullTimer->isActive())
		diskFullTimer->start(1000);
	OutputActivated(false);
	UpdatePauseButton(true);
	blog(LOG_INFO, "==== Recording Start ===============================================");
}

void VEKBasic::RecordStopping()
{
	SetButtonText(ui->recordButton, sysTrayRecord, "Basic.Main.StoppingRecording");
	recordStopPending = true;
	RaiseEvent(this, VEK_FRONTEND_EVENT_RECORDING_STOPPING);
}

void VEKBasic::RecordingStop(int code, QString lastError)
{
	ui->statusbar->RecordingStopped();
	SetButtonText(ui->recordButton, sysTrayRecord, "Basic.Main.StartRecording");
	ui->recordButton->setChecked(false);
	blog(LOG_INFO, "==== Recording Stop ================================================");

	const bool visible = isVisible();
	if (code == VEK_OUTPUT_UNSUPPORTED && visible) {
		VEKMessageBox::critical(this, QTStr("Output.RecordFail.Title"),
					QTStr("Output.RecordFail.Unsupported"));
	} else if (code == VEK_OUTPUT_ENCODE_ERROR && visible) {
		QString msg =
		    lastError.isEmpty()
			? QTStr("Output.RecordError.EncodeErrorMsg")
			: QTStr("Output.RecordError.EncodeErrorMsg.LastError").arg(lastError);
		VEKMessageBox::warning(this, QTStr("Output.RecordError.Title"), msg, false);
	} else if (code == VEK_OUTPUT_NO_SPACE && visible) {
		VEKMessageBox::warning(this, QTStr("Output.RecordNoSpace.Title"),
				       QTStr("Output.RecordNoSpace.Msg"));
	} else if (code != VEK_OUTPUT_SUCCESS && visible) {
		QString msg = QTStr("Output.RecordError.Msg");
		if (!lastError.isEmpty())
			msg = QString("%1\n\n%2").arg(msg, lastError);
		VEKMessageBox::critical(this, QTStr("Output.RecordError.Title"), msg);
	} else if (code == VEK_OUTPUT_UNSUPPORTED) {
		SysTrayNotify(QTStr("Output.RecordFail.Unsupported"), QSystemTrayIcon::Warning);
	} else if (code == VEK_OUTPUT_NO_SPACE) {
		SysTrayNotify(QTStr("Output.RecordNoSpace.Msg"), QSystemTrayIcon::Warning);
	} else if (code != VEK_OUTPUT_SUCCESS) {
		SysTrayNotify(QTStr("Output.RecordError.Msg"), QSystemTrayIcon::Warning);
	} else if (outputHandler) {
		ShowStatusBarMessage(
		    QTStr("Basic.StatusBar.RecordingSavedTo")
			.arg(QT_UTF8(outputHandler->CurrentRecordingPath().c_str())));
	}

	RaiseEvent(this, VEK_FRONTEND_EVENT_RECORDING_STOPPED);
	if (diskFullTimer && diskFullTimer->isActive())
		diskFullTimer->stop();
	if (outputHandler)
		AutoRemux(QT_UTF8(outputHandler->CurrentRecordingPath().c_str()));
	OutputDeactivated();
	UpdatePauseButton(false);
}

void VEKBasic::RecordingFileChanged(QString path)
{
	ShowStatusBarMessage(QTStr("Basic.StatusBar.RecordingSavedTo").arg(path));
	AutoRemux(path, true);
}

void VEKBasic::ShowStatusBarMessage(const QString &text)
{
	ui->statusbar->clearMessage();
	ui->statusbar->showMessage(text, 10000);
}

void VEKBasic::AutoRemux(QString input, bool noShow)
{
	if (!config_get_bool(GetProfileConfig(), "Video", "AutoRemux"))
		return;
	if (astrcmpi(config_get_string(GetProfileConfig(), "Output", "Mode"), "Simple") != 0 &&
	    astrcmpi(config_get_string(GetProfileConfig(), "AdvOut", "RecType"), "FFmpeg") == 0)
		return;
	const int dot = input.lastIndexOf('.');
	if (input.isEmpty() || input.mid(dot + 1).compare("avi", Qt::CaseInsensitive) == 0)
		return;
	QString output = (dot >= 0 ? input.left(dot + 1) : input + ".") + "mp4";
	/* A finished ".mp4" would be read and written at once. */
	if (output == input)
		return;
	QString folder = input.left(input.lastIndexOf('/') + 1);
	auto *remux = new VEKRemux(QT_TO_UTF8(folder), this, true);
	/* The window keeps no automatic dialog: each goes with its close. */
	remux->setAttribute(Qt::WA_DeleteOnClose);
	if (!noShow)
		remux->show();
	remux->AutoRemux(input, output);
}

/* Pausing. */

void VEKBasic::UpdatePauseButton(bool activate)
{
	if (activate && outputHandler && outputHandler->RecordingActive()) {
		bool shared;
		if (astrcmpi(config_get_string(GetProfileConfig(), "Output", "Mode"), "Advanced") !=
		    0) {
			const char *quality =
			    config_get_string(GetProfileConfig(), "SimpleOutput", "RecQuality");
			shared = quality && strcmp(quality, "Stream") == 0;
		} else if (astrcmpi(config_get_string(GetProfileConfig(), "AdvOut", "RecType"),
				    "FFmpeg") == 0) {
			shared = config_get_bool(GetProfileConfig(), "AdvOut", "FFOutputToFile");
		} else {
			shared =
			    astrcmpi(config_get_string(GetProfileConfig(), "AdvOut", "RecEncoder"),
				     "none") == 0;
		}
		if (!shared) {
			delete pause.data();
			pause = new QPushButton();
			pause->setAccessibleName(QTStr("Basic.Main.PauseRecording"));
			pause->setToolTip(QTStr("Basic.Main.PauseRecording"));
			pause->setCheckable(true);
			pause->setChecked(false);
			pause->setProperty("themeID", "pauseIconSmall");
			QSizePolicy policy;
			policy.setHeightForWidth(true);
			pause->setSizePolicy(policy);
			connect(pause.data(), &QAbstractButton::clicked, this,
				&VEKBasic::PauseToggled);
			ui->recordingLayout->addWidget(pause);
			return;
		}
	}
	delete pause.data();
}

void VEKBasic::PauseToggled()
{
	if (!pause || !outputHandler || !outputHandler->recordOutput)
		return;
	if (vek_output_paused(outputHandler->recordOutput))
		UnpauseRecording();
	else
		PauseRecording();
}

/* Pauses or resumes the recording output; on success the pause button,
 * status bar, overlay, tray icon and replay save button follow. */
static bool SetRecordingPaused(VEKBasic *main, bool paused)
{
	BasicOutputHandler *handler = main->outputHandler.get();
	QPushButton *button = main->pause;
	if (!button || !handler || !handler->recordOutput)
		return false;
	if (RecordingPausedFlag == paused || !vek_output_pause(handler->recordOutput, paused)) {
		/* A click toggled it already: a refused change (a pause asked
		 * before the last resume has passed) must not show. */
		QSignalBlocker block(button);
		button->setChecked(vek_output_paused(handler->recordOutput));
		return false;
	}
	const char *key = paused ? "Basic.Main.UnpauseRecording" : "Basic.Main.PauseRecording";
	button->setAccessibleName(QTStr(key));
	button->setToolTip(QTStr(key));
	{
		QSignalBlocker block(button);
		button->setChecked(paused);
	}
	if (paused)
		main->ui->statusbar->RecordingPaused();
	else
		main->ui->statusbar->RecordingUnpaused();
	TaskbarOverlaySetStatus(paused ? 2 : 1);
	if (main->trayIcon && main->trayIcon->isVisible())
		main->trayIcon->setIcon(TrayIcon(paused ? TrayState::Paused : TrayState::Active));
	RecordingPausedFlag.exchange(paused);
	if (main->replaySplitButton && main->replaySplitButton->second())
		main->replaySplitButton->second()->setEnabled(!paused);
	RaiseEvent(main, paused ? VEK_FRONTEND_EVENT_RECORDING_PAUSED
				: VEK_FRONTEND_EVENT_RECORDING_UNPAUSED);
	return true;
}

void VEKBasic::PauseRecording()
{
	if (SetRecordingPaused(this, true) && outputHandler->replayOutput && ReplayBufferActive())
		ShowReplayBufferPauseWarning();
}

void VEKBasic::UnpauseRecording()
{
	SetRecordingPaused(this, false);
}

/* Replay buffer. */

void VEKBasic::ReplayBufferClicked()
{
	if (ReplayBufferActive())
		StopReplayBuffer();
	else
		StartReplayBuffer();
}

void VEKBasic::StartReplayBuffer()
{
	if (!outputHandler || !outputHandler->replayOutput)
		return;
	if (outputHandler->ReplayBufferActive() || outputBlockCount != 0)
		return;

	if (!UIValidation::NoSourcesConfirmation(this)) {
	} else if (!IsRecordingPathUsable()) {
		ShowBadPathError();
	} else if (IsDiskSpaceLow()) {
		ShowLowDiskSpaceError();
	} else {
		RaiseEvent(this, VEK_FRONTEND_EVENT_REPLAY_BUFFER_STARTING);
		SaveProject();
		if (outputHandler->StartReplayBuffer()) {
			if (RecordingPausedFlag)
				ShowReplayBufferPauseWarning();
			return;
		}
	}
	if (replaySplitButton)
		replaySplitButton->first()->setChecked(false);
}

void VEKBasic::StopReplayBuffer()
{
	if (!outputHandler || !outputHandler->replayOutput)
		return;
	SaveProject();
	if (outputHandler->ReplayBufferActive())
		outputHandler->StopReplayBuffer(replayStopPending);
	OutputDeactivated();
}

void VEKBasic::ReplayBufferStart()
{
	if (!outputHandler || !outputHandler->replayOutput)
		return;
	if (replaySplitButton) {
		SetButtonText(replaySplitButton->first(), sysTrayReplayBuffer,
			      "Basic.Main.StopReplayBuffer");
		replaySplitButton->first()->setChecked(true);
	}
	replayStopPending = false;
	RaiseEvent(this, VEK_FRONTEND_EVENT_REPLAY_BUFFER_STARTED);
	OutputActivated(false);
	UpdateReplayIconButton(true);
	blog(LOG_INFO, "==== Replay Buffer Start ===========================================");
}

void VEKBasic::UpdateReplayIconButton(bool activate)
{
	if (!replaySplitButton)
		return;
	if (activate && ReplayBufferActive()) {
		replaySplitButton->AddIconButton(QTStr("Basic.Main.SaveReplay"), "replayIconSmall",
						 &VEKBasic::ReplayBufferSave);
		if (RecordingPausedFlag)
			replaySplitButton->second()->setEnabled(false);
	} else {
		replaySplitButton->RemoveIconButton();
	}
}

void VEKBasic::ReplayBufferSave()
{
	if (!outputHandler || !outputHandler->replayOutput || !ReplayBufferActive())
		return;
	calldata_t cd = {};
	proc_handler_t *ph = vek_output_get_proc_handler(outputHandler->replayOutput);
	proc_handler_call(ph, "save", &cd);
	calldata_free(&cd);
}

void VEKBasic::ReplayBufferSaved()
{
	if (!outputHandler || !outputHandler->replayOutput || !ReplayBufferActive())
		return;
	calldata_t cd = {};
	proc_handler_t *ph = vek_output_get_proc_handler(outputHandler->replayOutput);
	proc_handler_call(ph, "get_last_replay", &cd);
	const char *found = calldata_string(&cd, "path");
	QString path = QT_UTF8(found ? found : "");
	calldata_free(&cd);
	ShowStatusBarMessage(QTStr("Basic.StatusBar.ReplayBufferSavedTo").arg(path));
	RaiseEvent(this, VEK_FRONTEND_EVENT_REPLAY_BUFFER_SAVED);
	AutoRemux(path);
}

void VEKBasic::ReplayBufferStopping()
{
	if (!outputHandler || !outputHandler->replayOutput)
		return;
	if (replaySplitButton)
		SetButtonText(replaySplitButton->first(), sysTrayReplayBuffer,
			      "Basic.Main.StoppingReplayBuffer");
	replayStopPending = true;
	RaiseEvent(this, VEK_FRONTEND_EVENT_REPLAY_BUFFER_STOPPING);
}

void VEKBasic::ReplayBufferStop(int code)
{
	if (!outputHandler || !outputHandler->replayOutput)
		return;
	if (replaySplitButton) {
		SetButtonText(replaySplitButton->first(), sysTrayReplayBuffer,
			      "Basic.Main.StartReplayBuffer");
		replaySplitButton->first()->setChecked(false);
	}
	blog(LOG_INFO, "==== Replay Buffer Stop ============================================");

	const bool visible = isVisible();
	if (code == VEK_OUTPUT_UNSUPPORTED && visible)
		VEKMessageBox::critical(this, QTStr("Output.RecordFail.Title"),
					QTStr("Output.RecordFail.Unsupported"));
	else if (code == VEK_OUTPUT_NO_SPACE && visible)
		VEKMessageBox::warning(this, QTStr("Output.RecordNoSpace.Title"),
				       QTStr("Output.RecordNoSpace.Msg"));
	else if (code != VEK_OUTPUT_SUCCESS && visible)
		VEKMessageBox::critical(this, QTStr("Output.RecordError.Title"),
					QTStr("Output.RecordError.Msg"));
	else if (code == VEK_OUTPUT_UNSUPPORTED)
		SysTrayNotify(QTStr("Output.RecordFail.Unsupported"), QSystemTrayIcon::Warning);
	else if (code == VEK_OUTPUT_NO_SPACE)
		SysTrayNotify(QTStr("Output.RecordNoSpace.Msg"), QSystemTrayIcon::Warning);
	else if (code != VEK_OUTPUT_SUCCESS)
		SysTrayNotify(QTStr("Output.RecordError.Msg"), QSystemTrayIcon::Warning);

	RaiseEvent(this, VEK_FRONTEND_EVENT_REPLAY_BUFFER_STOPPED);
	OutputDeactivated();
	UpdateReplayIconButton(false);
}

void VEKBasic::ShowReplayBufferPauseWarning()
{
	if (config_get_bool(App()->GlobalConfig(), "General", "WarnedAboutReplayBufferPausing"))
		return;
	/* Queued, so the pause or start that asks finishes first. */
	QMetaObject::invokeMethod(
	    App(),
	    [] {
		    ShowOneTimeWarning("WarnedAboutReplayBufferPausing",
				       "Output.ReplayBuffer.PauseWarning.Title",
				       "Output.ReplayBuffer.PauseWarning.Text", true);
	    },
	    Qt::QueuedConnection);
}

/* Virtual camera. */

void VEKBasic::AddVirtualCamButton()
{
	vcamSplitButton = new ControlsSplitButton(QTStr("Basic.Main.StartVirtualCam"), "vcamButton",
						  &VEKBasic::VCamButtonClicked);
	vcamSplitButton->AddIconButton(QTStr("Basic.Main.VirtualCamConfig"), "configIconSmall",
				       &VEKBasic::VCamConfigButtonClicked);
	vcamSplitButton->InsertIntoControls(2);
}

void VEKBasic::VCamButtonClicked()
{
	if (!VirtualCamActive()) {
		if (UIValidation::NoSourcesConfirmation(this))
			StartVirtualCam();
		else if (vcamSplitButton)
			vcamSplitButton->first()->setChecked(false);
		return;
	}
	StopVirtualCam();
}

void VEKBasic::VCamConfigButtonClicked()
{
	VEKBasicVCamConfig dialog(this);
	dialog.exec();
}

void VEKBasic::StartVirtualCam()
{
	if (!outputHandler || !outputHandler->vcamOutput)
		return;
	if (outputHandler->VirtualCamActive() || outputBlockCount != 0)
		return;
	SaveProject();
	if (!outputHandler->StartVirtualCam() && vcamSplitButton)
		vcamSplitButton->first()->setChecked(false);
}

void VEKBasic::StopVirtualCam()
{
	if (!outputHandler || !outputHandler->vcamOutput)
		return;
	SaveProject();
	if (outputHandler->VirtualCamActive())
		outputHandler->StopVirtualCam();
	OutputDeactivated();
}

void VEKBasic::OnVirtualCamStart()
{
	if (!outputHandler || !outputHandler->vcamOutput)
		return;
	if (vcamSplitButton) {
		SetButtonText(vcamSplitButton->first(), sysTrayVirtualCam,
			      "Basic.Main.StopVirtualCam");
		vcamSplitButton->first()->setChecked(true);
	}
	RaiseEvent(this, VEK_FRONTEND_EVENT_VIRTUALCAM_STARTED);
	OutputActivated(false);
	blog(LOG_INFO, "==== Virtual Camera Start ==========================================");
}

void VEKBasic::OnVirtualCamStop(int code)
{
	if (!outputHandler || !outputHandler->vcamOutput)
		return;
	if (vcamSplitButton) {
		SetButtonText(vcamSplitButton->first(), sysTrayVirtualCam,
			      "Basic.Main.StartVirtualCam");
		vcamSplitButton->first()->setChecked(false);
	}
	RaiseEvent(this, VEK_FRONTEND_EVENT_VIRTUALCAM_STOPPED);
	blog(LOG_INFO, "==== Virtual Camera Stop ===========================================");
	OutputDeactivated();
}
