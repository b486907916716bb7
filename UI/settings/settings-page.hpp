#pragma once

/* One page of the settings dialog: it owns its controls' state and slots,
 * loads them from the stored settings and saves the controls marked changed.
 * The dialog frame holds the pages in list order and asks them in turn.
 * UI thread only. */

#include "widgets/vek-handles.hpp"

#include <QObject>
#include <QString>
#include <QVariant>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QWidget;
class SettingsContext;
class VEKBasicSettings;

namespace Ui
{
class VEKBasicSettings;
}

/* What a page asks of the dialog that holds it. */
class SettingsFrame
{
      public:
	/* A page holds an edit: Apply can take it. */
	virtual void PageEdited() = 0;
	/* A page dropped its edits: Apply goes off when no page holds one. */
	virtual void PageReverted() = 0;
	/* Logs a failed write and tells the operator which file. */
	virtual void WarnSaveFailed(const QString &what) = 0;

      protected:
	~SettingsFrame() = default;
};

/* What every page is built with. The form is the dialog's one generated
 * form; each page touches the controls of its own page widget, and the few
 * others its rules name. */
struct SettingsPageContext {
	SettingsFrame *frame;
	/* The dialog as the widget kit's hotkey rows take it (for its
	 * conflict icon); pages call it only through frame. */
	VEKBasicSettings *settings;
	QWidget *dialog;
	Ui::VEKBasicSettings *ui;
	/* The profile and the program. */
	SettingsContext *program;
	/* One flag for the whole dialog: a page's load fills controls that
	 * other pages track, and none of that is an edit. */
	bool *loading;
};

class SettingsPage : public QObject
{
	Q_OBJECT

      public:
	SettingsPage(const SettingsPageContext &context, const char *logName, QWidget *widget);
	~SettingsPage() override;

	virtual void Load() = 0;
	virtual void Save() = 0;
	/* Puts back what previewing an edit changed outside the dialog. */
	virtual void RestorePreviews() {}
	/* True when a saved edit takes effect only after a restart. */
	virtual bool NeedsRestart() const { return false; }
	/* True when a save of this page needs a video reset. */
	virtual bool ResetsVideo() const { return false; }

	bool Changed() const { return changed; }
	/* Marks the page changed and lets Apply take it. */
	void MarkEdited();
	void ClearChanged() { changed = false; }
	/* The page's name in the "Settings changed" log line. */
	const char *LogName() const { return logName; }
	/* The page widget on the dialog's stack. */
	QWidget *Widget() const { return widget; }

	static bool ControlChanged(QObject *control);

      protected:
	SettingsFrame *frame;
	VEKBasicSettings *settings;
	QWidget *dialog;
	Ui::VEKBasicSettings *ui;
	SettingsContext *program;
	bool &loading;
	bool changed = false;

	/* Marks control (when given) and the page changed. */
	void MarkChanged(QObject *control);

	/* A control whose signal marks itself and the page changed; the
	 * handler runs instead of the plain mark, outside loads only. */
	template <typename Control, typename Signal, typename Handler>
	void Track(Control *control, Signal signal, Handler handler)
	{
		if (!control)
			return;
		control->setProperty("changed", QVariant(false));
		connect(control, signal, this, [this, control, handler] {
			if (!loading)
				handler(static_cast<QObject *>(control));
		});
	}
	template <typename Control, typename Signal> void Track(Control *control, Signal signal)
	{
		Track(control, signal, [this](QObject *c) { MarkChanged(c); });
	}

	void SaveComboText(QComboBox *list, const char *section, const char *key);
	void SaveComboData(QComboBox *list, const char *section, const char *key);
	void SaveEdit(QLineEdit *edit, const char *section, const char *key);
	void SaveCheckBox(QAbstractButton *box, const char *section, const char *key);
	void SaveSpinBox(QSpinBox *box, const char *section, const char *key);

      private:
	const char *logName;
	QWidget *widget;
};
