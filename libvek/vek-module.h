#pragma once

/* What a plug-in module exports and the helpers it declares them with.
 *
 * Required exports: vek_module_load, vek_module_set_pointer and
 * vek_module_ver (VEK_DECLARE_MODULE defines the last two). Everything else
 * is optional. A module's kinds are registered from vek_module_load. */

#include "vek-core.h"

#ifdef __cplusplus
#define MODULE_EXPORT extern "C" EXPORT
#define MODULE_EXTERN extern "C"
#else
#define MODULE_EXPORT EXPORT
#define MODULE_EXTERN extern
#endif

/* Defines vek_module_set_pointer, vek_module_ver and vek_current_module. */
#define VEK_DECLARE_MODULE()                                                                       \
	static vek_module_t *vek_module_pointer;                                                   \
	MODULE_EXPORT void vek_module_set_pointer(vek_module_t *module);                           \
	void vek_module_set_pointer(vek_module_t *module)                                          \
	{                                                                                          \
		vek_module_pointer = module;                                                       \
	}                                                                                          \
	vek_module_t *vek_current_module(void)                                                     \
	{                                                                                          \
		return vek_module_pointer;                                                         \
	}                                                                                          \
	MODULE_EXPORT uint32_t vek_module_ver(void);                                               \
	uint32_t vek_module_ver(void)                                                              \
	{                                                                                          \
		return LIBVEK_API_VER;                                                             \
	}

/* Called once when the module is loaded; false means it failed. */
MODULE_EXPORT bool vek_module_load(void);
MODULE_EXPORT void vek_module_unload(void);
MODULE_EXPORT void vek_module_post_load(void);

MODULE_EXPORT void vek_module_set_locale(const char *locale);
MODULE_EXPORT void vek_module_free_locale(void);
MODULE_EXPORT bool vek_module_get_string(const char *lookup_string, const char **translated_string);

MODULE_EXPORT const char *vek_module_name(void);
MODULE_EXPORT const char *vek_module_description(void);
MODULE_EXPORT const char *vek_module_author(void);

/* The record of the module itself (defined by VEK_DECLARE_MODULE). */
MODULE_EXTERN vek_module_t *vek_current_module(void);

/* The locale entries every module implements alike, on the text table
 * variable `table`: loaded from the module's "locale/" folder,
 * default_locale underneath locale. A module whose kinds live in a library
 * of their own (that tests link without the entry) keeps the table there. */
#define VEK_MODULE_LOCALE_ENTRIES(table, default_locale)                                           \
	bool vek_module_get_string(const char *val, const char **out)                              \
	{                                                                                          \
		return text_lookup_getstr(table, val, out);                                        \
	}                                                                                          \
	void vek_module_set_locale(const char *locale)                                             \
	{                                                                                          \
		if (table)                                                                         \
			text_lookup_destroy(table);                                                \
		table = vek_module_load_locale(vek_current_module(), default_locale, locale);      \
	}                                                                                          \
	void vek_module_free_locale(void)                                                          \
	{                                                                                          \
		text_lookup_destroy(table);                                                        \
		table = NULL;                                                                      \
	}

/* The locale entries and vek_module_text on a table of the entry's own. */
#define VEK_MODULE_USE_DEFAULT_LOCALE(module_name, default_locale)                                 \
	static text_lookup_t *vek_module_lookup = NULL;                                            \
	const char *vek_module_text(const char *val)                                               \
	{                                                                                          \
		const char *out = val;                                                             \
		text_lookup_getstr(vek_module_lookup, val, &out);                                  \
		return out;                                                                        \
	}                                                                                          \
	VEK_MODULE_LOCALE_ENTRIES(vek_module_lookup, default_locale)

/* The module's translation of a text key (the key itself when missing). */
MODULE_EXTERN const char *vek_module_text(const char *lookup_string);

#define vek_module_file(file) vek_find_module_file(vek_current_module(), file)
#define vek_module_config_path(file) vek_module_get_config_path(vek_current_module(), file)
