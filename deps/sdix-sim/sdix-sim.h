#pragma once

/* Control of the simulated card driver: which cards are present, what is on
 * their input wire, the clock their capture streams run on, which calls
 * fail, and what playout received. Every function may be called from any
 * thread. Arrivals and removals reach the driver's own thread; sync() waits
 * until it has delivered them. */

#include "sdix-api.h"

#include <optional>
#include <string>
#include <vector>

namespace sdix_sim
{

struct Mode {
	std::wstring name;
	BMDDisplayMode code = bmdModeHD1080p5994;
	long width = 1920, height = 1080;
	BMDTimeValue duration = 1001;
	BMDTimeScale scale = 60000;
	BMDDisplayModeFlags flags = bmdDisplayModeColorspaceRec709;
};

struct Device {
	std::wstring model = L"Sim Card";
	std::wstring display = L"Sim Card";
	std::optional<int64_t> persistentId, topologicalId;
	/* Without attributes every attribute read below goes unasked. */
	bool attributes = true;
	std::optional<bool> formatDetection;
	std::optional<int64_t> maxChannels;
	int64_t videoIn = bmdVideoConnectionSDI, videoOut = bmdVideoConnectionSDI;
	int64_t audioIn = bmdAudioConnectionEmbedded, audioOut = bmdAudioConnectionEmbedded;
	bool externalKeying = false, internalKeying = false;
	bool input = true, output = true, keyer = false;
	std::vector<Mode> inputModes, outputModes;
};

struct Tone {
	double hz;
	int16_t amplitude;
};

/* What the card receives. Colours are 8-bit Y, Cb, Cr; the picture is `top`
 * over its upper half, `bottom` below, with a `block` in the upper left
 * quarter. */
struct Signal {
	uint8_t top[3] = {180, 128, 128};
	uint8_t bottom[3] = {40, 128, 128};
	uint8_t block[3] = {81, 90, 240};
	/* First ancillary packet of every frame, when set. */
	std::optional<std::vector<uint8_t>> ancillary;
	uint8_t did = 0x61, sdid = 0x01;
	/* One tone per channel; channels beyond the list carry silence. */
	std::vector<Tone> tones;
	/* Added to every stream time and packet time (nanoseconds). */
	int64_t videoShift = 0, audioShift = 0;
};

struct InputState {
	bool videoEnabled = false, audioEnabled = false, streaming = false, callback = false;
	BMDDisplayMode mode = 0;
	BMDPixelFormat pixelFormat = 0;
	BMDVideoInputFlags flags = 0;
	uint32_t channels = 0;
	int64_t videoConnection = 0, audioConnection = 0;
	/* StartStreams calls that started a stream since the card arrived. */
	int starts = 0;
};

struct Frame {
	long width, height, rowBytes;
	BMDPixelFormat pixelFormat;
	std::vector<uint8_t> bytes;
};

struct OutputState {
	bool videoEnabled = false, audioEnabled = false;
	BMDDisplayMode mode = 0;
	uint32_t channels = 0;
	bool keyerEnabled = false, keyerExternal = false;
	uint8_t keyerLevel = 0;
	std::vector<Frame> frames;
	std::vector<int16_t> samples;
};

typedef int DeviceId;

/* Not installed, every object creation fails. Tests also name the file
 * (driver_file) to the plug-in as its driver while installed. Call it before
 * the module loads. */
SDIX_API void install(bool installed);
/* This library's file. */
SDIX_API const char *driver_file();
/* Without API information the iterator answers no version query. */
SDIX_API void set_api_information(bool available);
/* Removes every card and failure, stops streams; the driver stays as set. */
SDIX_API void reset();

SDIX_API DeviceId add_device(const Device &device);
SDIX_API void remove_device(DeviceId id);
SDIX_API void sync();

/* Makes the named call ("EnableVideoInput", "QueryInterface:IDeckLinkKeyer",
 * "CreateDiscovery", ...) answer `result` until cleared. */
SDIX_API void fail(const std::string &call, HRESULT result = E_FAIL);
SDIX_API void clear_failures();

SDIX_API void set_signal(DeviceId id, const Signal &signal);
/* Real time: frames come at the mode's rate. Otherwise only advance() sends. */
SDIX_API void set_real_time(bool real_time);
/* Sends that many frames and waits until the callback has had them; false
 * when the stream stopped first. */
SDIX_API bool advance(DeviceId id, int frames);
/* Delivers a format change on the capture thread and answers what the
 * callback answered (E_FAIL when no stream runs). */
SDIX_API HRESULT format_change(DeviceId id, BMDVideoInputFormatChangedEvents events,
			       size_t inputModeIndex, BMDDetectedVideoInputFormatFlags detected);

SDIX_API InputState input_state(DeviceId id);
SDIX_API OutputState output_state(DeviceId id);

/* The card's own pixel packing, shared with the converter. */
SDIX_API long row_bytes(BMDPixelFormat format, long width);
/* One frame of the signal's picture as the card delivers it. */
SDIX_API Frame draw_signal(const Signal &signal, BMDPixelFormat format, long width, long height);

} // namespace sdix_sim
