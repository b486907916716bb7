/* The controls dock's side of the outputs. UI thread only: the handler
 * queues its reports here from the outputs' threads. */

#include "main-window/output-controls.hpp"
#include "output/output-setup.hpp"
#include "output/service-store.hpp"
#include "main-window/program-context.hpp"
#include "output/collection-store.hpp"
#include "output/output-handler.hpp"
#include "output/status-bar.hpp"
#include "output/vcam-config.hpp"
#include "platform.hpp"
#include "widgets/controls-buttons.hpp"
#include "widgets/qt-wrappers.hpp"
#include "dialogs/remux.hpp"
#include "main-window/ui-validation.hpp"
#include "vek-app.hpp"

#include <util/config-file.h>
#include <util/platform.h>

#include <QCheckBox>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>

#include <cstring>

namespace
{

/* Smallest free space a recording starts with: 50 MiB. */
constexpr int64_t kMinFreeSpace = 52428800;

// Reads a yes/no setting from the "BasicWindow" section of the global config. It is read anew at
// each call, so a changed setting counts from the next click or start onwards.
bool GlobalFlag(const char *key)
{
	return config_get_bool(App()->GlobalConfig(), "BasicWindow", key);
}

} // namespace

// The buttons report through clicked, which Qt emits for a user's click but not for setChecked.
// The handlers below can therefore put a button's checked state back without calling themselves
// again. The disk timer is only wired here; RecordingStart sets it going.
OutputControls::OutputControls(ProgramContext &context, OutputSetup &outputs,
			       ServiceStore &services, CollectionStore &collection, Window *window,
			       Tray *tray, const Widgets &widgets)
    : context(context), outputs(outputs), services(services), collection(collection),
      window(window), tray(tray), widgets(widgets), diskFullTimer(new QTimer(this))
{
	connect(diskFullTimer, &QTimer::timeout, this, &OutputControls::CheckDiskSpaceRemaining);
	connect(widgets.streamButton, &QPushButton::clicked, this,
		&OutputControls::StreamButtonClicked);
	connect(widgets.recordButton, &QPushButton::clicked, this,
		&OutputControls::RecordButtonClicked);
	connect(widgets.broadcastButton, &QPushButton::clicked, this,
		&OutputControls::SetupBroadcast);
}

/* The split buttons and the pause button belong to the dock's layouts; the
 * delay menu has no parent. */
OutputControls::~OutputControls()
{
	// Deleting a null pointer does nothing, so this also holds when no stream delay ever made a
	// menu.
	delete streamDelayMenu.data();
}

// Null unless UpdatePauseButton made a button for the recording that runs now, so callers must
// test it.
QPushButton *OutputControls::PauseButton() const
{
	return pause;
}

bool OutputControls::StreamButtonEnabled() const
{
	return widgets.streamButton->isEnabled();
}

bool OutputControls::RecordButtonChecked() const
{
	return widgets.recordButton->isChecked();
}

// Null until ResetReplayButton is called with true, and null again after a call with false. Each
// reset makes a new button, so a pointer kept across one goes stale.
ControlsSplitButton *OutputControls::ReplaySplitButton() const
{
	return replaySplitButton;
}

// Null until AddVirtualCamButton has run.
ControlsSplitButton *OutputControls::VirtualCamSplitButton() const
{
	return vcamSplitButton;
}

// Null except between the start of a stream delay and the StreamingStop that clears it.
QMenu *OutputControls::StreamDelayMenu() const
{
	return streamDelayMenu;
}

// Puts the stream button and its tray entry into one state. Only the button takes the checked
// state; the tray entry gets the text and the enabled state.
void OutputControls::SetStreamButton(const char *key, bool enabled, bool checked)
{
	QPushButton *button = widgets.streamButton;
	button->setText(QTStr(key));
	button->setEnabled(enabled);
	button->setChecked(checked);
	// The tray may have no such entry, so the action is tested before use. Its text is taken from
	// the button, which keeps the two the same.
	if (QAction *trayAction = tray->TrayEntryAction(TrayEntry::Stream)) {
		trayAction->setText(button->text());
		trayAction->setEnabled(enabled);
	}
}

// Changes the wording alone, on the button and on its tray entry if there is one. Enabled and
// checked states stay as they are, so callers set those themselves where needed.
void OutputControls::SetButtonText(QPushButton *button, TrayEntry entry, const char *key)
{
	button->setText(QTStr(key));
	if (QAction *trayAction = tray->TrayEntryAction(entry))
		trayAction->setText(button->text());
}

// Asked for afresh at each use rather than kept in a member. It can be null, so the methods here
// test it before they reach an output.
BasicOutputHandler *OutputControls::Handler() const
{
	return outputs.Handler();
}

// False also when there is no handler, so a true result lets the caller use Handler() straight
// away, as StopStreaming does.
bool OutputControls::StreamingActive()
{
	BasicOutputHandler *handler = Handler();
	return handler && handler->StreamingActive();
}

bool OutputControls::RecordingActive()
{
	BasicOutputHandler *handler = Handler();
	return handler && handler->RecordingActive();
}

bool OutputControls::ReplayBufferActive()
{
	BasicOutputHandler *handler = Handler();
	return handler && handler->ReplayBufferActive();
}

bool OutputControls::VirtualCamActive()
{
	BasicOutputHandler *handler = Handler();
	return handler && handler->VirtualCamActive();
}

/* Streaming. */

