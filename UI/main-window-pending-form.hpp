#pragma once

/* The main window's form as far as the widget kit uses it: the two edit
 * actions and the controls with the record button. The full form replaces
 * this file. UI thread only. */

#include "widgets/controls-buttons.hpp"

#include <QAction>
#include <QBoxLayout>
#include <QKeySequence>
#include <QMainWindow>

namespace Ui
{
class VEKBasic
{
      public:
	QAction *actionMainUndo = nullptr;
	QAction *actionMainRedo = nullptr;
	QWidget *controlsWidget = nullptr;
	QVBoxLayout *buttonsVLayout = nullptr;
	QHBoxLayout *recordingLayout = nullptr;
	RecordButton *recordButton = nullptr;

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

		controlsWidget = new QWidget(window);
		controlsWidget->setObjectName("controlsWidget");
		buttonsVLayout = new QVBoxLayout(controlsWidget);
		buttonsVLayout->setObjectName("buttonsVLayout");
		recordingLayout = new QHBoxLayout();
		recordButton = new RecordButton(controlsWidget);
		recordButton->setObjectName("recordButton");
		recordButton->setCheckable(true);
		recordingLayout->addWidget(recordButton);
		buttonsVLayout->addLayout(recordingLayout);
		window->setCentralWidget(controlsWidget);
		QMetaObject::connectSlotsByName(window);
	}
};
} // namespace Ui
