/* The card registry the module builds and hands out: which cards it keeps,
 * what it writes to them, and who owns which channel. */

#include "ntv_test.hpp"

#include "../support/elf_needed.hpp"

#include <ntv-driver.hpp>
#include <test-switches.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

using namespace ntv_test;

namespace
{

// Adds nothing to NtvCore but a suite name and a base for NtvLibrary. Each test adds its cards
// first and then calls load(), as the module looks for cards while it loads.
class NtvRegistry : public NtvCore
{
};

// Returns every value written to one register of a card, oldest first. sim::reg gives just the
// current value, so steps that overwrite each other can only be told apart here. Times are
// appended in step with the values, so the caller should pass an empty vector.
std::vector<ULWord> writes_to(int handle, ULWord reg, std::vector<uint64_t> *times = nullptr)
{
	std::vector<ULWord> out;
	for (const sim::Write &w : sim::writes(handle)) {
		if (w.reg != reg)
			continue;
		out.push_back(w.value);
		if (times)
			times->push_back(w.ns);
	}
	return out;
}

} // namespace

TEST_F(NtvRegistry, WithoutCardsTheModuleIsNotKept)
{
	LogLines log;
	load();
	EXPECT_EQ(1u, log.count(LOG_WARNING, "No NTV devices found, skipping loading NTV plugin"));
	EXPECT_FALSE(kept);
	EXPECT_EQ(raised, 0);
}

/* Cards present, but no card library where the module looks ("": the
 * variable unset, so the vendor's, absent here), or one without the calls. */
struct LibraryCase {
	// Becomes the suffix of the test name, so it has to be unique and made of letters and digits.
	const char *name;
	const char *file;
	int level;
	const char *line;
};

class NtvLibrary : public NtvRegistry, public ::testing::WithParamInterface<LibraryCase>
{
};

