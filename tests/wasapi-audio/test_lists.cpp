/* Device lists, the priority list and the window list's editor callback. */

#include "wasapi_test.hpp"
#include "xvfb.hpp"

#include <sstream>
#include <utility>

using namespace wasapi_test;

namespace
{

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries device_entries(const char *kind)
{
	Entries entries;
	vek_properties_t *props = vek_get_source_properties(kind);
	vek_property_t *list = vek_properties_get(props, "device_id");
	EXPECT_NE(list, nullptr);
	for (size_t i = 0; list && i < vek_property_list_item_count(list); i++)
		entries.emplace_back(vek_property_list_item_name(list, i),
				     vek_property_list_item_string(list, i));
	EXPECT_NE(vek_properties_get(props, "use_device_timing"), nullptr);
	vek_properties_destroy(props);
	return entries;
}

class DeviceLists : public CaptureCore
{
};

TEST_F(DeviceLists, DefaultComesFirstThenTheDevicesInOrder)
{
	EXPECT_EQ(device_entries("wasapi_output_capture"),
		  (Entries{{"Default", "default"},
			   {"Monitor_A", "monitor_a"},
			   {"Monitor_B", "monitor_b"},
			   {"Line", "line"}}));
	/* monitors are loopbacks, not capture devices */
	EXPECT_EQ(device_entries("wasapi_input_capture"),
		  (Entries{{"Default", "default"}, {"Mic", "mic"}}));

	std::istringstream modules(pactl("list short modules"));
	std::string line, index;
	while (std::getline(modules, line))
		if (line.find("module-remap-source") != std::string::npos)
			index = line.substr(0, line.find('\t'));
	ASSERT_FALSE(index.empty());
	pactl("unload-module " + index);
	EXPECT_TRUE(device_entries("wasapi_input_capture").empty());
	pactl("load-module module-remap-source source_name=mic master=line.monitor "
	      "source_properties=device.description=Mic");
}

TEST_F(DeviceLists, ApplicationKindListsPriorityAndWindows)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());

	vek_properties_t *props = vek_get_source_properties("wasapi_process_output_capture");
	vek_property_t *priority = vek_properties_get(props, "priority");
	ASSERT_NE(priority, nullptr);
	std::vector<long long> values;
	for (size_t i = 0; i < vek_property_list_item_count(priority); i++)
		values.push_back(vek_property_list_item_int(priority, i));
	EXPECT_EQ(values, (std::vector<long long>{1, 0, 2}));

	/* without a source the sheet has nobody to update */
	vek_data_t *settings = vek_data_create_from_json("{\"window\": \"A:B:c\"}");
	EXPECT_FALSE(vek_property_modified(vek_properties_get(props, "window"), settings));
	vek_properties_destroy(props);

	/* with one, the window is applied without the update line */
	vek_source_t *source = create("wasapi_process_output_capture", nullptr);
	ASSERT_NE(source, nullptr);
	props = vek_source_properties(source);
	const size_t updates = lines("update settings");
	EXPECT_TRUE(vek_property_modified(vek_properties_get(props, "window"), settings));
	EXPECT_EQ(lines("update settings"), updates);
	/* the chosen window is not running: kept in the list, disabled */
	vek_property_t *window = vek_properties_get(props, "window");
	ASSERT_GE(vek_property_list_item_count(window), 1u);
	EXPECT_STREQ(vek_property_list_item_string(window, 0), "A:B:c");
	/* retargeted: the stream is looked for again at once */
	EXPECT_TRUE(wait_lines("Failed to find window", 1));
	vek_properties_destroy(props);
	vek_data_release(settings);
}

} // namespace
