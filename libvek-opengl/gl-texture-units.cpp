/* Sampler-state objects and texture units: what a draw needs to bind the
 * textures of its pixel shader with the right sampling. */

#include "gl-subsystem.h"

// Translates sampler descriptions into GL parameters and puts textures with those parameters on
// the device's texture units. Descriptions are converted once, when a sampler is created;
// gl_load_texture later finds the pixel shader parameter for a unit, picks its sampler and applies
// it to the bound texture. Filtering, wrapping and sRGB decoding are set on the texture object, so
// each texture remembers its last sampler and decode mode. Samplers are reference counted, and a
// texture holds one reference to its current sampler. A pixel shader must be set before textures
// are loaded.
static void convert_filter(enum gs_sample_filter filter, GLint *min_filter, GLint *mag_filter)
{
	// Anisotropic shares the trilinear pair because its degree is a separate parameter, set in
	// apply_sampler_params. A value outside the list ends as point filtering.
	switch (filter) {
	case GS_FILTER_POINT:
		*min_filter = GL_NEAREST_MIPMAP_NEAREST;
		*mag_filter = GL_NEAREST;
		return;
	case GS_FILTER_LINEAR:
	case GS_FILTER_ANISOTROPIC:
		*min_filter = GL_LINEAR_MIPMAP_LINEAR;
		*mag_filter = GL_LINEAR;
		return;
	case GS_FILTER_MIN_MAG_POINT_MIP_LINEAR:
		*min_filter = GL_NEAREST_MIPMAP_LINEAR;
		*mag_filter = GL_NEAREST;
		return;
	case GS_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT:
		*min_filter = GL_NEAREST_MIPMAP_NEAREST;
		*mag_filter = GL_LINEAR;
		return;
	case GS_FILTER_MIN_POINT_MAG_MIP_LINEAR:
		*min_filter = GL_NEAREST_MIPMAP_LINEAR;
		*mag_filter = GL_LINEAR;
		return;
	case GS_FILTER_MIN_LINEAR_MAG_MIP_POINT:
		*min_filter = GL_LINEAR_MIPMAP_NEAREST;
		*mag_filter = GL_NEAREST;
		return;
	case GS_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR:
		*min_filter = GL_LINEAR_MIPMAP_LINEAR;
		*mag_filter = GL_NEAREST;
		return;
	case GS_FILTER_MIN_MAG_LINEAR_MIP_POINT:
		*min_filter = GL_LINEAR_MIPMAP_NEAREST;
		*mag_filter = GL_LINEAR;
		return;
	}

	*min_filter = GL_NEAREST_MIPMAP_NEAREST;
	*mag_filter = GL_NEAREST;
}

static GLint convert_address_mode(enum gs_address_mode mode)
{
	switch (mode) {
	case GS_ADDRESS_WRAP:
		return GL_REPEAT;
	case GS_ADDRESS_CLAMP:
		return GL_CLAMP_TO_EDGE;
	case GS_ADDRESS_MIRROR:
		return GL_MIRRORED_REPEAT;
	case GS_ADDRESS_BORDER:
		return GL_CLAMP_TO_BORDER;
	case GS_ADDRESS_MIRRORONCE:
		return GL_MIRROR_CLAMP_EXT;
	}
	return GL_REPEAT;
}

static void convert_sampler_info(gl_sampler *sampler, const struct gs_sampler_info *info)
{
	convert_filter(info->filter, &sampler->min_filter, &sampler->mag_filter);
	sampler->address_u = convert_address_mode(info->address_u);
	sampler->address_v = convert_address_mode(info->address_v);
	sampler->address_w = convert_address_mode(info->address_w);

	GLint max_anisotropy_max = 1;
	if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic")) {
		glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy_max);
		gl_success("glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT)");
	}

	// The request is clamped to 1 through the driver's limit: with a limit of 8, a request of 16
	// becomes 8 and a request of 0 becomes 1. Without the extension the limit stays 1.
	sampler->max_anisotropy = info->max_anisotropy;
	if (1 <= sampler->max_anisotropy && sampler->max_anisotropy <= max_anisotropy_max)
		;
	else if (sampler->max_anisotropy < 1)
		sampler->max_anisotropy = 1;
	else
		sampler->max_anisotropy = max_anisotropy_max;

	if (sampler->max_anisotropy != info->max_anisotropy)
		blog(LOG_DEBUG,
		     "convert_sampler_info: 1 <= max_anisotropy <= %d violated, selected: %d, "
		     "set: %d",
		     max_anisotropy_max, info->max_anisotropy, sampler->max_anisotropy);

	// Component i takes byte i of the packed colour, lowest byte first: 0xFF000080 becomes about
	// {0.502, 0, 0, 1}.
	for (int i = 0; i < 4; i++)
		sampler->border_color[i] = (float)((info->border_color >> (8 * i)) & 0xFF) / 255.0f;
}

