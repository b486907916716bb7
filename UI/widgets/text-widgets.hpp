#pragma once

/* A text edit that grows with its content and limits its length, and a
 * plain-text edit in the fixed-pitch font. UI thread only. */

#include <QPlainTextEdit>
#include <QTextEdit>

class LineEditAutoResize : public QTextEdit
{
	Q_OBJECT
	Q_PROPERTY(int maxLength READ maxLength WRITE setMaxLength)

	/* As a line edit's own default. */
	int m_maxLength = 32767;

      public:
	LineEditAutoResize();

	int maxLength() const { return m_maxLength; }
	void setMaxLength(int length) { m_maxLength = length; }

      signals:
	void returnPressed();

      public slots:
	void checkTextLength();
	void resizeVertically(const QSizeF &newSize);
	void SetPlainText(const QString &text);

      protected:
	void keyPressEvent(QKeyEvent *event) override;
};

class VEKPlainTextEdit : public QPlainTextEdit
{
	Q_OBJECT

      public:
	explicit VEKPlainTextEdit(QWidget *parent = nullptr, bool monospace = true);
};
