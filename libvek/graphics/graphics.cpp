/*
 * Creates, destroys and hands out the graphics object that the gs_ calls work on, and forwards
 * device-level calls to a back end loaded as a module. A thread-local pointer names the calling
 * thread's current object; gs_enter_context sets it under the object's mutex, and the gs_ calls
 * that need a context find it through gs_context_valid. Entering the same object again only raises
 * a count, so each enter needs a matching leave before another thread can get in. Back-end
 * functions are reached through the imports table, filled before the device is created and needed
 * until the device is gone.
 */
#include "graphics-internal.h"
#include "effect.h"
#include "graphics-module.h"
#include "../util/base.h"
#include "../util/bmem.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Null while the thread is in no context. Being thread-local it needs no lock, and one thread
// cannot see what another has entered.
static thread_local graphics_t *thread_graphics = nullptr;

// Returns the count as it was before the change: leaving at depth 1 yields 1 and stores 0, which
// is how gs_leave_context recognises the outermost leave.
static int32_t entry_count_add(graphics_t *graphics, int32_t delta)
{
	return std::atomic_ref<int32_t>(graphics->entry_count).fetch_add(delta);
}

// Gate for the calls that need a context: null tells the caller to return its neutral value. The
// log line is debug level, so a call outside a context is otherwise silent.
graphics_t *gs_context_valid(const char *func)
{
	graphics_t *graphics = thread_graphics;
	if (!graphics)
		blog(LOG_DEBUG, "%s: called while not in a graphics context", func);
	return graphics;
}

graphics_t *gs_context_valid_p(const char *func, const char *param, const void *ptr)
{
	// The context is tested before the pointer, so a call that fails on both counts logs only the
	// missing context.
	graphics_t *graphics = gs_context_valid(func);
	if (!graphics)
		return nullptr;
	if (!ptr) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", func, param);
		return nullptr;
	}
	return graphics;
}

/* ------------------------------------------------------------------------- */
/* Creation and teardown */

static bool graphics_init_immediate_vb(graphics_t *graphics)
{
	// Zeroed memory leaves the tangents pointer null, which marks that array as absent. Separate
	// bfree-compatible arrays are needed because the buffer frees them one by one.
	auto *vbd = static_cast<gs_vertexbuffer_data *>(gs_zalloc(sizeof(gs_vertexbuffer_data)));
	vbd->num = IMMEDIATE_COUNT;
	vbd->points = static_cast<vec3 *>(gs_zalloc(sizeof(vec3) * IMMEDIATE_COUNT));
	vbd->normals = static_cast<vec3 *>(gs_zalloc(sizeof(vec3) * IMMEDIATE_COUNT));
	vbd->colors = static_cast<uint32_t *>(gs_zalloc(sizeof(uint32_t) * IMMEDIATE_COUNT));
	vbd->num_tex = 1;
	vbd->tvarray = static_cast<gs_texcoord_array *>(gs_zalloc(sizeof(gs_texcoord_array)));
	// Two floats per vertex, matching the vec2 elements allocated on the next line; the two must
	// change together.
	vbd->tvarray[0].width = 2;
	vbd->tvarray[0].array = gs_zalloc(sizeof(vec2) * IMMEDIATE_COUNT);

	/* The buffer owns the record from here on, also when it fails. */
	graphics->immediate_vertbuffer =
	    graphics->imports.device_vertexbuffer_create(graphics->device, vbd, GS_DYNAMIC);
	return graphics->immediate_vertbuffer != nullptr;
}

