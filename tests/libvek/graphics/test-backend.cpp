/* A graphics back end for the tests: exports the entry points, records every
 * call in order and owns the objects it hands out. Built several times with
 * entry points left out (see CMakeLists.txt). */

#include <graphics/device-exports.h>
#include <util/bmem.h>

#include "test-backend.h"
#include "test-backend-shaders.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// C linkage keeps the names unmangled, so that a test can look them up with dlsym by their plain
// spelling.
#define TB_EXPORT extern "C" EXPORT

namespace
{

// Guards the record, the armed failure and the shared textures with their keys. It is not
// recursive: code that already holds it appends to calls directly, because rec would lock it a
// second time.
std::mutex calls_mutex;
/* A deque: the texts test_backend_call hands out stay put while the
 * graphics thread keeps appending. */
std::deque<std::string> calls;
// What device_create returns. Anything but 0 makes it fail before a device is allocated.
int create_result = 0;
// Which vertex buffer creation fails, counted from 1. The count is raised before the comparison,
// so 0 matches no creation.
int vertexbuffer_failure = 0;
int vertexbuffer_count = 0;
bool enum_result = true;
bool rect_textures = false;
bool native_planes = false;
// The armed failure: the entry point's name and how many of its calls remain until the failing
// one. A countdown of 0 means that nothing is armed.
std::string fail_entry;
int fail_countdown = 0;
// Changed by the constructor and destructor of test_object. test_backend_reset leaves it alone, so
// objects made before a reset still count until they are destroyed.
std::atomic<int> live_objects{0};

/* Shared textures by handle, for the keyed-mutex controls; under
 * calls_mutex. */
uint32_t next_handle = 1;
// The pointers are not owned: each texture enters itself when made and removes itself when
// destroyed. Handles start at 1, which leaves 0 free to mean no texture.
std::map<uint32_t, struct gs_texture *> shared_textures;

void rec(const std::string &call)
{
	std::lock_guard lock(calls_mutex);
	calls.push_back(call);
}

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Results longer than 255 characters are cut. Texts of unknown length, such as shader sources, are
// therefore joined as std::string instead.
std::string fmt(const char *format, ...)
{
	char buf[256];
	va_list args;
	va_start(args, format);
	vsnprintf(buf, sizeof(buf), format, args);
	va_end(args);
	return buf;
}

/* Whether this call of the creator named entry was told to fail. */
bool failing(const char *entry)
{
	std::lock_guard lock(calls_mutex);
	// The name is tested first, so calls of other entry points do not use up the countdown. Armed
	// with 2, the first matching call lowers it to 1 and succeeds, and the second lowers it to 0
	// and fails.
	if (fail_entry != entry || fail_countdown == 0 || --fail_countdown != 0)
		return false;
	// Disarms the failure, so exactly one call fails each time it is armed.
	fail_entry.clear();
	return true;
}

void free_vbd(gs_vertexbuffer_data *data)
{
	if (!data)
		return;
	bfree(data->points);
	bfree(data->normals);
	bfree(data->tangents);
	bfree(data->colors);
	// The coordinate arrays have to go before tvarray, which holds the only pointers to them here.
	for (size_t i = 0; i < data->num_tex; i++)
		bfree(data->tvarray[i].array);
	bfree(data->tvarray);
	bfree(data);
}

} // namespace

/* What a device keeps of the state that the front saves and restores. */
struct gs_device {
	int id;
	// The target, the stencil buffer and the vertex buffer below are borrowed: destroying the
	// device does not destroy them.
	gs_texture_t *target = nullptr;
	gs_zstencil_t *zstencil = nullptr;
	gs_color_space space = GS_CS_709_SCRGB;
	gs_rect viewport = {0, 0, 1920, 1080};
	// The projection is kept as the text of the call that set it, which lets a test compare it
	// without any matrix arithmetic.
	std::string projection = "none";
	std::vector<std::string> projection_stack;
	gs_vertexbuffer_t *vertbuffer = nullptr;
};

struct gs_vertex_buffer {
	// Owned by the buffer, together with all its arrays, and released through free_vbd.
	gs_vertexbuffer_data *data;
};

/* Every object the back end hands out besides vertex buffers: counted, so
 * that the tests can see each one destroyed. */
struct test_object {
	test_object() { live_objects++; }
	virtual ~test_object() { live_objects--; }
	uint32_t width = 0, height = 0, depth = 0;
	gs_color_format format = GS_UNKNOWN;
	gs_texture_type type = GS_TEXTURE_2D;
	bool rect = false;
	uint32_t linesize = 0;
	std::vector<uint8_t> pixels;
};

/* Every texture has a shared handle of its own and the state of its keyed
 * mutex: released with key 0 when made. */
struct gs_texture : test_object {
	// Takes calls_mutex, as the destructor does, so a texture must not be made or deleted by code
	// that already holds that lock.
	gs_texture()
	{
		std::lock_guard lock(calls_mutex);
		handle = next_handle++;
		shared_textures[handle] = this;
	}
	// Once the handle is erased, the shared controls answer it with "unknown handle" instead of
	// reaching a dead texture.
	~gs_texture() override
	{
		std::lock_guard lock(calls_mutex);
		shared_textures.erase(handle);
	}
	uint32_t handle = 0;
	// The key of the last release, which is the one the next acquire has to name.
	uint64_t sync_key = 0;
	bool sync_held = false;
};
struct gs_stage_surface : test_object {
};
struct gs_zstencil_buffer : test_object {
};
struct gs_sampler_state : test_object {
};
struct gs_shader : test_object {
};
struct gs_swap_chain : test_object {
};
struct gs_timer : test_object {
};
struct gs_timer_range : test_object {
};
struct gs_duplicator : test_object {
};
struct gs_index_buffer : test_object {
	// The index array became the buffer's own in device_indexbuffer_create, so it is freed along
	// with it.
	~gs_index_buffer() override { bfree(indices); }
	gs_index_type index_type = GS_UNSIGNED_SHORT;
	void *indices = nullptr;
	size_t num = 0;
};

