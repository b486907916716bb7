/*
 * Builds a minimal library that exports the module entry and depends on no Qt.
 */
#include <stdbool.h>

__attribute__((visibility("default"))) bool vek_module_load(void)
{
	return true;
}

__attribute__((visibility("default"))) int probe_answer(void)
{
	return 42;
}
