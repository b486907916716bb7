#pragma once

/* The least of the virtual camera's view that the output handler needs,
 * until the camera's own configuration replaces it: the view shows the
 * program. UI thread only. */

#include <vek.h>

class VEKBasicVCamConfig
{
      public:
	/* The video the camera sends, or null. */
	static video_t *StartView();
	static void StopView();
	/* The camera's choice in the collection; nothing to keep yet. */
	static void SaveData(vek_data_t *, bool) {}
};
