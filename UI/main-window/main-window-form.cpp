#include "main-window/main-window-form.hpp"
#include "output/status-bar.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "vek-app.hpp"

#include <QMetaObject>

namespace
{

QAction *MakeAction(QMainWindow *window, const char *name)
{
	auto *action = new QAction(window);
	action->setObjectName(name);
	return action;
}

QPushButton *MakeButton(QWidget *parent, const char *name, const QString &text)
{
	auto *button = new QPushButton(text, parent);
	button->setObjectName(name);
	return button;
}

QMenu *MakeMenu(QWidget *parent, const char *name, const QString &title)
{
	auto *menu = new QMenu(title, parent);
	menu->setObjectName(name);
	return menu;
}

VEKDock *MakeDock(QMainWindow *window, const char *name, const QString &title, QWidget *content,
		  Qt::DockWidgetArea area)
{
	auto *dock = new VEKDock(title, window);
	dock->setObjectName(name);
	dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
			  QDockWidget::DockWidgetFloatable);
	dock->setWidget(content);
	window->addDockWidget(area, dock);
	return dock;
}

QToolBar *MakeToolbar(QWidget *parent, const char *name, std::initializer_list<QAction *> actions)
{
	auto *bar = new QToolBar(parent);
	bar->setObjectName(name);
	bar->setIconSize(QSize(16, 16));
	bar->setFloatable(false);
	bar->setMovable(false);
	for (QAction *action : actions)
		bar->addAction(action);
	return bar;
}

/* A list and its tool bar, one above the other. */
QWidget *ListPane(QWidget *list, QToolBar *bar)
{
	auto *pane = new QWidget;
	auto *layout = new QVBoxLayout(pane);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setSpacing(0);
	layout->addWidget(list);
	layout->addWidget(bar);
	return pane;
}

} // namespace

