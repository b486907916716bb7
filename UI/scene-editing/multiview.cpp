/*
 * Draws a grid of live scenes, in some layouts with a larger preview and program picture, into a
 * window of any size, and maps a point of that window back to a scene. Update must come first: it
 * fixes the layout, works out the cell sizes in canvas units and fills the scene and label lists.
 * Render fits the canvas into the window and draws from those sizes, while GetSourceByPosition
 * repeats the fit in window pixels. ScenePosition and that lookup must keep the same cell order,
 * or a click would select another scene than the one shown.
 */
#include "scene-editing/multiview.hpp"
#include "scene-editing/main-preview.hpp"
#include "scene-editing/studio-mode.hpp"
#include "main-window/program-context.hpp"
#include "vek-app.hpp"

#include <vek-frontend-api.h>

#include <QApplication>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace
{

constexpr uint32_t frameGrey = 0xffd0d0d0;
constexpr uint32_t programRed = 0xffd00000;
constexpr uint32_t previewGreen = 0xff00d000;
constexpr uint32_t pictureBlack = 0xff000000;
constexpr uint32_t labelBackground = 0xd91f1f1f;

// Records the points, given as fractions of the frame, into a new vertex buffer that the caller
// owns. Needs the graphics context.
gs_vertexbuffer_t *GuideStrip(std::initializer_list<std::pair<float, float>> points)
{
	gs_render_start(true);
	for (const auto &p : points)
		gs_vertex2f(p.first, p.second);
	return gs_render_save();
}

// The spaces round the name widen the background box past the text. On a canvas 1080 high the
// preview label is made with height 540 and so size 55, a scene label with 360 and size 36.
VEKSource CreateLabel(const char *name, size_t height)
{
	VEKData font(vek_data_create(), VEKTakeRef());
	vek_data_set_string(font, "face", "Arial");
	vek_data_set_int(font, "flags", 1);
	vek_data_set_int(font, "size", (int)((double)height / 9.81));

	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_obj(settings, "font", font);
	std::string text = std::string(" ") + name + " ";
	vek_data_set_string(settings, "text", text.c_str());
	vek_data_set_bool(settings, "outline", false);

	return VEKSource(vek_source_create_private("text_gdiplus", name, settings), VEKTakeRef());
}

void DrawBox(float cx, float cy, uint32_t color)
{
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	gs_effect_param_t *param = gs_effect_get_param_by_name(solid, "color");
	gs_effect_set_color(param, color);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw_sprite(nullptr, 0, (uint32_t)cx, (uint32_t)cy);
}

// The sprite is drawn from the origin, so a matrix supplies the offset and is popped again to
// leave the caller's transform as it was.
void DrawBoxAt(float x, float y, float cx, float cy, uint32_t color)
{
	gs_matrix_push();
	gs_matrix_translate3f(x, y, 0.0f);
	DrawBox(cx, cy, color);
	gs_matrix_pop();
}

} // namespace

// Call inside the graphics context; the caller owns the six buffers. Each outline repeats its
// first point to close the strip.
void CreateSafeAreaGuides(gs_vertexbuffer_t *&action, gs_vertexbuffer_t *&graphics,
			  gs_vertexbuffer_t *&fourByThree, gs_vertexbuffer_t *&left,
			  gs_vertexbuffer_t *&top, gs_vertexbuffer_t *&right)
{
	action = GuideStrip({{0.035f, 0.035f},
			     {0.035f, 0.965f},
			     {0.965f, 0.965f},
			     {0.965f, 0.035f},
			     {0.035f, 0.035f}});
	graphics = GuideStrip(
	    {{0.05f, 0.05f}, {0.05f, 0.95f}, {0.95f, 0.95f}, {0.95f, 0.05f}, {0.05f, 0.05f}});
	// This outline is 0.675 wide and 0.9 high. On 1920x1080 that is 1296x972, a 4:3 picture inside
	// the 16:9 one.
	fourByThree = GuideStrip({{0.1625f, 0.05f},
				  {0.8375f, 0.05f},
				  {0.8375f, 0.95f},
				  {0.1625f, 0.95f},
				  {0.1625f, 0.05f}});
	left = GuideStrip({{0.0f, 0.5f}, {0.1f, 0.5f}});
	top = GuideStrip({{0.5f, 0.0f}, {0.5f, 0.1f}});
	right = GuideStrip({{1.0f, 0.5f}, {0.9f, 0.5f}});
}

