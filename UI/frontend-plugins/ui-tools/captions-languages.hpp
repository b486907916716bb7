#pragma once

/* The languages the captions tool offers: those a recogniser is installed
 * for, the user's UI language first. */

#include "speech-com.hpp"

#include <string>
#include <vector>

struct CaptionLanguage {
	std::string name; /* UTF-8 */
	uint16_t id;
};

/* Any thread: a recogniser token exists for the language. */
bool IsRecognizerLanguage(uint16_t id);

/* The offered lines for the user's UI language ui. */
std::vector<CaptionLanguage> CaptionLanguages(uint16_t ui = GetUserDefaultUILanguage());
