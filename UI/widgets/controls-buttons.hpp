#pragma once

/* The buttons of the main window's controls dock: a main control button
 * with an optional square icon button beside it, and the record button,
 * which keeps the pause button beside it as tall as itself. UI thread. */

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

#include <functional>

class QVBoxLayout;

class ControlsSplitButton : public QHBoxLayout
{
	Q_OBJECT

	/* Owned; the pointers clear if the window's teardown takes the
	 * buttons first. */
	QPointer<QPushButton> button;
	QPointer<QPushButton> iconButton;

      public:
	/* Runs on a click while its receiver lives. */
	using Click = std::function<void()>;

	ControlsSplitButton(const QString &text, const QVariant &themeID, QObject *receiver,
			    Click clicked);
	~ControlsSplitButton() override;

	void AddIconButton(const QString &name, const QVariant &themeID, QObject *receiver,
			   Click clicked);
	void RemoveIconButton();
	/* Inserts into the controls layout at index, clamped to 0 ... count. */
	void InsertIntoControls(QVBoxLayout *controls, int index);

	QPushButton *first() const { return button; }
	QPushButton *second() const { return iconButton; }

      protected:
	bool eventFilter(QObject *object, QEvent *event) override;
};

class RecordButton : public QPushButton
{
	Q_OBJECT

      public:
	using QPushButton::QPushButton;

	/* The square button beside it, kept as tall as this one. */
	void SetPauseButton(QPushButton *button) { pause = button; }

      protected:
	void resizeEvent(QResizeEvent *event) override;

      private:
	QPointer<QPushButton> pause;
};
