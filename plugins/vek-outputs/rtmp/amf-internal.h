#pragma once

/* Shared by the AMF0 and AMF3 decoders: the nesting depth travels along so
 * that a message cannot recurse without bound. */

#include "amf.h"

int amf_decode_object(AMFObject *obj, const char *data, int size, int with_names, int depth);
int amf0_prop_decode(AMFObjectProperty *prop, const char *data, int size, int with_name, int depth);
int amf3_decode(AMFObject *obj, const char *data, int size, int expect_marker, int depth);
int amf3_prop_decode(AMFObjectProperty *prop, const char *data, int size, int with_name, int depth);
bool amf_depth_exceeded(int depth);
