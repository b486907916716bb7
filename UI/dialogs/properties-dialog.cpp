/*
 * Edits one source's settings in a property view while a preview draws the result. The view is
 * given the source's own settings object, and a separate copy taken at opening is what Cancel and
 * Discard go back to and what the undo step starts from. Handlers for core signals pass their work
 * to the UI thread, while the paint functions read the source handles from the graphics thread, so
 * the paint callbacks must be gone before those handles are released. Closing by button, window
 * frame or Escape runs through closeEvent or reject, which ask about unsaved edits unless
 * okPressed is set.
 */
#include "dialogs/properties-dialog.hpp"
#include "main-window/program-context.hpp"
#include "scene-editing/context-bar.hpp"
#include "scene-editing/transitions-dock.hpp"
#include "widgets/undo-stack.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"
#include "widgets/properties-view.hpp"
#include "widgets/qt-display.hpp"

#include "ui_VEKBasicProperties.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QWindow>

#include <graphics/graphics.h>

#include <algorithm>
#include <string>

namespace
{

// The cast relies on the constructor giving the view a source as its object; the same holds for
// UpdateSource.
vek_properties_t *SourceSheet(void *obj)
{
	return vek_source_properties(static_cast<vek_source_t *>(obj));
}

void UpdateSource(void *obj, vek_data_t *settings)
{
	vek_source_update(static_cast<vek_source_t *>(obj), settings);
}

constexpr uint32_t sampleColourA = 0xffb26f52;
constexpr uint32_t sampleColourB = 0xff6fb252;

/* The private label of a sample scene, named after its text. */
VEKSource MakePreviewLabel(const char *text, int size)
{
	VEKData font(vek_data_create(), VEKTakeRef());
	vek_data_set_string(font, "face", "Arial");
	vek_data_set_int(font, "flags", 1);
	// The scene height serves as font size up to 300: a height of 200 gives 200, one of 1080 gives
	// 300.
	vek_data_set_int(font, "size", std::min(size, 300));

	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_obj(settings, "font", font);
	vek_data_set_string(settings, "text", (std::string(" ") + text + " ").c_str());
	vek_data_set_bool(settings, "outline", false);
	return VEKSource(vek_source_create_private("text_gdiplus", text, settings), VEKTakeRef());
}

// The scene must already have its size, since the background and the label's bounds are both
// measured from its source. The background goes in before the label so that the text is drawn over
// it.
void FillPreviewScene(vek_scene_t *scene, const char *text, uint32_t colour)
{
	vek_source_t *sceneSource = vek_scene_get_source(scene);
	uint32_t cx = vek_source_get_width(sceneSource);
	uint32_t cy = vek_source_get_height(sceneSource);

	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_int(settings, "width", cx);
	vek_data_set_int(settings, "height", cy);
	vek_data_set_int(settings, "color", colour);
	VEKSource background(vek_source_create_private("color_source", "background", settings),
			     VEKTakeRef());
	if (background)
		vek_scene_add(scene, background);

	/* Without the text module the colour alone tells the scenes apart. */
	VEKSource label = MakePreviewLabel(text, (int)cy);
	if (!label)
		return;
	vek_sceneitem_t *item = vek_scene_add(scene, label);
	// Bounds as large as the scene scale the label to fit inside it with its proportions kept, so
	// the capped font size does not limit how large the letter appears.
	vec2 bounds = {(float)cx, (float)cy};
	vek_sceneitem_set_bounds(item, &bounds);
	vek_sceneitem_set_bounds_type(item, VEK_BOUNDS_SCALE_INNER);
}

/* Fits the content into cx x cy as projectors do, and renders it there. */
void RenderFitted(vek_source_t *source, uint32_t cx, uint32_t cy, bool linear)
{
	// A source without a size yet counts as 1 x 1, which keeps the divisions below away from zero.
	uint32_t width = std::max(vek_source_get_width(source), 1u);
	uint32_t height = std::max(vek_source_get_height(source), 1u);

	double windowAspect = double(cx) / double(cy);
	double contentAspect = double(width) / double(height);
	float scale;
	int fittedWidth, fittedHeight;
	// The tighter dimension sets the scale and the other is centred. Content of 1600 x 800 (aspect
	// 2) in a window of 800 x 600 (aspect 1.33) takes the else branch: scale 0.5, fitted size 800
	// x 400, x = 0 and y = 300 - 200 = 100.
	if (windowAspect > contentAspect) {
		scale = float(cy) / float(height);
		fittedWidth = int(double(cy) * contentAspect);
		fittedHeight = int(cy);
	} else {
		scale = float(cx) / float(width);
		fittedWidth = int(cx);
		fittedHeight = int(double(cx) / contentAspect);
	}
	int x = int(cx) / 2 - fittedWidth / 2;
	int y = int(cy) / 2 - fittedHeight / 2;

	gs_viewport_push();
	gs_projection_push();
	bool previous = false;
	if (linear)
		previous = gs_set_linear_srgb(true);
	// The projection spans the source in its own pixels and the viewport does the scaling, so the
	// source renders as if at full size.
	gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
	gs_set_viewport(x, y, int(float(width) * scale), int(float(height) * scale));
	vek_source_video_render(source);
	// The former mode is put back because it is shared graphics state that later drawing would
	// otherwise inherit.
	if (linear)
		gs_set_linear_srgb(previous);
	gs_projection_pop();
	gs_viewport_pop();
}

/* The settings as their JSON text. */
std::string SettingsJson(vek_data_t *settings)
{
	const char *json = vek_data_get_json(settings);
	return json ? json : "";
}

// Serves undo and redo alike; only the JSON passed in differs. The source is looked up by the name
// stored in that JSON, not held by a handle, so the undo entry does not keep it alive. When the
// name finds nothing the settings step is skipped, but the scene switch still runs.
void RestorePropertiesState(ProgramContext &context, const std::string &sceneName,
			    const std::string &data)
{
	VEKData settings(vek_data_create_from_json(data.c_str()), VEKTakeRef());
	if (settings) {
		VEKSource source(
		    vek_get_source_by_name(vek_data_get_string(settings, "undo_sname")),
		    VEKTakeRef());
		if (source) {
			vek_source_reset_settings(source, settings);
			vek_source_update_properties(source);
		}
	}
	VEKSource scene(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
	context.SetCurrentScene(scene, true);
}

} // namespace

VEKBasicProperties::VEKBasicProperties(QWidget *parent, const SourceDialogParts &parts_,
				       VEKSource source)
    : QDialog(parent), parts(parts_), ui(new Ui::VEKBasicProperties), editedSource(source),
      openingSettings(vek_data_create(), VEKTakeRef())
{
	signal_handler_t *handler = vek_source_get_signal_handler(source);
	removeSignal.Connect(handler, "remove", SourceRemoved, this);
	renameSignal.Connect(handler, "rename", SourceRenamed, this);

	int cx = (int)config_get_int(App()->GlobalConfig(), "PropertiesWindow", "cx");
	int cy = (int)config_get_int(App()->GlobalConfig(), "PropertiesWindow", "cy");
	enum vek_source_type type = vek_source_get_type(source);

	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	ui->setupUi(this);
	connect(ui->buttonBox, &QDialogButtonBox::clicked, this,
		&VEKBasicProperties::ButtonClicked);
	/* Enter confirms the work; Restore Defaults wipes it and takes a click. */
	SetEnterButton(ui->buttonBox, ui->buttonBox->button(QDialogButtonBox::Ok));
	// Both saved sides must exceed 400, so a missing entry read as 0, or 900 x 400, leaves the
	// size from the form.
	if (cx > 400 && cy > 400)
		resize(cx, cy);

	VEKData settings(vek_source_get_settings(source), VEKTakeRef());
	// Copies the values into a separate object. Keeping the settings handle itself would let the
	// opening state change with each edit.
	vek_data_apply(openingSettings, settings);

	propertiesView = new VEKPropertiesView(settings, (vek_object_t *)source.Get(), SourceSheet,
					       nullptr, UpdateSource, 0);
	propertiesView->setMinimumHeight(150);
	ui->propertiesLayout->addWidget(propertiesView);

	// Connected ahead of FocusFirstEditor because Qt calls slots in connection order, so the
	// button is in place when the focus search runs.
	if (type == VEK_SOURCE_TYPE_TRANSITION)
		connect(propertiesView, &VEKPropertiesView::PropertiesRefreshed, this,
			&VEKBasicProperties::AddPreviewButton);

	/* The rows come after the button box in the focus chain: without this
	 * the dialog would open with a button focused. */
	connect(propertiesView, &VEKPropertiesView::PropertiesRefreshed, this,
		&VEKBasicProperties::FocusFirstEditor);

	propertiesView->show();
	VEKEventFilter *shortcuts = CreateShortcutFilter();
	shortcuts->setParent(this);
	installEventFilter(shortcuts);

	setWindowTitle(QTStr("Basic.PropertiesWindow").arg(QT_UTF8(vek_source_get_name(source))));
	// Paired with vek_source_dec_showing in the destructor.
	vek_source_inc_showing(source);

	// Connected only now because UpdateProperties reads propertiesView, which has to exist by
	// then.
	updatePropertiesSignal.Connect(handler, "update_properties", UpdateProperties, this);

	bool video = (vek_source_get_output_flags(source) & VEK_SOURCE_VIDEO) != 0;
	if (video && (type == VEK_SOURCE_TYPE_INPUT || type == VEK_SOURCE_TYPE_SCENE)) {
		ShowPreview(PaintSourcePreview);
	} else if (type == VEK_SOURCE_TYPE_TRANSITION) {
		SetUpTransitionPreview();
	} else {
		ui->preview->hide();
	}
}

// Builds two sample scenes and a private clone of the transition, so that playing the preview
// leaves the edited transition itself alone. The clone stays null if it cannot be created, and
// each later use checks for that.
void VEKBasicProperties::SetUpTransitionPreview()
{
	sampleSceneA =
	    VEKSource(vek_scene_get_source(vek_scene_create_private("sourceA")), VEKTakeRef());
	sampleSceneB =
	    VEKSource(vek_scene_get_source(vek_scene_create_private("sourceB")), VEKTakeRef());
	FillPreviewScene(vek_scene_from_source(sampleSceneA), "A", sampleColourA);
	FillPreviewScene(vek_scene_from_source(sampleSceneB), "B", sampleColourB);

	VEKData settings(vek_source_get_settings(editedSource), VEKTakeRef());
	transitionClone =
	    VEKSource(vek_source_create_private(vek_source_get_id(editedSource), "clone", settings),
		      VEKTakeRef());
	if (transitionClone) {
		vek_source_inc_active(transitionClone);
		vek_transition_set(transitionClone, sampleSceneA);
	}

	connect(
	    propertiesView, &VEKPropertiesView::Changed, this,
	    [this]() {
		    if (!transitionClone)
			    return;
		    // The clone has its own settings and must be handed every change. It is then put back
		    // on scene A and stopped, and playForward is reset to match, so the next click plays A
		    // to B.
		    VEKData now(vek_source_get_settings(editedSource), VEKTakeRef());
		    vek_source_update(transitionClone, now);
		    vek_transition_clear(transitionClone);
		    vek_transition_set(transitionClone, sampleSceneA);
		    vek_transition_force_stop(transitionClone);
		    playForward = true;
	    },
	    Qt::DirectConnection);

	ShowPreview(PaintTransitionPreview);
}

// The display is created later than this call, so the callback is registered from its signal.
// Removal needs the same pair of paint function and dialog pointer.
void VEKBasicProperties::ShowPreview(void (*paint)(void *, uint32_t, uint32_t))
{
	ui->preview->show();
	connect(
	    ui->preview, &VEKQTDisplay::DisplayCreated, this,
	    [this, paint](VEKQTDisplay *display) {
		    vek_display_add_draw_callback(display->GetDisplay(), paint, this);
	    },
	    Qt::DirectConnection);
}

VEKBasicProperties::~VEKBasicProperties()
{
	/* Closing without FinishClose (the window going with its parent)
	 * still leaves the graphics thread nothing of ours to draw. */
	RemovePaintCallbacks();
	// The clone's active count is given back while its handle still holds it; the handles are
	// emptied further down, the clone before the scenes it shows.
	if (transitionClone)
		vek_source_dec_active(transitionClone);
	vek_source_dec_showing(editedSource);
	if (parts.program) {
		parts.saveProject();
		parts.contextBar->UpdateContextBar(true);
	}
	transitionClone = VEKSource();
	sampleSceneB = VEKSource();
	sampleSceneA = VEKSource();
	updatePropertiesSignal.Disconnect();
	renameSignal.Disconnect();
	removeSignal.Disconnect();
}

// Goes through close() and so through closeEvent, which means unsaved edits still bring up the
// question.
void VEKBasicProperties::SourceRemoved(void *data, calldata_t *)
{
	InvokeOnUIThread(
	    static_cast<VEKBasicProperties *>(data), [](auto *target) { target->close(); },
	    Qt::AutoConnection);
}

void VEKBasicProperties::SourceRenamed(void *data, calldata_t *params)
{
	// The title is built here and captured by value, because the signal's parameters last only for
	// the duration of the call while the lambda may run later on the UI thread.
	QString title =
	    QTStr("Basic.PropertiesWindow").arg(QT_UTF8(calldata_string(params, "new_name")));
	InvokeOnUIThread(
	    static_cast<VEKBasicProperties *>(data),
	    [title](auto *target) { target->setWindowTitle(title); }, Qt::AutoConnection);
}

void VEKBasicProperties::UpdateProperties(void *data, calldata_t *)
{
	InvokeOnUIThread(
	    static_cast<VEKBasicProperties *>(data)->propertiesView,
	    [](auto *target) { target->ReloadProperties(); }, Qt::AutoConnection);
}

void VEKBasicProperties::PaintSourcePreview(void *data, uint32_t cx, uint32_t cy)
{
	auto *dialog = static_cast<VEKBasicProperties *>(data);
	if (dialog->editedSource)
		RenderFitted(dialog->editedSource, cx, cy, true);
}

void VEKBasicProperties::PaintTransitionPreview(void *data, uint32_t cx, uint32_t cy)
{
	auto *dialog = static_cast<VEKBasicProperties *>(data);
	if (dialog->transitionClone)
		RenderFitted(dialog->transitionClone, cx, cy, false);
}

void VEKBasicProperties::AddPreviewButton()
{
	auto *button = new QPushButton(QT_UTF8(TranslateKey("PreviewTransition")), this);
	button->setObjectName("previewTransition");
	button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	// Qt lets Enter press an auto-default button that has focus; this turns that off so the OK
	// button keeps the key.
	button->setAutoDefault(false);
	// Adding the button to the layout makes it a child of the content widget, so it goes when that
	// widget is deleted and must be made again after a refresh.
	if (QWidget *content = propertiesView->widget(); content && content->layout())
		content->layout()->addWidget(button);

	connect(button, &QPushButton::clicked, this, [this]() {
		if (!transitionClone)
			return;
		// Successive clicks alternate: the first plays A to B, the second B to A. The start scene
		// is set each time so that a click during a running transition begins from a known end.
		// Without the transitions dock the duration is 300.
		vek_source_t *start = playForward ? sampleSceneA : sampleSceneB;
		vek_source_t *end = playForward ? sampleSceneB : sampleSceneA;
		vek_transition_set(transitionClone, start);
		vek_transition_start(transitionClone, VEK_TRANSITION_MODE_AUTO,
				     parts.transitions ? parts.transitions->Duration() : 300, end);
		playForward = !playForward;
	});
}

void VEKBasicProperties::FocusFirstEditor()
{
	// A refresh while the user is in an editor must not move the focus, so the search goes on only
	// if nothing or a button of the box has it.
	QWidget *focused = focusWidget();
	QWidget *content = propertiesView->widget();
	if ((focused && !ui->buttonBox->isAncestorOf(focused)) || !content)
		return;
	// The focus chain is a ring, so coming back to content means that no editor qualified. Testing
	// visibility relative to the dialog lets this work before the dialog itself is shown.
	for (QWidget *w = content->nextInFocusChain(); w != content; w = w->nextInFocusChain()) {
		if (content->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) &&
		    w->isEnabled() && w->isVisibleTo(this)) {
			w->setFocus(Qt::TabFocusReason);
			return;
		}
	}
}

