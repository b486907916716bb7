#include "dialogs/name-dialog.hpp"
#include "app-core/ui-tasks.hpp"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

NameDialog::NameDialog(QWidget *parent) : QDialog(parent)
{
	QObject *shortcuts = CreateShortcutFilter();
	shortcuts->setParent(this);
	installEventFilter(shortcuts);
	setWindowFlag(Qt::WindowContextHelpButtonHint, false);
	setModal(true);
	setWindowModality(Qt::WindowModal);
	setFixedWidth(555);
	setMinimumHeight(100);

	auto *layout = new QVBoxLayout(this);
	label = new QLabel("Set Text", this);
	userText = new QLineEdit(this);
	checkBox = new QCheckBox(this);
	auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
	buttons->setCenterButtons(true);
	layout->addWidget(label);
	layout->addWidget(userText);
	layout->addWidget(checkBox);
	layout->addWidget(buttons);
	connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
	connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool NameDialog::AskForName(QWidget *parent, const QString &title, const QString &text,
			    std::string &name, const QString &placeHolder, int maxSize)
{
	NameDialog dialog(parent);
	dialog.setWindowTitle(title);
	dialog.checkBox->setHidden(true);
	dialog.label->setText(text);
	dialog.userText->setMaxLength(maxSize >= 1 && maxSize <= 32767 ? maxSize : 170);
	dialog.userText->setText(placeHolder);
	dialog.userText->selectAll();

	if (dialog.exec() != QDialog::Accepted)
		return false;
	name = dialog.userText->text().toStdString();
	TrimSpacesAndTabs(name);
	return true;
}

bool NameDialog::AskForNameWithOption(QWidget *parent, const QString &title, const QString &text,
				      std::string &name, const QString &optionLabel,
				      bool &optionChecked, const QString &placeHolder)
{
	NameDialog dialog(parent);
	dialog.setWindowTitle(title);
	dialog.label->setText(text);
	dialog.userText->setMaxLength(170);
	dialog.userText->setText(placeHolder);
	dialog.checkBox->setText(optionLabel);
	dialog.checkBox->setChecked(optionChecked);

	if (dialog.exec() != QDialog::Accepted)
		return false;
	name = dialog.userText->text().toStdString();
	TrimSpacesAndTabs(name);
	optionChecked = dialog.checkBox->isChecked();
	return true;
}

void TrimSpacesAndTabs(std::string &text)
{
	auto blank = [](char c) { return c == ' ' || c == '\t'; };
	while (!text.empty() && blank(text.back()))
		text.pop_back();
	size_t start = 0;
	while (start < text.size() && blank(text[start]))
		start++;
	text.erase(0, start);
}
