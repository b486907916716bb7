/* What a newcomer sees of the main window and the settings dialog: a text on
 * every menu entry and control, switches that show their state, slots that
 * their signals reach, and a settings dialog that fits a small screen. */

#include "main_window_fixture.hpp"
#include "qt_messages.hpp"
#include "widget_pixels.hpp"
#include "app-core/vek-translator.hpp"

#include "settings/settings-dialog.hpp"
#include "ui_VEKBasicSettings.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

#include <csignal>
#include <sys/wait.h>

namespace
{

/* A translation key shown as it is: "Basic.Settings.General". */
bool LooksLikeKey(const QString &text)
{
	static const QRegularExpression key("^[A-Za-z][A-Za-z0-9]*(\\.[A-Za-z0-9]+)+$");
	return key.match(text).hasMatch();
}

/* "What" for a text that is missing, a key or the widget's own name. */
std::string TextFault(const QString &text, const QString &objectName)
{
	if (text.trimmed().isEmpty())
		return "no text";
	if (LooksLikeKey(text))
		return "the key " + text.toStdString();
	if (!objectName.isEmpty() && text == objectName)
		return "its object name";
	return {};
}

void CollectMenuFaults(QMenu *menu, const QString &path, QStringList &faults)
{
	for (QAction *action : menu->actions()) {
		if (action->isSeparator())
			continue;
		const QString where =
		    path + " > " +
		    (action->text().isEmpty() ? action->objectName() : action->text());
		std::string fault = TextFault(action->text(), action->objectName());
		if (!fault.empty())
			faults << where + ": " + QString::fromStdString(fault);
		if (QMenu *sub = action->menu())
			CollectMenuFaults(sub, where, faults);
	}
}

TEST_F(MainWindowTest, EveryMenuEntryHasItsText)
{
	QStringList faults;
	for (QAction *top : main->menuBar()->actions()) {
		std::string fault = TextFault(top->text(), top->objectName());
		if (!fault.empty())
			faults << top->objectName() + ": " + QString::fromStdString(fault);
		if (top->menu())
			CollectMenuFaults(top->menu(), top->text(), faults);
	}
	EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
	/* A few the operator reaches first, as the English table has them. */
	EXPECT_EQ(main->ui->actionShowAbout->text(), QTStr("Basic.MainMenu.Help.About"));
	EXPECT_EQ(main->ui->actionNewProfile->text(), "New");
	EXPECT_EQ(main->ui->autoConfigure->text(), QTStr("Basic.AutoConfig"));
}

/* Every control of every page has a text of its own; list and combo entries
 * are no keys. */
TEST_F(MainWindowTest, SettingsPagesShowTextsNotKeysOrNames)
{
	/* The program translates its forms as they are built. */
	VEKTranslator translator;
	QCoreApplication::installTranslator(&translator);
	VEKBasicSettings dialog(main, main);
	QCoreApplication::removeTranslator(&translator);
	/* A box in a form row is named by the row's label. */
	QSet<QWidget *> labelled;
	for (QFormLayout *form : dialog.findChildren<QFormLayout *>())
		for (int row = 0; row < form->rowCount(); row++)
			if (QLayoutItem *field = form->itemAt(row, QFormLayout::FieldRole))
				if (field->widget() && form->labelForField(field->widget()))
					labelled.insert(field->widget());
	QStringList faults;
	for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>()) {
		/* Icon buttons and the list's own buttons carry no text. */
		if (button->text().isEmpty() &&
		    (!qobject_cast<QCheckBox *>(button) || labelled.contains(button)))
			continue;
		std::string fault = TextFault(button->text(), button->objectName());
		if (!fault.empty())
			faults << button->objectName() + ": " + QString::fromStdString(fault);
	}
	for (QLabel *label : dialog.findChildren<QLabel *>())
		if (LooksLikeKey(label->text()) || label->text() == label->objectName())
			faults << label->objectName() + ": " + label->text();
	for (QGroupBox *group : dialog.findChildren<QGroupBox *>())
		if (LooksLikeKey(group->title()))
			faults << group->objectName() + ": " + group->title();
	for (QComboBox *list : dialog.findChildren<QComboBox *>())
		for (int i = 0; i < list->count(); i++)
			if (LooksLikeKey(list->itemText(i)))
				faults << list->objectName() + ": " + list->itemText(i);
	QListWidget *pages = dialog.ui->listWidget;
	for (int i = 0; i < pages->count(); i++)
		if (TextFault(pages->item(i)->text(), QString()) != "")
			faults << "page " + QString::number(i) + ": " + pages->item(i)->text();
	EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();

	EXPECT_EQ(pages->item(0)->text().toStdString(), "General");
	EXPECT_EQ(dialog.ui->enableAutoUpdates->text(),
		  QTStr("Basic.Settings.General.EnableAutoUpdates"));
	EXPECT_EQ(dialog.ui->openStatsOnStartup->text(),
		  QTStr("Basic.Settings.General.OpenStatsOnStartup"));
}