/* Four bytes a pixel, rows padded to 16 bytes so that row sizes differ
 * from tightly packed data. */
template <typename T> T *make_image(uint32_t width, uint32_t height, gs_color_format format)
{
	auto *object = new T();
	object->width = width;
	object->height = height;
	object->format = format;
	// Rounds up to the next multiple of 16. A width of 5 needs 20 bytes: 20 + 15 is 35, and
	// clearing the low four bits leaves 32. A width of 4 stays at 16.
	object->linesize = (width * 4 + 15) & ~15u;
	// The cast makes the product 64 bits wide where size_t is. A zero width or height leaves
	// pixels empty, and map_image then refuses the object.
	object->pixels.assign((size_t)object->linesize * height, 0);
	return object;
}

gs_texture_t *make_texture(const char *entry, uint32_t width, uint32_t height, uint32_t depth,
			   gs_color_format format, gs_texture_type type)
{
	// Asked before anything is allocated, so a failed creation changes neither the live count nor
	// the handles.
	if (failing(entry))
		return nullptr;
	gs_texture_t *tex = make_image<gs_texture>(width, height, format);
	tex->depth = depth;
	tex->type = type;
	// The setting is copied when the texture is made; changing it later does not affect textures
	// that already exist.
	tex->rect = rect_textures;
	return tex;
}

bool map_image(test_object *object, uint8_t **ptr, uint32_t *linesize)
{
	// On failure ptr and linesize are left as the caller had them. On success the pointer leads
	// into the object's own storage and ends with the object.
	if (!object || object->pixels.empty())
		return false;
	*ptr = object->pixels.data();
	*linesize = object->linesize;
	return true;
}

/* Keyed mutex of a texture, under calls_mutex: an acquire with another key
 * than the last release, or of a held texture, is recorded as wrong. */
int acquire_sync_locked(gs_texture_t *tex, uint64_t key, const char *who)
{
	// Nothing waits here: a mismatch fails at once and leaves the key and the held state as they
	// were. If texture 3 was last released with key 1, acquiring it with 0 records "wrong key:
	// acquire_shared 3 0 (released with 1)".
	if (tex->sync_held || tex->sync_key != key) {
		calls.push_back(fmt("wrong key: %s %u %llu (released with %llu%s)", who,
				    tex->handle, (unsigned long long)key,
				    (unsigned long long)tex->sync_key,
				    tex->sync_held ? ", held" : ""));
		return -1;
	}
	tex->sync_held = true;
	calls.push_back(fmt("%s %u %llu", who, tex->handle, (unsigned long long)key));
	return 0;
}

int release_sync_locked(gs_texture_t *tex, uint64_t key, const char *who)
{
	// The key passed here is handed to the next owner. After a release with 1, an acquire succeeds
	// only with 1, whichever side makes it.
	tex->sync_held = false;
	tex->sync_key = key;
	calls.push_back(fmt("%s %u %llu", who, tex->handle, (unsigned long long)key));
	return 0;
}

// Restores the defaults of the controls and empties the record. Live objects, shared textures and
// the next handle number are kept, because objects made earlier may still be in use.
TB_EXPORT void test_backend_reset(void)
{
	std::lock_guard lock(calls_mutex);
	// Ends every text that test_backend_call has handed out, so callers must have copied what they
	// want to keep.
	calls.clear();
	create_result = 0;
	vertexbuffer_failure = 0;
	vertexbuffer_count = 0;
	enum_result = true;
	rect_textures = false;
	native_planes = false;
	fail_entry.clear();
	fail_countdown = 0;
	// Takes the shader table's lock while calls_mutex is held. That order is free of deadlock
	// because the shader functions do not take calls_mutex. Shaders still alive lose their names
	// and parameters here.
	shader_double_reset();
}

TB_EXPORT void test_backend_set_strict_shaders(bool strict)
{
	shader_double_set_strict(strict);
}

TB_EXPORT int test_backend_live_objects(void)
{
	return live_objects;
}

// nth counts from the next call of entry: 1 fails that very call and 0 disarms. There is one slot,
// so arming another entry replaces the earlier one.
TB_EXPORT void test_backend_fail_call(const char *entry, int nth)
{
	std::lock_guard lock(calls_mutex);
	fail_entry = entry;
	fail_countdown = nth;
}

TB_EXPORT void test_backend_set_rect_textures(bool rect)
{
	rect_textures = rect;
}

TB_EXPORT void test_backend_set_native_planes(bool native)
{
	native_planes = native;
}

TB_EXPORT const char *test_backend_projection(const gs_device_t *device)
{
	// The pointer leads into the device's own string. It must be read before the projection
	// changes again or the device is destroyed.
	return device->projection.c_str();
}

TB_EXPORT size_t test_backend_count_calls(const char *prefix)
{
	std::lock_guard lock(calls_mutex);
	size_t count = 0;
	// Searching backwards from position 0 can match only at the start of the text. It is a plain
	// prefix test, so "device_load_texture" also counts calls of device_load_texture_srgb; a
	// following space in the prefix tells them apart where arguments are recorded.
	for (const std::string &call : calls)
		count += call.rfind(prefix, 0) == 0;
	return count;
}

// Plays the other side of a shared texture, which knows only its handle. Key and held state are
// the same ones that device_texture_acquire_sync uses, so both sides can be checked against each
// other.
TB_EXPORT int test_backend_acquire_shared(uint32_t handle, uint64_t key)
{
	std::lock_guard lock(calls_mutex);
	auto it = shared_textures.find(handle);
	if (it == shared_textures.end()) {
		calls.push_back(fmt("acquire_shared %u unknown handle", handle));
		return -1;
	}
	return acquire_sync_locked(it->second, key, "acquire_shared");
}

