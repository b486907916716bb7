#pragma once

#include "platform.hpp"

#include <functional>

/* The languages of "locale.ini" as (code, own name), in file order. Raises
 * "Could not find locale.ini path" or "Could not open locale.ini". */
LocaleList GetLocaleNames();

/* Where the start-up locale choice gets the user's preferred languages;
 * PreferredLocaleList unless replaced (tests bring their own). */
extern std::function<std::vector<std::string>()> PreferredLocaleSource;
