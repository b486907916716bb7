#pragma once

/* Child processes with a pipe to their standard input or from their standard
 * output, and always one from their standard error. */

#include "c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

struct os_process_pipe;
typedef struct os_process_pipe os_process_pipe_t;

/* The command line is split into arguments by the usual Windows quoting rules
 * and the program is started directly, never through a shell. Mode "r" reads
 * the child's standard output, "w" writes its standard input (only the first
 * character of the mode counts). */
EXPORT os_process_pipe_t *os_process_pipe_create(const char *cmd_line, const char *type);
EXPORT int os_process_pipe_destroy(os_process_pipe_t *pp);

EXPORT size_t os_process_pipe_read(os_process_pipe_t *pp, uint8_t *data, size_t len);
EXPORT size_t os_process_pipe_read_err(os_process_pipe_t *pp, uint8_t *data, size_t len);
EXPORT size_t os_process_pipe_write(os_process_pipe_t *pp, const uint8_t *data, size_t len);
/* Closes a "w" pipe's end early, so the child sees the end of its input
 * while its standard error can still be read. */
EXPORT void os_process_pipe_close_input(os_process_pipe_t *pp);
/* Waits at most timeout_ms for the child to end, without reaping it (destroy
 * still returns its code); true when it has ended. */
EXPORT bool os_process_pipe_wait(os_process_pipe_t *pp, uint32_t timeout_ms);
/* Ends the child at once (SIGKILL): a write blocked on its full input then
 * fails and its standard error ends. May be called while another thread
 * reads or writes the pipe, never after destroy. */
EXPORT void os_process_pipe_kill(os_process_pipe_t *pp);

#ifdef __cplusplus
}
#endif
