#pragma once

/* The window's clipboards: copied scene items, the source whose filters the
 * next paste copies, the filters dialogs' one filter and an item's show or
 * hide transition; the pastes, each with its undo entries, and the Edit
 * menu's enabling that follows the selection and these clipboards. UI
 * thread only. */

#include "dialogs/source-select.hpp"
#include "widgets/vek-handles.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <vector>

class ItemTransforms;
class ScenesDock;
class SourceDialogs;
class QAction;
class SourceTree;
class ProgramContext;
class undo_stack;

class ItemClipboard : public QObject
{
	Q_OBJECT

      public:
	/* The parts the clipboard works with, wired once they are made; all
	 * outlive it. */
	struct Parts {
		/* The one entry restoring a scene snapshot, as the other scene
		 * edits make it. */
		ScenesDock *scenes = nullptr;
		/* Whether an item's transform was copied. */
		ItemTransforms *transforms = nullptr;
		/* The open filters dialog, told when a source's filters were
		 * replaced whole. */
		SourceDialogs *dialogs = nullptr;
	};

	/* The Edit menu's entries that follow the selection and the
	 * clipboards; the first five are connected here. */
	struct EditActions {
		QAction *copySource = nullptr;
		QAction *pasteRef = nullptr;
		QAction *pasteDup = nullptr;
		QAction *copyFilters = nullptr;
		QAction *pasteFilters = nullptr;
		QAction *editTransform = nullptr;
		QAction *copyTransform = nullptr;
		QAction *pasteTransform = nullptr;
		/* On with any selection. */
		std::vector<QAction *> order;
		/* On while a selected item is unlocked. */
		std::vector<QAction *> transform;
	};

	/* Copies and pastes work on the context's current scene and item and
	 * push to its undo stack. sources: the sources list, whose selection
	 * copies and pastes follow; it outlives the clipboard. */
	ItemClipboard(ProgramContext &context, SourceTree *sources);
	/* Before the operator can copy or paste. */
	void Wire(const Parts &parts);

	void AttachEditActions(const EditActions &actions);

	/* Enables the Edit menu's entries from the selection and the
	 * clipboards; copied items whose sources are gone are dropped. */
	void RefreshEditMenu();

	/* Copied items, oldest first. */
	const std::deque<SourceCopyInfo> &CopiedSources() const { return sourceClipboard; }
	void ClearCopiedSources() { sourceClipboard.clear(); }

	/* The source whose filters the next paste copies; the mixer shares
	 * it. */
	VEKWeakSource &FilterClipboardSource() { return filterClipboardSource; }
	/* That source while it lives, else null. */
	VEKSource CopiedFiltersSource() const;
	void CreateFilterPasteUndoRedoAction(const QString &name, vek_source_t *source,
					     vek_data_array_t *before, vek_data_array_t *after);

	/* The filters dialogs' one filter: held, even once gone, until
	 * replaced; null empties it. */
	void CopyFilter(vek_source_t *filter);
	bool FilterCopied() const { return copiedFilter.Get() != nullptr; }
	VEKSource CopiedFilter() const;

	/* An item's show or hide transition; null empties it. */
	void CopyVisibilityTransition(vek_source_t *transition);
	VEKSource CopiedVisibilityTransition() const;
	/* item gets a private duplicate of source; its duration stays. */
	void PasteShowHideTransition(vek_sceneitem_t *item, bool visible, vek_source_t *source);
	void PasteVisibilityTransitionToSelection(bool visible);

      public slots:
	void CopySelectedSources();
	void PasteSourceReferences();
	void PasteSourceDuplicates();
	void CopySourceFilters();
	void PasteSourceFilters();
	void SceneCopyFilters();
	void ScenePasteFilters();

      private:
	void PasteSources(bool duplicate);
	void RestoreFilterSnapshot(const std::string &json);

	ProgramContext &context;
	Parts parts;
	SourceTree *sources;
	EditActions actions;

	std::deque<SourceCopyInfo> sourceClipboard;
	VEKWeakSource filterClipboardSource;
	VEKWeakSource copiedFilter;
	VEKWeakSource copiedVisibilityTransition;
};
