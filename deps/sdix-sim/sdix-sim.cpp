/* The simulated card driver: cards that arrive and leave on the driver's
 * thread, capture streams on a thread per card, playout into a sink. */

#include "sdix-sim-internal.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace sdix_sim
{
namespace
{

// Plays the part of a DeckLink driver for a test, which controls it through the free functions
// near the end. SdixCreateInstance() hands out the iterator, discovery and conversion objects once
// install(true) has been called; the first two lead to a SimDeckLink, whose QueryInterface() makes
// the input, output, keyer and attribute objects. The objects of one card share a single
// DeviceState, so what the plug-in sets through one interface is seen by the others and by the
// test. Captured frames are built and delivered by capture_loop(), either when advance() asks for
// them or by the clock in real time. An input must enable video before it sets its callback,
// enables audio or starts streams.
constexpr int64_t kNs = 1000000000;

struct DeviceState;

/* The driver-wide state. Lock order: driver mutex before a card's mutex;
 * no callback into the plug-in runs with either held. */
struct Driver {
	std::mutex mutex;
	// Wakes the driver thread when a job is queued or the driver stops, and wakes wait_idle() when
	// a job has finished.
	std::condition_variable cond;
	bool installed = false, apiInformation = true, realTime = false;
	// Results forced by fail(), looked up by call name in failing(). An entry stays until
	// clear_failures() or reset().
	std::map<std::string, HRESULT> failures;
	// Sorted by id, which SimIterator::Next() needs to go on from the last card it gave out.
	std::map<DeviceId, std::shared_ptr<DeviceState>> devices;
	// Starts at 1 so that 0 can stand for "before the first card" in SimIterator. Ids are not used
	// again after a removal.
	DeviceId nextId = 1;
	// Each entry holds a reference of its own, apart from the one kept by the SimDiscovery that
	// added it.
	std::vector<IDeckLinkDeviceNotificationCallback *> listeners;

	/* The driver thread runs queued notification jobs in order. */
	std::thread thread;
	// Written by the thread itself under the mutex; wait_idle() compares against it to avoid
	// waiting for itself.
	std::thread::id threadId;
	std::deque<std::function<void()>> jobs;
	// running covers the time when a job has left the queue but has not finished. An empty queue
	// alone would not mean idle.
	bool running = false, stopping = false;

	void post(std::function<void()> job);
	void wait_idle();
	~Driver();
};

Driver &driver()
{
	static Driver instance;
	return instance;
}

// Starts the driver thread with the first job. That thread blocks on the mutex until this call has
// returned and released it, so it finds the job already queued.
void Driver::post(std::function<void()> job)
{
	std::lock_guard lock(mutex);
	jobs.push_back(std::move(job));
	if (!thread.joinable()) {
		thread = std::thread([this] {
			pthread_setname_np(pthread_self(), "sdix-sim-driver");
			std::unique_lock lock(mutex);
			threadId = std::this_thread::get_id();
			for (;;) {
				// When the driver stops, the queue is still worked off: the loop leaves only when
				// it wakes and finds no job left.
				cond.wait(lock, [&] { return stopping || !jobs.empty(); });
				if (jobs.empty())
					break;
				auto next = std::move(jobs.front());
				jobs.pop_front();
				running = true;
				// Jobs lock the driver mutex themselves, in notify() for example, and call into
				// the plug-in, so they must run without it.
				lock.unlock();
				next();
				lock.lock();
				running = false;
				cond.notify_all();
			}
		});
	}
	cond.notify_all();
}

// Waits until the queue is empty and no job is running, for at most 20 seconds, and does not tell
// the caller which of the two ended the wait. On the driver thread it returns at once, because the
// running job would otherwise wait for its own end.
void Driver::wait_idle()
{
	std::unique_lock lock(mutex);
	if (std::this_thread::get_id() == threadId)
		return;
	cond.wait_for(lock, std::chrono::seconds(20), [&] { return jobs.empty() && !running; });
}

Driver::~Driver()
{
	{
		std::lock_guard lock(mutex);
		stopping = true;
		cond.notify_all();
	}
	if (thread.joinable())
		thread.join();
}

// Returns the first mode with that code, or nullptr. The pointer leads into the given vector and
// is valid as long as that is left unchanged.
const Mode *find_mode(const std::vector<Mode> &modes, BMDDisplayMode code)
{
	for (const Mode &m : modes)
		if (m.code == code)
			return &m;
	return nullptr;
}

// Stands in when the input's mode is not among the card's modes: EnableVideoInput() accepts NTSC
// from any card, listed or not. One frame lasts 1001/30000 s, about 33.37 ms.
const Mode &ntsc_mode()
{
	static const Mode mode{
	    L"NTSC", bmdModeNTSC, 720, 486, 1001, 30000, bmdDisplayModeColorspaceRec601};
	return mode;
}

// One question from format_change() to the capture thread. The result stays E_FAIL until the
// callback has answered and done is set.
struct FormatRequest {
	BMDVideoInputFormatChangedEvents events;
	size_t index;
	BMDDetectedVideoInputFormatFlags detected;
	bool done = false;
	HRESULT result = E_FAIL;
};

// What the interface objects of one card share. Each of them holds a shared_ptr to it, and so does
// the SimDeckLink that com points to; this circle keeps the card alive until remove_device()
// releases com.
struct DeviceState {
	DeviceId id;
	// Filled in by add_device() before the card can be found and not changed afterwards, which is
	// why it is read without the mutex.
	Device desc;
	IDeckLink *com = nullptr;

	std::mutex mutex;
	// Shared by the capture thread and those who wait for it in advance(), format_change() and
	// stop_streams(), so a change to any of their conditions needs notify_all().
	std::condition_variable cond;
	Signal signal;
	InputState input;
	// Holds a reference, taken and given back in SetCallback().
	IDeckLinkInputCallback *callback = nullptr;
	/* The input interface that enabled video holds the card's input until
	 * it disables it again; any other is refused meanwhile. */
	const void *inputOwner = nullptr;
	int64_t configVideo = 0, configAudio = 0;

	std::thread capture;
	// Set while the capture thread is in its loop. StartStreams() and stop_streams() use it to
	// notice that they were called from the stream's own callback.
	std::thread::id captureId;
	bool stopCapture = false;
	/* From StartStreams until the capture thread has left its loop. */
	bool captureRunning = false;
	// Set by set_real_time() to wake the loop, so that it reads the driver's setting again.
	bool clockChanged = false;
	// Frames asked for by advance() whose callback has not returned yet.
	int pending = 0;
	// Number of the next frame, from which its time and its audio samples are derived. It returns
	// to 0 when StartStreams() creates a new thread, but goes on when a stream is restarted from
	// its own callback.
	uint64_t frameIndex = 0;
	std::optional<FormatRequest> request;

	OutputState output;

	~DeviceState()
	{
		// The last share may be dropped on the capture thread itself, and a thread cannot join
		// itself, so it is detached in that case.
		if (capture.joinable()) {
			if (std::this_thread::get_id() == capture.get_id())
				capture.detach();
			else
				capture.join();
		}
	}

	void capture_loop();
	/* Capture thread, mutex held by lock; each unlocks it around the callback. */
	void answer_format_request(std::unique_lock<std::mutex> &lock);
	void send_next_frame(std::unique_lock<std::mutex> &lock, const Mode &mode);
	/* Mutex held: frame i of the signal in the input's mode. */
	IDeckLinkVideoInputFrame *video_frame(const Mode &mode, uint64_t i) const;
	IDeckLinkAudioInputPacket *audio_packet(const Mode &mode, uint64_t i) const;
	void stop_streams(std::unique_lock<std::mutex> &lock);
};

/* ---- frames and packets handed to the capture callback ---- */

class SimDisplayMode final : public Counted<IDeckLinkDisplayMode>
{
      public:
	// Copies the mode, so the object and the name pointer it hands out do not depend on the card.
	explicit SimDisplayMode(const Mode &m) : mode_(m) {}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkDisplayMode, out);
	}
	HRESULT GetName(const wchar_t **name) override
	{
		if (!name)
			return E_INVALIDARG;
		*name = mode_.name.c_str();
		return S_OK;
	}
	BMDDisplayMode GetDisplayMode() override { return mode_.code; }
	long GetWidth() override { return mode_.width; }
	long GetHeight() override { return mode_.height; }
	HRESULT GetFrameRate(BMDTimeValue *d, BMDTimeScale *s) override
	{
		HRESULT forced;
		if (failing("GetFrameRate", &forced))
			return forced;
		*d = mode_.duration;
		*s = mode_.scale;
		return S_OK;
	}
	BMDDisplayModeFlags GetFlags() override { return mode_.flags; }

      private:
	Mode mode_;
};

