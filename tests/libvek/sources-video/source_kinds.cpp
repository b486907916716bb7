/*
 * Supplies the sources and filters that the drawing tests create by id, and keeps a log of their
 * drawing calls. Every kind starts from one common set of callbacks working on a per-source
 * Instance, and register_source_kinds adds the size, render and colour space callbacks that set it
 * apart; it has to run after the core is started and before a test creates any of them. Render
 * callbacks append to a shared list that tests clear, let fill and then copy. Two atomics let a
 * test steer the drawing of kinds already in use.
 */
#include "source_video_test.hpp"

#include <atomic>
#include <mutex>

namespace source_video_test
{

namespace
{

// Guards call_list, since drawing may happen on the graphics thread while the test reads or clears
// the list.
std::mutex calls_mutex;
std::vector<std::string> call_list;

void record(const std::string &call)
{
	std::lock_guard lock(calls_mutex);
	call_list.push_back(call);
}

const char *kind_name(void *)
{
	return "source video test kind";
}

// The core hands this back as the data pointer of the callbacks. The texture stays null until the
// first picture is drawn, and the instance owns it.
struct Instance {
	vek_source_t *source;
	gs_texture_t *texture = nullptr;
	float multiplier = 0.5f;
};

void *instance_create(vek_data_t *settings, vek_source_t *source)
{
	auto *instance = new Instance{source};
	if (vek_data_has_user_value(settings, "multiplier"))
		instance->multiplier = (float)vek_data_get_double(settings, "multiplier");
	return instance;
}

void instance_update(void *data, vek_data_t *settings)
{
	auto *instance = static_cast<Instance *>(data);
	// A missing setting keeps the present multiplier; it does not go back to 0.5.
	if (vek_data_has_user_value(settings, "multiplier"))
		instance->multiplier = (float)vek_data_get_double(settings, "multiplier");
}

void instance_destroy(void *data)
{
	auto *instance = static_cast<Instance *>(data);
	// Only instances that drew a picture have a texture, and destroying it needs the graphics
	// context, which is entered just for that.
	if (instance->texture) {
		vek_enter_graphics();
		gs_texture_destroy(instance->texture);
		vek_leave_graphics();
	}
	delete instance;
}

uint32_t picture_size(void *)
{
	return picture_side;
}

/* A square of picture_colour drawn with the effect it is given. */
void picture_render(void *data, gs_effect_t *)
{
	auto *instance = static_cast<Instance *>(data);
	record("picture");
	// Made on the first draw, when the graphics context is current, and reused by later draws.
	if (!instance->texture) {
		std::vector<uint8_t> pixels((size_t)picture_side * picture_side * 4);
		for (size_t i = 0; i < pixels.size(); i += 4) {
			// picture_colour is in red, green, blue order but the texture is BGRA, so {200, 120,
			// 40} is stored as the bytes 40, 120, 200, 255.
			pixels[i] = picture_colour[2];
			pixels[i + 1] = picture_colour[1];
			pixels[i + 2] = picture_colour[0];
			pixels[i + 3] = 255;
		}
		const uint8_t *planes[] = {pixels.data()};
		instance->texture =
		    gs_texture_create(picture_side, picture_side, GS_BGRA, 1, planes, 0);
	}
	vek_source_draw(instance->texture, 0, 0, 0, 0, false);
}

/* Darkens what lies beneath it by its multiplier; through its own texture,
 * or, as "test_bypass", directly when the parent allows it. */
void tint_render(void *data, gs_effect_t *, bool direct)
{
	auto *instance = static_cast<Instance *>(data);
	const std::string name = vek_source_get_name(instance->source);
	// Logged ahead of the call below, so anything that call draws is listed after "begin".
	record(name + " begin");
	const bool go = vek_source_process_filter_begin(instance->source, GS_RGBA,
							direct ? VEK_ALLOW_DIRECT_RENDERING
							       : VEK_NO_DIRECT_RENDERING);
	// When there is nothing to finish the log keeps a "begin" with no "end".
	if (!go)
		return;
	gs_effect_t *effect = vek_get_base_effect(VEK_EFFECT_DEFAULT);
	// The default effect is shared, so each filter sets its own multiplier right before its draw.
	gs_effect_set_float(gs_effect_get_param_by_name(effect, "multiplier"),
			    instance->multiplier);
	// Logged before the closing call, so a parent drawn directly by that call is listed after
	// "end", and one drawn into the texture earlier is listed before it.
	record(name + " end");
	vek_source_process_filter_tech_end(instance->source, effect, 0, 0, "DrawMultiply");
}

void tint_texture_render(void *data, gs_effect_t *effect)
{
	tint_render(data, effect, false);
}

void tint_direct_render(void *data, gs_effect_t *effect)
{
	tint_render(data, effect, true);
}

/* Draws the source the test names in linear sRGB, as a scene draws its
 * items. */
std::atomic<vek_source_t *> linear_child{nullptr};

uint32_t linear_width(void *)
{
	// The pointer is read once, so the null check and the use agree even if the test swaps the
	// child in between. No reference is taken: the test must keep the child alive until it sets
	// another or null.
	vek_source_t *child = linear_child.load();
	return child ? vek_source_get_width(child) : 0;
}

uint32_t linear_height(void *)
{
	vek_source_t *child = linear_child.load();
	return child ? vek_source_get_height(child) : 0;
}

void linear_render(void *, gs_effect_t *)
{
	vek_source_t *child = linear_child.load();
	if (!child)
		return;
	// The earlier state is put back after drawing so that linear mode does not leak into whatever
	// is drawn next.
	const bool previous = gs_set_linear_srgb(true);
	vek_source_video_render(child);
	gs_set_linear_srgb(previous);
}

/* The colour space "test_spaced" reports for its picture. */
std::atomic<int> spaced_space{GS_CS_SRGB};

enum gs_color_space spaced_color_space(void *, size_t, const enum gs_color_space *)
{
	// The preferred spaces the caller passes are ignored; the answer is whatever the test set
	// last.
	return (enum gs_color_space)spaced_space.load();
}

/* Custom drawing: no effect is handed in, the kind runs its own. */
void spaced_render(void *data, gs_effect_t *)
{
	gs_effect_t *effect = vek_get_base_effect(VEK_EFFECT_DEFAULT);
	// The picture is drawn, and logged, once for each pass of the technique.
	while (gs_effect_loop(effect, "Draw"))
		picture_render(data, effect);
}

// Starts from a zeroed struct, so a callback set for one kind does not carry over when
// register_source_kinds reuses its variable for the next.
struct vek_source_info kind(const char *id, enum vek_source_type type, uint32_t flags)
{
	struct vek_source_info info = {};
	info.id = id;
	info.type = type;
	info.output_flags = flags;
	info.get_name = kind_name;
	info.create = instance_create;
	info.destroy = instance_destroy;
	info.update = instance_update;
	return info;
}

} // namespace

std::vector<std::string> calls()
{
	std::lock_guard lock(calls_mutex);
	// The copy is made under the lock, so the test can examine it while drawing goes on.
	return call_list;
}

void clear_calls()
{
	std::lock_guard lock(calls_mutex);
	call_list.clear();
}

void set_spaced_color_space(enum gs_color_space space)
{
	spaced_space = space;
}

void set_linear_child(vek_source_t *child)
{
	linear_child = child;
}

void register_source_kinds()
{
	const uint32_t video = VEK_SOURCE_VIDEO, async = VEK_SOURCE_ASYNC, audio = VEK_SOURCE_AUDIO;

	struct vek_source_info info = kind("test_async", VEK_SOURCE_TYPE_INPUT, video | async);
	vek_register_source(&info);

	info = kind("test_audio", VEK_SOURCE_TYPE_INPUT, audio);
	vek_register_source(&info);

	info = kind("test_picture", VEK_SOURCE_TYPE_INPUT, video);
	info.get_width = picture_size;
	info.get_height = picture_size;
	info.video_render = picture_render;
	vek_register_source(&info);

	info = kind("test_spaced", VEK_SOURCE_TYPE_INPUT, video | VEK_SOURCE_CUSTOM_DRAW);
	info.get_width = picture_size;
	info.get_height = picture_size;
	info.video_render = spaced_render;
	info.video_get_color_space = spaced_color_space;
	vek_register_source(&info);

	info = kind("test_linear_parent", VEK_SOURCE_TYPE_INPUT,
		    video | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_SRGB);
	info.get_width = linear_width;
	info.get_height = linear_height;
	info.video_render = linear_render;
	vek_register_source(&info);

	info = kind("test_tint", VEK_SOURCE_TYPE_FILTER, video);
	info.video_render = tint_texture_render;
	vek_register_source(&info);

	// Differs from "test_tint" only in the render callback, which permits direct rendering.
	info = kind("test_bypass", VEK_SOURCE_TYPE_FILTER, video);
	info.video_render = tint_direct_render;
	vek_register_source(&info);

	// Without a render callback, this filter and the audio one below never appear in the call
	// list.
	info = kind("test_async_filter", VEK_SOURCE_TYPE_FILTER, video | async);
	vek_register_source(&info);

	info = kind("test_audio_filter", VEK_SOURCE_TYPE_FILTER, audio);
	vek_register_source(&info);
}

} // namespace source_video_test
