#pragma once

/* The transitions dock: the list of transitions a scene change runs
 * through, its current one (the program transition on output channel 0),
 * the duration, and the collection's "transitions" array. UI thread only;
 * the transitions' stop signals come from core threads and are queued to
 * it. */

#include "widgets/vek-handles.hpp"

#include <vek-frontend-api.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;
class QuickTransitions;
class SourceDialogs;
class SourcesDock;
class StudioMode;

class TransitionsDock : public QObject
{
	Q_OBJECT

      public:
	/* What the list needs of the window. */
	class Window
	{
	      public:
		virtual void FrontendEvent(enum vek_frontend_event event) = 0;

	      protected:
		~Window() = default;
	};

	/* The dock's widgets, built by the window's form. */
	struct Widgets {
		QComboBox *list = nullptr;
		QSpinBox *duration = nullptr;
		QLabel *durationLabel = nullptr;
		QPushButton *add = nullptr;
		QPushButton *remove = nullptr;
		QPushButton *properties = nullptr;
	};

	/* The siblings the dock works with; all outlive it. */
	struct Parts {
		QuickTransitions &quick;
		/* A transition's properties. */
		SourceDialogs &dialogs;
		/* Asks the operator before a transition goes. */
		SourcesDock &sources;
	};

	/* parent: the dialogs' and menus' parent. */
	TransitionsDock(Window *window, const Parts &parts, QWidget *parent,
			const Widgets &widgets);
	/* Studio mode, told when a transition's video side stops and when it
	 * stops whole; made after the dock, it outlives it. */
	void AttachStudio(StudioMode &studioMode) { studio = &studioMode; }
	~TransitionsDock() override;

	/* One private transition per kind without properties, appended. */
	void InitDefaultTransitions();
	VEKSource Fade() const { return fadeTransition; }
	VEKSource Cut() const { return cutTransition; }

	/* The list's transition of that exact name, without a reference
	 * (valid while the list holds it), or null. */
	vek_source_t *FindTransition(const char *name) const;
	VEKSource GetCurrentTransition() const;
	/* The list's transitions in order (null for an entry that holds
	 * none). */
	std::vector<VEKSource> List() const;
	/* The transition scene names in its private settings, when listed. */
	VEKSource GetOverrideTransition(VEKSource scene) const;
	int Duration() const;
	void SetDuration(int ms);

	/* Makes transition the current and program transition. */
	void SetTransition(VEKSource transition);
	/* Makes transition the program transition; the list stays. */
	static void OverrideTransition(VEKSource transition);

	/* Whether the operator may change the list while a transition runs. */
	void EnableWidgets(bool enable);
	void EnableList(bool enable);

	void AddTransitionOfKind(const std::string &id);
	void RenameTransitionTo(VEKSource transition);
	void RemoveCurrentTransition();

	/* A collection's transitions; cb(param, source) for each one made. */
	void LoadTransitions(vek_data_array_t *transitions, void (*cb)(void *, vek_source_t *),
			     void *param);
	/* A new array, the caller's reference. */
	vek_data_array_t *SaveTransitions() const;
	/* A transition of the file whose kind is not there. */
	bool IsUnloadedTransition(const char *name) const;

	/* No stop signal queues anything once this returns. */
	void DisconnectStopSignals();
	/* Every transition gone, channel 0 follows the empty list. */
	void Clear();

	/* The operator's editing, from the dock's buttons. */
	void ShowAddTransitionMenu();
	void ShowTransitionMenu();

	/* Publishes a change of the list, its current entry or the duration
	 * (for readers on other threads). */
      signals:
	void Changed();

      private:
	void ConnectTransitionStopSignals(vek_source_t *transition);
	void ChooseListTransition(int index);
	std::string ProposeTransitionName(const char *displayName) const;
	bool TransitionNameUsable(const std::string &name);
	bool AskTransitionName(const std::function<std::string()> &proposal, std::string &name);
	void AppendTransition(VEKSource transition);
	void TransitionListChanged();

	Window *window;
	QuickTransitions &quick;
	SourceDialogs &dialogs;
	SourcesDock &sources;
	StudioMode *studio = nullptr;
	QWidget *parent;
	Widgets ui;
	/* The default transitions of kinds "fade_transition" and
	 * "cut_transition". */
	VEKSource fadeTransition;
	VEKSource cutTransition;
	/* The transitions' stop signals; dropped before the list goes. */
	std::vector<VEKSignal> transitionSignals;
	/* Records of transitions whose kind is not there: written back as
	 * they were read. */
	std::vector<VEKData> unloadedTransitions;
};
