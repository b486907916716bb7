#pragma once

/* The profile's stream service and its file, "service.json". The store
 * holds the one strong reference the program keeps to the service. UI
 * thread only. */

#include "widgets/vek-handles.hpp"

#include <cstddef>
#include <functional>

class ServiceStore
{
      public:
	/* The profile folder, or file in it, into path; the length written,
	 * or a value below 1 when there is no profile folder or it does not
	 * fit. */
	using ProfilePath = std::function<int(char *path, size_t size, const char *file)>;

	explicit ServiceStore(ProfilePath profilePath);

	/* (Re)creates the service from the file, else the default one; false
	 * only when not even the default could be made. */
	bool InitService();
	/* Borrowed; an unnamed default service is made first when none is
	 * held. */
	vek_service_t *GetService();
	/* Takes its own reference; null keeps the current service. */
	void SetService(vek_service_t *service);
	/* Writes the service to the profile's file, readable by its owner
	 * only: it holds the stream key. */
	void SaveService();
	/* Drops the service: on a profile change and when the window goes. */
	void Clear() { service = VEKService(); }

      private:
	ProfilePath profilePath;
	VEKService service;
};
