#include "dialogs/log-reply.hpp"
#include "ui_VEKLogReply.h"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

VEKLogReply::VEKLogReply(QWidget *parent, const QString &url, bool crash)
    : QDialog(parent), ui(new Ui::VEKLogReply)
{
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	ui->setupUi(this);
	connect(ui->copyURL, &QPushButton::clicked, this, &VEKLogReply::CopyAddress);
	connect(ui->analyzeURL, &QPushButton::clicked, this, &VEKLogReply::OpenAnalyzer);
	/* Looked up here too, so the texts do not hang on a form translator. */
	setWindowTitle(QTStr("LogReturnDialog"));
	ui->copyURL->setText(QTStr("LogReturnDialog.CopyURL"));
	ui->analyzeURL->setText(QTStr("LogReturnDialog.AnalyzeURL"));
	ui->description->setText(
	    QTStr(crash ? "LogReturnDialog.Description.Crash" : "LogReturnDialog.Description"));
	ui->urlEdit->setText(url);
	ui->analyzeURL->setVisible(!crash);

	QObject *shortcuts = CreateShortcutFilter();
	shortcuts->setParent(this);
	installEventFilter(shortcuts);
}

VEKLogReply::~VEKLogReply() = default;

void VEKLogReply::CopyAddress()
{
	QGuiApplication::clipboard()->setText(ui->urlEdit->text());
}

void VEKLogReply::OpenAnalyzer()
{
	/* Everything but the unreserved characters is encoded, so "&" and "?"
	 * in the address stay inside the one query value. */
	QByteArray value = QUrl::toPercentEncoding(ui->urlEdit->text());
	QUrl analyzer =
	    QUrl::fromEncoded(QByteArray(analyzerUrl) + "?log_url=" + value, QUrl::StrictMode);
	QDesktopServices::openUrl(analyzer);
}
