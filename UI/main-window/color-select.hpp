#pragma once

/* The item menu's eight preset colour buttons, "preset1" to "preset8", two
 * rows of four. UI thread only. */

#include <QWidget>

class ColorSelect : public QWidget
{
      public:
	explicit ColorSelect(QWidget *parent = nullptr);
};
