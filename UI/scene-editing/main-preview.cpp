/*
 * Draws the main preview and manages its scaling, its visibility and its guides. ResizePreview
 * works out where the canvas sits in the widget and stores this under a mutex; DrawMainPreview,
 * called back by the display, takes a copy and draws the picture, editing handles and guides from
 * it. The callback is added when the display is created, and the vertex buffers it uses come from
 * InitPrimitives. The scaling actions change the preview's scaling and then emit DisplayResized,
 * while the guide flags are copied from the global config for drawing to read.
 */
#include "scene-editing/main-preview.hpp"
#include "scene-editing/multiview.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "scene-editing/studio-mode.hpp"
#include "vek-app.hpp"

#include <graphics/vec4.h>

#include <QAction>

#include <cmath>
#include <utility>

namespace
{

const char *const init_primitives_name = "VEKBasic::InitPrimitives";

// Must be called inside the graphics context. The caller owns the returned buffer; those kept as
// members are freed in the destructor. The points carry no draw mode, so the same call also serves
// the filled box.
gs_vertexbuffer_t *BuildLines(std::initializer_list<std::pair<float, float>> points)
{
	gs_render_start(true);
	for (const auto &p : points)
		gs_vertex2f(p.first, p.second);
	return gs_render_save();
}

} // namespace

MainPreview::MainPreview(Window *window_, const Widgets &widgets_)
    : window(window_), widgets(widgets_)
{
	UpdatePreviewSafeAreas();
	UpdatePreviewSpacingHelpers();
}

MainPreview::~MainPreview()
{
	// The callback goes first, so that no drawing uses the buffers while they are destroyed.
	DetachDisplay();

	vek_enter_graphics();
	for (gs_vertexbuffer_t *vb :
	     {box, boxLeft, boxTop, boxRight, boxBottom, circle, actionSafeMargin,
	      graphicsSafeMargin, fourByThreeSafeMargin, leftLine, topLine, rightLine})
		gs_vertexbuffer_destroy(vb);
	vek_leave_graphics();
}

bool MainPreview::InStudioMode() const
{
	// Loaded once, so the null test and the call see the same pointer. No studio object counts as
	// not in studio mode.
	const StudioMode *mode = studio.load();
	return mode && mode->StudioModeActive();
}

void MainPreview::InitPrimitives()
{
	ProfileScope scope(init_primitives_name);

	vek_enter_graphics();
	// This order makes two triangles that fill the unit square when drawn as a triangle strip, as
	// DrawMainPreview does.
	box = BuildLines({{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}});
	boxLeft = BuildLines({{0.0f, 0.0f}, {0.0f, 1.0f}});
	boxTop = BuildLines({{0.0f, 0.0f}, {1.0f, 0.0f}});
	boxRight = BuildLines({{1.0f, 0.0f}, {1.0f, 1.0f}});
	boxBottom = BuildLines({{0.0f, 1.0f}, {1.0f, 1.0f}});
	gs_render_start(true);
	// Steps of 18 degrees give 21 points for 20 segments; the last point, at 360, lies on the
	// first and closes the circle. The factor is pi / 180.
	for (int i = 0; i <= 360; i += 18) {
		float angle = (float)i * 0.0174533f;
		gs_vertex2f(cosf(angle), sinf(angle));
	}
	circle = gs_render_save();

	vek_enter_graphics();
	CreateSafeAreaGuides(actionSafeMargin, graphicsSafeMargin, fourByThreeSafeMargin, leftLine,
			     topLine, rightLine);
	vek_leave_graphics();
	vek_leave_graphics();
}

void MainPreview::AttachDisplay()
{
	// The direct connection runs this inside the signal itself, so the callback and a first
	// placement are set before the emitter goes on.
	connect(
	    widgets.preview, &VEKQTDisplay::DisplayCreated, this,
	    [this](VEKQTDisplay *) {
		    vek_display_add_draw_callback(widgets.preview->GetDisplay(), DrawMainPreview,
						  this);
		    vek_video_info ovi;
		    if (vek_get_video_info(&ovi))
			    ResizePreview(ovi.base_width, ovi.base_height);
	    },
	    Qt::DirectConnection);
}

void MainPreview::DetachDisplay()
{
	if (vek_display_t *display = widgets.preview->GetDisplay())
		vek_display_remove_draw_callback(display, DrawMainPreview, this);
}

PreviewPlacement MainPreview::GetPlacement() const
{
	// Copied whole under the lock, so scale and offsets come from the same resize.
	std::lock_guard<std::mutex> lock(placementMutex);
	return placement;
}

