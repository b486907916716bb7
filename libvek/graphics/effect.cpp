/*
 * Builds effects from text and drives them at draw time: parameters collect values in memory, and
 * starting a pass loads its two shaders and copies the values into the shader parameters bound to
 * them. The order is gs_technique_begin, then gs_technique_begin_pass and gs_technique_end_pass
 * around a pass, then gs_technique_end; gs_effect_loop wraps that sequence. The effect keeps the
 * shared state in cur_technique and cur_pass, and the graphics context keeps active_effect.
 * Setters mark a parameter as changed, gs_effect_update_params sends the marked ones within a
 * pass, and the end of the technique drops the values set on the effect's parameters.
 */
#include "effect.h"
#include "effect-parser.h"
#include "graphics-internal.h"
#include "../util/base.h"
#include "../util/bmem.h"
#include "../util/platform.h"

#include <cstring>

// True means the pointer is null and the caller has to bail out, so an entry point can test and
// return in one step. The message goes out at debug level only.
static bool null_param(const void *ptr, const char *func, const char *name)
{
	if (ptr)
		return false;
	blog(LOG_DEBUG, "%s: Null '%s' parameter", func, name);
	return true;
}

// Linear search for the first item whose name matches exactly; null for a null or unknown name.
// The result points into the vector itself, so it holds only while the vector is not resized.
template <typename T> static T *find_named(std::vector<T> &list, const char *name)
{
	if (!name)
		return nullptr;
	for (T &item : list)
		if (item.name == name)
			return &item;
	return nullptr;
}

/* ------------------------------------------------------------------------- */
/* Creation and destruction */

void effect_release(gs_effect_t *effect)
{
	if (!effect)
		return;

	// The passes own their shaders, and either one may be null. The effect is not unlinked from
	// the context's effect_list here, so whoever releases a cached effect has to deal with the
	// list.
	for (auto &tech : effect->techniques) {
		for (auto &pass : tech.passes) {
			if (pass.vertshader)
				gs_shader_destroy(pass.vertshader);
			if (pass.pixelshader)
				gs_shader_destroy(pass.pixelshader);
		}
	}
	delete effect;
}

// error_string is written only when parsing fails; without a valid context or a text the result is
// null and error_string stays as it was.
gs_effect_t *gs_effect_create(const char *effect_string, const char *filename, char **error_string)
{
	graphics_t *graphics = gs_context_valid("gs_effect_create");
	if (!graphics)
		return nullptr;
	if (null_param(effect_string, "gs_effect_create", "effect_string"))
		return nullptr;

	auto *effect = new gs_effect;
	effect->graphics = graphics;
	if (filename)
		effect->effect_path = filename;

	bool success;
	{
		// The error list lives in the parser, so the message has to be built before this scope
		// ends and destroys it.
		effect_parser parser;
		success = effect_parse_text(&parser, effect, effect_string, filename);
		if (!success && error_string)
			*error_string = error_data_buildstring(&parser.cfp.error_list);
	}

	// A failed effect has not been put on the list yet, so it can be released directly.
	if (!success) {
		effect_release(effect);
		return nullptr;
	}

	/* Only effects that can be found again by file name are shared. */
	if (effect->effect_path) {
		pthread_mutex_lock(&graphics->effect_mutex);
		// Set together with the link, because from here on gs_effect_destroy must leave the effect
		// to the context.
		effect->cached = true;
		effect->next = graphics->effect_list;
		graphics->effect_list = effect;
		pthread_mutex_unlock(&graphics->effect_mutex);
	}
	return effect;
}

// A second request for the same file returns the effect already on the list, so the callers share
// one set of parameter values. Paths are compared as plain text: "a.effect" and "./a.effect" count
// as two files.
gs_effect_t *gs_effect_create_from_file(const char *file, char **error_string)
{
	graphics_t *graphics = gs_context_valid("gs_effect_create_from_file");
	if (!graphics)
		return nullptr;
	if (null_param(file, "gs_effect_create_from_file", "file"))
		return nullptr;

	for (gs_effect_t *effect = graphics->effect_list; effect; effect = effect->next) {
		if (effect->effect_path && *effect->effect_path == file)
			return effect;
	}

	char *text = os_quick_read_utf8_file(file);
	if (!text) {
		blog(LOG_ERROR, "Could not load effect file '%s'", file);
		return nullptr;
	}

	// Passing the file name makes it the effect_path, which is what puts the effect on the list
	// for the next lookup.
	gs_effect_t *effect = gs_effect_create(text, file, error_string);
	bfree(text);
	return effect;
}

