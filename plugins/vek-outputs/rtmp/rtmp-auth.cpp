/* Publisher authentication: servers that refuse the connect command name a
 * scheme and the next step in the error description; the answer is a token
 * appended to app and tcUrl for a new connect. Runs inside HandleInvoke on
 * the thread that drives the session. */

#include "rtmp-internal.h"

#include <mbedtls/base64.h>
#include <mbedtls/md5.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/random.h>

namespace
{

// Turns a server's refusal text into credentials for the next connect, in two rounds.
// PublisherAuth finds the scheme and the step in the text; the first round adds the user name, the
// second parses the server's values into auth_params and adds a hash made from them and the
// password. Both rounds end in append_token, which replaces m_app and m_tcUrl together, so the
// second token extends the query the first one began. m_nAuthFlags keeps the state between calls,
// including whether those two strings are heap copies made here. A result of 1 means a new token
// is in place, 0 that none is.
const char fn[] = "PublisherAuth";
/* Shown in place of the password: the handler receives every level. */
const char password_mask[] = "********";

// Copies by length, since an AMFText need not end in a NUL; a null string of length 0 or a
// negative length gives an empty string.
std::string text(const AMFText &t)
{
	return std::string(t.str ? t.str : "", (size_t)(t.len > 0 ? t.len : 0));
}

uint32_t random_u32()
{
	uint32_t v = 0;
	// A short or interrupted read is repeated until all four bytes are filled.
	while (getrandom(&v, sizeof(v), 0) != (ssize_t)sizeof(v)) {
	}
	return v;
}

void md5(const std::string &in, unsigned char out[16])
{
	mbedtls_md5_ret((const unsigned char *)in.data(), in.size(), out);
}

bool b64(const unsigned char *in, size_t len, std::string *out)
{
	// The encoder also needs room for a closing NUL, which olen leaves out: a 16-byte hash takes
	// 24 characters plus the NUL, a 4-byte number 8 plus the NUL.
	unsigned char buf[64];
	size_t olen = 0;
	if (mbedtls_base64_encode(buf, sizeof(buf), &olen, in, len) != 0) {
		RTMP_Log(RTMP_LOGDEBUG, "%s, error", "b64enc");
		return false;
	}
	out->assign((const char *)buf, olen);
	return true;
}

std::string hex(const unsigned char *in, size_t len)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < len; i++) {
		s += digits[in[i] >> 4];
		s += digits[in[i] & 0xf];
	}
	return s;
}

/* The value of a "name=value" parameter in "?reason=needauth&a=b&c=d". */
struct auth_params {
	std::string user, salt, opaque, challenge, nonce;
	// These tell a parameter that is absent from one sent with an empty value; adobe_response
	// chooses by has_opaque, not by the text.
	bool has_opaque = false, has_challenge = false;

	explicit auth_params(const std::string &from)
	{
		size_t pos = 0;
		// The last parameter sets amp to the size, so pos becomes size + 1 and the loop ends. With
		// "?reason=needauth&user=bob" the first name is "?reason", which matches nothing, and the
		// second sets user. A repeated name keeps its last value.
		while (pos <= from.size()) {
			size_t amp = from.find('&', pos);
			if (amp == std::string::npos)
				amp = from.size();
			const std::string param = from.substr(pos, amp - pos);
			// Splits at the first '=' only, so base64 padding stays in the value: "salt=ab=="
			// gives "ab==".
			const size_t eq = param.find('=');
			const std::string name = param.substr(0, eq);
			const std::string value =
			    eq == std::string::npos ? "" : param.substr(eq + 1);
			RTMP_Log(RTMP_LOGDEBUG, "%s, %s = %s", fn, name.c_str(), value.c_str());
			if (name == "user")
				user = value;
			else if (name == "salt")
				salt = value;
			else if (name == "opaque")
				opaque = value, has_opaque = true;
			else if (name == "challenge")
				challenge = value, has_challenge = true;
			else if (name == "nonce")
				nonce = value;
			pos = amp + 1;
		}
	}
};

// Returns 0 like a description without a known scheme, but RTMP_PUB_CLEAN marks that the exchange
// has ended.
int give_up(RTMPSession *r)
{
	r->m_nAuthFlags |= RTMP_PUB_CLEAN;
	return 0;
}

bool append_text(AMFText *t, const std::string &token, bool owned)
{
	const std::string joined = text(*t) + token;
	char *copy = (char *)malloc(joined.size() + 1);
	if (!copy)
		return false;
	memcpy(copy, joined.c_str(), joined.size() + 1);
	if (owned)
		free((void *)t->str);
	t->str = copy;
	t->len = (int32_t)joined.size();
	return true;
}