void MainPreview::ResizePreview(uint32_t cx, uint32_t cy)
{
	VEKBasicPreview *preview = widgets.preview;
	double ratio = preview->devicePixelRatioF();
	// Rounds halves away from zero, where a bare cast would cut towards it: 2.5 gives 3 and -2.5
	// gives -3.
	auto round = [](double v) { return (int)(v >= 0.0 ? v + 0.5 : v - 0.5); };
	int targetCX = round(preview->width() * ratio);
	int targetCY = round(preview->height() * ratio);

	PreviewPlacement next;
	if (preview->IsFixedScaling()) {
		next.scale = preview->GetScalingAmount();
		// Centres the scaled canvas, then adds the scroll. The result is negative when the canvas
		// is larger than the widget: 1920 at scale 1 in 1000 pixels gives -470 before scroll and
		// margin.
		next.x = (int)(((float)(targetCX - 20) - (float)cx * next.scale) * 0.5f);
		next.y = (int)(((float)(targetCY - 20) - (float)cy * next.scale) * 0.5f);
		next.x = (int)((float)next.x + preview->GetScrollX());
		next.y = (int)((float)next.y + preview->GetScrollY());
	} else {
		int w = targetCX - 20, h = targetCY - 20;
		double canvasAspect = (double)cx / (double)cy;
		double windowAspect = (double)w / (double)h;
		int drawnCX, drawnCY;
		// The tighter side sets the scale. For a 1920 x 1080 canvas in 1000 x 700 pixels, the room
		// is 980 x 680, so the width decides: the scale is about 0.51, the picture 980 x 551, and
		// the offset (0, 65) becomes (10, 75) with the margin.
		if (windowAspect > canvasAspect) {
			next.scale = (float)h / (float)cy;
			drawnCX = (int)(h * canvasAspect);
			drawnCY = h;
		} else {
			next.scale = (float)w / (float)cx;
			drawnCX = w;
			drawnCY = (int)(w / canvasAspect);
		}
		next.x = w / 2 - drawnCX / 2;
		next.y = h / 2 - drawnCY / 2;
	}
	// Half of the 20 pixels taken off above, which leaves a margin of 10 on each side.
	next.x += 10;
	next.y += 10;

	std::lock_guard<std::mutex> lock(placementMutex);
	placement = next;
}

// The guides are stored in unit coordinates and stretched here to cx by cy. A buffer that was not
// built is skipped.
void MainPreview::RenderSafeAreas(gs_vertexbuffer_t *vb, int cx, int cy)
{
	if (!vb)
		return;

	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	gs_effect_param_t *color = gs_effect_get_param_by_name(solid, "color");
	gs_load_vertexbuffer(vb);
	gs_matrix_push();
	gs_matrix_scale3f((float)cx, (float)cy, 1.0f);
	gs_effect_set_color(color, 0xffd0d0d0);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw(GS_LINESTRIP, 0, 0);
	gs_matrix_pop();
}

void MainPreview::DrawMainPreview(void *data, uint32_t, uint32_t)
{
	auto *self = static_cast<MainPreview *>(data);
	VEKBasicPreview *preview = self->widgets.preview;
	vek_video_info ovi;
	// Returns before the pushes below, which must be matched by the pops at the end.
	if (!vek_get_video_info(&ovi))
		return;

	PreviewPlacement where = self->GetPlacement();
	int drawnCX = (int)((float)ovi.base_width * where.scale);
	int drawnCY = (int)((float)ovi.base_height * where.scale);

	gs_viewport_push();
	gs_projection_push();

	uint32_t displayCX = 0, displayCY = 0;
	vek_display_size(preview->GetDisplay(), &displayCX, &displayCY);
	float right = (float)displayCX - (float)where.x;
	float bottom = (float)displayCY - (float)where.y;
	// One unit is one display pixel, with zero at the canvas's top left. With where.x 10 in a
	// display 1000 wide, x runs from -10 to 990.
	gs_ortho(-(float)where.x, right, -(float)where.y, bottom, -100.0f, 100.0f);
	preview->DrawOverflow();

	// Now canvas units, with the viewport set to the drawn area, so the scene is scaled and
	// clipped to it.
	gs_ortho(0.0f, (float)ovi.base_width, 0.0f, (float)ovi.base_height, -100.0f, 100.0f);
	gs_set_viewport(where.x, where.y, drawnCX, drawnCY);

	if (self->InStudioMode()) {
		// A scene need not cover the canvas, so black is laid under it first.
		if (self->box) {
			gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
			gs_effect_param_t *color = gs_effect_get_param_by_name(solid, "color");
			vec4 black;
			vec4_set(&black, 0.0f, 0.0f, 0.0f, 1.0f);
			gs_effect_set_vec4(color, &black);
			gs_load_vertexbuffer(self->box);
			gs_matrix_push();
			gs_matrix_scale3f((float)ovi.base_width, (float)ovi.base_height, 1.0f);
			while (gs_effect_loop(solid, "Solid"))
				gs_draw(GS_TRISTRIP, 0, 0);
			gs_matrix_pop();
		}
		/* The reference keeps a scene removed meanwhile alive until drawn. */
		VEKScene scene = self->window->PreviewScene();
		if (scene)
			vek_source_video_render(vek_scene_get_source(scene));
	} else {
		vek_render_main_texture_src_color_only();
	}
	gs_load_vertexbuffer(nullptr);

	// Back to display pixels, the space the editing handles and guides are drawn in; hence the
	// guides get the drawn size, not the canvas size.
	gs_ortho(-(float)where.x, right, -(float)where.y, bottom, -100.0f, 100.0f);
	gs_reset_viewport();

	preview->DrawSceneEditing();

	if (self->safeAreasShown) {
		for (gs_vertexbuffer_t *vb :
		     {self->actionSafeMargin, self->graphicsSafeMargin, self->fourByThreeSafeMargin,
		      self->leftLine, self->topLine, self->rightLine})
			RenderSafeAreas(vb, drawnCX, drawnCY);
	}
	if (self->spacingHelpersShown)
		preview->DrawSpacingHelpers();

	gs_projection_pop();
	gs_viewport_pop();
}

