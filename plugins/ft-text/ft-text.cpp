/* The FreeType text module: its entry points and module-wide state. */

#include "font-finder.h"
#include "ft2-source.h"

#include <atomic>
#include <mutex>

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("ft-text", "en-US")

namespace
{

/* Created by the first source's create, released at unload; sources are
 * created from one thread at a time. */
FT_Library ft2_lib = nullptr;
bool plugin_initialized = false;
std::mutex face_mutex;

#ifdef FT_TEXT_TEST_SWITCHES
std::atomic<uint64_t (*)(void)> file_clock{os_gettime_ns};
#endif

} // namespace

#ifdef FT_TEXT_TEST_SWITCHES
/* Replaces the clock of the file watch (null: the system's monotonic
 * clock), so that tests step through its once-a-second checks. Only the
 * tests' build of the module has it. */
extern "C" EXPORT void ft_text_set_clock(uint64_t (*now)(void))
{
	file_clock.store(now ? now : os_gettime_ns);
}
#endif

namespace ft_text
{

uint64_t ft_text_now(void)
{
#ifdef FT_TEXT_TEST_SWITCHES
	return file_clock.load()();
#else
	return os_gettime_ns();
#endif
}

bool ft_text_initialized(void)
{
	return plugin_initialized;
}

FT_Library ft_text_library(void)
{
	return ft2_lib;
}

std::mutex &ft_text_face_mutex(void)
{
	return face_mutex;
}

bool ft_text_init_once(void)
{
	if (plugin_initialized)
		return true;
	if (FT_Init_FreeType(&ft2_lib) != 0) {
		ft2_lib = nullptr;
		blog(LOG_WARNING, "FT2-text: Failed to initialize FT2.");
		return false;
	}
	char *cache_path = vek_module_config_path("font_data.bin");
	if (!load_font_cache(cache_path))
		scan_font_folder(ft2_lib, cache_path);
	bfree(cache_path);
	plugin_initialized = true;
	return true;
}

} // namespace ft_text

const char *vek_module_description(void)
{
	return "FreeType2 text source";
}

bool vek_module_load(void)
{
	char *config_dir = vek_module_config_path(nullptr);
	if (config_dir) {
		os_mkdirs(config_dir);
		bfree(config_dir);
	}
	ft_text::register_text_source();
	return true;
}

void vek_module_unload(void)
{
	ft_text::free_font_list();
	if (plugin_initialized) {
		FT_Done_FreeType(ft2_lib);
		ft2_lib = nullptr;
		plugin_initialized = false;
	}
}
