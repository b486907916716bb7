#pragma once

/* The main window's preview area: where the canvas lies in the preview, the
 * operator's choice to show it, its scaling menu and lock, and the render of
 * the preview display with the shared outline and safe-area buffers.
 * UI thread, except DrawMainPreview and the getters it uses, which the
 * graphics thread calls. */

#include "scene-editing/preview-placement.hpp"
#include "widgets/vek-handles.hpp"

#include <QObject>

#include <atomic>
#include <mutex>

class QAction;
class QWidget;
class StudioMode;
class VEKBasicPreview;

class MainPreview : public QObject
{
	Q_OBJECT

      public:
	/* What the preview needs of the window; called on the graphics
	 * thread too. */
	class Window
	{
	      public:
		/* The scene the preview shows in studio mode, with a reference. */
		virtual VEKScene PreviewScene() const = 0;

	      protected:
		~Window() = default;
	};

	/* The form's widgets the preview area drives. */
	struct Widgets {
		VEKBasicPreview *preview = nullptr;
		/* Shown in the preview's place while it is off. */
		QWidget *placeholder = nullptr;
		QAction *scaleWindow = nullptr;
		QAction *scaleCanvas = nullptr;
		QAction *scaleOutput = nullptr;
		QAction *lockPreview = nullptr;
	};

	MainPreview(Window *window, const Widgets &widgets);
	/* Takes the draw callback off the display and frees the buffers. */
	~MainPreview() override;
	/* Studio mode is made after the preview and goes after it: until
	 * this, the preview draws as outside studio mode. */
	void AttachStudio(const StudioMode &mode) { studio = &mode; }

	/* The shared buffers, made once in the graphics context. */
	void InitPrimitives();
	/* Draws on the preview's display from when it is made, until
	 * detached. */
	void AttachDisplay();
	void DetachDisplay();

	/* Lays a cx x cy canvas out in the preview, 10 pixels from each edge. */
	void ResizePreview(uint32_t cx, uint32_t cy);
	/* Any thread. */
	PreviewPlacement GetPlacement() const;
	float GetDevicePixelRatio() const { return dpi.load(std::memory_order_relaxed); }
	void SetDevicePixelRatio(float ratio) { dpi = ratio; }

	/* The operator's choice, kept while the window hides the display. */
	bool PreviewShown() const { return previewShown; }
	/* Sets the choice and applies it. */
	void SetPreviewShown(bool shown);
	/* The choice a start-up restores: the display goes off once the
	 * event loop runs, unless studio mode showed it. */
	void RestorePreviewShown(bool shown);
	/* The display and the placeholder only; the choice stays. */
	void EnablePreviewDisplay(bool enable);
	/* Nothing in studio mode. */
	void EnablePreview();
	void DisablePreview();
	void TogglePreview();

	bool SafeAreasShown() const { return safeAreasShown; }
	void SetSafeAreasShown(bool shown) { safeAreasShown = shown; }
	bool SpacingHelpersShown() const { return spacingHelpersShown; }
	void SetSpacingHelpersShown(bool shown) { spacingHelpersShown = shown; }
	/* From [BasicWindow] of the global configuration. */
	void UpdatePreviewSafeAreas();
	void UpdatePreviewSpacingHelpers();

	void UpdateScalingMenu();
	void ScalePreviewToWindow();
	void ScalePreviewToCanvas();
	void ScalePreviewToOutput();
	void ToggleLockPreview();

	/* The unit box the preview's item outlines are drawn with. */
	gs_vertexbuffer_t *BoxBuffer() const { return box; }
	/* Graphics thread: one safe-area buffer over a cx x cy frame. */
	static void RenderSafeAreas(gs_vertexbuffer_t *vb, int cx, int cy);
	/* Graphics thread: the preview display's draw callback. */
	static void DrawMainPreview(void *data, uint32_t cx, uint32_t cy);

      private:
	/* Any thread. */
	bool InStudioMode() const;

	Window *window;
	Widgets widgets;
	/* Set on the UI thread while the graphics thread may draw. */
	std::atomic<const StudioMode *> studio = nullptr;

	/* Guards placement; a leaf lock. */
	mutable std::mutex placementMutex;
	PreviewPlacement placement;
	/* The graphics thread reads it while it draws the preview. */
	std::atomic<float> dpi = 1.0f;
	bool previewShown = true;
	/* Read by the graphics thread each frame. */
	std::atomic<bool> safeAreasShown = false;
	std::atomic<bool> spacingHelpersShown = true;

	gs_vertexbuffer_t *box = nullptr;
	gs_vertexbuffer_t *boxLeft = nullptr;
	gs_vertexbuffer_t *boxTop = nullptr;
	gs_vertexbuffer_t *boxRight = nullptr;
	gs_vertexbuffer_t *boxBottom = nullptr;
	gs_vertexbuffer_t *circle = nullptr;
	gs_vertexbuffer_t *actionSafeMargin = nullptr;
	gs_vertexbuffer_t *graphicsSafeMargin = nullptr;
	gs_vertexbuffer_t *fourByThreeSafeMargin = nullptr;
	gs_vertexbuffer_t *leftLine = nullptr;
	gs_vertexbuffer_t *topLine = nullptr;
	gs_vertexbuffer_t *rightLine = nullptr;
};
