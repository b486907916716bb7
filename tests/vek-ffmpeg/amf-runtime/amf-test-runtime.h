#pragma once

/* Controls of the test AMF runtime ("libamfrt64.so.1" of the test tree).
 * Tests reach them with dlsym on the library they loaded by path, so the
 * module's own load by name finds the same copy. Any thread. */

#include <cstdint>

extern "C" {
/* Forgets calls, failures, capabilities and held outputs. */
typedef void (*amftest_reset_t)(void);
/* The named call ("AMFInit", "GetTrace", "SetProperty QPB", "GetProperty
 * BPicturesPattern", "CreateContext", "SubmitInput", ...) answers code the
 * next `times` calls, or every call when times is negative. */
typedef void (*amftest_fail_t)(const char *call, int32_t code, int times);
/* A capability ("BFrames", "MaxThroughput", "HevcMaxThroughput") the
 * component's caps answer; unset ones are not found. */
typedef void (*amftest_set_cap_t)(const char *name, int64_t value);
/* While held, outputs wait; released, all become ready at once. */
typedef void (*amftest_hold_output_t)(bool hold);
/* Whether contexts take Direct3D 11 (as the Windows runtime) or refuse
 * it with AMF_NOT_SUPPORTED (as the Linux runtime); offered after reset. */
typedef void (*amftest_offer_dx11_t)(bool offer);
/* Every call since the reset, one line each: the name, then fields; a
 * SetProperty line is "SetProperty <name> <variant type> <value>", an
 * interface value the bytes of its buffer in hex. Valid until the next call
 * of this or of reset. */
typedef const char *(*amftest_calls_t)(void);
/* Distinct host memory and textures that surfaces were made from. */
typedef unsigned (*amftest_distinct_inputs_t)(void);
/* Surfaces submitted and not yet released back to their observer. */
typedef unsigned (*amftest_unreleased_t)(void);
}
