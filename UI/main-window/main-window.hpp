#pragma once

/* The one main window of the program. Everything runs on the UI thread,
 * except the preview area's render (graphics thread) and the core signal handlers (any
 * core thread), which only take what they need and hand work to the UI
 * thread. */

#include <QAction>
#include <QByteArray>
#include <QIcon>
#include <QMainWindow>
#include <QPushButton>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>

#include <util/config-file.h>
#include <util/platform.h>
#include <vek.h>

#include "dialogs/source-select.hpp"
#include "main-window/audio-mixer.hpp"
#include "main-window/browser-docks.hpp"
#include "main-window/core-resets.hpp"
#include "main-window/core-source-signals.hpp"
#include "main-window/main-window-base.hpp"
#include "main-window/drops.hpp"
#include "main-window/help-actions.hpp"
#include "main-window/item-clipboard.hpp"
#include "main-window/item-menus.hpp"
#include "main-window/output-controls.hpp"
#include "main-window/program-context.hpp"
#include "main-window/projector-menus.hpp"
#include "main-window/screenshots.hpp"
#include "main-window/source-dialogs.hpp"
#include "main-window/source-tree-window.hpp"
#include "main-window/scenes-dock.hpp"
#include "main-window/sources-dock.hpp"
#include "main-window/system-tray.hpp"
#include "main-window/window-hotkeys.hpp"
#include "main-window/window-layout.hpp"
#include "net/remote-text.hpp"
#include "output/collection-store.hpp"
#include "output/output-handler-window.hpp"
#include "output/output-setup.hpp"
#include "output/profile-manager.hpp"
#include "output/collection-manager.hpp"
#include "output/service-store.hpp"
#include "scene-editing/context-bar.hpp"
#include "scene-editing/item-transforms.hpp"
#include "scene-editing/main-preview.hpp"
#include "scene-editing/preview-placement.hpp"
#include "scene-editing/quick-transitions.hpp"
#include "scene-editing/studio-mode.hpp"
#include "scene-editing/transition-menus.hpp"
#include "scene-editing/transitions-dock.hpp"
#include "settings/settings-context.hpp"
#include "widgets/undo-stack.hpp"
#include "widgets/vek-handles.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Auth;
class ControlsSplitButton;
class QDockWidget;
class QDialog;
class QMenu;
class QLabel;
class QSlider;
class QVBoxLayout;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QCloseEvent;
class QTimer;
class SourceTreeItem;
class VEKBasic;
class QTimer;
class QWindow;
class VEKBasicPreview;
class VEKBasicProperties;
class VEKBasicStats;
class VEKBasicTransform;
class VEKBasicFilters;
class VEKBasicAdvAudio;
class VEKBasicInteraction;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class VEKQTDisplay;
class VolControl;
class ColorSelect;
class QWidgetAction;
class QModelIndex;
class QAbstractItemModel;
class QColor;
class SourceTree;
struct BasicOutputHandler;
struct vek_frontend_callbacks;

/* Adds the plug-in search pairs of the environment and of the machine-wide
 * program data, before the core's own. */
void AddPluginSearchPaths();

namespace Ui
{
class VEKBasic;
}