void Ui::VEKBasic::setupUi(QMainWindow *window)
{
	window->setObjectName("VEKBasic");
	window->resize(1100, 700);

#define VEK_FORM_ACTION_MAKE(name) name = MakeAction(window, #name);
	VEK_FORM_ACTIONS(VEK_FORM_ACTION_MAKE)
#undef VEK_FORM_ACTION_MAKE

	for (QAction *action :
	     {actionAlwaysOnTop, actionLockPreview, actionScaleWindow, actionScaleCanvas,
	      actionScaleOutput, toggleListboxToolbars, toggleContextBar, toggleSourceIcons,
	      toggleStatusBar, lockDocks, toggleScenes, toggleSources, toggleMixer,
	      toggleTransitions, toggleControls, toggleStats, actionFullscreenInterface})
		action->setCheckable(true);
	/* The bars show until a saved choice hides them; checked before the
	 * by-name connections, so nothing is saved for it. */
	toggleListboxToolbars->setChecked(true);
	toggleStatusBar->setChecked(true);
	window->addAction(actionMainUndo);
	window->addAction(actionMainRedo);

	centralwidget = new QWidget(window);
	centralwidget->setObjectName("centralwidget");
	mainLayout = new QVBoxLayout(centralwidget);
	mainLayout->setObjectName("mainLayout");
	mainLayout->setContentsMargins(0, 0, 0, 0);
	mainLayout->setSpacing(0);

	previewLayout = new QHBoxLayout;
	previewLayout->setObjectName("previewLayout");
	previewTextLayout = new QVBoxLayout;
	previewTextLayout->setObjectName("previewTextLayout");
	previewLayout->addLayout(previewTextLayout);
	previewDisabledWidget = new QFrame(centralwidget);
	previewDisabledWidget->setObjectName("previewDisabledWidget");
	auto *disabledLayout = new QVBoxLayout(previewDisabledWidget);
	disabledLayout->addWidget(new QLabel(QTStr("Basic.Main.PreviewDisabled")));
	enablePreviewButton = MakeButton(previewDisabledWidget, "enablePreviewButton",
					 QTStr("Basic.Main.PreviewConextMenu.Enable"));
	disabledLayout->addWidget(enablePreviewButton);
	previewTextLayout->addWidget(previewDisabledWidget);
	previewLabel = new QLabel(centralwidget);
	previewLabel->setObjectName("previewLabel");
	previewLabel->setProperty("themeID", "previewProgramLabels");
	previewLabel->setVisible(false);
	previewTextLayout->addWidget(previewLabel);
	preview = new VEKBasicPreview(centralwidget);
	preview->setObjectName("preview");
	preview->setMinimumSize(32, 32);
	preview->setFocusPolicy(Qt::ClickFocus);
	preview->setContextMenuPolicy(Qt::CustomContextMenu);
	preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	previewTextLayout->addWidget(preview, 1);
	mainLayout->addLayout(previewLayout, 1);

	contextContainer = new QFrame(centralwidget);
	contextContainer->setObjectName("contextContainer");
	horizontalLayout9 = new QHBoxLayout(contextContainer);
	horizontalLayout9->setObjectName("horizontalLayout9");
	horizontalLayout9->setContentsMargins(6, 4, 6, 4);
	horizontalLayout9->setSpacing(6);
	contextSubContainer = new QFrame(contextContainer);
	contextSubContainer->setObjectName("contextSubContainer");
	auto *subLayout = new QHBoxLayout(contextSubContainer);
	subLayout->setContentsMargins(0, 0, 0, 0);
	contextSourceIcon = new QLabel(contextSubContainer);
	contextSourceIcon->setObjectName("contextSourceIcon");
	contextSourceIcon->setFixedSize(16, 16);
	contextSourceLabel = new QLabel(QTStr("ContextBar.NoSelectedSource"), contextSubContainer);
	contextSourceLabel->setObjectName("contextSourceLabel");
	contextSourceIconSpacer = new QLabel(contextSubContainer);
	contextSourceIconSpacer->setObjectName("contextSourceIconSpacer");
	auto makeLine = [](QWidget *parent, const char *name) {
		auto *line = new QFrame(parent);
		line->setObjectName(name);
		line->setFrameShape(QFrame::VLine);
		line->setFrameShadow(QFrame::Sunken);
		return line;
	};
	sourcePropertiesButton =
	    MakeButton(contextSubContainer, "sourcePropertiesButton", QTStr("Properties"));
	sourcePropertiesButton->setIcon(QIcon(":/res/images/cogs.svg"));
	sourceFiltersButton =
	    MakeButton(contextSubContainer, "sourceFiltersButton", QTStr("Filters"));
	sourceFiltersButton->setIcon(QIcon(":/res/images/filter.svg"));
	sourceInteractButton =
	    MakeButton(contextSubContainer, "sourceInteractButton", QTStr("Interact"));
	sourceInteractButton->setIcon(QIcon(":/res/images/interact.svg"));
	for (QPushButton *button :
	     {sourcePropertiesButton, sourceFiltersButton, sourceInteractButton})
		button->setProperty("themeID2", "contextBarButton");
	for (QWidget *w :
	     {(QWidget *)contextSourceIcon, (QWidget *)contextSourceLabel,
	      (QWidget *)contextSourceIconSpacer,
	      (QWidget *)makeLine(contextSubContainer, "line_3"), (QWidget *)sourcePropertiesButton,
	      (QWidget *)sourceFiltersButton, (QWidget *)sourceInteractButton,
	      (QWidget *)makeLine(contextSubContainer, "line")})
		subLayout->addWidget(w);
	/* By name: the interaction window may come from elsewhere. */
	for (auto [button, slot] :
	     {std::pair{sourcePropertiesButton, "on_actionSourceProperties_triggered"},
	      {sourceInteractButton, "on_actionInteract_triggered"}})
		QObject::connect(button, &QPushButton::clicked, window, [window, slot = slot] {
			QMetaObject::invokeMethod(window, slot);
		});
	emptySpace = new QFrame(contextContainer);
	emptySpace->setObjectName("emptySpace");
	emptySpace->setMinimumHeight(22);
	emptySpace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
	auto *toolbarLayout = new QHBoxLayout(emptySpace);
	toolbarLayout->setContentsMargins(0, 0, 0, 0);
	toolbarLayout->setSpacing(0);
	horizontalLayout9->addWidget(contextSubContainer);
	horizontalLayout9->addWidget(emptySpace);
	mainLayout->addWidget(contextContainer);
	window->setCentralWidget(centralwidget);

	/* Docks along the bottom, in the order the operator reads them. */
	scenes = new SceneTree;
	scenes->setObjectName("scenes");
	scenes->setFrameShape(QFrame::NoFrame);
	scenes->setFrameShadow(QFrame::Plain);
	scenes->setSpacing(0);
	scenes->setContextMenuPolicy(Qt::CustomContextMenu);
	scenes->setDragEnabled(true);
	scenes->setDragDropMode(QAbstractItemView::InternalMove);
	scenes->setDefaultDropAction(Qt::TargetMoveAction);
	scenes->setProperty("showDropIndicator", true);
	scenesToolbar =
	    MakeToolbar(nullptr, "scenesToolbar",
			{actionAddScene, actionRemoveScene, actionSceneUp, actionSceneDown});
	scenesDock = MakeDock(window, "scenesDock", QTStr("Basic.Main.Scenes"),
			      ListPane(scenes, scenesToolbar), Qt::BottomDockWidgetArea);

	sources = new SourceTree;
	sources->setObjectName("sources");
	sources->setSpacing(0);
	sources->setContextMenuPolicy(Qt::CustomContextMenu);
	sources->setFrameShape(QFrame::NoFrame);
	sources->setDragEnabled(true);
	sources->setDragDropMode(QAbstractItemView::InternalMove);
	sources->setDefaultDropAction(Qt::TargetMoveAction);
	sources->setSelectionMode(QAbstractItemView::ExtendedSelection);
	sources->setProperty("showDropIndicator", true);
	sourcesToolbar = MakeToolbar(nullptr, "sourcesToolbar",
				     {actionAddSource, actionRemoveSource, actionSourceProperties,
				      actionSourceUp, actionSourceDown});
	sourcesDock = MakeDock(window, "sourcesDock", QTStr("Basic.Main.Sources"),
			       ListPane(sources, sourcesToolbar), Qt::BottomDockWidgetArea);

	stackedMixerArea = new QStackedWidget;
	stackedMixerArea->setObjectName("stackedMixerArea");
	hMixerScrollArea = new QScrollArea;
	hMixerScrollArea->setObjectName("hMixerScrollArea");
	hMixerScrollArea->setWidgetResizable(true);
	hVolumeWidgets = new QWidget;
	hVolumeWidgets->setObjectName("hVolumeWidgets");
	hVolControlLayout = new QVBoxLayout(hVolumeWidgets);
	hVolControlLayout->setObjectName("hVolControlLayout");
	hVolControlLayout->addStretch();
	hMixerScrollArea->setWidget(hVolumeWidgets);
	vMixerScrollArea = new QScrollArea;
	vMixerScrollArea->setObjectName("vMixerScrollArea");
	vMixerScrollArea->setWidgetResizable(true);
	vVolumeWidgets = new QWidget;
	vVolumeWidgets->setObjectName("vVolumeWidgets");
	vVolControlLayout = new QHBoxLayout(vVolumeWidgets);
	vVolControlLayout->setObjectName("vVolControlLayout");
	vVolControlLayout->addStretch();
	vMixerScrollArea->setWidget(vVolumeWidgets);
	hMixerScrollArea->setContextMenuPolicy(Qt::CustomContextMenu);
	vMixerScrollArea->setContextMenuPolicy(Qt::CustomContextMenu);
	stackedMixerArea->addWidget(hMixerScrollArea);
	stackedMixerArea->addWidget(vMixerScrollArea);
	mixerToolbar = MakeToolbar(nullptr, "mixerToolbar",
				   {actionMixerToolbarAdvAudio, actionMixerToolbarMenu});
	mixerDock = MakeDock(window, "mixerDock", QTStr("Mixer"),
			     ListPane(stackedMixerArea, mixerToolbar), Qt::BottomDockWidgetArea);

	auto *transitionPane = new QWidget;
	auto *transitionLayout = new QVBoxLayout(transitionPane);
	auto *transitionRow = new QHBoxLayout;
	transitions = new QComboBox(transitionPane);
	transitions->setObjectName("transitions");
	transitionAdd = MakeButton(transitionPane, "transitionAdd", QTStr("Add"));
	transitionRemove = MakeButton(transitionPane, "transitionRemove", QTStr("Remove"));
	transitionProps = MakeButton(transitionPane, "transitionProps", QTStr("Properties"));
	transitionRow->addWidget(transitions, 1);
	transitionRow->addWidget(transitionAdd);
	transitionRow->addWidget(transitionRemove);
	transitionRow->addWidget(transitionProps);
	transitionLayout->addLayout(transitionRow);
	auto *durationRow = new QHBoxLayout;
	transitionDurationLabel = new QLabel(QTStr("Basic.TransitionDuration"), transitionPane);
	transitionDurationLabel->setObjectName("transitionDurationLabel");
	transitionDuration = new QSpinBox(transitionPane);
	transitionDuration->setObjectName("transitionDuration");
	transitionDuration->setRange(50, 20000);
	transitionDuration->setSingleStep(50);
	transitionDuration->setValue(300);
	transitionDuration->setSuffix(" ms");
	durationRow->addWidget(transitionDurationLabel);
	durationRow->addWidget(transitionDuration, 1);
	transitionLayout->addLayout(durationRow);
	transitionLayout->addStretch();
	transitionsDock = MakeDock(window, "transitionsDock", QTStr("Basic.SceneTransitions"),
				   transitionPane, Qt::BottomDockWidgetArea);

	/* buttonsVLayout holds the output controls that later get inserted
	 * (split buttons) around the recording row; the other buttons follow. */
	controlsWidget = new QWidget;
	controlsWidget->setObjectName("controlsWidget");
	QWidget *controlsPane = controlsWidget;
	auto *controlsLayout = new QVBoxLayout(controlsPane);
	buttonsVLayout = new QVBoxLayout;
	buttonsVLayout->setObjectName("buttonsVLayout");
	recordingLayout = new QHBoxLayout;
	recordingLayout->setObjectName("recordingLayout");
	recordButton = new RecordButton(QTStr("Basic.Main.StartRecording"), controlsPane);
	recordButton->setObjectName("recordButton");
	recordButton->setCheckable(true);
	recordingLayout->addWidget(recordButton);
	buttonsVLayout->addLayout(recordingLayout);
	streamButton = MakeButton(controlsPane, "streamButton", QTStr("Basic.Main.StartStreaming"));
	streamButton->setCheckable(true);
	broadcastButton =
	    MakeButton(controlsPane, "broadcastButton", QTStr("Basic.Main.SetupBroadcast"));
	modeSwitch =
	    MakeButton(controlsPane, "modeSwitch", QTStr("Basic.TogglePreviewProgramMode"));
	modeSwitch->setCheckable(true);
	settingsButton = MakeButton(controlsPane, "settingsButton", QTStr("Settings"));
	exitButton = MakeButton(controlsPane, "exitButton", QTStr("Exit"));
	controlsLayout->addWidget(streamButton);
	controlsLayout->addWidget(broadcastButton);
	controlsLayout->addLayout(buttonsVLayout);
	controlsLayout->addWidget(modeSwitch);
	controlsLayout->addWidget(settingsButton);
	controlsLayout->addWidget(exitButton);
	controlsLayout->addStretch();
	controlsDock = MakeDock(window, "controlsDock", QTStr("Basic.Main.Controls"), controlsPane,
				Qt::BottomDockWidgetArea);

	statusbar = new VEKBasicStatusBar(window);
	statusbar->setObjectName("statusbar");
	window->setStatusBar(statusbar);

	menubar = new QMenuBar(window);
	menubar->setObjectName("menubar");
	window->setMenuBar(menubar);

	menu_File = MakeMenu(menubar, "menu_File", QTStr("Basic.MainMenu.File"));
	menu_File->addActions({actionShow_Recordings, actionRemux});
	menu_File->addSeparator();
	menu_File->addActions({action_Settings, actionShowSettingsFolder, actionShowProfileFolder});
	menu_File->addSeparator();
	menu_File->addAction(actionE_xit);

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

	for (QMenu *menu : {menu_File, menuBasic_MainMenu_Edit, viewMenu, profileMenu,
			    sceneCollectionMenu, menuTools, menuBasic_MainMenu_Help})
		menubar->addMenu(menu);

	/* Both leave through the window's own close handling, as its close
	 * button does. */
	QObject::connect(exitButton, &QPushButton::clicked, window, &QWidget::close);
	QObject::connect(actionE_xit, &QAction::triggered, window, &QWidget::close);

	retranslateUi(window);
	QMetaObject::connectSlotsByName(window);
}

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
	    {actionShowTransitionProperties, QTStr("ShowTransition")},
	    {actionHideTransitionProperties, QTStr("HideTransition")},
	};
	for (const auto &t : texts)
		t.action->setText(t.text);
}
