#pragma once

/* A row of the settings dialog's Hotkeys page found the way the operator
 * finds it: by the hotkey's name and, for the rows of a source, the source
 * that owns it. */

#include "settings/settings-dialog.hpp"
#include "settings/hotkeys-page.hpp"
#include "widgets/hotkey-edit.hpp"

#include <vek.h>

#include <string>

/* The first key edit of the row of the hotkey name; of the hotkey that owner
 * registered when owner is given. Null when the page has no such row. */
inline VEKHotkeyEdit *HotkeyRowEdit(const VEKBasicSettings &dialog, const std::string &name,
				    vek_source_t *owner)
{
	for (const auto &entry : dialog.Hotkeys().hotkeys) {
		VEKHotkeyWidget *widget = entry.second;
		if (!widget || widget->name != name || widget->edits.empty())
			continue;
		if (!owner)
			return widget->edits.front();
		struct Match {
			vek_hotkey_id id;
			vek_source_t *owner;
			bool found;
		} match = {widget->id, owner, false};
		vek_enum_hotkeys(
		    [](void *data, vek_hotkey_id id, vek_hotkey_t *key) {
			    auto *m = static_cast<Match *>(data);
			    auto *weak =
				static_cast<vek_weak_source_t *>(vek_hotkey_get_registerer(key));
			    if (id == m->id &&
				vek_hotkey_get_registerer_type(key) == VEK_HOTKEY_REGISTERER_SOURCE)
				    m->found = vek_weak_source_references_source(weak, m->owner);
			    return !m->found;
		    },
		    &match);
		if (match.found)
			return widget->edits.front();
	}
	return nullptr;
}
