/* The window's life cycle, in the order it runs: construction and wiring,
 * start-up (modules, profile, collection), the close handler and the
 * destructor. UI thread only. */

#include "main-window/main-window.hpp"
#include "output/stats-panel.hpp"
#include "output/status-bar.hpp"
#include "output/output-handler.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "output/vcam-config.hpp"
#include "main-window/main-window-form.hpp"
#include "main-window/profile-rates.hpp"
#include "main-window/source-tree.hpp"
#include "settings/auth-base.hpp"
#include "output/studio-api.hpp"
#include "app-core/launch-options.hpp"
#include "platform.hpp"
#include "app-core/ui-tasks.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"
#include "dialogs/properties-dialog.hpp"
#include "dialogs/transform-dialog.hpp"
#include "widgets/qt-wrappers.hpp"

#include <vek-frontend-internal.hpp>

#include <QCloseEvent>
#include <QDockWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cmath>
#include <string>

using namespace std;

// Labels for the profiling scopes in VEKInit; the service and load scopes open inside the init
// scope and so nest in it.
static const char *const init_name = "VEKBasic::VEKInit";
static const char *const init_service_name = "VEKBasic::InitService";
static const char *const load_name = "VEKBasic::Load";

// Set by the constructor. QPointer turns null when the window is destroyed, so Get() then returns
// null and not a stale address.
static QPointer<VEKBasic> current_window;

namespace
{

int RoundHalfAway(double value)
{
	return (int)(value >= 0.0 ? value + 0.5 : value - 0.5);
}

} // namespace