void OutputControls::StreamButtonClicked()
{
	// The click has already toggled the button by the time this runs. Each path that gives up must
	// therefore set the checked state back to match the stream: checked while it runs, unchecked
	// while it does not.
	if (StreamingActive()) {
		// The question is asked only while the window is visible; when hidden, the stream stops
		// without one. No is the default button, so a hasty Enter keeps the stream alive.
		if (GlobalFlag("WarnBeforeStoppingStream") && widgets.window->isVisible() &&
		    VEKMessageBox::question(
			widgets.window, QTStr("ConfirmStop.Title"), QTStr("ConfirmStop.Text"),
			QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::No) {
			widgets.streamButton->setChecked(true);
			return;
		}
		StopStreaming();
		return;
	}

	if (!UIValidation::NoSourcesConfirmation(widgets.window)) {
		widgets.streamButton->setChecked(false);
		return;
	}
	vek_service_t *service = services.GetService();
	// Three ways on: Settings drops the start and asks for the output settings through a signal,
	// Cancel drops it quietly, and Continue goes on to the last question below.
	switch (UIValidation::StreamSettingsConfirmation(widgets.window,
							 vek_service_get_ref(service))) {
	case StreamSettingsAnswer::AnswerSettings:
		widgets.streamButton->setChecked(false);
		emit OutputSettingsWanted();
		return;
	case StreamSettingsAnswer::AnswerCancel:
		widgets.streamButton->setChecked(false);
		return;
	case StreamSettingsAnswer::AnswerContinue:
		break;
	}
	if (GlobalFlag("WarnBeforeStartingStream") && widgets.window->isVisible() &&
	    VEKMessageBox::question(widgets.window, QTStr("ConfirmStart.Title"),
				    QTStr("ConfirmStart.Text"), QMessageBox::Yes | QMessageBox::No,
				    QMessageBox::No) == QMessageBox::No) {
		widgets.streamButton->setChecked(false);
		return;
	}
	StartStreaming();
}

// Sets up and starts the stream, then whatever is set to run along with it. Success here means
// only that the start was accepted: the button shows "connecting" until StreamingStart,
// StreamDelayStarting or StreamingStop reports what came of it.
void OutputControls::StartStreaming()
{
	// Any count other than zero in startHolds blocks a start. The recording, the replay buffer and
	// the virtual camera heed the same count.
	if (!Handler() || Handler()->StreamingActive() || startHolds != 0)
		return;

	vek_service_t *service = services.GetService();
	// Setup comes before the starting event and the save, so a setup that fails raises no event
	// and leaves only the error box.
	if (!Handler()->SetupStreaming(service)) {
		DisplayStreamStartError();
		return;
	}
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_STREAMING_STARTING);
	collection.SaveProject();

	// Disabled while connecting, so that a second click cannot come in before the output reports
	// back.
	SetStreamButton("Basic.Main.Connecting", false, false);

	if (!Handler()->StartStreaming(service)) {
		DisplayStreamStartError();
		return;
	}

	// Reached only once the stream start was accepted. Both calls make their own checks and return
	// quietly if the output already runs. StopWithStream reads the same two flags when the stream
	// ends.
	if (GlobalFlag("RecordWhenStreaming"))
		StartRecording();
	if (GlobalFlag("ReplayBufferWhileStreaming"))
		StartReplayBuffer();
}

// Prefers the handler's own error, which is passed through QTStr as a lookup key, and falls back
// to a generic text when there is no handler or no error. The button is reset before the box
// opens, since the box blocks until it is closed.
void OutputControls::DisplayStreamStartError()
{
	QString message = Handler() && !Handler()->lastStreamError.empty()
			      ? QTStr(Handler()->lastStreamError.c_str())
			      : QTStr("Output.StartFailedGeneric");
	SetStreamButton("Basic.Main.StartStreaming", true, false);
	QMessageBox::critical(widgets.window, QTStr("Output.StartStreamFailed"), message);
}

/* The recording and the replay buffer that run only because of the
 * stream stop with it. */
void OutputControls::StopWithStream()
{
	// The settings decide, not who started the recording. With RecordWhenStreaming on and
	// KeepRecordingWhenStreamStops off it is stopped; with both on, or with the first one off, it
	// goes on.
	if (GlobalFlag("RecordWhenStreaming") && !GlobalFlag("KeepRecordingWhenStreamStops"))
		StopRecording();
	if (GlobalFlag("ReplayBufferWhileStreaming") &&
	    !GlobalFlag("KeepReplayBufferStreamStops") && Handler() && Handler()->replayOutput)
		StopReplayBuffer();
}

// Asks the stream to stop, harder at the second time of asking. The first call passes
// streamStopPending as false; StreamStopping then sets it to true, so another call while the
// stream is still stopping passes true, just as ForceStopStreaming does. StreamingStop sets it
// back to false for the next stream.
void OutputControls::StopStreaming()
{
	collection.SaveProject();
	if (StreamingActive())
		Handler()->StopStreaming(streamStopPending);
	tray->OutputDeactivated();
	StopWithStream();
}

// Same steps as StopStreaming, but passes true whatever the pending flag says. It is the second
// entry of the delay menu.
void OutputControls::ForceStopStreaming()
{
	collection.SaveProject();
	if (StreamingActive())
		Handler()->StopStreaming(true);
	tray->OutputDeactivated();
	StopWithStream();
}

/* No account kind uses a broadcast flow here. */
void OutputControls::SetupBroadcast() {}

