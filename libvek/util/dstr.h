/*
 * Declares the string types and their operations with C linkage, and defines the small ones
 * inline. A dstr owns its buffer: it starts from dstr_init or zeroed memory, grows through
 * dstr_grow and ends with dstr_free, which leaves it ready for reuse. A strref only points at text
 * held elsewhere. The inline functions keep the three dstr fields in step, and the larger edits
 * build on them. Pointers into a dstr's text last only until an operation moves or frees its
 * buffer.
 */
#pragma once

/* Growable UTF-8 text (dstr), string references (strref), string lists and
 * the plain-text helpers. Null texts count as empty in every comparison. */

#include "c99defs.h"
#include "bmem.h"

#include <string.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* All zero is a valid empty string; an empty string holds no allocation. */
struct dstr {
	char *text;      /* null when empty, else terminated at text[length] */
	size_t length;   /* bytes before the terminator */
	/* Includes the terminator, so it exceeds length by at least 1 whenever text is set. */
	size_t capacity; /* bytes allocated for text */
};

/* A piece of text that is not terminated. */
struct strref {
	/* Borrowed: the memory must outlive the reference, and none of the strref functions frees it. */
	const char *text;
	size_t length;
};

/* ------------------------------------------------------------------------ */
/* text helpers */

EXPORT int astrcmpi(const char *str1, const char *str2);
EXPORT int wstrcmpi(const wchar_t *str1, const wchar_t *str2);
/* The _n variants count characters, not bytes, and stop early where both texts end. */
EXPORT int astrcmp_n(const char *str1, const char *str2, size_t n);
EXPORT int wstrcmp_n(const wchar_t *str1, const wchar_t *str2, size_t n);
EXPORT int astrcmpi_n(const char *str1, const char *str2, size_t n);
EXPORT int wstrcmpi_n(const wchar_t *str1, const wchar_t *str2, size_t n);

/* The result points into str, or is null when there is no match. */
EXPORT char *astrstri(const char *str, const char *find);
EXPORT wchar_t *wstrstri(const wchar_t *str, const wchar_t *find);

/* Works in place and returns str itself. */
EXPORT char *strdepad(char *str);
EXPORT wchar_t *wcsdepad(wchar_t *str);

/* One allocation: a null-terminated pointer array followed by the pieces. */
EXPORT char **strlist_split(const char *str, char split_ch, bool include_empty);
EXPORT void strlist_free(char **strlist);

/* An n of 0 checks the whole string. */
EXPORT bool valid_int_str(const char *str, size_t n);
EXPORT bool valid_float_str(const char *str, size_t n);

EXPORT uint32_t calc_crc32(uint32_t crc, const void *buf, size_t size);

/* Copies exactly n bytes, so str must hold that many. A null str gives null, while n = 0 gives an
   allocated empty string. */
static inline char *bstrdup_n(const char *str, size_t n)
{
	char *dup;
	if (!str)
		return NULL;

	dup = (char *)bmalloc(n + 1);
	if (n)
		memcpy(dup, str, n);
	dup[n] = 0;
	return dup;
}

static inline wchar_t *bwstrdup_n(const wchar_t *str, size_t n)
{
	wchar_t *dup;
	if (!str)
		return NULL;

	/* n counts characters, so the terminator's place is added before scaling to bytes. */
	dup = (wchar_t *)bmalloc((n + 1) * sizeof(wchar_t));
	if (n)
		memcpy(dup, str, n * sizeof(wchar_t));
	dup[n] = 0;
	return dup;
}

static inline char *bstrdup(const char *str)
{
	return str ? bstrdup_n(str, strlen(str)) : NULL;
}

static inline wchar_t *bwstrdup(const wchar_t *str)
{
	return str ? bwstrdup_n(str, wcslen(str)) : NULL;
}

/* ------------------------------------------------------------------------ */
/* string references */

static inline void strref_clear(struct strref *dst)
{
	dst->text = NULL;
	dst->length = 0;
}

static inline void strref_set(struct strref *dst, const char *text, size_t length)
{
	dst->text = text;
	dst->length = length;
}

