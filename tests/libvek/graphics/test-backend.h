#pragma once

/* Controls of the recording test back end, looked up with dlsym by the tests. */

#include <stddef.h>
#include <stdint.h>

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
/* Objects handed out (vertex buffers aside) and not destroyed yet. */
typedef int (*test_backend_live_objects_t)(void);
/* Makes the nth call from now (1-based) of the named creator return null. */
typedef void (*test_backend_fail_call_t)(const char *entry, int nth);
/* Whether textures made from now on are rectangle textures. */
typedef void (*test_backend_set_rect_textures_t)(bool rect);
/* Whether the native two-plane texture creators succeed. */
typedef void (*test_backend_set_native_planes_t)(bool native);
/* The device's current projection as text ("ortho l r t b n f", "frustum
 * ...", or "none"). */
typedef const char *(*test_backend_projection_t)(const struct gs_device *device);
/* Whether shader texts that do not parse or have no main are refused. */
typedef void (*test_backend_set_strict_shaders_t)(bool strict);
/* Calls recorded so far that begin with prefix. */
typedef size_t (*test_backend_count_calls_t)(const char *prefix);
/* The keyed mutex of the texture with this shared handle, as an encoder
 * holding the handle uses it; an acquire with a key other than the last
 * release is recorded as "... wrong key ..." and returns -1. */
typedef int (*test_backend_acquire_shared_t)(uint32_t handle, uint64_t key);
typedef int (*test_backend_release_shared_t)(uint32_t handle, uint64_t key);
}
