/* The simulated cards: in-memory registers, crosspoints and interrupt state
 * behind the card interface. One mutex guards every card. */

#include "ntv2-sim.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace
{

// One simulated card, found by handle. No thread drives it: interrupt counts, shown frames and
// played audio are worked out from the clock when a call needs them. Code that changes what an
// output shows or what a ring holds must therefore first call settle_output() or settle_audio(),
// which records the elapsed time under the old state. CNTV2Card calls look the card up with live()
// and fail once it is unplugged, while the ntv2_sim accessors use any() and can still read its log
// and records after that. Both kinds of call share the clock in Sim, which is real or manually
// advanced.
struct SimCard {
	int handle;
	ntv2_sim::Card spec;
	bool present = true;
	// Counts CNTV2Card objects that hold this card open: raised by the constructor, lowered by
	// Close().
	int opens = 0;
	// A register that was never written has no entry and reads as 0. Const readers use find() for
	// this reason, since operator[] would add an entry.
	std::map<ULWord, ULWord> regs;
	// Log of register writes in order, appended by write_bits(). It grows for the life of the
	// card.
	std::vector<ntv2_sim::Write> writes;
	// Maps each connected input to the output feeding it. An input routed from black has no entry,
	// because Connect() erases it.
	std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID> xpt;
	ntv2_sim::Interrupts irq[NTV2_MAX_NUM_CHANNELS] = {};
	NTV2AutoCirculateState circulate[NTV2_MAX_NUM_CHANNELS] = {};
	// When set, AutoCirculateGetStatus() fails for the channel although the card is present.
	bool circulateFails[NTV2_MAX_NUM_CHANNELS] = {};
	std::map<NTV2InputSource, ntv2_sim::Wire> wires;
	/* Frame memory; a write replaces the buffer, so what was shown keeps
	 * its bytes. */
	std::map<ULWord, std::shared_ptr<const std::vector<uint8_t>>> frames;
	/* The audio rings start filling when the card is added. */
	uint64_t audioStartNs = 0;

	/* Output interrupts of a channel: `base` of them before `epochNs`, one
	 * per period after it; the shown frames recorded up to `recorded`. */
	struct OutputClock {
		// The period of 1 lets the first rebase_output() divide before a format is known. With
		// epoch and base at 0, that first call turns the clock's nanosecond value into the base,
		// so counts start at an arbitrary number and are useful as differences.
		uint64_t epochNs = 0, base = 0, period = 1, recorded = 0;
		bool interlaced = false;
		// Holds at most kShownKept entries, the oldest dropped first, until take_shown() empties
		// it.
		std::deque<ntv2_sim::Shown> shown;
	} out[NTV2_MAX_NUM_CHANNELS];

	/* A playout audio ring; `consumed` bytes of it were played up to now. */
	struct AudioRing {
		// Empty until the first settle_audio() gives it kOutputAudioWrap bytes of silence, so code
		// touching the ring settles first.
		std::vector<uint8_t> ring;
		bool running = false;
		// Both restart when the system leaves reset. `consumed` is not wrapped; the ring position
		// is its remainder by kOutputAudioWrap.
		uint64_t startNs = 0, consumed = 0;
		// `written` counts bytes over the whole life of the card and is not cleared by a restart.
		// `writtenAtStart` is its value when output last started, so it includes what was queued
		// beforehand.
		uint64_t written = 0, writtenAtStart = 0;
		// What the ring played, in order, across stops and restarts, until take_played() removes
		// it.
		std::vector<uint8_t> played;
	} audioOut[NTV2_MAX_NUM_CHANNELS];

	// Counts successful DMAWriteFrame() calls; pictures arriving from a wire are not included.
	uint64_t frameWrites = 0;
	// Makes DMAWriteFrame() and DMAWriteAudio() fail. Reads go on working.
	bool failTransfers = false;
	// While set, GetInterruptCount() blocks its caller; `stalledCallers` is how many are blocked
	// there now, which wait_stalled() watches.
	bool stalled = false;
	int stalledCallers = 0;
};

// State shared by all cards and by the simulated time. Fields are read and written with `mutex`
// held, and the one condition variable serves several kinds of waiter, so waits need a predicate
// and wakeups use notify_all().
struct Sim {
	std::mutex mutex;
	/* Signalled when the manual clock moves or a card goes. */
	std::condition_variable moved;
	/* Every card ever added, by handle; present ones in index order. */
	std::map<int, std::shared_ptr<SimCard>> cards;
	// Handles of plugged-in cards. The position in this vector is the device index, so removing a
	// card shifts the indexes of those after it, while handles stay the same.
	std::vector<int> present;
	// Capabilities by device ID, not by card: adding a second card with the same ID replaces them
	// for both, and they remain after remove_card().
	std::map<NTV2DeviceID, ntv2_sim::Capabilities> models;
	// Not rewound by reset(), so a handle kept from before a reset cannot match a card added
	// later.
	int next = 1;
	bool manual = false;
	uint64_t manualNs = 0;
	/* Gated sleeps: the end times of sleeping card threads, and how many
	 * card threads advance() woke that have not slept again. */
	bool gate = false;
	// A multiset, because two threads may sleep until the same time and each needs its own entry.
	std::multiset<uint64_t> sleepers;
	int awake = 0;
};

/* Set on AJAThread threads; `counted` while one is among the awake. */
thread_local bool cardThread = false;
// Tells whether this thread holds one unit of Sim::awake, so that it gives back exactly what it
// took when it next sleeps or ends.
thread_local bool counted = false;

// A function-local static is built on first use, and C++ makes that safe across threads, so
// objects in other files may call in during their own static initialisation.
Sim &sim()
{
	static Sim s;
	return s;
}

// The caller holds the mutex, since advance() and Sleep() change `manualNs` under it. Real time
// comes from the steady clock, which wall-clock adjustments do not move.
uint64_t clock_ns(const Sim &s)
{
	if (s.manual)
		return s.manualNs;
	return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
		   std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

/* Caller holds the mutex. */
SimCard *live(int handle)
{
	// A card that was unplugged is still in the map, so finding the handle is not enough and
	// `present` must be checked as well.
	auto it = sim().cards.find(handle);
	if (it == sim().cards.end() || !it->second->present)
		return nullptr;
	return it->second.get();
}

// Like live(), but also finds unplugged cards; it returns null for a handle that was not issued or
// that a reset dropped. The caller holds the mutex, and the pointer must not be used after letting
// go of it without a new lookup.
SimCard *any(int handle)
{
	auto it = sim().cards.find(handle);
	return it == sim().cards.end() ? nullptr : it->second.get();
}

// Replaces the bits under `mask` and keeps the rest; bits of the shifted value outside the mask
// are dropped. With the register at 0x10000, value 1, mask 0x3000 and shift 12 give 0x11000. The
// log stores that merged value, not the field alone. The caller holds the mutex.
void write_bits(SimCard *c, ULWord reg, ULWord value, ULWord mask, ULWord shift)
{
	ULWord &r = c->regs[reg];
	r = (r & ~mask) | ((value << shift) & mask);
	c->writes.push_back({reg, r, clock_ns(sim())});
}

// Runs `f` on a present card under the mutex and passes its result on; false when the card is
// gone. The mutex is not recursive, so `f` must not call ReadRegister(), WriteRegister() or
// anything else that locks.
template <typename F> bool with_card(int handle, F &&f)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle);
	if (!c)
		return false;
	return f(c);
}

// Writes a single bit and logs it. It takes the mutex itself, so callers must not hold it.
bool set_bit(int handle, ULWord reg, ULWord bit, bool on)
{
	return with_card(handle, [&](SimCard *c) {
		write_bits(c, reg, on ? 1u : 0u, 1u << bit, bit);
		return true;
	});
}

// Guards the per-channel arrays and register offsets. It has no lower bound check, so it relies on
// channel values not being negative.
bool valid(NTV2Channel ch)
{
	return ch < NTV2_MAX_NUM_CHANNELS;
}

// The caller holds the mutex, and the pointer is good only while it does, since reset() clears the
// map.
const ntv2_sim::Capabilities *caps(NTV2DeviceID id)
{
	auto it = sim().models.find(id);
	return it == sim().models.end() ? nullptr : &it->second;
}

// Answers a capability query under the mutex. An unknown device yields the value-initialised
// result type: 0 for counts, false for flags and an empty string for names.
template <typename F>
auto with_caps(NTV2DeviceID id, F &&f) -> decltype(f(ntv2_sim::Capabilities()))
{
	std::lock_guard lock(sim().mutex);
	const ntv2_sim::Capabilities *c = caps(id);
	return c ? f(*c) : decltype(f(*c))();
}

// Size of a playout ring in bytes. Offsets given to DMAWriteAudio() and returned by
// ReadAudioLastOut() are measured from the ring's start.
constexpr ULWord kOutputAudioWrap = 0x100000;
constexpr size_t kShownKept = 128;

/* Caller holds the mutex for all below. */
uint64_t output_count(const SimCard *c, NTV2Channel ch, uint64_t now)
{
	const SimCard::OutputClock &o = c->out[ch];
	// Whole periods since the epoch are added to the base. With base 100 and a period of
	// 16,683,333 ns, 40,000,000 ns after the epoch gives 100 + 2 = 102. A time before the epoch
	// gives the base, which avoids an unsigned wrap.
	return now < o.epochNs ? o.base : o.base + (now - o.epochNs) / o.period;
}

