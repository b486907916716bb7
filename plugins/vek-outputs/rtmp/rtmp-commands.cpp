/* Command messages the library sends. Every body is built in a fixed
 * buffer that includes the chunk-header headroom; a body that does not fit
 * is not sent. */

#include "rtmp-internal.h"

namespace
{

// Turns session state into outgoing commands, plus the one chunk-size notice. A command sender
// wraps a stack buffer in a command, passes a cursor through a chain of AMF writers, and ends in
// command::send, which derives the body size from the final cursor. A writer that runs out of room
// yields null, and the later steps pass that null along, so a single check at the end covers the
// whole chain. Requests take their transaction number by raising m_nNumInvokes, so the order of
// calls fixes the numbers; answers reuse the number they are given.
const AMFText av_app = AMF_TEXT("app");
const AMFText av_type = AMF_TEXT("type");
const AMFText av_nonprivate = AMF_TEXT("nonprivate");
const AMFText av_flashVer = AMF_TEXT("flashVer");
const AMFText av_swfUrl = AMF_TEXT("swfUrl");
const AMFText av_tcUrl = AMF_TEXT("tcUrl");
const AMFText av_FCUnpublish = AMF_TEXT("FCUnpublish");
const AMFText av_deleteStream = AMF_TEXT("deleteStream");
const AMFText av_releaseStream = AMF_TEXT("releaseStream");
const AMFText av_FCPublish = AMF_TEXT("FCPublish");
const AMFText av_live = AMF_TEXT("live");
const AMFText av_pong = AMF_TEXT("pong");

/* A command on chunk stream 3 built in buf; body starts after the
 * headroom. */
struct command {
	RTMPPacket packet = {};
	char *end;

	command(char *buf, size_t size, uint8_t header_type)
	{
		packet.m_nChannel = 0x03;
		packet.m_headerType = header_type;
		packet.m_packetType = RTMP_PACKET_TYPE_INVOKE;
		packet.m_body = buf + RTMP_MAX_HEADER_SIZE;
		// One past the last byte of the whole buffer, so the room for a body is size less the
		// headroom.
		end = buf + size;
	}

	// A null cursor means that an earlier step failed, and nothing is sent. track goes on to
	// RTMP_SendPacket; it is true for connect, createStream and publish.
	bool send(RTMPSession *r, char *cursor, bool track)
	{
		if (!cursor)
			return false;
		packet.m_nBodySize = (uint32_t)(cursor - packet.m_body);
		return RTMP_SendPacket(r, &packet, track);
	}
};

char *put_null(char *out, char *end)
{
	// The marker takes one byte, so a cursor already at end is a failure too.
	if (!out || out >= end)
		return nullptr;
	*out++ = AMF_NULL;
	return out;
}

/* name, transaction number, null */
char *put_call(command &cmd, const AMFText *name, double txn)
{
	char *p = AMF_PutString(cmd.packet.m_body, cmd.end, name);
	p = p ? AMF_PutNumber(p, cmd.end, txn) : nullptr;
	return put_null(p, cmd.end);
}

/* name, the next transaction number, null, the stream's playpath */
char *put_stream_call(command &cmd, const AMFText *name, RTMPSession *r, int stream)
{
	// The number is raised before anything is written, so a body that does not fit still uses one
	// up: with m_nNumInvokes at 3 the call carries 4 either way. stream must be a valid index into
	// m_streams.
	char *p = put_call(cmd, name, ++r->m_nNumInvokes);
	return p ? AMF_PutString(p, cmd.end, &r->m_streams[stream].playpath) : nullptr;
}

// An empty value leaves the cursor where it was, so the property is missing from the object
// instead of present and empty.
char *put_named_if_set(char *out, char *end, const AMFText *name, const AMFText *value)
{
	if (!out || !value->len)
		return out;
	return AMF_PutNamedString(out, end, name, value);
}

} // namespace

bool SendChunkSize(RTMPSession *r)
{
	// Exactly the headroom and the four-byte body, which is why the writer's result needs no
	// check.
	char buf[RTMP_MAX_HEADER_SIZE + 4];
	RTMPPacket packet = {};
	packet.m_nChannel = 0x02;
	packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
	packet.m_packetType = RTMP_PACKET_TYPE_CHUNK_SIZE;
	packet.m_body = buf + RTMP_MAX_HEADER_SIZE;
	packet.m_nBodySize = 4;
	AMF_PutInt32(packet.m_body, buf + sizeof(buf), (unsigned int)r->m_nOutChunkSize);
	return RTMP_SendPacket(r, &packet, false);
}