// Builds the parts in the order of their dependencies: the form, then the parts that take its
// widgets, then those that take other parts. Many are passed by dereferencing a smart pointer, so
// moving a line up can read one that is still null. WindowHotkeys, for example, needs
// outputControls, mainPreview, screenshots, contextBar and studio.
VEKBasic::VEKBasic(QWidget *parent) : VEKMainWindow(parent), ui(new Ui::VEKBasic)
{
	// Asks Qt for a native window right away, since windowHandle() is used further down, before
	// the window is first shown.
	setAttribute(Qt::WA_NativeWindow);
	setAcceptDrops(true);
	setContextMenuPolicy(Qt::CustomContextMenu);

	VEKBasicVCamConfig::Attach(*this, outputSetup);
	// Registered before the form and the parts are made and withdrawn at the end of the
	// destructor, so front-end calls have callbacks for as long as the parts live.
	api = CreateStudioAPI(this);
	vek_frontend_set_callbacks_internal(api);
	current_window = this;

	sourceDialogs =
	    std::make_unique<SourceDialogs>(static_cast<SourceDialogs::Window *>(this), this);
	ui->setupUi(this);
	MakeContextBar();
	MakeItemClipboard();
	MakeScenesDock();
	WirePreview();
	WireSources();
	WireItemTransforms();
	// Takes the preview area by reference, so it has to follow WirePreview.
	systemTray = std::make_unique<SystemTray>(
	    SystemTray::Parts{.outputs = outputSetup, .preview = *mainPreview}, this,
	    ui->profileMenu);
	ui->statusbar->Attach(
	    {.outputs = &outputSetup, .tray = systemTray.get(), .cpuUsage = [this] {
		     // The usage data is started further down in this constructor; the test answers 0.0 to
		     // a query that comes earlier.
		     return cpuUsageInfo ? os_cpu_usage_info_query(cpuUsageInfo) : 0.0;
	     }});
	outputControls = std::make_unique<OutputControls>(
	    *this, outputSetup, serviceStore, collection,
	    static_cast<OutputControls::Window *>(this), systemTray.get(),
	    OutputControls::Widgets{this, ui->streamButton, ui->broadcastButton, ui->recordButton,
				    ui->recordingLayout, ui->buttonsVLayout, ui->statusbar});
	MakeStudioMode();
	transitionMenus = std::make_unique<TransitionMenus>(*this, *sourceDialogs, *transitionList,
							    *itemClipboard);
	MakeHelpActions();
	projectorMenus = std::make_unique<ProjectorMenus>(
	    static_cast<ProjectorMenus::Window *>(this),
	    VEKProjector::Program{.context = *this, .studio = *studio});
	projectorMenus->AttachMultiviewMenu(ui->multiviewProjectorMenu,
					    ui->multiviewProjectorWindowed);
	browserDocks = std::make_unique<BrowserDocks>(*this, this, ui->menuDocks);
	drops = std::make_unique<DropSources>(*this, this);
	screenshots =
	    std::make_unique<Screenshots>(*this, static_cast<Screenshots::Window *>(this), *studio);
	hotkeys =
	    std::make_unique<WindowHotkeys>(*this, WindowHotkeys::Parts{.outputs = *outputControls,
									.outputSetup = outputSetup,
									.preview = *mainPreview,
									.screenshots = *screenshots,
									.contextBar = *contextBar,
									.studio = *studio,
									.window = *this});
	WireParts();
	WatchStudioAPI(api);
	profiles.AttachMenu({ui->profileMenu, ui->actionNewProfile, ui->actionDupProfile,
			     ui->actionRenameProfile, ui->actionRemoveProfile,
			     ui->actionImportProfile, ui->actionExportProfile});
	MakeCollections();
	ui->previewDisabledWidget->setVisible(false);
	/* A widget does not own the style it is given. */
	auto *contextStyle = new VEKContextBarProxyStyle();
	contextStyle->setParent(this);
	ui->contextContainer->setStyle(contextStyle);

	MakeWindowLayout();

	/* Theme selectors match the buttons, not the actions. */
	for (QToolBar *bar : {ui->scenesToolbar, ui->sourcesToolbar, ui->mixerToolbar}) {
		// Carries the themeID that retranslateUi set on an action over to its button, under the
		// same property name.
		for (QAction *action : bar->actions()) {
			QWidget *button = bar->widgetForAction(action);
			// An action may have no widget in the bar; such an entry is passed over.
			if (!button)
				continue;
			for (const QByteArray &name : action->dynamicPropertyNames())
				button->setProperty(name, action->property(name));
		}
	}

	// Queued connections copy their arguments by meta type, so these types have to be known to Qt
	// under the names used in signals.
	qRegisterMetaType<int64_t>("int64_t");
	qRegisterMetaType<uint32_t>("uint32_t");
	RegisterHandleMetaTypes();
	qRegisterMetaType<vek_hotkey_id>("vek_hotkey_id");
	qRegisterMetaType<SavedProjectorInfo *>("SavedProjectorInfo*");

	ui->scenes->ApplyGridMode(
	    config_get_bool(App()->GlobalConfig(), "BasicWindow", "gridMode"));

	connect(windowHandle(), &QWindow::screenChanged, this, &VEKBasic::HandleVideoResize);
	connect(ui->preview, &VEKQTDisplay::DisplayResized, this, &VEKBasic::HandleVideoResize);

	QObject *shortcutFilter = CreateShortcutFilter();
	shortcutFilter->setParent(this);
	installEventFilter(shortcutFilter);

	blog(LOG_INFO, "%s", ("Devud-VEK-Real-Time " + GetVersionString()).c_str());
	blog(LOG_INFO, "---------------------------------");
	UpdateTitleBar();

	cpuUsageInfo = os_cpu_usage_info_start();
	cpuUsageTimer = new QTimer(this);
	connect(cpuUsageTimer.data(), &QTimer::timeout, ui->statusbar,
		&VEKBasicStatusBar::UpdateCPUUsage);
	// In milliseconds, so the first CPU figure comes about three seconds after the event loop
	// starts to run.
	cpuUsageTimer->start(3000);

	/* The preview's spacing helpers follow the list's current item, read
	 * on the graphics thread. A reload clears the selection silently. */
	auto publishSpacingItem = [this] { ui->preview->SetSpacingItem(GetCurrentSceneItem()); };
	connect(ui->sources->selectionModel(), &QItemSelectionModel::selectionChanged, this,
		publishSpacingItem);
	connect(ui->sources->GetStm(), &QAbstractItemModel::modelReset, this, publishSpacingItem);

	ui->actionMainUndo->setShortcut(Qt::CTRL | Qt::Key_Z);
	ui->actionMainRedo->setShortcuts({Qt::CTRL | Qt::SHIFT | Qt::Key_Z, Qt::CTRL | Qt::Key_Y});
	// With the application context, undo and redo also answer while another of the program's
	// windows has the focus.
	ui->actionMainUndo->setShortcutContext(Qt::ApplicationShortcut);
	ui->actionMainRedo->setShortcutContext(Qt::ApplicationShortcut);
	contextBar->UpdateContextBar(false);

	config_t *global = App()->GlobalConfig();
	const char *geometry = config_get_string(global, "BasicWindow", "geometry");
	QPoint reference;
	QScreen *primary = QGuiApplication::primaryScreen();
	// A saved geometry is used first. If it lies on no screen, as when a monitor has been
	// unplugged, the window keeps its size and is centred on the primary screen. Without a saved
	// geometry the window is not moved here; only the reference point for the stats dock is worked
	// out.
	if (geometry && *geometry) {
		restoreGeometry(QByteArray::fromBase64(QByteArray(geometry)));
		if (primary && !IsRectOnAnyScreen(normalGeometry()))
			setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
							primary->availableGeometry()));
		reference = pos();
	} else if (primary) {
		QRect screen = primary->geometry();
		// On a 1920 by 1080 screen a window of 1100 by 700 gives 960 - 550 = 410 and 540 - 350 =
		// 190.
		reference = QPoint(RoundHalfAway(screen.width() / 2.0 - width() / 2.0),
				   RoundHalfAway(screen.height() / 2.0 - height() / 2.0));
	}
	QDockWidget *statsDock = windowLayout->StatsDock();
	// Centres the dock over the window. With reference x 410, window width 1100 and a dock 701
	// wide, the offset is 550 - 350.5 = 199.5, rounded to 200, so x is 610. A dock wider than the
	// window gives a negative offset, which the rounding also handles.
	statsDock->move(reference.x() + RoundHalfAway(width() / 2.0 - statsDock->width() / 2.0),
			reference.y() + RoundHalfAway(height() / 2.0 - statsDock->height() / 2.0));

	WireMixer();
	// Wired only now, when both the mixer and the projector menus it is given exist.
	sourcesDock->Wire({.mixer = audioMixer.get(), .projectors = projectorMenus.get()});
	WireItemMenus();
	connect(App(), &VEKApp::StyleChanged, this, &VEKBasic::ResetProxyStyleSliders);
}