void OutputControls::SetBroadcastFlowEnabled(bool enabled)
{
	QPushButton *button = widgets.broadcastButton;
	button->setEnabled(enabled);
	button->setVisible(enabled);
	button->setChecked(false);
	// Qt does not restyle a widget when a dynamic property changes. The unpolish and polish pair
	// makes the style look at broadcastState again; without it a rule that depends on the property
	// would not take effect.
	button->setProperty("broadcastState", "idle");
	button->style()->unpolish(button);
	button->style()->polish(button);
	button->setText(QTStr("Basic.Main.SetupBroadcast"));
}

// The handler's report that the stream is up. It ends the "connecting" state by enabling the
// button again, checked and offering to stop. The status bar gets the output itself, or null if
// the handler has gone.
void OutputControls::StreamingStart()
{
	SetStreamButton("Basic.Main.StopStreaming", true, true);
	widgets.statusBar->StreamStarted(Handler() ? Handler()->streamOutput.Get() : nullptr);
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_STREAMING_STARTED);
	tray->OutputActivated(false);
	blog(LOG_INFO, "==== Streaming Start ===============================================");
}

// The stream has begun to stop but is not down yet. The button stays enabled, so a further stop
// can be asked for, and the flag set here turns that one into a forced stop.
void OutputControls::StreamStopping()
{
	SetButtonText(widgets.streamButton, TrayEntry::Stream, "Basic.Main.StoppingStreaming");
	streamStopPending = true;
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPING);
}

/* A new delay menu on the stream button; the old one goes later, as its
 * action may be what runs now. */
void OutputControls::ReplaceDelayMenu(const char *firstKey, void (OutputControls::*first)())
{
	// deleteLater waits for control to return to the event loop, so a triggered action can finish
	// before its menu is destroyed.
	if (streamDelayMenu)
		streamDelayMenu->deleteLater();
	auto *menu = new QMenu();
	connect(menu->addAction(QTStr(firstKey)), &QAction::triggered, this, first);
	connect(menu->addAction(QTStr("Basic.Main.ForceStopStreaming")), &QAction::triggered, this,
		&OutputControls::ForceStopStreaming);
	// Kept in a member as well as on the button, because QPushButton does not take ownership of
	// its menu. The next replacement, StreamingStop or the destructor must delete it.
	streamDelayMenu = menu;
	widgets.streamButton->setMenu(menu);
}

// While the delay runs, the button carries a menu with "stop" and "force stop". A QPushButton with
// a menu opens it when pressed instead of emitting clicked, so StreamButtonClicked and its
// questions are passed by until StreamingStop takes the menu off.
void OutputControls::StreamDelayStarting(int seconds)
{
	SetStreamButton("Basic.Main.StopStreaming", true, true);
	ReplaceDelayMenu("Basic.Main.StopStreaming", &OutputControls::StopStreaming);
	widgets.statusBar->StreamDelayStarting(seconds);
	tray->OutputActivated(false);
}

// The counterpart for a delayed stop: the button already reads "start", and its menu offers a new
// start beside the forced stop of what is still being sent.
void OutputControls::StreamDelayStopping(int seconds)
{
	SetStreamButton("Basic.Main.StartStreaming", true, false);
	ReplaceDelayMenu("Basic.Main.StartStreaming", &OutputControls::StartStreaming);
	widgets.statusBar->StreamDelayStopping(seconds);
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPING);
}

// Turns the output's stop code into a message, resets the stream state, then tells the user. For
// example, VEK_OUTPUT_DISCONNECTED with the error "reset" gives the disconnect text, a blank line
// and "reset", while VEK_OUTPUT_BAD_PATH with the same error gives its text alone because
// withError is false.
void OutputControls::StreamingStop(int code, QString lastError)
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
		// No text from this switch: encode errors get their own box below, which adds the last
		// error itself.
		description = nullptr;
		withError = false;
		break;
	// VEK_OUTPUT_SUCCESS lands here too. That does no harm, as the text is shown only for other
	// codes.
	default:
		description = "Output.ConnectFail.Error";
		break;
	}
	QString text = description ? QTStr(description) : QString();
	QString message =
	    withError && !lastError.isEmpty() ? QString("%1\n\n%2").arg(text, lastError) : text;

	// State, button and event are settled before any box opens. The box blocks, and by then the
	// window must already show a stopped stream.
	widgets.statusBar->StreamStopped();
	SetStreamButton("Basic.Main.StartStreaming", true, false);
	streamStopPending = false;
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPED);
	tray->OutputDeactivated();
	blog(LOG_INFO, "==== Streaming Stop ================================================");

	// Encode errors get a box even when the window is hidden. Other failures get one only when it
	// is visible; otherwise the tray shows the short text, without the last error.
	if (code == VEK_OUTPUT_ENCODE_ERROR) {
		QString msg = lastError.isEmpty()
				  ? QTStr("Output.StreamEncodeError.Msg")
				  : QTStr("Output.StreamEncodeError.Msg.LastError").arg(lastError);
		VEKMessageBox::information(widgets.window, QTStr("Output.StreamEncodeError.Title"),
					   msg);
	} else if (code != VEK_OUTPUT_SUCCESS && widgets.window->isVisible()) {
		VEKMessageBox::information(widgets.window, QTStr("Output.ConnectFail.Title"),
					   message);
	} else if (code != VEK_OUTPUT_SUCCESS) {
		tray->SysTrayNotify(text, QSystemTrayIcon::Warning);
	}

	// The delay is over. The menu is taken off first, so that the button emits clicked again and
	// holds no pointer to a menu about to go.
	if (streamDelayMenu) {
		widgets.streamButton->setMenu(nullptr);
		streamDelayMenu->deleteLater();
		streamDelayMenu = nullptr;
	}
}

