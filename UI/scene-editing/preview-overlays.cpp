/* The editing overlays of the preview, drawn on the graphics thread inside
 * the main window's render, in device pixels from the canvas origin. */

#include "scene-editing/preview-canvas.hpp"
#include "app-core/ui-tasks.hpp"
#include "main-window/program-context.hpp"
#include "scene-editing/main-preview.hpp"
#include "scene-editing/overlay-colors.hpp"
#include "platform.hpp"
#include "vek-app.hpp"

#include <algorithm>
#include <cmath>

using namespace PreviewGeometry;

namespace
{

// Length of one dash with its gap; the drawn part is the first half.
constexpr float kDashPx = 15.0f;

// Read from the configuration on each call, so a changed setting shows in the next frame.
bool Overflow(const char *key)
{
	return config_get_bool(App()->GlobalConfig(), "BasicWindow", key);
}

/* A strip of the given points, drawn and dropped at once. */
void DrawStrip(std::initializer_list<vec2> points)
{
	gs_render_start(true);
	for (const vec2 &p : points)
		gs_vertex2f(p.x, p.y);
	// Saving hands the buffer to the caller, which has to destroy it. It also replaces the loaded
	// vertex buffer, so code that draws from another one must load that again afterwards.
	gs_vertexbuffer_t *strip = gs_render_save();
	gs_load_vertexbuffer(strip);
	gs_draw(GS_TRISTRIP, 0, 0);
	gs_vertexbuffer_destroy(strip);
}

vec2 P(float x, float y)
{
	vec2 out;
	vec2_set(&out, x, y);
	return out;
}

/* Towards the inside of the box: right of a left edge, below a top edge. */
vec2 Inward(float x1, float y1, float x2, float t, vec2 sizePx)
{
	// Coordinates are fractions of the box, so the thickness is divided by its pixel size: 2
	// pixels on a box 200 wide is 0.01. The exact comparison works because callers pass the same
	// value for both ends of a vertical line.
	if (x1 == x2)
		return P(t / sizePx.x * (x1 < 0.5f ? 1.0f : -1.0f), 0.0f);
	return P(0.0f, t / sizePx.y * (y1 < 0.5f ? 1.0f : -1.0f));
}

void DrawEdgeLine(float x1, float y1, float x2, float y2, float t, vec2 sizePx)
{
	vec2 o = Inward(x1, y1, x2, t, sizePx);
	// The points go round the bar and return to the first. In a strip of five, the first and last
	// triangles together fill the bar; without the repeated point half of it would be missing.
	DrawStrip({P(x1, y1), P(x1 + o.x, y1 + o.y), P(x2 + o.x, y2 + o.y), P(x2, y2), P(x1, y1)});
}

void DrawDashedEdgeLine(float x1, float y1, float x2, float y2, float t, vec2 sizePx)
{
	// Measured in pixels so that dashes have the same length on wide and narrow boxes.
	double dx = ((double)x2 - x1) * sizePx.x, dy = ((double)y2 - y1) * sizePx.y;
	double length = std::sqrt(dx * dx + dy * dy);
	int n = (int)std::ceil(length / kDashPx);
	// An edge of no length has no dashes, and leaving here also avoids the division by length
	// below.
	if (n < 1)
		return;
	vec2 o = Inward(x1, y1, x2, t, sizePx);
	for (int i = 0; i < n; i++) {
		// Clamping keeps the last dash on the edge. An edge of 100 pixels gets 7 dashes, the last
		// from 0.9 to 0.975.
		double from = std::min(1.0, kDashPx * i / length);
		double to = std::min(1.0, (kDashPx * i + kDashPx / 2) / length);
		vec2 a = P((float)(x1 + (x2 - x1) * from), (float)(y1 + (y2 - y1) * from));
		vec2 b = P((float)(x1 + (x2 - x1) * to), (float)(y1 + (y2 - y1) * to));
		DrawStrip({a, P(a.x + o.x, a.y + o.y), b, P(b.x + o.x, b.y + o.y)});
	}
}

void DrawFrameBorder(float t, float w, float h)
{
	float tx = t / w, ty = t / h;
	gs_render_start(true);
	/* Left, top, right and bottom bars as one strip, joined by
	 * degenerate triangles. */
	const vec2 bars[4][2] = {{P(0, 0), P(tx, 1)},
				 {P(0, 0), P(1, ty)},
				 {P(1 - tx, 0), P(1, 1)},
				 {P(0, 1 - ty), P(1, 1)}};
	for (const auto &bar : bars) {
		vec2 lo = bar[0], hi = bar[1];
		// The first and last points of each bar are doubled, so that the triangles leading to the
		// next bar have no area and nothing shows between them.
		gs_vertex2f(lo.x, lo.y);
		gs_vertex2f(lo.x, lo.y);
		gs_vertex2f(hi.x, lo.y);
		gs_vertex2f(lo.x, hi.y);
		gs_vertex2f(hi.x, hi.y);
		gs_vertex2f(hi.x, hi.y);
	}
	gs_vertexbuffer_t *strip = gs_render_save();
	gs_load_vertexbuffer(strip);
	gs_draw(GS_TRISTRIP, 0, 0);
	gs_vertexbuffer_destroy(strip);
}

/* With the unit square loaded. */
void DrawHandleSquare(float x, float y, float r)
{
	// Just the centre goes through the current matrix. The square is then drawn from identity at 8
	// * r pixels, so it stays upright and equally large whatever the item's scale and rotation.
	matrix4 m;
	gs_matrix_get(&m);
	vec3 in, at;
	vec3_set(&in, x, y, 0.0f);
	vec3_transform(&at, &in, &m);
	gs_matrix_push();
	gs_matrix_identity();
	gs_matrix_translate3f(at.x, at.y, 0.0f);
	gs_matrix_translate3f(-4.0f * r, -4.0f * r, 0.0f);
	gs_matrix_scale3f(8.0f * r, 8.0f * r, 1.0f);
	gs_draw(GS_TRISTRIP, 0, 0);
	gs_matrix_pop();
}

// The colour belongs to the shared solid effect and stays until the next call, so it has to be set
// before each draw that needs a different one.
void SetColor(const vec4 &color)
{
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &color);
}

