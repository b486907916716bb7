/* The module's copy of the program's widgets looks its texts up here: in
 * the running program's table, through the translator the program installs
 * on the application. */

#include "tools-module.hpp"

#include <QCoreApplication>

#include <map>
#include <mutex>
#include <string>

const char *TranslateKey(const char *key)
{
	/* The texts stay for the run, as the program's table keeps its own. */
	static std::mutex lock;
	static std::map<std::string, std::string> texts;
	std::lock_guard<std::mutex> guard(lock);
	auto found = texts.find(key);
	if (found == texts.end())
		found =
		    texts.emplace(key, QCoreApplication::translate("", key).toStdString()).first;
	return found->second.c_str();
}
