/* The AMF decoders over a server's bytes: AMF0 values as a command body,
 * and an AMF3 object; what decodes is dumped and encoded again. */

#include "amf.h"
#include "rtmp-log.h"

#include <climits>
#include <cstddef>
#include <cstdint>

static void quiet(int, const char *, va_list) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	RTMP_LogSetHandler(quiet);
	RTMP_LogSetThreshold(RTMP_LOGALL);
	if (size > INT_MAX)
		return 0;

	AMFObject obj;
	AMF_DecodeObject(&obj, (const char *)data, (int)size, 0);
	AMF_DumpObject(&obj);
	AMF_LogObject(&obj);
	static char out[1 << 16];
	char *p = out;
	for (int i = 0; i < obj.count && p; i++)
		p = AMFProp_Encode(&obj.props[i], p, out + sizeof(out));
	AMF_FreeObject(&obj);

	AMF3_Decode(&obj, (const char *)data, (int)size, 1);
	AMF_FreeObject(&obj);
	return 0;
}
