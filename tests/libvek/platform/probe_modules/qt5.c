/*
 * Exports the module entry but needs fake_qt5_marker from another library.
 */
#include <stdbool.h>

int fake_qt5_marker(void);

__attribute__((visibility("default"))) bool vek_module_load(void)
{
	return fake_qt5_marker() == 5;
}
