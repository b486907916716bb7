#include "main-window/scene-tree.hpp"
#include "vek-app.hpp"
#include "widgets/vek-handles.hpp"

#include <QDropEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

SceneGridMetrics ComputeSceneGrid(int usableWidth, int itemWidth)
{
	/* A list narrower than its scroll bar, or a theme's 0, must not divide
	 * by zero. */
	itemWidth = std::max(itemWidth, 1);
	SceneGridMetrics m;
	m.columns = std::max(1, (int)std::ceil((float)usableWidth / (float)itemWidth));
	m.cellWidth = std::max(1, usableWidth / m.columns);
	return m;
}

int SceneGridTarget(int x, int y, int firstOffset, int usableWidth, int columns, int itemHeight)
{
	itemHeight = std::max(itemHeight, 1);
	usableWidth = std::max(usableWidth, 1);
	return (int)((firstOffset + y) / itemHeight * columns +
		     (int)((float)x / (float)usableWidth * (float)columns));
}

SceneTree::SceneTree(QWidget *parent) : QListWidget(parent)
{
	setDragDropMode(InternalMove);
	setMovement(QListView::Snap);
}

void SceneTree::ApplyGridMode(bool on)
{
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "gridMode", on);
	if (parentWidget())
		parentWidget()->setProperty("gridMode", on);
	gridMode = on;

	if (on) {
		setResizeMode(QListView::Adjust);
		setViewMode(QListView::IconMode);
		setUniformItemSizes(true);
		setStyleSheet("*{padding: 0; margin: 0;}");
	} else {
		setViewMode(QListView::ListMode);
		setResizeMode(QListView::Fixed);
		setStyleSheet("");
	}
	ResizeToSelf();
}

void SceneTree::ResizeToSelf()
{
	QResizeEvent event(size(), size());
	SceneTree::resizeEvent(&event);
}

SceneGridMetrics SceneTree::GridMetrics(int &usableWidth)
{
	int scrollWid = verticalScrollBar()->sizeHint().width();
	QListWidgetItem *last = count() ? item(count() - 1) : nullptr;
	const QRect lastRect = last ? visualItemRect(last) : QRect();
	if (lastRect.y() + lastRect.height() < height()) {
		setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
		scrollWid = 0;
	} else {
		setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
	}
	usableWidth = contentsRect().width() - scrollWid - 1;
	return ComputeSceneGrid(usableWidth, maxWidth);
}

int SceneTree::DropTarget(const QPoint &pos)
{
	int usable = 0;
	SceneGridMetrics m = GridMetrics(usable);
	int firstOffset = count() ? std::abs(visualItemRect(item(0)).y()) : 0;
	return SceneGridTarget(pos.x(), pos.y(), firstOffset, usable, m.columns, itemHeight);
}

void SceneTree::resizeEvent(QResizeEvent *event)
{
	if (gridMode) {
		int usable = 0;
		SceneGridMetrics m = GridMetrics(usable);
		setGridSize(QSize(m.cellWidth, std::max(itemHeight, 1)));
	} else {
		setGridSize(QSize());
	}
	ApplyCell(0, count() - 1);
	QListWidget::resizeEvent(event);
}

void SceneTree::ApplyCell(int first, int last)
{
	for (int i = first; i <= last; i++) {
		if (gridMode)
			item(i)->setSizeHint(gridSize());
		else
			item(i)->setData(Qt::SizeHintRole, QVariant());
	}
}

void SceneTree::focusInEvent(QFocusEvent *event)
{
	/* Without a current row the view would make its first row current
	 * whenever focus arrives, even from a neighbour being disabled: that
	 * switches scenes. The arrow keys still choose a row. */
	if (!currentIndex().isValid()) {
		QAbstractScrollArea::focusInEvent(event);
		setAttribute(Qt::WA_InputMethodEnabled, false);
		viewport()->update();
		return;
	}
	QListWidget::focusInEvent(event);
}

