/*
 * Loads a picture file into memory, makes a texture of it and plays animated GIFs. Names ending in
 * .gif try the GIF decoder first; one with fewer than two frames goes on to the still loader. An
 * animation needs init, then init_texture, then tick with the elapsed time, and update_texture
 * once tick returns true. Tick picks and decodes current_frame; update uploads it from the frame
 * cache or, without one, from the decoder's own frame.
 */
#include "image-file.h"
#include "image-alpha.hpp"
#include "graphics-internal.h"

#include "../util/base.h"
#include "../util/bmem.h"
#include "../util/platform.h"
#include "../util/file-loader.hpp"

#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{

constexpr uint32_t max_gif_size = 4096;

/* Decoded frames kept for an animation; beyond it each frame is decoded
 * when it is shown, so a small file cannot commit gigabytes. */
constexpr uint64_t gif_cache_budget = 128ULL << 20;
constexpr uint64_t default_frame_ns = 100000000ULL;

// Zeroed, so a canvas starts as transparent black. The cast comes first so that the product is not
// computed in int.
void *bitmap_create(int width, int height)
{
	return gs_zalloc((size_t)width * height * 4);
}

void bitmap_destroy(void *bitmap)
{
	bfree(bitmap);
}

uint8_t *bitmap_get_buffer(void *bitmap)
{
	return (uint8_t *)bitmap;
}

void bitmap_set_opaque(void *bitmap, bool opaque)
{
	UNUSED_PARAMETER(bitmap);
	UNUSED_PARAMETER(opaque);
}

// False whatever bitmap_set_opaque was told, as opacity is not tracked.
bool bitmap_test_opaque(void *bitmap)
{
	UNUSED_PARAMETER(bitmap);
	return false;
}

void bitmap_modified(void *bitmap)
{
	UNUSED_PARAMETER(bitmap);
}

// Bits rather than bytes, since DXT1 takes half a byte per pixel; the caller divides by 8.
uint32_t format_bpp(enum gs_color_format format)
{
	switch (format) {
	case GS_UNKNOWN:
		return 0;
	case GS_DXT1:
		return 4;
	case GS_A8:
	case GS_R8:
	case GS_DXT3:
	case GS_DXT5:
		return 8;
	case GS_R16:
	case GS_R16F:
	case GS_R8G8:
		return 16;
	case GS_RGBA16:
	case GS_RGBA16F:
	case GS_RG32F:
		return 64;
	case GS_RGBA32F:
		return 128;
	default:
		return 32;
	}
}

// Changes the decoder's frame in place, so it must run once per decode: at alpha 128 a red of 200
// becomes 100, and a second pass would make it 50.
void apply_alpha(gs_image_file_t *image, enum gs_image_alpha_mode alpha_mode)
{
	uint8_t *px = image->gif.callbacks.get_buffer(image->gif.frame_image);
	image_alpha::premultiply_pixels(px, (size_t)image->gif.width * image->gif.height,
					alpha_mode);
}

size_t frame_bytes(const gs_image_file_t *image)
{
	return (size_t)image->width * image->height * 4;
}

// The null matters for a single-frame GIF: its struct lives on, and gs_image_file_free passes
// gif_data to bfree again.
void release_animation(gs_image_file_t *image)
{
	gif_anim_finalise(&image->gif);
	bfree(image->gif_data);
	image->gif_data = nullptr;
}

/* The file's bytes into the decoder: false after a log line. */
bool read_gif(gs_image_file_t *image, FILE *file, const char *path, int64_t *size_read)
{
	const char *func = "init_animated_gif";
	int64_t size = os_fgetsize(file);
	if (size < 0)
		size = 0;
	// The extra byte keeps the request above zero for an empty file. The buffer stays with the
	// image because later decode calls are given no data of their own.
	image->gif_data = (uint8_t *)bmalloc((size_t)size + 1);
	if (fread(image->gif_data, 1, (size_t)size, file) != (size_t)size) {
		blog(LOG_WARNING, "%s: Failed to fully read gif file '%s'.", func, path);
		return false;
	}

	enum gif_result res;
	do {
		res = gif_anim_initialise(&image->gif, (size_t)size, image->gif_data);
	} while (res == GIF_RESULT_WORKING);
	if (res != GIF_RESULT_OK) {
		blog(LOG_WARNING, "%s: Failed to initialize gif '%s', possible file corruption",
		     func, path);
		return false;
	}
	*size_read = size;
	return true;
}

