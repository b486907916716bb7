#pragma once

/* A connection to the PulseAudio server on a threaded main loop of its own.
 * Shared by an enumerator and the clients it activated, so that streams keep
 * their context after the enumerator replaced a connection that failed. */

#include "pulse-endpoints.h"

#include <pulse/pulseaudio.h>

#include <memory>
#include <vector>

namespace wasapi
{

/* Told of sink inputs coming and going; connection thread, loop locked. */
class SinkInputListener
{
      public:
	virtual ~SinkInputListener() = default;
	virtual void sink_input_event(pa_subscription_event_type_t type, uint32_t index) = 0;
};

class Connection
{
      public:
	/* Connecting on the connection's thread, or null with *hr set when
	 * that could not even start. */
	static std::shared_ptr<Connection> open(Enumerator *owner, hr_t *hr);
	~Connection();

	/* Any thread but the connection's; takes the lock. Waits until the
	 * connection is subscribed and knows the defaults, it failed, or
	 * connect_bound_ms after open passed; true when it is usable. A
	 * server that accepts but never answers costs each caller no more
	 * than what is left of that bound. */
	bool wait_connected();
	/* Any thread but the connection's; takes the lock. Connecting or
	 * connected. */
	bool pending_or_good();
	/* Any thread but the connection's; takes the lock. */
	bool good();
	/* Any thread but the connection's; false when the enumerator had
	 * gone, so that no further notice reaches it. */
	void forget_owner();

	/* Loop locked: waits for the operation and unrefs it; false when
	 * there was none. */
	bool wait(pa_operation *op);

	pa_threaded_mainloop *loop = nullptr;
	pa_context *context = nullptr;

	/* Guarded by the loop lock. */
	Enumerator *owner = nullptr;
	std::vector<SinkInputListener *> listeners;
	/* Subscribed and the first server information seen. */
	bool connected = false;
	/* The bound on waiting for the connection passed. */
	bool bound_passed = false;
};

/* How long a caller waits for a server to answer before it gives up; the
 * connection goes on and serves later calls. */
constexpr uint32_t connect_bound_ms = 2000;

class LoopLock
{
      public:
	explicit LoopLock(Connection &c) : loop_(c.loop) { pa_threaded_mainloop_lock(loop_); }
	~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
	LoopLock(const LoopLock &) = delete;
	LoopLock &operator=(const LoopLock &) = delete;

      private:
	pa_threaded_mainloop *loop_;
};

/* Channel positions as the speaker bits of a channel mask. */
uint32_t channel_mask_of(const pa_channel_map &map);

std::unique_ptr<AudioClient> make_device_client(std::shared_ptr<Connection> conn,
						const Endpoint &endpoint);
std::unique_ptr<AudioClient> make_process_client(std::shared_ptr<Connection> conn, uint32_t pid,
						 const MixFormat &format);

} // namespace wasapi
