/*
 * Compares, searches, trims, splits and checksums plain text, and edits the growable strings
 * declared in the header. The comparison functions are thin fronts for a few templates, where a
 * traits type picks narrow or wide characters and a bool picks case folding. Appends and inserts
 * pass through append_bytes and insert_bytes, which first test whether the source lies in the
 * destination's own buffer, because dstr_grow may move that buffer. Formatting runs through
 * format_at, which finishes its output in a scratch object before it touches the destination.
 * Index arguments must lie within the text.
 */
#include "dstr.h"
#include "utf8.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

namespace
{

/* ------------------------------------------------------------------------ */
/* character traits shared by the narrow and wide helpers */

struct narrow {
	using ch = char;
	/* bytes compare as signed 8-bit values */
	static int value(char c) { return (signed char)c; }
	// toupper is defined only for EOF and unsigned char values, hence the inner cast; the outer
	// one returns to the signed order that value() uses.
	static int upper_value(char c) { return (signed char)toupper((unsigned char)c); }
};

struct wide {
	using ch = wchar_t;
	// Going through uint32_t makes the order independent of whether the platform's wchar_t is
	// signed.
	static uint32_t value(wchar_t c) { return (uint32_t)c; }
	static uint32_t upper_value(wchar_t c) { return (uint32_t)towupper((wint_t)c); }
};

template <typename T> const typename T::ch *or_empty(const typename T::ch *s)
{
	// Static, so the returned pointer stays valid after the call.
	static const typename T::ch empty[1] = {0};
	return s ? s : empty;
}

// The return type follows the traits: int for narrow, uint32_t for wide. Callers hold the result
// in auto to keep the comparison in that type.
template <typename T, bool fold> auto char_value(typename T::ch c)
{
	if constexpr (fold)
		return T::upper_value(c);
	else
		return T::value(c);
}

/* Compares at most n characters (n == SIZE_MAX: to the terminator). */
template <typename T, bool fold>
int compare_n(const typename T::ch *s1, const typename T::ch *s2, size_t n)
{
	// Null becomes an empty string here, so two nulls compare equal and a null sorts as "" does.
	s1 = or_empty<T>(s1);
	s2 = or_empty<T>(s2);

	for (size_t i = 0; i < n; i++) {
		auto c1 = char_value<T, fold>(s1[i]);
		auto c2 = char_value<T, fold>(s2[i]);
		if (c1 < c2)
			return -1;
		if (c1 > c2)
			return 1;
		// Both characters have equal values at this point, so a terminator in s1 means s2 ends
		// here too. This is what stops the loop when n is SIZE_MAX.
		if (!s1[i])
			break;
	}
	return 0;
}

template <typename T> typename T::ch *find_i(const typename T::ch *str, const typename T::ch *find)
{
	if (!str || !find)
		return nullptr;

	size_t len = 0;
	while (find[len])
		len++;
	// An empty pattern matches at the start of str, even when str is empty itself.
	if (!len)
		return (typename T::ch *)str;

	for (; *str; str++) {
		// compare_n stops at the terminator of str, so a pattern longer than the remaining text is
		// not compared past the end.
		if (compare_n<T, true>(str, find, len) == 0)
			return (typename T::ch *)str;
	}
	return nullptr;
}

template <typename C> bool is_pad(C c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Trims in place and returns the same pointer, so an allocated string can still be freed through
// it. For "  ab " start moves on by 2, len drops from 3 to 2, and "ab" is moved to the front.
template <typename C> C *depad(C *str)
{
	if (!str || !*str)
		return str;

	C *start = str;
	// The terminator is not padding, so text made of padding alone stops here and ends up with len
	// 0.
	while (is_pad(*start))
		start++;

	size_t len = 0;
	while (start[len])
		len++;
	while (len && is_pad(start[len - 1]))
		len--;

	// The kept part may overlap its new place, which rules out memcpy.
	if (start != str)
		memmove(str, start, len * sizeof(C));
	str[len] = 0;
	return str;
}

/* ------------------------------------------------------------------------ */
/* string references */

/* Each side supplies 0 past its length. */
template <bool fold> int ref_compare(const char *s1, size_t len1, const char *s2, size_t len2)
{
	size_t end = len1 < len2 ? len1 : len2;
	// Runs one step past the shorter length, so that a prefix meets the 0 of the ended side: "ab"
	// against "abc" compares 0 with 'c' at index 2 and gives -1.
	for (size_t i = 0; i <= end; i++) {
		int c1 = i < len1 ? char_value<narrow, fold>(s1[i]) : 0;
		int c2 = i < len2 ? char_value<narrow, fold>(s2[i]) : 0;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
	}
	return 0;
}

/* The reference supplies 0 past its length; the text is never read past its
 * terminator and supplies 0 from there on. */
template <bool fold> int ref_compare_text(const struct strref *ref, const char *text)
{
	// An empty reference is settled before its text is touched, since that pointer may be null.
	if (strref_is_empty(ref))
		return (!text || !*text) ? 0 : -1;

	text = or_empty<narrow>(text);
	bool text_ended = false;
	for (size_t i = 0; i <= ref->length; i++) {
		int c1 = i < ref->length ? char_value<narrow, fold>(ref->text[i]) : 0;
		int c2 = text_ended ? 0 : char_value<narrow, fold>(text[i]);
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		// Reached with equal values only. Once the terminator is seen, later rounds take 0 for the
		// text instead of reading on.
		if (!text_ended && !text[i])
			text_ended = true;
	}
	return 0;
}

template <bool fold> int ref_compare_ref(const struct strref *r1, const struct strref *r2)
{
	bool e1 = strref_is_empty(r1);
	bool e2 = strref_is_empty(r2);
	// Two empty references are equal whatever their pointers and lengths; a single empty one sorts
	// first.
	if (e1 || e2)
		return e1 == e2 ? 0 : (e1 ? -1 : 1);

	return ref_compare<fold>(r1->text, r1->length, r2->text, r2->length);
}

/* ------------------------------------------------------------------------ */
/* CRC-32 (IEEE 802.3, reflected) */

constexpr std::array<uint32_t, 256> make_crc_table()
{
	std::array<uint32_t, 256> table{};
	for (uint32_t i = 0; i < 256; i++) {
		// Each entry is the effect of shifting one byte through the register. For i = 128, seven
		// shifts bring the set bit down to 1 and the eighth step leaves 0xEDB88320.
		uint32_t c = i;
		for (int k = 0; k < 8; k++)
			c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
		table[i] = c;
	}
	return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

/* ------------------------------------------------------------------------ */
/* dstr internals */

bool in_buffer(const struct dstr *dst, const char *p)
{
	// Compares addresses as integers, because ordering pointers into unrelated objects is
	// unspecified. The range covers the whole capacity, since spare bytes move with the buffer as
	// well.
	auto addr = (uintptr_t)p;
	auto base = (uintptr_t)dst->text;
	return dst->text && addr >= base && addr < base + dst->capacity;
}

/* Appends n bytes; the source may lie inside dst's own buffer. */
void append_bytes(struct dstr *dst, const char *text, size_t n)
{
	if (in_buffer(dst, text)) {
		// Growing may move the buffer and leave text dangling, so the position is kept as an
		// offset and turned back into a pointer afterwards.
		size_t offset = (size_t)(text - dst->text);
		dstr_grow(dst, dst->length + n);
		text = dst->text + offset;
	} else {
		dstr_grow(dst, dst->length + n);
	}

	memmove(dst->text + dst->length, text, n);
	dst->length += n;
	// Written after the copy, since the first appended byte lands on the old terminator.
	dst->text[dst->length] = 0;
}

// Needs idx <= dst->length and an existing terminator in dst. The callers send idx == length to
// the append path, which also covers an empty dst that has no terminator yet.
void insert_bytes(struct dstr *dst, size_t idx, const char *text, size_t n)
{
	// An offset would not be enough here: opening the gap can shift or overwrite the source bytes,
	// so a source inside dst is copied out first.
	std::string own;
	if (in_buffer(dst, text)) {
		own.assign(text, n);
		text = own.data();
	}

	dstr_grow(dst, dst->length + n);
	// The extra byte carries the terminator along. Inserting "XY" at 1 into "abc" moves "bc" and
	// its terminator, 3 bytes, from index 1 to 3, which gives "aXYbc".
	memmove(dst->text + idx + n, dst->text + idx, dst->length - idx + 1);
	memcpy(dst->text + idx, text, n);
	dst->length += n;
}

/* Formats into a scratch buffer first so that arguments may point into dst.
 * A formatting error is measured as 4095 bytes; what was written is kept. */
struct formatted {
	char small[512];
	std::vector<char> large;
	// Points into the object itself while the small buffer is in use, so a copied object would
	// still refer to the buffer of the first one.
	const char *text = small;
	size_t reserve = 0; /* the length dst is grown for */
	size_t length = 0;  /* bytes produced */

	formatted(const char *format, va_list args)
	{
		va_list copy;
		// vsnprintf uses up the list it is given, and a second pass may be needed, so each pass
		// works on its own copy.
		va_copy(copy, args);
		small[0] = 0;
		int len = vsnprintf(small, sizeof(small), format, copy);
		va_end(copy);

		reserve = len < 0 ? 4095 : (size_t)len;
		// Strictly less, because the terminator needs a place: 511 bytes fit in small, while 512
		// take the second pass with a 513-byte buffer.
		if (len >= 0 && (size_t)len < sizeof(small)) {
			length = (size_t)len;
			return;
		}

		// Zero-filled, so that strnlen finds an end after a failed second pass.
		large.assign(reserve + 1, 0);
		va_copy(copy, args);
		len = vsnprintf(large.data(), large.size(), format, copy);
		va_end(copy);
		text = large.data();
		length = len < 0 ? strnlen(text, reserve) : reserve;
	}
};

// Writes the formatted text from start on: 0 replaces the content, dst->length appends to it. The
// scratch copy is complete before dstr_grow runs, which keeps arguments that point into dst
// readable.
void format_at(struct dstr *dst, size_t start, const char *format, va_list args)
{
	// A null format clears the string when printing from the start and leaves it unchanged when
	// appending to existing text.
	if (!format) {
		if (!start)
			dstr_free(dst);
		return;
	}

	formatted f(format, args);
	dstr_grow(dst, start + f.reserve);
	memcpy(dst->text + start, f.text, f.length);
	dst->text[start + f.length] = 0;

	// An empty result gives up its allocation, in keeping with the rule that an empty string has a
	// null text.
	if (!dst->text[0])
		dstr_free(dst);
	else
		dst->length = start + f.length;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* text helpers */

int astrcmpi(const char *str1, const char *str2)
{
	return compare_n<narrow, true>(str1, str2, SIZE_MAX);
}

int wstrcmpi(const wchar_t *str1, const wchar_t *str2)
{
	return compare_n<wide, true>(str1, str2, SIZE_MAX);
}

int astrcmp_n(const char *str1, const char *str2, size_t n)
{
	return compare_n<narrow, false>(str1, str2, n);
}

int wstrcmp_n(const wchar_t *str1, const wchar_t *str2, size_t n)
{
	return compare_n<wide, false>(str1, str2, n);
}

int astrcmpi_n(const char *str1, const char *str2, size_t n)
{
	return compare_n<narrow, true>(str1, str2, n);
}

int wstrcmpi_n(const wchar_t *str1, const wchar_t *str2, size_t n)
{
	return compare_n<wide, true>(str1, str2, n);
}

char *astrstri(const char *str, const char *find)
{
	return find_i<narrow>(str, find);
}

wchar_t *wstrstri(const wchar_t *str, const wchar_t *find)
{
	return find_i<wide>(str, find);
}

char *strdepad(char *str)
{
	return depad(str);
}

wchar_t *wcsdepad(wchar_t *str)
{
	return depad(str);
}

// Makes two passes with the same scan: the first counts pieces and bytes, the second fills a
// single block. Both must skip the same pieces, or the block would be too small. Splitting "a,,b"
// at ',' gives 2 pieces in 4 bytes, or 3 pieces in 5 bytes with include_empty.
char **strlist_split(const char *str, char split_ch, bool include_empty)
{
	if (!str)
		return nullptr;

	size_t count = 0;
	size_t bytes = 0;
	for (const char *start = str, *p = str;; p++) {
		// The terminator ends a piece just as a separator does, so the last piece needs no code
		// after the loop.
		if (*p != split_ch && *p)
			continue;
		size_t len = (size_t)(p - start);
		if (len || include_empty) {
			count++;
			bytes += len + 1;
		}
		if (!*p)
			break;
		start = p + 1;
	}

	// One more pointer than there are pieces, for the closing null. The characters start right
	// after this table.
	size_t table_size = (count + 1) * sizeof(char *);
	char **list = (char **)bmalloc(table_size + bytes);
	char *out = (char *)list + table_size;
	size_t idx = 0;

	for (const char *start = str, *p = str;; p++) {
		if (*p != split_ch && *p)
			continue;
		size_t len = (size_t)(p - start);
		if (len || include_empty) {
			list[idx++] = out;
			memcpy(out, start, len);
			out[len] = 0;
			out += len + 1;
		}
		if (!*p)
			break;
		start = p + 1;
	}

	list[idx] = nullptr;
	return list;
}

// The pieces live in the same block as the table, so one call releases everything and no piece may
// be freed by itself.
void strlist_free(char **strlist)
{
	bfree(strlist);
}

/* n counts the characters of the text, a leading sign included. */
bool valid_int_str(const char *str, size_t n)
{
	if (!str || !*str)
		return false;
	// Zero stands for the whole string. Otherwise checking ends at n characters or the terminator,
	// whichever comes first: "12a" with n = 2 is valid.
	if (!n)
		n = strlen(str);

	const char *end = str + n;
	if (*str == '-' || *str == '+')
		str++;

	bool found_num = false;
	for (; str < end && *str; str++) {
		if (*str < '0' || *str > '9')
			return false;
		found_num = true;
	}
	// A lone sign has no digit and is refused.
	return found_num;
}

/* A sign after the first character is accepted right after the 'e' only. */
bool valid_float_str(const char *str, size_t n)
{
	if (!str || !*str)
		return false;
	if (!n)
		n = strlen(str);

	const char *end = str + n;
	if (*str == '-' || *str == '+')
		str++;

	bool found_num = false;
	bool found_dot = false;
	bool found_exp = false;
	char prev = 0;

	for (; str < end && *str; prev = *str++) {
		char c = *str;
		if (c >= '0' && c <= '9') {
			found_num = true;
		} else if (c == '.') {
			// A digit must come before the dot, and an exponent takes no dot: "1." passes, ".5"
			// and "1e2.5" do not.
			if (found_dot || found_exp || !found_num)
				return false;
			found_dot = true;
		} else if (c == 'e') {
			if (found_exp || !found_num)
				return false;
			found_exp = true;
			// Digits must appear again after the 'e', so "1e" and "1e-" fail while "1e-5" passes.
			found_num = false;
		} else if (c == '+' || c == '-') {
			if (prev != 'e')
				return false;
		} else {
			return false;
		}
	}
	return found_num;
}

uint32_t calc_crc32(uint32_t crc, const void *buf, size_t size)
{
	auto *p = (const uint8_t *)buf;
	// The inversion here undoes the one at the end of an earlier call, so data can be fed in
	// parts: pass 0 first, then the previous result. A size of 0 returns crc unchanged.
	crc = ~crc;
	for (size_t i = 0; i < size; i++)
		crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
	return ~crc;
}

int strref_cmp(const struct strref *str1, const char *str2)
{
	return ref_compare_text<false>(str1, str2);
}

int strref_cmpi(const struct strref *str1, const char *str2)
{
	return ref_compare_text<true>(str1, str2);
}

int strref_cmp_strref(const struct strref *str1, const struct strref *str2)
{
	return ref_compare_ref<false>(str1, str2);
}

int strref_cmpi_strref(const struct strref *str1, const struct strref *str2)
{
	return ref_compare_ref<true>(str1, str2);
}

/* ------------------------------------------------------------------------ */
/* setting a dstr */

void dstr_copy(struct dstr *dst, const char *text)
{
	if (!text || !*text) {
		dstr_free(dst);
		return;
	}

	/* a text inside dst's buffer already fits: no reallocation moves it */
	size_t len = strlen(text);
	dstr_grow(dst, len);
	// memmove, because text may be a later part of the same buffer. The extra byte is the
	// terminator.
	memmove(dst->text, text, len + 1);
	dst->length = len;
}

/* The new text is built before the old one is freed, so text may point into
 * dst. */
void dstr_ncopy(struct dstr *dst, const char *text, size_t n)
{
	char *copy = nullptr;
	// Exactly n bytes are taken without looking for a terminator, so text must have that many.
	// With n of 0 or a null text, dst ends up empty.
	if (n && text) {
		copy = (char *)bmalloc(n + 1);
		memcpy(copy, text, n);
		copy[n] = 0;
	}

	dstr_free(dst);
	if (copy) {
		dst->text = copy;
		dst->length = n;
		dst->capacity = n + 1;
	}
}

void dstr_ncopy_dstr(struct dstr *dst, const struct dstr *src, size_t n)
{
	// Limited to the source's length, so a large n copies the whole text.
	dstr_ncopy(dst, src->text, n < src->length ? n : src->length);
}

void dstr_copy_strref(struct dstr *dst, const struct strref *src)
{
	dstr_ncopy(dst, src->text, src->length);
}

void dstr_init_copy_strref(struct dstr *dst, const struct strref *src)
{
	// dst may hold arbitrary bytes before this call; dstr_ncopy frees the old text and needs a
	// valid empty string first.
	dstr_init(dst);
	dstr_ncopy(dst, src->text, src->length);
}

void dstr_vprintf(struct dstr *dst, const char *format, va_list args)
{
	format_at(dst, 0, format, args);
}

void dstr_printf(struct dstr *dst, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	dstr_vprintf(dst, format, args);
	va_end(args);
}

void dstr_vcatf(struct dstr *dst, const char *format, va_list args)
{
	// Starting at the current length overwrites the old terminator and leaves the text before it
	// in place.
	format_at(dst, dst->length, format, args);
}

void dstr_catf(struct dstr *dst, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	dstr_vcatf(dst, format, args);
	va_end(args);
}

void dstr_safe_printf(struct dstr *dst, const char *format, const char *val1, const char *val2,
		      const char *val3, const char *val4)
{
	// The values are put in one after another, each pass working on the result of the one before.
	dstr_copy(dst, format);
	if (val1)
		dstr_replace(dst, "$1", val1);
	if (val2)
		dstr_replace(dst, "$2", val2);
	if (val3)
		dstr_replace(dst, "$3", val3);
	if (val4)
		dstr_replace(dst, "$4", val4);
}

void dstr_left(struct dstr *dst, const struct dstr *str, const size_t pos)
{
	// With dst and str the same object, this truncation is the whole job. Otherwise it makes room
	// for the pos bytes copied next, which str must hold.
	dstr_set_len(dst, pos);
	if (dst != str && pos)
		memmove(dst->text, str->text, pos);
}

void dstr_mid(struct dstr *dst, const struct dstr *str, const size_t start, const size_t count)
{
	// dstr_ncopy copies before it frees, so dst and str may be the same. A count of 0 passes null
	// and leaves dst empty.
	dstr_ncopy(dst, count ? str->text + start : nullptr, count);
}

void dstr_right(struct dstr *dst, const struct dstr *str, const size_t pos)
{
	// pos is the index where the kept part starts, not its size: pos 2 of "hello" gives "llo".
	dstr_mid(dst, str, pos, str->length - pos);
}

void dstr_from_mbs(struct dstr *dst, const char *mbstr)
{
	char *text = nullptr;
	size_t len = os_mbs_to_utf8_ptr(mbstr, 0, &text);

	// Freed only after the conversion has read mbstr. The converted buffer then becomes dst's own
	// text instead of being copied.
	dstr_free(dst);
	if (len) {
		dst->text = text;
		dst->length = len;
		dst->capacity = len + 1;
	} else {
		bfree(text);
	}
}

char *dstr_to_mbs(const struct dstr *str)
{
	char *out = nullptr;
	os_utf8_to_mbs_ptr(str->text, str->length, &out);
	return out;
}

void dstr_from_wcs(struct dstr *dst, const wchar_t *wstr)
{
	// The first call only measures, so that dst can be sized before the second one writes.
	size_t len = wide_to_utf8(wstr, 0, nullptr, 0);
	if (!len) {
		dstr_free(dst);
		return;
	}

	dstr_set_len(dst, len);
	wide_to_utf8(wstr, 0, dst->text, len);
}

wchar_t *dstr_to_wcs(const struct dstr *str)
{
	wchar_t *out = nullptr;
	os_utf8_to_wcs_ptr(str->text, str->length, &out);
	return out;
}

// Trimming changes the text without touching the length, so the length is measured again, and a
// string left empty is freed.
void dstr_depad(struct dstr *dst)
{
	if (!dst->text)
		return;

	strdepad(dst->text);
	if (!*dst->text)
		dstr_free(dst);
	else
		dst->length = strlen(dst->text);
}

// Goes through wide characters because a UTF-8 letter can span several bytes. The result is
// encoded anew, as its byte length may differ from the old one.
template <bool upper> static void change_case(struct dstr *str)
{
	if (dstr_is_empty(str))
		return;

	wchar_t *wstr = nullptr;
	os_utf8_to_wcs_ptr(str->text, str->length, &wstr);
	for (wchar_t *p = wstr; *p; p++)
		*p = (wchar_t)(upper ? towupper((wint_t)*p) : towlower((wint_t)*p));

	dstr_from_wcs(str, wstr);
	bfree(wstr);
}

void dstr_to_upper(struct dstr *str)
{
	change_case<true>(str);
}

void dstr_to_lower(struct dstr *str)
{
	change_case<false>(str);
}

/* ------------------------------------------------------------------------ */
/* lengthening a dstr */

void dstr_ncat(struct dstr *dst, const char *text, const size_t n)
{
	if (!text || !*text || !n)
		return;
	// Takes n bytes as they are and does not stop at a terminator, so n must not exceed what text
	// holds.
	append_bytes(dst, text, n);
}

void dstr_cat_dstr(struct dstr *dst, const struct dstr *str)
{
	if (!str->length)
		return;
	// str may be dst itself: append_bytes finds the source again after growing, which doubles the
	// text.
	append_bytes(dst, str->text, str->length);
}

void dstr_ncat_dstr(struct dstr *dst, const struct dstr *str, const size_t n)
{
	if (!str->text || !str->length || !n)
		return;
	append_bytes(dst, str->text, n < str->length ? n : str->length);
}

void dstr_cat_strref(struct dstr *dst, const struct strref *str)
{
	if (strref_is_empty(str))
		return;
	append_bytes(dst, str->text, str->length);
}

void dstr_insert(struct dstr *dst, const size_t idx, const char *text)
{
	if (!text || !*text)
		return;
	if (idx == dst->length) {
		append_bytes(dst, text, strlen(text));
		return;
	}
	insert_bytes(dst, idx, text, strlen(text));
}

void dstr_insert_dstr(struct dstr *dst, const size_t idx, const struct dstr *str)
{
	if (!str->length)
		return;
	if (idx == dst->length) {
		dstr_cat_dstr(dst, str);
		return;
	}
	insert_bytes(dst, idx, str->text, str->length);
}

void dstr_insert_ch(struct dstr *dst, const size_t idx, const char ch)
{
	if (idx == dst->length) {
		dstr_cat_ch(dst, ch);
		return;
	}
	// ch is a local copy, so growing dst cannot move it.
	insert_bytes(dst, idx, &ch, 1);
}

/* ------------------------------------------------------------------------ */
/* shortening and editing */

void dstr_remove(struct dstr *dst, const size_t idx, const size_t count)
{
	if (!count)
		return;
	if (count == dst->length) {
		dstr_free(dst);
		return;
	}

	size_t end = idx + count;
	// A range that reaches or passes the end just cuts the text at idx.
	if (end >= dst->length) {
		dst->text[idx] = 0;
		dst->length = idx;
		return;
	}

	// Moves the rest with its terminator. Removing 2 bytes at 1 from "abcdef" moves "def" and the
	// terminator, 4 bytes, and leaves "adef".
	memmove(dst->text + idx, dst->text + end, dst->length - end + 1);
	dst->length -= count;
}

// Records the matches first, then rewrites the text in one pass whose direction depends on which
// of pattern and replacement is longer, so that kept bytes are not overwritten before they are
// moved.
void dstr_replace(struct dstr *dst, const char *find, const char *replace)
{
	if (!dst->text || !dst->length || !*dst->text)
		return;
	if (!find || !*find)
		return; /* an empty pattern would match forever */

	/* pattern or replacement may be parts of dst: work on copies then */
	std::string own_find, own_replace;
	if (in_buffer(dst, find)) {
		own_find = find;
		find = own_find.c_str();
	}
	if (!replace) {
		replace = "";
	} else if (in_buffer(dst, replace)) {
		own_replace = replace;
		replace = own_replace.c_str();
	}

	size_t p = strlen(find);
	size_t r = strlen(replace);

	// Offsets rather than pointers, since dstr_grow may move the buffer. The search resumes after
	// each match, so matches do not overlap: "aa" is found once in "aaa".
	std::vector<size_t> found;
	for (const char *s = strstr(dst->text, find); s; s = strstr(s + p, find))
		found.push_back((size_t)(s - dst->text));
	if (found.empty())
		return;

	size_t old_len = dst->length;
	if (r == p) {
		for (size_t pos : found)
			memcpy(dst->text + pos, replace, r);
		return;
	}

	if (r < p) {
		/* left to right: each kept run moves left over the gap */
		size_t out = found[0];
		// out never passes the end of the current match, so the replacement covers only bytes
		// already dealt with. "a--b--c" with "--" to "+" has matches at 1 and 4 and ends with out
		// = 5 for "a+b+c".
		for (size_t i = 0; i < found.size(); i++) {
			memcpy(dst->text + out, replace, r);
			out += r;
			size_t run = found[i] + p;
			size_t next = i + 1 < found.size() ? found[i + 1] : old_len;
			memmove(dst->text + out, dst->text + run, next - run);
			out += next - run;
		}
		dst->text[out] = 0;
		dst->length = out;
		return;
	}

	/* right to left: every byte moves once, into the grown buffer */
	size_t new_len = old_len + (r - p) * found.size();
	dstr_grow(dst, new_len);
	dst->text[new_len] = 0;

	size_t out = new_len;
	size_t tail = old_len;
	// tail marks the end of the text still to be moved. For "a-b-c" with "-" to "--", new_len is
	// 7: 'c' goes to 6, "--" to 4, 'b' to 3 and "--" to 1. Text before the first match stays put.
	for (size_t i = found.size(); i-- > 0;) {
		size_t run = found[i] + p;
		out -= tail - run;
		memmove(dst->text + out, dst->text + run, tail - run);
		out -= r;
		memcpy(dst->text + out, replace, r);
		tail = found[i];
	}
	dst->length = new_len;
}
