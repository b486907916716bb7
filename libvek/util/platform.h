#pragma once

/* The core's platform layer: files and paths by UTF-8 name, libraries, time,
 * system figures, folders and listings, and keeping the machine awake. Every
 * text returned as new memory comes from bmalloc and is freed with bfree. */

#include "c99defs.h"

#include <stdio.h>
#include <wchar.h>
#include <sys/stat.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* Files */

EXPORT FILE *os_wfopen(const wchar_t *path, const char *mode);
EXPORT FILE *os_fopen(const char *path, const char *mode);
EXPORT int64_t os_fgetsize(FILE *file);
EXPORT int os_fseeki64(FILE *file, int64_t offset, int origin);
EXPORT int64_t os_ftelli64(FILE *file);

EXPORT int os_stat(const char *file, struct stat *st);
EXPORT int64_t os_get_file_size(const char *path);

EXPORT size_t os_fread_mbs(FILE *file, char **pstr);
EXPORT size_t os_fread_utf8(FILE *file, char **pstr);

EXPORT char *os_quick_read_utf8_file(const char *path);
EXPORT char *os_quick_read_mbs_file(const char *path);
EXPORT bool os_quick_write_utf8_file(const char *path, const char *str, size_t len, bool marker);
EXPORT bool os_quick_write_mbs_file(const char *path, const char *str, size_t len);

/* Writes path + temp_ext, flushes it to disk, then replaces path by it; the old
 * content becomes path + backup_ext when a backup extension is given. The
 * target is only ever touched by that final replace. */
EXPORT bool os_quick_write_utf8_file_safe(const char *path, const char *str, size_t len,
					  bool marker, const char *temp_ext,
					  const char *backup_ext);

/* ------------------------------------------------------------------------- */
/* Paths and folders */

EXPORT const char *os_get_path_extension(const char *path);
EXPORT int os_mkdirs(const char *path);

/* ------------------------------------------------------------------------- */
/* Numbers as text, with "." as the decimal point whatever the locale */

EXPORT int os_dtostr(double value, char *dst, size_t size);
EXPORT double os_strtod(const char *str);

/* ------------------------------------------------------------------------- */
/* Libraries */

/* ".so" is appended when the path holds no ".so". */
EXPORT void *os_dlopen(const char *path);
EXPORT void *os_dlsym(void *module, const char *func);
EXPORT void os_dlclose(void *module);

/* Reads the module file without loading it: is_module tells that it exports
 * vek_module_load, can_load that it does not depend on a Qt 5 library. */
EXPORT void os_probe_module_file(const char *path, bool *is_module, bool *can_load);
EXPORT bool os_is_vek_plugin(const char *path);
/* Reads the file's ELF header without loading it: true for a shared library
 * of this process's class and machine with a readable section table. */
EXPORT bool os_library_file_fits(const char *path);

/* ------------------------------------------------------------------------- */
/* Time and sleep */

EXPORT uint64_t os_gettime_ns(void);
EXPORT void os_sleep_ms(uint32_t duration);
EXPORT bool os_sleepto_ns(uint64_t time_target);
EXPORT bool os_sleepto_ns_fast(uint64_t time_target);
EXPORT void os_breakpoint(void);

/* ------------------------------------------------------------------------- */
/* System figures */

struct win_version_info {
	int major;
	int minor;
	int build;
	int revision;
};

struct reg_dword {
	uint32_t status;
	uint32_t size;
	uint32_t value;
};

/* There is no Windows here: the version is all zeros, no file has a Windows
 * version and no registry value is ever found. */
EXPORT void get_win_ver(struct win_version_info *info);
EXPORT uint32_t get_win_ver_int(void);
EXPORT bool get_dll_ver(const wchar_t *lib, struct win_version_info *info);
EXPORT uint32_t get_reg_dword(void *hkey, const wchar_t *sub_key, const wchar_t *value_name,
			      struct reg_dword *info);

/* Stays "unavailable": there is no Windows release id. */
EXPORT extern char win_release_id[256];

