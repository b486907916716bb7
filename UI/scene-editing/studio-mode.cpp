/* Studio mode: the preview shows the scene being prepared, a second display
 * shows the program, and the transition button sends one to the other. UI
 * thread only, except RenderProgram (graphics thread). */

#include "scene-editing/studio-mode.hpp"
#include "scene-editing/main-preview.hpp"
#include "scene-editing/quick-transitions.hpp"
#include "scene-editing/transitions-dock.hpp"
#include "widgets/qt-display.hpp"
#include "widgets/slider-ignorewheel.hpp"
#include "vek-app.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolTip>

#include <cmath>
#include <mutex>

// Turns studio mode on and off and keeps the program's side of it: panel, display, picture
// placement and labels. SetPreviewProgramMode flips the mode flag first, then builds or tears down
// the widgets. While the mode is on, lastScene and programScene name the collection's own scenes,
// though a private duplicate may be what is on the program. The two threads meet at
// programPlacement: ResizeProgram writes it under a mutex and RenderProgram draws from a copy. The
// widgets sit in QPointers that turn null with them, so code that can run in either mode checks
// them first.
StudioMode::StudioMode(Window *window_, TransitionsDock &transitions_, QuickTransitions &quick_,
		       MainPreview &preview_, QWidget *parent_, const Widgets &widgets)
    : window(window_), transitions(transitions_), quick(quick_), mainPreview(preview_),
      parent(parent_), ui(widgets)
{
}

StudioMode::~StudioMode()
{
	// The draw callback was registered with this as its data; left in place, the graphics thread
	// could call RenderProgram on a destroyed object.
	StopRenderingProgram();
}

void StudioMode::StopRenderingProgram()
{
	// Outside studio mode there is no program view, and a view whose display is not created yet
	// has no callback to remove.
	if (program && program->GetDisplay())
		vek_display_remove_draw_callback(program->GetDisplay(), RenderProgram, this);
}

void StudioMode::SetPreviewProgramMode(bool enabled)
{
	// Entering twice would build a second panel and raise the scene's showing count again, so a
	// request for the present state ends here.
	if (enabled == previewProgramMode)
		return;
	ui.modeSwitch->setChecked(enabled);
	// Set before the branch below: TransitionToScene reads it, and on the way out it must already
	// be false for the scene itself, not a duplicate, to go to the program.
	previewProgramMode.exchange(enabled);
	/* the T-bar comes and goes with it */
	window->PublishStudioState();

	if (enabled)
		EnterStudioMode();
	else
		LeaveStudioMode();

	// Comes after the widgets are made or deleted, as it also shows or hides the labels and fills
	// in the scene names.
	ApplyPreviewLayout();
	window->UpdateTitleBar();
}

void StudioMode::EnterStudioMode()
{
	// Studio mode needs the preview even if it was switched off; LeaveStudioMode switches it off
	// again by the same test.
	if (!mainPreview.PreviewShown())
		mainPreview.EnablePreviewDisplay(true);
	CreateProgramDisplay();
	CreateProgramOptions();

	// The program starts on the scene already selected, so preview and program begin alike. With
	// duplication on, the program gets a private copy, and later edits of the scene's items in the
	// preview do not reach it.
	VEKScene current = window->GetCurrentScene();
	VEKScene shown = current;
	if (sceneDuplicationMode && current)
		shown = VEKScene(
		    vek_scene_duplicate(current, vek_source_get_name(vek_scene_get_source(current)),
					editPropertiesMode ? VEK_SCENE_DUP_PRIVATE_COPY
							   : VEK_SCENE_DUP_PRIVATE_REFS),
		    VEKTakeRef());
	VEKSource transition(vek_get_output_source(0), VEKTakeRef());
	// Set without animation: the picture is the same, only its source may change to the duplicate.
	vek_transition_set(transition, vek_scene_get_source(shown));

	if (current) {
		vek_source_t *source = vek_scene_get_source(current);
		// This count belongs to lastScene: ShowScene hands it on when the preview changes and
		// LeaveStudioMode gives it back.
		vek_source_inc_showing(source);
		lastScene = VEKWeakSource(vek_source_get_weak_source(source), VEKTakeRef());
		// Names the original even if a duplicate is showing, so comparisons and labels work with
		// the scene of the collection.
		programScene = lastScene;
	}
	// Needs the panel from CreateProgramOptions, which holds the presets' buttons.
	quick.RefreshQuickTransitions();

	programLabel = new QLabel(QTStr("StudioMode.ProgramSceneLabel"), parent);
	programLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
	programLabel->setProperty("themeID", "previewProgramLabels");

	programWidget = new QWidget();
	programLayout = new QVBoxLayout();
	programLayout->setContentsMargins(0, 0, 0, 0);
	programLayout->setSpacing(0);
	programLayout->addWidget(programLabel);
	programLayout->addWidget(program);
	programWidget->setLayout(programLayout);

	// Adding them to the layout makes them children of the window's widgets; LeaveStudioMode still
	// deletes them by hand, as the window outlives the mode.
	ui.previewLayout->addWidget(programOptions);
	ui.previewLayout->addWidget(programWidget);
	ui.previewLayout->setAlignment(programOptions, Qt::AlignCenter);

	window->FrontendEvent(VEK_FRONTEND_EVENT_STUDIO_MODE_ENABLED);
	blog(LOG_INFO, "Switched to Preview/Program mode");
	blog(LOG_INFO, "------------------------------------------------");
}

