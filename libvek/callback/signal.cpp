/*
 * Delivers named signals to connected callbacks, first those of the signal itself, then the
 * handler's global ones. Signals are declared with signal_handler_add before anything can connect
 * to them. Callbacks run with a recursive mutex held, so the same thread can connect, disconnect
 * or emit from inside one, while other threads wait. Disconnecting during an emission only marks
 * the connection, and the outermost emission erases it. A reference count keeps the handler alive
 * for its creator, for connections that hold a reference and for running emissions.
 */
#include "signal.h"
#include "decl.h"
#include "callback-internal.h"
#include "../util/mutex.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

// With keep_ref set, the connection owns one handler reference, which must be released when it is
// erased. A connection marked remove is skipped by emissions until then.
struct signal_connection {
	signal_callback_t callback;
	void *data;
	bool remove;
	bool keep_ref;
};

// running counts the calls of this callback in progress; it exceeds 1 when the callback emits
// again and is re-entered.
struct global_connection {
	global_signal_callback_t callback;
	void *data;
	long running;
	bool remove;
};

/* The innermost callback running on this thread; saved and restored around
 * each call so that an outer callback can still remove itself after it
 * emitted something else. */
struct running_callback {
	signal_connection *signal;
	global_connection *global;
};

thread_local running_callback current_callback = {nullptr, nullptr};

} // namespace

struct signal_entry {
	struct parsed_decl func = {};
	/* Elements are stable while callbacks run: removal during an emission
	 * only marks, and erasing waits until the outermost emission ends. */
	std::vector<std::unique_ptr<signal_connection>> connections;
	pthread_mutex_t mutex;
	signal_entry *next = nullptr;
	int emitting = 0; /* nesting depth; a callback may emit its own signal */
};

// mutex guards only the list of signals and is never held while callbacks run. refs starts at 1
// for the creator.
struct signal_handler {
	signal_entry *first = nullptr;
	pthread_mutex_t mutex;
	std::atomic<long> refs{1};
	std::vector<std::unique_ptr<global_connection>> global_callbacks;
	pthread_mutex_t global_callbacks_mutex;
	int global_emitting = 0;
};

static void signal_entry_destroy(signal_entry *entry)
{
	pthread_mutex_destroy(&entry->mutex);
	parsed_decl_free(&entry->func);
	delete entry;
}

// Runs only when the last reference is gone, so no locks are taken. Connections are freed with
// their entries, without touching the reference count.
static void signal_handler_actually_destroy(signal_handler_t *handler)
{
	signal_entry *sig = handler->first;
	while (sig) {
		signal_entry *next = sig->next;
		signal_entry_destroy(sig);
		sig = next;
	}

	pthread_mutex_destroy(&handler->global_callbacks_mutex);
	pthread_mutex_destroy(&handler->mutex);
	delete handler;
}

// fetch_sub returns the count before the subtraction, so equality means nothing is left. With 3
// references, releasing 2 returns 3 and the handler lives on; releasing 3 would destroy it.
static void release_refs(signal_handler_t *handler, long count)
{
	if (count && handler->refs.fetch_sub(count) == count)
		signal_handler_actually_destroy(handler);
}

// The caller must hold handler->mutex, because signal_handler_add may be extending the list.
static signal_entry *getsignal(signal_handler_t *handler, const char *name)
{
	for (signal_entry *sig = handler->first; sig; sig = sig->next)
		if (strcmp(sig->func.name, name) == 0)
			return sig;
	return nullptr;
}

/* Signals are never removed before the handler is freed, so the entry stays
 * valid after the list lock is released. */
static signal_entry *getsignal_by_name(signal_handler_t *handler, const char *name)
{
	pthread_mutex_lock(&handler->mutex);
	signal_entry *sig = getsignal(handler, name);
	pthread_mutex_unlock(&handler->mutex);
	return sig;
}

template <typename T, typename Cb>
static T *find_connection(const std::vector<std::unique_ptr<T>> &list, Cb callback, void *data)
{
	/* entries already marked for removal no longer count as connected */
	for (const auto &conn : list)
		if (conn->callback == callback && conn->data == data && !conn->remove)
			return conn.get();
	return nullptr;
}

signal_handler_t *signal_handler_create(void)
{
	auto *handler = new signal_handler;

	if (pthread_mutex_init(&handler->mutex, nullptr) != 0) {
		blog(LOG_ERROR, "Couldn't create signal handler mutex!");
		delete handler;
		return nullptr;
	}
	// Recursive because global callbacks run under this lock and may connect, disconnect or emit
	// on the same handler.
	if (mutex_init_recursive(&handler->global_callbacks_mutex) != 0) {
		blog(LOG_ERROR, "Couldn't create signal handler global callbacks mutex!");
		pthread_mutex_destroy(&handler->mutex);
		delete handler;
		return nullptr;
	}

	return handler;
}

