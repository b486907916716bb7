/* The plug-in module loader: search folders, discovery, opening and loading
 * modules, their locale texts and data files, and freeing them. */

#include "vek-internal.h"
#include "util/dstr.h"
#include "util/text-helpers.hpp"
#include "util/platform.h"
#include "util/text-lookup.h"

#include <cstring>

namespace
{

using vek_text::file_part;

/* The file name less as many characters as the module extension has; null
 * when nothing would be left. */
char *module_name_of(const char *file)
{
	// Only lengths are compared, not the ending itself: with ".so", "foo.so" has 6 - 3 = 3
	// characters left and gives "foo", while a file named just ".so" gives null.
	size_t ext_len = strlen(module_file_extension());
	size_t len = strlen(file);
	if (len <= ext_len)
		return nullptr;
	return bstrdup_n(file, len - ext_len);
}

/* The data folder for a module name: "%module%" replaced, one trailing "/"
 * dropped; null when nothing is left. */
char *data_dir_for(const char *data_path, const char *name)
{
	struct dstr dir = {};
	dstr_copy(&dir, data_path);
	// For the name "foo", "data/%module%/" becomes "data/foo/" and then "data/foo"; a pattern
	// without the placeholder gives the same folder for every module. The caller owns the returned
	// text.
	dstr_replace(&dir, "%module%", name);
	if (dir.length && dstr_end(&dir) == '/')
		dstr_set_len(&dir, dir.length - 1);
	if (!dir.length) {
		dstr_free(&dir);
		return nullptr;
	}
	return dir.text;
}

/* Tries "<folder>/<name><ext>", then "<folder>/lib<name><ext>". */
char *find_module_binary(const char *bin_path, const char *name)
{
	struct dstr folder = {};
	dstr_copy(&folder, bin_path);
	// The full binary pattern is expanded here, including what follows the placeholder:
	// "plugins/%module%/bin" with "foo" gives "plugins/foo/bin/", and "foo.so" is tried there
	// before "libfoo.so". The caller frees the path that is found.
	dstr_replace(&folder, "%module%", name);
	if (!folder.length || dstr_end(&folder) != '/')
		dstr_cat_ch(&folder, '/');

	const char *prefixes[] = {"", "lib"};
	for (const char *prefix : prefixes) {
		struct dstr path = {};
		dstr_copy_dstr(&path, &folder);
		dstr_cat(&path, prefix);
		dstr_cat(&path, name);
		dstr_cat(&path, module_file_extension());
		if (os_file_exists(path.text)) {
			dstr_free(&folder);
			return path.text;
		}
		dstr_free(&path);
	}
	dstr_free(&folder);
	return nullptr;
}

void process_found_module(const struct vek_module_path *omp, const char *path, bool per_module,
			  vek_find_module_callback_t callback, void *param)
{
	// In per-module mode path is a folder whose name becomes the module name, and the binary still
	// has to be looked up inside it; otherwise path is the binary itself.
	const char *file = file_part(path);
	if (strcmp(file, ".") == 0 || strcmp(file, "..") == 0)
		return;

	// The name ends at the last dot, so "foo.bar.so" gives "foo.bar"; a name without a dot is kept
	// whole.
	const char *dot = strrchr(file, '.');
	char *name = bstrdup_n(file, dot ? static_cast<size_t>(dot - file) : strlen(file));

	char *bin = per_module ? find_module_binary(omp->bin, name) : bstrdup(path);

	/* A module folder "libfoo" may keep its data under "foo". */
	char *data = data_dir_for(omp->data, name);
	// The shorter name is tried only when the first folder does not exist, and the prefix matches
	// in either case. The second result is not checked for existence, so the callback can receive
	// a data folder that is not there.
	if (!os_file_exists(data) && astrcmpi_n(name, "lib", 3) == 0) {
		bfree(data);
		data = data_dir_for(omp->data, name + 3);
	}

	// The info only borrows these three strings, which are freed right after the call, so a
	// callback that wants to keep one must copy it.
	if (bin && data) {
		struct module_find_info info = {bin, data, name};
		callback(param, &info);
	}

	bfree(bin);
	bfree(data);
	bfree(name);
}

void find_modules_in_path(const struct vek_module_path *omp, vek_find_module_callback_t callback,
			  void *param)
{
	struct dstr search = {};
	dstr_copy(&search, omp->bin);

	/* "%module%" in the binary path: one folder per module. */
	bool per_module = false;
	if (search.text) {
		char *module_start = strstr(search.text, "%module%");
		if (module_start) {
			dstr_set_len(&search, static_cast<size_t>(module_start - search.text));
			per_module = true;
		}
	}

	if (search.length && dstr_end(&search) != '/')
		dstr_cat_ch(&search, '/');
	dstr_cat_ch(&search, '*');
	if (!per_module)
		dstr_cat(&search, module_file_extension());

	os_glob_t *glob = nullptr;
	if (os_glob(search.text, 0, &glob) == 0) {
		for (size_t i = 0; i < glob->count; i++) {
			const struct os_globent &entry = glob->entries[i];
			// Per-module searches accept only folders and plain searches only files, so a folder
			// that happens to carry the module extension is passed over.
			if (entry.directory == per_module)
				process_found_module(omp, entry.path, per_module, callback, param);
		}
		os_globfree(glob);
	}
	dstr_free(&search);
}

// Names are gathered as one text with ";" after each, such as "foo;bar;", and split into a list
// once the search is over.
struct fail_info {
	struct dstr fail_modules;
	size_t fail_count;
};

void count_failed(struct fail_info *fail, const char *name)
{
	// vek_load_all_modules passes no record, so a null one simply means that nobody wants the
	// tally.
	if (!fail)
		return;
	if (name && *name) {
		dstr_cat(&fail->fail_modules, name);
		dstr_cat_ch(&fail->fail_modules, ';');
	}
	// A failure without a name is still counted, so the count can be higher than the number of
	// names collected.
	fail->fail_count++;
}

// Takes one found module from probe through open to init. A file that is not a module, lacks a
// required export or cannot be opened as a library is skipped without being counted as a failure;
// an import conflict or another open error is counted.
void module_load_one(void *param, const struct module_find_info *info)
{
	auto *fail = static_cast<struct fail_info *>(param);

	bool is_module = false, can_load = false;
	os_probe_module_file(info->bin_path, &is_module, &can_load);
	if (!is_module) {
		blog(LOG_WARNING, "Skipping module '%s', not an VEK plugin", info->bin_path);
		return;
	}
	if (!can_load) {
		blog(LOG_WARNING, "Skipping module '%s' due to possible import conflicts",
		     info->bin_path);
		count_failed(fail, info->name);
		return;
	}

	vek_module_t *module = nullptr;
	int code = vek_open_module(&module, info->bin_path, info->data_path);
	switch (code) {
	case MODULE_OPEN_SUCCESS:
		break;
	case MODULE_OPEN_MISSING_EXPORTS:
		blog(LOG_DEBUG, "Failed to load module file '%s', not an VEK plugin",
		     info->bin_path);
		return;
	case MODULE_OPEN_FILE_NOT_FOUND:
		blog(LOG_DEBUG, "Failed to load module file '%s', file not found", info->bin_path);
		return;
	default:
		blog(LOG_DEBUG, "Failed to load module file '%s'", info->bin_path);
		count_failed(fail, info->name);
		return;
	}

	// A module that declines to load is already linked into the global list by vek_open_module, so
	// it goes through module_free, which unlinks it. This case does not reach the failure tally.
	if (!vek_init_module(module))
		module_free(module);
}

template <typename Fn> bool bind(void *lib, const char *name, Fn &out)
{
	// Fn is deduced from the record's field, so each symbol is cast to that field's function type.
	// An absent symbol leaves the field null, which is what later callers test for optional
	// exports.
	out = reinterpret_cast<Fn>(os_dlsym(lib, name));
	return out != nullptr;
}

} // namespace

