/*
 * Collects script log lines in one string and shows them in a read-only text view. AddLogMsg
 * appends and redraws, following the end of the text only if the view was already there. The
 * window's geometry is read from the global config on creation and written back on destruction.
 */
#include "script-log-window.hpp"
#include "tools-module.hpp"

#include "widgets/text-widgets.hpp"

#include <vek-frontend-api.h>
#include <util/base.h>
#include <util/config-file.h>

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

ScriptLogWindow::ScriptLogWindow() : QDialog(nullptr)
{
	edit = new VEKPlainTextEdit(this);
	edit->setReadOnly(true);
	edit->setWordWrapMode(QTextOption::NoWrap);

	auto *buttons = new QHBoxLayout;
	auto *clear = new QPushButton(QString::fromUtf8(TranslateKey("Clear")));
	clear->setObjectName("clear");
	connect(clear, &QPushButton::clicked, this, &ScriptLogWindow::ClearWindow);
	auto *close = new QPushButton(QString::fromUtf8(TranslateKey("Close")));
	close->setObjectName("close");
	connect(close, &QPushButton::clicked, this, &QDialog::hide);
	buttons->addStretch();
	buttons->addWidget(clear);
	buttons->addWidget(close);

	auto *layout = new QVBoxLayout(this);
	layout->addWidget(edit);
	layout->addLayout(buttons);

	setObjectName("ScriptLogWindow");
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	resize(600, 400);
	const char *geometry =
	    config_get_string(vek_frontend_get_global_config(), "ScriptLogWindow", "geometry");
	// Stored as base64 because the geometry is binary and the config holds strings. Without a
	// stored value the size set above stays.
	if (geometry && *geometry)
		restoreGeometry(QByteArray::fromBase64(QByteArray(geometry)));
	setWindowTitle(ToolText("ScriptLogWindow"));
	connect(edit->verticalScrollBar(), &QAbstractSlider::sliderMoved, this,
		&ScriptLogWindow::ScrollChanged);
}

ScriptLogWindow::~ScriptLogWindow()
{
	config_set_string(vek_frontend_get_global_config(), "ScriptLogWindow", "geometry",
			  saveGeometry().toBase64().constData());
}

// sliderMoved is emitted only while the user drags the slider, so setValue calls made here do not
// reach this slot.
void ScriptLogWindow::ScrollChanged(int val)
{
	bottomScrolled = val == edit->verticalScrollBar()->maximum();
}

void ScriptLogWindow::resizeEvent(QResizeEvent *event)
{
	QDialog::resizeEvent(event);
	if (bottomScrolled) {
		QScrollBar *scroll = edit->verticalScrollBar();
		scroll->setValue(scroll->maximum());
	}
}

void ScriptLogWindow::AddLogMsg(int log_level, QString msg)
{
	QScrollBar *scroll = edit->verticalScrollBar();
	// Measured before the text is replaced, since that changes the scroll bar's range and
	// position.
	bottomScrolled = scroll->value() == scroll->maximum();
	lines += "\n";
	lines += msg;
	edit->setPlainText(lines);
	if (bottomScrolled)
		scroll->setValue(scroll->maximum());
	// Lower levels are more severe, so this covers warnings and errors.
	if (log_level <= LOG_WARNING) {
		show();
		raise();
	}
}

void ScriptLogWindow::ClearWindow()
{
	Clear();
	edit->setPlainText(QString());
}

// Empties only the kept text; the view changes with the next AddLogMsg or through ClearWindow.
void ScriptLogWindow::Clear()
{
	lines.clear();
}
