#pragma once

/* The windows a source opens from the main window: its properties, its
 * filters, its interaction and the advanced audio dialog, each open at most
 * once. UI thread only. */

#include "dialogs/source-dialog-parts.hpp"
#include "widgets/vek-handles.hpp"

#include <QObject>
#include <QPointer>

class QWidget;
class VEKBasicProperties;
class VEKBasicFilters;
class VEKBasicInteraction;
class VEKBasicAdvAudio;

/* Opens a window of a kind that is shown once at a time: the one in open is
 * asked to close first, and when it refuses it stays and create is not
 * called. Otherwise create's window is stored in open, shown and deleted
 * when closed. True when a new window opened. */
template <typename Window, typename Create>
bool OpenSingleWindow(QPointer<Window> &open, Create create)
{
	if (open && !open->close())
		return false;
	Window *window = create();
	if (!window)
		return false;
	open = window;
	window->setAttribute(Qt::WA_DeleteOnClose, true);
	window->show();
	return true;
}

class SourceDialogs : public QObject
{
	Q_OBJECT

      public:
	/* What the dialogs need of the window. */
	class Window
	{
	      public:
		/* The source of the sources list's top selected row, or null. */
		virtual VEKSource DialogSelectedSource() = 0;
		/* The current scene's source, or null. */
		virtual VEKSource DialogCurrentSceneSource() = 0;

	      protected:
		~Window() = default;
	};

	/* The dialogs are parent's children. */
	SourceDialogs(Window *window, QWidget *parent);
	/* What the dialogs reach; before the first one opens. */
	void Wire(const SourceDialogParts &parts);

	/* The open dialogs, or null. */
	VEKBasicProperties *Properties() const;
	VEKBasicFilters *Filters() const;
	VEKBasicInteraction *Interaction() const;
	VEKBasicAdvAudio *AdvancedAudio() const;

	/* Each closes the open dialog of its kind first; nothing when it
	 * stays. */
	void CreatePropertiesWindow(vek_source_t *source);
	void CreateFiltersWindow(vek_source_t *source);
	void CreateInteractionWindow(vek_source_t *source);

	/* A null source stands for the selected row's. */
	void OpenFilters(VEKSource source = VEKSource());
	void OpenProperties(VEKSource source = VEKSource());
	void OpenInteraction(VEKSource source = VEKSource());

	/* source's filters were replaced whole: the open filters dialog's
	 * lists, which follow only single additions and removals, reload. */
	void FiltersRestored(vek_source_t *source);
	/* The advanced audio dialog shows the sources' icons or not. */
	void SetIconsVisible(bool visible);
	/* The window goes: the properties dialog reaches back into it while
	 * it closes. */
	void DeleteProperties();
	/* The window goes: the dialogs left, deleted with it after its parts,
	 * reach none of them any more. */
	void Unwire();

      public slots:
	void OpenSourceFilters() { OpenFilters(); }
	void OpenSourceProperties() { OpenProperties(); }
	void OpenSourceInteraction() { OpenInteraction(); }
	void OpenSceneFilters();
	/* Raises the open one rather than making another. */
	void OpenAdvancedAudio();

      private:
	Window *window;
	QWidget *parent;
	SourceDialogParts parts;
	QPointer<VEKBasicProperties> properties;
	QPointer<VEKBasicFilters> filtersDialog;
	QPointer<VEKBasicInteraction> interaction;
	QPointer<VEKBasicAdvAudio> advancedAudioDialog;
};