void vek_add_module_path(const char *bin, const char *data)
{
	if (!vek || !bin || !data)
		return;

	// The list entry takes over both copies, so the caller's strings need not outlive this call.
	// The placeholder stays in them and is expanded on each search.
	struct vek_module_path omp = {bstrdup(bin), bstrdup(data)};
	da_push_back(vek->module_paths, &omp);
}

void vek_find_modules2(vek_find_module_callback_t callback, void *param)
{
	if (!vek || !callback)
		return;

	for (size_t i = 0; i < vek->module_paths.num; i++)
		find_modules_in_path(&vek->module_paths.array[i], callback, param);
}

void vek_find_modules(vek_find_module_callback_t callback, void *param)
{
	vek_find_modules2(callback, param);
}

int vek_open_module(vek_module_t **module, const char *path, const char *data_path)
{
	if (!module || !path || !vek)
		return MODULE_OPEN_ERROR;

	blog(LOG_DEBUG, "---------------------------------");

	// The record is assembled on the stack and reaches the heap and the list only after the
	// required exports are found, so the early returns have at most the library to close.
	struct vek_module mod = {};
	mod.module = os_dlopen(path);
	if (!mod.module) {
		blog(LOG_WARNING, "Module '%s' not loaded", path);
		return MODULE_OPEN_FILE_NOT_FOUND;
	}

	const char *missing = nullptr;
	if (!bind(mod.module, "vek_module_load", mod.load))
		missing = "vek_module_load";
	else if (!bind(mod.module, "vek_module_set_pointer", mod.set_pointer))
		missing = "vek_module_set_pointer";
	else if (!bind(mod.module, "vek_module_ver", mod.ver))
		missing = "vek_module_ver";
	if (missing) {
		blog(LOG_DEBUG,
		     "Required module function '%s' in module '%s' not found, loading of module "
		     "failed",
		     missing, path);
		os_dlclose(mod.module);
		return MODULE_OPEN_MISSING_EXPORTS;
	}

	// Results are ignored here because these exports are optional; a missing one stays null in the
	// record.
	bind(mod.module, "vek_module_unload", mod.unload);
	bind(mod.module, "vek_module_post_load", mod.post_load);
	bind(mod.module, "vek_module_set_locale", mod.set_locale);
	bind(mod.module, "vek_module_free_locale", mod.free_locale);
	bind(mod.module, "vek_module_name", mod.name);
	bind(mod.module, "vek_module_description", mod.description);
	bind(mod.module, "vek_module_author", mod.author);
	bind(mod.module, "vek_module_get_string", mod.get_string);

	mod.bin_path = bstrdup(path);
	// file points into bin_path rather than to a copy, so it lives exactly as long as bin_path and
	// must not be freed on its own.
	mod.file = file_part(mod.bin_path);
	mod.mod_name = module_name_of(mod.file);
	mod.data_path = data_path ? bstrdup(data_path) : nullptr;
	// New modules go in at the head, so every walk of the list meets the most recently opened
	// module first.
	mod.next = vek->first_module;

	blog(LOG_DEBUG, "Loading module: %s", mod.file);

	*module = static_cast<vek_module_t *>(bmemdup(&mod, sizeof(mod)));
	vek->first_module = *module;

	// The pointer must be set before the locale: the set_locale that VEK_MODULE_LOCALE_ENTRIES
	// defines calls vek_current_module() to find its text files. Both run before vek_module_load,
	// so the module can already use its texts there.
	mod.set_pointer(*module);
	if (mod.set_locale)
		mod.set_locale(vek->locale);

	return MODULE_OPEN_SUCCESS;
}

