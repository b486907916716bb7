/*
 * Lists the languages that have both an installed recogniser and an English name, by asking the
 * speech layer for a matching token per language id.
 */
#include "captions-languages.hpp"

#include <vek-module.h>

#include <cwchar>

bool IsRecognizerLanguage(uint16_t id)
{
	wchar_t required[32];
	swprintf(required, 32, L"language=%x", (unsigned)id);
	ISpObjectToken *token = nullptr;
	HRESULT hr = SpFindBestToken(SPCAT_RECOGNIZERS, required, L"VendorPreferred", &token);
	bool found = SUCCEEDED(hr) && token;
	if (token)
		token->Release();
	return found;
}

std::vector<CaptionLanguage> CaptionLanguages(uint16_t ui)
{
	std::vector<CaptionLanguage> lines;
	std::string name;
	if (IsRecognizerLanguage(ui) && GetLocaleEnglishLanguage(ui, name)) {
		std::string line = vek_module_text("Captions.CurrentSystemLanguage");
		size_t at = line.find("%1");
		// A translation without the placeholder is used as it stands.
		if (at != std::string::npos)
			line.replace(at, 2, name);
		lines.push_back({line, ui});
	}
	for (uint16_t id : SpeechLanguageIds()) {
		// ui was dealt with above, so it is skipped here to avoid a second line.
		if (id == ui || !IsRecognizerLanguage(id) || !GetLocaleEnglishLanguage(id, name))
			continue;
		lines.push_back({name, id});
	}
	return lines;
}
