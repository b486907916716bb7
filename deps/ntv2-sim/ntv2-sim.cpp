/* The simulated cards: in-memory registers, crosspoints and interrupt state
 * behind the card interface. One mutex guards every card. */

#include "ntv2-sim.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace
{

struct SimCard {
	int handle;
	ntv2_sim::Card spec;
	bool present = true;
	int opens = 0;
	std::map<ULWord, ULWord> regs;
	std::vector<ntv2_sim::Write> writes;
	std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID> xpt;
	ntv2_sim::Interrupts irq[NTV2_MAX_NUM_CHANNELS] = {};
	NTV2AutoCirculateState circulate[NTV2_MAX_NUM_CHANNELS] = {};
	bool circulateFails[NTV2_MAX_NUM_CHANNELS] = {};
};

struct Sim {
	std::mutex mutex;
	/* Every card ever added, by handle; present ones in index order. */
	std::map<int, std::shared_ptr<SimCard>> cards;
	std::vector<int> present;
	std::map<NTV2DeviceID, ntv2_sim::Capabilities> models;
	int next = 1;
	bool manual = false;
	uint64_t manualNs = 0;
};

Sim &sim()
{
	static Sim s;
	return s;
}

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
	auto it = sim().cards.find(handle);
	if (it == sim().cards.end() || !it->second->present)
		return nullptr;
	return it->second.get();
}

SimCard *any(int handle)
{
	auto it = sim().cards.find(handle);
	return it == sim().cards.end() ? nullptr : it->second.get();
}

void write_bits(SimCard *c, ULWord reg, ULWord value, ULWord mask, ULWord shift)
{
	ULWord &r = c->regs[reg];
	r = (r & ~mask) | ((value << shift) & mask);
	c->writes.push_back({reg, r, clock_ns(sim())});
}

template <typename F> bool with_card(int handle, F &&f)
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle);
	if (!c)
		return false;
	return f(c);
}

bool set_bit(int handle, ULWord reg, ULWord bit, bool on)
{
	return with_card(handle, [&](SimCard *c) {
		write_bits(c, reg, on ? 1u : 0u, 1u << bit, bit);
		return true;
	});
}

bool valid(NTV2Channel ch)
{
	return ch < NTV2_MAX_NUM_CHANNELS;
}

const ntv2_sim::Capabilities *caps(NTV2DeviceID id)
{
	auto it = sim().models.find(id);
	return it == sim().models.end() ? nullptr : &it->second;
}

template <typename F>
auto with_caps(NTV2DeviceID id, F &&f) -> decltype(f(ntv2_sim::Capabilities()))
{
	std::lock_guard lock(sim().mutex);
	const ntv2_sim::Capabilities *c = caps(id);
	return c ? f(*c) : decltype(f(*c))();
}

} // namespace

namespace ntv2_sim
{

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
}

int add_card(const Card &card)
{
	std::lock_guard lock(sim().mutex);
	auto c = std::make_shared<SimCard>();
	c->handle = sim().next++;
	c->spec = card;
	c->regs[kVRegEveryFrameTaskFilter] = card.tasks;
	sim().cards[c->handle] = c;
	sim().present.push_back(c->handle);
	sim().models[card.deviceID] = card.caps;
	return c->handle;
}

void remove_card(int handle)
{
	std::lock_guard lock(sim().mutex);
	if (SimCard *c = any(handle))
		c->present = false;
	auto &p = sim().present;
	p.erase(std::remove(p.begin(), p.end(), handle), p.end());
}

void use_manual_clock(bool manual)
{
	std::lock_guard lock(sim().mutex);
	sim().manualNs = clock_ns(sim());
	sim().manual = manual;
}

void advance(uint64_t ns)
{
	std::lock_guard lock(sim().mutex);
	sim().manualNs += ns;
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
	if (index < sim().present.size()) {
		handle_ = sim().present[index];
		any(handle_)->opens++;
	}
}

CNTV2Card::~CNTV2Card()
{
	Close();
}

bool CNTV2Card::IsOpen() const
{
	std::lock_guard lock(sim().mutex);
	return live(handle_) != nullptr;
}

bool CNTV2Card::Close()
{
	std::lock_guard lock(sim().mutex);
	if (handle_ < 0)
		return false;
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
	return GetModelName() + " - " + std::to_string(index_);
}

bool CNTV2Card::GetSerialNumberString(std::string &serial) const
{
	std::lock_guard lock(sim().mutex);
	SimCard *c = live(handle_);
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
	return valid(channel) && WriteRegister(kRegCh1OutputFrame + channel, frame);
}

bool CNTV2Card::SetSDIInLevelBtoLevelAConversion(UWord input, bool enable)
{
	if (input >= NTV2_MAX_NUM_CHANNELS)
		return false;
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
	return WriteRegister(kRegAudioOutputSourceMap, ((ULWord)system << 3) | pair, 0x3F0000, 16);
}

namespace
{
bool audio_field(CNTV2Card &card, NTV2AudioSystem system, ULWord base, ULWord value, ULWord mask,
		 ULWord shift)
{
	return system <= NTV2_AUDIOSYSTEM_8 && card.WriteRegister(base + system, value, mask, shift);
}
} // namespace

bool CNTV2Card::SetNumberAudioChannels(ULWord channels, NTV2AudioSystem system)
{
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
	return slot < 4 && WriteRegister(kRegAudioOutputSourceMap, system, 0xFu << (4 * slot),
					 4 * slot);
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
	return WriteRegister(kRegHDMIAudioMask1, mask1) && WriteRegister(kRegHDMIAudioMask2, mask2);
}

bool CNTV2Card::ApplySignalRoute(
	const std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID> &route, bool replace)
{
	if (replace && !ClearRouting())
		return false;
	bool ok = true;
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
	return valid(channel) && WriteRegister(kRegCh1VideoFormat + channel, format);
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
	return valid(channel) && set_bit(handle_, kRegCh1Control + channel, 7, false);
}

bool CNTV2Card::DisableChannel(NTV2Channel channel)
{
	return valid(channel) && set_bit(handle_, kRegCh1Control + channel, 7, true);
}

namespace
{
bool set_irq(int handle, NTV2Channel channel, bool ntv2_sim::Interrupts::*field, bool on)
{
	return valid(channel) && with_card(handle, [&](SimCard *c) {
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
std::string NTV2DeviceIDToString(NTV2DeviceID id, bool forRetailDisplay)
{
	std::string s = with_caps(id, [&](const ntv2_sim::Capabilities &c) {
		return forRetailDisplay ? c.retailModel : c.model;
	});
	return s.empty() ? "Unknown" : s;
}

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

void AJATime::Sleep(int32_t milliseconds)
{
	{
		std::lock_guard lock(sim().mutex);
		if (sim().manual) {
			sim().manualNs += (uint64_t)milliseconds * 1000000;
			return;
		}
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
