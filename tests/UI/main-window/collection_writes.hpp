#pragma once

/* Counts the replacements of a collection file (the rename of its ".tmp"
 * file onto it) with inotify on its folder. */

#include "vek-app.hpp"

#include <QCoreApplication>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

class CollectionWrites
{
	int fd;
	std::string name;

      public:
	explicit CollectionWrites(const std::filesystem::path &folder,
				  std::string file = "Untitled.json")
	    : name(std::move(file))
	{
		fd = inotify_init1(IN_NONBLOCK);
		inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO);
	}
	~CollectionWrites() { close(fd); }
	CollectionWrites(const CollectionWrites &) = delete;
	CollectionWrites &operator=(const CollectionWrites &) = delete;

	/* The writes since the last call. */
	int Take()
	{
		int count = 0;
		alignas(inotify_event) char buffer[4096];
		for (;;) {
			ssize_t got = read(fd, buffer, sizeof(buffer));
			if (got <= 0)
				return count;
			for (char *p = buffer; p < buffer + got;) {
				auto *event = reinterpret_cast<inotify_event *>(p);
				if (event->len && strcmp(event->name, name.c_str()) == 0)
					count++;
				p += sizeof(inotify_event) + event->len;
			}
		}
	}
};

/* Delivers the queued collection writes of this turn. */
inline void RunQueuedSaves()
{
	QCoreApplication::sendPostedEvents();
}

/* The scenes folder under a configuration root, and the current
 * collection's file in it. */
inline std::filesystem::path CollectionsFolder(const std::filesystem::path &root)
{
	return root / "cfg/Devud/basic/scenes";
}
inline std::string CurrentCollectionFile()
{
	const char *file = config_get_string(App()->GlobalConfig(), "Basic", "SceneCollectionFile");
	return std::string(file ? file : "") + ".json";
}
