/*
 * Turns signalling text into a SignalMessage and builds the login, publish and candidate messages
 * as JSON text. Parsing chooses the kind by "type" and reads only the fields which that kind uses;
 * a required field that is missing or of the wrong kind makes the whole message Invalid. No state
 * is kept between calls.
 */
#include "signal-message.h"

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace
{

// Leaves the output untouched on failure, so an optional field keeps its default when the caller
// ignores the result.
bool readString(const json &obj, const char *key, std::string &out)
{
	auto it = obj.find(key);
	if (it == obj.end() || !it->is_string())
		return false;
	out = it->get<std::string>();
	return true;
}

/* A missing code reads 0; a code out of int range is refused. */
bool readCode(const json &obj, int &out)
{
	auto it = obj.find("code");
	if (it == obj.end()) {
		out = 0;
		return true;
	}
	if (!it->is_number_integer())
		return false;
	// Capped before the cast: 18446744073709551615 would otherwise turn into -1 and pass the range
	// test below.
	const int64_t v = it->is_number_unsigned()
			      ? (int64_t)std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX)
			      : it->get<int64_t>();
	if (v < INT32_MIN || v > INT32_MAX)
		return false;
	out = (int)v;
	return true;
}

} // namespace

SignalMessage parseSignalMessage(const std::string &text)
{
	SignalMessage msg;
	/* No exceptions: a parse error gives a discarded value; depth of nested
	 * values is bounded by the parser's own iterative handling. */
	const json doc = json::parse(text, nullptr, false);
	if (doc.is_discarded() || !doc.is_object())
		return msg;
	std::string type;
	if (!readString(doc, "type", type))
		return msg;

	// Filled apart from msg, which keeps its defaults, so each early return gives Invalid without
	// half-read fields.
	SignalMessage out;
	if (type == "logged") {
		out.kind = SignalMessage::Kind::Logged;
	} else if (type == "login_error" || type == "publish_error") {
		if (!readCode(doc, out.code))
			return msg;
		out.kind = type == "login_error" ? SignalMessage::Kind::LoginError
						 : SignalMessage::Kind::PublishError;
	} else if (type == "answer") {
		if (!readString(doc, "sdp", out.sdp))
			return msg;
		out.kind = SignalMessage::Kind::Answer;
	} else if (type == "candidate") {
		if (!readString(doc, "candidate", out.candidate))
			return msg;
		// Optional: without it the candidate is still accepted and mid stays empty.
		readString(doc, "mid", out.mid);
		auto it = doc.find("mlineIndex");
		if (it != doc.end() && it->is_number_integer()) {
			const int64_t v = it->is_number_unsigned() ? 0 : it->get<int64_t>();
			out.mlineIndex = v >= 0 && v <= INT32_MAX ? (int)v : 0;
		}
		out.kind = SignalMessage::Kind::Candidate;
	} else {
		// A readable message of an unknown type is told apart from a malformed one.
		out.kind = SignalMessage::Kind::Other;
	}
	return out;
}

std::string loginMessage(const std::string &room, const std::string &streamName,
			 const std::string &token)
{
	// Bytes that are not valid UTF-8 become the replacement character; dump() would throw on them
	// by default.
	return json{{"type", "login"}, {"room", room}, {"streamName", streamName}, {"token", token}}
	    .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string publishMessage(const std::string &sdp, const std::string &videoCodec,
			   const std::string &audioCodec, const std::string &streamName,
			   bool multisource, const std::string &sourceId)
{
	return json{{"type", "publish"},        {"sdp", sdp},
		    {"videoCodec", videoCodec}, {"audioCodec", audioCodec},
		    {"streamName", streamName}, {"multisource", multisource},
		    {"sourceId", sourceId}}
	    .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string candidateMessage(const std::string &mid, int mlineIndex, const std::string &candidate)
{
	return json{{"type", "candidate"},
		    {"mid", mid},
		    {"mlineIndex", mlineIndex},
		    {"candidate", candidate}}
	    .dump(-1, ' ', false, json::error_handler_t::replace);
}