EXPORT int os_get_physical_cores(void);
EXPORT int os_get_logical_cores(void);
EXPORT uint64_t os_get_sys_free_size(void);

struct os_proc_memory_usage {
	uint64_t resident_size;
	uint64_t virtual_size;
};
typedef struct os_proc_memory_usage os_proc_memory_usage_t;

EXPORT bool os_get_proc_memory_usage(os_proc_memory_usage_t *usage);
EXPORT uint64_t os_get_proc_resident_size(void);
EXPORT uint64_t os_get_proc_virtual_size(void);

struct os_cpu_usage_info;
typedef struct os_cpu_usage_info os_cpu_usage_info_t;

EXPORT os_cpu_usage_info_t *os_cpu_usage_info_start(void);
EXPORT double os_cpu_usage_info_query(os_cpu_usage_info_t *info);
EXPORT void os_cpu_usage_info_destroy(os_cpu_usage_info_t *info);

/* ------------------------------------------------------------------------- */
/* Folders of the user, the machine and the program */

/* The configuration root is $XDG_CONFIG_HOME, else ~/.config. */
EXPORT int os_get_config_path(char *dst, size_t size, const char *name);
EXPORT char *os_get_config_path_ptr(const char *name);
/* The machine-wide data root is the first folder of $XDG_DATA_DIRS, else
 * /usr/local/share. */
EXPORT int os_get_program_data_path(char *dst, size_t size, const char *name);
EXPORT char *os_get_program_data_path_ptr(const char *name);
EXPORT char *os_get_executable_path_ptr(const char *name);

EXPORT size_t os_get_abs_path(const char *path, char *abspath, size_t size);
EXPORT char *os_get_abs_path_ptr(const char *path);
EXPORT char *os_getcwd(char *path, size_t size);
EXPORT int os_chdir(const char *path);

EXPORT bool os_file_exists(const char *path);
EXPORT uint64_t os_get_free_disk_space(const char *dir);
EXPORT uint64_t os_get_free_space(const char *path);

EXPORT int os_mkdir(const char *path);
EXPORT int os_rmdir(const char *path);
EXPORT int os_unlink(const char *path);
EXPORT int os_copyfile(const char *file_in, const char *file_out);
EXPORT int os_rename(const char *old_path, const char *new_path);
EXPORT int os_safe_replace(const char *target_path, const char *from_path, const char *backup_path);

/* ------------------------------------------------------------------------- */
/* Folder listings and wildcard lists */

struct os_dirent {
	char name[256];
	bool directory;
};

struct os_dir;
typedef struct os_dir os_dir_t;

EXPORT os_dir_t *os_opendir(const char *path);
EXPORT struct os_dirent *os_readdir(os_dir_t *dir);
EXPORT void os_closedir(os_dir_t *dir);

struct os_globent {
	char *path;
	bool directory;
};

struct os_glob_info {
	size_t count;
	struct os_globent *entries;
};
typedef struct os_glob_info os_glob_t;

/* "*" and "?" match in the last path element only; the flags are not used. */
EXPORT int os_glob(const char *pattern, int flags, os_glob_t **pglob);
EXPORT void os_globfree(os_glob_t *pglob);

/* ------------------------------------------------------------------------- */
/* Keeping the machine awake */

struct os_inhibit_info;
typedef struct os_inhibit_info os_inhibit_t;

EXPORT os_inhibit_t *os_inhibit_sleep_create(const char *reason);
EXPORT bool os_inhibit_sleep_set_active(os_inhibit_t *info, bool active);
EXPORT void os_inhibit_sleep_destroy(os_inhibit_t *info);

/* A file name from a format of date, time and video specifiers, with "." and
 * the extension appended; free with bfree. */
EXPORT char *os_generate_formatted_filename(const char *extension, bool space, const char *format);

/* The time file names are made from, which tests may fix
 * (vek-test-switches.h). */
typedef time_t (*os_time_func_t)(void);

#ifdef __cplusplus
}
#endif