// The program pointer is kept and read in each Render, so it must outlive this object. It may be
// null: then no scene is marked as current and no safe areas are drawn.
Multiview::Multiview(const VEKProjector::Program *program) : program(program)
{
	vek_enter_graphics();
	CreateSafeAreaGuides(actionSafeMargin, graphicsSafeMargin, fourByThreeSafeMargin, leftLine,
			     topLine, rightLine);
	vek_leave_graphics();
}

Multiview::~Multiview()
{
	DropScenes();
	vek_enter_graphics();
	for (gs_vertexbuffer_t *vb : {actionSafeMargin, graphicsSafeMargin, fourByThreeSafeMargin,
				      leftLine, topLine, rightLine})
		gs_vertexbuffer_destroy(vb);
	vek_leave_graphics();
}

// Gives back the showing count that Update took for each scene that still exists; otherwise a
// scene would count as shown after leaving the grid. Both lists are emptied together because the
// label of scene i sits at i + 2.
void Multiview::DropScenes()
{
	for (const VEKWeakSource &weak : multiviewScenes) {
		VEKSource scene(vek_weak_source_get_source(weak), VEKTakeRef());
		if (scene)
			vek_source_dec_showing(scene);
	}
	multiviewScenes.clear();
	multiviewLabels.clear();
}

void Multiview::Update(MultiviewLayout layout_, bool drawLabel_, bool drawSafeArea_)
{
	/* Unknown codes lay out as the first layout everywhere. */
	layout = (uint8_t)layout_ > 9 ? MultiviewLayout::HorizontalTop : layout_;
	drawLabel = drawLabel_;
	drawSafeArea = drawSafeArea_;
	// The lists are appended to below, so the old scenes, their showing counts and their labels
	// must go first.
	DropScenes();

	vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	fw = (float)ovi.base_width;
	fh = (float)ovi.base_height;
	ratio = fh > 0.0f ? fw / fh : 1.0f;

	struct vek_frontend_source_list scenes = {};
	vek_frontend_get_scenes(&scenes);

	// The preview and program labels take slots 0 and 1 even in layouts that draw neither, so
	// scene labels start at slot 2 everywhere.
	multiviewLabels.push_back(
	    CreateLabel(TranslateKey("StudioMode.Preview"), ovi.base_height / 2));
	multiviewLabels.push_back(
	    CreateLabel(TranslateKey("StudioMode.Program"), ovi.base_height / 2));

	// The divisors say how many cells fit across the canvas. On 1920x1080 the defaults give two
	// pictures of 960x540 and 8 cells of 480x270; HorizontalExtendedTop gives 640x360 pictures and
	// four rows of six 320x180 cells.
	float pvwDiv = 2.0f, sceneDiv = 4.0f;
	switch (layout) {
	case MultiviewLayout::HorizontalExtendedTop:
		maxSrcs = 24, pvwDiv = 3.0f, sceneDiv = 6.0f;
		break;
	case MultiviewLayout::Horizontal18SceneTop:
		maxSrcs = 18, pvwDiv = 2.0f, sceneDiv = 6.0f;
		break;
	case MultiviewLayout::Scenes4:
		maxSrcs = 4, pvwDiv = sceneDiv = 2.0f;
		break;
	case MultiviewLayout::Scenes9:
		maxSrcs = 9, pvwDiv = sceneDiv = 3.0f;
		break;
	case MultiviewLayout::Scenes16:
		maxSrcs = 16, pvwDiv = sceneDiv = 4.0f;
		break;
	case MultiviewLayout::Scenes25:
		maxSrcs = 25, pvwDiv = sceneDiv = 5.0f;
		break;
	default:
		maxSrcs = 8;
		break;
	}
	pvwprgCX = fw / pvwDiv;
	pvwprgCY = fh / pvwDiv;
	scenesCX = fw / sceneDiv;
	scenesCY = fh / sceneDiv;
	// The border lies inside the cell on both sides, so the picture loses twice the thickness each
	// way. The scales below shrink a full canvas into that inner area.
	ppiCX = pvwprgCX - thicknessx2;
	ppiCY = pvwprgCY - thicknessx2;
	siCX = scenesCX - thicknessx2;
	siCY = scenesCY - thicknessx2;
	ppiScaleX = fw > 0.0f ? ppiCX / fw : 0.0f;
	ppiScaleY = fh > 0.0f ? ppiCY / fh : 0.0f;
	siScaleX = fw > 0.0f ? siCX / fw : 0.0f;
	siScaleY = fh > 0.0f ? siCY / fh : 0.0f;

	numSrcs = 0;
	for (size_t i = 0; i < scenes.sources.num && numSrcs < maxSrcs; i++) {
		vek_source_t *scene = scenes.sources.array[i];
		VEKData priv(vek_source_get_private_settings(scene), VEKTakeRef());
		// A scene that never stored the setting counts as shown. Skipped scenes take neither a
		// cell nor a number, so the labels count without gaps.
		vek_data_set_default_bool(priv, "show_in_multiview", true);
		if (!vek_data_get_bool(priv, "show_in_multiview"))
			continue;
		numSrcs++;
		multiviewScenes.emplace_back(vek_source_get_weak_source(scene), VEKTakeRef());
		vek_source_inc_showing(scene);
		std::string name = std::to_string(numSrcs) + " - " + vek_source_get_name(scene);
		multiviewLabels.push_back(CreateLabel(name.c_str(), ovi.base_height / 3));
	}
	vek_frontend_source_list_free(&scenes);
}