void StudioMode::LeaveStudioMode()
{
	// Read before programScene is cleared below. The scene on the program becomes the selected
	// one; if it no longer exists, the selected scene goes to the program instead.
	VEKSource prog = GetProgramSource();
	if (prog)
		window->SelectScene(prog, true);
	else
		prog = VEKSource(vek_scene_get_source(window->GetCurrentScene()));
	// Forced, so it cuts at once and replaces any duplicate with the scene itself.
	TransitionToScene(prog, true);

	if (program)
		vek_display_remove_draw_callback(program->GetDisplay(), RenderProgram, this);
	// Takes its children along, among them the transition button, the T-bar and the preset
	// buttons; their QPointers become null.
	delete programOptions.data();
	delete program.data();
	delete programLabel.data();
	delete programWidget.data();

	// Gives back the count taken on entry or by ShowScene. With the mode flag off ShowScene no
	// longer moves lastScene, so it still names the scene that holds the count.
	VEKSource last(vek_weak_source_get_source(lastScene), VEKTakeRef());
	if (last)
		vek_source_dec_showing(last);
	lastScene = VEKWeakSource();
	programScene = VEKWeakSource();
	swapScene = VEKWeakSource();
	lastProgramScene = VEKSource();

	if (!mainPreview.PreviewShown())
		mainPreview.EnablePreviewDisplay(false);
	transitions.EnableList(true);
	tBarActive = false;

	window->FrontendEvent(VEK_FRONTEND_EVENT_STUDIO_MODE_DISABLED);
	blog(LOG_INFO, "Switched to regular Preview mode");
	blog(LOG_INFO, "------------------------------------------------");
}

