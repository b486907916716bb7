#pragma once

#include "settings/settings-page.hpp"

#include <string>

/* The General page: language and theme, output warnings, automatic
 * recording and replay, snapping, projectors, tray, preview overflow and
 * guides, importer search, studio mode and the multiview. */
class GeneralPage : public SettingsPage
{
	Q_OBJECT

      public:
	explicit GeneralPage(const SettingsPageContext &context);

	void Load() override;
	void Save() override;
	/* The theme shown while choosing is the running one again. */
	void RestorePreviews() override;
	bool NeedsRestart() const override;

      private:
	std::string prevTheme;
	int prevLanguageIndex = -1;

	void LoadLanguageList();
	void LoadThemeList();
	void ThemeActivated(int index);
};
