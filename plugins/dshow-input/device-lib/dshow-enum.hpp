#pragma once
/* Finding capture devices, listing what they offer and choosing their
 * closest media type. Runs on the calling thread; listing, lookup and
 * pairing are serialised by one process-wide lock. Filters returned carry
 * one reference the caller releases. */

#include "dshow-config.hpp"
#include "dshow-formats.hpp"

#include <string>
#include <vector>

namespace DShow
{

struct VideoCapsEntry {
	int32_t minCX = 0, minCY = 0, maxCX = 0, maxCY = 0;
	int32_t granularityCX = 1, granularityCY = 1;
	int64_t minInterval = 0, maxInterval = 0;
	FormatCode format = FormatCode::Any;
};

struct AudioCapsEntry {
	int32_t minChannels = 0, maxChannels = 0, channelsGranularity = 0;
	int32_t minSampleRate = 0, maxSampleRate = 0, sampleRateGranularity = 0;
	AudioFormatCode format = AudioFormatCode::Any;
};

struct VideoDeviceEntry {
	std::wstring name;
	std::wstring path;
	std::vector<VideoCapsEntry> caps;
	bool audioAvailable = false;
	bool audioFromSeparateFilter = false;
};

struct AudioDeviceEntry {
	std::wstring name;
	std::wstring path;
	std::vector<AudioCapsEntry> caps;
};

/* A device delivering an MPEG-2 transport stream. */
struct EncodedDeviceInfo {
	FormatCode videoFormat;
	uint32_t videoPid;
	int32_t cx;
	int32_t cy;
	int64_t frameInterval;
	AudioFormatCode audioFormat;
	uint32_t audioPid;
	int32_t sampleRate;
};

/* The frame interval where a range gives none (59.94 per second). */
constexpr int64_t DefaultFrameInterval = 166833;

/* `path` is null for a device without one. True to go on. */
typedef bool (*EnumDeviceCallback)(void *param, IBaseFilter *filter, const wchar_t *name,
				   const wchar_t *path);

bool EnumCategoryDevices(REFCLSID category, EnumDeviceCallback callback, void *param);
bool ListVideoDevices(std::vector<VideoDeviceEntry> &devices);
bool ListAudioDevices(std::vector<AudioDeviceEntry> &devices);

IBaseFilter *FindFilterByNameAndPath(REFCLSID category, const wchar_t *name, const wchar_t *path);
IBaseFilter *FindAudioFilterForVideoDevice(const wchar_t *videoPath);

bool ListVideoCaps(IPin *pin, std::vector<VideoCapsEntry> &caps);
bool ListAudioCaps(IPin *pin, std::vector<AudioCapsEntry> &caps);

/* `mt` is replaced (its previous content freed) when true. */
bool GetClosestVideoMediaType(IBaseFilter *filter, const VideoConfig &config, AM_MEDIA_TYPE &mt);
bool GetClosestAudioMediaType(IBaseFilter *filter, const AudioConfig &config, AM_MEDIA_TYPE &mt);

/* `name` holds DeviceStringMax characters. */
HRESULT FriendlyNameForPath(REFCLSID category, const wchar_t *path, wchar_t *name);

} // namespace DShow
