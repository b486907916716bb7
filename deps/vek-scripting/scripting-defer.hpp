#pragma once

/* Start and stop of the worker, by the host's start and stop. Stop drops
 * the calls still queued and joins the worker. */
bool scripting_defer_start(void);
void scripting_defer_stop(void);
