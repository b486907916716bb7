#pragma once
/* The channel between the output module and its helper process
 * vek-webrtc-host: one SOCK_SEQPACKET socket, one message per packet, a file
 * descriptor riding along where a message needs one (SCM_RIGHTS). Packets
 * keep their boundaries and their order; one reader per side keeps it. */

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

enum class ChannelKind : uint32_t {
	Command = 1,  /* module to helper */
	Event = 2,    /* helper to module */
	Stats = 3,    /* helper to module */
	Audio = 4,    /* module to helper: raw audio */
	Log = 5,      /* helper to module: int32 level, then the text */
	Ring = 6,     /* module to helper: the frame ring's memfd rides along */
	Frame = 7,    /* module to helper: a ring slot is ready */
	Shutdown = 8, /* module to helper: end the stream and exit */
	Ready = 9,    /* helper to module: its stream exists */
};

/* A received message. Owns `fd` (closed by the destructor unless taken). */
struct ChannelMessage {
	ChannelKind kind = ChannelKind::Command;
	std::string payload;
	int fd = -1;

	ChannelMessage() = default;
	ChannelMessage(const ChannelMessage &) = delete;
	ChannelMessage &operator=(const ChannelMessage &) = delete;
	~ChannelMessage();
	int takeFd();
};

class Channel
{
      public:
	/* Largest payload, well inside the socket's default send buffer (one
	 * packet must fit it whole); longer texts are refused by send, not cut. */
	static constexpr size_t kMaxPayload = 128 * 1024;

	/* Takes over the socket. */
	explicit Channel(int fd);
	~Channel();
	Channel(const Channel &) = delete;
	Channel &operator=(const Channel &) = delete;

	/* Makes a connected pair: [0] for this process, [1] for the peer
	 * (close-on-exec cleared by the spawner). False with errno set. */
	static bool makePair(int fds[2]);

	/* Any thread; sends are serialised. False when the peer is gone (no
	 * SIGPIPE) or the payload is too large. */
	bool send(ChannelKind kind, const void *data, size_t size, int passFd = -1);
	bool send(ChannelKind kind, const std::string &payload)
	{
		return send(kind, payload.data(), payload.size());
	}

	/* The one reader thread. Blocks; false once the peer has closed its
	 * end (or died) or after shutdown(). */
	bool receive(ChannelMessage &msg);

	/* Wakes a blocked receive and fails every later send. Any thread. */
	void shutdown();

	int fd() const { return sock; }

      private:
	int sock;
	std::mutex sendMutex;
};

/* Log messages: level first, then the text. */
std::string encodeLogMessage(int level, const char *text);
bool decodeLogMessage(const std::string &payload, int &level, std::string &text);
