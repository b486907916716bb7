/* The filter list without drawing: media rules, order, enumeration, and
 * backup and restore. */

#include "source_video_test.hpp"

using namespace source_video_test;

namespace
{

// Tests how a source's filter list takes, orders, finds and restores filters, without rendering
// anything. The fixture owns what make() creates and releases it in TearDown, so tests hold
// borrowed pointers and release only the references they fetch themselves. The stored array runs
// opposite to applied(): a newly added filter sits at index 0 and is applied last, which is why
// expect_links follows rising indexes toward the source.
struct FilterChain : Sources {
	std::vector<vek_source_t *> made;

	// The releases run before Sources::TearDown, so no reference held by this fixture outlives the
	// base teardown.
	void TearDown() override
	{
		for (vek_source_t *s : made)
			vek_source_release(s);
		Sources::TearDown();
	}

	vek_source_t *make(const char *id, const char *name, const char *json = nullptr)
	{
		vek_data_t *settings = json ? vek_data_create_from_json(json) : nullptr;
		vek_source_t *s = vek_source_create(id, name, settings, nullptr);
		vek_data_release(settings);
		// ASSERT_NE cannot be used in a function that returns a value, so a failed creation is
		// only recorded and null still reaches the caller.
		EXPECT_NE(s, nullptr) << id;
		made.push_back(s);
		return s;
	}

	/* Names in the order filters are applied, first to last. */
	static std::vector<std::string> applied(vek_source_t *source)
	{
		std::vector<std::string> names;
		// The lambda captures nothing so that it converts to a plain function pointer; the vector
		// travels through param instead.
		vek_source_enum_filters(
		    source,
		    [](vek_source_t *, vek_source_t *filter, void *param) {
			    static_cast<std::vector<std::string> *>(param)->push_back(
				vek_source_get_name(filter));
		    },
		    &names);
		return names;
	}