VEKBasic *VEKBasic::Get()
{
	return current_window.data();
}

/* Throws the start-up text for a failed video reset. */
static void CheckVideoReset(int code)
{
	// The values thrown are string literals, so a handler has to catch const char * and not a
	// std::exception. A return means the reset succeeded.
	switch (code) {
	case 0:
		return;
	case VEK_VIDEO_MODULE_NOT_FOUND:
		throw "Failed to initialize video:  Graphics module not found";
	case VEK_VIDEO_INVALID_PARAM:
		throw "Failed to initialize video:  Invalid parameters";
	case VEK_VIDEO_NOT_SUPPORTED:
		throw "Failed to initialize video:\n\nRequired graphics API functionality not "
		      "found.  Your GPU may not be supported.";
	default:
		throw "Failed to initialize video.  Your GPU may not be supported, or your "
		      "graphics drivers may need to be updated.";
	}
}

// Must run before the modules are loaded, or the extra folders are not searched.
void AddPluginSearchPaths()
{
	const char *binPath = getenv("VEK_PLUGINS_PATH");
	const char *dataPath = getenv("VEK_PLUGINS_DATA_PATH");
	// Both variables have to be set and non-empty; one alone adds nothing. With /opt/data as the
	// data path, the data argument becomes /opt/data/%module%.
	if (binPath && *binPath && dataPath && *dataPath) {
		string data = string(dataPath) + "/%module%";
		vek_add_module_path(binPath, data.c_str());
	}

	char base[512];
	// A result above 0 means the path was found and fits the buffer. It ends in the module
	// placeholder, so each module keeps its own bin/64bit and data folders below its own
	// directory.
	if (GetProgramDataPath(base, sizeof(base), "Devud/plugins/%module%") > 0) {
		string bin = string(base) + "/bin/64bit";
		string data = string(base) + "/data";
		vek_add_module_path(bin.c_str(), data.c_str());
	}
}

