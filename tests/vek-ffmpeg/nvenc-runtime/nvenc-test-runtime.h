#pragma once

/* Controls of the test NVENC runtime ("libnvidia-encode.so.1" of the test
 * tree). Tests reach them with dlsym on the library they loaded by path, so
 * the module's own load by name finds the same copy. Any thread. */

#include "encoders/nvenc/nvenc-interface.h"

extern "C" {
typedef void (*nvtest_reset_t)(void);
/* Answer of NvEncodeAPIGetMaxSupportedVersion (major × 16 + minor). */
typedef void (*nvtest_set_max_version_t)(uint32_t version);
/* Answer of nvEncGetEncodeCaps for one capability, all codecs. */
typedef void (*nvtest_set_cap_t)(int cap, int value);
/* The next call of the entry named (as "nvEncOpenEncodeSessionEx") answers
 * status; the session's last error string becomes error (may be null). */
typedef void (*nvtest_fail_t)(const char *call, int status, const char *error);
/* Every call since the reset, one line each: the name, then fields. Valid
 * until the next call of this or of reset. */
typedef const char *(*nvtest_calls_t)(void);
/* The parameters of the last initialise (or reconfigure), their
 * configuration copied beside them; false when there was none. */
typedef bool (*nvtest_last_init_t)(NV_ENC_INITIALIZE_PARAMS *params, NV_ENC_CONFIG *config);
typedef bool (*nvtest_last_reconfigure_t)(NV_ENC_RECONFIGURE_PARAMS *params,
					  NV_ENC_CONFIG *config);
}
