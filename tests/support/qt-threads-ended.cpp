// Linked into every test program labelled "gui", the test host program and
// the program itself in the sanitizer build.
//
// Qt ends the threads of its global objects (the session bus's connection
// thread that the accessibility bridge starts) from static destructors at
// exit, and a thread frees its thread data only after the wait for it has
// returned. The leak check runs right after, and now and then catches that
// data held only by the ending thread and reports it. This handler is
// registered before any of Qt's globals exist, so it runs after their
// destructors and before the check, and waits for those threads to be gone.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool qt_thread_left()
{
	DIR *dir = opendir("/proc/self/task");
	if (!dir)
		return false;
	bool found = false;
	while (dirent *entry = readdir(dir)) {
		if (entry->d_name[0] == '.')
			continue;
		char path[64];
		snprintf(path, sizeof(path), "/proc/self/task/%s/comm", entry->d_name);
		FILE *file = fopen(path, "r");
		if (!file)
			continue;
		char name[32] = {};
		found = fgets(name, sizeof(name), file) && (strncmp(name, "QDBus", 5) == 0 ||
							      strncmp(name, "QXcb", 4) == 0);
		fclose(file);
		if (found)
			break;
	}
	closedir(dir);
	return found;
}

void wait_for_qt_threads()
{
	// A bound only for a thread that never ends; the check then reports as before.
	for (int i = 0; i < 200 && qt_thread_left(); i++)
		usleep(10000);
}

[[maybe_unused]] const int qt_threads_ended = atexit(wait_for_qt_threads);

} // namespace
