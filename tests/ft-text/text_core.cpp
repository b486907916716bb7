/*
 * Runs a text source on time that stands still until a test moves it. SetUp makes an empty
 * configuration folder, starts the core and then points the loaded module at clock_ns; check adds
 * a second to it and ticks, and TearDown undoes this in reverse. The clock can only be set while
 * the module is loaded.
 */
#include "text_core.hpp"

#include <dlfcn.h>

namespace ft_text_test
{

uint64_t TextCore::clock_ns = 0;

void TextCore::set_clock(uint64_t (*now)(void))
{
	const std::string path = module_file();
	// RTLD_NOLOAD gives a handle only if the module is already loaded, so the clock is set in the
	// copy the core uses.
	void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(module, nullptr) << path;
	auto set =
	    reinterpret_cast<void (*)(uint64_t(*)(void))>(dlsym(module, "ft_text_set_clock"));
	ASSERT_NE(set, nullptr);
	set(now);
	// Drops just the reference taken above; the core's own keeps the module loaded.
	dlclose(module);
}

void TextCore::SetUp()
{
	const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
	// Set before PictureCore::SetUp, since module_config() hands out this path.
	config_dir = FontFolder::get().root / "config" / info->test_suite_name() / info->name();
	fs::remove_all(config_dir);
	fs::create_directories(config_dir);
	PictureCore::SetUp();
	clock_ns = 100000000000ULL;
	// Only a lambda without captures converts to a function pointer, which is why clock_ns is
	// static.
	set_clock([]() { return clock_ns; });
}

void TextCore::TearDown()
{
	set_clock(nullptr);
	PictureCore::TearDown();
}

void TextCore::check(vek_source_t *source)
{
	clock_ns += 1000000000ULL;
	tick_source(source);
}

Pixels TextCore::draw(vek_source_t *source)
{
	// An empty source reports 0 by 0; it is drawn as one pixel instead.
	const uint32_t cx = std::max(1u, vek_source_get_width(source));
	const uint32_t cy = std::max(1u, vek_source_get_height(source));
	return render(source, cx, cy);
}

void TextCore::change(vek_source_t *source, const char *json)
{
	vek_data_t *settings = vek_data_create_from_json(json);
	vek_source_update(source, settings);
	vek_data_release(settings);
	tick_source(source);
}

std::vector<uint8_t> alpha_of(const Pixels &pixels)
{
	std::vector<uint8_t> out;
	// Alpha is the fourth byte of each pixel: 8 bytes give indexes 3 and 7.
	for (size_t i = 3; i < pixels.data.size(); i += 4)
		out.push_back(pixels.data[i]);
	return out;
}

} // namespace ft_text_test
