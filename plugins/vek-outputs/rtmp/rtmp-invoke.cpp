/* What the server sends while a publisher sets up its streams: results and
 * errors paired with the commands that asked for them, status notices,
 * bandwidth checks, pings and close requests. Runs on the thread that
 * drives the session. */

#include "rtmp-internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

const AMFText av__error = AMF_TEXT("_error");
const AMFText av_play = AMF_TEXT("play");
const AMFText av_onBWDone = AMF_TEXT("onBWDone");
const AMFText av__onbwcheck = AMF_TEXT("_onbwcheck");
const AMFText av__onbwdone = AMF_TEXT("_onbwdone");
const AMFText av_ping = AMF_TEXT("ping");
const AMFText av_close = AMF_TEXT("close");
const AMFText av_onStatus = AMF_TEXT("onStatus");
const AMFText av_onFCUnsubscribe = AMF_TEXT("onFCUnsubscribe");
const AMFText av_code = AMF_TEXT("code");
const AMFText av_level = AMF_TEXT("level");
const AMFText av_description = AMF_TEXT("description");
const AMFText av_onMetaData = AMF_TEXT("onMetaData");

// A match here closes the session and logs an error with the description, yet handle_status still
// returns 0. The comparison covers the whole code, so a longer or shorter variant ends in the
// "Unhandled" branch.
const AMFText fatal_codes[] = {
    AMF_TEXT("NetStream.Failed"),
    AMF_TEXT("NetStream.Play.Failed"),
    AMF_TEXT("NetStream.Play.StreamNotFound"),
    AMF_TEXT("NetConnection.Connect.InvalidApp"),
    AMF_TEXT("NetStream.Publish.Rejected"),
    AMF_TEXT("NetStream.Publish.Denied"),
    AMF_TEXT("NetStream.Publish.BadName"),
};
// A match here closes the session and makes handle_status return 1, which HandleInvoke hands on to
// its caller.
const AMFText ended_codes[] = {
    AMF_TEXT("NetStream.Play.Complete"),
    AMF_TEXT("NetStream.Play.Stop"),
    AMF_TEXT("NetStream.Play.UnpublishNotify"),
};
const AMFText av_publish_start = AMF_TEXT("NetStream.Publish.Start");
const AMFText av_play_start = AMF_TEXT("NetStream.Play.Start");
const AMFText av_publish_notify = AMF_TEXT("NetStream.Play.PublishNotify");
const AMFText av_seek_notify = AMF_TEXT("NetStream.Seek.Notify");
const AMFText av_pause_notify = AMF_TEXT("NetStream.Pause.Notify");

bool eq(const AMFText &a, const AMFText &b)
{
	return AMFText_Equals(&a, &b) != 0;
}

// N is deduced from the array, so a code can be added to a list without a count to keep in step.
template <size_t N> bool one_of(const AMFText &t, const AMFText (&list)[N])
{
	for (const AMFText &c : list) {
		if (eq(t, c))
			return true;
	}
	return false;
}

// Turns a null text into an empty string for "%.*s". The length still has to be passed with it.
const char *ptr(const AMFText &t)
{
	return t.str ? t.str : "";
}

/* Transaction numbers come off the wire as doubles. */
int to_int(double v)
{
	// Casting a double outside the range of int is undefined, so NaN, infinity and a value such as
	// 3e9 become 0 first. Fractions are cut: 2.9 gives 2.
	return std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0 ? (int)v : 0;
}

/* Removes entry i of the pending list, keeping the order of the rest. */
void remove_call(RTMPSession *r, int i)
{
	// The name is owned by the entry and has to go before memmove overwrites the pointer.
	free((void *)r->m_pMethodCalls[i].name.str);
	r->m_nNumCalls--;
	// The count is already lowered, so it gives the entries behind i: with 5 calls and i = 1 it is
	// now 4, and 4 - 1 = 3 entries move down.
	memmove(r->m_pMethodCalls + i, r->m_pMethodCalls + i + 1,
		(size_t)(r->m_nNumCalls - i) * sizeof(RTMPMethodCall));
}

/* The pending command with this transaction number, taken off the list
 * into method (an owned copy the caller frees); false when none. */