gs_samplerstate_t *gl_sampler_create(gs_device_t *device, const struct gs_sampler_info *info)
{
	auto *sampler = new gs_sampler_state{};
	sampler->device = device;
	// This first reference belongs to the caller, who gives it back through gl_sampler_release.
	sampler->ref = 1;
	convert_sampler_info(sampler, info);
	return sampler;
}

void gl_sampler_release(gs_samplerstate_t *sampler)
{
	// fetch_sub returns the count before the decrement, so 1 means this was the last reference. A
	// sampler still current on a texture outlives its creator's release.
	if (sampler && sampler->ref.fetch_sub(1) == 1)
		delete sampler;
}

static inline void samplerstate_addref(gs_samplerstate_t *sampler)
{
	sampler->ref.fetch_add(1);
}

/* Steps of applying a sampler that always run once the texture's current
 * sampler changed; the texture must be bound on its target. */
static bool apply_sampler_params(gs_texture_t *tex, gs_samplerstate_t *sampler)
{
	// Releasing before the addref relies on the two samplers being different, which
	// gl_apply_sampler has checked; with the same one, the release could delete it first.
	gl_sampler_release(tex->cur_sampler);
	tex->cur_sampler = sampler;
	if (!sampler)
		return true;
	samplerstate_addref(sampler);

	GLint min_filter = sampler->min_filter;
	// Rectangle textures have no mip levels and GL rejects mipmapped filters on them, so only the
	// part within a level is kept: GL_NEAREST_MIPMAP_LINEAR becomes GL_NEAREST.
	if (gs_texture_is_rect(tex)) {
		if (min_filter == GL_LINEAR_MIPMAP_NEAREST || min_filter == GL_LINEAR_MIPMAP_LINEAR)
			min_filter = GL_LINEAR;
		else if (min_filter != GL_LINEAR)
			min_filter = GL_NEAREST;
	}

	GLenum target = tex->gl_target;
	if (!gl_tex_param_i(target, GL_TEXTURE_MIN_FILTER, min_filter))
		return false;
	if (!gl_tex_param_i(target, GL_TEXTURE_MAG_FILTER, sampler->mag_filter))
		return false;
	if (!gl_tex_param_i(target, GL_TEXTURE_WRAP_S, sampler->address_u))
		return false;
	if (!gl_tex_param_i(target, GL_TEXTURE_WRAP_T, sampler->address_v))
		return false;
	if (!gl_tex_param_i(target, GL_TEXTURE_WRAP_R, sampler->address_w))
		return false;

	// The border colour matters only when some axis clamps to the border, so other samplers skip
	// the call.
	if (sampler->address_u == GL_CLAMP_TO_BORDER || sampler->address_v == GL_CLAMP_TO_BORDER ||
	    sampler->address_w == GL_CLAMP_TO_BORDER) {
		glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, sampler->border_color);
		if (!gl_success("glTexParameterfv"))
			return false;
	}

	if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") &&
	    !gl_tex_param_i(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, sampler->max_anisotropy))
		return false;

	/* A8 samples as white with the stored value as alpha. */
	if (tex->format == GS_A8) {
		// gl_get_format_info stores A8 as GL_R8, so the value sits in red: a stored 128 samples as
		// (1, 1, 1, 0.502).
		gl_tex_param_i(target, GL_TEXTURE_SWIZZLE_R, GL_ONE);
		gl_tex_param_i(target, GL_TEXTURE_SWIZZLE_G, GL_ONE);
		gl_tex_param_i(target, GL_TEXTURE_SWIZZLE_B, GL_ONE);
		gl_tex_param_i(target, GL_TEXTURE_SWIZZLE_A, GL_RED);
	}

	return true;
}

