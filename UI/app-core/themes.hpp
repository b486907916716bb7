#pragma once

/* Theme files: Qt style sheets with a meta block ("VEKThemeMeta": dark,
 * parent, author) and palette blocks ("VEKTheme", optionally for one colour
 * group). UI thread. */

#include <optional>
#include <string>

struct ThemeMetaInfo {
	bool dark = false;
	std::string parent;
	std::string author;
};

/* path unchanged when given; else the user's theme, then the delivered one;
 * empty (after an error box) when neither exists. */
std::string FindThemeFile(const std::string &name, const std::string &path);
std::string ApplyParentTheme(const std::string &parent);
std::optional<ThemeMetaInfo> ReadThemeMeta(const std::string &path);
void ApplyThemePalette(const std::string &path);
