/*
 * Plays the core's video and audio on a card through two queues and one thread. The core's
 * callbacks copy blocks into the queues, each under its own mutex; the thread, started at creation
 * and ended at destruction, sends them to card memory by DMA and moves the displayed frame on at
 * frame interrupts. Video fills a ring of card frames and audio a circular buffer, and the
 * distance from play to write position is the latency. Lasting drift from a four-frame target is
 * corrected by dropping or repeating frames and by dropping samples or adding silence.
 */
#include "ntv-output.hpp"

#include "ntv-props.hpp"
#include "ntv-routing.hpp"

#include <vek.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace ntv
{

namespace
{

// An audio correction needs three checks in a row, so at least four seconds pass between the first
// bad reading and the correction.
constexpr uint64_t kDriftCheckNs = 2000000000ULL;

/* Microseconds in `samples` at `rate`, in 64 bits: a 32-bit product of
 * rate and microseconds wraps above about 89 ms at 48 kHz. */
uint64_t samples_for(uint64_t rate, uint64_t microseconds)
{
	return rate * microseconds / 1000000;
}

} // namespace

// The card fields are read through entry_, since the parameter has been moved from. That works
// only while entry_ is declared ahead of them in the class, because members are initialised in
// declaration order.
NTVOutput::NTVOutput(const std::string &card, const std::string &owner, CardEntryPtr entry,
		     const PlayoutConfig &cfg, vek_output_t *output)
    : cardID(card), outputID(owner), config(cfg), entry_(std::move(entry)), card_(entry_->Card()),
      output_(output), cardIndex_(entry_->CardIndex()), deviceID_(entry_->CardDeviceID())
{
}

NTVOutput::~NTVOutput()
{
	// The thread works on this object's members, so it has to end before they are destroyed.
	StopThread();
}

// Takes the block of kCardFrames frames that starts at channel index times kCardFrames, so outputs
// on different channels use different frames. It resets counters and ring positions without a lock
// and must therefore run before StartThread(). It fails when the block does not fit on the card or
// the frame rate is unknown.
bool NTVOutput::InitCardFrames()
{
	audioQueuedBytes_ = 0;
	audioWritten_ = audioBacklogSum_ = 0;
	videoQueued_ = 0;
	videoWritten_ = videoPlayed_ = 0;
	card_->GetAudioWrapAddress(audioWrapSize_, config.OutputAudioSystem());

	const NTV2Channel channel = config.OutputChannel();
	const ULWord total = NTV2DeviceGetNumberFrameBuffers(
	    deviceID_, GetNTV2FrameGeometryFromVideoFormat(config.videoFormat), config.pixelFormat);
	const uint32_t first = kCardFrames * (uint32_t)channel;
	const uint32_t last = first + kCardFrames - 1;
	// Frames count from zero, so a last frame equal to the total is already outside the card's
	// memory.
	if (last >= total) {
		blog(LOG_WARNING,
		     "NTV Output Card frames %d-%d out of bounds. %d total frames on card!",
		     (int)first, (int)last, (int)total);
		return false;
	}
	frameCount_ = kCardFrames;
	firstFrame_ = first;
	lastFrame_ = last;
	// Play begins one frame past the written one. If the two were equal, AdvancePlayFrame() would
	// stand still at once; this way it can walk the black ring and stop just short of
	// lastWrittenFrame_.
	lastWrittenFrame_ = first;
	lastPlayedFrame_ = first;
	playFrame_ = first + 1;
	blog(LOG_INFO, "NTV Output using %d card frames (%d-%d).", (int)kCardFrames, (int)first,
	     (int)last);
	for (uint32_t f = first; f <= last; f++)
		WriteTestPattern(f);
	card_->WaitForOutputVerticalInterrupt(channel, 1);

	GetFramesPerSecond(GetNTV2FrameRateFromVideoFormat(config.videoFormat), fpsNum_, fpsDen_);
	// fpsNum_ is a divisor below and in DrainVideo().
	if (fpsNum_ == 0)
		return false;
	// All three are in microseconds. At 60000/1001 frames per second the target is four frames,
	// 66733, and the video tolerance just under one frame, 16583. The audio tolerance is the
	// length of 500 samples, 10416 at 48 kHz.
	targetLatency = (int64_t)fpsDen_ * 4000000 / fpsNum_;
	videoTolerance = (int64_t)fpsDen_ * 1000000 / fpsNum_ - 100;
	audioTolerance = 500000000LL / config.audioSampleRate;
	return true;
}

// Fills one card frame with black and then makes it the displayed frame, so the last of a series
// of calls decides what is on show. When the pattern or the transfer fails, the displayed frame is
// left as it was.
void NTVOutput::WriteTestPattern(uint32_t frame)
{
	NTV2FrameBufferFormat pf = config.pixelFormat;
	NTV2VideoFormat vf = config.videoFormat;
	if (!BlackTestPattern(vf, pf, testPattern_)) {
		blog(LOG_DEBUG, "NTVOutput::GenerateTestPattern: Error generating test pattern!");
		return;
	}
	if (card_->DMAWriteFrame(frame, reinterpret_cast<const ULWord *>(testPattern_.data()),
				 (ULWord)testPattern_.size()))
		card_->SetOutputFrame(config.OutputChannel(), frame);
}

void NTVOutput::StartThread()
{
	std::lock_guard lock(runMutex_);
	if (thread_.Active())
		return;
	thread_.SetPriority(AJA_ThreadPriority_High);
	thread_.SetThreadName("NTV Video Output Thread");
	thread_.Attach(OutputThread, this);
	// Set before the start, or OutputLoop() could read false and end at once.
	running_ = true;
	thread_.Start();
}

void NTVOutput::StopThread()
{
	std::lock_guard lock(runMutex_);
	// Cleared first so that OutputLoop() can leave its loop when the thread is asked to stop.
	running_ = false;
	if (thread_.Active())
		thread_.Stop();
}

// Connects each recorded input to black and forgets the list, so a second call has nothing left to
// undo.
void NTVOutput::DisconnectRoute()
{
	for (const auto &link : crosspoints_)
		card_->Connect(link.first, NTV2_XptBlack);
	crosspoints_.clear();
}

// Prepares framestores, route, audio and conversions in that order and begins data capture last,
// because the core may deliver frames from then on. The playback thread is already running by this
// point, with empty queues.
bool NTVOutput::Start()
{
	CardManager &manager = CardManager::Instance();
	manager.ScanCards();
	CardEntryPtr found = manager.FindCardEntry(cardID);
	if (!found) {
		blog(LOG_DEBUG, "ntv_io_selection_changed: Card Entry not found for %s",
		     cardID.c_str());
		return false;
	}
	if (!found->Card()) {
		blog(LOG_ERROR, "ntv_output_start: Card instance is null!");
		return false;
	}
	blog(LOG_INFO, "Output Dest: %s | Audio System: %s | Video Format: %s | Pixel Format: %s",
	     NTV2OutputDestinationToString(config.outputDestination, true).c_str(),
	     NTV2AudioSystemToString(config.OutputAudioSystem(), true).c_str(),
	     NTV2VideoFormatToString(config.videoFormat).c_str(),
	     NTV2FrameBufferFormatToString(config.pixelFormat, true).c_str());

	if (config.OutputChannel() != NTV2_CHANNEL1) {
		for (UWord i = 0; i < FrameStoreCount(deviceID_); i++) {
			const auto ch = (NTV2Channel)i;
			// Framestores that are not free for this output keep the format and write mode they
			// have.
			if (!found->IsChannelFreeFor(ch, outputID))
				continue;
			card_->SetVideoFormat(config.videoFormat, false, false, ch);
			card_->SetRegisterWriteMode(NTV2_REGWRITE_SYNCTOFRAME, ch);
			card_->SetFrameBufferFormat(ch, config.pixelFormat);
		}
	}
	// The links of an earlier start go first, since the new route is recorded in the same list.
	DisconnectRoute();
	if (!Routing::ConfigureOutputRoute(config, NTV2_MODE_DISPLAY, card_, crosspoints_)) {
		blog(LOG_ERROR, "ntv_output_start: Error configuring output route!");
		return false;
	}
	Routing::ConfigureOutputAudio(config, card_);

	const NTV2FormatDescriptor d = config.RasterDescriptor();
	struct video_scale_info video = {};
	video.format = PixelToVideoFormat(config.pixelFormat);
	// This size must agree with QueueVideo(), which takes its line count from the same descriptor:
	// it reads that many lines from the core's frame, and a lower picture would be read past its
	// end.
	video.width = d.GetRasterWidth();
	video.height = d.GetRasterHeight();
	video.range = VIDEO_RANGE_PARTIAL;
	video.colorspace = VIDEO_CS_709;
	vek_output_set_video_conversion(output_, &video);
	struct audio_convert_info audio = {};
	audio.samples_per_sec = config.audioSampleRate;
	audio.format = config.SampleFormat();
	audio.speakers = config.SpeakerLayout();
	vek_output_set_audio_conversion(output_, &audio);

	if (!vek_output_begin_data_capture(output_, 0)) {
		blog(LOG_ERROR, "ntv_output_start: Begin VEK data capture failed!");
		return false;
	}
	blog(LOG_INFO, "NTV Output started!");
	return true;
}

// Gives the selection back, ends the feed and leaves black on the card. The thread is not stopped
// here; it runs on until the object is destroyed.
void NTVOutput::Stop()
{
	CardManager &manager = CardManager::Instance();
	manager.ScanCards();
	CardEntryPtr found = manager.FindCardEntry(cardID);
	if (!found) {
		blog(LOG_ERROR, "ntv_output_stop: Card Entry not found for %s", cardID.c_str());
		return;
	}
	if (!found->Card()) {
		blog(LOG_ERROR, "ntv_output_stop: Card instance is null!");
		return;
	}
	if (!found->FreeOutputSelection(config.ioSelection, config.deviceID, outputID))
		blog(LOG_WARNING, "ntv_output_stop: Error releasing IOSelection %s from card ID %s",
		     IOSelectionName(config.ioSelection).c_str(), cardID.c_str());
	/* No frame may follow the black one: the core's feed ends and what is
	 * queued goes first. The thread keeps turning the ring up to the last
	 * written frame, so the whole ring goes black, that frame shown. */
	vek_output_end_data_capture(output_);
	{
		// DrainVideo() holds this mutex during its transfers, so taking it waits for a drain in
		// progress. After the clear no queued picture is left to overwrite the black frames, and
		// lastWrittenFrame_ stays put.
		std::lock_guard lock(videoMutex_);
		videoQueue_.clear();
	}
	const uint32_t shown = lastWrittenFrame_;
	for (uint32_t f = firstFrame_; f <= lastFrame_; f++)
		if (f != shown)
			WriteTestPattern(f);
	WriteTestPattern(shown);
	card_->StopAudioOutput(config.OutputAudioSystem());
	DisconnectRoute();
	blog(LOG_INFO, "NTV Output stopped.");
}

// Makes a copy in the card's own row layout, which DrainVideo() can send as one block. Allocation
// and copying come before the lock, so the thread waits only for the queue change.
void NTVOutput::QueueVideo(const struct video_data *frame)
{
	const NTV2FormatDescriptor d = config.RasterDescriptor();
	const size_t row = d.GetBytesPerRow(), lines = d.GetRasterHeight();
	VideoRecord record;
	record.size = row * lines;
	record.bytes.reset(new uint8_t[record.size]);
	record.timestamp = frame->timestamp;
	/* Row by row: the core's lines may be longer or shorter than the card's. */
	const size_t copy = frame->data[0] ? std::min<size_t>(row, frame->linesize[0]) : 0;
	// With a card row of 2560 bytes, a core line of 2624 is cut to 2560, and one of 2048 is
	// followed by 512 zero bytes. A null plane gives zeros in every row.
	for (size_t y = 0; y < lines; y++) {
		uint8_t *to = record.bytes.get() + y * row;
		if (copy)
			memcpy(to, frame->data[0] + y * (size_t)frame->linesize[0], copy);
		if (copy < row)
			memset(to + copy, 0, row - copy);
	}

	std::lock_guard lock(videoMutex_);
	// A full queue gives up its oldest picture, so the newest is the one kept.
	if (videoQueue_.size() >= kMaxVideoQueued)
		videoQueue_.pop_front();
	videoQueue_.push_back(std::move(record));
	videoQueued_++;
}

// Expects interleaved samples in the first plane: 1024 frames of 8 channels at 4 bytes make 32768
// bytes. A null plane queues an empty record, which DrainAudio() removes without writing, though
// its size still enters the queued total.
void NTVOutput::QueueAudio(const struct audio_data *block)
{
	const size_t size = (size_t)config.SampleFrameBytes() * block->frames;
	AudioRecord record;
	record.timestamp = block->timestamp;
	if (block->data[0])
		record.bytes.assign(block->data[0], block->data[0] + size);

	std::lock_guard lock(audioMutex_);
	if (audioQueue_.size() >= kMaxAudioQueued)
		audioQueue_.pop_front();
	audioQueue_.push_back(std::move(record));
	audioQueuedBytes_ += size;
}

// Entry point of the thread; the context is the object StartThread() attached.
void NTVOutput::OutputThread(AJAThread *, void *ctx)
{
	auto *self = static_cast<NTVOutput *>(ctx);
	if (!self) {
		blog(LOG_ERROR, "NTVOutput::OutputThread: NTV Output instance is null!");
		return;
	}
	if (!self->card_) {
		blog(LOG_ERROR, "NTVOutput::OutputThread: Card instance is null!");
		return;
	}
	self->OutputLoop();
}

// Returns a count of whole frames for any scan type. Interlaced output interrupts once per field,
// so the count is paired with the current field and halved.
uint64_t NTVOutput::InterruptCount(NTV2Channel channel, NTV2VideoFormat format)
{
	const INTERRUPT_ENUMS irq = NTV2ChannelToOutputInterrupt(channel);
	ULWord count = 0;
	if (NTV2_IS_PROGRESSIVE_STANDARD(GetNTV2StandardFromVideoFormat(format))) {
		card_->GetInterruptCount(irq, count);
		return count;
	}
	/* Fields: a count and its field id read between two equal counts. */
	ULWord again = 0;
	NTV2FieldID field = NTV2_FIELD0;
	card_->GetInterruptCount(irq, count);
	card_->GetOutputFieldID(channel, field);
	card_->GetInterruptCount(irq, again);
	// The counts differ when an interrupt fell between the readings, so the field may belong to
	// either one. The pair is then read once more.
	if (count != again) {
		card_->GetInterruptCount(irq, count);
		card_->GetOutputFieldID(channel, field);
	}
	// The step back in field 1 makes the result change when field 0 begins, whichever parity the
	// counter has. Counts 10 and 11 for fields 0 and 1 both give 5, and so do 11 and 12.
	return (count - (field == NTV2_FIELD1 && count > 0 ? 1 : 0)) / 2;
}

// Moves the display one frame round the ring, at most once per call. lastPlayedFrame_ takes the
// frame being left, which keeps DrainVideo() from moving onto it until the next interrupt.
void NTVOutput::AdvancePlayFrame(NTV2Channel channel)
{
	lastPlayedFrame_ = playFrame_;
	if (playFrame_ == lastWrittenFrame_)
		return;
	uint32_t k = playFrame_ + 1;
	if (k > lastFrame_)
		k = firstFrame_;
	// Play halts one short of the last written frame and the current picture repeats until
	// DrainVideo() has moved on.
	if (k == lastWrittenFrame_)
		return;
	playFrame_ = k;
	card_->SetOutputFrame(channel, k);
	videoPlayed_++;
}

// Each pass moves the display first, so that the frame it releases is available when DrainVideo()
// looks for room. The audio latency measured in DrainAudio() is used by the start test of the next
// pass and by the drift check.
void NTVOutput::OutputLoop()
{
	const PlayoutConfig cfg = config;
	const NTV2AudioSystem audioSystem = cfg.OutputAudioSystem();
	const NTV2Channel channel = cfg.OutputChannel();
	// Starting from the present count keeps interrupts from before the thread from moving the
	// display.
	uint64_t interrupts = InterruptCount(channel, cfg.videoFormat);

	while (running_) {
		// Sound starts once more than four frames' worth is buffered, which gives the play
		// position a reserve before it begins to follow the writes.
		if (!audioStarted_ && audioLatency_ > targetLatency) {
			card_->StartAudioOutput(audioSystem, false);
			audioStarted_ = true;
			blog(LOG_DEBUG, "NTVOutput::OutputThread: Audio Preroll complete");
		}
		const uint64_t count = InterruptCount(channel, cfg.videoFormat);
		// A jump of several counts still moves the display by one frame.
		if (count > interrupts) {
			interrupts = count;
			AdvancePlayFrame(channel);
		}
		DrainAudio(audioSystem);
		DrainVideo();
		card_->ReadAudioLastOut(audioPlayOffset_, audioSystem);

		const uint64_t now = AJATime::GetSystemNanoseconds();
		if (now - lastDriftCheckNs_ > kDriftCheckNs) {
			lastDriftCheckNs_ = now;
			CheckDrift(now);
		}
		/* On the cards' clock, so tests pace the thread by hand. */
		AJATime::Sleep(1);
	}

	audioStarted_ = false;
	const uint64_t c = cfg.audioChannels / cfg.audioSampleSize;
	if (c != 0)
		blog(LOG_INFO,
		     "NTVOutput::OutputThread: Thread stopped\n[Video] qf: %lu wf: %lu pf: %lu\n"
		     "[Audio] qs: %lu ws: %lu ps: %lu",
		     (unsigned long)videoQueued_.load(), (unsigned long)videoWritten_,
		     (unsigned long)videoPlayed_, (unsigned long)(audioQueuedBytes_.load() / c),
		     (unsigned long)(audioWritten_ / c), (unsigned long)(audioBacklogSum_ / c));
}

// Compares the latest latencies with the target and leaves corrections for TransferAudio() and
// DrainVideo() to carry out. A reading within tolerance, or on the other side, breaks a run, so a
// single late pass changes nothing.
void NTVOutput::CheckDrift(uint64_t)
{
	if (audioStarted_) {
		const int64_t d = audioLatency_ - targetLatency;
		if (d > audioTolerance) {
			audioBehindRun_ = 0;
			audioBehindSum_ = 0;
			audioAheadSum_ += d;
			if (++audioAheadRun_ == 3) {
				// The correction is the mean of the three errors in microseconds: 12000, 15000 and
				// 18000 ask for 15000 to be dropped. The run then starts again from nothing.
				audioCorrection_ = audioAheadSum_ / 3;
				audioAheadRun_ = 0;
				audioAheadSum_ = 0;
			}
		} else if (d < -audioTolerance) {
			audioAheadRun_ = 0;
			audioAheadSum_ = 0;
			audioBehindSum_ += d;
			if (++audioBehindRun_ == 3) {
				// The mean is negative here, which TransferAudio() reads as a call for silence.
				audioCorrection_ = audioBehindSum_ / 3;
				audioBehindRun_ = 0;
				audioBehindSum_ = 0;
			}
		} else {
			audioAheadRun_ = audioBehindRun_ = 0;
			audioAheadSum_ = audioBehindSum_ = 0;
		}
	}
	// Zero means that nothing has been measured yet or that the ring is level, and neither is
	// judged.
	if (videoLatency_ > 0) {
		const int64_t d = videoLatency_ - targetLatency;
		if (d > videoTolerance) {
			videoBehindRun_ = 0;
			// Video acts on the fourth reading in a row. The run is not reset afterwards, so each
			// further reading outside the tolerance asks for one more frame until the latency is
			// back in range.
			if (++videoAheadRun_ > 3)
				videoCorrection_ = 1;
		} else if (d < -videoTolerance) {
			videoAheadRun_ = 0;
			if (++videoBehindRun_ > 3)
				videoCorrection_ = -1;
		} else {
			videoAheadRun_ = videoBehindRun_ = 0;
		}
	}
}

// Holds the lock during the transfers because QueueAudio() may remove the front record when the
// queue is full, and that record is in use here. TransferAudio() uses up a whole record, so each
// one leaves the queue after a single pass.
void NTVOutput::DrainAudio(NTV2AudioSystem system)
{
	std::lock_guard lock(audioMutex_);
	while (!audioQueue_.empty()) {
		AudioRecord &record = audioQueue_.front();
		TransferAudio(record, system);
		if (record.sent >= record.bytes.size())
			audioQueue_.pop_front();
	}
}

// Measures the backlog, carries out a pending correction, then writes what is left of the record.
// An empty record returns early and leaves the latency as it was.
void NTVOutput::TransferAudio(AudioRecord &record, NTV2AudioSystem system)
{
	const size_t size = record.bytes.size();
	size_t remaining = size - record.sent;
	if (remaining == 0)
		return;
	const uint64_t frameBytes = config.SampleFrameBytes();
	const uint64_t rate = config.audioSampleRate;

	card_->ReadAudioLastOut(audioPlayOffset_, system);
	// When the play position is the higher one, the unplayed data runs over the end of the buffer:
	// with a wrap of 1000, play at 900 and write at 100, the backlog is 200. Equal positions count
	// as empty.
	const uint32_t backlog = audioPlayOffset_ > audioWriteOffset_
				     ? audioWrapSize_ - audioPlayOffset_ + audioWriteOffset_
				     : audioWriteOffset_ - audioPlayOffset_;
	// At 32 bytes per sample frame, 153600 bytes are 4800 frames, or 100000 microseconds at 48
	// kHz. The record about to be written is not included.
	audioLatency_ = (int64_t)(backlog / frameBytes * 1000000 / rate);
	audioBacklogSum_ += backlog;

	if (audioCorrection_ > 0) {
		const uint64_t requested = samples_for(rate, (uint64_t)audioCorrection_);
		uint64_t n = requested;
		uint64_t bytes = n * frameBytes;
		// A drop longer than the record carries over. 20000 microseconds at 48 kHz are 960
		// samples; a record of 512 is dropped whole, and the remaining 448 leave a correction of
		// 9333 for the next one.
		if (bytes > remaining) {
			bytes = remaining;
			n = remaining / frameBytes;
			audioCorrection_ = (int64_t)((requested - n) * 1000000 / rate);
		} else {
			audioCorrection_ = 0;
		}
		record.sent += bytes;
		blog(LOG_DEBUG, "NTVOutput::DMAAudioFromQueue: Drop %d audio samples", (int)n);
	} else if (audioCorrection_ < 0) {
		// The silence goes in ahead of the record and delays it: a correction of -10000 adds 480
		// samples at 48 kHz, 15360 zero bytes at 32 bytes per frame.
		const uint64_t n = samples_for(rate, (uint64_t)-audioCorrection_);
		const std::vector<uint8_t> silence(n * frameBytes, 0);
		WriteAudio(system, silence.data(), (uint32_t)silence.size());
		audioCorrection_ = 0;
		blog(LOG_DEBUG, "NTVOutput::DMAAudioFromQueue: Add %d audio samples", (int)n);
	}

	remaining = size - record.sent;
	if (!record.bytes.empty() && remaining > 0) {
		WriteAudio(system, record.bytes.data() + record.sent, (uint32_t)remaining);
		record.sent += remaining;
	}
}

// Writes at the current offset and splits the data where the buffer ends. The sum is taken in 64
// bits so that it cannot wrap before the comparison.
void NTVOutput::WriteAudio(NTV2AudioSystem system, const uint8_t *data, uint32_t length)
{
	const uint32_t w = audioWriteOffset_, wrap = audioWrapSize_;
	if ((uint64_t)w + length <= wrap) {
		if (card_->DMAWriteAudio(system, reinterpret_cast<const ULWord *>(data), w, length))
			audioWritten_ += length;
		else
			blog(
			    LOG_DEBUG,
			    "NTVOutput::dma_audio_samples failed to write bytes to buffer (address "
			    "= %d)",
			    (int)w);
		// The offset moves even when the transfer failed, so later sound keeps its place in time;
		// only audioWritten_ leaves the bytes out. A block that fits exactly leaves the offset at
		// the wrap itself, and the next write then has no tail and starts at the front.
		audioWriteOffset_ = w + length;
		return;
	}
	// With a wrap of 1000 and an offset of 900, 300 bytes become 100 at the end and 200 at the
	// front, and the new offset is 200.
	const uint32_t tail = wrap - w;
	if (tail > 0) {
		if (card_->DMAWriteAudio(system, reinterpret_cast<const ULWord *>(data), w, tail))
			audioWritten_ += tail;
		else
			blog(LOG_DEBUG,
			     "NTVOutput::dma_audio_samples: failed to write bytes at end of buffer "
			     "(address = %d)",
			     (int)w);
	}
	if (card_->DMAWriteAudio(system, reinterpret_cast<const ULWord *>(data + tail), 0,
				 length - tail))
		audioWritten_ += length - tail;
	else
		blog(LOG_DEBUG,
		     "NTVOutput::dma_audio_samples failed to write bytes at front of buffer "
		     "(address "
		     "= %d)",
		     (int)w);
	audioWriteOffset_ = length - tail;
}

// Empties the queue into the ring under the lock, one card frame per record. A correction is taken
// and cleared at once, so it affects a single record.
void NTVOutput::DrainVideo()
{
	std::lock_guard lock(videoMutex_);
	while (!videoQueue_.empty()) {
		VideoRecord &record = videoQueue_.front();
		const uint32_t lastWritten = lastWrittenFrame_;
		// Adding the ring size keeps the difference right across the wrap. In a ring of 8 frames,
		// written 9 and played 14 give 3 frames, which is 50050 microseconds at 60000/1001.
		videoLatency_ =
		    (int64_t)((lastWritten - lastPlayedFrame_ + frameCount_) % frameCount_) *
		    fpsDen_ * 1000000 / fpsNum_;
		const int64_t correction = videoCorrection_;
		videoCorrection_ = 0;
		// Too much latency: the record is discarded unwritten, and the ring falls one frame behind
		// the feed.
		if (correction == 1) {
			videoQueue_.pop_front();
			continue;
		}
		uint32_t k = lastWritten + 1;
		if (k > lastFrame_)
			k = firstFrame_;
		// When the next frame is the one last played, the ring is full. The write position then
		// stays, and the new picture replaces the one written before it.
		if (k != lastPlayedFrame_)
			lastWrittenFrame_ = k;
		videoWritten_++;
		if (!card_->DMAWriteFrame(lastWrittenFrame_,
					  reinterpret_cast<const ULWord *>(record.bytes.get()),
					  (ULWord)record.size))
			blog(LOG_DEBUG,
			     "NTVOutput::DMAVideoFromQueue: Failed to write video frame!");
		/* A repeat writes the same record into the next frame too. */
		if (correction != -1)
			videoQueue_.pop_front();
	}
}

namespace
{

const char *output_get_name(void *)
{
	return ntv_module_text("NTVOutput.Device");
}

// A null string becomes an empty one, since a std::string must not be built from a null pointer.
std::string output_setting(vek_data_t *settings, const char *key)
{
	const char *text = vek_data_get_string(settings, key);
	return text ? text : "";
}

// Checks the card and the settings before claiming anything, so the early returns have nothing to
// undo. A null result tells the core that no output was made.
void *output_create(vek_data_t *settings, vek_output_t *output)
{
	blog(LOG_INFO, "Creating NTV Output...");
	const std::string cardID = output_setting(settings, "ui_prop_device");
	if (cardID.empty())
		return nullptr;
	const std::string outputID = output_setting(settings, "ntv_output_id");

	CardEntryPtr entry = CardManager::Instance().FindCardEntry(cardID);
	if (!entry) {
		blog(LOG_ERROR, "ntv_output_create: Card Entry not found for %s", cardID.c_str());
		return nullptr;
	}
	if (!entry->Card()) {
		blog(LOG_ERROR, "ntv_output_create: Card instance is null for %s", cardID.c_str());
		return nullptr;
	}

	PlayoutConfig config(entry->CardDeviceID());
	config.ioSelection = (IOSelection)vek_data_get_int(settings, "ui_prop_output");
	config.videoFormat = (NTV2VideoFormat)vek_data_get_int(settings, "ui_prop_vid_fmt");
	config.pixelFormat = (NTV2FrameBufferFormat)vek_data_get_int(settings, "ui_prop_pix_fmt");
	config.sdiTransport = (SDITransport)vek_data_get_int(settings, "ui_prop_sdi_transport");
	config.sdiTransport4K =
	    (SDITransport4K)vek_data_get_int(settings, "ui_prop_sdi_transport_4k");
	config.audioChannels = 8;
	config.audioSampleSize = 4;
	config.audioSampleRate = 48000;

	if (config.ioSelection == Invalid) {
		blog(LOG_DEBUG, "ntv_output_create: Select a valid NTV Output IOSelection!");
		return nullptr;
	}
	if (config.videoFormat == NTV2_FORMAT_UNKNOWN || config.pixelFormat == NTV2_FBF_INVALID) {
		blog(LOG_ERROR, "ntv_output_create: Select a valid video and/or pixel format!");
		return nullptr;
	}
	const std::vector<NTV2OutputDestination> destinations =
	    OutputDestinationsOf(config.ioSelection);
	if (destinations.empty()) {
		blog(LOG_ERROR, "No Output Destinations found for IOSelection %s!",
		     IOSelectionName(config.ioSelection).c_str());
		return nullptr;
	}
	// Channel and audio system are derived from the destination, so it has to be set before the
	// output is built. A selection with several destinations is represented by its first.
	config.outputDestination = destinations.front();

	if (!entry->ClaimOutputSelection(config.ioSelection, config.deviceID, outputID)) {
		blog(LOG_ERROR, "ntv_output_create: Error acquiring IOSelection %s for card ID %s",
		     IOSelectionName(config.ioSelection).c_str(), cardID.c_str());
		return nullptr;
	}

	auto *self = new NTVOutput(cardID, outputID, entry, config, output);
	if (!self->InitCardFrames()) {
		/* No frames to play into: give back what create claimed. */
		entry->FreeOutputSelection(config.ioSelection, config.deviceID, outputID);
		delete self;
		return nullptr;
	}
	// The thread needs the ring and the frame rate that InitCardFrames() has just set.
	self->StartThread();
	blog(LOG_INFO, "NTV Output created!");
	return self;
}

void output_destroy(void *data)
{
	blog(LOG_DEBUG, "NTV Output Destroy");
	if (!data) {
		blog(LOG_ERROR, "ntv_output_destroy: Plugin instance is null!");
		return;
	}
	// The destructor waits for the playback thread before the object goes.
	delete static_cast<NTVOutput *>(data);
}

bool output_start(void *data)
{
	blog(LOG_INFO, "Starting NTV Output...");
	if (!data) {
		blog(LOG_ERROR, "ntv_output_start: Plugin instance is null!");
		return false;
	}
	return static_cast<NTVOutput *>(data)->Start();
}

void output_stop(void *data, uint64_t)
{
	blog(LOG_INFO, "Stopping NTV Output...");
	if (!data) {
		blog(LOG_ERROR, "ntv_output_stop: Plugin instance is null!");
		return;
	}
	static_cast<NTVOutput *>(data)->Stop();
}

/* A copy that cannot be allocated is dropped, as a full queue drops. */
void output_raw_video(void *data, struct video_data *frame)
{
	if (!data || !frame)
		return;
	try {
		static_cast<NTVOutput *>(data)->QueueVideo(frame);
	} catch (const std::bad_alloc &) {
	}
}

void output_raw_audio(void *data, struct audio_data *block)
{
	if (!data || !block)
		return;
	try {
		static_cast<NTVOutput *>(data)->QueueAudio(block);
	} catch (const std::bad_alloc &) {
	}
}

// Changed settings are not applied here; an output keeps the configuration read when it was
// created.
void output_update(void *, vek_data_t *)
{
	blog(LOG_INFO, "NTV Output Update...");
}

void output_defaults(vek_data_t *settings)
{
	// With no selection by default, output_create() refuses until one has been chosen.
	vek_data_set_default_int(settings, "ui_prop_output", Invalid);
	vek_data_set_default_int(settings, "ui_prop_vid_fmt", NTV2_FORMAT_720p_5994);
	vek_data_set_default_int(settings, "ui_prop_pix_fmt", NTV2_FBF_8BIT_YCBCR);
	vek_data_set_default_int(settings, "ui_prop_sdi_transport", (int)SDITransport::SingleLink);
	vek_data_set_default_int(settings, "ui_prop_sdi_transport_4k",
				 (int)SDITransport4K::TwoSampleInterleave);
}

/* Shared by both handlers: the transport lists, shown for SDI selections
 * (and 4K formats for the 4K one). */
void refresh_transports(vek_properties_t *props, vek_data_t *settings, NTV2DeviceID id)
{
	vek_property_t *transports = vek_properties_get(props, "ui_prop_sdi_transport");
	vek_property_t *transports4K = vek_properties_get(props, "ui_prop_sdi_transport_4k");
	// Both lists are emptied first because the handlers run repeatedly and the entries would
	// otherwise pile up.
	vek_property_list_clear(transports);
	FillSDITransportList(transports, id, false);
	vek_property_list_clear(transports4K);
	FillSDI4KTransportList(transports4K);
	const auto io = (IOSelection)vek_data_get_int(settings, "ui_prop_output");
	const auto vf = (NTV2VideoFormat)vek_data_get_int(settings, "ui_prop_vid_fmt");
	vek_property_set_visible(transports, IsSDISelection(io));
	vek_property_set_visible(transports4K, IsSDISelection(io) && IsFourKFormat(vf));
}

// Rebuilds the lists that depend on the chosen card. An empty or unknown card ID ends early and
// leaves those lists as they were.
bool output_device_changed(void *, vek_properties_t *props, vek_property_t *list,
			   vek_data_t *settings)
{
	blog(LOG_DEBUG, "NTV Output Device Changed");
	FillOutputDeviceList(list);
	const std::string cardID = output_setting(settings, "ui_prop_device");
	if (cardID.empty())
		return false;
	const std::string outputID = output_setting(settings, "ntv_output_id");
	CardManager &manager = CardManager::Instance();
	manager.ScanCards();
	CardEntryPtr entry = manager.FindCardEntry(cardID);
	if (!entry) {
		blog(LOG_ERROR, "ntv_output_device_changed: Card Entry not found for %s",
		     cardID.c_str());
		return false;
	}
	CNTV2Card *card = entry->Card();
	if (!card) {
		blog(LOG_ERROR, "ntv_output_device_changed: Card instance is null!");
		return false;
	}
	const NTV2DeviceID id = entry->CardDeviceID();
	FillOutputSelectionList(vek_properties_get(props, "ui_prop_output"), cardID, outputID, id);

	NTV2VideoFormat channelOne = NTV2_FORMAT_UNKNOWN;
	// Channel 1's present format is read when the channel is not free for this output and handed
	// to the format list; otherwise it stays unknown.
	if (!entry->IsChannelFreeFor(NTV2_CHANNEL1, outputID))
		card->GetVideoFormat(channelOne, NTV2_CHANNEL1);
	vek_property_t *videos = vek_properties_get(props, "ui_prop_vid_fmt");
	vek_property_list_clear(videos);
	FillVideoFormatList(id, videos, channelOne, false, true);
	vek_property_t *pixels = vek_properties_get(props, "ui_prop_pix_fmt");
	vek_property_list_clear(pixels);
	FillPixelFormatList(id, pixels);
	refresh_transports(props, settings, id);
	return true;
}

// Compares the stored selection with the list entries and then refreshes the transports. The index
// starts at the item count, which stands for no match.
bool output_selection_changed(vek_properties_t *props, vek_property_t *list, vek_data_t *settings)
{
	blog(LOG_DEBUG, "NTV Output Dest Changed");
	const std::string cardID = output_setting(settings, "ui_prop_device");
	if (cardID.empty())
		return false;
	CardEntryPtr entry = CardManager::Instance().FindCardEntry(cardID);
	if (!entry) {
		blog(LOG_DEBUG, "ntv_output_dest_changed: Card Entry not found for %s",
		     cardID.c_str());
		return false;
	}
	const long long io = vek_data_get_int(settings, "ui_prop_output");
	const size_t count = vek_property_list_item_count(list);
	size_t at = count;
	for (size_t i = 0; i < count; i++)
		if (vek_property_list_item_int(list, i) == io)
			at = i;
	if (at == count) {
		// A stored value that the list lacks gets a blank, disabled entry at the top, so the
		// setting is kept and cannot be picked anew.
		vek_property_list_insert_int(list, 0, "", io);
		vek_property_list_item_disable(list, 0, true);
		return true;
	}
	// A disabled entry cannot be used, so the stored choice goes back to Invalid, which
	// output_create() rejects.
	if (vek_property_list_item_disabled(list, at)) {
		vek_data_set_int(settings, "ui_prop_output", Invalid);
		blog(LOG_WARNING, "ntv_output_dest_changed: IOSelection %s is already in use",
		     IOSelectionName((IOSelection)io).c_str());
		return false;
	}
	refresh_transports(props, settings, entry->CardDeviceID());
	return true;
}

// Adds the lists without entries; output_device_changed() fills them once a device is set. The
// video format, output and device lists carry handlers, as other lists depend on them.
vek_properties_t *output_properties(void *data)
{
	vek_properties_t *props = vek_properties_create();
	auto list = [&](const char *key, const char *label, enum vek_combo_format fmt) {
		return vek_properties_add_list(props, key, ntv_module_text(label),
					       VEK_COMBO_TYPE_LIST, fmt);
	};
	vek_property_t *devices = list("ui_prop_device", "Device", VEK_COMBO_FORMAT_STRING);
	vek_property_t *outputs = list("ui_prop_output", "Output", VEK_COMBO_FORMAT_INT);
	vek_property_t *videos = list("ui_prop_vid_fmt", "VideoFormat", VEK_COMBO_FORMAT_INT);
	list("ui_prop_pix_fmt", "PixelFormat", VEK_COMBO_FORMAT_INT);
	list("ui_prop_sdi_transport", "SDITransport", VEK_COMBO_FORMAT_INT);
	list("ui_prop_sdi_transport_4k", "SDITransport4K", VEK_COMBO_FORMAT_INT);
	vek_properties_add_bool(props, "ui_prop_auto_start_output", ntv_module_text("AutoStart"));
	vek_property_set_modified_callback(videos, OnVideoFormatModified);
	vek_property_set_modified_callback(outputs, output_selection_changed);
	vek_property_set_modified_callback2(devices, output_device_changed, data);
	return props;
}

} // namespace

void RegisterOutput()
{
	// Zeroing the structure leaves the callbacks that are not set here null.
	struct vek_output_info info = {};
	info.id = "ntv_output";
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO;
	info.get_name = output_get_name;
	info.create = output_create;
	info.destroy = output_destroy;
	info.start = output_start;
	info.stop = output_stop;
	info.raw_video = output_raw_video;
	info.raw_audio = output_raw_audio;
	info.update = output_update;
	info.get_defaults = output_defaults;
	info.get_properties = output_properties;
	vek_register_output_s(&info, sizeof(info));
}

} // namespace ntv
