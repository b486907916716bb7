/*
 * Keeps a running debt of overlong calls and turns it into a verdict. With a 16 ms interval, five
 * 66 ms calls add 50 ms each and reach the 250 ms warning.
 */
#include "script-overrun.hpp"

enum script_overrun_verdict script_overrun_note(struct script_overrun *overrun, uint64_t spent,
						uint64_t interval)
{
	if (overrun->stopped)
		return SCRIPT_OVERRUN_NONE;
	if (spent > interval) {
		overrun->debt += spent - interval;
	} else {
		const uint64_t spare = interval - spent;
		// Repays at most the whole debt, so the unsigned value cannot wrap below zero.
		overrun->debt -= spare < overrun->debt ? spare : overrun->debt;
	}
	// Tested before the warning, so one huge overrun stops without warning first.
	if (overrun->debt >= script_overrun_stop_ns) {
		overrun->stopped = true;
		return SCRIPT_OVERRUN_STOP;
	}
	if (overrun->debt >= script_overrun_warn_ns && !overrun->warned) {
		overrun->warned = true;
		return SCRIPT_OVERRUN_WARN;
	}
	return SCRIPT_OVERRUN_NONE;
}
