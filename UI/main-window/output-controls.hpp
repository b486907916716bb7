#pragma once

/* The controls dock's side of the outputs: the stream, record, replay-buffer
 * and virtual-camera controls, the checks before a start, and the reports
 * of the output handler. UI thread only: the handler queues its reports
 * here from the outputs' threads. */

#include "output/output-reports.hpp"

#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <util/config-file.h>
#include <util/platform.h>
#include <vek-frontend-api.h>
#include <vek.h>

#include <functional>
#include <string>

struct BasicOutputHandler;
class CollectionStore;
class OutputSetup;
class ProgramContext;
class ServiceStore;
class ControlsSplitButton;
class QAction;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWidget;
class RecordButton;
class VEKBasicStatusBar;

class OutputControls : public OutputReports
{
	Q_OBJECT

      public:
	/* The tray menu's entry of each output. */
	enum class TrayEntry { Stream, Record, ReplayBuffer, VirtualCam };

	/* What the controls need of the window. */
	class Window
	{
	      public:
		virtual void RaiseOutputEvent(vek_frontend_event event) = 0;

	      protected:
		~Window() = default;
	};

	/* The system tray's side: its entries follow the buttons, and each
	 * start and stop is reported to it. */
	class Tray
	{
	      public:
		/* force: run the start's holds even when they seem held. */
		virtual void OutputActivated(bool force) = 0;
		virtual void OutputDeactivated() = 0;
		virtual void SysTrayNotify(const QString &text,
					   QSystemTrayIcon::MessageIcon icon) = 0;
		/* Null while there is no tray. */
		virtual QAction *TrayEntryAction(TrayEntry entry) = 0;
		virtual void ShowTrayPaused(bool paused) = 0;

	      protected:
		~Tray() = default;
	};

	/* The dock's widgets the controls drive; they outlive the controls. */
	struct Widgets {
		QWidget *window;
		QPushButton *streamButton;
		QPushButton *broadcastButton;
		RecordButton *recordButton;
		QHBoxLayout *recordingLayout;
		QVBoxLayout *controls;
		VEKBasicStatusBar *statusBar;
	};

	/* context: the current profile; outputs: the handler, null only
	 * before start-up made one; services: the stream service; collection:
	 * written as an output starts or stops. All outlive the controls. */
	OutputControls(ProgramContext &context, OutputSetup &outputs, ServiceStore &services,
		       CollectionStore &collection, Window *window, Tray *tray,
		       const Widgets &widgets);
	~OutputControls() override;

	/* The recording folder of the profile's output mode. */
	static std::string CurrentOutputPath(config_t *profile);

	/* A settings dialog or the wizard holds the starts while it exists;
	 * nothing starts from the window while any hold is taken. */
	void HoldStarts() { startHolds++; }
	void ReleaseStarts()
	{
		if (startHolds > 0)
			startHolds--;
	}
	int StartHolds() const { return startHolds; }

	bool StreamingActive();
	bool RecordingActive();
	bool ReplayBufferActive();
	bool VirtualCamActive();

	void StreamButtonClicked();
	void StartStreaming();
	void StopStreaming();
	void ForceStopStreaming();
	void DisplayStreamStartError();
	void SetupBroadcast();
	void SetBroadcastFlowEnabled(bool enabled);

	void RecordButtonClicked();
	void StartRecording();
	void StopRecording();
	void PauseRecording();
	void UnpauseRecording();
	void PauseToggled();
	/* Stops the recording and the replay buffer when space runs low;
	 * a timer runs it each second while a recording runs. */
	void CheckDiskSpaceRemaining();
	/* Remuxes a finished recording to ".mp4" beside it on a worker. */
	void AutoRemux(QString input, bool noShow = false);

	void ReplayBufferClicked();
	void StartReplayBuffer();
	void StopReplayBuffer();
	void ReplayBufferSave();
	void ShowReplayBufferPauseWarning();
	/* Replaces the replay buffer's split button by one for handler's
	 * replay buffer, or none; the tray's entry follows. */
	void ResetReplayButton(bool hasReplayBuffer);

	void AddVirtualCamButton();
	void VCamButtonClicked();
	void VCamConfigButtonClicked();
	void StartVirtualCam();
	void StopVirtualCam();

      signals:
	/* The stream check's answer asks for the settings dialog. */
	void OutputSettingsWanted();

      public slots:
	/* The handler's reports. */
	void StreamingStart() override;
	void StreamStopping() override;
	void StreamingStop(int code, QString lastError) override;
	void StreamDelayStarting(int seconds) override;
	void StreamDelayStopping(int seconds) override;
	void RecordingStart() override;
	void RecordStopping() override;
	void RecordingStop(int code, QString lastError) override;
	void RecordingFileChanged(QString path) override;
	void ReplayBufferStart() override;
	void ReplayBufferStopping() override;
	void ReplayBufferStop(int code) override;
	void ReplayBufferSaved() override;
	void OnVirtualCamStart() override;
	void OnVirtualCamStop(int code) override;

      public:
	/* The square pause button beside the record button, while there is
	 * one. */
	QPushButton *PauseButton() const;
	/* What the start and stop hotkeys look at before they act. */
	bool StreamButtonEnabled() const;
	bool RecordButtonChecked() const;
	ControlsSplitButton *ReplaySplitButton() const;
	ControlsSplitButton *VirtualCamSplitButton() const;
	QMenu *StreamDelayMenu() const;
	bool StreamStopPending() const { return streamStopPending; }
	/* Tests replace how free space is read. */
	void SetFreeDiskSpace(std::function<int64_t(const char *)> read)
	{
		freeDiskSpace = std::move(read);
	}

      private:
	BasicOutputHandler *Handler() const;
	bool IsRecordingPathUsable();
	bool IsDiskSpaceLow();
	void ShowBadPathError();
	void ShowLowDiskSpaceError();
	void ShowStatusBarMessage(const QString &text);
	void UpdatePauseButton(bool activate);
	bool SetRecordingPaused(bool paused);
	void UpdateReplayIconButton(bool activate);
	void StopWithStream();
	void ReplaceDelayMenu(const char *firstKey, void (OutputControls::*first)());
	void SetStreamButton(const char *key, bool enabled, bool checked);
	void SetButtonText(QPushButton *button, TrayEntry entry, const char *key);

	ProgramContext &context;
	OutputSetup &outputs;
	ServiceStore &services;
	CollectionStore &collection;
	Window *window;
	Tray *tray;
	Widgets widgets;
	int startHolds = 0;
	/* The replay buffer's and the virtual camera's controls, while the
	 * handler has those outputs; owned by the controls layout. */
	QPointer<ControlsSplitButton> replaySplitButton;
	QPointer<ControlsSplitButton> vcamSplitButton;
	QPointer<QPushButton> pause;
	/* Set by each output's "stopping" report: a second stop forces. */
	bool streamStopPending = false;
	bool recordStopPending = false;
	bool replayStopPending = false;
	/* The stream button's menu while a delayed stream runs. */
	QPointer<QMenu> streamDelayMenu;
	QTimer *diskFullTimer;
	/* Free bytes at a folder, or below 0 when unknown. */
	std::function<int64_t(const char *)> freeDiskSpace = os_get_free_disk_space;
};