TB_EXPORT int test_backend_release_shared(uint32_t handle, uint64_t key)
{
	std::lock_guard lock(calls_mutex);
	auto it = shared_textures.find(handle);
	if (it == shared_textures.end()) {
		calls.push_back(fmt("release_shared %u unknown handle", handle));
		return -1;
	}
	return release_sync_locked(it->second, key, "release_shared");
}

TB_EXPORT size_t test_backend_num_calls(void)
{
	std::lock_guard lock(calls_mutex);
	return calls.size();
}

TB_EXPORT const char *test_backend_call(size_t idx)
{
	std::lock_guard lock(calls_mutex);
	// An index past the end gives null. Otherwise the text stays readable after the lock is
	// dropped, up to the next test_backend_reset.
	return idx < calls.size() ? calls[idx].c_str() : nullptr;
}

TB_EXPORT void test_backend_set_create_result(int result)
{
	create_result = result;
}

TB_EXPORT void test_backend_fail_vertexbuffer(int nth)
{
	// nth counts from the last test_backend_reset, not from this call. After three buffers since
	// the reset, 4 fails the next one, while 2 has already gone by.
	vertexbuffer_failure = nth;
}

TB_EXPORT void test_backend_set_enum_result(bool result)
{
	enum_result = result;
}

/* ------------------------------------------------------------------------- */
/* Required entry points */

const char *device_get_name(void)
{
	// __func__ is the entry point's own name. The record thus shows the exported names, and the
	// same spelling is what test_backend_fail_call expects.
	rec(__func__);
	return "Test";
}

int device_get_type(void)
{
	rec(__func__);
	return GS_DEVICE_OPENGL;
}

const char *device_preprocessor_name(void)
{
	rec(__func__);
	return "_TEST";
}

int device_create(gs_device_t **device, uint32_t adapter)
{
	rec(std::string(__func__) + " adapter=" + std::to_string(adapter));
	// The caller's device pointer is not written on failure.
	if (create_result != 0)
		return create_result;
	*device = new gs_device{7};
	return 0;
}

void device_destroy(gs_device_t *device)
{
	rec(__func__);
	delete device;
}

void device_enter_context(gs_device_t *device)
{
	rec(__func__);
}

void device_leave_context(gs_device_t *device)
{
	rec(__func__);
}

void *device_get_device_obj(gs_device_t *device)
{
	rec(__func__);
	// The device stands in for the native object, which gives callers a pointer they can compare.
	return device;
}

gs_swapchain_t *device_swapchain_create(gs_device_t *, const struct gs_swapchain_info *data)
{
	rec(fmt("%s backbuffers=%u", __func__, data->num_backbuffers));
	// The call is recorded before the failure is asked for, so a refused attempt also shows up in
	// the record. The other creators that can fail keep the same order.
	return failing(__func__) ? nullptr : new gs_swap_chain();
}

void device_resize(gs_device_t *, uint32_t x, uint32_t y)
{
	rec(fmt("%s %u %u", __func__, x, y));
}

enum gs_color_space device_get_color_space(gs_device_t *device)
{
	rec(__func__);
	return device->space;
}

void device_update_color_space(gs_device_t *)
{
	rec(__func__);
}

void device_get_size(const gs_device_t *, uint32_t *x, uint32_t *y)
{
	rec(__func__);
	*x = 1920;
	*y = 1080;
}

#ifndef TEST_BACKEND_OMIT_TWO
// Left out together with gs_shader_set_default when TEST_BACKEND_OMIT_TWO is defined, so that such
// a build lacks more than one required entry point.
uint32_t device_get_width(const gs_device_t *)
{
	rec(__func__);
	return 1920;
}
#endif

uint32_t device_get_height(const gs_device_t *)
{
	rec(__func__);
	return 1080;
}

gs_texture_t *device_texture_create(gs_device_t *, uint32_t width, uint32_t height,
				    enum gs_color_format color_format, uint32_t levels,
				    const uint8_t **data, uint32_t flags)
{
	rec(fmt("%s %ux%u format=%d levels=%u data=%d flags=%u", __func__, width, height,
		color_format, levels, data != nullptr, flags));
	// The copy below takes four bytes a pixel whatever the format, so data[0] must hold width *
	// height * 4 bytes; further levels are not read. With a width of 5, source rows start at 0, 20
	// and 40 and land at 0, 32 and 64.
	gs_texture_t *tex = make_texture(__func__, width, height, 1, color_format, GS_TEXTURE_2D);
	/* Callers hand in tightly packed rows. */
	if (tex && data && data[0])
		for (uint32_t y = 0; y < height; y++)
			memcpy(tex->pixels.data() + (size_t)y * tex->linesize,
			       data[0] + (size_t)y * width * 4, (size_t)width * 4);
	return tex;
}

gs_texture_t *device_cubetexture_create(gs_device_t *, uint32_t size,
					enum gs_color_format color_format, uint32_t levels,
					const uint8_t **data, uint32_t flags)
{
	rec(fmt("%s %u format=%d levels=%u data=%d flags=%u", __func__, size, color_format, levels,
		data != nullptr, flags));
	// The edge length is stored as the width, which is where gs_cubetexture_get_size reads it. The
	// initial data is only noted as present or absent.
	return make_texture(__func__, size, size, 1, color_format, GS_TEXTURE_CUBE);
}

gs_texture_t *device_voltexture_create(gs_device_t *, uint32_t width, uint32_t height,
				       uint32_t depth, enum gs_color_format color_format, uint32_t,
				       const uint8_t *const *, uint32_t)
{
	rec(fmt("%s %ux%ux%u format=%d", __func__, width, height, depth, color_format));
	// The storage covers a single slice; depth is kept only for gs_voltexture_get_depth.
	return make_texture(__func__, width, height, depth, color_format, GS_TEXTURE_3D);
}

gs_zstencil_t *device_zstencil_create(gs_device_t *, uint32_t width, uint32_t height,
				      enum gs_zstencil_format format)
{
	rec(fmt("%s %ux%u format=%d", __func__, width, height, format));
	if (failing(__func__))
		return nullptr;
	auto *zs = new gs_zstencil_buffer();
	zs->width = width;
	zs->height = height;
	return zs;
}

