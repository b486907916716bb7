/*
 * Picks an outline colour from a fallback or, with overriding on, from the global config, and
 * unpacks it into channels from 0 to 1.
 */
#include "scene-editing/overlay-colors.hpp"
#include "vek-app.hpp"

namespace
{

/* Red in bits 0-7, then green, blue and alpha. */
vec4 OutlineColor(const char *key, uint32_t fallback)
{
	config_t *global = App()->GlobalConfig();
	uint32_t packed = fallback;
	if (config_get_bool(global, "Accessibility", "OverrideColors"))
		packed = (uint32_t)config_get_uint(global, "Accessibility", key);
	vec4 color;
	vec4_set(&color, (float)(packed & 0xff) / 255.0f, (float)((packed >> 8) & 0xff) / 255.0f,
		 (float)((packed >> 16) & 0xff) / 255.0f, (float)(packed >> 24) / 255.0f);
	return color;
}

} // namespace

vec4 PreviewSelectionColor()
{
	return OutlineColor("SelectRed", 0xff0000ff);
}

vec4 PreviewCropColor()
{
	return OutlineColor("SelectGreen", 0xff00ff00);
}

vec4 PreviewHoverColor()
{
	// The fallback 0xffff7f00 unpacks to red 0, green 127/255, blue 1 and full alpha.
	return OutlineColor("SelectBlue", 0xffff7f00);
}