// The label is drawn at ppiScaleX, a little under 1/2 in the first layout, so a quarter of its
// width is about half of what shows. A label 400 wide in a 480 cell starts at 240 - 100 = 140.
float Multiview::LabelOffset(vek_source_t *label, float cx) const
{
	float divisor = 4.0f;
	switch (layout) {
	case MultiviewLayout::HorizontalExtendedTop:
		divisor = 6.0f;
		break;
	case MultiviewLayout::Scenes4:
		divisor = 2.0f;
		break;
	case MultiviewLayout::Scenes9:
		divisor = 3.0f;
		break;
	case MultiviewLayout::Scenes25:
		divisor = 5.0f;
		break;
	default:
		break;
	}
	return (float)((int)cx / 2 - (int)((float)vek_source_get_width(label) / divisor));
}

// Gives the top-left corner of cell i, border included, in canvas units, filling each row from the
// left. On 1920x1080, cell 5 lies at (480, 810) in the first layout and at (1440, 540) in
// VerticalLeft.
void Multiview::ScenePosition(int i, float &x, float &y) const
{
	int columns = 4;
	switch (layout) {
	case MultiviewLayout::HorizontalBottom:
		x = (float)(i % 4) * scenesCX;
		y = (float)(i / 4) * scenesCY;
		return;
	case MultiviewLayout::VerticalLeft:
		x = pvwprgCX + (float)(i % 2) * scenesCX;
		y = (float)(i / 2) * scenesCY;
		return;
	case MultiviewLayout::VerticalRight:
		x = (float)(i % 2) * scenesCX;
		y = (float)(i / 2) * scenesCY;
		return;
	case MultiviewLayout::HorizontalExtendedTop:
	case MultiviewLayout::Horizontal18SceneTop:
		x = (float)(i % 6) * scenesCX;
		y = pvwprgCY + (float)(i / 6) * scenesCY;
		return;
	case MultiviewLayout::Scenes4:
		columns = 2;
		break;
	case MultiviewLayout::Scenes9:
		columns = 3;
		break;
	case MultiviewLayout::Scenes16:
		columns = 4;
		break;
	case MultiviewLayout::Scenes25:
		columns = 5;
		break;
	default:
		x = (float)(i % 4) * scenesCX;
		y = pvwprgCY + (float)(i / 4) * scenesCY;
		return;
	}
	x = (float)(i % columns) * scenesCX;
	y = (float)(i / columns) * scenesCY;
}

/* Where the canvas lands in a window of cx by cy, and what the cells show
 * this frame. */
struct Multiview::Frame {
	double scale = 1.0;
	int offX = 0, offY = 0;
	const VEKProjector::Program *program = nullptr;
	bool studio = false;
	// Both sources are fetched once per frame, so the border colours and the preview picture agree
	// on which scene is meant.
	VEKSource current;
	VEKSource programSource;
};

