/*
 * Draws into a texture of its own in place of the current render target. A successful begin saves
 * the graphics state and binds the texture, and end restores that state and marks the object as
 * rendered. Further begins are refused until gs_texrender_reset, so one result can be reused many
 * times. Buffers are made on the first begin and replaced when the size changes.
 */
#include "graphics-internal.h"
#include "../util/bmem.h"

struct gs_texture_render {
	gs_texture_t *target;
	// The prev_ members hold what was bound before begin and mean something only until the
	// matching end.
	gs_texture_t *prev_target;
	gs_zstencil_t *target_zstencil;
	gs_zstencil_t *prev_zstencil;
	enum gs_color_space prev_space;

	uint32_t width;
	uint32_t height;

	enum gs_color_format format;
	enum gs_zstencil_format zsformat;

	bool rendered;
};

/* Only what exists is handed back: a render target that never rendered
 * needs no context to be destroyed. */
static void release_buffers(gs_texrender_t *texrender)
{
	if (texrender->target)
		gs_texture_destroy(texrender->target);
	if (texrender->target_zstencil)
		gs_zstencil_destroy(texrender->target_zstencil);
	texrender->target = nullptr;
	texrender->target_zstencil = nullptr;
}

gs_texrender_t *gs_texrender_create(enum gs_color_format format, enum gs_zstencil_format zsformat)
{
	// The zeroed size never equals the non-zero size begin insists on, so the first begin creates
	// the buffers.
	auto *texrender = static_cast<gs_texrender_t *>(gs_zalloc(sizeof(gs_texrender_t)));
	texrender->format = format;
	texrender->zsformat = zsformat;
	return texrender;
}

void gs_texrender_destroy(gs_texrender_t *texrender)
{
	if (!texrender)
		return;

	release_buffers(texrender);
	bfree(texrender);
}

/* Makes the texture (and depth-stencil buffer) of a new size. The size is
 * kept even when creation fails, so that a failure is retried only once the
 * size changes. */
static bool texrender_resetbuffer(gs_texrender_t *texrender, uint32_t cx, uint32_t cy)
{
	// Pointers obtained earlier from gs_texrender_get_texture are dead from here on.
	release_buffers(texrender);

	texrender->width = cx;
	texrender->height = cy;

	texrender->target =
	    gs_texture_create(cx, cy, texrender->format, 1, nullptr, GS_RENDER_TARGET);
	if (!texrender->target)
		return false;

	if (texrender->zsformat != GS_ZS_NONE) {
		texrender->target_zstencil = gs_zstencil_create(cx, cy, texrender->zsformat);
		if (!texrender->target_zstencil) {
			// A texture without its requested depth buffer is not kept, so a non-null target means
			// that the set is complete.
			gs_texture_destroy(texrender->target);
			texrender->target = nullptr;
			return false;
		}
	}

	return true;
}

bool gs_texrender_begin(gs_texrender_t *texrender, uint32_t cx, uint32_t cy)
{
	return gs_texrender_begin_with_color_space(texrender, cx, cy, GS_CS_SRGB);
}

bool gs_texrender_begin_with_color_space(gs_texrender_t *texrender, uint32_t cx, uint32_t cy,
					 enum gs_color_space space)
{
	if (!texrender || texrender->rendered || !cx || !cy)
		return false;

	/* Nothing can be drawn outside a context: do not report success. */
	if (!gs_context_valid("gs_texrender_begin_with_color_space"))
		return false;

	if (texrender->width != cx || texrender->height != cy) {
		if (!texrender_resetbuffer(texrender, cx, cy))
			return false;
	}

	// Reached with a null target when creation failed earlier at this same size.
	if (!texrender->target)
		return false;

	// Every failing return lies above, so a begin that returned false has pushed nothing and must
	// not be followed by gs_texrender_end.
	gs_viewport_push();
	gs_projection_push();
	gs_matrix_push();
	gs_matrix_identity();

	// Has to be read before the new target is set, or end would restore the wrong one.
	texrender->prev_target = gs_get_render_target();
	texrender->prev_zstencil = gs_get_zstencil_target();
	texrender->prev_space = gs_get_color_space();
	gs_set_render_target_with_color_space(texrender->target, texrender->target_zstencil, space);

	gs_set_viewport(0, 0, (int)texrender->width, (int)texrender->height);
	return true;
}

void gs_texrender_end(gs_texrender_t *texrender)
{
	if (!texrender)
		return;

	gs_set_render_target_with_color_space(texrender->prev_target, texrender->prev_zstencil,
					      texrender->prev_space);

	// Popped in the reverse order of the pushes in begin.
	gs_matrix_pop();
	gs_projection_pop();
	gs_viewport_pop();

	texrender->rendered = true;
}

void gs_texrender_reset(gs_texrender_t *texrender)
{
	// Clears only the flag; the texture and its size stay for the next begin.
	if (texrender)
		texrender->rendered = false;
}

// The texture still belongs to texrender. It is null before the first successful begin.
gs_texture_t *gs_texrender_get_texture(const gs_texrender_t *texrender)
{
	return texrender ? texrender->target : nullptr;
}

enum gs_color_format gs_texrender_get_format(const gs_texrender_t *texrender)
{
	return texrender ? texrender->format : GS_UNKNOWN;
}
