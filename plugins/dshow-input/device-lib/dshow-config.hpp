/*
 * Carries settings both ways: the caller fills in a config, HDevice works on its own copy, and a
 * successful capture setup copies the negotiated values back. That kept copy is also what the
 * callbacks receive with their data.
 */
#pragma once
/* What a device graph is asked for, and after negotiation what it applied. */

#include "dshow-formats.hpp"

#include <functional>
#include <string>

namespace DShow
{

struct VideoConfig;
struct AudioConfig;

typedef std::function<void(const VideoConfig &config, unsigned char *data, uint64_t size,
			   int64_t startTime, int64_t endTime, int32_t rotation)>
    VideoProc;
typedef std::function<void(const AudioConfig &config, unsigned char *data, uint64_t size,
			   int64_t startTime, int64_t endTime)>
    AudioProc;

enum class AudioMode { Capture = 0, DirectSound = 1, WaveOut = 2 };

struct VideoConfig {
	std::wstring name;
	std::wstring path;
	bool useDefaultConfig = true;
	VideoProc callback;
	std::function<void()> reactivateCallback;
	int32_t cx = 0;
	int32_t cyAbs = 0;
	bool cyFlip = false;
	int64_t frameInterval = 0;
	// The format the device delivers, while `format` is what the sink asks for. When both were
	// equal, `format` follows a newly negotiated type.
	FormatCode internalFormat = FormatCode::Any;
	FormatCode format = FormatCode::Any;
};

struct AudioConfig {
	std::wstring name;
	std::wstring path;
	bool useDefaultConfig = true;
	AudioProc callback;
	bool useVideoDevice = false;
	bool useSeparateAudioFilter = false;
	int32_t sampleRate = 0;
	int32_t channels = 0;
	AudioFormatCode format = AudioFormatCode::Any;
	AudioMode mode = AudioMode::Capture;
};

} // namespace DShow