// Gives up one reference only; the handler is freed later if connections, other holders or a
// running emission still have theirs.
void signal_handler_destroy(signal_handler_t *handler)
{
	if (handler)
		release_refs(handler, 1);
}

void signal_handler_addref(signal_handler_t *handler)
{
	if (handler)
		handler->refs.fetch_add(1);
}

bool signal_handler_add(signal_handler_t *handler, const char *signal_decl)
{
	if (!CALLBACK_PTR_VALID(handler) || !CALLBACK_PTR_VALID(signal_decl))
		return false;

	struct parsed_decl func = {};
	if (!parse_decl_string(&func, signal_decl)) {
		blog(LOG_ERROR, "Signal declaration invalid: %s", signal_decl);
		return false;
	}

	// Held from the duplicate check to the append, so two threads cannot both add the same name.
	pthread_mutex_lock(&handler->mutex);

	if (getsignal(handler, func.name)) {
		blog(LOG_WARNING, "Signal declaration '%s' exists", func.name);
		pthread_mutex_unlock(&handler->mutex);
		parsed_decl_free(&func);
		return false;
	}

	auto *entry = new signal_entry;
	if (mutex_init_recursive(&entry->mutex) != 0) {
		blog(LOG_ERROR, "Could not create signal");
		pthread_mutex_unlock(&handler->mutex);
		parsed_decl_free(&func);
		delete entry;
		return false;
	}
	// The entry takes over the name and parameters of func, so from here on func must not be freed
	// separately.
	entry->func = func;

	// Walking the address of each link lets an empty list and a filled one be handled alike: last
	// ends on the null link to fill in.
	signal_entry **last = &handler->first;
	while (*last)
		last = &(*last)->next;
	*last = entry;

	pthread_mutex_unlock(&handler->mutex);
	return true;
}

static void connect_internal(signal_handler_t *handler, const char *signal,
			     signal_callback_t callback, void *data, bool keep_ref,
			     const char *func)
{
	if (!callback_ptr_valid(handler, "handler", func) ||
	    !callback_ptr_valid(signal, "signal", func) ||
	    !callback_ptr_valid((void *)callback, "callback", func))
		return;

	signal_entry *sig = getsignal_by_name(handler, signal);
	if (!sig) {
		blog(LOG_WARNING, "signal_handler_connect: signal '%s' not found", signal);
		return;
	}

	pthread_mutex_lock(&sig->mutex);

	// Plain connections with the same callback and data are ignored when repeated. Those with
	// keep_ref are always added, each with its own reference, so connecting twice calls the
	// callback twice and needs two disconnects.
	if (keep_ref || !find_connection(sig->connections, callback, data)) {
		if (keep_ref)
			handler->refs.fetch_add(1);
		sig->connections.push_back(std::make_unique<signal_connection>(
		    signal_connection{callback, data, false, keep_ref}));
	}

	pthread_mutex_unlock(&sig->mutex);
}

void signal_handler_connect(signal_handler_t *handler, const char *signal,
			    signal_callback_t callback, void *data)
{
	connect_internal(handler, signal, callback, data, false, __func__);
}

void signal_handler_connect_ref(signal_handler_t *handler, const char *signal,
				signal_callback_t callback, void *data)
{
	connect_internal(handler, signal, callback, data, true, __func__);
}

void signal_handler_disconnect(signal_handler_t *handler, const char *signal,
			       signal_callback_t callback, void *data)
{
	if (!CALLBACK_PTR_VALID(handler) || !CALLBACK_PTR_VALID(signal))
		return;

	signal_entry *sig = getsignal_by_name(handler, signal);
	if (!sig)
		return;

	// The release waits until the signal's mutex is unlocked, because dropping the last reference
	// destroys that mutex along with the handler.
	bool drop_ref = false;

	pthread_mutex_lock(&sig->mutex);

	signal_connection *conn = find_connection(sig->connections, callback, data);
	if (conn) {
		// An emission holds this mutex throughout, so a nonzero depth here means that this thread
		// is inside a callback of the same signal. Erasing now would free a connection the loop is
		// using; the emission also releases its reference later.
		if (sig->emitting) {
			conn->remove = true;
		} else {
			drop_ref = conn->keep_ref;
			auto &list = sig->connections;
			list.erase(std::find_if(list.begin(), list.end(),
						[conn](const auto &c) { return c.get() == conn; }));
		}
	}

	pthread_mutex_unlock(&sig->mutex);

	if (drop_ref)
		release_refs(handler, 1);
}