void VEKBasicProperties::UpdateDisplaysColorSpace()
{
	for (VEKQTDisplay *display : findChildren<VEKQTDisplay *>())
		display->UpdateColorSpace();
}

void VEKBasicProperties::moveEvent(QMoveEvent *event)
{
	QDialog::moveEvent(event);
	UpdateDisplaysColorSpace();
}

void VEKBasicProperties::showEvent(QShowEvent *event)
{
	// Show events repeat, and the unique connection keeps each one from adding another call per
	// screen change.
	QDialog::showEvent(event);
	/* The native window exists from the first show on. */
	if (QWindow *window = windowHandle())
		connect(window, &QWindow::screenChanged, this,
			&VEKBasicProperties::UpdateDisplaysColorSpace, Qt::UniqueConnection);
}

bool VEKBasicProperties::SettingsDiffer()
{
	VEKData now(vek_source_get_settings(editedSource), VEKTakeRef());
	// Compares the JSON texts. After OK the opening copy also holds undo_sname and would differ,
	// so callers test okPressed first.
	return SettingsJson(now) != SettingsJson(openingSettings);
}

void VEKBasicProperties::RestoreOpeningSettings()
{
	VEKData settings(vek_source_get_settings(editedSource), VEKTakeRef());
	// Applying only merges, so the clear is what drops keys added while editing: with width 10 at
	// opening and width 20 plus crop 5 now, the result is width 10 alone. With deferred updates
	// the settings are rewritten without an update call to the source.
	vek_data_clear(settings);
	if (propertiesView->UpdatesDeferred())
		vek_data_apply(settings, openingSettings);
	else
		vek_source_update(editedSource, openingSettings);
}