bool take_call(RTMPSession *r, int txn, AMFText *method)
{
	for (int i = 0; i < r->m_nNumCalls; i++) {
		if (r->m_pMethodCalls[i].num == txn) {
			*method = r->m_pMethodCalls[i].name;
			// Ownership has passed to method. Clearing the entry turns the free in remove_call
			// into a no-op, otherwise the caller would hold freed text.
			r->m_pMethodCalls[i].name = AMFText{nullptr, 0};
			remove_call(r, i);
			return true;
		}
	}
	return false;
}

// For replies that are paired by command name instead of transaction number. One entry goes even
// if several share the name, and finding none is no error.
void remove_first(RTMPSession *r, const AMFText &name)
{
	for (int i = 0; i < r->m_nNumCalls; i++) {
		if (eq(r->m_pMethodCalls[i].name, name)) {
			remove_call(r, i);
			return;
		}
	}
}

// The details sit in the object at index 3 of the message, after the name at 0 and the transaction
// number at 1. A null level means the caller has no use for it.
void status_texts(const AMFObject &obj, AMFText *code, AMFText *level, AMFText *description)
{
	AMFObject info;
	AMFProp_GetObject(AMF_FindProperty(&obj, nullptr, 3), &info);
	AMFProp_GetString(AMF_FindProperty(&info, &av_code, -1), code);
	if (level)
		AMFProp_GetString(AMF_FindProperty(&info, &av_level, -1), level);
	AMFProp_GetString(AMF_FindProperty(&info, &av_description, -1), description);
}

// Moves the set-up on by one step for each answered command: connect leads to the stream commands,
// createStream to publish, and publish or play marks the session as started. The command name
// decides the step, because the result itself carries just the number.
void handle_result(RTMPSession *r, const AMFObject &obj, double txn)
{
	static const char fn[] = "HandleInvoke";
	AMFText method;
	// On false, method was not filled with an owned copy, so this path has nothing to free.
	if (!take_call(r, to_int(txn), &method)) {
		RTMP_Log(RTMP_LOGDEBUG, "%s, received result id %f without matching request", fn,
			 txn);
		return;
	}
	RTMP_Log(RTMP_LOGDEBUG, "%s, received result for method call <%s>", fn, method.str);

	if (eq(method, av_connect)) {
		// Three passes keep the order across streams: the releases go out first, then the
		// FCPublish commands, then the createStream commands. SendCreateStream gets no index, as
		// the answers are assigned to streams by their order of arrival.
		for (int i = 0; i < r->m_nStreams; i++)
			SendReleaseStream(r, i);
		for (int i = 0; i < r->m_nStreams; i++)
			SendFCPublish(r, i);
		for (int i = 0; i < r->m_nStreams; i++)
			SendCreateStream(r);
	} else if (eq(method, av_createStream)) {
		/* A server may answer more often than it was asked. */
		if (r->m_nCurStream < r->m_nStreams) {
			// m_nCurStream is the next stream still waiting for its id. With two streams, the
			// first answer fills stream 0 and the second stream 1; a third fails the test above
			// and is ignored.
			RTMPStream *s = &r->m_streams[r->m_nCurStream];
			s->id = to_int(AMFProp_GetNumber(AMF_FindProperty(&obj, nullptr, 3)));
			SendPublish(r, r->m_nCurStream);
			r->m_nCurStream++;
		}
	} else if (eq(method, av_publish) || eq(method, av_play)) {
		r->m_nStreamsStarted++;
		// This flag ends the loop in RTMP_AwaitPublishStart.
		r->m_bStreamStarted = true;
	}
	free((void *)method.str);
}

/* Reconnections for publisher authentication nest inside this handler;
 * a server that keeps asking must not take the stack with it. */
thread_local int auth_depth = 0;
// Depths 0 to 3 may reconnect, so a fifth request nested on the same thread is refused and the
// session closed.
const int max_auth_depth = 4;

