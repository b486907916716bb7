/* Commands and data from the server until their handlers are built: the
 * body is decoded and dumped, nothing is acted on. */

#include "rtmp-internal.h"

static bool decode_and_dump(const char *fn, const char *body, unsigned int size)
{
	AMFObject obj = {0, nullptr};
	if (!body || AMF_DecodeObject(&obj, body, (int)size, 0) < 0) {
		RTMP_Log(RTMP_LOGERROR, "%s, error decoding packet", fn);
		AMF_FreeObject(&obj);
		return false;
	}
	AMF_DumpObject(&obj);
	AMF_FreeObject(&obj);
	return true;
}

int HandleInvoke(RTMPSession *r, const char *body, unsigned int size)
{
	decode_and_dump("HandleInvoke", body, size);
	return 0;
}

bool HandleMetadata(RTMPSession *r, const char *body, unsigned int size)
{
	decode_and_dump("HandleMetadata", body, size);
	return false;
}
