#pragma once
/* The signalling messages: JSON text frames with a "type". */

#include <string>

struct SignalMessage {
	enum class Kind { Invalid, Logged, LoginError, Answer, PublishError, Candidate, Other };
	Kind kind = Kind::Invalid;
	int code = 0;
	std::string sdp;
	std::string mid;
	int mlineIndex = 0;
	std::string candidate;
};

/* Never throws: text that is not a JSON object with a string "type", or
 * whose fields have the wrong kinds, gives Kind::Invalid. */
SignalMessage parseSignalMessage(const std::string &text);

std::string loginMessage(const std::string &room, const std::string &streamName,
			 const std::string &token);
std::string publishMessage(const std::string &sdp, const std::string &videoCodec,
			   const std::string &audioCodec, const std::string &streamName,
			   bool multisource, const std::string &sourceId);
std::string candidateMessage(const std::string &mid, int mlineIndex, const std::string &candidate);
