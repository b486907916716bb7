/* The mixer, transitions and controls docks of the main window's form. */

#include "main-window/main-window-form.hpp"
#include "main-window/form-parts.hpp"
#include "main-window/main-window.hpp"
#include "vek-app.hpp"

using namespace FormParts;

// Builds three docks, each from a pane of widgets that MakeDock wraps and places at the bottom of
// the window. The widgets are kept in the form's members, where other code reaches them, and carry
// object names equal to the member names. The mixer's tool bar takes its actions by value, so
// these must exist before BuildMixerDock runs, and the window's dialogs object must exist too,
// since a signal is connected to it.
void Ui::VEKBasic::BuildMixerDock(::VEKBasic *window)
{
	stackedMixerArea = new QStackedWidget;
	stackedMixerArea->setObjectName("stackedMixerArea");
	hMixerScrollArea = new QScrollArea;
	hMixerScrollArea->setObjectName("hMixerScrollArea");
	hMixerScrollArea->setWidgetResizable(true);
	hVolumeWidgets = new QWidget;
	hVolumeWidgets->setObjectName("hVolumeWidgets");
	hVolControlLayout = new QVBoxLayout(hVolumeWidgets);
	hVolControlLayout->setObjectName("hVolControlLayout");
	// The stretch fills the space the strips leave, so that they keep their own height instead of
	// spreading over the area.
	hVolControlLayout->addStretch();
	// The layout is installed before setWidget, as QScrollArea requires: a layout added afterwards
	// would leave the widget invisible unless it is shown by hand.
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
	// With this policy a right click emits customContextMenuRequested instead of opening a menu by
	// itself, so nothing appears until that signal is connected.
	hMixerScrollArea->setContextMenuPolicy(Qt::CustomContextMenu);
	vMixerScrollArea->setContextMenuPolicy(Qt::CustomContextMenu);
	// The order fixes the page numbers: the hMixerScrollArea page is 0 and shows first, the
	// vMixerScrollArea page is 1.
	stackedMixerArea->addWidget(hMixerScrollArea);
	stackedMixerArea->addWidget(vMixerScrollArea);
	mixerToolbar = MakeToolbar(nullptr, "mixerToolbar",
				   {actionMixerToolbarAdvAudio, actionMixerToolbarMenu});
	mixerDock = MakeDock(window, "mixerDock", QTStr("Mixer"),
			     ListPane(stackedMixerArea, mixerToolbar), Qt::BottomDockWidgetArea);

	/* The mixer's own menu and areas are wired to it by the window. */
	QObject::connect(actionMixerToolbarAdvAudio, &QAction::triggered, &window->Dialogs(),
			 &SourceDialogs::OpenAdvancedAudio);
}

// Two rows above a stretch: the list of transitions with its buttons, then the duration. The
// buttons and the duration box are not connected to anything here.
void Ui::VEKBasic::BuildTransitionsDock(::VEKBasic *window)
{
	auto *transitionPane = new QWidget;
	auto *transitionLayout = new QVBoxLayout(transitionPane);
	auto *transitionRow = new QHBoxLayout;
	transitions = new QComboBox(transitionPane);
	transitions->setObjectName("transitions");
	transitionAdd = MakeButton(transitionPane, "transitionAdd", QTStr("Add"));
	transitionRemove = MakeButton(transitionPane, "transitionRemove", QTStr("Remove"));
	transitionProps = MakeButton(transitionPane, "transitionProps", QTStr("Properties"));
	// The stretch factor of 1 gives the list the spare width, while the three buttons keep their
	// natural size.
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
	// The range must come before the value: a new spin box ends at 99 and would cut 300 down to
	// that. The arrows move by 50, but a typed value such as 325 is accepted.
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

	/* After the initial duration, which is no operator's change. */
}

void Ui::VEKBasic::BuildControlsDock(::VEKBasic *window)
{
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
	// The buttons get the pane as parent at once, because the layouts they are put into are not
	// yet attached to it.
	recordButton = new RecordButton(QTStr("Basic.Main.StartRecording"), controlsPane);
	recordButton->setObjectName("recordButton");
	recordButton->setCheckable(true);
	recordingLayout->addWidget(recordButton);
	buttonsVLayout->addLayout(recordingLayout);
	streamButton = MakeButton(controlsPane, "streamButton", QTStr("Basic.Main.StartStreaming"));
	streamButton->setCheckable(true);
	broadcastButton =
	    MakeButton(controlsPane, "broadcastButton", QTStr("Basic.Main.SetupBroadcast"));
	// Hidden explicitly, so showing the dock does not reveal it; it appears only after a call that
	// makes it visible.
	broadcastButton->setVisible(false);
	modeSwitch =
	    MakeButton(controlsPane, "modeSwitch", QTStr("Basic.TogglePreviewProgramMode"));
	// Checkable, so the button can show whether the mode is on. The connection below uses clicked,
	// which setChecked does not emit, so code can update the mark without running the handler.
	modeSwitch->setCheckable(true);
	settingsButton = MakeButton(controlsPane, "settingsButton", QTStr("Settings"));
	exitButton = MakeButton(controlsPane, "exitButton", QTStr("Exit"));
	// These calls, not the order of creation, decide the places on screen: streamButton comes
	// above the recording row although it is made after it.
	controlsLayout->addWidget(streamButton);
	controlsLayout->addWidget(broadcastButton);
	controlsLayout->addLayout(buttonsVLayout);
	controlsLayout->addWidget(modeSwitch);
	controlsLayout->addWidget(settingsButton);
	controlsLayout->addWidget(exitButton);
	// Keeps the buttons together at the top when the dock is taller than they need.
	controlsLayout->addStretch();
	controlsDock = MakeDock(window, "controlsDock", QTStr("Basic.Main.Controls"), controlsPane,
				Qt::BottomDockWidgetArea);

	/* The help actions connect the settings button. */
	QObject::connect(modeSwitch, &QPushButton::clicked, window,
			 &::VEKBasic::on_modeSwitch_clicked);
	/* It leaves through the window's own close handling, as its close
	 * button does. */
	QObject::connect(exitButton, &QPushButton::clicked, window, &QWidget::close);
}
