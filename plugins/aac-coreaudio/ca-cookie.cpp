#include "ca-cookie.h"

namespace
{

/* A cursor that refuses to move past the end. */
struct cookie_reader {
	const uint8_t *data;
	size_t size;
	size_t pos = 0;

	bool byte(uint8_t &out)
	{
		if (pos >= size)
			return false;
		out = data[pos++];
		return true;
	}

	bool skip(size_t n)
	{
		if (n > size - pos)
			return false;
		pos += n;
		return true;
	}

	/* 1 to 4 bytes of 7 bits, most significant first, continued while bit
	 * 0x80 is set. */
	bool length(size_t &out)
	{
		out = 0;
		for (int i = 0; i < 4; i++) {
			uint8_t b;
			if (!byte(b))
				return false;
			out = (out << 7) | (b & 0x7F);
			if (!(b & 0x80))
				return true;
		}
		return true;
	}
};

} // namespace

bool ca_parse_cookie(const uint8_t *cookie, size_t size, std::vector<uint8_t> &out)
{
	out.clear();
	if (!cookie)
		return false;

	cookie_reader r{cookie, size};
	uint8_t tag;
	size_t length;

	/* ES descriptor (id and flags) or another top-level descriptor */
	if (!r.byte(tag) || !r.length(length) || !r.skip(tag == 3 ? 3 : 2))
		return false;
	/* decoder configuration: object type, stream type, buffer size,
	 * maximum and average bitrate */
	if (!r.byte(tag) || tag != 4 || !r.length(length) || !r.skip(13))
		return false;
	if (!r.byte(tag) || tag != 5 || !r.length(length))
		return false;
	if (length > r.size - r.pos)
		return false;

	out.assign(cookie + r.pos, cookie + r.pos + length);
	return !out.empty();
}
