/* The two log dumps of decoded values. Decoded objects nest no deeper than
 * AMF_MAX_DEPTH, which bounds the recursion here. */

#include "amf.h"
#include "rtmp-log.h"

#include <cstdio>

// A text of length 0 may carry a null pointer, as AMF_GetString leaves it, and printf's %s needs a
// real string even when the precision is 0.
static const char *text_or_empty(const AMFText &t)
{
	return t.str ? t.str : "";
}

void AMF_DumpObject(const AMFObject *obj)
{
	RTMP_Log(RTMP_LOGDEBUG, "(object begin)");
	for (int i = 0; i < obj->count; i++)
		AMFProp_Dump(&obj->props[i]);
	RTMP_Log(RTMP_LOGDEBUG, "(object end)");
}

// Containers log one header line and hand their properties to AMF_DumpObject, which calls back
// here for each one; other types are formatted into a single line.
void AMFProp_Dump(const AMFObjectProperty *prop)
{
	if (prop->type == AMF_INVALID) {
		RTMP_Log(RTMP_LOGDEBUG, "Property: INVALID");
		return;
	}
	if (prop->type == AMF_NULL) {
		RTMP_Log(RTMP_LOGDEBUG, "Property: NULL");
		return;
	}

	// Six characters of label, at most 18 of name, the comma, the space and the terminator make 27
	// bytes, so the precision cap keeps long names inside the buffer. Shorter names are padded on
	// the left to 18.
	char name[40];
	if (prop->name.len)
		snprintf(name, sizeof(name), "Name: %18.*s, ",
			 prop->name.len > 18 ? 18 : (int)prop->name.len, text_or_empty(prop->name));
	else
		snprintf(name, sizeof(name), "Name: %18s, ", "no-name.");

	switch (prop->type) {
	case AMF_OBJECT:
		RTMP_Log(RTMP_LOGDEBUG, "Property: <%sOBJECT>", name);
		AMF_DumpObject(&prop->value.object);
		return;
	case AMF_ECMA_ARRAY:
		RTMP_Log(RTMP_LOGDEBUG, "Property: <%sECMA_ARRAY>", name);
		AMF_DumpObject(&prop->value.object);
		return;
	case AMF_STRICT_ARRAY:
		RTMP_Log(RTMP_LOGDEBUG, "Property: <%sSTRICT_ARRAY>", name);
		AMF_DumpObject(&prop->value.object);
		return;
	default:
		break;
	}

	// snprintf cuts what does not fit: the "STRING:\t" label takes 8 characters, which leaves 247
	// for the text.
	char value[256];
	switch (prop->type) {
	case AMF_NUMBER:
		snprintf(value, sizeof(value), "NUMBER:\t%.2f", prop->value.number);
		break;
	case AMF_BOOLEAN:
		snprintf(value, sizeof(value), "BOOLEAN:\t%s",
			 prop->value.number != 0.0 ? "TRUE" : "FALSE");
		break;
	case AMF_STRING:
		snprintf(value, sizeof(value), "STRING:\t%.*s", (int)prop->value.text.len,
			 text_or_empty(prop->value.text));
		break;
	case AMF_DATE:
		snprintf(value, sizeof(value), "DATE:\ttimestamp: %.2f, UTC offset: %d",
			 prop->value.number, prop->utc_offset);
		break;
	default:
		snprintf(value, sizeof(value), "INVALID TYPE 0x%02x", prop->type);
		break;
	}
	RTMP_Log(RTMP_LOGDEBUG, "Property: <%s%s>", name, value);
}

// Only named properties are listed, so the elements of a decoded strict array, which have no
// names, are passed over and just the array's own heading appears.
void AMF_LogObject(const AMFObject *obj)
{
	for (int i = 0; i < obj->count; i++) {
		const AMFObjectProperty *prop = &obj->props[i];
		if (!prop->name.len)
			continue;

		char value[256];
		switch (prop->type) {
		case AMF_OBJECT:
		case AMF_ECMA_ARRAY:
		case AMF_STRICT_ARRAY:
			RTMP_Log(RTMP_LOGINFO, "%.*s:", (int)prop->name.len,
				 text_or_empty(prop->name));
			AMF_LogObject(&prop->value.object);
			continue;
		case AMF_NUMBER:
			snprintf(value, sizeof(value), "%.2f", prop->value.number);
			break;
		case AMF_BOOLEAN:
			snprintf(value, sizeof(value), "%s",
				 prop->value.number != 0.0 ? "TRUE" : "FALSE");
			break;
		case AMF_STRING: {
			// One trailing newline is dropped, as it would break up the log entry: "ok\n" has
			// length 3 and prints 2 characters. The length is tested first because an empty text
			// may have no pointer.
			int len = prop->value.text.len;
			if (len && prop->value.text.str[len - 1] == '\n')
				len--;
			snprintf(value, sizeof(value), "%.*s", len,
				 text_or_empty(prop->value.text));
			break;
		}
		case AMF_DATE:
			snprintf(value, sizeof(value), "timestamp:%.2f", prop->value.number);
			break;
		default:
			snprintf(value, sizeof(value), "INVALID TYPE 0x%02x", prop->type);
			break;
		}
		RTMP_Log(RTMP_LOGINFO, "  %-22.*s%s", (int)prop->name.len,
			 text_or_empty(prop->name), value);
	}
}