static inline void strref_copy(struct strref *dst, const struct strref *src)
{
	dst->text = src->text;
	dst->length = src->length;
}

/* Only the length grows, so t must start right where dst ends in the same memory: 2 bytes at
   offset 0 plus 3 bytes at offset 2 give 5 bytes at offset 0. An unset dst takes over t whole. */
static inline void strref_add(struct strref *dst, const struct strref *t)
{
	if (!dst->text)
		strref_copy(dst, t);
	else
		dst->length += t->length;
}

/* A reference whose first byte is 0 counts as empty too, whatever its length says. */
static inline bool strref_is_empty(const struct strref *str)
{
	return !str || !str->text || !str->length || !*str->text;
}

EXPORT int strref_cmp(const struct strref *str1, const char *str2);
EXPORT int strref_cmpi(const struct strref *str1, const char *str2);
EXPORT int strref_cmp_strref(const struct strref *str1, const struct strref *str2);
EXPORT int strref_cmpi_strref(const struct strref *str1, const struct strref *str2);

/* ------------------------------------------------------------------------ */
/* dynamic strings */

static inline void dstr_init(struct dstr *dst)
{
	/* Does not free anything, so calling it on a string that holds text would leak the buffer. */
	dst->text = NULL;
	dst->length = 0;
	dst->capacity = 0;
}

static inline void dstr_free(struct dstr *dst)
{
	bfree(dst->text);
	dst->text = NULL;
	dst->length = 0;
	dst->capacity = 0;
}

/* Makes room for a string of n bytes: capacity n + 1 at least, doubling. */
static inline void dstr_grow(struct dstr *dst, size_t n)
{
	/* The first allocation is exact. Later, capacity 6 and n = 6 give 12, while n = 20 needs 21,
	   more than the doubled 12, and gets 21. The length is left to the caller. */
	size_t new_cap;
	if (dst->capacity >= n + 1)
		return;

	new_cap = dst->capacity ? dst->capacity * 2 : n + 1;
	if (new_cap < n + 1)
		new_cap = n + 1;

	/* The buffer may move here, which invalidates pointers into the old text. */
	dst->text = (char *)brealloc(dst->text, new_cap);
	dst->capacity = new_cap;
}

/* Bytes between an old shorter length and n are left as they are. */
static inline void dstr_set_len(struct dstr *dst, size_t n)
{
	if (!n) {
		dstr_free(dst);
		return;
	}

	dstr_grow(dst, n);
	dst->text[n] = 0;
	dst->length = n;
}

static inline void dstr_cat_ch(struct dstr *dst, char ch)
{
	dstr_grow(dst, dst->length + 1);
	dst->text[dst->length++] = ch;
	dst->text[dst->length] = 0;
}

/* The text for printing: "" when empty (never a null for "%s"). */
static inline const char *dstr_text(const struct dstr *str)
{
	return str->text ? str->text : "";
}

static inline bool dstr_is_empty(const struct dstr *str)
{
	return !str->text || !str->length || !*str->text;
}

/* Gives the last byte, which for a non-ASCII character is only the final part of its UTF-8
   sequence. */
static inline char dstr_end(const struct dstr *str)
{
	return dstr_is_empty(str) ? 0 : str->text[str->length - 1];
}

/* Takes over src's text; src is left empty. */
static inline void dstr_move(struct dstr *dst, struct dstr *src)
{
	/* Without this check a string moved onto itself would lose its text to the free below. */
	if (dst == src)
		return;
	dstr_free(dst);
	*dst = *src;
	/* Both would own the same buffer if src kept its pointer. */
	dstr_init(src);
}

EXPORT void dstr_copy(struct dstr *dst, const char *text);
EXPORT void dstr_ncopy(struct dstr *dst, const char *text, size_t n);
EXPORT void dstr_ncopy_dstr(struct dstr *dst, const struct dstr *src, size_t n);
EXPORT void dstr_copy_strref(struct dstr *dst, const struct strref *src);
EXPORT void dstr_init_copy_strref(struct dstr *dst, const struct strref *src);