/* Recording. */

std::string OutputControls::CurrentOutputPath(config_t *profile)
{
	const char *path;
	// Any mode other than "Advanced" counts as simple, with case ignored. For example, mode
	// "advanced" with type "FFmpeg" reads FFFilePath, and with any other type RecFilePath. A
	// missing value ends as an empty string, which the callers treat as no path.
	if (astrcmpi(config_get_string(profile, "Output", "Mode"), "Advanced") != 0)
		path = config_get_string(profile, "SimpleOutput", "FilePath");
	else if (astrcmpi(config_get_string(profile, "AdvOut", "RecType"), "FFmpeg") == 0)
		path = config_get_string(profile, "AdvOut", "FFFilePath");
	else
		path = config_get_string(profile, "AdvOut", "RecFilePath");
	return path ? path : "";
}

// True when the folder for the recording exists. StartRecording and StartReplayBuffer ask this
// before the disk space, so a missing folder is reported as a bad path.
bool OutputControls::IsRecordingPathUsable()
{
	config_t *profile = context.GetProfileConfig();
	// FFmpeg output that does not go to a file needs no folder, so there is nothing to look for.
	if (astrcmpi(config_get_string(profile, "Output", "Mode"), "Advanced") == 0 &&
	    astrcmpi(config_get_string(profile, "AdvOut", "RecType"), "FFmpeg") == 0 &&
	    !config_get_bool(profile, "AdvOut", "FFOutputToFile"))
		return true;
	std::string path = CurrentOutputPath(profile);
	return !path.empty() && os_file_exists(path.c_str());
}

// Compares the free space on the recording path with kMinFreeSpace. With 52428799 bytes free the
// answer is true, with 52428800 it is false. A negative result counts as not low, as does an empty
// path or an unset freeDiskSpace, so a failed reading never stops a recording.
bool OutputControls::IsDiskSpaceLow()
{
	std::string path = CurrentOutputPath(context.GetProfileConfig());
	if (path.empty() || !freeDiskSpace)
		return false;
	int64_t free = freeDiskSpace(path.c_str());
	return free >= 0 && free < kMinFreeSpace;
}

void OutputControls::ShowBadPathError()
{
	blog(LOG_ERROR, "Recording stopped because of bad output path");
	VEKMessageBox::critical(widgets.window, QTStr("Output.BadPath.Title"),
				QTStr("Output.BadPath.Text"));
}

void OutputControls::ShowLowDiskSpaceError()
{
	blog(LOG_ERROR, "Recording stopped because of low disk space");
	VEKMessageBox::critical(widgets.window, QTStr("Output.RecordNoSpace.Title"),
				QTStr("Output.RecordNoSpace.Msg"));
}

void OutputControls::RecordButtonClicked()
{
	// As with the stream button, the click has toggled the button already, so a refused start
	// unchecks it and a refused stop checks it again.
	if (!RecordingActive()) {
		if (UIValidation::NoSourcesConfirmation(widgets.window))
			StartRecording();
		else
			widgets.recordButton->setChecked(false);
		return;
	}
	if (GlobalFlag("WarnBeforeStoppingRecord") && widgets.window->isVisible() &&
	    VEKMessageBox::question(
		widgets.window, QTStr("ConfirmStopRecord.Title"), QTStr("ConfirmStopRecord.Text"),
		QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::No) {
		widgets.recordButton->setChecked(true);
		return;
	}
	StopRecording();
}

// The checks run in order: path, disk space, then the start itself. Only a start the handler
// accepts returns early; every failure after the first test falls through to uncheck the button.
// The label changes later, in RecordingStart.
void OutputControls::StartRecording()
{
	if (!Handler() || Handler()->RecordingActive() || startHolds != 0)
		return;

	if (!IsRecordingPathUsable()) {
		ShowBadPathError();
	} else if (IsDiskSpaceLow()) {
		ShowLowDiskSpaceError();
	} else {
		window->RaiseOutputEvent(VEK_FRONTEND_EVENT_RECORDING_STARTING);
		collection.SaveProject();
		if (Handler()->StartRecording())
			return;
	}
	widgets.recordButton->setChecked(false);
}

// Saves the project first, then stops the recording if one is active. As with the stream, a second
// stop during stopping passes true, because RecordStopping has set recordStopPending in between.
void OutputControls::StopRecording()
{
	collection.SaveProject();
	if (RecordingActive())
		Handler()->StopRecording(recordStopPending);
	tray->OutputDeactivated();
}

// Runs each second while a recording is active. When space runs low it stops the recording and
// also the replay buffer, if there is one.
void OutputControls::CheckDiskSpaceRemaining()
{
	if (!IsDiskSpaceLow())
		return;
	/* Quiet until the next recording starts, or the box below would be
	 * shown again each second while it is open. */
	if (diskFullTimer)
		diskFullTimer->stop();
	StopRecording();
	if (Handler() && Handler()->replayOutput)
		StopReplayBuffer();
	// Comes last because the box blocks: both outputs have been told to stop before the user has
	// to answer.
	ShowLowDiskSpaceError();
}

void OutputControls::RecordingStart()
{
	widgets.statusBar->RecordingStarted(Handler() ? Handler()->recordOutput.Get() : nullptr);
	SetButtonText(widgets.recordButton, TrayEntry::Record, "Basic.Main.StopRecording");
	widgets.recordButton->setChecked(true);
	// Cleared at the start rather than at the stop, so a flag left over from the last recording
	// cannot force the first stop of this one.
	recordStopPending = false;
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_RECORDING_STARTED);
	// Begins the check for free space, once every 1000 ms. CheckDiskSpaceRemaining may have
	// stopped the timer during an earlier recording, so this is also where it comes back to life.
	if (diskFullTimer && !diskFullTimer->isActive())
		diskFullTimer->start(1000);
	tray->OutputActivated(false);
	UpdatePauseButton(true);
	blog(LOG_INFO, "==== Recording Start ===============================================");
}

