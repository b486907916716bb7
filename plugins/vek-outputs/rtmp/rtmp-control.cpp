/* Dispatch of complete inbound messages: protocol control, user control,
 * and commands and data handed on to their handlers. */

#include "rtmp-internal.h"

#include <cstring>

namespace
{

// Acts on each complete inbound message according to its type. RTMP_ClientPacket picks the
// handler: protocol control updates or logs session values, a ping is answered through
// RTMP_SendUserControl, and commands and metadata go to HandleInvoke and HandleMetadata. Its
// result is 1 for media or accepted metadata, 2 when a command asks the caller to stop reading,
// and 0 otherwise. Control bodies too short for their fields change nothing. An invalid chunk size
// closes the session yet still gives 0, so the result alone does not reveal the close.
void handle_change_chunk_size(RTMPSession *r, const RTMPPacket *packet)
{
	static const char fn[] = "HandleChangeChunkSize";
	if (packet->m_nBodySize < 4)
		return;
	const uint32_t size = AMF_GetInt32(packet->m_body);
	/* 0 makes every chunk empty, the top bit a negative size. */
	if (size == 0 || (size & 0x80000000u)) {
		RTMP_Log(RTMP_LOGERROR, "%s, invalid chunk size %u", fn, size);
		RTMP_CloseSession(r);
		return;
	}
	// The check above leaves 1 to 0x7fffffff, so the cast keeps the value.
	r->m_nInChunkSize = (int32_t)size;
	RTMP_Log(RTMP_LOGDEBUG, "%s, received: chunk size change to %d", fn, r->m_nInChunkSize);
}

// The value is only logged; no session field depends on it.
void handle_server_bw(RTMPSession *r, const RTMPPacket *packet)
{
	if (packet->m_nBodySize < 4)
		return;
	RTMP_Log(RTMP_LOGDEBUG, "%s: server BW = %d", "HandleServerBW",
		 (int)AMF_GetInt32(packet->m_body));
}

void handle_client_bw(RTMPSession *r, const RTMPPacket *packet)
{
	if (packet->m_nBodySize < 4)
		return;
	r->m_nPeerBandwidth = (int32_t)AMF_GetInt32(packet->m_body);
	// The limit byte is optional and used only in the log: a four-byte body shows 255, a fifth
	// byte of 2 shows 2.
	const int limit = packet->m_nBodySize > 4 ? (uint8_t)packet->m_body[4] : 255;
	RTMP_Log(RTMP_LOGDEBUG, "%s: client BW = %d %d", "HandleClientBW", r->m_nPeerBandwidth,
		 limit);
}

void handle_ctrl(RTMPSession *r, const RTMPPacket *packet)
{
	static const char fn[] = "HandleCtrl";
	const char *body = packet->m_body;
	const uint32_t size = packet->m_nBodySize;
	// A body without room for the 16-bit type gets -1, which matches no event below.
	const int type = size >= 2 ? (short)AMF_GetInt16(body) : -1;

	RTMP_Log(RTMP_LOGDEBUG, "%s, received ctrl. type: %d, len: %d", fn, type, (int)size);

	// Two bytes of type and four of value make six; a shorter event is logged above but not
	// decoded here.
	if (size > 5) {
		const unsigned int value = AMF_GetInt32(body + 2);
		switch (type) {
		case 0:
			RTMP_Log(RTMP_LOGDEBUG, "%s, Stream Begin %d", fn, value);
			break;
		case 1:
			RTMP_Log(RTMP_LOGDEBUG, "%s, Stream EOF %d", fn, value);
			break;
		case 2:
			RTMP_Log(RTMP_LOGDEBUG, "%s, Stream Dry %d", fn, value);
			break;
		case 4:
			RTMP_Log(RTMP_LOGDEBUG, "%s, Stream IsRecorded %d", fn, value);
			break;
		case 6:
			RTMP_Log(RTMP_LOGDEBUG, "%s, Ping %d", fn, value);
			// The answer returns the ping's value unchanged: a ping with 1000 is answered with the
			// bytes 00 07 00 00 03 E8. The last argument is unused for this type.
			RTMP_SendUserControl(r, 0x07, value, 0);
			break;
		case 31:
			RTMP_Log(RTMP_LOGDEBUG, "%s, Stream BufferEmpty %d", fn, value);
			break;
		case 32:
			RTMP_Log(RTMP_LOGDEBUG, "%s, Stream BufferReady %d", fn, value);
			break;
		default:
			RTMP_Log(RTMP_LOGDEBUG, "%s, Stream xx %d", fn, value);
			break;
		}
	}

	// Tested outside the block above because this request may be shorter than six bytes. It is
	// only logged, and no answer goes out.
	if (type == 0x1a) {
		RTMP_Log(RTMP_LOGDEBUG, "%s, SWFVerification ping received: ", fn);
		if (size > 2 && (uint8_t)body[2] > 0x01)
			RTMP_Log(RTMP_LOGERROR,
				 "%s: SWFVerification Type %d request not supported! Patches "
				 "welcome...",
				 fn, (uint8_t)body[2]);
		else
			RTMP_Log(RTMP_LOGERROR,
				 "%s: Ignoring SWFVerification request, use --swfVfy!", fn);
	}
}

/* Walks the FLV tags of an aggregate message; data tags are metadata. */
void handle_aggregate(RTMPSession *r, const RTMPPacket *packet)
{
	const char *p = packet->m_body;
	uint32_t left = packet->m_nBodySize;
	// Each tag is an 11-byte header, its data and a 4-byte trailer. Fewer than 11 bytes at the end
	// are ignored without a warning.
	while (left >= 11) {
		const uint8_t type = (uint8_t)p[0];
		const uint32_t data_size = AMF_GetInt24(p + 1);
		// The first test keeps the unsigned subtraction in the second from wrapping. With 30 bytes
		// left, 15 of data leave exactly the 4 for the trailer and pass; 16 leave 3 and end the
		// walk.
		if (data_size > left - 11 || left - 11 - data_size < 4) {
			RTMP_Log(RTMP_LOGWARNING, "Stream corrupt?!");
			break;
		}
		// Other tags are stepped over here; the caller still has them in the packet's body.
		if (type == RTMP_PACKET_TYPE_INFO)
			HandleMetadata(r, p + 11, data_size);
		p += 11 + data_size + 4;
		left -= 11 + data_size + 4;
	}
}

} // namespace

