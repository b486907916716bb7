/* Displays: swap chains on native windows that the graphics thread clears,
 * hands to the draw callbacks and presents every frame. */

#include "vek-internal.h"
#include "graphics/vec4.h"
#include "graphics/image-alpha.hpp"

#include <cmath>

namespace
{

// Runs inside graphics, where the swap chain is destroyed, and only after vek_display_destroy has
// unlinked the display, so that no frame pass can still be using the mutexes.
void display_free(vek_display_t *display)
{
	pthread_mutex_destroy(&display->draw_callbacks_mutex);
	pthread_mutex_destroy(&display->draw_info_mutex);
	da_free(display->draw_callbacks);
	if (display->swap)
		gs_swapchain_destroy(display->swap);
	bfree(display);
}

/* Graphics thread, inside graphics, displays mutex held. */
void render_display(vek_display_t *display)
{
	if (!__atomic_load_n(&display->enabled, __ATOMIC_RELAXED))
		return;

	// The wanted size is read and the colour space request taken in one locked step. A request
	// made after the unlock sets the flag again and is served by the next frame.
	pthread_mutex_lock(&display->draw_info_mutex);
	bool update_color_space = display->update_color_space;
	display->update_color_space = false;
	uint32_t cx = display->next_cx, cy = display->next_cy;
	pthread_mutex_unlock(&display->draw_info_mutex);

	// The resize, clear and present calls below name no display: they act on the loaded swap
	// chain, so loading comes first.
	gs_load_swapchain(display->swap);

	if (cx != display->cx || cy != display->cy) {
		gs_resize(cx, cy);
		// After creation only this thread writes cx and cy, which is why the comparison above
		// needs no lock; the lock here is for vek_display_size on other threads.
		pthread_mutex_lock(&display->draw_info_mutex);
		display->cx = cx;
		display->cy = cy;
		pthread_mutex_unlock(&display->draw_info_mutex);
	} else if (update_color_space) {
		gs_update_color_space();
	}

	// Leaving before gs_begin_scene keeps begin and end paired. A new size has already been taken
	// over by now.
	if (!gs_is_present_ready())
		return;

	gs_begin_scene();

	struct vec4 clear_color;
	uint32_t color = __atomic_load_n(&display->background_color, __ATOMIC_RELAXED);
	// The lowest byte goes to x: 0xFF336699 gives x = 153/255 = 0.6, y = 102/255 = 0.4 and z =
	// 51/255 = 0.2.
	vec4_set(&clear_color, (float)(color & 0xFF) / 255.0f,
		 (float)((color >> 8) & 0xFF) / 255.0f, (float)((color >> 16) & 0xFF) / 255.0f,
		 (float)((color >> 24) & 0xFF) / 255.0f);
	if (gs_get_color_space() != GS_CS_SRGB)
		gs_color_srgb_to_linear(&clear_color);
	// The top byte of the background colour has no effect, as the display is always cleared to
	// opaque.
	clear_color.w = 1.0f;

	uint32_t flags = GS_CLEAR_DEPTH | GS_CLEAR_STENCIL;
	if (!display->use_clear_workaround)
		flags |= GS_CLEAR_COLOR;
	gs_clear(flags, &clear_color, 1.0f, 0);
	set_render_size(cx, cy);

	/* With several adapters a plain clear of the colour can be lost: the
	 * colour is drawn instead. */
	if (display->use_clear_workaround) {
		gs_effect_t *solid = vek->video.solid_effect;
		gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &clear_color);
		while (gs_effect_loop(solid, "Solid"))
			gs_draw_sprite(nullptr, 0, cx, cy);
	}

	// Held while the callbacks run, so once vek_display_remove_draw_callback returns on another
	// thread, the removed entry is no longer running. The mutex is not recursive: a callback must
	// not add or remove callbacks on its own display.
	pthread_mutex_lock(&display->draw_callbacks_mutex);
	for (size_t i = 0; i < display->draw_callbacks.num; i++) {
		struct draw_callback *callback = &display->draw_callbacks.array[i];
		callback->draw(callback->param, cx, cy);
	}
	pthread_mutex_unlock(&display->draw_callbacks_mutex);

	gs_end_scene();
	gs_present();
}

} // namespace

void gs_color_srgb_to_linear(struct vec4 *color)
{
	if (!color)
		return;
	color->x = image_alpha::srgb_to_linear(color->x);
	color->y = image_alpha::srgb_to_linear(color->y);
	color->z = image_alpha::srgb_to_linear(color->z);
}

/* Graphics thread, inside graphics. */
void render_displays(void)
{
	if (!vek || !vek->data.valid)
		return;

	// Held for the whole walk, so no display can be unlinked, and then freed, while it is being
	// drawn.
	pthread_mutex_lock(&vek->data.displays_mutex);
	for (vek_display_t *display = vek->data.first_display; display; display = display->next)
		render_display(display);
	pthread_mutex_unlock(&vek->data.displays_mutex);
}

