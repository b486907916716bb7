#include "ffmpeg-secrets.h"

#include <cctype>
#include <cstring>
#include <strings.h>

static const char mask[] = "********";

/* A secret's value runs to the next parameter: SRT stream ids begin with
 * "#!::" and passphrases may hold '#', so a fragment mark does not end it. */
static bool ends_value(char c)
{
	return c == '&' || c == '"' || c == '\'' || isspace((unsigned char)c);
}

static bool ends_url(char c)
{
	return c == '"' || c == '\'' || isspace((unsigned char)c);
}

static void mask_key(std::string &text, const std::string &key)
{
	if (key.empty())
		return;
	for (size_t at = 0; (at = text.find(key, at)) != std::string::npos;) {
		text.replace(at, key.size(), mask);
		at += sizeof(mask) - 1;
	}
}

/* user:password@ in the authority of every URL. */
static void mask_url_passwords(std::string &text)
{
	for (size_t at = 0; (at = text.find("://", at)) != std::string::npos;) {
		const size_t start = at + 3;
		size_t end = start;
		while (end < text.size() && text[end] != '/' && text[end] != '?' &&
		       text[end] != '#' && !ends_url(text[end]))
			end++;
		const size_t amp = text.rfind('@', end == 0 ? 0 : end - 1);
		if (amp != std::string::npos && amp >= start && amp < end) {
			const size_t colon = text.find(':', start);
			if (colon != std::string::npos && colon < amp) {
				text.replace(colon + 1, amp - colon - 1, mask);
				end = colon + 1 + (sizeof(mask) - 1) + 1;
			}
		}
		at = end;
	}
}

/* Values of SRT's passphrase= and streamid= (ingests carry the stream key in
 * the stream id), RIST's secret= and its SRP username= and password=, at the
 * start of a parameter. */
static void mask_named_values(std::string &text)
{
	static const char *const names[] = {"passphrase", "streamid", "secret", "password",
					    "username"};
	for (size_t i = 0; i < text.size(); i++) {
		if (i > 0 && isalnum((unsigned char)text[i - 1]))
			continue;
		if (i > 0 && text[i - 1] == '_')
			continue;
		for (const char *name : names) {
			const size_t len = strlen(name);
			if (text.size() - i <= len ||
			    strncasecmp(text.c_str() + i, name, len) != 0 || text[i + len] != '=')
				continue;
			const size_t start = i + len + 1;
			size_t end = start;
			while (end < text.size() && !ends_value(text[end]))
				end++;
			if (end > start)
				text.replace(start, end - start, mask);
			i = start + (end > start ? sizeof(mask) - 1 : 0);
			break;
		}
	}
}

/* rtmp://host/app/KEY: whatever follows the application name. */
static void mask_rtmp_paths(std::string &text)
{
	for (size_t at = 0; at < text.size(); at++) {
		if (strncasecmp(text.c_str() + at, "rtmp", 4) != 0)
			continue;
		size_t p = at + 4;
		if (p < text.size() && (text[p] == 's' || text[p] == 'S'))
			p++;
		if (text.compare(p, 3, "://") != 0)
			continue;
		p += 3;
		const size_t host_end = text.find('/', p);
		if (host_end == std::string::npos)
			return;
		size_t q = host_end + 1;
		while (q < text.size() && text[q] != '/' && !ends_url(text[q]))
			q++;
		if (q >= text.size() || text[q] != '/')
			continue;
		size_t end = q + 1;
		while (end < text.size() && !ends_url(text[end]))
			end++;
		if (end > q + 1)
			text.replace(q + 1, end - q - 1, mask);
		at = q;
	}
}

std::string ffmpeg_mask_secrets(const std::string &text, const std::string &stream_key)
{
	std::string out = text;
	mask_key(out, stream_key);
	mask_url_passwords(out);
	mask_named_values(out);
	mask_rtmp_paths(out);
	return out;
}