/* The form's by-name pass finds a signal for every on_<object>_<signal>
 * slot; the main window's own pass is checked at its start below. */
TEST_F(MainWindowTest, SettingsSlotsAllHaveTheirSignals)
{
	QtMessages messages;
	VEKBasicSettings dialog(main, main);
	const QStringList unmatched = messages.Containing("No matching signal");
	EXPECT_TRUE(unmatched.isEmpty()) << unmatched.join('\n').toStdString();
}

/* Studio mode's button reads as pressed while the mode is on, and View >
 * Status Bar is checked while the bar shows. */
TEST_F(MainWindowTest, SwitchesShowTheirState)
{
	QPushButton *studio = main->ui->modeSwitch;
	ASSERT_FALSE(main->StudioModeActive());
	ASSERT_TRUE(studio->isVisible());
	const double offBlue = BlueShare(studio->grab().toImage());

	QTest::mouseClick(studio, Qt::LeftButton);
	EXPECT_TRUE(main->StudioModeActive());
	EXPECT_TRUE(studio->isChecked());
	const double onBlue = BlueShare(studio->grab().toImage());
	EXPECT_LT(offBlue, 0.05);
	EXPECT_GT(onBlue, 0.5) << "a checked switch is drawn in the theme's blue";

	QTest::mouseClick(studio, Qt::LeftButton);
	EXPECT_FALSE(main->StudioModeActive());
	EXPECT_FALSE(studio->isChecked());
	EXPECT_LT(BlueShare(studio->grab().toImage()), 0.05);

	QAction *bar = main->ui->toggleStatusBar;
	EXPECT_TRUE(main->ui->statusbar->isVisible());
	EXPECT_TRUE(bar->isChecked());
	EXPECT_TRUE(main->ui->toggleListboxToolbars->isChecked());
	EXPECT_TRUE(main->ui->scenesToolbar->isVisible());
	bar->trigger();
	EXPECT_FALSE(main->ui->statusbar->isVisible());
	EXPECT_FALSE(bar->isChecked());
	bar->trigger();
	EXPECT_TRUE(main->ui->statusbar->isVisible());
	EXPECT_TRUE(bar->isChecked());
}

/* A 1366x768 screen managed by openbox; the Qt messages of the program's
 * start are kept. */
class SmallScreenTest : public MainWindowTest
{
      protected:
	static inline pid_t openbox = -1;
	static inline QtMessages *startMessages = nullptr;

	static void SetUpTestSuite()
	{
		screens = {"1366x768x24"};
		beforeStart = [] {
			startMessages = new QtMessages;
			openbox = SpawnQuiet({"openbox", "--sm-disable"});
		};
		MainWindowTest::SetUpTestSuite();
	}

	static void TearDownTestSuite()
	{
		MainWindowTest::TearDownTestSuite();
		delete startMessages;
		startMessages = nullptr;
		if (openbox > 0) {
			kill(openbox, SIGTERM);
			waitpid(openbox, nullptr, 0);
			openbox = -1;
		}
		screens = {"2560x1440x24"};
	}
};

TEST_F(SmallScreenTest, SettingsDialogWithItsButtonsFitsTheScreen)
{
	ASSERT_GT(openbox, 0) << "openbox did not start";
	QtMessages messages;
	VEKBasicSettings dialog(main, main);
	dialog.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
	const QRect screen = dialog.screen()->geometry();
	ASSERT_EQ(screen.size(), QSize(1366, 768));
	/* The frame comes once openbox has taken the window. */
	ASSERT_TRUE(
	    QTest::qWaitFor([&] { return dialog.frameGeometry() != dialog.geometry(); }, 10000));

	QDialogButtonBox *buttons = dialog.ui->buttonBox;
	for (int page = 0; page < dialog.ui->listWidget->count(); page++) {
		dialog.ui->listWidget->setCurrentRow(page);
		QCoreApplication::processEvents();
		QTest::qWait(50);
		const std::string name = dialog.ui->listWidget->item(page)->text().toStdString();
		EXPECT_TRUE(screen.contains(dialog.frameGeometry()))
		    << name << ": frame " << dialog.frameGeometry().x() << ","
		    << dialog.frameGeometry().y() << " " << dialog.frameGeometry().width() << "x"
		    << dialog.frameGeometry().height();
		for (auto which :
		     {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Apply}) {
			QPushButton *button = buttons->button(which);
			const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
			EXPECT_TRUE(button->isVisible()) << name;
			EXPECT_TRUE(screen.contains(shown))
			    << name << ": " << button->text().toStdString();
		}
	}
	dialog.reject();

	const QStringList unmatched = startMessages->Containing("No matching signal") +
				      messages.Containing("No matching signal");
	EXPECT_TRUE(unmatched.isEmpty()) << unmatched.join('\n').toStdString();
}

} // namespace
