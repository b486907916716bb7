/* The query of an SRT URL: "key=value" pairs after "?", joined by "&". */

#include "mpegts-transport.h"

extern "C" {
#include <libavutil/parseutils.h>
}

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

/* Values hold up to 1023 characters; longer ones are cut there. */
struct query {
	// Points into the caller's URL at the "?", not a copy, so the URL must outlive the query.
	const char *text;
	char value[1024];

	// The first pair with this key wins, and "+" in a value becomes a space. The buffer is shared
	// by all look-ups and means something only after a true result.
	bool find(const char *key) { return av_find_info_tag(value, sizeof(value), key, text); }

	// A missing key leaves the default in place. A value without digits reads as 0, so "maxbw="
	// sets 0 rather than unset.
	template <typename T> void integer(const char *key, T &out, int base = 10)
	{
		if (find(key))
			out = static_cast<T>(strtoll(value, nullptr, base));
	}

	// The flag tells an empty value that was given from a key that is absent.
	void string(const char *key, std::string &out, bool &given)
	{
		if (find(key)) {
			out = value;
			given = true;
		}
	}
};

} // namespace

int srt_parse_options(const char *uri, srt_options &o)
{
	const char *p = uri ? strchr(uri, '?') : nullptr;
	if (!p)
		return 0;
	query q{p, {}};
	q.integer("maxbw", o.maxbw);
	q.integer("pbkeylen", o.pbkeylen);
	q.string("passphrase", o.passphrase, o.has_passphrase);
	q.integer("enforced_encryption", o.enforced_encryption);
	q.integer("kmrefreshrate", o.kmrefreshrate);
	q.integer("kmpreannounce", o.kmpreannounce);
	q.integer("snddropdelay", o.snddropdelay);
	q.integer("mss", o.mss);
	q.integer("ffs", o.ffs);
	q.integer("ipttl", o.ipttl);
	q.integer("iptos", o.iptos);
	q.integer("inputbw", o.inputbw);
	q.integer("oheadbw", o.oheadbw);
	/* the later of the two names wins */
	q.integer("latency", o.latency);
	// The order of these calls decides, not the order in the URL: "tsbpddelay=50000&latency=20000"
	// still gives 50000.
	q.integer("tsbpddelay", o.latency);
	q.integer("rcvlatency", o.rcvlatency);
	q.integer("peerlatency", o.peerlatency);
	q.integer("tlpktdrop", o.tlpktdrop);
	q.integer("nakreport", o.nakreport);
	// Kept in the unit libsrt takes, milliseconds, whereas the latencies above are microseconds
	// and get divided by 1000 when applied.
	q.integer("connect_timeout", o.connect_timeout);
	q.integer("payload_size", o.payload_size);
	q.integer("pkt_size", o.payload_size);
	if (q.find("mode")) {
		if (!strcmp(q.value, "caller"))
			o.mode = srt_options::caller;
		else if (!strcmp(q.value, "listener"))
			o.mode = srt_options::listener;
		else if (!strcmp(q.value, "rendezvous"))
			o.mode = srt_options::rendezvous;
		else
			return -EINVAL;
	}
	q.integer("sndbuf", o.sndbuf);
	q.integer("rcvbuf", o.rcvbuf);
	q.integer("lossmaxttl", o.lossmaxttl);
	// Base 0 accepts hexadecimal, so "0x010300" reads as 66304; a leading plain 0 means octal.
	q.integer("minversion", o.minversion, 0);
	q.string("streamid", o.streamid, o.has_streamid);
	q.string("smoother", o.smoother, o.has_smoother);
	q.integer("messageapi", o.messageapi);
	if (q.find("transtype")) {
		if (!strcmp(q.value, "live"))
			o.transtype = 0;
		else if (!strcmp(q.value, "file"))
			o.transtype = 1;
		else
			return -EINVAL;
	}
	q.integer("linger", o.linger);
	// Microseconds: 5000000 is five seconds. It bounds both the connect wait and each write, while
	// listen_timeout bounds the wait for a caller.
	q.integer("timeout", o.timeout);
	q.integer("listen_timeout", o.listen_timeout);
	return 0;
}
