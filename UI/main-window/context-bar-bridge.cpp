/* What the main window gives the context bar. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"

void VEKBasic::MakeContextBar()
{
	// The form must be set up before this runs, as its widgets are read here. They are matched by
	// position, so their order must follow the declaration of Widgets.
	contextBar = std::make_unique<ContextBar>(
	    *this, static_cast<ContextBar::Window *>(this),
	    ContextBar::Widgets{ui->contextContainer, ui->emptySpace, ui->contextSourceIcon,
				ui->contextSourceIconSpacer, ui->contextSourceLabel,
				ui->sourcePropertiesButton, ui->sourceFiltersButton,
				ui->sourceInteractButton, ui->centralwidget, ui->scenesToolbar,
				ui->sourcesToolbar, ui->sources});
	// With the bar as receiver, Qt drops both connections when it is destroyed.
	connect(ui->toggleContextBar, &QAction::toggled, contextBar.get(),
		&ContextBar::SetContextBarVisible);
	connect(ui->toggleListboxToolbars, &QAction::toggled, contextBar.get(),
		&ContextBar::SetListboxToolbarsVisible);
}