TEST_P(NtvLibrary, WithoutAWholeTableTheModuleIsNotKept)
{
	const LibraryCase &c = GetParam();
	// With a card present, the failure can only come from the library and not from an empty
	// machine.
	sim::add_card(card(DEVICE_ID_KONA4, "kona4", "A100"));
	// The driver path is a process-wide switch. It is saved here and put back right after load(),
	// before any check, so that later tests find the simulator again.
	const std::string simulator = test_card_driver("ntv");
	test_set_card_driver("ntv", *c.file ? c.file : nullptr);
	LogLines log;
	load();
	test_set_card_driver("ntv", simulator.c_str());
	EXPECT_EQ(1u, log.count(c.level, c.line)) << c.line;
	// The library's own line is followed by the same warning as on a machine without cards, since
	// a module that cannot reach its library finds none.
	EXPECT_EQ(1u, log.count(LOG_WARNING, "No NTV devices found, skipping loading NTV plugin"));
	EXPECT_FALSE(kept);
	EXPECT_EQ(raised, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Absent, NtvLibrary,
    ::testing::Values(LibraryCase{"Vendor", "", LOG_INFO, "ntv: No card library 'libajantv2.so'"},
		      LibraryCase{"NotACardLibrary", "libz.so.1", LOG_WARNING,
				  "ntv: The card library 'libz.so.1' lacks "
				  "'_Z18GetFramesPerSecond13NTV2FrameRateRjS0_'"}),
    [](const auto &info) { return std::string(info.param.name); });

/* The shipped module must reach a card through the vendor's library, so the
 * simulator is never one of its link-time needs. */
TEST(NtvModuleFile, DoesNotNeedTheSimulator)
{
	const auto needed = elf_needed(std::string(VEK_TEST_RUNDIR) + "/vek-plugins/ntv.so");
	// Also proves that the list was really read: on an empty one the loop below would pass without
	// checking anything.
	EXPECT_NE(std::find(needed.begin(), needed.end(), "libvek.so"), needed.end());
	for (const std::string &n : needed)
		EXPECT_EQ(n.find("ntv2-sim"), std::string::npos) << n;
}

TEST_F(NtvRegistry, CardIdsNamesAndRescans)
{
	// The handle is kept for removing this card later, which shifts the indexes of the other two.
	const int a = sim::add_card(card(DEVICE_ID_KONA4, "kona4", "A100"));
	sim::add_card(card(DEVICE_ID_KONA4, "kona4", "B200"));
	sim::add_card(card(DEVICE_ID_KONA1, "kona1", std::nullopt));
	load();
	ASSERT_TRUE(kept);
	// Raised once for the module, not once for each of the three cards.
	ASSERT_EQ(raised, 1);
	ASSERT_NE(manager, nullptr);

	/* Two cards of one model differ by serial; an unreadable serial gives
	 * the card's display name, and its text is shown as the card read it. */
	std::vector<std::pair<std::string, std::string>> listed;
	// Entries are visited in order of card id, so the kona1 comes first although it was added
	// last.
	manager->Entries([&](const ntv::CardEntryPtr &e) {
		listed.emplace_back(e->CardID(), e->DisplayName());
	});
	const std::vector<std::pair<std::string, std::string>> expected = {
	    {"kona1 retail - 2", "2 - kona1 retail (INVALID?)"},
	    {"kona4_A100", "0 - kona4 retail (A100)"},
	    {"kona4_B200", "1 - kona4 retail (B200)"},
	};
	EXPECT_EQ(listed, expected);
	// The lookup wants the whole id; a prefix shared by two cards finds neither.
	EXPECT_EQ(manager->FindCardEntry("kona4_A"), nullptr);

	/* A rescan keeps entries and their owners. */
	ntv::CardEntryPtr second = manager->FindCardEntry("kona4_B200");
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->CardIndex(), 1u);
	ASSERT_TRUE(second->ClaimInputSelection(SDI1, DEVICE_ID_KONA4, "src"));
	manager->ScanCards();
	// The comparison is of pointers: the rescan must keep the very same entry object, or users
	// holding it would lose sight of later claims.
	EXPECT_EQ(manager->FindCardEntry("kona4_B200"), second);
	EXPECT_FALSE(second->IsChannelFreeFor(NTV2_CHANNEL1, "other"));

	/* Unplugging the first card moves the others down: a fresh entry
	 * without owners for the second, a new id for the one keyed by its
	 * display name; the gone card's entry stays. */
	sim::remove_card(a);
	manager->ScanCards();
	ntv::CardEntryPtr moved = manager->FindCardEntry("kona4_B200");
	ASSERT_NE(moved, nullptr);
	EXPECT_NE(moved, second);
	EXPECT_EQ(moved->CardIndex(), 0u);
	EXPECT_TRUE(moved->IsChannelFreeFor(NTV2_CHANNEL1, "other"));
	ntv::CardEntryPtr gone = manager->FindCardEntry("kona4_A100");
	ASSERT_NE(gone, nullptr);
	EXPECT_EQ(gone->Card()->GetModelName(), "(Not Found)");
	EXPECT_NE(manager->FindCardEntry("kona1 retail - 1"), nullptr);
	// Three entries were known before the removal. The new kona4_B200 replaces the old one under
	// its key, and "kona1 retail - 1" is added beside "kona1 retail - 2", which makes four with
	// the gone card's.
	EXPECT_EQ(manager->EntryCount(), 4u);
}

// One card to open: its state and abilities before loading, then what its registers must hold
// afterwards. The values are given by position in the table below, so the order of the fields
// matters.
struct OpenCase {
	const char *name;
	NTV2DeviceID id;
	// The mode the card is in before loading decides the writes: from standard tasks straight to
	// OEM tasks, from disabled or OEM tasks first to standard and then to OEM.
	NTV2EveryFrameTaskMode tasks;
	bool multiFormat, sdi3G, sdi12G, levelConversion;
	UWord audioSystems, frameStores, hdmiOutputs;
	/* Expected after loading. */
	std::vector<ULWord> taskWrites;
	// Counts from index 0: audio systems whose loop-back bit is cleared, and frame stores that are
	// set up. They are separate from the card's own counts because they can be smaller; KonaLhi
	// has 4 audio systems but clears 2.
	UWord loopbackOff, storesSet;
};

class NtvOpenCard : public NtvCore, public ::testing::WithParamInterface<OpenCase>
{
};