// Walks over its own copy of a mode list. Next() returns S_FALSE with a null mode once the list is
// used up.
class SimModeIterator final : public Counted<IDeckLinkDisplayModeIterator>
{
      public:
	explicit SimModeIterator(std::vector<Mode> modes) : modes_(std::move(modes)) {}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkDisplayModeIterator, out);
	}
	HRESULT Next(IDeckLinkDisplayMode **mode) override
	{
		if (!mode)
			return E_INVALIDARG;
		*mode = nullptr;
		if (next_ >= modes_.size())
			return S_FALSE;
		*mode = new SimDisplayMode(modes_[next_++]);
		return S_OK;
	}

      private:
	std::vector<Mode> modes_;
	size_t next_ = 0;
};

// Keeps the pixels for captured and played frames alike. The pointer from GetBytes() leads into
// the frame and is valid only while a reference to the frame is held.
template <class I> class FrameBase : public Counted<I>
{
      public:
	explicit FrameBase(Frame f) : frame_(std::move(f)) {}
	long GetWidth() override { return frame_.width; }
	long GetHeight() override { return frame_.height; }
	long GetRowBytes() override { return frame_.rowBytes; }
	BMDPixelFormat GetPixelFormat() override { return frame_.pixelFormat; }
	BMDFrameFlags GetFlags() override { return 0; }
	HRESULT GetBytes(void **buffer) override
	{
		HRESULT forced;
		if (failing("GetFrameBytes", &forced))
			return forced;
		*buffer = frame_.bytes.data();
		return S_OK;
	}
	HRESULT GetTimecode(uint32_t, void **) override { return S_FALSE; }
	HRESULT GetAncillaryData(void **) override { return E_NOINTERFACE; }

      protected:
	Frame frame_;
};

class SimAncillaryPacket final : public Counted<IDeckLinkAncillaryPacket>
{
      public:
	SimAncillaryPacket(std::vector<uint8_t> b, uint8_t did, uint8_t sdid)
	    : bytes_(std::move(b)), did_(did), sdid_(sdid)
	{
	}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkAncillaryPacket, out);
	}
	HRESULT GetBytes(BMDAncillaryPacketFormat format, const void **data,
			 uint32_t *size) override
	{
		if (format != bmdAncillaryPacketFormatUInt8)
			return E_INVALIDARG;
		*data = bytes_.data();
		*size = (uint32_t)bytes_.size();
		return S_OK;
	}
	uint8_t GetDID() override { return did_; }
	uint8_t GetSDID() override { return sdid_; }

      private:
	std::vector<uint8_t> bytes_;
	uint8_t did_, sdid_;
};

// Yields a single packet. It takes over the reference it is constructed with, and Next() passes
// that on to the caller; the destructor releases it if it was never fetched.
class SimAncillaryIterator final : public Counted<IDeckLinkAncillaryPacketIterator>
{
      public:
	explicit SimAncillaryIterator(IDeckLinkAncillaryPacket *p) : packet_(p) {}
	~SimAncillaryIterator() override
	{
		if (packet_)
			packet_->Release();
	}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkAncillaryPacketIterator, out);
	}
	HRESULT Next(IDeckLinkAncillaryPacket **packet) override
	{
		*packet = packet_;
		// The reference now belongs to the caller, so the destructor must not release it again.
		packet_ = nullptr;
		return *packet ? S_OK : S_FALSE;
	}

      private:
	IDeckLinkAncillaryPacket *packet_;
};

class SimAncillaryPackets final : public Counted<IDeckLinkVideoFrameAncillaryPackets>
{
      public:
	SimAncillaryPackets(std::vector<uint8_t> b, uint8_t did, uint8_t sdid)
	    : bytes_(std::move(b)), did_(did), sdid_(sdid)
	{
	}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkVideoFrameAncillaryPackets, out);
	}
	// Makes a new iterator and packet on each call, so the data can be read more than once from
	// the same object.
	HRESULT GetPacketIterator(IDeckLinkAncillaryPacketIterator **it) override
	{
		*it = new SimAncillaryIterator(new SimAncillaryPacket(bytes_, did_, sdid_));
		return S_OK;
	}

      private:
	std::vector<uint8_t> bytes_;
	uint8_t did_, sdid_;
};

