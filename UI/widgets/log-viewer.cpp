/*
 * Shows the log in a dialog that is set up in a fixed order: BuildForm creates the widgets, the
 * stored checkbox state and geometry are applied to them, and InitLog fills the text area. InitLog
 * then subscribes AddLine, which appends each later line in the colour of its level. The checkbox
 * state and the geometry live in the "LogViewer" section of the global configuration. The checkbox
 * is stored on each click, the geometry only in the destructor.
 */
#include "widgets/log-viewer.hpp"
#include "widgets/text-widgets.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"
#include "app-core/vek-logging.hpp"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QSizeGrip>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextStream>
#include <QUrl>
#include <QVBoxLayout>

namespace
{

/* Empty when the configuration path cannot be formed. */
QString current_log_path()
{
	char logDir[512];
	if (GetConfigPath(logDir, sizeof(logDir), "Devud/logs") <= 0)
		return QString();
	return QT_UTF8(logDir) + "/" + QString::fromStdString(VEKApp::GetCurrentLog());
}

} // namespace

VEKLogViewer::VEKLogViewer(QWidget *parent) : QDialog(parent), ui(new Form)
{
	setWindowFlags(windowFlags() & Qt::WindowMaximizeButtonHint);
	// Closing the window deletes it, which is what brings the destructor to store the geometry.
	setAttribute(Qt::WA_DeleteOnClose);

	BuildForm();

	// SetShowOnStartup listens to clicked, which setChecked does not emit, so loading the state
	// writes nothing back.
	ui->showStartup->setChecked(
	    config_get_bool(App()->GlobalConfig(), "LogViewer", "ShowLogStartup"));

	const char *geometry = config_get_string(App()->GlobalConfig(), "LogViewer", "geometry");
	// With no stored geometry the size set in BuildForm stays. Base64 keeps the binary geometry
	// storable as a configuration string.
	if (geometry && *geometry)
		restoreGeometry(QByteArray::fromBase64(QByteArray(geometry)));

	InitLog();
}

VEKLogViewer::~VEKLogViewer()
{
	config_set_string(App()->GlobalConfig(), "LogViewer", "geometry",
			  saveGeometry().toBase64().constData());
	// Frees only the struct of pointers; the widgets are children of the dialog and go with it.
	delete ui;
}

void VEKLogViewer::BuildForm()
{
	setObjectName("VEKLogViewer");
	resize(805, 300);
	setSizeGripEnabled(true);
	setWindowTitle(QTStr("LogViewer"));

	auto *layout = new QVBoxLayout(this);
	layout->setObjectName("verticalLayout");
	layout->setContentsMargins(0, 0, 0, 4);

	ui->textArea = new VEKPlainTextEdit(this, true);
	ui->textArea->setObjectName("textArea");
	ui->textArea->setReadOnly(true);
	layout->addWidget(ui->textArea);

	auto *buttons = new QHBoxLayout();
	buttons->setObjectName("buttonLayout");
	buttons->setContentsMargins(10, 0, 10, 0);

	ui->showStartup = new QCheckBox(QTStr("ShowOnStartup"), this);
	ui->showStartup->setObjectName("showStartup");
	buttons->addWidget(ui->showStartup);
	buttons->addSpacerItem(
	    new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

	auto button = [&](const char *name, const char *key) {
		auto *b = new QPushButton(QTStr(key), this);
		b->setObjectName(name);
		buttons->addWidget(b);
		return b;
	};
	ui->openButton = button("openButton", "OpenFile");
	ui->clearButton = button("clearButton", "Clear");
	ui->closeButton = button("closeButton", "Close");
	layout->addLayout(buttons);

	connect(ui->openButton, &QPushButton::clicked, this, &VEKLogViewer::OpenCurrentLogFile);
	connect(ui->showStartup, &QCheckBox::clicked, this, &VEKLogViewer::SetShowOnStartup);
	connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
	// Empties the view only; the log file keeps its lines.
	connect(ui->clearButton, &QPushButton::clicked, ui->textArea, &QPlainTextEdit::clear);
}

void VEKLogViewer::InitLog()
{
	QFile file(current_log_path());
	if (!current_log_path().isEmpty() && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
		QTextStream in(&file);
		QTextDocument *doc = ui->textArea->document();
		QTextCursor cursor(doc);
		cursor.movePosition(QTextCursor::End);
		// One edit block for the whole file, so the document is not laid out again for each line.
		cursor.beginEditBlock();
		while (!in.atEnd()) {
			cursor.insertText(in.readLine());
			cursor.insertBlock();
		}
		cursor.endEditBlock();
		file.close();
	}

	// Starting at the bottom makes AddLine follow new lines until the operator scrolls up.
	QScrollBar *scroll = ui->textArea->verticalScrollBar();
	scroll->setValue(scroll->maximum());

	logViewer = this;
	connect(LogLineSignal(), &LogLines::LineLogged, this, &VEKLogViewer::AddLine,
		Qt::QueuedConnection);
}

void VEKLogViewer::AddLine(int type, const QString &text)
{
	// The line goes in as HTML below, so a "<" in it has to be escaped to appear as text.
	QString html = text.toHtmlEscaped();
	switch (type) {
	case LOG_ERROR:
		html = QString("<font color=\"#c00000\">%1</font>").arg(html);
		break;
	case LOG_WARNING:
		html = QString("<font color=\"#c08000\">%1</font>").arg(html);
		break;
	default:
		html = QString("<font>%1</font>").arg(html);
	}

	QScrollBar *scroll = ui->textArea->verticalScrollBar();
	// Measured before the insertion, which raises the maximum. The slack is 10 scroll steps: with
	// a maximum of 200, a value of 190 still counts as the bottom and 189 does not.
	const bool atBottom = scroll->value() >= scroll->maximum() - 10;
	if (atBottom)
		scroll->setValue(scroll->maximum());

	QTextCursor cursor(ui->textArea->document());
	cursor.movePosition(QTextCursor::End);
	cursor.beginEditBlock();
	cursor.insertHtml(html);
	cursor.insertBlock();
	cursor.endEditBlock();

	/* Where the operator scrolled up, the view stays. */
	if (atBottom)
		scroll->setValue(scroll->maximum());
}

void VEKLogViewer::SetShowOnStartup(bool checked)
{
	config_set_bool(App()->GlobalConfig(), "LogViewer", "ShowLogStartup", checked);
}

void VEKLogViewer::OpenCurrentLogFile()
{
	const QString path = current_log_path();
	if (path.isEmpty())
		return;
	QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
