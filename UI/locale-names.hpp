#pragma once

#include "platform.hpp"

/* The languages of "locale.ini" as (code, own name), in file order. Raises
 * "Could not find locale.ini path" or "Could not open locale.ini". */
LocaleList GetLocaleNames();
