/* The AMF3 subset a server may send inside AMF0 (the AVM+ marker). Every
 * length is checked against the bytes left: the data comes off the wire. */

#include "amf-internal.h"
#include "rtmp-log.h"

#include <cstring>
#include <vector>

// Each of the first three bytes carries 7 bits and a continuation flag; a fourth byte carries all
// 8, which makes 3 * 7 + 8 = 29 bits. The bytes 81 00 give (1 << 7) | 0 = 128, with 2 returned.
// When the result is -1, *value is left unset.
int AMF3ReadU29(const char *data, int size, int32_t *value)
{
	const auto *c = (const unsigned char *)data;
	uint32_t v = 0;
	int i = 0;

	while (i < 3) {
		if (i >= size)
			return -1;
		v = (v << 7) | (c[i] & 0x7f);
		if (!(c[i++] & 0x80)) {
			*value = (int32_t)v;
			return i;
		}
	}
	if (size < 4)
		return -1;
	// Values from 1 << 28 up stand for negative numbers: FF FF FF FF builds 2^29 - 1, and
	// subtracting 2^29 leaves -1.
	v = (v << 8) | c[3];
	/* 29-bit signed */
	*value = v >= (1u << 28) ? (int32_t)v - (1 << 29) : (int32_t)v;
	return 4;
}

int AMF3ReadString(const char *data, int size, AMFText *out)
{
	int32_t ref;
	int n = AMF3ReadU29(data, size, &ref);
	*out = AMFText{nullptr, 0};
	if (n == -1)
		return -1;

	if (!(ref & 1)) {
		RTMP_Log(RTMP_LOGDEBUG, "%s, string reference, index: %d, not supported, ignoring!",
			 "AMF3ReadString", ref >> 1);
		return n;
	}
	// The low bit marked the text as inline and the rest is its length: a header byte of 07 gives
	// length 3 and 4 bytes consumed. The header is signed, so a negative length is possible and
	// must be refused.
	const int32_t len = ref >> 1;
	if (len < 0 || len > size - n)
		return -1;
	out->len = len;
	out->str = len ? data + n : nullptr;
	return n + len;
}

/* A date after its marker: the time, or null for a reference. Bytes read,
 * or -1. */
static int decode_date(AMFObjectProperty *prop, const char *data, int size)
{
	int32_t ref;
	const int n = AMF3ReadU29(data, size, &ref);
	if (n == -1)
		return -1;
	if (!(ref & 1)) {
		RTMP_Log(RTMP_LOGDEBUG, "AMF3_DATE reference: %d, not supported!", ref >> 1);
		prop->type = AMF_NULL;
		return n;
	}
	if (size - n < 8)
		return -1;
	// The date is reduced to a plain number, so no UTC offset is stored and the property does not
	// show up as AMF_DATE.
	prop->type = AMF_NUMBER;
	prop->value.number = AMF_GetNumber(data + n);
	return n + 8;
}

/* The value after its marker, as the AMF0 type it maps to; objects are
 * decoded at depth. Bytes read, or -1. */
