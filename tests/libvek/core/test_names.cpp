#include "core_test.hpp"

/* Alone in its process: the counter of unnamed objects is process-wide. */
TEST(CoreNames, UnnamedObjectsCountFromZero)
{
	ASSERT_TRUE(vek_startup(nullptr, nullptr, nullptr));

	vek_source_t *hidden = core_test::make_source(nullptr, true);
	vek_source_t *first = core_test::make_source(nullptr);
	vek_output_t *second = core_test::make_output("");
	vek_source_t *named = core_test::make_source("named");

	EXPECT_EQ(hidden->context.name, nullptr);
	EXPECT_STREQ(first->context.name, "__unnamed0000");
	EXPECT_STREQ(second->context.name, "__unnamed0001");
	EXPECT_STREQ(named->context.name, "named");

	/* unnamed objects are public and found by their given name */
	vek_source_t *found = vek_get_source_by_name("__unnamed0000");
	EXPECT_EQ(found, first);
	vek_source_release(found);

	vek_source_release(hidden);
	vek_source_release(first);
	vek_output_release(second);
	vek_source_release(named);

	/* the counter is never reset */
	vek_shutdown();
	ASSERT_TRUE(vek_startup(nullptr, nullptr, nullptr));
	vek_source_t *third = core_test::make_source(nullptr);
	EXPECT_STREQ(third->context.name, "__unnamed0002");
	vek_source_release(third);
	vek_shutdown();
}