bool VEKBasicProperties::AskKeepChanges()
{
	QMessageBox::StandardButton button = VEKMessageBox::question(
	    this, QT_UTF8(TranslateKey("Basic.PropertiesWindow.ConfirmTitle")),
	    QT_UTF8(TranslateKey("Basic.PropertiesWindow.Confirm")),
	    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);

	switch (button) {
	case QMessageBox::Save:
		okPressed = true;
		// With deferred updates the edits have not been sent to the source yet, so saving has to
		// do it.
		if (propertiesView->UpdatesDeferred())
			vek_source_update(editedSource, propertiesView->Settings());
		return true;
	case QMessageBox::Discard:
		/* Exactly the opening copy, as the Cancel button does: a
		 * merge would keep values first set while editing. */
		RestoreOpeningSettings();
		return true;
	case QMessageBox::Cancel:
		return false;
	default:
		return true;
	}
}

void VEKBasicProperties::FinishClose()
{
	config_set_int(App()->GlobalConfig(), "PropertiesWindow", "cx", width());
	config_set_int(App()->GlobalConfig(), "PropertiesWindow", "cy", height());
	RemovePaintCallbacks();
}

// Which painter was registered is not recorded, so both are removed. There may be no display yet,
// and a second call, as from FinishClose and then the destructor, is expected.
void VEKBasicProperties::RemovePaintCallbacks()
{
	if (vek_display_t *display = ui->preview->GetDisplay()) {
		vek_display_remove_draw_callback(display, PaintSourcePreview, this);
		vek_display_remove_draw_callback(display, PaintTransitionPreview, this);
	}
}