// Same ownership rule as the immediate buffer, but with four corners holding only positions and
// texture coordinates. Normals and colours stay null.
static bool graphics_init_sprite_vb(graphics_t *graphics)
{
	auto *vbd = static_cast<gs_vertexbuffer_data *>(gs_zalloc(sizeof(gs_vertexbuffer_data)));
	vbd->num = 4;
	vbd->points = static_cast<vec3 *>(gs_zalloc(sizeof(vec3) * 4));
	vbd->num_tex = 1;
	vbd->tvarray = static_cast<gs_texcoord_array *>(gs_zalloc(sizeof(gs_texcoord_array)));
	vbd->tvarray[0].width = 2;
	vbd->tvarray[0].array = gs_zalloc(sizeof(vec2) * 4);

	graphics->sprite_vertbuffer =
	    graphics->imports.device_vertexbuffer_create(graphics->device, vbd, GS_DYNAMIC);
	return graphics->sprite_vertbuffer != nullptr;
}

// Runs once the device exists. It calls the imports directly, because thread_graphics is not set
// yet and the gs_ wrappers would find no context.
static bool graphics_init(graphics_t *graphics)
{
	struct matrix4 top_mat;
	matrix4_identity(&top_mat);
	// Gives the matrix stack a first entry, so there is a current matrix before anything is
	// pushed.
	da_push_back(graphics->matrix_stack, &top_mat);

	graphics->imports.device_enter_context(graphics->device);

	// Stops at the first failure. Later members then keep their zeroed state, which gs_destroy
	// relies on when it takes down a partly built object.
	bool success = graphics_init_immediate_vb(graphics) && graphics_init_sprite_vb(graphics) &&
		       pthread_mutex_init(&graphics->mutex, nullptr) == 0 &&
		       pthread_mutex_init(&graphics->effect_mutex, nullptr) == 0;

	if (success) {
		// Colour is weighted by source alpha, while alpha itself adds the source at full weight.
		// Drawing alpha 0.5 over alpha 0.5 gives 0.5 * 1 + 0.5 * 0.5 = 0.75; a source alpha weight
		// would give only 0.5.
		graphics->imports.device_blend_function_separate(
		    graphics->device, GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE,
		    GS_BLEND_INVSRCALPHA);
		// The blend record mirrors what the device was just told. Changing one without the other
		// would make the state kept here disagree with the device.
		graphics->blend.enabled = true;
		graphics->blend.src_color = GS_BLEND_SRCALPHA;
		graphics->blend.dest_color = GS_BLEND_INVSRCALPHA;
		graphics->blend.src_alpha = GS_BLEND_ONE;
		graphics->blend.dest_alpha = GS_BLEND_INVSRCALPHA;
		graphics->imports.device_blend_op(graphics->device, GS_BLEND_OP_ADD);
		graphics->blend.op = GS_BLEND_OP_ADD;
	}

	// Reached on success and failure alike, so gs_create never returns with the device still
	// entered.
	graphics->imports.device_leave_context(graphics->device);
	return success;
}

// Builds in dependency order: module, imports, device, then initial state. The caller's pointer is
// written only on success, and the new object is not left current, so the caller must enter it
// before drawing.
int gs_create(graphics_t **pgraphics, const char *module, uint32_t adapter)
{
	if (!pgraphics) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "gs_create", "graphics");
		return GS_ERROR_FAIL;
	}
	if (!module) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "gs_create", "module");
		return GS_ERROR_FAIL;
	}

	// Zeroing matters beyond tidiness: gs_destroy decides from null members which parts were ever
	// made.
	auto *graphics = static_cast<graphics_t *>(gs_zalloc(sizeof(graphics_t)));
	int errcode;

	graphics->backend_module = gs_module_open(module);
	if (!graphics->backend_module) {
		errcode = GS_ERROR_MODULE_NOT_FOUND;
		goto error;
	}

	if (!graphics_load_backend_imports(&graphics->imports, graphics->backend_module, module)) {
		errcode = GS_ERROR_FAIL;
		goto error;
	}

	errcode = graphics->imports.device_create(&graphics->device, adapter);
	if (errcode != GS_SUCCESS)
		goto error;

	if (!graphics_init(graphics)) {
		errcode = GS_ERROR_FAIL;
		goto error;
	}

	*pgraphics = graphics;
	return GS_SUCCESS;