class VEKBasic : public VEKMainWindow,
		 public ProgramContext,
		 public SettingsContext,
		 private MainPreview::Window,
		 private ProfileManager::Window,
		 private CollectionManager::Window,
		 private OutputControls::Window,
		 private OutputHandlerWindow,
		 private OutputSetup::Window,
		 private TransitionsDock::Window,
		 private StudioMode::Window,
		 private HelpActions::Window,
		 private ProjectorMenus::Window,
		 private Screenshots::Window,
		 private ScenesDock::Window,
		 private SourceTreeWindow,
		 private ItemMenus::Window,
		 private ContextBar::Window,
		 private SourceDialogs::Window
{
	Q_OBJECT
	/* Set by the theme's style sheet; empty until then. */
	Q_PROPERTY(QIcon imageIcon READ GetImageIcon WRITE SetImageIcon DESIGNABLE true)
	Q_PROPERTY(QIcon colorIcon READ GetColorIcon WRITE SetColorIcon DESIGNABLE true)
	Q_PROPERTY(QIcon slideshowIcon READ GetSlideshowIcon WRITE SetSlideshowIcon DESIGNABLE true)
	Q_PROPERTY(
	    QIcon audioInputIcon READ GetAudioInputIcon WRITE SetAudioInputIcon DESIGNABLE true)
	Q_PROPERTY(
	    QIcon audioOutputIcon READ GetAudioOutputIcon WRITE SetAudioOutputIcon DESIGNABLE true)
	Q_PROPERTY(
	    QIcon desktopCapIcon READ GetDesktopCapIcon WRITE SetDesktopCapIcon DESIGNABLE true)
	Q_PROPERTY(QIcon windowCapIcon READ GetWindowCapIcon WRITE SetWindowCapIcon DESIGNABLE true)
	Q_PROPERTY(QIcon gameCapIcon READ GetGameCapIcon WRITE SetGameCapIcon DESIGNABLE true)
	Q_PROPERTY(QIcon cameraIcon READ GetCameraIcon WRITE SetCameraIcon DESIGNABLE true)
	Q_PROPERTY(QIcon textIcon READ GetTextIcon WRITE SetTextIcon DESIGNABLE true)
	Q_PROPERTY(QIcon mediaIcon READ GetMediaIcon WRITE SetMediaIcon DESIGNABLE true)
	Q_PROPERTY(QIcon browserIcon READ GetBrowserIcon WRITE SetBrowserIcon DESIGNABLE true)
	Q_PROPERTY(QIcon groupIcon READ GetGroupIcon WRITE SetGroupIcon DESIGNABLE true)
	Q_PROPERTY(QIcon sceneIcon READ GetSceneIcon WRITE SetSceneIcon DESIGNABLE true)
	Q_PROPERTY(QIcon defaultIcon READ GetDefaultIcon WRITE SetDefaultIcon DESIGNABLE true)
	Q_PROPERTY(QIcon audioProcessOutputIcon READ GetAudioProcessOutputIcon WRITE
		       SetAudioProcessOutputIcon DESIGNABLE true)

	friend class VEKBasicPreview;
	friend class VEKBasicStatusBar;
	/* The form's builders connect the private slots too. */
	friend class Ui::VEKBasic;

	QIcon imageIcon;
	QIcon colorIcon;
	QIcon slideshowIcon;
	QIcon audioInputIcon;
	QIcon audioOutputIcon;
	QIcon desktopCapIcon;
	QIcon windowCapIcon;
	QIcon gameCapIcon;
	QIcon cameraIcon;
	QIcon textIcon;
	QIcon mediaIcon;
	QIcon browserIcon;
	QIcon groupIcon;
	QIcon sceneIcon;
	QIcon defaultIcon;
	QIcon audioProcessOutputIcon;

	ServiceStore serviceStore{[this](char *path, size_t size, const char *file) {
		return GetProfilePath(path, size, file);
	}};
	os_cpu_usage_info_t *cpuUsageInfo = nullptr;
	QPointer<QTimer> cpuUsageTimer;
	QPointer<VEKBasicStats> stats;

	/* Guards currentScene: the UI thread swaps it, the graphics thread
	 * takes a reference under it before drawing. A leaf lock. */
	mutable std::mutex currentSceneMutex;
	VEKScene currentScene;
	/* The preview area, made once the form is built. */
	std::unique_ptr<MainPreview> mainPreview;
	VEKScene PreviewScene() const override;
	void WirePreview();

	/* The core's source signals, connected in start-up and disconnected
	 * as the window closes; they reach the scenes dock, the mixer and the
	 * sources dock. */
	std::unique_ptr<CoreSourceSignals> coreSignals;

	bool closing = false;

	/* The context bar under the preview, made with the form; what it
	 * needs of the window. */
	std::unique_ptr<ContextBar> contextBar;
	void MakeContextBar();
	QIcon ContextSourceIcon(const char *id) override { return SourceKindIcon(id); }

      public:
	ContextBar &Context() { return *contextBar; }

      private:
	void LoadModules(char ***failed);
	void ShowFailedModules(char **failed);
	void CreateDefaultScene(bool firstStart);
	void ApplyStartupOptions();

	/* Swaps the guarded current scene; the old one is released outside
	 * the lock. */
	void StoreCurrentScene(VEKScene scene);

	/* The scenes dock, made with the form; what it needs of the window. */
	std::unique_ptr<ScenesDock> sceneList;
	void MakeScenesDock();
	void StoreListScene(VEKScene scene) override { StoreCurrentScene(scene); }

      public:
	ScenesDock &SceneList() { return *sceneList; }

      private:
	/* The transitions dock, made once the form is; what it needs of the
	 * window. */
	std::unique_ptr<TransitionsDock> transitionList;
	void FrontendEvent(enum vek_frontend_event event) override;
	/* Studio mode and scene switching, made once the form is; what it
	 * needs of the window. */
	std::unique_ptr<StudioMode> studio;
	void MakeStudioMode();
	void SelectScene(VEKSource scene, bool force) override;
	void PublishStudioState() override;
	void ShowProgramViewMenu() override;

	/* The scene collection: its file, its writes and the scene order. */
	CollectionStore collection{[this](vek_data_t *data) { SaveWindowState(data); }};
	void LoadCollectionData(vek_data_t *data, const char *file);
	void LoadPreviewState(vek_data_t *data);
	/* Adds the window's share to a collection being written. */
	void SaveWindowState(vek_data_t *data);

	/* Profiles: the menu and its operations, and what they need of the
	 * window. */
	ProfileManager profiles{this, this};
	double ProfilePixelRatio() const override;
	void ReleaseProfileAccount() override;
	void ShowCurrentProfile() override;
	void DispatchProfileEvent(vek_frontend_event event) override;
	void QueueProfileWarning(const QString &title, const QString &text) override;
	void RestartForProfile() override;
	QWidget *ProfileDialogParent() override { return this; }

	/* Scene collections: the menu and its operations, and what they need
	 * of the window. */
	std::unique_ptr<CollectionManager> collections;
	void MakeCollections();
	void LoadCollectionFile(const char *file) override { Load(file); }
	void CreateDefaultCollectionScene() override { CreateDefaultScene(false); }
	void ShowCurrentCollection() override { UpdateTitleBar(); }
	void DispatchCollectionEvent(vek_frontend_event event) override;
	QWidget *CollectionDialogParent() override { return this; }

      public:
	CollectionManager &Collections() { return *collections; }

      private:
	/* Quick transitions: the presets, wired to the transitions dock and
	 * studio mode once they are made. */
	QuickTransitions quickTransitions;

	/* The mixer dock, made once the form is built, with the source dialogs
	 * and the clipboard it reaches. */
	std::unique_ptr<AudioMixer> audioMixer;
	void WireMixer();

	/* The item transform actions, the nudges and the copied transform,
	 * made with the form. */
	std::unique_ptr<ItemTransforms> itemTransforms;
	void WireItemTransforms();

      public:
	ItemTransforms &Transforms() { return *itemTransforms; }

      public:
	/* The form: the window's own methods build and drive it; tests read
	 * its widgets. No other class includes its header. */
	std::unique_ptr<Ui::VEKBasic> ui;
	/* The edits' undo and redo: the dialogs, lists and controls that
	 * record an edit push it here. */
	undo_stack &Undo() override { return undoStack; }
	QWidget *DialogParent() override { return this; }

      private:
	undo_stack undoStack;

      public:
	/* The output handler and its making. */
	OutputSetup &OutputsSetup() override { return outputSetup; }
	/* The settings pages, the wizard and the canvas fit reset here. */
	bool ResetOutputs(bool report = true) override { return outputSetup.ResetOutputs(report); }

      private:
	OutputSetup outputSetup{*this, this, profiles, serviceStore};
	OutputHandlerWindow *SetupHandlerWindow() override { return this; }
	void QueueSetupWarning(const QString &title, const QString &text) override
	{
		QueueWarning(title, text);
	}

	/* Front-end events other than exit and clean-up wait while this is not
	 * 0: while a collection is loaded, cleared or made, and from the close
	 * on. Not the save counter: start-up and plug-ins hold that one too,
	 * and the sources list needs the load's scene events. */
	std::atomic<int> frontendEventHold{0};

	/* Owned by the front-end API library once installed. */
	vek_frontend_callbacks *api = nullptr;

      public:
	/* To the plug-ins' event callbacks; nothing before the API object is
	 * installed or after it is closed. */
	void DispatchFrontendEvent(vek_frontend_event event);
	/* Any thread: the front-end API object asks before it delivers. */
	bool FrontendEventsHeld() const { return frontendEventHold.load() != 0; }
	/* The stream page, the wizard and the account code set and read it. */
	const std::shared_ptr<Auth> &GetAuth() const override { return auth; }
	void SetAuth(std::shared_ptr<Auth> account) override { auth = std::move(account); }

      private:
	/* The tray icon, its menu and the outputs' hold on the window; made
	 * with the form, before the output controls that report to it, and
	 * gone after them. */
	std::unique_ptr<SystemTray> systemTray;
	/* The controls dock's output controls; made with the form. */
	std::unique_ptr<OutputControls> outputControls;
	void RaiseOutputEvent(vek_frontend_event event) override;
	/* The output handler's view of the window. */
	void BeforeStreamSetup() override;
	QWidget *OutputDialogParent() override { return this; }
	void ReportBadOutputPath() override { ReportBadPath(); }

	/* The help, file and tools actions, made with the form; what they need
	 * of the window. */
	std::unique_ptr<HelpActions> help;
	void MakeHelpActions();
	/* Hands the parts their siblings once all are made. */
	void WireParts();
	void CloseForRestart() override { close(); }
	QWidget *HelpDialogParent() override { return this; }

	/* The projectors, made with the form; what they need of the window. */
	std::unique_ptr<ProjectorMenus> projectorMenus;
	VEKSource ProjectorSelectedSource() override { return SelectedSource(); }
	VEKSource ProjectorCurrentScene() override { return CurrentSceneSource(); }
	QSize ProjectorFallbackSize() override { return size(); }

	/* The sources dock's item operations, made with the form; what they
	 * need of the window. */
	std::unique_ptr<SourcesDock> sourcesDock;
	void WireSources();

	/* The item menus, made once the mixer is; what they need of the
	 * window. */
	std::unique_ptr<ItemMenus> itemMenus;
	void WireItemMenus();
	QIcon SourceKindIcon(const char *id) override;
	VEKSource RunAddSourceDialog(const char *id) override;

      public:
	SourcesDock &Sources() { return *sourcesDock; }
	ItemMenus &SourceMenus() { return *itemMenus; }

      public:
	OutputControls &Outputs() override { return *outputControls; }
	SystemTray &Tray() override { return *systemTray; }

      private:
	/* The current account connection. */
	std::shared_ptr<Auth> auth;

	/* The screenshots and the window's own hotkeys, made in the
	 * constructor; what they need of the window. */
	std::unique_ptr<Screenshots> screenshots;
	void ShowScreenshotMessage(const QString &text) override { ShowStatusBarMessage(text); }
	void ReportBadScreenshotPath() override { ReportBadPath(); }
	std::unique_ptr<WindowHotkeys> hotkeys;

      public:
	Screenshots &Shots() { return *screenshots; }
	WindowHotkeys &Hotkeys() { return *hotkeys; }
	/* The projectors: their menus, the open ones and the saved ones. */
	ProjectorMenus &Projectors() override { return *projectorMenus; }
	/* The help, file and tools actions: logs, folders, pages and the
	 * windows they open. */
	HelpActions &Help() { return *help; }

	/* The custom browser docks, the browser module and the profiles'
	 * cookie stores. */
	BrowserDocks &Browsers() { return *browserDocks; }
	/* What drops onto the window make. */
	DropSources &Drops() { return *drops; }

      private:
	/* Both made with the form; what they need of the window. */
	std::unique_ptr<BrowserDocks> browserDocks;
	std::unique_ptr<DropSources> drops;

      private:
	/* The properties, filters, interaction and advanced audio dialogs,
	 * made before the form that connects to them; what they need of the
	 * window. */
	std::unique_ptr<SourceDialogs> sourceDialogs;
	VEKSource DialogSelectedSource() override { return SelectedSource(); }
	VEKSource DialogCurrentSceneSource() override { return CurrentSceneSource(); }

      public:
	SourceDialogs &Dialogs() { return *sourceDialogs; }

	explicit VEKBasic(QWidget *parent = nullptr);
	~VEKBasic() override;

	static VEKBasic *Get();

	config_t *GetProfileConfig() const override { return profiles.Config(); }
	void VEKInit() override;
	int GetProfilePath(char *path, size_t size, const char *file) const override;

	/* The core's video and audio resets; the settings pages, the wizard
	 * and the tests reset through these. */
	int ResetVideo() override { return resets.ResetVideo(); }
	bool ResetAudio() { return resets.ResetAudio(); }
	void ResetAudioDevice(const char *sourceId, const char *deviceId, const char *deviceDesc,
			      int channel) override
	{
		resets.ResetAudioDevice(sourceId, deviceId, deviceDesc, channel);
	}
	CoreResets &Resets() { return resets; }

      private:
	CoreResets resets{*this, profiles, outputSetup};

      public:
	/* A warning box shown once the event loop runs: callers may sit in a
	 * core callback or a menu's handler. */
	void QueueWarning(const QString &title, const QString &text);

	/* The stream service and its file. */
	ServiceStore &Service() override { return serviceStore; }

	VEKScene GetCurrentScene() const override;
	void SetCurrentScene(VEKScene scene, bool force = false);
	void TransitionToScene(VEKScene scene, bool force = false);

      private:
	/* The scene override and item show/hide transition menus, made after
	 * the transitions dock and the source dialogs. */
	std::unique_ptr<TransitionMenus> transitionMenus;

      public:
	TransitionMenus &TransitionChoices() { return *transitionMenus; }
	VEKSource GetProgramSource() const { return studio->GetProgramSource(); }
	/* Any thread. */
	bool StudioModeActive() const { return studio->StudioModeActive(); }
	StudioMode &Studio() override { return *studio; }
	/* For the front-end API object. */
	QAbstractItemModel *SceneListModel() const;
	/* The profile's or collection's entry of that name, as if clicked. */
	void TriggerSceneCollectionEntry(const QString &name);
	void TriggerProfileEntry(const QString &name);
	/* A new entry of the Tools menu, owned by the menu. */
	QAction *AddToolsMenuAction(const QString &name);
	VEKBasicPreview *Preview() const;
	/* The item of the sources list's current row, with a reference. */
	VEKSceneItem GetCurrentSceneItem() override;

	void UpdateTitleBar() override;
	bool AnyOutputActive() const override;

	/* Reads the collection file (or its backup) in place of the current
	 * collection; the default collection when neither reads. */
	void Load(const char *file);
	/* Writes the collection at once unless saving is held back. */
	void SaveProjectNow();
	CollectionStore &Collection() { return collection; }
	QuickTransitions &Quick() { return quickTransitions; }
	TransitionsDock &Transitions() { return *transitionList; }
	ProfileManager &Profiles() { return profiles; }
	void ClearCollection();
	/* The source of the sources list's top selected row, or null. */
	VEKSource SelectedSource();
	VEKSource CurrentSceneSource();

	QIcon GetSourceIcon(const char *id) const;
	QIcon GetImageIcon() const { return imageIcon; }
	QIcon GetColorIcon() const { return colorIcon; }
	QIcon GetSlideshowIcon() const { return slideshowIcon; }
	QIcon GetAudioInputIcon() const { return audioInputIcon; }
	QIcon GetAudioOutputIcon() const { return audioOutputIcon; }
	QIcon GetDesktopCapIcon() const { return desktopCapIcon; }
	QIcon GetWindowCapIcon() const { return windowCapIcon; }
	QIcon GetGameCapIcon() const { return gameCapIcon; }
	QIcon GetCameraIcon() const { return cameraIcon; }
	QIcon GetTextIcon() const { return textIcon; }
	QIcon GetMediaIcon() const { return mediaIcon; }
	QIcon GetBrowserIcon() const { return browserIcon; }
	QIcon GetGroupIcon() const { return groupIcon; }
	QIcon GetSceneIcon() const { return sceneIcon; }
	QIcon GetDefaultIcon() const { return defaultIcon; }
	QIcon GetAudioProcessOutputIcon() const { return audioProcessOutputIcon; }

      private:
	/* The clipboards of items, filters and show or hide transitions and
	 * the Edit menu's enabling, made with the form and wired to the scenes
	 * dock, the item transforms and the source dialogs. */
	std::unique_ptr<ItemClipboard> itemClipboard;
	void MakeItemClipboard();

      public:
	ItemClipboard &Clipboard() { return *itemClipboard; }

	AudioMixer &Mixer() override { return *audioMixer; }
	MainPreview &MainView() override { return *mainPreview; }
	/* Profile changes reach the mixer through it. */
	void UpdateVolumeControlsDecayRate();

	/* The account pages show or hide the broadcast button. */
	void SetBroadcastFlowEnabled(bool enabled) { Outputs().SetBroadcastFlowEnabled(enabled); }
	/* The outputs' balloons, through the tray. */
	void SysTrayNotify(const QString &text, QSystemTrayIcon::MessageIcon icon)
	{
		Tray().SysTrayNotify(text, icon);
	}
	void SetDisplayAffinity(QWindow *window);

	/* Output controls. */
	std::string GetCurrentOutputPath()
	{
		return OutputControls::CurrentOutputPath(GetProfileConfig());
	}
	void ShowStatusBarMessage(const QString &text);
	/* An unusable recording folder: a box when the window shows, else the
	 * tray's balloon. */
	void ReportBadPath();

      public slots:
	/* Studio mode's, for the front-end API and the hotkeys. */
	void SetPreviewProgramMode(bool enabled);
	void TBarChanged(int value);
	void TBarReleased();

	/* Profiles and scene collections, also for the front-end API. */
	bool AddSceneCollection(bool createNew, const QString &name);
	bool NewProfile(const QString &name);
	bool DuplicateProfile(const QString &name);
	void DeleteProfile(const QString &name);

	void SaveProject() override;
	/* The front-end API's: the screenshots' own. */
	void Screenshot(VEKSource source = VEKSource()) { screenshots->Screenshot(source); }
	void DeferSaveBegin();
	void DeferSaveEnd();
	/* The front-end API's pair: the same, counted as the plug-ins'. */
	void FrontendDeferSaveBegin();
	void FrontendDeferSaveEnd();
	/* Start-up, the tray, studio mode and the front-end API switch the
	 * display; the operator's choice stays. */
	void EnablePreviewDisplay(bool enable);

	/* The front-end API's: the projectors' own. */
	void OpenSavedProjector(SavedProjectorInfo *info)
	{
		projectorMenus->OpenSavedProjector(info);
	}
	/* The front-end API's: the source dialogs' own. */
	void OpenFilters(VEKSource source = VEKSource()) { sourceDialogs->OpenFilters(source); }
	void OpenProperties(VEKSource source = VEKSource())
	{
		sourceDialogs->OpenProperties(source);
	}
	void OpenInteraction(VEKSource source = VEKSource())
	{
		sourceDialogs->OpenInteraction(source);
	}
	void OpenSceneFilters() { sourceDialogs->OpenSceneFilters(); }
	/* The outputs' slots that the front-end API and the hotkeys reach:
	 * the output controls do the work. */
	bool ReplayBufferActive() { return Outputs().ReplayBufferActive(); }
	bool StreamingActive() { return Outputs().StreamingActive(); }
	bool RecordingActive() { return Outputs().RecordingActive(); }
	bool VirtualCamActive() { return Outputs().VirtualCamActive(); }
	void StreamButtonClicked() { Outputs().StreamButtonClicked(); }
	void RecordButtonClicked() { Outputs().RecordButtonClicked(); }
	void ReplayBufferClicked() { Outputs().ReplayBufferClicked(); }
	void VCamButtonClicked() { Outputs().VCamButtonClicked(); }
	void StartStreaming() { Outputs().StartStreaming(); }
	void StopStreaming() { Outputs().StopStreaming(); }
	void ForceStopStreaming() { Outputs().ForceStopStreaming(); }
	void StartRecording() { Outputs().StartRecording(); }
	void StopRecording() { Outputs().StopRecording(); }
	void PauseRecording() { Outputs().PauseRecording(); }
	void UnpauseRecording() { Outputs().UnpauseRecording(); }
	void StartReplayBuffer() { Outputs().StartReplayBuffer(); }
	void StopReplayBuffer() { Outputs().StopReplayBuffer(); }
	void ReplayBufferSave() { Outputs().ReplayBufferSave(); }
	void StartVirtualCam() { Outputs().StartVirtualCam(); }
	void StopVirtualCam() { Outputs().StopVirtualCam(); }

	/* Shut-down and the meta-object system reach it here: the tray's. */
	void SetShowing(bool showing) { Tray().SetShowing(showing); }

	/* The scene list and the transitions ask it. */
	bool QueryRemoveSource(vek_source_t *source) { return Sources().QueryRemoveSource(source); }

	void SetImageIcon(const QIcon &icon) { imageIcon = icon; }
	void SetColorIcon(const QIcon &icon) { colorIcon = icon; }
	void SetSlideshowIcon(const QIcon &icon) { slideshowIcon = icon; }
	void SetAudioInputIcon(const QIcon &icon) { audioInputIcon = icon; }
	void SetAudioOutputIcon(const QIcon &icon) { audioOutputIcon = icon; }
	void SetDesktopCapIcon(const QIcon &icon) { desktopCapIcon = icon; }
	void SetWindowCapIcon(const QIcon &icon) { windowCapIcon = icon; }
	void SetGameCapIcon(const QIcon &icon) { gameCapIcon = icon; }
	void SetCameraIcon(const QIcon &icon) { cameraIcon = icon; }
	void SetTextIcon(const QIcon &icon) { textIcon = icon; }
	void SetMediaIcon(const QIcon &icon) { mediaIcon = icon; }
	void SetBrowserIcon(const QIcon &icon) { browserIcon = icon; }
	void SetGroupIcon(const QIcon &icon) { groupIcon = icon; }
	void SetSceneIcon(const QIcon &icon) { sceneIcon = icon; }
	void SetDefaultIcon(const QIcon &icon) { defaultIcon = icon; }
	void SetAudioProcessOutputIcon(const QIcon &icon) { audioProcessOutputIcon = icon; }

	void SetCurrentScene(VEKSource scene, bool force = false) override;
	void TransitionToScene(VEKSource scene, bool force = false, bool quickTransition = false,
			       int quickDuration = 0, bool black = false, bool manual = false);
	void TransitionClicked();
	void on_modeSwitch_clicked();
	/* The front-end API's: the transitions dock's. */
	void SetTransition(VEKSource transition);

	/* The transform dialog's reset reaches it by this name. */
	void on_actionResetTransform_triggered() { Transforms().ResetItemTransforms(); }

	/* The front-end API's: the layout's own. */
	QAction *AddDockWidget(QDockWidget *dock) { return windowLayout->AddDockWidget(dock); }

      public:
	/* The docks, the layout toggles and the menu over the docks. */
	WindowLayout &Layout() { return *windowLayout; }

      private:
	/* Made once the form is; what it needs of the window. */
	std::unique_ptr<WindowLayout> windowLayout;
	void MakeWindowLayout();

      protected:
	void closeEvent(QCloseEvent *event) override;
	void changeEvent(QEvent *event) override;
	void dragEnterEvent(QDragEnterEvent *event) override;
	void dragLeaveEvent(QDragLeaveEvent *event) override;
	void dragMoveEvent(QDragMoveEvent *event) override;
	void dropEvent(QDropEvent *event) override;

      private slots:
	/* The preview's and the program view's menus: the preview, the
	 * projectors, the screenshots and the item menus together. */
	void PreviewDisabledMenu();
	void ProgramViewContextMenuRequested();
	void ShowPreviewMenu();
	void HandleVideoResize();
	void UndoLastEdit();
	void RedoLastEdit();
	void ResetProxyStyleSliders();
};
