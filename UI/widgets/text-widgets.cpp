/*
 * LineEditAutoResize caps its height at that of its document and holds its text to a limit in two
 * places: keyPressEvent refuses plain keys once the text is full, and checkTextLength cuts
 * whatever else gets in, such as a paste. VEKPlainTextEdit only sets up styles.
 */
#include "widgets/text-widgets.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QTextCursor>

LineEditAutoResize::LineEditAutoResize()
{
	connect(this, &QTextEdit::textChanged, this, &LineEditAutoResize::checkTextLength);
	connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
		this, &LineEditAutoResize::resizeVertically);
}

void LineEditAutoResize::checkTextLength()
{
	QString text = toPlainText();
	if (text.length() <= m_maxLength)
		return;

	// This emits textChanged again, but the nested call finds the text short enough and returns.
	// It also resets the cursor, which is therefore put back at the end.
	setPlainText(text.left(m_maxLength));
	QTextCursor cursor = textCursor();
	cursor.setPosition(m_maxLength);
	setTextCursor(cursor);
}

void LineEditAutoResize::resizeVertically(const QSizeF &newSize)
{
	QMargins margins = contentsMargins();
	setMaximumHeight((int)(newSize.height() + margins.top() + margins.bottom()));
}

void LineEditAutoResize::SetPlainText(const QString &text)
{
	setPlainText(text);
}

void LineEditAutoResize::keyPressEvent(QKeyEvent *event)
{
	// Shift alone does not count here; keys with Ctrl or Alt go straight to the editor.
	if (event->modifiers() & ~Qt::ShiftModifier) {
		QTextEdit::keyPressEvent(event);
		return;
	}

	switch (event->key()) {
	case Qt::Key_Backspace:
	case Qt::Key_Delete:
	case Qt::Key_Left:
	case Qt::Key_Up:
	case Qt::Key_Right:
	case Qt::Key_Down:
	case Qt::Key_PageUp:
	case Qt::Key_PageDown:
		QTextEdit::keyPressEvent(event);
		return;
	case Qt::Key_Return:
		// Return, shifted or not, adds no line and is only announced.
		event->ignore();
		emit returnPressed();
		return;
	// A key that replaces a selection is let through even at the limit.
	default:
		/* A shifted key still gets in; checkTextLength trims it. */
		if (toPlainText().length() >= m_maxLength && event->modifiers() == Qt::NoModifier &&
		    !textCursor().hasSelection())
			event->ignore();
		else
			QTextEdit::keyPressEvent(event);
	}
}

VEKPlainTextEdit::VEKPlainTextEdit(QWidget *parent, bool monospace) : QPlainTextEdit(parent)
{
	document()->setDefaultStyleSheet("font { white-space: pre; }");
	if (monospace) {
		QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
		setStyleSheet(QString("font-family: %1; font-size: %2pt;")
				  .arg(fixed.family())
				  .arg(fixed.pointSize()));
	}
}