void Multiview::Render(uint32_t cx, uint32_t cy)
{
	if (fw <= 0.0f || fh <= 0.0f || cx == 0 || cy == 0)
		return;

	Frame frame;
	const int canvasCX = (int)fw, canvasCY = (int)fh;
	const double canvasAspect = (double)canvasCX / (double)canvasCY;
	int fitCX, fitCY;
	// The tighter side sets the scale and the other is centred. A 1600x1200 window showing a
	// 1920x1080 canvas is limited by its width: the scale is about 0.833, the picture 1600x900 and
	// offY 600 - 450 = 150.
	if ((double)cx / (double)cy > canvasAspect) {
		frame.scale = (double)cy / (double)canvasCY;
		fitCX = (int)(canvasAspect * (double)cy);
		fitCY = (int)cy;
	} else {
		frame.scale = (double)cx / (double)canvasCX;
		fitCX = (int)cx;
		fitCY = (int)((double)cx / canvasAspect);
	}
	frame.offX = (int)cx / 2 - fitCX / 2;
	frame.offY = (int)cy / 2 - fitCY / 2;

	frame.program = program;
	frame.studio = program && program->studio.StudioModeActive();
	if (program) {
		VEKScene scene = program->context.GetCurrentScene();
		if (scene)
			frame.current = VEKSource(vek_scene_get_source(scene));
		frame.programSource = program->studio.GetProgramSource();
	}

	gs_projection_push();
	gs_viewport_push();
	gs_set_viewport(frame.offX, frame.offY, (int)(fw * frame.scale), (int)(fh * frame.scale));
	// From here on drawing is in canvas units; the viewport does the scaling and centring.
	gs_ortho(0.0f, fw, 0.0f, fh, -100.0f, 100.0f);

	DrawBox(fw, fh, frameGrey);
	RenderSceneCells(frame);
	// Layouts numbered above 5 are plain grids without the two large pictures, so the numbering of
	// the layouts matters here.
	if ((int)layout <= 5)
		RenderPreviewAndProgram(frame);
	if (layout == MultiviewLayout::HorizontalExtendedTop) {
		// The two pictures cover only 0.5 to 2.5 of the three picture widths across; these boxes
		// fill the empty column left on each side.
		DrawBoxAt(4.0f, 4.0f, siCX, 2.0f * siCY + 8.0f, pictureBlack);
		DrawBoxAt(pvwprgCX * 2.5f + 4.0f, 4.0f, siCX, 2.0f * siCY + 8.0f, pictureBlack);
	}

	gs_viewport_pop();
	gs_projection_pop();
}

/* The picture region of a cell: the canvas scaled into it. */
void Multiview::RenderRegion(const Frame &frame, float x, float y, float regionCX, float regionCY,
			     float scaleX, float scaleY, const std::function<void()> &draw) const
{
	// The matrix shrinks the canvas into the region, so draw can work in full canvas coordinates.
	// The viewport cuts off what reaches past the region, such as scene items lying partly outside
	// the canvas.
	gs_matrix_push();
	gs_matrix_translate3f(x, y, 0.0f);
	gs_matrix_scale3f(scaleX, scaleY, 1.0f);
	gs_projection_push();
	gs_viewport_push();
	gs_set_viewport((int)(x * frame.scale + frame.offX), (int)(y * frame.scale + frame.offY),
			(int)(regionCX * frame.scale), (int)(regionCY * frame.scale));
	// The range is the region's own place in canvas units, because the matrix has already moved
	// the picture there; a range from 0 would shift it a second time.
	gs_ortho(x, x + regionCX, y, y + regionCY, -100.0f, 100.0f);
	draw();
	gs_viewport_pop();
	gs_projection_pop();
	gs_matrix_pop();
}

void Multiview::RenderLabel(vek_source_t *label, float x, float y, float extra) const
{
	gs_matrix_push();
	gs_matrix_translate3f(x, y, 0.0f);
	gs_matrix_scale3f(ppiScaleX, ppiScaleY, 1.0f);
	DrawBox((float)vek_source_get_width(label), (float)vek_source_get_height(label) + extra,
		labelBackground);
	vek_source_video_render(label);
	gs_matrix_pop();
}