// The body is the type followed by one byte for 0x1a, two 32-bit values for type 3, or one 32-bit
// value for the rest; time matters only for type 3.
bool RTMP_SendUserControl(RTMPSession *r, short type, unsigned int value, unsigned int time)
{
	RTMP_Log(RTMP_LOGDEBUG, "sending ctrl. type: 0x%04x", (unsigned short)type);

	// Ten bytes hold the longest body, type 3 with 2 + 4 + 4, so the cursor is not checked between
	// writes.
	char buf[RTMP_MAX_HEADER_SIZE + 10];
	char *end = buf + sizeof(buf);
	RTMPPacket packet = {};
	packet.m_nChannel = 0x02;
	packet.m_headerType = RTMP_PACKET_SIZE_MEDIUM;
	packet.m_packetType = RTMP_PACKET_TYPE_CONTROL;
	packet.m_body = buf + RTMP_MAX_HEADER_SIZE;

	char *p = AMF_PutInt16(packet.m_body, end, (unsigned short)type);
	if (type == 0x1a) {
		*p++ = (char)(value & 0xff);
	} else {
		p = AMF_PutInt32(p, end, value);
		if (type == 3)
			p = AMF_PutInt32(p, end, time);
	}
	packet.m_nBodySize = (uint32_t)(p - packet.m_body);
	return RTMP_SendPacket(r, &packet, false);
}

int RTMP_ClientPacket(RTMPSession *r, RTMPPacket *packet)
{
	static const char fn[] = "RTMP_ClientPacket";
	int result = 0;

	switch (packet->m_packetType) {
	case RTMP_PACKET_TYPE_CHUNK_SIZE:
		handle_change_chunk_size(r, packet);
		break;
	case RTMP_PACKET_TYPE_BYTES_READ_REPORT:
		RTMP_Log(RTMP_LOGDEBUG, "%s, received: bytes read report", fn);
		break;
	case RTMP_PACKET_TYPE_CONTROL:
		handle_ctrl(r, packet);
		break;
	case RTMP_PACKET_TYPE_SERVER_BW:
		handle_server_bw(r, packet);
		break;
	case RTMP_PACKET_TYPE_CLIENT_BW:
		handle_client_bw(r, packet);
		break;
	case RTMP_PACKET_TYPE_AUDIO:
	// Media is not looked at here; 1 tells the caller that the packet holds something for it.
	case RTMP_PACKET_TYPE_VIDEO:
		result = 1;
		break;
	case RTMP_PACKET_TYPE_FLEX_STREAM_SEND:
		RTMP_Log(RTMP_LOGDEBUG,
			 "%s, flex stream send, size %u bytes, not supported, ignoring", fn,
			 packet->m_nBodySize);
		break;
	case RTMP_PACKET_TYPE_FLEX_SHARED_OBJECT:
		RTMP_Log(RTMP_LOGDEBUG,
			 "%s, flex shared object, size %u bytes, not supported, ignoring", fn,
			 packet->m_nBodySize);
		break;
	case RTMP_PACKET_TYPE_FLEX_MESSAGE:
		RTMP_Log(RTMP_LOGDEBUG, "%s, flex message, size %u bytes, not fully supported", fn,
			 packet->m_nBodySize);
		// A flex message has one extra byte in front of the command, so the handler starts at the
		// second byte and a one-byte body holds no command.
		if (packet->m_nBodySize > 1 &&
		    HandleInvoke(r, packet->m_body + 1, packet->m_nBodySize - 1) == 1)
			result = 2;
		break;
	case RTMP_PACKET_TYPE_INFO:
		RTMP_Log(RTMP_LOGDEBUG, "%s, received: notify %u bytes", fn, packet->m_nBodySize);
		if (HandleMetadata(r, packet->m_body, packet->m_nBodySize))
			result = 1;
		break;
	case RTMP_PACKET_TYPE_SHARED_OBJECT:
		RTMP_Log(RTMP_LOGDEBUG, "%s, shared object, not supported, ignoring", fn);
		break;
	case RTMP_PACKET_TYPE_INVOKE:
		RTMP_Log(RTMP_LOGDEBUG, "%s, received: invoke %u bytes", fn, packet->m_nBodySize);
		if (HandleInvoke(r, packet->m_body, packet->m_nBodySize) == 1)
			result = 2;
		break;
	case RTMP_PACKET_TYPE_FLASH_VIDEO:
		// Counts as media even when the walk stopped early at a corrupt tag.
		handle_aggregate(r, packet);
		result = 1;
		break;
	default:
		RTMP_Log(RTMP_LOGDEBUG, "%s, unknown packet type received: 0x%02x", fn,
			 packet->m_packetType);
		break;
	}
	return result;
}