// Closes, connects again and reads packets in a nested RTMP_AwaitPublishStart until publishing
// starts or the connection ends. An outer run of that loop then tests the same flag and socket of
// the session.
void reconnect_for_auth(RTMPSession *r)
{
	if (auth_depth >= max_auth_depth) {
		RTMP_Log(RTMP_LOGERROR, "%s, too many authentication attempts", "HandleInvoke");
		r->m_nAuthFlags |= RTMP_PUB_CLEAN;
		RTMP_CloseSession(r);
		return;
	}
	// The plain close would free the stream keys and set m_nStreams to 0, leaving the next connect
	// result with nothing to publish.
	RTMP_CloseSessionForReconnect(r);
	if (r->m_nAuthFlags & RTMP_PUB_CLATE)
		r->m_nAuthFlags |= RTMP_PUB_CLEAN;
	if (!RTMP_Connect(r, nullptr))
		return;
	// RTMP_Connect returns once the connect command is sent, so the answer still has to be read.
	// The depth is raised just around that reading, where another request can arrive.
	auth_depth++;
	RTMP_AwaitPublishStart(r, 0);
	auth_depth--;
}

// An error for a command other than connect is logged and dropped from the pending list, and the
// set-up goes on. For connect, the description is given to PublisherAuth, and a return of 1 leads
// to a reconnection.
void handle_error(RTMPSession *r, const AMFObject &obj, double txn)
{
	static const char fn[] = "HandleInvoke";
	AMFText method;
	if (!take_call(r, to_int(txn), &method)) {
		RTMP_Log(RTMP_LOGDEBUG, "%s, received result id %f without matching request", fn,
			 txn);
		return;
	}
	RTMP_Log(RTMP_LOGDEBUG, "%s, received error for method call <%s>", fn, method.str);
	// The comparison has to come before the free, since method is the owned copy from take_call.
	const bool connect = eq(method, av_connect);
	free((void *)method.str);
	if (!connect)
		return;

	AMFText code, level, description;
	status_texts(obj, &code, &level, &description);
	RTMP_Log(RTMP_LOGDEBUG, "%s, error description: %.*s", fn, description.len,
		 ptr(description));
	if (PublisherAuth(r, &description) == 1)
		reconnect_for_auth(r);
}

// Returns 1 for the ended codes and 0 for the rest, fatal ones included; those show in the closed
// session instead.
int handle_status(RTMPSession *r, const AMFObject &obj)
{
	static const char fn[] = "HandleInvoke";
	AMFText code, description;
	status_texts(obj, &code, nullptr, &description);
	RTMP_Log(RTMP_LOGDEBUG, "%s, onStatus: %.*s", fn, code.len, ptr(code));

	if (eq(code, av_publish_start)) {
		r->m_bStreamStarted = true;
		// The notice is not matched by number here, so the pending publish is taken off by name.
		remove_first(r, av_publish);
	} else if (eq(code, av_play_start) || eq(code, av_publish_notify)) {
		r->m_bStreamStarted = true;
		remove_first(r, av_play);
	} else if (one_of(code, fatal_codes)) {
		RTMP_CloseSession(r);
		if (description.len)
			RTMP_Log(RTMP_LOGERROR, "%.*s:\n%.*s (%.*s)", r->m_tcUrl.len,
				 ptr(r->m_tcUrl), code.len, ptr(code), description.len,
				 ptr(description));
		else
			RTMP_Log(RTMP_LOGERROR, "%.*s:\n%.*s", r->m_tcUrl.len, ptr(r->m_tcUrl),
				 code.len, ptr(code));
	} else if (one_of(code, ended_codes)) {
		RTMP_CloseSession(r);
		return 1;
	} else if (eq(code, av_seek_notify) || eq(code, av_pause_notify)) {
		/* nothing for a publisher */
	} else {
		RTMP_Log(RTMP_LOGWARNING, "Unhandled: %.*s:\n%.*s", r->m_tcUrl.len, ptr(r->m_tcUrl),
			 code.len, ptr(code));
		if (description.len)
			RTMP_Log(RTMP_LOGDEBUG, "Description: %.*s", description.len,
				 ptr(description));
	}
	return 0;
}

} // namespace

