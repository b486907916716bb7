#pragma once

/* The main window's preview canvas: the operator selects, moves, resizes,
 * crops and rotates scene items with the mouse, pans and zooms with the
 * space bar held, and sees the editing overlays drawn over the canvas.
 * Event handlers and the scaling setters run on the UI thread; the Draw*
 * operations on the graphics thread inside the main window's render. */

#include "scene-editing/preview-geometry.hpp"
#include "widgets/qt-display.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class MainPreview;
class ProgramContext;
class QMouseEvent;

class VEKBasicPreview : public VEKQTDisplay
{
	Q_OBJECT

	/* UI thread: the grab of the handle under the cursor or being dragged. */
	GrabState grab;
	/* The group whose resize the press deferred, ended by the release. */
	VEKSceneItem deferredGroup;
	matrix4 groupInverse{};

	/* Graphics thread: created lazily, destroyed with the preview. */
	gs_texture_t *overflowTexture = nullptr;
	gs_vertexbuffer_t *quadBuffer = nullptr;
	gs_vertexbuffer_t *discBuffer = nullptr;
	/* Written once by the UI thread before spacingLabelsReady, read by
	 * the graphics thread after it. */
	VEKSource distanceLabels[4];
	std::atomic<bool> spacingLabelsReady{false};
	std::atomic<bool> spacingLabelsAsked{false};
	/* Atomic for the UI thread's look at what the labels show. */
	std::atomic<int> distanceValues[4] = {};
	/* Rotation of the group whose items are drawn. */
	float groupRotation = 0.0f;

	/* Guards hoveredItems, selectionSnapshot, spacingItem, pressPos and
	 * cursorPos: the UI thread writes them, the graphics thread reads
	 * them. A leaf lock. */
	mutable std::mutex selectionMutex;
	/* Items without references: only compared with the current scene's
	 * items, and acted on only while they are still in it. */
	std::vector<vek_sceneitem_t *> hoveredItems;
	std::vector<vek_sceneitem_t *> selectionSnapshot;
	/* The sources list's current item, which the spacing helpers measure. */
	VEKSceneItem spacingItem;
	vec2 pressPos{};
	vec2 cursorPos{};

	/* UI thread only. */
	vec2 appliedMoveOffset{};
	QPointF panAnchor;
	bool buttonDown = false;
	bool dragged = false;
	bool pressOnSelected = false;
	bool cropMode = false;
	bool panMode = false;
	bool movedSincePress = false;
	VEKData undoStates;

	/* Written by the UI thread, read by the graphics thread. */
	std::atomic<bool> rubberBand{false};

	/* Set once by Attach, before the area draws; both outlive the canvas's
	 * use of them. */
	ProgramContext *context = nullptr;
	MainPreview *view = nullptr;
	MainPreview &View() const { return *view; }

	float DeviceRatio() const;
	float PreviewScale() const;
	vec2 CanvasPosFromEvent(QMouseEvent *event) const;
	vec2 RoundedCanvasPos(QPointF logical) const;
	SnapSettings ReadSnapSettings() const;

	void FindHandleAt(vec2 logical, bool prepareGroup);
	void SelectOnlyItemAt(vec2 pos);
	void ClickSelectAt(vec2 pos, bool control);
	void CollectBoxedItems(vec2 from, vec2 to);
	void UpdateHandleCursor(uint32_t handle);
	void SetHovered(vek_sceneitem_t *item);
	void EndPress();
	void WriteUndo();

	void DrawItemFrame(vek_sceneitem_t *item);
	void DrawOverflowItem(vek_sceneitem_t *item);
	void DrawSpacingLine(int index, vec3 start, vec3 end, vec3 size, float r);
	void UpdateSpacingLabel(int index, int value);

      public:
	explicit VEKBasicPreview(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
	~VEKBasicPreview() override;

	/* The window's shared parts and the preview area it belongs to; UI
	 * thread, before the area's first draw. */
	void Attach(ProgramContext &programContext, MainPreview &area);

	/* The lock is read by the graphics thread. */
	std::atomic<bool> locked{false};
	bool scalingEnabled = false;
	int scalingLevel = 0;
	float scalingAmount = 1.0f;
	vec2 scrollOffset{};

	bool Locked() const { return locked; }
	void SetLocked(bool value) { locked = value; }
	bool IsFixedScaling() const { return scalingEnabled; }
	void SetFixedScaling(bool value) { scalingEnabled = value; }
	void SetScalingLevel(int level);
	void SetScalingAmount(float amount);
	float GetScalingAmount() const { return scalingAmount; }
	void ResetScrollingOffset() { vec2_zero(&scrollOffset); }
	void SetScrollingOffset(float x, float y) { vec2_set(&scrollOffset, x, y); }
	float GetScrollX() const { return scrollOffset.x; }
	float GetScrollY() const { return scrollOffset.y; }

	/* Graphics thread, inside the main window's render. */
	void DrawOverflow();
	void DrawSceneEditing();
	void DrawSpacingHelpers();

	/* UI thread: the spacing helpers' four labels, asked for by their
	 * first draw. */
	void CreateSpacingLabels();
	/* UI thread: the item the spacing helpers measure from now on. */
	void SetSpacingItem(VEKSceneItem item);

	/* Undo and redo of transform edits: makes the states' scene current,
	 * then restores them. */
	static void RestoreTransformStates(ProgramContext &context, const std::string &json);
	/* That restore as an undo stack's callback. */
	static std::function<void(const std::string &)>
	TransformStatesRestorer(ProgramContext &context);

	/* The pixel distance a spacing label shows: 0 top, 1 bottom, 2 left,
	 * 3 right. */
	int SpacingValue(int index) const { return distanceValues[index]; }

      protected:
	void mousePressEvent(QMouseEvent *event) override;
	void mouseReleaseEvent(QMouseEvent *event) override;
	void mouseMoveEvent(QMouseEvent *event) override;
	void wheelEvent(QWheelEvent *event) override;
	void keyPressEvent(QKeyEvent *event) override;
	void keyReleaseEvent(QKeyEvent *event) override;
	void leaveEvent(QEvent *event) override;
};