// Gives the caller a null-terminated list of the modules that failed to load, to be freed with
// bfree. When none failed, the list is freed here and the caller gets null.
void VEKBasic::LoadModules(char ***failed)
{
	/* The network library stays loaded for plug-ins that expect it. */
	os_dlopen("libQt6Network.so.6");
	AddPluginSearchPaths();
	blog(LOG_INFO, "---------------------------------");
	vek_module_failure_info mfi = {};
	vek_load_all_modules2(&mfi);
	blog(LOG_INFO, "---------------------------------");
	vek_log_loaded_modules();
	blog(LOG_INFO, "---------------------------------");
	vek_post_load_modules();
	*failed = mfi.failed_modules;
	if (!mfi.count) {
		bfree(mfi.failed_modules);
		*failed = nullptr;
	}
}

// A null list means there is nothing to report. The box is modal and blocks until it is closed,
// which is why VEKInit shows it at the very end.
void VEKBasic::ShowFailedModules(char **failed)
{
	if (!failed)
		return;
	QString list;
	for (char **name = failed; *name; name++)
		list += QT_UTF8(*name) + "\n";
	QMessageBox box(QMessageBox::Warning, QTStr("PluginsFailedToLoad.Title"),
			QTStr("PluginsFailedToLoad.Text").arg(list), QMessageBox::Ok, this);
	// Module names are shown as they are, even if they contain characters that Qt would read as
	// markup.
	box.setTextFormat(Qt::PlainText);
	box.exec();
}

