/*
 * Finds a theme's .qss file, reads its meta and palette blocks through a token reader, and puts
 * the result into effect on the application. SetTheme drives the rest: it resolves the path, lets
 * a parent theme lay its colours on the default palette, adds the theme's own colours on top and
 * only then loads the style sheet. The order matters because ApplyThemePalette edits whatever
 * palette the application has at that moment.
 */
#include "app-core/themes.hpp"
#include "platform.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"

#include <util/bmem.h>
#include <util/cf-lexer.h>
#include <util/dstr.h>
#include <util/platform.h>

#include <QFileInfo>
#include <QPalette>

#include <cstdlib>
#include <cstring>

using namespace std;

namespace
{

/* The tokens of a theme file without white space and line breaks. */
class ThemeTokens
{
	struct cf_lexer lex;
	bool ok = false;
	size_t pos = 0;

      public:
	explicit ThemeTokens(const string &path)
	{
		// Done before the read, as the destructor frees the lexer even when the file could not be
		// read; ok then stays false.
		cf_lexer_init(&lex);
		char *text = os_quick_read_utf8_file(path.c_str());
		if (text)
			ok = cf_lexer_lex(&lex, text, path.c_str());
		bfree(text);
	}
	~ThemeTokens() { cf_lexer_free(&lex); }
	ThemeTokens(const ThemeTokens &) = delete;
	ThemeTokens &operator=(const ThemeTokens &) = delete;

	bool valid() const { return ok; }

	/* Null at the end of the file. */
	const struct cf_token *next()
	{
		while (pos < lex.tokens.num) {
			const struct cf_token *t = &lex.tokens.array[pos++];
			if (t->type == CF_TOKEN_NONE) {
				// Stay on the end token, so that further calls return null again instead of
				// running past it.
				pos--;
				return nullptr;
			}
			if (t->type != CF_TOKEN_SPACE && t->type != CF_TOKEN_NEWLINE)
				return t;
		}
		return nullptr;
	}

	/* The next name token at the top level, stepping over brace pairs. */
	bool find_top_level(const char *word)
	{
		while (const struct cf_token *t = next()) {
			// Names inside braces are not matched. For "a { VEKTheme { } } VEKTheme" depth goes 1,
			// 2, 1, 0 and only the last name is found; an unclosed brace ends the search.
			if (is(t, "{")) {
				int depth = 1;
				while (depth > 0 && (t = next())) {
					if (is(t, "{"))
						depth++;
					else if (is(t, "}"))
						depth--;
				}
				if (!t)
					return false;
			} else if (t->type == CF_TOKEN_NAME && is(t, word)) {
				return true;
			}
		}
		return false;
	}

	/* False when the file ends first. */
	bool skip_to(const char *text)
	{
		while (const struct cf_token *t = next()) {
			if (is(t, text))
				return true;
		}
		return false;
	}

	static bool is(const struct cf_token *t, const char *text)
	{
		return t && strref_cmp(&t->str, text) == 0;
	}
};

string token_text(const struct cf_token *t)
{
	return string(t->str.text, t->str.length);
}

/* A colour's value; its tokens are consumed. False when an "rgb" part is
 * not in place. */
bool read_color(ThemeTokens &tokens, const struct cf_token *t, uint32_t &color)
{
	if (ThemeTokens::is(t, "#")) {
		// The digits lie behind the "#" token, so they are read from the text that follows it, up
		// to the first character that is not hex: "#ff8000;" gives 0xFF8000. The caller's skip_to
		// passes over them.
		color = (uint32_t)strtoul(t->str.text + 1, nullptr, 16);
		return true;
	}
	if (ThemeTokens::is(t, "rgb")) {
		uint32_t parts[3] = {0, 0, 0};
		for (int i = 0; i < 3; i++) {
			if (!ThemeTokens::is(tokens.next(), i == 0 ? "(" : ","))
				return false;
			const struct cf_token *number = tokens.next();
			if (!number)
				return false;
			parts[i] = (uint32_t)strtoul(token_text(number).c_str(), nullptr, 10);
		}
		// rgb(255, 128, 0) becomes 0xFF0000 + 0x8000 + 0 = 0xFF8000. The closing bracket is still
		// unread here.
		color = (parts[0] << 16) + (parts[1] << 8) + parts[2];
		return true;
	}
	// Any other word, "black" included, reads as black and not as an error.
	if (ThemeTokens::is(t, "white"))
		color = 0xFFFFFF;
	else
		color = 0;
	return true;
}

} // namespace

