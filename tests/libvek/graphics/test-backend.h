#pragma once

/* Controls of the recording test back end, looked up with dlsym by the tests. */

#include <stddef.h>

extern "C" {
typedef void (*test_backend_reset_t)(void);
typedef size_t (*test_backend_num_calls_t)(void);
typedef const char *(*test_backend_call_t)(size_t idx);
/* What device_create returns (0: a device is made). */
typedef void (*test_backend_set_create_result_t)(int result);
/* Makes the nth vertex buffer creation (1-based) fail; 0 for none. */
typedef void (*test_backend_fail_vertexbuffer_t)(int nth);
/* What device_enum_adapters returns after listing its two adapters. */
typedef void (*test_backend_set_enum_result_t)(bool result);
/* Whether shader texts that do not parse or have no main are refused. */
typedef void (*test_backend_set_strict_shaders_t)(bool strict);
}
