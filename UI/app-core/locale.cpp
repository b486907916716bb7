/*
 * Picks the interface language at start-up and translates Qt's texts with it. InitLocale needs the
 * global configuration open; it builds the lookup from the English file and then adds the stored
 * language or, if the user chose none, the first preferred one that loads. The translator later
 * reads that same lookup, after the registered hooks have had their turn.
 */
#include "vek-app.hpp"
#include "app-core/locale-names.hpp"
#include "platform.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/vek-translator.hpp"

#include <util/dstr.h>

#include <QLocale>

using namespace std;

static const char *const init_locale_name = "VEKApp::InitLocale";

function<vector<string>()> PreferredLocaleSource = [] { return PreferredLocaleList(); };

static void set_qt_locale(const string &code)
{
	QString name = QString::fromStdString(code);
	// Qt writes locale names with an underscore, so "pt-BR" becomes "pt_BR".
	name.replace('-', '_');
	QLocale::setDefault(QLocale(name));
}

bool VEKApp::InitLocale()
{
	ProfileScope scope(init_locale_name);

	const char *lang = config_get_string(globalConfig, "General", "Language");
	locale = lang ? lang : "";
	if (!locale.empty())
		set_qt_locale(locale);

	string englishPath;
	if (!FindDataFilePath(englishPath, "locale/en-US.ini")) {
		ShowErrorBox(nullptr, "Failed to find locale/en-US.ini");
		return false;
	}

	text_lookup_destroy(textLookup);
	textLookup = text_lookup_create(englishPath.c_str());
	if (!textLookup) {
		ShowErrorBox(nullptr, "Failed to create locale from file '%s'",
			     englishPath.c_str());
		return false;
	}

	// "en-US" is also the registered default, so the value alone does not show whether the user
	// chose it.
	bool userLocale = config_has_user_value(globalConfig, "General", "Language");
	bool defaultLang = astrcmpi(locale.c_str(), "en-US") == 0;

	// A missing or unreadable file is only logged, since the English texts are already loaded.
	if (!defaultLang) {
		string file = "locale/" + locale + ".ini";
		string path;
		if (FindDataFilePath(path, file.c_str())) {
			if (!text_lookup_add(textLookup, path.c_str()))
				blog(LOG_ERROR, "Failed to add locale file '%s'", path.c_str());
		} else {
			blog(LOG_ERROR, "Could not find locale file '%s'", file.c_str());
		}
		return true;
	}

	if (userLocale)
		return true;

	/* The choice is not stored: it is made again until the user picks. */
	for (const string &code : PreferredLocaleSource()) {
		// English needs no further file, so reaching it ends the search; languages listed after it
		// are not tried.
		if (code == locale)
			break;

		string file = "locale/" + code + ".ini";
		string path;
		if (!FindDataFilePath(path, file.c_str()) ||
		    !text_lookup_add(textLookup, path.c_str()))
			continue;

		blog(LOG_INFO, "Using preferred locale '%s'", code.c_str());
		locale = code;
		set_qt_locale(locale);
		break;
	}
	return true;
}

QString VEKTranslator::translate(const char *context, const char *sourceText,
				 const char *disambiguation, int n) const
{
	(void)context;
	(void)disambiguation;
	(void)n;

	// Keys hold no blanks: "Always On Top" is looked up as "AlwaysOnTop". If nothing matches, the
	// source text comes back with its blanks.
	QString stripped = QT_UTF8(sourceText);
	stripped.remove(' ');
	QByteArray key = stripped.toUtf8();

	const char *out = nullptr;
	VEKApp *app = App();
	// The first hook that accepts the key decides, even when the lookup has a text for it.
	for (vek_frontend_translate_ui_cb hook : app->TranslationHooks()) {
		if (hook(key.constData(), &out))
			return QT_UTF8(out);
	}
	if (app->TextLookup() && text_lookup_getstr(app->TextLookup(), key.constData(), &out))
		return QT_UTF8(out);
	return QT_UTF8(sourceText);
}