void VEKBasicProperties::ButtonClicked(QAbstractButton *button)
{
	switch (ui->buttonBox->buttonRole(button)) {
	case QDialogButtonBox::AcceptRole: {
		std::string sceneName;
		if (parts.program) {
			VEKScene scene = parts.program->GetCurrentScene();
			if (scene)
				sceneName = vek_source_get_name(vek_scene_get_source(scene));
		}
		const char *name = vek_source_get_name(editedSource);

		VEKData now(vek_source_get_settings(editedSource), VEKTakeRef());
		// The redo state is a copy so that undo_sname does not end up in the source's live
		// settings. Both texts carry the same name, so it cannot by itself make them differ.
		VEKData redo(vek_data_create(), VEKTakeRef());
		vek_data_apply(redo, now);
		vek_data_set_string(redo, "undo_sname", name);
		vek_data_set_string(openingSettings, "undo_sname", name);

		std::string undoText = SettingsJson(openingSettings);
		std::string redoText = SettingsJson(redo);
		if (parts.program && undoText != redoText) {
			// The undo entry outlives the dialog, so the lambda captures the program pointer and
			// the scene name by value and not the dialog.
			ProgramContext *shown = parts.program;
			auto restore = [shown, sceneName](const std::string &data) {
				RestorePropertiesState(*shown, sceneName, data);
			};
			parts.program->Undo().add_action(
			    QTStr("Undo.Properties").arg(QT_UTF8(name)), restore, restore, undoText,
			    redoText);
		}

		// Set before close() so that closeEvent skips the comparison and the question. The members
		// stay usable after close(), as Qt carries out delete-on-close later, from the event loop.
		okPressed = true;
		close();
		if (propertiesView->UpdatesDeferred())
			vek_source_update(editedSource, propertiesView->Settings());
		break;
	}
	case QDialogButtonBox::RejectRole:
		// Restored before close(), so closeEvent compares the restored settings and not the user's
		// edits.
		RestoreOpeningSettings();
		close();
		break;
	case QDialogButtonBox::ResetRole: {
		VEKData settings(vek_source_get_settings(editedSource), VEKTakeRef());
		// Clearing the live settings leaves the defaults showing once the view reloads. The
		// opening copy is untouched, so Cancel can still undo this.
		vek_data_clear(settings);
		if (!propertiesView->UpdatesDeferred())
			vek_source_update(editedSource, nullptr);
		propertiesView->ReloadProperties();
		break;
	}
	default:
		break;
	}
}

void VEKBasicProperties::closeEvent(QCloseEvent *event)
{
	if (!okPressed && SettingsDiffer() && !AskKeepChanges()) {
		event->ignore();
		return;
	}
	// QDialog's handler calls the virtual reject() while the dialog is visible, so the checks run
	// again there. Save has set okPressed and Discard has put the settings back by then, which
	// keeps the question from being repeated.
	QDialog::closeEvent(event);
	if (event->isAccepted())
		FinishClose();
}

void VEKBasicProperties::reject()
{
	// Escape arrives here without a close event, so this path does its own check and its own
	// FinishClose before done() hides the dialog.
	if (okPressed || !SettingsDiffer() || AskKeepChanges()) {
		FinishClose();
		done(0);
	}
}
