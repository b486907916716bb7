#pragma once

/* A list that reports focus, and helpers for lists whose rows carry item
 * widgets. UI thread only. */

#include <QListWidget>

class FocusList : public QListWidget
{
	Q_OBJECT

      public:
	explicit FocusList(QWidget *parent = nullptr);

      signals:
	void GotFocus();

      protected:
	void focusInEvent(QFocusEvent *event) override;
};

/* Handlers of the list's signals see the dynamic property "clearing" true
 * meanwhile and ignore the changes. */
void ClearListWidgetItems(QListWidget *list);
void DeleteListWidgetItem(QListWidget *list, QListWidgetItem *item);
QListWidgetItem *TakeListWidgetItem(QListWidget *list, int row);
