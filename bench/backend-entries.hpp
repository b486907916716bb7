/*
 * Loads one back end's shared library by name and fills a table of typed function pointers from
 * its exports. A benchmark calls open() first and goes on only if it returns true; create then
 * makes the device, enter comes before the drawing and texture calls, and destroy comes last. Most
 * of the other pointers take that device or an object made from it, so objects and pointers from
 * two backend instances must not be mixed. The struct has no destructor, so the library stays
 * loaded when an instance goes out of scope.
 */
#pragma once

#include <graphics/graphics.h>

#include <dlfcn.h>

#include <string>
#include <type_traits>

/* The entry points the back-end benchmarks use, looked up in one back end
 * opened on its own (RTLD_LOCAL): both export the same names. */
struct backend {
	void *module = nullptr;
	// Only module has a default value: these pointers hold nothing usable until open() has got
	// past dlopen.
	int (*create)(gs_device_t **, uint32_t);
	void (*destroy)(gs_device_t *);
	void (*enter)(gs_device_t *);
	gs_texture_t *(*texture_create)(gs_device_t *, uint32_t, uint32_t, gs_color_format,
					uint32_t, const uint8_t **, uint32_t);
	void (*texture_destroy)(gs_texture_t *);
	bool (*texture_map)(gs_texture_t *, uint8_t **, uint32_t *);
	void (*texture_unmap)(gs_texture_t *);
	gs_shader_t *(*vs_create)(gs_device_t *, const char *, const char *, char **);
	gs_shader_t *(*ps_create)(gs_device_t *, const char *, const char *, char **);
	void (*shader_destroy)(gs_shader_t *);
	gs_shader_param_t *(*param)(gs_shader_t *, const char *);
	void (*set_vec4)(gs_shader_param_t *, const struct vec4 *);
	void (*set_val)(gs_shader_param_t *, const void *, size_t);
	gs_vertexbuffer_t *(*vb_create)(gs_device_t *, struct gs_vertexbuffer_data *, uint32_t);
	void (*vb_destroy)(gs_vertexbuffer_t *);
	void (*load_vb)(gs_device_t *, gs_vertexbuffer_t *);
	void (*load_vs)(gs_device_t *, gs_shader_t *);
	void (*load_ps)(gs_device_t *, gs_shader_t *);
	void (*set_target)(gs_device_t *, gs_texture_t *, gs_zstencil_t *);
	void (*viewport)(gs_device_t *, int, int, int, int);
	void (*depth_test)(gs_device_t *, bool);
	void (*blending)(gs_device_t *, bool);
	void (*blend_function)(gs_device_t *, enum gs_blend_type, enum gs_blend_type);
	void (*cull)(gs_device_t *, enum gs_cull_mode);
	void (*clear)(gs_device_t *, uint32_t, const struct vec4 *, float, uint8_t);
	void (*draw)(gs_device_t *, enum gs_draw_mode, uint32_t, uint32_t);
	void (*flush)(gs_device_t *);
	gs_stagesurface_t *(*stage_create)(gs_device_t *, uint32_t, uint32_t, gs_color_format);
	void (*stage_destroy)(gs_stagesurface_t *);
	void (*stage_texture)(gs_device_t *, gs_stagesurface_t *, gs_texture_t *);
	bool (*stage_map)(gs_stagesurface_t *, uint8_t **, uint32_t *);
	void (*stage_unmap)(gs_stagesurface_t *);

	bool open(const char *name)
	{
		// The name carries no suffix: "libvek-opengl" becomes VEK_RUNDIR_LIB/libvek-opengl.so.
		std::string path = std::string(VEK_RUNDIR_LIB) + "/" + name + ".so";
		// RTLD_NOW binds the library's functions at load, so an unresolved one fails here and not
		// in the middle of a timed frame.
		module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!module)
			return false;
		bool ok = true;
		// The target type comes from the member passed in; decltype gives a reference, which has
		// to be stripped before the cast. Nothing checks the signature against the library, so a
		// member's declaration must match its export exactly.
		auto get = [&](auto &fn, const char *symbol) {
			fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
			    dlsym(module, symbol));
			// Once one symbol is missing ok stays false, though the later lookups still run.
			ok = ok && fn;
		};
		get(create, "device_create");
		get(destroy, "device_destroy");
		get(enter, "device_enter_context");
		get(texture_create, "device_texture_create");
		get(texture_destroy, "gs_texture_destroy");
		get(texture_map, "gs_texture_map");
		get(texture_unmap, "gs_texture_unmap");
		get(vs_create, "device_vertexshader_create");
		get(ps_create, "device_pixelshader_create");
		get(shader_destroy, "gs_shader_destroy");
		get(param, "gs_shader_get_param_by_name");
		get(set_vec4, "gs_shader_set_vec4");
		get(set_val, "gs_shader_set_val");
		get(vb_create, "device_vertexbuffer_create");
		get(vb_destroy, "gs_vertexbuffer_destroy");
		get(load_vb, "device_load_vertexbuffer");
		get(load_vs, "device_load_vertexshader");
		get(load_ps, "device_load_pixelshader");
		get(set_target, "device_set_render_target");
		get(viewport, "device_set_viewport");
		get(depth_test, "device_enable_depth_test");
		get(blending, "device_enable_blending");
		get(blend_function, "device_blend_function");
		get(cull, "device_set_cull_mode");
		get(clear, "device_clear");
		get(draw, "device_draw");
		get(flush, "device_flush");
		get(stage_create, "device_stagesurface_create");
		get(stage_destroy, "gs_stagesurface_destroy");
		get(stage_texture, "device_stage_texture");
		get(stage_map, "gs_stagesurface_map");
		get(stage_unmap, "gs_stagesurface_unmap");
		// On false, some pointers may be null while module is still open.
		return ok;
	}
};
