/*
 * Passes any int, even -1, to vek_key_to_name from C.
 */
#include <vek-hotkeys.h>

const char *key_name_from_c(int code)
{
	return vek_key_to_name((vek_key_t)code);
}
