/* The window's small services to its parts: the title, the preview's
 * resize, status messages, front-end events, and the makers of the parts
 * wired from the form. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "main-window/help-actions.hpp"
#include "main-window/item-clipboard.hpp"
#include "main-window/window-layout.hpp"
#include "main-window/source-dialogs.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "settings/auth-base.hpp"
#include "output/studio-api.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <vek-frontend-internal.hpp>

#include <string>

using namespace std;

VEKBasicPreview *VEKBasic::Preview() const
{
	return ui->preview;
}

// Builds the title from left to right: program name, "Studio " in studio mode, version, the
// portable mark, then profile and scene collection. It reads all of these afresh, so it has to be
// called again after any of them changes.
void VEKBasic::UpdateTitleBar()
{
	config_t *global = App()->GlobalConfig();
	string name = "Devud-VEK-Real-Time ";
	if (StudioModeActive())
		name += "Studio ";
	name += GetVersionString();
	if (App()->IsPortableMode())
		name += " - Portable Mode";
	const char *profile = config_get_string(global, "Basic", "Profile");
	const char *collection = config_get_string(global, "Basic", "SceneCollection");
	// A missing configuration value gives a null pointer, which must not be appended to a
	// std::string; the name is left blank instead.
	name += string(" - ") + TranslateKey("TitleBar.Profile") + ": " + (profile ? profile : "");
	name +=
	    string(" - ") + TranslateKey("TitleBar.Scenes") + ": " + (collection ? collection : "");
	setWindowTitle(QT_UTF8(name.c_str()));
}

void VEKBasic::HandleVideoResize()
{
	vek_video_info ovi;
	// Without video information there is no base size to pass on, so the preview keeps its size;
	// the context bar and the pixel ratio are still updated below.
	if (vek_get_video_info(&ovi))
		mainPreview->ResizePreview(ovi.base_width, ovi.base_height);

	contextBar->UpdateContextBarVisibility();
	mainPreview->SetDevicePixelRatio(devicePixelRatioF());
}

void VEKBasic::BeforeStreamSetup()
{
	// Nothing to prepare while no auth object is set.
	if (auth)
		auth->BeforeStreamSetup();
}

void VEKBasic::QueueWarning(const QString &title, const QString &text)
{
	// The title and text are captured by value because the box opens after this call has returned.
	// Queueing keeps the box's nested event loop out of the caller, and the window as context
	// drops the warning if the window is gone first.
	QMetaObject::invokeMethod(
	    this, [this, title, text] { VEKMessageBox::warning(this, title, text); },
	    Qt::QueuedConnection);
}

void VEKBasic::MakeWindowLayout()
{
	// sourceDialogs has to exist by now, as the layout keeps a reference to it, and so does
	// browserDocks, which gets the layout right after. mainDocks and dockToggles pair up by index,
	// with the statistics toggle last, and viewToggles must keep the order the layout's handlers
	// index by; a swapped entry compiles but drives the wrong part.
	windowLayout = std::make_unique<WindowLayout>(
	    WindowLayout::Widgets{.window = this,
				  .docksMenu = ui->menuDocks,
				  .mainDocks = {ui->scenesDock, ui->sourcesDock, ui->mixerDock,
						ui->transitionsDock, ui->controlsDock},
				  .dockToggles = {ui->toggleScenes, ui->toggleSources,
						  ui->toggleMixer, ui->toggleTransitions,
						  ui->toggleControls, ui->toggleStats},
				  .resetDocks = ui->resetDocks,
				  .lockDocks = ui->lockDocks,
				  .resetUI = ui->resetUI,
				  .viewToggles = {ui->toggleListboxToolbars, ui->toggleContextBar,
						  ui->toggleSourceIcons, ui->toggleStatusBar},
				  .alwaysOnTop = ui->actionAlwaysOnTop,
				  .fullscreen = ui->actionFullscreenInterface,
				  .statusBar = ui->statusbar,
				  .scenes = ui->scenes,
				  .sources = ui->sources},
	    *sourceDialogs);
	browserDocks->AttachLayout(*windowLayout);
}

/* SupportsExcludeFromCapture is false on this platform: no window can be
 * kept out of screen capture, so the setting has nothing to act on. */
void VEKBasic::SetDisplayAffinity(QWindow *) {}

bool VEKBasic::AnyOutputActive() const
{
	return outputSetup.Active();
}

void VEKBasic::ShowStatusBarMessage(const QString &text)
{
	ui->statusbar->clearMessage();
	// The time-out is in milliseconds, so the message goes after 10 seconds.
	ui->statusbar->showMessage(text, 10000);
}

void VEKBasic::ReportBadPath()
{
	// A box needs a visible window to belong to; with the window hidden, the text goes out as a
	// tray notification, without the title.
	if (isVisible())
		VEKMessageBox::warning(this, QTStr("Output.BadPath.Title"),
				       QTStr("Output.BadPath.Text"));
	else
		SysTrayNotify(QTStr("Output.BadPath.Text"), QSystemTrayIcon::Warning);
}

void VEKBasic::DispatchFrontendEvent(vek_frontend_event event)
{
	// Events raised while no front-end API is set are dropped, not kept for later.
	if (api)
		api->dispatch_event(event);
}

void VEKBasic::RaiseOutputEvent(vek_frontend_event event)
{
	DispatchFrontendEvent(event);
}