// Builds both new strings before touching the session, so a failed allocation leaves m_app and
// m_tcUrl as they were.
int append_token(RTMPSession *r, const std::string &token)
{
	const bool owned = (r->m_nAuthFlags & RTMP_PUB_ALLOC) != 0;
	AMFText app = r->m_app, tc_url = r->m_tcUrl;
	if (!append_text(&app, token, false) || !append_text(&tc_url, token, false)) {
		// The pointers differ only if the first copy succeeded and the second failed; that copy is
		// then the one to free.
		if (app.str != r->m_app.str)
			free((void *)app.str);
		return give_up(r);
	}
	// Without RTMP_PUB_ALLOC the old strings were not allocated here and must not be freed. From
	// the first token on they are, and the second round frees them.
	if (owned) {
		free((void *)r->m_app.str);
		free((void *)r->m_tcUrl.str);
	}
	r->m_app = app;
	r->m_tcUrl = tc_url;
	r->m_nAuthFlags |= RTMP_PUB_ALLOC;

	const AMFText &playpath =
	    r->m_streams[r->m_nCurStream < RTMP_MAX_STREAMS ? r->m_nCurStream : 0].playpath;
	RTMP_Log(RTMP_LOGDEBUG, "%s, new app: %.*s tcUrl: %.*s playpath: %s", fn, r->m_app.len,
		 r->m_app.str, r->m_tcUrl.len, r->m_tcUrl.str, playpath.str ? playpath.str : "");
	return 1;
}

/* First step of both schemes: the user name. */
int send_user(RTMPSession *r, const char *authmod)
{
	// The scheme is already in app, so an earlier connect carried the user name and the server
	// still asks for it. Stopping here keeps the same token from being appended again and again.
	if (text(r->m_app).find(authmod) != std::string::npos) {
		RTMP_Log(RTMP_LOGERROR, "%s, wrong pubUser & pubPasswd for publisher auth", fn);
		return give_up(r);
	}
	if (!r->m_pubUser.len || !r->m_pubPasswd.len) {
		RTMP_Log(RTMP_LOGERROR, "%s, need to set pubUser & pubPasswd for publisher auth",
			 fn);
		return give_up(r);
	}
	char token[512];
	snprintf(token, sizeof(token), "?%s&user=%.*s", authmod, r->m_pubUser.len,
		 r->m_pubUser.str);
	RTMP_Log(RTMP_LOGDEBUG, "%s, pubToken1: %s", fn, token);
	r->m_nAuthFlags |= RTMP_PUB_NAME;
	return append_token(r, token);
}

int unknown_mode(RTMPSession *r, const std::string &description)
{
	if (description.find("?reason=nosuchuser") != std::string::npos)
		RTMP_Log(RTMP_LOGERROR, "%s, Authentication failed: no such user", fn);
	else
		RTMP_Log(RTMP_LOGERROR, "%s, Authentication failed: unknown auth mode: %s", fn,
			 description.c_str());
	return give_up(r);
}

int adobe_response(RTMPSession *r, const auth_params &p)
{
	const std::string password = text(r->m_pubPasswd);
	unsigned char hash[16];

	// The hash buffer is used for both digests, so the first is encoded into b64hash1 before the
	// second overwrites it.
	md5(p.user + p.salt + password, hash);
	RTMP_Log(RTMP_LOGDEBUG, "%s, md5(%s%s%s) =>", fn, p.user.c_str(), p.salt.c_str(),
		 password_mask);
	RTMP_LogHexString(RTMP_LOGDEBUG, hash, sizeof(hash));
	std::string b64hash1;
	if (!b64(hash, sizeof(hash), &b64hash1))
		return give_up(r);
	RTMP_Log(RTMP_LOGDEBUG, "%s, b64(md5_1) = %s", fn, b64hash1.c_str());

	// A new client challenge for each answer; it goes into the second hash and, as challenge2,
	// into the token, so the server can compute the same hash.
	const uint32_t rnd = random_u32();
	unsigned char rnd_bytes[4];
	memcpy(rnd_bytes, &rnd, sizeof(rnd_bytes)); /* memory order */
	std::string challenge2;
	if (!b64(rnd_bytes, sizeof(rnd_bytes), &challenge2))
		return give_up(r);
	RTMP_Log(RTMP_LOGDEBUG, "%s, b64(%d) = %s", fn, (int)rnd, challenge2.c_str());

	// The opaque value takes precedence over the server's challenge; if neither was sent, the
	// middle part is empty.
	const std::string &middle = p.has_opaque ? p.opaque : p.challenge;
	md5(b64hash1 + middle + challenge2, hash);
	RTMP_Log(RTMP_LOGDEBUG, "%s, md5(%s%s%s) =>", fn, b64hash1.c_str(), middle.c_str(),
		 challenge2.c_str());
	RTMP_LogHexString(RTMP_LOGDEBUG, hash, sizeof(hash));
	std::string response;
	if (!b64(hash, sizeof(hash), &response))
		return give_up(r);
	RTMP_Log(RTMP_LOGDEBUG, "%s, b64(md5_2) = %s", fn, response.c_str());

	// Starts with '&' because send_user's token already opened the query with '?'. The opaque
	// parameter is sent even when it is empty.
	const std::string token = "&challenge=" + challenge2 + "&response=" + response +
				  "&opaque=" + (p.has_opaque ? p.opaque : "");
	RTMP_Log(RTMP_LOGDEBUG, "%s, pubToken2: %s", fn, token.c_str());
	// Set before append_token, so after a failed allocation these flags stand beside
	// RTMP_PUB_CLEAN.
	r->m_nAuthFlags |= RTMP_PUB_RESP | RTMP_PUB_CLATE;
	return append_token(r, token);
}