// Leaves a cached effect alone, since other callers may hold the same pointer.
void gs_effect_destroy(gs_effect_t *effect)
{
	if (effect && !effect->cached)
		effect_release(effect);
}

/* ------------------------------------------------------------------------- */
/* Queries */

gs_technique_t *gs_effect_get_technique(const gs_effect_t *effect, const char *technique)
{
	if (null_param(effect, "gs_effect_get_technique", "effect"))
		return nullptr;
	return find_named(const_cast<gs_effect_t *>(effect)->techniques, technique);
}

// Set by gs_technique_begin and null again after gs_technique_end.
gs_technique_t *gs_effect_get_current_technique(const gs_effect_t *effect)
{
	if (null_param(effect, "gs_effect_get_current_technique", "effect"))
		return nullptr;
	return effect->cur_technique;
}

size_t gs_effect_get_num_params(const gs_effect_t *effect)
{
	if (null_param(effect, "gs_effect_get_num_params", "effect"))
		return 0;
	return effect->params.size();
}

// An index past the end gives null. The pointer refers to the effect's own record, so a value set
// through it is the one that gets drawn.
gs_effect_param_t *gs_effect_get_param_by_idx(const gs_effect_t *effect, size_t param)
{
	if (null_param(effect, "gs_effect_get_param_by_idx", "effect"))
		return nullptr;
	auto &params = const_cast<gs_effect_t *>(effect)->params;
	return param < params.size() ? &params[param] : nullptr;
}

gs_effect_param_t *gs_effect_get_param_by_name(const gs_effect_t *effect, const char *name)
{
	if (null_param(effect, "gs_effect_get_param_by_name", "effect"))
		return nullptr;
	return find_named(const_cast<gs_effect_t *>(effect)->params, name);
}

gs_effect_param_t *gs_effect_get_viewproj_matrix(const gs_effect_t *effect)
{
	if (null_param(effect, "gs_effect_get_viewproj_matrix", "effect"))
		return nullptr;
	return effect->view_proj;
}

gs_effect_param_t *gs_effect_get_world_matrix(const gs_effect_t *effect)
{
	if (null_param(effect, "gs_effect_get_world_matrix", "effect"))
		return nullptr;
	return effect->world;
}

// The name is lent, not copied: it points into the parameter's string and must not be used after
// the effect is released. With a null argument info is left unwritten.
void gs_effect_get_param_info(const gs_effect_param_t *param, struct gs_effect_param_info *info)
{
	if (null_param(param, "gs_effect_get_param_info", "param") ||
	    null_param(info, "gs_effect_get_param_info", "info"))
		return;
	info->name = param->name.c_str();
	info->type = param->type;
}

size_t gs_param_get_num_annotations(const gs_effect_param_t *param)
{
	if (null_param(param, "gs_param_get_num_annotations", "param"))
		return 0;
	return param->annotations.size();
}

gs_effect_param_t *gs_param_get_annotation_by_idx(const gs_effect_param_t *param, size_t annotation)
{
	if (null_param(param, "gs_param_get_annotation_by_idx", "param"))
		return nullptr;
	auto &annotations = const_cast<gs_effect_param_t *>(param)->annotations;
	return annotation < annotations.size() ? &annotations[annotation] : nullptr;
}

gs_effect_param_t *gs_param_get_annotation_by_name(const gs_effect_param_t *param, const char *name)
{
	if (null_param(param, "gs_param_get_annotation_by_name", "param"))
		return nullptr;
	return find_named(const_cast<gs_effect_param_t *>(param)->annotations, name);
}

gs_effect_pass_t *gs_technique_get_pass_by_idx(const gs_technique_t *technique, size_t pass)
{
	if (null_param(technique, "gs_technique_get_pass_by_idx", "technique"))
		return nullptr;
	auto &passes = const_cast<gs_technique_t *>(technique)->passes;
	return pass < passes.size() ? &passes[pass] : nullptr;
}

// Passes may be nameless, so the optional is tested before it is compared; a nameless pass is
// skipped here and has to be reached by index.
gs_effect_pass_t *gs_technique_get_pass_by_name(const gs_technique_t *technique, const char *name)
{
	if (null_param(technique, "gs_technique_get_pass_by_name", "technique") || !name)
		return nullptr;
	for (auto &pass : const_cast<gs_technique_t *>(technique)->passes)
		if (pass.name && *pass.name == name)
			return &pass;
	return nullptr;
}

