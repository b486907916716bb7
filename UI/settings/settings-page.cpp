/*
 * Keeps the edit state the pages share and writes single controls to the profile. MarkChanged sets
 * a "changed" property on the control and then the page's own flag, which also tells the frame to
 * enable Apply. The Save helpers test that property first, so a key whose control was not edited
 * keeps its stored value. They change the profile in memory; the dialog writes it to disk after
 * the pages have saved.
 */
#include "settings/settings-page.hpp"

#include "settings/settings-context.hpp"
#include "vek-app.hpp"
#include "widgets/qt-wrappers.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

SettingsPage::SettingsPage(const SettingsPageContext &context, const char *logName_,
			   QWidget *widget_)
    : QObject(context.dialog), frame(context.frame), settings(context.settings),
      dialog(context.dialog), ui(context.ui), program(context.program), loading(*context.loading),
      logName(logName_), widget(widget_)
{
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::MarkEdited()
{
	changed = true;
	frame->PageEdited();
}

void SettingsPage::MarkChanged(QObject *control)
{
	if (control)
		control->setProperty("changed", QVariant(true));
	MarkEdited();
}

bool SettingsPage::ControlChanged(QObject *control)
{
	// A control without the property reads as an invalid QVariant, which converts to false.
	return control->property("changed").toBool();
}

void SettingsPage::SaveComboText(QComboBox *list, const char *section, const char *key)
{
	if (ControlChanged(list))
		config_set_string(program->GetProfileConfig(), section, key,
				  QT_TO_UTF8(list->currentText()));
}

void SettingsPage::SaveComboData(QComboBox *list, const char *section, const char *key)
{
	if (!ControlChanged(list))
		return;
	// With no row selected the key is stored as an empty string.
	QString value = list->currentIndex() >= 0 ? list->currentData().toString() : QString();
	config_set_string(program->GetProfileConfig(), section, key, QT_TO_UTF8(value));
}

void SettingsPage::SaveEdit(QLineEdit *edit, const char *section, const char *key)
{
	if (ControlChanged(edit))
		config_set_string(program->GetProfileConfig(), section, key,
				  QT_TO_UTF8(edit->text()));
}

void SettingsPage::SaveCheckBox(QAbstractButton *box, const char *section, const char *key)
{
	if (box && ControlChanged(box))
		config_set_bool(program->GetProfileConfig(), section, key, box->isChecked());
}

void SettingsPage::SaveSpinBox(QSpinBox *box, const char *section, const char *key)
{
	if (ControlChanged(box))
		config_set_int(program->GetProfileConfig(), section, key, box->value());
}
