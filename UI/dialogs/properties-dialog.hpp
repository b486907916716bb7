#pragma once

/* The properties dialog of one source: its property view beside a live
 * preview (a playable A/B preview for a transition), with a copy of the
 * settings at opening for Cancel and for the one undo step recorded on OK.
 * UI thread, except the two paint callbacks (graphics thread). */

#include "dialogs/source-dialog-parts.hpp"
#include "widgets/vek-handles.hpp"

#include <QDialog>

#include <vek.h>

#include <memory>

class QAbstractButton;
class VEKPropertiesView;

namespace Ui
{
class VEKBasicProperties;
}

class VEKBasicProperties : public QDialog
{
	Q_OBJECT

	/* Empty when made without the program. */
	SourceDialogParts parts;
	std::unique_ptr<Ui::VEKBasicProperties> ui;
	bool okPressed = false;
	/* Set before the preview's display exists and kept until the paint
	 * callbacks are gone: the graphics thread reads them without a lock. */
	VEKSource editedSource;
	VEKSignal removeSignal;
	VEKSignal renameSignal;
	VEKSignal updatePropertiesSignal;
	VEKData openingSettings;
	VEKPropertiesView *propertiesView = nullptr;
	VEKSource sampleSceneA;
	VEKSource sampleSceneB;
	VEKSource transitionClone;
	bool playForward = true;

	/* Core threads: they only invoke slots by name. */
	static void SourceRemoved(void *data, calldata_t *params);
	static void SourceRenamed(void *data, calldata_t *params);
	static void UpdateProperties(void *data, calldata_t *params);
	/* Graphics thread. */
	static void PaintSourcePreview(void *data, uint32_t cx, uint32_t cy);
	static void PaintTransitionPreview(void *data, uint32_t cx, uint32_t cy);

	void SetUpTransitionPreview();
	/* Draws with paint once the display exists. */
	void ShowPreview(void (*paint)(void *, uint32_t, uint32_t));
	void UpdateDisplaysColorSpace();
	bool SettingsDiffer();
	/* True when the dialog may close. */
	bool AskKeepChanges();
	void RestoreOpeningSettings();
	void FinishClose();
	void RemovePaintCallbacks();
	void FocusFirstEditor();

      private slots:
	void ButtonClicked(QAbstractButton *button);
	void AddPreviewButton();

      public:
	VEKBasicProperties(QWidget *parent, const SourceDialogParts &parts, VEKSource source);
	~VEKBasicProperties() override;

	VEKPropertiesView *View() const { return propertiesView; }
	/* The private copy a transition's preview plays; null otherwise. */
	vek_source_t *TransitionClone() const { return transitionClone; }

      protected:
	void closeEvent(QCloseEvent *event) override;
	void moveEvent(QMoveEvent *event) override;
	void showEvent(QShowEvent *event) override;

      public slots:
	void reject() override;
};
