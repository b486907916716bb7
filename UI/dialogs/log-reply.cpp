#include "dialogs/log-reply.hpp"
#include "vek-app.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

VEKLogReply::VEKLogReply(QWidget *parent, const QString &url, bool crash) : QDialog(parent)
{
	setObjectName("VEKLogReply");
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	setWindowTitle(QTStr("LogReturnDialog"));
	resize(600, 95);

	auto *layout = new QVBoxLayout(this);
	auto *description = new QLabel(
	    QTStr(crash ? "LogReturnDialog.Description.Crash" : "LogReturnDialog.Description"),
	    this);
	description->setObjectName("description");
	layout->addWidget(description);

	auto *urlEdit = new QLineEdit(url, this);
	urlEdit->setObjectName("urlEdit");
	urlEdit->setReadOnly(true);
	layout->addWidget(urlEdit);

	auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
	buttons->setObjectName("buttonBox");
	buttons->setCenterButtons(true);
	connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
	layout->addWidget(buttons);
}
