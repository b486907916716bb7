/* RIST as a byte sink: a main-profile sender, each block one data block. */

#include "mpegts-transport.h"
#include "shared/ffmpeg-secrets.h"

#include <util/base.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <librist/librist.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Opens a librist sender for a URL, hands it blocks to transmit and tears it down again. Open
// builds a rist_context step by step and puts it in h->priv once the sender has started; write and
// close find it there, and a null priv means there is nothing open. The same context is the
// argument of the statistics callback, so it has to outlive the sender. Failures come back as
// negative codes.
#define RIST_LOG "[vek-ffmpeg mpegts muxer / librist] : "

namespace
{

struct rist_context {
	int profile = RIST_PROFILE_MAIN;
	int buffer_size = 3000;
	// 1316 bytes is seven 188-byte transport stream packets; open publishes it as max_packet_size.
	int packet_size = 1316;
	int log_level = RIST_LOG_INFO;
	int encryption = 0;
	struct rist_logging_settings *logging = nullptr;
	struct rist_peer_config *peer_config = nullptr;
	struct rist_ctx *sender = nullptr;
	struct rist_peer *peer = nullptr;
	int statsinterval = 60000;
};

/* librist's threads: its messages join FFmpeg's log, which masks them. */
int log_cb(void *, enum rist_log_level level, const char *msg)
{
	// Notice and info each land one step quieter in FFmpeg's log: notice becomes info, info
	// becomes verbose. Levels without a case of their own count as warnings.
	int av_level;
	switch (level) {
	case RIST_LOG_ERROR:
		av_level = AV_LOG_ERROR;
		break;
	case RIST_LOG_NOTICE:
		av_level = AV_LOG_INFO;
		break;
	case RIST_LOG_INFO:
		av_level = AV_LOG_VERBOSE;
		break;
	case RIST_LOG_DEBUG:
		av_level = AV_LOG_DEBUG;
		break;
	case RIST_LOG_DISABLE:
		av_level = AV_LOG_QUIET;
		break;
	default:
		av_level = AV_LOG_WARNING;
		break;
	}
	// The message goes through "%s" so that a percent sign in it is not read as a format.
	av_log(nullptr, av_level, "%s", msg);
	return 0;
}

// Runs once per statsinterval (60000 ms). The full JSON goes through librist's logger and so
// reaches log_cb; sender statistics also get a readable summary, where a bandwidth of 5000000
// prints as 5.000 Mbps.
int stats_cb(void *arg, const struct rist_stats *stats)
{
	auto *s = static_cast<rist_context *>(arg);
	rist_log(s->logging, RIST_LOG_INFO, "%s\n", stats->stats_json);
	if (stats->stats_type == RIST_STATS_SENDER_PEER) {
		const struct rist_stats_sender_peer &p = stats->stats.sender_peer;
		blog(LOG_DEBUG,
		     "[vek-ffmpeg mpegts muxer / librist] RIST STATS\n\nbandwidth [%.3f Mbps]\n"
		     "packets sent [%llu]\npkts received [%llu]\npkts retransmitted [%llu]\n"
		     "quality (pkt sent over sent+retransmitted+skipped) [%.2f] \nrtt [%u ms]\n\n",
		     (double)p.bandwidth / 1000000.0, (unsigned long long)p.sent,
		     (unsigned long long)p.received, (unsigned long long)p.retransmitted, p.quality,
		     p.rtt);
	}
	// The callback owns the statistics it receives, so each call must free them.
	rist_stats_free(stats);
	return 0;
}

/* The sender owns its peer: destroying the peer apart races with the
 * sender's own thread, so the peer is only forgotten. */
void close_context(rist_context *s)
{
	s->peer = nullptr;
	// The sender goes first because it still logs through s->logging and reports statistics into
	// s. The null checks let open call this on a half-built context.
	if (s->sender)
		rist_destroy(s->sender);
	if (s->peer_config)
		free(s->peer_config);
	if (s->logging)
		rist_logging_settings_free2(&s->logging);
	delete s;
}

} // namespace

