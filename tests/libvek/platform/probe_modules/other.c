/* Exports something, but not the module entry; a hidden vek_module_load does
 * not count either. */
#include <stdbool.h>

__attribute__((visibility("default"))) int probe_other_value(void)
{
	return 7;
}

__attribute__((visibility("hidden"))) bool vek_module_load(void)
{
	return false;
}

__attribute__((visibility("default"))) bool (*probe_other_entry(void))(void)
{
	return vek_module_load;
}
