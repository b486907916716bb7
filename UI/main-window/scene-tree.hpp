#pragma once

/* The scenes dock's list: a plain list or a grid of equal cells, reordered
 * by internal drag and drop. UI thread only. */

#include <QListWidget>

/* The grid's columns and cell width for a usable width and the wanted cell
 * width: at least one column, cells at least 1 pixel wide. */
struct SceneGridMetrics {
	int columns = 1;
	int cellWidth = 1;
};
SceneGridMetrics ComputeSceneGrid(int usableWidth, int itemWidth);

/* The grid cell that a drag at (x, y) aims at, for a first-item offset F. */
int SceneGridTarget(int x, int y, int firstOffset, int usableWidth, int columns, int itemHeight);

class SceneTree : public QListWidget
{
	Q_OBJECT
	Q_PROPERTY(int gridItemWidth READ GetGridItemWidth WRITE SetGridItemWidth DESIGNABLE true)
	Q_PROPERTY(
	    int gridItemHeight READ GetGridItemHeight WRITE SetGridItemHeight DESIGNABLE true)

	bool gridMode = false;
	int maxWidth = 150;
	int itemHeight = 24;
	/* A pass over the whole list is queued. */
	bool resizePending = false;

	/* Applies the scroll bar policy of the grid and gives its metrics; W
	 * is the usable width. */
	SceneGridMetrics GridMetrics(int &usableWidth);
	int DropTarget(const QPoint &pos);
	void ResizeToSelf();
	/* Rows first to last take the grid's cell, or no size of their own
	 * in list mode. */
	void ApplyCell(int first, int last);

      public:
	explicit SceneTree(QWidget *parent = nullptr);

	void ApplyGridMode(bool on);
	bool IsGridMode() const { return gridMode; }

	void SetGridItemWidth(int width) { maxWidth = width; }
	void SetGridItemHeight(int height) { itemHeight = height; }
	int GetGridItemWidth() const { return maxWidth; }
	int GetGridItemHeight() const { return itemHeight; }

      signals:
	void scenesReordered();
	/* Right after a drag moved the row at from to to. */
	void sceneDropped(int from, int to);

      protected:
	void resizeEvent(QResizeEvent *event) override;
	void focusInEvent(QFocusEvent *event) override;
	void rowsInserted(const QModelIndex &parent, int start, int end) override;
	void selectionChanged(const QItemSelection &selected,
			      const QItemSelection &deselected) override;
	void dragMoveEvent(QDragMoveEvent *event) override;
	void dragLeaveEvent(QDragLeaveEvent *event) override;
	void dropEvent(QDropEvent *event) override;
};
