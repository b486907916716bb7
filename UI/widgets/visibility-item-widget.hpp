#pragma once

/* A list row with an eye check box and a source's name, used in the filter
 * lists: the eye enables or disables the source, and the row follows the
 * source's enabled state and name as they change anywhere. The core's
 * handlers queue onto the UI thread; everything else is UI thread. */

#include "widgets/vek-handles.hpp"

#include <QCheckBox>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;

/* Its class name lets themes draw the box as an eye. */
class VisibilityCheckBox : public QCheckBox
{
	Q_OBJECT
};

class VisibilityItemWidget : public QWidget
{
	Q_OBJECT

	VEKSource source;
	QLabel *label = nullptr;
	VisibilityCheckBox *vis = nullptr;
	VEKSignal enabledSignal;
	VEKSignal renamedSignal;
	/* The list's row state last painted, kept by the delegate. */
	bool active = false;
	bool selected = false;

	static void OnEnable(void *param, calldata_t *data);
	static void OnRename(void *param, calldata_t *data);

	friend class VisibilityItemDelegate;

      public:
	explicit VisibilityItemWidget(vek_source_t *source);

	QCheckBox *GetCheckBox() const { return vis; }
	QLabel *GetLabel() const { return label; }

      private slots:
	void VisibilityClicked(bool visible);
	void SourceEnabled(bool enabled);
	void SourceRenamed(QString name);
};

/* Keeps the rows' text in the list's selection colours. */
class VisibilityItemDelegate : public QStyledItemDelegate
{
	Q_OBJECT

      public:
	explicit VisibilityItemDelegate(QObject *parent = nullptr);

	void paint(QPainter *painter, const QStyleOptionViewItem &option,
		   const QModelIndex &index) const override;

      protected:
	bool eventFilter(QObject *object, QEvent *event) override;
};

void SetupVisibilityItem(QListWidget *list, QListWidgetItem *item, vek_source_t *source);