bool gl_apply_sampler(gs_texture_t *tex, gs_samplerstate_t *sampler)
{
	// Samplers are compared by identity, so two with equal settings still count as a change.
	if (tex->cur_sampler == sampler)
		return true;
	return apply_sampler_params(tex, sampler);
}

// The caller must have checked that a pixel shader is set. Null means that the shader samples
// nothing from this unit, which gl_load_texture does not treat as an error.
static gs_shader_param_t *get_texture_param(gs_device_t *device, int unit)
{
	gs_shader_t *shader = device->cur_pixel_shader;

	for (gs_shader_param &param : shader->params) {
		if (param.type == GS_SHADER_PARAM_TEXTURE && param.texture_id == unit)
			return &param;
	}

	return nullptr;
}

static void gl_load_texture(gs_device_t *device, gs_texture_t *tex, int unit, GLint decode)
{
	gs_texture_t *cur_tex = nullptr;
	gs_shader_param_t *param;
	gs_samplerstate_t *sampler;

	/* The device has eight units and nothing beyond them. */
	if (!device->cur_pixel_shader || unit < 0 || unit >= GS_MAX_TEXTURE_UNITS)
		goto fail;

	/* The same texture asked for with the other decoding is loaded again:
	 * decoding is a parameter of the texture, not of the unit. */
	cur_tex = device->cur_textures[unit];
	if (cur_tex == tex && (!tex || tex->srgb_decode == decode))
		return;

	// Binding acts on the active unit, so it is selected before any bind below.
	if (!gl_active_texture(GL_TEXTURE0 + unit))
		goto fail;

	// A unit keeps one binding per target, so a volume would not displace a 2D texture. The old
	// target is cleared when it differs or nothing follows; otherwise the new bind replaces it.
	if (cur_tex && (!tex || cur_tex->gl_target != tex->gl_target))
		gl_bind_texture(cur_tex->gl_target, 0);

	device->cur_textures[unit] = tex;

	param = get_texture_param(device, unit);
	if (!param)
		return;

	param->texture = tex;
	if (!tex)
		return;

	// A negative id selects raw_load_sampler and an id within the slots selects the device's
	// current sampler there. With no sampler found, the texture keeps the parameters it already
	// has.
	sampler = param->sampler_id < 0 ? device->raw_load_sampler
		  : param->sampler_id < GS_MAX_SAMPLER_SLOTS
		      ? device->cur_samplers[param->sampler_id]
		      : nullptr;

	if (!gl_bind_texture(tex->gl_target, tex->texture))
		goto fail;
	if (!gl_tex_param_i(tex->gl_target, GL_TEXTURE_SRGB_DECODE_EXT, decode))
		goto fail;
	// Recorded only once GL accepted it, since the early return above compares against this value.
	tex->srgb_decode = decode;
	if (sampler && !gl_apply_sampler(tex, sampler))
		goto fail;

	return;

fail:
	blog(LOG_ERROR, "device_load_texture (GL) failed");
}

// Samples arrive as stored, without conversion to linear, even from sRGB formats such as GS_RGBA.
void device_load_texture(gs_device_t *device, gs_texture_t *tex, int unit)
{
	gl_load_texture(device, tex, unit, GL_SKIP_DECODE_EXT);
}

void device_load_texture_srgb(gs_device_t *device, gs_texture_t *tex, int unit)
{
	gl_load_texture(device, tex, unit, GL_DECODE_EXT);
}

void gl_unbind_textures(gs_device_t *device)
{
	for (int i = 0; i < GS_MAX_TEXTURE_UNITS; i++) {
		// The recorded texture supplies the target to clear, so it is read before the entry is
		// reset.
		gs_texture_t *tex = device->cur_textures[i];
		if (!tex)
			continue;

		gl_active_texture(GL_TEXTURE0 + i);
		gl_bind_texture(tex->gl_target, 0);
		device->cur_textures[i] = nullptr;
	}
}
