/* Stand-ins for the locale, themes and log files until they are built:
 * English texts only, themes recorded by name, no log file. */

#include "vek-app.hpp"
#include "platform.hpp"
#include "qt-wrappers.hpp"
#include "vek-logging.hpp"

using namespace std;

string currentLogFile;
string lastLogFile;
string lastCrashLogFile;

bool VEKApp::InitLocale()
{
	const char *lang = config_get_string(globalConfig, "General", "Language");
	locale = lang ? lang : "en-US";

	string path;
	if (!FindDataFilePath(path, "locale/en-US.ini")) {
		ShowErrorBox(nullptr, "Failed to find locale/en-US.ini");
		return false;
	}

	text_lookup_destroy(textLookup);
	textLookup = text_lookup_create(path.c_str());
	if (!textLookup) {
		ShowErrorBox(nullptr, "Failed to create locale from file '%s'", path.c_str());
		return false;
	}
	return true;
}

bool VEKApp::SetTheme(string name, string path)
{
	(void)path;
	theme = name;
	emit StyleChanged();
	return true;
}

void OpenLogFile(fstream &logFile)
{
	(void)logFile;
}

void PruneDatedFiles(bool hasPrefix, const char *folder)
{
	(void)hasPrefix;
	(void)folder;
}
