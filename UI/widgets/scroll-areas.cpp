/*
 * Each area hides one scroll bar and caps its content to the viewport on that axis whenever it is
 * resized.
 */
#include "widgets/scroll-areas.hpp"

#include <QResizeEvent>

VScrollArea::VScrollArea(QWidget *parent) : QScrollArea(parent)
{
	setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void VScrollArea::resizeEvent(QResizeEvent *event)
{
	// Capped before the base class fits the content.
	if (widget())
		widget()->setMaximumWidth(event->size().width());
	QScrollArea::resizeEvent(event);
}

HScrollArea::HScrollArea(QWidget *parent) : QScrollArea(parent)
{
	setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void HScrollArea::resizeEvent(QResizeEvent *event)
{
	if (widget())
		widget()->setMaximumHeight(event->size().height());
	QScrollArea::resizeEvent(event);
}