gs_stagesurface_t *device_stagesurface_create(gs_device_t *, uint32_t width, uint32_t height,
					      enum gs_color_format color_format)
{
	rec(fmt("%s %ux%u format=%d", __func__, width, height, color_format));
	return failing(__func__) ? nullptr
				 : make_image<gs_stage_surface>(width, height, color_format);
}

gs_samplerstate_t *device_samplerstate_create(gs_device_t *, const struct gs_sampler_info *)
{
	rec(__func__);
	return new gs_sampler_state();
}

/* The whole text goes into the record: tests compare generated texts. */
static gs_shader_t *shader_create(const char *func, bool vertex, const char *text, const char *file)
{
	// Joined as std::string because fmt would cut the text. text itself must not be null.
	rec(std::string(func) + " file=" + (file ? file : "(null)") + " text=" + text);
	// An armed failure is used up here even if the text would have been refused anyway. In both
	// cases no shader is allocated or registered.
	if (failing(func) || shader_double_refuses(text))
		return nullptr;
	auto *shader = new gs_shader();
	// Registering links the new address to its parameters; gs_shader_destroy undoes it.
	shader_double_add(shader, vertex, text, file);
	return shader;
}

gs_shader_t *device_vertexshader_create(gs_device_t *, const char *shader, const char *file,
					char **)
{
	return shader_create(__func__, true, shader, file);
}

gs_shader_t *device_pixelshader_create(gs_device_t *, const char *shader, const char *file, char **)
{
	return shader_create(__func__, false, shader, file);
}

gs_vertexbuffer_t *device_vertexbuffer_create(gs_device_t *, struct gs_vertexbuffer_data *data,
					      uint32_t flags)
{
	char desc[160];
	// The width is that of the first texture coordinate array, and tvarray is read only if num_tex
	// is not 0.
	snprintf(desc, sizeof(desc),
		 "%s num=%zu points=%d normals=%d tangents=%d colors=%d tex=%zu width=%zu flags=%u",
		 __func__, data->num, data->points != nullptr, data->normals != nullptr,
		 data->tangents != nullptr, data->colors != nullptr, data->num_tex,
		 data->num_tex ? data->tvarray[0].width : 0, flags);
	rec(desc);

	/* Ownership passed with the call, so a failed creation frees it. */
	if (++vertexbuffer_count == vertexbuffer_failure) {
		free_vbd(data);
		return nullptr;
	}
	// From here on the buffer owns data, and gs_vertexbuffer_destroy frees it.
	return new gs_vertex_buffer{data};
}

gs_indexbuffer_t *device_indexbuffer_create(gs_device_t *, enum gs_index_type type, void *indices,
					    size_t num, uint32_t flags)
{
	rec(fmt("%s type=%d num=%zu flags=%u", __func__, type, num, flags));
	auto *ib = new gs_index_buffer();
	ib->index_type = type;
	// The array is taken over, not copied. It is later released with bfree, so it has to come from
	// the matching allocator.
	ib->indices = indices;
	ib->num = num;
	return ib;
}

gs_timer_t *device_timer_create(gs_device_t *)
{
	rec(__func__);
	return new gs_timer();
}

gs_timer_range_t *device_timer_range_create(gs_device_t *)
{
	rec(__func__);
	return new gs_timer_range();
}

enum gs_texture_type device_get_texture_type(const gs_texture_t *tex)
{
	rec(__func__);
	return tex->type;
}

void device_load_vertexbuffer(gs_device_t *device, gs_vertexbuffer_t *vb)
{
	// Only the pointer is kept, for device_draw to read through. A buffer that is destroyed while
	// loaded must be replaced here, or unloaded with null, before the next draw.
	device->vertbuffer = vb;
	rec(vb ? fmt("%s num=%zu", __func__, vb->data->num) : fmt("%s null", __func__));
}

void device_load_indexbuffer(gs_device_t *, gs_indexbuffer_t *ib)
{
	rec(fmt("%s %s", __func__, ib ? "set" : "null"));
}

void device_load_texture(gs_device_t *, gs_texture_t *, int)
{
	rec(__func__);
}

void device_load_samplerstate(gs_device_t *, gs_samplerstate_t *, int)
{
	rec(__func__);
}

void device_load_vertexshader(gs_device_t *, gs_shader_t *shader)
{
	// The label brings its own leading space: a shader added as "a.vs" gives
	// "device_load_vertexshader a.vs". Null or an unregistered shader gives the bare function
	// name.
	rec(__func__ + shader_double_label(shader));
}

void device_load_pixelshader(gs_device_t *, gs_shader_t *shader)
{
	rec(__func__ + shader_double_label(shader));
}

void device_load_default_samplerstate(gs_device_t *, bool, int)
{
	rec(__func__);
}

gs_shader_t *device_get_vertex_shader(const gs_device_t *)
{
	rec(__func__);
	// Loaded shaders are recorded but not remembered, so the answer is null whatever was loaded
	// before.
	return nullptr;
}

gs_shader_t *device_get_pixel_shader(const gs_device_t *)
{
	rec(__func__);
	return nullptr;
}

gs_texture_t *device_get_render_target(const gs_device_t *device)
{
	rec(__func__);
	return device->target;
}

gs_zstencil_t *device_get_zstencil_target(const gs_device_t *device)
{
	rec(__func__);
	return device->zstencil;
}

void device_set_render_target(gs_device_t *device, gs_texture_t *tex, gs_zstencil_t *zstencil)
{
	rec(__func__);
	// The device keeps its current color space here; only the variant below changes it.
	device->target = tex;
	device->zstencil = zstencil;
}

