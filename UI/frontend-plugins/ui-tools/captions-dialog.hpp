#pragma once

/* The modal dialog that picks the captions' source, language and recogniser
 * and switches them on; every change acts on the record at once. UI thread
 * only. */

#include <QDialog>

class QCheckBox;
class QComboBox;

class CaptionsDialog : public QDialog
{
	Q_OBJECT

	QCheckBox *enable;
	QComboBox *source, *language, *provider;

      public:
	explicit CaptionsDialog(QWidget *parent);

      public slots:
	void ChooseSource(int index);
	void SetCaptionsEnabled(bool checked);
	void ChooseLanguage(int index);
	void ChooseProvider(int index);
};
