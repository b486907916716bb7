/*
 * Gathers the pointers to the main window's widgets, menus and actions in one object, which the
 * window creates and reads as ui. They start null and are filled by setupUi, which runs the
 * private builders and then retranslateUi. The action members are generated from VEK_FORM_ACTIONS,
 * the list that also drives their creation, so declaration and creation stay in step. The form has
 * no destructor of its own and leaves the deletion of what it points to to Qt's parent and child
 * rule.
 */
#pragma once

/* The main window's form, built in code: every widget, layout, menu and
 * action that the window's operations and later work address by object
 * name. One builder per area makes its widgets and connects them to the
 * window's slots with typed connections. */

#include "main-window/scene-tree.hpp"
#include "main-window/source-tree.hpp"
#include "widgets/controls-buttons.hpp"
#include "dialogs/vek-dock.hpp"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

// The window class at global scope. Inside namespace Ui the plain name means the form below, so
// the window has to be written ::VEKBasic there.
class VEKBasic;
// A declaration is enough for the pointers held here; code that calls into these two classes
// includes their own headers.
class VEKBasicPreview;
class VEKBasicStatusBar;

namespace Ui
{
class VEKBasic
{
      public:
	QWidget *centralwidget = nullptr;
	QVBoxLayout *mainLayout = nullptr;
	QHBoxLayout *previewLayout = nullptr;
	QVBoxLayout *previewTextLayout = nullptr;
	// Hidden by the window's constructor and handed to the preview area together with the preview
	// itself.
	QFrame *previewDisabledWidget = nullptr;
	// A click goes to MainPreview::TogglePreview.
	QPushButton *enablePreviewButton = nullptr;
	VEKBasicPreview *preview = nullptr;
	QLabel *previewLabel = nullptr;
	// Shown or hidden at start-up from the saved ShowContextToolbars value. The window gives it a
	// separate style, so style changes to the window do not cover it.
	QFrame *contextContainer = nullptr;
	QHBoxLayout *horizontalLayout9 = nullptr;
	QFrame *contextSubContainer = nullptr;
	QLabel *contextSourceIcon = nullptr;
	QLabel *contextSourceIconSpacer = nullptr;
	QLabel *contextSourceLabel = nullptr;
	QFrame *emptySpace = nullptr;
	QPushButton *sourcePropertiesButton = nullptr;
	QPushButton *sourceFiltersButton = nullptr;
	QPushButton *sourceInteractButton = nullptr;

	VEKDock *scenesDock = nullptr;
	SceneTree *scenes = nullptr;
	QToolBar *scenesToolbar = nullptr;
	VEKDock *sourcesDock = nullptr;
	// Its selection decides the window's current scene item, which the preview's spacing helpers
	// follow. The window's destructor deletes its model ahead of the view.
	SourceTree *sources = nullptr;
	QToolBar *sourcesToolbar = nullptr;
	VEKDock *mixerDock = nullptr;
	QStackedWidget *stackedMixerArea = nullptr;
	QScrollArea *hMixerScrollArea = nullptr;
	QWidget *hVolumeWidgets = nullptr;
	QVBoxLayout *hVolControlLayout = nullptr;
	QScrollArea *vMixerScrollArea = nullptr;
	QWidget *vVolumeWidgets = nullptr;
	QHBoxLayout *vVolControlLayout = nullptr;
	QToolBar *mixerToolbar = nullptr;
	VEKDock *transitionsDock = nullptr;
	QComboBox *transitions = nullptr;
	QPushButton *transitionAdd = nullptr;
	QPushButton *transitionRemove = nullptr;
	QPushButton *transitionProps = nullptr;
	QLabel *transitionDurationLabel = nullptr;
	QSpinBox *transitionDuration = nullptr;
	VEKDock *controlsDock = nullptr;
	QWidget *controlsWidget = nullptr;
	QVBoxLayout *buttonsVLayout = nullptr;
	QPushButton *streamButton = nullptr;
	QPushButton *broadcastButton = nullptr;
	// Passed to OutputControls together with buttonsVLayout, so buttons can be added at run time,
	// after the form is built.
	QHBoxLayout *recordingLayout = nullptr;
	RecordButton *recordButton = nullptr;
	QPushButton *modeSwitch = nullptr;
	QPushButton *settingsButton = nullptr;
	QPushButton *exitButton = nullptr;
	VEKBasicStatusBar *statusbar = nullptr;

