/* The AAC bitrate map over encoder kinds registered by the test. The map is
 * filled once per process; ctest runs every case in a process of its own. */

#include "../app_fixture.hpp"
#include "output/audio-encoders.hpp"
#include "main-window/main-window.hpp"

#include <util/base.h>
#include <vek.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace
{

/* One test kind: its codec and the bitrate property it offers. */
struct KindSpec {
	// Serves as the registered id and, through kind_name, as the display name, so log lines in
	// these tests read "'ffmpeg_aac' (ffmpeg_aac)".
	const char *id;
	const char *codec;
	enum { Range, List, Text } bitrate;
	// Read for Range alone; a List kind uses items and a Text kind uses neither.
	int min, max, step;
	/* List items (negative: disabled), for the profile's sample rate when
	 * rateDependent, else always. */
	std::vector<int> items;
	bool rateDependent;
	// Counts calls of kind_properties. It is atomic because eight threads ask for the map at once
	// in the last test, and it makes the struct impossible to copy or move.
	std::atomic<int> propertyCalls{0};
};

/* The core's threads log too, while a test's threads fill the map. */
std::mutex aac_log_mutex;
std::vector<std::pair<int, std::string>> aac_log;
void capture_line(int level, const char *format, va_list args, void *)
{
	// A message may span many lines, as the bitrate mapping does; vsnprintf cuts it at 4095
	// characters, which leaves the start that count_lines compares.
	char text[4096];
	vsnprintf(text, sizeof(text), format, args);
	std::lock_guard lock(aac_log_mutex);
	aac_log.emplace_back(level, text);
}

int count_lines(int level, const std::string &start)
{
	// The same lock as in capture_line, since an append from another thread could move the
	// vector's storage during the loop.
	std::lock_guard lock(aac_log_mutex);
	int n = 0;
	for (auto &[l, text] : aac_log)
		n += l == level && text.rfind(start, 0) == 0;
	return n;
}

void fill_list(vek_property_t *list, const std::vector<int> &items)
{
	// rate_changed refills a list that already holds 112; without the clear, that placeholder
	// would stay among the real items.
	vek_property_list_clear(list);
	for (int v : items) {
		size_t idx = vek_property_list_add_int(list, "rate", v < 0 ? -v : v);
		// An item of -160 is added as 160 and then disabled, so it is present in the list but must
		// not reach the map.
		vek_property_list_item_disable(list, idx, v < 0);
	}
}

/* Items only at the profile's 44100 Hz; another rate offers 112 alone. */
bool rate_changed(void *priv, vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	// The pointer that kind_properties handed over together with the callback.
	auto *spec = static_cast<KindSpec *>(priv);
	bool profileRate = vek_data_get_int(settings, "samplerate") == 44100;
	fill_list(vek_properties_get(props, "bitrate"),
		  profileRate ? spec->items : std::vector<int>{112});
	return true;
}

vek_properties_t *kind_properties(void *, void *type_data)
{
	auto *spec = static_cast<KindSpec *>(type_data);
	// Counted before anything is built, so a test can tell that a kind was never probed or was
	// probed once.
	spec->propertyCalls++;
	vek_properties_t *props = vek_properties_create();
	if (spec->rateDependent) {
		vek_property_t *rate = vek_properties_add_list(
		    props, "samplerate", "Rate", VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
		vek_property_set_modified_callback2(rate, rate_changed, spec);
	}
	switch (spec->bitrate) {
	case KindSpec::Range:
		vek_properties_add_int(props, "bitrate", "Bitrate", spec->min, spec->max,
				       spec->step);
		break;
	case KindSpec::List: {
		vek_property_t *list = vek_properties_add_list(
		    props, "bitrate", "Bitrate", VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
		// A rate-dependent list starts with 112 alone. If 112 turned up in the map, the profile's
		// rate would not have been applied before the list was read.
		fill_list(list, spec->rateDependent ? std::vector<int>{112} : spec->items);
		break;
	}
	case KindSpec::Text:
		// A property of a type that holds no numbers, for the error about an unhandled type.
		vek_properties_add_text(props, "bitrate", "Bitrate", VEK_TEXT_DEFAULT);
		break;
	}
	return props;
}

const char *kind_name(void *type_data)
{
	return static_cast<KindSpec *>(type_data)->id;
}
void *kind_create(vek_data_t *, vek_encoder_t *)
{
	// No instance is needed, because the tests here look at properties and never encode.
	return nullptr;
}
void kind_destroy(void *) {}
bool kind_encode(void *, struct encoder_frame *, struct encoder_packet *, bool *)
{
	return false;
}
size_t kind_frame_size(void *)
{
	return 1024;
}

struct AacTest : AppTest {
	// A list, because kind() returns references and register_kinds passes element addresses as
	// type_data; elements must stay where they are while more kinds are added.
	std::list<KindSpec> specs;

	void SetUp() override
	{
		AppTest::SetUp();
		MakeApp()->AppInit();
		ASSERT_TRUE(InitWithoutEncoders());
		// The rate that rate_changed compares with; stereo() gives the core 48000 instead, so the
		// two sources of a rate can be told apart.
		config_set_uint(VEKBasic::Get()->GetProfileConfig(), "Audio", "SampleRate", 44100);
		{
			std::lock_guard lock(aac_log_mutex);
			aac_log.clear();
		}
		// Installed last, after the log is emptied, so lines from starting the application are not
		// counted.
		base_set_log_handler(capture_line, nullptr);
	}
	void TearDown() override
	{
		// Detached before the base class shuts the application down, so its closing lines no
		// longer reach aac_log.
		base_set_log_handler(nullptr, nullptr);
		AppTest::TearDown();
	}

	// Only records the kind. The core learns of it in register_kinds, which has to run after the
	// last kind() call and before the map is first asked for.
	KindSpec &kind(const char *id, const char *codec, decltype(KindSpec::bitrate) bitrate)
	{
		KindSpec &s = specs.emplace_back();
		s.id = id;
		s.codec = codec;
		s.bitrate = bitrate;
		return s;
	}
	void register_kinds()
	{
		for (KindSpec &s : specs) {
			struct vek_encoder_info info = {};
			info.id = s.id;
			info.type = VEK_ENCODER_AUDIO;
			info.codec = s.codec;
			info.get_name = kind_name;
			info.create = kind_create;
			info.destroy = kind_destroy;
			info.encode = kind_encode;
			info.get_frame_size = kind_frame_size;
			info.get_properties2 = kind_properties;
			// The core keeps this pointer and hands it back to kind_name and kind_properties, so
			// the spec has to live as long as the kind is in use.
			info.type_data = &s;
			vek_register_encoder(&info);
		}
	}
	// Sets whichever layout is passed, not just stereo. A failed assertion in here leaves this
	// helper but not the calling test.
	void stereo(enum speaker_layout speakers)
	{
		struct vek_audio_info audio = {48000, speakers};
		ASSERT_TRUE(vek_reset_audio(&audio));
	}
};

TEST_F(AacTest, IntegerRangeOfOneEncoder)
{
	KindSpec &ff = kind("ffmpeg_aac", "AAC", KindSpec::Range);
	ff.min = 64, ff.max = 1024, ff.step = 32;
	register_kinds();

	const auto &map = GetAacBitrateMap();
	// From 64 to 1024 in steps of 32, both ends included: (1024 - 64) / 32 + 1 = 31.
	ASSERT_EQ(map.size(), 31u);
	int expected = 64;
	for (auto &[rate, id] : map) {
		EXPECT_EQ(rate, expected);
		EXPECT_EQ(id, "ffmpeg_aac");
		expected += 32;
	}
	struct {
		// The result is the lowest rate not below the request, not the nearest: 100 gives 128
		// although 96 is closer. Above the top rate the highest is taken, below the bottom the
		// lowest.
		int request, closest;
	} cases[] = {{100, 128}, {128, 128}, {2000, 1024}, {10, 64}};
	for (auto c : cases)
		EXPECT_EQ(FindClosestAudioBitrate(c.request), c.closest) << c.request;
	// This look-up wants an exact key, unlike the one above, and 100 is not a multiple of 32.
	EXPECT_EQ(GetAacEncoderForBitrate(100), nullptr);
	EXPECT_STREQ(GetAacEncoderForBitrate(128), "ffmpeg_aac");

	EXPECT_EQ(count_lines(LOG_DEBUG, "AAC encoder bitrate mapping:\n\t 64 kbit/s: "
					 "'ffmpeg_aac' (ffmpeg_aac)\n\t 96 kbit/s: "),
		  1);
	// The calls above all shared one filling of the map.
	EXPECT_EQ(ff.propertyCalls, 1);
}

TEST_F(AacTest, LaterKindsWinAndListsSkipDisabledItems)
{
	/* Registration order differs from probing order on purpose. */
	KindSpec &core = kind("CoreAudio_AAC", "AAC", KindSpec::List);
	core.items = {128, 256};
	KindSpec &other = kind("test_aac", "AAC", KindSpec::List);
	other.items = {96, -160, 320, 12000};
	other.rateDependent = true;
	KindSpec &ff = kind("ffmpeg_aac", "AAC", KindSpec::Range);
	ff.min = 64, ff.max = 256, ff.step = 64;
	kind("mf_aac", "AAC", KindSpec::List).items = {96};
	KindSpec &opus = kind("test_opus", "opus", KindSpec::Range);
	opus.min = 6, opus.max = 510, opus.step = 1;
	kind("test_text_aac", "AAC", KindSpec::Text);
	register_kinds();
	stereo(SPEAKERS_STEREO);

	// 96 is offered by test_aac and mf_aac and goes to mf_aac; 128 and 256 go from ffmpeg_aac to
	// CoreAudio_AAC. The disabled 160 and the placeholder 112 are absent.
	std::map<int, std::string> expected = {
	    {64, "ffmpeg_aac"},     {96, "mf_aac"},    {128, "CoreAudio_AAC"}, {192, "ffmpeg_aac"},
	    {256, "CoreAudio_AAC"}, {320, "test_aac"}, {12000, "test_aac"},
	};
	EXPECT_EQ(GetAacBitrateMap(), expected);
	EXPECT_EQ(opus.propertyCalls, 0);
	EXPECT_EQ(count_lines(LOG_ERROR, "Encoder 'test_text_aac' (test_text_aac) returned "
					 "bitrate property of unhandled type 4"),
		  1);

	/* Keys of 10000 and more are never chosen. */
	EXPECT_EQ(FindClosestAudioBitrate(11000), 320);
	// 160 was disabled and is no key, so the next higher rate is taken.
	EXPECT_EQ(FindClosestAudioBitrate(160), 192);
}

TEST_F(AacTest, SurroundSkipsOneEncoder)
{
	kind("mf_aac", "AAC", KindSpec::List).items = {96};
	kind("CoreAudio_AAC", "AAC", KindSpec::List).items = {128};
	register_kinds();
	stereo(SPEAKERS_5POINT1);

	std::map<int, std::string> expected = {{128, "CoreAudio_AAC"}};
	EXPECT_EQ(GetAacBitrateMap(), expected);
	// The front spec is mf_aac: with 5.1 it is passed over before its properties are even
	// requested.
	EXPECT_EQ(specs.front().propertyCalls, 0);
}

TEST_F(AacTest, NoAacEncoderGives192)
{
	KindSpec &opus = kind("test_opus", "opus", KindSpec::Range);
	opus.min = 6, opus.max = 510, opus.step = 1;
	register_kinds();

	for (int request : {64, 192, 500})
		EXPECT_EQ(FindClosestAudioBitrate(request), 192);
	EXPECT_TRUE(GetAacBitrateMap().empty());
	// Logged once although the map was asked for four times, so an empty result also counts as
	// filled.
	EXPECT_EQ(count_lines(LOG_ERROR, "Could not enumerate any AAC encoder bitrates"), 1);
}

TEST_F(AacTest, StepOfZeroAddsNothing)
{
	KindSpec &ff = kind("ffmpeg_aac", "AAC", KindSpec::Range);
	// Adding a step of 0 to 64 would never get to 128, so the range has to be refused rather than
	// walked.
	ff.min = 64, ff.max = 128, ff.step = 0;
	register_kinds();

	EXPECT_TRUE(GetAacBitrateMap().empty());
	EXPECT_EQ(count_lines(LOG_ERROR, "Encoder 'ffmpeg_aac' (ffmpeg_aac) returned bitrate "
					 "property with step 0"),
		  1);
}

TEST_F(AacTest, ConcurrentFirstCallsFillOnce)
{
	KindSpec &ff = kind("ffmpeg_aac", "AAC", KindSpec::Range);
	ff.min = 64, ff.max = 1024, ff.step = 32;
	register_kinds();

	// Holds the threads in a spin until all have been created, so that their first calls overlap
	// as far as possible.
	std::atomic<bool> go{false};
	std::vector<const void *> seen(8);
	std::vector<size_t> sizes(8);
	std::vector<std::thread> threads;
	for (size_t i = 0; i < seen.size(); i++)
		threads.emplace_back([&, i] {
			while (!go)
				std::this_thread::yield();
			const auto &map = GetAacBitrateMap();
			seen[i] = &map;
			// Read inside the thread: a map seen half filled would give fewer than 31 here. Each
			// thread writes its own slot, so no lock is needed, and join makes the values visible.
			sizes[i] = map.size();
		});
	go = true;
	for (auto &th : threads)
		th.join();

	EXPECT_EQ(ff.propertyCalls, 1);
	for (size_t i = 0; i < seen.size(); i++) {
		EXPECT_EQ(seen[i], seen[0]);
		EXPECT_EQ(sizes[i], 31u);
	}
}

} // namespace