class SimInputFrame final : public FrameBase<IDeckLinkVideoInputFrame>
{
      public:
	// Keeps a copy of the signal, so a later set_signal() does not alter the ancillary data of a
	// frame already handed out.
	SimInputFrame(Frame f, int64_t timeNs, int64_t durationNs, const Signal &signal)
	    : FrameBase(std::move(f)), time_(timeNs), duration_(durationNs), signal_(signal)
	{
	}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		// Offered only when the signal carries ancillary data. The new object starts with one
		// reference, which is the caller's, so no AddRef() is needed here, unlike for the frame
		// itself below.
		if (iid == IID_IDeckLinkVideoFrameAncillaryPackets && signal_.ancillary) {
			*out = static_cast<IDeckLinkVideoFrameAncillaryPackets *>(
			    new SimAncillaryPackets(*signal_.ancillary, signal_.did, signal_.sdid));
			return S_OK;
		}
		if (iid == IID_IDeckLinkVideoFrame) {
			AddRef();
			*out = static_cast<IDeckLinkVideoFrame *>(this);
			return S_OK;
		}
		return answer(iid, IID_IDeckLinkVideoInputFrame, out);
	}
	// Converts nanoseconds to the caller's scale and drops the fraction: 33366666 ns at a scale of
	// 1000000 gives 33366. The product needs 128 bits, since at a scale of 1000000000 it would
	// exceed 64 bits after about 9.2 seconds.
	HRESULT GetStreamTime(BMDTimeValue *t, BMDTimeValue *d, BMDTimeScale scale) override
	{
		*t = (BMDTimeValue)((__int128)time_ * scale / kNs);
		*d = (BMDTimeValue)((__int128)duration_ * scale / kNs);
		return S_OK;
	}

      private:
	int64_t time_, duration_;
	Signal signal_;
};

class SimAudioPacket final : public Counted<IDeckLinkAudioInputPacket>
{
      public:
	SimAudioPacket(std::vector<int16_t> s, long frames, int64_t timeNs)
	    : samples_(std::move(s)), frames_(frames), time_(timeNs)
	{
	}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkAudioInputPacket, out);
	}
	// Counts sample frames, that is one sample for each channel; the buffer holds this number
	// times the channel count.
	long GetSampleFrameCount() override { return frames_; }
	HRESULT GetBytes(void **buffer) override
	{
		HRESULT forced;
		if (failing("GetAudioBytes", &forced))
			return forced;
		*buffer = samples_.data();
		return S_OK;
	}
	HRESULT GetPacketTime(BMDTimeValue *t, BMDTimeScale scale) override
	{
		*t = (BMDTimeValue)((__int128)time_ * scale / kNs);
		return S_OK;
	}

      private:
	std::vector<int16_t> samples_;
	long frames_;
	int64_t time_;
};

class SimMutableFrame final : public FrameBase<IDeckLinkMutableVideoFrame>
{
      public:
	using FrameBase::FrameBase;
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		if (iid == IID_IDeckLinkVideoFrame) {
			AddRef();
			*out = static_cast<IDeckLinkVideoFrame *>(this);
			return S_OK;
		}
		return answer(iid, IID_IDeckLinkMutableVideoFrame, out);
	}
	// This setter and those below accept their values and drop them; GetFlags() goes on returning
	// 0.
	HRESULT SetFlags(BMDFrameFlags) override { return S_OK; }
	HRESULT SetTimecode(uint32_t, void *) override { return S_OK; }
	HRESULT SetTimecodeFromComponents(uint32_t, uint8_t, uint8_t, uint8_t, uint8_t,
					  uint32_t) override
	{
		return S_OK;
	}
	HRESULT SetAncillaryData(void *) override { return S_OK; }
	HRESULT SetTimecodeUserBits(uint32_t, uint32_t) override { return S_OK; }
	const Frame &frame() const { return frame_; }
};

/* ---- capture thread ---- */

void DeviceState::answer_format_request(std::unique_lock<std::mutex> &lock)
{
	IDeckLinkInputCallback *cb = callback;
	FormatRequest req = *request;
	HRESULT result = E_FAIL;
	if (cb && req.index < desc.inputModes.size()) {
		// SetCallback() may replace the callback while the mutex is open, so a reference of our
		// own keeps it alive during the call.
		cb->AddRef();
		auto *mode = new SimDisplayMode(desc.inputModes[req.index]);
		lock.unlock();
		result = cb->VideoInputFormatChanged(req.events, mode, req.detected);
		mode->Release();
		cb->Release();
		lock.lock();
	}
	// format_change() may have given up and cleared the request while the mutex was open.
	if (request) {
		request->result = result;
		request->done = true;
	}
	cond.notify_all();
}

IDeckLinkVideoInputFrame *DeviceState::video_frame(const Mode &mode, uint64_t i) const
{
	Frame f = draw_signal(signal, input.pixelFormat, mode.width, mode.height);
	// Worked out from the frame number instead of adding up durations, so rounding does not build
	// up. At 1001/30000 frame 3 starts at 100100000 ns, whereas three rounded durations of
	// 33366666 ns would give 100099998. With 64 bits the product would overflow after some 9.2
	// million frames.
	const int64_t t = (int64_t)((__int128)i * mode.duration * kNs / mode.scale);
	return new SimInputFrame(std::move(f), t + signal.videoShift,
				 mode.duration * kNs / mode.scale, signal);
}

/* Each channel its own tone, continuous across packets. */
IDeckLinkAudioInputPacket *DeviceState::audio_packet(const Mode &mode, uint64_t i) const
{
	// First sample that belongs to frame n. At 1001/30000 a frame spans 1601.6 samples, so the
	// positions are 0, 1601, 3203, 4804, 6406 and 8008, and the packets hold 1601, 1602, 1601,
	// 1602 and 1602 samples.
	auto at = [&](uint64_t n) {
		return (int64_t)((__int128)n * mode.duration * 48000 / mode.scale);
	};
	const int64_t first = at(i), count = at(i + 1) - first;
	std::vector<int16_t> samples((size_t)count * input.channels, 0);
	// Channels beyond the signal's tones keep the zeros and are silent. The sine takes the
	// sample's position in the whole stream, not in the packet, which lets the phase run on from
	// one packet to the next.
	for (int64_t s = 0; s < count; s++)
		for (size_t c = 0; c < input.channels && c < signal.tones.size(); c++) {
			const Tone &tone = signal.tones[c];
			samples[(size_t)s * input.channels + c] = (int16_t)std::lround(
			    tone.amplitude *
			    std::sin(2 * M_PI * tone.hz * (double)(first + s) / 48000.0));
		}
	return new SimAudioPacket(std::move(samples), (long)count,
				  first * kNs / 48000 + signal.audioShift);
}

