/* Showing and activation through child trees, the tick that acts on them,
 * deferred updates, and sources in views, with and without the graphics
 * thread. */

#include "source_test.hpp"
#include "../loaded_sources.hpp"

#include "test-backend-client.h"

#include <vek-scene.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <thread>

using namespace source_test;

namespace
{

struct Counts {
	int32_t show, active;
	bool operator==(const Counts &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print both sides of a failed
// EXPECT_EQ.
void PrintTo(const Counts &c, std::ostream *os)
{
	*os << "{show " << c.show << ", active " << c.active << "}";
}

// Reads the core's internal counters directly, so it shows their state at once, without waiting
// for a tick.
Counts counts(vek_source_t *source)
{
	return {source->show_count, source->activate_count};
}

/* Sources named by one letter; edges "ab" make b an active child of a. */
class Tree
{
      public:
	// All sources exist before the first edge is read, so an edge may name any letter in names.
	// Edges go straight into the kind's own list and move no counts, so they have to be in place
	// before a source is activated. The edges "sb", "sb" list b twice under s.
	Tree(const std::string &names, const std::vector<std::string> &edges)
	{
		for (char name : names)
			sources_[name] = vek_source_create(
			    "test_video", std::string(1, name).c_str(), nullptr, nullptr);
		for (const std::string &edge : edges)
			instance_of(sources_[edge[0]])->children.push_back(sources_[edge[1]]);
	}
	// Every child list is emptied before the first release. The lists hold no references, so
	// otherwise a parent could still list a child that is already gone.
	~Tree()
	{
		for (auto &[name, source] : sources_)
			instance_of(source)->children.clear();
		for (auto &[name, source] : sources_)
			vek_source_release(source);
	}
	// Throws std::out_of_range for a letter that was not in names, rather than adding a null
	// source.
	vek_source_t *operator[](char name) { return sources_.at(name); }

      private:
	std::map<char, vek_source_t *> sources_;
};

// No case runs a tick, so the expected numbers are what the calls themselves leave behind.
// MAIN_VIEW adds one to both counts and AUX_VIEW to show alone, for the root and for each visit
// below it. In the first case s lists b twice, so b gets 2, and c, reached through both visits,
// gets 2 as well.
TEST_F(Sources, CountsFollowTheActiveTree)
{
	struct tree_case {
		const char *what;
		const char *names;
		std::vector<std::string> edges;
		void (*act)(Tree &);
		std::map<char, Counts> expected;
	} cases[] = {
	    {"program: nested, a source reached twice counts twice",
	     "rasbc",
	     {"ra", "rs", "sb", "sb", "bc"},
	     [](Tree &t) { vek_source_activate(t['r'], MAIN_VIEW); },
	     {{'r', {1, 1}}, {'a', {1, 1}}, {'s', {1, 1}}, {'b', {2, 2}}, {'c', {2, 2}}}},
	    {"preview only shows",
	     "ra",
	     {"ra"},
	     [](Tree &t) { vek_source_activate(t['r'], AUX_VIEW); },
	     {{'r', {1, 0}}, {'a', {1, 0}}}},
	    {"activate and deactivate again",
	     "ra",
	     {"ra"},
	     [](Tree &t) {
		     // The increment reaches the child through the list, and the decrement has to take
		     // back the same amount along the same path.
		     vek_source_inc_active(t['r']);
		     vek_source_dec_active(t['r']);
	     },
	     {{'r', {0, 0}}, {'a', {0, 0}}}},
	    {"a decrement at zero changes nothing",
	     "ra",
	     {"ra"},
	     [](Tree &t) {
		     vek_source_dec_active(t['r']);
		     vek_source_dec_showing(t['r']);
		     // Gives the child a count that its parent did not cause. The deactivation that
		     // follows finds r at zero, so it must stop there: if it still walked down, a would
		     // fall from 1 to 0.
		     vek_source_inc_showing(t['a']);
		     vek_source_deactivate(t['r'], MAIN_VIEW);
	     },
	     {{'r', {0, 0}}, {'a', {1, 0}}}},
	    {"a child added to a shown and active parent",
	     "rc",
	     {},
	     [](Tree &t) {
		     // Main view gives r {1, 1} and the second view makes it {2, 1}. The child added
		     // afterwards has to catch up with both counts in one step, so it ends at {2, 1} too.
		     vek_source_activate(t['r'], MAIN_VIEW);
		     vek_source_activate(t['r'], AUX_VIEW);
		     EXPECT_TRUE(vek_source_add_active_child(t['r'], t['c']));
	     },
	     {{'r', {2, 1}}, {'c', {2, 1}}}},
	    {"a removed child gives its counts back",
	     "rc",
	     {},
	     [](Tree &t) {
		     vek_source_activate(t['r'], MAIN_VIEW);
		     vek_source_add_active_child(t['r'], t['c']);
		     // The add gave c the {1, 1} that r held, and the removal takes exactly that off
		     // again, while r keeps its own. No edge is listed here, so the counts come from these
		     // calls and not from a walk.
		     vek_source_remove_active_child(t['r'], t['c']);
	     },
	     {{'r', {1, 1}}, {'c', {0, 0}}}},
	};

	for (tree_case &c : cases) {
		SCOPED_TRACE(c.what);
		// A new tree for each case, so counts do not carry over from the one before.
		Tree tree(c.names, c.edges);
		c.act(tree);
		for (auto &[name, expected] : c.expected)
			EXPECT_EQ(counts(tree[name]), expected) << name;
	}
}

TEST_F(Sources, CyclesAreRefused)
{
	Tree tree("rsb", {"rs", "sb"});
	// The tree is r > s > b, so r under b would close a loop of three sources, and r under s,
	// next, a loop of two. The check therefore has to look below the proposed child, not just at
	// it.
	EXPECT_FALSE(vek_source_add_active_child(tree['b'], tree['r']));
	EXPECT_FALSE(vek_source_add_active_child(tree['s'], tree['r']));
	// The two refusals above do not log this message; it belongs to a source added to itself,
	// which is tried next.
	EXPECT_EQ(log.count(LOG_WARNING, "vek_source_add_active_child: parent == child"), 0u);
	EXPECT_FALSE(vek_source_add_active_child(tree['r'], tree['r']));
	EXPECT_EQ(log.count(LOG_WARNING, "vek_source_add_active_child: parent == child"), 1u);
	// A second path down to b is no cycle, so this one is accepted.
	EXPECT_TRUE(vek_source_add_active_child(tree['r'], tree['b']));

	/* children before their parent sees them; the root is never listed */
	std::vector<std::string> visits;
	vek_source_enum_active_tree(
	    tree['r'],
	    [](vek_source_t *parent, vek_source_t *child, void *param) {
		    static_cast<std::vector<std::string> *>(param)->push_back(
			std::string(vek_source_get_name(parent)) + ">" +
			vek_source_get_name(child));
	    },
	    &visits);
	// There is no "r>b", although that add succeeded: the walk asks each kind for its children,
	// and r's own list names only s.
	EXPECT_EQ(visits, (std::vector<std::string>{"s>b", "r>s"}));
}

/* A kind that lists itself cannot walk for ever. */
TEST_F(Sources, ASelfListingKindEndsItsWalk)
{
	vek_source_t *source = vek_source_create("test_video", "mirror", nullptr, nullptr);
	// The list is filled directly, which gets around the cycle check that
	// vek_source_add_active_child makes.
	instance_of(source)->children.push_back(source);
	size_t visits = 0;
	vek_source_enum_active_tree(
	    source, [](vek_source_t *, vek_source_t *, void *p) { ++*static_cast<size_t *>(p); },
	    &visits);
	// The limits are loose on purpose: the walk must go past the first visit and must stop, but
	// the test does not fix the depth at which it does.
	EXPECT_GT(visits, 1u);
	EXPECT_LT(visits, 1000u);
	// Undone before the release, so that nothing that walks the source during teardown meets the
	// loop.
	instance_of(source)->children.clear();
	vek_source_release(source);
}

/* ------------------------------------------------------------------------- */
/* The tick, called here as the graphics thread calls it */

TEST_F(Sources, TheTickRunsShowBeforeActivateAndFiltersAfterTheirParent)
{
	vek_source_t *source = vek_source_create("test_video", "S", nullptr, nullptr);
	for (const char *name : {"F1", "F2"}) {
		vek_source_t *filter = vek_source_create_private("test_filter", name, nullptr);
		vek_source_filter_add(source, filter);
		// The source keeps the filter after the add, so the reference from creation can go; the
		// events below show that both filters are still alive.
		vek_source_release(filter);
	}
	int global_shows = 0;
	signal_handler_connect(
	    vek_get_signal_handler(), "source_show",
	    [](void *p, calldata_t *) { ++*static_cast<int *>(p); }, &global_shows);

	// Only the counts change here. The kind's callbacks run in the next tick, all the show calls
	// first and then all the activate calls.
	vek_source_activate(source, MAIN_VIEW);
	vek_source_video_tick(source, 0.033f);
	EXPECT_EQ(events().take(),
		  (std::vector<std::string>{"show:S", "show:F1", "show:F2", "activate:S",
					    "activate:F1", "activate:F2"}));
	EXPECT_EQ(global_shows, 1); /* filters are private */

	// Nothing changed since the last tick, so no callback runs: a tick acts on a change of state,
	// not on the state itself.
	vek_source_video_tick(source, 0.033f);
	EXPECT_TRUE(events().take().empty());

	/* hidden and shown again between two ticks: neither runs */
	vek_source_deactivate(source, MAIN_VIEW);
	// The counts are back where the last tick saw them, so the tick finds no difference to report.
	vek_source_activate(source, MAIN_VIEW);
	vek_source_video_tick(source, 0.033f);
	EXPECT_TRUE(events().take().empty());

	vek_source_deactivate(source, MAIN_VIEW);
	vek_source_video_tick(source, 0.033f);
	EXPECT_EQ(events().take(),
		  (std::vector<std::string>{"hide:S", "hide:F1", "hide:F2", "deactivate:S",
					    "deactivate:F1", "deactivate:F2"}));
	vek_source_release(source);
}

TEST_F(Sources, VideoUpdatesWaitForTheTick)
{
	vek_source_t *source = vek_source_create("test_video", "cam", nullptr, nullptr);
	vek_source_update(source, nullptr);
	// A second request before the tick is merged with the first, and neither reaches the kind yet.
	vek_source_update(source, nullptr);
	EXPECT_TRUE(events().take().empty());

	/* one call for both; an update made during the call runs next tick */
	instance_of(source)->during_update = [](Instance *i) {
		// Runs inside the kind's update. kind::update has already dropped this hook, so the update
		// requested here will not request a third.
		vek_source_update(i->source, nullptr);
	};
	vek_source_video_tick(source, 0.033f);
	EXPECT_EQ(events().take(), std::vector<std::string>{"update:cam"});
	vek_source_video_tick(source, 0.033f);
	EXPECT_EQ(events().take(), std::vector<std::string>{"update:cam"});
	// The second update ran without a hook, so nothing is pending any more.
	vek_source_video_tick(source, 0.033f);
	EXPECT_TRUE(events().take().empty());
	vek_source_release(source);
}

/* ------------------------------------------------------------------------- */
/* With the graphics thread on the recording back end */

class SourcesOnVideo : public Sources
{
      protected:
	void SetUp() override
	{
		// The core has to be running before video can be set up on it.
		Sources::SetUp();
		struct vek_video_info ovi = {};
		ovi.graphics_module = module.c_str();
		ovi.fps_num = 30;
		ovi.fps_den = 1;
		// Base and output sizes are equal. At 64 by 36 a full BGRA frame takes 64 * 36 * 4 = 9216
		// bytes, which is the size of the larger pixel buffers below.
		ovi.base_width = ovi.output_width = 64;
		ovi.base_height = ovi.output_height = 36;
		ovi.output_format = VIDEO_FORMAT_NV12;
		ovi.colorspace = VIDEO_CS_709;
		ovi.range = VIDEO_RANGE_PARTIAL;
		ovi.scale_type = VEK_SCALE_BICUBIC;
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	}

	/* Waits until n more frames began. */
	bool wait_frames(size_t n)
	{
		std::unique_lock lock(frame_mutex);
		// Counts from the present: with 7 frames seen and n = 3 the target is 10. The number only
		// moves while count_frame is registered as a tick callback, so without it the wait runs
		// for 60 seconds and returns false.
		size_t target = frames + n;
		return frame_cond.wait_for(lock, std::chrono::seconds(60),
					   [&] { return frames >= target; });
	}

	// Registered with the fixture as param, so it has to be removed before the fixture goes. It
	// runs before the sources of its frame tick; a wait for two frames thus also covers the source
	// ticks of the first.
	static void count_frame(void *param, float)
	{
		auto *self = static_cast<SourcesOnVideo *>(param);
		std::lock_guard lock(self->frame_mutex);
		self->frames++;
		self->frame_cond.notify_all();
	}

	// Declared before module, which is initialized from it. Being a fixture member, it is
	// destroyed only after TearDown has shut the core down.
	Backend backend{"vek-test-backend"};
	std::string module = backend.name();
	std::mutex frame_mutex;
	std::condition_variable frame_cond;
	size_t frames = 0;
};

// Globals, because the callbacks that use them are plain function pointers and cannot capture. The
// -1 means that no update has run yet.
std::atomic<int> tick_frame{0};
std::atomic<int> updated_in_frame{-1};
vek_source_t *updated_source = nullptr;

/* A tick callback runs before the sources of its frame tick. */
TEST_F(SourcesOnVideo, UpdatesFromATickCallbackRunInThatFrame)
{
	updated_source = vek_source_create("test_video", "ticked", nullptr, nullptr);
	// Notes the number of the frame in which the kind is updated.
	instance_of(updated_source)->during_update = [](Instance *) {
		updated_in_frame = tick_frame.load();
	};
	auto callback = [](void *, float) {
		// Acts once, in the third frame, and asks twice so that the merging of requests is covered
		// as well.
		if (++tick_frame == 3) {
			vek_source_update(updated_source, nullptr);
			vek_source_update(updated_source, nullptr);
		}
	};
	vek_add_tick_callback(callback, nullptr);
	vek_add_tick_callback(count_frame, this);
	// Five frames leave room after the third, so a late or repeated update would have shown up by
	// now.
	ASSERT_TRUE(wait_frames(5));
	vek_remove_tick_callback(callback, nullptr);
	vek_remove_tick_callback(count_frame, this);

	// An update put off to the following tick would have stored 4.
	EXPECT_EQ(updated_in_frame, 3);
	EXPECT_EQ(events().count("update:ticked"), 1u);
	vek_source_release(updated_source);
}

/* set by the test: waits until the graphics thread began three frames */
std::function<bool()> wait_three_frames;
std::atomic<bool> frames_during_create{false};

/* Loading a collection holds no lock the graphics thread takes every frame:
 * frames go on while a kind takes its time to create a source. */
TEST_F(SourcesOnVideo, FramesGoOnWhileACollectionLoads)
{
	struct vek_source_info slow =
	    base_kind("test_slow_create", VEK_SOURCE_TYPE_INPUT, VEK_SOURCE_VIDEO);
	slow.create = [](vek_data_t *settings, vek_source_t *source) {
		// Blocks creation until three more frames begin. If loading held a lock that each frame
		// needs, no frame would begin, and the wait would end with false after its 60 seconds.
		frames_during_create = wait_three_frames();
		return kind::create(settings, source);
	};
	vek_register_source(&slow);
	wait_three_frames = [this] { return wait_frames(3); };
	vek_add_tick_callback(count_frame, this);
	// Makes sure that frames are running before the load starts.
	ASSERT_TRUE(wait_frames(1));

	vek_data_t *data = vek_data_create_from_json(
	    R"({"sources": [{"id": "test_video", "name": "quick"},
			    {"id": "test_slow_create", "name": "slow"}]})");
	vek_data_array_t *array = vek_data_get_array(data, "sources");
	std::vector<vek_source_t *> kept = load_sources_kept(array);
	vek_remove_tick_callback(count_frame, this);
	// The function captures the fixture, so it is cleared while the fixture still exists.
	wait_three_frames = nullptr;

