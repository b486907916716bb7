/*
 * Keeps the process's table of NTV2 cards and arbitrates who may use which channel on them. A scan
 * probes the cards present, derives a stable id and stores an entry once its card has been put
 * into a known idle state. Sources and outputs look an entry up by id, then claim a selection,
 * which becomes a set of channels recorded as bits under the owner's name. Claiming a channel also
 * turns on its interrupt and event subscription, and freeing it turns them off. RemoveAll gives
 * the cards back with the same application code and process id that OpenCard acquired them with.
 */
#include "ntv-card-manager.hpp"

#include <util/base.h>

#include <unistd.h>

namespace ntv
{

namespace
{

// NTV2_CHANNEL1 gives 1 and NTV2_CHANNEL4 gives 8. An out-of-range channel gives 0, which avoids
// an oversized shift and matches no owner's mask.
uint32_t bit_of(NTV2Channel channel)
{
	return channel < NTV2_MAX_NUM_CHANNELS ? 1u << channel : 0;
}

} // namespace

CardEntry::CardEntry(uint32_t cardIndex, const std::string &cardID)
    : cardIndex_(cardIndex), cardID_(cardID), card_(new CNTV2Card((UWord)cardIndex, ""))
{
	// A null card_ is the mark of a failed open that the other methods test, so a closed card
	// object must not stay here.
	if (!card_->IsOpen())
		card_.reset();
}

CardEntry::~CardEntry()
{
	if (card_)
		card_->Close();
}

// Runs from ScanCards under the registry lock, so the sleep below holds up other registry calls.
// It must not take the entry lock.
bool CardEntry::OpenCard()
{
	if (!card_) {
		blog(LOG_ERROR, "Invalid card instance %s!", cardID_.c_str());
		return false;
	}
	const NTV2DeviceID id = card_->GetDeviceID();

	// Starts at a value other than standard, so a read that leaves it untouched still takes the
	// branch below.
	NTV2EveryFrameTaskMode tasks = NTV2_DISABLE_TASKS;
	card_->GetEveryFrameServices(tasks);
	if (tasks != NTV2_STANDARD_TASKS) {
		card_->SetEveryFrameServices(NTV2_STANDARD_TASKS);
		// Gives the card 100 ms in standard mode before the switch to OEM tasks. It is skipped
		// when the card was in standard mode already.
		AJATime::Sleep(100);
	}
	card_->SetEveryFrameServices(NTV2_OEM_TASKS);
	card_->AcquireStreamForApplication(kApplicationCode, (int32_t)getpid());

	card_->SetSuspendHostAudio(true);
	card_->ClearRouting();
	if (NTV2DeviceCanDoMultiFormat(id))
		card_->SetMultiFormatMode(true);
	// Output timing follows the card's own clock, so no external reference signal is needed.
	card_->SetReference(NTV2_REFERENCE_FREERUN, true);

	for (UWord a = 0; a < AudioSystemCount(id); a++)
		card_->SetAudioLoopBack(NTV2_AUDIO_LOOPBACK_OFF, (NTV2AudioSystem)a);

	for (UWord i = 0; i < NTV2DeviceGetNumVideoInputs(id); i++) {
		card_->SetInputFrame((NTV2Channel)i, 255);
		if (NTV2DeviceCanDo3GLevelConversion(id))
			card_->SetSDIInLevelBtoLevelAConversion(i, false);
	}

	for (UWord i = 0; i < NTV2DeviceGetNumVideoOutputs(id); i++) {
		const NTV2Channel ch = (NTV2Channel)i;
		// SDI outputs start as 3G level A: 3G on, level B off, and the 6G and 12G modes off where
		// the card has them.
		if (NTV2DeviceCanDo3GOut(id, i)) {
			card_->SetSDIOut3GEnable(ch, true);
			card_->SetSDIOut3GbEnable(ch, false);
		}
		if (NTV2DeviceCanDo12GOut(id, i)) {
			card_->SetSDIOut6GEnable(ch, false);
			card_->SetSDIOut12GEnable(ch, false);
		}
		if (NTV2DeviceCanDo3GLevelConversion(id)) {
			card_->SetSDIOutLevelAtoLevelBConversion(i, false);
			card_->SetSDIOutRGBLevelAConversion(i, false);
		}
	}

	for (UWord i = 0; i < FrameStoreCount(id); i++) {
		const NTV2Channel ch = (NTV2Channel)i;
		// Stop a transfer that is still running before its frame store is reformatted.
		// IsCirculating also answers true when the state cannot be read, so the stop is issued
		// then too.
		if (IsCirculating(ch))
			card_->AutoCirculateStop(ch, true);
		// Leaves the frame stores in one known format and disabled.
		card_->SetVideoFormat(NTV2_FORMAT_1080p_5994_A, false, false, ch);
		card_->SetFrameBufferFormat(ch, NTV2_FBF_8BIT_YCBCR);
		card_->DisableChannel(ch);
	}

	blog(LOG_DEBUG, "NTV2 Card Initialized: %s", cardID_.c_str());
	return true;
}

uint32_t CardEntry::CardIndex() const
{
	return cardIndex_;
}

std::string CardEntry::CardID() const
{
	return cardID_;
}

// Builds "index - model (serial)", for instance "0 - model (serial)" for the first card, and drops
// the brackets when no serial can be read.
std::string CardEntry::DisplayName() const
{
	if (!card_)
		return "Unknown";
	std::string name = std::to_string(card_->GetIndexNumber()) + " - " + card_->GetModelName();
	const std::string serial = SerialText();
	if (!serial.empty())
		name += " (" + serial + ")";
	return name;
}

std::string CardEntry::SerialText() const
{
	std::string serial;
	if (card_)
		card_->GetSerialNumberString(serial);
	return serial;
}

NTV2DeviceID CardEntry::CardDeviceID() const
{
	return card_ ? card_->GetDeviceID() : DEVICE_ID_NOTFOUND;
}

// The caller holds mutex_. A channel its owner already has counts as free for that owner, so a
// repeated claim succeeds. The first holder found settles the answer, because ClaimChannel lets a
// channel have one owner at a time.
bool CardEntry::free_for_locked(NTV2Channel channel, const std::string &owner) const
{
	const uint32_t bit = bit_of(channel);
	for (const auto &o : owners_)
		if (o.second & bit)
			return o.first == owner;
	return true;
}

bool CardEntry::IsChannelFreeFor(NTV2Channel channel, const std::string &owner)
{
	std::lock_guard lock(mutex_);
	return free_for_locked(channel, owner);
}

void CardEntry::interrupts(NTV2Channel channel, NTV2Mode mode, bool on)
{
	// Ownership is still recorded for an entry without a card; there is just no hardware to
	// switch.
	if (!card_)
		return;
	CNTV2Card &c = *card_;
	if (mode == NTV2_MODE_CAPTURE) {
		on ? c.EnableInputInterrupt(channel) : c.DisableInputInterrupt(channel);
		on ? c.SubscribeInputVerticalEvent(channel)
		   : c.UnsubscribeInputVerticalEvent(channel);
	} else {
		on ? c.EnableOutputInterrupt(channel) : c.DisableOutputInterrupt(channel);
		on ? c.SubscribeOutputVerticalEvent(channel)
		   : c.UnsubscribeOutputVerticalEvent(channel);
	}
}

bool CardEntry::ClaimChannel(NTV2Channel channel, NTV2Mode mode, const std::string &owner)
{
	std::lock_guard lock(mutex_);
	if (!free_for_locked(channel, owner))
		return false;
	owners_[owner] |= bit_of(channel);
	interrupts(channel, mode, true);
	return true;
}

// Refuses to free a channel the owner does not hold, so one owner cannot switch off another's
// interrupts. The owner's entry stays in the map with a zero mask after its last channel goes.
bool CardEntry::FreeChannel(NTV2Channel channel, NTV2Mode mode, const std::string &owner)
{
	std::lock_guard lock(mutex_);
	auto it = owners_.find(owner);
	const uint32_t bit = bit_of(channel);
	if (it == owners_.end() || !(it->second & bit))
		return false;
	it->second &= ~bit;
	interrupts(channel, mode, false);
	return true;
}

// A check, not a reservation: the lock is taken anew for each channel, so the answer may be out of
// date by the time of the claim. ClaimInputSelection has the final say.
bool CardEntry::CanUseInputSelection(IOSelection io, NTV2DeviceID id, const std::string &owner)
{
	// On this model SDI 1 is reported usable whoever owns its channel.
	if (id == DEVICE_ID_KONA1 && io == SDI1)
		return true;
	const std::vector<NTV2Channel> channels = InputChannelsOf(io);
	if (channels.empty())
		return false;
	for (NTV2Channel ch : channels)
		if (!IsChannelFreeFor(ch, owner))
			return false;
	return true;
}

// The IO4K models match both tests, so there "HDMI OUT" and "SDI 5" both resolve to NTV2_CHANNEL4
// and two different owners cannot hold them together. Claim, free and check go through here so
// that they agree on the channel.
std::vector<NTV2Channel> CardEntry::output_channels(IOSelection io, NTV2DeviceID id) const
{
	if ((IsHDMIChannel4Card(id) && io == HDMIMonitorOut) || (IsIO4KPair(id) && io == SDI5))
		return {NTV2_CHANNEL4};
	return OutputChannelsOf(io);
}

bool CardEntry::CanUseOutputSelection(IOSelection io, NTV2DeviceID id, const std::string &owner)
{
	if (id == DEVICE_ID_KONA1 && io == SDI1)
		return true;
	const std::vector<NTV2Channel> channels = output_channels(io, id);
	if (channels.empty())
		return false;
	for (NTV2Channel ch : channels)
		if (!IsChannelFreeFor(ch, owner))
			return false;
	return true;
}

// Must be called without mutex_, which ClaimChannel and FreeChannel lock themselves. A refusal
// does not end the loop, so the log shows the outcome for each channel. With "SDI 1-4" and channel
// 3 taken by another owner, channels 1, 2 and 4 are claimed, then released, and the result is
// false.
bool CardEntry::claim_all(const std::vector<NTV2Channel> &channels, NTV2Mode mode,
			  const std::string &owner, const char *who)
{
	std::vector<NTV2Channel> claimed;
	for (NTV2Channel ch : channels) {
		const std::string name = NTV2ChannelToString(ch);
		if (ClaimChannel(ch, mode, owner)) {
			claimed.push_back(ch);
			blog(LOG_DEBUG, "%s %s acquired channel %s", who, owner.c_str(),
			     name.c_str());
		} else {
			blog(LOG_DEBUG, "%s %s could not acquire channel %s", who, owner.c_str(),
			     name.c_str());
		}
	}
	if (claimed.size() == channels.size())
		return true;
	for (NTV2Channel ch : claimed)
		FreeChannel(ch, mode, owner);
	return false;
}

size_t CardEntry::free_all(const std::vector<NTV2Channel> &channels, NTV2Mode mode,
			   const std::string &owner)
{
	size_t released = 0;
	for (NTV2Channel ch : channels) {
		if (FreeChannel(ch, mode, owner)) {
			released++;
			blog(LOG_DEBUG, "Released Channel %s", NTV2ChannelToString(ch).c_str());
		}
	}
	return released;
}

bool CardEntry::ClaimInputSelection(IOSelection io, NTV2DeviceID, const std::string &owner)
{
	return claim_all(InputChannelsOf(io), NTV2_MODE_CAPTURE, owner, "Source");
}

// True when the owner held the whole selection. If it held one channel of "SDI 1 & 2", that one is
// released, and 1 against 2 gives false.
bool CardEntry::FreeInputSelection(IOSelection io, NTV2DeviceID, const std::string &owner)
{
	return free_all(InputChannelsOf(io), NTV2_MODE_CAPTURE, owner) == InputSourcesOf(io).size();
}

bool CardEntry::ClaimOutputSelection(IOSelection io, NTV2DeviceID id, const std::string &owner)
{
	const std::vector<NTV2Channel> channels = output_channels(io, id);
	return claim_all(channels, NTV2_MODE_DISPLAY, owner, "Output") &&
	       channels.size() == OutputDestinationsOf(io).size();
}

// The id must be the one used for the claim, since it can change which channel the selection
// stands for.
bool CardEntry::FreeOutputSelection(IOSelection io, NTV2DeviceID id, const std::string &owner)
{
	return free_all(output_channels(io, id), NTV2_MODE_DISPLAY, owner) ==
	       OutputDestinationsOf(io).size();
}

// Later frees have to use the new name. An owner whose channels were all freed still has an entry,
// so it can be renamed as well.
bool CardEntry::RenameOwner(const std::string &oldName, const std::string &newName)
{
	std::lock_guard lock(mutex_);
	auto it = owners_.find(oldName);
	if (it == owners_.end())
		return false;
	owners_.emplace(newName, it->second);
	owners_.erase(oldName);
	return true;
}

bool CardEntry::IsCirculating(NTV2Channel channel)
{
	if (!card_)
		return false;
	AUTOCIRCULATE_STATUS status;
	// An unreadable state counts as busy, the cautious answer for a caller about to reuse the
	// channel.
	if (!card_->AutoCirculateGetStatus(channel, status))
		return true;
	switch (status.acState) {
	case NTV2_AUTOCIRCULATE_INIT:
	case NTV2_AUTOCIRCULATE_STARTING:
	case NTV2_AUTOCIRCULATE_PAUSED:
	case NTV2_AUTOCIRCULATE_RUNNING:
		return true;
	default:
		return false;
	}
}

// The static is built on first use, and C++ makes that safe when several threads arrive at once.
CardManager &CardManager::Instance()
{
	static CardManager manager;
	return manager;
}

std::string CardManager::CardIdOf(const CNTV2Card &card)
{
	std::string serial;
	if (card.GetSerialNumberString(serial))
		return NTV2DeviceIDToString(card.GetDeviceID(), false) + "_" + serial;
	return card.GetDisplayName();
}

// Can be called again at any time: an entry whose index is unchanged is kept along with its
// owners. A card that moved gets a fresh entry with no owners. A card that fails OpenCard is not
// stored, so the next scan tries it again.
void CardManager::ScanCards()
{
	std::lock_guard lock(mutex_);
	CNTV2DeviceScanner scanner(true);
	for (const NTV2DeviceInfo &info : scanner.GetDeviceInfoList()) {
		CNTV2Card probe((UWord)info.deviceIndex, "");
		const std::string id = CardIdOf(probe);
		auto it = entries_.find(id);
		if (it != entries_.end()) {
			if (it->second->CardIndex() == info.deviceIndex)
				continue;
			// Dropped before the new entry opens; the old card object closes here unless someone
			// else still holds the entry.
			entries_.erase(it);
		}
		auto entry = std::make_shared<CardEntry>(info.deviceIndex, id);
		if (entry->OpenCard())
			entries_.emplace(id, entry);
	}
}

// The returned shared pointer keeps the entry and its open card alive even after the registry
// drops them.
CardEntryPtr CardManager::FindCardEntry(const std::string &cardID)
{
	std::lock_guard lock(mutex_);
	for (const auto &e : entries_)
		if (e.second->CardID() == cardID)
			return e.second;
	return nullptr;
}

void CardManager::Entries(const std::function<void(const CardEntryPtr &)> &visit)
{
	std::lock_guard lock(mutex_);
	for (const auto &e : entries_)
		visit(e.second);
}

size_t CardManager::EntryCount()
{
	std::lock_guard lock(mutex_);
	return entries_.size();
}

void CardManager::RemoveAll()
{
	std::lock_guard lock(mutex_);
	for (const auto &e : entries_) {
		CNTV2Card *card = e.second->Card();
		if (!card)
			continue;
		// Undoes OpenCard's host audio suspension and OEM task mode before the stream is released.
		card->SetSuspendHostAudio(false);
		card->SetEveryFrameServices(NTV2_STANDARD_TASKS);
		if (NTV2DeviceGetNumHDMIVideoOutputs(card->GetDeviceID()) > 0)
			card->SetHDMIOutAudioSource2Channel(NTV2_AudioChannel1_2,
							    NTV2_AUDIOSYSTEM_1);
		card->ReleaseStreamForApplication(kApplicationCode, (int32_t)getpid());
	}
	// Drops the registry's references; a card closes when the last holder of its entry lets go.
	entries_.clear();
}

} // namespace ntv
