/* Server URLs and stream keys. The URL text is not copied: host and app
 * point into it, so it must outlive the session. */

#include "rtmp-internal.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace
{

// One URL scheme and the RTMP_FEATURE_ bits it stands for.
struct scheme {
	const char *name;
	int protocol;
};

const scheme schemes[] = {
    {"rtmp", 0},
    {"rtmpt", RTMP_FEATURE_HTTP},
    {"rtmpe", RTMP_FEATURE_ENC},
    {"rtmpte", RTMP_FEATURE_HTTP | RTMP_FEATURE_ENC},
    {"rtmps", RTMP_FEATURE_SSL},
    {"rtmpts", RTMP_FEATURE_HTTP | RTMP_FEATURE_SSL},
    {"rtmfp", RTMP_FEATURE_MFP},
};

// Looks no further than len bytes, because the texts searched here are slices without a terminator
// of their own.
const char *find_in(const char *text, size_t len, char c)
{
	return (const char *)memchr(text, c, len);
}

// The digit's value from 0 to 15, or -1 for any other character, which lets the caller leave a
// malformed escape as it is.
int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

} // namespace

// The outputs are cleared first, so after an early return they hold nulls and zeros. A port of 0
// means that the URL gave none or an invalid one; RTMP_ApplyURL then picks the default.
bool RTMP_SplitURL(const char *url, int *protocol, AMFText *host, unsigned int *port, AMFText *app)
{
	RTMP_Log(RTMP_LOGDEBUG, "Parsing...");
	*protocol = 0;
	*port = 0;
	*host = AMFText{nullptr, 0};
	*app = AMFText{nullptr, 0};

	const char *sep = strstr(url, "://");
	if (!sep) {
		RTMP_Log(RTMP_LOGERROR, "RTMP URL: No :// in url!");
		return false;
	}

	const size_t scheme_len = (size_t)(sep - url);
	bool known = false;
	for (const scheme &s : schemes) {
		// The lengths are compared first, as the prefix comparison alone would let "rtmp" match
		// "rtmps".
		if (strlen(s.name) == scheme_len && strncasecmp(url, s.name, scheme_len) == 0) {
			*protocol = s.protocol;
			known = true;
			RTMP_Log(RTMP_LOGDEBUG, "Parsed protocol: %d", *protocol);
			break;
		}
	}
	// An unknown scheme is not an error: protocol stays 0, the same as plain rtmp.
	if (!known)
		RTMP_Log(RTMP_LOGWARNING, "Unknown protocol!\n");

	const char *start = sep + 3;
	if (!*start) {
		RTMP_Log(RTMP_LOGWARNING, "No hostname in URL!");
		return false;
	}

	const char *slash = strchr(start, '/');
	const char *colon_from = start;
	if (slash) {
		/* The colons of an IPv6 literal are not the port's. */
		const char *bracket = find_in(start, (size_t)(slash - start), ']');
		if (bracket)
			colon_from = bracket;
	}
	const char *colon = strchr(colon_from, ':');
	// A colon behind the first slash belongs to the application or its parameters, not to the
	// port.
	if (colon && slash && colon > slash)
		colon = nullptr;
	const char *host_end = colon ? colon : slash ? slash : start + strlen(start);

	const size_t host_len = (size_t)(host_end - start);
	if (host_len > 255) {
		RTMP_Log(RTMP_LOGWARNING, "Hostname exceeds 255 characters!");
	} else {
		host->str = start;
		host->len = (int32_t)host_len;
		RTMP_Log(RTMP_LOGDEBUG, "Parsed host    : %.*s", host->len, host->str);
	}

	if (colon) {
		// strtoul stops at the first character that is no digit, so the slash after the port needs
		// no handling.
		unsigned long p = strtoul(colon + 1, nullptr, 10);
		if (p < 65536)
			*port = (unsigned int)p;
		else
			RTMP_Log(RTMP_LOGWARNING, "Invalid port number!");
	}

	if (!slash) {
		RTMP_Log(RTMP_LOGWARNING, "No application or playpath in URL!");
		return true;
	}

	size_t app_len = strlen(slash + 1);
	// slash[app_len] is the last character of the application, since its text begins at slash + 1.
	// For "/live/" app_len is 5 and slash[5] is the closing slash, which leaves "live" with length
	// 4.
	if (app_len && slash[app_len] == '/')
		app_len--;
	app->str = slash + 1;
	app->len = (int32_t)app_len;
	RTMP_Log(RTMP_LOGDEBUG, "Parsed app     : %.*s", app->len, app->str);
	return true;
}