/* Records the frame starts of `ch` up to now. */
void settle_output(SimCard *c, NTV2Channel ch)
{
	SimCard::OutputClock &o = c->out[ch];
	const uint64_t n = output_count(c, ch, clock_ns(sim()));
	// With the interrupt off nothing is recorded, yet `recorded` still moves on, so enabling it
	// later does not add frame starts from the disabled time.
	if (!c->irq[ch].outputEnabled) {
		o.recorded = n;
		return;
	}
	// An interlaced channel interrupts once per field, so only even counts start a frame.
	const uint64_t step = o.interlaced ? 2 : 1;
	// After a long gap only the last 2 * kShownKept interrupts are walked. That is enough to fill
	// the record even when every second one is skipped, and it bounds the loop after a large clock
	// jump.
	uint64_t k = std::max(o.recorded + 1, n > 2 * kShownKept ? n - 2 * kShownKept : 0);
	for (; k <= n; k++) {
		if (k % step)
			continue;
		// One register value serves the whole stretch because SetOutputFrame() settles before
		// changing it.
		const ULWord frame = c->regs[kRegCh1OutputFrame + ch];
		auto it = c->frames.find(frame);
		// Shares the buffer instead of copying it. A frame number with no contents is recorded
		// with a null pointer.
		o.shown.push_back({k, frame, it == c->frames.end() ? nullptr : it->second});
		if (o.shown.size() > kShownKept)
			o.shown.pop_front();
	}
	o.recorded = n;
}

// Needed before frame memory changes, because several channels may be showing the same frame.
void settle_outputs(SimCard *c)
{
	for (uint32_t ch = 0; ch < NTV2_MAX_NUM_CHANNELS; ch++)
		settle_output(c, (NTV2Channel)ch);
}

/* Restarts the channel's interrupt clock at the rate of its format. */
void rebase_output(SimCard *c, NTV2Channel ch)
{
	// Time up to now must be counted with the old period, before the fields below change.
	settle_output(c, ch);
	SimCard::OutputClock &o = c->out[ch];
	const uint64_t now = clock_ns(sim());
	// Carrying the count into the base makes it run on without a jump when the format changes. The
	// epoch moves to the same instant, so a partly elapsed period is dropped.
	o.base = output_count(c, ch, now);
	o.epochNs = now;
	const NTV2VideoFormat f = c->regs[kRegCh1VideoFormat + ch];
	uint32_t num = 0, den = 1;
	GetFramesPerSecond(GetNTV2FrameRateFromVideoFormat(f), num, den);
	// A format without a known rate runs at 29.97 frames per second, which also keeps the division
	// below from dividing by zero.
	if (num == 0) {
		num = 30000;
		den = 1001;
	}
	const NTV2Standard st = GetNTV2StandardFromVideoFormat(f);
	o.interlaced = st != NTV2_STANDARD_INVALID && !NTV2_IS_PROGRESSIVE_STANDARD(st);
	// For 30000/1001 frames per second the period is 33,366,666 ns, or 16,683,333 ns when
	// interlaced, as each field interrupts.
	o.period = 1000000000ULL * den / num / (o.interlaced ? 2 : 1);
}

/* Bytes per sample frame and sample rate of an audio system's registers. */
uint64_t audio_frame_bytes(const SimCard *c, NTV2AudioSystem a)
{
	auto it = c->regs.find(kRegAud1Control + a);
	const ULWord v = it == c->regs.end() ? 0 : it->second;
	// Four bytes per sample: bit 20 selects 16 channels (64 bytes), bit 16 selects 8 (32) and
	// neither means 6 (24). SetNumberAudioChannels() writes these bits.
	return (v & (1u << 20)) ? 64 : (v & (1u << 16)) ? 32 : 24;
}

uint64_t audio_rate(const SimCard *c, NTV2AudioSystem a)
{
	auto it = c->regs.find(kRegAud1Control + a);
	// Bits 12 and 13 hold the rate code that SetAudioRate() stores; a code other than 96K or 192K
	// counts as 48 kHz.
	const ULWord code = it == c->regs.end() ? 0 : (it->second >> 12) & 3;
	return code == NTV2_AUDIO_96K ? 96000 : code == NTV2_AUDIO_192K ? 192000 : 48000;
}

/* Plays the system's ring up to now into `played`. */
void settle_audio(SimCard *c, NTV2AudioSystem a)
{
	SimCard::AudioRing &r = c->audioOut[a];
	// Allocation comes before the running check, so a stopped system also has a ring that
	// DMAWriteAudio() can fill ahead of the start.
	if (r.ring.empty())
		r.ring.assign(kOutputAudioWrap, 0);
	if (!r.running)
		return;
	const uint64_t now = clock_ns(sim());
	// Computed from the start time on each call, not added up step by step, so rounding does not
	// accumulate. At 48 kHz with 32-byte sample frames, 10 ms gives 480 frames and a target of
	// 15,360 bytes.
	const uint64_t frames =
	    now < r.startNs ? 0 : (now - r.startNs) * audio_rate(c, a) / 1000000000ULL;
	const uint64_t target = frames * audio_frame_bytes(c, a);
	while (r.consumed < target) {
		const uint64_t at = r.consumed % kOutputAudioWrap;
		// Stops a copy at the end of the ring. From 1,048,000 to a target of 1,049,000 the first
		// pass copies 576 bytes and the second takes 424 from offset 0. After a gap longer than
		// the ring, the same bytes play again.
		const uint64_t n = std::min(target - r.consumed, kOutputAudioWrap - at);
		r.played.insert(r.played.end(), r.ring.begin() + (long)at,
				r.ring.begin() + (long)(at + n));
		r.consumed += n;
	}
}

bool valid_system(NTV2AudioSystem a)
{
	return a <= NTV2_AUDIOSYSTEM_8;
}
} // namespace

namespace ntv2_sim
{

// Drops the cards and returns to the real clock with no gating. The notification wakes waiters,
// whose predicates then see the missing card or the changed clock mode. CNTV2Card objects still
// open keep a handle that no longer resolves, so their calls fail.
void reset()
{
	std::lock_guard lock(sim().mutex);
	for (auto &card : sim().cards)
		card.second->present = false;
	sim().cards.clear();
	sim().present.clear();
	sim().models.clear();
	sim().manual = false;
	sim().manualNs = 0;
	sim().gate = false;
	sim().moved.notify_all();
}

int add_card(const Card &card)
{
	std::lock_guard lock(sim().mutex);
	auto c = std::make_shared<SimCard>();
	c->handle = sim().next++;
	c->spec = card;
	c->regs[kVRegEveryFrameTaskFilter] = card.tasks;
	// The capture rings derive their fill level from this instant, so it is set before the card
	// becomes reachable.
	c->audioStartNs = clock_ns(sim());
	// Each output clock needs a real period before it is used; a format register that reads 0 is
	// handled by rebase_output().
	for (uint32_t ch = 0; ch < NTV2_MAX_NUM_CHANNELS; ch++)
		rebase_output(c.get(), (NTV2Channel)ch);
	sim().cards[c->handle] = c;
	sim().present.push_back(c->handle);
	sim().models[card.deviceID] = card.caps;
	return c->handle;
}

// Unplugs the card but keeps its record, so any() still finds it. Waiters are woken because their
// predicates check for the card. An unknown handle changes no card.
void remove_card(int handle)
{
	std::lock_guard lock(sim().mutex);
	if (SimCard *c = any(handle))
		c->present = false;
	auto &p = sim().present;
	p.erase(std::remove(p.begin(), p.end(), handle), p.end());
	sim().moved.notify_all();
}

void use_manual_clock(bool manual)
{
	std::lock_guard lock(sim().mutex);
	// Reads the clock before switching modes, so manual time continues from the real time of the
	// switch instead of jumping.
	sim().manualNs = clock_ns(sim());
	sim().manual = manual;
}

// Moves manual time forward and wakes whoever waits on it. With gating on, it returns once the
// woken card threads have slept again or ended, so the caller sees the results of that step.
void advance(uint64_t ns)
{
	std::unique_lock lock(sim().mutex);
	sim().manualNs += ns;
	sim().moved.notify_all();
	if (!sim().gate)
		return;
	// Two conditions are needed: a sleeper whose time has come may not have run yet and still sits
	// in `sleepers`, while one that has run counts in `awake`. The wait lasts at most 10 real
	// seconds, so a stuck thread cannot hang the caller for good.
	sim().moved.wait_for(lock, std::chrono::seconds(10), [] {
		const Sim &s = sim();
		return !s.gate ||
		       (s.awake == 0 && (s.sleepers.empty() || *s.sleepers.begin() > s.manualNs));
	});
}

void gate_sleeps(bool gate)
{
	std::lock_guard lock(sim().mutex);
	sim().gate = gate;
	sim().moved.notify_all();
}

// Waits up to 10 real seconds until at least `count` card threads sleep under the gate. A new
// thread is not counted as awake before its first gated sleep, so advance() cannot wait for it;
// calling this first closes that gap.
bool wait_sleeping(int count)
{
	std::unique_lock lock(sim().mutex);
	return sim().moved.wait_for(lock, std::chrono::seconds(10),
				    [&] { return (int)sim().sleepers.size() >= count; });
}

int32_t tone_sample(double hz, uint64_t n)
{
	// A sine at half of full scale: for 1000 Hz, sample 12 is a quarter turn and gives about
	// 1,073,741,824. Reducing `n` by 48000 keeps the angle small and exact over long runs; the
	// tone joins up across seconds when `hz` is a whole number.
	return (int32_t)std::lround(0.5 * 2147483647.0 *
				    std::sin(2 * M_PI * hz * (double)(n % 48000) / 48000.0));
}

// Connects or replaces the signal on an input. Later waits and reads pick it up, as they look the
// wire up again.
void set_wire(int handle, NTV2InputSource input, const Wire &wire)
{
	std::lock_guard lock(sim().mutex);
	if (SimCard *c = any(handle))
		c->wires[input] = wire;
}

uint64_t now_ns()
{
	std::lock_guard lock(sim().mutex);
	return clock_ns(sim());
}

ULWord reg(int handle, ULWord r)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = any(handle);
	if (!c)
		return 0;
	auto it = c->regs.find(r);
	return it == c->regs.end() ? 0 : it->second;
}

