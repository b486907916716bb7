#pragma once

/* The desktop's windows as the scene switcher sees them (X11: the window
 * manager's EWMH properties on the display named by $DISPLAY). Any thread;
 * each call opens a connection of its own. */

#include <string>
#include <vector>

/* The title of the window in front: the empty text for a window of this
 * process; unchanged when there is no display, no active window or no
 * title. */
void ForegroundWindowTitle(std::string &title);

/* Titles of the viewable windows of other processes, top of the stacking
 * order first, without tool, menu, dock and splash windows and windows
 * without a title; duplicates stay. */
void ListWindowTitles(std::vector<std::string> &list);