// Each failure path undoes the steps before it, leaves graphics and returns null. Linking comes
// last, so the frame pass cannot meet a half-built display. Without graphics_data the display gets
// no swap chain and starts at size 0 x 0.
vek_display_t *vek_display_create(const struct gs_swapchain_info *graphics_data,
				  uint32_t background_color)
{
	if (!vek)
		return nullptr;

	auto *display = static_cast<vek_display_t *>(core_zalloc(sizeof(vek_display_t)));
	vek_enter_graphics();

	display->background_color = background_color;
	display->use_clear_workaround = gs_get_adapter_count() > 1;

	if (graphics_data) {
		display->swap = gs_swapchain_create(graphics_data);
		if (!display->swap) {
			blog(LOG_ERROR, "vek_display_init: Failed to create swap chain");
			bfree(display);
			vek_leave_graphics();
			return nullptr;
		}
		// Setting both pairs alike keeps the first frame from resizing a swap chain that already
		// has this size.
		display->cx = display->next_cx = graphics_data->cx;
		display->cy = display->next_cy = graphics_data->cy;
	}

	if (pthread_mutex_init(&display->draw_callbacks_mutex, nullptr) != 0) {
		blog(LOG_ERROR, "vek_display_init: Failed to create mutex");
		if (display->swap)
			gs_swapchain_destroy(display->swap);
		bfree(display);
		vek_leave_graphics();
		return nullptr;
	}
	if (pthread_mutex_init(&display->draw_info_mutex, nullptr) != 0) {
		blog(LOG_ERROR, "vek_display_init: Failed to create mutex");
		pthread_mutex_destroy(&display->draw_callbacks_mutex);
		if (display->swap)
			gs_swapchain_destroy(display->swap);
		bfree(display);
		vek_leave_graphics();
		return nullptr;
	}

	display->enabled = true;

	pthread_mutex_lock(&vek->data.displays_mutex);
	// prev_next is the address of whichever pointer leads to this display, the list head or the
	// previous display's next. Unlinking writes through it and needs no special case for the head.
	display->prev_next = &vek->data.first_display;
	display->next = vek->data.first_display;
	vek->data.first_display = display;
	if (display->next)
		display->next->prev_next = &display->next;
	pthread_mutex_unlock(&vek->data.displays_mutex);

	vek_leave_graphics();
	return display;
}

/* Any thread: waits for the frame's display pass through the displays
 * mutex. */
void vek_display_destroy(vek_display_t *display)
{
	if (!display)
		return;

	pthread_mutex_lock(&vek->data.displays_mutex);
	if (display->prev_next) {
		*display->prev_next = display->next;
		if (display->next)
			display->next->prev_next = display->prev_next;
	}
	pthread_mutex_unlock(&vek->data.displays_mutex);

	// Entered only after the displays mutex is given back: rendering and creation take graphics
	// first and the mutex second, so nesting them the other way round here could deadlock.
	vek_enter_graphics();
	display_free(display);
	vek_leave_graphics();
}

void vek_display_resize(vek_display_t *display, uint32_t cx, uint32_t cy)
{
	if (!CORE_PTR_VALID(display))
		return;
	pthread_mutex_lock(&display->draw_info_mutex);
	// Only noted here; render_display resizes on the next frame. Of two calls between frames, 640
	// x 480 and then 800 x 600, only the second takes effect.
	display->next_cx = cx;
	display->next_cy = cy;
	pthread_mutex_unlock(&display->draw_info_mutex);
}

void vek_display_size(vek_display_t *display, uint32_t *width, uint32_t *height)
{
	if (width)
		*width = 0;
	if (height)
		*height = 0;
	if (!CORE_PTR_VALID(display))
		return;

	pthread_mutex_lock(&display->draw_info_mutex);
	// This is the size last rendered, not the one last asked for: after vek_display_resize the old
	// size is reported until a frame has taken over the new one.
	if (width)
		*width = display->cx;
	if (height)
		*height = display->cy;
	pthread_mutex_unlock(&display->draw_info_mutex);
}

void vek_display_update_color_space(vek_display_t *display)
{
	if (!CORE_PTR_VALID(display))
		return;
	pthread_mutex_lock(&display->draw_info_mutex);
	display->update_color_space = true;
	pthread_mutex_unlock(&display->draw_info_mutex);
}

void vek_display_add_draw_callback(vek_display_t *display,
				   void (*draw)(void *param, uint32_t cx, uint32_t cy), void *param)
{
	if (!CORE_PTR_VALID(display))
		return;

	struct draw_callback callback = {draw, param};
	pthread_mutex_lock(&display->draw_callbacks_mutex);
	// Duplicates are not filtered: a pair added twice is drawn twice a frame and has to be removed
	// twice.
	da_push_back(display->draw_callbacks, &callback);
	pthread_mutex_unlock(&display->draw_callbacks_mutex);
}

void vek_display_remove_draw_callback(vek_display_t *display,
				      void (*draw)(void *param, uint32_t cx, uint32_t cy),
				      void *param)
{
	if (!CORE_PTR_VALID(display))
		return;

	pthread_mutex_lock(&display->draw_callbacks_mutex);
	for (size_t i = 0; i < display->draw_callbacks.num; i++) {
		struct draw_callback *callback = &display->draw_callbacks.array[i];
		if (callback->draw == draw && callback->param == param) {
			da_erase(display->draw_callbacks, i);
			break;
		}
	}
	pthread_mutex_unlock(&display->draw_callbacks_mutex);
}

void vek_display_set_enabled(vek_display_t *display, bool enable)
{
	if (CORE_PTR_VALID(display))
		__atomic_store_n(&display->enabled, enable, __ATOMIC_RELAXED);
}

bool vek_display_enabled(vek_display_t *display)
{
	return CORE_PTR_VALID(display) ? __atomic_load_n(&display->enabled, __ATOMIC_RELAXED)
				       : false;
}

void vek_display_set_background_color(vek_display_t *display, uint32_t color)
{
	if (CORE_PTR_VALID(display))
		__atomic_store_n(&display->background_color, color, __ATOMIC_RELAXED);
}
