#pragma once

/* The main window's dock: a plain dock widget that, until the operator ticks
 * "do not show again", explains after each close how to get the dock back.
 * UI thread. */

#include <QDockWidget>

class VEKDock : public QDockWidget
{
	Q_OBJECT

      public:
	using QDockWidget::QDockWidget;

      protected:
	void closeEvent(QCloseEvent *event) override;
};

/* The warning box itself; ticked, it is never shown again. */
void ShowDockCloseWarning();