void device_set_render_target_with_color_space(gs_device_t *device, gs_texture_t *tex,
					       gs_zstencil_t *zstencil, enum gs_color_space space)
{
	rec(fmt("%s tex=%d zs=%d space=%d", __func__, tex != nullptr, zstencil != nullptr, space));
	device->target = tex;
	device->zstencil = zstencil;
	// Stored so that device_get_color_space gives it back, which lets a caller save the space and
	// restore it later.
	device->space = space;
}

void device_set_cube_render_target(gs_device_t *, gs_texture_t *, int, gs_zstencil_t *)
{
	rec(__func__);
}

void device_enable_framebuffer_srgb(gs_device_t *, bool)
{
	rec(__func__);
}

bool device_framebuffer_srgb_enabled(gs_device_t *)
{
	rec(__func__);
	return false;
}

void device_copy_texture(gs_device_t *, gs_texture_t *, gs_texture_t *)
{
	rec(__func__);
}

void device_copy_texture_region(gs_device_t *, gs_texture_t *, uint32_t, uint32_t, gs_texture_t *,
				uint32_t, uint32_t, uint32_t, uint32_t)
{
	rec(__func__);
}

void device_stage_texture(gs_device_t *, gs_stagesurface_t *, gs_texture_t *)
{
	rec(__func__);
}

void device_begin_frame(gs_device_t *)
{
	rec(__func__);
}

void device_begin_scene(gs_device_t *)
{
	rec(__func__);
}

void device_draw(gs_device_t *device, enum gs_draw_mode mode, uint32_t start, uint32_t num)
{
	rec(fmt("%s mode=%d start=%u num=%u", __func__, mode, start, num));

	/* Reads what a real device would: num vertices (0: all) of every array
	 * of the loaded buffer, so that a short array shows up as a bad read. */
	gs_vertexbuffer_t *vb = device->vertbuffer;
	// With no buffer loaded the draw is recorded and nothing is read.
	if (!vb || !vb->data)
		return;
	const gs_vertexbuffer_data *data = vb->data;
	// Drawing 3 vertices from 4 reads 4, 5 and 6. The sum is formed in size_t so that it does not
	// wrap at 32 bits where size_t is wider.
	size_t end = num ? (size_t)start + num : data->num;
	// Volatile keeps the compiler from dropping the reads, whose result nobody uses. A memory
	// checker can then catch an access past the end of an array.
	volatile float sum = 0.0f;
	for (size_t i = start; i < end; i++) {
		// Positions are required in a drawn buffer; normals and colors are optional.
		sum = sum + data->points[i].x;
		if (data->normals)
			sum = sum + data->normals[i].x;
		if (data->colors)
			sum = sum + (float)data->colors[i];
		for (size_t t = 0; t < data->num_tex; t++) {
			const auto *coords = static_cast<const float *>(data->tvarray[t].array);
			// Each vertex takes width floats, and reading the first is enough to touch its entry:
			// with a width of 2, vertex 3 starts at float 6.
			sum = sum + coords[i * data->tvarray[t].width];
		}
	}
}

void device_end_scene(gs_device_t *)
{
	rec(__func__);
}

void device_load_swapchain(gs_device_t *, gs_swapchain_t *)
{
	rec(__func__);
}

void device_clear(gs_device_t *, uint32_t flags, const struct vec4 *color, float depth,
		  uint8_t stencil)
{
	rec(fmt("%s flags=%u color=%g,%g,%g,%g depth=%g stencil=%u", __func__, flags, color->x,
		color->y, color->z, color->w, depth, stencil));
}

bool device_is_present_ready(gs_device_t *)
{
	rec(__func__);
	return true;
}

void device_present(gs_device_t *)
{
	rec(__func__);
}

void device_flush(gs_device_t *)
{
	rec(__func__);
}

void device_set_cull_mode(gs_device_t *, enum gs_cull_mode)
{
	rec(__func__);
}

enum gs_cull_mode device_get_cull_mode(const gs_device_t *)
{
	rec(__func__);
	// The mode set through device_set_cull_mode is not stored, so the answer stays the same.
	return GS_BACK;
}

void device_enable_blending(gs_device_t *, bool enable)
{
	rec(fmt("%s %d", __func__, enable));
}

void device_enable_depth_test(gs_device_t *, bool)
{
	rec(__func__);
}

void device_enable_stencil_test(gs_device_t *, bool)
{
	rec(__func__);
}

void device_enable_stencil_write(gs_device_t *, bool)
{
	rec(__func__);
}

void device_enable_color(gs_device_t *, bool, bool, bool, bool)
{
	rec(__func__);
}

void device_blend_function(gs_device_t *, enum gs_blend_type src, enum gs_blend_type dest)
{
	rec(fmt("%s %d %d", __func__, src, dest));
}

void device_blend_function_separate(gs_device_t *, enum gs_blend_type src_c,
				    enum gs_blend_type dest_c, enum gs_blend_type src_a,
				    enum gs_blend_type dest_a)
{
	char desc[96];
	snprintf(desc, sizeof(desc), "%s %d %d %d %d", __func__, src_c, dest_c, src_a, dest_a);
	rec(desc);
}

void device_blend_op(gs_device_t *, enum gs_blend_op_type op)
{
	rec(std::string(__func__) + " " + std::to_string(op));
}

void device_depth_function(gs_device_t *, enum gs_depth_test)
{
	rec(__func__);
}

void device_stencil_function(gs_device_t *, enum gs_stencil_side, enum gs_depth_test)
{
	rec(__func__);
}

void device_stencil_op(gs_device_t *, enum gs_stencil_side, enum gs_stencil_op_type,
		       enum gs_stencil_op_type, enum gs_stencil_op_type)
{
	rec(__func__);
}

void device_set_viewport(gs_device_t *device, int x, int y, int width, int height)
{
	rec(fmt("%s %d %d %d %d", __func__, x, y, width, height));
	// Kept for device_get_viewport, so that saving and restoring a viewport gives back what was
	// set here.
	device->viewport = {x, y, width, height};
}

