#pragma once

/* The SRT and RIST byte sinks of the MPEG-TS stream output: open from a
 * URL, write a block, close. Errors are negative numbers in FFmpeg's style.
 * Open runs on the output's start thread, write on its writer thread, close
 * on whichever thread tears the output down; the adapters hold no lock. */

#include <cstdint>
#include <string>

/* The timed-out code the output reports, the same on every system. */
constexpr int transport_timed_out = -138;

/* FFmpeg's text for an error code (and for the timed-out code). */
std::string ffmpeg_error_text(int code);

struct transport_url_context {
	void *priv = nullptr;
	std::string filename;
	/* largest block one write may carry */
	int max_packet_size = 0;
	/* write timeout in microseconds, 0 waits forever */
	int64_t rw_timeout = 0;
	/* Asked between the 100 ms waits: true ends a wait with -EINTR, so a
	 * stop or destroy never waits for a peer that does not come. */
	bool (*interrupted)(void *opaque) = nullptr;
	void *opaque = nullptr;
	/* Readable (never read) once a stop or destroy is pending: a name
	 * look-up gives up on it at once. -1: none. */
	int cancel_fd = -1;
	/* How long a graceful stop may take to hand over what is queued and
	 * see it acknowledged: SRT's "linger", else a default. Set by open. */
	uint64_t stop_wait_ns = 0;
	/* Set at a graceful stop, before the last writes (0: none): SRT's close
	 * then waits until the peer has acknowledged everything sent, or this
	 * time passes. */
	uint64_t stop_deadline_ns = 0;
};

/* A graceful stop's bound when the URL gives none. */
constexpr uint64_t transport_default_stop_wait_ns = 5000000000ULL;

/* Options of an SRT URL's query; -1 or empty is "unset". Parsing only, no
 * socket: what the fuzz target drives. */
struct srt_options {
	int64_t maxbw = -1;
	int pbkeylen = -1;
	std::string passphrase;
	bool has_passphrase = false;
	/* Left at libsrt's default (on) unless the URL gives it: forced off, a
	 * peer with another passphrase would still be connected. */
	int enforced_encryption = -1;
	int kmrefreshrate = 0;
	int kmpreannounce = 0;
	int64_t snddropdelay = 0;
	int mss = -1;
	int ffs = -1;
	int ipttl = -1;
	int iptos = -1;
	int64_t inputbw = -1;
	int oheadbw = -1;
	int64_t latency = -1;
	int64_t rcvlatency = -1;
	int64_t peerlatency = -1;
	int tlpktdrop = -1;
	int nakreport = -1;
	int64_t connect_timeout = -1;
	int payload_size = 1316;
	int sndbuf = -1;
	int rcvbuf = -1;
	int lossmaxttl = -1;
	int minversion = -1;
	std::string streamid;
	bool has_streamid = false;
	std::string smoother;
	bool has_smoother = false;
	int messageapi = -1;
	int transtype = 0; /* live */
	int64_t linger = -1;
	int64_t timeout = -1;
	int64_t listen_timeout = -1;
	enum srt_mode { caller, listener, rendezvous } mode = caller;
};

/* Reads the query of `uri` (from "?"); 0, or -22 for an unknown "mode" or
 * "transtype". */
int srt_parse_options(const char *uri, srt_options &out);

int srt_transport_open(transport_url_context *h, const char *uri);
int srt_transport_write(transport_url_context *h, const uint8_t *buf, int size);
int srt_transport_close(transport_url_context *h);
/* The connected socket, for tests reading options back; -1 when none. */
int srt_transport_socket(transport_url_context *h);

int rist_transport_open(transport_url_context *h, const char *uri);
int rist_transport_write(transport_url_context *h, const uint8_t *buf, int size);
int rist_transport_close(transport_url_context *h);
