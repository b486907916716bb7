/*
 * Asks for one line of text, which the user types or, when browsing is on, fills in from a file
 * chooser; the buttons just end the dialog, so the caller reads GetText after an accepted exec.
 */
#include "widgets/editable-item-dialog.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Both C strings end up in QString members, so the dialog holds no pointer to the caller's text.
EditableItemDialog::EditableItemDialog(QWidget *parent, const QString &text, bool browse,
				       const char *filter_, const char *default_path_)
    : QDialog(parent), filter(QT_UTF8(filter_)), default_path(QT_UTF8(default_path_))
{
	auto *main = new QVBoxLayout(this);
	auto *top = new QHBoxLayout();

	edit = new QLineEdit(this);
	edit->setText(text);
	top->addWidget(edit, 0, Qt::AlignVCenter);

	if (browse) {
		auto *button = new QPushButton(QTStr("Browse"), this);
		button->setProperty("themeID", "settingsButtons");
		top->addWidget(button, 0, Qt::AlignVCenter);
		connect(button, &QPushButton::clicked, this, &EditableItemDialog::BrowseForItem);
	}
	main->addLayout(top);

	auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
	buttons->setCenterButtons(true);
	main->addWidget(buttons);
	connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
	connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

	resize(QSize(400, 80));
}

QString EditableItemDialog::GetText() const
{
	return edit->text();
}

void EditableItemDialog::BrowseForItem()
{
	QString start = QFileInfo(edit->text()).absoluteDir().path();
	if (start.isEmpty())
		start = default_path;

	// An empty path, meaning nothing was chosen, leaves the typed text as it was; a chosen one
	// replaces it whole.
	QString path = ChooseOpenFile(App()->MainWindow(), QTStr("Browse"), start, filter);
	if (!path.isEmpty())
		edit->setText(path);
}