// Each cell is a full box in the border colour with a smaller black one over it, which leaves a
// frame. Cells without a scene stay black in grey; a scene deleted since Update keeps its label
// over a black cell.
void Multiview::RenderSceneCells(const Frame &frame) const
{
	for (int i = 0; i < maxSrcs; i++) {
		float x, y;
		ScenePosition(i, x, y);
		if (i >= numSrcs) {
			DrawBoxAt(x, y, scenesCX, scenesCY, frameGrey);
			DrawBoxAt(x + thickness, y + thickness, siCX, siCY, pictureBlack);
			continue;
		}
		VEKSource scene(vek_weak_source_get_source(multiviewScenes[i]), VEKTakeRef());
		uint32_t border = frameGrey;
		// The program is tested first, so a scene that is both program and current gets the
		// program colour. The null check keeps a deleted scene from matching an absent program
		// source.
		if (scene && scene.Get() == frame.programSource.Get())
			border = programRed;
		else if (scene && scene.Get() == frame.current.Get())
			border = frame.studio ? previewGreen : programRed;
		DrawBoxAt(x, y, scenesCX, scenesCY, border);
		DrawBoxAt(x + thickness, y + thickness, siCX, siCY, pictureBlack);
		if (scene)
			RenderRegion(frame, x + thickness, y + thickness, siCX, siCY, siScaleX,
				     siScaleY, [&] { vek_source_video_render(scene); });
		vek_source_t *label = Label((size_t)i + 2);
		if (drawLabel && label)
			RenderLabel(label, LabelOffset(label, scenesCX) + x, y + 0.85f * scenesCY,
				    (float)(int)(0.015f * y));
	}
}

void Multiview::RenderPreviewAndProgram(const Frame &frame) const
{
	const float P = pvwprgCX, Q = pvwprgCY, t = thickness;
	// These defaults put the preview at the top left and the program beside it; the cases change
	// only what differs. A picture in the lower half has its label one picture height further
	// down, at 1.85 Q instead of 0.85 Q.
	float pvwX = t, pvwY = t, prgX = P + t, prgY = t;
	float pvwLabelY = 0.85f * Q, prgLabelY = 0.85f * Q;
	float pvwLabelX = 0.0f, prgLabelX = P;
	switch (layout) {
	case MultiviewLayout::HorizontalBottom:
		pvwY = prgY = Q + t;
		pvwLabelY = prgLabelY = 1.85f * Q;
		break;
	case MultiviewLayout::VerticalLeft:
		pvwY = Q + t;
		prgX = t;
		pvwLabelY = 1.85f * Q;
		prgLabelX = 0.0f;
		break;
	case MultiviewLayout::VerticalRight:
		pvwX = P + t, pvwY = Q + t;
		pvwLabelX = P;
		pvwLabelY = 1.85f * Q;
		break;
	case MultiviewLayout::HorizontalExtendedTop:
		pvwX = 0.5f * P + t;
		prgX = 1.5f * P + t;
		pvwLabelX = 0.5f * P;
		prgLabelX = 1.5f * P;
		break;
	default:
		break;
	}

	DrawBoxAt(pvwX, pvwY, ppiCX, ppiCY, pictureBlack);
	RenderRegion(frame, pvwX, pvwY, ppiCX, ppiCY, ppiScaleX, ppiScaleY, [&] {
		// Outside studio mode the preview has no scene of its own, so both pictures show the main
		// output.
		if (frame.studio) {
			if (frame.current)
				vek_source_video_render(frame.current);
		} else {
			vek_render_main_texture();
		}
		if (drawSafeArea && frame.program) {
			// Drawn after the picture so that the guides lie on top, and at full canvas size
			// because the region shrinks them along with it.
			for (gs_vertexbuffer_t *vb :
			     {actionSafeMargin, graphicsSafeMargin, fourByThreeSafeMargin, leftLine,
			      topLine, rightLine})
				MainPreview::RenderSafeAreas(vb, (int)fw, (int)fh);
		}
	});
	if (drawLabel && Label(0))
		RenderLabel(Label(0), pvwLabelX + LabelOffset(Label(0), P), pvwLabelY,
			    (float)(int)(0.015f * P));

	DrawBoxAt(prgX, prgY, ppiCX, ppiCY, pictureBlack);
	RenderRegion(frame, prgX, prgY, ppiCX, ppiCY, ppiScaleX, ppiScaleY,
		     [] { vek_render_main_texture(); });
	if (drawLabel && Label(1))
		RenderLabel(Label(1), prgLabelX + LabelOffset(Label(1), P), prgLabelY,
			    (float)(int)(0.015f * P));
}

// The size comes from whichever window is active, so x and y must be relative to that one.
VEKSource Multiview::GetSourceByPosition(int x, int y) const
{
	QWidget *window = QApplication::activeWindow();
	if (!window)
		return VEKSource();
	return GetSourceByPosition(x, y, window->width(), window->height());
}

