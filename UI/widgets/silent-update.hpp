#pragma once

/* A check box and a spin box that can follow a value changed elsewhere (the
 * core, another window) without emitting their change signals, so a form
 * that tracks edits does not count it as the operator's. UI thread only;
 * other threads reach the slots through queued invocations. */

#include <QCheckBox>
#include <QSignalBlocker>
#include <QSpinBox>

class SilentUpdateCheckBox : public QCheckBox
{
	Q_OBJECT

      public:
	using QCheckBox::QCheckBox;

      public slots:
	void setCheckedSilently(bool checked)
	{
		/* Restores the blocking state it found. */
		QSignalBlocker blocker(this);
		setChecked(checked);
	}
};

class SilentUpdateSpinBox : public QSpinBox
{
	Q_OBJECT

      public:
	using QSpinBox::QSpinBox;

      public slots:
	void setValueSilently(int value)
	{
		QSignalBlocker blocker(this);
		setValue(value);
	}
};
