/* The message layer: exact reads and writes on the connection, inbound
 * chunks assembled into messages, outbound messages cut into chunks, FLV
 * tags turned into media messages and messages sent from the caller's
 * pieces. All of it runs on the thread that drives the session. */

#include "rtmp-internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{

/* message header size by header type */
const int header_sizes[4] = {11, 7, 3, 0};

bool grow_table(void **table, int count, int wanted, size_t entry)
{
	void *grown = realloc(*table, (size_t)wanted * entry);
	if (!grown)
		return false;
	memset((char *)grown + (size_t)count * entry, 0, (size_t)(wanted - count) * entry);
	*table = grown;
	return true;
}

bool send_bytes_received(RTMPSession *r)
{
	char buf[RTMP_MAX_HEADER_SIZE + 4];
	RTMPPacket packet = {};
	packet.m_nChannel = 0x02;
	packet.m_headerType = RTMP_PACKET_SIZE_MEDIUM;
	packet.m_packetType = RTMP_PACKET_TYPE_BYTES_READ_REPORT;
	packet.m_body = buf + RTMP_MAX_HEADER_SIZE;
	packet.m_nBodySize = 4;
	AMF_PutInt32(packet.m_body, buf + sizeof(buf), (unsigned int)r->m_nBytesIn);
	r->m_nBytesInAcked = r->m_nBytesIn;
	return RTMP_SendPacket(r, &packet, false);
}

} // namespace

bool RTMPPacket_Reserve(RTMPPacket *p, uint32_t size)
{
	char *mem = (char *)calloc(1, (size_t)size + RTMP_MAX_HEADER_SIZE);
	if (!mem)
		return false;
	p->m_body = mem + RTMP_MAX_HEADER_SIZE;
	p->m_nBodyRoom = size;
	p->m_nBytesRead = 0;
	return true;
}

void RTMPPacket_Release(RTMPPacket *p)
{
	if (p->m_body) {
		free(p->m_body - RTMP_MAX_HEADER_SIZE);
		p->m_body = nullptr;
	}
	p->m_nBodyRoom = 0;
}

int ReadN(RTMPSession *r, char *buffer, int n)
{
	const int wanted = n;
	r->m_sb.sb_timedout = 0;

	const bool http = (r->m_nProtocol & RTMP_FEATURE_HTTP) != 0;
	while (n > 0) {
		if (http && RTMPT_NextBody(r) < 0)
			return 0;
		if (!r->m_sb.sb_size) {
			if (RTMPSockBuf_Fill(&r->m_sb) < 1) {
				if (!r->m_sb.sb_timedout)
					RTMP_CloseSession(r);
				return 0;
			}
		}
		int avail = n < r->m_sb.sb_size ? n : r->m_sb.sb_size;
		/* a response body's bytes only: the next response follows */
		if (http && avail > r->m_nRespLen)
			avail = r->m_nRespLen;
		if (avail <= 0) {
			RTMP_Log(RTMP_LOGDEBUG, "%s, RTMP socket closed by peer", "ReadN");
			RTMP_CloseSession(r);
			break;
		}
		memcpy(buffer, r->m_sb.sb_start, (size_t)avail);
		r->m_sb.sb_start += avail;
		r->m_sb.sb_size -= avail;
		r->m_nBytesIn += avail;
		if (http)
			r->m_nRespLen -= avail;

		if (r->m_bSendAcks &&
		    r->m_nBytesIn > r->m_nBytesInAcked + r->m_nPeerBandwidth / 10) {
			if (!send_bytes_received(r))
				return 0;
		}
		n -= avail;
		buffer += avail;
	}
	return wanted - n;
}

/* After a send returned a negative count for n bytes: true to try again,
 * else the session is closed with the socket's error. */
static bool retry_send(RTMPSession *r, int n)
{
	const int err = GetSockError();
	RTMP_Log(RTMP_LOGERROR, "%s, RTMP send error %d (%d bytes)", "WriteN", err, n);
	if (err == RTMP_EINTR)
		return true;
	r->m_nLastError = err;
	RTMP_CloseSession(r);
	return false;
}

