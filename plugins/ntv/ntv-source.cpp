/*
 * Captures video and audio from a card's inputs and passes them to the host as an asynchronous
 * source. Update takes the settings through a fixed chain: find the open card, release the old
 * selection, claim the new one, read the wire, set the route, start the audio system, start the
 * thread. The thread copies `config` once and loops over frames until `running_` drops, or until
 * the card vanishes or an auto-detected format changes; then it asks the host for an update.
 * Channel claims are booked under `sourceName`, so a release must use the name of the claim. The
 * callbacks at the end adapt the host's C interface to the class.
 */
#include "ntv-source.hpp"

#include "ntv-props.hpp"
#include "ntv-routing.hpp"

#include <util/platform.h>
#include <vek.h>

#include <cstdlib>
#include <cstring>

namespace ntv
{

namespace
{

/* Whether a capture route is on the cards since the last change of card;
 * shared by every source of the module. */
std::atomic<bool> routeConfigured{false};

const char *yes_no(bool b)
{
	return b ? "true" : "false";
}

std::string selection_text(IOSelection io)
{
	return IOSelectionName(io);
}

} // namespace

// The old block goes first, so its contents and any pointer into it are lost even when the size
// stays the same. The fields are set only on success: after a failure `data` is null and `size` 0,
// which CaptureVideo tests for.
bool HostBuffer::Allocate(size_t bytes)
{
	Free();
	void *p = nullptr;
	/* Page-aligned, as the card's transfers want. */
	if (posix_memalign(&p, 4096, bytes) != 0)
		return false;
	memset(p, 0, bytes);
	data = static_cast<uint8_t *>(p);
	size = bytes;
	return true;
}

// Can be called repeatedly, since free(nullptr) does nothing and both fields are reset together.
void HostBuffer::Free()
{
	free(data);
	data = nullptr;
	size = 0;
}

// Prepares the thread object without starting it; an Update that gets as far as StartCapture does
// that. The audio buffer is allocated once here, and its size is the limit ReadAudioRing checks
// against.
NTVSource::NTVSource(vek_source_t *src) : source(src)
{
	const char *name = vek_source_get_name(src);
	sourceName = name ? name : "";
	vek_source_set_async_decoupled(src, true);
	audioBuffer_.Allocate(kAudioBufferSize);
	NewThread();
}

// The thread works on the buffers and the card through `this`, so it has to end before the members
// go.
NTVSource::~NTVSource()
{
	StopCapture();
}

// Overwrites `thread_`, so call it only while that is null. `this` becomes the context that
// CaptureThread casts back.
void NTVSource::NewThread()
{
	thread_ = new AJAThread;
	thread_->Attach(CaptureThread, this);
	thread_->SetThreadName("ntv capture");
	thread_->SetPriority(AJA_ThreadPriority_High);
	blog(LOG_INFO, "NTVSource::CaptureThread: Created!");
}

// May be called while capture runs: an active thread is not started again. After StopCapture,
// which deletes the thread object, a new one is made first.
void NTVSource::StartCapture()
{
	if (!thread_)
		NewThread();
	{
		// Must be set before the thread starts, because CaptureFrames tests it ahead of its first
		// frame and would otherwise return at once.
		std::lock_guard lock(runMutex_);
		running_ = true;
	}
	if (!thread_->Active()) {
		thread_->Start();
		blog(LOG_INFO, "NTVSource::CaptureThread: Started!");
	}
}

// Lowers the flag before stopping the thread, so the loop can leave by itself at its next test.
// Does no harm without a thread, and leaves `thread_` null for StartCapture to notice.
void NTVSource::StopCapture()
{
	{
		std::lock_guard lock(runMutex_);
		running_ = false;
	}
	if (!thread_)
		return;
	if (thread_->Active()) {
		thread_->Stop();
		blog(LOG_INFO, "NTVSource::CaptureThread: Stopped!");
	}
	delete thread_;
	thread_ = nullptr;
	blog(LOG_INFO, "NTVSource::CaptureThread: Destroyed!");
}

// Asks for a 3Gb signal only on inputs that can do 3G or 12G; the others, and a failed read, count
// as not Level B.
bool NTVSource::LevelBOn(NTV2Channel ch)
{
	const NTV2DeviceID id = config.deviceID;
	if (!NTV2DeviceCanDo3GIn(id, (UWord)ch) && !NTV2DeviceCanDo12GIn(id, (UWord)ch))
		return false;
	bool present = false;
	return card->GetSDIInput3GbPresent(present, ch) && present;
}

// Visits every input of the selection but takes the video format from the first alone. `vpids`
// gains one record for each SDI input whose VPID can be read. False means only that the selection
// has no inputs: an unknown video format, or a `pixelFormat` left untouched, still returns true,
// so DetectFormats checks both.
bool NTVSource::ReadWireFormats(NTV2DeviceID id, IOSelection io, NTV2VideoFormat &videoFormat,
				NTV2FrameBufferFormat &pixelFormat, VpidRecordList &vpids)
{
	const std::vector<NTV2InputSource> sources = InputSourcesOf(io);
	if (sources.empty()) {
		blog(LOG_INFO,
		     "NTVSource::ReadWireFormats: No NTV2InputSources found for IOSelection %s",
		     selection_text(io).c_str());
		return false;
	}
	const bool sdi = IsSDISelection(io);
	for (NTV2InputSource src : sources) {
		const NTV2Channel ch = NTV2InputSourceToChannel(src);
		card->EnableChannel(ch);
		if (sdi) {
			// A bidirectional connector that is still transmitting carries no input signal, so it
			// is turned to receive before anything is read from it.
			if (NTV2DeviceCanDoBidirectionalSDI(id))
				card->SetSDITransmitEnable(ch, false);
			// The connector may just have been turned round, so one vertical interrupt passes
			// before its VPID is read.
			card->WaitForInputVerticalInterrupt(ch, 1);
			ULWord a = 0, b = 0;
			if (card->ReadSDIInVPID(ch, a, b))
				vpids.emplace_back(a, b);
		} else if (IsHDMISelection(io)) {
			card->WaitForInputVerticalInterrupt(ch, 1);
			NTV2LHIHDMIColorSpace color = NTV2_LHIHDMIColorSpaceYCbCr;
			// With HDMI version 1 the colour space is not asked for and 8-bit YCbCr is assumed. If
			// the colour read fails on other versions, `pixelFormat` keeps its value; with several
			// inputs the last successful read wins.
			if (NTV2DeviceGetHDMIVersion(id) == 1)
				pixelFormat = NTV2_FBF_8BIT_YCBCR;
			else if (card->GetHDMIInputColor(color, ch))
				pixelFormat = color == NTV2_LHIHDMIColorSpaceRGB
						  ? NTV2_FBF_24BIT_BGR
						  : NTV2_FBF_8BIT_YCBCR;
		}
	}
	const NTV2InputSource first = sources.front();
	const NTV2Channel firstCh = NTV2InputSourceToChannel(first);
	card->WaitForInputVerticalInterrupt(firstCh, 1);
	videoFormat = card->GetInputVideoFormat(first, LevelBOn(firstCh));
	if (sdi && !vpids.empty()) {
		// The first VPID read decides for all inputs: 0 gives 8-bit YCbCr, 2 gives 24-bit BGR. Any
		// other value leaves `pixelFormat` as the caller set it, which for DetectFormats is
		// invalid.
		const uint32_t sampling = vpids.front().SamplingA();
		if (sampling == 0 || sampling == 2) {
			pixelFormat = sampling == 0 ? NTV2_FBF_8BIT_YCBCR : NTV2_FBF_24BIT_BGR;
			blog(LOG_INFO, "NTVSource::ReadWireFormats - Detected pixel format %s",
			     NTV2FrameBufferFormatToString(pixelFormat, true).c_str());
		}
	}
	// InputFormatChanged puts the detected format through the same adjustment. The two must stay
	// alike, or an unchanged signal would look like a new format.
	videoFormat = AdjustDetectedFormat(io, videoFormat, id);
	blog(LOG_INFO, "NTVSource::ReadWireFormats - Detected video format %s",
	     NTV2VideoFormatToString(videoFormat).c_str());
	return true;
}

/* What Update reads of the settings; negative formats and transport mean auto. */
struct NTVSource::WantedSettings {
	IOSelection io;
	int64_t videoFormat;
	int64_t pixelFormat;
	int64_t transport;
	int64_t transport4K;
	bool deactivate;
	std::string card;
};

// Formats and transports stay plain integers here so that -1 survives; WantedConfig turns it into
// the unknown, invalid or auto values.
NTVSource::WantedSettings NTVSource::ReadSettings(vek_data_t *settings)
{
	WantedSettings w;
	w.io = (IOSelection)vek_data_get_int(settings, "ui_prop_input");
	w.videoFormat = (int64_t)vek_data_get_int(settings, "ui_prop_vid_fmt");
	w.pixelFormat = (int64_t)vek_data_get_int(settings, "ui_prop_pix_fmt");
	w.transport = (int64_t)vek_data_get_int(settings, "ui_prop_sdi_transport");
	w.transport4K = (int64_t)vek_data_get_int(settings, "ui_prop_sdi_transport_4k");
	w.deactivate = vek_data_get_bool(settings, "ui_prop_deactivate_when_not_showing");
	const char *idText = vek_data_get_string(settings, "ui_prop_device");
	w.card = idText ? idText : "";
	return w;
}

/* Null, with the reason in the log, unless the card is there and open. */
CardEntryPtr NTVSource::FindOpenCard(const std::string &wantedCard)
{
	CardManager &manager = CardManager::Instance();
	manager.ScanCards();
	CardEntryPtr found = manager.FindCardEntry(wantedCard);
	if (!found) {
		blog(LOG_DEBUG, "ntv_source_update: Card Entry not found for %s",
		     wantedCard.c_str());
		return nullptr;
	}
	CNTV2Card *foundCard = found->Card();
	if (!foundCard || !foundCard->IsOpen()) {
		blog(LOG_ERROR, "ntv_source_update: NTV device %s not open!", wantedCard.c_str());
		return nullptr;
	}
	// An open handle is not enough: the card may have gone since it was opened. CaptureFrames uses
	// the same model name to notice a loss while running.
	if (foundCard->GetModelName() == "(Not Found)") {
		blog(LOG_ERROR, "ntv_source_update: NTV device %s disconnected?",
		     wantedCard.c_str());
		return nullptr;
	}
	return found;
}

/* On a change of card the old card's channels go back first; the selection
 * is then claimed afresh, so it reads Invalid once they are released. */
IOSelection NTVSource::ReleaseOldCard(const std::string &wantedCard, const CaptureConfig &current,
				      IOSelection selection)
{
	if (wantedCard == cardID)
		return selection;
	// Without an entry for the old card there is nothing to give back, and the wanted selection
	// goes on to be claimed.
	CardEntryPtr old = CardManager::Instance().FindCardEntry(cardID);
	if (!old)
		return selection;
	// Uses the device ID of the last applied config, because `card` already points to the new card
	// by now.
	if (old->FreeInputSelection(current.ioSelection, current.deviceID, sourceName)) {
		blog(LOG_INFO, "ntv_source_update: Released IOSelection %s for card ID %s",
		     selection_text(current.ioSelection).c_str(), cardID.c_str());
		// Update returns on Invalid before its own assignment to `cardID`, so the new id is stored
		// here. The next Update with the same settings then passes the first test above and goes
		// on to claim.
		cardID = wantedCard;
		return Invalid;
	}
	blog(LOG_WARNING, "ntv_source_update: Error releasing IOSelection %s for card ID %s",
	     selection_text(current.ioSelection).c_str(), cardID.c_str());
	return selection;
}

// Needs `card` to be set already, for the device ID. No detection happens here; formats left to
// auto are filled in later by DetectFormats.
CaptureConfig NTVSource::WantedConfig(const WantedSettings &w, IOSelection selection) const
{
	CaptureConfig wanted;
	wanted.deviceID = card->GetDeviceID();
	wanted.ioSelection = selection;
	wanted.videoFormat =
	    w.videoFormat < 0 ? NTV2_FORMAT_UNKNOWN : (NTV2VideoFormat)w.videoFormat;
	wanted.pixelFormat =
	    w.pixelFormat < 0 ? NTV2_FBF_INVALID : (NTV2FrameBufferFormat)w.pixelFormat;
	wanted.sdiTransport = w.transport < 0 ? SDITransport::Auto : (SDITransport)w.transport;
	wanted.sdiTransport4K = (SDITransport4K)w.transport4K;
	wanted.deactivateWhenNotShowing = w.deactivate;
	// For SDI the transport setting alone decides: with transport -1 a source follows its input
	// even if a video format was chosen. For other inputs one format left at -1 is enough.
	// InputFormatChanged acts on this flag.
	wanted.autoDetect =
	    IsSDISelection(selection) ? w.transport < 0 : (w.videoFormat < 0 || w.pixelFormat < 0);
	return wanted;
}

/* Gives back the old selection and takes the wanted one. */
bool NTVSource::ClaimSelection(CardEntry &found, const CaptureConfig &current,
			       const CaptureConfig &wanted)
{
	// An unchanged selection is not released, but it is still claimed again below under the same
	// name. A failed release is only logged; the claim decides the result.
	if (current.ioSelection != wanted.ioSelection) {
		if (found.FreeInputSelection(current.ioSelection, current.deviceID, sourceName))
			blog(LOG_INFO, "ntv_source_update: Released IOSelection %s for card ID %s",
			     selection_text(current.ioSelection).c_str(), cardID.c_str());
		else
			blog(LOG_WARNING,
			     "ntv_source_update: Error releasing IOSelection %s for card ID %s",
			     selection_text(current.ioSelection).c_str(), cardID.c_str());
	}
	if (!found.ClaimInputSelection(wanted.ioSelection, wanted.deviceID, sourceName)) {
		blog(LOG_ERROR, "ntv_source_update: Could not acquire IOSelection %s",
		     selection_text(wanted.ioSelection).c_str());
		return false;
	}
	return true;
}

/* Fills the formats left to auto from the wire; false when one stays unknown. */
bool NTVSource::DetectFormats(const WantedSettings &w, CaptureConfig &wanted)
{
	NTV2VideoFormat detectedVf = NTV2_FORMAT_UNKNOWN;
	NTV2FrameBufferFormat detectedPf = NTV2_FBF_INVALID;
	// The wire is read even when both formats are fixed, because the VPIDs for `wanted` come from
	// the same call.
	if (!ReadWireFormats(wanted.deviceID, wanted.ioSelection, detectedVf, detectedPf,
			     wanted.vpids)) {
		blog(LOG_ERROR, "ntv_source_update: ReadWireFormats failed!");
		return false;
	}
	// Only settings left to auto take the detected value; a fixed format stands even if the wire
	// says otherwise.
	if (w.videoFormat < 0)
		wanted.videoFormat = detectedVf;
	if (w.pixelFormat < 0)
		wanted.pixelFormat = detectedPf;
	// Example: video format fixed, pixel format auto, and an SDI input with a VPID sampling of 1.
	// ReadWireFormats leaves the pixel format invalid, so this returns false.
	if (wanted.videoFormat == NTV2_FORMAT_UNKNOWN || wanted.pixelFormat == NTV2_FBF_INVALID) {
		blog(LOG_ERROR, "ntv_source_update: Unknown video/pixel format(s): %s / %s",
		     NTV2VideoFormatToString(wanted.videoFormat).c_str(),
		     NTV2FrameBufferFormatToString(wanted.pixelFormat).c_str());
		return false;
	}
	return true;
}

// The order of the steps matters. `config` is replaced only near the end, so after an early return
// it still holds the last applied settings, which the next call needs for releasing the old
// selection and for comparing.
void NTVSource::Update(vek_data_t *settings)
{
	const WantedSettings w = ReadSettings(settings);
	vek_source_set_async_unbuffered(source, !vek_data_get_bool(settings, "ui_prop_buffering"));

	// The thread uses `card`, so it must end before the pointer is replaced below. Clearing
	// `routeConfigured` forces a new route even if the new config happens to equal the old one.
	if (w.card != cardID) {
		routeConfigured = false;
		StopCapture();
	}
	CardEntryPtr found = FindOpenCard(w.card);
	if (!found)
		return;
	// `card` is a raw pointer got from this entry, so the two are replaced together.
	entry = found;
	card = found->Card();
	CaptureConfig current = config;
	const IOSelection selection = ReleaseOldCard(w.card, current, w.io);
	if (selection == Invalid) {
		blog(LOG_DEBUG, "ntv_source_update: Invalid IOSelection");
		return;
	}

	CaptureConfig wanted = WantedConfig(w, selection);
	cardID = w.card;
	cardIndex = found->CardIndex();
	if (!ClaimSelection(*found, current, wanted))
		return;
	// A source that cannot tell its formats gives its claim back, so the channels do not stay
	// booked for a capture that never starts.
	if (!DetectFormats(w, wanted)) {
		found->FreeInputSelection(wanted.ioSelection, wanted.deviceID, sourceName);
		return;
	}

	// If neither condition holds, the crosspoints stay and a running thread carries on without a
	// break, since StartCapture leaves an active one alone.
	if (!routeConfigured || wanted.Differs(current)) {
		// Ties only the inputs this source connected earlier to black, leaving other routes on the
		// card alone. The list is emptied afterwards so that it holds just the new route.
		for (const auto &link : crosspoints)
			card->Connect(link.first, NTV2_XptBlack);
		crosspoints.clear();
		Routing::ConfigureSourceRoute(wanted, NTV2_MODE_CAPTURE, card, crosspoints);
		// A running thread works on its own copy of the old config. Ending it here makes
		// StartCapture below create one that copies the new config.
		StopCapture();
		routeConfigured = true;
	}

	// Must come before StartCapture, because CaptureLoop copies `config` as it begins.
	config = wanted;
	Routing::StartSourceAudio(config, card);
	card->SetReference(NTV2_REFERENCE_FREERUN, false);
	StartCapture();
}

// The size chosen here is also the length of each frame transfer, as CaptureVideo passes
// `videoBuffer_.size` to the card.
void NTVSource::ResetVideoBuffer(NTV2VideoFormat vf, NTV2FrameBufferFormat pf)
{
	const NTV2FormatDescriptor d(vf, pf);
	videoBuffer_.Allocate(d.GetTotalBytes());
	blog(LOG_INFO,
	     "NTVSource::ResetVideoBuffer: Video Format: %s | Pixel Format: %s | Buffer Size: %d",
	     NTV2VideoFormatToString(vf).c_str(), NTV2FrameBufferFormatToString(pf, true).c_str(),
	     (int)videoBuffer_.size);
}

// Describes the picture as a single plane, with stride and raster size taken from the format
// descriptor. The timestamp is the moment of handing over, not a time read from the card.
void NTVSource::OutputFrame(const uint8_t *data, NTV2VideoFormat vf, NTV2FrameBufferFormat pf)
{
	const NTV2FormatDescriptor d(vf, pf);
	struct vek_source_frame2 frame = {};
	frame.data[0] = const_cast<uint8_t *>(data);
	frame.linesize[0] = d.GetBytesPerRow();
	frame.width = d.GetRasterWidth();
	frame.height = d.GetRasterHeight();
	frame.timestamp = os_gettime_ns();
	frame.format = PixelToVideoFormat(pf);
	frame.range = VIDEO_RANGE_PARTIAL;
	/* SD formats are 601, everything else 709. */
	const enum video_colorspace space = vf >= 32 && vf <= 37 ? VIDEO_CS_601 : VIDEO_CS_709;
	// The range above includes both ends: format values 32 and 37 get the 601 matrix, 31 and 38
	// already get 709.
	video_format_get_parameters_for_format(space, VIDEO_RANGE_PARTIAL, frame.format,
					       frame.color_matrix, frame.color_range_min,
					       frame.color_range_max);
	vek_source_output_video2(source, &frame);
}

// Shows black in the given formats, in place of the last picture, when the signal is lost or the
// thread ends. On failure no frame is sent.
void NTVSource::GenerateTestPattern(NTV2VideoFormat vf, NTV2FrameBufferFormat pf)
{
	if (!BlackTestPattern(vf, pf, testPattern_)) {
		blog(LOG_DEBUG, "NTVSource::GenerateTestPattern: Error generating test pattern!");
		return;
	}
	OutputFrame(testPattern_.data(), vf, pf);
	blog(LOG_DEBUG, "NTVSource::GenerateTestPattern: Black");
}

// Static entry point for AJAThread; `ctx` is the pointer given to Attach in NewThread.
void NTVSource::CaptureThread(AJAThread *, void *ctx)
{
	auto *self = static_cast<NTVSource *>(ctx);
	if (!self) {
		blog(LOG_WARNING, "NTVSource::CaptureThread: Plugin instance is null!");
		return;
	}
	self->CaptureLoop();
}

// Sets the ring's bounds as addresses in the card's audio memory. Reading restarts at the base,
// not at the card's present write position, so audio not yet read is given up after an overrun.
void NTVSource::ResetAudioRing(AudioRing &ring, NTV2AudioSystem audioSystem)
{
	ULWord wrap = 0;
	card->GetAudioReadOffset(ring.base, audioSystem);
	card->GetAudioWrapAddress(wrap, audioSystem);
	ring.end = ring.base + wrap;
	ring.readPos = ring.base;
}

/* Copies the ring from readPos up to last into audioBuffer_, in two parts
 * when it wraps; false on an overrun, which is logged. */
bool NTVSource::ReadAudioRing(const AudioRing &ring, ULWord last, NTV2AudioSystem audioSystem,
			      ULWord &captured)
{
	// `offset` is where this part starts in `audioBuffer_`, and `room` is what remains behind it.
	// The check comes before the transfer, so nothing is written past the buffer's end.
	auto copy = [&](const char *which, ULWord from, ULWord bytes, ULWord offset) {
		const ULWord room = (ULWord)audioBuffer_.size - offset;
		if (bytes > room) {
			blog(LOG_DEBUG,
			     "NTVSource::CaptureThread: Audio overrun %s! Buffer Size: %u, Bytes "
			     "Captured: %u",
			     which, room, bytes);
			return false;
		}
		card->DMAReadAudio(audioSystem, (ULWord *)(audioBuffer_.data + offset), from,
				   bytes);
		return true;
	};
	// Equal positions count as no new audio: `captured` becomes 0 and the call succeeds.
	if (last >= ring.readPos) {
		captured = last - ring.readPos;
		return copy("(3)", ring.readPos, captured, 0);
	}
	// The write position has wrapped. With base 1000, end 5000, readPos 4600 and last 1200, the
	// first part is 400 bytes up to the end and the second 200 bytes from the base. The second
	// lands at offset 400, and `captured` becomes 600.
	const ULWord first = ring.end - ring.readPos;
	const ULWord second = last - ring.base;
	if (!copy("(1)", ring.readPos, first, 0) || !copy("(2)", ring.base, second, first))
		return false;
	captured = first + second;
	return true;
}

void NTVSource::CaptureAudio(AudioRing &ring, NTV2AudioSystem audioSystem)
{
	ULWord lastIn = 0;
	card->ReadAudioLastIn(lastIn, audioSystem);
	// `lastIn` counts from the ring's base and names the last byte written; adding 1 gives an
	// exclusive end. With base 0, readPos 0 and lastIn 1279, `last` is 1280, so 1280 bytes or 40
	// sample frames are read.
	const ULWord last = lastIn + 1 + ring.base;
	ULWord captured = 0;
	if (!ReadAudioRing(ring, last, audioSystem, captured)) {
		ResetAudioRing(ring, audioSystem);
		return;
	}
	// The next call continues exactly here, so no sample is sent twice or skipped between calls.
	ring.readPos = last;
	if (captured == 0)
		return;
	/* the card's embedded audio: eight channels of 32-bit samples */
	struct vek_source_audio audio = {};
	audio.data[0] = audioBuffer_.data;
	// Eight channels of four bytes make 32 bytes per sample frame; a remainder would be dropped by
	// the division.
	audio.frames = captured / 32;
	audio.speakers = SPEAKERS_7POINT1;
	audio.format = AUDIO_FORMAT_32BIT;
	audio.samples_per_sec = 48000;
	// The newest sample arrived about now, so the length of the block is subtracted to date its
	// first sample. 25600 bytes are 800 sample frames, which puts the timestamp 16666666 ns back.
	audio.timestamp = os_gettime_ns() - (uint64_t)audio.frames * 1000000000ULL / 48000;
	vek_source_output_audio(source, &audio);
}

// `frameIndex` has to be the frame the card is not filling at the moment; CaptureFrames sees to
// that.
void NTVSource::CaptureVideo(const CaptureConfig &cfg, ULWord frameIndex, bool levelB)
{
	if (!videoBuffer_.data) {
		blog(LOG_DEBUG, "NTVSource::CaptureThread: 0 bytes in video buffer! "
				"Something went wrong!");
		return;
	}
	card->DMAReadFrame(frameIndex, (ULWord *)videoBuffer_.data, (ULWord)videoBuffer_.size);
	// The translated format only describes the picture to the host; the buffer was sized from
	// `cfg.videoFormat`.
	const NTV2VideoFormat vf = levelB ? LevelBToLevelA(cfg.videoFormat) : cfg.videoFormat;
	OutputFrame(videoBuffer_.data, vf, cfg.pixelFormat);
}

/* An auto-detecting source whose input changed format asks for an update. */
bool NTVSource::InputFormatChanged(const CaptureConfig &cfg, NTV2VideoFormat detected)
{
	// Adjusted as in ReadWireFormats, because `cfg.videoFormat` holds an adjusted value when it
	// was detected.
	const NTV2VideoFormat wanted =
	    AdjustDetectedFormat(cfg.ioSelection, detected, cfg.deviceID);
	if (!cfg.autoDetect || wanted == cfg.videoFormat)
		return false;
	blog(LOG_INFO, "NTVSource::CaptureThread: New Video Format detected! Triggering "
		       "'ntv_source_update' callback and returning...");
	blog(LOG_INFO,
	     "NTVSource::CaptureThread: Current Video Format: %s, | Want Video Format: %s",
	     NTV2VideoFormatToString(cfg.videoFormat, true).c_str(),
	     NTV2VideoFormatToString(wanted, true).c_str());
	return true;
}

/* Until a stop, or until the card or the input's format changes: then true. */
bool NTVSource::CaptureFrames(const CaptureConfig &cfg)
{
	const NTV2Channel ch = cfg.InputChannel();
	const NTV2AudioSystem audioSystem = cfg.InputAudioSystem();
	card->WaitForInputFieldID(NTV2_FIELD0, ch);
	// Each channel owns a pair of frames: index 0 uses frames 0 and 1, index 1 uses 2 and 3.
	// Starting at the odd one, the XOR in the loop moves between the two without leaving the pair.
	ULWord frameIndex = 2 * (ULWord)ch + 1;
	card->SetInputFrame(ch, frameIndex);
	AudioRing ring;
	ResetAudioRing(ring, audioSystem);

	while (running_) {
		// A lost card ends the loop with true, so that CaptureLoop asks for an update and the card
		// is looked up again.
		if (card->GetModelName() == "(Not Found)")
			return true;
		card->WaitForInputFieldID(NTV2_FIELD0, ch);
		// For channel index 1 the card was first told to fill frame 3; this turns to frame 2,
		// which is read while the card is busy with 3.
		frameIndex ^= 1;

		const bool levelB = LevelBOn(ch);
		const NTV2VideoFormat detected =
		    card->GetInputVideoFormat(cfg.FirstInputSource(), levelB);
		// A lost signal is not a change of format: the loop stays, shows black in the configured
		// format and looks again after a quarter second. No audio is read meanwhile.
		if (detected == NTV2_FORMAT_UNKNOWN) {
			blog(LOG_DEBUG, "NTVSource::CaptureThread: Video format unknown!");
			GenerateTestPattern(cfg.videoFormat, cfg.pixelFormat);
			AJATime::Sleep(250);
			continue;
		}
		if (InputFormatChanged(cfg, detected))
			return true;
		CaptureAudio(ring, audioSystem);
		CaptureVideo(cfg, frameIndex, levelB);
		// Only after the transfer is the frame just read offered to the card for filling; any
		// earlier, new video could overwrite it during the copy.
		card->SetInputFrame(ch, frameIndex);
	}
	return false;
}

void NTVSource::CaptureLoop()
{
	blog(LOG_INFO, "NTVSource::CaptureThread: Starting capture thread for NTV source %s",
	     sourceName.c_str());
	if (!card) {
		blog(LOG_ERROR, "NTVSource::CaptureThread: Card instance is null!");
		return;
	}
	// One copy serves the whole run. A later assignment to `config` has no effect until the thread
	// is restarted, which is why Update stops it when the settings differ.
	const CaptureConfig cfg = config;
	if (cfg.videoFormat != NTV2_FORMAT_UNKNOWN)
		ResetVideoBuffer(cfg.videoFormat, cfg.pixelFormat);
	// Taken after the early return above and released at the end, so a new return in between must
	// release it too.
	vek_data_t *settings = vek_source_get_settings(source);

	// True means that the card or the input changed, not that a stop was asked for. The pause
	// gives the input a moment before the formats are read again.
	if (CaptureFrames(cfg)) {
		AJATime::Sleep(250);
		vek_source_update(source, settings);
	}
	blog(LOG_INFO, "NTVSource::Capturethread: Thread loop stopped");
	// Replaces the last captured picture, whichever way the loop ended.
	GenerateTestPattern(cfg.videoFormat, cfg.pixelFormat);
	vek_data_release(settings);
}

void NTVSource::Show()
{
	const bool showing = vek_source_showing(source);
	blog(LOG_DEBUG, "ntv_source_show: deactivateWhileNotShowing = %s, showing = %s",
	     yes_no(config.deactivateWhenNotShowing), yes_no(showing));
	// Sources without the option are left alone, as their thread is controlled by Update. The
	// restart uses the card and `config` of the last Update; settings are not read here.
	if (config.deactivateWhenNotShowing && showing && !running_) {
		StartCapture();
		blog(LOG_DEBUG, "ntv_source_show: activated capture thread!");
	}
}

void NTVSource::Hide()
{
	const bool showing = vek_source_showing(source);
	blog(LOG_DEBUG, "ntv_source_hide: deactivateWhileNotShowing = %s, showing = %s",
	     yes_no(config.deactivateWhenNotShowing), yes_no(showing));
	// The host is asked again, so a source still shown elsewhere keeps capturing. Only the thread
	// stops: the channel claims, the route and the audio system stay as they are.
	if (config.deactivateWhenNotShowing && !showing && running_) {
		StopCapture();
		blog(LOG_DEBUG, "ntv_source_hide: deactivated capture thread!");
	}
}

// Brings the owner name in the card entry into line with the source's present name.
void NTVSource::Save()
{
	CardEntryPtr found = CardManager::Instance().FindCardEntry(cardID);
	if (!found) {
		blog(LOG_DEBUG, "ntv_source_save: Card Entry not found for %s", cardID.c_str());
		return;
	}
	const char *now = vek_source_get_name(source);
	const std::string name = now ? now : "";
	// `sourceName` changes only if the entry accepted the new name; otherwise later releases would
	// use a name the entry does not know.
	if (name != sourceName && found->RenameOwner(sourceName, name)) {
		blog(LOG_DEBUG, "ntv_source_save: Renamed \"%s\" to \"%s\"", sourceName.c_str(),
		     name.c_str());
		sourceName = name;
	}
}

namespace
{

const char *source_get_name(void *)
{
	return ntv_module_text("NTVCapture.Device");
}

void *source_create(vek_data_t *settings, vek_source_t *source)
{
	blog(LOG_DEBUG, "NTV Source Create");
	auto *self = new NTVSource(source);
	// The first settings go through the host's update call. Until an Update gets as far as
	// StartCapture, the thread made by the constructor stays unstarted.
	vek_source_update(source, settings);
	return self;
}

void source_destroy(void *data)
{
	blog(LOG_DEBUG, "NTV Source Destroy");
	auto *self = static_cast<NTVSource *>(data);
	if (!self) {
		blog(LOG_ERROR, "ntv_source_destroy: Plugin instance is null!");
		return;
	}
	// The thread reads the audio system and the claimed channels, so it ends before either is
	// given up. The destructor's own StopCapture then finds no thread and does nothing.
	self->StopCapture();
	if (self->card)
		Routing::StopSourceAudio(self->config, self->card);
	if (CardEntryPtr found = CardManager::Instance().FindCardEntry(self->cardID)) {
		const NTV2DeviceID id =
		    self->card ? self->card->GetDeviceID() : (NTV2DeviceID)0xFFFFFFFF;
		if (!found->FreeInputSelection(self->config.ioSelection, id, self->sourceName))
			blog(LOG_WARNING, "ntv_source_destroy: Error releasing Input Selection!");
	} else {
		blog(LOG_DEBUG, "ntv_source_destroy: Card Entry not found for %s",
		     self->cardID.c_str());
	}
	delete self;
}

void source_update(void *data, vek_data_t *settings)
{
	if (!data) {
		blog(LOG_WARNING, "ntv_source_update: Plugin instance is null!");
		return;
	}
	static_cast<NTVSource *>(data)->Update(settings);
}

void source_show(void *data)
{
	if (!data) {
		blog(LOG_ERROR, "ntv_source_show: NTV Source instance is null!");
		return;
	}
	static_cast<NTVSource *>(data)->Show();
}

void source_hide(void *data)
{
	if (data)
		static_cast<NTVSource *>(data)->Hide();
}

void source_save(void *data, vek_data_t *)
{
	if (!data) {
		blog(LOG_ERROR, "ntv_source_save: NTV Source instance is null!");
		return;
	}
	static_cast<NTVSource *>(data)->Save();
}

// Capture follows show and hide rather than activation, so these two callbacks have no work.
void source_nothing(void *) {}

// -1 stands for auto in both formats and the SDI transport. With the input at Invalid, Update
// returns before claiming anything until an input is picked. The 4K transport has no auto value,
// so it gets a real one.
void set_defaults(vek_data_t *settings)
{
	vek_data_set_default_int(settings, "ui_prop_input", Invalid);
	vek_data_set_default_int(settings, "ui_prop_vid_fmt", -1);
	vek_data_set_default_int(settings, "ui_prop_pix_fmt", -1);
	vek_data_set_default_int(settings, "ui_prop_sdi_transport", -1);
	vek_data_set_default_int(settings, "ui_prop_sdi_transport_4k",
				 (int)SDITransport4K::TwoSampleInterleave);
	vek_data_set_default_bool(settings, "ui_prop_deactivate_when_not_showing", false);
}

// Differs from the later version only in turning buffering on by default.
void defaults_v1(vek_data_t *settings)
{
	set_defaults(settings);
	vek_data_set_default_bool(settings, "ui_prop_buffering", true);
}

/* The entry of the card the sheet names; null, logged as `who`, without a
 * source, a card id or an entry. */
CardEntryPtr sheet_entry(NTVSource *self, vek_data_t *settings, const char *who, std::string &id)
{
	if (!self) {
		blog(LOG_DEBUG, "%s: NTV Source instance is null!", who);
		return nullptr;
	}
	const char *idText = vek_data_get_string(settings, "ui_prop_device");
	id = idText ? idText : "";
	if (id.empty())
		return nullptr;
	CardEntryPtr found = CardManager::Instance().FindCardEntry(id);
	if (!found)
		blog(LOG_DEBUG, "%s: Card Entry not found for %s", who, id.c_str());
	return found;
}

// Refills the lists for the chosen card and sets which ones are visible. Returns true only once
// that is done; without a usable card the sheet is left untouched.
bool device_changed(void *data, vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	blog(LOG_DEBUG, "NTV Source Device Changed");
	auto *self = static_cast<NTVSource *>(data);
	std::string id;
	CardEntryPtr found = sheet_entry(self, settings, "ntv_source_device_changed", id);
	if (!found)
		return false;
	CardManager &manager = CardManager::Instance();
	blog(LOG_DEBUG, "Found CardEntry for %s", id.c_str());
	CNTV2Card *c = found->Card();
	if (!c) {
		blog(LOG_DEBUG, "ntv_source_device_changed: Card instance is null!");
		return false;
	}
	const NTV2DeviceID device = c->GetDeviceID();
	NTV2VideoFormat channelOne = NTV2_FORMAT_UNKNOWN;
	// Channel 1's format is read only when the channel is not free for this source; otherwise the
	// list is filled with an unknown format.
	if (!found->IsChannelFreeFor(NTV2_CHANNEL1, self->sourceName))
		c->GetVideoFormat(channelOne, NTV2_CHANNEL1);

	vek_property_t *videos = vek_properties_get(props, "ui_prop_vid_fmt");
	vek_property_t *pixels = vek_properties_get(props, "ui_prop_pix_fmt");
	vek_property_t *transports = vek_properties_get(props, "ui_prop_sdi_transport");
	vek_property_t *transports4K = vek_properties_get(props, "ui_prop_sdi_transport_4k");
	vek_property_t *inputs = vek_properties_get(props, "ui_prop_input");
	// The lists are emptied first, since adding appends. Auto comes first with -1, the value
	// ReadSettings and WantedConfig expect.
	vek_property_list_clear(videos);
	vek_property_list_add_int(videos, ntv_module_text("Auto"), -1);
	FillVideoFormatList(device, videos, channelOne, true, false);
	vek_property_list_clear(pixels);
	vek_property_list_add_int(pixels, ntv_module_text("Auto"), -1);
	FillPixelFormatList(device, pixels);
	vek_property_list_clear(transports);
	FillSDITransportList(transports, device, true);
	vek_property_list_clear(transports4K);
	FillSDI4KTransportList(transports4K);
	FillInputSelectionList(inputs, id, self->sourceName, device);

	const bool any = manager.EntryCount() > 0;
	const auto io = (IOSelection)vek_data_get_int(settings, "ui_prop_input");
	const auto vf = (NTV2VideoFormat)vek_data_get_int(settings, "ui_prop_vid_fmt");
	vek_property_set_visible(vek_properties_get(props, "ui_prop_device"), any);
	vek_property_set_visible(inputs, any);
	vek_property_set_visible(videos, any);
	vek_property_set_visible(pixels, any);
	// The SDI transport matters only for SDI inputs, and the 4K transport only when the chosen
	// video format is a 4K one.
	vek_property_set_visible(transports, any && IsSDISelection(io));
	vek_property_set_visible(transports4K, any && IsFourKFormat(vf));
	return true;
}

// Filters the list for this source's name and shows the transport only for SDI inputs; the format
// lists stay as they are.
bool input_changed(void *data, vek_properties_t *props, vek_property_t *list, vek_data_t *settings)
{
	auto *self = static_cast<NTVSource *>(data);
	std::string id;
	if (!sheet_entry(self, settings, "ntv_io_selection_changed", id))
		return false;
	FilterInputSelections(list, id, self->sourceName);
	const auto io = (IOSelection)vek_data_get_int(settings, "ui_prop_input");
	vek_property_set_visible(vek_properties_get(props, "ui_prop_sdi_transport"),
				 IsSDISelection(io));
	return true;
}

// Only the device list is filled here; the lists that depend on a card are filled by
// device_changed.
vek_properties_t *source_properties(void *data)
{
	vek_properties_t *props = vek_properties_create();
	auto list = [&](const char *key, const char *label, enum vek_combo_format fmt) {
		return vek_properties_add_list(props, key, ntv_module_text(label),
					       VEK_COMBO_TYPE_LIST, fmt);
	};
	vek_property_t *devices = list("ui_prop_device", "Device", VEK_COMBO_FORMAT_STRING);
	FillSourceDeviceList(devices);
	vek_property_t *inputs = list("ui_prop_input", "Input", VEK_COMBO_FORMAT_INT);
	vek_property_t *videos = list("ui_prop_vid_fmt", "VideoFormat", VEK_COMBO_FORMAT_INT);
	list("ui_prop_pix_fmt", "PixelFormat", VEK_COMBO_FORMAT_INT);
	list("ui_prop_sdi_transport", "SDITransport", VEK_COMBO_FORMAT_INT);
	list("ui_prop_sdi_transport_4k", "SDITransport4K", VEK_COMBO_FORMAT_INT);
	vek_properties_add_bool(props, "ui_prop_deactivate_when_not_showing",
				ntv_module_text("DeactivateWhenNotShowing"));
	vek_properties_add_bool(props, "ui_prop_buffering", ntv_module_text("Buffering"));
	vek_property_set_modified_callback(videos, OnVideoFormatModified);
	// `data` is the source instance and comes back as the callback's first argument, where
	// sheet_entry checks it for null.
	vek_property_set_modified_callback2(devices, device_changed, data);
	vek_property_set_modified_callback2(inputs, input_changed, data);
	return props;
}

} // namespace

// Registers the same id twice from one struct, so a field stays in force for the second call
// unless it is changed in between.
void RegisterSource()
{
	struct vek_source_info info = {};
	info.id = "ntv_source";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags =
	    VEK_SOURCE_VIDEO | VEK_SOURCE_AUDIO | VEK_SOURCE_ASYNC | VEK_SOURCE_DO_NOT_DUPLICATE;
	info.icon_type = 9; /* camera */
	info.get_name = source_get_name;
	info.create = source_create;
	info.destroy = source_destroy;
	info.get_properties = source_properties;
	info.update = source_update;
	info.activate = source_nothing;
	info.deactivate = source_nothing;
	info.show = source_show;
	info.hide = source_hide;
	info.save = source_save;

	info.get_defaults = defaults_v1;
	// Set for the first registration only. It has to be cleared again below, or version 2 would be
	// registered as disabled too.
	info.output_flags |= VEK_SOURCE_CAP_DISABLED;
	vek_register_source_s(&info, sizeof(info));

	info.version = 2;
	info.get_defaults = set_defaults;
	info.output_flags &= ~VEK_SOURCE_CAP_DISABLED;
	vek_register_source_s(&info, sizeof(info));
}

} // namespace ntv