void OutputControls::RecordStopping()
{
	SetButtonText(widgets.recordButton, TrayEntry::Record, "Basic.Main.StoppingRecording");
	recordStopPending = true;
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPING);
}

void OutputControls::RecordingStop(int code, QString lastError)
{
	widgets.statusBar->RecordingStopped();
	SetButtonText(widgets.recordButton, TrayEntry::Record, "Basic.Main.StartRecording");
	widgets.recordButton->setChecked(false);
	blog(LOG_INFO, "==== Recording Stop ================================================");

	const bool visible = widgets.window->isVisible();
	// The order of the tests matters. Special codes with a visible window come first, then any
	// other failure with a visible window, then the same for the tray. VEK_OUTPUT_NO_SPACE with a
	// hidden window, for example, fails all four visible tests and ends as a tray notice. Moving
	// the general visible test up would swallow the special texts below it.
	if (code == VEK_OUTPUT_UNSUPPORTED && visible) {
		VEKMessageBox::critical(widgets.window, QTStr("Output.RecordFail.Title"),
					QTStr("Output.RecordFail.Unsupported"));
	} else if (code == VEK_OUTPUT_ENCODE_ERROR && visible) {
		QString msg =
		    lastError.isEmpty()
			? QTStr("Output.RecordError.EncodeErrorMsg")
			: QTStr("Output.RecordError.EncodeErrorMsg.LastError").arg(lastError);
		VEKMessageBox::warning(widgets.window, QTStr("Output.RecordError.Title"), msg,
				       false);
	} else if (code == VEK_OUTPUT_NO_SPACE && visible) {
		VEKMessageBox::warning(widgets.window, QTStr("Output.RecordNoSpace.Title"),
				       QTStr("Output.RecordNoSpace.Msg"));
	} else if (code != VEK_OUTPUT_SUCCESS && visible) {
		QString msg = QTStr("Output.RecordError.Msg");
		if (!lastError.isEmpty())
			msg = QString("%1\n\n%2").arg(msg, lastError);
		VEKMessageBox::critical(widgets.window, QTStr("Output.RecordError.Title"), msg);
	} else if (code == VEK_OUTPUT_UNSUPPORTED) {
		tray->SysTrayNotify(QTStr("Output.RecordFail.Unsupported"),
				    QSystemTrayIcon::Warning);
	} else if (code == VEK_OUTPUT_NO_SPACE) {
		tray->SysTrayNotify(QTStr("Output.RecordNoSpace.Msg"), QSystemTrayIcon::Warning);
	} else if (code != VEK_OUTPUT_SUCCESS) {
		tray->SysTrayNotify(QTStr("Output.RecordError.Msg"), QSystemTrayIcon::Warning);
	} else if (Handler()) {
		// Only a success gets here, so the "saved to" line is never shown after an error.
		ShowStatusBarMessage(QTStr("Basic.StatusBar.RecordingSavedTo")
					 .arg(QT_UTF8(Handler()->CurrentRecordingPath().c_str())));
	}

	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_RECORDING_STOPPED);
	if (diskFullTimer && diskFullTimer->isActive())
		diskFullTimer->stop();
	if (Handler())
		AutoRemux(QT_UTF8(Handler()->CurrentRecordingPath().c_str()));
	tray->OutputDeactivated();
	UpdatePauseButton(false);
}

// Reports a finished file by its path and remuxes it with noShow set, so that no dialog pops up.
void OutputControls::RecordingFileChanged(QString path)
{
	ShowStatusBarMessage(QTStr("Basic.StatusBar.RecordingSavedTo").arg(path));
	AutoRemux(path, true);
}

void OutputControls::ShowStatusBarMessage(const QString &text)
{
	widgets.statusBar->clearMessage();
	// Shown for 10000 ms, that is ten seconds.
	widgets.statusBar->showMessage(text, 10000);
}

// Converts a finished recording to ".mp4" next to the original, if the profile asks for it.
// Advanced FFmpeg output is left alone, and so are ".avi" files and an empty path, such as
// ReplayBufferSaved passes when the output gives none.
void OutputControls::AutoRemux(QString input, bool noShow)
{
	config_t *profile = context.GetProfileConfig();
	if (!config_get_bool(profile, "Video", "AutoRemux"))
		return;
	if (astrcmpi(config_get_string(profile, "Output", "Mode"), "Simple") != 0 &&
	    astrcmpi(config_get_string(profile, "AdvOut", "RecType"), "FFmpeg") == 0)
		return;
	// The last dot counts: "/v/a.b.mkv" has it at index 6, so the output is "/v/a.b.mp4" and the
	// folder "/v/". With no dot at all the index is -1 and ".mp4" is added to the whole name.
	const int dot = input.lastIndexOf('.');
	if (input.isEmpty() || input.mid(dot + 1).compare("avi", Qt::CaseInsensitive) == 0)
		return;
	QString output = (dot >= 0 ? input.left(dot + 1) : input + ".") + "mp4";
	/* A finished ".mp4" would be read and written at once. */
	if (output == input)
		return;
	QString folder = input.left(input.lastIndexOf('/') + 1);
	auto *remux = new VEKRemux(QT_TO_UTF8(folder), widgets.window, true);
	VEKBasicStatusBar *bar = widgets.statusBar;
	// The status bar is the receiver and the lambda holds only the bar, not this object. Qt drops
	// the connection if the bar is destroyed first.
	connect(remux, &VEKRemux::AutoRemuxFinished, bar, [bar](const QString &text) {
		bar->clearMessage();
		bar->showMessage(text, 10000);
	});
	/* The window keeps no automatic dialog: each goes with its close. */
	remux->setAttribute(Qt::WA_DeleteOnClose);
	if (!noShow)
		remux->show();
	remux->AutoRemux(input, output);
}

