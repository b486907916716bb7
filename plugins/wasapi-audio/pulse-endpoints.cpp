/*
 * Runs a PulseAudio connection on a loop thread of its own and answers device questions over it. A
 * question goes through Enumerator::connection, which keeps or replaces the shared Connection,
 * then takes the loop lock, starts an operation and sleeps while callbacks on the loop thread fill
 * a DeviceQuery and signal. Server changes travel the other way: subscription_event asks for the
 * defaults, and server_changed compares them with the last ones and tells the clients. Locks nest
 * in one order: conn_mutex_, the loop lock, clients_mutex_.
 */
#include "pulse-connection.h"

#include <util/base.h>

#include <cstring>

namespace wasapi
{

namespace
{

// Callbacks run with the loop lock held, and forget_owner needs that lock, so the owner tested
// here stays alive for the whole call.
void server_info_seen(pa_context *, const pa_server_info *info, void *param)
{
	auto *conn = static_cast<Connection *>(param);
	if (info && conn->owner)
		conn->owner->server_changed(info->default_sink_name, info->default_source_name);
}

/* The first answer after the subscription: later changes are compared
 * with these defaults. */
void first_server_info_seen(pa_context *context, const pa_server_info *info, void *param)
{
	// The defaults are recorded before connected is set, so a caller woken by the signal finds
	// them in place.
	server_info_seen(context, info, param);
	auto *conn = static_cast<Connection *>(param);
	conn->connected = true;
	pa_threaded_mainloop_signal(conn->loop, 0);
}

/* Everything after the connect runs here, so that no caller waits on a
 * server longer than it chose to. */
void state_changed(pa_context *context, void *param)
{
	auto *conn = static_cast<Connection *>(param);
	if (pa_context_get_state(context) == PA_CONTEXT_READY) {
		const auto mask = (pa_subscription_mask_t)(PA_SUBSCRIPTION_MASK_SERVER |
							   PA_SUBSCRIPTION_MASK_SINK_INPUT);
		pa_operation *op = pa_context_subscribe(context, mask, nullptr, nullptr);
		// Drops only our reference; the context keeps a running operation alive, so its callback
		// still comes.
		if (op)
			pa_operation_unref(op);
		/* answered after the subscription: no change falls between */
		op = pa_context_get_server_info(context, first_server_info_seen, conn);
		if (op)
			pa_operation_unref(op);
	}
	// Sent for each state, not just READY: once the context failed no server info will come, and
	// wait_connected has to wake to notice it.
	pa_threaded_mainloop_signal(conn->loop, 0);
}

// Ends the waiting, not the attempt. If the server answers after 3 s, a call at 2.5 s returns
// false at once, while one at 3.5 s finds connected set and succeeds.
void connect_bound_reached(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *param)
{
	auto *conn = static_cast<Connection *>(param);
	conn->bound_passed = true;
	pa_threaded_mainloop_signal(conn->loop, 0);
}

void subscription_event(pa_context *context, pa_subscription_event_type_t type, uint32_t index,
			void *param)
{
	auto *conn = static_cast<Connection *>(param);
	const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
	// The event carries no names, so they are asked for; server_changed finds out whether a
	// default really differs.
	if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
		pa_operation *op = pa_context_get_server_info(context, server_info_seen, conn);
		if (op)
			pa_operation_unref(op);
	} else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
		/* a listener may leave the list while it is told */
		std::vector<SinkInputListener *> listeners = conn->listeners;
		for (SinkInputListener *l : listeners)
			l->sink_input_event(type, index);
	}
}

} // namespace

