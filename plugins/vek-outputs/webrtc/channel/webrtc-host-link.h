#pragma once
/* The output module's end of one helper process vek-webrtc-host: spawns it,
 * reads its messages on one thread (log lines go straight to the host log)
 * and ends it on destruction. No WebRTC header here: the library lives only
 * in the helper, because its archive cannot be linked into a shared object. */

#include "webrtc-channel.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

class WebRTCHostLink
{
      public:
	struct Handlers {
		/* Reader thread, in sending order; log lines are not passed on. */
		std::function<void(ChannelMessage &)> onMessage;
		/* Reader thread, once: the helper ended or died. */
		std::function<void()> onClosed;
	};

	/* `helperPath`: empty for the helper beside the module ("../bin" from
	 * the module's folder). `stderrFd`: where the helper's standard error
	 * goes, -1 to share ours. Null when the helper cannot be started. */
	static std::unique_ptr<WebRTCHostLink>
	spawn(Handlers handlers, const std::string &helperPath = std::string(), int stderrFd = -1);
	/* Path of the helper beside the module holding this code. */
	static std::string defaultHelperPath();

	/* Asks the helper to end, waits for it (and kills it when it does not
	 * end in time) and joins the reader. Never call it from a handler. */
	~WebRTCHostLink();
	WebRTCHostLink(const WebRTCHostLink &) = delete;
	WebRTCHostLink &operator=(const WebRTCHostLink &) = delete;

	/* Any thread. False once the helper is gone. */
	bool send(ChannelKind kind, const void *data, size_t size, int passFd = -1)
	{
		return channel.send(kind, data, size, passFd);
	}
	bool send(ChannelKind kind, const std::string &payload)
	{
		return channel.send(kind, payload);
	}

	pid_t pid() const { return child; }

      private:
	WebRTCHostLink(int fd, pid_t child, Handlers handlers);
	void readLoop();

	Channel channel;
	pid_t child;
	Handlers handlers;
	std::thread reader;
};
