/*
 * Builds the main window's form and gives its actions their texts and icons. setupUi runs the
 * builders area by area, fills the menu bar and finishes with retranslateUi. The actions are
 * created from the VEK_FORM_ACTIONS list, while their texts and tool bar icons come from two
 * tables in retranslateUi. The form and the window share the name VEKBasic, so the window is
 * written ::VEKBasic here.
 */
#include "main-window/main-window-form.hpp"
#include "main-window/form-parts.hpp"
#include "main-window/main-window.hpp"
#include "output/status-bar.hpp"
#include "vek-app.hpp"

using namespace FormParts;

// Called once, early in the window's constructor, because the parts made after it take widgets and
// actions from the form. A second call would create a second set and lose the pointers to the
// first.
void Ui::VEKBasic::setupUi(::VEKBasic *window)
{
	window->setObjectName("VEKBasic");
	// The size for a first start; the constructor later replaces it when a saved geometry exists.
	window->resize(1100, 700);

	// The actions come before the areas, since a menu or tool bar can take only actions that
	// already exist; until this call the pointers are null.
	BuildActions(window);
	BuildPreviewArea(window);
	/* Docks along the bottom, in the order the operator reads them. */
	BuildScenesDock(window);
	BuildSourcesDock(window);
	BuildMixerDock(window);
	BuildTransitionsDock(window);
	BuildControlsDock(window);
	// Made before the menus but not yet fed: the window attaches its data sources after setupUi
	// returns.
	BuildStatusBar(window);

	menubar = new QMenuBar(window);
	menubar->setObjectName("menubar");
	window->setMenuBar(menubar);
	BuildFileMenu(window);
	BuildEditMenu(window);
	BuildViewMenu(window);
	BuildListMenus(window);
	BuildHelpMenu(window);
	// The list copies the menu pointers, which are null until the builders above have run, so the
	// loop has to come after them. The order here is the order in the bar.
	for (QMenu *menu : {menu_File, menuBasic_MainMenu_Edit, viewMenu, profileMenu,
			    sceneCollectionMenu, menuTools, menuBasic_MainMenu_Help})
		menubar->addMenu(menu);

	// Comes last because it writes through the pointers of the actions made above.
	retranslateUi(window);
}

