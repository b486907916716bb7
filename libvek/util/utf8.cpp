/*
 * Converts text between UTF-8, wide characters and the current locale's multibyte encoding. Two
 * base codecs do the work, and the locale converters use them as well when the locale's code set
 * is UTF-8 or plain ASCII. The converters can be run with an output size of 0 to measure, and two
 * shared templates build on that: one fills a caller's buffer and terminates it, the other
 * measures, allocates and converts. Conversions between multibyte text and UTF-8 pass through a
 * temporary wide string. A return of 0 can mean either empty text or failure.
 */
#include "utf8.h"
#include "bmem.h"

#include <cstring>
#include <cwchar>
#include <langinfo.h>

namespace
{

constexpr wchar_t replacement_char = 0xFFFD;

/* Decodes n bytes (no byte-order mark handling). Each maximal ill-formed
 * subsequence becomes one U+FFFD, so malformed text never fails. outsize 0
 * measures; a result that does not fit gives 0. */
size_t decode_utf8(const unsigned char *s, size_t n, wchar_t *out, size_t outsize)
{
	size_t count = 0;
	size_t i = 0;

	while (i < n) {
		unsigned char b = s[i++];
		char32_t c;
		int extra;
		// Allowed range of the next continuation byte. Some lead bytes narrow it for the second
		// byte only, which is how overlong forms, surrogates and values above U+10FFFF are caught
		// without checking the finished value.
		unsigned char lo = 0x80, hi = 0xBF;

		if (b < 0x80) {
			c = b;
			extra = 0;
		} else if (b >= 0xC2 && b <= 0xDF) {
			c = b & 0x1F;
			extra = 1;
		} else if (b >= 0xE0 && b <= 0xEF) {
			c = b & 0x0F;
			extra = 2;
			if (b == 0xE0)
				lo = 0xA0; /* overlong */
			else if (b == 0xED)
				hi = 0x9F; /* surrogates */
		} else if (b >= 0xF0 && b <= 0xF4) {
			c = b & 0x07;
			extra = 3;
			if (b == 0xF0)
				lo = 0x90; /* overlong */
			else if (b == 0xF4)
				hi = 0x8F; /* above U+10FFFF */
		} else {
			// Stray continuation bytes, C0, C1 and F5 to FF cannot start a character, so each is
			// replaced on its own.
			c = replacement_char;
			extra = 0;
		}

		for (int k = 0; k < extra; k++) {
			// A byte out of range is not consumed, so it is decoded afresh as a possible start: E2
			// 82 41 gives U+FFFD and then 'A'. Text that ends inside a character gives one U+FFFD.
			if (i >= n || s[i] < lo || s[i] > hi) {
				c = replacement_char;
				break;
			}
			// E2 82 AC builds 0x2, 0x82 and then 0x20AC.
			c = (c << 6) | (s[i++] & 0x3F);
			lo = 0x80;
			hi = 0xBF;
		}

		if (outsize) {
			if (count >= outsize)
				return 0;
			out[count] = (wchar_t)c;
		}
		count++;
	}

	return count;
}

size_t encode_utf8(const wchar_t *s, size_t n, char *out, size_t outsize)
{
	size_t count = 0;

	for (size_t i = 0; i < n; i++) {
		// The unsigned cast turns a negative wchar_t into a large value, which the range check
		// below replaces.
		uint32_t c = (uint32_t)s[i];
		unsigned char buf[4];
		size_t len;

		if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
			c = replacement_char;

		if (c < 0x80) {
			buf[0] = (unsigned char)c;
			len = 1;
		} else if (c < 0x800) {
			buf[0] = (unsigned char)(0xC0 | (c >> 6));
			buf[1] = (unsigned char)(0x80 | (c & 0x3F));
			len = 2;
		} else if (c < 0x10000) {
			buf[0] = (unsigned char)(0xE0 | (c >> 12));
			buf[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
			buf[2] = (unsigned char)(0x80 | (c & 0x3F));
			len = 3;
		} else {
			buf[0] = (unsigned char)(0xF0 | (c >> 18));
			buf[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
			buf[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
			buf[3] = (unsigned char)(0x80 | (c & 0x3F));
			len = 4;
		}

		if (outsize) {
			if (count + len > outsize)
				return 0;
			memcpy(out + count, buf, len);
		}
		count += len;
	}

	return count;
}

/* The C locale is plain ASCII here and would refuse every other byte, so it
 * is read as UTF-8 like the UTF-8 locales; any other code set goes through
 * the C library's conversion for the current locale. */
bool mbs_is_utf8()
{
	const char *cs = nl_langinfo(CODESET);
	return !cs || !*cs || strcmp(cs, "UTF-8") == 0 || strcmp(cs, "ANSI_X3.4-1968") == 0;
}

size_t mbs_to_wide(const char *in, wchar_t *out, size_t outsize)
{
	if (mbs_is_utf8())
		return decode_utf8((const unsigned char *)in, strlen(in), out, outsize);

	mbstate_t st{};
	const char *src = in;
	size_t needed = mbsrtowcs(nullptr, &src, 0, &st);
	if (needed == (size_t)-1)
		return 0;
	if (!outsize)
		return needed;
	if (needed > outsize)
		return 0;

	st = mbstate_t{};
	src = in;
	// The limit equals the measured length, so no terminator is written here; to_buffer and to_ptr
	// add it.
	size_t n = mbsrtowcs(out, &src, needed, &st);
	return n == (size_t)-1 ? 0 : n;
}

size_t wide_to_mbs(const wchar_t *in, char *out, size_t outsize)
{
	if (mbs_is_utf8())
		return encode_utf8(in, wcslen(in), out, outsize);

	mbstate_t st{};
	const wchar_t *src = in;
	// A character the locale cannot represent makes the whole conversion return 0, unlike the
	// UTF-8 path, which substitutes U+FFFD.
	size_t needed = wcsrtombs(nullptr, &src, 0, &st);
	if (needed == (size_t)-1)
		return 0;
	if (!outsize)
		return needed;
	if (needed > outsize)
		return 0;

	st = mbstate_t{};
	src = in;
	size_t n = wcsrtombs(out, &src, needed, &st);
	return n == (size_t)-1 ? 0 : n;
}

/* Common rules of the buffer forms. conv(out, outsize) follows the base
 * converters' contract (outsize 0 measures). */
template <typename Out, typename Conv> size_t to_buffer(Out *dst, size_t dst_size, Conv conv)
{
	if (!dst)
		return conv(nullptr, 0);
	if (!dst_size)
		return 0;

	// One element is held back for the terminator. If the text does not fit, conv returns 0 and
	// the buffer ends up as an empty string, not a truncated one. With dst_size 1 conv is skipped,
	// because a size of 0 would make it measure.
	size_t out_len = dst_size > 1 ? conv(dst, dst_size - 1) : 0;
	dst[out_len] = 0;
	return out_len;
}

/* Common rules of the _ptr forms: measure, allocate, convert, terminate. */
template <typename Out, typename Conv> size_t to_ptr(Out **pstr, Conv conv)
{
	size_t out_len = conv(nullptr, 0);
	Out *dst = (Out *)bmalloc((out_len + 1) * sizeof(Out));
	// An empty or failed conversion still yields an allocated, terminated empty string. The second
	// call is skipped then, since a size of 0 would only measure again.
	if (out_len)
		out_len = conv(dst, out_len);
	dst[out_len] = 0;
	*pstr = dst;
	return out_len;
}

} // namespace

size_t utf8_to_wide(const char *in, size_t insize, wchar_t *out, size_t outsize)
{
	if (!in || (!out && outsize))
		return 0;

	if (!insize)
		insize = strlen(in);
	// The mark is dropped after the length is known; text made of the mark alone leaves insize 0,
	// which decode_utf8 takes as empty.
	if (insize >= 3 && memcmp(in, "\xEF\xBB\xBF", 3) == 0) {
		in += 3;
		insize -= 3;
	}

	return decode_utf8((const unsigned char *)in, insize, out, outsize);
}

size_t wide_to_utf8(const wchar_t *in, size_t insize, char *out, size_t outsize)
{
	if (!in || (!out && outsize))
		return 0;

	if (!insize)
		insize = wcslen(in);

	return encode_utf8(in, insize, out, outsize);
}

size_t os_utf8_to_wcs(const char *str, size_t len, wchar_t *dst, size_t dst_size)
{
	if (!str)
		return 0;
	return to_buffer(dst, dst_size, [&](wchar_t *out, size_t size) {
		return utf8_to_wide(str, len, out, size);
	});
}

size_t os_wcs_to_utf8(const wchar_t *str, size_t len, char *dst, size_t dst_size)
{
	if (!str)
		return 0;
	return to_buffer(dst, dst_size,
			 [&](char *out, size_t size) { return wide_to_utf8(str, len, out, size); });
}

size_t os_utf8_to_wcs_ptr(const char *str, size_t len, wchar_t **pstr)
{
	if (!pstr)
		return 0;
	if (!str) {
		*pstr = nullptr;
		return 0;
	}
	return to_ptr(pstr,
		      [&](wchar_t *out, size_t size) { return utf8_to_wide(str, len, out, size); });
}

size_t os_wcs_to_utf8_ptr(const wchar_t *str, size_t len, char **pstr)
{
	if (!pstr)
		return 0;
	if (!str) {
		*pstr = nullptr;
		return 0;
	}
	return to_ptr(pstr,
		      [&](char *out, size_t size) { return wide_to_utf8(str, len, out, size); });
}

size_t os_mbs_to_wcs(const char *str, size_t len, wchar_t *dst, size_t dst_size)
{
	UNUSED_PARAMETER(len);
	if (!str)
		return 0;
	return to_buffer(dst, dst_size,
			 [&](wchar_t *out, size_t size) { return mbs_to_wide(str, out, size); });
}

size_t os_wcs_to_mbs(const wchar_t *str, size_t len, char *dst, size_t dst_size)
{
	UNUSED_PARAMETER(len);
	if (!str)
		return 0;
	return to_buffer(dst, dst_size,
			 [&](char *out, size_t size) { return wide_to_mbs(str, out, size); });
}

size_t os_mbs_to_wcs_ptr(const char *str, size_t len, wchar_t **pstr)
{
	UNUSED_PARAMETER(len);
	if (!pstr)
		return 0;
	if (!str) {
		*pstr = nullptr;
		return 0;
	}
	return to_ptr(pstr, [&](wchar_t *out, size_t size) { return mbs_to_wide(str, out, size); });
}

size_t os_wcs_to_mbs_ptr(const wchar_t *str, size_t len, char **pstr)
{
	UNUSED_PARAMETER(len);
	if (!pstr)
		return 0;
	if (!str) {
		*pstr = nullptr;
		return 0;
	}
	return to_ptr(pstr, [&](char *out, size_t size) { return wide_to_mbs(str, out, size); });
}

size_t os_mbs_to_utf8_ptr(const char *str, size_t len, char **pstr)
{
	if (!pstr)
		return 0;
	if (!str) {
		*pstr = nullptr;
		return 0;
	}

	wchar_t *wstr = nullptr;
	os_mbs_to_wcs_ptr(str, len, &wstr);
	// The wide text is terminated, so length 0 converts all of it. If the first step failed it is
	// empty, and the result is an empty string.
	size_t out_len = os_wcs_to_utf8_ptr(wstr, 0, pstr);
	bfree(wstr);
	return out_len;
}

size_t os_utf8_to_mbs_ptr(const char *str, size_t len, char **pstr)
{
	if (!pstr)
		return 0;
	if (!str) {
		*pstr = nullptr;
		return 0;
	}

	wchar_t *wstr = nullptr;
	os_utf8_to_wcs_ptr(str, len, &wstr);
	size_t out_len = os_wcs_to_mbs_ptr(wstr, 0, pstr);
	bfree(wstr);
	return out_len;
}
