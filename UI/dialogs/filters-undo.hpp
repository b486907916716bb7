#pragma once

/* The filters dialog's undo entries and its properties view's callbacks.
 * The entries replay by names (scene, source, filter), so they work after
 * the dialog has closed. UI thread only. */

#include "widgets/vek-handles.hpp"

#include <string>

class ProgramContext;
class undo_stack;

/* One "Undo.Filters" entry for a settings change of filter, which it
 * applies, and the stack enabled again. */
void PushFilterSettingsUndo(undo_stack &undo, vek_source_t *filter, vek_data_t *oldSettings,
			    vek_data_t *newSettings);
/* The view callbacks below record filter's changes on undo until its
 * EndLiveBurst; undo outlives that. */
void WatchFilterView(vek_source_t *filter, undo_stack &undo);
/* The view's deferred apply: PushFilterSettingsUndo on the watched stack. */
void FilterChangeUndoRedo(void *filter, vek_data_t *oldSettings, vek_data_t *newSettings);
/* The view's apply at every step: the stack stays disabled until the
 * burst's FilterChangeUndoRedo. */
void LiveFilterUpdate(void *filter, vek_data_t *settings);
/* Enables the stack again when a burst on filter is still open: its
 * deferred apply will not come any more. Ends the watch. */
void EndLiveBurst(vek_source_t *filter);

void PushAddUndo(ProgramContext *program, vek_source_t *source, const char *id,
		 const std::string &name);
void PushRenameUndo(ProgramContext *program, vek_source_t *source, const std::string &previous,
		    const std::string &name);