// Builds one frame and its audio under the mutex, so both come from the same signal and input
// settings, then delivers them with the mutex open. A part that is not enabled is passed as null.
// The references are dropped after the call, so a callback that wants to keep a frame has to take
// its own.
void DeviceState::send_next_frame(std::unique_lock<std::mutex> &lock, const Mode &mode)
{
	IDeckLinkInputCallback *cb = callback;
	const uint64_t i = frameIndex++;
	IDeckLinkVideoInputFrame *video = input.videoEnabled ? video_frame(mode, i) : nullptr;
	IDeckLinkAudioInputPacket *audio =
	    input.audioEnabled && input.channels > 0 ? audio_packet(mode, i) : nullptr;
	if (cb)
		cb->AddRef();
	lock.unlock();
	if (cb)
		cb->VideoInputFrameArrived(video, audio);
	if (video)
		video->Release();
	if (audio)
		audio->Release();
	if (cb)
		cb->Release();
	lock.lock();
	// Counted down only after the callback has returned, which lets advance() promise that its
	// frames were handled. Frames sent by the clock find pending at 0 and must not take it below.
	if (pending > 0)
		pending--;
	cond.notify_all();
}

// Runs until stopCapture is set. Each round deals with one thing, in this order: stop, clock
// change, format request, frame. The mutex is held except while waiting and around the callbacks.
void DeviceState::capture_loop()
{
	std::unique_lock lock(mutex);
	captureId = std::this_thread::get_id();
	auto next = std::chrono::steady_clock::now();
	while (!stopCapture) {
		const bool realTime = [] {
			std::lock_guard g(driver().mutex);
			return driver().realTime;
		}();
		auto ready = [&] {
			// A format request that is done still exists until format_change() has picked up the
			// result, so done has to be checked too.
			return stopCapture || clockChanged || pending > 0 ||
			       (request && !request->done);
		};
		// In real time the wait ends at the next frame's deadline even if nothing was asked for.
		// Otherwise the loop sleeps until someone wakes it, and frames come from advance() alone.
		if (realTime)
			cond.wait_until(lock, next, ready);
		else
			cond.wait(lock, ready);
		if (stopCapture)
			break;
		if (clockChanged) {
			/* Real time starts from now, not from the last frame sent. */
			clockChanged = false;
			next = std::chrono::steady_clock::now();
			// Back to the top, where realTime is read again.
			continue;
		}
		if (request && !request->done) {
			answer_format_request(lock);
			continue;
		}
		// Frames asked for by advance() go out at once, without regard to the deadline.
		if (pending == 0 && std::chrono::steady_clock::now() < next)
			continue;

		// Looked up anew for each frame, so a mode that the callback sets with EnableVideoInput()
		// applies from the next frame on.
		const Mode *m = find_mode(desc.inputModes, input.mode);
		const Mode &mode = m ? *m : ntsc_mode();
		// Counted from the previous deadline, not from now, so a slow callback does not make the
		// stream drift.
		next += std::chrono::nanoseconds(mode.duration * kNs / mode.scale);
		send_next_frame(lock, mode);
	}
	// Frames still asked for are dropped, so that a later stream does not begin with them.
	pending = 0;
	captureRunning = false;
	captureId = {};
	cond.notify_all();
}

/* After this returns no callback of the stream runs any more, unless it is
 * called from that callback itself. */
void DeviceState::stop_streams(std::unique_lock<std::mutex> &lock)
{
	input.streaming = false;
	stopCapture = true;
	cond.notify_all();
	// The callback is running on this thread, and waiting for it would never end. The loop sees
	// stopCapture when the callback returns, unless StartStreams() has cleared it by then.
	if (std::this_thread::get_id() == captureId)
		return;
	cond.wait(lock, [&] { return !captureRunning; });
	if (capture.joinable()) {
		// The handle is taken out under the mutex, so two callers cannot join the same thread.
		// This also collects a thread that had already ended after being stopped from its
		// callback.
		std::thread t = std::move(capture);
		lock.unlock();
		t.join();
		lock.lock();
	}
}

/* ---- the card's interfaces ---- */

class SimConfiguration final : public Counted<IDeckLinkConfiguration>
{
      public:
	explicit SimConfiguration(std::shared_ptr<DeviceState> s) : s_(std::move(s)) {}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkConfiguration, out);
	}
	// Stores the chosen connection if it shares a bit with those the card has: with connections 1
	// and 4 (mask 5), 4 is accepted and 2 refused. For forced failures, any id other than the
	// video connection counts as "SetInt:aicn".
	HRESULT SetInt(BMDDeckLinkConfigurationID id, int64_t value) override
	{
		HRESULT forced;
		if (failing(id == bmdDeckLinkConfigVideoInputConnection ? "SetInt:vicn"
									: "SetInt:aicn",
			    &forced))
			return forced;
		std::lock_guard lock(s_->mutex);
		if (id == bmdDeckLinkConfigVideoInputConnection) {
			if (!(value & s_->desc.videoIn))
				return E_INVALIDARG;
			s_->input.videoConnection = value;
		} else if (id == bmdDeckLinkConfigAudioInputConnection) {
			if (!(value & s_->desc.audioIn))
				return E_INVALIDARG;
			s_->input.audioConnection = value;
		} else {
			return E_INVALIDARG;
		}
		return S_OK;
	}
	HRESULT GetInt(BMDDeckLinkConfigurationID id, int64_t *value) override
	{
		std::lock_guard lock(s_->mutex);
		if (id == bmdDeckLinkConfigVideoInputConnection)
			*value = s_->input.videoConnection;
		else if (id == bmdDeckLinkConfigAudioInputConnection)
			*value = s_->input.audioConnection;
		else
			return E_INVALIDARG;
		return S_OK;
	}

      private:
	std::shared_ptr<DeviceState> s_;
};

