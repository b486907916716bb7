#pragma once

/* An X server of the test's own for swap-chain tests. */

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

/* An X server of the test's own, on the first display number it finds
 * free. */
class Xvfb
{
      public:
	bool start()
	{
		int fds[2];
		if (pipe(fds) != 0)
			return false;

		std::string fd = std::to_string(fds[1]);
		/* No reset when the last client leaves: the next test's
		 * connection would race the server's regeneration. */
		const char *argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen",  "0",
				      "1280x800x24", "-nolisten",  "tcp",      "-noreset", nullptr};
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addclose(&actions, fds[0]);
		int err = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv),
				       environ);
		posix_spawn_file_actions_destroy(&actions);
		close(fds[1]);
		if (err != 0) {
			close(fds[0]);
			pid = -1;
			return false;
		}

		/* The server writes its display number once it listens. */
		std::string number;
		char c;
		while (read(fds[0], &c, 1) == 1 && c != '\n')
			number += c;
		close(fds[0]);
		if (number.empty())
			return false;

		display = ":" + number;
		return true;
	}

	void stop()
	{
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
			pid = -1;
		}
	}

	std::string display;

      private:
	pid_t pid = -1;
};

/* A mapped window of the given size, drawable once the server has shown
 * it. */
static inline xcb_window_t create_exposed_window(xcb_connection_t *xcb, uint16_t width,
						 uint16_t height)
{
	xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
	xcb_window_t w = xcb_generate_id(xcb);
	uint32_t events = XCB_EVENT_MASK_EXPOSURE;
	xcb_create_window(xcb, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, width, height, 0,
			  XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
			  &events);
	xcb_map_window(xcb, w);
	xcb_flush(xcb);
	while (xcb_generic_event_t *event = xcb_wait_for_event(xcb)) {
		bool exposed = (event->response_type & 0x7F) == XCB_EXPOSE;
		free(event);
		if (exposed)
			break;
	}
	return w;
}