/* Pausing. */

void OutputControls::UpdatePauseButton(bool activate)
{
	if (activate && Handler() && Handler()->RecordingActive()) {
		config_t *profile = context.GetProfileConfig();
		bool shared;
		// Works out whether this recording may not be paused on its own. In simple mode the
		// quality must be exactly "Stream", case included, for shared to be true; in advanced mode
		// outside FFmpeg an encoder of "none" does it. When shared is true no button is made.
		if (astrcmpi(config_get_string(profile, "Output", "Mode"), "Advanced") != 0) {
			const char *quality =
			    config_get_string(profile, "SimpleOutput", "RecQuality");
			shared = quality && strcmp(quality, "Stream") == 0;
		} else if (astrcmpi(config_get_string(profile, "AdvOut", "RecType"), "FFmpeg") ==
			   0) {
			shared = config_get_bool(profile, "AdvOut", "FFOutputToFile");
		} else {
			shared = astrcmpi(config_get_string(profile, "AdvOut", "RecEncoder"),
					  "none") == 0;
		}
		if (!shared) {
			// Removes any earlier button first, so the layout never holds two.
			delete pause.data();
			pause = new QPushButton();
			pause->setAccessibleName(QTStr("Basic.Main.PauseRecording"));
			pause->setToolTip(QTStr("Basic.Main.PauseRecording"));
			pause->setCheckable(true);
			pause->setChecked(false);
			pause->setProperty("themeID", "pauseIconSmall");
			/* A theme may draw its own; without one the button
			 * would be an empty square. Checked means paused: it
			 * then offers to resume. */
			QIcon icon(":/res/images/media/media_pause.svg");
			icon.addFile(":/res/images/media/media_play.svg", QSize(), QIcon::Normal,
				     QIcon::On);
			pause->setIcon(icon);
			QSizePolicy policy;
			policy.setHeightForWidth(true);
			pause->setSizePolicy(policy);
			connect(pause.data(), &QAbstractButton::clicked, this,
				&OutputControls::PauseToggled);
			widgets.recordingLayout->addWidget(pause);
			widgets.recordButton->SetPauseButton(pause);
			return;
		}
	}
	// Reached when the recording has stopped or may not be paused. Without a button
	// SetRecordingPaused refuses too, so pausing is off altogether and not just hidden.
	delete pause.data();
}

void OutputControls::PauseToggled()
{
	if (!pause || !Handler() || !Handler()->recordOutput)
		return;
	// Asks the output for its state rather than the button, whose checked state the click has
	// already flipped.
	if (vek_output_paused(Handler()->recordOutput))
		UnpauseRecording();
	else
		PauseRecording();
}

/* Pauses or resumes the recording output; on success the pause button,
 * status bar, overlay, tray icon and replay save button follow. */
bool OutputControls::SetRecordingPaused(bool paused)
{
	BasicOutputHandler *handler = Handler();
	QPushButton *button = pause;
	if (!button || !handler || !handler->recordOutput)
		return false;
	// The flag is tested first, so asking for the state that already holds never reaches the
	// output. Either way of failing resets the button to what the output reports.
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
		// The checked state is set here as well because a pause need not come from a click on this
		// button. Signals are blocked so the change is not announced as one.
		QSignalBlocker block(button);
		button->setChecked(paused);
	}
	if (paused)
		widgets.statusBar->RecordingPaused();
	else
		widgets.statusBar->RecordingUnpaused();
	TaskbarOverlaySetStatus(paused ? 2 : 1);
	tray->ShowTrayPaused(paused);
	RecordingPausedFlag.exchange(paused);
	// No replay can be saved while the recording is paused. UpdateReplayIconButton does the same
	// for a save button added during a pause.
	if (replaySplitButton && replaySplitButton->second())
		replaySplitButton->second()->setEnabled(!paused);
	// Raised last, so that listeners find the flag and all the controls already in the new state.
	window->RaiseOutputEvent(paused ? VEK_FRONTEND_EVENT_RECORDING_PAUSED
					: VEK_FRONTEND_EVENT_RECORDING_UNPAUSED);
	return true;
}

void OutputControls::PauseRecording()
{
	// A true result proves there is a handler, so it is used here without another test.
	if (SetRecordingPaused(true) && Handler()->replayOutput && ReplayBufferActive())
		ShowReplayBufferPauseWarning();
}

void OutputControls::UnpauseRecording()
{
	SetRecordingPaused(false);
}

/* Replay buffer. */