std::vector<Write> writes(int handle)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = any(handle);
	return c ? c->writes : std::vector<Write>();
}

std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID> crosspoints(int handle)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = any(handle);
	return c ? c->xpt : std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID>();
}

Interrupts interrupts(int handle, NTV2Channel channel)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = any(handle);
	return c && valid(channel) ? c->irq[channel] : Interrupts{};
}

void set_circulating(int handle, NTV2Channel channel, NTV2AutoCirculateState state, bool fails)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = any(handle);
	if (c && valid(channel)) {
		c->circulate[channel] = state;
		c->circulateFails[channel] = fails;
	}
}

NTV2AutoCirculateState circulating(int handle, NTV2Channel channel)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = any(handle);
	return c && valid(channel) ? c->circulate[channel] : NTV2_AUTOCIRCULATE_DISABLED;
}

int open_count(int handle)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = any(handle);
	return c ? c->opens : 0;
}

// Brings the record up to the present, then hands it over and clears it, so each shown frame is
// returned once. At most the newest kShownKept frames are there.
std::vector<Shown> take_shown(int handle, NTV2Channel channel)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = any(handle);
	if (!c || !valid(channel))
		return {};
	settle_output(c, channel);
	std::vector<Shown> out(c->out[channel].shown.begin(), c->out[channel].shown.end());
	c->out[channel].shown.clear();
	return out;
}

AudioOut audio_out(int handle, NTV2AudioSystem system)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = any(handle);
	if (!c || !valid_system(system))
		return {};
	settle_audio(c, system);
	const SimCard::AudioRing &r = c->audioOut[system];
	return {r.running, r.written, r.writtenAtStart};
}

std::vector<uint8_t> take_played(int handle, NTV2AudioSystem system)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = any(handle);
	if (!c || !valid_system(system))
		return {};
	settle_audio(c, system);
	std::vector<uint8_t> out;
	// Swapping moves the bytes out without a copy and leaves the card's record empty for the next
	// call.
	out.swap(c->audioOut[system].played);
	return out;
}

uint64_t frame_writes(int handle)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = any(handle);
	return c ? c->frameWrites : 0;
}

void fail_transfers(int handle, bool fail)
{
	std::lock_guard lock(sim().mutex);
	if (SimCard *c = any(handle))
		c->failTransfers = fail;
}

// Blocks or frees callers of GetInterruptCount(). The notification is what releases those already
// waiting.
void stall(int handle, bool stalled)
{
	std::lock_guard lock(sim().mutex);
	if (SimCard *c = any(handle))
		c->stalled = stalled;
	sim().moved.notify_all();
}

bool wait_stalled(int handle)
{
	std::unique_lock lock(sim().mutex);
	return sim().moved.wait_for(lock, std::chrono::seconds(10), [&] {
		SimCard *c = any(handle);
		return c && c->stalledCallers > 0;
	});
}

} // namespace ntv2_sim

CNTV2DeviceScanner::CNTV2DeviceScanner(bool scanNow)
{
	if (scanNow)
		ScanHardware();
}

void CNTV2DeviceScanner::ScanHardware()
{
	std::lock_guard lock(sim().mutex);
	devices_.clear();
	// The index reported here is the one the CNTV2Card constructor takes, and it holds only until
	// a card is removed.
	for (size_t i = 0; i < sim().present.size(); i++) {
		SimCard *c = any(sim().present[i]);
		NTV2DeviceInfo info;
		info.deviceIndex = (ULWord)i;
		info.deviceID = c->spec.deviceID;
		info.deviceIdentifier = c->spec.caps.model;
		devices_.push_back(info);
	}
}

CNTV2Card::CNTV2Card(UWord index, const std::string &) : index_(index)
{
	std::lock_guard lock(sim().mutex);
	// The index is turned into a handle once. Later removals shift the indexes but do not move
	// this object to another card. An index past the last present card opens nothing.
	if (index < sim().present.size()) {
		handle_ = sim().present[index];
		any(handle_)->opens++;
	}
}

CNTV2Card::~CNTV2Card()
{
	Close();
}

/* A card unplugged while open stays open; its calls fail and its model
 * name reads "(Not Found)". */
bool CNTV2Card::IsOpen() const
{
	std::lock_guard lock(sim().mutex);
	return handle_ >= 0 && any(handle_) != nullptr;
}

bool CNTV2Card::Close()
{
	std::lock_guard lock(sim().mutex);
	if (handle_ < 0)
		return false;
	// The card may have been dropped by a reset while open, so a missing one is skipped. Clearing
	// the handle makes a second Close(), such as the destructor's, return false without lowering
	// the count again.
	if (SimCard *c = any(handle_))
		c->opens--;
	handle_ = -1;
	return true;
}

NTV2DeviceID CNTV2Card::GetDeviceID() const
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	return c ? c->spec.deviceID : DEVICE_ID_NOTFOUND;
}

std::string CNTV2Card::GetModelName() const
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	return c ? c->spec.caps.retailModel : "(Not Found)";
}

std::string CNTV2Card::GetDisplayName() const
{
	// GetModelName() takes the mutex itself, so it must not be held here. The index is the one
	// given at construction, even if the card's position has changed since.
	return GetModelName() + " - " + std::to_string(index_);
}

bool CNTV2Card::GetSerialNumberString(std::string &serial) const
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	// A card without a serial number fails like an unplugged one, and both leave a placeholder in
	// `serial`.
	if (!c || !c->spec.serial) {
		serial = "INVALID?";
		return false;
	}
	serial = *c->spec.serial;
	return true;
}

bool CNTV2Card::ReadRegister(ULWord reg, ULWord &value) const
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	if (!c)
		return false;
	// An unwritten register succeeds with 0. When the card is gone, `value` is left alone.
	auto it = c->regs.find(reg);
	value = it == c->regs.end() ? 0 : it->second;
	return true;
}

bool CNTV2Card::WriteRegister(ULWord reg, ULWord value, ULWord mask, ULWord shift)
{
	return with_card(handle_, [&](SimCard *c) {
		write_bits(c, reg, value, mask, shift);
		return true;
	});
}

bool CNTV2Card::GetEveryFrameServices(NTV2EveryFrameTaskMode &mode) const
{
	ULWord v = 0;
	if (!ReadRegister(kVRegEveryFrameTaskFilter, v))
		return false;
	mode = (NTV2EveryFrameTaskMode)v;
	return true;
}

bool CNTV2Card::SetEveryFrameServices(NTV2EveryFrameTaskMode mode)
{
	return WriteRegister(kVRegEveryFrameTaskFilter, mode);
}

// Claims the card for one application code and process. A code of 0 means free. The same owner may
// claim again, but claims are not counted, so one release frees the card. Check and writes share
// one lock, so two callers cannot both succeed.
bool CNTV2Card::AcquireStreamForApplication(ULWord appCode, int32_t pid)
{
	return with_card(handle_, [&](SimCard *c) {
		ULWord code = c->regs[kVRegApplicationCode], owner = c->regs[kVRegApplicationPID];
		if (code && (code != appCode || owner != (ULWord)pid))
			return false;
		write_bits(c, kVRegApplicationCode, appCode, 0xFFFFFFFF, 0);
		write_bits(c, kVRegApplicationPID, (ULWord)pid, 0xFFFFFFFF, 0);
		return true;
	});
}

// Only the recorded owner can release; a different code or process ID gets false and the registers
// stay as they were.
bool CNTV2Card::ReleaseStreamForApplication(ULWord appCode, int32_t pid)
{
	return with_card(handle_, [&](SimCard *c) {
		if (c->regs[kVRegApplicationCode] != appCode ||
		    c->regs[kVRegApplicationPID] != (ULWord)pid)
			return false;
		write_bits(c, kVRegApplicationCode, 0, 0xFFFFFFFF, 0);
		write_bits(c, kVRegApplicationPID, 0, 0xFFFFFFFF, 0);
		return true;
	});
}

bool CNTV2Card::SetSuspendHostAudio(bool suspend)
{
	return WriteRegister(kVRegSuspendSystemAudio, suspend ? 1 : 0);
}

bool CNTV2Card::ClearRouting()
{
	return with_card(handle_, [](SimCard *c) {
		c->xpt.clear();
		return true;
	});
}

bool CNTV2Card::Connect(NTV2InputCrosspointID input, NTV2OutputCrosspointID output)
{
	return with_card(handle_, [&](SimCard *c) {
		// Black is stored as no connection, so crosspoints() does not list it.
		if (output == NTV2_XptBlack)
			c->xpt.erase(input);
		else
			c->xpt[input] = output;
		return true;
	});
}

bool CNTV2Card::SetMultiFormatMode(bool enable)
{
	return set_bit(handle_, kRegGlobalControl2, 16, enable);
}

