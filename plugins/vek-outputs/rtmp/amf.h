#pragma once

/* AMF0 values (and the AMF3 subset a server may send) as the RTMP library
 * and the FLV muxer exchange them. Decoded texts point into the buffer they
 * were decoded from, so that buffer must outlive the decoded object. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A counted text, not NUL-terminated in general; length 0 means "not set". */
typedef struct AMFText {
	const char *str;
	int32_t len;
} AMFText;

#define AMF_TEXT(s)                                                                                \
	{                                                                                          \
		(s), (int32_t)(sizeof(s) - 1)                                                      \
	}

typedef enum AMFDataType {
	AMF_NUMBER = 0,
	AMF_BOOLEAN,
	AMF_STRING,
	AMF_OBJECT,
	AMF_MOVIECLIP,
	AMF_NULL,
	AMF_UNDEFINED,
	AMF_REFERENCE,
	AMF_ECMA_ARRAY,
	AMF_OBJECT_END,
	AMF_STRICT_ARRAY,
	AMF_DATE,
	AMF_LONG_STRING,
	AMF_UNSUPPORTED,
	AMF_RECORDSET,
	AMF_XML_DOC,
	AMF_TYPED_OBJECT,
	AMF_AVMPLUS,
	AMF_INVALID = 0xff
} AMFDataType;

typedef enum AMF3DataType {
	AMF3_UNDEFINED = 0,
	AMF3_NULL,
	AMF3_FALSE,
	AMF3_TRUE,
	AMF3_INTEGER,
	AMF3_DOUBLE,
	AMF3_STRING,
	AMF3_XML_DOC,
	AMF3_DATE,
	AMF3_ARRAY,
	AMF3_OBJECT,
	AMF3_XML,
	AMF3_BYTE_ARRAY
} AMF3DataType;

struct AMFObjectProperty;

typedef struct AMFObject {
	int32_t count;
	struct AMFObjectProperty *props;
} AMFObject;

typedef struct AMFObjectProperty {
	AMFText name;
	uint8_t type; /* AMFDataType */
	union {
		double number;
		AMFText text;
		AMFObject object;
	} value;
	int16_t utc_offset;
} AMFObjectProperty;

/* Encoders: cursor and end of the caller's buffer in, new cursor out, or
 * null when the value does not fit (nothing written, except the name of a
 * named value whose value part did not fit). */
char *AMF_PutInt16(char *out, char *end, unsigned short v);
char *AMF_PutInt24(char *out, char *end, unsigned int v);
char *AMF_PutInt32(char *out, char *end, unsigned int v);
char *AMF_PutString(char *out, char *end, const AMFText *s);
char *AMF_PutNumber(char *out, char *end, double v);
char *AMF_PutBoolean(char *out, char *end, int v);
char *AMF_PutNamedString(char *out, char *end, const AMFText *name, const AMFText *value);
char *AMF_PutNamedNumber(char *out, char *end, const AMFText *name, double value);
char *AMF_PutNamedBoolean(char *out, char *end, const AMFText *name, int value);

char *AMF_Encode(const AMFObject *obj, char *out, char *end);
char *AMFProp_Encode(const AMFObjectProperty *prop, char *out, char *end);

/* Raw big-endian readers: the caller has checked that the bytes exist. */
unsigned short AMF_GetInt16(const char *data);
unsigned int AMF_GetInt24(const char *data);
unsigned int AMF_GetInt32(const char *data);
double AMF_GetNumber(const char *data);
/* A 16-bit length and the bytes; the caller has checked 2 + length bytes. */
void AMF_GetString(const char *data, AMFText *out);

/* Decoders return the bytes consumed or -1. Nested values are limited to
 * AMF_MAX_DEPTH levels. A failed decode leaves a partly filled object that
 * the caller frees with AMF_FreeObject. */
#define AMF_MAX_DEPTH 64
/* Properties of one object or array: more fail the decode. */
#define AMF_MAX_PROPS 4096
int AMFProp_Decode(AMFObjectProperty *prop, const char *data, int size, int with_name);
int AMF_DecodeObject(AMFObject *obj, const char *data, int size, int with_names);
int AMF3Prop_Decode(AMFObjectProperty *prop, const char *data, int size, int with_name);
int AMF3_Decode(AMFObject *obj, const char *data, int size, int expect_marker);
/* -1 when the value or the text runs past the data. */
int AMF3ReadU29(const char *data, int size, int32_t *value);
int AMF3ReadString(const char *data, int size, AMFText *out);

/* Copies the property in; false when memory ran out. */
int AMF_AddProp(AMFObject *obj, const AMFObjectProperty *prop);
const AMFObjectProperty *AMF_FindProperty(const AMFObject *obj, const AMFText *name, int index);
double AMFProp_GetNumber(const AMFObjectProperty *prop);
void AMFProp_GetString(const AMFObjectProperty *prop, AMFText *out);
void AMFProp_GetObject(const AMFObjectProperty *prop, AMFObject *out);
int AMFText_Equals(const AMFText *a, const AMFText *b);

void AMF_FreeObject(AMFObject *obj);
void AMFProp_Reset(AMFObjectProperty *prop);

/* Debug dump and info listing through the library log. */
void AMF_DumpObject(const AMFObject *obj);
void AMFProp_Dump(const AMFObjectProperty *prop);
void AMF_LogObject(const AMFObject *obj);

#ifdef __cplusplus
}
#endif