bool WriteN(RTMPSession *r, const char *buffer, int n)
{
	while (n > 0) {
		int sent;
		/* the tunnel posts straight to the connection, whatever hook is set */
		if (r->m_nProtocol & RTMP_FEATURE_HTTP)
			sent = RTMPT_Post(r, RTMPT_SEND, buffer, n);
		else if (r->m_bCustomSend && r->m_pfnCustomSend)
			sent = r->m_pfnCustomSend(&r->m_sb, buffer, n, r->m_pCustomSendParam);
		else
			sent = RTMPSockBuf_Write(&r->m_sb, buffer, n);

		if (sent < 0) {
			if (retry_send(r, n))
				continue;
			return false;
		}
		if (sent == 0)
			break;
		n -= sent;
		buffer += sent;
	}
	return n == 0;
}

bool RTMP_AddPendingCall(RTMPSession *r, const AMFText *name, int num)
{
	if (!(r->m_nNumCalls & 0x0f)) {
		void *grown = realloc(r->m_pMethodCalls,
				      (size_t)(r->m_nNumCalls + 16) * sizeof(RTMPMethodCall));
		if (!grown)
			return false;
		r->m_pMethodCalls = (RTMPMethodCall *)grown;
	}
	char *copy = (char *)malloc((size_t)name->len + 1);
	if (!copy)
		return false;
	if (name->len)
		memcpy(copy, name->str, (size_t)name->len);
	copy[name->len] = '\0';
	r->m_pMethodCalls[r->m_nNumCalls].name = AMFText{copy, name->len};
	r->m_pMethodCalls[r->m_nNumCalls].num = num;
	r->m_nNumCalls++;
	return true;
}

static const char read_fn[] = "RTMP_ReadPacket";

/* What a body read here takes of m_nHeldIn. */
static uint64_t held_by(const RTMPPacket *p)
{
	return p->m_body ? (uint64_t)p->m_nBodyRoom + RTMP_MAX_HEADER_SIZE : 0;
}

void RTMP_DropHeldBody(RTMPSession *r, RTMPPacket *p)
{
	r->m_nHeldIn -= held_by(p);
	RTMPPacket_Release(p);
	p->m_nBytesRead = 0;
}

/* On failure the packet holds no body: a body still owned by the channel's
 * saved record stays there, one allocated here is freed. */
static bool read_failed(RTMPSession *r, RTMPPacket *packet, bool allocated)
{
	if (allocated)
		RTMP_DropHeldBody(r, packet);
	packet->m_body = nullptr;
	packet->m_nBodyRoom = 0;
	return false;
}

/* The chunk's format and chunk stream id, 1 to 3 bytes into hbuf; *header
 * points past them. */
static bool read_basic_header(RTMPSession *r, uint8_t *hbuf, char **header, uint8_t *header_type,
			      int *channel)
{
	if (ReadN(r, (char *)hbuf, 1) == 0) {
		RTMP_Log(RTMP_LOGDEBUG, "%s, failed to read RTMP packet header", read_fn);
		return false;
	}
	*header_type = (hbuf[0] & 0xc0) >> 6;
	*channel = hbuf[0] & 0x3f;
	*header = (char *)hbuf + 1;

	if (*channel == 0) {
		if (ReadN(r, (char *)&hbuf[1], 1) != 1) {
			RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header 2nd byte",
				 read_fn);
			return false;
		}
		*channel = hbuf[1] + 64;
		*header += 1;
	} else if (*channel == 1) {
		if (ReadN(r, (char *)&hbuf[1], 2) != 2) {
			RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header 3nd byte",
				 read_fn);
			return false;
		}
		*channel = (hbuf[2] << 8) + hbuf[1] + 64;
		RTMP_Log(RTMP_LOGDEBUG, "%s, m_nChannel: %0x", read_fn, *channel);
		*header += 2;
	}
	return true;
}

/* Room for the channel in the inbound tables; on failure the tables are
 * gone. */
static bool reserve_channel(RTMPSession *r, int channel)
{
	if (channel < r->m_nChannelsIn)
		return true;
	const int count = r->m_nChannelsIn;
	const int wanted = channel + 10;
	if (!grow_table((void **)&r->m_pChannelsIn, count, wanted, sizeof(RTMPPacket *)) ||
	    !grow_table((void **)&r->m_pChannelTimestamps, count, wanted, sizeof(int32_t))) {
		for (int i = 0; i < count; i++) {
			if (r->m_pChannelsIn[i])
				RTMP_DropHeldBody(r, r->m_pChannelsIn[i]);
			free(r->m_pChannelsIn[i]);
		}
		free(r->m_pChannelsIn);
		free(r->m_pChannelTimestamps);
		r->m_pChannelsIn = nullptr;
		r->m_pChannelTimestamps = nullptr;
		r->m_nChannelsIn = 0;
		return false;
	}
	r->m_nChannelsIn = wanted;
	return true;
}