string FindThemeFile(const string &name, const string &path)
{
	if (!path.empty())
		return path;

	string rel = "themes/" + name + ".qss";
	char user[512];
	if (GetConfigPath(user, sizeof(user), ("Devud/" + rel).c_str()) > 0 && os_file_exists(user))
		return user;

	string found;
	if (FindDataFilePath(found, rel.c_str()))
		return found;

	ShowErrorBox(nullptr, "Failed to find %s.", rel.c_str());
	return string();
}

optional<ThemeMetaInfo> ReadThemeMeta(const string &path)
{
	ThemeTokens tokens(path);
	if (!tokens.valid() || !tokens.find_top_level("VEKThemeMeta"))
		return nullopt;
	if (!ThemeTokens::is(tokens.next(), "{"))
		return nullopt;

	ThemeMetaInfo meta;
	for (;;) {
		const struct cf_token *t = tokens.next();
		if (!t)
			return nullopt;
		if (t->type != CF_TOKEN_NAME)
			return meta;

		string name = token_text(t);
		if (!ThemeTokens::is(tokens.next(), ":")) {
			if (!tokens.skip_to(";"))
				return nullopt;
			continue;
		}
		t = tokens.next();
		if (!t)
			return nullopt;
		// Only quoted values count: "true" in quotes sets dark, while a bare true is passed over
		// and leaves the default.
		if (t->type == CF_TOKEN_STRING) {
			char *value = cf_literal_to_str(t->str.text, t->str.length);
			string text = value ? value : "";
			bfree(value);
			if (name == "dark")
				meta.dark = text == "true";
			else if (name == "parent")
				meta.parent = text;
			else if (name == "author")
				meta.author = text;
		}
		if (!tokens.skip_to(";"))
			return nullopt;
	}
}

void ApplyThemePalette(const string &path)
{
	ThemeTokens tokens(path);
	if (!tokens.valid())
		return;

	// Work on a copy: the colours reach the application only through setPalette at the end, so a
	// file that breaks off inside a block changes nothing.
	QPalette palette = App()->palette();
	while (tokens.find_top_level("VEKTheme")) {
		int group = -1;
		const struct cf_token *t = tokens.next();
		if (ThemeTokens::is(t, ":")) {
			if (!ThemeTokens::is(tokens.next(), ":"))
				continue;
			t = tokens.next();
			// With an unknown suffix the block is left unread, and find_top_level then steps over
			// its braces.
			if (ThemeTokens::is(t, "disabled"))
				group = 1;
			else if (ThemeTokens::is(t, "active"))
				group = 0;
			else if (ThemeTokens::is(t, "inactive"))
				group = 2;
			else
				continue;
			t = tokens.next();
		}
		if (!ThemeTokens::is(t, "{"))
			continue;

		for (;;) {
			t = tokens.next();
			if (!t)
				return;
			if (t->type != CF_TOKEN_NAME) {
				if (!ThemeTokens::is(t, "}") && !tokens.skip_to("}"))
					return;
				break;
			}

			string name = token_text(t);
			t = tokens.next();
			if (!t)
				return;
			if (!ThemeTokens::is(t, ":")) {
				if (!tokens.skip_to(";"))
					return;
				continue;
			}
			t = tokens.next();
			if (!t)
				return;
			uint32_t color = 0;
			bool read = read_color(tokens, t, color);
			if (!tokens.skip_to(";"))
				return;
			if (read)
				VEKApp::AddExtraThemeColor(palette, group, name.c_str(), color);
		}
	}
	App()->setPalette(palette);
}