/* The parts that work together get each other once all are made. */
void VEKBasic::WireParts()
{
	// The parts get plain pointers and take no ownership. Those passed with get() would be passed
	// as null if not made yet, and those dereferenced below must exist, so this runs after all the
	// makers.
	itemClipboard->Wire({.scenes = sceneList.get(),
			     .transforms = itemTransforms.get(),
			     .dialogs = sourceDialogs.get()});
	// The output controls only signal that settings are wanted, and the help actions open them; Qt
	// drops the connection when either object is destroyed.
	connect(outputControls.get(), &OutputControls::OutputSettingsWanted, help.get(),
		&HelpActions::OpenSettings);
	outputSetup.Wire(*outputControls);
	resets.Wire({.preview = mainPreview.get(), .studio = studio.get()});
	mainPreview->AttachStudio(*studio);
	systemTray->Wire({.controls = outputControls.get(), .projectors = projectorMenus.get()});
	// The parts the window holds by value are passed by address, the ones it holds through smart
	// pointers with get().
	profiles.Wire({.resets = &resets,
		       .service = &serviceStore,
		       .outputs = &outputSetup,
		       .hotkeys = hotkeys.get(),
		       .browsers = browserDocks.get()});
	quickTransitions.Wire(*transitionList, *studio);
	transitionList->AttachStudio(*studio);
	// Both callbacks capture the window, so the dialogs must not call them after it is destroyed.
	sourceDialogs->Wire({.program = this,
			     .clipboard = itemClipboard.get(),
			     .contextBar = contextBar.get(),
			     .transitions = transitionList.get(),
			     .saveProject = [this] { SaveProject(); },
			     .sourceIcon = [this](const char *id) { return GetSourceIcon(id); }});
	sceneList->Wire({.studio = studio.get(),
			 .contextBar = contextBar.get(),
			 .sources = sourcesDock.get(),
			 .clipboard = itemClipboard.get(),
			 .screenshots = screenshots.get(),
			 .dialogs = sourceDialogs.get(),
			 .transitionMenus = transitionMenus.get(),
			 .projectors = projectorMenus.get()});
}

void VEKBasic::MakeHelpActions()
{
	// The window is passed twice, in two roles: as the HelpActions::Window interface, which the
	// cast selects, and as itself.
	help = std::make_unique<HelpActions>(static_cast<HelpActions::Window *>(this), this,
					     collection);
	help->AttachMenus({.logFiles = ui->menuLogFiles,
			   .crashLogs = ui->menuCrashLogs,
			   .showLogs = ui->actionShowLogs,
			   .uploadCurrentLog = ui->actionUploadCurrentLog,
			   .uploadLastLog = ui->actionUploadLastLog,
			   .viewCurrentLog = ui->actionViewCurrentLog,
			   .showCrashLogs = ui->actionShowCrashLogs,
			   .uploadLastCrashLog = ui->actionUploadLastCrashLog,
			   .helpPortal = ui->actionHelpPortal,
			   .website = ui->actionWebsite,
			   .discord = ui->actionDiscord,
			   .checkForUpdates = ui->actionCheckForUpdates,
			   .repair = ui->actionRepair,
			   .showMacPermissions = ui->actionShowMacPermissions,
			   .showAbout = ui->actionShowAbout,
			   .showRecordings = ui->actionShow_Recordings,
			   .remux = ui->actionRemux,
			   .settings = ui->action_Settings,
			   .settingsButton = ui->settingsButton,
			   .showSettingsFolder = ui->actionShowSettingsFolder,
			   .showProfileFolder = ui->actionShowProfileFolder,
			   .showMissingFiles = ui->actionShowMissingFiles,
			   .autoConfigure = ui->autoConfigure,
			   .stats = ui->stats});
}

void VEKBasic::MakeItemClipboard()
{
	itemClipboard = std::make_unique<ItemClipboard>(*this, ui->sources);
	// The single actions are matched by field name, but order and transform are filled by
	// position: up, down, top, bottom for the first, and reset, rotations, flips, fits and
	// centrings for the second. A new action has to be added at the same place on both sides.
	itemClipboard->AttachEditActions(
	    {.copySource = ui->actionCopySource,
	     .pasteRef = ui->actionPasteRef,
	     .pasteDup = ui->actionPasteDup,
	     .copyFilters = ui->actionCopyFilters,
	     .pasteFilters = ui->actionPasteFilters,
	     .editTransform = ui->actionEditTransform,
	     .copyTransform = ui->actionCopyTransform,
	     .pasteTransform = ui->actionPasteTransform,
	     .order = {ui->actionMoveUp, ui->actionMoveDown, ui->actionMoveToTop,
		       ui->actionMoveToBottom},
	     .transform = {ui->actionResetTransform, ui->actionRotate90CW, ui->actionRotate90CCW,
			   ui->actionRotate180, ui->actionFlipHorizontal, ui->actionFlipVertical,
			   ui->actionFitToScreen, ui->actionStretchToScreen,
			   ui->actionCenterToScreen, ui->actionVerticalCenter,
			   ui->actionHorizontalCenter}});
}

// Undo and redo both go to the window's one undoStack, so a redo can only follow what was undone
// there.
void VEKBasic::UndoLastEdit()
{
	undoStack.undo();
}

void VEKBasic::RedoLastEdit()
{
	undoStack.redo();
}
