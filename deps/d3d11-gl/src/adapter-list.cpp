/*
 * Turns three kinds of outside text into values: UTF-8 into wide strings, an adapter list into
 * records, and a GL version string into a packed number. The list is cut at ';' and then at '|',
 * its numbers are parsed strictly, and the description goes through the UTF-8 conversion. Bad
 * input raises no error: a bad byte becomes U+FFFD, a bad entry is dropped, and a missing version
 * gives 0. The functions share no state.
 */
#include "layer-internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace d3d11gl
{

std::wstring utf8_to_wide(const char *text, size_t size)
{
	std::wstring out;
	size_t i = 0;
	while (i < size) {
		const auto c = (unsigned char)text[i];
		// The lead byte's high bits give the number of bytes that follow. The value 4 marks a byte
		// that cannot start a sequence, such as a stray continuation byte.
		size_t extra = c < 0x80         ? 0
			       : (c >> 5) == 6  ? 1
			       : (c >> 4) == 14 ? 2
			       : (c >> 3) == 30 ? 3
						: 4;
		if (extra == 4 || (extra && i + extra >= size)) {
			out += L'\uFFFD';
			i++;
			continue;
		}
		// Keeps the lead byte's payload bits. For E2 82 AC, extra is 2, the mask is 0x0F, and the
		// value grows from 2 to 0x82 to 0x20AC.
		uint32_t cp = extra ? c & (0x3F >> extra) : c;
		bool ok = true;
		for (size_t k = 1; k <= extra; k++) {
			const auto cc = (unsigned char)text[i + k];
			if ((cc & 0xC0) != 0x80) {
				ok = false;
				break;
			}
			cp = (cp << 6) | (cc & 0x3F);
		}
		// The smallest code point each length may carry; a lower one is an overlong form and is
		// refused.
		static const uint32_t min_of[] = {0, 0x80, 0x800, 0x10000};
		if (!ok || cp < min_of[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
			out += L'\uFFFD';
			// Only one byte is skipped, so a valid character right after a broken lead byte is
			// still read.
			i++;
			continue;
		}
		out += (wchar_t)cp;
		i += extra + 1;
	}
	return out;
}

namespace
{

bool parse_number(const std::string &field, uint64_t *value)
{
	// strtoull would accept a sign or leading space and wrap -1 to the largest value, so these are
	// refused first.
	if (field.empty() || field[0] == '-' || field[0] == '+' || field[0] == ' ')
		return false;
	errno = 0;
	char *end = nullptr;
	unsigned long long v = strtoull(field.c_str(), &end, 0);
	if (errno || *end)
		return false;
	*value = v;
	return true;
}

std::vector<std::string> split(const char *text, size_t size, char sep)
{
	// Starts with one part, so n separators give n + 1 parts, empty ones included. A trailing ';'
	// therefore yields an empty entry, which fails the five-field test.
	std::vector<std::string> parts(1);
	for (size_t i = 0; i < size; i++) {
		if (text[i] == sep)
			parts.emplace_back();
		else
			parts.back() += text[i];
	}
	return parts;
}

} // namespace

std::vector<adapter_record> parse_adapter_list(const char *text, size_t size)
{
	std::vector<adapter_record> list;
	for (const std::string &entry : split(text, size, ';')) {
		const auto fields = split(entry.data(), entry.size(), '|');
		if (fields.size() != 5 || fields[0].empty() ||
		    fields[0].find('\0') != std::string::npos)
			continue;
		uint64_t vendor, device, dedicated, shared;
		if (!parse_number(fields[1], &vendor) || !parse_number(fields[2], &device) ||
		    !parse_number(fields[3], &dedicated) || !parse_number(fields[4], &shared) ||
		    vendor > UINT32_MAX || device > UINT32_MAX)
			continue;
		adapter_record rec;
		rec.description = utf8_to_wide(fields[0].data(), fields[0].size());
		/* The description field holds 127 characters and its end. */
		if (rec.description.size() > 127)
			rec.description.resize(127);
		rec.vendor_id = (UINT)vendor;
		rec.device_id = (UINT)device;
		rec.dedicated_memory = dedicated;
		rec.shared_memory = shared;
		list.push_back(std::move(rec));
	}
	return list;
}

// Packs up to four version parts, 16 bits each, highest first, so that packed values compare in
// version order. "Mesa 23.1.4" gives 0x0017000100040000.
uint64_t parse_mesa_version(const char *gl_version)
{
	const char *mesa = gl_version ? strstr(gl_version, "Mesa ") : nullptr;
	if (!mesa)
		return 0;
	const char *p = mesa + 5;
	uint64_t packed = 0;
	for (int part = 0; part < 4; part++) {
		unsigned long v = 0;
		if (*p >= '0' && *p <= '9') {
			char *end = nullptr;
			v = strtoul(p, &end, 10);
			p = end;
			// A number without a dot after it ends the version; the empty string makes the
			// remaining parts 0.
			if (*p == '.')
				p++;
			else
				p = "";
		}
		// A part is capped at 0xFFFF so that it cannot spill into its neighbour's bits.
		packed = (packed << 16) | (v > 0xFFFF ? 0xFFFF : v);
	}
	return packed;
}

} // namespace d3d11gl
