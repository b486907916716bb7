#pragma once

/* The main window as far as the application core needs it. The full window
 * replaces main-window-pending.cpp; until then the window is plain and
 * records the calls it gets, for tests. UI thread only. */

#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QSystemTrayIcon>

#include <util/config-file.h>

#include "widgets/undo-stack.hpp"

#include <memory>

class Auth;
class QWindow;

namespace Ui
{
class VEKBasic;
}

class VEKMainWindow : public QMainWindow
{
	Q_OBJECT

      public:
	using QMainWindow::QMainWindow;

	/* Raises a text on failure, for the program entry to report. */
	virtual void VEKInit() = 0;
	/* The current profile's basic.ini, owned by the window. */
	virtual config_t *GetProfileConfig() const = 0;
};

class VEKBasic : public VEKMainWindow
{
	Q_OBJECT

	config_t *basicConfig = nullptr;

      public:
	/* Declared before undoStack, which keeps a reference to it. */
	std::unique_ptr<Ui::VEKBasic> ui;
	undo_stack undoStack;

	explicit VEKBasic(QWidget *parent = nullptr);
	~VEKBasic() override;

	static VEKBasic *Get();

	void VEKInit() override;
	config_t *GetProfileConfig() const override { return basicConfig; }

	void SetBroadcastFlowEnabled(bool enabled);
	void SysTrayNotify(const QString &text, QSystemTrayIcon::MessageIcon icon);
	void SetDisplayAffinity(QWindow *window);

	/* The square pause-recording button beside the record button, while
	 * there is one. */
	QPointer<QPushButton> pause;

	/* The current account connection. */
	std::shared_ptr<Auth> auth;

	/* One entry per call above, in order. */
	QStringList pendingCalls;

      private slots:
	void on_actionMainUndo_triggered();
	void on_actionMainRedo_triggered();
};