bool vek_init_module(vek_module_t *module)
{
	if (!CORE_PTR_VALID(module) || !vek)
		return false;
	// Repeating the call on a loaded module succeeds without running its load function again.
	// After a failed load the flag stays false and the record stays listed until the caller frees
	// it.
	if (module->loaded)
		return true;

	const char *profile_name =
	    profile_store_name(vek_get_profiler_name_store(), "vek_init_module(%s)", module->file);
	profile_start(profile_name);

	module->loaded = module->load();
	if (!module->loaded)
		blog(LOG_WARNING, "Failed to initialize module '%s'", module->file);

	profile_end(profile_name);
	return module->loaded;
}

void module_free(struct vek_module *mod)
{
	if (!mod)
		return;

	if (mod->module) {
		// Texts are freed even for a module that never loaded, because vek_open_module already set
		// its locale. Unload runs only after a load that returned true.
		if (mod->free_locale)
			mod->free_locale();
		if (mod->loaded && mod->unload)
			mod->unload();
	}

	/* The library stays mapped: code it left behind (threads, atexit
	 * handlers, callbacks) must not vanish under the process. */
	if (vek) {
		// Walking the links rather than the records lets the head and a middle entry be removed by
		// the same assignment; a module not in the list leaves it unchanged.
		for (struct vek_module **link = &vek->first_module; *link; link = &(*link)->next) {
			if (*link == mod) {
				*link = mod->next;
				break;
			}
		}
	}

	// The file field needs no call of its own, since it points into bin_path.
	bfree(mod->mod_name);
	bfree(mod->bin_path);
	bfree(mod->data_path);
	bfree(mod);
}