	EXPECT_TRUE(frames_during_create);
	EXPECT_EQ(kept.size(), 2u);
	for (vek_source_t *source : kept)
		vek_source_release(source);
	vek_data_array_release(array);
	vek_data_release(data);
}

TEST_F(SourcesOnVideo, ViewChannelsHoldOneReference)
{
	vek_source_t *twice = vek_source_create("test_video", "twice", nullptr, nullptr);
	vek_source_t *removed = vek_source_create("test_video", "removed", nullptr, nullptr);
	vek_view_t *view = vek_view_create();
	ASSERT_NE(vek_view_add(view), nullptr);
	vek_add_tick_callback(count_frame, this);

	vek_view_set_source(view, 2, twice);
	// Setting the same source on the same channel again must not add to its counts. The view shows
	// it without activating it, hence {1, 0}.
	vek_view_set_source(view, 2, twice);
	EXPECT_EQ(counts(twice), (Counts{1, 0}));
	vek_view_set_source(view, 3, removed);
	// The second frame begins only after the sources of the first have ticked, so the show
	// callback has run by then.
	ASSERT_TRUE(wait_frames(2));
	EXPECT_EQ(events().count("show:twice"), 1u);
	EXPECT_EQ(events().count("activate:twice"), 0u);

	/* a removed source leaves at the next render */
	vek_source_remove(removed);
	// Two frames, so that one whole render falls after the removal.
	ASSERT_TRUE(wait_frames(2));
	EXPECT_EQ(vek_view_get_source(view, 3), nullptr);

	/* emptied, the channel gives back its one reference */
	vek_view_set_source(view, 2, nullptr);
	// The count drops in the call itself, with no frame in between.
	EXPECT_EQ(counts(twice), (Counts{0, 0}));
	vek_source_release(twice);
	vek_source_release(removed);
	ASSERT_TRUE(wait_frames(1));
	vek_remove_tick_callback(count_frame, this);
	// Destruction finishes on its own queue, so the "destroy" events are complete only after this
	// wait.
	wait_destroyed();
	EXPECT_EQ(events().count("destroy:twice"), 1u);
	EXPECT_EQ(events().count("destroy:removed"), 1u);

	vek_view_remove(view);
	vek_view_destroy(view);
}

/* Sources made, shown and released from several threads while the
 * graphics thread ticks them. */
TEST_F(SourcesOnVideo, ReleasesRaceTheTick)
{
	vek_source_t *shared = vek_source_create("test_video", "shared", nullptr, nullptr);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([shared] {
			for (int i = 0; i < 50; i++) {
				vek_source_t *s =
				    vek_source_create("test_video", "racer", nullptr, nullptr);
				vek_source_activate(s, MAIN_VIEW);
				// Up to four threads hold a show count on shared at once, so it stands between 1
				// and 4 while s is added and removed. Each call here is undone further down, which
				// is why shared must end at {0, 0}.
				vek_source_inc_showing(shared);
				vek_source_add_active_child(shared, s);
				vek_source_remove_active_child(shared, s);
				vek_source_dec_showing(shared);
				vek_source_deactivate(s, MAIN_VIEW);
				vek_source_release(s);
			}
		});
	for (std::thread &thread : threads)
		thread.join();

	vek_add_tick_callback(count_frame, this);
	ASSERT_TRUE(wait_frames(2));
	vek_remove_tick_callback(count_frame, this);
	EXPECT_EQ(counts(shared), (Counts{0, 0}));
	EXPECT_EQ(vek_source_showing(shared), false);
	vek_source_release(shared);
	wait_destroyed();
	// 4 threads times 50 rounds make 200 sources. Fewer events would mean one was never destroyed,
	// more that one was destroyed twice.
	EXPECT_EQ(events().count("destroy:racer"), 200u);
}

/* A media source that restarts with another frame size preloads its first
 * frame on its own thread while the program shows the one before. */
TEST_F(SourcesOnVideo, PreloadRacesTheShow)
{
	vek_source_t *media = vek_source_create("test_async", "media", nullptr, nullptr);
	std::vector<uint8_t> pixels(64 * 36 * 4, 0x80);
	std::atomic<bool> done{false};
	std::thread shower([&] {
		while (!done)
			vek_source_show_preloaded_video(media);
	});
	for (uint32_t i = 0; i < 200; i++) {
		// Odd rounds are large, so the size changes with every frame. The last round, i = 199, is
		// odd and leaves 64 by 36 as the size to expect.
		const bool big = i % 2;
		struct vek_source_frame frame = {};
		frame.width = big ? 64 : 32;
		frame.height = big ? 36 : 18;
		frame.format = VIDEO_FORMAT_BGRA;
		frame.data[0] = pixels.data();
		frame.linesize[0] = frame.width * 4;
		frame.timestamp = 1000 + i;
		vek_source_preload_video(media, &frame);
	}
	done = true;
	// The thread may have shown its last frame before the final preload, so after the join the
	// test shows once more itself.
	shower.join();

	/* the last frame preloaded is the one shown */
	vek_source_show_preloaded_video(media);
	EXPECT_EQ(vek_source_get_width(media), 64u);
	EXPECT_EQ(vek_source_get_height(media), 36u);
	vek_source_release(media);
}

/* A media source in the program pushes frames and sound and clears its
 * picture on one thread and shows preloaded frames on another (a seek) while
 * the graphics thread draws it and the UI asks its size. */
TEST_F(SourcesOnVideo, MediaThreadRacesTheDrawAndTheSize)
{
	struct vek_source_info media_kind =
	    base_kind("test_async_audio", VEK_SOURCE_TYPE_INPUT,
		      VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC | VEK_SOURCE_AUDIO);
	vek_register_source(&media_kind);
	const struct vek_audio_info oai = {48000, SPEAKERS_STEREO};
	ASSERT_TRUE(vek_reset_audio(&oai));

	vek_source_t *media = vek_source_create("test_async_audio", "media", nullptr, nullptr);
	vek_set_output_source(0, media);
	vek_add_tick_callback(count_frame, this);

	std::vector<uint8_t> pixels(64 * 36 * 4, 0x80);
	// 480 frames of two interleaved channels: 10 ms of silence at 48000 Hz.
	std::vector<float> sound(480 * 2, 0.0f);
	// The frame only points into pixels, which both threads read and neither writes.
	auto frame_of = [&](uint32_t width, uint32_t height, uint64_t ts) {
		struct vek_source_frame frame = {};
		frame.width = width;
		frame.height = height;
		frame.format = VIDEO_FORMAT_BGRA;
		frame.data[0] = pixels.data();
		frame.linesize[0] = width * 4;
		frame.timestamp = ts;
		return frame;
	};
	std::atomic<bool> done{false};
	std::thread player([&] {
		for (uint64_t i = 0; !done; i++) {
			const uint64_t ts = os_gettime_ns();
			const struct vek_source_frame frame = frame_of(32, 18, ts);
			vek_source_output_video(media, &frame);
			struct vek_source_audio audio = {};
			audio.data[0] = reinterpret_cast<const uint8_t *>(sound.data());
			audio.frames = 480;
			audio.speakers = SPEAKERS_STEREO;
			audio.format = AUDIO_FORMAT_FLOAT;
			audio.samples_per_sec = 48000;
			audio.timestamp = ts;
			vek_source_output_audio(media, &audio);
			// Clears the picture in rounds 0, 3, 6 and so on, so the size can drop to 0 at any
			// moment.
			if (i % 3 == 0)
				vek_source_output_video(media, nullptr);
			os_sleep_ms(1);
		}
	});
	std::thread seeker([&] {
		while (!done) {
			const struct vek_source_frame next = frame_of(64, 36, os_gettime_ns());
			vek_source_preload_video(media, &next);
			vek_source_show_preloaded_video(media);
			os_sleep_ms(2);
		}
	});
	bool sized = true;
	for (int i = 0; i < 2000; i++) {
		// The player's frames are 32 wide, the seeker's 64, and a cleared picture reads as 0.
		// Another value would mix two states.
		const uint32_t w = vek_source_get_width(media);
		sized = sized && (w == 0 || w == 32 || w == 64);
	}
	// Kept in a variable and asserted after the joins: an ASSERT that returned while the threads
	// were still joinable would end the process through std::terminate.
	const bool drawn = wait_frames(5);
	done = true;
	player.join();
	seeker.join();
	vek_remove_tick_callback(count_frame, this);
	ASSERT_TRUE(drawn);
	EXPECT_TRUE(sized);

	/* a cleared picture has no size; a shown preloaded frame has its own */
	vek_source_output_video(media, nullptr);
	EXPECT_EQ(vek_source_get_width(media), 0u);
	const struct vek_source_frame last = frame_of(64, 36, os_gettime_ns());
	vek_source_preload_video(media, &last);
	vek_source_show_preloaded_video(media);
	EXPECT_EQ(vek_source_get_width(media), 64u);
	EXPECT_EQ(vek_source_get_height(media), 36u);

	vek_set_output_source(0, nullptr);
	vek_source_release(media);
}

/* In one frame: a new frame is queued before the tick, and the source's own
 * tick shows a larger preloaded frame after the queued one set the textures
 * up. The preloaded frame, shown last, stays: the draw does not upload the
 * queued frame into the preload's textures. */
std::atomic<vek_source_t *> queue_in_tick{nullptr};
std::atomic<vek_source_t *> preload_in_tick{nullptr};
std::vector<uint8_t> small_pixels(32 * 18 * 4, 0x80);
std::vector<uint8_t> large_pixels(64 * 36 * 4, 0x40);

vek_source_frame bgra_frame(std::vector<uint8_t> &pixels, uint32_t width, uint32_t height)
{
	vek_source_frame frame = {};
	frame.width = width;
	frame.height = height;
	frame.format = VIDEO_FORMAT_BGRA;
	frame.data[0] = pixels.data();
	frame.linesize[0] = width * 4;
	frame.timestamp = os_gettime_ns();
	return frame;
}

TEST_F(SourcesOnVideo, PreloadShownAfterTheTickDoesNotResizeTheQueuedFramesTextures)
{
	struct vek_source_info kind = base_kind("test_async_ticked", VEK_SOURCE_TYPE_INPUT,
						VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC);
	kind.video_tick = [](void *, float) {
		// The exchange takes the source out, so each hand-over leads to one preload and one show,
		// however many ticks follow.
		if (vek_source_t *source = preload_in_tick.exchange(nullptr)) {
			const vek_source_frame large = bgra_frame(large_pixels, 64, 36);
			vek_source_preload_video(source, &large);
			vek_source_show_preloaded_video(source);
		}
	};
	vek_register_source(&kind);
	vek_source_t *media = vek_source_create("test_async_ticked", "ticked", nullptr, nullptr);
	vek_source_set_async_unbuffered(media, true);
	vek_set_output_source(0, media);
	auto queue = [](void *, float) {
		if (vek_source_t *source = queue_in_tick.exchange(nullptr)) {
			const vek_source_frame small = bgra_frame(small_pixels, 32, 18);
			vek_source_output_video(source, &small);
			// Set after the frame is queued. This callback runs before the sources tick, so the
			// source's own tick finds it in the same frame.
			preload_in_tick = source;
		}
	};
	vek_add_tick_callback(count_frame, this);
	vek_add_tick_callback(queue, nullptr);

	for (int round = 0; round < 3; round++) {
		queue_in_tick = media;
		// If this frame's queue callback has already run, the next frame takes the hand-over. The
		// third count then comes after that frame has ended, draw included.
		ASSERT_TRUE(wait_frames(3));
		ASSERT_EQ(preload_in_tick.load(), nullptr);
		EXPECT_EQ(vek_source_get_width(media), 64u) << round;
		EXPECT_EQ(vek_source_get_height(media), 36u) << round;
	}
	/* the next queued frame, with no show after it, is drawn again */
	const vek_source_frame small = bgra_frame(small_pixels, 32, 18);
	// preload_in_tick is null by now, so no show follows, and the width must go from 64 back to
	// 32.
	vek_source_output_video(media, &small);
	ASSERT_TRUE(wait_frames(3));
	EXPECT_EQ(vek_source_get_width(media), 32u);

	vek_remove_tick_callback(queue, nullptr);
	vek_remove_tick_callback(count_frame, this);
	vek_set_output_source(0, nullptr);
	vek_source_release(media);
}

/* An item moved from a control thread while the graphics thread draws its
 * scene: once the moves end, the place last set is the one drawn with. */
TEST_F(SourcesOnVideo, ItemsMovedWhileFramesRender)
{
	vek_scene_t *scene = vek_scene_create("moving");
	vek_source_t *video = vek_source_create("test_video", "moved", nullptr, nullptr);
	vek_sceneitem_t *item = vek_scene_add(scene, video);
	// The scene's item keeps the source alive, so the reference from creation is no longer needed.
	vek_source_release(video);
	vek_set_output_source(0, vek_scene_get_source(scene));
	vek_add_tick_callback(count_frame, this);

	std::atomic<bool> done{false};
	std::thread mover([&] {
		// Positions cycle through x = 0 to 6 and the rotation flips between 0 and 90, so nearly
		// every frame can find the item changed.
		for (int i = 0; !done; i++) {
			const struct vec2 pos = {{{static_cast<float>(i % 7), 5.0f}}};
			vek_sceneitem_set_pos(item, &pos);
			vek_sceneitem_set_rot(item, static_cast<float>(i % 2) * 90.0f);
		}
	});
	const bool drawn = wait_frames(5);
	done = true;
	mover.join();
	ASSERT_TRUE(drawn);

	const struct vec2 last = {{{20.0f, 30.0f}}};
	// Set after the mover has ended, so nothing can overwrite these values before they are drawn.
	vek_sceneitem_set_rot(item, 0.0f);
	vek_sceneitem_set_pos(item, &last);
	// The draw transform is read only after a whole frame that began with the new place.
	ASSERT_TRUE(wait_frames(2));
	struct matrix4 m;
	vek_sceneitem_get_draw_transform(item, &m);
	EXPECT_FLOAT_EQ(m.t.x, 20.0f);
	EXPECT_FLOAT_EQ(m.t.y, 30.0f);

	vek_remove_tick_callback(count_frame, this);
	vek_set_output_source(0, nullptr);
	// The item belongs to the scene and must not be used after this.
	vek_scene_release(scene);
}

} // namespace
