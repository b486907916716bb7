/*
 * Runs one signalling connection on a network thread of its own and hands what arrives to a
 * listener. connect() picks a plain or a TLS session by the URL scheme, starts it and gives the
 * thread a shared reference; the open handler sends the login text, and later text frames pass
 * through dispatch() to the listener. The owner's calls reach the session through send() and
 * close(), where hdlMutex guards the connection handle. A client connects successfully once at
 * most, since its session is kept after disconnect().
 */
#include "websocket-client.h"
#include "signal-message.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace
{

/* What the network thread and the client object share; it lives as long as
 * either of them, so a client deleted on its own network thread leaves the
 * thread a valid session to finish with. */
class Session
{
      public:
	virtual ~Session() = default;
	virtual bool start(const std::string &url, const std::string &bearer) = 0;
	virtual void run() = 0;
	virtual bool send(const std::string &text) = 0;
	/* Graceful: the close handshake; otherwise the network loop just stops. */
	virtual void close(bool graceful) = 0;

	/* Every listener call holds listenerMutex, so disconnect() on another
	 * thread waits for a call in progress; recursive because the listener
	 * may disconnect from inside its own call. */
	template <typename F> void notify(F &&f)
	{
		std::lock_guard<std::recursive_mutex> lock(listenerMutex);
		if (listener)
			f(listener);
	}
	// After this notify() drops its events, so the network thread can finish its work with no
	// listener.
	void forgetListener()
	{
		std::lock_guard<std::recursive_mutex> lock(listenerMutex);
		listener = nullptr;
	}

	std::recursive_mutex listenerMutex;
	WebsocketClient::Listener *listener = nullptr;
	// Written before the network thread starts, so the open handler reads it without a lock.
	std::string loginText;

      protected:
	void dispatch(const std::string &text)
	{
		const SignalMessage msg = parseSignalMessage(text);
		switch (msg.kind) {
		case SignalMessage::Kind::Logged:
			notify([](auto *l) { l->onLogged(); });
			break;
		case SignalMessage::Kind::LoginError:
			notify([&](auto *l) { l->onLoggedError(msg.code); });
			break;
		case SignalMessage::Kind::Answer:
			notify([&](auto *l) { l->onOpened(msg.sdp); });
			break;
		case SignalMessage::Kind::PublishError:
			notify([&](auto *l) { l->onOpenedError(msg.code); });
			break;
		case SignalMessage::Kind::Candidate:
			notify([&](auto *l) { l->onRemoteIceCandidate(msg.candidate); });
			break;
		// Unknown and unreadable messages are dropped; they do not end the connection.
		case SignalMessage::Kind::Other:
		case SignalMessage::Kind::Invalid:
			break;
		}
	}
	// The fail handler, the close handler and the end of run() may all report the same end. The
	// exchange lets the first one through, so onDisconnected comes once at most.
	void closed()
	{
		if (!disconnected.exchange(true))
			notify([](auto *l) { l->onDisconnected(); });
	}

	std::atomic<bool> disconnected{false};
};

using TlsContext = websocketpp::lib::shared_ptr<asio::ssl::context>;

template <typename Config> class SessionOf : public Session
{
      public:
	using Endpoint = websocketpp::client<Config>;

	SessionOf()
	{
		endpoint.clear_access_channels(websocketpp::log::alevel::all);
		endpoint.clear_error_channels(websocketpp::log::elevel::all);
		endpoint.init_asio();
	}

	bool start(const std::string &url, const std::string &bearer) override
	{
		// The TLS and event handlers must be set before get_connection(), because websocketpp
		// copies them into the connection it makes.
		configureTls(url);
		// The listener hears of the connection before the login is sent, both on the network
		// thread.
		endpoint.set_open_handler([this](websocketpp::connection_hdl) {
			notify([](auto *l) { l->onConnected(); });
			send(loginText);
		});
		endpoint.set_fail_handler([this](websocketpp::connection_hdl) { closed(); });
		endpoint.set_close_handler([this](websocketpp::connection_hdl) { closed(); });
		endpoint.set_message_handler(
		    [this](websocketpp::connection_hdl, typename Endpoint::message_ptr msg) {
			    if (msg->get_opcode() == websocketpp::frame::opcode::text)
				    dispatch(msg->get_payload());
		    });

		websocketpp::lib::error_code ec;
		auto con = endpoint.get_connection(url, ec);
		if (ec || !con)
			return false;
		if (!bearer.empty())
			con->append_header("Authorization", "Bearer " + bearer);
		{
			std::lock_guard<std::mutex> lock(hdlMutex);
			hdl = con->get_handle();
		}
		// Only queues the attempt. Nothing reaches the network until run() drives the loop, so an
		// unreachable server shows up in the fail handler and not in this result.
		endpoint.connect(con);
		return true;
	}

	void run() override
	{
		// An exception that left the thread's function would end the process. closed() follows in
		// either case, as a stopped loop may end without a fail or close handler having run.
		try {
			endpoint.run();
		} catch (...) {
		}
		closed();
	}

	bool send(const std::string &text) override
	{
		websocketpp::lib::error_code ec;
		std::lock_guard<std::mutex> lock(hdlMutex);
		endpoint.send(hdl, text, websocketpp::frame::opcode::text, ec);
		// True means that the message was queued, not that it arrived; a connection that is not
		// open gives an error code and false.
		return !ec;
	}

	void close(bool graceful) override
	{
		// The handshake needs an open connection. If there is none yet, close() reports an error
		// and the loop is stopped instead, so that a join does not wait on it.
		if (graceful) {
			websocketpp::lib::error_code ec;
			std::lock_guard<std::mutex> lock(hdlMutex);
			endpoint.close(hdl, websocketpp::close::status::going_away, "", ec);
			if (!ec)
				return;
		}
		endpoint.stop();
	}

      private:
	void configureTls(const std::string &url);

	Endpoint endpoint;
	std::mutex hdlMutex;
	websocketpp::connection_hdl hdl;
};

template <> void SessionOf<websocketpp::config::asio_client>::configureTls(const std::string &) {}

/* System CAs (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR
 * are honoured), peer verification and the host name of the URL. */
template <>
void SessionOf<websocketpp::config::asio_tls_client>::configureTls(const std::string &url)
{
	std::string host;
	try {
		host = websocketpp::uri(url).get_host();
	} catch (...) {
	}
	// The host is captured by value, since the handler runs after this method has returned. The
	// options leave TLS 1.2 and newer.
	endpoint.set_tls_init_handler([host](websocketpp::connection_hdl) -> TlsContext {
		auto ctx = websocketpp::lib::make_shared<asio::ssl::context>(
		    asio::ssl::context::tls_client);
		asio::error_code ec;
		ctx->set_options(asio::ssl::context::default_workarounds |
				     asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
				     asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1,
				 ec);
		ctx->set_default_verify_paths(ec);
		ctx->set_verify_mode(asio::ssl::verify_peer, ec);
		ctx->set_verify_callback(asio::ssl::host_name_verification(host), ec);
		return ctx;
	});
}

bool hasControlCharacters(const std::string &text)
{
	// Read as unsigned: with a signed char, the bytes of UTF-8 text from 0x80 up would be negative
	// and count as below 0x20.
	for (unsigned char c : text) {
		if (c < 0x20 || c == 0x7f)
			return true;
	}
	return false;
}

class WebsocketClientImpl final : public WebsocketClient
{
      public:
	explicit WebsocketClientImpl(int type) : type(type) {}

	~WebsocketClientImpl() override
	{
		// Comes before the thread is ended, so the listener gets no onDisconnected from a client
		// that is being deleted.
		if (session)
			session->forgetListener();
		finish(false);
	}

	bool connect(const std::string &url, const std::string &room, const std::string &streamName,
		     const std::string &token, Listener *l) override
	{
		if (session)
			return false;
		std::shared_ptr<Session> s;
		if (url.rfind("ws://", 0) == 0)
			s = std::make_shared<SessionOf<websocketpp::config::asio_client>>();
		else if (url.rfind("wss://", 0) == 0)
			s = std::make_shared<SessionOf<websocketpp::config::asio_tls_client>>();
		else
			return false;

		/* The token goes into a header line: a line break in it would
		 * add header lines of the caller's choosing. */
		const std::string bearer = type == 1 ? token : std::string();
		if (hasControlCharacters(bearer))
			return false;

		s->listener = l;
		s->loginText = loginMessage(room, streamName, token);
		if (!s->start(url, bearer))
			return false;
		// Set only after a successful start, so a refused connect() can be tried again on the same
		// client.
		session = s;
		thread = std::thread([s] { s->run(); });
		return true;
	}

	bool open(const std::string &sdp, const std::string &videoCodec,
		  const std::string &audioCodec, const std::string &streamName, bool multisource,
		  const std::string &sourceId) override
	{
		return session && session->send(publishMessage(sdp, videoCodec, audioCodec,
							       streamName, multisource, sourceId));
	}

	bool trickle(const std::string &mid, int mlineIndex, const std::string &candidate,
		     bool last) override
	{
		if (!session || !session->send(candidateMessage(mid, mlineIndex, candidate)))
			return false;
		// The last candidate goes out as two messages: the candidate itself, then one with empty
		// text that marks the end.
		return !last || session->send(candidateMessage(mid, mlineIndex, ""));
	}

	bool disconnect(bool wait) override
	{
		if (!session)
			return false;
		session->forgetListener();
		finish(wait);
		return true;
	}

      private:
	/* Ends the network thread; on that thread itself it is left to run out
	 * (it holds its own reference to the session). */
	void finish(bool graceful)
	{
		if (!session)
			return;
		// A second call finds the thread joined or detached already and does nothing.
		if (thread.joinable()) {
			session->close(graceful);
			// A thread cannot join itself, which is the case when the listener disconnects from
			// inside its own call.
			if (thread.get_id() == std::this_thread::get_id())
				thread.detach();
			else
				thread.join();
		}
	}

	const int type;
	std::shared_ptr<Session> session;
	std::thread thread;
};

} // namespace

extern "C" WebsocketClient *createWebsocketClient(int type)
{
	if (type != 0 && type != 1)
		return nullptr;
	return new (std::nothrow) WebsocketClientImpl(type);
}