// Exactly one of preview and placeholder is set visible, and a hidden preview's display is
// disabled too.
void MainPreview::EnablePreviewDisplay(bool enable)
{
	vek_display_set_enabled(widgets.preview->GetDisplay(), enable);
	widgets.preview->setVisible(enable);
	widgets.placeholder->setVisible(!enable);
}

void MainPreview::SetPreviewShown(bool shown)
{
	previewShown = shown;
	EnablePreviewDisplay(shown);
}

void MainPreview::RestorePreviewShown(bool shown)
{
	previewShown = shown;
	// Queued, so hiding waits until control is back in the event loop. In studio mode the choice
	// is only remembered.
	if (!shown && !InStudioMode())
		QMetaObject::invokeMethod(
		    this, [this] { EnablePreviewDisplay(false); }, Qt::QueuedConnection);
}

void MainPreview::EnablePreview()
{
	if (!InStudioMode())
		SetPreviewShown(true);
}

void MainPreview::DisablePreview()
{
	if (!InStudioMode())
		SetPreviewShown(false);
}

void MainPreview::TogglePreview()
{
	SetPreviewShown(!previewShown);
}

void MainPreview::UpdatePreviewSafeAreas()
{
	safeAreasShown = config_get_bool(App()->GlobalConfig(), "BasicWindow", "ShowSafeAreas");
}

void MainPreview::UpdatePreviewSpacingHelpers()
{
	spacingHelpersShown =
	    config_get_bool(App()->GlobalConfig(), "BasicWindow", "SpacingHelpersEnabled");
}

void MainPreview::UpdateScalingMenu()
{
	vek_video_info ovi = {};
	vek_get_video_info(&ovi);

	widgets.scaleCanvas->setText(
	    QTStr("Basic.MainMenu.Edit.Scale.Canvas")
		.arg(QString::number(ovi.base_width), QString::number(ovi.base_height)));
	widgets.scaleOutput->setText(
	    QTStr("Basic.MainMenu.Edit.Scale.Output")
		.arg(QString::number(ovi.output_width), QString::number(ovi.output_height)));
	// With equal sizes the output entry would do the same as the canvas entry, so it is hidden.
	widgets.scaleOutput->setVisible(ovi.output_width != ovi.base_width ||
					ovi.output_height != ovi.base_height);

	VEKBasicPreview *preview = widgets.preview;
	if (preview->IsFixedScaling()) {
		float amount = preview->GetScalingAmount();
		float outputAmount = (float)ovi.output_width / (float)ovi.base_width;
		widgets.scaleWindow->setChecked(false);
		widgets.scaleCanvas->setChecked(amount == 1.0f);
		// Exact comparison works because ScalePreviewToOutput sets the same quotient.
		widgets.scaleOutput->setChecked(amount == outputAmount);
	} else {
		widgets.scaleWindow->setChecked(true);
		widgets.scaleCanvas->setChecked(false);
		widgets.scaleOutput->setChecked(false);
	}
}

void MainPreview::ScalePreviewToWindow()
{
	widgets.preview->SetFixedScaling(false);
	widgets.preview->ResetScrollingOffset();
	emit widgets.preview->DisplayResized();
}

void MainPreview::ScalePreviewToCanvas()
{
	widgets.preview->SetFixedScaling(true);
	// Level 0 stands for a scale of 1, since 1.125 to the power 0 is 1.
	widgets.preview->SetScalingLevel(0);
	emit widgets.preview->DisplayResized();
}

void MainPreview::ScalePreviewToOutput()
{
	vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	widgets.preview->SetFixedScaling(true);
	float amount = (float)ovi.output_width / (float)ovi.base_width;
	// The nearest zoom step to the amount, from which further zooming can go on. For 1280 over
	// 1920 the logarithms give about -3.44, so level -3, which alone would mean about 0.70 instead
	// of 0.67.
	int level = (int)std::round(std::log(amount) / std::log(1.125f));
	widgets.preview->SetScalingLevel(level);
	/* The amount itself, not 1.125 to the level. */
	widgets.preview->SetScalingAmount(amount);
	emit widgets.preview->DisplayResized();
}

void MainPreview::ToggleLockPreview()
{
	widgets.preview->SetLocked(!widgets.preview->Locked());
	// Read back from the preview, so the check mark shows the state it really has.
	widgets.lockPreview->setChecked(widgets.preview->Locked());
}