/* The animation's size within the limits: false after a log line. */
bool gif_within_limits(const gs_image_file_t *image, const char *path)
{
	const char *func = "init_animated_gif";
	const uint32_t cx = image->gif.width, cy = image->gif.height;
	const uint32_t frames = image->gif.frame_count;
	if (cx > max_gif_size || cy > max_gif_size) {
		blog(LOG_WARNING, "%s: Bad texture dimensions (%dx%d) in '%s'", func, (int)cx,
		     (int)cy, path);
		return false;
	}
	// Computed in 64 bits, where sides up to 4096 and a 32-bit frame count cannot wrap. A
	// 4096x4096 frame takes 67,108,864 bytes, so 31 frames pass and 32 are refused.
	if ((uint64_t)cx * cy * frames * 4 > (uint64_t)INT_MAX) {
		blog(LOG_WARNING, "%s: Gif '%s' overflowed maximum pointer size", func, path);
		return false;
	}
	return true;
}

/* Every frame decoded once (into the frame cache when it fits the budget),
 * the first one shown. */
void load_gif_frames(gs_image_file_t *image, const char *path, uint64_t *mem_usage,
		     enum gs_image_alpha_mode alpha_mode, int64_t size)
{
	const uint32_t cx = image->gif.width, cy = image->gif.height;
	const uint32_t frames = image->gif.frame_count;
	image->animated = true;
	gif_anim_decode_frame(&image->gif, 0);

	const size_t block = (size_t)cx * frames * cy * 4;
	// At 500x500 a frame takes 1,000,000 bytes, so 134 frames get a cache and 135 do not. The
	// entries start null; decode_new_frame fills them later.
	if (block <= gif_cache_budget) {
		image->frame_cache = (uint8_t **)gs_zalloc(frames * sizeof(uint8_t *));
		image->frame_data = (uint8_t *)gs_zalloc(block);
		if (mem_usage)
			*mem_usage += frames * sizeof(uint8_t *) + block;
	}

	// Stores nothing in the cache. A frame that fails is logged and does not stop the load.
	for (uint32_t i = 0; i < frames; i++) {
		if (gif_anim_decode_frame(&image->gif, i) != GIF_RESULT_OK)
			blog(LOG_WARNING, "%s: Couldn't decode frame %u of '%s'",
			     "init_animated_gif", i, path);
	}
	// Brings the decoder back from the last frame, so that alpha is applied to the first and the
	// texture starts with it.
	gif_anim_decode_frame(&image->gif, 0);

	image->width = cx;
	image->height = cy;
	image->format = GS_RGBA;
	if (mem_usage)
		*mem_usage += (uint64_t)size + (uint64_t)cx * cy * 4;
	if (image->gif.frame_image)
		apply_alpha(image, alpha_mode);
	image->loaded = true;
}

/* An animation that did not load leaves nothing behind. */
void discard_gif(gs_image_file_t *image)
{
	bfree(image->pixels);
	release_animation(image);
	bfree(image->frame_cache);
	bfree(image->frame_data);
	memset(image, 0, sizeof(*image));
}

/* true when the file was dealt with here, loaded or not; false hands a
 * single-frame GIF to the still decoder. */
