#pragma once

/* The core's video and audio set-up from the profile: the video reset (with
 * the fallback to the OpenGL module), the audio reset, the monitoring
 * device and the output channels' audio devices. UI thread only. */

#include <util/config-file.h>

#include <cstdint>

class OutputSetup;
class ProgramContext;
class CoreResets
{
      public:
	/* What the resets need of the window. */
	class Window
	{
	      public:
		/* The profile's frame rate, put back to the default first when
		 * it cannot run. */
		virtual void ResetsFrameRate(uint32_t &num, uint32_t &den) = 0;
		/* The video was reset to a canvas of cx by cy. */
		virtual void ResetsCanvasResized(uint32_t cx, uint32_t cy) = 0;

	      protected:
		~Window() = default;
	};

	/* context: the current profile; outputs: while one runs the video is
	 * not reset. Both outlive the resets. */
	CoreResets(ProgramContext &context, Window *window, const OutputSetup &outputs)
	    : context(context), window(window), outputs(outputs)
	{
	}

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
	Window *window;
	const OutputSetup &outputs;
};
