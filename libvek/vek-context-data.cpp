/*
 * Reads the data pointer from an object's leading header; null gives null.
 */
#include "vek-context-data.h"

void *vek_obj_get_data(void *obj)
{
	return obj ? static_cast<vek_context_data *>(obj)->data : nullptr;
}