EXPORT void dstr_printf(struct dstr *dst, const char *format, ...) PRINTFATTR(2, 3);
EXPORT void dstr_vprintf(struct dstr *dst, const char *format, va_list args);
EXPORT void dstr_catf(struct dstr *dst, const char *format, ...) PRINTFATTR(2, 3);
EXPORT void dstr_vcatf(struct dstr *dst, const char *format, va_list args);

/* Replaces "$1" to "$4" in format with the non-null arguments. */
EXPORT void dstr_safe_printf(struct dstr *dst, const char *format, const char *val1,
			     const char *val2, const char *val3, const char *val4);

/* In these three, dst and str may be the same string. */
EXPORT void dstr_left(struct dstr *dst, const struct dstr *str, const size_t pos);
EXPORT void dstr_mid(struct dstr *dst, const struct dstr *str, const size_t start,
		     const size_t count);
EXPORT void dstr_right(struct dstr *dst, const struct dstr *str, const size_t pos);

EXPORT void dstr_from_mbs(struct dstr *dst, const char *mbstr);
EXPORT char *dstr_to_mbs(const struct dstr *str);
EXPORT void dstr_from_wcs(struct dstr *dst, const wchar_t *wstr);
/* The caller owns the returned buffer. */
EXPORT wchar_t *dstr_to_wcs(const struct dstr *str);

EXPORT void dstr_depad(struct dstr *dst);
EXPORT void dstr_to_upper(struct dstr *str);
EXPORT void dstr_to_lower(struct dstr *str);

EXPORT void dstr_ncat(struct dstr *dst, const char *text, const size_t n);
EXPORT void dstr_cat_dstr(struct dstr *dst, const struct dstr *str);
EXPORT void dstr_ncat_dstr(struct dstr *dst, const struct dstr *str, const size_t n);
EXPORT void dstr_cat_strref(struct dstr *dst, const struct strref *str);

/* idx is a byte offset of at most the current length; the length itself appends. */
EXPORT void dstr_insert(struct dstr *dst, const size_t idx, const char *text);
EXPORT void dstr_insert_dstr(struct dstr *dst, const size_t idx, const struct dstr *str);
EXPORT void dstr_insert_ch(struct dstr *dst, const size_t idx, const char ch);

EXPORT void dstr_remove(struct dstr *dst, const size_t idx, const size_t count);
EXPORT void dstr_replace(struct dstr *dst, const char *find, const char *replace);

static inline void dstr_cat(struct dstr *dst, const char *text)
{
	if (text)
		dstr_ncat(dst, text, strlen(text));
}

static inline void dstr_init_copy(struct dstr *dst, const char *text)
{
	/* dst need not be initialised before this call, but its old content is not freed either. */
	dstr_init(dst);
	dstr_copy(dst, text);
}

static inline void dstr_copy_dstr(struct dstr *dst, const struct dstr *src)
{
	/* Copying a string onto itself is skipped. Otherwise the text is copied up to its first
	   terminator and the length is measured anew. */
	if (dst != src)
		dstr_copy(dst, src->text);
}

static inline void dstr_init_copy_dstr(struct dstr *dst, const struct dstr *src)
{
	dstr_init(dst);
	dstr_copy(dst, src->text);
}

static inline int dstr_cmp(const struct dstr *str1, const char *str2)
{
	/* strcmp orders bytes as unsigned, while the case-insensitive comparison below orders them as
	   signed, so the two can rank non-ASCII text differently. */
	return strcmp(str1->text ? str1->text : "", str2 ? str2 : "");
}

static inline int dstr_cmpi(const struct dstr *str1, const char *str2)
{
	return astrcmpi(str1->text, str2);
}

static inline char *dstr_find(const struct dstr *str, const char *find)
{
	/* strstr accepts no null, so an empty string or a missing pattern gives null here, even when
	   the pattern is "". */
	return (str->text && find) ? strstr(str->text, find) : NULL;
}

static inline char *dstr_findi(const struct dstr *str, const char *find)
{
	return astrstri(str->text, find);
}

#ifdef __cplusplus
}
#endif