static int decode_value(AMFObjectProperty *prop, uint8_t marker, const char *data, int size,
			int depth)
{
	int32_t v;
	int n = 0;
	switch (marker) {
	case AMF3_UNDEFINED:
	case AMF3_NULL:
		prop->type = AMF_NULL;
		return 0;
	case AMF3_FALSE:
	case AMF3_TRUE:
		prop->type = AMF_BOOLEAN;
		prop->value.number = marker == AMF3_TRUE ? 1.0 : 0.0;
		return 0;
	case AMF3_INTEGER:
		n = AMF3ReadU29(data, size, &v);
		if (n != -1) {
			prop->type = AMF_NUMBER;
			prop->value.number = v;
		}
		return n;
	case AMF3_DOUBLE:
		if (size < 8)
			return -1;
		prop->type = AMF_NUMBER;
		prop->value.number = AMF_GetNumber(data);
		return 8;
	case AMF3_STRING:
	case AMF3_XML_DOC:
	case AMF3_XML:
		n = AMF3ReadString(data, size, &prop->value.text);
		if (n != -1)
			prop->type = AMF_STRING;
		return n;
	case AMF3_DATE:
		return decode_date(prop, data, size);
	case AMF3_OBJECT:
		// The type is set before decoding so that a half-built object is freed when add_value
		// resets the property. The depth continues the count begun by the AMF0 decoder, so nesting
		// that mixes both formats shares one limit.
		prop->type = AMF_OBJECT;
		return amf3_decode(&prop->value.object, data, size, 0, depth + 1);
	default:
		RTMP_Log(RTMP_LOGDEBUG, "%s - AMF3 unknown/unsupported datatype 0x%02x, @%p",
			 "AMF3Prop_Decode", marker, (const void *)(data - 1));
		return -1;
	}
}

int amf3_prop_decode(AMFObjectProperty *prop, const char *data, int size, int with_name, int depth)
{
	memset(prop, 0, sizeof(*prop));
	prop->type = AMF_INVALID;

	if (!data || size <= 0) {
		RTMP_Log(RTMP_LOGDEBUG, "empty buffer/no buffer pointer!");
		return -1;
	}

	const char *start = data;
	if (with_name) {
		int n = AMF3ReadString(data, size, &prop->name);
		if (n == -1)
			return -1;
		data += n;
		size -= n;
		/* An empty name ends the dynamic members of an object. */
		if (prop->name.len == 0) {
			// No value follows an empty name, so only the bytes of the name are consumed.
			// add_value recognises the empty name and ends the list instead of appending this
			// property.
			prop->type = AMF_NULL;
			return (int)(data - start);
		}
	}

	if (size < 1)
		return -1;
	const uint8_t marker = (uint8_t)*data++;
	size--;

	const int n = decode_value(prop, marker, data, size, depth);
	return n == -1 ? -1 : (int)(data - start) + n;
}

int AMF3Prop_Decode(AMFObjectProperty *prop, const char *data, int size, int with_name)
{
	return amf3_prop_decode(prop, data, size, with_name, 0);
}

/* Decodes one value into obj under the given name; false when it failed. */
static bool add_value(AMFObject *obj, const char *&data, int &size, const AMFText *name,
		      int with_name, int depth, bool *ended)
{
	AMFObjectProperty prop;
	int n = amf3_prop_decode(&prop, data, size, with_name, depth);
	if (n == -1) {
		RTMP_Log(RTMP_LOGDEBUG, "%s, failed to decode AMF3 property!", "AMF3_Decode");
		AMFProp_Reset(&prop);
		return false;
	}
	// Both are references to the caller's variables and move only after a successful decode, so
	// the next call starts right behind this value.
	data += n;
	size -= n;
	if (with_name && prop.name.len == 0) {
		*ended = true;
		return true;
	}
	// Values of members listed in the traits arrive without names, so the name is supplied here.
	// Only the pointer and length are copied; the characters must outlive obj, though the members
	// vector need not.
	if (name)
		prop.name = *name;
	if (!AMF_AddProp(obj, &prop)) {
		AMFProp_Reset(&prop);
		return false;
	}
	return true;
}

/* The class name and member names of inline traits (ref from the object's
 * header); member names point into data. False when they are broken; *used
 * is the bytes read either way, up to the broken part. */
