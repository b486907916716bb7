#pragma once

/* The sources dock's list: the current scene's items, topmost first, groups
 * above their children, each row drawn by a SourceTreeItem. UI thread only,
 * except the row widgets' core-signal callbacks, which run on the core's
 * threads and only invoke slots by name (the item source's removal also
 * hands the row's item back, see SourceTreeItem). */

#include <QAbstractListModel>
#include <QCheckBox>
#include <QFrame>
#include <QListView>
#include <QPointer>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QSvgRenderer>

#include "main-window/source-tree-window.hpp"
#include "widgets/vek-handles.hpp"
#include <vek-frontend-api.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSpacerItem;
class LockedCheckBox;
class VisibilityCheckBox;
class SourceTree;
class CollectionStore;
class ContextBar;
class ItemClipboard;
class ProgramContext;
class ScenesDock;
class SourceDialogs;
class QIcon;
class QString;

/* The rows' eight preset colours: a style sheet on their "bgColor". */
extern const char *const presetColours;
/* The group's private "collapsed" setting. */
bool GroupCollapsed(vek_sceneitem_t *group);

/* Themes give this class name the group's expand arrow. */
class SourceTreeSubItemCheckBox : public QCheckBox
{
	Q_OBJECT
};

class SourceTreeItem : public QFrame
{
	Q_OBJECT

	friend class SourceTree;
	friend class SourceTreeModel;

	enum class Type {
		Unset,
		TopLevel,
		GroupRow,
		Child,
	};

	SourceTree *tree;
	/* Only compared with the signals' items, from any thread. */
	vek_sceneitem_t *const watchedItem;
	/* UI thread only: a removal seen on another thread queues the drop
	 * (ReleaseItem) instead of touching it there. */
	VEKSceneItem sceneItem;
	Type rowKind = Type::Unset;

	QLabel *iconLabel = nullptr;
	QLabel *nameLabel = nullptr;
	VisibilityCheckBox *visibilityBox = nullptr;
	LockedCheckBox *lockBox = nullptr;
	QHBoxLayout *rowLayout = nullptr;
	QPointer<SourceTreeSubItemCheckBox> expandBox;
	QSpacerItem *leadSpacer = nullptr;
	/* The in-place name editor while editing; owned by the row. */
	QLineEdit *editor = nullptr;
	std::string editedName;

	/* The core's callbacks use these from their threads until each is
	 * disconnected, which only the UI thread does. */
	std::vector<std::unique_ptr<VEKSignal>> sceneSignals;

	/* The calldata's "item" is this row's item. */
	static bool IsRowItem(SourceTreeItem *row, calldata_t *params);
	static void ItemRemoved(void *data, calldata_t *params);
	static void ItemVisible(void *data, calldata_t *params);
	static void ItemLocked(void *data, calldata_t *params);
	static void ItemSelect(void *data, calldata_t *params);
	static void ItemDeselect(void *data, calldata_t *params);
	static void GroupReorder(void *data, calldata_t *params);
	static void SourceRenamed(void *data, calldata_t *params);
	static void SourceRemoved(void *data, calldata_t *params);

	void ToggleVisibility(bool visible);
	void ExitEditModeInternal(bool save);

      protected:
	bool eventFilter(QObject *object, QEvent *event) override;
	void mouseDoubleClickEvent(QMouseEvent *event) override;
	void paintEvent(QPaintEvent *event) override;

      public:
	SourceTreeItem(SourceTree *tree, VEKSceneItem sceneItem);
	~SourceTreeItem() override;

	vek_sceneitem_t *SceneItem() const { return sceneItem; }
	void UpdateLayout(bool force = false);
	void ConnectCoreSignals();
	void DisconnectCoreSignals();

      public slots:
	void Clear();
	void ReleaseItem();
	void VisibilityChanged(bool visible);
	void LockedChanged(bool locked);
	void Renamed(QString name);
	void ExpandClicked(bool checked);
	void Select();
	void Deselect();
	void EnterEditMode();
	/* Ends the editor; a group just made gets its one undo entry here,
	 * saved or not. */
	void ExitEditMode(bool save);
};

class SourceTreeModel : public QAbstractListModel
{
	Q_OBJECT

	friend class SourceTree;
	friend class SourceTreeItem;

	SourceTree *st;
	std::vector<VEKSceneItem> items;
	/* The scene the rows follow: the main window's current scene. */
	std::function<VEKScene()> currentScene;
	bool containsGroups = false;

	static void FrontendEvent(enum vek_frontend_event event, void *data);
	std::vector<VEKSceneItem> ItemsOf(vek_scene_t *scene) const;
	int RowOf(vek_sceneitem_t *item) const;