// Works from the same list that declares the action members in the header, so an action added
// there is created and named here without another edit. Its text still needs a row in
// retranslateUi, and a checkable one needs a place in the loop below.
void Ui::VEKBasic::BuildActions(QMainWindow *window)
{
#define VEK_FORM_ACTION_MAKE(name)                                                                 \
	name = new QAction(window);                                                                \
	name->setObjectName(#name);
	// For the entry stats this expands to stats = new QAction(window) followed by
	// stats->setObjectName("stats"). The window is the parent and deletes the actions with itself.
	VEK_FORM_ACTIONS(VEK_FORM_ACTION_MAKE)
#undef VEK_FORM_ACTION_MAKE

	for (QAction *action :
	     {actionAlwaysOnTop, actionLockPreview, actionScaleWindow, actionScaleCanvas,
	      actionScaleOutput, toggleListboxToolbars, toggleContextBar, toggleSourceIcons,
	      toggleStatusBar, lockDocks, toggleScenes, toggleSources, toggleMixer,
	      toggleTransitions, toggleControls, toggleStats, actionFullscreenInterface})
		action->setCheckable(true);
	/* The bars show until a saved choice hides them; checked before any
	 * connection, so nothing is saved for it. */
	toggleListboxToolbars->setChecked(true);
	toggleStatusBar->setChecked(true);
	// Added to the window itself, so the shortcuts the constructor gives these two have a widget
	// to act from without depending on a menu.
	window->addAction(actionMainUndo);
	window->addAction(actionMainRedo);
}

// The status bar is only made and placed here. The window's constructor calls Attach on it once
// the outputs and the system tray it reports on are there.
void Ui::VEKBasic::BuildStatusBar(::VEKBasic *window)
{
	statusbar = new VEKBasicStatusBar(window);
	statusbar->setObjectName("statusbar");
	window->setStatusBar(statusbar);
}

// Both tables are walked without a null test, so each listed action must be alive. VEKInit later
// deletes actionUploadLastCrashLog and actionShowMacPermissions and nulls their pointers, so a
// call after that would first need their rows skipped.
void Ui::VEKBasic::retranslateUi(QMainWindow *)
{
	/* Every form action, menus and tool bars alike; the scaling entries
	 * get their sizes from the preview menus later. */
	const struct {
		QAction *action;
		QString text;
	} texts[] = {
	    {actionShow_Recordings, QTStr("Basic.MainMenu.File.ShowRecordings")},
	    {actionRemux, QTStr("Basic.MainMenu.File.Remux")},
	    {action_Settings, QTStr("Basic.MainMenu.File.Settings")},
	    {actionShowSettingsFolder, QTStr("Basic.MainMenu.File.ShowSettingsFolder")},
	    {actionShowProfileFolder, QTStr("Basic.MainMenu.File.ShowProfileFolder")},
	    {actionAlwaysOnTop, QTStr("Basic.MainMenu.View.AlwaysOnTop")},
	    {actionE_xit, QTStr("Basic.MainMenu.File.Exit")},
	    {actionMainUndo, QTStr("Undo.Undo")},
	    {actionMainRedo, QTStr("Undo.Redo")},
	    {actionCopySource, QTStr("Copy")},
	    {actionPasteRef, QTStr("PasteReference")},
	    {actionPasteDup, QTStr("PasteDuplicate")},
	    {actionCopyFilters, QTStr("Copy.Filters")},
	    {actionPasteFilters, QTStr("Paste.Filters")},
	    {actionEditTransform, QTStr("Basic.MainMenu.Edit.Transform.EditTransform")},
	    {actionCopyTransform, QTStr("Basic.MainMenu.Edit.Transform.CopyTransform")},
	    {actionPasteTransform, QTStr("Basic.MainMenu.Edit.Transform.PasteTransform")},
	    {actionResetTransform, QTStr("Basic.MainMenu.Edit.Transform.ResetTransform")},
	    {actionRotate90CW, QTStr("Basic.MainMenu.Edit.Transform.Rotate90CW")},
	    {actionRotate90CCW, QTStr("Basic.MainMenu.Edit.Transform.Rotate90CCW")},
	    {actionRotate180, QTStr("Basic.MainMenu.Edit.Transform.Rotate180")},
	    {actionFlipHorizontal, QTStr("Basic.MainMenu.Edit.Transform.FlipHorizontal")},
	    {actionFlipVertical, QTStr("Basic.MainMenu.Edit.Transform.FlipVertical")},
	    {actionFitToScreen, QTStr("Basic.MainMenu.Edit.Transform.FitToScreen")},
	    {actionStretchToScreen, QTStr("Basic.MainMenu.Edit.Transform.StretchToScreen")},
	    {actionCenterToScreen, QTStr("Basic.MainMenu.Edit.Transform.CenterToScreen")},
	    {actionVerticalCenter, QTStr("Basic.MainMenu.Edit.Transform.VerticalCenter")},
	    {actionHorizontalCenter, QTStr("Basic.MainMenu.Edit.Transform.HorizontalCenter")},
	    {actionMoveUp, QTStr("Basic.MainMenu.Edit.Order.MoveUp")},
	    {actionMoveDown, QTStr("Basic.MainMenu.Edit.Order.MoveDown")},
	    {actionMoveToTop, QTStr("Basic.MainMenu.Edit.Order.MoveToTop")},
	    {actionMoveToBottom, QTStr("Basic.MainMenu.Edit.Order.MoveToBottom")},
	    {actionLockPreview, QTStr("Basic.MainMenu.Edit.LockPreview")},
	    {actionScaleWindow, QTStr("Basic.MainMenu.Edit.Scale.Window")},
	    {actionScaleCanvas, QTStr("Basic.MainMenu.Edit.Scale.Canvas")},
	    {actionScaleOutput, QTStr("Basic.MainMenu.Edit.Scale.Output")},
	    {actionAdvAudioProperties, QTStr("Basic.MainMenu.Edit.AdvAudio")},
	    {actionFullscreenInterface, QTStr("Basic.MainMenu.View.Fullscreen.Interface")},
	    {toggleListboxToolbars, QTStr("Basic.MainMenu.View.ListboxToolbars")},
	    {toggleContextBar, QTStr("Basic.MainMenu.View.ContextBar")},
	    {toggleSourceIcons, QTStr("Basic.MainMenu.View.SourceIcons")},
	    {toggleStatusBar, QTStr("Basic.MainMenu.View.StatusBar")},
	    {stats, QTStr("Basic.Stats")},
	    {multiviewProjectorWindowed, QTStr("MultiviewWindowed")},
	    {resetUI, QTStr("Basic.MainMenu.View.ResetUI")},
	    {resetDocks, QTStr("Basic.MainMenu.View.Docks.ResetDocks")},
	    {lockDocks, QTStr("Basic.MainMenu.View.Docks.LockDocks")},
	    {toggleScenes, QTStr("Basic.Main.Scenes")},
	    {toggleSources, QTStr("Basic.Main.Sources")},
	    {toggleMixer, QTStr("Mixer")},
	    {toggleTransitions, QTStr("Basic.SceneTransitions")},
	    {toggleControls, QTStr("Basic.Main.Controls")},
	    {toggleStats, QTStr("Basic.Stats")},
	    {actionNewProfile, QTStr("New")},
	    {actionDupProfile, QTStr("Duplicate")},
	    {actionRenameProfile, QTStr("Rename")},
	    {actionRemoveProfile, QTStr("Remove")},
	    {actionImportProfile, QTStr("Import")},
	    {actionExportProfile, QTStr("Export")},
	    {actionNewSceneCollection, QTStr("New")},
	    {actionDupSceneCollection, QTStr("Duplicate")},
	    {actionRenameSceneCollection, QTStr("Rename")},
	    {actionRemoveSceneCollection, QTStr("Remove")},
	    {actionImportSceneCollection, QTStr("Import")},
	    {actionExportSceneCollection, QTStr("Export")},
	    {autoConfigure, QTStr("Basic.AutoConfig")},
	    {actionShowMissingFiles, QTStr("MissingFiles")},
	    {actionHelpPortal, QTStr("Basic.MainMenu.Help.HelpPortal")},
	    {actionWebsite, QTStr("Basic.MainMenu.Help.Website")},
	    {actionDiscord, QTStr("Basic.MainMenu.Help.Discord")},
	    {actionShowLogs, QTStr("Basic.MainMenu.Help.Logs.ShowLogs")},
	    {actionUploadCurrentLog, QTStr("Basic.MainMenu.Help.Logs.UploadCurrentLog")},
	    {actionUploadLastLog, QTStr("Basic.MainMenu.Help.Logs.UploadLastLog")},
	    {actionViewCurrentLog, QTStr("Basic.MainMenu.Help.Logs.ViewCurrentLog")},
	    {actionShowCrashLogs, QTStr("Basic.MainMenu.Help.CrashLogs.ShowLogs")},
	    {actionUploadLastCrashLog, QTStr("Basic.MainMenu.Help.CrashLogs.UploadLastLog")},
	    {actionCheckForUpdates, QTStr("Basic.MainMenu.Help.CheckForUpdates")},
	    {actionRepair, QTStr("Basic.MainMenu.Help.Repair")},
	    {actionShowMacPermissions, QTStr("Basic.MainMenu.Help.Permissions")},
	    {actionShowAbout, QTStr("Basic.MainMenu.Help.About")},
	    {actionAddScene, QTStr("Add")},
	    {actionRemoveScene, QTStr("Remove")},
	    {actionSceneUp, QTStr("Basic.MainMenu.Edit.Order.MoveUp")},
	    {actionSceneDown, QTStr("Basic.MainMenu.Edit.Order.MoveDown")},
	    {actionAddSource, QTStr("Add")},
	    {actionRemoveSource, QTStr("Remove")},
	    {actionSourceProperties, QTStr("Properties")},
	    {actionSourceUp, QTStr("Basic.MainMenu.Edit.Order.MoveUp")},
	    {actionSourceDown, QTStr("Basic.MainMenu.Edit.Order.MoveDown")},
	    {actionInteract, QTStr("Interact")},
	    {actionMixerToolbarAdvAudio, QTStr("Basic.MainMenu.Edit.AdvAudio")},
	    {actionMixerToolbarMenu, QTStr("Basic.Main.MixerMenu")},
	};
	// setText also sets the tool tip of an action that has none of its own, which is what the
	// icon-only tool bar buttons rely on.
	for (const auto &t : texts)
		t.action->setText(t.text);

	/* The docks' tool bars show icons, their texts in the tool tips: the
	 * texts do not fit a dock of the default width. The theme id lets a
	 * theme draw its own. */
	const struct {
		QAction *action;
		// Matched by the theme's selectors on the tool bar button, not on the action; the window's
		// constructor copies it across.
		const char *themeID;
		// The leading colon makes this a path into the program's built-in Qt resources, not a file
		// on disk.
		const char *icon;
	} icons[] = {
	    {actionAddScene, "addIconSmall", ":/res/images/plus.svg"},
	    {actionRemoveScene, "removeIconSmall", ":/res/images/minus.svg"},
	    {actionSceneUp, "upArrowIconSmall", ":/res/images/up.svg"},
	    {actionSceneDown, "downArrowIconSmall", ":/res/images/down.svg"},
	    {actionAddSource, "addIconSmall", ":/res/images/plus.svg"},
	    {actionRemoveSource, "removeIconSmall", ":/res/images/minus.svg"},
	    {actionSourceProperties, "configIconSmall", ":/res/images/cogs.svg"},
	    {actionSourceUp, "upArrowIconSmall", ":/res/images/up.svg"},
	    {actionSourceDown, "downArrowIconSmall", ":/res/images/down.svg"},
	    {actionMixerToolbarAdvAudio, "configIconSmall", ":/res/images/cogs.svg"},
	    {actionMixerToolbarMenu, "menuIconSmall", ":/res/images/down.svg"},
	};
	for (const auto &i : icons) {
		i.action->setIcon(QIcon(i.icon));
		// The same action can also stand in a menu, where its text is enough.
		i.action->setIconVisibleInMenu(false);
		// QAction declares no such property, so this makes a dynamic one. The constructor finds it
		// through dynamicPropertyNames, which lists just that kind.
		i.action->setProperty("themeID", i.themeID);
	}
}
