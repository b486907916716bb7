/* The C files of targets that precompile a set get the C library only. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>
