#pragma once

/* What the sources list's rows need of the window beyond the shared
 * context (SourceTree::Window); apart from the list's header, which needs
 * Qt's SVG module. UI thread only. */

#include "widgets/vek-handles.hpp"

#include <QIcon>

#include <vector>

class QString;

class SourceTreeWindow
{
      public:
	virtual QIcon SourceKindIcon(const char *id) = 0;
	virtual void OpenItemProperties(vek_source_t *source) = 0;
	/* A row was selected or deselected (selection), or its lock changed. */
	virtual void SourceRowsChanged(bool selection) = 0;
	virtual void SaveSourcesChange() = 0;
	virtual bool SourcesSavingHeld() = 0;
	/* The scenes dock's snapshots and scene undo entries. */
	virtual VEKData SnapshotScene(vek_scene_t *scene,
				      const std::vector<VEKSource> *sources) = 0;
	virtual void PushSceneUndo(const QString &name, vek_data_t *before, vek_data_t *after) = 0;

      protected:
	~SourceTreeWindow() = default;
};