bool CNTV2Card::SetReference(NTV2ReferenceSource source, bool)
{
	return WriteRegister(kRegGlobalControl, source, 0xF, 0);
}

bool CNTV2Card::SetAudioLoopBack(NTV2AudioLoopBack mode, NTV2AudioSystem system)
{
	// Without this check the offset would reach past the audio systems into another register.
	if (system > NTV2_AUDIOSYSTEM_8)
		return false;
	return set_bit(handle_, kRegAud1Control + system, 3, mode == NTV2_AUDIO_LOOPBACK_ON);
}

bool CNTV2Card::SetInputFrame(NTV2Channel channel, ULWord frame)
{
	return valid(channel) && WriteRegister(kRegCh1InputFrame + channel, frame);
}

bool CNTV2Card::SetOutputFrame(NTV2Channel channel, ULWord frame)
{
	return valid(channel) && with_card(handle_, [&](SimCard *c) {
		       // The frame starts so far showed the old frame, so they are recorded before the
		       // register changes.
		       settle_output(c, channel);
		       write_bits(c, kRegCh1OutputFrame + channel, frame, 0xFFFFFFFF, 0);
		       return true;
	       });
}

bool CNTV2Card::SetSDIInLevelBtoLevelAConversion(UWord input, bool enable)
{
	if (input >= NTV2_MAX_NUM_CHANNELS)
		return false;
	// Four inputs share a register, one byte each, with the flag in bit 2 of the byte. Input 5
	// uses the second register at bit 8 * 1 + 2 = 10.
	ULWord reg = input < 4 ? kRegSDIInput3GStatus : kRegSDIInput3GStatus2;
	return set_bit(handle_, reg, 8 * (input % 4) + 2, enable);
}

bool CNTV2Card::SetSDIOut3GEnable(NTV2Channel channel, bool enable)
{
	return valid(channel) && set_bit(handle_, kRegSDIOut1Control + channel, 24, enable);
}

bool CNTV2Card::SetSDIOut3GbEnable(NTV2Channel channel, bool enable)
{
	return valid(channel) && set_bit(handle_, kRegSDIOut1Control + channel, 25, enable);
}

bool CNTV2Card::SetSDIOut6GEnable(NTV2Channel channel, bool enable)
{
	if (!valid(channel))
		return false;
	// The 12G bit is cleared before the 6G bit is set, so enabling does not leave both set, not
	// even between the two locked writes. Disabling leaves the 12G bit alone. SetSDIOut12GEnable()
	// mirrors this.
	if (enable)
		set_bit(handle_, kRegSDIOut1Control + channel, 17, false);
	return set_bit(handle_, kRegSDIOut1Control + channel, 16, enable);
}

bool CNTV2Card::SetSDIOut12GEnable(NTV2Channel channel, bool enable)
{
	if (!valid(channel))
		return false;
	if (enable)
		set_bit(handle_, kRegSDIOut1Control + channel, 16, false);
	return set_bit(handle_, kRegSDIOut1Control + channel, 17, enable);
}

bool CNTV2Card::SetSDIOutLevelAtoLevelBConversion(UWord output, bool enable)
{
	return output < NTV2_MAX_NUM_CHANNELS &&
	       set_bit(handle_, kRegSDIOut1Control + output, 23, enable);
}

bool CNTV2Card::SetSDIOutRGBLevelAConversion(UWord output, bool enable)
{
	return output < NTV2_MAX_NUM_CHANNELS &&
	       set_bit(handle_, kRegSDIOut1Control + output, 22, enable);
}

bool CNTV2Card::SetHDMIOutAudioSource2Channel(NTV2AudioChannelPair pair, NTV2AudioSystem system)
{
	// Packs the system above a three-bit pair number and places both at bits 16 to 21. System
	// value 2 with pair value 1 is 17, stored as 0x110000.
	return WriteRegister(kRegAudioOutputSourceMap, ((ULWord)system << 3) | pair, 0x3F0000, 16);
}

namespace
{
// Adds the system number to the base register after a range check, so an invalid system cannot
// alter a neighbouring register. It locks through WriteRegister().
bool audio_field(CNTV2Card &card, NTV2AudioSystem system, ULWord base, ULWord value, ULWord mask,
		 ULWord shift)
{
	return system <= NTV2_AUDIOSYSTEM_8 &&
	       card.WriteRegister(base + system, value, mask, shift);
}
} // namespace

bool CNTV2Card::SetNumberAudioChannels(ULWord channels, NTV2AudioSystem system)
{
	// One bit marks 8 channels and another 16; other counts clear both, which audio_frame_bytes()
	// reads as 6 channels. The mask covers both bits, so a switch from 16 to 8 clears the old one.
	const ULWord bits = channels == 8 ? 1u << 16 : channels == 16 ? 1u << 20 : 0;
	return audio_field(*this, system, kRegAud1Control, bits, (1u << 16) | (1u << 20), 0);
}

bool CNTV2Card::SetAudioRate(NTV2AudioRate rate, NTV2AudioSystem system)
{
	return audio_field(*this, system, kRegAud1Control, rate, 0x3000, 12);
}

bool CNTV2Card::SetAudioBufferSize(NTV2AudioBufferSize size, NTV2AudioSystem system)
{
	return audio_field(*this, system, kRegAud1Control, size, 1u << 31, 31);
}

bool CNTV2Card::SetAudioOutputDelay(NTV2AudioSystem system, ULWord delay)
{
	return audio_field(*this, system, kRegAud1Delay, delay, 0x1FFF0000, 16);
}

bool CNTV2Card::SetAudioOutputReset(NTV2AudioSystem system, bool reset)
{
	/* Out of reset the card plays its ring from offset 0. */
	if (valid_system(system))
		with_card(handle_, [&](SimCard *c) {
			// Settling first records what was played until now, before a stop freezes the position
			// or a start rewinds it.
			settle_audio(c, system);
			SimCard::AudioRing &r = c->audioOut[system];
			if (reset) {
				r.running = false;
			} else if (!r.running) {
				// Releasing a system that already runs skips this branch and keeps its position.
				// The ring contents are not cleared on a start, so data queued while stopped is
				// what plays first.
				r.running = true;
				r.startNs = clock_ns(sim());
				r.consumed = 0;
				r.writtenAtStart = r.written;
			}
			return true;
		});
	// The register write follows the locked block because WriteRegister() takes the same mutex. It
	// also supplies the failure result for an invalid system or a missing card.
	return audio_field(*this, system, kRegAud1Control, reset, 1u << 9, 9);
}

bool CNTV2Card::SetAudioInputReset(NTV2AudioSystem system, bool reset)
{
	return audio_field(*this, system, kRegAud1Control, reset, 1u << 8, 8);
}

bool CNTV2Card::SetAudioCaptureEnable(NTV2AudioSystem system, bool enable)
{
	return audio_field(*this, system, kRegAud1Control, enable, 1u, 0);
}

bool CNTV2Card::SetAudioSystemInputSource(NTV2AudioSystem system, NTV2AudioSource source,
					  NTV2EmbeddedAudioInput input)
{
	// Source in the low four bits and embedded input in the next three, moved to bits 24 to 30.
	// DMAReadAudio() decodes the same layout to choose the wire it reads.
	return audio_field(*this, system, kRegAud1SourceSelect, (source & 0xF) | ((input & 7) << 4),
			   0x7F000000, 24);
}

bool CNTV2Card::SetSDIOutputAudioSystem(NTV2Channel output, NTV2AudioSystem system)
{
	return valid(output) && WriteRegister(kRegSDIOut1Control + output, system, 0xF, 0);
}

bool CNTV2Card::SetSDIOutputDS2AudioSystem(NTV2Channel output, NTV2AudioSystem system)
{
	return valid(output) && WriteRegister(kRegSDIOut1Control + output, system, 0xF0, 4);
}

bool CNTV2Card::SetAudioOutputMonitorSource(NTV2AudioChannelPair pair, NTV2AudioSystem system)
{
	return SetHDMIOutAudioSource2Channel(pair, system);
}

bool CNTV2Card::SetAudioOutputPairSource(UWord slot, NTV2AudioSystem system)
{
	// Each slot has four bits: slot 2 uses mask 0xF00 and shift 8. The slots fill bits 0 to 15 and
	// leave the two-channel monitor field above them untouched.
	return slot < 4 &&
	       WriteRegister(kRegAudioOutputSourceMap, system, 0xFu << (4 * slot), 4 * slot);
}

bool CNTV2Card::SetHDMIOutAudioRate(NTV2AudioRate rate)
{
	return WriteRegister(kRegHDMIOutControl, rate, 0x3, 0);
}

bool CNTV2Card::SetHDMIOutAudioFormat(ULWord format)
{
	return WriteRegister(kRegHDMIOutControl, format, 0xC, 2);
}

bool CNTV2Card::SetHDMIOutAudioSource8Channel(NTV2AudioChannelPair pair, NTV2AudioSystem system)
{
	return WriteRegister(kRegHDMIOutControl, ((ULWord)system << 3) | pair, 0x3F00, 8);
}

bool CNTV2Card::EnableHDMIOutAudio(bool enable)
{
	return WriteRegister(kRegHDMIOutControl, enable, 1u << 29, 29);
}

bool CNTV2Card::SetHDMIAudioSource(NTV2AudioSystem system, ULWord select)
{
	return WriteRegister(kRegHDMIAudioControl, system | (select << 4), 0xFF, 0);
}

