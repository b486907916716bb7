/* vek-webrtc-host: the WebRTC library's process for one WebRTCStream of the
 * output module, which starts it with its end of the channel and ends it by
 * closing that channel (or a Shutdown message). */

#include "webrtc-channel.h"
#include "webrtc-stream-ref.h"

#include <util/base.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

/* Every log line of this process goes to the module's log over the channel;
 * nothing is written to stderr. Any thread. */
void forwardLog(int level, const char *format, va_list args, void *param)
{
	char text[8192];
	vsnprintf(text, sizeof(text), format, args);
	static_cast<Channel *>(param)->send(ChannelKind::Log, encodeLogMessage(level, text));
}

int channelFdFromArgs(int argc, char **argv)
{
	for (int i = 1; i + 1 < argc; i++) {
		if (strcmp(argv[i], "--channel-fd") == 0) {
			char *end = nullptr;
			const long fd = strtol(argv[i + 1], &end, 10);
			if (end && *end == '\0' && fd >= 0 && fd < 1024)
				return (int)fd;
		}
	}
	return -1;
}

} // namespace

int main(int argc, char **argv)
{
	const int fd = channelFdFromArgs(argc, argv);
	if (fd < 0) {
		fprintf(stderr, "usage: vek-webrtc-host --channel-fd N\n");
		return 2;
	}
	signal(SIGPIPE, SIG_IGN);
	Channel channel(fd);
	WebRTCStreamRef::quietLibraryLogging();
	base_set_log_handler(forwardLog, &channel);

	WebRTCStreamRef stream = WebRTCStreamRef::create();
	channel.send(ChannelKind::Ready, stream.hasFactory() ? "1" : "0");

	/* One reader: messages are handled in the order they were sent. */
	ChannelMessage msg;
	while (channel.receive(msg)) {
		if (msg.kind == ChannelKind::Shutdown)
			break;
	}

	stream.reset();
	WebRTCStreamRef::waitForDestructions();
	base_set_log_handler(nullptr, nullptr);
	return 0;
}
