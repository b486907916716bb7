#pragma once

/* Outline colours of the preview's editing overlays: [Accessibility]
 * overrides them when "OverrideColors" is on. Any thread. */

#include <graphics/vec4.h>

vec4 PreviewSelectionColor();
vec4 PreviewCropColor();
vec4 PreviewHoverColor();
