#pragma once

/* The small dialog that types or edits one entry of an editable list. The
 * caller sets the title and runs it modally. UI thread only. */

#include <QDialog>
#include <QString>

class QLineEdit;

class EditableItemDialog : public QDialog
{
	Q_OBJECT

	QLineEdit *edit;
	QString filter;
	QString default_path;

	void BrowseForItem();

      public:
	EditableItemDialog(QWidget *parent, const QString &text, bool browse,
			   const char *filter = nullptr, const char *default_path = nullptr);

	QString GetText() const;
};