	/* Every filter targets the next one toward the source. */
	static void expect_links(vek_source_t *source)
	{
		const size_t n = source->filters.num;
		for (size_t i = 0; i < n; i++) {
			vek_source_t *filter = source->filters.array[i];
			EXPECT_EQ(vek_filter_get_parent(filter), source);
			// After adding A, X and B the array is {B, X, A}: B targets X, X targets A, and A, at
			// the last index, targets the source itself.
			EXPECT_EQ(vek_filter_get_target(filter),
				  i + 1 < n ? source->filters.array[i + 1] : source);
		}
	}
};

TEST_F(FilterChain, MediaFlagsDecide)
{
	vek_source_t *video = make("test_picture", "video");
	vek_source_t *async = make("test_async", "async");
	vek_source_t *audio = make("test_audio", "audio");
	vek_source_t *tint = make("test_tint", "tint");
	vek_source_t *async_filter = make("test_async_filter", "async filter");
	vek_source_t *audio_filter = make("test_audio_filter", "audio filter");

	const struct {
		vek_source_t *source, *filter;
		bool taken;
	} cases[] = {
	    {video, audio_filter, false}, {audio, tint, false}, {video, async_filter, false},
	    {async, async_filter, true},  {async, tint, true},  {audio, audio_filter, true},
	    {video, tint, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(vek_source_get_name(c.source)) + " + " +
			     vek_source_get_name(c.filter));
		const size_t before = vek_source_filter_count(c.source);
		vek_source_filter_add(c.source, c.filter);
		EXPECT_EQ(vek_source_filter_count(c.source), before + (c.taken ? 1 : 0));
		// The filters serve several cases; without the removal tint would still hang on async when
		// it is offered to video.
		if (c.taken)
			vek_source_filter_remove(c.source, c.filter);
	}
}

TEST_F(FilterChain, OrderSkipsFiltersOfTheOtherAsyncFlag)
{
	vek_source_t *source = make("test_async", "async");
	vek_source_t *a = make("test_tint", "A");
	vek_source_t *x = make("test_async_filter", "X");
	vek_source_t *b = make("test_tint", "B");
	for (vek_source_t *f : {a, x, b})
		vek_source_filter_add(source, f);
	ASSERT_EQ(applied(source), (std::vector<std::string>{"A", "X", "B"}));

	int reorders = 0;
	auto count = [](void *param, calldata_t *) { ++*static_cast<int *>(param); };
	signal_handler_connect(vek_source_get_signal_handler(source), "reorder_filters", count,
			       &reorders);

	// UP and DOWN step past filters of the other async flag to the next one of the same flag,
	// while TOP and BOTTOM go to the very end whatever lies there. Up means toward the first
	// applied.
	const struct {
		vek_source_t *filter;
		enum vek_order_movement movement;
		std::vector<std::string> order;
		bool moved;
	} steps[] = {
	    /* B moves past X to before A */
	    {b, VEK_ORDER_MOVE_UP, {"B", "A", "X"}, true},
	    /* nothing of X's kind above it */
	    {x, VEK_ORDER_MOVE_UP, {"B", "A", "X"}, false},
	    {x, VEK_ORDER_MOVE_TOP, {"X", "B", "A"}, true},
	    {a, VEK_ORDER_MOVE_DOWN, {"X", "B", "A"}, false},
	    {b, VEK_ORDER_MOVE_DOWN, {"X", "A", "B"}, true},
	    {x, VEK_ORDER_MOVE_BOTTOM, {"A", "B", "X"}, true},
	};
	int expected = 0;
	for (const auto &s : steps) {
		SCOPED_TRACE(vek_source_get_name(s.filter));
		vek_source_filter_set_order(source, s.filter, s.movement);
		EXPECT_EQ(applied(source), s.order);
		// moved adds 0 or 1, so a step without effect must raise no signal; the six steps end at
		// four.
		expected += s.moved;
		EXPECT_EQ(reorders, expected);
		expect_links(source);
	}
	// The source lives until TearDown but reorders is a local, so the handler must not keep its
	// address.
	signal_handler_disconnect(vek_source_get_signal_handler(source), "reorder_filters", count,
				  &reorders);
}

TEST_F(FilterChain, LookupByName)
{
	vek_source_t *source = make("test_picture", "video");
	vek_source_t *a = make("test_tint", "A");
	vek_source_filter_add(source, a);
	vek_source_t *found = vek_source_get_filter_by_name(source, "A");
	EXPECT_EQ(found, a);
	// The lookup hands out a reference of its own, apart from the one in made.
	vek_source_release(found);
	EXPECT_EQ(vek_source_get_filter_by_name(source, "a"), nullptr);
	EXPECT_EQ(vek_source_get_filter_by_name(source, "B"), nullptr);
}

TEST_F(FilterChain, RestoreReusesFiltersByName)
{
	vek_source_t *source = make("test_picture", "video");
	vek_source_t *a = make("test_tint", "A", "{\"multiplier\": 0.25}");
	vek_source_t *b = make("test_tint", "B");
	vek_source_filter_add(source, a);
	vek_source_filter_add(source, b);

	vek_data_array_t *backup = vek_source_backup_filters(source);
	ASSERT_EQ(vek_data_array_count(backup), 2u);

	/* A changes after the backup and keeps that change; B is removed and
	 * made anew from its record. */
	vek_data_t *changed = vek_data_create_from_json("{\"multiplier\": 0.75}");
	vek_source_update(a, changed);
	vek_data_release(changed);
	// made still holds a reference to B, so the removed object stays alive and the rebuilt filter
	// cannot turn up at the same address, which keeps the EXPECT_NE below meaningful.
	vek_source_filter_remove(source, b);

	int signals = 0;
	auto count = [](void *param, calldata_t *) { ++*static_cast<int *>(param); };
	signal_handler_t *handler = vek_source_get_signal_handler(source);
	signal_handler_connect(handler, "filter_add", count, &signals);
	signal_handler_connect(handler, "filter_remove", count, &signals);

	vek_source_restore_filters(source, backup);
	vek_data_array_release(backup);

	EXPECT_EQ(signals, 0);
	signal_handler_disconnect(handler, "filter_add", count, &signals);
	signal_handler_disconnect(handler, "filter_remove", count, &signals);

	ASSERT_EQ(applied(source), (std::vector<std::string>{"A", "B"}));
	expect_links(source);
	vek_source_t *restored_a = vek_source_get_filter_by_name(source, "A");
	vek_source_t *restored_b = vek_source_get_filter_by_name(source, "B");
	EXPECT_EQ(restored_a, a);
	EXPECT_NE(restored_b, b);
	vek_data_t *settings = vek_source_get_settings(restored_a);
	// The backup recorded 0.25, yet A, found by name, is reused as it is and its later 0.75
	// survives.
	EXPECT_DOUBLE_EQ(vek_data_get_double(settings, "multiplier"), 0.75);
	vek_data_release(settings);
	vek_source_release(restored_a);
	vek_source_release(restored_b);
}

} // namespace
