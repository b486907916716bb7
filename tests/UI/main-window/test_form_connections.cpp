/* Every entry of the main window's form that the operator can reach (menu
 * entries, tool bar actions, dock and context bar buttons) does something:
 * its signal has a receiver. A form wired by hand can lose a connection
 * without any compiler or run-time message. */

#include "main_window_fixture.hpp"

#include "main-window/main-window-form.hpp"
#include "signal_receivers.hpp"

#include <QMenuBar>
#include <QToolBar>

namespace
{

void CollectMenuEntries(const QMenu *menu, std::vector<const QAction *> &out)
{
	for (const QAction *action : menu->actions()) {
		if (action->isSeparator())
			continue;
		if (const QMenu *sub = action->menu())
			CollectMenuEntries(sub, out);
		else
			out.push_back(action);
	}
}

QString DescribeEntry(const QObject *object)
{
	QString text = object->objectName();
	if (auto *action = qobject_cast<const QAction *>(object))
		text += " \"" + action->text() + "\"";
	else if (auto *button = qobject_cast<const QAbstractButton *>(object))
		text += " \"" + button->text() + "\"";
	return text;
}

class FormConnectionsTest : public MainWindowTest
{
};

TEST_F(FormConnectionsTest, EveryMenuEntryOfTheMenuBarIsConnected)
{
	ASSERT_NE(main, nullptr);
	std::vector<const QAction *> entries;
	for (const QAction *top : main->menuBar()->actions())
		if (top->menu())
			CollectMenuEntries(top->menu(), entries);
	ASSERT_GT(entries.size(), 60u);

	QStringList lost;
	for (const QAction *action : entries)
		if (!ActionHasReceiver(action))
			lost << DescribeEntry(action);
	EXPECT_TRUE(lost.isEmpty()) << lost.join(", ").toStdString();
}

TEST_F(FormConnectionsTest, EveryToolBarActionAndDockButtonIsConnected)
{
	ASSERT_NE(main, nullptr);
	Ui::VEKBasic *ui = main->ui.get();

	QStringList lost;
	for (QToolBar *bar : {ui->scenesToolbar, ui->sourcesToolbar, ui->mixerToolbar}) {
		ASSERT_FALSE(bar->actions().isEmpty()) << bar->objectName().toStdString();
		for (const QAction *action : bar->actions())
			if (!action->isSeparator() && !ActionHasReceiver(action))
				lost << DescribeEntry(action);
	}

	/* The buttons of the docks, the context bar and the disabled preview;
	 * the tool bars' own buttons stand for the actions checked above. */
	std::vector<QWidget *> areas = {
	    ui->scenesDock,           ui->sourcesDock,  ui->mixerDock,
	    ui->transitionsDock,      ui->controlsDock, ui->contextContainer,
	    ui->previewDisabledWidget};
	int buttons = 0;
	for (QWidget *area : areas) {
		for (const QAbstractButton *button : area->findChildren<QAbstractButton *>()) {
			auto *bar = qobject_cast<QToolBar *>(button->parentWidget());
			if (bar)
				continue;
			/* The dock title bars' own close and float buttons. */
			if (button->objectName().startsWith("qt_dockwidget_"))
				continue;
			buttons++;
			if (!ButtonHasReceiver(button))
				lost << DescribeEntry(button);
		}
	}
	EXPECT_GE(buttons, 12);
	EXPECT_TRUE(lost.isEmpty()) << lost.join(", ").toStdString();
}

} // namespace