bool SendConnectPacket(RTMPSession *r)
{
	char buf[4096];
	command cmd(buf, sizeof(buf), RTMP_PACKET_SIZE_LARGE);
	char *end = cmd.end;

	// put_call does not fit here: in connect the command object follows the number directly, with
	// no null between.
	char *p = AMF_PutString(cmd.packet.m_body, end, &av_connect);
	p = p ? AMF_PutNumber(p, end, ++r->m_nNumInvokes) : nullptr;
	if (!p || p >= end)
		return false;
	*p++ = AMF_OBJECT;

	p = AMF_PutNamedString(p, end, &av_app, &r->m_app);
	p = p ? AMF_PutNamedString(p, end, &av_type, &av_nonprivate) : nullptr;
	// The hook adds its own properties inside the open object, and its return value becomes the
	// cursor; null from it abandons the connect.
	if (p && r->m_pfnConnectExtras)
		p = r->m_pfnConnectExtras(&p, end);
	p = put_named_if_set(p, end, &av_flashVer, &r->m_flashVer);
	p = put_named_if_set(p, end, &av_swfUrl, &r->m_swfUrl);
	p = put_named_if_set(p, end, &av_tcUrl, &r->m_tcUrl);
	// The object closes with an empty name (two zero length bytes) and the end marker, so three
	// free bytes are just enough.
	if (!p || end - p < 3)
		return false;
	*p++ = 0;
	*p++ = 0;
	*p++ = AMF_OBJECT_END;

	return cmd.send(r, p, true);
}

bool SendReleaseStream(RTMPSession *r, int stream)
{
	// The playpath is the part that varies in length; one too long for this buffer makes the call
	// return false.
	char buf[1024];
	command cmd(buf, sizeof(buf), RTMP_PACKET_SIZE_MEDIUM);
	return cmd.send(r, put_stream_call(cmd, &av_releaseStream, r, stream), false);
}

bool SendFCPublish(RTMPSession *r, int stream)
{
	char buf[1024];
	command cmd(buf, sizeof(buf), RTMP_PACKET_SIZE_MEDIUM);
	return cmd.send(r, put_stream_call(cmd, &av_FCPublish, r, stream), false);
}

bool SendCreateStream(RTMPSession *r)
{
	// The body has a fixed length: 15 bytes for the name with its marker and length, 9 for the
	// number and 1 for the null, 25 in all.
	char buf[256];
	command cmd(buf, sizeof(buf), RTMP_PACKET_SIZE_MEDIUM);
	return cmd.send(r, put_call(cmd, &av_createStream, ++r->m_nNumInvokes), true);
}

/* On the media chunk stream, with the id the server gave the stream. */
bool SendPublish(RTMPSession *r, int stream)
{
	char buf[1024];
	// Only the large header carries the message stream id; a medium one leaves it out, and the id
	// set below would not reach the server.
	command cmd(buf, sizeof(buf), RTMP_PACKET_SIZE_LARGE);
	cmd.packet.m_nChannel = 0x04;
	cmd.packet.m_nStreamId = r->m_streams[stream].id;
	char *p = put_stream_call(cmd, &av_publish, r, stream);
	p = p ? AMF_PutString(p, cmd.end, &av_live) : nullptr;
	return cmd.send(r, p, true);
}

bool SendFCUnpublish(RTMPSession *r, int stream)
{
	char buf[1024];
	command cmd(buf, sizeof(buf), RTMP_PACKET_SIZE_MEDIUM);
	return cmd.send(r, put_stream_call(cmd, &av_FCUnpublish, r, stream), false);
}

// Takes the server's stream id, not an index into m_streams as the calls with a playpath do.
bool SendDeleteStream(RTMPSession *r, int stream_id)
{
	char buf[256];
	command cmd(buf, sizeof(buf), RTMP_PACKET_SIZE_MEDIUM);
	char *p = put_call(cmd, &av_deleteStream, ++r->m_nNumInvokes);
	p = p ? AMF_PutNumber(p, cmd.end, stream_id) : nullptr;
	return cmd.send(r, p, false);
}

bool SendCheckBW(RTMPSession *r)
{
	char buf[256];
	command cmd(buf, sizeof(buf), RTMP_PACKET_SIZE_LARGE);
	return cmd.send(r, put_call(cmd, &av__checkbw, ++r->m_nNumInvokes), false);
}

/* The answers to the server's bandwidth check and ping carry its own
 * transaction number. */
bool SendCheckBWResult(RTMPSession *r, double txn)
{
	char buf[256];
	command cmd(buf, sizeof(buf), RTMP_PACKET_SIZE_MEDIUM);
	// The timestamp grows with the counter that the body also reports: a counter of 2 gives 44.
	cmd.packet.m_nTimeStamp = 0x16 * (uint32_t)r->m_nCheckBWCounter;
	char *p = put_call(cmd, &av__result, txn);
	p = p ? AMF_PutNumber(p, cmd.end, (double)r->m_nCheckBWCounter) : nullptr;
	return cmd.send(r, p, false);
}

bool SendPong(RTMPSession *r, double txn)
{
	char buf[256];
	command cmd(buf, sizeof(buf), RTMP_PACKET_SIZE_MEDIUM);
	cmd.packet.m_nTimeStamp = 0x16 * (uint32_t)r->m_nCheckBWCounter;
	return cmd.send(r, put_call(cmd, &av_pong, txn), false);
}
