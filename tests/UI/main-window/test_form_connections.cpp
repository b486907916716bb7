/* Every entry of the main window's form that the operator can reach (menu
 * entries, tool bar actions, dock and context bar buttons) does something:
 * its signal has a receiver. A form wired by hand can lose a connection
 * without any compiler or run-time message. */

#include "main_window_fixture.hpp"

#include "main-window/main-window-form.hpp"

#include <QAbstractButton>
#include <QMenuBar>
#include <QMetaMethod>
#include <QToolBar>

#include <set>

namespace
{

/* isSignalConnected is protected; naming it through a derived class gives a
 * pointer that any caller may use. */
struct SignalPeek : QObject {
	using QObject::isSignalConnected;
};

bool Connected(const QObject *object, const char *signal)
{
	const QMetaObject *meta = object->metaObject();
	int index = meta->indexOfSignal(QMetaObject::normalizedSignature(signal));
	if (index < 0)
		return false;
	auto peek = &SignalPeek::isSignalConnected;
	return (object->*peek)(meta->method(index));
}

bool ActionConnected(const QAction *action)
{
	return Connected(action, "triggered(bool)") || Connected(action, "toggled(bool)");
}

bool ButtonConnected(const QAbstractButton *button)
{
	return Connected(button, "clicked(bool)") || Connected(button, "toggled(bool)") ||
	       Connected(button, "pressed()");
}

void CollectMenu(const QMenu *menu, std::vector<const QAction *> &out)
{
	for (const QAction *action : menu->actions()) {
		if (action->isSeparator())
			continue;
		if (const QMenu *sub = action->menu())
			CollectMenu(sub, out);
		else
			out.push_back(action);
	}
}

QString Describe(const QObject *object)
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
			CollectMenu(top->menu(), entries);
	ASSERT_GT(entries.size(), 60u);

	QStringList lost;
	for (const QAction *action : entries)
		if (!ActionConnected(action))
			lost << Describe(action);
	EXPECT_TRUE(lost.isEmpty()) << lost.join(", ").toStdString();
}

TEST_F(FormConnectionsTest, EveryToolBarActionAndDockButtonIsConnected)
{
	ASSERT_NE(main, nullptr);
	Ui::VEKBasic *ui = main->ui.get();

	QStringList lost;
	std::set<const QAction *> seen;
	for (QToolBar *bar : {ui->scenesToolbar, ui->sourcesToolbar, ui->mixerToolbar}) {
		ASSERT_FALSE(bar->actions().isEmpty()) << bar->objectName().toStdString();
		for (const QAction *action : bar->actions())
			if (!action->isSeparator() && !ActionConnected(action))
				lost << Describe(action);
		for (const QAction *action : bar->actions())
			seen.insert(action);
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
			if (!ButtonConnected(button))
				lost << Describe(button);
		}
	}
	EXPECT_GE(buttons, 12);
	EXPECT_TRUE(lost.isEmpty()) << lost.join(", ").toStdString();
}

} // namespace
