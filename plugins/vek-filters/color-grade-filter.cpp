/* LUT colour grading from a .cube file or a 64x64x64 table in an image.
 * Update (caller's thread) rebuilds the effect inside the graphics context
 * and asks the loader's worker for the table; the tick (graphics thread)
 * makes the texture of what the worker read; render runs on the graphics
 * thread. The core keeps update apart from tick and render. */

#include "cube-lut.hpp"
#include "filter-common.hpp"

#include <graphics/image-file.h>
#include <util/dstr.h>
#include <util/file-loader.hpp>
#include <util/platform.h>

#include <memory>
#include <optional>
#include <string>

namespace filters
{
namespace
{

// Grades the picture through a lookup table. load_lut turns a path into a lut_load without
// touching the filter's record; grade_tick takes the finished result, and apply_lut derives from
// it the texture, the technique and the scale and offset that grade_render binds. grade_update
// requests a new load, or clears the table when no path is set. Until both a table and an effect
// exist, grade_render skips the filter.
constexpr uint32_t image_lut_size = 64;

/* What the loader's worker made of the filter's file. */
struct lut_load {
	// Starting at ok lets an empty lut_load clear the table without logging a warning.
	vek_files::file_status status = vek_files::file_status::ok;
	decoded_image image;
	cube_table cube;
	bool have_cube = false;
};

struct color_grade {
	vek_source_t *source;
	gs_effect_t *effect;
	gs_texture_t *lut; /* volume, or 2D of height 1 for 1D tables */
	// Must change together with lut, because destroy_lut picks the matching destroy call by it.
	bool lut_is_volume;
	decoded_image image;
	std::string path;
	cube_table cube;
	bool have_cube;
	bool passthrough_alpha;

