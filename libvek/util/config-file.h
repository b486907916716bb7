/*
 * Offers a C interface to a settings store behind an opaque handle. A handle comes from
 * config_create, config_open or config_open_string and is released with config_close. Setters
 * write to the user layer or, with default in their name, to the defaults; plain getters look in
 * the user layer first and then in the defaults. Values are kept as text, so a key may be written
 * as one type and read as another.
 */
#pragma once

#include "c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ini files: sections of key=value lines, with a layer of defaults that is
 * never saved. Section and key names compare without regard to ASCII case.
 * Every call locks the configuration, so one may be shared between threads;
 * texts it returns stay valid until that key changes. */

struct config_data;
typedef struct config_data config_t;

/* Decides what config_open does when the file cannot be opened for reading: fail, or try to create
   it empty. */
enum config_open_type {
	CONFIG_OPEN_EXISTING = 0,
	CONFIG_OPEN_ALWAYS = 1,
};

/* Success is zero and failures are negative. CONFIG_FILE_NOT_FOUND covers any failure to open a
   file, including one opened for saving. */
#define CONFIG_SUCCESS 0
#define CONFIG_FILE_NOT_FOUND -1
#define CONFIG_ERROR -2

/* Empties a file that already exists; use config_open to keep its contents. */
EXPORT config_t *config_create(const char *file);
EXPORT int config_open(config_t **config, const char *file, enum config_open_type open_type);
EXPORT int config_open_string(config_t **config, const char *str);
EXPORT int config_open_defaults(config_t *config, const char *file);
EXPORT int config_save(config_t *config);
/* temp_ext is required, while backup_ext may be null or empty. */
EXPORT int config_save_safe(config_t *config, const char *temp_ext, const char *backup_ext);
EXPORT void config_close(config_t *config);

EXPORT size_t config_num_sections(config_t *config);
/* Returns null once idx reaches config_num_sections. */
EXPORT const char *config_get_section(config_t *config, size_t idx);

EXPORT void config_set_string(config_t *config, const char *section, const char *name,
			      const char *value);
EXPORT void config_set_int(config_t *config, const char *section, const char *name, int64_t value);
EXPORT void config_set_uint(config_t *config, const char *section, const char *name,
			    uint64_t value);
EXPORT void config_set_bool(config_t *config, const char *section, const char *name, bool value);
EXPORT void config_set_double(config_t *config, const char *section, const char *name,
			      double value);

/* Returns null if neither layer has the key; the integer getters then give 0 and the bool getter
   false. */
EXPORT const char *config_get_string(config_t *config, const char *section, const char *name);
EXPORT int64_t config_get_int(config_t *config, const char *section, const char *name);
EXPORT uint64_t config_get_uint(config_t *config, const char *section, const char *name);
EXPORT bool config_get_bool(config_t *config, const char *section, const char *name);
EXPORT double config_get_double(config_t *config, const char *section, const char *name);

/* Returns true only if a user value was found and removed; defaults are untouched. */
EXPORT bool config_remove_value(config_t *config, const char *section, const char *name);

EXPORT void config_set_default_string(config_t *config, const char *section, const char *name,
				      const char *value);
EXPORT void config_set_default_int(config_t *config, const char *section, const char *name,
				   int64_t value);
EXPORT void config_set_default_uint(config_t *config, const char *section, const char *name,
				    uint64_t value);
EXPORT void config_set_default_bool(config_t *config, const char *section, const char *name,
				    bool value);
EXPORT void config_set_default_double(config_t *config, const char *section, const char *name,
				      double value);

/* These ignore user values, which makes them fit for showing what a reset would give. */
EXPORT const char *config_get_default_string(config_t *config, const char *section,
					     const char *name);
EXPORT int64_t config_get_default_int(config_t *config, const char *section, const char *name);
EXPORT uint64_t config_get_default_uint(config_t *config, const char *section, const char *name);
EXPORT bool config_get_default_bool(config_t *config, const char *section, const char *name);
EXPORT double config_get_default_double(config_t *config, const char *section, const char *name);

EXPORT bool config_has_user_value(config_t *config, const char *section, const char *name);
EXPORT bool config_has_default_value(config_t *config, const char *section, const char *name);

#ifdef __cplusplus
}
#endif
