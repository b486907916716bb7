#pragma once

/* A label that reports a press of the mouse as a click. UI thread only. */

#include <QLabel>
#include <QMouseEvent>

class ClickableLabel : public QLabel
{
	Q_OBJECT

      public:
	using QLabel::QLabel;

      signals:
	void clicked();

      protected:
	void mousePressEvent(QMouseEvent *event) override
	{
		emit clicked();
		event->accept();
	}
};
