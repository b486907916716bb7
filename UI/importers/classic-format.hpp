#pragma once

/* The legacy text collection: parsed into an intermediate JSON object that
 * mirrors the text's blocks, then converted into native collection JSON. */

#include "import-json.hpp"

#include <string>

/* Lines of a text whose CR LF pairs are folded once, on construction. A line
 * ends at LF; without one left, at the byte 0xFF; without that either, at a
 * NUL byte. */
class LegacyLines
{
      public:
	explicit LegacyLines(std::string text);
	/* The next line, or the empty text when no terminator is left (the rest
	 * stays unread). */
	std::string TakeFirstLine();
	/* The same, but a last line without terminator is returned too. */
	std::string TakeLine();
	const std::string &Rest() const { return text; }
	size_t Position() const { return pos; }

      private:
	std::string text;
	size_t pos = 0;
	/* once a terminator is missing from the rest it stays missing */
	bool lf_gone = false, ff_gone = false;
};

/* The intermediate object of a legacy text: "name", "scenes", "globals". */
ImportJson ParseClassicText(const std::string &text, const std::string &name);

void ConvertClassicCollection(const ImportJson &input, ImportJson &out);
ImportJson ConvertClassicSource(const ImportJson &legacy, const ImportJson::array &sources);
ImportJson ConvertClassicItem(const ImportJson &legacy, const ImportJson &converted);
/* After each replacement the search starts again from the beginning; with
 * must not hold what. */
std::string ReplaceAll(std::string text, const std::string &what, const std::string &with);
/* 0xAARRGGBB as a signed 32-bit value into 0xAABBGGRR. */
int ConvertClassicColor(int legacy);
