#pragma once
/* Websocket signalling client of the WebRTC outputs, delivered as its own
 * library (libvek-websocket-client.so). The header names no transport type,
 * so its users build without the websocket stack's headers. */

#include <string>

#define WEBSOCKET_CLIENT_EXPORT __attribute__((visibility("default")))

class WebsocketClient
{
      public:
	/* Called on the client's one network thread, never after disconnect()
	 * has returned. */
	class Listener
	{
	      public:
		virtual ~Listener() = default;
		virtual void onConnected() = 0;
		virtual void onDisconnected() = 0;
		virtual void onLogged() = 0;
		virtual void onLoggedError(int code) = 0;
		virtual void onOpened(const std::string &sdp) = 0;
		virtual void onOpenedError(int code) = 0;
		/* The empty text means that no candidate follows. */
		virtual void onRemoteIceCandidate(const std::string &candidate) = 0;
	};

	/* Only after disconnect() has returned. */
	virtual ~WebsocketClient() = default;
	/* False for a URL that is not ws:// or wss:// (nothing is started);
	 * network failures arrive later as onDisconnected. */
	virtual bool connect(const std::string &url, const std::string &room,
			     const std::string &streamName, const std::string &token,
			     Listener *listener) = 0;
	virtual bool open(const std::string &sdp, const std::string &videoCodec,
			  const std::string &audioCodec, const std::string &streamName,
			  bool multisource, const std::string &sourceId) = 0;
	virtual bool trickle(const std::string &mid, int mlineIndex, const std::string &candidate,
			     bool last) = 0;
	/* Closes the connection; `wait` lets the close handshake finish first.
	 * Any thread, the client's own included (it is then not joined). */
	virtual bool disconnect(bool wait) = 0;
};

/* type 0: the maker's real-time service; 1: any compatible endpoint, which
 * also gets the token as "Authorization: Bearer" on the upgrade. */
extern "C" WEBSOCKET_CLIENT_EXPORT WebsocketClient *createWebsocketClient(int type);
