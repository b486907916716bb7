/*
 * Helpers shared by the program's forms: message boxes, file choosers and small adjustments to
 * labels, combo items, layouts and dialog buttons. The information, warning and critical boxes
 * share one_button_box; like the question box, they call fit_title once their buttons are in and
 * just before exec. ShowErrorBox instead formats its message and goes straight to Qt's own
 * critical box. FillGraphicsWindow is the link to the graphics core, giving it a window's native
 * id.
 */
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <graphics/graphics.h>
#include <util/config-file.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <cstdarg>
#include <cstdio>

/* A message box is as wide as its text; a short text under a longer title
 * leaves the window manager too little room for the title. */
static void fit_title(QMessageBox &mb)
{
	// Relies on QMessageBox using a grid layout; with another layout the box just stays as wide as
	// its text.
	auto *grid = qobject_cast<QGridLayout *>(mb.layout());
	if (!grid)
		return;
	/* Room beside the title for the frame's icon and buttons. */
	const int width = mb.fontMetrics().horizontalAdvance(mb.windowTitle()) + 160;
	// A spacer of no height in a new last row across all columns sets a minimum width without
	// moving the content. The grid owns it.
	grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
		      grid->rowCount(), 0, 1, grid->columnCount());
}

/* Qt's own button texts would stay in the system's language. */
QMessageBox::StandardButton VEKMessageBox::question(QWidget *parent, const QString &title,
						    const QString &text,
						    QMessageBox::StandardButtons buttons,
						    QMessageBox::StandardButton defaultButton)
{
	// A button without a row here is never added, even when the caller asks for it, so a new kind
	// of button needs its key in this table.
	static const struct {
		QMessageBox::StandardButton button;
		const char *key;
	} texts[] = {
	    {QMessageBox::Ok, "OK"},         {QMessageBox::Open, "Open"},
	    {QMessageBox::Save, "Save"},     {QMessageBox::Cancel, "Cancel"},
	    {QMessageBox::Close, "Close"},   {QMessageBox::Discard, "Discard"},
	    {QMessageBox::Apply, "Apply"},   {QMessageBox::Reset, "Reset"},
	    {QMessageBox::Yes, "Yes"},       {QMessageBox::No, "No"},
	    {QMessageBox::Abort, "Abort"},   {QMessageBox::Retry, "Retry"},
	    {QMessageBox::Ignore, "Ignore"},
	};

	QMessageBox mb(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
	mb.setDefaultButton(defaultButton);
	for (const auto &t : texts) {
		// buttons is a set of flags: Yes | No picks two rows of the table.
		if (buttons & t.button) {
			QPushButton *button = mb.addButton(t.button);
			button->setText(QT_UTF8(TranslateKey(t.key)));
		}
	}
	// The box looks up its default among the buttons it holds, so this has to follow the loop.
	// NoButton leaves the choice to Qt.
	mb.setDefaultButton(defaultButton);
	fit_title(mb);
	// The buttons are standard ones, so exec() returns the pressed one's value. With just Yes and
	// No, Escape counts as No.
	return (QMessageBox::StandardButton)mb.exec();
}

static void one_button_box(QMessageBox::Icon icon, QWidget *parent, const QString &title,
			   const QString &text, bool richText)
{
	QMessageBox mb(icon, title, text, QMessageBox::NoButton, parent);
	// Otherwise Qt decides from the text itself whether it is rich text.
	if (richText)
		mb.setTextFormat(Qt::RichText);
	mb.addButton(QT_UTF8(TranslateKey("OK")), QMessageBox::AcceptRole);
	fit_title(mb);
	mb.exec();
}

void VEKMessageBox::information(QWidget *parent, const QString &title, const QString &text)
{
	one_button_box(QMessageBox::Information, parent, title, text, false);
}

void VEKMessageBox::warning(QWidget *parent, const QString &title, const QString &text,
			    bool enableRichText)
{
	one_button_box(QMessageBox::Warning, parent, title, text, enableRichText);
}

void VEKMessageBox::critical(QWidget *parent, const QString &title, const QString &text)
{
	one_button_box(QMessageBox::Critical, parent, title, text, false);
}

void ShowErrorBox(QWidget *parent, const char *format, ...)
{
	char message[4096];
	va_list args;
	va_start(args, format);
	// A message that is cut still ends in a null, which vsnprintf counts within the size it is
	// given.
	vsnprintf(message, sizeof(message) - 1, format, args);
	va_end(args);

	QMessageBox::critical(parent, "Error", QT_UTF8(message));
}

void ShowOneTimeWarning(const char *configKey, const char *titleKey, const char *textKey,
			bool windowModal)
{
	// configKey is not read here: a caller that honours the tick must test it before calling.
	QMessageBox box(QMessageBox::Information, QTStr(titleKey), QTStr(textKey), QMessageBox::Ok,
			App()->MainWindow());
	auto *check = new QCheckBox(QTStr("DoNotShowAgain"));
	// The box takes over the check box and lives until the function returns, so the tick can still
	// be read after exec().
	box.setCheckBox(check);
	if (windowModal)
		box.setWindowModality(Qt::WindowModal);
	box.exec();
	// Left unticked, the key is not written at all.
	if (check->isChecked()) {
		config_t *global = App()->GlobalConfig();
		config_set_bool(global, "General", configKey, true);
		config_save_safe(global, "tmp", nullptr);
	}
}

// Cancelling gives a null string here, in ChooseSaveFile and in ChooseDirectory, and an empty list
// in ChooseOpenFiles.
QString ChooseOpenFile(QWidget *parent, const QString &title, const QString &path,
		       const QString &filter)
{
	return QFileDialog::getOpenFileName(parent, title, path, filter);
}

QStringList ChooseOpenFiles(QWidget *parent, const QString &title, const QString &path,
			    const QString &filter)
{
	return QFileDialog::getOpenFileNames(parent, title, path, filter);
}

QString ChooseSaveFile(QWidget *parent, const QString &title, const QString &path,
		       const QString &filter)
{
	// The dialog itself asks before an existing file is chosen.
	return QFileDialog::getSaveFileName(parent, title, path, filter);
}

QString ChooseDirectory(QWidget *parent, const QString &title, const QString &path)
{
	// With symlinks unresolved, a linked directory comes back under the link's own path.
	return QFileDialog::getExistingDirectory(
	    parent, title, path, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

void SetWidgetThemeID(QWidget *widget, const QString &themeID)
{
	// An unset property reads as an empty string, so an empty ID on a fresh widget changes
	// nothing.
	if (widget->property("themeID").toString() == themeID)
		return;

	widget->setProperty("themeID", themeID);
	/* A changed property alone does not re-run the style sheet. */
	QString sheet = widget->styleSheet();
	// Setting a sheet that holds only a comment, then the saved one, makes Qt evaluate the
	// selectors on themeID again. The widget's own sheet ends up as it was.
	widget->setStyleSheet("/* */");
	widget->setStyleSheet(sheet);
}

void SetLabelTextLimited(QLabel *label, const QString &text, int limit)
{
	QString shown;
	if (text.size() < limit) {
		shown = text;
		label->setToolTip(QString());
	} else {
		// With a limit of 5, "abcdefgh" shows as "abcde...": the dots come on top of the limit,
		// and the tooltip has the full text.
		shown = text.left(limit) + "...";
		label->setToolTip(text);
	}
	if (label->text() != shown)
		label->setText(shown);
}

void SetComboItemEnabled(QComboBox *combo, int index, bool enabled)
{
	auto *model = qobject_cast<QStandardItemModel *>(combo->model());
	// Flags can be set this way only on a standard item model; a combo with another model is left
	// alone. An index out of range yields a null item and is skipped too.
	if (!model)
		return;
	QStandardItem *item = model->item(index);
	if (item)
		item->setFlags(enabled ? Qt::ItemIsSelectable | Qt::ItemIsEnabled
				       : Qt::NoItemFlags);
}

bool IsEditCancelEvent(QEvent *event)
{
	// The type is tested before the cast, as other events are not QKeyEvents.
	if (event->type() != QEvent::KeyPress)
		return false;
	return static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
}

bool IsEditFinishEvent(QEvent *event)
{
	// Losing the focus ends the edit for whatever reason, a switch to another window included.
	if (event->type() == QEvent::FocusOut)
		return true;
	if (event->type() != QEvent::KeyPress)
		return false;

	switch (static_cast<QKeyEvent *>(event)->key()) {
	case Qt::Key_Tab:
	// Qt reports Shift+Tab as Backtab, and the keypad's key as Enter rather than Return.
	case Qt::Key_Backtab:
	case Qt::Key_Return:
	case Qt::Key_Enter:
		return true;
	default:
		return false;
	}
}

/* Layouts are the program's own, built by its forms: their nesting is
 * shallow and finite. */
void DeleteLayout(QLayout *layout)
{
	if (!layout)
		return;

	// takeAt() hands the item over to the caller, who must delete it, and returns null once the
	// layout is empty.
	while (QLayoutItem *item = layout->takeAt(0)) {
		/* A child layout is its own item. */
		if (QLayout *child = item->layout()) {
			// The recursive call deletes the child itself, so deleting item as well would free it
			// twice.
			DeleteLayout(child);
			continue;
		}
		// A spacer has no widget, and deleting null does nothing. The item does not own its
		// widget, hence two deletes.
		delete item->widget();
		delete item;
	}
	delete layout;
}

void SetEnterButton(QDialogButtonBox *box, QPushButton *enterButton)
{
	// Inside a dialog, a focused auto-default button takes Enter. A null enterButton matches none,
	// so every push button of the box loses the property.
	for (QAbstractButton *button : box->buttons()) {
		if (auto *push = qobject_cast<QPushButton *>(button); push && push != enterButton)
			push->setAutoDefault(false);
	}
	if (enterButton)
		enterButton->setDefault(true);
}

bool FillGraphicsWindow(QWindow *window, struct gs_window &gswindow)
{
	// winId() creates the native window if there is none yet.
	gswindow.id = (unsigned long)window->winId();
	return true;
}
