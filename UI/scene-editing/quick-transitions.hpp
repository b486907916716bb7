#pragma once

/* Quick transitions: presets of a transition and a duration, or a fade to
 * black, run in studio mode from a button of the program panel or a hotkey.
 * The quickTransitions belongs to the collection. UI thread only, except the hotkey and
 * rename callbacks, which only queue work to it. */

#include "widgets/vek-handles.hpp"

#include <QObject>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <vector>

class QMenu;
class StudioMode;
class TransitionsDock;

/* A preset of the collection, run from studio mode by its button or
 * hotkey. */
struct QuickTransition {
	/* Owned by the studio-mode panel; null outside studio mode. */
	QPointer<QPushButton> button;
	VEKSource source;
	vek_hotkey_id hotkey = VEK_INVALID_HOTKEY_ID;
	int duration = 0;
	/* 1 or more, unique in the quickTransitions. */
	int id = 0;
	bool fadeToBlack = false;
	/* The rename of the transition it was made with; owner's quickTransitions is
	 * searched again on the UI thread, so the quickTransitions may move. */
	std::shared_ptr<VEKSignal> renameSignal;

	QuickTransition(VEKSource source, int duration, int id, bool fadeToBlack, void *owner);
};

class QuickTransitions : public QObject
{
	Q_OBJECT

      public:
	QuickTransitions() = default;
	/* The transitions the presets choose from and studio mode, whose
	 * panel holds their buttons and which runs them; made after the
	 * presets and wired before a collection loads, both outlive them. */
	void Wire(TransitionsDock &transitionsDock, StudioMode &studioMode)
	{
		transitions = &transitionsDock;
		studio = &studioMode;
	}
	~QuickTransitions() override;

	const std::vector<QuickTransition> &List() const { return quickTransitions; }
	QuickTransition *FindQuickTransition(int id);
	/* The id the next new preset gets. */
	int NextId() const { return quickTransitionIdCounter; }
	static QString GetQuickTransitionText(const QuickTransition *qt);

	void CreateDefaultQuickTransitions(VEKSource cut, VEKSource fade);
	/* The presets of a collection file whose transitions are loaded. */
	void LoadQuickTransitions(vek_data_array_t *array);
	/* A new array, the caller's reference. */
	vek_data_array_t *SaveQuickTransitions() const;
	/* Every preset gone, the next id 1 again. */
	void ClearQuickTransitions();
	/* Drops the presets that run transition. */
	void RemoveQuickTransitionsOf(vek_source_t *transition);

	/* The panel's buttons, made again / taken away. */
	void RefreshQuickTransitions();
	void ClearQuickTransitionWidgets();
	/* The menu of a preset's button, or with qt null the menu that adds
	 * a preset. */
	QMenu *CreateQuickTransitionMenu(QWidget *parent, QuickTransition *qt);
	void TriggerQuickTransition(int id);

	/* Core threads: they only queue to the UI thread. */
	static void QuickTransitionHotkey(void *data, vek_hotkey_id id, vek_hotkey_t *hotkey,
					  bool pressed);
	static void QuickTransitionRenameSignal(void *data, calldata_t *params);

      private:
	void AddQuickTransitionId(int id);
	void AddQuickTransitionHotkey(QuickTransition *qt);
	void QuickTransitionRenamed(vek_source_t *transition);
	void AddQuickTransition();
	void QuickTransitionClicked();
	void QuickTransitionChange();
	void QuickTransitionChangeDuration(int value);
	void QuickTransitionRemoveClicked();

	TransitionsDock *transitions = nullptr;
	StudioMode *studio = nullptr;
	std::vector<QuickTransition> quickTransitions;
	int quickTransitionIdCounter = 1;
	/* Records of presets whose transition's kind is not there: written
	 * back as they were read. */
	std::vector<VEKData> unloadedQuickTransitions;
};