TEST_P(NtvOpenCard, RegistersAfterLoadAndUnload)
{
	const OpenCase &p = GetParam();
	sim::Card c = card(p.id, "sim", "S1");
	c.tasks = p.tasks;
	c.caps.multiFormat = p.multiFormat;
	c.caps.sdi3G = p.sdi3G;
	c.caps.sdi12G = p.sdi12G;
	c.caps.levelConversion = p.levelConversion;
	c.caps.audioSystems = p.audioSystems;
	c.caps.frameStores = p.frameStores;
	c.caps.hdmiOutputs = p.hdmiOutputs;
	c.caps.videoInputs = 2;
	c.caps.videoOutputs = 2;
	const int h = sim::add_card(c);

	/* What the card held before: routes, loop-back, 6G/12G and level bits,
	 * a circulating channel. */
	{
		// The bits are set beforehand so that clearing them can be seen; on fresh registers a
		// skipped write would look the same as a correct one. The block ends this handle before
		// the module opens the card.
		CNTV2Card pre(0);
		pre.Connect(NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1);
		for (ULWord a = 0; a < 4; a++)
			pre.WriteRegister(kRegAud1Control + a, 1u << 3);
		for (ULWord o = 0; o < 2; o++)
			pre.WriteRegister(kRegSDIOut1Control + o,
					  (1u << 16) | (1u << 22) | (1u << 23) | (1u << 25));
		// One bit for each of the two inputs, together 0x404, the value expected again below on a
		// card without level conversion.
		pre.WriteRegister(kRegSDIInput3GStatus, (1u << 2) | (1u << 10));
	}
	sim::set_circulating(h, NTV2_CHANNEL1, NTV2_AUTOCIRCULATE_RUNNING);
	// Taken last before loading, so that a write stamped with exactly this time proves that
	// nothing waited before it.
	const uint64_t t0 = sim::now_ns();

	load();
	ASSERT_EQ(raised, 1);

	std::vector<uint64_t> times;
	EXPECT_EQ(writes_to(h, kVRegEveryFrameTaskFilter, &times), p.taskWrites);
	// Two writes mean the detour over standard tasks, and the second must come 100 ms after the
	// first. With a single write there is nothing to wait for.
	if (times.size() == 2)
		EXPECT_EQ(times[1] - times[0], 100000000u) << "the wait after standard tasks";
	else
		EXPECT_EQ(times.at(0), t0);
	EXPECT_EQ(sim::reg(h, kVRegApplicationCode), 0x56454B20u);
	// The module runs inside the test process, so the id it registers is this one.
	EXPECT_EQ(sim::reg(h, kVRegApplicationPID), (ULWord)getpid());
	EXPECT_EQ(sim::reg(h, kVRegSuspendSystemAudio), 1u);
	EXPECT_TRUE(sim::crosspoints(h).empty());
	EXPECT_EQ(bit(sim::reg(h, kRegGlobalControl2), 16), p.multiFormat);
	EXPECT_EQ(sim::reg(h, kRegGlobalControl) & 0xF, (ULWord)NTV2_REFERENCE_FREERUN);
	// Systems from loopbackOff on keep the bit set earlier. For KonaLhi 0 and 1 are cleared while
	// 2 and 3 still have it.
	for (ULWord a = 0; a < 4; a++)
		EXPECT_EQ(bit(sim::reg(h, kRegAud1Control + a), 3), a >= p.loopbackOff)
		    << "audio system " << a;
	// Only the two inputs the card reports are written; the other two registers stay 0.
	for (ULWord i = 0; i < 4; i++)
		EXPECT_EQ(sim::reg(h, kRegCh1InputFrame + i), i < 2 ? 255u : 0u) << "input " << i;
	EXPECT_EQ(sim::reg(h, kRegSDIInput3GStatus), p.levelConversion ? 0u : 0x404u);
	for (ULWord o = 0; o < 2; o++) {
		const ULWord out = sim::reg(h, kRegSDIOut1Control + o);
		// With 3G, bit 24 is set and bit 25 cleared. Without it neither is touched, so bit 25
		// keeps its earlier value. Bits 16, 22 and 23 likewise survive on cards that lack the
		// matching ability.
		EXPECT_EQ(bit(out, 24), p.sdi3G) << "3G, output " << o;
		EXPECT_EQ(bit(out, 25), !p.sdi3G) << "3Gb, output " << o;
		EXPECT_EQ(bit(out, 16), !p.sdi12G) << "6G, output " << o;
		EXPECT_FALSE(bit(out, 17)) << "12G, output " << o;
		EXPECT_EQ(bit(out, 22), !p.levelConversion) << "RGB level A, output " << o;
		EXPECT_EQ(bit(out, 23), !p.levelConversion) << "level A to B, output " << o;
	}
	for (ULWord s = 0; s < 4; s++) {
		// CorvidHbr reports 4 frame stores but expects only the first to be set up, which is why
		// storesSet is used and not the card's count.
		const bool set = s < p.storesSet;
		EXPECT_EQ(sim::reg(h, kRegCh1VideoFormat + s), set ? 24u : 0u) << "store " << s;
		EXPECT_EQ(sim::reg(h, kRegCh1PixelFormat + s),
			  set ? (ULWord)NTV2_FBF_8BIT_YCBCR : 0u);
		EXPECT_EQ(bit(sim::reg(h, kRegCh1Control + s), 7), set) << "disabled, store " << s;
	}
	EXPECT_EQ(sim::circulating(h, NTV2_CHANNEL1), NTV2_AUTOCIRCULATE_DISABLED);
	// This register is left alone while loading, so the write checked after shutdown can only come
	// from the unload.
	EXPECT_TRUE(writes_to(h, kRegAudioOutputSourceMap).empty());

	shutdown();
	EXPECT_EQ(sim::reg(h, kVRegSuspendSystemAudio), 0u);
	// Unloading leaves the card in standard tasks in each case, even where it was found in another
	// mode.
	EXPECT_EQ(sim::reg(h, kVRegEveryFrameTaskFilter), (ULWord)NTV2_STANDARD_TASKS);
	EXPECT_EQ(sim::reg(h, kVRegApplicationCode), 0u);
	EXPECT_EQ(sim::reg(h, kVRegApplicationPID), 0u);
	// Exactly one write of 0 on a card with an HDMI output, none on the others. The value alone
	// would not show this, as an untouched register also reads 0.
	EXPECT_EQ(writes_to(h, kRegAudioOutputSourceMap),
		  p.hdmiOutputs ? std::vector<ULWord>{0} : std::vector<ULWord>{});
	EXPECT_EQ(sim::open_count(h), 0) << "every card handle closed";
}