bool CNTV2Card::SetHDMIAudioChannelMasks(ULWord mask1, ULWord mask2)
{
	// The second mask is not written if the first write fails.
	return WriteRegister(kRegHDMIAudioMask1, mask1) && WriteRegister(kRegHDMIAudioMask2, mask2);
}

bool CNTV2Card::ApplySignalRoute(
    const std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID> &route, bool replace)
{
	// With `replace` the old connections go first; without it, inputs not named in the route keep
	// theirs.
	if (replace && !ClearRouting())
		return false;
	bool ok = true;
	// Connect() stands before `&& ok` so that a failure does not skip the remaining connections.
	// Each one locks separately, so another thread can see a partly applied route.
	for (const auto &c : route)
		ok = Connect(c.first, c.second) && ok;
	return ok;
}

bool CNTV2Card::SetSDITransmitEnable(NTV2Channel channel, bool transmit)
{
	return valid(channel) && set_bit(handle_, kRegSDITransmitControl, channel, transmit);
}

bool CNTV2Card::SetMode(NTV2Channel channel, NTV2Mode mode, bool)
{
	return valid(channel) &&
	       set_bit(handle_, kRegCh1Control + channel, 0, mode == NTV2_MODE_CAPTURE);
}

bool CNTV2Card::SetVANCMode(NTV2VANCMode mode, NTV2Channel channel)
{
	return valid(channel) && WriteRegister(kRegCh1Control + channel, mode, 0x300, 8);
}

bool CNTV2Card::Set4kSquaresEnable(bool enable, NTV2Channel channel)
{
	return valid(channel) && set_bit(handle_, kRegCh1Control + channel, 24, enable);
}

bool CNTV2Card::SetTsiFrameEnable(bool enable, NTV2Channel channel)
{
	return valid(channel) && set_bit(handle_, kRegCh1Control + channel, 25, enable);
}

bool CNTV2Card::SetQuadQuadSquaresEnable(bool enable, NTV2Channel channel)
{
	return valid(channel) && set_bit(handle_, kRegCh1Control + channel, 26, enable);
}

bool CNTV2Card::SetHDMIRasterizerMode(ULWord mode)
{
	return WriteRegister(kRegRasterizerControl, mode, 0x3, 0);
}

bool CNTV2Card::AutoCirculateGetStatus(NTV2Channel channel, AUTOCIRCULATE_STATUS &status) const
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	// An injected failure looks to the caller just like a missing card.
	if (!c || !valid(channel) || c->circulateFails[channel])
		return false;
	status.acState = c->circulate[channel];
	return true;
}

bool CNTV2Card::AutoCirculateStop(NTV2Channel channel, bool)
{
	return valid(channel) && with_card(handle_, [&](SimCard *c) {
		       c->circulate[channel] = NTV2_AUTOCIRCULATE_DISABLED;
		       return true;
	       });
}

bool CNTV2Card::SetVideoFormat(NTV2VideoFormat format, bool, bool, NTV2Channel channel)
{
	return valid(channel) && with_card(handle_, [&](SimCard *c) {
		       // Frame starts up to now belong to the old format's timing. The new format is then
		       // written before rebase_output(), which reads it back from the register.
		       settle_output(c, channel);
		       write_bits(c, kRegCh1VideoFormat + channel, format, 0xFFFFFFFF, 0);
		       rebase_output(c, channel);
		       return true;
	       });
}

bool CNTV2Card::GetVideoFormat(NTV2VideoFormat &format, NTV2Channel channel) const
{
	ULWord v = 0;
	if (!valid(channel) || !ReadRegister(kRegCh1VideoFormat + channel, v))
		return false;
	format = v;
	return true;
}

bool CNTV2Card::SetFrameBufferFormat(NTV2Channel channel, NTV2FrameBufferFormat format)
{
	return valid(channel) && WriteRegister(kRegCh1PixelFormat + channel, format);
}

bool CNTV2Card::EnableChannel(NTV2Channel channel)
{
	// Bit 7 means disabled, so enabling clears it and a channel whose control register was never
	// written counts as enabled.
	return valid(channel) && set_bit(handle_, kRegCh1Control + channel, 7, false);
}

bool CNTV2Card::DisableChannel(NTV2Channel channel)
{
	return valid(channel) && set_bit(handle_, kRegCh1Control + channel, 7, true);
}

namespace
{
// Shared by the eight interrupt calls, which pass the flag to change as a member pointer. It
// settles the channel before the change, so that time up to now is judged by the old enable state
// and time after it by the new one.
bool set_irq(int handle, NTV2Channel channel, bool ntv2_sim::Interrupts::*field, bool on)
{
	return valid(channel) && with_card(handle, [&](SimCard *c) {
		       settle_output(c, channel);
		       c->irq[channel].*field = on;
		       return true;
	       });
}
} // namespace

bool CNTV2Card::EnableInputInterrupt(NTV2Channel ch)
{
	return set_irq(handle_, ch, &ntv2_sim::Interrupts::inputEnabled, true);
}
bool CNTV2Card::DisableInputInterrupt(NTV2Channel ch)
{
	return set_irq(handle_, ch, &ntv2_sim::Interrupts::inputEnabled, false);
}
bool CNTV2Card::SubscribeInputVerticalEvent(NTV2Channel ch)
{
	return set_irq(handle_, ch, &ntv2_sim::Interrupts::inputSubscribed, true);
}
bool CNTV2Card::UnsubscribeInputVerticalEvent(NTV2Channel ch)
{
	return set_irq(handle_, ch, &ntv2_sim::Interrupts::inputSubscribed, false);
}
bool CNTV2Card::EnableOutputInterrupt(NTV2Channel ch)
{
	return set_irq(handle_, ch, &ntv2_sim::Interrupts::outputEnabled, true);
}
bool CNTV2Card::DisableOutputInterrupt(NTV2Channel ch)
{
	return set_irq(handle_, ch, &ntv2_sim::Interrupts::outputEnabled, false);
}
bool CNTV2Card::SubscribeOutputVerticalEvent(NTV2Channel ch)
{
	return set_irq(handle_, ch, &ntv2_sim::Interrupts::outputSubscribed, true);
}
bool CNTV2Card::UnsubscribeOutputVerticalEvent(NTV2Channel ch)
{
	return set_irq(handle_, ch, &ntv2_sim::Interrupts::outputSubscribed, false);
}

UWord NTV2DeviceGetNumVideoInputs(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.videoInputs; });
}
UWord NTV2DeviceGetNumVideoOutputs(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.videoOutputs; });
}
UWord NTV2DeviceGetNumHDMIVideoOutputs(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.hdmiOutputs; });
}
UWord NTV2DeviceGetNumFrameStores(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.frameStores; });
}
UWord NTV2DeviceGetNumAudioSystems(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.audioSystems; });
}
bool NTV2DeviceCanDoMultiFormat(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.multiFormat; });
}
bool NTV2DeviceCanDo3GLevelConversion(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.levelConversion; });
}
bool NTV2DeviceCanDo3GOut(NTV2DeviceID id, UWord output)
{
	// An output number beyond the device's count is refused even if the device supports the rate.
	return with_caps(id, [&](const ntv2_sim::Capabilities &c) {
		return c.sdi3G && output < c.videoOutputs;
	});
}
bool NTV2DeviceCanDo12GOut(NTV2DeviceID id, UWord output)
{
	return with_caps(id, [&](const ntv2_sim::Capabilities &c) {
		return c.sdi12G && output < c.videoOutputs;
	});
}

bool NTV2DeviceCanDo3GIn(NTV2DeviceID id, UWord input)
{
	return with_caps(
	    id, [&](const ntv2_sim::Capabilities &c) { return c.sdi3G && input < c.videoInputs; });
}

bool NTV2DeviceCanDo12GIn(NTV2DeviceID id, UWord input)
{
	return with_caps(
	    id, [&](const ntv2_sim::Capabilities &c) { return c.sdi12G && input < c.videoInputs; });
}
bool NTV2DeviceCanDoInputSource(NTV2DeviceID id, NTV2InputSource source)
{
	return with_caps(id, [&](const ntv2_sim::Capabilities &c) {
		return std::find(c.inputSources.begin(), c.inputSources.end(), source) !=
		       c.inputSources.end();
	});
}
bool NTV2DeviceCanDoOutputDestination(NTV2DeviceID id, NTV2OutputDestination destination)
{
	return with_caps(id, [&](const ntv2_sim::Capabilities &c) {
		return std::find(c.outputDestinations.begin(), c.outputDestinations.end(),
				 destination) != c.outputDestinations.end();
	});
}
bool NTV2DeviceCanDoHDVideo(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.hdVideo; });
}
bool NTV2DeviceCanDo4KVideo(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.fourKVideo; });
}
bool NTV2DeviceCanDo12gRouting(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.routing12G; });
}
bool NTV2DeviceCanDo12GSDI(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.sdi12G; });
}
bool NTV2DeviceCanDoBidirectionalSDI(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.bidirectionalSDI; });
}
UWord NTV2DeviceGetHDMIVersion(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.hdmiVersion; });
}
bool NTV2DeviceCanDoHDMIAudio(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.hdmiAudio; });
}
bool NTV2DeviceCanDoHDMIAudioRegisters(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.hdmiAudioRegisters; });
}
bool NTV2DeviceCanDoSDIMonitorOutput(NTV2DeviceID id)
{
	return with_caps(id, [](const ntv2_sim::Capabilities &c) { return c.sdiMonitor; });
}
bool NTV2DeviceCanDoVideoFormat(NTV2DeviceID id, NTV2VideoFormat format)
{
	// A format without a known standard is refused before the device is consulted, so an empty
	// format list means every known format and not every value.
	if (GetNTV2StandardFromVideoFormat(format) == NTV2_STANDARD_INVALID)
		return false;
	return with_caps(id, [&](const ntv2_sim::Capabilities &c) {
		return c.formats.empty() ||
		       std::find(c.formats.begin(), c.formats.end(), format) != c.formats.end();
	});
}
bool NTV2DeviceCanDoFrameBufferFormat(NTV2DeviceID id, NTV2FrameBufferFormat format)
{
	return with_caps(id, [&](const ntv2_sim::Capabilities &c) {
		return std::find(c.pixelFormats.begin(), c.pixelFormats.end(), format) !=
		       c.pixelFormats.end();
	});
}
ULWord NTV2DeviceGetNumberFrameBuffers(NTV2DeviceID id, NTV2FrameGeometry geometry,
				       NTV2FrameBufferFormat)
{
	return with_caps(id, [&](const ntv2_sim::Capabilities &c) {
		// A count listed for the geometry takes precedence over the device's general count. The
		// pixel format does not matter here.
		auto it = c.frameBuffersBy.find(geometry);
		return it == c.frameBuffersBy.end() ? c.frameBuffers : it->second;
	});
}

