#pragma once

/* The one main window of the program. Everything runs on the UI thread,
 * except DrawMainPreview (graphics thread) and the core signal handlers (any
 * core thread), which only take what they need and hand work to the UI
 * thread. */

#include <QAction>
#include <QByteArray>
#include <QMainWindow>
#include <QPushButton>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>

#include <util/config-file.h>
#include <util/platform.h>
#include <vek.h>

#include "widgets/undo-stack.hpp"
#include "widgets/vek-handles.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class Auth;
class QDockWidget;
class QTimer;
class QWindow;
class VEKBasicPreview;
class VEKBasicStats;
class VEKQTDisplay;
struct BasicOutputHandler;
struct vek_frontend_callbacks;

/* Adds the plug-in search pairs of the environment and of the machine-wide
 * program data, before the core's own. */
void AddPluginSearchPaths();

namespace Ui
{
class VEKBasic;
}

class VEKMainWindow : public QMainWindow
{
	Q_OBJECT

      public:
	using QMainWindow::QMainWindow;

	/* The current profile's basic.ini, owned by the window (null before
	 * VEKInit). */
	virtual config_t *GetProfileConfig() const = 0;
	/* Raises a text on failure, for the program entry to report. */
	virtual void VEKInit() = 0;
	/* The profile folder, or file in it, into path; the length written, or
	 * a value below 1 when there is no profile folder or it does not fit. */
	virtual int GetProfilePath(char *path, size_t size, const char *file) const = 0;
};

/* Where the canvas lies in the preview, in device pixels; published whole
 * to the graphics thread. */
struct PreviewPlacement {
	int x = 0;
	int y = 0;
	float scale = 0.0f;
};

class VEKBasic : public VEKMainWindow
{
	Q_OBJECT

	friend class VEKBasicPreview;

	config_t *basicConfig = nullptr;
	VEKService service;
	os_cpu_usage_info_t *cpuUsageInfo = nullptr;
	QPointer<QTimer> cpuUsageTimer;
	QPointer<QTimer> diskFullTimer;
	QByteArray startingDockLayout;
	QPointer<QDockWidget> statsDock;
	QPointer<VEKBasicStats> stats;

	/* Guards currentScene: the UI thread swaps it, the graphics thread
	 * takes a reference under it before drawing. A leaf lock. */
	mutable std::mutex currentSceneMutex;
	VEKScene currentScene;
	/* Guards placement; a leaf lock. */
	mutable std::mutex placementMutex;
	PreviewPlacement placement;

	std::vector<VEKSignal> signalHandlers;

	gs_vertexbuffer_t *box = nullptr;
	gs_vertexbuffer_t *boxLeft = nullptr;
	gs_vertexbuffer_t *boxTop = nullptr;
	gs_vertexbuffer_t *boxRight = nullptr;
	gs_vertexbuffer_t *boxBottom = nullptr;
	gs_vertexbuffer_t *circle = nullptr;
	gs_vertexbuffer_t *actionSafeMargin = nullptr;
	gs_vertexbuffer_t *graphicsSafeMargin = nullptr;
	gs_vertexbuffer_t *fourByThreeSafeMargin = nullptr;
	gs_vertexbuffer_t *leftLine = nullptr;
	gs_vertexbuffer_t *topLine = nullptr;
	gs_vertexbuffer_t *rightLine = nullptr;

	bool projectChanged = false;
	bool closing = false;
	int contextBarWidth = 2;
	float dpi = 1.0f;

	void InitVEKCallbacks();
	void InitPrimitives();
	void InitAudio();
	void LoadModules(char ***failed);
	void ShowFailedModules(char **failed);
	void CreateDefaultScene(bool firstStart);
	void Load(const char *file);
	void InitDefaultTransitions();
	void ApplyStartupOptions();
	void RestoreDocks();

	static void SourceCreated(void *data, calldata_t *params);
	static void SourceRemoved(void *data, calldata_t *params);
	static void SourceActivated(void *data, calldata_t *params);
	static void SourceDeactivated(void *data, calldata_t *params);
	static void SourceAudioActivated(void *data, calldata_t *params);
	static void SourceAudioDeactivated(void *data, calldata_t *params);
	static void SourceRenamed(void *data, calldata_t *params);
	static void DrawMainPreview(void *data, uint32_t cx, uint32_t cy);

	void RecordCall(const QString &call);
	void RecordOutputCall(const QString &call);

      public:
	/* Declared before undoStack, which keeps a reference to it. */
	std::unique_ptr<Ui::VEKBasic> ui;
	undo_stack undoStack;

	std::unique_ptr<BasicOutputHandler> outputHandler;
	/* Owned by the front-end API library once installed. */
	vek_frontend_callbacks *api = nullptr;
	/* Saving is held back while this is not 0. */
	std::atomic<int> disableSaving{1};
	bool previewShown = true;
	std::atomic<bool> previewProgramMode{false};
	bool editPropertiesMode = false;
	bool sceneDuplicationMode = true;
	bool swapScenesMode = true;
	bool vcamEnabled = false;
	bool safeAreasShown = false;
	bool spacingHelpersShown = true;
	VEKSource fadeTransition;
	VEKSource cutTransition;
	VEKWeakSource programScene;
	VEKWeakSource lastScene;
	QPointer<QWidget> replayBufferButton;
	/* The square pause-recording button beside the record button, while
	 * there is one. */
	QPointer<QPushButton> pause;

