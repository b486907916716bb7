#pragma once

/* Family names from a font's naming table, as UTF-8. */

#include <cstddef>
#include <cstdint>
#include <string>

namespace ft_text
{

struct sfnt_name_record {
	uint16_t platform_id;
	uint16_t encoding_id;
	uint16_t language_id;
	const uint8_t *bytes;
	size_t size;
};

/* The code page a record's bytes are in: 1201 for UTF-16 big-endian, 0 when
 * the record cannot be decoded. */
uint32_t sfnt_name_code_page(uint16_t platform_id, uint16_t encoding_id, uint16_t language_id);

/* False when the record cannot be decoded or decodes to nothing. */
bool decode_sfnt_name(const sfnt_name_record &record, std::string *utf8);

/* Bytes of a single-byte or multi-byte code page as UTF-8; false when the
 * code page is unknown here or the bytes are not valid in it. */
bool code_page_to_utf8(uint32_t code_page, const uint8_t *bytes, size_t size, std::string *utf8);

} // namespace ft_text
