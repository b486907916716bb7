#pragma once

/* Conversions between UTF-8, wide text (wchar_t, UTF-32 on this platform)
 * and the multibyte text of the current C locale.
 *
 * Buffer forms take the destination size in characters, terminator included,
 * and return the number of characters written without it. The _ptr forms
 * return new text allocated with bmalloc; the caller frees it with bfree. */

#include "c99defs.h"

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Base converters; no terminator is written. A length of 0 converts up to the
 * terminator. Malformed input is replaced with U+FFFD instead of failing.
 * With out null and outsize 0 they return the length needed; 0 on failure,
 * including an output buffer that is too small. utf8_to_wide skips a leading
 * byte-order mark. */
EXPORT size_t utf8_to_wide(const char *in, size_t insize, wchar_t *out, size_t outsize);
EXPORT size_t wide_to_utf8(const wchar_t *in, size_t insize, char *out, size_t outsize);

EXPORT size_t os_utf8_to_wcs(const char *str, size_t len, wchar_t *dst, size_t dst_size);
EXPORT size_t os_wcs_to_utf8(const wchar_t *str, size_t len, char *dst, size_t dst_size);
EXPORT size_t os_utf8_to_wcs_ptr(const char *str, size_t len, wchar_t **pstr);
EXPORT size_t os_wcs_to_utf8_ptr(const wchar_t *str, size_t len, char **pstr);

/* The multibyte members ignore len: they always convert up to the
 * terminator. */
EXPORT size_t os_mbs_to_wcs(const char *str, size_t len, wchar_t *dst, size_t dst_size);
EXPORT size_t os_wcs_to_mbs(const wchar_t *str, size_t len, char *dst, size_t dst_size);
EXPORT size_t os_mbs_to_wcs_ptr(const char *str, size_t len, wchar_t **pstr);
EXPORT size_t os_wcs_to_mbs_ptr(const wchar_t *str, size_t len, char **pstr);

EXPORT size_t os_mbs_to_utf8_ptr(const char *str, size_t len, char **pstr);
EXPORT size_t os_utf8_to_mbs_ptr(const char *str, size_t len, char **pstr);

#ifdef __cplusplus
}
#endif