void device_get_viewport(const gs_device_t *device, struct gs_rect *rect)
{
	rec(__func__);
	*rect = device->viewport;
}

void device_set_scissor_rect(gs_device_t *, const struct gs_rect *rect)
{
	// A null rectangle is accepted and recorded as such, distinct from a rectangle of zeros.
	rec(rect ? fmt("%s %d %d %d %d", __func__, rect->x, rect->y, rect->cx, rect->cy)
		 : fmt("%s null", __func__));
}

void device_ortho(gs_device_t *device, float left, float right, float top, float bottom,
		  float znear, float zfar)
{
	// One text serves as state and as record: the projection reads "ortho 0 1920 0 1080 -100 100",
	// and the recorded call is the same with "device_" in front.
	device->projection = fmt("ortho %g %g %g %g %g %g", left, right, top, bottom, znear, zfar);
	rec("device_" + device->projection);
}

void device_frustum(gs_device_t *device, float left, float right, float top, float bottom,
		    float znear, float zfar)
{
	device->projection =
	    fmt("frustum %g %g %g %g %g %g", left, right, top, bottom, znear, zfar);
	rec("device_" + device->projection);
}

void device_projection_push(gs_device_t *device)
{
	rec(__func__);
	// Pushes a copy, so the current projection stays in force until another one is set.
	device->projection_stack.push_back(device->projection);
}

void device_projection_pop(gs_device_t *device)
{
	rec(__func__);
	// A pop without a matching push is recorded and leaves the projection as it is.
	if (device->projection_stack.empty())
		return;
	device->projection = device->projection_stack.back();
	device->projection_stack.pop_back();
}

void gs_swapchain_destroy(gs_swapchain_t *object)
{
	rec(__func__);
	// Deleting null does nothing, so a null object leaves only its record.
	delete object;
}

void gs_texture_destroy(gs_texture_t *object)
{
	rec(__func__);
	delete object;
}

uint32_t gs_texture_get_width(const gs_texture_t *object)
{
	rec(__func__);
	return object->width;
}

uint32_t gs_texture_get_height(const gs_texture_t *object)
{
	rec(__func__);
	return object->height;
}

enum gs_color_format gs_texture_get_color_format(const gs_texture_t *object)
{
	rec(__func__);
	return object->format;
}

bool gs_texture_map(gs_texture_t *tex, uint8_t **ptr, uint32_t *linesize)
{
	rec(__func__);
	return map_image(tex, ptr, linesize);
}

void gs_texture_unmap(gs_texture_t *)
{
	rec(__func__);
}

void *gs_texture_get_obj(gs_texture_t *)
{
	rec(__func__);
	return nullptr;
}

void gs_cubetexture_destroy(gs_texture_t *object)
{
	rec(__func__);
	// Cube and volume textures are the same type as flat ones, so they also give up their shared
	// handle here.
	delete object;
}

uint32_t gs_cubetexture_get_size(const gs_texture_t *object)
{
	rec(__func__);
	return object->width;
}

enum gs_color_format gs_cubetexture_get_color_format(const gs_texture_t *object)
{
	rec(__func__);
	return object->format;
}

void gs_voltexture_destroy(gs_texture_t *object)
{
	rec(__func__);
	delete object;
}

uint32_t gs_voltexture_get_width(const gs_texture_t *object)
{
	rec(__func__);
	return object->width;
}

uint32_t gs_voltexture_get_height(const gs_texture_t *object)
{
	rec(__func__);
	return object->height;
}

uint32_t gs_voltexture_get_depth(const gs_texture_t *object)
{
	rec(__func__);
	return object->depth;
}

enum gs_color_format gs_voltexture_get_color_format(const gs_texture_t *object)
{
	rec(__func__);
	return object->format;
}

void gs_stagesurface_destroy(gs_stagesurface_t *object)
{
	rec(__func__);
	delete object;
}

uint32_t gs_stagesurface_get_width(const gs_stagesurface_t *object)
{
	rec(__func__);
	return object->width;
}

uint32_t gs_stagesurface_get_height(const gs_stagesurface_t *object)
{
	rec(__func__);
	return object->height;
}

enum gs_color_format gs_stagesurface_get_color_format(const gs_stagesurface_t *object)
{
	rec(__func__);
	return object->format;
}

bool gs_stagesurface_map(gs_stagesurface_t *stagesurf, uint8_t **data, uint32_t *linesize)
{
	rec(__func__);
	return map_image(stagesurf, data, linesize);
}

void gs_stagesurface_unmap(gs_stagesurface_t *)
{
	rec(__func__);
}

void gs_zstencil_destroy(gs_zstencil_t *object)
{
	rec(__func__);
	delete object;
}

void gs_samplerstate_destroy(gs_samplerstate_t *object)
{
	rec(__func__);
	delete object;
}

void gs_vertexbuffer_destroy(gs_vertexbuffer_t *vertbuffer)
{
	rec(__func__);
	// The check is needed because data is read through the pointer; the delete after it accepts
	// null by itself.
	if (vertbuffer)
		free_vbd(vertbuffer->data);
	delete vertbuffer;
}

void gs_vertexbuffer_flush(gs_vertexbuffer_t *)
{
	rec(__func__);
}

void gs_vertexbuffer_flush_direct(gs_vertexbuffer_t *, const struct gs_vertexbuffer_data *)
{
	rec(__func__);
}

struct gs_vertexbuffer_data *gs_vertexbuffer_get_data(const gs_vertexbuffer_t *vertbuffer)
{
	rec(__func__);
	// This is the buffer's own data, not a copy: what a caller writes there is what the next draw
	// reads, and freeing stays with the buffer.
	return vertbuffer->data;
}

void gs_indexbuffer_destroy(gs_indexbuffer_t *object)
{
	rec(__func__);
	delete object;
}

void gs_indexbuffer_flush(gs_indexbuffer_t *)
{
	rec(__func__);
}

void gs_indexbuffer_flush_direct(gs_indexbuffer_t *, const void *)
{
	rec(__func__);
}