// A URL that does not parse or lacks its secret gives -ESRCH, the other failures -ENOENT. h->priv
// is untouched on failure, so a later close finds no half-built context.
int rist_transport_open(transport_url_context *h, const char *uri)
{
	auto *s = new rist_context();
	if (rist_logging_set(&s->logging, (enum rist_log_level)s->log_level, log_cb, nullptr,
			     nullptr, nullptr) != 0) {
		blog(LOG_ERROR, RIST_LOG "Failed to initialize logging settings.");
		close_context(s);
		return -ENOENT;
	}
	blog(LOG_INFO, RIST_LOG "\n librist version %s & API = %s .", librist_version(),
	     librist_api_version());
	h->max_packet_size = s->packet_size;
	h->stop_wait_ns = transport_default_stop_wait_ns;

	// Once ret is set, the remaining steps are skipped and the shared exit below cleans up.
	int ret = 0;
	if (rist_sender_create(&s->sender, (enum rist_profile)s->profile, 0, s->logging) != 0) {
		blog(LOG_ERROR, RIST_LOG "failed to create a sender \n");
		ret = -ENOENT;
	}
	struct rist_peer_config *config = nullptr;
	if (!ret) {
		/* the parser fills a configuration of its own allocation */
		if (rist_parse_address2(uri, &config) != 0 || !config) {
			blog(LOG_ERROR, RIST_LOG "failed to parse the url %s\n",
			     ffmpeg_mask_secrets(uri).c_str());
			close_context(s);
			return -ESRCH;
		}
		// From here close_context frees the configuration, so later error paths need not.
		s->peer_config = config;
	}
	// A key size of 128 or 256 asks for encryption, which needs a passphrase; size 0 passes
	// without one.
	if (!ret && (config->key_size == 128 || config->key_size == 256) && !config->secret[0]) {
		blog(LOG_ERROR, "secret is mandatory if encryption is enabled\n");
		close_context(s);
		return -ESRCH;
	}
	if (!ret) {
		s->encryption = config->key_size;
		// Equal bounds fix the recovery buffer at 3000 ms. Being set after the parse, they replace
		// what the URL gave.
		config->recovery_length_min = (uint32_t)s->buffer_size;
		config->recovery_length_max = (uint32_t)s->buffer_size;
		if (rist_peer_create(s->sender, &s->peer, config) != 0) {
			blog(LOG_ERROR, RIST_LOG "failed to create a peer. \n");
			ret = -ENOENT;
		}
	}
	if (!ret && rist_start(s->sender) != 0) {
		blog(LOG_ERROR, RIST_LOG "rist failed to start \n");
		ret = -ENOENT;
	}
	if (ret) {
		close_context(s);
		return ret;
	}
	// Statistics are optional: a failure here is logged and the stream goes on.
	if (rist_stats_callback_set(s->sender, s->statsinterval, stats_cb, s) != 0)
		rist_log(s->logging, RIST_LOG_ERROR, "Could not enable stats callback\n");
	h->priv = s;
	return 0;
}

int rist_transport_write(transport_url_context *h, const uint8_t *buf, int size)
{
	auto *s = static_cast<rist_context *>(h->priv);
	if (!s)
		return -EINVAL;
	// Zeroed so that the fields not set below, such as the timestamp, are left for librist to fill
	// in.
	struct rist_data_block block = {};
	block.payload = buf;
	block.payload_len = (size_t)size;
	const int ret = rist_sender_data_write(s->sender, &block);
	if (ret < 0) {
		blog(LOG_WARNING, RIST_LOG "failed to send data of size %i bytes", size);
		return ret == -1 ? -ENOMEM : AVERROR_EXTERNAL;
	}
	return ret;
}

int rist_transport_close(transport_url_context *h)
{
	auto *s = static_cast<rist_context *>(h->priv);
	if (!s)
		return 0;
	// Cleared first, so a repeated close returns 0 and a later write gets -EINVAL.
	h->priv = nullptr;
	int ret = 0;
	s->peer = nullptr;
	if (rist_destroy(s->sender) != 0) {
		blog(LOG_ERROR, RIST_LOG "failed to close properly %s\n",
		     ffmpeg_mask_secrets(h->filename).c_str());
		ret = -1;
	}
	// The sender was destroyed above to learn its result; null keeps close_context from destroying
	// it twice.
	s->sender = nullptr;
	close_context(s);
	return ret;
}