bool Contains(const std::vector<vek_sceneitem_t *> &list, vek_sceneitem_t *item)
{
	return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

void VEKBasicPreview::DrawOverflow()
{
	if (locked || Overflow("OverflowHidden"))
		return;
	// Loaded on first use and kept. While there is no texture, each later frame tries again.
	if (!overflowTexture) {
		std::string path;
		if (FindDataFilePath(path, "images/overflow.png"))
			overflowTexture = gs_texture_create_from_file(path.c_str());
	}
	VEKScene scene = context->GetCurrentScene();
	if (scene && overflowTexture) {
		float scale = View().GetPlacement().scale;
		// Item transforms are in canvas pixels; this scale brings them to device pixels.
		gs_matrix_push();
		gs_matrix_scale3f(scale, scale, 1.0f);
		ForEachItem(scene, nullptr, [this](vek_sceneitem_t *item) {
			DrawOverflowItem(item);
			return true;
		});
		gs_matrix_pop();
	}
	gs_load_vertexbuffer(nullptr);
}

void VEKBasicPreview::DrawOverflowItem(vek_sceneitem_t *item)
{
	if (vek_sceneitem_locked(item) ||
	    !(vek_source_get_output_flags(vek_sceneitem_get_source(item)) & VEK_SOURCE_VIDEO))
		return;
	if (!vek_sceneitem_visible(item) && !Overflow("OverflowSelectionHidden"))
		return;
	// Children are drawn before the group's own selection is tested, so a selected child shows
	// even in an unselected group. A locked or skipped hidden group has already returned, and its
	// children with it.
	if (vek_sceneitem_is_group(item)) {
		matrix4 draw;
		vek_sceneitem_get_draw_transform(item, &draw);
		gs_matrix_push();
		gs_matrix_mul(&draw);
		ForEachItem(nullptr, item, [this](vek_sceneitem_t *child) {
			DrawOverflowItem(child);
			return true;
		});
		gs_matrix_pop();
	}
	if (!Overflow("OverflowAlwaysVisible") && !vek_sceneitem_selected(item))
		return;
	matrix4 box, inv;
	vek_sceneitem_get_box_transform(item, &box);
	// A box with no area cannot show the pattern.
	if (!InvertBox(box, inv))
		return;

	gs_effect_t *repeat = vek_get_base_effect(VEK_EFFECT_REPEAT);
	vec2 scale;
	// One tile for every 96 canvas units, so the pattern keeps its size as the item grows: an
	// unrotated box 480 wide repeats it 5 times.
	vec2_set(&scale, box.x.x / 96.0f, box.y.y / 96.0f);
	gs_effect_set_vec2(gs_effect_get_param_by_name(repeat, "scale"), &scale);
	gs_effect_set_texture(gs_effect_get_param_by_name(repeat, "image"), overflowTexture);
	gs_matrix_push();
	gs_matrix_mul(&box);
	// The sprite is one unit square, which the box matrix stretches over the item.
	while (gs_effect_loop(repeat, "Draw"))
		gs_draw_sprite(overflowTexture, 0, 1, 1);
	gs_matrix_pop();
}

void VEKBasicPreview::DrawSceneEditing()
{
	if (locked)
		return;
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	gs_technique_t *tech = gs_effect_get_technique(solid, "Solid");
	// One pass stays open for all frames and the selection band. The functions called inside it
	// change colour and matrix but do not start a pass of their own.
	gs_technique_begin(tech);
	gs_technique_begin_pass(tech, 0);

	PreviewPlacement where = View().GetPlacement();
	VEKScene scene = context->GetCurrentScene();
	if (scene) {
		gs_matrix_push();
		gs_matrix_scale3f(where.scale, where.scale, 1.0f);
		ForEachItem(scene, nullptr, [this](vek_sceneitem_t *item) {
			DrawItemFrame(item);
			return true;
		});
		gs_matrix_pop();
	}

	if (rubberBand) {
		// Built once and kept, as the size and place of the band come from the matrix.
		if (!quadBuffer) {
			gs_render_start(true);
			for (vec2 p : {P(0, 0), P(1, 0), P(0, 1), P(1, 1)})
				gs_vertex2f(p.x, p.y);
			quadBuffer = gs_render_save();
		}
		vec2 from, to;
		{
			// Both points are copied under one lock, so they belong together and the mutex is not
			// held while drawing.
			std::lock_guard<std::mutex> lock(selectionMutex);
			from = pressPos;
			to = cursorPos;
		}
		// Scaled by hand and rounded, so that the band's sides fall on whole device pixels.
		float x1 = std::round(where.scale * from.x), y1 = std::round(where.scale * from.y);
		float x2 = std::round(where.scale * to.x), y2 = std::round(where.scale * to.y);
		float r = View().GetDevicePixelRatio();
		gs_matrix_push();
		gs_matrix_identity();
		gs_matrix_translate3f(x1, y1, 0.0f);
		// A drag to the left or upwards gives a negative scale, which flips the square into place.
		// From 300 to 100 it is -200, and DrawFrameBorder gets 200 so that its thickness stays
		// positive.
		gs_matrix_scale3f(x2 - x1, y2 - y1, 1.0f);
		vec4 fill, white;
		vec4_set(&fill, 0.7f, 0.7f, 0.7f, 0.5f);
		vec4_set(&white, 1.0f, 1.0f, 1.0f, 1.0f);
		SetColor(fill);
		gs_load_vertexbuffer(quadBuffer);
		gs_draw(GS_TRISTRIP, 0, 0);
		SetColor(white);
		DrawFrameBorder(2.0f * r, std::fabs(x2 - x1), std::fabs(y2 - y1));
		gs_matrix_pop();
	}

	gs_load_vertexbuffer(nullptr);
	gs_technique_end_pass(tech);
	gs_technique_end(tech);
}

void VEKBasicPreview::DrawItemFrame(vek_sceneitem_t *item)
{
	if (vek_sceneitem_locked(item) ||
	    !(vek_source_get_output_flags(vek_sceneitem_get_source(item)) & VEK_SOURCE_VIDEO))
		return;
	if (vek_sceneitem_is_group(item)) {
		matrix4 draw;
		vek_sceneitem_get_draw_transform(item, &draw);
		// The rotation knob is drawn from identity and does not inherit the group's matrix, so
		// children need this angle separately. It returns to 0 before the group's own frame, whose
		// angle would otherwise be added twice.
		groupRotation = vek_sceneitem_get_rot(item);
		gs_matrix_push();
		gs_matrix_mul(&draw);
		ForEachItem(nullptr, item, [this](vek_sceneitem_t *child) {
			DrawItemFrame(child);
			return true;
		});
		gs_matrix_pop();
		groupRotation = 0.0f;
	}

	bool hovered;
	{
		// Held for the lookup alone. The recursion into children is already over, which matters
		// because a std::mutex must not be locked twice by one thread.
		std::lock_guard<std::mutex> lock(selectionMutex);
		hovered = Contains(hoveredItems, item);
	}
	bool selected = vek_sceneitem_selected(item);
	if (!hovered && !selected)
		return;
	matrix4 box, inv;
	vek_sceneitem_get_box_transform(item, &box);
	if (!InvertBox(box, inv))
		return;

	float r = View().GetDevicePixelRatio();
	vec2 boxScale;
	vek_sceneitem_get_box_scale(item, &boxScale);
	// Read before the box is multiplied in, so its diagonal holds just the scale around the item.
	// A box 800 wide at preview scale 0.5 is 400 pixels, the size the line thickness is measured
	// against.
	matrix4 current;
	gs_matrix_get(&current);
	vec2 sizePx = P(boxScale.x * current.x.x, boxScale.y * current.y.y);

	gs_matrix_push();
	gs_matrix_mul(&box);
	const vec4 selection = PreviewSelectionColor();
	const vec4 hover = PreviewHoverColor();
	const vec4 cropColor = PreviewCropColor();
	float t = 2.0f * r;

	vek_sceneitem_crop crop;
	vek_sceneitem_get_crop(item, &crop);
	bool cropped = crop.left > 0 || crop.top > 0 || crop.right > 0 || crop.bottom > 0;
	// Crop is marked only on items without bounds. A selected item gets dashes on its cropped
	// sides and plain lines on the others; one that is merely hovered has all sides in the hover
	// colour.
	if (vek_sceneitem_get_bounds_type(item) == VEK_BOUNDS_NONE && cropped) {
		const struct {
			float x1, y1, x2, y2;
			int crop;
		} edges[] = {{0, 0, 0, 1, crop.left},
			     {0, 0, 1, 0, crop.top},
			     {1, 0, 1, 1, crop.right},
			     {0, 1, 1, 1, crop.bottom}};
		for (const auto &e : edges) {
			if (hovered && !selected) {
				SetColor(hover);
				DrawEdgeLine(e.x1, e.y1, e.x2, e.y2, t, sizePx);
			} else if (e.crop < 1) {
				SetColor(selection);
				DrawEdgeLine(e.x1, e.y1, e.x2, e.y2, t, sizePx);
			} else {
				SetColor(cropColor);
				DrawDashedEdgeLine(e.x1, e.y1, e.x2, e.y2, t, sizePx);
			}
		}
	} else {
		SetColor(selected ? selection : hover);
		DrawFrameBorder(t, sizePx.x, sizePx.y);
	}

	// The frame drawing above loaded its own buffers and may have left the crop colour set, so
	// both are restored before the handles.
	gs_load_vertexbuffer(View().BoxBuffer());
	SetColor(selection);
	if (selected) {
		for (vec2 p : {P(0, 0), P(0, 1), P(1, 0), P(1, 1), P(0.5f, 0), P(0, 0.5f),
			       P(0.5f, 1), P(1, 0.5f)})
			DrawHandleSquare(p.x, p.y, r);

		// Forty steps of 9 degrees close the circle. The third point of each triangle, (0.5, 1),
		// is also on the rim, so the triangles that the strip adds in between stay within the
		// disc.
		if (!discBuffer) {
			gs_render_start(true);
			for (int i = 0; i < 40; i++) {
				float a0 = (180.0f + 9.0f * (float)i) / 57.29578f;
				float a1 = (180.0f + 9.0f * (float)(i + 1)) / 57.29578f;
				gs_vertex2f(sinf(a0) / 2 + 0.5f, cosf(a0) / 2 + 0.5f);
				gs_vertex2f(sinf(a1) / 2 + 0.5f, cosf(a1) / 2 + 0.5f);
				gs_vertex2f(0.5f, 1.0f);
			}
			discBuffer = gs_render_save();
		}
		// Finds the middle of the top edge in device pixels while the item's matrix is still in
		// force.
		matrix4 m;
		gs_matrix_get(&m);
		vec3 top, c;
		vec3_set(&top, 0.5f, 0.0f, 0.0f);
		vec3_transform(&c, &top, &m);

		gs_matrix_push();
		gs_matrix_identity();
		gs_matrix_translate3f(c.x, c.y, 0.0f);
		gs_matrix_rotaa4f(0.0f, 0.0f, 1.0f,
				  (vek_sceneitem_get_rot(item) + groupRotation) / 57.29578f);
		// From here one unit is 12 * r pixels and (0.5, 0.5) is the middle of the top edge. The
		// stem reaches up to -2.0, which is 2.5 units or 30 * r pixels.
		gs_matrix_translate3f(-6.0f * r, -6.0f * r, 0.0f);
		gs_matrix_scale3f(12.0f * r, 12.0f * r, 1.0f);
		DrawStrip({P(0.415f, 0.5f), P(0.415f, -2.0f), P(0.585f, -2.0f), P(0.585f, 0.5f),
			   P(0.415f, 0.5f)});
		// Moves the disc's centre 2.6666667 units above the edge, 32 * r pixels, so that it covers
		// the end of the stem.
		gs_matrix_translate3f(0.0f, -2.6666667f, 0.0f);
		gs_load_vertexbuffer(discBuffer);
		gs_draw(GS_TRISTRIP, 0, 0);
		gs_matrix_pop();
	}
	gs_matrix_pop();
}

void VEKBasicPreview::DrawSpacingHelpers()
{
	if (locked)
		return;
	VEKScene scene = context->GetCurrentScene();
	// Distances are shown for one item only, so a larger selection shows none.
	if (!scene || SelectedTopItems(scene).size() >= 2)
		return;
	VEKSceneItem item;
	{
		// Copied under the lock into a holder of its own, so the rest works on one item even if
		// spacingItem changes meanwhile.
		std::lock_guard<std::mutex> lock(selectionMutex);
		item = spacingItem;
	}
	/* An item the list showed for a scene no longer current is not
	 * measured. */
	if (!item || vek_sceneitem_locked(item))
		return;
	// A child of a group does not report the current scene as its own, so finding its group
	// through the current scene is what accepts it.
	vek_sceneitem_t *group = vek_sceneitem_get_group(scene, item);
	if (vek_sceneitem_get_scene(item) != scene.Get() && !group)
		return;
	vec2 shown = ItemDisplaySize(item);
	if (shown.x == 0 || shown.y == 0)
		return;
	if (group && vek_sceneitem_locked(group))
		return;

	vek_video_info ovi;
	if (!vek_get_video_info(&ovi))
		return;
	matrix4 m;
	vek_sceneitem_get_box_transform(item, &m);
	float rot = vek_sceneitem_get_rot(item);
	if (group) {
		vec2 gscale, gpos;
		vek_sceneitem_get_scale(group, &gscale);
		vek_sceneitem_get_pos(group, &gpos);
		float grot = vek_sceneitem_get_rot(group);
		vec3 s, t;
		vec3_set(&s, gscale.x, gscale.y, 1.0f);
		vec3_set(&t, gpos.x, gpos.y, 0.0f);
		// Brings a child's box to the canvas in the order scale, rotation, translation.
		// Translating earlier would scale and turn the group's position as well.
		matrix4_scale(&m, &m, &s);
		axisang turn;
		axisang_set(&turn, 0.0f, 0.0f, 1.0f, grot / 57.29578f);
		matrix4_rotate_aa(&m, &m, &turn);
		matrix4_translate3v(&m, &m, &t);
		rot += grot;
	}

	vec3 top, right, bottom, left;
	vec3_set(&top, 0.5f, 0.0f, 0.0f);
	vec3_set(&right, 1.0f, 0.5f, 0.0f);
	vec3_set(&bottom, 0.5f, 1.0f, 0.0f);
	vec3_set(&left, 0.0f, 0.5f, 0.0f);
	// Keeps each name on the side that faces that way on the canvas. At 90 degrees one threshold
	// is passed and the point that was left becomes top; at 200 degrees two are passed and top and
	// bottom have changed places.
	for (float threshold : {45.0f, 135.0f, 225.0f, 315.0f}) {
		if (rot >= threshold) {
			vec3 was = top;
			top = left;
			left = bottom;
			bottom = right;
			right = was;
		}
	}
	for (float threshold : {-45.0f, -135.0f, -225.0f, -315.0f}) {
		if (rot <= threshold) {
			vec3 was = top;
			top = right;
			right = bottom;
			bottom = left;
			left = was;
		}
	}
	vec2 scale;
	vek_sceneitem_get_scale(item, &scale);
	if (scale.x < 0)
		std::swap(left, right);
	if (scale.y < 0)
		std::swap(top, bottom);

	PreviewPlacement where = View().GetPlacement();
	float cx = (float)ovi.base_width, cy = (float)ovi.base_height;
	// The canvas size in whole device pixels, by which the positions below are divided.
	float wpx = (float)(int)(cx * where.scale), hpx = (float)(int)(cy * where.scale);
	auto normalise = [&](vec3 v) {
		vec3 out;
		vec3_transform(&out, &v, &m);
		// Turns canvas positions into fractions of the preview. With a canvas 1920 wide at scale
		// 0.5, wpx is 960 and x = 480 becomes 480 / 960 * 0.5 = 0.25.
		vec3_set(&out, out.x / wpx * where.scale, out.y / hpx * where.scale, 0.0f);
		return out;
	};
	vec3_transform(&bottom, &bottom, &m);
	vec3_transform(&right, &right, &m);
	vec3 bottomDist, rightDist;
	// Bottom and right need the distance to the far canvas edge. With cy 1080, a bottom at 980 and
	// scale 0.5 it is 100 / 540 * 0.5, about 0.093.
	vec3_set(&bottomDist, 0.0f, (cy - bottom.y) / hpx * where.scale, 0.0f);
	vec3_set(&rightDist, (cx - right.x) / wpx * where.scale, 0.0f, 0.0f);
	bottom.x = bottom.x / wpx * where.scale;
	right.y = right.y / hpx * where.scale;
	top = normalise(top);
	left = normalise(left);

	/* Creating a source takes the core's object lock, which must not be
	 * taken inside the graphics context: the labels are made on the UI
	 * thread, and drawn from the frame after they exist. */
	if (!spacingLabelsReady.load(std::memory_order_acquire) &&
	    !spacingLabelsAsked.exchange(true))
		InvokeOnUIThread(this,
				 [](VEKBasicPreview *preview) { preview->CreateSpacingLabels(); });

	vec3 size;
	vec3_set(&size, wpx, hpx, 1.0f);
	float r = View().GetDevicePixelRatio();
	auto at = [](float x, float y) {
		vec3 v;
		vec3_set(&v, x, y, 0.0f);
		return v;
	};
	// Index 0 and 1 are vertical lines, 2 and 3 horizontal, and the same index picks the label.
	// Start is the lesser coordinate while the side lies on the canvas; beyond it the two are
	// reversed and DrawSpacingLine draws nothing.
	DrawSpacingLine(0, at(top.x, 0.0f), top, size, r);
	DrawSpacingLine(1, at(bottom.x, 1.0f - bottomDist.y), at(bottom.x, 1.0f), size, r);
	DrawSpacingLine(2, at(0.0f, left.y), left, size, r);
	DrawSpacingLine(3, at(1.0f - rightDist.x, right.y), at(1.0f, right.y), size, r);
}

void VEKBasicPreview::CreateSpacingLabels()
{
	// The font size is fixed from the pixel ratio at this moment.
	float r = View().GetDevicePixelRatio();
	for (VEKSource &label : distanceLabels) {
		VEKData settings(vek_data_create(), VEKTakeRef());
		VEKData font(vek_data_create(), VEKTakeRef());
		vek_data_set_string(font, "face", "Arial");
		vek_data_set_int(font, "flags", 1);
		vek_data_set_int(font, "size", (int)(16.0f * r));
		vek_data_set_obj(settings, "font", font);
		vek_data_set_bool(settings, "outline", true);
		vek_data_set_int(settings, "outline_color", 0);
		vek_data_set_int(settings, "outline_size", 3);
		label = VEKSource(vek_source_create_private("text_gdiplus", nullptr, settings),
				  VEKTakeRef());
	}
	// Set after all labels are stored. The release pairs with the acquire on the drawing side, so
	// a thread that sees true also sees the finished labels.
	spacingLabelsReady.store(true, std::memory_order_release);
}

void VEKBasicPreview::DrawSpacingLine(int index, vec3 start, vec3 end, vec3 size, float r)
{
	bool horizontal = index >= 2;
	if (horizontal ? end.x < start.x : end.y < start.y)
		return;
	vek_video_info ovi;
	if (!vek_get_video_info(&ovi))
		return;
	// The distance is a fraction of the preview, so the canvas size turns it back into canvas
	// pixels: 0.25 of 1920 is 480.
	float px =
	    (horizontal ? (float)ovi.base_width : (float)ovi.base_height) * vec3_dist(&end, &start);
	if (px <= 0.0f)
		return;

	// Until the labels exist the line is drawn without its number.
	vek_source_t *label = spacingLabelsReady.load(std::memory_order_acquire)
				  ? distanceLabels[index].Get()
				  : nullptr;
	// Label sizes and gaps are turned into fractions of the preview too, so they can be combined
	// with the line's ends.
	float labelW = label ? (float)vek_source_get_width(label) / size.x : 0.0f;
	float labelH = label ? (float)vek_source_get_height(label) / size.y : 0.0f;
	float gapX = 6.0f * r / size.x, gapY = 6.0f * r / size.y;
	float x, y;
	// A horizontal line has its label centred above it, a vertical one to its right at half
	// height.
	if (horizontal) {
		x = end.x - (end.x - start.x) / 2 - labelW / 2;
		y = end.y - (labelH / 2 + gapY + 4.0f / size.y);
	} else {
		x = end.x + gapX;
		y = end.y - (end.y - start.y) / 2 - labelH / 2;
	}

	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	gs_technique_t *tech = gs_effect_get_technique(solid, "Solid");
	SetColor(PreviewSelectionColor());
	gs_technique_begin(tech);
	gs_technique_begin_pass(tech, 0);
	gs_matrix_push();
	gs_matrix_scale3f(size.x, size.y, 1.0f);
	DrawEdgeLine(start.x, start.y, end.x, end.y, 2.0f * r, P(size.x, size.y));
	// The solid pass is closed before the label is drawn, because the source renders with effects
	// of its own.
	gs_matrix_pop();
	gs_load_vertexbuffer(nullptr);
	gs_technique_end_pass(tech);
	gs_technique_end(tech);

	if (label) {
		// The distance is cut to whole pixels, so 99.8 shows as 99. The place was computed from
		// the label's size before this update.
		UpdateSpacingLabel(index, (int)px);
		gs_matrix_push();
		gs_matrix_identity();
		gs_matrix_translate3f(x * size.x, y * size.y, 0.0f);
		vek_source_video_render(label);
		gs_matrix_pop();
	}
}

void VEKBasicPreview::UpdateSpacingLabel(int index, int value)
{
	// Called for each drawn frame, so an unchanged number returns early and the text is not
	// rendered again.
	if (value == distanceValues[index])
		return;
	VEKData settings(vek_data_create(), VEKTakeRef());
	std::string text = std::to_string(value) + " px";
	vek_data_set_string(settings, "text", text.c_str());
	// Just the text is passed. An update merges into the existing settings, so the font and
	// outline from CreateSpacingLabels remain.
	vek_source_update(distanceLabels[index], settings);
	distanceValues[index] = value;
}