void *gs_indexbuffer_get_data(const gs_indexbuffer_t *ib)
{
	rec(__func__);
	// Still owned by the index buffer; the pointer ends when that buffer is destroyed.
	return ib->indices;
}

size_t gs_indexbuffer_get_num_indices(const gs_indexbuffer_t *ib)
{
	rec(__func__);
	return ib->num;
}

enum gs_index_type gs_indexbuffer_get_type(const gs_indexbuffer_t *ib)
{
	rec(__func__);
	return ib->index_type;
}

void gs_timer_destroy(gs_timer_t *object)
{
	rec(__func__);
	delete object;
}

void gs_timer_begin(gs_timer_t *)
{
	rec(__func__);
}

void gs_timer_end(gs_timer_t *)
{
	rec(__func__);
}

bool gs_timer_get_data(gs_timer_t *, uint64_t *)
{
	rec(__func__);
	// Timers measure nothing. The result is reported as not available and the output is not
	// written.
	return false;
}

void gs_timer_range_destroy(gs_timer_range_t *object)
{
	rec(__func__);
	delete object;
}

void gs_timer_range_begin(gs_timer_range_t *)
{
	rec(__func__);
}

void gs_timer_range_end(gs_timer_range_t *)
{
	rec(__func__);
}

bool gs_timer_range_get_data(gs_timer_range_t *, bool *, uint64_t *)
{
	rec(__func__);
	return false;
}

void gs_shader_destroy(gs_shader_t *object)
{
	// The name has to be fetched before the entry is removed. The entry goes before the memory
	// does, so that a new shader at the same address cannot meet the old parameters.
	rec(__func__ + shader_double_label(object));
	shader_double_remove(object);
	delete object;
}

int gs_shader_get_num_params(const gs_shader_t *)
{
	rec(__func__);
	// Parameters are not listed by count or index here; they are reached by name only.
	return 0;
}

gs_shader_param_t *gs_shader_get_param_by_idx(gs_shader_t *, uint32_t)
{
	rec(__func__);
	return nullptr;
}

gs_shader_param_t *gs_shader_get_param_by_name(gs_shader_t *shader, const char *name)
{
	rec(__func__);
	// Lookups can be armed to fail like creators. Otherwise the result is null for an unknown
	// shader or for a name that is not one of its uniforms.
	return failing(__func__) ? nullptr : shader_double_param(shader, name);
}

gs_shader_param_t *gs_shader_get_viewproj_matrix(const gs_shader_t *)
{
	rec(__func__);
	return nullptr;
}

gs_shader_param_t *gs_shader_get_world_matrix(const gs_shader_t *)
{
	rec(__func__);
	return nullptr;
}

void gs_shader_get_param_info(const gs_shader_param_t *param, struct gs_shader_param_info *info)
{
	rec(__func__);
	// For a parameter that is not in the table, info is left as the caller set it.
	shader_double_param_info(param, info);
}

void gs_shader_set_bool(gs_shader_param_t *, bool)
{
	// The typed setters record only that they were called. Values appear in the record when they
	// are set through gs_shader_set_val.
	rec(__func__);
}

void gs_shader_set_float(gs_shader_param_t *, float)
{
	rec(__func__);
}

void gs_shader_set_int(gs_shader_param_t *, int)
{
	rec(__func__);
}

void gs_shader_set_matrix3(gs_shader_param_t *, const struct matrix3 *)
{
	rec(__func__);
}

void gs_shader_set_matrix4(gs_shader_param_t *, const struct matrix4 *)
{
	rec(__func__);
}

void gs_shader_set_vec2(gs_shader_param_t *, const struct vec2 *)
{
	rec(__func__);
}

void gs_shader_set_vec3(gs_shader_param_t *, const struct vec3 *)
{
	rec(__func__);
}

void gs_shader_set_vec4(gs_shader_param_t *, const struct vec4 *)
{
	rec(__func__);
}

void gs_shader_set_texture(gs_shader_param_t *param, gs_texture_t *tex)
{
	// The texture is recorded by address, for example "gs_shader_set_texture ps.image=null" when
	// none is given. The pointer is printed and not followed.
	rec(shader_double_describe(__func__, param, shader_double_pointer(tex)));
}

void gs_shader_set_val(gs_shader_param_t *param, const void *val, size_t size)
{
	rec(shader_double_describe_val(__func__, param, val, size));
}

#ifndef TEST_BACKEND_OMIT_TWO
void gs_shader_set_default(gs_shader_param_t *)
{
	rec(__func__);
}
#endif

void gs_shader_set_next_sampler(gs_shader_param_t *param, gs_samplerstate_t *sampler)
{
	rec(shader_double_describe(__func__, param, shader_double_pointer(sampler)));
}

#ifndef TEST_BACKEND_OMIT_HDR
bool device_is_monitor_hdr(gs_device_t *, void *monitor)
{
	rec(__func__);
	// The answer depends on the argument alone, so a test can get either one by passing a pointer
	// or null.
	return monitor != nullptr;
}
#endif

void device_debug_marker_begin(gs_device_t *, const char *markername, const float color[4])
{
	char desc[160];
	// color must point to four floats. A long marker name can push the colors out of the 160 byte
	// buffer, and the text is then cut.
	snprintf(desc, sizeof(desc), "%s '%s' %g %g %g %g", __func__, markername, color[0],
		 color[1], color[2], color[3]);
	rec(desc);
}

void device_debug_marker_end(gs_device_t *)
{
	rec(__func__);
}

bool device_gdi_texture_available(void)
{
	rec(__func__);
	return true;
}

bool device_shared_texture_available(void)
{
	rec(__func__);
	return true;
}

void device_load_texture_srgb(gs_device_t *, gs_texture_t *, int)
{
	rec(__func__);
}

/* ------------------------------------------------------------------------- */
/* Optional entry points */

#ifndef TEST_BACKEND_REQUIRED_ONLY