// Runs the start-up after construction: profile, audio and video, modules, outputs and service,
// then the scene collection and at last the visible window. A failed step throws a string literal
// for the program's entry to report, and the steps after it do not run.
void VEKBasic::VEKInit()
{
	ProfileScope scope(init_name);
	config_t *global = App()->GlobalConfig();

	const char *collection = config_get_string(global, "Basic", "SceneCollectionFile");
	if (!collection)
		throw "Failed to get scene collection name";
	char relative[1024], collectionPath[1024];
	// For a collection file named Main this yields Devud/basic/scenes/Main.json, which the next
	// call turns into a full path. The buffer sizes bound both results.
	if (snprintf(relative, sizeof(relative), "Devud/basic/scenes/%s.json", collection) < 1)
		throw "Failed to create scene collection file name";
	if (GetConfigPath(collectionPath, sizeof(collectionPath), relative) < 1)
		throw "Failed to get scene collection json file path";

	if (!profiles.InitBasicConfig())
		throw "Failed to load basic.ini";
	if (!ResetAudio())
		throw "Failed to initialize audio";
	CheckVideoReset(ResetVideo());
	resets.InitAudio();

	// In place before Load, so that the scene list, mixer and sources dock hear of the sources the
	// collection creates.
	coreSignals = std::make_unique<CoreSourceSignals>(
	    CoreSourceSignals::Parts{
		.scenes = *sceneList, .mixer = *audioMixer, .sources = *sourcesDock},
	    this);
	hotkeys->InitHotkeys();

	// Kept until the end of the start-up, so the warning comes up over a finished window.
	char **failed = nullptr;
	LoadModules(&failed);
	/* The browser module is not part of this system: without it every
	 * browser feature is skipped. */
	browserDocks->FindBrowserModule();

	// Read after the modules are loaded, as one of them may set the value while loading. The
	// button and the virtual camera's configuration are set up only when it is true.
	vek_data_t *privateData = vek_get_private_data();
	outputSetup.SetVirtualCamAvailable(vek_data_get_bool(privateData, "vcamEnabled"));
	vek_data_release(privateData);
	if (outputSetup.VirtualCamAvailable()) {
		Outputs().AddVirtualCamButton();
		VEKBasicVCamConfig::Init();
	}

	profiles.InitEncoderDefaults();
	profiles.CheckSimpleModeEncoders();
	blog(LOG_INFO, "==== Startup complete ===============================================");

	outputSetup.InitOutputs();
	hotkeys->CreateHotkeys();

	{
		ProfileScope serviceScope(init_service_name);
		if (!serviceStore.InitService())
			throw "Failed to initialize service";
	}

	mainPreview->InitPrimitives();
	// Studio mode and the tool bars take their saved state before the collection is loaded.
	ApplyStartupOptions();

	{
		ProfileScope loadScope(load_name);
		Load(collectionPath);
	}

	if (!App()->IsUpdaterDisabled() &&
	    config_get_bool(global, "General", "EnableAutoUpdates")) {
		uint32_t lastVersion = config_get_int(global, "General", "LastVersion");
		// The packed form puts the major number in the top byte, the minor in the next and the
		// patch in the low 16 bits, so a plain integer comparison orders versions. A stored 0 is
		// below 469827586, which clears the time of the last update check.
		if (lastVersion < ((28u << 24) | (1u << 16) | 2u))
			config_set_int(global, "General", "LastUpdateCheck", 0);
	}

	mainPreview->RestorePreviewShown(config_get_bool(global, "BasicWindow", "PreviewEnabled"));

	collections->RefreshSceneCollections();
	profiles.RefreshProfiles();
	// Saving is let go only after the collection has been loaded and the menus are filled. The
	// this-> is needed because the local file name above hides the member.
	this->collection.ReleaseSaving();

	// Comes after the load and after the saved shown state is restored, so drawing does not start
	// on a half-loaded collection.
	mainPreview->AttachDisplay();

	EnableWindowFileDrops(this);

	// The configuration is asked for through a callback, so the stats read the profile that is
	// current at that moment and hold no pointer across a switch.
	stats = new VEKBasicStats(windowLayout->StatsDock(), false,
				  [this] { return GetProfileConfig(); });
	windowLayout->StatsDock()->setWidget(stats);

	QAction *manageBrowsers =
	    new QAction(QTStr("Basic.MainMenu.Docks.CustomBrowserDocks"), ui->menuDocks);
	manageBrowsers->setObjectName("actionManageExtraBrowsers");
	connect(manageBrowsers, &QAction::triggered, browserDocks.get(),
		&BrowserDocks::ManageExtraBrowserDocks);
	// Both inserts go directly in front of toggleScenes, which gives the order: new entry,
	// separator, dock toggles.
	ui->menuDocks->insertAction(ui->toggleScenes, manageBrowsers);
	ui->menuDocks->insertSeparator(ui->toggleScenes);
	browserDocks->LoadExtraBrowserDocks();
	/* Before the window shows: a window that starts maximised lays the
	 * restored docks out at its final size, not at the normal size it has
	 * until the window manager maximises it. */
	windowLayout->RestoreDocks();

	bool sysTrayEnabled = config_get_bool(global, "BasicWindow", "SysTrayEnabled");
	bool sysTrayWhenStarted = config_get_bool(global, "BasicWindow", "SysTrayWhenStarted");
	// The window stays hidden only if a tray is available and enabled and either the setting or
	// the launch option asks for it. Where there is no tray, it is shown whatever the options say.
	if (!(QSystemTrayIcon::isSystemTrayAvailable() && sysTrayEnabled &&
	      (sysTrayWhenStarted || LaunchOptions.minimizeToTray)))
		show();

	if (config_get_bool(global, "BasicWindow", "AlwaysOnTop") || LaunchOptions.alwaysOnTop) {
		SetAlwaysOnTop(this, true);
		ui->actionAlwaysOnTop->setChecked(true);
	}
	Tray().UpdateSystemTray(true);
	TaskbarOverlayInit();

	if (!config_get_bool(global, "General", "FirstRun")) {
		// Saved to disk at once, so a session that ends badly does not count as a first run again.
		config_set_bool(global, "General", "FirstRun", true);
		config_save_safe(global, "tmp", nullptr);
	}

	audioMixer->ApplyMixerOrientation(
	    config_get_bool(global, "BasicWindow", "VerticalVolControl"));

	if (config_get_bool(GetProfileConfig(), "General", "OpenStatsOnStartup"))
		help->OpenStatsWindow();

	VEKBasicStats::ResetFrameBaselines();
	ui->viewMenu->addSeparator();
	connect(ui->viewMenu->menuAction(), &QAction::hovered, projectorMenus.get(),
		&ProjectorMenus::RefreshMultiviewMenu);

	// Deleting an action also takes it out of its menu. The pointers are nulled so that they do
	// not keep the old addresses.
	delete ui->actionUploadLastCrashLog;
	ui->actionUploadLastCrashLog = nullptr;
	delete ui->actionShowMacPermissions;
	ui->actionShowMacPermissions = nullptr;

	// Sent when the docks, the tray and the mixer are set up, so a plug-in that reacts to it finds
	// them ready. It goes before the modal warning, which would hold it back until closed.
	api->dispatch_event(VEK_FRONTEND_EVENT_FINISHED_LOADING);

	activateWindow();
	ShowFailedModules(failed);
	bfree(failed);
}

