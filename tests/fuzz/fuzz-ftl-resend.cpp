/* The resend path of the FTL kit: a session that has sent video and audio
 * packets (their history filled) takes an ingest's datagram of RTCP NACKs
 * and sends again what it still holds. The first two bytes say how many
 * video and audio packets went out before; the rest is the datagram. */

#include "ftl-session.hpp"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 65536)
		return 0;

	int sv[2];
	if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0)
		return 0;
	ftl::Session s;
	s.udp = sv[0];
	s.video.ssrc = 1001;
	s.video.payload_type = ftl::kVideoPayloadType;
	s.audio.ssrc = 1000;
	s.audio.payload_type = ftl::kAudioPayloadType;
	s.connected = true;

	/* more than the history holds wraps it */
	const uint8_t nal[] = {0x65, 1, 2, 3, 4, 5, 6, 7};
	for (int i = 0; i < data[0] * 8; i++)
		s.send_media(FTL_VIDEO_DATA, i * 33333, nal, sizeof(nal), true);
	for (int i = 0; i < data[1]; i++)
		s.send_media(FTL_AUDIO_DATA, i * 20000, nal, sizeof(nal), true);

	const auto nacks = ftl::parse_nacks(data + 2, size - 2);
	s.resend(nacks);
	if (s.recovered > s.nack_requests)
		__builtin_trap();

	s.connected = false;
	s.udp = -1;
	close(sv[0]);
	close(sv[1]);
	return 0;
}