	QMenuBar *menubar = nullptr;
	QMenu *menu_File = nullptr;
	QMenu *menuBasic_MainMenu_Edit = nullptr;
	QMenu *transformMenu = nullptr;
	QMenu *orderMenu = nullptr;
	// Its entries are brought up to date each time it is about to show, through
	// MainPreview::UpdateScalingMenu.
	QMenu *scalingMenu = nullptr;
	QMenu *viewMenu = nullptr;
	QMenu *multiviewProjectorMenu = nullptr;
	// VEKInit inserts the custom browser docks entry here, in front of toggleScenes, so that
	// action marks the place.
	QMenu *menuDocks = nullptr;
	QMenu *profileMenu = nullptr;
	QMenu *sceneCollectionMenu = nullptr;
	QMenu *menuTools = nullptr;
	QMenu *menuBasic_MainMenu_Help = nullptr;
	QMenu *menuLogFiles = nullptr;
	QMenu *menuCrashLogs = nullptr;

// clang-format off
#define VEK_FORM_ACTIONS(X) \
	X(actionMainUndo) \
	X(actionMainRedo) \
	X(actionShow_Recordings) \
	X(actionRemux) \
	X(action_Settings) \
	X(actionShowSettingsFolder) \
	X(actionShowProfileFolder) \
	X(actionAlwaysOnTop) \
	X(actionE_xit) \
	X(actionCopySource) \
	X(actionPasteRef) \
	X(actionPasteDup) \
	X(actionCopyFilters) \
	X(actionPasteFilters) \
	X(actionCopyTransform) \
	X(actionPasteTransform) \
	X(actionEditTransform) \
	X(actionResetTransform) \
	X(actionRotate90CW) \
	X(actionRotate90CCW) \
	X(actionRotate180) \
	X(actionFlipHorizontal) \
	X(actionFlipVertical) \
	X(actionFitToScreen) \
	X(actionStretchToScreen) \
	X(actionCenterToScreen) \
	X(actionVerticalCenter) \
	X(actionHorizontalCenter) \
	X(actionMoveUp) \
	X(actionMoveDown) \
	X(actionMoveToTop) \
	X(actionMoveToBottom) \
	X(actionLockPreview) \
	X(actionScaleWindow) \
	X(actionScaleCanvas) \
	X(actionScaleOutput) \
	X(actionAdvAudioProperties) \
	X(actionFullscreenInterface) \
	X(toggleListboxToolbars) \
	X(toggleContextBar) \
	X(toggleSourceIcons) \
	X(toggleStatusBar) \
	X(stats) \
	X(multiviewProjectorWindowed) \
	X(resetUI) \
	X(resetDocks) \
	X(lockDocks) \
	X(toggleScenes) \
	X(toggleSources) \
	X(toggleMixer) \
	X(toggleTransitions) \
	X(toggleControls) \
	X(toggleStats) \
	X(actionNewProfile) \
	X(actionDupProfile) \
	X(actionRenameProfile) \
	X(actionRemoveProfile) \
	X(actionImportProfile) \
	X(actionExportProfile) \
	X(actionNewSceneCollection) \
	X(actionDupSceneCollection) \
	X(actionRenameSceneCollection) \
	X(actionRemoveSceneCollection) \
	X(actionImportSceneCollection) \
	X(actionExportSceneCollection) \
	X(autoConfigure) \
	X(actionShowMissingFiles) \
	X(actionHelpPortal) \
	X(actionWebsite) \
	X(actionDiscord) \
	X(actionShowLogs) \
	X(actionUploadCurrentLog) \
	X(actionUploadLastLog) \
	X(actionViewCurrentLog) \
	X(actionShowCrashLogs) \
	X(actionUploadLastCrashLog) \
	X(actionCheckForUpdates) \
	X(actionRepair) \
	X(actionShowMacPermissions) \
	X(actionShowAbout) \
	X(actionAddScene) \
	X(actionRemoveScene) \
	X(actionSceneUp) \
	X(actionSceneDown) \
	X(actionAddSource) \
	X(actionRemoveSource) \
	X(actionSourceProperties) \
	X(actionSourceUp) \
	X(actionSourceDown) \
	X(actionInteract) \
	X(actionMixerToolbarAdvAudio) \
	X(actionMixerToolbarMenu)
// clang-format on
#define VEK_FORM_ACTION_MEMBER(name) QAction *name = nullptr;
	// X(stats) becomes QAction *stats = nullptr. Code that uses actionUploadLastCrashLog or
	// actionShowMacPermissions after VEKInit must expect null, as both are deleted there.
	VEK_FORM_ACTIONS(VEK_FORM_ACTION_MEMBER)
#undef VEK_FORM_ACTION_MEMBER

	void setupUi(::VEKBasic *window);
	// The parameter is not used; the work goes through the action members.
	void retranslateUi(QMainWindow *window);

      private:
	// Has to be the first builder to run. It needs the window just as a parent and a holder of
	// actions, so the base class is enough.
	void BuildActions(QMainWindow *window);
	void BuildPreviewArea(::VEKBasic *window);
	void BuildContextBar(::VEKBasic *window);
	void BuildScenesDock(::VEKBasic *window);
	void BuildSourcesDock(::VEKBasic *window);
	void BuildMixerDock(::VEKBasic *window);
	void BuildTransitionsDock(::VEKBasic *window);
	void BuildControlsDock(::VEKBasic *window);
	// Leaves the bar without its data sources, which the window attaches later.
	void BuildStatusBar(::VEKBasic *window);
	void BuildFileMenu(::VEKBasic *window);
	void BuildEditMenu(::VEKBasic *window);
	void BuildViewMenu(::VEKBasic *window);
	void BuildListMenus(::VEKBasic *window);
	void BuildHelpMenu(::VEKBasic *window);
};
} // namespace Ui
