/*
 * Loads settings trees from JSON files and writes them back. Loading reads the text, parses it and
 * frees it; the variant with a backup extension turns to the backup when the first load gives no
 * tree, then repairs the main file from it. Saving serialises the tree into its own stored text
 * and writes that text out, so the tree must outlive the write.
 */
#include "vek-data-internal.h"
#include "util/base.h"
#include "util/bmem.h"
#include "util/platform.h"
#include "util/text-helpers.hpp"

#include <cstring>
#include <string>

namespace
{

using vek_text::with_extension;

/* A name beside the file that holds nothing yet: ".bad", then ".bad.N". */
bool free_bad_name(const char *file, std::string &out)
{
	out = std::string(file) + ".bad";
	for (int n = 1; os_file_exists(out.c_str()); n++) {
		// The loop tests the name built in the round before: n = 1 tests ".bad" and builds
		// ".bad.1". When ".bad.999" is taken too, the search gives up.
		if (n > 999)
			return false;
		out = std::string(file) + ".bad." + std::to_string(n);
	}
	return true;
}

/* Puts the backup back under the file's name without losing anything: the
 * damaged file is moved aside and the backup is copied, so both stay. */
void restore_from_backup(const char *file, const char *backup)
{
	// The move comes first because the copy goes to the same name; if the move fails, the copy
	// must not run.
	if (os_file_exists(file)) {
		char *bad = vek_data_move_aside(file);
		if (!bad) {
			blog(LOG_WARNING,
			     "vek-data: [vek_data_create_from_json_file_safe] could not move "
			     "the damaged file '%s' aside; it is left as it is",
			     file);
			return;
		}
		blog(LOG_WARNING,
		     "vek-data: [vek_data_create_from_json_file_safe] damaged file kept as '%s'",
		     bad);
		bfree(bad);
	}

	if (os_copyfile(backup, file) != 0)
		blog(LOG_WARNING,
		     "vek-data: [vek_data_create_from_json_file_safe] could not copy the "
		     "backup file to '%s'",
		     file);
}

/* The text to write, or null when the tree cannot be written whole. */
const char *text_to_save(vek_data_t *data, const char *file, const char *func)
{
	// Invalid UTF-8 in a name or text stops the save here, before the file is touched. A NaN or
	// infinite number is merely left out, and the save goes on.
	if (!data_serialize(data)) {
		blog(LOG_ERROR,
		     "vek-data: [%s] '%s' not written: a member cannot be stored as JSON", func,
		     file);
		return nullptr;
	}
	const char *text = data->json;
	return text && *text ? text : nullptr;
}

} // namespace

char *vek_data_move_aside(const char *file)
{
	std::string bad;
	if (!file || !free_bad_name(file, bad) || os_rename(file, bad.c_str()) != 0)
		return nullptr;
	return bstrdup(bad.c_str());
}

vek_data_t *vek_data_create_from_json_file(const char *json_file)
{
	if (!json_file)
		return nullptr;
	char *text = os_quick_read_utf8_file(json_file);
	if (!text)
		return nullptr;
	vek_data_t *data = vek_data_create_from_json(text);
	bfree(text);
	return data;
}

vek_data_t *vek_data_create_from_json_file_safe(const char *json_file, const char *backup_ext)
{
	vek_data_t *data = vek_data_create_from_json_file(json_file);
	if (data || !json_file || !backup_ext || !*backup_ext)
		return data;

	const std::string backup = with_extension(json_file, backup_ext);
	if (!os_file_exists(backup.c_str()))
		return nullptr;

	blog(LOG_WARNING, "vek-data: [vek_data_create_from_json_file_safe] attempting backup file");
	data = vek_data_create_from_json_file(backup.c_str());
	// The backup must parse before the main file is touched. The loaded tree is returned even if
	// the repair fails.
	if (data)
		restore_from_backup(json_file, backup.c_str());
	return data;
}

bool vek_data_save_json(vek_data_t *data, const char *file)
{
	if (!data || !file)
		return false;
	const char *text = text_to_save(data, file, "vek_data_save_json");
	return text && os_quick_write_utf8_file(file, text, strlen(text), false);
}

bool vek_data_save_json_safe(vek_data_t *data, const char *file, const char *temp_ext,
			     const char *backup_ext)
{
	if (!data || !file)
		return false;
	const char *text = text_to_save(data, file, "vek_data_save_json_safe");
	return text &&
	       os_quick_write_utf8_file_safe(file, text, strlen(text), false, temp_ext, backup_ext);
}