error:
	// One exit for every failure after the allocation; errcode is set before each jump.
	gs_destroy(graphics);
	return errcode;
}

// Also the cleanup path of gs_create, so it accepts an object without a device. The calling thread
// ends up in no context, even if a different object was current.
void gs_destroy(graphics_t *graphics)
{
	if (!graphics) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "gs_destroy", "graphics");
		return;
	}

	// One leave per nesting level: a thread that entered three times goes round three times, and
	// the last pass unlocks the mutex.
	while (thread_graphics)
		gs_leave_context();

	// Without a device there are no device resources to release, and the imports may not be
	// loaded.
	if (graphics->device) {
		/* Current without taking the mutex: nobody else may hold an
		 * object that is being destroyed. */
		thread_graphics = graphics;
		graphics->imports.device_enter_context(graphics->device);

		/* Cached effects belong to the context. */
		gs_effect_t *effect = graphics->effect_list;
		while (effect) {
			// The link is read before the release, as the effect must not be touched afterwards.
			gs_effect_t *next = effect->next;
			effect_release(effect);
			effect = next;
		}
		graphics->effect_list = nullptr;

		// Either buffer can be null after a failed graphics_init. Both must go before the device
		// that made them.
		if (graphics->sprite_vertbuffer)
			graphics->imports.gs_vertexbuffer_destroy(graphics->sprite_vertbuffer);
		if (graphics->immediate_vertbuffer)
			graphics->imports.gs_vertexbuffer_destroy(graphics->immediate_vertbuffer);
		graphics->imports.device_destroy(graphics->device);
		thread_graphics = nullptr;
	}

	/* A zeroed mutex is a statically initialised one, so a half-built
	 * object can be torn down the same way. */
	pthread_mutex_destroy(&graphics->mutex);
	pthread_mutex_destroy(&graphics->effect_mutex);
	da_free(graphics->matrix_stack);
	da_free(graphics->viewport_stack);
	da_free(graphics->blend_stack);
	gs_builder_free(graphics);

	// The module comes after the last imports call, since those function pointers lead into its
	// code.
	gs_module_close(graphics->backend_module);
	bfree(graphics);
}

/* ------------------------------------------------------------------------- */
/* Entering and leaving */

void gs_enter_context(graphics_t *graphics)
{
	if (!graphics) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "gs_enter_context", "graphics");
		return;
	}

	// Nested entry skips the mutex, which this thread already holds; locking a default pthread
	// mutex twice would hang or be undefined.
	if (thread_graphics == graphics) {
		entry_count_add(graphics, 1);
		return;
	}

	/* One object per thread: another one is left completely first. */
	while (thread_graphics)
		gs_leave_context();

	// Blocks until another thread holding this object has left it completely. The device is
	// entered only afterwards.
	pthread_mutex_lock(&graphics->mutex);
	graphics->imports.device_enter_context(graphics->device);
	thread_graphics = graphics;
	entry_count_add(graphics, 1);
}

void gs_leave_context(void)
{
	graphics_t *graphics = gs_context_valid("gs_leave_context");
	if (!graphics)
		return;

	// An inner leave stops here and keeps both the mutex and the device. After two enters, the
	// first leave sees 2 and returns, the second sees 1 and goes on.
	if (entry_count_add(graphics, -1) != 1)
		return;

	// The device is left before the unlock; in the other order a waiting thread could enter it
	// while it is still current here.
	graphics->imports.device_leave_context(graphics->device);
	pthread_mutex_unlock(&graphics->mutex);
	thread_graphics = nullptr;
}

graphics_t *gs_get_context(void)
{
	return thread_graphics;
}

/* ------------------------------------------------------------------------- */
/* Device information */

const char *gs_get_device_name(void)
{
	graphics_t *graphics = gs_context_valid("gs_get_device_name");
	return graphics ? graphics->imports.device_get_name() : nullptr;
}