// Everything is set up before the loop thread starts, so no lock is needed here. An early return
// drops the only reference, and the destructor copes with a loop or context that was never made.
std::shared_ptr<Connection> Connection::open(Enumerator *owner, hr_t *hr)
{
	auto conn = std::shared_ptr<Connection>(new Connection);
	conn->owner = owner;
	*hr = hr_fail;
	conn->loop = pa_threaded_mainloop_new();
	if (!conn->loop)
		return nullptr;
	conn->context = pa_context_new(pa_threaded_mainloop_get_api(conn->loop), "vek capture");
	if (!conn->context)
		return nullptr;
	// The callbacks get a plain pointer, so the connection holds no reference to itself; the
	// destructor stops the loop thread before the object goes.
	pa_context_set_state_callback(conn->context, state_changed, conn.get());
	pa_context_set_subscribe_callback(conn->context, subscription_event, conn.get());
	/* a missing server is a missing device, never one we start */
	if (pa_context_connect(conn->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
		*hr = hr_service_not_running;
		return nullptr;
	}

	struct timeval deadline;
	pa_timeval_add(pa_gettimeofday(&deadline), (pa_usec_t)connect_bound_ms * PA_USEC_PER_MSEC);
	pa_mainloop_api *api = pa_threaded_mainloop_get_api(conn->loop);
	if (!api->time_new(api, &deadline, connect_bound_reached, conn.get()))
		return nullptr;
	// From here on callbacks may run at any moment, and the guarded fields need the loop lock.
	if (pa_threaded_mainloop_start(conn->loop) < 0)
		return nullptr;
	*hr = hr_ok;
	return conn;
}

bool Connection::wait_connected()
{
	LoopLock lock(*this);
	// Any signal on this loop wakes the wait, including those meant for other callers, so all
	// three conditions are tested again each time.
	while (!connected && !bound_passed && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
		pa_threaded_mainloop_wait(loop);
	// connected stays true after the server went away, so the state has to agree.
	return connected && pa_context_get_state(context) == PA_CONTEXT_READY;
}

// Also true while the handshake is under way, which lets Enumerator::connection keep a slow
// connection instead of starting over.
bool Connection::pending_or_good()
{
	LoopLock lock(*this);
	return PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

// Stopping joins the loop thread, so the last reference must not be dropped on that thread or with
// the loop locked. The context goes before the loop it was built on.
Connection::~Connection()
{
	if (loop)
		pa_threaded_mainloop_stop(loop);
	if (context) {
		pa_context_disconnect(context);
		pa_context_unref(context);
	}
	if (loop)
		pa_threaded_mainloop_free(loop);
}

bool Connection::good()
{
	LoopLock lock(*this);
	return pa_context_get_state(context) == PA_CONTEXT_READY;
}

// Taking the lock waits out a callback in progress; once this returns, none can still be inside
// the enumerator.
void Connection::forget_owner()
{
	LoopLock lock(*this);
	owner = nullptr;
}

// Sleeping releases the loop lock, which lets the callbacks run. A callback has to signal the
// loop, or the caller sleeps on after its answer came. True means that the operation ended,
// finished or cancelled; what it found is in the callback's own data.
bool Connection::wait(pa_operation *op)
{
	if (!op)
		return false;
	while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
		pa_threaded_mainloop_wait(loop);
	pa_operation_unref(op);
	return true;
}

// Stereo gives 0x1 | 0x2 = 0x3; front left and right, center, LFE and both rears give 0x3F.
// Positions without a case add no bit, so the mask can have fewer bits than the map has channels.
uint32_t channel_mask_of(const pa_channel_map &map)
{
	uint32_t mask = 0;
	for (unsigned i = 0; i < map.channels; i++) {
		switch (map.map[i]) {
		case PA_CHANNEL_POSITION_MONO:
		case PA_CHANNEL_POSITION_FRONT_CENTER:
			mask |= 0x4;
			break;
		case PA_CHANNEL_POSITION_FRONT_LEFT:
			mask |= 0x1;
			break;
		case PA_CHANNEL_POSITION_FRONT_RIGHT:
			mask |= 0x2;
			break;
		case PA_CHANNEL_POSITION_LFE:
			mask |= 0x8;
			break;
		case PA_CHANNEL_POSITION_REAR_LEFT:
			mask |= 0x10;
			break;
		case PA_CHANNEL_POSITION_REAR_RIGHT:
			mask |= 0x20;
			break;
		case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
			mask |= 0x40;
			break;
		case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
			mask |= 0x80;
			break;
		case PA_CHANNEL_POSITION_REAR_CENTER:
			mask |= 0x100;
			break;
		case PA_CHANNEL_POSITION_SIDE_LEFT:
			mask |= 0x200;
			break;
		case PA_CHANNEL_POSITION_SIDE_RIGHT:
			mask |= 0x400;
			break;
		default:
			break;
		}
	}
	return mask;
}

/* ------------------------------------------------------------------------- */

namespace
{

// Lives on the stack of Query and is filled by callbacks on the loop thread; conn is there so that
// they can signal the loop.
struct DeviceQuery {
	Connection *conn;
	std::vector<Endpoint> found;
	std::string default_sink, default_source;
};

// The server's sample format is left out, since MixFormat is always float: a 16-bit stereo sink at
// 48000 Hz becomes 2 channels, rate 48000, mask 0x3.
void fill_format(Endpoint &e, const pa_sample_spec &spec, const pa_channel_map &map)
{
	e.format.extensible = true;
	e.format.channels = spec.channels;
	e.format.rate = spec.rate;
	e.format.channel_mask = channel_mask_of(map);
}

// The result may point into the property list, which lasts only for the callback, so callers copy
// it.
const char *description(pa_proplist *props, const char *fallback)
{
	const char *d = pa_proplist_gets(props, PA_PROP_DEVICE_DESCRIPTION);
	return d ? d : fallback;
}

// Called once for each sink and a last time with eol set and no info, hence eol is tested first. A
// name the server doesn't know brings only that last call and leaves found empty.
void sink_seen(pa_context *, const pa_sink_info *info, int eol, void *param)
{
	auto *q = static_cast<DeviceQuery *>(param);
	if (eol) {
		pa_threaded_mainloop_signal(q->conn->loop, 0);
		return;
	}
	Endpoint e;
	e.id = info->name;
	e.name = description(info->proplist, "");
	e.flow = Flow::render;
	e.record_source = info->monitor_source_name ? info->monitor_source_name : "";
	fill_format(e, info->sample_spec, info->channel_map);
	q->found.push_back(std::move(e));
}

// Ends like sink_seen. Because monitors are skipped, asking for one by name finds nothing, and a
// default source that is a monitor counts as not found.
void source_seen(pa_context *, const pa_source_info *info, int eol, void *param)
{
	auto *q = static_cast<DeviceQuery *>(param);
	if (eol) {
		pa_threaded_mainloop_signal(q->conn->loop, 0);
		return;
	}
	/* a sink's monitor is that sink's loopback, not a capture device */
	if (info->monitor_of_sink != PA_INVALID_INDEX)
		return;
	Endpoint e;
	e.id = info->name;
	e.name = description(info->proplist, "");
	e.flow = Flow::capture;
	e.record_source = info->name;
	fill_format(e, info->sample_spec, info->channel_map);
	q->found.push_back(std::move(e));
}

void defaults_seen(pa_context *, const pa_server_info *info, void *param)
{
	auto *q = static_cast<DeviceQuery *>(param);
	if (info) {
		// The names may be null, which a std::string can't be built from; Query takes the empty
		// string as no default.
		q->default_sink = info->default_sink_name ? info->default_sink_name : "";
		q->default_source = info->default_source_name ? info->default_source_name : "";
	}
	pa_threaded_mainloop_signal(q->conn->loop, 0);
}

/* Loop locked. */
bool list_flow(Connection &conn, Flow flow, const char *name, DeviceQuery *q)
{
	pa_operation *op;
	if (flow == Flow::render)
		op = name ? pa_context_get_sink_info_by_name(conn.context, name, sink_seen, q)
			  : pa_context_get_sink_info_list(conn.context, sink_seen, q);
	else
		op = name ? pa_context_get_source_info_by_name(conn.context, name, source_seen, q)
			  : pa_context_get_source_info_list(conn.context, source_seen, q);
	return conn.wait(op);
}

} // namespace

Enumerator::Enumerator() = default;

// Audio clients may keep the connection alive longer than the enumerator, so its pointer back has
// to be cleared first.
Enumerator::~Enumerator()
{
	std::lock_guard lock(conn_mutex_);
	if (conn_)
		conn_->forget_owner();
}

std::shared_ptr<Connection> Enumerator::connection(hr_t *hr)
{
	std::lock_guard lock(conn_mutex_);
	// Only a failed connection is replaced. The old one may live on in its clients, so it forgets
	// its owner and can't mix its defaults with those of the new server.
	if (conn_ && !conn_->pending_or_good()) {
		conn_->forget_owner();
		conn_.reset();
	}
	if (!conn_) {
		{
			/* a new server's first defaults are no change */
			std::lock_guard clients(clients_mutex_);
			// Must come before open, whose thread may report defaults at once. The lock ends with
			// this block: held during wait_connected, it would block server_changed on the loop
			// thread.
			defaults_known_ = false;
		}
		conn_ = Connection::open(this, hr);
		if (!conn_)
			return nullptr;
	}
	if (conn_->wait_connected()) {
		*hr = hr_ok;
		return conn_;
	}
	/* still connecting past its bound, or failed: the next call sees */
	*hr = hr_service_not_running;
	return nullptr;
}

hr_t Enumerator::Query(Flow flow, const char *name, bool by_default, std::vector<Endpoint> *found)
{
	hr_t hr;
	std::shared_ptr<Connection> conn = connection(&hr);
	if (!conn)
		return hr;
	DeviceQuery q{conn.get(), {}, {}, {}};
	// Declared after conn and q, so the loop is unlocked before either of them is destroyed.
	LoopLock lock(*conn);
	std::string chosen = name ? name : "";
	if (by_default) {
		if (!conn->wait(pa_context_get_server_info(conn->context, defaults_seen, &q)))
			return hr_fail;
		chosen = flow == Flow::render ? q.default_sink : q.default_source;
		// An empty name would turn into a null one below and list every device instead of the
		// default.
		if (chosen.empty())
			return hr_not_found;
	}
	if (!list_flow(*conn, flow, chosen.empty() ? nullptr : chosen.c_str(), &q))
		return hr_fail;
	/* an id names a device of either kind */
	if (name && q.found.empty())
		list_flow(*conn, flow == Flow::render ? Flow::capture : Flow::render, name, &q);
	*found = std::move(q.found);
	// Finding nothing is still a success here; the callers that need one device turn it into
	// hr_not_found.
	return hr_ok;
}

// The role is ignored: the server has one default for each direction.
hr_t Enumerator::GetDefaultAudioEndpoint(Flow flow, Role, Endpoint *endpoint)
{
	std::vector<Endpoint> found;
	const hr_t hr = Query(flow, nullptr, true, &found);
	if (failed(hr))
		return hr;
	if (found.empty())
		return hr_not_found;
	*endpoint = found.front();
	return hr_ok;
}

hr_t Enumerator::GetDevice(const char *id, Endpoint *endpoint)
{
	// Query treats an empty name as a request for the whole list, and the first device would pass
	// for the one asked for.
	if (!id || !*id)
		return hr_invalid_arg;
	std::vector<Endpoint> found;
	const hr_t hr = Query(Flow::capture, id, false, &found);
	if (failed(hr) || found.empty())
		return failed(hr) ? hr : hr_not_found;
	*endpoint = found.front();
	return hr_ok;
}

hr_t Enumerator::EnumAudioEndpoints(Flow flow, std::vector<Endpoint> *endpoints)
{
	endpoints->clear();
	return Query(flow, nullptr, false, endpoints);
}

hr_t Enumerator::Activate(const Endpoint &endpoint, std::unique_ptr<AudioClient> *client)
{
	hr_t hr;
	std::shared_ptr<Connection> conn = connection(&hr);
	if (!conn)
		return hr;
	*client = make_device_client(std::move(conn), endpoint);
	return hr_ok;
}

hr_t Enumerator::ActivateProcessLoopback(uint32_t pid, const MixFormat &format,
					 std::unique_ptr<AudioClient> *client)
{
	// Checked before connecting, so bad arguments never cost a wait for the server.
	if (pid == 0 || format.channels == 0 || format.rate == 0)
		return hr_invalid_arg;
	hr_t hr;
	std::shared_ptr<Connection> conn = connection(&hr);
	if (!conn)
		return hr;
	*client = make_process_client(std::move(conn), pid, format);
	return hr_ok;
}

// May block for the connect bound, yet succeeds without a server. A client registered twice is
// told twice and has to be unregistered twice.
hr_t Enumerator::RegisterEndpointNotificationCallback(NotificationClient *client)
{
	if (!client)
		return hr_invalid_arg;
	{
		std::lock_guard lock(clients_mutex_);
		clients_.push_back(client);
	}
	/* changes are watched from here on; without a server yet, from the
	 * first opening that reaches one */
	hr_t hr;
	connection(&hr);
	return hr_ok;
}

// server_changed holds the same mutex while it calls clients, so no call is in progress once this
// returns. Calling it from inside a notification would deadlock.
hr_t Enumerator::UnregisterEndpointNotificationCallback(NotificationClient *client)
{
	std::lock_guard lock(clients_mutex_);
	for (auto it = clients_.begin(); it != clients_.end(); ++it) {
		if (*it == client) {
			clients_.erase(it);
			return hr_ok;
		}
	}
	return hr_not_found;
}

void Enumerator::server_changed(const char *default_sink, const char *default_source)
{
	const std::string sink = default_sink ? default_sink : "";
	const std::string source = default_source ? default_source : "";
	std::lock_guard lock(clients_mutex_);
	// With defaults "a", then "b", then "b" again, the first is only stored, the second is told
	// and the third is silent.
	const bool sink_changed = defaults_known_ && sink != default_sink_;
	const bool source_changed = defaults_known_ && source != default_source_;
	default_sink_ = sink;
	default_source_ = source;
	defaults_known_ = true;
	for (NotificationClient *c : clients_) {
		if (sink_changed) {
			c->OnDefaultDeviceChanged(Flow::render, Role::console, sink.c_str());
			c->OnDefaultDeviceChanged(Flow::render, Role::communications, sink.c_str());
		}
		if (source_changed) {
			c->OnDefaultDeviceChanged(Flow::capture, Role::console, source.c_str());
			c->OnDefaultDeviceChanged(Flow::capture, Role::communications,
						  source.c_str());
		}
	}
}

} // namespace wasapi
