#pragma once

/* Hands the simulated cards over as the card library before the first test:
 * to the modules through the tests' card driver hook, and to the test's own calls of the
 * card code linked into it through that program's table. Include it in one
 * file of a test program. */

#include <gtest/gtest.h>

#include <ntv-driver.hpp>
#include <test-switches.hpp>

namespace ntv_test
{

class SimulatedCardLibrary : public ::testing::Environment
{
      public:
	void SetUp() override
	{
		test_set_card_driver("ntv", VEK_TEST_NTV_DRIVER);
		ASSERT_TRUE(ntv_driver_open());
	}
	void TearDown() override { ntv_driver_close(); }
};

[[maybe_unused]] inline ::testing::Environment *const simulated_card_library =
    ::testing::AddGlobalTestEnvironment(new SimulatedCardLibrary);

} // namespace ntv_test