/* The packet starts from the channel's last message unless the header
 * repeats everything. */
static void start_from_channel(RTMPSession *r, RTMPPacket *packet, int channel, uint8_t header_type)
{
	RTMPPacket *saved = r->m_pChannelsIn[channel];
	/* A new message that starts while the channel holds a partly read one
	 * replaces it. */
	if (header_type <= RTMP_PACKET_SIZE_MEDIUM && saved && saved->m_body)
		RTMP_DropHeldBody(r, saved);
	if (header_type == RTMP_PACKET_SIZE_LARGE) {
		packet->m_hasAbsTimestamp = 1;
	} else if (saved) {
		*packet = *saved;
	}
	packet->m_nChannel = channel;
	packet->m_headerType = header_type;
}

/* The message header the chunk's format carries, and the extended
 * timestamp after it; *header_len grows by what was read. */
static bool read_message_header(RTMPSession *r, RTMPPacket *packet, const uint8_t *hbuf,
				char *header, int *header_len, bool *extended)
{
	const int size = header_sizes[packet->m_headerType];
	if (size > 0 && ReadN(r, header, size) != size) {
		RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header. type: %x", read_fn,
			 (unsigned)hbuf[0]);
		return false;
	}
	*header_len += size;

	if (size >= 3) {
		packet->m_nTimeStamp = AMF_GetInt24(header);
		if (size >= 6) {
			packet->m_nBodySize = AMF_GetInt24(header + 3);
			packet->m_nBytesRead = 0;
			if (size > 6) {
				packet->m_packetType = (uint8_t)header[6];
				if (size == 11) {
					const auto *b = (const uint8_t *)header + 7;
					packet->m_nStreamId =
					    (int32_t)(b[0] | (b[1] << 8) | (b[2] << 16) |
						      ((uint32_t)b[3] << 24));
				}
			}
		}
	}

	/* Continuation chunks of a message with an extended timestamp carry it
	 * again; the saved marker tells. */
	*extended = packet->m_nTimeStamp == 0xffffff;
	if (*extended) {
		if (ReadN(r, header + size, 4) != 4) {
			RTMP_Log(RTMP_LOGERROR, "%s, failed to read extended timestamp", read_fn);
			return false;
		}
		packet->m_nTimeStamp = AMF_GetInt32(header + size);
		*header_len += 4;
	}
	return true;
}

/* Before publishing, a message that stays partial after the chunk must
 * leave m_nHeldIn within RTMP_MAX_SETUP_HELD; else the session closes.
 * *room is lowered to what fits. */
static bool within_setup_hold(RTMPSession *r, const RTMPPacket *packet, uint32_t needed,
			      uint32_t *room)
{
	if (r->m_bStreamStarted || needed == packet->m_nBodySize)
		return true;
	const uint64_t others = r->m_nHeldIn - held_by(packet);
	if (others + RTMP_MAX_HEADER_SIZE + needed > RTMP_MAX_SETUP_HELD) {
		RTMP_Log(RTMP_LOGERROR,
			 "%s, partial messages would hold %llu bytes before publishing, at most %d",
			 read_fn, (unsigned long long)(others + RTMP_MAX_HEADER_SIZE + needed),
			 RTMP_MAX_SETUP_HELD);
		RTMP_CloseSession(r);
		return false;
	}
	if (others + RTMP_MAX_HEADER_SIZE + *room > RTMP_MAX_SETUP_HELD)
		*room = needed;
	return true;
}

/* Room for the chunk after the bytes read. The body grows with what
 * arrives, doubling up to the message's size: a size only declared takes
 * nothing. On failure the body is as it was, or gone with a closed session. */