// Works on the same centred fit as Render. The bars round the canvas, the large pictures and empty
// cells give a null source.
VEKSource Multiview::GetSourceByPosition(int x, int y, int W, int H) const
{
	if (W <= 0 || H <= 0 || ratio <= 0.0f)
		return VEKSource();

	int minX, maxX, minY, maxY, fittedH = 0;
	const bool wide = (float)W / (float)H > ratio;
	if (wide) {
		int fittedW = (int)(ratio * (float)H);
		minX = W / 2 - fittedW / 2;
		maxX = W / 2 + fittedW / 2;
		minY = 0;
		maxY = H;
	} else {
		fittedH = (int)((float)W / ratio);
		minX = 0;
		maxX = W;
		minY = H / 2 - fittedH / 2;
		maxY = H / 2 + fittedH / 2;
	}

	auto inside = [&](int left, int right, int top, int bottom) {
		return x >= left && x <= right && y >= top && y <= bottom;
	};
	/* A cell of 0 pixels selects nothing. */
	int pos = -1;
	switch (layout) {
	case MultiviewLayout::HorizontalBottom: {
		int cellX = (maxX - minX) / 4;
		if (!inside(minX, maxX, minY, H / 2) || cellX == 0)
			return VEKSource();
		pos = (x - minX) / cellX + (y > minY + (H / 2 - minY) / 2 ? 4 : 0);
		break;
	}
	case MultiviewLayout::VerticalLeft:
	case MultiviewLayout::VerticalRight: {
		bool left = layout == MultiviewLayout::VerticalLeft;
		// VerticalLeft has its scenes in the right half, VerticalRight in the left one.
		int from = left ? W / 2 : minX, to = left ? maxX : W / 2;
		int cellY = (maxY - minY) / 4;
		if (!inside(from, to, minY, maxY) || cellY == 0)
			return VEKSource();
		// In VerticalLeft at 1920x1080, (1500, 600) lies in row 600 / 270 = 2, which gives 4, and
		// 1500 is past 1440, which adds 1: position 5, as in ScenePosition.
		pos = 2 * ((y - minY) / cellY) + (x > from + (to - from) / 2 ? 1 : 0);
		break;
	}
	case MultiviewLayout::HorizontalExtendedTop: {
		// The scenes begin a third of the way down the picture. With bars above and below that is
		// H / 2 - fittedH / 2 + fittedH / 3, shortened here to H / 2 - fittedH / 6: 540 - 180 =
		// 360 at 1920x1080.
		int top = wide ? H / 3 : H / 2 - fittedH / 6;
		int cellX = (maxX - minX) / 6, cellY = (maxY - top) / 4;
		if (!inside(minX, maxX, top, maxY) || cellX == 0 || cellY == 0)
			return VEKSource();
		pos = 6 * ((y - top) / cellY) + (x - minX) / cellX;
		break;
	}
	case MultiviewLayout::Horizontal18SceneTop: {
		int cellX = (maxX - minX) / 6, cellY = (maxY - H / 2) / 3;
		if (!inside(minX, maxX, H / 2, maxY) || cellX == 0 || cellY == 0)
			return VEKSource();
		pos = 6 * ((y - H / 2) / cellY) + (x - minX) / cellX;
		break;
	}
	case MultiviewLayout::Scenes4:
	case MultiviewLayout::Scenes9:
	case MultiviewLayout::Scenes16:
	case MultiviewLayout::Scenes25: {
		// The grid side is derived from the layout's number: 6 to 9 give 2 to 5 columns, which
		// must agree with ScenePosition. Renumbering the layouts would break this.
		int n = (int)layout - 4;
		int cellX = (maxX - minX) / n, cellY = (maxY - minY) / n;
		if (!inside(minX, maxX, minY, maxY) || cellX == 0 || cellY == 0)
			return VEKSource();
		pos = n * ((y - minY) / cellY) + (x - minX) / cellX;
		break;
	}
	default: {
		int cellX = (maxX - minX) / 4;
		if (!inside(minX, maxX, H / 2, maxY) || cellX == 0)
			return VEKSource();
		// At 1920x1080, (500, 600) gives column 500 / 480 = 1, and 600 is not past 810, so the
		// upper row: position 1, the scene labelled 2.
		pos = (x - minX) / cellX + (y > H / 2 + (maxY - H / 2) / 2 ? 4 : 0);
		break;
	}
	}

	// The layout may have more cells than Update found scenes, so a valid cell can still lie past
	// the end of the list.
	if (pos < 0 || pos >= numSrcs)
		return VEKSource();
	return VEKSource(vek_weak_source_get_source(multiviewScenes[(size_t)pos]), VEKTakeRef());
}
