/*
 * Writes AMF0 values into a caller's buffer, reads them back from one, and manages the property
 * arrays that hold decoded values. Encoders pass a cursor along and return null once a value does
 * not fit, so a result must be checked before it serves as the next cursor. Decoding runs from
 * amf_decode_object through amf0_prop_decode and back again for nested values, with the depth
 * growing by one per level. Texts stay pointers into the input, while property arrays are heap
 * memory that AMF_AddProp grows and AMF_FreeObject releases.
 */
#include "amf-internal.h"
#include "rtmp-log.h"

#include <cstdlib>
#include <cstring>

// Shared answer of AMF_FindProperty for a miss. Its zeroed number and its type make the
// AMFProp_Get functions return 0, an empty text or an empty object, so a look-up and a getter can
// be chained without a null test.
static const AMFObjectProperty invalid_prop = {{nullptr, 0}, AMF_INVALID, {0}, 0};

/* ---- encoders ---------------------------------------------------------- */

char *AMF_PutInt16(char *out, char *end, unsigned short v)
{
	if (out + 2 > end)
		return nullptr;
	out[0] = (char)(v >> 8);
	out[1] = (char)v;
	return out + 2;
}

char *AMF_PutInt24(char *out, char *end, unsigned int v)
{
	if (out + 3 > end)
		return nullptr;
	out[0] = (char)(v >> 16);
	out[1] = (char)(v >> 8);
	out[2] = (char)v;
	return out + 3;
}

char *AMF_PutInt32(char *out, char *end, unsigned int v)
{
	if (out + 4 > end)
		return nullptr;
	out[0] = (char)(v >> 24);
	out[1] = (char)(v >> 16);
	out[2] = (char)(v >> 8);
	out[3] = (char)v;
	return out + 4;
}

char *AMF_PutString(char *out, char *end, const AMFText *s)
{
	/* Room for the long form is asked even for a short string. */
	if (s->len < 0 || end - out < 5 + (long)s->len)
		return nullptr;
	if (s->len < 65536) {
		*out++ = AMF_STRING;
		out = AMF_PutInt16(out, end, (unsigned short)s->len);
	} else {
		*out++ = AMF_LONG_STRING;
		out = AMF_PutInt32(out, end, (unsigned int)s->len);
	}
	if (s->len)
		memcpy(out, s->str, (size_t)s->len);
	return out + s->len;
}

char *AMF_PutNumber(char *out, char *end, double v)
{
	if (out + 9 > end)
		return nullptr;
	// The bits are copied into an integer and shifted out from the top, so the byte order on the
	// wire does not depend on the host. 1.0 becomes 3F F0 followed by six zero bytes.
	uint64_t bits;
	memcpy(&bits, &v, sizeof(bits));
	*out++ = AMF_NUMBER;
	for (int i = 7; i >= 0; i--)
		*out++ = (char)(bits >> (i * 8));
	return out;
}

char *AMF_PutBoolean(char *out, char *end, int v)
{
	if (out + 2 > end)
		return nullptr;
	*out++ = AMF_BOOLEAN;
	*out++ = v ? 0x01 : 0x00;
	return out;
}

// A name has no type marker and only a 16-bit length, so unlike a string value it cannot pass
// 65535 bytes. The range test also keeps the cast below from cutting the length.
static char *put_name(char *out, char *end, const AMFText *name)
{
	if (name->len < 0 || name->len > 0xffff || end - out < 2 + (long)name->len)
		return nullptr;
	out = AMF_PutInt16(out, end, (unsigned short)name->len);
	if (name->len)
		memcpy(out, name->str, (size_t)name->len);
	return out + name->len;
}

char *AMF_PutNamedString(char *out, char *end, const AMFText *name, const AMFText *value)
{
	out = put_name(out, end, name);
	return out ? AMF_PutString(out, end, value) : nullptr;
}

char *AMF_PutNamedNumber(char *out, char *end, const AMFText *name, double value)
{
	out = put_name(out, end, name);
	return out ? AMF_PutNumber(out, end, value) : nullptr;
}

char *AMF_PutNamedBoolean(char *out, char *end, const AMFText *name, int value)
{
	out = put_name(out, end, name);
	return out ? AMF_PutBoolean(out, end, value) : nullptr;
}

/* The properties of an object or array in order; a property that fails
 * ends the list where it stopped. */
