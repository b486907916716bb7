#pragma once

/* Scroll areas that fit their content to one axis. UI thread only. */

#include <QScrollArea>

/* Vertical only: the content is never wider than the viewport. */
class VScrollArea : public QScrollArea
{
	Q_OBJECT

      public:
	explicit VScrollArea(QWidget *parent = nullptr);

      protected:
	void resizeEvent(QResizeEvent *event) override;
};

/* Horizontal only: the content is never taller than the viewport. */
class HScrollArea : public QScrollArea
{
	Q_OBJECT

      public:
	explicit HScrollArea(QWidget *parent = nullptr);

      protected:
	void resizeEvent(QResizeEvent *event) override;
};
