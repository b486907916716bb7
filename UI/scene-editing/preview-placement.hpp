#pragma once

/* Where the canvas lies in the preview or the program view, in device
 * pixels; published whole to the graphics thread. */
struct PreviewPlacement {
	int x = 0;
	int y = 0;
	float scale = 0.0f;
};