static char *encode_props(const AMFObject *obj, char *out, char *end)
{
	for (int i = 0; i < obj->count; i++) {
		// The result is kept apart from out because a failed property may already have written its
		// name; out still marks the end of the last whole property, and the caller goes on writing
		// from there.
		char *next = AMFProp_Encode(&obj->props[i], out, end);
		if (!next) {
			RTMP_Log(RTMP_LOGERROR,
				 "AMF_Encode - failed to encode property in index %d", i);
			break;
		}
		out = next;
	}
	return out;
}

// An empty name (two zero bytes) and the end marker make 00 00 09, the value amf_decode_object
// looks for. The test uses >=, so one byte must stay free behind the marker: three free bytes are
// refused, four are enough.
static char *put_object_end(char *out, char *end)
{
	if (out + 3 >= end)
		return nullptr;
	*out++ = 0;
	*out++ = 0;
	*out++ = AMF_OBJECT_END;
	return out;
}

char *AMF_Encode(const AMFObject *obj, char *out, char *end)
{
	if (out + 4 >= end)
		return nullptr;
	*out++ = AMF_OBJECT;
	out = encode_props(obj, out, end);
	return put_object_end(out, end);
}

char *AMFProp_Encode(const AMFObjectProperty *prop, char *out, char *end)
{
	if (prop->type == AMF_INVALID)
		return nullptr;
	if (prop->type != AMF_NULL) {
		if (prop->name.len < 0 || out + prop->name.len + 3 >= end)
			return nullptr;
		if (prop->name.len) {
			out = put_name(out, end, &prop->name);
			if (!out)
				return nullptr;
		}
	}

	switch (prop->type) {
	case AMF_NUMBER:
		return AMF_PutNumber(out, end, prop->value.number);
	case AMF_BOOLEAN:
		return AMF_PutBoolean(out, end, prop->value.number != 0);
	case AMF_STRING:
		return AMF_PutString(out, end, &prop->value.text);
	case AMF_NULL:
		if (out + 1 >= end)
			return nullptr;
		*out++ = AMF_NULL;
		return out;
	case AMF_OBJECT:
		return AMF_Encode(&prop->value.object, out, end);
	case AMF_ECMA_ARRAY:
		if (out + 4 >= end)
			return nullptr;
		*out++ = AMF_ECMA_ARRAY;
		out = AMF_PutInt32(out, end, (unsigned int)prop->value.object.count);
		if (!out)
			return nullptr;
		out = encode_props(&prop->value.object, out, end);
		return put_object_end(out, end);
	case AMF_STRICT_ARRAY:
		if (out + 4 >= end)
			return nullptr;
		*out++ = AMF_STRICT_ARRAY;
		out = AMF_PutInt32(out, end, (unsigned int)prop->value.object.count);
		return out ? encode_props(&prop->value.object, out, end) : nullptr;
	default:
		RTMP_Log(RTMP_LOGERROR, "%s, invalid type. %d", "AMFProp_Encode", prop->type);
		return nullptr;
	}
}

/* ---- raw readers ------------------------------------------------------- */

unsigned short AMF_GetInt16(const char *data)
{
	const auto *c = (const unsigned char *)data;
	return (unsigned short)((c[0] << 8) | c[1]);
}

unsigned int AMF_GetInt24(const char *data)
{
	const auto *c = (const unsigned char *)data;
	return ((unsigned int)c[0] << 16) | ((unsigned int)c[1] << 8) | c[2];
}

unsigned int AMF_GetInt32(const char *data)
{
	const auto *c = (const unsigned char *)data;
	return ((unsigned int)c[0] << 24) | ((unsigned int)c[1] << 16) | ((unsigned int)c[2] << 8) |
	       c[3];
}

double AMF_GetNumber(const char *data)
{
	const auto *c = (const unsigned char *)data;
	uint64_t bits = 0;
	for (int i = 0; i < 8; i++)
		bits = (bits << 8) | c[i];
	double v;
	memcpy(&v, &bits, sizeof(v));
	return v;
}

void AMF_GetString(const char *data, AMFText *out)
{
	out->len = AMF_GetInt16(data);
	out->str = out->len ? data + 2 : nullptr;
}

/* ---- AMF0 decoding ----------------------------------------------------- */