void vek_load_all_modules(void)
{
	static const char *const name = "vek_load_all_modules";
	static const char *const symbols_name = "reset_win32_symbol_paths";

	profile_start(name);
	vek_find_modules2(module_load_one, nullptr);
	// This inner profile section is opened and closed inside the outer one, so the two ends must
	// come in reverse order. The symbol paths are updated once, after the whole search, rather
	// than per module.
	profile_start(symbols_name);
	crash_symbol_paths_update();
	profile_end(symbols_name);
	profile_end(name);
}

void vek_load_all_modules2(struct vek_module_failure_info *mfi)
{
	static const char *const name = "vek_load_all_modules2";
	static const char *const symbols_name = "reset_win32_symbol_paths";

	struct fail_info fail = {};
	// Cleared before the search, so the caller's old contents never show through; a list still
	// held there must be freed beforehand.
	if (mfi)
		memset(mfi, 0, sizeof(*mfi));

	profile_start(name);
	vek_find_modules2(module_load_one, &fail);
	profile_start(symbols_name);
	crash_symbol_paths_update();
	profile_end(symbols_name);
	profile_end(name);

	if (mfi) {
		mfi->count = fail.fail_count;
		mfi->failed_modules = strlist_split(fail.fail_modules.text, ';', false);
	}
	// The collected text is released whether or not the caller asked for the details.
	dstr_free(&fail.fail_modules);
}

void vek_module_failure_info_free(struct vek_module_failure_info *mfi)
{
	if (!mfi)
		return;
	// Only the name list is released; the struct itself belongs to the caller, and its count keeps
	// its value.
	strlist_free(mfi->failed_modules);
	mfi->failed_modules = nullptr;
}

void vek_post_load_modules(void)
{
	if (!vek)
		return;
	/* a module whose load declined registered nothing to finish */
	for (struct vek_module *mod = vek->first_module; mod; mod = mod->next)
		if (mod->loaded && mod->post_load)
			mod->post_load();
}

void vek_log_loaded_modules(void)
{
	if (!vek)
		return;
	blog(LOG_INFO, "  Loaded Modules:");
	// The walk does not look at the loaded flag, so a module that was opened but not yet
	// initialized is listed too.
	for (struct vek_module *mod = vek->first_module; mod; mod = mod->next)
		blog(LOG_INFO, "    %s", mod->file);
}

void vek_enum_modules(vek_enum_module_callback_t callback, void *param)
{
	if (!vek || !callback)
		return;
	// The next link is read after the callback returns, so a callback must not free the module it
	// is handed.
	for (struct vek_module *mod = vek->first_module; mod; mod = mod->next)
		callback(param, mod);
}

vek_module_t *vek_get_module(const char *name)
{
	if (!vek || !name)
		return nullptr;
	// The match is exact, including case, against the file name without its extension: "foo" finds
	// "foo.so". If two modules share a name, the one opened last is returned.
	for (struct vek_module *mod = vek->first_module; mod; mod = mod->next)
		if (mod->mod_name && strcmp(mod->mod_name, name) == 0)
			return mod;
	return nullptr;
}

const char *vek_get_module_name(vek_module_t *module)
{
	return CORE_PTR_VALID(module) && module->name ? module->name() : nullptr;
}

const char *vek_get_module_description(vek_module_t *module)
{
	return CORE_PTR_VALID(module) && module->description ? module->description() : nullptr;
}

