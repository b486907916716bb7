/*
 * Removes rows together with their item widgets, and turns a list's focus-in event into a signal.
 */
#include "widgets/list-widgets.hpp"

FocusList::FocusList(QWidget *parent) : QListWidget(parent) {}

void FocusList::focusInEvent(QFocusEvent *event)
{
	QListWidget::focusInEvent(event);
	emit GotFocus();
}

void ClearListWidgetItems(QListWidget *list)
{
	list->setProperty("clearing", true);
	// Goes first, while "clearing" is set and the item widgets still exist.
	list->setCurrentItem(nullptr);
	for (int i = 0; i < list->count(); i++)
		delete list->itemWidget(list->item(i));
	list->clear();
	list->setProperty("clearing", false);
}

void DeleteListWidgetItem(QListWidget *list, QListWidgetItem *item)
{
	if (!item)
		return;
	delete list->itemWidget(item);
	delete item;
}

QListWidgetItem *TakeListWidgetItem(QListWidget *list, int row)
{
	QListWidgetItem *item = list->item(row);
	if (item)
		delete list->itemWidget(item);
	// A row out of range gives null.
	return list->takeItem(row);
}