static bool read_traits(const char *data, int size, int32_t ref, std::vector<AMFText> *members,
			int *used)
{
	// The header holds flags in its low four bits: inline object, inline traits, externalizable
	// and dynamic, from bit 0 up. The member count is above them. A header of 2B (binary 10 1011)
	// means two members, dynamic and not externalizable.
	const int32_t count = ref >> 4;
	AMFText class_name;
	*used = 0;
	const int n = AMF3ReadString(data, size, &class_name);
	/* Every member name takes at least a byte. */
	if (n == -1 || count < 0 || count > size - n)
		return false;
	*used = n;
	RTMP_Log(RTMP_LOGDEBUG,
		 "Class name: %.*s, externalizable: %d, dynamic: %d, "
		 "classMembers: %d",
		 class_name.len, class_name.str ? class_name.str : "", (ref >> 2) & 1,
		 (ref >> 3) & 1, count);

	// The count was checked above against the bytes left, so this never reserves more entries than
	// the input has bytes.
	members->reserve((size_t)count);
	for (int32_t i = 0; i < count; i++) {
		AMFText member;
		const int m = AMF3ReadString(data + *used, size - *used, &member);
		if (m == -1)
			return false;
		RTMP_Log(RTMP_LOGDEBUG, "Member: %.*s", member.len, member.str ? member.str : "");
		members->push_back(member);
		*used += m;
	}
	return true;
}

int amf3_decode(AMFObject *obj, const char *data, int size, int expect_marker, int depth)
{
	static const char fn[] = "AMF3_Decode";
	// The object is emptied before the first return, so callers can free or reset it whatever the
	// outcome.
	obj->count = 0;
	obj->props = nullptr;
	if (amf_depth_exceeded(depth))
		return -1;

	const char *start = data;
	if (expect_marker) {
		if (size < 1)
			return -1;
		if (*data != AMF3_OBJECT)
			RTMP_Log(RTMP_LOGERROR,
				 "AMF3 Object encapsulated in AMF stream does not start with "
				 "AMF3_OBJECT!");
		data++;
		size--;
	}

	int32_t ref;
	int n = AMF3ReadU29(data, size, &ref);
	if (n == -1) {
		RTMP_Log(RTMP_LOGDEBUG, "%s, invalid class encoding!", fn);
		return (int)(data - start);
	}
	data += n;
	size -= n;

	if (!(ref & 1)) {
		RTMP_Log(RTMP_LOGDEBUG, "Object reference, index: %d", ref >> 1);
		return (int)(data - start);
	}

	bool externalizable = false, dynamic = false;
	std::vector<AMFText> members;
	if (ref & 2) {
		externalizable = (ref >> 2) & 1;
		dynamic = (ref >> 3) & 1;
		const bool read = read_traits(data, size, ref, &members, &n);
		data += n;
		size -= n;
		if (!read) {
			RTMP_Log(RTMP_LOGDEBUG, "%s, invalid class encoding!", fn);
			return (int)(data - start);
		}
	} else {
		RTMP_Log(RTMP_LOGDEBUG, "Class reference: %d", ref >> 2);
	}

	bool ended = false;
	if (externalizable) {
		RTMP_Log(RTMP_LOGDEBUG, "Externalizable, TODO check");
		static const AMFText default_name = AMF_TEXT("DEFAULT_ATTRIBUTE");
		if (!add_value(obj, data, size, &default_name, 0, depth, &ended))
			return -1;
	} else {
		// The values of the listed members come first, in the order of their names and without
		// names of their own, so they must be consumed before the dynamic members can be found.
		for (const AMFText &member : members) {
			if (!add_value(obj, data, size, &member, 0, depth, &ended))
				return -1;
		}
		// Dynamic members carry their own names and run until an empty one sets ended. If the data
		// runs out first, amf3_prop_decode returns -1 for the empty buffer, so the loop cannot go
		// on forever.
		while (dynamic && !ended) {
			if (!add_value(obj, data, size, nullptr, 1, depth, &ended))
				return -1;
		}
	}
	RTMP_Log(RTMP_LOGDEBUG, "class object!");
	return (int)(data - start);
}

int AMF3_Decode(AMFObject *obj, const char *data, int size, int expect_marker)
{
	return amf3_decode(obj, data, size, expect_marker, 0);
}