// The parent's own meta block is not read, so a parent of the parent has no effect.
string ApplyParentTheme(const string &parent)
{
	string path = FindThemeFile(parent, string());
	if (path.empty())
		return path;
	App()->setPalette(App()->DefaultPalette());
	ApplyThemePalette(path);
	return path;
}

// Names match without regard to case, and an unknown one changes nothing. group is 0 for active, 1
// for disabled and 2 for inactive; any other value, such as the -1 of ApplyThemePalette, sets all
// three.
void VEKApp::AddExtraThemeColor(QPalette &palette, int group, const char *name, uint32_t color)
{
	static const struct {
		const char *name;
		QPalette::ColorRole role;
	} roles[] = {
	    {"alternateBase", QPalette::AlternateBase},
	    {"base", QPalette::Base},
	    {"brightText", QPalette::BrightText},
	    {"button", QPalette::Button},
	    {"buttonText", QPalette::ButtonText},
	    {"dark", QPalette::Dark},
	    {"highlight", QPalette::Highlight},
	    {"highlightedText", QPalette::HighlightedText},
	    {"light", QPalette::Light},
	    {"link", QPalette::Link},
	    {"linkVisited", QPalette::LinkVisited},
	    {"mid", QPalette::Mid},
	    {"midlight", QPalette::Midlight},
	    {"shadow", QPalette::Shadow},
	    {"text", QPalette::Text},
	    {"foreground", QPalette::Text},
	    {"toolTipBase", QPalette::ToolTipBase},
	    {"toolTipText", QPalette::ToolTipText},
	    {"windowText", QPalette::WindowText},
	    {"window", QPalette::Window},
	    {"background", QPalette::Window},
	};

	for (const auto &r : roles) {
		if (astrcmpi(name, r.name) != 0)
			continue;
		QBrush brush{QColor(QRgb(0xFF000000 | color))};
		switch (group) {
		case 0:
			palette.setBrush(QPalette::Active, r.role, brush);
			break;
		case 1:
			palette.setBrush(QPalette::Disabled, r.role, brush);
			break;
		case 2:
			palette.setBrush(QPalette::Inactive, r.role, brush);
			break;
		default:
			palette.setBrush(QPalette::Disabled, r.role, brush);
			palette.setBrush(QPalette::Active, r.role, brush);
			palette.setBrush(QPalette::Inactive, r.role, brush);
			break;
		}
		return;
	}
}

bool VEKApp::SetTheme(string name, string path)
{
	theme = name;

	path = FindThemeFile(name, path);
	if (path.empty())
		return false;

	// Reached only once the file is found, so a missing theme leaves the current sheet in place.
	setStyleSheet("");
	optional<ThemeMetaInfo> meta = ReadThemeMeta(path);

	string parentPath;
	if (meta && !meta->parent.empty())
		parentPath = ApplyParentTheme(meta->parent);

	string sheet = path;
	// The palette must be back at a known base before ApplyThemePalette; with a parent,
	// ApplyParentTheme has seen to that. The sheet is then the parent's, and this file adds only
	// its meta block and colours.
	if (parentPath.empty())
		setPalette(defaultPalette);
	else
		sheet = parentPath;

	ApplyThemePalette(path);

	setStyleSheet("file:///" + QFileInfo(QString::fromStdString(sheet)).absoluteFilePath());

	// Without a meta block, light text is the sign of a dark theme: a red part of 128 gives about
	// 0.502 and counts as dark, 127 gives about 0.498 and does not.
	themeDark = meta ? meta->dark : palette().color(QPalette::Text).redF() >= 0.5;

	emit StyleChanged();
	return true;
}