// Marks the innermost callback running on this thread, and does nothing outside a callback. The
// emission still holds the matching mutex, and erases the connection when its outermost level
// ends.
void signal_handler_remove_current(void)
{
	if (current_callback.signal)
		current_callback.signal->remove = true;
	else if (current_callback.global)
		current_callback.global->remove = true;
}

void signal_handler_connect_global(signal_handler_t *handler, global_signal_callback_t callback,
				   void *data)
{
	if (!CALLBACK_PTR_VALID(handler) || !CALLBACK_PTR_VALID((void *)callback))
		return;

	pthread_mutex_lock(&handler->global_callbacks_mutex);

	// A connection marked for removal is not found, so a callback that was disconnected during an
	// emission can be connected again at once as a new entry.
	if (!find_connection(handler->global_callbacks, callback, data))
		handler->global_callbacks.push_back(std::make_unique<global_connection>(
		    global_connection{callback, data, 0, false}));

	pthread_mutex_unlock(&handler->global_callbacks_mutex);
}

void signal_handler_disconnect_global(signal_handler_t *handler, global_signal_callback_t callback,
				      void *data)
{
	if (!CALLBACK_PTR_VALID(handler) || !CALLBACK_PTR_VALID((void *)callback))
		return;

	pthread_mutex_lock(&handler->global_callbacks_mutex);

	global_connection *conn = find_connection(handler->global_callbacks, callback, data);
	if (conn) {
		/* the global lock is recursive: a running emission is ours */
		if (conn->running || handler->global_emitting) {
			conn->remove = true;
		} else {
			auto &list = handler->global_callbacks;
			list.erase(std::find_if(list.begin(), list.end(),
						[conn](const auto &c) { return c.get() == conn; }));
		}
	}

	pthread_mutex_unlock(&handler->global_callbacks_mutex);
}

void signal_handler_signal(signal_handler_t *handler, const char *signal, calldata_t *params)
{
	if (!CALLBACK_PTR_VALID(handler) || !CALLBACK_PTR_VALID(signal))
		return;

	// An unknown signal name ends the call here, so global callbacks do not hear of it either.
	signal_entry *sig = getsignal_by_name(handler, signal);
	if (!sig)
		return;

	/* Held for the whole emission: a callback or another thread may drop
	 * what would otherwise be the last reference. */
	handler->refs.fetch_add(1);
	long remove_refs = 0;

	pthread_mutex_lock(&sig->mutex);
	sig->emitting++;

	/* the count is re-read: connections added by a callback run too */
	for (size_t i = 0; i < sig->connections.size(); i++) {
		// The pointer stays valid if a callback connects another and the vector reallocates, since
		// each connection is a separate heap object.
		signal_connection *conn = sig->connections[i].get();
		if (conn->remove)
			continue;

		running_callback saved = current_callback;
		current_callback = {conn, nullptr};
		conn->callback(conn->data, params);
		current_callback = saved;
	}

	// When a callback emits its own signal, the inner emission goes from depth 2 to 1 and erases
	// nothing, as the outer loop still indexes the list. References are only counted here and
	// released after unlocking.
	if (--sig->emitting == 0) {
		std::erase_if(sig->connections, [&remove_refs](const auto &conn) {
			if (conn->remove && conn->keep_ref)
				remove_refs++;
			return conn->remove;
		});
	}

	pthread_mutex_unlock(&sig->mutex);

	// Taken only after the signal's own mutex is released, so this emission never holds both.
	// Global callbacks also see any values the earlier callbacks wrote to params.
	pthread_mutex_lock(&handler->global_callbacks_mutex);
	handler->global_emitting++;

	for (size_t i = 0; i < handler->global_callbacks.size(); i++) {
		global_connection *conn = handler->global_callbacks[i].get();
		if (conn->remove)
			continue;

		// Makes a disconnect from inside this callback mark the connection instead of freeing it
		// mid-call.
		conn->running++;
		running_callback saved = current_callback;
		current_callback = {nullptr, conn};
		conn->callback(conn->data, signal, params);
		current_callback = saved;
		conn->running--;
	}

	if (--handler->global_emitting == 0) {
		std::erase_if(handler->global_callbacks,
			      [](const auto &conn) { return conn->remove && !conn->running; });
	}

	pthread_mutex_unlock(&handler->global_callbacks_mutex);

	// Drops this emission's own reference plus one for each erased connection that held one: two
	// such removals release 3. This may free the handler, so it comes after the last unlock and
	// nothing may use the handler afterwards.
	release_refs(handler, remove_refs + 1);
}