	/* The current account connection. */
	std::shared_ptr<Auth> auth;

	/* Operations of later work that are reached already record themselves
	 * here, one entry per call, in order. */
	QStringList pendingCalls;

	explicit VEKBasic(QWidget *parent = nullptr);
	~VEKBasic() override;

	static VEKBasic *Get();

	config_t *GetProfileConfig() const override { return basicConfig; }
	void VEKInit() override;
	int GetProfilePath(char *path, size_t size, const char *file) const override;

	/* Opens the profile's basic.ini again, with its upgrades and defaults;
	 * false after the error box. */
	bool InitBasicConfig();
	bool InitBasicConfigDefaults();
	void InitEncoderDefaults();
	void GetProfileFrameRate(uint32_t &num, uint32_t &den) const;

	int ResetVideo();
	bool ResetAudio();
	void ResetAudioDevice(const char *sourceId, const char *deviceId, const char *deviceDesc,
			      int channel);
	void ResetOutputs();
	void ResizePreview(uint32_t cx, uint32_t cy);
	PreviewPlacement GetPlacement() const;

	bool InitService();
	vek_service_t *GetService();
	void SetService(vek_service_t *service);
	void SaveService();

	VEKScene GetCurrentScene() const;
	void SetCurrentScene(VEKSource scene, bool force = false);
	VEKSource GetProgramSource() const;
	float GetDevicePixelRatio() const { return dpi; }
	bool StudioModeActive() const { return previewProgramMode; }
	VEKBasicPreview *Preview() const;
	/* The item of the sources list's current row, with a reference. */
	VEKSceneItem GetCurrentSceneItem();
	/* Outline colours of the preview: [Accessibility] overrides when
	 * "OverrideColors" is on. Any thread. */
	vec4 GetSelectionColor() const;
	vec4 GetCropColor() const;
	vec4 GetHoverColor() const;

	void UpdateTitleBar();
	void SetStudioMode(bool enabled);
	void RenderSafeAreas(gs_vertexbuffer_t *vb, int cx, int cy);
	bool AnyOutputActive() const;

	/* Later work: reached now, they record and do nothing else. */
	void CheckSimpleModeEncoders();
	void RefreshProfiles();
	void RefreshSceneCollections();
	void InitHotkeys();
	void CreateHotkeys();
	void UpdateSystemTray(bool firstStart);
	void UpdateContextBar(bool force = false);
	void RefreshEditMenu();
	void SetBroadcastFlowEnabled(bool enabled);
	void SysTrayNotify(const QString &text, QSystemTrayIcon::MessageIcon icon);
	void SetDisplayAffinity(QWindow *window);

      public slots:
	void SaveProject();
	void SaveProjectDeferred();
	void DeferSaveBegin();
	void DeferSaveEnd();
	void EnablePreviewDisplay(bool enable);
	void UpdatePatronJson(const QString &text, const QString &error);
	bool ReplayBufferActive();
	void updateCheckFinished();

	void AddScene(VEKSource source);
	void RemoveScene(VEKSource source);
	void ActivateAudioSource(VEKSource source);
	void DeactivateAudioSource(VEKSource source);
	void RenameSources(VEKSource source, QString newName, QString prevName);

	void SetTransition(VEKSource transition);
	void TransitionStopped();
	void TransitionFullyStopped();

	void StartStreaming();
	void StopStreaming();
	void StartRecording();
	void StopRecording();
	void StartReplayBuffer();
	void StopReplayBuffer();
	void StartVirtualCam();
	void StopVirtualCam();

	/* Reports of the output handler, on the UI thread. */
	void StreamingStart();
	void StreamStopping();
	void StreamingStop(int code, QString lastError);
	void StreamDelayStarting(int seconds);
	void StreamDelayStopping(int seconds);
	void RecordingStart();
	void RecordStopping();
	void RecordingStop(int code, QString lastError);
	void RecordingFileChanged(QString path);
	void ReplayBufferStart();
	void ReplayBufferStopping();
	void ReplayBufferStop(int code);
	void ReplayBufferSaved();
	void OnVirtualCamStart();
	void OnVirtualCamStop(int code);

      private slots:
	void HandleVideoResize();
	void on_actionMainUndo_triggered();
	void on_actionMainRedo_triggered();
	void on_resetDocks_triggered(bool force = false);
	void on_lockDocks_toggled(bool lock);
	void on_customContextMenuRequested(const QPoint &pos);
	void TogglePreview();
	void PreviewDisabledMenu();
	void ScenesReordered();
	void EditSceneName();
	void EditSceneItemName();
	void SceneNameEdited(QWidget *editor);
	void ResetProxyStyleSliders();
	void CheckDiskSpaceRemaining();
	void NudgeUp();
	void NudgeDown();
	void NudgeLeft();
	void NudgeRight();
	void NudgeUpFar();
	void NudgeDownFar();
	void NudgeLeftFar();
	void NudgeRightFar();
};
