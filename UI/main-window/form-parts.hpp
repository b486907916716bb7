/*
 * Creates the named widgets of the main window form and connects its actions in bulk. A maker
 * given a parent or window leaves the new widget to Qt's ownership, so builders keep plain
 * pointers. Object names matter beyond lookup: QMainWindow's saved state finds docks and tool bars
 * by them.
 */
#pragma once

/* Small makers shared by the main window form's builders. */

#include "dialogs/vek-dock.hpp"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include <initializer_list>

namespace FormParts
{

inline QPushButton *MakeButton(QWidget *parent, const char *name, const QString &text)
{
	auto *button = new QPushButton(text, parent);
	button->setObjectName(name);
	return button;
}

// The parent only owns the menu; it shows up there once a builder calls addMenu, as BuildEditMenu
// does for its submenus.
inline QMenu *MakeMenu(QWidget *parent, const char *name, const QString &title)
{
	auto *menu = new QMenu(title, parent);
	menu->setObjectName(name);
	return menu;
}

inline VEKDock *MakeDock(QMainWindow *window, const char *name, const QString &title,
			 QWidget *content, Qt::DockWidgetArea area)
{
	auto *dock = new VEKDock(title, window);
	dock->setObjectName(name);
	dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
			  QDockWidget::DockWidgetFloatable);
	dock->setWidget(content);
	window->addDockWidget(area, dock);
	return dock;
}

inline QToolBar *MakeToolbar(QWidget *parent, const char *name,
			     std::initializer_list<QAction *> actions)
{
	auto *bar = new QToolBar(parent);
	bar->setObjectName(name);
	bar->setIconSize(QSize(16, 16));
	bar->setFloatable(false);
	bar->setMovable(false);
	for (QAction *action : actions)
		bar->addAction(action);
	return bar;
}

/* A list and its tool bar, one above the other. */
inline QWidget *ListPane(QWidget *list, QToolBar *bar)
{
	// Made without a parent: the layout makes list and bar its children, and the caller must place
	// the pane.
	auto *pane = new QWidget;
	auto *layout = new QVBoxLayout(pane);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setSpacing(0);
	layout->addWidget(list);
	layout->addWidget(bar);
	return pane;
}

/* Each action to a slot of the window taking nothing. */
template <typename Window>
void ConnectActions(Window *window,
		    std::initializer_list<std::pair<QAction *, void (Window::*)()>> links)
{
	for (const auto &[action, slot] : links)
		QObject::connect(action, &QAction::triggered, window, slot);
}

} // namespace FormParts