bool init_animated_gif(gs_image_file_t *image, const char *path, uint64_t *mem_usage,
		       enum gs_image_alpha_mode alpha_mode)
{
	image->bitmap_callbacks = {bitmap_create,     bitmap_destroy,     bitmap_get_buffer,
				   bitmap_set_opaque, bitmap_test_opaque, bitmap_modified};
	// Comes before the file is opened because a failed open already ends in discard_gif, which
	// finalises the decoder.
	gif_anim_create(&image->gif, &image->bitmap_callbacks);

	FILE *file = os_fopen(path, "rb");
	if (!file) {
		blog(LOG_WARNING, "%s: Failed to open file '%s'", "init_animated_gif", path);
		discard_gif(image);
		return true;
	}
	int64_t size = 0;
	const bool usable = read_gif(image, file, path, &size) && gif_within_limits(image, path);
	if (usable && image->gif.frame_count < 2) {
		image->animated = false;
		release_animation(image);
		fclose(file);
		return false;
	}
	if (usable)
		load_gif_frames(image, path, mem_usage, alpha_mode, size);
	else
		discard_gif(image);
	fclose(file);
	return true;
}

// Goes by the name alone. The length test keeps the pointer inside the string and wants something
// before the dot: "a.GIF" matches, ".gif" does not.
bool ends_with_gif(const char *file)
{
	size_t len = strlen(file);
	return len > 4 && strcasecmp(file + len - 4, ".gif") == 0;
}

// Wipes the struct without freeing it, so an image already loaded must go through
// gs_image_file_free first. mem_usage is added to, not set. Failure shows as loaded being false.
void image_file_init_internal(gs_image_file_t *image, const char *file, uint64_t *mem_usage,
			      enum gs_color_space *space, enum gs_image_alpha_mode alpha_mode)
{
	if (!image)
		return;
	memset(image, 0, sizeof(*image));
	if (!file)
		return;

	/* Opening a pipe for reading waits for a writer, on the thread that
	 * shows the picture (the graphics thread for a source's update). */
	vek_files::file_status status;
	// The descriptor is just a probe, and the loaders open the path themselves. Other open errors
	// fall through so that a loader reports them.
	const int fd = vek_files::open_regular(file, &status);
	if (fd >= 0) {
		close(fd);
	} else if (status == vek_files::file_status::not_regular) {
		blog(LOG_WARNING, "%s: '%s' %s", "gs_image_file_init_internal", file,
		     vek_files::status_text(status));
		return;
	}

	if (ends_with_gif(file) && init_animated_gif(image, file, mem_usage, alpha_mode))
		return;

	image->pixels = gs_create_texture_file_data3(file, alpha_mode, &image->format,
						     &image->width, &image->height, space);
	if (mem_usage)
		*mem_usage +=
		    (uint64_t)image->width * image->height * format_bpp(image->format) / 8;

	image->loaded = image->pixels != nullptr;
	if (!image->loaded) {
		blog(LOG_WARNING, "%s: Failed to load file '%s'", "gs_image_file_init_internal",
		     file);
		gs_image_file_free(image);
	}
}

/* Decodes the frames between the last decoded one and index so the
 * decoder's composition is right, then caches index. Without a cache (an
 * animation above the budget) the decoder's frame is the only copy. */
void decode_new_frame(gs_image_file_t *image, int index, enum gs_image_alpha_mode alpha_mode)
{
	// The decoded_frame test also keeps apply_alpha from running twice on the same pixels.
	if (!image->frame_cache) {
		if (image->gif.decoded_frame != index &&
		    gif_anim_decode_frame(&image->gif, (uint32_t)index) == GIF_RESULT_OK)
			apply_alpha(image, alpha_mode);
	} else if (!image->frame_cache[index]) {
		// With frame 5 decoded last, index 8 decodes 6 and 7 first, while index 2 has to start
		// over with 0 and 1.
		int first = index < image->last_decoded_frame ? 0 : image->last_decoded_frame + 1;
		for (int i = first; i < index; i++) {
			if (gif_anim_decode_frame(&image->gif, (uint32_t)i) != GIF_RESULT_OK)
				return;
		}
		if (gif_anim_decode_frame(&image->gif, (uint32_t)index) == GIF_RESULT_OK) {
			// Entries point into frame_data and are not freed singly. With 100x50 frames of 20,000
			// bytes, frame 3 starts at byte 60,000.
			image->frame_cache[index] =
			    image->frame_data + (size_t)index * frame_bytes(image);
			apply_alpha(image, alpha_mode);
			memcpy(image->frame_cache[index],
			       image->gif.callbacks.get_buffer(image->gif.frame_image),
			       frame_bytes(image));
			image->last_decoded_frame = index;
		}
	}
	image->current_frame = index;
}

