#pragma once

/* What a change of an item's show or hide transition leaves on the undo
 * stack. UI thread only. */

#include <vek.h>

#include <string>

class undo_stack;

/* The item's transition of that side as a saved record's JSON text. */
std::string TransitionRecord(vek_sceneitem_t *item, bool visible);

/* One entry replaying before and after, two records of the item's side;
 * none when they are equal. */
void PushVisibilityTransitionUndo(undo_stack &stack, vek_sceneitem_t *item, bool visible,
				  const std::string &before, const std::string &after);