INSTANTIATE_TEST_SUITE_P(Cards, NtvOpenCard,
			 ::testing::Values(OpenCase{"Standard",
						    DEVICE_ID_KONA4,
						    NTV2_STANDARD_TASKS,
						    true,
						    true,
						    true,
						    true,
						    4,
						    2,
						    1,
						    {NTV2_OEM_TASKS},
						    4,
						    2},
					   OpenCase{"Disabled",
						    DEVICE_ID_KONA4,
						    NTV2_DISABLE_TASKS,
						    false,
						    false,
						    false,
						    false,
						    4,
						    2,
						    0,
						    {NTV2_STANDARD_TASKS, NTV2_OEM_TASKS},
						    4,
						    2},
					   OpenCase{"KonaLhi",
						    DEVICE_ID_KONALHI,
						    NTV2_OEM_TASKS,
						    false,
						    true,
						    false,
						    false,
						    4,
						    2,
						    0,
						    {NTV2_STANDARD_TASKS, NTV2_OEM_TASKS},
						    2,
						    2},
					   OpenCase{"CorvidHbr",
						    DEVICE_ID_CORVIDHBR,
						    NTV2_STANDARD_TASKS,
						    false,
						    false,
						    true,
						    true,
						    1,
						    4,
						    0,
						    {NTV2_OEM_TASKS},
						    1,
						    1}),
			 [](const auto &info) { return std::string(info.param.name); });

namespace
{

/* Three cards of the models with ownership rules of their own. */
class NtvOwners : public NtvCore
{
      protected:
	void SetUp() override
	{
		// The base fixture has to be set up first, and the cards added before load(), or the
		// module would find none and not be kept.
		NtvCore::SetUp();
		kona4 = sim::add_card(card(DEVICE_ID_KONA4, "kona4", "1"));
		sim::add_card(card(DEVICE_ID_IO4K, "io4k", "2"));
		sim::add_card(card(DEVICE_ID_KONA1, "kona1", "3"));
		load();
		ASSERT_NE(manager, nullptr);
	}
	// Returns a value, so it cannot use ASSERT, which works only in void functions. A missing id
	// is reported here, and the callers assert again before they use the pointer.
	ntv::CardEntryPtr entry(const std::string &id)
	{
		ntv::CardEntryPtr e = manager->FindCardEntry(id);
		EXPECT_NE(e, nullptr) << id;
		return e;
	}
	int kona4 = 0;
};

// Each value stands for one call on a card entry, made by the switch in ClaimsAndReleasesInOrder.
enum class Op { CanIn, CanOut, ClaimIn, ClaimOut, FreeIn, FreeOut, FreeFor, FreeChannel, Rename };

struct Step {
	const char *card;
	Op op;
	uint32_t what; /* selection or channel */
	const char *owner;
	bool expected;
	// Read by Rename alone, where owner is the old name.
	const char *newName = nullptr;
};

} // namespace

