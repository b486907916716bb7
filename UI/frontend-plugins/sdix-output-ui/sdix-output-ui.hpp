#pragma once

/* The panel's dialog: editors of the program and preview outputs, rebuilt
 * from their files each time the Tools entry toggles the dialog. UI thread
 * only. */

#include <QDialog>

class QPushButton;
class QVBoxLayout;
class VEKPropertiesView;

class SdixOutputUI : public QDialog
{
	Q_OBJECT

      public:
	explicit SdixOutputUI(QWidget *parent);

	void ShowHideDialog();

      public slots:
	void on_outputButton_clicked();
	void on_previewOutputButton_clicked();
	void PropertiesChanged();
	void PreviewPropertiesChanged();
	void OutputStateChanged(bool active);
	void PreviewOutputStateChanged(bool active);

      private:
	/* A fresh view of an output file's settings in layout. */
	VEKPropertiesView *OutputView(const char *file, QVBoxLayout *layout,
				      void (SdixOutputUI::*changed)());

	QVBoxLayout *propertiesLayout = nullptr;
	QVBoxLayout *previewPropertiesLayout = nullptr;
	QPushButton *outputButton = nullptr;
	QPushButton *previewOutputButton = nullptr;

	/* Null until the dialog is first toggled; the dialog owns them. */
	VEKPropertiesView *propertiesView = nullptr;
	VEKPropertiesView *previewPropertiesView = nullptr;
};