// Capture side of a card. Each query for the interface makes another SimInput on the same state,
// and inputOwner decides which of them may use the card. DisableVideoInput() gives the ownership
// up, so streams have to be stopped and the callback cleared before it.
class SimInput final : public Counted<IDeckLinkInput>
{
      public:
	explicit SimInput(std::shared_ptr<DeviceState> s) : s_(std::move(s)) {}
	~SimInput() override
	{
		// An input that does not own the card must leave the other one's stream alone. The streams
		// stop first, so that no callback runs while its reference is dropped; both calls lock the
		// mutex themselves, so it is taken only after them.
		if (owns()) {
			StopStreams();
			SetCallback(nullptr);
			std::lock_guard lock(s_->mutex);
			s_->input.videoEnabled = s_->input.audioEnabled = false;
			s_->inputOwner = nullptr;
		}
	}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		// The configuration is reached through the input, not through the card object, and writes
		// to the same state.
		if (iid == IID_IDeckLinkConfiguration) {
			*out = nullptr;
			HRESULT forced;
			if (failing("QueryInterface:IDeckLinkConfiguration", &forced))
				return forced;
			*out = static_cast<IDeckLinkConfiguration *>(new SimConfiguration(s_));
			return S_OK;
		}
		return answer(iid, IID_IDeckLinkInput, out);
	}
	HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator **it) override
	{
		*it = new SimModeIterator(s_->desc.inputModes);
		return S_OK;
	}
	HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format,
				 BMDVideoInputFlags flags) override
	{
		HRESULT forced;
		if (failing("EnableVideoInput", &forced))
			return forced;
		if (mode != bmdModeNTSC && !find_mode(s_->desc.inputModes, mode))
			return E_INVALIDARG;
		if (format != bmdFormat8BitYUV && format != bmdFormat10BitYUV &&
		    format != bmdFormat8BitBGRA)
			return E_INVALIDARG;
		std::lock_guard lock(s_->mutex);
		// The owner itself may call again to change mode or pixel format, even while streaming.
		if (s_->inputOwner && s_->inputOwner != this)
			return E_FAIL;
		s_->inputOwner = this;
		s_->input.videoEnabled = true;
		s_->input.mode = mode;
		s_->input.pixelFormat = format;
		s_->input.flags = flags;
		return S_OK;
	}
	HRESULT DisableVideoInput() override
	{
		std::lock_guard lock(s_->mutex);
		if (s_->inputOwner != this)
			return E_FAIL;
		s_->input.videoEnabled = false;
		s_->inputOwner = nullptr;
		return S_OK;
	}
	HRESULT EnableAudioInput(BMDAudioSampleRate rate, BMDAudioSampleType type,
				 uint32_t channels) override
	{
		HRESULT forced;
		if (failing("EnableAudioInput", &forced))
			return forced;
		if (rate != bmdAudioSampleRate48kHz || type != bmdAudioSampleType16bitInteger ||
		    (channels != 2 && channels != 8 && channels != 16))
			return E_INVALIDARG;
		std::lock_guard lock(s_->mutex);
		if (s_->inputOwner != this)
			return E_FAIL;
		s_->input.audioEnabled = true;
		s_->input.channels = channels;
		return S_OK;
	}
	HRESULT DisableAudioInput() override
	{
		std::lock_guard lock(s_->mutex);
		// Also allowed when nobody owns the input, so audio can still be switched off after
		// DisableVideoInput().
		if (s_->inputOwner != this && s_->inputOwner)
			return E_FAIL;
		s_->input.audioEnabled = false;
		s_->input.channels = 0;
		return S_OK;
	}
	HRESULT SetCallback(IDeckLinkInputCallback *cb) override
	{
		HRESULT forced;
		// Clearing the callback cannot be made to fail, so teardown works while a failure is set.
		if (cb && failing("SetCallback", &forced))
			return forced;
		if (!owns())
			return E_FAIL;
		if (cb)
			cb->AddRef();
		IDeckLinkInputCallback *old;
		{
			std::lock_guard lock(s_->mutex);
			old = s_->callback;
			s_->callback = cb;
			s_->input.callback = cb != nullptr;
		}
		// Released with the mutex open, since this may be the last reference and run the plug-in's
		// destructor.
		if (old)
			old->Release();
		return S_OK;
	}
	HRESULT StartStreams() override
	{
		HRESULT forced;
		if (failing("StartStreams", &forced))
			return forced;
		std::unique_lock lock(s_->mutex);
		if (!s_->input.videoEnabled || s_->inputOwner != this)
			return E_FAIL;
		// A second start is accepted but not counted in starts.
		if (s_->input.streaming)
			return S_OK;
		// The thread is still in its loop, as StopStreams() called from the callback merely set
		// the flag. Clearing it before the callback returns keeps the loop going, and a new thread
		// is not needed.
		if (std::this_thread::get_id() == s_->captureId) {
			/* Restarted from its own callback: the same thread goes on. */
			s_->stopCapture = false;
			s_->input.streaming = true;
			s_->input.starts++;
			return S_OK;
		}
		// Collects the previous thread if it has ended or is about to; assigning to a std::thread
		// that is still joinable would terminate the process. The call sets stopCapture and clears
		// streaming, so both are set afterwards.
		s_->stop_streams(lock);
		s_->stopCapture = false;
		// Set here, not by the new thread, so that stop_streams() waits even for a thread that has
		// not reached its loop yet.
		s_->captureRunning = true;
		s_->input.streaming = true;
		s_->input.starts++;
		s_->frameIndex = 0;
		// A plain pointer, so that a running stream does not by itself keep the card alive.
		DeviceState *state = s_.get();
		s_->capture = std::thread([state] {
			pthread_setname_np(pthread_self(), "sdix-sim-capture");
			state->capture_loop();
		});
		return S_OK;
	}
	// Returns E_FAIL if nothing was streaming, but still goes through stop_streams(), which
	// collects a thread that has ended.
	HRESULT StopStreams() override
	{
		std::unique_lock lock(s_->mutex);
		if (s_->inputOwner != this)
			return E_FAIL;
		const bool streaming = s_->input.streaming;
		s_->stop_streams(lock);
		return streaming ? S_OK : E_FAIL;
	}
	HRESULT PauseStreams() override { return owns() ? S_OK : E_FAIL; }
	HRESULT FlushStreams() override { return owns() ? S_OK : E_FAIL; }

      private:
	// Locks the card's mutex, so it must not be called with that held.
	bool owns()
	{
		std::lock_guard lock(s_->mutex);
		return s_->inputOwner == this;
	}
	std::shared_ptr<DeviceState> s_;
};