INTERRUPT_ENUMS NTV2ChannelToOutputInterrupt(NTV2Channel channel)
{
	// Relies on the output interrupts being numbered consecutively in channel order. An invalid
	// channel maps to the count of interrupt types, which GetInterruptCount() rejects.
	return valid(channel) ? (INTERRUPT_ENUMS)((uint32_t)eOutput1 + (uint32_t)channel)
			      : eNumInterruptTypes;
}

std::string NTV2DeviceIDToString(NTV2DeviceID id, bool forRetailDisplay)
{
	std::string s = with_caps(id, [&](const ntv2_sim::Capabilities &c) {
		return forRetailDisplay ? c.retailModel : c.model;
	});
	// An unknown device gives an empty string from with_caps(), and so does a device whose name
	// was left empty.
	return s.empty() ? "Unknown" : s;
}

// SDI and HDMI inputs are each numbered from the first channel, so SDI 2 and HDMI 2 both give the
// second channel. A source outside the listed ranges gives NTV2_CHANNEL_INVALID.
NTV2Channel NTV2InputSourceToChannel(NTV2InputSource source)
{
	if (source >= NTV2_INPUTSOURCE_SDI1 && source <= NTV2_INPUTSOURCE_SDI8)
		return (NTV2Channel)(source - NTV2_INPUTSOURCE_SDI1);
	if (source >= NTV2_INPUTSOURCE_HDMI1 && source <= NTV2_INPUTSOURCE_HDMI4)
		return (NTV2Channel)(source - NTV2_INPUTSOURCE_HDMI1);
	if (source == NTV2_INPUTSOURCE_ANALOG1)
		return NTV2_CHANNEL1;
	return NTV2_CHANNEL_INVALID;
}

NTV2AudioSource NTV2InputSourceToAudioSource(NTV2InputSource source)
{
	if (source >= NTV2_INPUTSOURCE_HDMI1 && source <= NTV2_INPUTSOURCE_HDMI4)
		return NTV2_AUDIO_HDMI;
	if (source == NTV2_INPUTSOURCE_ANALOG1)
		return NTV2_AUDIO_ANALOG;
	return NTV2_AUDIO_EMBEDDED;
}

NTV2EmbeddedAudioInput NTV2InputSourceToEmbeddedAudioInput(NTV2InputSource source)
{
	const NTV2Channel ch = NTV2InputSourceToChannel(source);
	// A source without a channel falls back to embedded input 0, so the result is usable as a
	// register field.
	return ch == NTV2_CHANNEL_INVALID ? 0 : (NTV2EmbeddedAudioInput)ch;
}

NTV2Channel NTV2OutputDestinationToChannel(NTV2OutputDestination destination)
{
	if (destination >= NTV2_OUTPUTDESTINATION_SDI1 &&
	    destination <= NTV2_OUTPUTDESTINATION_SDI8)
		return (NTV2Channel)(destination - NTV2_OUTPUTDESTINATION_SDI1);
	if (destination == NTV2_OUTPUTDESTINATION_HDMI ||
	    destination == NTV2_OUTPUTDESTINATION_ANALOG)
		return NTV2_CHANNEL1;
	return NTV2_CHANNEL_INVALID;
}

std::string NTV2ChannelToString(NTV2Channel channel)
{
	if (!valid(channel))
		return "NTV2_CHANNEL_INVALID";
	return "NTV2_CHANNEL" + std::to_string((unsigned)channel + 1);
}

std::string NTV2OutputDestinationToString(NTV2OutputDestination destination, bool forRetail)
{
	if (destination >= NTV2_OUTPUTDESTINATION_SDI1 &&
	    destination <= NTV2_OUTPUTDESTINATION_SDI8) {
		// The printed number is the enum value less one, so value 2 prints as 1; the text depends
		// on how the enum is numbered.
		const std::string n = std::to_string((unsigned)destination - 1);
		return forRetail ? "SDI " + n : "NTV2_OUTPUTDESTINATION_SDI" + n;
	}
	switch (destination) {
	case NTV2_OUTPUTDESTINATION_ANALOG:
		return forRetail ? "Analog" : "NTV2_OUTPUTDESTINATION_ANALOG";
	case NTV2_OUTPUTDESTINATION_HDMI:
		return forRetail ? "HDMI" : "NTV2_OUTPUTDESTINATION_HDMI";
	default:
		return forRetail ? "" : "NTV2_OUTPUTDESTINATION_INVALID";
	}
}

std::string NTV2AudioSystemToString(NTV2AudioSystem system, bool compact)
{
	if (system > NTV2_AUDIOSYSTEM_8)
		return compact ? "" : "NTV2_AUDIOSYSTEM_INVALID";
	const std::string n = std::to_string((unsigned)system + 1);
	return compact ? "AudioSys" + n : "NTV2_AUDIOSYSTEM_" + n;
}

