#pragma once

/* What the capture sources ask of the system's audio devices, answered by a
 * PulseAudio server: the endpoint enumerator with its default-device
 * notifications, and audio clients that record an endpoint, a render
 * endpoint's loopback or one process tree's playback. Every call is made on
 * the caller's thread and blocks until the server answered, except that
 * waiting for a connection is bounded (connect_bound_ms): a server that
 * never answers fails the calls as not running meanwhile. libpulse runs on a
 * threaded main loop of each enumerator's own and never starts a server. */

#include "win-events.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wasapi
{

/* Status codes as the capture code checks them. */
using hr_t = int32_t;
constexpr hr_t hr_ok = 0;
constexpr hr_t hr_fail = (hr_t)0x80004005;
constexpr hr_t hr_invalid_arg = (hr_t)0x80070057;
constexpr hr_t hr_not_found = (hr_t)0x80070490;
constexpr hr_t hr_not_initialized = (hr_t)0x88890001;
constexpr hr_t hr_already_initialized = (hr_t)0x88890002;
constexpr hr_t hr_device_invalidated = (hr_t)0x88890004;
constexpr hr_t hr_service_not_running = (hr_t)0x88890010;
inline bool failed(hr_t hr)
{
	return hr < 0;
}

enum class Flow { render = 0, capture = 1 };
enum class Role { console = 0, multimedia = 1, communications = 2 };

/* Stream flags of Initialize. */
constexpr uint32_t stream_flag_loopback = 0x20000;
constexpr uint32_t stream_flag_event_callback = 0x40000;

/* 32-bit float interleaved, always. */
struct MixFormat {
	bool extensible = true;
	uint32_t channels = 0;
	uint32_t rate = 0;
	uint32_t channel_mask = 0;
};

struct Endpoint {
	std::string id;   /* the server's name of the sink or source */
	std::string name; /* "device.description" */
	Flow flow = Flow::capture;
	MixFormat format;
	/* what a record stream connects to: the source, or the sink's monitor */
	std::string record_source;
};

/* Called on the server connection's thread; must not call back into the
 * enumerator. */
class NotificationClient
{
      public:
	virtual ~NotificationClient() = default;
	virtual void OnDefaultDeviceChanged(Flow flow, Role role, const char *id) = 0;
};

class Connection;

/* One open stream; its capture calls are made by one thread at a time. */
class AudioClient
{
      public:
	virtual ~AudioClient() = default;
	virtual hr_t GetMixFormat(MixFormat *format) = 0;
	/* duration in 100 ns units caps the server-side buffer */
	virtual hr_t Initialize(uint32_t flags, int64_t duration, const MixFormat &format) = 0;
	/* The event is set whenever data arrives or the stream ends; it must
	 * outlive the client. */
	virtual hr_t SetEventHandle(Event *event) = 0;
	virtual hr_t Start() = 0;
	virtual hr_t Stop() = 0;

	/* Capture service: frames ready in the next packet, 0 when none. */
	virtual hr_t GetNextPacketSize(uint32_t *frames) = 0;
	/* The packet stays valid and unread until ReleaseBuffer. positions
	 * are in 100 ns units of the monotonic clock. */
	virtual hr_t GetBuffer(uint8_t **data, uint32_t *frames, uint32_t *flags,
			       uint64_t *device_position, uint64_t *qpc_position) = 0;
	virtual hr_t ReleaseBuffer(uint32_t frames) = 0;
};

/* Whether one process tree's playback can be captured: with a server that
 * records single sink inputs, always. */
inline bool ProcessLoopbackAvailable()
{
	return true;
}

class Enumerator
{
      public:
	Enumerator();
	~Enumerator();

	/* Any thread. Each call connects first when there is no usable
	 * connection (a server that went away is replaced). */
	hr_t GetDefaultAudioEndpoint(Flow flow, Role role, Endpoint *endpoint);
	hr_t GetDevice(const char *id, Endpoint *endpoint);
	hr_t EnumAudioEndpoints(Flow flow, std::vector<Endpoint> *endpoints);
	hr_t Activate(const Endpoint &endpoint, std::unique_ptr<AudioClient> *client);
	/* The playback of the process and its descendants, mixed, in the
	 * given format. */
	hr_t ActivateProcessLoopback(uint32_t pid, const MixFormat &format,
				     std::unique_ptr<AudioClient> *client);

	/* Any thread but the connection's. After unregistering, the client
	 * is called no more. The enumerator never owns a client. */
	hr_t RegisterEndpointNotificationCallback(NotificationClient *client);
	hr_t UnregisterEndpointNotificationCallback(NotificationClient *client);

	/* Connection thread: a server change happened. */
	void server_changed(const char *default_sink, const char *default_source);

      private:
	std::shared_ptr<Connection> connection(hr_t *hr);
	/* The devices of the flow: the default one, the one named (of either
	 * flow), or all. */
	hr_t Query(Flow flow, const char *name, bool by_default, std::vector<Endpoint> *found);

	/* Guards conn_. */
	std::mutex conn_mutex_;
	std::shared_ptr<Connection> conn_;

	/* Guards clients_ and the last defaults; taken inside the
	 * connection's lock, never around it. */
	std::mutex clients_mutex_;
	std::vector<NotificationClient *> clients_;
	std::string default_sink_;
	std::string default_source_;
	bool defaults_known_ = false;
};

} // namespace wasapi