// Follows the HTTP Digest calculation with qop "auth": one hash over user, realm and password, one
// over method and path, and a third that joins both with the nonces and the count.
int llnw_response(RTMPSession *r, const auth_params &p)
{
	static const char realm[] = "live";
	static const char method[] = "publish";
	static const char qop[] = "auth";
	static const char default_instance[] = "/_definst_";
	char nc[9], cnonce[9];
	// The request count is fixed at 1, written as "00000001"; the arrays of 9 hold eight hex
	// digits and the NUL.
	snprintf(nc, sizeof(nc), "%08x", 1);
	snprintf(cnonce, sizeof(cnonce), "%08x", random_u32());

	const std::string password = text(r->m_pubPasswd);
	unsigned char hash[16];

	md5(p.user + ":" + realm + ":" + password, hash);
	RTMP_Log(RTMP_LOGDEBUG, "%s, md5(%s:%s:%s) =>", fn, p.user.c_str(), realm, password_mask);
	RTMP_LogHexString(RTMP_LOGDEBUG, hash, sizeof(hash));
	const std::string ha1 = hex(hash, sizeof(hash));

	std::string app = text(r->m_app);
	// Drops the query send_user appended, as the hash covers the bare path. For example
	// "live?authmod=llnw&user=bob" becomes "live", then "live/_definst_", and
	// "publish:/live/_definst_" is hashed; "live/one" keeps its own instance. Without a '?' the
	// whole name stays.
	app = app.substr(0, app.find('?'));
	if (app.find('/') == std::string::npos)
		app += default_instance;
	md5(std::string(method) + ":/" + app, hash);
	RTMP_Log(RTMP_LOGDEBUG, "%s, md5(%s:/%.*s) =>", fn, method, (int)app.size(), app.c_str());
	RTMP_LogHexString(RTMP_LOGDEBUG, hash, sizeof(hash));
	const std::string ha2 = hex(hash, sizeof(hash));

	md5(ha1 + ":" + p.nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2, hash);
	RTMP_Log(RTMP_LOGDEBUG, "%s, md5(%s:%s:%s:%s:%s:%s) =>", fn, ha1.c_str(), p.nonce.c_str(),
		 nc, cnonce, qop, ha2.c_str());
	RTMP_LogHexString(RTMP_LOGDEBUG, hash, sizeof(hash));
	const std::string response = hex(hash, sizeof(hash));

	const std::string token =
	    "&nonce=" + p.nonce + "&cnonce=" + cnonce + "&nc=" + nc + "&response=" + response;
	RTMP_Log(RTMP_LOGDEBUG, "%s, pubToken2: %s", fn, token.c_str());
	r->m_nAuthFlags |= RTMP_PUB_RESP | RTMP_PUB_CLATE;
	return append_token(r, token);
}

} // namespace

// Returns 1 when app and tcUrl carry a new token for another connect, else 0. The steps are tested
// in order: user name wanted, challenge to answer, then the refusals that end the exchange.
int PublisherAuth(RTMPSession *r, const AMFText *description)
{
	const std::string d = text(*description);
	const bool adobe = d.find("authmod=adobe") != std::string::npos;
	// If a description names both schemes, adobe wins, so exactly one of the two is true below.
	const bool llnw = !adobe && d.find("authmod=llnw") != std::string::npos;
	if (!adobe && !llnw)
		return 0;

	if (d.find("code=403 need auth") != std::string::npos)
		return send_user(r, adobe ? "authmod=adobe" : "authmod=llnw");

	const size_t needauth = d.find("?reason=needauth");
	if (needauth != std::string::npos) {
		// Parsing starts at "?reason=needauth", so text in front of it cannot supply a user, salt
		// or nonce.
		const auth_params params(d.substr(needauth));
		return adobe ? adobe_response(r, params) : llnw_response(r, params);
	}

	if (adobe && d.find("?reason=authfailed") != std::string::npos) {
		RTMP_Log(RTMP_LOGERROR, "%s, Authentication failed: wrong password", fn);
		return give_up(r);
	}
	if (llnw && d.find("?reason=authfail") != std::string::npos) {
		RTMP_Log(RTMP_LOGERROR, "%s, Authentication failed", fn);
		return give_up(r);
	}
	// A known scheme with none of the steps above, such as "?reason=nosuchuser", ends here.
	return unknown_mode(r, d);
}
