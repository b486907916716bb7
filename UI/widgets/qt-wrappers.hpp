#pragma once

/* Message boxes with translated buttons, the error box, file dialogs and
 * small widget helpers used across the program. UI thread only. */

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <util/c99defs.h>

class QComboBox;
class QDialogButtonBox;
class QPushButton;
class QEvent;
class QLabel;
class QLayout;
class QWidget;
class QWindow;
struct gs_window;

class VEKMessageBox
{
      public:
	static QMessageBox::StandardButton
	question(QWidget *parent, const QString &title, const QString &text,
		 QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
		 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
	static void information(QWidget *parent, const QString &title, const QString &text);
	static void warning(QWidget *parent, const QString &title, const QString &text,
			    bool enableRichText = false);
	static void critical(QWidget *parent, const QString &title, const QString &text);
};

/* An information box over the main window with a "do not show again"
 * check box; ticked, it sets [General] configKey in the global
 * configuration and saves that safely. Runs the box modally. */
void ShowOneTimeWarning(const char *configKey, const char *titleKey, const char *textKey,
			bool windowModal);

/* Formats at most 4094 characters; longer messages are cut. */
void ShowErrorBox(QWidget *parent, const char *format, ...) PRINTFATTR(2, 3);

QString ChooseOpenFile(QWidget *parent, const QString &title, const QString &path,
		       const QString &filter);
QStringList ChooseOpenFiles(QWidget *parent, const QString &title, const QString &path,
			    const QString &filter);
QString ChooseSaveFile(QWidget *parent, const QString &title, const QString &path,
		       const QString &filter);
QString ChooseDirectory(QWidget *parent, const QString &title, const QString &path);

void SetWidgetThemeID(QWidget *widget, const QString &themeID);
void SetLabelTextLimited(QLabel *label, const QString &text, int limit);
void SetComboItemEnabled(QComboBox *combo, int index, bool enabled);
bool IsEditCancelEvent(QEvent *event);
bool IsEditFinishEvent(QEvent *event);
void DeleteLayout(QLayout *layout);
/* Enter presses enterButton (may be null: the box's own choice) and no other
 * button of the box, even one that has the focus: a focused Restore Defaults
 * or Clear must not take a key meant for the editor beside it. */
void SetEnterButton(QDialogButtonBox *box, QPushButton *enterButton);
bool FillGraphicsWindow(QWindow *window, struct gs_window &gswindow);
