#pragma once

/* The main window's form as far as the widget kit uses it: the two edit
 * actions. The full form replaces this file. UI thread only. */

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>

namespace Ui
{
class VEKBasic
{
      public:
	QAction *actionMainUndo = nullptr;
	QAction *actionMainRedo = nullptr;

	void setupUi(QMainWindow *window)
	{
		actionMainUndo = new QAction(window);
		actionMainUndo->setObjectName("actionMainUndo");
		actionMainUndo->setShortcut(QKeySequence("Ctrl+Z"));
		actionMainRedo = new QAction(window);
		actionMainRedo->setObjectName("actionMainRedo");
		actionMainRedo->setShortcuts(
		    {QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")});
		window->addAction(actionMainUndo);
		window->addAction(actionMainRedo);
		QMetaObject::connectSlotsByName(window);
	}
};
} // namespace Ui
