/* The picture module: image, colour and slideshow sources. */

#include "picture-source.h"

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("picture-source", "en-US")

const char *vek_module_description(void)
{
	return "Image/color/slideshow sources";
}

bool vek_module_load(void)
{
	register_image_source();
	register_color_sources();
	register_slideshow();
	return true;
}