static bool grow_body(RTMPSession *r, RTMPPacket *packet, uint32_t chunk)
{
	const uint32_t needed = packet->m_nBytesRead + chunk;
	const uint32_t old = packet->m_body ? packet->m_nBodyRoom : 0;
	if (packet->m_body && needed <= old)
		return true;
	uint32_t room = old < packet->m_nBodySize / 2 ? old * 2 : packet->m_nBodySize;
	if (room < needed)
		room = needed;
	if (!within_setup_hold(r, packet, needed, &room))
		return false;

	char *mem = packet->m_body ? packet->m_body - RTMP_MAX_HEADER_SIZE : nullptr;
	mem = (char *)realloc(mem, (size_t)room + RTMP_MAX_HEADER_SIZE);
	if (!mem) {
		RTMP_Log(RTMP_LOGDEBUG, "%s, failed to allocate packet", read_fn);
		return false;
	}
	r->m_nHeldIn -= held_by(packet);
	packet->m_body = mem + RTMP_MAX_HEADER_SIZE;
	packet->m_nBodyRoom = room;
	r->m_nHeldIn += held_by(packet);
	return true;
}

/* One chunk of the body. A body the channel keeps stays its own (the saved
 * record follows it as it grows); one started here is the packet's
 * (*allocated) until save_to_channel. */
static bool read_chunk_body(RTMPSession *r, RTMPPacket *packet, bool *allocated)
{
	uint32_t chunk = packet->m_nBodySize - packet->m_nBytesRead;
	if (chunk > (uint32_t)r->m_nInChunkSize)
		chunk = (uint32_t)r->m_nInChunkSize;

	if (chunk > 0) {
		const bool from_channel = packet->m_body != nullptr;
		if (!grow_body(r, packet, chunk))
			return false;
		if (from_channel) {
			RTMPPacket *saved = r->m_pChannelsIn[packet->m_nChannel];
			saved->m_body = packet->m_body;
			saved->m_nBodyRoom = packet->m_nBodyRoom;
		} else {
			*allocated = true;
		}
		if (ReadN(r, packet->m_body + packet->m_nBytesRead, (int)chunk) != (int)chunk) {
			RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet body. len: %u",
				 read_fn, packet->m_nBodySize);
			return false;
		}
		RTMP_LogHexString(RTMP_LOGDEBUG2,
				  (const uint8_t *)packet->m_body + packet->m_nBytesRead, chunk);
	}
	packet->m_nBytesRead += chunk;
	return true;
}

/* The channel remembers the message; a complete one leaves with the
 * packet, a partial one stays with the channel. */
static bool save_to_channel(RTMPSession *r, RTMPPacket *packet, bool extended)
{
	const int channel = packet->m_nChannel;
	/* The session may have been closed by an acknowledgement that failed. */
	if (channel >= r->m_nChannelsIn)
		return false;
	if (!r->m_pChannelsIn[channel]) {
		r->m_pChannelsIn[channel] = (RTMPPacket *)calloc(1, sizeof(RTMPPacket));
		if (!r->m_pChannelsIn[channel])
			return false;
	}
	RTMPPacket *saved = r->m_pChannelsIn[channel];
	*saved = *packet;
	if (extended)
		saved->m_nTimeStamp = 0xffffff;

	if (packet->m_nBytesRead == packet->m_nBodySize) {
		if (!packet->m_hasAbsTimestamp)
			packet->m_nTimeStamp += (uint32_t)r->m_pChannelTimestamps[channel];
		r->m_pChannelTimestamps[channel] = (int32_t)packet->m_nTimeStamp;
		/* the body leaves with the packet */
		r->m_nHeldIn -= held_by(packet);
		saved->m_body = nullptr;
		saved->m_nBodyRoom = 0;
		saved->m_nBytesRead = 0;
		saved->m_hasAbsTimestamp = 0;
	} else {
		packet->m_body = nullptr;
		packet->m_nBodyRoom = 0;
	}
	return true;
}

bool RTMP_ReadPacket(RTMPSession *r, RTMPPacket *packet)
{
	uint8_t hbuf[RTMP_MAX_HEADER_SIZE] = {0};
	char *header = nullptr;
	uint8_t header_type = 0;
	int channel = 0;

	RTMP_Log(RTMP_LOGDEBUG2, "%s: fd=%d", read_fn, r->m_sb.sb_socket);
	if (!read_basic_header(r, hbuf, &header, &header_type, &channel) ||
	    !reserve_channel(r, channel))
		return false;
	start_from_channel(r, packet, channel, header_type);

	int header_len = (int)(header - (char *)hbuf);
	bool extended = false;
	if (!read_message_header(r, packet, hbuf, header, &header_len, &extended))
		return read_failed(r, packet, false);
	RTMP_LogHexString(RTMP_LOGDEBUG2, hbuf, (unsigned long)header_len);

	if (!r->m_bStreamStarted && packet->m_nBodySize > RTMP_MAX_SETUP_MESSAGE) {
		RTMP_Log(RTMP_LOGERROR, "%s, message of %u bytes before publishing, at most %d",
			 read_fn, packet->m_nBodySize, RTMP_MAX_SETUP_MESSAGE);
		RTMP_CloseSession(r);
		return read_failed(r, packet, false);
	}

	bool allocated = false;
	if (!read_chunk_body(r, packet, &allocated) || !save_to_channel(r, packet, extended))
		return read_failed(r, packet, allocated);
	return true;
}

