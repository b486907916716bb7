#pragma once

/* Signalling events for the capture code: an eventfd each, so that one
 * poll(2) waits on several and a pulse callback can set one from any
 * thread. A manual-reset event stays set until reset; an auto-reset event is
 * consumed by the wait that returns it. */

#include <cstddef>
#include <cstdint>

namespace wasapi
{

constexpr uint32_t wait_infinite = UINT32_MAX;
constexpr int wait_timeout = -1;
constexpr int wait_failed = -2;

class Event
{
      public:
	explicit Event(bool manual_reset);
	~Event();
	Event(const Event &) = delete;
	Event &operator=(const Event &) = delete;

	/* False when the descriptor could not be made. */
	bool valid() const { return fd_ >= 0; }
	/* Any thread. */
	void set();
	void reset();
	/* Whether it is set now, without consuming it. */
	bool is_set() const;
	bool manual() const { return manual_; }
	int fd() const { return fd_; }

	/* Consumes an auto-reset event; false when another waiter took it. */
	bool consume();

      private:
	int fd_;
	bool manual_;
};

/* Waits for the lowest-indexed set event of the list; returns its index,
 * wait_timeout after timeout_ms (wait_infinite waits for ever) or
 * wait_failed. Only the auto-reset event returned is consumed. */
int wait_any(Event *const *events, size_t count, uint32_t timeout_ms);

inline int wait_one(Event *event, uint32_t timeout_ms)
{
	return wait_any(&event, 1, timeout_ms);
}

} // namespace wasapi