// Behaves in one of three ways. Under a gated manual clock a card thread blocks until advance()
// reaches its end time. Under a manual clock otherwise, the call itself moves the clock and
// returns at once. With the real clock it sleeps.
void AJATime::Sleep(int32_t milliseconds)
{
	{
		std::unique_lock lock(sim().mutex);
		Sim &s = sim();
		if (s.manual && s.gate && cardThread) {
			// Going back to sleep ends the thread's turn, so it leaves the awake count before it
			// joins the sleepers. The notification below lets advance() and wait_sleeping() check
			// again.
			if (counted) {
				s.awake--;
				counted = false;
			}
			const uint64_t end = s.manualNs + (uint64_t)milliseconds * 1000000;
			auto it = s.sleepers.insert(end);
			s.moved.notify_all();
			// Turning the gate or the manual clock off also frees the sleeper, and 10 real seconds
			// is the limit.
			s.moved.wait_for(lock, std::chrono::seconds(10),
					 [&] { return !s.gate || !s.manual || s.manualNs >= end; });
			// Erases by iterator, because erasing by value would also remove other threads
			// sleeping until the same time. Leaving the sleepers and joining the awake count
			// happen under one lock, so advance() cannot see a moment with neither.
			s.sleepers.erase(it);
			s.awake++;
			counted = true;
			return;
		}
		if (s.manual) {
			s.manualNs += (uint64_t)milliseconds * 1000000;
			s.moved.notify_all();
			return;
		}
	}
	// Reached only after the block above has released the mutex; sleeping with it held would stop
	// the other simulated calls.
	std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t AJATime::GetSystemNanoseconds()
{
	std::lock_guard lock(sim().mutex);
	return clock_ns(sim());
}

/* Inputs, frame memory, audio rings and threads. */

namespace
{

// Where the capture ring starts in the offsets given to DMAReadAudio(). ReadAudioLastIn() counts
// from the ring's start instead, so callers add this value.
constexpr ULWord kAudioReadOffset = 0x400000;
constexpr ULWord kAudioWrap = 0x100000;
// Capture uses a fixed layout of 8 channels of 4 bytes, whatever the channel count register says.
constexpr ULWord kAudioFrameBytes = 32;

/* The wire a channel's input interrupts follow: its SDI input, else its HDMI
 * input. Caller holds the mutex. */
const ntv2_sim::Wire *channel_wire(const SimCard *c, NTV2Channel ch)
{
	for (NTV2InputSource s : {(NTV2InputSource)(NTV2_INPUTSOURCE_SDI1 + (uint32_t)ch),
				  (NTV2InputSource)(NTV2_INPUTSOURCE_HDMI1 + (uint32_t)ch)}) {
		auto it = c->wires.find(s);
		if (it != c->wires.end())
			return &it->second;
	}
	return nullptr;
}

/* Nanoseconds between interrupts: fields of an interlaced format, frames
 * otherwise; 29.97 frames when the wire carries nothing known. */
uint64_t interrupt_period(const ntv2_sim::Wire *w, bool frameStart)
{
	uint32_t num = 0, den = 1;
	NTV2VideoFormat f = w ? w->format : NTV2_FORMAT_UNKNOWN;
	GetFramesPerSecond(GetNTV2FrameRateFromVideoFormat(f), num, den);
	if (num == 0) {
		num = 30000;
		den = 1001;
	}
	uint64_t period = 1000000000ULL * den / num;
	const NTV2Standard st = GetNTV2StandardFromVideoFormat(f);
	// A caller asking for a frame start keeps the full frame period; others get one interrupt per
	// field. Interlaced video at 29.97 frames per second gives 33,366,666 ns or 16,683,333 ns.
	if (!frameStart && st != NTV2_STANDARD_INVALID && !NTV2_IS_PROGRESSIVE_STANDARD(st))
		period /= 2;
	return period;
}

/* One interrupt of `ch`; at a frame start the card finishes the input frame. */
bool wait_interrupt(int handle, NTV2Channel ch, bool frameStart)
{
	if (!valid(ch))
		return false;
	std::unique_lock lock(sim().mutex);
	SimCard *c = live(handle);
	if (!c)
		return false;
	const uint64_t period = interrupt_period(channel_wire(c, ch), frameStart);
	// The next multiple of the period, counted from clock zero, so callers with the same period
	// wake on the same edges. With a period of 16,683,333 ns and the clock at 20,000,000 the
	// target is 33,366,666. A call made exactly on an edge waits for the next one.
	const uint64_t target = (clock_ns(sim()) / period + 1) * period;
	// The limit is in real time even under a manual clock, so a waiter whose clock nobody moves
	// gets false after 50 ms.
	const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
	if (sim().manual) {
		if (!sim().moved.wait_until(lock, giveUp, [&] {
			    return !sim().manual || sim().manualNs >= target || !live(handle);
		    }))
			return false;
	} else {
		// The mutex is released for the real sleep so that other calls can proceed.
		lock.unlock();
		std::this_thread::sleep_until(std::min(
		    giveUp,
		    std::chrono::steady_clock::time_point(std::chrono::nanoseconds(target))));
		lock.lock();
	}
	// The lock was released during the wait, so the card may be gone and the old pointer stale;
	// the wire is looked up again for the same reason.
	c = live(handle);
	if (!c)
		return false;
	const ntv2_sim::Wire *w = channel_wire(c, ch);
	if (w && !w->picture.empty()) {
		// An output may be showing the frame about to be replaced, so its past frame starts are
		// recorded with the old picture first.
		settle_outputs(c);
		// Input pictures reach frame memory only here, when somebody waits for an interrupt, and
		// they go to the frame the input register names at that moment. A fresh buffer leaves
		// earlier records intact.
		c->frames[c->regs[kRegCh1InputFrame + ch]] =
		    std::make_shared<const std::vector<uint8_t>>(w->picture);
	}
	return true;
}

/* Sample frames written into a capture ring since the card was added. */
uint64_t audio_frames_in(const SimCard *c)
{
	return (clock_ns(sim()) - c->audioStartNs) * 48000 / 1000000000ULL;
}

} // namespace

// State behind an AJAThread, created by state_of() on first need. The running thread holds a
// reference to it, so it must outlive that thread; the destructor joins before deleting it.
struct AJAThread::Impl {
	std::thread thread;
	AJAThread::Function function = nullptr;
	void *context = nullptr;
	std::string name;
	// Atomic because the thread clears it as its last step while other threads poll it through
	// Active().
	std::atomic<bool> active{false};
};

bool CNTV2Card::WaitForInputVerticalInterrupt(NTV2Channel channel, UWord count)
{
	// Each interrupt has its own time limit, and the first failure ends the loop. A count of 0
	// returns true without looking at the card.
	for (UWord i = 0; i < count; i++)
		if (!wait_interrupt(handle_, channel, false))
			return false;
	return true;
}

bool CNTV2Card::WaitForInputFieldID(NTV2FieldID, NTV2Channel channel)
{
	return wait_interrupt(handle_, channel, true);
}

NTV2VideoFormat CNTV2Card::GetInputVideoFormat(NTV2InputSource source, bool levelB)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	if (!c)
		return NTV2_FORMAT_UNKNOWN;
	auto it = c->wires.find(source);
	if (it == c->wires.end())
		return NTV2_FORMAT_UNKNOWN;
	/* Level B reads as the B format of the same raster and rate. */
	if (levelB && it->second.levelB && it->second.format == NTV2_FORMAT_1080p_5994_A)
		return NTV2_FORMAT_1080p_5994_B;
	return it->second.format;
}

bool CNTV2Card::GetSDIInput3GbPresent(bool &present, NTV2Channel channel)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	// Set before the checks, so the caller reads false here even when the call fails.
	present = false;
	if (!c || !valid(channel))
		return false;
	auto it = c->wires.find((NTV2InputSource)(NTV2_INPUTSOURCE_SDI1 + (uint32_t)channel));
	present = it != c->wires.end() && it->second.levelB;
	return true;
}

bool CNTV2Card::ReadSDIInVPID(NTV2Channel channel, ULWord &vpidA, ULWord &vpidB)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	if (!c || !valid(channel))
		return false;
	auto it = c->wires.find((NTV2InputSource)(NTV2_INPUTSOURCE_SDI1 + (uint32_t)channel));
	if (it == c->wires.end() || !it->second.vpid)
		return false;
	vpidA = it->second.vpid->first;
	vpidB = it->second.vpid->second;
	return true;
}

bool CNTV2Card::GetHDMIInputColor(NTV2LHIHDMIColorSpace &color, NTV2Channel channel)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	if (!c || !valid(channel))
		return false;
	auto it = c->wires.find((NTV2InputSource)(NTV2_INPUTSOURCE_HDMI1 + (uint32_t)channel));
	// With nothing connected the colour reads as YCbCr and the call still succeeds.
	color = it == c->wires.end() ? NTV2_LHIHDMIColorSpaceYCbCr : it->second.hdmiColor;
	return true;
}

bool CNTV2Card::DMAReadFrame(ULWord frame, ULWord *buffer, ULWord bytes)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	if (!c || !buffer)
		return false;
	auto *out = reinterpret_cast<uint8_t *>(buffer);
	// Clearing first means a frame without contents, or the part beyond a shorter one, reads as
	// zeros and not as the caller's old data.
	memset(out, 0, bytes);
	auto it = c->frames.find(frame);
	if (it != c->frames.end())
		memcpy(out, it->second->data(), std::min<size_t>(bytes, it->second->size()));
	return true;
}

bool CNTV2Card::DMAWriteFrame(ULWord frame, const ULWord *buffer, ULWord bytes)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	if (!c || !buffer || c->failTransfers)
		return false;
	// Must come before the buffer is touched: it gives past frame starts their own reference to
	// the old bytes, and the use count test below then sees that reference and avoids overwriting
	// them.
	settle_outputs(c);
	const auto *in = reinterpret_cast<const uint8_t *>(buffer);
	auto &held = c->frames[frame];
	/* In place unless a record of what was shown still holds the bytes. */
	if (held && held.use_count() == 1 && held->size() == bytes)
		memcpy(const_cast<uint8_t *>(held->data()), in, bytes);
	else
		held = std::make_shared<const std::vector<uint8_t>>(in, in + bytes);
	c->frameWrites++;
	return true;
}

bool CNTV2Card::SetRegisterWriteMode(NTV2RegisterWriteMode mode, NTV2Channel channel)
{
	return valid(channel) && WriteRegister(kRegCh1Control + channel, mode, 0x300000, 20);
}

bool CNTV2Card::WaitForOutputVerticalInterrupt(NTV2Channel channel, UWord count)
{
	if (!valid(channel))
		return false;
	// The lock lives inside the loop body, so it is free again between interrupts and before the
	// final IsOpen(), which locks too.
	for (UWord i = 0; i < count; i++) {
		std::unique_lock lock(sim().mutex);
		SimCard *c = live(handle_);
		if (!c)
			return false;
		const SimCard::OutputClock &o = c->out[channel];
		const uint64_t next = output_count(c, channel, clock_ns(sim())) + 1;
		// Computed from the epoch, so the target falls on the same edge where output_count() steps
		// up. With base 100 and next 103, it is three periods after the epoch.
		const uint64_t target = o.epochNs + (next - o.base) * o.period;
		const auto giveUp =
		    std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
		if (sim().manual) {
			if (!sim().moved.wait_until(lock, giveUp, [&] {
				    return !sim().manual || sim().manualNs >= target ||
					   !live(handle_);
			    }))
				return false;
		} else {
			lock.unlock();
			std::this_thread::sleep_until(
			    std::min(giveUp, std::chrono::steady_clock::time_point(
						 std::chrono::nanoseconds(target))));
		}
	}
	return IsOpen();
}

bool CNTV2Card::GetInterruptCount(INTERRUPT_ENUMS interrupt, ULWord &count)
{
	if (interrupt > eOutput8)
		return false;
	// The interrupt's number is used as the channel index, so the output interrupts must be
	// numbered as the channels are.
	const auto ch = (NTV2Channel)interrupt;
	std::unique_lock lock(sim().mutex);
	SimCard *c = live(handle_);
	// Simulates a driver call that hangs. The caller announces itself for wait_stalled(), then
	// blocks until the stall ends, the card goes or 10 real seconds pass.
	if (c && c->stalled) {
		c->stalledCallers++;
		sim().moved.notify_all();
		sim().moved.wait_for(lock, std::chrono::seconds(10), [&] {
			SimCard *now = live(handle_);
			return !now || !now->stalled;
		});
		// Uses any() because an unplugged card still needs its count lowered, while after a reset
		// there is no card left to update.
		if (SimCard *any_card = any(handle_))
			any_card->stalledCallers--;
	}
	c = live(handle_);
	if (!c)
		return false;
	settle_output(c, ch);
	// The 64-bit count is cut to 32 bits, so callers should compare counts by unsigned difference.
	count = (ULWord)output_count(c, ch, clock_ns(sim()));
	return true;
}