bool RTMP_ApplyURL(RTMPSession *r, const char *url)
{
	int protocol;
	unsigned int port;
	if (!RTMP_SplitURL(url, &protocol, &r->m_hostname, &port, &r->m_app))
		return false;

	// This replaces all protocol bits, RTMP_FEATURE_WRITE included, so a bit to be kept must be
	// set after this call.
	r->m_nProtocol = protocol;
	r->m_nPort = (uint16_t)port;

	if (!r->m_tcUrl.len) {
		r->m_tcUrl.str = url;
		r->m_tcUrl.len = r->m_app.len ? (int32_t)(r->m_app.str + r->m_app.len - url)
					      : (int32_t)strlen(url);
	}

	if (!r->m_nPort) {
		// SSL is tested before HTTP because rtmpts carries both bits and belongs on 443.
		if (r->m_nProtocol & RTMP_FEATURE_SSL)
			r->m_nPort = 443;
		else if (r->m_nProtocol & RTMP_FEATURE_HTTP)
			r->m_nPort = 80;
		else
			r->m_nPort = 1935;
	}
	return true;
}

// Turns a stream key into the play path sent to the server. The result is a malloc'd,
// NUL-terminated copy that passes to the caller; for an empty key or without memory it stays null.
void RTMP_ParseStreamKey(const AMFText *key, AMFText *playpath)
{
	*playpath = AMFText{nullptr, 0};
	if (!key->str || key->len <= 0)
		return;

	const char *text = key->str;
	size_t len = (size_t)key->len;
	bool from_slist = false;

	if (text[0] == '?') {
		const std::string whole(text, len);
		const size_t at = whole.find("slist=");
		if (at != std::string::npos) {
			// 6 is the length of "slist=". The value ends at the next '&' or at the end of the
			// key.
			text += at + 6;
			len -= at + 6;
			const char *amp = find_in(text, len, '&');
			if (amp)
				len = (size_t)(amp - text);
			from_slist = true;
		}
	}

	const char *ext = nullptr;
	const char *prefix = nullptr;
	if (len >= 4) {
		// The extension sits in front of the parameters if there are any. In "clip.mp4?x=1" the
		// '?' is at 8, so ext points at offset 4 and the result is "mp4:clip?x=1".
		const char *q = find_in(text, len, '?');
		if (!q)
			ext = text + len - 4;
		else if (q - text >= 4)
			ext = q - 4;

		if (ext && (!strncmp(ext, ".f4v", 4) || !strncmp(ext, ".mp4", 4)))
			prefix = "mp4:";
		else if (ext && !strncmp(ext, ".mp3", 4))
			prefix = "mp3:";
		else if (!(ext && !strncmp(ext, ".flv", 4) && !from_slist))
			ext = nullptr;

		// A key that already has its prefix keeps its extension too: "mp4:clip.mp4" goes out
		// unchanged.
		if (prefix && len >= 4 && !strncmp(text, prefix, 4)) {
			prefix = nullptr;
			ext = nullptr;
		}
	}

	std::string out;
	out.reserve(len + 4);
	if (prefix)
		out += prefix;
	for (size_t i = 0; i < len; i++) {
		// Skips the four characters of the extension: three here and one by the loop.
		if (ext && text + i == ext) {
			i += 3;
			continue;
		}
		int hi, lo;
		// An escape is decoded only if both digits lie within the text: "%41" becomes 'A' (4 * 16
		// + 1 = 65), while "%4" at the end stays as it is.
		if (text[i] == '%' && i + 2 < len && (hi = hex_value(text[i + 1])) >= 0 &&
		    (lo = hex_value(text[i + 2])) >= 0) {
			out += (char)(hi * 16 + lo);
			i += 2;
			continue;
		}
		out += text[i];
	}

	char *copy = (char *)malloc(out.size() + 1);
	if (!copy)
		return;
	memcpy(copy, out.c_str(), out.size() + 1);
	playpath->str = copy;
	playpath->len = (int32_t)out.size();
}
