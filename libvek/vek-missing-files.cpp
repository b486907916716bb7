/* Missing-file records and the lists kinds hand out. Records may be shared
 * between lists; each holder owns one reference. */

#include "vek-internal.h"
#include "util/atomic.hpp"

// Keeps reference-counted records of files that could not be found, and growable lists of pointers
// to them. A record starts with one reference, which adding it to a list hands over; appending one
// list to another shares the records and raises their counts. Destroying a list drops one
// reference per entry, so a record is freed only when its last holder lets go. Relinking passes
// the new path, with the stored callback and data, to the source the record names.
struct vek_missing_file {
	volatile int32_t refs;
	char *file_path;
	vek_missing_file_cb callback;
	int src_type;
	void *src;
	char *source_name;
	void *data;
};

struct vek_missing_files {
	DARRAY(struct vek_missing_file *) files;
};

vek_missing_files_t *vek_missing_files_create(void)
{
	return static_cast<vek_missing_files_t *>(core_zalloc(sizeof(struct vek_missing_files)));
}

void vek_missing_files_destroy(vek_missing_files_t *files)
{
	if (!files)
		return;
	// Entries are released, not freed outright, because an append may have left the same records
	// in another list.
	for (size_t i = 0; i < files->files.num; i++)
		vek_missing_file_release(files->files.array[i]);
	da_free(files->files);
	bfree(files);
}

void vek_missing_files_add_file(vek_missing_files_t *files, vek_missing_file_t *file)
{
	if (files && file)
		da_push_back(files->files, &file);
}

void vek_missing_files_append(vek_missing_files_t *dst, vek_missing_files_t *src)
{
	if (!dst || !src)
		return;
	for (size_t i = 0; i < src->files.num; i++) {
		vek_missing_file_t *file = src->files.array[i];
		// The count goes up before the pointer is stored, so dst's entry owns its reference and
		// src can be destroyed independently.
		atomic_of(file->refs).fetch_add(1);
		da_push_back(dst->files, &file);
	}
}

size_t vek_missing_files_count(vek_missing_files_t *files)
{
	return files ? files->files.num : 0;
}

/* Scripts pass any index: one outside the list gives null. */
vek_missing_file_t *vek_missing_files_get_file(vek_missing_files_t *files, int idx)
{
	if (!files || idx < 0 || static_cast<size_t>(idx) >= files->files.num)
		return nullptr;
	return files->files.array[idx];
}

vek_missing_file_t *vek_missing_file_create(const char *path, vek_missing_file_cb callback,
					    int src_type, void *src, void *data)
{
	auto *file = static_cast<vek_missing_file_t *>(core_zalloc(sizeof(vek_missing_file_t)));
	file->refs = 1;
	file->file_path = path ? bstrdup(path) : nullptr;
	file->callback = callback;
	file->src_type = src_type;
	file->src = src;
	file->data = data;

	// Only for this type is src treated as a vek_source_t; records of another type keep a null
	// source name from the zeroed allocation.
	if (src_type == VEK_MISSING_FILE_SOURCE) {
		const char *name = vek_source_get_name(static_cast<vek_source_t *>(src));
		file->source_name = name ? bstrdup(name) : nullptr;
	}
	return file;
}

void vek_missing_file_release(vek_missing_file_t *file)
{
	// fetch_sub returns the count before the drop: with two holders the first release sees 2 and
	// returns, the second sees 1 and frees.
	if (!file || atomic_of(file->refs).fetch_sub(1) != 1)
		return;
	bfree(file->source_name);
	bfree(file->file_path);
	bfree(file);
}

/* A record another list still holds must outlive this call, so destroying
 * drops one reference like release. */
void vek_missing_file_destroy(vek_missing_file_t *file)
{
	vek_missing_file_release(file);
}

void vek_missing_file_issue_callback(vek_missing_file_t *file, const char *new_path)
{
	if (!file || file->src_type != VEK_MISSING_FILE_SOURCE)
		return;
	vek_source_replace_missing_file(file->callback, static_cast<vek_source_t *>(file->src),
					new_path, file->data);
}

const char *vek_missing_file_get_path(vek_missing_file_t *file)
{
	return file ? file->file_path : nullptr;
}

const char *vek_missing_file_get_source_name(vek_missing_file_t *file)
{
	return file ? file->source_name : nullptr;
}
