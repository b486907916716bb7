/* Capability ranges of device pins, and the media type that comes closest
 * to a request. Capability records and format blocks come from drivers:
 * blocks are read only where their size covers the header. */

#include "dshow-caps.hpp"
#include "dshow-enum.hpp"
#include "dshow-log.hpp"
#include "dshow-pins.hpp"

#include <cg-object.hpp>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace DShow
{

// Hands each media type to the collector until it returns false. The type is freed right after the
// call, so a collector must copy what it keeps. False means the pin could not be queried; a pin
// that lists nothing still gives true.
bool WalkPinCaps(IPin *pin, const CapsCollector &collect)
{
	CgPtr<IPin> self;
	self.share(pin);
	CgPtr<IAMStreamConfig> config = self.query<IAMStreamConfig>(IID_IAMStreamConfig);
	if (!config)
		return false;
	int count = 0, size = 0;
	const HRESULT hr = config->GetNumberOfCapabilities(&count, &size);
	// Such a driver can still list its media types, but without capability records, so the
	// collector gets a null record.
	if (hr == E_NOTIMPL) {
		CgPtr<IEnumMediaTypes> types;
		if (FAILED(pin->EnumMediaTypes(types.out())) || !types)
			return true;
		AM_MEDIA_TYPE *mt = nullptr;
		while (types->Next(1, &mt, nullptr) == S_OK && mt) {
			const bool goOn = collect(*mt, nullptr);
			MediaTypeDelete(mt);
			mt = nullptr;
			if (!goOn)
				break;
		}
		return true;
	}
	if (FAILED(hr))
		return false;
	/* room for the largest record whatever size the driver reports */
	const size_t room =
	    std::max<size_t>({size > 0 ? (size_t)size : 0, sizeof(VIDEO_STREAM_CONFIG_CAPS)});
	std::vector<BYTE> caps(room);
	for (int i = 0; i < count; i++) {
		AM_MEDIA_TYPE *mt = nullptr;
		// Cleared for each entry, so a driver that fills only part of the record does not leave
		// values from the previous one.
		memset(caps.data(), 0, caps.size());
		// One unreadable entry is skipped and the rest are still offered.
		if (FAILED(config->GetStreamCaps(i, &mt, caps.data())) || !mt)
			continue;
		const bool goOn = collect(*mt, caps.data());
		MediaTypeDelete(mt);
		if (!goOn)
			break;
	}
	return true;
}

// The entry may be partly written when the result is false, so callers use it only on true.
bool VideoCandidate(const AM_MEDIA_TYPE &mt, const BYTE *caps, VideoCapsEntry &entry)
{
	// GetClosestVideoMediaType later casts the format block to VIDEOINFOHEADER and relies on this
	// check.
	if (mt.formattype != FORMAT_VideoInfo)
		return false;
	const BITMAPINFOHEADER *bmih = MediaTypeBitmapHeader(mt);
	if (!bmih || !MediaTypeToFormatCode(mt, entry.format))
		return false;
	// Without a record the type describes one fixed size, so both ends of each range are equal.
	if (!caps) {
		entry.minCX = entry.maxCX = bmih->biWidth;
		entry.minCY = entry.maxCY = bmih->biHeight;
		entry.granularityCX = entry.granularityCY = 1;
		entry.minInterval = entry.maxInterval = DefaultFrameInterval;
		return true;
	}
	VIDEO_STREAM_CONFIG_CAPS vscc;
	memcpy(&vscc, caps, sizeof(vscc));
	// A single zero among the four sizes makes the whole size range unusable, and the header's
	// size is taken instead.
	if (vscc.MinOutputSize.cx && vscc.MinOutputSize.cy && vscc.MaxOutputSize.cx &&
	    vscc.MaxOutputSize.cy) {
		entry.minCX = vscc.MinOutputSize.cx;
		entry.minCY = vscc.MinOutputSize.cy;
		entry.maxCX = vscc.MaxOutputSize.cx;
		entry.maxCY = vscc.MaxOutputSize.cy;
	} else {
		entry.minCX = entry.maxCX = bmih->biWidth;
		entry.minCY = entry.maxCY = bmih->biHeight;
	}
	entry.granularityCX = vscc.OutputGranularityX < 2 ? 1 : vscc.OutputGranularityX;
	entry.granularityCY = vscc.OutputGranularityY < 2 ? 1 : vscc.OutputGranularityY;
	entry.minInterval = vscc.MinFrameInterval;
	entry.maxInterval = vscc.MaxFrameInterval;
	return true;
}

namespace
{

// Judged by bit depth alone. A 24-bit format gives Any, so it never matches a request for a
// specific format.
AudioFormatCode sampleFormat(const WAVEFORMATEX &wfex)
{
	if (wfex.wBitsPerSample == 16)
		return AudioFormatCode::Pcm16Bit;
	if (wfex.wBitsPerSample == 32)
		return AudioFormatCode::PcmFloat;
	return AudioFormatCode::Any;
}

// Zero inside the range, otherwise the gap to the nearer end. For 640 to 1280, a value of 600
// gives 40 and 1300 gives 20. Ends given in reverse are swapped first.
template <class T> T rangeDistance(T value, T lo, T hi)
{
	if (lo > hi)
		std::swap(lo, hi);
	if (value < lo)
		return lo - value;
	if (value > hi)
		return value - hi;
	return 0;
}

// Added to the distances, so it mainly decides between types that fit about equally well. Only a
// code from 200 to 299 can reach a total of 0 and end the search early.
int formatPenalty(FormatCode code)
{
	const int value = (int)code;
	if (value >= 200 && value < 300)
		return 0;
	if (value >= 300 && value < 400)
		return 5;
	if (code == FormatCode::MJPEG)
		return 10;
	return 15;
}

/* The step below `value` of a range starting at `min`; the remainder keeps
 * the dividend's sign as integer division does. */
int64_t snapToStep(int64_t value, int64_t min, int64_t step)
{
	// For 1000 in a range from 640 with step 16, the remainder of 360 is 8 and the result is 992.
	// A step below 2 leaves the value unchanged.
	return value - (value - min) % (step < 2 ? 1 : step);
}

} // namespace

// Appends to the list without clearing it.
bool ListVideoCaps(IPin *pin, std::vector<VideoCapsEntry> &caps)
{
	return WalkPinCaps(pin, [&](const AM_MEDIA_TYPE &mt, const BYTE *record) {
		VideoCapsEntry entry;
		if (VideoCandidate(mt, record, entry))
			caps.push_back(entry);
		return true;
	});
}

bool ListAudioCaps(IPin *pin, std::vector<AudioCapsEntry> &caps)
{
	return WalkPinCaps(pin, [&](const AM_MEDIA_TYPE &mt, const BYTE *record) {
		const WAVEFORMATEX *wfex = MediaTypeWaveFormat(mt);
		// Ranges exist only in the record, so a pin that merely enumerates its types adds nothing
		// here.
		if (!wfex || !record)
			return true;
		AUDIO_STREAM_CONFIG_CAPS ascc;
		memcpy(&ascc, record, sizeof(ascc));
		AudioCapsEntry entry;
		entry.minChannels = (int32_t)ascc.MinimumChannels;
		entry.maxChannels = (int32_t)ascc.MaximumChannels;
		entry.channelsGranularity = (int32_t)ascc.ChannelsGranularity;
		entry.minSampleRate = (int32_t)ascc.MinimumSampleFrequency;
		entry.maxSampleRate = (int32_t)ascc.MaximumSampleFrequency;
		entry.sampleRateGranularity = (int32_t)ascc.SampleFrequencyGranularity;
		entry.format = sampleFormat(*wfex);
		caps.push_back(entry);
		return true;
	});
}

namespace
{

// PassOver moves on to the next type, Candidate has its total compared, and EndWalk stops while
// keeping the best found so far.
enum class Verdict { PassOver, Candidate, EndWalk };

/* The walk both closest-type choices make over a capture pin: `judge` tells
 * what a candidate is and sets its total; a candidate whose total is
 * smaller than the best so far (or the first) is copied, `adjust`ed and
 * replaces `mt`; a total of 0 ends the walk. */
template <class Judge, class Adjust>
bool closestType(IBaseFilter *filter, REFGUID major, const wchar_t *noPin, const wchar_t *noCaps,
		 AM_MEDIA_TYPE &mt, Judge judge, Adjust adjust)
{
	CgPtr<IPin> pin(FindPinByCategory(filter, major, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
	if (!pin) {
		LogError(L"%ls", noPin);
		return false;
	}
	bool taken = false;
	int64_t best = 0;
	const bool walked =
	    WalkPinCaps(pin.get(), [&](const AM_MEDIA_TYPE &cand, const BYTE *record) {
		    int64_t total = 0;
		    const Verdict verdict = judge(cand, record, total);
		    if (verdict != Verdict::Candidate)
			    return verdict == Verdict::PassOver;
		    // On equal totals the earlier type stays. The flag is needed because best starts at 0,
		    // which no total could beat.
		    if (taken && total >= best)
			    return true;
		    AM_MEDIA_TYPE copy{};
		    // A type that cannot be copied is dropped, and the best so far remains in place.
		    if (MediaTypeCopy(&copy, &cand) != S_OK) {
			    MediaTypeFree(copy);
			    return true;
		    }
		    // Must follow its own judge call directly, since adjust reads the ranges and distances
		    // that judge left in shared variables.
		    adjust(copy);
		    // The previous content is freed here, so mt must hold a valid or zeroed type on entry.
		    MediaTypeFree(mt);
		    mt = copy;
		    taken = true;
		    best = total;
		    return total != 0;
	    });
	if (!walked) {
		LogError(L"%ls", noCaps);
		return false;
	}
	// False without a log line when the walk worked but no type qualified; mt is then unchanged.
	return taken;
}

} // namespace

bool GetClosestVideoMediaType(IBaseFilter *filter, const VideoConfig &config, AM_MEDIA_TYPE &mt)
{
	// Written by judge and read by adjust for the same candidate.
	VideoCapsEntry range;
	int64_t dw = 0, dh = 0, di = 0;
	auto judge = [&](const AM_MEDIA_TYPE &cand, const BYTE *record, int64_t &total) {
		if (!VideoCandidate(cand, record, range))
			return Verdict::PassOver;
		if (config.internalFormat != FormatCode::Any &&
		    config.internalFormat != range.format)
			return Verdict::PassOver;
		dw = rangeDistance<int64_t>(config.cx, range.minCX, range.maxCX);
		// Heights can be negative for top-down images, so only their magnitudes are compared.
		dh = rangeDistance<int64_t>(config.cyAbs, std::abs((int64_t)range.minCY),
					    std::abs((int64_t)range.maxCY));
		// Intervals count in units of 100 ns, so they dominate the total: 333333 against 400000 is
		// 66667 apart, far more than usual size differences.
		di = rangeDistance<int64_t>(config.frameInterval, range.minInterval,
					    range.maxInterval);
		total = dw + dh + di + formatPenalty(range.format);
		return Verdict::Candidate;
	};
	auto adjust = [&](AM_MEDIA_TYPE &copy) {
		auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(copy.pbFormat);
		// A dimension is replaced only when the request lies within the range; otherwise the
		// driver's own value stays.
		if (dw == 0)
			vih->bmiHeader.biWidth =
			    (LONG)snapToStep(config.cx, range.minCX, range.granularityCX);
		if (dh == 0) {
			const LONG cy =
			    (LONG)snapToStep(config.cyAbs, range.minCY, range.granularityCY);
			vih->bmiHeader.biHeight = config.cyFlip ? -cy : cy;
		}
		// A difference of one unit is taken as rounding and left alone.
		if (di == 0 && std::abs(vih->AvgTimePerFrame - config.frameInterval) > 1)
			vih->AvgTimePerFrame = config.frameInterval;
	};
	return closestType(filter, MEDIATYPE_Video, L"GetClosestVideoMediaType: Could not get pin",
			   L"GetClosestVideoMediaType: Could not enumerate caps", mt, judge,
			   adjust);
}

bool GetClosestAudioMediaType(IBaseFilter *filter, const AudioConfig &config, AM_MEDIA_TYPE &mt)
{
	AUDIO_STREAM_CONFIG_CAPS ascc{};
	int64_t dr = 0, dc = 0;
	auto judge = [&](const AM_MEDIA_TYPE &cand, const BYTE *record, int64_t &total) {
		if (cand.formattype != FORMAT_WaveFormatEx)
			return Verdict::PassOver;
		const WAVEFORMATEX *wfex = MediaTypeWaveFormat(cand);
		// Without a wave format or a record there is nothing to measure, so the walk ends here
		// with the best type so far.
		if (!wfex || !record)
			return Verdict::EndWalk;
		if (config.format != AudioFormatCode::Any && config.format != sampleFormat(*wfex))
			return Verdict::PassOver;
		memcpy(&ascc, record, sizeof(ascc));
		dr = rangeDistance<int64_t>(config.sampleRate, ascc.MinimumSampleFrequency,
					    ascc.MaximumSampleFrequency);
		dc = rangeDistance<int64_t>(config.channels, ascc.MinimumChannels,
					    ascc.MaximumChannels);
		total = dr + dc;
		return Verdict::Candidate;
	};
	auto adjust = [&](AM_MEDIA_TYPE &copy) {
		auto *out = reinterpret_cast<WAVEFORMATEX *>(copy.pbFormat);
		if (dc == 0) {
			out->nChannels = (WORD)snapToStep(config.channels, ascc.MinimumChannels,
							  (int64_t)ascc.ChannelsGranularity);
			// The block size follows the new channel count: 16 bits and 2 channels give 4 bytes.
			out->nBlockAlign = (WORD)(out->wBitsPerSample * out->nChannels / 8);
		}
		if (dr == 0)
			out->nSamplesPerSec =
			    (DWORD)snapToStep(config.sampleRate, ascc.MinimumSampleFrequency,
					      (int64_t)ascc.SampleFrequencyGranularity);
		// Computed last because it depends on both fields above: 4 bytes at 48000 Hz give 192000.
		out->nAvgBytesPerSec = out->nBlockAlign * out->nSamplesPerSec;
	};
	return closestType(filter, MEDIATYPE_Audio, L"GetClosestAudioMediaType: Could not get pin",
			   L"GetClosestAudioMediaType: Could not enumerate caps", mt, judge,
			   adjust);
}

} // namespace DShow
