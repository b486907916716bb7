/* The scene transitions module: registers its kinds, which the front end,
 * scene items and the slideshow create by id. Loading and registration run
 * on the UI thread at start-up. */

#include "transition-common.hpp"

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("vek-transitions", "en-US")

bool vek_module_load(void)
{
	using namespace transitions;
	const struct vek_source_info kinds[] = {
	    cut_info(),     fade_info(),          swipe_info(),     slide_info(),
	    stinger_info(), fade_to_color_info(), luma_wipe_info(),
	};
	for (const struct vek_source_info &info : kinds)
		vek_register_source(&info);
	return true;
}

const char *vek_module_description(void)
{
	return "VEK core transitions";
}
