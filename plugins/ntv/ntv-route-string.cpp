/*
 * Turns a preset's route text into crosspoint connections in two steps. SubstituteChannels first
 * replaces the channel placeholders with zero-based channel numbers; ParseRouteString then splits
 * the result into lines and tokens, looks each token up in the socket tables and records which
 * output feeds which input. The order matters, because a placeholder left in a token does not read
 * as a number. Bad lines are skipped with the rest still used, so a true result does not mean that
 * the whole route was understood.
 */
#include "ntv-route-string.hpp"

#include "ntv-sockets.hpp"

#include <util/base.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

namespace ntv
{

namespace
{

constexpr size_t kMaxToken = 64;

// Keeps empty parts, so n separators give n + 1 parts and "a;b;" ends with an empty one. The
// separator must not be empty, or the search would never move on.
std::vector<std::string> split(const std::string &text, const std::string &by)
{
	std::vector<std::string> parts;
	size_t start = 0;
	for (size_t at; (at = text.find(by, start)) != std::string::npos; start = at + by.size())
		parts.push_back(text.substr(start, at - start));
	parts.push_back(text.substr(start));
	return parts;
}

/* Reads an optional sign and decimal digits after blanks, as a scanf "%d"
 * does; false when no digit follows. Values beyond int saturate. */
bool read_int(const std::string &s, size_t &i, int32_t &out)
{
	size_t j = i;
	while (j < s.size() && isspace((unsigned char)s[j]))
		j++;
	bool negative = false;
	if (j < s.size() && (s[j] == '+' || s[j] == '-'))
		negative = s[j++] == '-';
	if (j >= s.size() || !isdigit((unsigned char)s[j]))
		return false;
	long long value = 0;
	while (j < s.size() && isdigit((unsigned char)s[j])) {
		// Capping at INT_MAX + 1 keeps long digit strings from overflowing and still lets
		// -2147483648 through exactly; the clamp below brings the positive case down to INT_MAX.
		value = std::min<long long>(value * 10 + (s[j] - '0'), (long long)INT_MAX + 1);
		j++;
	}
	value = negative ? -value : value;
	out = (int32_t)std::clamp<long long>(value, INT_MIN, INT_MAX);
	// The caller's position moves only on success.
	i = j;
	return true;
}

// Channel and datastream are zero-based and stay 0 when the token does not give them, so "fb" and
// "fb[0][0]" name the same socket.
struct Socket {
	std::string nickname;
	int32_t channel = 0, datastream = 0;
};

/* nickname [ "[" channel "]" [ "[" datastream "]" ] ], the rest ignored;
 * false when no nickname character starts the token. */
bool read_token(const std::string &token, Socket &out)
{
	size_t i = 0;
	while (i < token.size() && i < kMaxToken &&
	       (isalnum((unsigned char)token[i]) || token[i] == '_'))
		i++;
	if (i == 0)
		return false;
	out.nickname = token.substr(0, i);
	int32_t *fields[] = {&out.channel, &out.datastream};
	for (int32_t *field : fields) {
		if (i >= token.size() || token[i] != '[')
			break;
		i++;
		// A malformed bracket ends the reading but does not reject the token: "fb[x]" leaves
		// channel 0 and "fb[2" gives channel 2.
		if (!read_int(token, i, *field) || i >= token.size() || token[i] != ']')
			break;
		i++;
	}
	return true;
}

bool valid_token(const std::string &token)
{
	return !token.empty() && token.size() <= kMaxToken;
}

} // namespace

// Entries already in connections are kept, so a caller wanting only this route must pass an empty
// map.
bool ParseRouteString(const std::string &route, CrosspointConnections &connections)
{
	blog(LOG_DEBUG, "ntv::Routing::ParseRouteString: Input string: %s", route.c_str());
	std::string text;
	// Only the space character is removed, and letters are lowered so that nicknames match in any
	// case.
	for (char c : route)
		if (c != ' ')
			text += (char)tolower((unsigned char)c);
	if (text.empty()) {
		blog(LOG_DEBUG, "Routing::ParseRouteString: input string is empty!");
		return false;
	}

	int added = 0;
	for (const std::string &line : split(text, ";")) {
		if (line.empty()) {
			blog(LOG_DEBUG, "ntv::Routing::ParseRouteString: Empty line!");
			continue;
		}
		blog(LOG_DEBUG, "ntv::Routing::ParseRouteString: Line: %s", line.c_str());
		const std::vector<std::string> tokens = split(line, "->");
		// Exactly one arrow is allowed: "a->b->c" splits into three tokens and the whole line is
		// skipped.
		if (tokens.size() != 2) {
			blog(LOG_DEBUG, "ntv::Routing::ParseRouteString: Invalid token count!");
			continue;
		}
		const std::string &left = tokens[0], &right = tokens[1];
		if (!valid_token(left)) {
			blog(LOG_DEBUG, "ntv::Routing::ParseRouteString: Invalid Left token!");
			continue;
		}
		if (!valid_token(right)) {
			blog(LOG_DEBUG, "ntv::Routing::ParseRouteString: Invalid right token!");
			continue;
		}
		blog(LOG_DEBUG, "ntv::Routing::ParseRouteString: Left Token: %s -> Right Token: %s",
		     left.c_str(), right.c_str());

		Socket from, to;
		if (!read_token(left, from))
			continue;
		WidgetOutputSocket output{};
		if (!WidgetOutputSocket::Find(from.nickname, from.channel, from.datastream,
					      output)) {
			blog(LOG_DEBUG,
			     "ntv::Routing::ParseRouteString: NTV2OutputCrosspointID not found!");
			continue;
		}
		blog(LOG_DEBUG, "ntv::Routing::ParseRouteString: Found NTV2OutputCrosspointID %s",
		     NTV2OutputCrosspointIDToString(output.id).c_str());

		if (!read_token(right, to))
			continue;
		WidgetInputSocket input{};
		if (!WidgetInputSocket::Find(to.nickname, to.channel, to.datastream, input)) {
			blog(LOG_DEBUG,
			     "ntv::Routing::ParseRouteString: NTV2InputCrosspointID not found!");
			continue;
		}
		blog(LOG_DEBUG, "ntv::Routing::ParseRouteString: Found NTV2InputCrosspointID %s",
		     NTV2InputCrosspointIDToString(input.id).c_str());

		// Keyed by input because an input has one source, while an output may feed several inputs.
		// A replaced entry still counts as added.
		connections[input.id] = output.id;
		added++;
	}
	return added > 0;
}

namespace
{

void replace_all(std::string &text, const std::string &from, const std::string &to)
{
	// The search resumes after the inserted text, so a replacement is not scanned again.
	for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
		text.replace(at, from.size(), to);
}

} // namespace

// With framestoreBase 2 and signalBase 4, "sdi[{ch1}]->fb[{ch1}]" first becomes
// "sdi[{ch1}]->fb[2]" and then "sdi[4]->fb[2]". Nicknames are matched here before any lowering of
// case, so a route must write "fb", "tsi" and the link widget in lower case to get the framestore
// base.
std::string SubstituteChannels(const std::string &route, int framestoreBase, int signalBase,
			       NTV2Mode mode)
{
	if (framestoreBase < 0 || framestoreBase > 7)
		framestoreBase = 0;
	if (signalBase < 0 || signalBase > 7)
		signalBase = 0;
	const char *linkWidget = mode == NTV2_MODE_CAPTURE ? "dli" : "dlo";
	std::string out = route;
	for (int n = 1; n <= 8; n++) {
		const std::string placeholder = "[{ch" + std::to_string(n) + "}]";
		const std::string channel = "[" + std::to_string(framestoreBase + n - 1) + "]";
		for (const char *nickname : {"fb", "tsi", linkWidget})
			replace_all(out, nickname + placeholder, nickname + channel);
	}
	// Has to run after the loop above, since it replaces every placeholder still left, whatever
	// stands before it.
	for (int n = 1; n <= 8; n++)
		replace_all(out, "{ch" + std::to_string(n) + "}",
			    std::to_string(signalBase + n - 1));
	return out;
}

} // namespace ntv
