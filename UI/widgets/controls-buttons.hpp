#pragma once

/* The buttons of the main window's controls dock: a main control button
 * with an optional square icon button beside it, and the record button,
 * which keeps the pause button beside it as tall as itself. UI thread. */

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

class VEKBasic;

class ControlsSplitButton : public QHBoxLayout
{
	Q_OBJECT

	/* Owned; the pointers clear if the window's teardown takes the
	 * buttons first. */
	QPointer<QPushButton> button;
	QPointer<QPushButton> iconButton;

      public:
	using ClickSlot = void (VEKBasic::*)();

	ControlsSplitButton(const QString &text, const QVariant &themeID, ClickSlot clicked);
	~ControlsSplitButton() override;

	void AddIconButton(const QString &name, const QVariant &themeID, ClickSlot clicked);
	void RemoveIconButton();
	/* Inserts into the controls layout at index, clamped to 0 ... count. */
	void InsertIntoControls(int index);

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

      protected:
	void resizeEvent(QResizeEvent *event) override;
};