int gs_get_device_type(void)
{
	graphics_t *graphics = gs_context_valid("gs_get_device_type");
	// Device types start at 1, so -1 cannot be mistaken for one.
	return graphics ? graphics->imports.device_get_type() : -1;
}

void *gs_get_device_obj(void)
{
	graphics_t *graphics = gs_context_valid("gs_get_device_obj");
	return graphics ? graphics->imports.device_get_device_obj(graphics->device) : nullptr;
}

void gs_enum_adapters(bool (*callback)(void *param, const char *name, uint32_t id), void *param)
{
	graphics_t *graphics = gs_context_valid_p("gs_enum_adapters", "callback",
						  reinterpret_cast<const void *>(callback));
	if (!graphics)
		return;

	// The listing function is optional. If it is absent or returns false, the callback gets a
	// single entry with id 0, and its return value is ignored.
	if (graphics->imports.device_enum_adapters &&
	    graphics->imports.device_enum_adapters(callback, param))
		return;

	/* A back end that cannot list adapters still has the one it runs on. */
	callback(param, "Default", 0);
}

uint32_t gs_get_adapter_count(void)
{
	graphics_t *graphics = gs_context_valid("gs_get_adapter_count");
	if (!graphics || !graphics->imports.gs_get_adapter_count)
		return 0;
	return graphics->imports.gs_get_adapter_count();
}

gs_effect_t *gs_get_effect(void)
{
	graphics_t *graphics = gs_context_valid("gs_get_effect");
	return graphics ? graphics->active_effect : nullptr;
}

void *gs_get_input(void)
{
	return nullptr;
}

const char *gs_preprocessor_name(void)
{
	graphics_t *graphics = gs_context_valid("gs_preprocessor_name");
	return graphics ? graphics->imports.device_preprocessor_name() : nullptr;
}

/* ------------------------------------------------------------------------- */
/* Frame and presentation */

void gs_begin_frame(void)
{
	graphics_t *graphics = gs_context_valid("gs_begin_frame");
	if (graphics)
		graphics->imports.device_begin_frame(graphics->device);
}

void gs_begin_scene(void)
{
	graphics_t *graphics = gs_context_valid("gs_begin_scene");
	if (graphics)
		graphics->imports.device_begin_scene(graphics->device);
}

void gs_end_scene(void)
{
	graphics_t *graphics = gs_context_valid("gs_end_scene");
	if (graphics)
		graphics->imports.device_end_scene(graphics->device);
}

void gs_present(void)
{
	graphics_t *graphics = gs_context_valid("gs_present");
	if (graphics)
		graphics->imports.device_present(graphics->device);
}

void gs_flush(void)
{
	graphics_t *graphics = gs_context_valid("gs_flush");
	if (graphics)
		graphics->imports.device_flush(graphics->device);
}

bool gs_is_present_ready(void)
{
	graphics_t *graphics = gs_context_valid("gs_is_present_ready");
	return graphics ? graphics->imports.device_is_present_ready(graphics->device) : false;
}

/* ------------------------------------------------------------------------- */
/* Colour space and monitors */

enum gs_color_space gs_get_color_space(void)
{
	graphics_t *graphics = gs_context_valid("gs_get_color_space");
	// Outside a context the answer is the same as for a real sRGB target, so callers cannot tell
	// the two apart.
	return graphics ? graphics->imports.device_get_color_space(graphics->device) : GS_CS_SRGB;
}

void gs_update_color_space(void)
{
	graphics_t *graphics = gs_context_valid("gs_update_color_space");
	if (graphics)
		graphics->imports.device_update_color_space(graphics->device);
}

bool gs_is_monitor_hdr(void *monitor)
{
	graphics_t *graphics = gs_context_valid("gs_is_monitor_hdr");
	return graphics ? graphics->imports.device_is_monitor_hdr(graphics->device, monitor)
			: false;
}