bool CNTV2Card::GetOutputFieldID(NTV2Channel channel, NTV2FieldID &field)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	if (!c || !valid(channel))
		return false;
	const uint64_t n = output_count(c, channel, clock_ns(sim()));
	// Odd counts are the second field of an interlaced frame, in line with settle_output(), where
	// even counts start a frame. Progressive channels report field 0.
	field = c->out[channel].interlaced && n % 2 ? NTV2_FIELD1 : NTV2_FIELD0;
	return true;
}

bool CNTV2Card::DMAWriteAudio(NTV2AudioSystem system, const ULWord *buffer, ULWord offset,
			      ULWord bytes)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	// The sum is made in 64 bits so it cannot wrap past the check. A write may end at the ring's
	// end but not cross it; callers split one that would.
	if (!c || !buffer || c->failTransfers || !valid_system(system) ||
	    (uint64_t)offset + bytes > kOutputAudioWrap)
		return false;
	// Bytes already played must be recorded before this write can replace them. The call also
	// makes sure the ring is allocated.
	settle_audio(c, system);
	SimCard::AudioRing &r = c->audioOut[system];
	memcpy(r.ring.data() + offset, buffer, bytes);
	r.written += bytes;
	return true;
}

bool CNTV2Card::ReadAudioLastOut(ULWord &lastOut, NTV2AudioSystem system)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	if (!c || !valid_system(system))
		return false;
	settle_audio(c, system);
	const SimCard::AudioRing &r = c->audioOut[system];
	// The play position inside the ring, which reads 0 while the system is held in reset.
	lastOut = r.running ? (ULWord)(r.consumed % kOutputAudioWrap) : 0;
	return true;
}

bool CNTV2Card::StartAudioOutput(NTV2AudioSystem system, bool)
{
	return SetAudioOutputReset(system, false);
}

bool CNTV2Card::StopAudioOutput(NTV2AudioSystem system)
{
	return SetAudioOutputReset(system, true);
}

bool CNTV2Card::GetAudioReadOffset(ULWord &offset, NTV2AudioSystem system)
{
	offset = kAudioReadOffset;
	return system <= NTV2_AUDIOSYSTEM_8 && IsOpen();
}

bool CNTV2Card::GetAudioWrapAddress(ULWord &wrap, NTV2AudioSystem system)
{
	wrap = kAudioWrap;
	return system <= NTV2_AUDIOSYSTEM_8 && IsOpen();
}

bool CNTV2Card::ReadAudioLastIn(ULWord &lastIn, NTV2AudioSystem system)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	if (!c || system > NTV2_AUDIOSYSTEM_8)
		return false;
	// Offset of the last byte captured, counted from the ring's start. After 10 ms there are 480
	// sample frames, or 15,360 bytes, and the result is 15,359.
	lastIn = (ULWord)((audio_frames_in(c) * kAudioFrameBytes) % kAudioWrap) - 1;
	return true;
}

bool CNTV2Card::DMAReadAudio(NTV2AudioSystem system, ULWord *buffer, ULWord offset, ULWord bytes)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
	// The check against kAudioReadOffset comes first, so the subtraction after it cannot wrap.
	// Offset and size must be whole samples, and the range must not cross the ring's end.
	if (!c || !buffer || system > NTV2_AUDIOSYSTEM_8 || offset < kAudioReadOffset ||
	    offset - kAudioReadOffset + (uint64_t)bytes > kAudioWrap || offset % 4 || bytes % 4)
		return false;
	/* The source select names the input: embedded SDI n or HDMI 1. */
	const ULWord select = c->regs[kRegAud1SourceSelect + system];
	// Undoes the packing done by SetAudioSystemInputSource().
	const ULWord source = (select >> 24) & 0xF, embedded = (select >> 28) & 7;
	NTV2InputSource input = NTV2_INPUTSOURCE_INVALID;
	if (source == NTV2_AUDIO_EMBEDDED)
		input = (NTV2InputSource)(NTV2_INPUTSOURCE_SDI1 + embedded);
	else if (source == NTV2_AUDIO_HDMI)
		input = NTV2_INPUTSOURCE_HDMI1;
	auto it = c->wires.find(input);
	// Without a wire the tone channel is -1, which matches no channel, so the samples are silence.
	const int toneChannel = it == c->wires.end() ? -1 : it->second.toneChannel;
	const double hz = it == c->wires.end() ? 0 : it->second.toneHz;

	/* Each ring slot holds the newest sample frame written into it. */
	const uint64_t written = audio_frames_in(c);
	// The ring has 32,768 slots, one per sample frame.
	const uint64_t slots = kAudioWrap / kAudioFrameBytes;
	auto *out = reinterpret_cast<int32_t *>(buffer);
	for (ULWord i = 0; i < bytes / 4; i++) {
		const uint64_t at = offset - kAudioReadOffset + (uint64_t)i * 4;
		const uint64_t slot = at / kAudioFrameBytes;
		const int channel = (int)(at % kAudioFrameBytes) / 4;
		int32_t v = 0;
		// A slot that capture has not reached yet reads as silence, and so do the channels other
		// than the tone's.
		if (written > slot && channel == toneChannel) {
			// Adds as many full turns of the ring as fit below the write position. With 40,000
			// frames written, slot 100 holds frame 32,868 from the second turn, while slot 10,000
			// still holds frame 10,000. The sample comes from the frame number, so repeated reads
			// agree.
			const uint64_t n = slot + (written - 1 - slot) / slots * slots;
			v = ntv2_sim::tone_sample(hz, n);
		}
		out[i] = v;
	}
	return true;
}

bool NTV2TestPatternGen::DrawTestPattern(NTV2TestPatternSelect pattern, ULWord width, ULWord height,
					 NTV2FrameBufferFormat pixelFormat,
					 std::vector<uint8_t> &buffer)
{
	// The descriptor serves only to learn how many bytes a row takes in this pixel format; the row
	// is then scaled from its raster width to the requested width.
	const NTV2FormatDescriptor d(NTV2_FORMAT_720p_5994, pixelFormat);
	if (pattern != NTV2_TestPatt_Black || width == 0 || height == 0 || !d.IsValid())
		return false;
	const size_t row = (size_t)d.GetBytesPerRow() * width / d.GetRasterWidth();
	// Sizes the buffer and zeroes it. Pixel formats other than the one handled below keep the
	// zeros as their picture.
	buffer.assign(row * height, 0);
	/* Black in 8-bit 4:2:2 is Cb 128, Y 16, Cr 128, Y 16. */
	if (pixelFormat == NTV2_FBF_8BIT_YCBCR)
		for (size_t i = 0; i + 1 < buffer.size(); i += 2) {
			buffer[i] = 0x80;
			buffer[i + 1] = 0x10;
		}
	return true;
}

AJAThread::~AJAThread()
{
	// The thread uses the state behind `impl_`, so it must have ended before that is deleted.
	Stop();
	delete impl_;
}

// Creates the state on first use and stores it through the reference. Creation takes no lock, so
// the first calls on one AJAThread must not race.
static AJAThread::Impl &state_of(AJAThread::Impl *&impl)
{
	if (!impl)
		impl = new AJAThread::Impl;
	return *impl;
}

bool AJAThread::Attach(Function function, void *context)
{
	AJAThread::Impl &s = state_of(impl_);
	// Function and context cannot be changed under a running thread.
	if (s.active)
		return false;
	s.function = function;
	s.context = context;
	return true;
}

bool AJAThread::SetPriority(AJAThreadPriority)
{
	/* The simulated cards need no raised priority; real-time scheduling
	 * would need rights a test run does not have. */
	state_of(impl_);
	return true;
}

bool AJAThread::SetThreadName(const char *name)
{
	state_of(impl_).name = name ? name : "";
	return true;
}

bool AJAThread::Start()
{
	AJAThread::Impl &s = state_of(impl_);
	if (s.active || !s.function)
		return false;
	// A finished thread stays joinable, and assigning to a joinable std::thread terminates the
	// program, so the old one is joined first.
	if (s.thread.joinable())
		s.thread.join();
	// Set before the launch, so Active() is already true when Start() returns and a second Start()
	// is refused even if the new thread has not run yet.
	s.active = true;
	s.thread = std::thread([this, &s] {
		if (!s.name.empty())
			pthread_setname_np(pthread_self(), s.name.substr(0, 15).c_str());
		// Must precede the function, so that its first Sleep() already obeys the gate.
		cardThread = true;
		s.function(this, s.context);
		{
			std::lock_guard lock(sim().mutex);
			// A thread that ends after a gated sleep is still counted as awake. Without this step
			// advance() would wait out its full time limit for it.
			if (counted) {
				sim().awake--;
				counted = false;
				sim().moved.notify_all();
			}
		}
		s.active = false;
	});
	return true;
}

// Waits for the function to return but does not ask it to, and the timeout is ignored. The caller
// must already have told the function to finish, or this blocks.
bool AJAThread::Stop(uint32_t)
{
	if (!impl_)
		return true;
	AJAThread::Impl &s = state_of(impl_);
	// A thread cannot join itself, so a call from inside the function returns without waiting and
	// leaves the join to a later Stop() or Start().
	if (s.thread.joinable() && s.thread.get_id() != std::this_thread::get_id())
		s.thread.join();
	return true;
}

bool AJAThread::Active() const
{
	return impl_ && impl_->active;
}