bool device_enum_adapters(bool (*callback)(void *param, const char *name, uint32_t id), void *param)
{
	rec(__func__);
	// The second adapter is offered only if the callback returned true for the first. The
	// function's own result is set separately, through test_backend_set_enum_result.
	if (callback(param, "Test Adapter A", 0))
		callback(param, "Test Adapter B", 1);
	return enum_result;
}

bool gs_texture_is_rect(const gs_texture_t *tex)
{
	rec(__func__);
	return tex->rect;
}

bool device_nv12_available(gs_device_t *)
{
	rec(__func__);
	return true;
}

bool device_p010_available(gs_device_t *)
{
	rec(__func__);
	return true;
}

bool device_get_duplicator_monitor_info(gs_device_t *, int, struct gs_monitor_info *)
{
	rec(__func__);
	return false;
}

int device_duplicator_get_monitor_index(gs_device_t *, void *)
{
	rec(__func__);
	return 0;
}

gs_duplicator_t *device_duplicator_create(gs_device_t *, int)
{
	rec(__func__);
	// Counted among the live objects until gs_duplicator_destroy, although it delivers neither
	// frames nor a texture.
	return new gs_duplicator();
}

void gs_duplicator_destroy(gs_duplicator_t *object)
{
	rec(__func__);
	delete object;
}

bool gs_duplicator_update_frame(gs_duplicator_t *)
{
	rec(__func__);
	return false;
}

gs_texture_t *gs_duplicator_get_texture(gs_duplicator_t *)
{
	rec(__func__);
	return nullptr;
}

uint32_t gs_get_adapter_count(void)
{
	rec(__func__);
	// Agrees with the two adapters that device_enum_adapters can offer.
	return 2;
}

gs_texture_t *device_texture_create_gdi(gs_device_t *, uint32_t width, uint32_t height)
{
	rec(__func__);
	return make_texture(__func__, width, height, 1, GS_BGRA, GS_TEXTURE_2D);
}

void *gs_texture_get_dc(gs_texture_t *)
{
	rec(__func__);
	return nullptr;
}

void gs_texture_release_dc(gs_texture_t *)
{
	rec(__func__);
}

gs_texture_t *device_texture_open_shared(gs_device_t *, uint32_t)
{
	rec(__func__);
	// The handle passed in is not looked up. The result is a new texture of one pixel with its own
	// handle and its own key state, and it can be armed to fail.
	return make_texture(__func__, 1, 1, 1, GS_BGRA, GS_TEXTURE_2D);
}

gs_texture_t *device_texture_open_nt_shared(gs_device_t *, uint32_t)
{
	rec(__func__);
	return make_texture(__func__, 1, 1, 1, GS_BGRA, GS_TEXTURE_2D);
}

uint32_t device_texture_get_shared_handle(gs_texture_t *tex)
{
	rec(__func__);
	return tex ? tex->handle : 0;
}

gs_texture_t *device_texture_wrap_obj(gs_device_t *, void *)
{
	rec(__func__);
	return make_texture(__func__, 1, 1, 1, GS_BGRA, GS_TEXTURE_2D);
}

int device_texture_acquire_sync(gs_texture_t *tex, uint64_t key, uint32_t)
{
	// Locks here and leaves the recording to the helper, so that checking the key, changing the
	// state and recording the call are one step for other threads. The timeout is ignored.
	std::lock_guard lock(calls_mutex);
	return acquire_sync_locked(tex, key, __func__);
}

int device_texture_release_sync(gs_texture_t *tex, uint64_t key)
{
	std::lock_guard lock(calls_mutex);
	return release_sync_locked(tex, key, __func__);
}

bool device_texture_create_nv12(gs_device_t *, gs_texture_t **tex_y, gs_texture_t **tex_uv,
				uint32_t width, uint32_t height, uint32_t)
{
	rec(fmt("%s %ux%u", __func__, width, height));
	// Without native planes the outputs stay unwritten. With them, 1920x1080 gives a Y plane of
	// that size and a UV plane of 960x540. Both planes count as calls of this entry, so a
	// countdown of 2 hits the second.
	if (!native_planes)
		return false;
	*tex_y = make_texture(__func__, width, height, 1, GS_R8, GS_TEXTURE_2D);
	*tex_uv = make_texture(__func__, width / 2, height / 2, 1, GS_R8G8, GS_TEXTURE_2D);
	return true;
}

bool device_texture_create_p010(gs_device_t *, gs_texture_t **tex_y, gs_texture_t **tex_uv,
				uint32_t width, uint32_t height, uint32_t)
{
	rec(fmt("%s %ux%u", __func__, width, height));
	// Follows the same rules as the NV12 variant, with 16 bits a channel in the formats reported
	// for the planes.
	if (!native_planes)
		return false;
	*tex_y = make_texture(__func__, width, height, 1, GS_R16, GS_TEXTURE_2D);
	*tex_uv = make_texture(__func__, width / 2, height / 2, 1, GS_RG16, GS_TEXTURE_2D);
	return true;
}

gs_stagesurface_t *device_stagesurface_create_nv12(gs_device_t *, uint32_t width, uint32_t height)
{
	rec(fmt("%s %ux%u", __func__, width, height));
	// A single surface of the full size, reported as one channel. Its rows still take four bytes a
	// pixel, so linesize has to be used to step through them.
	return make_image<gs_stage_surface>(width, height, GS_R8);
}

gs_stagesurface_t *device_stagesurface_create_p010(gs_device_t *, uint32_t width, uint32_t height)
{
	rec(fmt("%s %ux%u", __func__, width, height));
	return make_image<gs_stage_surface>(width, height, GS_R16);
}

void device_register_loss_callbacks(gs_device_t *, const struct gs_device_loss *)
{
	// The callbacks are not stored, so this back end does not call them.
	rec(__func__);
}

void device_unregister_loss_callbacks(gs_device_t *, void *)
{
	rec(__func__);
}

#endif
