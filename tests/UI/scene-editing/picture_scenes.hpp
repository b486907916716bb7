/*
 * Paints two test scenes in the core and judges a grabbed image by three sample points.
 * MakeRedAndBlue sizes its fills and quarter blocks from the current canvas, and Looks derives its
 * points from the canvas size again, so that size must not change in between. IsRed, IsBlue and
 * IsBlack differ only in the colours they expect.
 */
#pragma once

/* Two scenes the canvas tells apart, read back from a display's pixels:
 * "Red" (a green block top left) and "Blue" (a yellow block bottom right). */

#include "main-window/scene_helpers.hpp"

#include <QColor>
#include <QImage>

#include <cstdlib>

inline int CanvasWidth()
{
	// Zeroed first, so the width is 0 if the call fills nothing in.
	vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	return (int)ovi.base_width;
}

inline int CanvasHeight()
{
	vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	return (int)ovi.base_height;
}

// abgr holds alpha in the top byte, then blue, green and red: 0xFF0000FF is opaque red.
inline void AddColour(vek_scene_t *scene, const char *name, uint32_t abgr, int cx, int cy, float x,
		      float y)
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_int(settings, "color", abgr);
	vek_data_set_int(settings, "width", cx);
	vek_data_set_int(settings, "height", cy);
	vek_source_t *source = vek_source_create("color_source", name, settings, nullptr);
	vek_sceneitem_t *item = vek_scene_add(scene, source);
	vec2 pos = {x, y};
	vek_sceneitem_set_pos(item, &pos);
	vek_source_release(source);
}

inline void MakeRedAndBlue()
{
	const int cx = CanvasWidth(), cy = CanvasHeight();
	vek_scene_t *a = vek_scene_create("Red");
	AddColour(a, "red fill", 0xFF0000FF, cx, cy, 0, 0);
	// Added after the fill, so it is drawn over it.
	AddColour(a, "green corner", 0xFF00FF00, cx / 4, cy / 4, 0, 0);
	vek_scene_t *b = vek_scene_create("Blue");
	AddColour(b, "blue fill", 0xFFFF0000, cx, cy, 0, 0);
	// On a 320x180 canvas this is an 80x45 block at (240, 135), ending exactly at the canvas
	// corner.
	AddColour(b, "yellow corner", 0xFF00FFFF, cx / 4, cy / 4, cx * 3 / 4.0f, cy * 3 / 4.0f);
	vek_scene_release(a);
	vek_scene_release(b);
}

inline void RemoveRedAndBlue()
{
	RemoveSourcesNamed(
	    {"Red", "Blue", "red fill", "green corner", "blue fill", "yellow corner"});
}

/* The pixel at canvas point (x, y) of a display grabbed whole, the canvas
 * placed at where (device pixels). */
inline QColor CanvasPixelAt(const PreviewPlacement &where, const QImage &image, float x, float y)
{
	const qreal ratio = image.devicePixelRatio();
	int px = (int)((where.x + x * where.scale) / ratio);
	int py = (int)((where.y + y * where.scale) / ratio);
	return image.pixelColor(px, py);
}

// Each channel may differ by at most 39: 216 passes for 255, 215 does not. Alpha is ignored.
inline bool Near(const QColor &a, const QColor &b)
{
	return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
	       std::abs(a.blue() - b.blue()) < 40;
}

/* Centre, top-left block and bottom-right block. */
inline bool Looks(const PreviewPlacement &where, const QImage &image, QColor centre, QColor topLeft,
		  QColor bottomRight)
{
	// The outer points are the middles of the quarter blocks: on a 320x180 canvas, (40, 22.5) and
	// (280, 157.5).
	const float cx = (float)CanvasWidth(), cy = (float)CanvasHeight();
	return Near(CanvasPixelAt(where, image, cx / 2, cy / 2), centre) &&
	       Near(CanvasPixelAt(where, image, cx / 8, cy / 8), topLeft) &&
	       Near(CanvasPixelAt(where, image, cx * 7 / 8, cy * 7 / 8), bottomRight);
}

inline bool IsRed(const PreviewPlacement &where, const QImage &image)
{
	return Looks(where, image, QColor(255, 0, 0), QColor(0, 255, 0), QColor(255, 0, 0));
}
inline bool IsBlue(const PreviewPlacement &where, const QImage &image)
{
	return Looks(where, image, QColor(0, 0, 255), QColor(0, 0, 255), QColor(255, 255, 0));
}
inline bool IsBlack(const PreviewPlacement &where, const QImage &image)
{
	return Looks(where, image, QColor(0, 0, 0), QColor(0, 0, 0), QColor(0, 0, 0));
}
inline bool IsRed(VEKBasic *main, const QImage &image)
{
	// Takes the placement as it is now, so image must have been grabbed since the view last moved
	// or scaled its canvas.
	return IsRed(main->MainView().GetPlacement(), image);
}
inline bool IsBlue(VEKBasic *main, const QImage &image)
{
	return IsBlue(main->MainView().GetPlacement(), image);
}
