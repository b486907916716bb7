#pragma once

#include <graphics/graphics-internal.h>
#include <gtest/gtest.h>

#include "test-backend-client.h"

#include <string>
#include <vector>

using Calls = std::vector<std::string>;

/* A graphics object on the recording back end, entered on this thread for
 * the whole test. Every back-end object made during the test must be gone
 * by its end. */
class FrontTest : public testing::Test
{
      protected:
	explicit FrontTest(const char *backend_name = "vek-test-backend") : backend(backend_name) {}

	void SetUp() override
	{
		ASSERT_EQ(gs_create(&g, backend.name().c_str(), 0), GS_SUCCESS);
		gs_enter_context(g);
		live_at_start = backend.live_objects();
		backend.reset();
	}

	void TearDown() override
	{
		EXPECT_EQ(backend.live_objects(), live_at_start) << "back-end objects left behind";
		gs_leave_context();
		gs_destroy(g);
	}

	/* The calls recorded since the last look, then forgets them. */
	Calls take_calls()
	{
		Calls calls = backend.calls();
		backend.reset();
		return calls;
	}

	Backend backend;
	graphics_t *g = nullptr;
	int live_at_start = 0;
};