void VEKBasic::ApplyStartupOptions()
{
	config_t *global = App()->GlobalConfig();
	studio->SetSceneDuplicationMode(
	    config_get_bool(global, "BasicWindow", "SceneDuplicationMode"));
	studio->SetSwapScenesMode(config_get_bool(global, "BasicWindow", "SwapScenesMode"));
	studio->SetEditPropertiesMode(config_get_bool(global, "BasicWindow", "EditPropertiesMode"));
	// The launch option outranks the saved mode and is then cleared, so it counts once. The
	// destructor saves whichever mode is active at the end, so the mode it started can become the
	// saved one.
	if (LaunchOptions.studioMode) {
		studio->SetPreviewProgramMode(true);
		LaunchOptions.studioMode = false;
	} else {
		studio->SetPreviewProgramMode(
		    config_get_bool(global, "BasicWindow", "PreviewProgramMode"));
	}

	// Only a value the user has stored is applied. Without one the toggles keep the checked state
	// from BuildActions, where reading the setting alone could return false and hide the bars.
	if (config_has_user_value(global, "BasicWindow", "ShowListboxToolbars"))
		ui->toggleListboxToolbars->setChecked(
		    config_get_bool(global, "BasicWindow", "ShowListboxToolbars"));
	if (config_has_user_value(global, "BasicWindow", "ShowStatusBar"))
		ui->toggleStatusBar->setChecked(
		    config_get_bool(global, "BasicWindow", "ShowStatusBar"));
	ui->toggleSourceIcons->setChecked(
	    config_get_bool(global, "BasicWindow", "ShowSourceIcons"));
	bool showContextBar = config_get_bool(global, "BasicWindow", "ShowContextToolbars");
	ui->toggleContextBar->setChecked(showContextBar);
	ui->contextContainer->setVisible(showContextBar);
	if (showContextBar)
		contextBar->UpdateContextBar(true);
	itemClipboard->RefreshEditMenu();
}

