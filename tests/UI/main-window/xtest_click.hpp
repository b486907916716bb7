#pragma once

/* A left click at a screen point of the X server display, as the pointer
 * gives it, and a key press as the keyboard gives it. Kept out of the unity
 * batches: Xlib's macros clash with Qt. */

#include <QPoint>

#include <string>

bool XTestClick(const std::string &display, QPoint at);

/* Press and release of the key of keysym (an X keysym name such as "a" or
 * "Return"), with Control held when control is set. */
bool XTestKey(const std::string &display, const char *keysym, bool control = false);