bool amf_depth_exceeded(int depth)
{
	// Depth starts at 0 for the outermost call, so level 64 is still decoded and level 65 is
	// refused.
	if (depth <= AMF_MAX_DEPTH)
		return false;
	RTMP_Log(RTMP_LOGDEBUG, "%s, nesting deeper than %d levels", "AMF_DecodeObject",
		 AMF_MAX_DEPTH);
	return true;
}

/* One property decoded and appended; -1 (the property freed) when either
 * fails. */
static int decode_and_add(AMFObject *obj, const char *data, int size, int with_name, int depth)
{
	// Until AMF_AddProp succeeds this local owns any nested array, so it has to be reset on either
	// failure. After success the copy in obj owns that array and the local must be left alone.
	AMFObjectProperty prop;
	int n = amf0_prop_decode(&prop, data, size, with_name, depth);
	if (n == -1 || !AMF_AddProp(obj, &prop)) {
		AMFProp_Reset(&prop);
		return -1;
	}
	return n;
}

int amf_decode_object(AMFObject *obj, const char *data, int size, int with_names, int depth)
{
	// The object is emptied before the depth test so that a refused one can still be passed to
	// AMF_FreeObject.
	obj->count = 0;
	obj->props = nullptr;
	if (amf_depth_exceeded(depth))
		return -1;

	int used = 0;
	// The end marker is tested before a property is decoded, since its first two bytes would
	// otherwise read as an empty name. Running out of data also ends the list without an error, so
	// a message body with no end marker decodes too. Each property consumes at least its marker
	// byte, so the loop always advances.
	while (size > 0) {
		if (size >= 3 && AMF_GetInt24(data) == AMF_OBJECT_END) {
			used += 3;
			break;
		}
		int n = decode_and_add(obj, data, size, with_names, depth);
		if (n == -1)
			return -1;
		size -= n;
		data += n;
		used += n;
	}
	return used;
}

int AMF_DecodeObject(AMFObject *obj, const char *data, int size, int with_names)
{
	return amf_decode_object(obj, data, size, with_names, 0);
}

static int decode_strict_array(AMFObject *obj, const char *data, int size, unsigned int count,
			       int depth)
{
	obj->count = 0;
	obj->props = nullptr;
	if (amf_depth_exceeded(depth))
		return -1;

	int used = 0;
	/* Each element takes at least one byte, so a count past the data is
	 * refused by the loop, not by an allocation. */
	for (unsigned int i = 0; i < count; i++) {
		if (size <= 0)
			return -1;
		int n = decode_and_add(obj, data, size, 0, depth);
		if (n == -1)
			return -1;
		size -= n;
		data += n;
		used += n;
	}
	return used;
}

static const char prop_decode_fn[] = "AMFProp_Decode";

/* The property's name in front of its value: bytes read, or -1. */
static int decode_prop_name(AMFObjectProperty *prop, const char *data, int size)
{
	if (size < 4) {
		RTMP_Log(RTMP_LOGDEBUG,
			 "%s: Not enough data for decoding with name, less than 4 bytes!",
			 prop_decode_fn);
		return -1;
	}
	int name_len = AMF_GetInt16(data);
	if (name_len > size - 2) {
		RTMP_Log(RTMP_LOGDEBUG, "%s: Name size out of range: namesize (%d) > len (%d) - 2",
			 prop_decode_fn, name_len, size);
		return -1;
	}
	AMF_GetString(data, &prop->name);
	return 2 + name_len;
}

/* A value of fixed shape after its marker (number, boolean, string, date,
 * long string, XML): false for other markers; else *used is the bytes read
 * or -1. Texts point into data. */