// Playout side of a card. Frames and samples are collected in the card's OutputState, where
// output_state() reads them. There is no owner as there is for the input: all outputs of a card
// write to the same place.
class SimOutput final : public Counted<IDeckLinkOutput>
{
      public:
	explicit SimOutput(std::shared_ptr<DeviceState> s) : s_(std::move(s)) {}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkOutput, out);
	}
	HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator **it) override
	{
		*it = new SimModeIterator(s_->desc.outputModes);
		return S_OK;
	}
	HRESULT EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags) override
	{
		HRESULT forced;
		if (failing("EnableVideoOutput", &forced))
			return forced;
		if (!find_mode(s_->desc.outputModes, mode))
			return E_INVALIDARG;
		std::lock_guard lock(s_->mutex);
		s_->output.videoEnabled = true;
		s_->output.mode = mode;
		return S_OK;
	}
	HRESULT DisableVideoOutput() override
	{
		std::lock_guard lock(s_->mutex);
		s_->output.videoEnabled = false;
		return S_OK;
	}
	HRESULT EnableAudioOutput(BMDAudioSampleRate rate, BMDAudioSampleType type,
				  uint32_t channels, BMDAudioOutputStreamType) override
	{
		HRESULT forced;
		if (failing("EnableAudioOutput", &forced))
			return forced;
		if (rate != bmdAudioSampleRate48kHz || type != bmdAudioSampleType16bitInteger ||
		    channels == 0)
			return E_INVALIDARG;
		std::lock_guard lock(s_->mutex);
		s_->output.audioEnabled = true;
		s_->output.channels = channels;
		return S_OK;
	}
	HRESULT DisableAudioOutput() override
	{
		std::lock_guard lock(s_->mutex);
		s_->output.audioEnabled = false;
		return S_OK;
	}
	HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes,
				 BMDPixelFormat format, BMDFrameFlags,
				 IDeckLinkMutableVideoFrame **frame) override
	{
		HRESULT forced;
		*frame = nullptr;
		if (failing("CreateVideoFrame", &forced))
			return forced;
		// The caller may choose a longer row than needed, but not a shorter one: 1920 BGRA pixels
		// need at least 7680 bytes.
		if (width <= 0 || height <= 0 || rowBytes < row_bytes(format, width))
			return E_INVALIDARG;
		Frame f{width, height, rowBytes, format, {}};
		f.bytes.assign((size_t)rowBytes * height, 0);
		*frame = new SimMutableFrame(std::move(f));
		return S_OK;
	}
	HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame *frame) override
	{
		HRESULT forced;
		if (failing("DisplayVideoFrameSync", &forced))
			return forced;
		void *bytes = nullptr;
		if (!frame || FAILED(frame->GetBytes(&bytes)))
			return E_INVALIDARG;
		Frame shown{frame->GetWidth(),
			    frame->GetHeight(),
			    frame->GetRowBytes(),
			    frame->GetPixelFormat(),
			    {}};
		const auto *p = static_cast<const uint8_t *>(bytes);
		// The pixels are copied, padding included, so the caller may reuse the frame after the
		// call. This happens before the card's mutex is taken, as calls into a frame should not
		// run under it.
		shown.bytes.assign(p, p + (size_t)shown.rowBytes * shown.height);
		std::lock_guard lock(s_->mutex);
		if (!s_->output.videoEnabled)
			return E_FAIL;
		s_->output.frames.push_back(std::move(shown));
		return S_OK;
	}
	// The count is in sample frames: 1601 with 2 channels reads 3202 values from the buffer. The
	// buffer must therefore be laid out for the channel count given to EnableAudioOutput().
	HRESULT WriteAudioSamplesSync(void *buffer, uint32_t count, uint32_t *written) override
	{
		std::lock_guard lock(s_->mutex);
		if (written)
			*written = 0;
		if (!s_->output.audioEnabled)
			return E_FAIL;
		const auto *p = static_cast<const int16_t *>(buffer);
		s_->output.samples.insert(s_->output.samples.end(), p,
					  p + (size_t)count * s_->output.channels);
		if (written)
			*written = count;
		return S_OK;
	}

      private:
	std::shared_ptr<DeviceState> s_;
};

// Records the keyer settings in the card's OutputState; the stored frames are not changed by them.
// Disable() keeps the level and the internal or external choice.
class SimKeyer final : public Counted<IDeckLinkKeyer>
{
      public:
	explicit SimKeyer(std::shared_ptr<DeviceState> s) : s_(std::move(s)) {}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkKeyer, out);
	}
	HRESULT Enable(bool external) override
	{
		std::lock_guard lock(s_->mutex);
		s_->output.keyerEnabled = true;
		s_->output.keyerExternal = external;
		return S_OK;
	}
	HRESULT SetLevel(uint8_t level) override
	{
		std::lock_guard lock(s_->mutex);
		s_->output.keyerLevel = level;
		return S_OK;
	}
	HRESULT Disable() override
	{
		std::lock_guard lock(s_->mutex);
		s_->output.keyerEnabled = false;
		return S_OK;
	}

      private:
	std::shared_ptr<DeviceState> s_;
};

class SimAttributes final : public Counted<IDeckLinkProfileAttributes>
{
      public:
	explicit SimAttributes(std::shared_ptr<DeviceState> s) : s_(std::move(s)) {}
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkProfileAttributes, out);
	}
	HRESULT GetFlag(BMDDeckLinkAttributeID id, bool *value) override
	{
		const Device &d = s_->desc;
		if (id == BMDDeckLinkSupportsInputFormatDetection) {
			// A card described without this value refuses the question, which differs from
			// answering false.
			if (!d.formatDetection)
				return E_INVALIDARG;
			*value = *d.formatDetection;
		} else if (id == BMDDeckLinkSupportsExternalKeying) {
			*value = d.externalKeying;
		} else if (id == BMDDeckLinkSupportsInternalKeying) {
			*value = d.internalKeying;
		} else {
			return E_INVALIDARG;
		}
		return S_OK;
	}
	HRESULT GetInt(BMDDeckLinkAttributeID id, int64_t *value) override
	{
		const Device &d = s_->desc;
		// Stays empty for an id that is not listed below, and value is then left untouched.
		std::optional<int64_t> v;
		if (id == BMDDeckLinkVideoInputConnections)
			v = d.videoIn;
		else if (id == BMDDeckLinkVideoOutputConnections)
			v = d.videoOut;
		else if (id == BMDDeckLinkAudioInputConnections)
			v = d.audioIn;
		else if (id == BMDDeckLinkAudioOutputConnections)
			v = d.audioOut;
		else if (id == BMDDeckLinkSubDeviceIndex)
			v = 0;
		else if (id == BMDDeckLinkNumberOfSubDevices)
			v = 1;
		else if (id == BMDDeckLinkMaximumAudioChannels)
			v = d.maxChannels;
		else if (id == BMDDeckLinkPersistentID)
			v = d.persistentId;
		else if (id == BMDDeckLinkTopologicalID)
			v = d.topologicalId;
		if (!v)
			return E_INVALIDARG;
		*value = *v;
		return S_OK;
	}

      private:
	std::shared_ptr<DeviceState> s_;
};

class SimDeckLink final : public Counted<IDeckLink>
{
      public:
	explicit SimDeckLink(std::shared_ptr<DeviceState> s) : s_(std::move(s)) {}
	// Makes a new object for each query, with its single reference going to the caller. An
	// interface that the card lacks, or that a forced failure hides, falls through to answer(),
	// which gives E_NOINTERFACE; the forced result itself is not passed on.
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		if (!out)
			return E_INVALIDARG;
		*out = nullptr;
		const Device &d = s_->desc;
		HRESULT forced;
		if (iid == IID_IDeckLinkProfileAttributes && d.attributes &&
		    !failing("QueryInterface:IDeckLinkProfileAttributes", &forced))
			*out = static_cast<IDeckLinkProfileAttributes *>(new SimAttributes(s_));
		else if (iid == IID_IDeckLinkInput && d.input &&
			 !failing("QueryInterface:IDeckLinkInput", &forced))
			*out = static_cast<IDeckLinkInput *>(new SimInput(s_));
		else if (iid == IID_IDeckLinkOutput && d.output &&
			 !failing("QueryInterface:IDeckLinkOutput", &forced))
			*out = static_cast<IDeckLinkOutput *>(new SimOutput(s_));
		else if (iid == IID_IDeckLinkKeyer && d.keyer &&
			 !failing("QueryInterface:IDeckLinkKeyer", &forced))
			*out = static_cast<IDeckLinkKeyer *>(new SimKeyer(s_));
		if (*out)
			return S_OK;
		return answer(iid, IID_IDeckLink, out);
	}
	// The string belongs to the card's description and lasts as long as the card's state.
	HRESULT GetModelName(const wchar_t **name) override
	{
		HRESULT forced;
		if (failing("GetModelName", &forced))
			return forced;
		*name = s_->desc.model.c_str();
		return S_OK;
	}
	HRESULT GetDisplayName(const wchar_t **name) override
	{
		HRESULT forced;
		if (failing("GetDisplayName", &forced))
			return forced;
		*name = s_->desc.display.c_str();
		return S_OK;
	}

      private:
	std::shared_ptr<DeviceState> s_;
};

