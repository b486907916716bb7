#pragma once

/* The mixer dock: one strip per active, unhidden audio source, sorted by
 * name, and the strips' menus. UI thread only: the core's activation
 * signals arrive queued. */

#include "main-window/core-source-signals.hpp"
#include "widgets/vek-handles.hpp"

#include <util/config-file.h>

#include <QObject>

#include <vector>

class QBoxLayout;
class QMenu;
class QPoint;
class QStackedWidget;
class QWidget;
class VolControl;

class ItemClipboard;
class ProgramContext;
class SourceDialogs;

class AudioMixer : public QObject, public CoreSourceSignals::Mixer
{
	Q_OBJECT

      public:
	/* The dock's widgets, built by the window's form. */
	struct Widgets {
		/* Parent of the menus and boxes. */
		QWidget *window = nullptr;
		/* Page 0 horizontal strips, page 1 vertical. */
		QStackedWidget *area = nullptr;
		QBoxLayout *horizontal = nullptr;
		QBoxLayout *vertical = nullptr;
	};

	/* The context's profile gives the meters' decay rate and type; the
	 * strips record their edits on its undo stack. dialogs open a strip's
	 * filters and properties and the advanced audio dialog; clipboard
	 * holds the source whose filters the next paste copies, shared with
	 * the lists. All outlive the mixer. */
	AudioMixer(ProgramContext &context, SourceDialogs &dialogs, ItemClipboard &clipboard,
		   const Widgets &widgets);

	/* In display order; owned here, deleted only by the mixer's own
	 * operations (or with the dock's widgets). */
	const std::vector<VolControl *> &MixerStrips() const { return mixerStrips; }

	void ActivateAudioSource(VEKSource source) override;
	void DeactivateAudioSource(VEKSource source) override;
	/* Flips hiding for the sources list's top selected item. */
	void ToggleHideMixer();
	void ApplyMixerOrientation(bool vertical);
	/* Deletes every strip and adds the same sources again, in order. */
	void RebuildMixerStrips();
	/* Every strip gone with the collection; each held its source. */
	void ClearMixerStrips();
	/* The labels follow a rename; the strips keep their place. */
	void RenameStrips(const QString &prevName, const QString &newName);
	void UpdateVolumeControlsDecayRate();
	void UpdateVolumeControlsPeakMeterType();
	void RefreshVolumeColors();

	/* The mixer area's and the toolbar's menus, at the cursor. */
	void StackedMixerAreaContextMenuRequested();
	void ShowMixerToolbarMenu();
	/* Builds the strip's menu, its entries carrying the strip. */
	QMenu *CreateMixerStripMenu(VolControl *strip);

      private:
	VolControl *FindMixerStrip(vek_source_t *source) const;
	void DeleteMixerStrip(vek_source_t *source);
	/* The strip of the sender's "volControl" property. */
	VolControl *SenderStrip() const;
	void AddVerticalLayoutEntry(QMenu *menu);
	void ToggleMixerOrientation();
	void ShowMixerStripMenu();
	void HideAudioControl();
	void UnhideAllAudioControls();
	void LockVolumeControl(bool lock);
	void MixerRenameSource();
	void AudioMixerCopyFilters();
	void AudioMixerPasteFilters();
	void OpenMixerStripFilters();
	void OpenMixerStripProperties();

	ProgramContext &context;
	SourceDialogs &dialogs;
	ItemClipboard &clipboard;
	Widgets widgets;
	std::vector<VolControl *> mixerStrips;
};