// The steps build on each other's ownership, so their order is part of the test. A failed step
// does not stop the run, and the first one reported is the one to look at.
TEST_F(NtvOwners, ClaimsAndReleasesInOrder)
{
	// After the first rename src1 holds channels 1 and 2 but not 3, which src2 had and which is
	// now free. Being usable is not the same as being claimable: on kona1_3, "b" may use SDI1
	// while "a" holds it, yet its claim fails.
	const Step steps[] = {
	    {"kona4_1", Op::ClaimIn, SDI1_2, "src1", true},
	    {"kona4_1", Op::CanIn, SDI2, "src2", false},
	    {"kona4_1", Op::CanIn, SDI2, "src1", true},
	    {"kona4_1", Op::ClaimIn, SDI3, "src2", true},
	    /* Channel 3 is taken: 1, 2 and 4 are released again. */
	    {"kona4_1", Op::ClaimIn, SDI1__4, "src3", false},
	    {"kona4_1", Op::FreeFor, NTV2_CHANNEL4, "other", true},
	    {"kona4_1", Op::FreeFor, NTV2_CHANNEL1, "src3", false},
	    {"kona4_1", Op::FreeChannel, NTV2_CHANNEL3, "src1", false},
	    {"kona4_1", Op::FreeFor, NTV2_CHANNEL3, "src1", false},
	    /* Renamed onto an owner: that owner keeps its own channels only. */
	    {"kona4_1", Op::Rename, 0, "src2", true, "src1"},
	    {"kona4_1", Op::FreeFor, NTV2_CHANNEL3, "other", true},
	    {"kona4_1", Op::FreeFor, NTV2_CHANNEL2, "other", false},
	    {"kona4_1", Op::Rename, 0, "nobody", false, "x"},
	    {"kona4_1", Op::Rename, 0, "src1", true, "src9"},
	    {"kona4_1", Op::FreeIn, SDI1_2, "src1", false},
	    {"kona4_1", Op::FreeIn, SDI1_2, "src9", true},
	    {"kona4_1", Op::FreeFor, NTV2_CHANNEL1, "other", true},
	    {"kona4_1", Op::ClaimOut, SDI1, "out1", true},
	    {"kona4_1", Op::FreeOut, SDI1_2, "out1", false},
	    {"kona4_1", Op::CanOut, HDMIMonitorIn, "out1", false},
	    /* "HDMI OUT" and "SDI 5" of this model go by channel 4 alone. */
	    {"io4k_2", Op::ClaimOut, SDI4, "out1", true},
	    {"io4k_2", Op::CanOut, HDMIMonitorOut, "out2", false},
	    {"io4k_2", Op::CanOut, HDMIMonitorOut, "out1", true},
	    {"io4k_2", Op::ClaimOut, SDI5, "out2", false},
	    {"io4k_2", Op::CanOut, SDI5, "out2", false},
	    {"io4k_2", Op::FreeOut, SDI4, "out1", true},
	    {"io4k_2", Op::ClaimOut, HDMIMonitorOut, "out2", true},
	    {"io4k_2", Op::FreeFor, NTV2_CHANNEL4, "out1", false},
	    {"io4k_2", Op::FreeOut, SDI5, "out2", true},
	    /* "SDI 1" of this model is always usable. */
	    {"kona1_3", Op::ClaimIn, SDI1, "a", true},
	    {"kona1_3", Op::CanIn, SDI1, "b", true},
	    {"kona1_3", Op::CanOut, SDI1, "b", true},
	    {"kona1_3", Op::ClaimIn, SDI1, "b", false},
	    {"kona1_3", Op::CanIn, HDMIMonitorOut, "b", false},
	    {"kona1_3", Op::ClaimIn, HDMIMonitorOut, "b", true},
	};
	for (size_t i = 0; i < std::size(steps); i++) {
		const Step &s = steps[i];
		ntv::CardEntryPtr e = entry(s.card);
		ASSERT_NE(e, nullptr);
		// The number is cast both ways, but each operation reads only the meaning that fits it.
		const IOSelection io = (IOSelection)s.what;
		const NTV2Channel ch = (NTV2Channel)s.what;
		// Taken from the entry, so that each step is judged by the ownership rules of its own
		// model.
		const NTV2DeviceID id = e->CardDeviceID();
		bool got = false;
		switch (s.op) {
		case Op::CanIn:
			got = e->CanUseInputSelection(io, id, s.owner);
			break;
		case Op::CanOut:
			got = e->CanUseOutputSelection(io, id, s.owner);
			break;
		case Op::ClaimIn:
			got = e->ClaimInputSelection(io, id, s.owner);
			break;
		case Op::ClaimOut:
			got = e->ClaimOutputSelection(io, id, s.owner);
			break;
		case Op::FreeIn:
			got = e->FreeInputSelection(io, id, s.owner);
			break;
		case Op::FreeOut:
			got = e->FreeOutputSelection(io, id, s.owner);
			break;
		case Op::FreeFor:
			got = e->IsChannelFreeFor(ch, s.owner);
			break;
		case Op::FreeChannel:
			got = e->FreeChannel(ch, NTV2_MODE_CAPTURE, s.owner);
			break;
		case Op::Rename:
			got = e->RenameOwner(s.owner, s.newName);
			break;
		}
		EXPECT_EQ(got, s.expected) << "step " << i;
	}
}

