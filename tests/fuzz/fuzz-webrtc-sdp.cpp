/* The SDP rewritings over a peer's text: the answer and the remote
 * candidates come from the signalling server. The first line picks the
 * codec names; the rest is the SDP. */

#include "sdp-rewrite.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string input((const char *)data, size);
	const size_t nl = input.find('\n');
	const std::string head = nl == std::string::npos ? std::string() : input.substr(0, nl);
	const std::string body = nl == std::string::npos ? input : input.substr(nl + 1);
	const size_t blank = head.find(' ');
	const std::string audio = blank == std::string::npos ? head : head.substr(0, blank);
	const std::string video = blank == std::string::npos ? "h264" : head.substr(blank + 1);

	std::string sdp = body;
	std::vector<int> audioPayloads, videoPayloads;
	if (filterCodecs(sdp, audioPayloads, videoPayloads, audio, video, 1, "42e01f",
			 size & 1)) {
		setVideoBitrateInOffer(sdp, 2500, videoPayloads);
		setOpusParameters(sdp, 128);
	} else if (sdp != body) {
		__builtin_trap(); /* a refused text must stay as it was */
	}

	std::string answer = body;
	setVideoBitrateInAnswer(answer, 2500);
	setOpusParameters(answer, 0);
	candidateMatchesTransport(body, audio);
	return 0;
}
