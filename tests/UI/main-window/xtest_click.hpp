#pragma once

/* A left click at a screen point of the X server display, as the pointer
 * gives it. Kept out of the unity batches: Xlib's macros clash with Qt. */

#include <QPoint>

#include <string>

bool XTestClick(const std::string &display, QPoint at);