const char *vek_get_module_author(vek_module_t *module)
{
	return CORE_PTR_VALID(module) && module->author ? module->author() : nullptr;
}

const char *vek_get_module_file_name(vek_module_t *module)
{
	// This and the path getters below return the record's own strings, which stay valid until
	// module_free and are not the caller's to free.
	return CORE_PTR_VALID(module) ? module->file : nullptr;
}

const char *vek_get_module_binary_path(vek_module_t *module)
{
	return CORE_PTR_VALID(module) ? module->bin_path : nullptr;
}

const char *vek_get_module_data_path(vek_module_t *module)
{
	return CORE_PTR_VALID(module) ? module->data_path : nullptr;
}

void *vek_get_module_lib(vek_module_t *module)
{
	return CORE_PTR_VALID(module) ? module->module : nullptr;
}

char *vek_find_module_file(vek_module_t *module, const char *file)
{
	if (!CORE_PTR_VALID(module))
		return nullptr;
	// A null file asks for the data folder itself; no slash is added then, so "data/foo" is
	// checked as it stands.
	if (!file)
		file = "";

	struct dstr output = {};
	dstr_copy(&output, module->data_path);
	if (output.length && dstr_end(&output) != '/' && *file)
		dstr_cat_ch(&output, '/');
	dstr_cat(&output, file);

	// The caller owns the result. When nothing exists at the path, dstr_free also resets the text,
	// so the return below yields null.
	if (!output.text || !os_file_exists(output.text))
		dstr_free(&output);
	return output.text;
}

char *vek_module_get_config_path(vek_module_t *module, const char *file)
{
	if (!CORE_PTR_VALID(module) || !vek)
		return nullptr;

	struct dstr output = {};
	dstr_copy(&output, vek->module_config_path);
	if (output.length && dstr_end(&output) != '/')
		dstr_cat_ch(&output, '/');
	// With the folder "cfg", module "foo" and file "a.json" this gives "cfg/foo/a.json", and with
	// a null file "cfg/foo/". Existence is not checked, so the path can be used for a file yet to
	// be created; the caller frees it.
	dstr_cat(&output, module->mod_name);
	dstr_cat_ch(&output, '/');
	if (file)
		dstr_cat(&output, file);
	return output.text;
}

text_lookup_t *vek_module_load_locale(vek_module_t *module, const char *default_locale,
				      const char *locale)
{
	if (!module || !default_locale || !locale) {
		blog(LOG_WARNING, "vek_module_load_locale: Invalid parameters");
		return nullptr;
	}

	struct dstr name = {};
	dstr_printf(&name, "locale/%s.ini", default_locale);
	char *file = vek_find_module_file(module, name.text);
	text_lookup_t *lookup = file ? text_lookup_create(file) : nullptr;
	bfree(file);

	// The default language is the base every lookup rests on, so failing to load it ends the call,
	// even if the requested language has a file.
	if (!lookup) {
		blog(LOG_WARNING, "Failed to load '%s' text for module: '%s'", default_locale,
		     module->file);
		dstr_free(&name);
		return nullptr;
	}

	// The requested language is added to the same table after the default one. If its file is
	// missing or unreadable only a warning is logged, and the default texts are still returned.
	if (astrcmpi(locale, default_locale) != 0) {
		dstr_printf(&name, "locale/%s.ini", locale);
		file = vek_find_module_file(module, name.text);
		if (!file || !text_lookup_add(lookup, file))
			blog(LOG_WARNING, "Failed to load '%s' text for module: '%s'", locale,
			     module->file);
		bfree(file);
	}

	dstr_free(&name);
	return lookup;
}

bool vek_module_get_locale_string(const vek_module_t *module, const char *lookup_string,
				  const char **translated_string)
{
	if (!CORE_PTR_VALID(module) || !module->get_string)
		return false;
	return module->get_string(lookup_string, translated_string);
}

const char *vek_module_get_locale_text(const vek_module_t *module, const char *text)
{
	// The key is put in first and the result of the lookup ignored, so a module without
	// vek_module_get_string gives back the key itself.
	const char *str = text;
	vek_module_get_locale_string(module, text, &str);
	return str;
}
