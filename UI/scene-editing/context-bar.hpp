#pragma once

/* The context bar under the preview: the selected item's icon, name,
 * toolbar or media controls and its buttons, fitted to the window's width;
 * and the scene and source lists' toolbars, shown or hidden with it from the
 * View menu. UI thread only. */

#include "widgets/vek-handles.hpp"

#include <QIcon>
#include <QObject>

class QLabel;
class QPushButton;
class QWidget;

class ProgramContext;
class SourceTree;

class ContextBar : public QObject
{
	Q_OBJECT

      public:
	/* What the bar needs of the window. */
	class Window
	{
	      public:
		/* The theme's icon for a source kind, scenes and groups
		 * included. */
		virtual QIcon ContextSourceIcon(const char *id) = 0;

	      protected:
		~Window() = default;
	};

	/* The form's widgets the bar drives; they outlive it. */
	struct Widgets {
		/* The whole bar. */
		QWidget *container = nullptr;
		/* Holds at most one toolbar, at layout position 0. */
		QWidget *toolbarArea = nullptr;
		QLabel *sourceIcon = nullptr;
		/* Stands in for the icon while nothing is selected. */
		QLabel *sourceIconSpacer = nullptr;
		QLabel *sourceLabel = nullptr;
		QPushButton *propertiesButton = nullptr;
		QPushButton *filtersButton = nullptr;
		QPushButton *interactButton = nullptr;
		/* Its width decides what the bar shows. */
		QWidget *centralWidget = nullptr;
		QWidget *scenesToolbar = nullptr;
		QWidget *sourcesToolbar = nullptr;
		/* The bar shows the item of its top selected row. */
		SourceTree *sources = nullptr;
	};

	/* The toolbars' undo entries go to the context's stack and make its
	 * scene current. */
	ContextBar(ProgramContext &context, Window *window, const Widgets &widgets);

	bool ContextBarHidden() const;

      public slots:
	void UpdateContextBar(bool force = false);
	/* Runs once the current event is done, e.g. after the sources list
	 * finished changing its selection. */
	void UpdateContextBarDeferred(bool force = false);
	void UpdateContextBarVisibility();
	void ClearContextBar();
	/* Neither changes the View menu's check. */
	void ShowContextBar();
	void HideContextBar();
	void SetContextBarVisible(bool visible);
	void SetListboxToolbarsVisible(bool visible);

      private:
	ProgramContext &context;
	Window *window;
	Widgets widgets;
	/* Narrow, Medium or Wide. */
	int contextBarWidth = 2;
};