void OutputControls::ReplayBufferClicked()
{
	if (ReplayBufferActive())
		StopReplayBuffer();
	else
		StartReplayBuffer();
}

// Needs a handler with a replay output. It uses the same path and disk checks as StartRecording,
// after asking about an empty scene collection.
void OutputControls::StartReplayBuffer()
{
	if (!Handler() || !Handler()->replayOutput)
		return;
	if (Handler()->ReplayBufferActive() || startHolds != 0)
		return;

	if (!UIValidation::NoSourcesConfirmation(widgets.window)) {
	} else if (!IsRecordingPathUsable()) {
		ShowBadPathError();
	} else if (IsDiskSpaceLow()) {
		ShowLowDiskSpaceError();
	} else {
		window->RaiseOutputEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STARTING);
		collection.SaveProject();
		if (Handler()->StartReplayBuffer()) {
			// The buffer was started while the recording is paused, so the user gets the same
			// warning as when pausing with a running buffer.
			if (RecordingPausedFlag)
				ShowReplayBufferPauseWarning();
			return;
		}
	}
	if (replaySplitButton)
		replaySplitButton->first()->setChecked(false);
}

void OutputControls::StopReplayBuffer()
{
	if (!Handler() || !Handler()->replayOutput)
		return;
	collection.SaveProject();
	if (Handler()->ReplayBufferActive())
		Handler()->StopReplayBuffer(replayStopPending);
	tray->OutputDeactivated();
}

void OutputControls::ReplayBufferStart()
{
	if (!Handler() || !Handler()->replayOutput)
		return;
	if (replaySplitButton) {
		SetButtonText(replaySplitButton->first(), TrayEntry::ReplayBuffer,
			      "Basic.Main.StopReplayBuffer");
		replaySplitButton->first()->setChecked(true);
	}
	replayStopPending = false;
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STARTED);
	tray->OutputActivated(false);
	UpdateReplayIconButton(true);
	blog(LOG_INFO, "==== Replay Buffer Start ===========================================");
}

// Adds the save button to the replay button while the buffer is active and removes it otherwise.
// It must follow ResetReplayButton, as without a split button it does nothing.
void OutputControls::UpdateReplayIconButton(bool activate)
{
	if (!replaySplitButton)
		return;
	if (activate && ReplayBufferActive()) {
		replaySplitButton->AddIconButton(QTStr("Basic.Main.SaveReplay"), "replayIconSmall",
						 this, [this] { ReplayBufferSave(); });
		if (RecordingPausedFlag)
			replaySplitButton->second()->setEnabled(false);
	} else {
		replaySplitButton->RemoveIconButton();
	}
}

// Asks the output, through its procedure handler, to save what the buffer holds. The path of the
// file is not known here; ReplayBufferSaved fetches it.
void OutputControls::ReplayBufferSave()
{
	if (!Handler() || !Handler()->replayOutput || !ReplayBufferActive())
		return;
	calldata_t cd = {};
	proc_handler_t *ph = vek_output_get_proc_handler(Handler()->replayOutput);
	proc_handler_call(ph, "save", &cd);
	calldata_free(&cd);
}

void OutputControls::ReplayBufferSaved()
{
	if (!Handler() || !Handler()->replayOutput || !ReplayBufferActive())
		return;
	calldata_t cd = {};
	proc_handler_t *ph = vek_output_get_proc_handler(Handler()->replayOutput);
	proc_handler_call(ph, "get_last_replay", &cd);
	const char *found = calldata_string(&cd, "path");
	// Copied into a QString before calldata_free, because the string found lives inside the call
	// data and goes with it.
	QString path = QT_UTF8(found ? found : "");
	calldata_free(&cd);
	ShowStatusBarMessage(QTStr("Basic.StatusBar.ReplayBufferSavedTo").arg(path));
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_SAVED);
	AutoRemux(path);
}

void OutputControls::ReplayBufferStopping()
{
	if (!Handler() || !Handler()->replayOutput)
		return;
	if (replaySplitButton)
		SetButtonText(replaySplitButton->first(), TrayEntry::ReplayBuffer,
			      "Basic.Main.StoppingReplayBuffer");
	// Makes the next StopReplayBuffer pass true, as for the stream and the recording.
	// ReplayBufferStart clears it again.
	replayStopPending = true;
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STOPPING);
}

void OutputControls::ReplayBufferStop(int code)
{
	if (!Handler() || !Handler()->replayOutput)
		return;
	if (replaySplitButton) {
		SetButtonText(replaySplitButton->first(), TrayEntry::ReplayBuffer,
			      "Basic.Main.StartReplayBuffer");
		replaySplitButton->first()->setChecked(false);
	}
	blog(LOG_INFO, "==== Replay Buffer Stop ============================================");

	const bool visible = widgets.window->isVisible();
	// The same ladder as in RecordingStop: special codes before the general one, boxes when the
	// window is visible, tray notices when it is not. Success matches no branch and shows nothing.
	if (code == VEK_OUTPUT_UNSUPPORTED && visible)
		VEKMessageBox::critical(widgets.window, QTStr("Output.RecordFail.Title"),
					QTStr("Output.RecordFail.Unsupported"));
	else if (code == VEK_OUTPUT_NO_SPACE && visible)
		VEKMessageBox::warning(widgets.window, QTStr("Output.RecordNoSpace.Title"),
				       QTStr("Output.RecordNoSpace.Msg"));
	else if (code != VEK_OUTPUT_SUCCESS && visible)
		VEKMessageBox::critical(widgets.window, QTStr("Output.RecordError.Title"),
					QTStr("Output.RecordError.Msg"));
	else if (code == VEK_OUTPUT_UNSUPPORTED)
		tray->SysTrayNotify(QTStr("Output.RecordFail.Unsupported"),
				    QSystemTrayIcon::Warning);
	else if (code == VEK_OUTPUT_NO_SPACE)
		tray->SysTrayNotify(QTStr("Output.RecordNoSpace.Msg"), QSystemTrayIcon::Warning);
	else if (code != VEK_OUTPUT_SUCCESS)
		tray->SysTrayNotify(QTStr("Output.RecordError.Msg"), QSystemTrayIcon::Warning);

	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_REPLAY_BUFFER_STOPPED);
	tray->OutputDeactivated();
	UpdateReplayIconButton(false);
}