/* The chunk stream id in front of every chunk: 1 to 3 bytes after the
 * format bits. Returns the byte after it. */
static char *put_basic_header(char *h, int format, int channel, int id_bytes)
{
	const char id_bits = (char)(id_bytes == 0 ? channel : id_bytes == 1 ? 0 : 1);
	*h++ = (char)((format << 6) | id_bits);
	if (id_bytes) {
		*h++ = (char)((channel - 64) & 0xff);
		if (id_bytes == 2)
			*h++ = (char)((channel - 64) >> 8);
	}
	return h;
}

/* A message header as big as the channel's last message allows; the
 * timestamp it is relative to. */
static uint32_t shorten_header(const RTMPSession *r, RTMPPacket *packet)
{
	const RTMPPacket *prev = r->m_pChannelsOut[packet->m_nChannel];
	if (!prev || packet->m_headerType == RTMP_PACKET_SIZE_LARGE)
		return 0;
	if (packet->m_headerType == RTMP_PACKET_SIZE_MEDIUM &&
	    prev->m_nBodySize == packet->m_nBodySize && prev->m_packetType == packet->m_packetType)
		packet->m_headerType = RTMP_PACKET_SIZE_SMALL;
	if (packet->m_headerType == RTMP_PACKET_SIZE_SMALL &&
	    prev->m_nTimeStamp == packet->m_nTimeStamp)
		packet->m_headerType = RTMP_PACKET_SIZE_MINIMUM;
	return prev->m_nTimeStamp;
}

/* Where one message's chunks come from and how they are framed. */
struct chunk_plan {
	int channel;
	int id_bytes;
	int chunk_size;
	char *header; /* the first chunk's header, right before data */
	int header_len;
	const char *data;
	uint32_t left;
};

/* Writes the first chunk's full header in front of the body (or of a local
 * buffer when there is none). */
static void put_first_header(const RTMPPacket *packet, uint32_t last, char *local_end,
			     chunk_plan *plan)
{
	const int size = header_sizes[packet->m_headerType];
	const uint32_t t = packet->m_nTimeStamp - last;
	const bool extended = size >= 3 && t >= 0xffffff;
	plan->header_len = 1 + plan->id_bytes + size + (extended ? 4 : 0);
	plan->header = (packet->m_body ? packet->m_body : local_end) - plan->header_len;

	char *h =
	    put_basic_header(plan->header, packet->m_headerType, plan->channel, plan->id_bytes);
	char *const hend = plan->header + plan->header_len;
	if (size >= 3)
		h = AMF_PutInt24(h, hend, t >= 0xffffff ? 0xffffff : t);
	if (size >= 7) {
		h = AMF_PutInt24(h, hend, packet->m_nBodySize);
		*h++ = (char)packet->m_packetType;
	}
	if (size == 11) {
		const uint32_t sid = (uint32_t)packet->m_nStreamId;
		for (int i = 0; i < 4; i++)
			*h++ = (char)(sid >> (8 * i));
	}
	if (extended)
		AMF_PutInt32(h, hend, t);
}

/* The name and transaction of an invoked command, copied now: later chunk
 * headers are written over the body bytes in front of each chunk. */
static void copy_command_name(const RTMPPacket *packet, AMFText *method, int *txn,
			      char (&name_copy)[256])
{
	if (packet->m_packetType != RTMP_PACKET_TYPE_INVOKE || !packet->m_body ||
	    packet->m_nBodySize < 3 || packet->m_body[0] != AMF_STRING)
		return;
	AMF_GetString(packet->m_body + 1, method);
	const uint32_t after = 3 + (uint32_t)method->len;
	if (after > packet->m_nBodySize || method->len >= (int)sizeof(name_copy)) {
		*method = AMFText{nullptr, 0};
		return;
	}
	memcpy(name_copy, method->str, (size_t)method->len);
	method->str = name_copy;
	if (after + 9 <= packet->m_nBodySize && packet->m_body[after] == AMF_NUMBER) {
		const double v = AMF_GetNumber(packet->m_body + after + 1);
		if (v >= INT_MIN && v <= INT_MAX)
			*txn = (int)v;
	}
}

