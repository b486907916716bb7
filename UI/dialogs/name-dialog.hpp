#pragma once

/* The one-line prompt for names. UI thread only. */

#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

class NameDialog : public QDialog
{
	Q_OBJECT

	QLabel *label;
	QLineEdit *userText;
	QCheckBox *checkBox;

	explicit NameDialog(QWidget *parent);

      public:
	/* Runs the prompt modally. On OK, name takes the trimmed answer (which
	 * may be empty) and the result is true; otherwise name is untouched. */
	static bool AskForName(QWidget *parent, const QString &title, const QString &text,
			       std::string &name, const QString &placeHolder = QString(),
			       int maxSize = 170);
	static bool AskForNameWithOption(QWidget *parent, const QString &title, const QString &text,
					 std::string &name, const QString &optionLabel,
					 bool &optionChecked,
					 const QString &placeHolder = QString());
};

/* Drops spaces and tabs at both ends; other white space stays. */
void TrimSpacesAndTabs(std::string &text);
