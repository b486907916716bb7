/* What the source and output kinds share. */

#include "sdix.hpp"

#include "sdix-kinds.hpp"

// Supplies the shared display name and puts a saved device whose hash the list lacks back at its
// top as a disabled entry.
const char *sdix_get_name(void *)
{
	return vek_module_text("BlackmagicDevice");
}

void sdix_keep_absent_device(vek_property_t *list, vek_data_t *settings)
{
	const char *name = vek_data_get_string(settings, "device_name");
	const char *hash = vek_data_get_string(settings, "device_hash");
	const size_t count = vek_property_list_item_count(list);
	// The hash decides, not the name; a device already listed stays as it is.
	for (size_t i = 0; i < count; i++)
		if (strcmp(vek_property_list_item_string(list, i), hash) == 0)
			return;
	vek_property_list_insert_string(list, 0, name, hash);
	vek_property_list_item_disable(list, 0, true);
}
