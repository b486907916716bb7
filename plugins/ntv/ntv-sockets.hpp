#pragma once

/* The card's widget sockets by nickname, channel and datastream: the names
 * route strings use for crosspoints ("sdi[0][0]", "fb[1][1]"). */

#include <ntv2-api.h>

#include <string>
#include <vector>

namespace ntv
{

struct WidgetInputSocket {
	NTV2InputCrosspointID id;
	int32_t channel;
	const char *name;
	int32_t datastream;

	/* The first row with exactly that nickname, channel and datastream;
	 * false leaves `out` as it was. */
	static bool Find(const std::string &name, int32_t channel, int32_t datastream,
			 WidgetInputSocket &out);
	static std::vector<WidgetInputSocket> Rows();
};

struct WidgetOutputSocket {
	NTV2OutputCrosspointID id;
	int32_t channel;
	const char *name;
	int32_t datastream;

	static bool Find(const std::string &name, int32_t channel, int32_t datastream,
			 WidgetOutputSocket &out);
	static std::vector<WidgetOutputSocket> Rows();
};

} // namespace ntv