// Delays are in hundredths of a second: 5 gives 50,000,000 ns. The result is not 0, which the loop
// in image_file_tick needs in order to end.
uint64_t frame_duration(const gs_image_file_t *image, int frame)
{
	uint64_t delay = image->gif.frames[frame].delay;
	return delay ? delay * 10000000ULL : default_frame_ns;
}

bool image_file_tick(gs_image_file_t *image, uint64_t elapsed_ns,
		     enum gs_image_alpha_mode alpha_mode)
{
	if (!image || !image->animated || !image->loaded)
		return false;

	// From here on 0 means endless, which counts of 65535 and more are turned into.
	const int loops = image->gif.loop_count < 65535 ? image->gif.loop_count : 0;
	if (loops != 0 && image->current_loop >= loops)
		return false;

	image->elapsed_ns += elapsed_ns;
	int frame = image->current_frame;
	const int last = (int)image->gif.frame_count - 1;
	// One tick can pass several frames. With 100 ms frames and 250 ms gathered at frame 0, it
	// stops at frame 2 and keeps 50 ms for the next tick. At exactly 100 ms frame 0 stays.
	for (;;) {
		const uint64_t duration = frame_duration(image, frame);
		if (duration >= image->elapsed_ns)
			break;
		image->elapsed_ns -= duration;
		if (frame < last) {
			frame++;
		} else if (loops == 0) {
			frame = 0;
		} else if (++image->current_loop < loops) {
			frame = 0;
		} else {
			// With loops at 3, the third end of the last frame lands here: that frame stays on
			// show and later ticks return early.
			break;
		}
	}

	if (frame != image->current_frame) {
		decode_new_frame(image, frame, alpha_mode);
		return true;
	}
	return false;
}

void image_file_update_texture(gs_image_file_t *image, enum gs_image_alpha_mode alpha_mode)
{
	if (!image || !image->animated || !image->loaded)
		return;
	// If the decoder cannot be brought to current_frame, nothing is uploaded and the texture keeps
	// its old picture.
	if (!image->frame_cache) {
		if (image->gif.decoded_frame != image->current_frame)
			decode_new_frame(image, image->current_frame, alpha_mode);
		if (image->gif.decoded_frame == image->current_frame)
			gs_texture_set_image(
			    image->texture, image->gif.callbacks.get_buffer(image->gif.frame_image),
			    image->width * 4, false);
		return;
	}
	// Loading caches no frame, so an update before the first frame change decodes frame 0 here.
	if (!image->frame_cache[image->current_frame])
		decode_new_frame(image, image->current_frame, alpha_mode);
	gs_texture_set_image(image->texture, image->frame_cache[image->current_frame],
			     image->width * 4, false);
}

} // namespace