/* ---- creatable classes ---- */

class SimApiInformation final : public Counted<IDeckLinkAPIInformation>
{
      public:
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkAPIInformation, out);
	}
	HRESULT GetString(BMDDeckLinkAPIInformationID id, const wchar_t **value) override
	{
		if (id != BMDDeckLinkAPIVersion)
			return E_INVALIDARG;
		*value = L"11.6.1";
		return S_OK;
	}
};

class SimIterator final : public Counted<IDeckLinkIterator>
{
      public:
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		if (iid == IID_IDeckLinkAPIInformation) {
			*out = nullptr;
			std::lock_guard lock(driver().mutex);
			if (!driver().apiInformation)
				return E_NOINTERFACE;
			*out = static_cast<IDeckLinkAPIInformation *>(new SimApiInformation);
			return S_OK;
		}
		return answer(iid, IID_IDeckLinkIterator, out);
	}
	HRESULT Next(IDeckLink **device) override
	{
		std::lock_guard lock(driver().mutex);
		// Goes on by id instead of keeping a map iterator, which a removal between two calls could
		// invalidate. With cards 1 and 3, a last id of 1 leads to 3, and also to a card added in
		// the meantime.
		auto it = driver().devices.upper_bound(last_);
		if (it == driver().devices.end()) {
			*device = nullptr;
			return S_FALSE;
		}
		last_ = it->first;
		it->second->com->AddRef();
		*device = it->second->com;
		return S_OK;
	}

      private:
	DeviceId last_ = 0;
};

class SimDiscovery final : public Counted<IDeckLinkDiscovery>
{
      public:
	// Without an installed callback the call just returns E_FAIL, so it needs no check here.
	~SimDiscovery() override { UninstallDeviceNotifications(); }
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkDiscovery, out);
	}
	HRESULT InstallDeviceNotifications(IDeckLinkDeviceNotificationCallback *cb) override
	{
		HRESULT forced;
		if (failing("InstallDeviceNotifications", &forced))
			return forced;
		// One listener per discovery object; another can be installed after the first is removed.
		if (!cb || cb_)
			return E_FAIL;
		Driver &d = driver();
		cb->AddRef();
		cb_ = cb;
		std::lock_guard lock(d.mutex);
		// A second reference, for the driver's listener list; the first belongs to cb_.
		cb->AddRef();
		d.listeners.push_back(cb);
		/* Cards already present are announced to the new listener. */
		for (auto &[id, state] : d.devices) {
			IDeckLink *com = state->com;
			com->AddRef();
			cb->AddRef();
			// Queued directly, because post() would lock the mutex that is already held. The
			// thread need not be started here: add_device() posts a job for each card it adds, and
			// that starts it.
			d.jobs.push_back([cb, com] {
				bool listening;
				{
					std::lock_guard g(driver().mutex);
					auto &l = driver().listeners;
					// The listener may have been removed between queuing and running this job.
					listening = std::find(l.begin(), l.end(), cb) != l.end();
				}
				if (listening)
					cb->DeckLinkDeviceArrived(com);
				com->Release();
				cb->Release();
			});
		}
		d.cond.notify_all();
		return S_OK;
	}
	HRESULT UninstallDeviceNotifications() override
	{
		if (!cb_)
			return E_FAIL;
		Driver &d = driver();
		{
			std::lock_guard lock(d.mutex);
			auto it = std::find(d.listeners.begin(), d.listeners.end(), cb_);
			if (it != d.listeners.end()) {
				d.listeners.erase(it);
				// Cannot be the last reference, since cb_ still has one, so no destructor of the
				// plug-in runs under the mutex.
				cb_->Release();
			}
		}
		/* After this returns no notification reaches the listener. */
		d.wait_idle();
		cb_->Release();
		cb_ = nullptr;
		return S_OK;
	}

      private:
	IDeckLinkDeviceNotificationCallback *cb_ = nullptr;
};

class SimConversion final : public Counted<IDeckLinkVideoConversion>
{
      public:
	HRESULT QueryInterface(REFIID iid, void **out) override
	{
		return answer(iid, IID_IDeckLinkVideoConversion, out);
	}
	HRESULT ConvertFrame(IDeckLinkVideoFrame *src, IDeckLinkVideoFrame *dst) override
	{
		return convert_frame(src, dst);
	}
};

// Runs as a job on the driver thread. It works on a copy of the list with references taken, so
// listeners are called without the mutex and may remove themselves during the call.
void notify(std::shared_ptr<DeviceState> state, bool arrived)
{
	std::vector<IDeckLinkDeviceNotificationCallback *> listeners;
	{
		std::lock_guard lock(driver().mutex);
		listeners = driver().listeners;
		for (auto *l : listeners)
			l->AddRef();
	}
	for (auto *l : listeners) {
		if (arrived)
			l->DeckLinkDeviceArrived(state->com);
		else
			l->DeckLinkDeviceRemoved(state->com);
		l->Release();
	}
}

// The returned share keeps the state usable even if the card is removed meanwhile. An unknown id
// gives nullptr.
std::shared_ptr<DeviceState> find_device(DeviceId id)
{
	std::lock_guard lock(driver().mutex);
	auto it = driver().devices.find(id);
	return it == driver().devices.end() ? nullptr : it->second;
}

} // namespace

// Locks the driver mutex, so it must not be called with that held. The result is written only when
// true is returned, and the failure repeats on each call until it is cleared.
bool failing(const char *call, HRESULT *result)
{
	std::lock_guard lock(driver().mutex);
	auto it = driver().failures.find(call);
	if (it == driver().failures.end())
		return false;
	*result = it->second;
	return true;
}

void install(bool installed)
{
	std::lock_guard lock(driver().mutex);
	driver().installed = installed;
}