/* Where the next chunk's bytes start in a body given in pieces. */
struct piece_cursor {
	const struct iovec *piece;
	size_t offset;
};

/* Points out (at most room entries) at the next n bytes of the pieces and
 * moves past them. Returns the entries used. */
static int next_pieces(piece_cursor *c, uint32_t n, struct iovec *out, int room)
{
	int used = 0;
	while (n && used < room) {
		const size_t avail = c->piece->iov_len - c->offset;
		if (!avail) {
			c->piece++;
			c->offset = 0;
			continue;
		}
		const size_t take = avail < n ? avail : n;
		out[used].iov_base = (char *)c->piece->iov_base + c->offset;
		out[used++].iov_len = take;
		c->offset += take;
		n -= (uint32_t)take;
	}
	return used;
}

/* A message in one write (the tunnel carries one in one request): its
 * chunks are gathered from the pieces into one buffer. */
static bool send_gathered(RTMPSession *r, chunk_plan *plan, piece_cursor *cur)
{
	const uint32_t size = (uint32_t)plan->chunk_size;
	const uint32_t chunks = plan->left ? (plan->left + size - 1) / size : 1;
	const size_t total =
	    (size_t)plan->header_len + plan->left + (size_t)(chunks - 1) * (1 + plan->id_bytes);
	char *all = (char *)malloc(total);
	if (!all)
		return false;
	char *p = all;
	memcpy(p, plan->header, (size_t)plan->header_len);
	p += plan->header_len;
	while (plan->left) {
		const uint32_t n = plan->left < size ? plan->left : size;
		struct iovec part[RTMP_MAX_PIECES];
		const int used = next_pieces(cur, n, part, RTMP_MAX_PIECES);
		for (int i = 0; i < used; i++) {
			memcpy(p, part[i].iov_base, part[i].iov_len);
			p += part[i].iov_len;
		}
		plan->left -= n;
		if (plan->left)
			p = put_basic_header(p, 3, plan->channel, plan->id_bytes);
	}
	const bool ok = WriteN(r, all, (int)total);
	free(all);
	plan->header_len = 0;
	return ok;
}

/* Hands the custom send one chunk in pieces until it took them all. */
static bool write_pieces(RTMPSession *r, struct iovec *iov, int count)
{
	size_t total = 0;
	for (int i = 0; i < count; i++)
		total += iov[i].iov_len;
	while (count) {
		const int sent =
		    r->m_pfnCustomSendPieces(&r->m_sb, iov, count, r->m_pCustomSendParam);
		if (sent < 0) {
			if (retry_send(r, (int)total))
				continue;
			return false;
		}
		if (sent == 0)
			return false;
		total -= (size_t)sent;
		size_t done = (size_t)sent;
		while (count && done >= iov->iov_len) {
			done -= iov->iov_len;
			iov++;
			count--;
		}
		if (count) {
			iov->iov_base = (char *)iov->iov_base + done;
			iov->iov_len -= done;
		}
	}
	return true;
}

/* Each chunk through the custom send as its header and its pieces. */
static bool send_pieces(RTMPSession *r, chunk_plan *plan, piece_cursor *cur)
{
	const uint32_t size = (uint32_t)plan->chunk_size;
	char basic[3];
	struct iovec iov[RTMP_MAX_PIECES + 1];
	iov[0].iov_base = plan->header;
	iov[0].iov_len = (size_t)plan->header_len;
	do {
		const uint32_t n = plan->left < size ? plan->left : size;
		const int count = 1 + next_pieces(cur, n, iov + 1, RTMP_MAX_PIECES);
		if (!write_pieces(r, iov, count))
			return false;
		plan->left -= n;
		iov[0].iov_base = basic;
		iov[0].iov_len =
		    (size_t)(put_basic_header(basic, 3, plan->channel, plan->id_bytes) - basic);
	} while (plan->left);
	return true;
}

/* One write per chunk, each later header written over the body bytes just
 * before its chunk. */
