#pragma once

/* The settings dialog as far as the hotkey widgets need it: the icon of a
 * key edit whose combination another hotkey uses too. The full dialog
 * replaces this file. UI thread only. */

#include <QIcon>

class VEKBasicSettings
{
      public:
	QIcon hotkeyConflictIcon;
};
