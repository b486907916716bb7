#pragma once

#include "settings/settings-page.hpp"

#include <array>
#include <cstdint>

/* The Accessibility page: nine override colours of the preview outlines and
 * the mixer meters, two fixed presets and a custom set, kept in global.ini. */
class AccessibilityPage : public SettingsPage
{
	Q_OBJECT

      public:
	explicit AccessibilityPage(const SettingsPageContext &context);

	void Load() override { LoadColors(false); }
	void Save() override;

	/* 0, 1 or 99 (custom). */
	uint32_t PresetValue() const { return colorPresetValue; }
	/* Row 1..9 as 0xAABBGGRR; 0 for any other row. */
	uint32_t ColorValue(int row) const;

	/* A preset change keeps the stored preset and override switch. */
	void LoadColors(bool presetChange);
	/* Row 1..9: the colour dialog for that row. */
	void ChooseColor(int row);

      private:
	uint32_t colorPresetValue = 0;
	/* In row order: the selection outlines' red, green and blue, then the
	 * mixer's green, yellow and red, idle then active. Starts at the
	 * default preset. */
	std::array<uint32_t, 9> colors{};
	void RegisterColorDefaults();
	void RefreshColorSwatches();
	void PresetChosen(int index);
};