static bool decode_scalar(AMFObjectProperty *prop, uint8_t marker, const char *data, int size,
			  int *used)
{
	*used = -1;
	switch (marker) {
	case AMF_NUMBER:
		if (size >= 8) {
			prop->value.number = AMF_GetNumber(data);
			*used = 8;
		}
		return true;
	case AMF_BOOLEAN:
		if (size >= 1) {
			prop->value.number = *data ? 1.0 : 0.0;
			*used = 1;
		}
		return true;
	case AMF_STRING: {
		const int len = size >= 2 ? AMF_GetInt16(data) : 0;
		if (size >= 2 && size >= len + 2) {
			AMF_GetString(data, &prop->value.text);
			*used = 2 + len;
		}
		return true;
	}
	case AMF_DATE:
		RTMP_Log(RTMP_LOGDEBUG, "AMF_DATE");
		if (size >= 10) {
			prop->value.number = AMF_GetNumber(data);
			// The cast to a signed 16-bit value restores negative offsets: FF C4 reads as 65476
			// and becomes -60.
			prop->utc_offset = (int16_t)AMF_GetInt16(data + 8);
			*used = 10;
		}
		return true;
	case AMF_LONG_STRING:
	case AMF_XML_DOC: {
		const unsigned int len = size >= 4 ? AMF_GetInt32(data) : 0;
		// The comparison is unsigned, so a length with the top bit set counts as huge and is
		// refused instead of turning negative. With size 14, lengths up to 10 pass, and the casts
		// below cannot overflow.
		if (size >= 4 && (unsigned int)size - 4 >= len) {
			prop->value.text.len = (int32_t)len;
			prop->value.text.str = len ? data + 4 : nullptr;
			// Long strings take the type of short ones, so AMFProp_GetString returns both. XML
			// keeps its own type, and that getter gives an empty text for it.
			if (marker == AMF_LONG_STRING)
				prop->type = AMF_STRING;
			*used = 4 + (int)len;
		}
		return true;
	}
	default:
		return false;
	}
}

/* An object, array or AMF3 value after its marker, decoded at depth:
 * false for other markers; else *used is the bytes read or -1. */
static bool decode_nested(AMFObjectProperty *prop, uint8_t marker, const char *data, int size,
			  int depth, int *used)
{
	int n = -1;
	switch (marker) {
	case AMF_OBJECT:
		n = amf_decode_object(&prop->value.object, data, size, 1, depth);
		break;
	// The four count bytes of an ECMA array are skipped unread, as its properties run up to an end
	// marker; a strict array has no such marker and depends on its count.
	case AMF_ECMA_ARRAY:
		if (size >= 4)
			n = amf_decode_object(&prop->value.object, data + 4, size - 4, 1, depth);
		break;
	case AMF_STRICT_ARRAY:
		if (size >= 4)
			n = decode_strict_array(&prop->value.object, data + 4, size - 4,
						AMF_GetInt32(data), depth);
		break;
	case AMF_AVMPLUS:
		/* Typed as an object first so that a failed decode is freed. */
		prop->type = AMF_OBJECT;
		n = amf3_decode(&prop->value.object, data, size, 1, depth);
		break;
	default:
		return false;
	}
	const bool counted = marker == AMF_ECMA_ARRAY || marker == AMF_STRICT_ARRAY;
	*used = n == -1 ? -1 : n + (counted ? 4 : 0);
	return true;
}

int amf0_prop_decode(AMFObjectProperty *prop, const char *data, int size, int with_name, int depth)
{
	// Zeroing comes first because callers pass an uninitialised property and reset it on failure:
	// every early return must leave a type and pointers that AMFProp_Reset can handle.
	memset(prop, 0, sizeof(*prop));
	prop->type = AMF_INVALID;

	if (!data || size <= 0) {
		RTMP_Log(RTMP_LOGDEBUG, "%s: Empty buffer/no buffer pointer!", prop_decode_fn);
		return -1;
	}

	const char *start = data;
	if (with_name) {
		const int n = decode_prop_name(prop, data, size);
		if (n == -1)
			return -1;
		data += n;
		size -= n;
	}

	if (size < 1)
		return -1;

	const uint8_t marker = (uint8_t)*data++;
	size--;
	// The type is set before the value is decoded, so that a container failing half-way is still
	// recognised by holds_object and its array is freed.
	prop->type = marker;

	int used = 0;
	// Each helper returns true when the marker was its own, even if the value was broken, so the
	// switch below sees only markers that both refused. A number named "fps" takes 2 + 3 + 1 + 8 =
	// 14 bytes, of which data - start covers the first 6.
	if (decode_scalar(prop, marker, data, size, &used) ||
	    decode_nested(prop, marker, data, size, depth + 1, &used))
		return used == -1 ? -1 : (int)(data - start) + used;

	switch (marker) {
	case AMF_NULL:
	case AMF_UNDEFINED:
	case AMF_UNSUPPORTED:
		prop->type = AMF_NULL;
		return (int)(data - start);
	case AMF_MOVIECLIP:
		RTMP_Log(RTMP_LOGERROR, "AMF_MOVIECLIP reserved!");
		return -1;
	case AMF_REFERENCE:
		RTMP_Log(RTMP_LOGERROR, "AMF_REFERENCE not supported!");
		return -1;
	case AMF_RECORDSET:
		RTMP_Log(RTMP_LOGERROR, "AMF_RECORDSET reserved!");
		return -1;
	case AMF_TYPED_OBJECT:
		RTMP_Log(RTMP_LOGERROR, "AMF_TYPED_OBJECT not supported!");
		return -1;
	case AMF_OBJECT_END:
		return -1;
	default:
		RTMP_Log(RTMP_LOGDEBUG, "%s - unknown datatype 0x%02x, @%p", prop_decode_fn, marker,
			 (const void *)(data - 1));
		return -1;
	}
}