static bool send_in_place(RTMPSession *r, chunk_plan *plan)
{
	while (plan->left + (uint32_t)plan->header_len) {
		if (plan->left < (uint32_t)plan->chunk_size)
			plan->chunk_size = (int)plan->left;
		RTMP_LogHexString(RTMP_LOGDEBUG2, (const uint8_t *)plan->header,
				  (unsigned long)plan->header_len);
		RTMP_LogHex(RTMP_LOGDEBUG2, (const uint8_t *)plan->data,
			    (unsigned long)plan->chunk_size);
		if (!WriteN(r, plan->header, plan->chunk_size + plan->header_len))
			return false;
		plan->left -= (uint32_t)plan->chunk_size;
		plan->data += plan->chunk_size;
		plan->header_len = 0;
		if (plan->left > 0) {
			plan->header_len = 1 + plan->id_bytes;
			plan->header = (char *)plan->data - plan->header_len;
			put_basic_header(plan->header, 3, plan->channel, plan->id_bytes);
		}
	}
	return true;
}

/* The channel's last message, for the next one's header; the body stays
 * the caller's. */
static bool remember_sent(RTMPSession *r, const RTMPPacket *packet)
{
	const int channel = packet->m_nChannel;
	/* The session may have been closed by a failed write. */
	if (channel >= r->m_nChannelsOut)
		return true;
	if (!r->m_pChannelsOut[channel]) {
		r->m_pChannelsOut[channel] = (RTMPPacket *)calloc(1, sizeof(RTMPPacket));
		if (!r->m_pChannelsOut[channel])
			return false;
	}
	*r->m_pChannelsOut[channel] = *packet;
	r->m_pChannelsOut[channel]->m_body = nullptr;
	return true;
}

static bool reserve_channel_out(RTMPSession *r, int channel)
{
	if (channel < r->m_nChannelsOut)
		return true;
	if (!grow_table((void **)&r->m_pChannelsOut, r->m_nChannelsOut, channel + 10,
			sizeof(RTMPPacket *))) {
		free(r->m_pChannelsOut);
		r->m_pChannelsOut = nullptr;
		r->m_nChannelsOut = 0;
		return false;
	}
	r->m_nChannelsOut = channel + 10;
	return true;
}

bool RTMP_SendPacket(RTMPSession *r, RTMPPacket *packet, bool track)
{
	const int channel = packet->m_nChannel;
	if (channel < 0 || r->m_nOutChunkSize <= 0 || (!packet->m_body && packet->m_nBodySize))
		return false;
	if (!reserve_channel_out(r, channel))
		return false;

	const uint32_t last = shorten_header(r, packet);
	if (packet->m_headerType > 3) {
		RTMP_Log(RTMP_LOGERROR, "sanity failed!! trying to send header of type: 0x%02x.",
			 packet->m_headerType);
		return false;
	}

	chunk_plan plan = {};
	plan.channel = channel;
	plan.id_bytes = channel > 319 ? 2 : channel > 63 ? 1 : 0;
	plan.chunk_size = r->m_nOutChunkSize;
	plan.data = packet->m_body;
	plan.left = packet->m_nBodySize;
	char local[RTMP_MAX_HEADER_SIZE];
	put_first_header(packet, last, local + sizeof(local), &plan);

	AMFText method = {nullptr, 0};
	int txn = 0;
	char name_copy[256] = "";
	copy_command_name(packet, &method, &txn, name_copy);

	RTMP_Log(RTMP_LOGDEBUG2, "%s: fd=%d, size=%d", "RTMP_SendPacket", r->m_sb.sb_socket,
		 (int)packet->m_nBodySize);

	const struct iovec body = {packet->m_body, packet->m_nBodySize};
	piece_cursor cur = {&body, 0};
	if ((r->m_nProtocol & RTMP_FEATURE_HTTP) && plan.left > (uint32_t)plan.chunk_size &&
	    !send_gathered(r, &plan, &cur))
		return false;
	if (!send_in_place(r, &plan))
		return false;

	if (method.len) {
		RTMP_Log(RTMP_LOGDEBUG, "Invoking %s", name_copy);
		if (track)
			RTMP_AddPendingCall(r, &method, txn);
	}
	return remember_sent(r, packet);
}

/* A tag's message goes with a full header when it starts a stream's media
 * (timestamp 0) or carries data; else with one the last message on the
 * channel may shorten. */
