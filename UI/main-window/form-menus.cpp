/* The menu bar of the main window's form, a builder per menu. */

#include "main-window/main-window-form.hpp"
#include "main-window/form-parts.hpp"
#include "main-window/main-window.hpp"
#include "vek-app.hpp"

using namespace FormParts;
using FormWindow = ::VEKBasic;

void Ui::VEKBasic::BuildFileMenu(FormWindow *window)
{
	menu_File = MakeMenu(menubar, "menu_File", QTStr("Basic.MainMenu.File"));
	menu_File->addActions({actionShow_Recordings, actionRemux});
	menu_File->addSeparator();
	menu_File->addActions({action_Settings, actionShowSettingsFolder, actionShowProfileFolder});
	menu_File->addSeparator();
	menu_File->addAction(actionE_xit);

	/* HelpActions::AttachMenus connects the others. Exit leaves through
	 * the window's own close handling, as its close button does. */
	QObject::connect(actionE_xit, &QAction::triggered, window, &QWidget::close);
}

void Ui::VEKBasic::BuildEditMenu(FormWindow *window)
{
	menuBasic_MainMenu_Edit =
	    MakeMenu(menubar, "menuBasic_MainMenu_Edit", QTStr("Basic.MainMenu.Edit"));
	transformMenu = MakeMenu(menuBasic_MainMenu_Edit, "transformMenu",
				 QTStr("Basic.MainMenu.Edit.Transform"));
	transformMenu->addActions(
	    {actionEditTransform, actionCopyTransform, actionPasteTransform, actionResetTransform});
	transformMenu->addSeparator();
	transformMenu->addActions({actionRotate90CW, actionRotate90CCW, actionRotate180});
	transformMenu->addSeparator();
	transformMenu->addActions({actionFlipHorizontal, actionFlipVertical});
	transformMenu->addSeparator();
	transformMenu->addActions({actionFitToScreen, actionStretchToScreen, actionCenterToScreen,
				   actionVerticalCenter, actionHorizontalCenter});
	orderMenu =
	    MakeMenu(menuBasic_MainMenu_Edit, "orderMenu", QTStr("Basic.MainMenu.Edit.Order"));
	orderMenu->addActions({actionMoveUp, actionMoveDown, actionMoveToTop, actionMoveToBottom});
	scalingMenu =
	    MakeMenu(menuBasic_MainMenu_Edit, "scalingMenu", QTStr("Basic.MainMenu.Edit.Scale"));
	scalingMenu->addActions({actionScaleWindow, actionScaleCanvas, actionScaleOutput});
	menuBasic_MainMenu_Edit->addActions({actionMainUndo, actionMainRedo});
	menuBasic_MainMenu_Edit->addSeparator();
	menuBasic_MainMenu_Edit->addActions({actionCopySource, actionPasteRef, actionPasteDup});
	menuBasic_MainMenu_Edit->addSeparator();
	menuBasic_MainMenu_Edit->addActions({actionCopyFilters, actionPasteFilters});
	menuBasic_MainMenu_Edit->addSeparator();
	menuBasic_MainMenu_Edit->addMenu(transformMenu);
	menuBasic_MainMenu_Edit->addMenu(orderMenu);
	menuBasic_MainMenu_Edit->addMenu(scalingMenu);
	menuBasic_MainMenu_Edit->addAction(actionLockPreview);
	menuBasic_MainMenu_Edit->addSeparator();
	menuBasic_MainMenu_Edit->addAction(actionAdvAudioProperties);

	window->Undo().attach_actions(actionMainUndo, actionMainRedo);
	ConnectActions<FormWindow>(window, {{actionMainUndo, &FormWindow::UndoLastEdit},
					    {actionMainRedo, &FormWindow::RedoLastEdit}});
	QObject::connect(actionAdvAudioProperties, &QAction::triggered, &window->Dialogs(),
			 &SourceDialogs::OpenAdvancedAudio);
	/* The scaling menu and the lock are wired to the preview area, the
	 * transform menu to the item transforms, the order entries to the
	 * sources dock, by the window; the clipboard's entries by
	 * ItemClipboard::AttachEditActions. */
}

