/* Default-device notices reach the capture object straight: the server
 * reports both roles of a flow alike, so another role never comes from it. */

#include "webrtc-log-capture.hpp"
#include "wasapi-source.h"

#include <gtest/gtest.h>

#include <vek.h>

#include <cstdlib>

using namespace wasapi;

namespace
{

// One notice and whether it must add a "device changed" line. A null `id` stands for a flow left
// without a default device.
struct Notice {
	Flow flow;
	Role role;
	const char *id;
	bool changes;
};

class DefaultNotices : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		/* no server: the notices alone are under test */
		setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
		ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
		struct vek_source_info info = {};
		info.id = "notice_holder";
		info.type = VEK_SOURCE_TYPE_INPUT;
		info.output_flags = VEK_SOURCE_AUDIO;
		info.get_name = [](void *) { return "holder"; };
		// The address of a static gives the source non-null data that nobody has to free, which is
		// why destroy is empty.
		info.create = [](vek_data_t *, vek_source_t *) -> void * {
			static int data;
			return &data;
		};
		info.destroy = [](void *) {};
		vek_register_source(&info);
		holder = vek_source_create("notice_holder", "holder", nullptr, nullptr);
	}
	void TearDown() override
	{
		vek_source_release(holder);
		vek_shutdown();
		unsetenv("PULSE_SERVER");
	}

	// The caller owns the result and must delete it before TearDown releases the holder it was
	// made with.
	WASAPISource *make(SourceType type, const char *device_id)
	{
		vek_data_t *settings = vek_data_create();
		vek_data_set_string(settings, "device_id", device_id);
		WASAPISource *s = CreateWASAPISource(settings, holder, type);
		vek_data_release(settings);
		return s;
	}

	// Counts over the whole log of the test, so a caller with several sources has to compare
	// against an earlier count.
	size_t changes()
	{
		size_t n = 0;
		for (const std::string &l : log.lines())
			n += l.find("device changed") != std::string::npos;
		return n;
	}

	LogCapture log;
	vek_source_t *holder = nullptr;
};

TEST_F(DefaultNotices, OnlyTheFollowedFlowAndRoleWithANewIdCount)
{
	// The order of the notices matters, as each is judged against the id left by those before it.
	// For the output, sink_b counts once and its repeat does not; losing the default counts once,
	// and a second null does not.
	const struct {
		SourceType type;
		const char *message;
		std::vector<Notice> notices;
	} cases[] = {
		{SourceType::DeviceOutput,
		 "WASAPI: Default output device changed",
		 {
			 {Flow::render, Role::console, "sink_b", true},
			 {Flow::render, Role::console, "sink_b", false},
			 {Flow::capture, Role::console, "source_c", false},
			 {Flow::render, Role::communications, "sink_c", false},
			 {Flow::render, Role::multimedia, "sink_c", false},
			 {Flow::render, Role::console, nullptr, true},
			 {Flow::render, Role::console, nullptr, false},
		 }},
		{SourceType::Input,
		 "WASAPI: Default input device changed",
		 {
			 {Flow::capture, Role::communications, "mic_b", true},
			 {Flow::capture, Role::communications, "mic_b", false},
			 {Flow::capture, Role::console, "mic_c", false},
			 {Flow::render, Role::communications, "mic_c", false},
		 }},
	};
	for (const auto &c : cases) {
		WASAPISource *source = make(c.type, "Default");
		ASSERT_NE(source, nullptr);
		// Lines of the previous case are still in the log, so counting starts from what is there.
		// The output case adds two lines and the input case one.
		size_t expected = changes();
		for (const Notice &n : c.notices) {
			source->SetDefaultDevice(n.flow, n.role, n.id);
			expected += n.changes;
			// Checked right after each call, without waiting, so the line must be logged before
			// SetDefaultDevice returns.
			EXPECT_EQ(changes(), expected)
				<< c.message << " after " << (n.id ? n.id : "(null)");
		}
		// changes() accepts any line containing the phrase. This compares the whole line, so the
		// wording must also name the right flow.
		bool named = false;
		for (const std::string &l : log.lines())
			named |= l == c.message;
		EXPECT_TRUE(named) << c.message;
		delete source;
	}
}

TEST_F(DefaultNotices, APinnedSourceIgnoresThemAll)
{
	WASAPISource *source = make(SourceType::DeviceOutput, "sink_a");
	ASSERT_NE(source, nullptr);
	// Both notices would count for a source following the default, as the output case above shows.
	// Here the device is given by name, so neither may.
	source->SetDefaultDevice(Flow::render, Role::console, "sink_b");
	source->SetDefaultDevice(Flow::render, Role::console, nullptr);
	EXPECT_EQ(changes(), 0u);
	delete source;
}

} // namespace
