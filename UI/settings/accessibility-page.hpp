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

	/* 0, 1 or 99 (custom); colours as 0xAABBGGRR, starting at the
	 * default preset. */
	uint32_t colorPresetValue = 0;
	uint32_t selectRed = 255;
	uint32_t selectGreen = 65280;
	uint32_t selectBlue = 16744192;
	uint32_t mixerGreen = 2522918;
	uint32_t mixerYellow = 2523007;
	uint32_t mixerRed = 2500223;
	uint32_t mixerGreenActive = 5046092;
	uint32_t mixerYellowActive = 5046271;
	uint32_t mixerRedActive = 5000447;

	/* A preset change keeps the stored preset and override switch. */
	void LoadColors(bool presetChange);
	/* Row 1..9: the colour dialog for that row. */
	void ChooseColor(int row);

      private:
	/* The nine colour members in row order. */
	std::array<uint32_t *, 9> ColorMembers();
	void RegisterColorDefaults();
	void RefreshColorSwatches();
	void PresetChosen(int index);
};