	float amount;
	struct vec3 clut_scale, clut_offset, domain_min, domain_max;
	// This and technique point at string literals set by apply_lut, so they are never freed.
	const char *texture_param;
	const char *technique;
	/* reads the file on a worker; the tick makes the table of it. Last, so
	 * that it is destroyed first */
	vek_files::background_loader<lut_load> loader;
};

// image_volume divides the result by 8 to get the texel size for its copies; 0 makes it refuse the
// image.
uint32_t bits_per_pixel(enum gs_color_format format)
{
	switch (format) {
	case GS_A8:
	case GS_R8:
		return 8;
	case GS_R8G8:
	case GS_R16:
	case GS_R16F:
		return 16;
	case GS_RGBA:
	case GS_BGRX:
	case GS_BGRA:
	case GS_R10G10B10A2:
	case GS_RG16F:
	case GS_R32F:
	case GS_RGBA_UNORM:
	case GS_BGRX_UNORM:
	case GS_BGRA_UNORM:
	case GS_RG16:
		return 32;
	case GS_RGBA16:
	case GS_RGBA16F:
	case GS_RG32F:
		return 64;
	case GS_RGBA32F:
		return 128;
	default:
		return 0; /* compressed or unknown: no table */
	}
}

/* The image's tiles re-laid as a volume: slice z is tile z, row-major. */
gs_texture_t *image_volume(const gs_image_file_t &image)
{
	const uint32_t n = image_lut_size;
	const uint32_t bytes = bits_per_pixel(image.format) / 8;
	// The sides must be multiples of 64 and the area exactly 64 * 64 * 64 = 262144, as in 512x512
	// or 64x4096. The product is taken in 64 bits so large sides cannot wrap into a match. A zero
	// width fails the area test, so tiles_per_row below is at least 1.
	if (!image.pixels || !bytes || image.width % n || image.height % n ||
	    (uint64_t)image.width * image.height != (uint64_t)n * n * n)
		return nullptr;

	const uint32_t tiles_per_row = image.width / n;
	std::vector<uint8_t> volume((size_t)n * n * n * bytes);
	for (uint32_t z = 0; z < n; z++) {
		// In a 512-wide image there are 8 tiles per row, so slice 10 starts at x = (10 % 8) * 64 =
		// 128 and y = (10 / 8) * 64 = 64.
		const uint32_t tile_x = (z % tiles_per_row) * n, tile_y = (z / tiles_per_row) * n;
		for (uint32_t y = 0; y < n; y++) {
			// A tile's rows are a whole image width apart in the source but adjacent in the
			// volume, so they are copied one row of 64 texels at a time.
			const uint8_t *from =
			    image.pixels + ((size_t)(tile_y + y) * image.width + tile_x) * bytes;
			memcpy(volume.data() + (((size_t)z * n + y) * n) * bytes, from,
			       (size_t)n * bytes);
		}
	}
	const uint8_t *planes = volume.data();
	return gs_voltexture_create(n, n, n, image.format, 1, &planes, 0);
}

/* Inside graphics. */
void destroy_lut(color_grade *f)
{
	if (f->lut_is_volume)
		gs_voltexture_destroy(f->lut);
	else
		gs_texture_destroy(f->lut);
	// A null lut keeps a second call from destroying the same texture again and makes grade_render
	// skip the filter.
	f->lut = nullptr;
}

/* On the loader's worker: a table from a regular file only. */
lut_load load_lut(const std::string &path)
{
	lut_load load;
	const char *ext = os_get_path_extension(path.c_str());
	// The comparison ignores case, so .CUBE counts too. Any other extension, or none, goes to the
	// image decoder.
	if (!ext || astrcmpi(ext, ".cube") != 0) {
		load.image = decode_regular_image(path, &load.status);
	} else if (const int fd = vek_files::open_regular(path.c_str(), &load.status); fd >= 0) {
		close(fd);
		load.have_cube = read_cube_file(path.c_str(), load.cube);
	}
	return load;
}

/* The table of a load replaces the filter's; graphics thread. */
void apply_lut(color_grade *f, lut_load &&load)
{
	if (load.status == vek_files::file_status::not_regular)
		blog(LOG_WARNING, "LUT file %s is not a regular file: not read", f->path.c_str());
	vek_enter_graphics();
	// The old table goes first even if the new load brought nothing, so a failed read leaves the
	// filter without a table, not with the previous one.
	destroy_lut(f);
	f->image.reset();
	vek_leave_graphics();
	f->image = std::move(load.image);
	f->cube = std::move(load.cube);
	f->have_cube = load.have_cube;

	// These defaults describe a 3D table over the range 0 to 1. An empty load keeps them, but lut
	// stays null and they are not drawn with.
	f->texture_param = "clut_3d";
	f->technique = "Draw3D";
	bool is_3d = true;
	uint32_t size = 0;
	vec3_set(&f->domain_min, 0.0f, 0.0f, 0.0f);
	vec3_set(&f->domain_max, 1.0f, 1.0f, 1.0f);

	if (f->image) {
		size = image_lut_size;
	} else if (f->have_cube) {
		// A cube file brings its own size and input domain, whereas an image table is fixed at 64
		// with the default domain.
		size = f->cube.size;
		f->domain_min = f->cube.domain_min;
		f->domain_max = f->cube.domain_max;
		if (f->cube.is_1d) {
			f->texture_param = "clut_1d";
			f->technique = "Draw1D";
			is_3d = false;
		}
	}

	if (is_3d) {
		const struct vec3 &lo = f->domain_min, &hi = f->domain_max;
		// The domain test comes before the strength test: a table whose domain starts at 0.1 gets
		// DrawDomain3D even at half strength. A domain wider than 0 to 1 does not trigger it.
		if (lo.x > 0.0f || lo.y > 0.0f || lo.z > 0.0f || hi.x < 1.0f || hi.y < 1.0f ||
		    hi.z < 1.0f)
			f->technique = "DrawDomain3D";
		else if (f->amount < 1.0f)
			f->technique = "DrawAmount3D";
		else if (f->passthrough_alpha)
			f->technique = "Draw3D";
		else
			f->technique = "DrawAlpha3D";
	}

	vek_enter_graphics();
	if (f->image && f->image->loaded) {
		// Gives null when the image does not have the expected layout or format; the filter is
		// then skipped like one without a table.
		f->lut = image_volume(*f->image);
		f->lut_is_volume = true;
		// Maps 0 and 1 to the centres of the first and last texel. For 64 the scale is 0.984375
		// and the offset 0.0078125, so 1 lands on 0.9921875, half a texel before the edge.
		const float scale = (float)(size - 1) / (float)size;
		const float offset = 0.5f / (float)size;
		vec3_set(&f->clut_scale, scale, scale, scale);
		vec3_set(&f->clut_offset, offset, offset, offset);
	} else if (f->have_cube) {
		const uint8_t *data = reinterpret_cast<const uint8_t *>(f->cube.texels.data());
		f->lut_is_volume = !f->cube.is_1d;
		if (f->cube.is_1d)
			f->lut = gs_texture_create(size, 1, GS_RGBA16F, 1, &data, 0);
		else
			f->lut = gs_voltexture_create(size, size, size, GS_RGBA16F, 1, &data, 0);
		const float n = (float)size;
		float lo[3] = {f->domain_min.x, f->domain_min.y, f->domain_min.z};
		float hi[3] = {f->domain_max.x, f->domain_max.y, f->domain_max.z};
		float scale[3], offset[3];
		for (int i = 0; i < 3; i++) {
			// Maps the domain's ends to the outer texel centres. Size 33 with a domain of -0.5 to
			// 1.5 gives s = 16 and o = 8: input -0.5 lands on 0.5 / 33 and input 1.5 on 32.5 / 33.
			const float s = (n - 1.0f) / (hi[i] - lo[i]);
			const float o = s * -lo[i];
			scale[i] = s / n;
			offset[i] = (o + 0.5f) / n;
		}
		vec3_set(&f->clut_scale, scale[0], scale[1], scale[2]);
		vec3_set(&f->clut_offset, offset[0], offset[1], offset[2]);
	}
	vek_leave_graphics();
}

void grade_update(void *data, vek_data_t *settings)
{
	auto *f = static_cast<color_grade *>(data);
	const char *path = vek_data_get_string(settings, "image_path");
	const bool have_path = path && *path;
	// apply_lut picks the technique from the amount and the flag below, so an update requests the
	// table again even if the path is the same.
	f->amount = (float)setting_double(settings, "clut_amount", 0.0, 1.0);
	f->passthrough_alpha = vek_data_get_bool(settings, "passthrough_alpha");
	// The record keeps its own copy for the log message and browse_folder. The request captures
	// another copy, so the worker does not read the record.
	f->path = have_path ? path : "";

	/* the table comes in a later tick; without a file there is none */
	if (have_path)
		f->loader.request([path = f->path] { return load_lut(path); });
	else {
		// Cancel before clearing, or a read still under way could bring back the table of the path
		// just removed.
		f->loader.cancel();
		apply_lut(f, lut_load{});
	}

	vek_enter_graphics();
	// The effect is rebuilt on every update. If the file is missing or fails to load, the pointer
	// stays null and grade_render skips the filter.
	gs_effect_destroy(f->effect);
	f->effect = nullptr;
	if (char *file = vek_module_file("color_grade_filter.effect")) {
		f->effect = gs_effect_create_from_file(file, nullptr);
		bfree(file);
	}
	vek_leave_graphics();
}

void grade_tick(void *data, float)
{
	auto *f = static_cast<color_grade *>(data);
	// Without a finished load nothing changes, so the previous table stays in use while a new file
	// is being read.
	if (std::optional<lut_load> load = f->loader.take())
		apply_lut(f, std::move(*load));
}

void grade_file_loading(void *data, calldata_t *cd)
{
	calldata_set_bool(cd, "loading", static_cast<color_grade *>(data)->loader.busy());
}

void *grade_create(vek_data_t *, vek_source_t *source)
{
	// Value initialisation leaves the effect and the texture null, a state grade_render copes with
	// until an update and a tick have run.
	auto *f = new color_grade{};
	f->source = source;
	/* whether a read of the file is still on its way (tests wait for it) */
	proc_handler_add(vek_source_get_proc_handler(source), "void file_loading(out bool loading)",
			 grade_file_loading, f);
	// The first update goes through the core with no new settings, instead of calling grade_update
	// with the create argument.
	vek_source_update(source, nullptr);
	return f;
}

void grade_destroy(void *data)
{
	auto *f = static_cast<color_grade *>(data);
	// The effect, texture and image are released inside the graphics context; the record itself is
	// deleted after leaving it.
	vek_enter_graphics();
	gs_effect_destroy(f->effect);
	destroy_lut(f);
	f->image.reset();
	vek_leave_graphics();
	delete f;
}

void grade_render(void *data, gs_effect_t *)
{
	auto *f = static_cast<color_grade *>(data);
	// A missing target, table or effect is an ordinary state here, for example while the first
	// file is loading, so the filter steps aside instead of failing.
	if (!vek_filter_get_target(f->source) || !f->lut || !f->effect) {
		vek_source_skip_video_filter(f->source);
		return;
	}
	if (!begin_sdr_only(f->source))
		return;

	gs_effect_t *e = f->effect;
	// Parameters are looked up by name on each draw because grade_update replaces the effect,
	// which would leave stored handles dangling. The texture's name also changes between 1D and 3D
	// tables.
	gs_effect_set_texture_srgb(gs_effect_get_param_by_name(e, f->texture_param), f->lut);
	gs_effect_set_float(gs_effect_get_param_by_name(e, "clut_amount"), f->amount);
	gs_effect_set_vec3(gs_effect_get_param_by_name(e, "clut_scale"), &f->clut_scale);
	gs_effect_set_vec3(gs_effect_get_param_by_name(e, "clut_offset"), &f->clut_offset);
	gs_effect_set_vec3(gs_effect_get_param_by_name(e, "domain_min"), &f->domain_min);
	gs_effect_set_vec3(gs_effect_get_param_by_name(e, "domain_max"), &f->domain_max);
	end_premultiplied(f->source, e, f->technique);
}

void grade_defaults(vek_data_t *settings)
{
	vek_data_set_default_double(settings, "clut_amount", 1.0);
	vek_data_set_default_bool(settings, "passthrough_alpha", false);
}

/* The current file's folder, else the module's LUTs folder. */
std::string browse_folder(const color_grade *f)
{
	std::string folder;
	if (f && !f->path.empty()) {
		// The record can be null here, and then the module's folder is used just as for an empty
		// path.
		folder = f->path;
	} else if (char *luts = vek_module_file("LUTs")) {
		folder = std::string(luts) + "/";
		bfree(luts);
	}
	// Turning backslashes into slashes first lets one search find the last separator of either
	// style.
	for (char &c : folder)
		if (c == '\\')
			c = '/';
	const size_t slash = folder.rfind('/');
	// Keeps everything up to the last slash: C:\\luts\\a.cube becomes C:/luts/. A bare file name
	// has no slash and gives an empty folder. The slash appended to the module's folder above
	// keeps that one whole.
	folder.erase(slash == std::string::npos ? 0 : slash + 1);
	return folder;
}

vek_properties_t *grade_properties(void *data)
{
	const std::string folder = browse_folder(static_cast<color_grade *>(data));
	vek_properties_t *props = vek_properties_create();
	add_sdr_only_info(props);
	vek_properties_add_path(props, "image_path", filters_module_text("Path"), VEK_PATH_FILE,
				"PNG/Cube (*.cube *.png)", folder.c_str());
	vek_properties_add_float_slider(props, "clut_amount", filters_module_text("Amount"), 0.0,
					1.0, 0.0001);
	vek_properties_add_bool(props, "passthrough_alpha",
				filters_module_text("PassthroughAlpha"));
	return props;
}

} // namespace

struct vek_source_info clut_filter_info()
{
	struct vek_source_info info = {};
	info.id = "clut_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
	info.get_name = [](void *) { return filters_module_text("ColorGradeFilter"); };
	info.create = grade_create;
	info.destroy = grade_destroy;
	info.get_defaults = grade_defaults;
	info.get_properties = grade_properties;
	info.update = grade_update;
	// The tick is required for file tables: it is the only place where a finished load is taken.
	info.video_tick = grade_tick;
	info.video_render = grade_render;
	info.video_get_color_space = sdr_only_space;
	return info;
}

} // namespace filters
