#pragma once

/* The process-wide card registry: one entry per card, keyed by a card id
 * that survives a change of slot, and each entry's record of which source or
 * output owns which card channel.
 *
 * Locks: the registry mutex guards the map; an entry's mutex guards its
 * owners. The two are never held together: the registry only calls entry
 * operations that take no entry lock. Card calls are made under the entry
 * lock (the card library has locks of its own below it). */

#include "ntv-common.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ntv
{

class CardEntry
{
      public:
	/* Opens the card at `cardIndex`; the entry has no card when that fails. */
	CardEntry(uint32_t cardIndex, const std::string &cardID);
	virtual ~CardEntry();
	CardEntry(const CardEntry &) = delete;
	CardEntry &operator=(const CardEntry &) = delete;

	/* Prepares the card for this process; false leaves it out of the registry. */
	virtual bool OpenCard();
	virtual uint32_t CardIndex() const;
	virtual std::string CardID() const;
	virtual std::string DisplayName() const;
	virtual std::string SerialText() const;
	virtual NTV2DeviceID CardDeviceID() const;

	/* Any thread; each takes the entry lock. */
	virtual bool IsChannelFreeFor(NTV2Channel channel, const std::string &owner);
	virtual bool ClaimChannel(NTV2Channel channel, NTV2Mode mode, const std::string &owner);
	virtual bool FreeChannel(NTV2Channel channel, NTV2Mode mode, const std::string &owner);
	virtual bool CanUseInputSelection(IOSelection io, NTV2DeviceID id,
					  const std::string &owner);
	virtual bool CanUseOutputSelection(IOSelection io, NTV2DeviceID id,
					   const std::string &owner);
	/* Claims all of the selection's channels or, rolled back, none. */
	virtual bool ClaimInputSelection(IOSelection io, NTV2DeviceID id, const std::string &owner);
	virtual bool FreeInputSelection(IOSelection io, NTV2DeviceID id, const std::string &owner);
	virtual bool ClaimOutputSelection(IOSelection io, NTV2DeviceID id,
					  const std::string &owner);
	virtual bool FreeOutputSelection(IOSelection io, NTV2DeviceID id, const std::string &owner);
	virtual bool RenameOwner(const std::string &oldName, const std::string &newName);
	virtual bool IsCirculating(NTV2Channel channel);

	/* The entry keeps ownership; valid while the caller holds the entry. */
	CNTV2Card *Card() const { return card_.get(); }

      private:
	/* The channel's interrupt and its subscription for `mode`. */
	void interrupts(NTV2Channel channel, NTV2Mode mode, bool on);
	bool free_for_locked(NTV2Channel channel, const std::string &owner) const;
	/* The channels an output selection is owned through on this card. */
	std::vector<NTV2Channel> output_channels(IOSelection io, NTV2DeviceID id) const;
	bool claim_all(const std::vector<NTV2Channel> &channels, NTV2Mode mode,
		       const std::string &owner, const char *who);
	size_t free_all(const std::vector<NTV2Channel> &channels, NTV2Mode mode,
			const std::string &owner);

	uint32_t cardIndex_;
	std::string cardID_;
	std::unique_ptr<CNTV2Card> card_;
	/* Guards owners_. */
	std::mutex mutex_;
	/* Owner name -> mask; bit n is NTV2_CHANNEL1 + n. */
	std::map<std::string, uint32_t> owners_;
};

using CardEntryPtr = std::shared_ptr<CardEntry>;

class CardManager
{
      public:
	static CardManager &Instance();

	/* Adds entries for cards not yet known and renews those whose index
	 * changed; entries of cards that went stay. */
	void ScanCards();
	CardEntryPtr FindCardEntry(const std::string &cardID);
	/* Calls `visit` for each entry in id order, under the registry lock: it
	 * must not call back into the registry. */
	void Entries(const std::function<void(const CardEntryPtr &)> &visit);
	size_t EntryCount();
	/* Hands every card back to the system and empties the registry. */
	void RemoveAll();

	/* The card id of an open card: model and serial, or its display name
	 * when the serial cannot be read. */
	static std::string CardIdOf(const CNTV2Card &card);

      private:
	CardManager() = default;
	/* Guards entries_. */
	std::mutex mutex_;
	std::map<std::string, CardEntryPtr> entries_;
};

/* "VEK " as the card's application code. */
constexpr ULWord kApplicationCode = 0x56454B20;

} // namespace ntv
