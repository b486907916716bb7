#pragma once

/* Answers the modal dialogs that open while it lives, one step per dialog
 * in order, from the nested event loop that runs the dialog. A dialog with
 * no step left is refused and noted, so a test never waits on it. MenuPick
 * does the same for the entries of popup menus. */

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

class ModalAnswers
{
	QTimer timer;
	QPointer<QWidget> last;

      public:
	using Step = std::function<void(QDialog *)>;
	std::deque<Step> steps;
	/* Window titles of the dialogs seen, in order. */
	QStringList titles;
	int unexpected = 0;

	ModalAnswers(std::initializer_list<Step> list) : steps(list)
	{
		timer.setInterval(10);
		QObject::connect(&timer, &QTimer::timeout, [this]() {
			auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
			if (!dialog || dialog == last)
				return;
			last = dialog;
			titles << dialog->windowTitle();
			if (steps.empty()) {
				unexpected++;
				dialog->reject();
				return;
			}
			Step step = steps.front();
			steps.pop_front();
			step(dialog);
		});
		timer.start();
	}

	/* Types text into the prompt and presses OK; sets the prompt's first
	 * text into shown when given. */
	static Step Name(const QString &text, QString *shown = nullptr)
	{
		return [text, shown](QDialog *dialog) {
			auto *edit = dialog->findChild<QLineEdit *>();
			if (shown)
				*shown = edit ? edit->text() : QString();
			if (edit)
				edit->setText(text);
			dialog->accept();
		};
	}
	static Step Cancel()
	{
		return [](QDialog *dialog) { dialog->reject(); };
	}
	/* Presses the button that shows text (a question's "Yes"). */
	static Step Press(const QString &text)
	{
		return [text](QDialog *dialog) {
			for (auto *button : dialog->findChildren<QPushButton *>())
				if (button->text() == text) {
					button->click();
					return;
				}
			dialog->reject();
		};
	}
	static Step Ok()
	{
		return [](QDialog *dialog) { dialog->accept(); };
	}
};

/* Picks the entry with text in the next popup menu that opens, as Return
 * on it would; a menu without it is closed. */
class MenuPick
{
	QTimer timer;

      public:
	int picked = 0;
	explicit MenuPick(const QString &text)
	{
		timer.setInterval(10);
		QObject::connect(&timer, &QTimer::timeout, [this, text] {
			auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
			if (!menu)
				return;
			for (QAction *action : menu->actions())
				if (action->text() == text) {
					picked++;
					menu->setActiveAction(action);
					QTest::keyClick(menu, Qt::Key_Return);
					return;
				}
			menu->close();
		});
		timer.start();
	}
};

/* Counts the times the application lost activation while it lives. The
 * test X server has no window manager: when it is starved of CPU, Qt can see
 * the end of a popup's keyboard grab late and deactivate the window for a
 * moment, and then closes popups and commits open editors as it would for a
 * user switching away. A step that such a moment undid is done again. */
class DeactivationWatch : public QObject
{
      public:
	int count = 0;
	DeactivationWatch() { qApp->installEventFilter(this); }
	~DeactivationWatch() override { qApp->removeEventFilter(this); }
	bool eventFilter(QObject *object, QEvent *event) override
	{
		if (object == qApp && event->type() == QEvent::ApplicationStateChange &&
		    static_cast<QApplicationStateChangeEvent *>(event)->applicationState() !=
			Qt::ApplicationActive)
			count++;
		return false;
	}
};

/* The entries of the next popup menu, a disabled one in parentheses; the
 * menu is closed unpicked. */
class MenuShown
{
	QTimer timer;

      public:
	QStringList entries;
	MenuShown()
	{
		timer.setInterval(10);
		QObject::connect(&timer, &QTimer::timeout, [this] {
			auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
			if (!menu)
				return;
			for (QAction *action : menu->actions())
				if (!action->isSeparator())
					entries
					    << (action->isEnabled() ? action->text()
								    : "(" + action->text() + ")");
			menu->close();
		});
		timer.start();
	}
};