int AMFProp_Decode(AMFObjectProperty *prop, const char *data, int size, int with_name)
{
	return amf0_prop_decode(prop, data, size, with_name, 0);
}

/* ---- look-ups and release ---------------------------------------------- */

/* The array holds the smallest power of two (at least 16) not below count:
 * it doubles when count reaches one. */
int AMF_AddProp(AMFObject *obj, const AMFObjectProperty *prop)
{
	const int32_t n = obj->count;
	if (n >= AMF_MAX_PROPS) {
		RTMP_Log(RTMP_LOGERROR, "%s, more than %d properties in one object", "AMF_AddProp",
			 AMF_MAX_PROPS);
		return 0;
	}
	// The capacity is not stored but follows from count, so the array may grow only here. At count
	// 16 it moves to 32 entries, from 17 to 31 nothing happens, and at 32 it moves to 64.
	if (n == 0 || (n >= 16 && (n & (n - 1)) == 0)) {
		const size_t capacity = n == 0 ? 16 : (size_t)n * 2;
		void *grown = realloc(obj->props, capacity * sizeof(*obj->props));
		if (!grown)
			return 0;
		obj->props = (AMFObjectProperty *)grown;
	}
	obj->props[obj->count++] = *prop;
	return 1;
}

int AMFText_Equals(const AMFText *a, const AMFText *b)
{
	return a->len == b->len && (a->len == 0 || memcmp(a->str, b->str, (size_t)a->len) == 0);
}

// An index of 0 or more decides alone and name is ignored; a negative index searches by name and
// returns the first match. The result is never null. A hit points into obj->props, so a later
// AMF_AddProp may move the array away from under it.
const AMFObjectProperty *AMF_FindProperty(const AMFObject *obj, const AMFText *name, int index)
{
	if (index >= 0) {
		if (index < obj->count)
			return &obj->props[index];
	} else if (name) {
		for (int i = 0; i < obj->count; i++) {
			if (AMFText_Equals(&obj->props[i].name, name))
				return &obj->props[i];
		}
	}
	return &invalid_prop;
}

double AMFProp_GetNumber(const AMFObjectProperty *prop)
{
	return prop->value.number;
}

void AMFProp_GetString(const AMFObjectProperty *prop, AMFText *out)
{
	if (prop->type == AMF_STRING)
		*out = prop->value.text;
	else
		*out = AMFText{nullptr, 0};
}

// Only AMF_OBJECT qualifies; both array types give an empty object. The copy shares its props
// array with the property, so only one of the two may be freed.
void AMFProp_GetObject(const AMFObjectProperty *prop, AMFObject *out)
{
	if (prop->type == AMF_OBJECT)
		*out = prop->value.object;
	else
		*out = AMFObject{0, nullptr};
}

static bool holds_object(uint8_t type)
{
	return type == AMF_OBJECT || type == AMF_ECMA_ARRAY || type == AMF_STRICT_ARRAY;
}

/* Objects nest no deeper than the decoders allow, so this recursion is
 * bounded by AMF_MAX_DEPTH. */
void AMF_FreeObject(AMFObject *obj)
{
	// Nested arrays are freed first because they can be reached only through this one.
	for (int i = 0; i < obj->count; i++) {
		if (holds_object(obj->props[i].type))
			AMF_FreeObject(&obj->props[i].value.object);
	}
	free(obj->props);
	obj->props = nullptr;
	obj->count = 0;
}

void AMFProp_Reset(AMFObjectProperty *prop)
{
	if (holds_object(prop->type))
		AMF_FreeObject(&prop->value.object);
	else
		prop->value.text = AMFText{nullptr, 0};
	prop->type = AMF_INVALID;
}
