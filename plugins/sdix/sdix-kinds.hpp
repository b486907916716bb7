#pragma once

#include <vek.h>

#include <cstring>

/* Shared by the source and output kinds. */
const char *sdix_get_name(void *type_data);
/* A saved device that is not present stays listed first, disabled. */
void sdix_keep_absent_device(vek_property_t *list, vek_data_t *settings);
