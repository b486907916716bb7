/*
 * Tells whether an ICE candidate names the wanted transport, TCP or UDP in either case; text of
 * another form never matches.
 */
#include "sdp-rewrite.h"

#include <regex>

bool candidateMatchesTransport(const std::string &candidate, const std::string &protocol)
{
	static const std::regex pattern("candidate:([0-9]+) ([0-9]+) ([tTuU][cCdD][pP])");
	std::smatch m;
	if (!std::regex_search(candidate, m, pattern))
		return false;
	return equalsIgnoreCase(m[3].str(), protocol);
}