      public:
	explicit SourceTreeModel(SourceTree *st);
	/* Follows scene in place of the main window's current scene. */
	void FollowScene(std::function<VEKScene()> scene) { currentScene = std::move(scene); }
	~SourceTreeModel() override;

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role) const override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;
	Qt::DropActions supportedDropActions() const override;

	/* A new reference; empty for -1 or a row past the end. */
	VEKSceneItem ItemAt(int row) const;
	void Clear();
	void Reload();
	void SyncOrder();
	void Add(vek_sceneitem_t *item);
	void RemoveItem(vek_sceneitem_t *item);
	void RefreshGroupState(bool update);
	/* "Group", else the numbered format from 2 up, whichever is free. */
	QString NextGroupName();
};

class SourceTreeDelegate : public QStyledItemDelegate
{
	Q_OBJECT

      public:
	using QStyledItemDelegate::QStyledItemDelegate;
	QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class SourceTree : public QListView
{
	Q_OBJECT

	friend class SourceTreeModel;
	friend class SourceTreeItem;

      public:
	/* What the rows need of the window beyond the shared context. */
	using Window = SourceTreeWindow;

      private:
	/* Null until Attach: a list on its own (a benchmark's) has no window. */
	ProgramContext *context = nullptr;
	Window *window = nullptr;
	ScenesDock *scenes = nullptr;
	CollectionStore *collection = nullptr;
	SourceDialogs *dialogs = nullptr;
	ContextBar *contextBar = nullptr;
	ItemClipboard *clipboard = nullptr;

	bool noSourcesTextReady = false;
	QStaticText noSourcesText;
	QSvgRenderer noSourcesIcon;
	bool showIcons = true;

	void ResetWidgets();
	void UpdateWidget(const QModelIndex &index, vek_sceneitem_t *item);
	/* A row was selected or deselected (selection), or its lock changed:
	 * the context bar and the Edit menu follow. */
	void RowsChanged(bool selection);

      public:
	bool reorderInProgress = false;
	/* The scene before a new group, while its name is being edited. */
	VEKData pendingGroupUndoData;

	explicit SourceTree(QWidget *parent = nullptr);
	/* The siblings the list works with: the scene snapshots' undo entries,
	 * the collection that writes the rows' changes (held while it loads),
	 * the properties a double click opens, and the context bar and Edit
	 * menu that follow the rows. */
	struct Parts {
		ScenesDock &scenes;
		CollectionStore &collection;
		SourceDialogs &dialogs;
		ContextBar &contextBar;
		ItemClipboard &clipboard;
	};
	/* The window's shared parts, what the rows ask of it and the siblings;
	 * all outlive the list. The model follows the context's current scene
	 * from now. */
	void Attach(ProgramContext &programContext, Window &asked, const Parts &parts);

	/* Null once the window has let go of the model at its end. */
	SourceTreeModel *GetStm() const { return qobject_cast<SourceTreeModel *>(model()); }
	SourceTreeItem *GetItemWidget(int row) const;
	/* -1 when no row is selected. */
	int FirstSelectedRow() const;
	/* The items of every selected row, those inside groups too. */
	std::vector<VEKSceneItem> SelectedItems() const;

	void Clear() { GetStm()->Clear(); }
	void Add(vek_sceneitem_t *item) { GetStm()->Add(item); }
	void SetIconsShown(bool show);
	bool IconsShown() const { return showIcons; }
	void RefreshRowWidgets(bool force);
	void SetItemSelected(vek_sceneitem_t *item, bool select);
	bool AllSelectedAreGroups() const;
	bool AllSelectedAreTopLevelItems() const;
	/* Where the empty list last drew its picture and text. */
	QRectF noSourcesIconRect;
	QPoint noSourcesTextPos;

      public slots:
	void LoadNoSourcesMessage();
	void ReorderItems();
	void RefreshItems();
	void Remove(VEKSceneItem item);
	void AddGroup();
	void GroupSelectedItems();
	void UngroupSelectedGroups();
	/* False for a row out of range or one being edited already. */
	bool Edit(int idx);
	void NewGroupEdit(int idx);

      public:
	using QAbstractItemView::AboveItem;
	using QAbstractItemView::BelowItem;
	using QAbstractItemView::DropIndicatorPosition;
	using QAbstractItemView::OnItem;
	using QAbstractItemView::OnViewport;

	/* An internal drop of the selection at row with the view's indicator;
	 * false when it moved nothing and the base handling is left to act. */
	bool DropSelection(int row, QAbstractItemView::DropIndicatorPosition indicator);

      protected:
	void dropEvent(QDropEvent *event) override;
	void mouseDoubleClickEvent(QMouseEvent *event) override;
	void selectionChanged(const QItemSelection &selected,
			      const QItemSelection &deselected) override;
	void paintEvent(QPaintEvent *event) override;
};