// Decodes one command and dispatches on its name; unknown names are dumped and otherwise ignored.
// Returns 1 when the server ended the stream, through onFCUnsubscribe or an ended code, and 0 in
// other cases, failed decoding included.
int HandleInvoke(RTMPSession *r, const char *body, unsigned int size)
{
	static const char fn[] = "HandleInvoke";
	if (!body || size < 1 || body[0] != AMF_STRING) {
		RTMP_Log(RTMP_LOGWARNING, "%s, Sanity failed. no string method in invoke packet",
			 fn);
		return 0;
	}

	AMFObject obj = {0, nullptr};
	if (AMF_DecodeObject(&obj, body, (int)size, 0) < 0) {
		RTMP_Log(RTMP_LOGERROR, "%s, error decoding invoke packet", fn);
		AMF_FreeObject(&obj);
		/* it may have been the reply the set-up waits for: nothing would
		 * come after it but the connect's deadline */
		if (!r->m_bStreamStarted)
			RTMP_CloseSession(r);
		return 0;
	}
	AMF_DumpObject(&obj);

	AMFText method;
	AMFProp_GetString(AMF_FindProperty(&obj, nullptr, 0), &method);
	const double txn = AMFProp_GetNumber(AMF_FindProperty(&obj, nullptr, 1));
	RTMP_Log(RTMP_LOGDEBUG, "%s, server invoking <%.*s>", fn, method.len, ptr(method));

	int ret = 0;
	if (eq(method, av__result)) {
		handle_result(r, obj, txn);
	} else if (eq(method, av__error)) {
		handle_error(r, obj, txn);
	} else if (eq(method, av_onBWDone)) {
		// The counter rises with each _onbwcheck, so no new check is requested once the server has
		// begun one. Closing the session sets it back to 0.
		if (!r->m_nCheckBWCounter)
			SendCheckBW(r);
	} else if (eq(method, av__onbwcheck)) {
		// The answer carries the server's own transaction number.
		SendCheckBWResult(r, txn);
		r->m_nCheckBWCounter++;
	} else if (eq(method, av__onbwdone)) {
		remove_first(r, av__checkbw);
	} else if (eq(method, av_ping)) {
		SendPong(r, txn);
	} else if (eq(method, av_close)) {
		RTMP_Log(RTMP_LOGERROR, "rtmp server requested close");
		RTMP_CloseSession(r);
	} else if (eq(method, av_onStatus)) {
		ret = handle_status(r, obj);
	} else if (eq(method, av_onFCUnsubscribe)) {
		RTMP_CloseSession(r);
		ret = 1;
	}

	// Released after the dispatch, because the handlers still look up properties in obj.
	AMF_FreeObject(&obj);
	return ret;
}

// True just for a message whose first value is the string onMetaData. Other data is decoded and
// dumped, and gives false like a failed decode.
bool HandleMetadata(RTMPSession *r, const char *body, unsigned int size)
{
	AMFObject obj = {0, nullptr};
	if (!body || AMF_DecodeObject(&obj, body, (int)size, 0) < 0) {
		RTMP_Log(RTMP_LOGERROR, "%s, error decoding meta data packet", "HandleMetadata");
		AMF_FreeObject(&obj);
		return false;
	}
	AMF_DumpObject(&obj);

	AMFText method;
	AMFProp_GetString(AMF_FindProperty(&obj, nullptr, 0), &method);
	const bool meta = eq(method, av_onMetaData);
	if (meta) {
		RTMP_Log(RTMP_LOGINFO, "Metadata:");
		AMF_LogObject(&obj);
	}
	AMF_FreeObject(&obj);
	return meta;
}

// Drives the set-up after RTMP_Connect: each complete message goes to RTMP_ClientPacket until the
// started flag is set, the socket is closed or a read fails. The flag is the result, so a close by
// a handler gives false.
bool RTMP_AwaitPublishStart(RTMPSession *r, int seek_time)
{
	(void)seek_time; /* no effect for a publisher */
	while (!r->m_bStreamStarted && RTMP_IsOpen(r)) {
		RTMPPacket packet = {};
		if (!RTMP_ReadPacket(r, &packet))
			break;
		// A read may return with part of a message. Such packets, and those without a body, are
		// released without being handled.
		if (packet.m_body && packet.m_nBytesRead == packet.m_nBodySize) {
			if (packet.m_packetType == RTMP_PACKET_TYPE_AUDIO ||
			    packet.m_packetType == RTMP_PACKET_TYPE_VIDEO ||
			    packet.m_packetType == RTMP_PACKET_TYPE_INFO)
				RTMP_Log(RTMP_LOGWARNING,
					 "Received FLV packet before play()! Ignoring.");
			else
				RTMP_ClientPacket(r, &packet);
		}
		RTMPPacket_Release(&packet);
	}
	return r->m_bStreamStarted;
}
