/* The window's own state changes the system tray follows. UI thread
 * only. */

#include "main-window/main-window.hpp"

#include <QWindowStateChangeEvent>

void VEKBasic::changeEvent(QEvent *event)
{
	if (event->type() == QEvent::WindowStateChange &&
	    Tray().WindowStateChanged(static_cast<QWindowStateChangeEvent *>(event)->oldState()))
		return;
	VEKMainWindow::changeEvent(event);
}