void StudioMode::CreateProgramDisplay()
{
	program = new VEKQTDisplay();
	program->setContextMenuPolicy(Qt::CustomContextMenu);
	connect(program.data(), &QWidget::customContextMenuRequested, this,
		[this] { window->ShowProgramViewMenu(); });

	auto resize = [this]() {
		vek_video_info ovi;
		if (vek_get_video_info(&ovi))
			ResizeProgram(ovi.base_width, ovi.base_height);
	};
	connect(program.data(), &VEKQTDisplay::DisplayResized, this, resize);
	// Drawing is hooked up only once the display exists, and the placement is worked out right
	// away rather than at the next resize.
	connect(program.data(), &VEKQTDisplay::DisplayCreated, this, [this, resize]() {
		vek_display_add_draw_callback(program->GetDisplay(), RenderProgram, this);
		resize();
	});
	program->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void StudioMode::DestroyProgramDisplay()
{
	if (!program)
		return;
	// The callback goes before the display it is registered on. The widget itself stays until
	// studio mode ends.
	vek_display_remove_draw_callback(program->GetDisplay(), RenderProgram, this);
	program->DestroyDisplay();
}

void StudioMode::CreateProgramOptions()
{
	programOptions = new QWidget();
	auto *layout = new QVBoxLayout();
	layout->setSpacing(4);

	auto *configTransitions = new QPushButton();
	configTransitions->setProperty("themeID", "menuIconSmall");
	transitionButton = new QPushButton(QTStr("Transition"));
	transitionButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
	auto *transitionRow = new QHBoxLayout();
	transitionRow->setSpacing(2);
	transitionRow->addWidget(transitionButton);
	transitionRow->addWidget(configTransitions);

	auto *quickLabel = new QLabel(QTStr("QuickTransitions"));
	quickLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
	auto *addQuick = new QPushButton();
	addQuick->setProperty("themeID", "addIconSmall");
	auto *quickRow = new QHBoxLayout();
	quickRow->setSpacing(2);
	quickRow->addWidget(quickLabel);
	quickRow->addWidget(addQuick);

	/* Guarded: the slider dies with the panel when studio mode ends. */
	tBar = new SliderIgnoreScroll(Qt::Horizontal);
	// 1024 positions, 0 to 1023.
	tBar->setMinimum(0);
	tBar->setMaximum(1023);
	tBar->setProperty("themeID", "tBarSlider");

	// The stretches above and below keep the controls together in the middle of the panel's
	// height.
	layout->addStretch(0);
	layout->addLayout(transitionRow);
	layout->addLayout(quickRow);
	layout->addWidget(tBar);
	layout->addStretch(0);
	programOptions->setLayout(layout);

	connect(transitionButton.data(), &QAbstractButton::clicked, this,
		&StudioMode::TransitionClicked);
	connect(addQuick, &QAbstractButton::clicked, this, [this]() {
		// A null preset asks for the menu that adds one. The menu is ours, so it is deleted once
		// exec returns.
		QMenu *menu = quick.CreateQuickTransitionMenu(parent, nullptr);
		menu->exec(QCursor::pos());
		delete menu;
	});
	connect(configTransitions, &QAbstractButton::clicked, this,
		&StudioMode::ShowProgramModesMenu);
	// sliderMoved comes only from dragging, while valueChanged also comes from keys and from
	// setValue in code, hence separate handlers.
	connect(tBar.data(), &QSlider::sliderMoved, this, &StudioMode::TBarChanged);
	connect(tBar.data(), &QSlider::valueChanged, this, &StudioMode::TBarValueChanged);
	connect(tBar.data(), &QSlider::sliderReleased, this, &StudioMode::TBarReleased);
}

void StudioMode::ShowProgramModesMenu()
{
	QMenu menu(parent);
	auto add = [&](const char *text, const char *tip, bool checked, bool enabled, auto toggle) {
		QAction *action = menu.addAction(QTStr(text));
		action->setToolTip(QTStr(tip));
		action->setCheckable(true);
		action->setChecked(checked);
		action->setEnabled(enabled);
		connect(action, &QAction::triggered, this, toggle);
		// QMenu does not show its actions' tooltips by default, so they are put up by hand on
		// hover.
		connect(action, &QAction::hovered, &menu, [action, &menu]() {
			QToolTip::showText(QCursor::pos(), action->toolTip(), &menu,
					   menu.actionGeometry(action));
		});
	};
	// Cuts the program to its own scene again, so a changed duplication choice shows at once.
	// Callers flip their flag first, because TransitionToScene reads it as it makes the duplicate.
	auto resend = [this]() {
		VEKSource prog = GetProgramSource();
		if (prog)
			TransitionToScene(prog, true);
	};
	add("QuickTransitions.DuplicateScene", "QuickTransitions.DuplicateSceneTT",
	    sceneDuplicationMode, true, [this, resend]() {
		    sceneDuplicationMode = !sceneDuplicationMode;
		    resend();
	    });
	// Enabled only with duplication on, as it merely picks the kind of duplicate: full copies or
	// references to the same sources.
	add("QuickTransitions.EditProperties", "QuickTransitions.EditPropertiesTT",
	    editPropertiesMode, sceneDuplicationMode, [this, resend]() {
		    editPropertiesMode = !editPropertiesMode;
		    resend();
	    });
	// Nothing to send again: the flag is read when a transition is requested and when it stops.
	add("QuickTransitions.SwapScenes", "QuickTransitions.SwapScenesTT", swapScenesMode, true,
	    [this]() { swapScenesMode = !swapScenesMode; });
	menu.exec(QCursor::pos());
}

PreviewPlacement StudioMode::FitProgram(uint32_t cx, uint32_t cy, int viewCX, int viewCY)
{
	// Takes the 10-pixel border off both sides; the offsets below add it back once.
	const int targetCX = viewCX - 20;
	const int targetCY = viewCY - 20;
	const double baseAspect = double(cx) / double(cy);
	const double targetAspect = double(targetCX) / double(targetCY);
	PreviewPlacement fit;
	int fittedCX, fittedCY;
	// A view wider than the canvas is limited by its height. A 1280x1024 canvas in a 1044x532 view
	// has 1024x512 to fill: 2.0 > 1.25, so scale is 512/1024 = 0.5, the picture 640x512, x = 512 -
	// 320 + 10 = 202 and y = 10.
	if (targetAspect > baseAspect) {
		fit.scale = float(targetCY) / float(cy);
		fittedCX = int(double(targetCY) * baseAspect);
		fittedCY = targetCY;
	} else {
		// Otherwise the width limits. The same canvas in a 660x1044 view has 640x1024: scale
		// 640/1280 = 0.5, picture 640x512, x = 10 and y = 512 - 256 + 10 = 266.
		fit.scale = float(targetCX) / float(cx);
		fittedCX = targetCX;
		fittedCY = int(double(targetCX) / baseAspect);
	}
	fit.x = targetCX / 2 - fittedCX / 2 + 10;
	fit.y = targetCY / 2 - fittedCY / 2 + 10;
	return fit;
}

void StudioMode::ResizeProgram(uint32_t cx, uint32_t cy)
{
	// A zero canvas side would spoil the divisions in FitProgram.
	if (!program || !cx || !cy)
		return;
	// Qt sizes are logical and the viewport is in device pixels: a width of 1000 at a ratio of
	// 1.25 becomes 1250.
	const qreal ratio = program->devicePixelRatioF();
	auto device = [ratio](int logical) { return (int)std::lround(logical * ratio); };
	PreviewPlacement fit =
	    FitProgram(cx, cy, device(program->width()), device(program->height()));
	// Locked only for the store, so the graphics thread waits no longer than a copy takes.
	std::lock_guard<std::mutex> lock(programPlacementMutex);
	programPlacement = fit;
}

PreviewPlacement StudioMode::GetProgramPlacement() const
{
	std::lock_guard<std::mutex> lock(programPlacementMutex);
	return programPlacement;
}

void StudioMode::RenderProgram(void *data, uint32_t, uint32_t)
{
	auto *studio = static_cast<StudioMode *>(data);
	vek_video_info ovi;
	if (!vek_get_video_info(&ovi))
		return;
	/* One copy: the UI thread may place the picture anew meanwhile. */
	const PreviewPlacement where = studio->GetProgramPlacement();
	// The viewport is the canvas scaled: 1280x1024 at 0.5 gives 640x512. The projection stays in
	// canvas units, so the texture fills it exactly.
	const int programCX = int(ovi.base_width * where.scale);
	const int programCY = int(ovi.base_height * where.scale);

	gs_viewport_push();
	gs_projection_push();
	gs_ortho(0.0f, float(ovi.base_width), 0.0f, float(ovi.base_height), -100.0f, 100.0f);
	gs_set_viewport(where.x, where.y, programCX, programCY);
	vek_render_main_texture_src_color_only();
	gs_load_vertexbuffer(nullptr);
	gs_projection_pop();
	gs_viewport_pop();
}

void StudioMode::UpdatePreviewProgramIndicators()
{
	const bool show = previewProgramMode &&
			  config_get_bool(App()->GlobalConfig(), "BasicWindow", "StudioModeLabels");
	ui.previewLabel->setVisible(show);
	// Null outside studio mode, when ApplyPreviewLayout still comes here to hide the preview
	// label.
	if (programLabel)
		programLabel->setVisible(show);
	if (!show)
		return;

	VEKScene current = window->GetCurrentScene();
	QString preview = QTStr("StudioMode.PreviewSceneName")
			      .arg(QT_UTF8(vek_source_get_name(vek_scene_get_source(current))));
	VEKSource prog = GetProgramSource();
	QString programText =
	    QTStr("StudioMode.ProgramSceneName").arg(QT_UTF8(vek_source_get_name(prog)));
	// Text is set only when it differs, which spares the label a needless update.
	if (ui.previewLabel->text() != preview)
		ui.previewLabel->setText(preview);
	if (programLabel && programLabel->text() != programText)
		programLabel->setText(programText);
}

void StudioMode::ApplyPreviewLayout()
{
	const bool portrait =
	    config_get_bool(App()->GlobalConfig(), "BasicWindow", "StudioPortraitLayout");
	// The program view was added last, so portrait puts it on top, with the panel beneath it and
	// the preview at the bottom.
	ui.previewLayout->setDirection(portrait ? QBoxLayout::BottomToTop
						: QBoxLayout::LeftToRight);
	UpdatePreviewProgramIndicators();
}

VEKSource StudioMode::GetProgramSource() const
{
	// programScene is weak and does not keep the scene alive; the result is null if none is named
	// or the scene is gone.
	return VEKSource(vek_weak_source_get_source(programScene), VEKTakeRef());
}

void StudioMode::SetProgramScene(VEKSource scene)
{
	// A null scene clears the name.
	programScene =
	    VEKWeakSource(scene ? vek_source_get_weak_source(scene) : nullptr, VEKTakeRef());
}

void StudioMode::ClearScenes()
{
	lastScene = VEKWeakSource();
	swapScene = VEKWeakSource();
	programScene = VEKWeakSource();
	// The one strong reference of the four: kept after a fade to black, it would hold a scene of
	// the old collection.
	lastProgramScene = VEKSource();
}

QWidget *StudioMode::ProgramOptions() const
{
	return programOptions;
}

VEKQTDisplay *StudioMode::ProgramView() const
{
	return program;
}

QLabel *StudioMode::ProgramLabel() const
{
	return programLabel;
}

QPushButton *StudioMode::TransitionButton() const
{
	return transitionButton;
}

QSlider *StudioMode::TBar() const
{
	return tBar;
}