void Ui::VEKBasic::BuildViewMenu(FormWindow *)
{
	viewMenu = MakeMenu(menubar, "viewMenu", QTStr("Basic.MainMenu.View"));
	menuDocks = MakeMenu(viewMenu, "menuDocks", QTStr("Basic.MainMenu.View.Docks"));
	menuDocks->addActions({resetDocks, lockDocks});
	menuDocks->addSeparator();
	menuDocks->addActions({toggleScenes, toggleSources, toggleMixer, toggleTransitions,
			       toggleControls, toggleStats});
	multiviewProjectorMenu =
	    MakeMenu(viewMenu, "multiviewProjectorMenu", QTStr("MultiviewProjector"));
	viewMenu->addAction(actionFullscreenInterface);
	viewMenu->addSeparator();
	viewMenu->addMenu(menuDocks);
	viewMenu->addActions(
	    {toggleListboxToolbars, toggleContextBar, toggleSourceIcons, toggleStatusBar});
	viewMenu->addSeparator();
	viewMenu->addMenu(multiviewProjectorMenu);
	viewMenu->addAction(multiviewProjectorWindowed);
	viewMenu->addSeparator();
	viewMenu->addActions({stats, resetUI});

	/* WindowLayout links the dock toggles to their docks and connects the
	 * docks' entries, full screen, always on top and the source icons and
	 * status bar toggles; the window hands the context bar its toggle and
	 * the list toolbars'. ProjectorMenus::AttachMultiviewMenu connects the
	 * windowed multiview. */
}

void Ui::VEKBasic::BuildListMenus(FormWindow *)
{
	profileMenu = MakeMenu(menubar, "profileMenu", QTStr("Basic.MainMenu.Profile"));
	profileMenu->addActions({actionNewProfile, actionDupProfile, actionRenameProfile,
				 actionRemoveProfile, actionImportProfile, actionExportProfile});
	sceneCollectionMenu =
	    MakeMenu(menubar, "sceneCollectionMenu", QTStr("Basic.MainMenu.SceneCollection"));
	sceneCollectionMenu->addActions({actionNewSceneCollection, actionDupSceneCollection,
					 actionRenameSceneCollection, actionRemoveSceneCollection,
					 actionImportSceneCollection, actionExportSceneCollection,
					 actionShowMissingFiles});
	menuTools = MakeMenu(menubar, "menuTools", QTStr("Basic.MainMenu.Tools"));
	menuTools->addAction(autoConfigure);

	/* ProfileManager::AttachMenu and CollectionManager::AttachMenu connect
	 * the profile and collection actions, HelpActions::AttachMenus the
	 * missing-files check and the wizard. */
}

void Ui::VEKBasic::BuildHelpMenu(FormWindow *)
{
	menuBasic_MainMenu_Help =
	    MakeMenu(menubar, "menuBasic_MainMenu_Help", QTStr("Basic.MainMenu.Help"));
	menuLogFiles =
	    MakeMenu(menuBasic_MainMenu_Help, "menuLogFiles", QTStr("Basic.MainMenu.Help.Logs"));
	menuLogFiles->addActions(
	    {actionShowLogs, actionUploadCurrentLog, actionUploadLastLog, actionViewCurrentLog});
	menuCrashLogs = MakeMenu(menuBasic_MainMenu_Help, "menuCrashLogs",
				 QTStr("Basic.MainMenu.Help.CrashLogs"));
	menuCrashLogs->addActions({actionShowCrashLogs, actionUploadLastCrashLog});
	menuBasic_MainMenu_Help->addActions({actionHelpPortal, actionWebsite, actionDiscord});
	menuBasic_MainMenu_Help->addSeparator();
	menuBasic_MainMenu_Help->addMenu(menuLogFiles);
	menuBasic_MainMenu_Help->addMenu(menuCrashLogs);
	menuBasic_MainMenu_Help->addSeparator();
	menuBasic_MainMenu_Help->addActions(
	    {actionCheckForUpdates, actionRepair, actionShowMacPermissions, actionShowAbout});

	/* HelpActions::AttachMenus connects the help actions. */
}