TEST_F(NtvOwners, ClaimsSubscribeToTheChannelsInterrupts)
{
	ntv::CardEntryPtr e = entry("kona4_1");
	ASSERT_NE(e, nullptr);
	const sim::Interrupts none{false, false, false, false};
	// A claim for input turns on the first two flags and one for output the last two, so the
	// direction can be read from the channel's state.
	const sim::Interrupts input{true, true, false, false};
	const sim::Interrupts output{false, false, true, true};

	ASSERT_TRUE(e->ClaimInputSelection(SDI1_2, DEVICE_ID_KONA4, "src"));
	ASSERT_TRUE(e->ClaimOutputSelection(SDI3, DEVICE_ID_KONA4, "out"));
	// SDI1_2 covers two channels and both must be subscribed. Channel 4 was claimed by nobody and
	// must stay without interrupts.
	EXPECT_EQ(sim::interrupts(kona4, NTV2_CHANNEL1), input);
	EXPECT_EQ(sim::interrupts(kona4, NTV2_CHANNEL2), input);
	EXPECT_EQ(sim::interrupts(kona4, NTV2_CHANNEL3), output);
	EXPECT_EQ(sim::interrupts(kona4, NTV2_CHANNEL4), none);

	// Releases name the same selection and owner as the claims; afterwards no subscription may be
	// left on the three channels.
	ASSERT_TRUE(e->FreeInputSelection(SDI1_2, DEVICE_ID_KONA4, "src"));
	ASSERT_TRUE(e->FreeOutputSelection(SDI3, DEVICE_ID_KONA4, "out"));
	for (NTV2Channel ch : {NTV2_CHANNEL1, NTV2_CHANNEL2, NTV2_CHANNEL3})
		EXPECT_EQ(sim::interrupts(kona4, ch), none) << ch;
}

TEST_F(NtvOwners, CirculatingStates)
{
	ntv::CardEntryPtr e = entry("kona4_1");
	ASSERT_NE(e, nullptr);
	// States 1, 2, 3 and 5 count as circulating, 0, 4 and 6 do not. The last row has state 0
	// again, but the query fails and the answer turns to true: a channel whose state cannot be
	// read is taken as busy.
	const struct {
		uint32_t state;
		bool fails, expected;
	} cases[] = {{0, false, false}, {1, false, true}, {2, false, true},  {3, false, true},
		     {4, false, false}, {5, false, true}, {6, false, false}, {0, true, true}};
	for (const auto &c : cases) {
		// Nobody claims channel 5 in this test, so the answer comes from the card's state and not
		// from ownership.
		sim::set_circulating(kona4, NTV2_CHANNEL5, (NTV2AutoCirculateState)c.state,
				     c.fails);
		EXPECT_EQ(e->IsCirculating(NTV2_CHANNEL5), c.expected)
		    << "state " << c.state << (c.fails ? ", query fails" : "");
	}
}
