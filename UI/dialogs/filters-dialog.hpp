#pragma once

/* The filters of one source: two lists (asynchronous or audio filters, and
 * effect filters), their editing, a preview of the filtered source and the
 * properties of the selected filter. Every edit goes to the main window's
 * undo stack and replays by names, so it outlives the dialog.
 *
 * Threads: everything runs on the UI thread except the core signal
 * handlers (any core thread; they only queue slots by name) and
 * DrawSourcePreview (graphics thread; reads only the source, which is fixed
 * for the dialog's life, and is removed in closeEvent). */

#include "dialogs/source-dialog-parts.hpp"
#include "widgets/properties-view.hpp"
#include "widgets/vek-handles.hpp"

#include <QAbstractItemDelegate>
#include <QDialog>
#include <QList>
#include <QPointer>

#include <vek.h>

/* Draws source centred and fitted, aspect kept, into a cx x cy display.
 * Graphics thread. */
void DrawSourceFitted(vek_source_t *source, uint32_t cx, uint32_t cy);

class FocusList;
class QAction;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QSplitter;
class QVBoxLayout;
class VEKPropertiesView;
class VEKQTDisplay;

class VEKBasicFilters : public QDialog
{
	Q_OBJECT

	/* Empty when made without the program. */
	SourceDialogParts parts;
	VEKSource source;
	QPointer<VEKPropertiesView> view;
	/* The filter the view edits: weak, so a filter removed elsewhere can
	 * go; its address only keys the open burst. */
	VEKWeakSource viewFilter;
	vek_source_t *viewFilterKey = nullptr;

	VEKSignal addSignal;
	VEKSignal removeSignal;
	VEKSignal reorderSignal;
	VEKSignal removeSourceSignal;
	VEKSignal renameSourceSignal;
	VEKSignal propertiesUpdateSignal;

	/* Until a list has had focus: whether the asynchronous list is shown. */
	bool asyncFocused = true;
	int noPreviewTopMargin = 13;
	bool renaming = false;

	/* Form. */
	QAction *actionRemoveFilter;
	QAction *actionMoveUp;
	QAction *actionMoveDown;
	QFrame *asyncWidget;
	QLabel *asyncLabel;
	FocusList *asyncFilters;
	QFrame *separatorLine;
	QFrame *effectWidget;
	FocusList *effectFilters;
	QSplitter *rightLayout;
	QFrame *previewFrame;
	VEKQTDisplay *preview;
	QFrame *propertiesFrame;
	QVBoxLayout *propertiesLayout;
	QDialogButtonBox *buttonBox;
	/* Ctrl+C and Ctrl+V of the asynchronous, then the effect panel; the
	 * context menu shows its panel's pair. */
	QList<QAction *> copyActions;
	QList<QAction *> pasteActions;

	void BuildForm();
	void AddNewFilter(const char *id);
	void FilterNameEdited(QWidget *editor, QListWidget *list);
	void delete_filter(VEKSource filter);
	void ShowListContextMenu(const QPoint &pos, bool async);
	void DuplicateFilterItem(QListWidgetItem *item);
	void BeginRenameItem(QListWidgetItem *item, bool async);
	bool ConfirmFilterRemoval(vek_source_t *filter);
	void MoveFilterItem(QListWidget *list, vek_source_t *filter, int index);
	void ShowFilterProperties(int row, bool async);
	void SetPropertiesAreaEnabled(bool show);
	/* Drops the properties view; enables the undo stack again when a
	 * burst of live changes left it disabled. */
	void DropPropertiesView();
	void AddFilterMenu(QWidget *listWidget, bool async);
	void RemoveCurrent(QListWidget *list);
	/* Rows move when the core reports the new order. */
	void MoveCurrent(QListWidget *list, enum vek_order_movement movement);
	/* Asks for a filter name until it is free or the prompt is cancelled. */
	bool AskFilterName(const QString &baseName, std::string &name);
	QListWidget *FocusedList() const;
	QListWidget *ChosenList() const;

	static void OnFilterAdd(void *data, calldata_t *params);
	static void OnFilterRemove(void *data, calldata_t *params);
	static void OnReorder(void *data, calldata_t *params);
	static void OnSourceRemove(void *data, calldata_t *params);
	static void OnSourceRename(void *data, calldata_t *params);

      public:
	VEKBasicFilters(QWidget *parent, const SourceDialogParts &parts, VEKSource source);
	/* The program goes first: the view's edits end and nothing reaches it
	 * any more. */
	void ForgetProgram();
	~VEKBasicFilters() override;

	void UpdateFilters();
	vek_source_t *GetSource() const { return source; }
	QListWidget *AsyncList() const;
	QListWidget *EffectList() const;
	VEKPropertiesView *PropertiesView() const { return view; }
	/* The kinds that fit the list, by display name; the caller owns the
	 * menu. Null when none fits. */
	QMenu *BuildAddFilterMenu(bool async);

	static void DrawSourcePreview(void *data, uint32_t cx, uint32_t cy);

      public slots:
	void AddFilter(VEKSource filter, bool focus = true);
	void RemoveFilter(VEKSource filter);
	void ReorderFilters();
	void RenameAsyncFilter();
	void RenameEffectFilter();
	void DuplicateAsyncFilter();
	void DuplicateEffectFilter();
	void ResetFilters();
	void AddFilterFromAction();
	void AddAsyncFilter();
	void RemoveAsyncFilter();
	void MoveAsyncFilterUp();
	void MoveAsyncFilterDown();
	void ShowAsyncFilter(int row);
	void ShowAsyncFilterMenu(const QPoint &pos);
	void FocusAsyncFilters();
	void AddEffectFilter();
	void RemoveEffectFilter();
	void MoveEffectFilterUp();
	void MoveEffectFilterDown();
	void ShowEffectFilter(int row);
	void ShowEffectFilterMenu(const QPoint &pos);
	void FocusEffectFilters();
	void RemoveFocusedFilter();
	void MoveFocusedFilterUp();
	void MoveFocusedFilterDown();
	void AsyncFilterNameEdited(QWidget *editor, QAbstractItemDelegate::EndEditHint endHint);
	void EffectFilterNameEdited(QWidget *editor, QAbstractItemDelegate::EndEditHint endHint);
	void CopyFilter();
	void PasteFilter();

      protected:
	void closeEvent(QCloseEvent *event) override;
	void moveEvent(QMoveEvent *event) override;
	bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
};

/* Runs UpdateColorSpace on every display among widget's descendants. */
void UpdateDescendantColorSpaces(QWidget *widget);
