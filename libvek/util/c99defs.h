#pragma once

/* Marks a function or variable that a library exports; everything else stays
 * hidden (-fvisibility=hidden). */
#define EXPORT __attribute__((visibility("default")))

#define UNUSED_PARAMETER(param) (void)param
#define DEPRECATED __attribute__((deprecated))
#define FORCE_INLINE inline __attribute__((always_inline))
#define PRINTFATTR(f, a) __attribute__((__format__(__printf__, f, a)))

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>
#include <stdarg.h>
#include <sys/types.h>