extern "C" {

void gs_image_file_init(gs_image_file_t *image, const char *file)
{
	image_file_init_internal(image, file, nullptr, nullptr, GS_IMAGE_ALPHA_STRAIGHT);
}

void gs_image_file2_init(gs_image_file2_t *if2, const char *file)
{
	image_file_init_internal(if2 ? &if2->image : nullptr, file, if2 ? &if2->mem_usage : nullptr,
				 nullptr, GS_IMAGE_ALPHA_STRAIGHT);
}

void gs_image_file3_init(gs_image_file3_t *if3, const char *file,
			 enum gs_image_alpha_mode alpha_mode)
{
	if (!if3)
		return;
	image_file_init_internal(&if3->image2.image, file, &if3->image2.mem_usage, nullptr,
				 alpha_mode);
	// Kept for tick and update, whose newly decoded frames must get the same alpha treatment as
	// the first.
	if3->alpha_mode = alpha_mode;
}

void gs_image_file4_init(gs_image_file4_t *if4, const char *file,
			 enum gs_image_alpha_mode alpha_mode)
{
	if (!if4)
		return;
	// The still loader alone receives space; for an animation it keeps the caller's value.
	image_file_init_internal(&if4->image3.image2.image, file, &if4->image3.image2.mem_usage,
				 &if4->space, alpha_mode);
	if4->image3.alpha_mode = alpha_mode;
}

void gs_image_file_free(gs_image_file_t *image)
{
	if (!image)
		return;
	// Has to run before gif_data is freed and before the memset wipes the decoder's pointers. The
	// memset also clears loaded, so a later tick or update returns at once.
	gif_anim_finalise(&image->gif);
	if (image->texture)
		gs_texture_destroy(image->texture);
	bfree(image->frame_cache);
	bfree(image->frame_data);
	bfree(image->pixels);
	bfree(image->gif_data);
	memset(image, 0, sizeof(*image));
}

void gs_image_file_init_texture(gs_image_file_t *image)
{
	if (!image || !image->loaded)
		return;
	if (image->animated) {
		const uint8_t *levels[] = {image->gif.callbacks.get_buffer(image->gif.frame_image)};
		image->texture =
		    gs_texture_create(image->width, image->height, image->format, 1,
				      image->gif.frame_image ? levels : nullptr, GS_DYNAMIC);
	} else {
		const uint8_t *levels[] = {image->pixels};
		image->texture =
		    gs_texture_create(image->width, image->height, image->format, 1, levels, 0);
		// The texture now holds the picture, so the copy in memory can go. Call this once per
		// load, as loaded stays true while pixels is null.
		bfree(image->pixels);
		image->pixels = nullptr;
	}
}

bool gs_image_file_tick(gs_image_file_t *image, uint64_t elapsed_time_ns)
{
	return image_file_tick(image, elapsed_time_ns, GS_IMAGE_ALPHA_STRAIGHT);
}

bool gs_image_file2_tick(gs_image_file2_t *if2, uint64_t elapsed_time_ns)
{
	return image_file_tick(if2 ? &if2->image : nullptr, elapsed_time_ns,
			       GS_IMAGE_ALPHA_STRAIGHT);
}

bool gs_image_file3_tick(gs_image_file3_t *if3, uint64_t elapsed_time_ns)
{
	return if3 && image_file_tick(&if3->image2.image, elapsed_time_ns, if3->alpha_mode);
}

bool gs_image_file4_tick(gs_image_file4_t *if4, uint64_t elapsed_time_ns)
{
	return if4 &&
	       image_file_tick(&if4->image3.image2.image, elapsed_time_ns, if4->image3.alpha_mode);
}

void gs_image_file_update_texture(gs_image_file_t *image)
{
	image_file_update_texture(image, GS_IMAGE_ALPHA_STRAIGHT);
}

void gs_image_file2_update_texture(gs_image_file2_t *if2)
{
	image_file_update_texture(if2 ? &if2->image : nullptr, GS_IMAGE_ALPHA_STRAIGHT);
}

void gs_image_file3_update_texture(gs_image_file3_t *if3)
{
	if (if3)
		image_file_update_texture(&if3->image2.image, if3->alpha_mode);
}

// The mode is needed here too, since an update may have to decode the frame itself.
void gs_image_file4_update_texture(gs_image_file4_t *if4)
{
	if (if4)
		image_file_update_texture(&if4->image3.image2.image, if4->image3.alpha_mode);
}
}