// Up to the acceptance test the close can still be called off. After it the order counts: save
// first, then take down the displays and browser docks, then empty the collection and leave the
// event loop.
void VEKBasic::closeEvent(QCloseEvent *event)
{
	config_t *global = App()->GlobalConfig();
	// A window hidden in the tray keeps the geometry stored earlier.
	if (isVisible())
		config_set_string(global, "BasicWindow", "geometry",
				  saveGeometry().toBase64().constData());

	if (config_get_bool(global, "General", "ConfirmOnExit") && AnyOutputActive()) {
		// The window may be hidden in the tray; it is brought back so the question appears over
		// it.
		show();
		QMessageBox::StandardButton answer = VEKMessageBox::question(
		    this, QTStr("ConfirmExit.Title"), QTStr("ConfirmExit.Text"),
		    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
		if (answer == QMessageBox::No) {
			event->ignore();
			// Also calls off a restart requested by RestartForProfile, which would otherwise take
			// effect at a later, ordinary exit.
			LaunchOptions.restart = false;
			return;
		}
	}

	QWidget::closeEvent(event);
	if (!event->isAccepted())
		return;

	blog(LOG_INFO, "==== Shutting down ==================================================");
	closing = true;

	// Pending calls are delivered while the scenes exist. The core signals are dropped next, so
	// emptying the collection below does not report each removed source to the lists.
	QCoreApplication::sendPostedEvents();
	coreSignals.reset();

	// The account and the collection are saved while both are still whole, before the reset and
	// the clearing that follow.
	Auth::Save(*this);
	collection.SaveAtExit();
	auth.reset();

	browserDocks->DeleteDialog();
	// The preview area lets go of the display before the display itself is destroyed.
	mainPreview->DetachDisplay();
	ui->preview->DestroyDisplay();
	studio->DestroyProgramDisplay();

	// Taken before the browser docks are cleared, so their places are part of the saved state.
	// VEKInit loads those docks before RestoreDocks for the same reason.
	config_set_string(global, "BasicWindow", "DockState", saveState().toBase64().constData());
	/* Without a module the program's stand-in shows the docks. */
	browserDocks->SaveExtraBrowserDocks();
	browserDocks->ClearExtraBrowserDocks();

	if (api)
		api->dispatch_event(VEK_FRONTEND_EVENT_SHUTDOWN_STARTED);
	// Held and not released again: the emptied collection must not be written over what SaveAtExit
	// stored.
	collection.HoldSaving();
	frontendEventHold++;

	ClearCollection();

	if (api)
		api->dispatch_event(VEK_FRONTEND_EVENT_EXIT);

	// Queued, so the quit is carried out from the event loop after this handler has returned.
	QMetaObject::invokeMethod(
	    qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

// Takes the parts down before the things they use. The detach and the reset of coreSignals repeat
// steps of closeEvent, because the window can also be destroyed without having been closed, as
// after a failed start-up; resetting an empty pointer does nothing.
VEKBasic::~VEKBasic()
{
	CloseStudioAPI(api);
	help.reset();

	QCoreApplication::sendPostedEvents();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	/* The dialogs reach back into the window as they go. */
	itemTransforms->DeleteTransformDialog();
	sourceDialogs->DeleteProperties();
	sourceDialogs->Unwire();

	/* Off the display before the window's members go: a draw under way
	 * still reaches the preview area through the window. */
	const bool previewShownAtClose = mainPreview->PreviewShown();
	mainPreview->DetachDisplay();
	mainPreview.reset();
	studio->StopRenderingProgram();
	coreSignals.reset();
	// Cut before the channels are emptied and the transitions cleared, so a transition that stops
	// during the teardown is not handled as a finished one.
	transitionList->DisconnectStopSignals();

	/* Hotkey presses go nowhere once the window is gone. */
	hotkeys.reset();
	outputSetup.Clear();
	VEKBasicVCamConfig::DestroyView();
	serviceStore.Clear();
	{
		// Other threads may still ask for the current scene, so the clearing takes the same lock
		// as GetCurrentScene.
		lock_guard<mutex> lock(currentSceneMutex);
		currentScene = VEKScene();
	}
	transitionList->Clear();
	for (int channel = 0; channel < MAX_CHANNELS; channel++)
		vek_set_output_source(channel, nullptr);

	delete cpuUsageTimer.data();
	os_cpu_usage_info_destroy(cpuUsageInfo);
	quickTransitions.ClearQuickTransitions();

	config_t *global = App()->GlobalConfig();
	config_set_int(global, "General", "LastVersion", (28 << 24) | (1 << 16) | 2);
	config_set_bool(global, "BasicWindow", "PreviewEnabled", previewShownAtClose);
	config_set_bool(global, "BasicWindow", "AlwaysOnTop", ui->actionAlwaysOnTop->isChecked());
	config_set_bool(global, "BasicWindow", "SceneDuplicationMode",
			studio->SceneDuplicationMode());
	config_set_bool(global, "BasicWindow", "SwapScenesMode", studio->SwapScenesMode());
	config_set_bool(global, "BasicWindow", "EditPropertiesMode", studio->EditPropertiesMode());
	config_set_bool(global, "BasicWindow", "PreviewProgramMode", studio->StudioModeActive());
	config_set_bool(global, "BasicWindow", "DocksLocked", ui->lockDocks->isChecked());
	config_save_safe(global, "tmp", nullptr);
	// The profile's configuration is closed only after the outputs, the service and the stored
	// settings above are dealt with.
	profiles.CloseConfig();
	/* The list's selection no longer reaches the preview, which lets go
	 * of the item it was given while the core still runs. */
	disconnect(ui->sources->selectionModel(), nullptr, this, nullptr);
	ui->preview->SetSpacingItem(VEKSceneItem());
	/* The sources list's model leaves the front-end events while they
	 * still exist; the view lets go of a model that is destroyed. */
	delete ui->sources->model();
	// Withdrawn last, since the steps above may still make front-end calls. The members that
	// remain are destroyed after this body and so have no callbacks to rely on.
	vek_frontend_set_callbacks_internal(nullptr);
	api = nullptr;
}