// Hands out a fresh copy that the caller has to free; an empty value gives null rather than a
// zero-length block.
static void *copy_bytes(const std::vector<uint8_t> &val)
{
	return val.empty() ? nullptr : bmemdup(val.data(), val.size());
}

// 0 for a null parameter and also when no value is set, even if a default exists.
size_t gs_effect_get_val_size(gs_effect_param_t *param)
{
	return param ? param->cur_val.size() : 0;
}

size_t gs_effect_get_default_val_size(gs_effect_param_t *param)
{
	return param ? param->default_val.size() : 0;
}

void *gs_effect_get_val(gs_effect_param_t *param)
{
	if (!param) {
		blog(LOG_ERROR, "gs_effect_get_val: invalid param");
		return nullptr;
	}
	return copy_bytes(param->cur_val);
}

void *gs_effect_get_default_val(gs_effect_param_t *param)
{
	if (!param) {
		blog(LOG_ERROR, "gs_effect_get_default_val: invalid param");
		return nullptr;
	}
	return copy_bytes(param->default_val);
}

/* ------------------------------------------------------------------------- */
/* Setters: a value equal to the current one leaves the changed flag alone, so
 * only what really changed is uploaded before the next draw. */

static void effect_setval_inline(gs_effect_param_t *param, const void *data, size_t size)
{
	if (!param) {
		blog(LOG_ERROR, "effect_setval_inline: invalid param");
		return;
	}
	if (!data) {
		blog(LOG_ERROR, "effect_setval_inline: invalid data");
		return;
	}

	// Sizes are compared first, so memcmp does not read past the shorter value, and for two empty
	// values it is not called. Setting 1.0f and then 1.0f again leaves the flag as the first call
	// left it.
	auto &cur = param->cur_val;
	if (cur.size() == size && (size == 0 || memcmp(cur.data(), data, size) == 0))
		return;

	// The size comes from the caller and not from the parameter's type, so the setter used has to
	// match the type.
	cur.resize(size);
	if (size)
		memcpy(cur.data(), data, size);
	param->changed = true;
}

void gs_effect_set_bool(gs_effect_param_t *param, bool val)
{
	// Widened to a 4-byte integer, so a boolean takes up as much room as an int value.
	int32_t b = val ? 1 : 0;
	effect_setval_inline(param, &b, sizeof(b));
}

void gs_effect_set_float(gs_effect_param_t *param, float val)
{
	effect_setval_inline(param, &val, sizeof(val));
}

void gs_effect_set_int(gs_effect_param_t *param, int val)
{
	effect_setval_inline(param, &val, sizeof(val));
}

void gs_effect_set_matrix4(gs_effect_param_t *param, const struct matrix4 *val)
{
	effect_setval_inline(param, val, sizeof(struct matrix4));
}

void gs_effect_set_vec2(gs_effect_param_t *param, const struct vec2 *val)
{
	effect_setval_inline(param, val, sizeof(struct vec2));
}

/* x, y and z only: the fourth lane is not part of the value. */
void gs_effect_set_vec3(gs_effect_param_t *param, const struct vec3 *val)
{
	effect_setval_inline(param, val, sizeof(float) * 3);
}

void gs_effect_set_vec4(gs_effect_param_t *param, const struct vec4 *val)
{
	effect_setval_inline(param, val, sizeof(struct vec4));
}

// Unpacks the 8-bit channels into floats from 0 to 1 in red, green, blue, alpha order: 0x80FF0000
// gives (1, 0, 0, 0.502), as the alpha 0x80 is 128 / 255.
void gs_effect_set_color(gs_effect_param_t *param, uint32_t argb)
{
	struct vec4 v;
	vec4_set(&v, static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
		 static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
		 static_cast<float>(argb & 0xFF) / 255.0f,
		 static_cast<float>((argb >> 24) & 0xFF) / 255.0f);
	effect_setval_inline(param, &v, sizeof(v));
}

// Only the pointer is stored, so the texture has to stay alive until the value is replaced or the
// technique ends. The srgb flag is part of the value: changing it alone marks the parameter as
// changed.
static void set_texture_value(gs_effect_param_t *param, gs_texture_t *tex, bool srgb)
{
	/* Compared byte for byte, so the padding must be zero too. */
	struct texture_param_value value;
	memset(&value, 0, sizeof(value));
	value.tex = tex;
	value.srgb = srgb;
	effect_setval_inline(param, &value, sizeof(value));
}

