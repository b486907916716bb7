/* Module load against the driver's states, device records built from the
 * driver's interfaces, and the discovery object's look-ups. */

#include "sdix_test.hpp"

#include "../support/elf_needed.hpp"

#include <sdix.hpp>
#include <test-switches.hpp>

#include <algorithm>
#include <cstdlib>

using namespace sdix_test;

namespace
{

// One state of the driver at module load and its outcome. A null `failure` makes no call fail, and
// a null `line` leaves the log text unchecked.
struct LoadCase {
	const char *name;
	bool installed;
	const char *failure;
	bool apiInformation;
	bool loads;
	int level;
	const char *line;
};

class SdixLoad : public SdixCore, public ::testing::WithParamInterface<LoadCase>
{
};

// The simulated driver is prepared before `start()`, since the module talks to it while loading.
TEST_P(SdixLoad, LogsAndResult)
{
	const LoadCase &c = GetParam();
	if (c.failure)
		sim::fail(c.failure);
	sim::set_api_information(c.apiInformation);
	LogLines log;
	EXPECT_EQ(start(c.installed), c.loads);
	if (c.line) {
		EXPECT_TRUE(log.has(c.level, c.line)) << c.line;
	}
	// Both sides are truth values: the version lines must appear exactly once when the driver is
	// installed and gives its version, and otherwise not exactly once. NoDiscovery still expects
	// them, so they are logged even when the load fails later.
	EXPECT_EQ(log.count("Sdix API Compiled version 11.6") == 1,
		  c.installed && c.apiInformation);
	EXPECT_EQ(log.count("Sdix API Installed version 11.6.1") == 1,
		  c.installed && c.apiInformation);
	// The source kind has output flags only if it was registered, so a refused load must leave it
	// unknown to the core.
	EXPECT_EQ(vek_get_source_output_flags("sdix-input") != 0, c.loads);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, SdixLoad,
    ::testing::Values(
	LoadCase{"NoDriver", false, nullptr, true, false, LOG_WARNING,
		 "A Sdix iterator could not be created.  The Sdix drivers may not be installed"},
	LoadCase{"NoApiInformation", true, nullptr, false, true, 0, nullptr},
	LoadCase{"NoDiscovery", true, "CreateDiscovery", true, false, LOG_INFO,
		 "No blackmagic support"},
	LoadCase{"NotificationsRefused", true, "InstallDeviceNotifications", true, false, LOG_DEBUG,
		 "Failed to start search for Sdix devices"},
	LoadCase{"Installed", true, nullptr, true, true, 0, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

/* The driver table is bound from the file the driver variable names, else
 * from the vendor's library, which this machine does not have. */
struct DriverCase {
	const char *name;
	const char *file; // null: the simulator's own path; "": unset
	bool opens;
	int level;
	const char *line;
};

// Each row points the driver setting at another file and checks that the table is bound as a whole
// or not at all.
class SdixDriverTable : public SdixCore, public ::testing::WithParamInterface<DriverCase>
{
};

TEST_P(SdixDriverTable, OpensOnlyAWholeTable)
{
	const DriverCase &c = GetParam();
	// Closed first, so that the open below has to read the setting chosen by this row and not keep
	// an earlier binding.
	sdix_driver_close();
	// Read before the setting is changed, because the Simulator row puts this same path back.
	const std::string simulator = test_card_driver("sdix");
	if (!c.file)
		test_set_card_driver("sdix", simulator.c_str());
	else if (!*c.file)
		test_set_card_driver("sdix", nullptr);
	else
		test_set_card_driver("sdix", c.file);
	LogLines log;
	EXPECT_EQ(sdix_driver_open(), c.opens);
	EXPECT_EQ(sdix_driver() != nullptr, c.opens);
	// An iterator can only come from a bound table, so after a failed open this must give null and
	// not crash.
	IDeckLinkIterator *iterator = sdix_create_iterator();
	EXPECT_EQ(iterator != nullptr, c.opens);
	if (iterator)
		iterator->Release();
	if (c.line) {
		EXPECT_TRUE(log.has(c.level, c.line)) << c.line;
	}
	/* Open twice is still one open; close leaves nothing bound. */
	EXPECT_EQ(sdix_driver_open(), c.opens);
	sdix_driver_close();
	EXPECT_EQ(sdix_driver(), nullptr);
	EXPECT_EQ(sdix_create_iterator(), nullptr);
}

// A file that cannot be found is only worth an info line. One that opens but lacks the entry
// point, as libz does, gets a warning and is refused.
INSTANTIATE_TEST_SUITE_P(
    Library, SdixDriverTable,
    ::testing::Values(DriverCase{"Simulator", nullptr, true, 0, nullptr},
		      DriverCase{"VendorAbsent", "", false, LOG_INFO,
				 "sdix: No card driver 'libDeckLinkAPI.so'"},
		      DriverCase{"NotADriver", "libz.so.1", false, LOG_WARNING,
				 "sdix: The card driver 'libz.so.1' lacks 'SdixCreateInstance'"},
		      DriverCase{"Missing", "/nonexistent/libsdix.so", false, LOG_INFO,
				 "sdix: No card driver '/nonexistent/libsdix.so'"}),
    [](const auto &info) { return std::string(info.param.name); });

/* The shipped module must reach a card through the vendor's library, so the
 * simulator is never one of its link-time needs. */
TEST(SdixModuleFile, DoesNotNeedTheSimulator)
{
	const auto needed = elf_needed(std::string(VEK_TEST_RUNDIR) + "/vek-plugins/sdix.so");
	// Also guards the loop below, which would pass without checking anything if the list came back
	// empty.
	EXPECT_NE(std::find(needed.begin(), needed.end(), "libvek.so"), needed.end());
	for (const std::string &n : needed)
		EXPECT_EQ(n.find("sdix-sim"), std::string::npos) << n;
}

TEST_F(SdixCore, LoadedKindsCarryTheirFlags)
{
	ASSERT_TRUE(start());
	EXPECT_EQ(vek_get_source_output_flags("sdix-input"), 0x4087u);
	EXPECT_STREQ(vek_source_get_display_name("sdix-input"), "Sdix Device");
}

/* Device records built by hand from what the iterator lists. */
class SdixRecords : public SdixCore
{
      protected:
	// Starts the core without loading the module, so `start()` is not used and `started` has to be
	// set by hand.
	void SetUp() override
	{
		SdixCore::SetUp();
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-sdix-test", nullptr));
		started = true;
	}

	// Makes `desc` the only card, takes it from the iterator and builds a record on it. The caller
	// owns the returned record and must release it, even when `Init()` failed.
	SdixDevice *record(const sim::Device &desc, bool *ok = nullptr,
			   const char *failure = nullptr)
	{
		// Earlier cards must go first, because the first entry the iterator gives is taken to be
		// `desc`. This lets a test call `record()` several times.
		sim::reset();
		if (failure)
			sim::fail(failure);
		sim::add_device(desc);
		sim::sync();
		IDeckLinkIterator *it = sdix_create_iterator();
		EXPECT_NE(it, nullptr);
		IDeckLink *dl = nullptr;
		EXPECT_EQ(it->Next(&dl), S_OK);
		it->Release();
		auto *device = new SdixDevice(dl);
		// The test's own reference is dropped before `Init()` runs, so the record has to hold one
		// of its own from construction.
		dl->Release();
		const bool inited = device->Init();
		if (ok)
			*ok = inited;
		return device;
	}
};

struct InitCase {
	const char *name;
	sim::Device desc;
	std::vector<std::pair<int64_t, std::string>> inputModes;
	std::string hash;
	int32_t maxChannel;
};

// An empty optional stands for an attribute the driver does not answer, which differs from one
// answered with false or 0. The display name is the same for all, so a hash of "Studio Card" shows
// the fallback.
sim::Device init_device(std::optional<bool> detect, std::optional<int64_t> pid,
			std::optional<int64_t> tid, const wchar_t *model,
			std::optional<int64_t> channels)
{
	sim::Device d;
	d.model = model;
	d.display = L"Studio Card";
	d.formatDetection = detect;
	d.persistentId = pid;
	d.topologicalId = tid;
	d.maxChannels = channels;
	d.inputModes = {small_mode(L"Mode A"), small_mode(L"Mode B", bmdModeHD1080p30)};
	return d;
}

class SdixInit : public SdixRecords, public ::testing::WithParamInterface<InitCase>
{
};

TEST_P(SdixInit, BuildsTheRecord)
{
	const InitCase &c = GetParam();
	bool ok = false;
	SdixDevice *device = record(c.desc, &ok);
	ASSERT_TRUE(ok);
	std::vector<std::pair<int64_t, std::string>> modes;
	for (SdixDeviceMode *m : device->GetInputModes())
		modes.emplace_back(m->GetId(), m->GetName());
	EXPECT_EQ(modes, c.inputModes);
	// Looks up each listed mode by id, -1 for Auto included, so the list and the look-up must
	// agree.
	for (auto &[id, name] : c.inputModes)
		EXPECT_EQ(device->FindInputMode(id)->GetName(), name);
	EXPECT_EQ(device->GetHash(), c.hash);
	EXPECT_EQ(device->GetDisplayName(), "Studio Card");
	EXPECT_EQ(device->GetMaxChannel(), c.maxChannel);
	device->Release();
}

// Ids count from 1 in the order the driver lists its modes. Auto has id -1 and stands first, so it
// does not shift the others.
const std::vector<std::pair<int64_t, std::string>> kDriverModes = {{1, "Mode A"}, {2, "Mode B"}};
const std::vector<std::pair<int64_t, std::string>> kAutoFirst = {
    {-1, "Auto"}, {1, "Mode A"}, {2, "Mode B"}};

// The hash is the persistent id, or failing that the topological id, joined to the model by an
// underscore; with neither it is the display name. The channel count is taken as reported except
// in two rows: the Thunderbolt model reports 2 and gets 8, and a failed read gives 2.
INSTANTIATE_TEST_SUITE_P(
    Table, SdixInit,
    ::testing::Values(
	InitCase{"Detection", init_device(true, 5, {}, L"X", 8), kAutoFirst, "5_X", 8},
	InitCase{"NoDetectionAttribute", init_device({}, 5, {}, L"X", 8), kDriverModes, "5_X", 8},
	InitCase{"DetectionOff", init_device(false, 5, {}, L"X", 16), kDriverModes, "5_X", 16},
	InitCase{"TopologicalId", init_device(true, {}, 77, L"Quad", 8), kAutoFirst, "77_Quad", 8},
	InitCase{"NoIds", init_device(true, {}, {}, L"Quad", 8), kAutoFirst, "Studio Card", 8},
	InitCase{"ThunderboltModel", init_device(true, 1, {}, L"Intensity Shuttle Thunderbolt", 2),
		 kAutoFirst, "1_Intensity Shuttle Thunderbolt", 8},
	InitCase{"ChannelReadFails", init_device(true, 1, {}, L"X", {}), kAutoFirst, "1_X", 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SdixRecords, ConnectionsKeyingAndWithoutAttributes)
{
	sim::Device d = card(L"Keyed", 3);
	d.videoIn = bmdVideoConnectionHDMI | bmdVideoConnectionComponent;
	d.audioIn = bmdAudioConnectionAESEBU;
	d.externalKeying = true;
	SdixDevice *device = record(d);
	EXPECT_EQ(device->GetVideoInputConnections(), d.videoIn);
	EXPECT_EQ(device->GetAudioInputConnections(), d.audioIn);
	EXPECT_TRUE(device->GetSupportsExternalKeyer());
	EXPECT_FALSE(device->GetSupportsInternalKeyer());
	ASSERT_EQ(device->GetOutputModes().size(), 1u);
	EXPECT_EQ(device->GetOutputModes()[0]->GetId(), 1);
	/* An unknown id yields none and adds nothing. */
	EXPECT_EQ(device->FindOutputMode(2), nullptr);
	EXPECT_EQ(device->FindOutputMode(2), nullptr);
	EXPECT_EQ(device->GetOutputModes().size(), 1u);
	device->Release();

	// Without the attribute interface the record still builds, with -1 for connections and 0
	// channels. The persistent id 3 can no longer be read, so the hash falls back to the display
	// name.
	d.attributes = false;
	device = record(d);
	EXPECT_EQ(device->GetVideoInputConnections(), -1);
	EXPECT_EQ(device->GetMaxChannel(), 0);
	EXPECT_EQ(device->GetHash(), "Keyed");
	device->Release();

	// The display name is the one read here whose failure makes `Init()` fail.
	bool ok = true;
	device = record(d, &ok, "GetDisplayName");
	EXPECT_FALSE(ok);
	device->Release();
}

// Auto has no driver mode behind it, so it answers with an unknown mode, width 0 and no matching
// frame rate.
TEST_F(SdixRecords, ModesAnswerFromTheDriverMode)
{
	sim::Device d = card(L"Modes", 1);
	d.formatDetection = true;
	SdixDevice *device = record(d);
	SdixDeviceMode *autoMode = device->FindInputMode(-1);
	SdixDeviceMode *mode = device->FindInputMode(1);
	ASSERT_NE(autoMode, nullptr);
	ASSERT_NE(mode, nullptr);
	EXPECT_EQ(autoMode->GetDisplayMode(), bmdModeUnknown);
	EXPECT_EQ(autoMode->GetWidth(), 0);
	EXPECT_FALSE(autoMode->IsEqualFrameRate(60000, 1001));
	EXPECT_EQ(mode->GetDisplayMode(), bmdModeHD1080p5994);
	EXPECT_EQ(mode->GetDisplayModeFlags(), bmdDisplayModeColorspaceRec709);
	EXPECT_TRUE(mode->IsEqualFrameRate(60000, 1001));
	EXPECT_FALSE(mode->IsEqualFrameRate(60, 1));
	// The mode matched a few lines above and no longer does, which shows that the rate is asked of
	// the driver at each comparison and a failed read counts as unequal.
	sim::fail("GetFrameRate");
	EXPECT_FALSE(mode->IsEqualFrameRate(60000, 1001));
	sim::clear_failures();
	device->Release();
}

// Names exist for single connections only. Combined bits such as 3 (1 and 2) or 5 (1 and 4) are
// "Unknown", like a bit outside the table.
TEST(SdixNames, ConnectionNames)
{
	const std::vector<std::pair<int64_t, const char *>> video = {
	    {1, "SDI"},        {2, "HDMI"},     {4, "Optical SDI"}, {8, "Component"},
	    {16, "Composite"}, {32, "S-Video"}, {3, "Unknown"},     {64, "Unknown"}};
	for (auto &[bit, name] : video)
		EXPECT_STREQ(sdix_video_connection_name(bit), name) << bit;
	const std::vector<std::pair<int64_t, const char *>> audio = {
	    {1, "Embedded"},    {2, "AES/EBU"},     {4, "Analog"},      {8, "Analog XLR"},
	    {16, "Analog RCA"}, {32, "Microphone"}, {64, "Headphones"}, {5, "Unknown"}};
	for (auto &[bit, name] : audio)
		EXPECT_STREQ(sdix_audio_connection_name(bit), name) << bit;
}

/* A discovery object of the test's own on the driver's thread. */
class SdixLookups : public SdixRecords
{
      protected:
	// The callback is registered before the tests add cards, so that each arrival they cause is
	// recorded.
	void SetUp() override
	{
		SdixRecords::SetUp();
		discovery = new SdixDeviceDiscovery();
		ASSERT_TRUE(discovery->Init());
		discovery->AddCallback(on_change, this);
	}
	void TearDown() override
	{
		// The discovery object goes before the base teardown, while the core and the driver it
		// listens to are still up.
		delete discovery;
		SdixRecords::TearDown();
	}
	static void on_change(void *param, SdixDevice *device, bool added)
	{
		auto *self = static_cast<SdixLookups *>(param);
		// Stores the hash and not the pointer, since a removed device may not outlive the
		// callback.
		self->changes.emplace_back(device->GetHash(), added);
	}
	SdixDeviceDiscovery *discovery = nullptr;
	// Arrivals and removals in the order reported, true for an arrival. There is no lock, so tests
	// read it only after `sim::sync()`.
	std::vector<std::pair<std::string, bool>> changes;
};

// Two cards without a persistent id share the hash "Twin", their display name. Their channel
// counts, 2 and 8, tell which one a look-up found.
TEST_F(SdixLookups, ArrivalsRemovalsAndEqualHashes)
{
	// `SetUp()` has already started the search, and starting it twice is refused.
	EXPECT_FALSE(discovery->Init());
	sim::Device a = card(L"Twin", 0), b = card(L"Twin", 0);
	a.persistentId.reset();
	b.persistentId.reset();
	a.maxChannels = 2;
	b.maxChannels = 8;
	const auto first = sim::add_device(a);
	sim::add_device(b);
	sim::sync();

	// With equal hashes the card that arrived first wins. Each record found carries a reference
	// the caller must release.
	SdixDevice *found = discovery->FindByHash("Twin");
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(found->GetMaxChannel(), 2);
	found->Release();
	// The look-up is case sensitive.
	EXPECT_EQ(discovery->FindByHash("twin"), nullptr);

	sim::remove_device(first);
	sim::sync();
	found = discovery->FindByHash("Twin");
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(found->GetMaxChannel(), 8);
	found->Release();

	/* A card the list never had changes nothing and is answered S_OK. */
	sim::Device stranger = card(L"Stranger", 9);
	// With its model name unreadable the card is not taken into the list, although the driver goes
	// on listing it.
	sim::fail("GetModelName");
	const auto unlisted = sim::add_device(stranger);
	sim::sync();
	sim::clear_failures();
	IDeckLinkIterator *it = sdix_create_iterator();
	IDeckLink *dl = nullptr, *last = nullptr;
	// Walks to the end of the driver's list, releasing all but the final entry. That is the
	// stranger, as it was added last.
	while (it->Next(&dl) == S_OK) {
		if (last)
			last->Release();
		last = dl;
	}
	it->Release();
	EXPECT_EQ(discovery->DeckLinkDeviceRemoved(last), S_OK);
	last->Release();
	// The driver now reports the same removal itself, which must again leave the list as it was.
	sim::remove_device(unlisted);
	sim::sync();

	// Nothing for the stranger, neither arrival nor removal, and a single removal for the first
	// twin.
	const std::vector<std::pair<std::string, bool>> expected = {
	    {"Twin", true}, {"Twin", true}, {"Twin", false}};
	EXPECT_EQ(changes, expected);
}

TEST_F(SdixLookups, QueryInterfaceAnswers)
{
	// Starts out as a non-null dummy, so that a pointer left unwritten cannot pass for an answer.
	void *out = reinterpret_cast<void *>(1);
	EXPECT_EQ(discovery->QueryInterface(IID_IUnknown, &out), S_OK);
	EXPECT_EQ(out, static_cast<IDeckLinkDeviceNotificationCallback *>(discovery));
	// A successful query adds a reference, which is given back at once so that the count is even
	// when `TearDown()` deletes the object.
	discovery->Release();
	EXPECT_EQ(discovery->QueryInterface(IID_IDeckLinkDeviceNotificationCallback, &out), S_OK);
	discovery->Release();
	out = reinterpret_cast<void *>(1);
	// A refused query must clear the pointer and adds no reference, so no release follows.
	EXPECT_EQ(discovery->QueryInterface(IID_IDeckLinkInput, &out), E_NOINTERFACE);
	EXPECT_EQ(out, nullptr);
}

} // namespace
