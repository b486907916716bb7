/*
 * Fills the table of back-end function pointers by name. Each row, expanded from the list in
 * graphics-internal.h, holds a symbol name, the byte offset of its field and whether it is
 * required. The loader walks the rows, stores each address and fails when a required one is
 * absent. Compile-time checks pin the row counts and the table's size, so adding an entry point
 * means changing those numbers too.
 */
#include "graphics-internal.h"
#include "graphics-module.h"
#include "../util/base.h"

#include <cstddef>
#include <cstring>
#include <iterator>

namespace
{

struct import_entry {
	const char *name;
	size_t offset;
	bool required;
};

#define GS_REQUIRED_ENTRY(name) {#name, offsetof(struct gs_backend_imports, name), true},
#define GS_OPTIONAL_ENTRY(name) {#name, offsetof(struct gs_backend_imports, name), false},
constexpr import_entry import_table[] = {GS_BACKEND_IMPORTS(GS_REQUIRED_ENTRY, GS_OPTIONAL_ENTRY)};
#undef GS_REQUIRED_ENTRY
#undef GS_OPTIONAL_ENTRY

constexpr size_t count_required()
{
	size_t n = 0;
	for (const auto &entry : import_table)
		n += entry.required ? 1 : 0;
	return n;
}

/* The interface both back ends implement: a change here is a change of
 * contract with them. */
static_assert(std::size(import_table) == 170, "the back-end table has 170 entry points");
static_assert(count_required() == 142, "142 back-end entry points are required");
static_assert(sizeof(struct gs_backend_imports) == 170 * sizeof(void *),
	      "one pointer per entry point");

} // namespace

bool graphics_load_backend_imports(struct gs_backend_imports *imports, void *module,
				   const char *module_name)
{
	bool success = true;

	for (const auto &entry : import_table) {
		void *sym = gs_module_sym(module, entry.name);
		// Null is stored as well, so an absent optional entry point overwrites whatever the field
		// held before.
		std::memcpy(reinterpret_cast<char *>(imports) + entry.offset, &sym, sizeof(sym));

		/* Every missing required name is reported, not just the first. */
		if (!sym && entry.required) {
			blog(LOG_ERROR, "Could not load function '%s' from module '%s'", entry.name,
			     module_name);
			success = false;
		}
	}

	return success;
}
