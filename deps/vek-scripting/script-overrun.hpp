#pragma once

/* A script whose calls on the graphics thread keep taking longer than a
 * frame: each call's time over the frame interval adds to a debt that
 * calls within the interval pay back. The script is warned about once when
 * the debt first reaches the warning bound and stopped when it reaches the
 * stop bound. The times come from the caller, so the rule runs on any
 * clock. */

#include <cstdint>

constexpr uint64_t script_overrun_warn_ns = 250000000ULL;
constexpr uint64_t script_overrun_stop_ns = 2000000000ULL;

enum script_overrun_verdict {
	SCRIPT_OVERRUN_NONE,
	SCRIPT_OVERRUN_WARN,
	SCRIPT_OVERRUN_STOP,
};

struct script_overrun {
	uint64_t debt;
	bool warned;
	bool stopped;
};

/* One call that took spent with frames interval apart. WARN and STOP are
 * each given once. */
enum script_overrun_verdict script_overrun_note(struct script_overrun *overrun, uint64_t spent,
						uint64_t interval);