const char *driver_file()
{
	Dl_info self = {};
	// Looks up the loaded module that contains this very function, which gives the path of the
	// driver's own file.
	if (dladdr(reinterpret_cast<void *>(&driver_file), &self) && self.dli_fname)
		return self.dli_fname;
	return nullptr;
}

void set_api_information(bool available)
{
	std::lock_guard lock(driver().mutex);
	driver().apiInformation = available;
}

void set_real_time(bool real_time)
{
	std::vector<std::shared_ptr<DeviceState>> devices;
	{
		std::lock_guard lock(driver().mutex);
		driver().realTime = real_time;
		for (auto &[id, state] : driver().devices)
			devices.push_back(state);
	}
	// The capture thread locks the driver mutex while it holds its card's mutex. Taking a card's
	// mutex under the driver's could thus deadlock, so the loop works on a copy after the driver
	// mutex is released.
	for (auto &state : devices) {
		std::lock_guard lock(state->mutex);
		state->clockChanged = true;
		state->cond.notify_all();
	}
}

// Setting the same call again replaces its earlier result.
void fail(const std::string &call, HRESULT result)
{
	std::lock_guard lock(driver().mutex);
	driver().failures[call] = result;
}

void clear_failures()
{
	std::lock_guard lock(driver().mutex);
	driver().failures.clear();
}

// Makes the card visible to iterators at once, while listeners hear of it later on the driver
// thread; sync() waits for that.
DeviceId add_device(const Device &device)
{
	auto state = std::make_shared<DeviceState>();
	state->desc = device;
	// The first reference belongs to com and is given back in remove_device().
	state->com = new SimDeckLink(state);
	{
		std::lock_guard lock(driver().mutex);
		state->id = driver().nextId++;
		driver().devices[state->id] = state;
	}
	driver().post([state] { notify(state, true); });
	return state->id;
}

// The card vanishes from iterators and from the test's functions at once; stopping and notifying
// follow on the driver thread. An unknown id is ignored.
void remove_device(DeviceId id)
{
	std::shared_ptr<DeviceState> state;
	{
		std::lock_guard lock(driver().mutex);
		auto it = driver().devices.find(id);
		if (it == driver().devices.end())
			return;
		state = it->second;
		driver().devices.erase(it);
	}
	// Queued behind the card's arrival, which add_device() posted before it returned the id, so
	// listeners hear of the two in that order.
	driver().post([state] {
		{
			/* A card pulled out stops streaming before anyone hears of it. */
			std::unique_lock lock(state->mutex);
			state->stop_streams(lock);
		}
		notify(state, false);
		// Breaks the circle between the card's state and its SimDeckLink. Interfaces that the
		// plug-in still holds keep the state alive until they are released.
		state->com->Release();
	});
}

void sync()
{
	driver().wait_idle();
}

// Removes the cards and restores the settings, but leaves the installed flag and the listeners as
// they are. The ids are collected first because remove_device() locks the driver mutex itself.
void reset()
{
	std::vector<DeviceId> ids;
	{
		std::lock_guard lock(driver().mutex);
		for (auto &[id, state] : driver().devices)
			ids.push_back(id);
		driver().failures.clear();
		driver().realTime = false;
		driver().apiInformation = true;
	}
	for (DeviceId id : ids)
		remove_device(id);
	sync();
}

// Applies from the next frame that is built; frames already delivered keep their own pixels and
// signal.
void set_signal(DeviceId id, const Signal &signal)
{
	if (auto state = find_device(id)) {
		std::lock_guard lock(state->mutex);
		state->signal = signal;
	}
}

// Has the capture thread send this many frames and waits until their callbacks have returned, for
// at most 20 seconds. It must not be called from the capture callback, which would hold up the
// frames it waits for.
bool advance(DeviceId id, int frames)
{
	auto state = find_device(id);
	if (!state)
		return false;
	std::unique_lock lock(state->mutex);
	if (!state->input.streaming)
		return false;
	state->pending += frames;
	state->cond.notify_all();
	return state->cond.wait_for(lock, std::chrono::seconds(20), [&] {
		return state->pending == 0 || !state->input.streaming;
	}) && state->pending == 0;
}

// Reports a format change to the plug-in and returns what its callback answered. The index counts
// within the card's input modes, and the stream must be running.
HRESULT format_change(DeviceId id, BMDVideoInputFormatChangedEvents events, size_t index,
		      BMDDetectedVideoInputFormatFlags detected)
{
	auto state = find_device(id);
	if (!state)
		return E_FAIL;
	std::unique_lock lock(state->mutex);
	if (!state->input.streaming)
		return E_FAIL;
	state->request = FormatRequest{events, index, detected};
	state->cond.notify_all();
	state->cond.wait_for(lock, std::chrono::seconds(20), [&] { return state->request->done; });
	const HRESULT result = state->request->done ? state->request->result : E_FAIL;
	// After a timeout this also tells answer_format_request() that nobody is waiting any more.
	state->request.reset();
	return result;
}

InputState input_state(DeviceId id)
{
	auto state = find_device(id);
	if (!state)
		return {};
	std::lock_guard lock(state->mutex);
	return state->input;
}

// Returns a copy of everything collected since the card was added, including all frames and
// samples, so its cost grows with the playout.
OutputState output_state(DeviceId id)
{
	auto state = find_device(id);
	if (!state)
		return {};
	std::lock_guard lock(state->mutex);
	return state->output;
}

} // namespace sdix_sim

using namespace sdix_sim;

extern "C" HRESULT SdixCreateInstance(REFCLSID clsid, IUnknown *outer, uint32_t context, REFIID iid,
				      void **out)
{
	if (!out)
		return E_INVALIDARG;
	*out = nullptr;
	{
		// The scope ends before failing() is called, as that locks the same mutex.
		std::lock_guard lock(driver().mutex);
		if (!driver().installed)
			return E_FAIL;
	}
	if (outer)
		return E_INVALIDARG;
	HRESULT forced;
	IUnknown *object = nullptr;
	if (clsid == CLSID_CDeckLinkIterator && !failing("CreateIterator", &forced))
		object = new SimIterator;
	else if (clsid == CLSID_CDeckLinkDiscovery && !failing("CreateDiscovery", &forced))
		object = new SimDiscovery;
	else if (clsid == CLSID_CDeckLinkVideoConversion &&
		 !failing("CreateVideoConversion", &forced))
		object = new SimConversion;
	// Reached for an unknown class as well as for a forced failure; both give E_FAIL, whatever
	// result was set.
	if (!object)
		return E_FAIL;
	const HRESULT hr = object->QueryInterface(iid, out);
	// Gives back the reference from construction. If the query succeeded, the caller has its own;
	// if not, the object is deleted here.
	object->Release();
	return hr;
}