static uint8_t tag_header_type(uint8_t type, uint32_t timestamp)
{
	const bool media = type == RTMP_PACKET_TYPE_AUDIO || type == RTMP_PACKET_TYPE_VIDEO;
	return (media && timestamp == 0) || type == RTMP_PACKET_TYPE_INFO ? RTMP_PACKET_SIZE_LARGE
									  : RTMP_PACKET_SIZE_MEDIUM;
}

int RTMP_Write(RTMPSession *r, const char *buf, int size, int stream_index)
{
	static const char fn[] = "RTMP_Write";
	RTMPPacket *pkt = &r->m_write;
	if (stream_index < 0 || stream_index >= RTMP_MAX_STREAMS || size < 0)
		return -1;

	pkt->m_nChannel = 0x04;
	pkt->m_nStreamId = r->m_streams[stream_index].id;

	int left = size;
	while (left > 0) {
		if (!pkt->m_body) {
			if (left < 11)
				return 0;
			if (buf[0] == 'F' && buf[1] == 'L' && buf[2] == 'V') {
				if (left < 13 + 11)
					return 0;
				buf += 13;
				left -= 13;
			}
			pkt->m_packetType = (uint8_t)buf[0];
			pkt->m_nBodySize = AMF_GetInt24(buf + 1);
			pkt->m_nTimeStamp =
			    AMF_GetInt24(buf + 4) | ((uint32_t)(uint8_t)buf[7] << 24);
			pkt->m_headerType = tag_header_type(pkt->m_packetType, pkt->m_nTimeStamp);

			if (!RTMPPacket_Reserve(pkt, pkt->m_nBodySize)) {
				RTMP_Log(RTMP_LOGDEBUG, "%s, failed to allocate packet", fn);
				return 0;
			}
			buf += 11;
			left -= 11;
		}

		uint32_t n = pkt->m_nBodySize - pkt->m_nBytesRead;
		if (n > (uint32_t)left)
			n = (uint32_t)left;
		memcpy(pkt->m_body + pkt->m_nBytesRead, buf, n);
		pkt->m_nBytesRead += n;
		left -= (int)n;
		buf += n;

		if (pkt->m_nBytesRead == pkt->m_nBodySize) {
			const bool ok = RTMP_SendPacket(r, pkt, false);
			RTMPPacket_Release(pkt);
			pkt->m_nBytesRead = 0;
			if (!ok)
				return -1;
			/* the tag's back pointer */
			buf += 4;
			left -= 4;
			if (left < 0)
				break;
		}
	}
	return size + (left < 0 ? left : 0);
}

int RTMP_WriteMessage(RTMPSession *r, uint8_t type, uint32_t timestamp, const struct iovec *pieces,
		      int count, int stream_index)
{
	if (stream_index < 0 || stream_index >= RTMP_MAX_STREAMS || count < 0 ||
	    count > RTMP_MAX_PIECES || r->m_nOutChunkSize <= 0)
		return -1;
	uint64_t size = 0;
	for (int i = 0; i < count; i++)
		size += pieces[i].iov_len;
	if (size > 0xffffff || !reserve_channel_out(r, 0x04))
		return -1;

	/* the header as for a packet; the body stays in the pieces */
	RTMPPacket packet = {};
	packet.m_nChannel = 0x04;
	packet.m_nStreamId = r->m_streams[stream_index].id;
	packet.m_packetType = type;
	packet.m_nTimeStamp = timestamp;
	packet.m_nBodySize = (uint32_t)size;
	packet.m_headerType = tag_header_type(type, timestamp);
	const uint32_t last = shorten_header(r, &packet);

	chunk_plan plan = {};
	plan.channel = packet.m_nChannel;
	plan.chunk_size = r->m_nOutChunkSize;
	plan.left = packet.m_nBodySize;
	char header[RTMP_MAX_HEADER_SIZE];
	put_first_header(&packet, last, header + sizeof(header), &plan);

	const struct iovec none = {nullptr, 0};
	piece_cursor cur = {count ? pieces : &none, 0};
	const bool pieces_hook =
	    r->m_bCustomSend && r->m_pfnCustomSendPieces && !(r->m_nProtocol & RTMP_FEATURE_HTTP);
	const bool ok = pieces_hook ? send_pieces(r, &plan, &cur) : send_gathered(r, &plan, &cur);
	if (!ok || !remember_sent(r, &packet))
		return -1;
	return (int)size;
}
