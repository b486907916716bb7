#pragma once

/* Transform actions on the selected items of the current scene, each one
 * undo entry of the scene's transform states; the arrow-key nudges, whose
 * quick bursts make one entry; the copied transform and its paste; the
 * canvas fitted to a source; the edit-transform dialog. UI thread only. */

#include "widgets/vek-handles.hpp"

#include <util/config-file.h>
#include <vek.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QAction;
class QListWidget;
class QTimer;
class QWidget;
class VEKBasicPreview;
class VEKBasicTransform;
class CoreResets;
class OutputSetup;
class ProgramContext;
class SourceTree;

/* Which coordinates centring moves. */
enum class CenterAxes { BothAxes = 0, YAxisOnly = 1, XAxisOnly = 2 };

class ItemTransforms : public QObject
{
	Q_OBJECT

      public:
	/* The form's widgets the actions use; all outlive this object. */
	struct Widgets {
		/* The parent of the question boxes. */
		QWidget *dialogParent = nullptr;
		/* Its lock stops the nudges; the arrow keys are added to it. */
		VEKBasicPreview *preview = nullptr;
		/* The open dialog follows its current entry. */
		QListWidget *scenes = nullptr;
		QAction *pasteTransform = nullptr;
		/* Centring moves the items of its selected rows. */
		SourceTree *sources = nullptr;
	};

	/* What a canvas fitted to a source resets from the profile: the core's
	 * video and the outputs; both outlive this object. */
	struct Parts {
		CoreResets &resets;
		OutputSetup &outputs;
	};

	/* The actions work on the context's current scene and item and push
	 * to its undo stack. */
	ItemTransforms(ProgramContext &context, const Parts &parts, const Widgets &widgets);
	~ItemTransforms() override;

	void CenterSelectedItems(CenterAxes axes);
	/* Fits the canvas and output to the top selected item's source. */
	void ResizeOutputSizeOfSource();

	/* Whether a transform was copied since the start. */
	bool TransformCopied() const { return transformCopied; }
	/* The open edit-transform dialog, or null. */
	VEKBasicTransform *TransformDialog() const;
	/* Deletes the open dialog at once: it reaches back into the window as
	 * it goes, so it must go before the window's parts. */
	void DeleteTransformDialog();

	/* How long a nudge burst waits for the next nudge before its entry is
	 * written. */
	static int NudgeUndoDelay() { return nudgeUndoDelayMs; }
	static void SetNudgeUndoDelay(int ms) { nudgeUndoDelayMs = ms; }

      public slots:
	void ResetItemTransforms();
	void RotateItemsClockwise();
	void RotateItemsCounterClockwise();
	void RotateItemsHalfTurn();
	void FlipItemsHorizontally();
	void FlipItemsVertically();
	void FitItemsToScreen();
	void StretchItemsToScreen();
	void CenterItemsOnScreen();
	void CenterItemsVertically();
	void CenterItemsHorizontally();

	void CopyItemTransform();
	void PasteItemTransform();

	void OpenTransformDialog();

	void NudgeUp();
	void NudgeDown();
	void NudgeLeft();
	void NudgeRight();
	void NudgeUpFar();
	void NudgeDownFar();
	void NudgeLeftFar();
	void NudgeRightFar();

      private:
	/* One undo entry around effect, from the selected items' states. */
	void TransformAction(const char *key, const std::function<void(vek_scene_t *)> &effect);
	void Nudge(float x, float y);
	void AddNudgeKeys();

	ProgramContext &context;
	Parts parts;
	Widgets widgets;

	/* A nudge burst not yet written to the undo stack, and its timer. */
	bool nudgeBurstOpen = false;
	QPointer<QTimer> nudgeUndoTimer;
	static inline int nudgeUndoDelayMs = 1000;

	vek_transform_info transformClipboard = {};
	vek_sceneitem_crop transformClipboardCrop = {};
	bool transformCopied = false;

	/* At most one; it deletes itself when closed. */
	QPointer<VEKBasicTransform> transformWindow;
};
