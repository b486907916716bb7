/*
 * Connects the serializer interface to stdio files, for reading or for writing. An init function
 * opens the file and fills in the callbacks; the serializer's data pointer then holds the bare
 * FILE for a reader, but a file_output_state for a writer. The callbacks cast it back accordingly,
 * so each kind has to be closed by its own free function. A safe writer collects its output under
 * a temporary name, and its free function decides from the result of the close whether to rename
 * that file over the target or remove it.
 */
#include "file-serializer.h"
#include "base.h"
#include "bmem.h"
#include "dstr.h"
#include "platform.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{

// Both names stay null for a writer that goes straight to the target; a non-null temp_name is what
// marks a safe writer. The struct owns both strings.
struct file_output_state {
	FILE *file;
	char *temp_name;
	char *file_name;
};

size_t file_input_read(void *file, void *data, size_t size)
{
	return fread(data, 1, size, static_cast<FILE *>(file));
}

int64_t file_seek(FILE *file, int64_t offset, enum serialize_seek_type seek_type)
{
	int origin = SEEK_SET;
	if (seek_type == SERIALIZE_SEEK_CURRENT)
		origin = SEEK_CUR;
	else if (seek_type == SERIALIZE_SEEK_END)
		origin = SEEK_END;

	// fseeko reports only success or failure, so the new position is asked for separately and
	// returned as an absolute offset.
	if (fseeko(file, (off_t)offset, origin) == -1)
		return -1;
	return (int64_t)ftello(file);
}

int64_t file_input_seek(void *file, int64_t offset, enum serialize_seek_type seek_type)
{
	return file_seek(static_cast<FILE *>(file), offset, seek_type);
}

int64_t file_input_get_pos(void *file)
{
	return (int64_t)ftello(static_cast<FILE *>(file));
}

size_t file_output_write(void *param, const void *data, size_t size)
{
	auto *out = static_cast<file_output_state *>(param);
	return fwrite(data, 1, size, out->file);
}

int64_t file_output_seek(void *param, int64_t offset, enum serialize_seek_type seek_type)
{
	auto *out = static_cast<file_output_state *>(param);
	return file_seek(out->file, offset, seek_type);
}

int64_t file_output_get_pos(void *param)
{
	auto *out = static_cast<file_output_state *>(param);
	return (int64_t)ftello(out->file);
}

void set_output_functions(struct serializer *s, file_output_state *out)
{
	s->data = out;
	s->read = nullptr;
	s->write = file_output_write;
	s->seek = file_output_seek;
	s->get_pos = file_output_get_pos;
}

/* A temporary file is synced before it replaces the target, so a crash right
 * after the rename cannot leave an empty target behind. */
bool close_output(FILE *file, bool sync)
{
	// The stream's error flag is sticky, so an fwrite that failed long before is still noticed
	// here.
	bool ok = fflush(file) == 0 && !ferror(file);
	if (ok && sync)
		ok = fsync(fileno(file)) == 0;
	// Runs even after a failure, since the stream has to be released either way.
	if (fclose(file) != 0)
		ok = false;
	return ok;
}

file_output_state *new_output_state(FILE *file)
{
	auto *out = static_cast<file_output_state *>(bmalloc(sizeof(file_output_state)));
	out->file = file;
	out->temp_name = nullptr;
	out->file_name = nullptr;
	return out;
}

} // namespace

bool file_input_serializer_init(struct serializer *s, const char *path)
{
	if (!s) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "file_input_serializer_init", "s");
		return false;
	}
	memset(s, 0, sizeof(*s));

	FILE *file = os_fopen(path, "rb");
	if (!file)
		return false;

	s->data = file;
	s->read = file_input_read;
	s->seek = file_input_seek;
	s->get_pos = file_input_get_pos;
	return true;
}

void file_input_serializer_free(struct serializer *s)
{
	if (!s) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "file_input_serializer_free", "s");
		return;
	}
	if (s->data)
		fclose(static_cast<FILE *>(s->data));
	memset(s, 0, sizeof(*s));
}

bool file_output_serializer_init(struct serializer *s, const char *path)
{
	if (!s) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "file_output_serializer_init", "s");
		return false;
	}
	memset(s, 0, sizeof(*s));

	FILE *file = os_fopen(path, "wb");
	if (!file)
		return false;

	auto *out = new_output_state(file);
	set_output_functions(s, out);
	return true;
}

bool file_output_serializer_init_safe(struct serializer *s, const char *path, const char *temp_ext)
{
	if (!s) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "file_output_serializer_init_safe", "s");
		return false;
	}
	memset(s, 0, sizeof(*s));

	if (!path || !temp_ext || !*temp_ext)
		return false;

	struct dstr temp_name = {0};
	dstr_copy(&temp_name, path);
	// For the path "a.txt", both "tmp" and ".tmp" give "a.txt.tmp".
	if (*temp_ext != '.')
		dstr_cat_ch(&temp_name, '.');
	dstr_cat(&temp_name, temp_ext);

	FILE *file = os_fopen(temp_name.text, "wb");
	if (!file) {
		dstr_free(&temp_name);
		return false;
	}

	auto *out = new_output_state(file);
	// The state takes over the string's buffer, which is why dstr_free runs only on the failure
	// path.
	out->temp_name = temp_name.text;
	out->file_name = bstrdup(path);
	set_output_functions(s, out);
	return true;
}

bool file_output_serializer_free(struct serializer *s)
{
	if (!s) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "file_output_serializer_free", "s");
		return false;
	}
	auto *out = static_cast<file_output_state *>(s->data);
	if (!out)
		return false;

	// The rename has to wait until the file is synced and closed.
	bool ok = close_output(out->file, out->temp_name != nullptr);

	if (out->temp_name) {
		if (!ok) {
			blog(LOG_ERROR, "file_output_serializer_free: failed to write '%s'",
			     out->temp_name);
			os_unlink(out->temp_name);
		} else if (os_rename(out->temp_name, out->file_name) != 0) {
			blog(LOG_ERROR,
			     "file_output_serializer_free: failed to replace '%s' with '%s'",
			     out->file_name, out->temp_name);
			ok = false;
		}
	}

	bfree(out->temp_name);
	bfree(out->file_name);
	bfree(out);
	// With data back to null, a second call returns false instead of freeing twice.
	memset(s, 0, sizeof(*s));
	return ok;
}
