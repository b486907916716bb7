#pragma once
/* The helper's handle on its WebRTCStream. No WebRTC header: the library's
 * headers stay in the few files that build the stream. */

#include <functional>
#include <string>

class WebRTCStream;

class WebRTCStreamRef
{
      public:
	/* Constructs a stream and holds its first reference. */
	static WebRTCStreamRef create();
	WebRTCStreamRef() = default;
	WebRTCStreamRef(WebRTCStreamRef &&other) noexcept;
	WebRTCStreamRef &operator=(WebRTCStreamRef &&other) noexcept;
	/* Gives the reference back; the last one destroys the stream (on the
	 * owner thread when it goes on one of the library's threads). */
	~WebRTCStreamRef();
	void reset();
	explicit operator bool() const { return stream != nullptr; }

	/* A peer connection with an audio transceiver and, with `video`, a video
	 * one, both send-only. False when the library refuses. */
	bool preparePeerConnection(bool video);
	/* `done` runs on the signaling thread with the offer's text, or with
	 * false and the library's message. */
	void createOffer(std::function<void(bool ok, const std::string &text)> done);
	bool hasFactory() const;

	/* Streams not yet destroyed, in this process. */
	static int liveCount();
	/* Waits until destructions handed to the owner thread have run. */
	static void waitForDestructions();
	/* The library writes nothing of its own to stderr. */
	static void quietLibraryLogging();

      private:
	explicit WebRTCStreamRef(WebRTCStream *s) : stream(s) {}
	WebRTCStream *stream = nullptr;
};