void gs_effect_set_texture(gs_effect_param_t *param, gs_texture_t *val)
{
	set_texture_value(param, val, false);
}

void gs_effect_set_texture_srgb(gs_effect_param_t *param, gs_texture_t *val)
{
	set_texture_value(param, val, true);
}

void gs_effect_set_val(gs_effect_param_t *param, const void *val, size_t size)
{
	effect_setval_inline(param, val, size);
}

void gs_effect_set_default(gs_effect_param_t *param)
{
	if (null_param(param, "gs_effect_set_default", "param"))
		return;
	// An empty default is reported and the current value stays as it is.
	if (param->default_val.empty()) {
		blog(LOG_ERROR, "effect_setval_inline: invalid data");
		return;
	}

	/* A texture's default is a path text, not a texture: the default of a
	 * texture parameter is no texture. */
	if (param->type == GS_SHADER_PARAM_TEXTURE) {
		set_texture_value(param, nullptr, false);
		return;
	}
	effect_setval_inline(param, param->default_val.data(), param->default_val.size());
}

void gs_effect_set_next_sampler(gs_effect_param_t *param, gs_samplerstate_t *sampler)
{
	if (!param) {
		blog(LOG_ERROR, "gs_effect_set_next_sampler: invalid param");
		return;
	}
	// Kept apart from the value and without setting the changed flag: upload_bindings passes it on
	// at each upload until gs_technique_end clears it. Other parameter types ignore the call.
	if (param->type == GS_SHADER_PARAM_TEXTURE)
		param->next_sampler = sampler;
}

/* ------------------------------------------------------------------------- */
/* Techniques and passes */

static void upload_bindings(std::vector<effect_pass_binding> &bindings, bool changed_only)
{
	for (auto &binding : bindings) {
		gs_effect_param_t *param = binding.eparam;
		if (!param || !binding.sparam)
			continue;

		// Sent before the changed test, so a new sampler takes effect even when the texture stayed
		// the same.
		if (param->next_sampler)
			gs_shader_set_next_sampler(binding.sparam, param->next_sampler);
		if (changed_only && !param->changed)
			continue;

		if (param->cur_val.empty()) {
			/* A texture parameter's default is a path text: with
			 * no texture set nothing is bound. */
			if (param->type == GS_SHADER_PARAM_TEXTURE || param->default_val.empty())
				continue;
			// The default becomes the current value, so gs_effect_get_val sees it as if it had
			// been set; gs_technique_end empties it again.
			param->cur_val = param->default_val;
		}
		gs_shader_set_val(binding.sparam, param->cur_val.data(), param->cur_val.size());
	}
}

static void clear_changed(std::vector<effect_pass_binding> &bindings)
{
	for (auto &binding : bindings)
		if (binding.eparam)
			binding.eparam->changed = false;
}

void effect_upload_params(gs_effect_t *effect, bool changed_only)
{
	gs_effect_pass_t *pass = effect->cur_pass;
	if (!pass)
		return;

	// One parameter can feed both shaders, so the flags are cleared after both uploads. Clearing
	// them after the vertex shader's would make the pixel shader miss the new value.
	upload_bindings(pass->vertshader_params, changed_only);
	upload_bindings(pass->pixelshader_params, changed_only);
	clear_changed(pass->vertshader_params);
	clear_changed(pass->pixelshader_params);
}

// For values changed between draws within one pass. Outside a pass nothing is sent and the flags
// stay set; the next gs_technique_begin_pass uploads regardless of them.
void gs_effect_update_params(gs_effect_t *effect)
{
	if (null_param(effect, "gs_effect_update_params", "effect"))
		return;
	effect_upload_params(effect, true);
}

static void clear_texture_bindings(std::vector<effect_pass_binding> &bindings)
{
	for (auto &binding : bindings) {
		if (!binding.sparam)
			continue;
		// The type is asked of the shader parameter, so the texture is unbound whatever the effect
		// parameter holds now. This keeps a texture from staying bound past the pass, for instance
		// when it is rendered to next.
		struct gs_shader_param_info info = {};
		gs_shader_get_param_info(binding.sparam, &info);
		if (info.type == GS_SHADER_PARAM_TEXTURE)
			gs_shader_set_texture(binding.sparam, nullptr);
	}
}

