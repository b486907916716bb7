#pragma once

/* The core's video and audio set-up from the profile: the video reset (with
 * the fallback to the OpenGL module), the audio reset, the monitoring
 * device and the output channels' audio devices. UI thread only. */

#include <util/config-file.h>

#include <cstdint>

class MainPreview;
class OutputSetup;
class ProfileManager;
class ProgramContext;
class StudioMode;
class CoreResets
{
      public:
	/* What follows a new canvas size. Both are made after the resets,
	 * with the form, so they come in a wiring step; both outlive the
	 * resets. Before it, only the core is reset. */
	struct Parts {
		MainPreview *preview = nullptr;
		StudioMode *studio = nullptr;
	};

	/* context: the current profile; profiles: its frame rate; outputs:
	 * while one runs the video is not reset. All outlive the resets. */
	CoreResets(ProgramContext &context, ProfileManager &profiles, const OutputSetup &outputs)
	    : context(context), profiles(profiles), outputs(outputs)
	{
	}
	/* Before the first video reset. */
	void Wire(const Parts &wired) { parts = wired; }

	/* A VEK_VIDEO_* code; VEK_VIDEO_CURRENTLY_ACTIVE while an output
	 * runs. Sizes under 8 are put back in the profile first. */
	int ResetVideo();
	/* False when the core refused the audio set-up. */
	bool ResetAudio();
	/* Sets the monitoring device the profile names, when monitoring is
	 * available. */
	void InitAudio();
	/* Puts a device of kind sourceId on channel: "disabled" empties the
	 * channel, an existing source only changes device. */
	void ResetAudioDevice(const char *sourceId, const char *deviceId, const char *deviceDesc,
			      int channel);

      private:
	ProgramContext &context;
	ProfileManager &profiles;
	const OutputSetup &outputs;
	Parts parts;
};