// Only stores the flag and returns the old one, so a caller can restore it after its own drawing.
bool gs_set_linear_srgb(bool linear_srgb)
{
	graphics_t *graphics = gs_context_valid("gs_set_linear_srgb");
	if (!graphics)
		return false;

	bool previous = graphics->linear_srgb;
	graphics->linear_srgb = linear_srgb;
	return previous;
}

bool gs_get_linear_srgb(void)
{
	graphics_t *graphics = gs_context_valid("gs_get_linear_srgb");
	return graphics ? graphics->linear_srgb : false;
}

/* ------------------------------------------------------------------------- */
/* Capability queries */

bool gs_nv12_available(void)
{
	graphics_t *graphics = gs_context_valid("gs_nv12_available");
	// This import may be null, which counts as "not available" and gives the same result as having
	// no context.
	if (!graphics || !graphics->imports.device_nv12_available)
		return false;
	return graphics->imports.device_nv12_available(graphics->device);
}

bool gs_p010_available(void)
{
	graphics_t *graphics = gs_context_valid("gs_p010_available");
	if (!graphics || !graphics->imports.device_p010_available)
		return false;
	return graphics->imports.device_p010_available(graphics->device);
}

bool gs_device_is_software(void)
{
	graphics_t *graphics = gs_context_valid("gs_device_is_software");
	if (!graphics || !graphics->imports.device_is_software)
		return false;
	return graphics->imports.device_is_software(graphics->device);
}

bool gs_gdi_texture_available(void)
{
	graphics_t *graphics = gs_context_valid("gs_gdi_texture_available");
	return graphics ? graphics->imports.device_gdi_texture_available() : false;
}

bool gs_shared_texture_available(void)
{
	graphics_t *graphics = gs_context_valid("gs_shared_texture_available");
	return graphics ? graphics->imports.device_shared_texture_available() : false;
}

/* ------------------------------------------------------------------------- */
/* Device-loss callbacks */

void gs_register_loss_callbacks(const struct gs_device_loss *callbacks)
{
	graphics_t *graphics =
	    gs_context_valid_p("gs_register_loss_callbacks", "callbacks", callbacks);
	// With a back end that lacks this import, the registration is dropped without a message.
	if (graphics && graphics->imports.device_register_loss_callbacks)
		graphics->imports.device_register_loss_callbacks(graphics->device, callbacks);
}

void gs_unregister_loss_callbacks(void *data)
{
	graphics_t *graphics = gs_context_valid("gs_unregister_loss_callbacks");
	if (graphics && graphics->imports.device_unregister_loss_callbacks)
		graphics->imports.device_unregister_loss_callbacks(graphics->device, data);
}

/* ------------------------------------------------------------------------- */
/* Debug markers */

void gs_debug_marker_begin(const float color[4], const char *markername)
{
	graphics_t *graphics = gs_context_valid_p("gs_debug_marker_begin", "color", color);
	if (!graphics)
		return;

	if (!markername)
		markername = "(null)";
	graphics->imports.device_debug_marker_begin(graphics->device, markername, color);
}

// Formats first and leaves the context and colour checks to gs_debug_marker_begin. A null format
// ends up as the "(null)" label there.
void gs_debug_marker_begin_format(const float color[4], const char *format, ...)
{
	if (!format) {
		gs_debug_marker_begin(color, nullptr);
		return;
	}

	/* Markers are short labels: longer text is cut. */
	char markername[64];
	va_list args;
	va_start(args, format);
	// Writes at most 63 characters and the terminator, so a 100-character label keeps its first
	// 63.
	vsnprintf(markername, sizeof(markername), format, args);
	va_end(args);
	gs_debug_marker_begin(color, markername);
}

void gs_debug_marker_end(void)
{
	graphics_t *graphics = gs_context_valid("gs_debug_marker_end");
	if (graphics)
		graphics->imports.device_debug_marker_end(graphics->device);
}