// Does nothing without a current pass, so gs_effect_loop can call it before the first pass too.
static void effect_end_pass(gs_effect_t *effect)
{
	gs_effect_pass_t *pass = effect->cur_pass;
	if (!pass)
		return;
	clear_texture_bindings(pass->vertshader_params);
	clear_texture_bindings(pass->pixelshader_params);
	effect->cur_pass = nullptr;
}

// Returns the number of passes for the caller to step through; no shader is loaded until a pass
// begins. Setting active_effect is what makes gs_effect_loop refuse to start while this technique
// runs.
size_t gs_technique_begin(gs_technique_t *technique)
{
	if (null_param(technique, "gs_technique_begin", "technique"))
		return 0;

	gs_effect_t *effect = technique->effect;
	effect->cur_technique = technique;
	effect->graphics->active_effect = effect;
	return technique->passes.size();
}

void gs_technique_end(gs_technique_t *technique)
{
	if (null_param(technique, "gs_technique_end", "technique"))
		return;

	gs_effect_t *effect = technique->effect;
	gs_load_vertexshader(nullptr);
	gs_load_pixelshader(nullptr);

	effect->cur_technique = nullptr;
	effect->graphics->active_effect = nullptr;

	// Values last for one run of a technique: the next run starts from the defaults unless they
	// are set again. Texture pointers and samplers are dropped with them.
	for (auto &param : effect->params) {
		param.cur_val.clear();
		param.changed = false;
		param.next_sampler = nullptr;
	}
}

bool gs_technique_begin_pass(gs_technique_t *technique, size_t idx)
{
	if (null_param(technique, "gs_technique_begin_pass", "technique"))
		return false;
	if (idx >= technique->passes.size())
		return false;

	gs_effect_t *effect = technique->effect;
	gs_effect_pass_t *pass = &technique->passes[idx];
	// cur_pass has to be set before the upload, since effect_upload_params takes the bindings from
	// it.
	effect->cur_pass = pass;
	gs_load_vertexshader(pass->vertshader);
	gs_load_pixelshader(pass->pixelshader);
	// Uploads unchanged values as well: if pass 0 has sent a shared matrix and cleared its flag,
	// the shaders of pass 1 still need that matrix.
	effect_upload_params(effect, false);
	return true;
}

bool gs_technique_begin_pass_by_name(gs_technique_t *technique, const char *name)
{
	if (null_param(technique, "gs_technique_begin_pass_by_name", "technique") || !name)
		return false;

	for (size_t i = 0; i < technique->passes.size(); i++) {
		const auto &pass_name = technique->passes[i].name;
		if (pass_name && *pass_name == name)
			return gs_technique_begin_pass(technique, i);
	}
	return false;
}

void gs_technique_end_pass(gs_technique_t *technique)
{
	if (null_param(technique, "gs_technique_end_pass", "technique"))
		return;
	effect_end_pass(technique->effect);
}

// Works as a while condition: after each true return one pass is ready to draw. With two passes
// the calls give true, true, false, and the last one ends the technique and resets the counter, so
// the caller has to go on until false.
bool gs_effect_loop(gs_effect_t *effect, const char *name)
{
	if (null_param(effect, "gs_effect_loop", "effect"))
		return false;

	if (!effect->looping) {
		// Tested only when a loop starts, because during the loop the active effect is this one.
		if (effect->graphics->active_effect) {
			blog(LOG_WARNING, "gs_effect_loop: An effect is already active");
			return false;
		}

		gs_technique_t *tech = gs_effect_get_technique(effect, name);
		if (!tech) {
			blog(LOG_WARNING, "gs_effect_loop: Technique '%s' not found.",
			     name ? name : "");
			return false;
		}

		gs_technique_begin(tech);
		effect->looping = true;
	}

	// Closes the pass opened by the previous call, which leaves the caller nothing to end between
	// draws.
	effect_end_pass(effect);

	size_t pass = effect->loop_pass++;
	gs_technique_t *tech = effect->cur_technique;
	// A null technique means it was ended during the loop, and then only the loop state is reset.
	// A technique without passes ends here on the first call.
	if (!tech || pass >= tech->passes.size()) {
		if (tech)
			gs_technique_end(tech);
		effect->looping = false;
		effect->loop_pass = 0;
		return false;
	}

	return gs_technique_begin_pass(tech, pass);
}
