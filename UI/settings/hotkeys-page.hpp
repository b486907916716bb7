#pragma once

#include "settings/settings-page.hpp"
#include "widgets/hotkey-edit.hpp"

#include <QPointer>

#include <map>
#include <utility>
#include <vector>

class QFormLayout;

/* The Hotkeys page: one row per hotkey of the core, grouped by the kind of
 * its owner, with shared combinations marked. The core's registration
 * signals only queue reloads to it. */
class HotkeysPage : public SettingsPage
{
	Q_OBJECT

      public:
	explicit HotkeysPage(const SettingsPageContext &context);

	void Load() override { LoadHotkeys(); }
	void Save() override;

	/* One entry per listed row, in creation order; the flag tells a
	 * front-end hotkey. The widgets are children of the dialog. */
	std::vector<std::pair<bool, QPointer<VEKHotkeyWidget>>> hotkeys;
	/* The rows' form layout inside the page's; rebuilt on every load. */
	QPointer<QFormLayout> hotkeyRows;

	void LoadHotkeys(vek_hotkey_id ignoreKey = (vek_hotkey_id)-1);
	bool ScanDuplicateHotkeys(QFormLayout *layout);

      private:
	/* A rebuild that keeps the unsaved edits of the rows that stay. */
	void ReloadHotkeys(vek_hotkey_id ignoreKey = (vek_hotkey_id)-1);
	void FilterHotkeyRows(const QString &text, vek_key_combination_t combo);
	VEKSignal hotkeyRegistered;
	VEKSignal hotkeyUnregistered;

	/* Unsaved key edits by hotkey id: the keys of each edit of a row. */
	using HotkeyEdits = std::map<vek_hotkey_id, std::vector<vek_key_combination_t>>;
	void RebuildHotkeyRows(vek_hotkey_id ignoreKey, const HotkeyEdits &carried);
	void UpdateHotkeysChanged();
	void ResetFilter();

	/* Core threads. */
	static void HotkeyRegistered(void *data, calldata_t *params);
	static void HotkeyUnregistered(void *data, calldata_t *params);
};
