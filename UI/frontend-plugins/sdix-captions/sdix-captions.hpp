#pragma once

/* The captions dialog: picks the source whose CEA-708 captions go out with
 * the stream. Made anew each time it opens; UI thread. */

#include <QDialog>

class QComboBox;

class SdixCaptionsUI : public QDialog
{
	Q_OBJECT

      public:
	explicit SdixCaptionsUI(QWidget *parent);

      public slots:
	void ChooseSource(int index);

      private:
	QComboBox *source = nullptr;
};
