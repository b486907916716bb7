#pragma once

/* The filters dialog's undo entries and its properties view's callbacks.
 * The entries replay by names (scene, source, filter), so they work after
 * the dialog has closed. UI thread only. */

#include "widgets/vek-handles.hpp"

#include <string>

class VEKBasic;

/* The view's deferred apply: one "Undo.Filters" entry per burst, and the
 * stack enabled again. */
void FilterChangeUndoRedo(void *filter, vek_data_t *oldSettings, vek_data_t *newSettings);
/* The view's apply at every step: the stack stays disabled until the
 * burst's FilterChangeUndoRedo. */
void LiveFilterUpdate(void *filter, vek_data_t *settings);
/* Enables the stack again when a burst on filter is still open: its
 * deferred apply will not come any more. */
void EndLiveBurst(vek_source_t *filter);

void PushAddUndo(VEKBasic *main, vek_source_t *source, const char *id, const std::string &name);
void PushRenameUndo(VEKBasic *main, vek_source_t *source, const std::string &previous,
		    const std::string &name);