void SceneTree::rowsInserted(const QModelIndex &parent, int start, int end)
{
	/* A collection inserts its scenes one at a time: a pass over the whole
	 * list for each row made loading quadratic. New rows take the cell of
	 * the last pass now (a later first change of a row would reset its open
	 * editor); one pass follows once the rows are in. */
	ApplyCell(start, end);
	if (!resizePending) {
		resizePending = true;
		QMetaObject::invokeMethod(
		    this,
		    [this] {
			    resizePending = false;
			    ResizeToSelf();
		    },
		    Qt::QueuedConnection);
	}
	QListWidget::rowsInserted(parent, start, end);
}

void SceneTree::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
	/* A click on empty space must not leave the program without a chosen
	 * scene, unless the list is being emptied on purpose. */
	if (selected.count() == 0 && deselected.count() != 0 && !property("clearing").toBool())
		setCurrentRow(deselected.indexes().front().row());
}

void SceneTree::dragMoveEvent(QDragMoveEvent *event)
{
	if (gridMode) {
		int usable = 0;
		SceneGridMetrics m = GridMetrics(usable);
		QPoint point = event->position().toPoint();
		int firstOffset = count() ? std::abs(visualItemRect(item(0)).y()) : 0;
		int target = SceneGridTarget(point.x(), point.y(), firstOffset, usable, m.columns,
					     itemHeight);
		QModelIndexList chosen = selectedIndexes();
		int orig = chosen.isEmpty() ? 0 : chosen.front().row();
		for (int i = 0; i < count(); i++) {
			QListWidgetItem *wItem = item(i);
			if (wItem->isSelected())
				continue;
			QModelIndex index = indexFromItem(wItem);
			int off = (i >= target ? 1 : 0) - (i > orig && i > target ? 1 : 0) -
				  (i > orig && i == target ? 2 : 0);
			int pos = i + off;
			setPositionForIndex(QPoint((pos % m.columns) * gridSize().width(),
						   (pos / m.columns) * gridSize().height()),
					    index);
		}
	}
	QListWidget::dragMoveEvent(event);
}

void SceneTree::dragLeaveEvent(QDragLeaveEvent *event)
{
	if (gridMode) {
		int usable = 0;
		SceneGridMetrics m = GridMetrics(usable);
		for (int i = 0; i < count(); i++) {
			QListWidgetItem *wItem = item(i);
			if (wItem->isSelected())
				continue;
			setPositionForIndex(QPoint((i % m.columns) * gridSize().width(),
						   (i / m.columns) * gridSize().height()),
					    indexFromItem(wItem));
		}
	}
	QListWidget::dragLeaveEvent(event);
}

static vek_scene_t *SceneOf(QListWidgetItem *item)
{
	return item ? item->data(Qt::UserRole).value<VEKScene>().Get() : nullptr;
}

void SceneTree::dropEvent(QDropEvent *event)
{
	if (event->source() != this) {
		QListWidget::dropEvent(event);
		return;
	}

	/* Found again by what it shows: the drop may replace the row's item. */
	QList<QListWidgetItem *> chosen = selectedItems();
	QListWidgetItem *picked = chosen.isEmpty() ? currentItem() : chosen.front();
	int from = picked ? row(picked) : -1;
	vek_scene_t *dragged = SceneOf(picked);
	if (gridMode) {
		int target = DropTarget(event->position().toPoint());
		QModelIndexList chosen = selectedIndexes();
		if (!chosen.isEmpty()) {
			QListWidgetItem *moved = takeItem(chosen.front().row());
			target = std::clamp(target, 0, count());
			insertItem(target, moved);
			setCurrentItem(moved);
		}
		resize(size());
	}

	QListWidget::dropEvent(event);
	ResizeToSelf();
	int to = -1;
	for (int i = 0; from >= 0 && i < count() && to < 0; i++)
		if (SceneOf(item(i)) == dragged)
			to = i;
	if (to >= 0 && from != to)
		emit sceneDropped(from, to);
	QTimer::singleShot(100, this, [this]() { emit scenesReordered(); });
}
