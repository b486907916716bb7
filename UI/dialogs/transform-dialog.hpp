#pragma once

/* The edit-transform dialog: the transform and crop of one scene item in
 * numeric fields, each edit written to the item at once. It follows the
 * selection of the scene it watches, and leaves one undo entry for all its
 * changes when it goes. UI thread, except the core signal handlers, which
 * only invoke its slots by name. */

#include "widgets/vek-handles.hpp"

#include <QDialog>

#include <vek.h>

#include <memory>
#include <string>

class QListWidgetItem;
class ItemTransforms;
class ProgramContext;

namespace Ui
{
class VEKBasicTransform;
}

class VEKBasicTransform : public QDialog
{
	Q_OBJECT

	std::unique_ptr<Ui::VEKBasicTransform> ui;
	ProgramContext &program;
	/* The reset button's reset, with its own undo entry. */
	ItemTransforms &transforms;
	VEKSceneItem item;
	VEKSignal channelConnection;
	VEKSignal transformConnection;
	VEKSignal removeConnection;
	VEKSignal selectConnection;
	VEKSignal deselectConnection;
	std::string openStates;
	bool writingItem = false;
	bool fillingFields = false;

	void ShowItem(VEKSceneItem newItem);
	void FollowScene(vek_scene_t *scene);
	void WriteTransform();

	/* Core threads. The item pointers are compared only, never used. */
	static void OnItemTransform(void *data, calldata_t *params);
	static void OnItemRemoved(void *data, calldata_t *params);
	static void OnItemSelect(void *data, calldata_t *params);
	static void OnItemDeselect(void *data, calldata_t *params);
	static void OnChannelChanged(void *data, calldata_t *params);

      private slots:
	void RefreshControls();
	void SetItemQt(VEKSceneItem newItem);
	void OnBoundsType(int index);
	void OnControlChanged();
	void OnCropChanged();
	void ResetTransform();
	void ShowNoSelection();

      public slots:
	void OnSceneChanged(QListWidgetItem *current, QListWidgetItem *prev);

      public:
	/* Edits the program's current scene; both outlive the dialog. */
	VEKBasicTransform(QWidget *parent, ProgramContext &program, ItemTransforms &transforms);
	~VEKBasicTransform() override;

	/* The first selected item from the bottom, a selected group before
	 * its own items; with a new reference, or none. */
	static VEKSceneItem FindFirstSelected(vek_scene_t *scene);
	vek_sceneitem_t *ShownItem() const { return item; }
};