// Rebuilds the replay button to match whether there is a replay buffer. The old one is always
// deleted first, and with false none takes its place and the tray entry is disabled.
void OutputControls::ResetReplayButton(bool hasReplayBuffer)
{
	delete replaySplitButton.data();
	if (QAction *trayAction = tray->TrayEntryAction(TrayEntry::ReplayBuffer))
		trayAction->setEnabled(hasReplayBuffer);
	if (!hasReplayBuffer)
		return;
	replaySplitButton =
	    new ControlsSplitButton(QTStr("Basic.Main.StartReplayBuffer"), "replayBufferButton",
				    this, [this] { ReplayBufferClicked(); });
	replaySplitButton->InsertIntoControls(widgets.controls, 2);
}

void OutputControls::ShowReplayBufferPauseWarning()
{
	// Once the flag is set in the global config, the warning is not queued again.
	if (config_get_bool(App()->GlobalConfig(), "General", "WarnedAboutReplayBufferPausing"))
		return;
	/* Queued, so the pause or start that asks finishes first. */
	QMetaObject::invokeMethod(
	    App(),
	    [] {
		    // The lambda captures nothing and App() is the receiver, so the call does not depend
		    // on this object still being there when it runs.
		    ShowOneTimeWarning("WarnedAboutReplayBufferPausing",
				       "Output.ReplayBuffer.PauseWarning.Title",
				       "Output.ReplayBuffer.PauseWarning.Text", true);
	    },
	    Qt::QueuedConnection);
}

/* Virtual camera. */

void OutputControls::AddVirtualCamButton()
{
	vcamSplitButton = new ControlsSplitButton(QTStr("Basic.Main.StartVirtualCam"), "vcamButton",
						  this, [this] { VCamButtonClicked(); });
	vcamSplitButton->AddIconButton(QTStr("Basic.Main.VirtualCamConfig"), "configIconSmall",
				       this, [this] { VCamConfigButtonClicked(); });
	vcamSplitButton->InsertIntoControls(widgets.controls, 2);
}

void OutputControls::VCamButtonClicked()
{
	// An inactive camera is started after the question about sources; a refusal unchecks the
	// button, which the click had checked. Stopping asks nothing.
	if (!VirtualCamActive()) {
		if (UIValidation::NoSourcesConfirmation(widgets.window))
			StartVirtualCam();
		else if (vcamSplitButton)
			vcamSplitButton->first()->setChecked(false);
		return;
	}
	StopVirtualCam();
}

void OutputControls::VCamConfigButtonClicked()
{
	VEKBasicVCamConfig dialog(widgets.window);
	dialog.exec();
}

// Does nothing without a camera output, while it already runs, or while starts are held. If the
// handler refuses, the button is unchecked here; if it accepts, the label waits for
// OnVirtualCamStart.
void OutputControls::StartVirtualCam()
{
	if (!Handler() || !Handler()->vcamOutput)
		return;
	if (Handler()->VirtualCamActive() || startHolds != 0)
		return;
	collection.SaveProject();
	if (!Handler()->StartVirtualCam() && vcamSplitButton)
		vcamSplitButton->first()->setChecked(false);
}

// Unlike the other stops this one has no forced form, so no pending flag is kept for the camera.
void OutputControls::StopVirtualCam()
{
	if (!Handler() || !Handler()->vcamOutput)
		return;
	collection.SaveProject();
	if (Handler()->VirtualCamActive())
		Handler()->StopVirtualCam();
	tray->OutputDeactivated();
}

void OutputControls::OnVirtualCamStart()
{
	if (!Handler() || !Handler()->vcamOutput)
		return;
	if (vcamSplitButton) {
		SetButtonText(vcamSplitButton->first(), TrayEntry::VirtualCam,
			      "Basic.Main.StopVirtualCam");
		vcamSplitButton->first()->setChecked(true);
	}
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_VIRTUALCAM_STARTED);
	tray->OutputActivated(false);
	blog(LOG_INFO, "==== Virtual Camera Start ==========================================");
}

// Returns the button and tray entry to "start", then tells the listeners. No message is shown to
// the user, whatever the code.
void OutputControls::OnVirtualCamStop(int code)
{
	if (!Handler() || !Handler()->vcamOutput)
		return;
	if (vcamSplitButton) {
		SetButtonText(vcamSplitButton->first(), TrayEntry::VirtualCam,
			      "Basic.Main.StartVirtualCam");
		vcamSplitButton->first()->setChecked(false);
	}
	window->RaiseOutputEvent(VEK_FRONTEND_EVENT_VIRTUALCAM_STOPPED);
	blog(LOG_INFO, "==== Virtual Camera Stop ===========================================");
	tray->OutputDeactivated();
}
