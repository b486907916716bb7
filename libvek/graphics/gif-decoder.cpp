/*
 * Decodes a GIF held in memory into an RGBA bitmap supplied through callbacks, one requested frame
 * at a time. gif_anim_create has to come first; gif_anim_initialise then reads the whole file
 * through giflib and fills in size, delays and loop count, and gif_anim_decode_frame composes on a
 * private canvas and copies it out. Frames build on the ones before them, so the state remembers
 * which frame the canvas holds, and going back means composing again from frame 0.
 * gif_anim_finalise frees everything, also after a failed load.
 */
#include "gif-decoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace
{

struct memory_reader {
	const uint8_t *data;
	size_t size;
	// Never passes size, which keeps size - pos from wrapping.
	size_t pos;
};

int read_memory(GifFileType *file, GifByteType *buf, int len)
{
	auto *reader = static_cast<memory_reader *>(file->UserData);
	// A short count at the end of the data tells giflib that the input ran out; a negative len
	// reads nothing.
	size_t n = std::min((size_t)std::max(len, 0), reader->size - reader->pos);
	memcpy(buf, reader->data + reader->pos, n);
	reader->pos += n;
	return (int)n;
}

/* giflib allocates each frame's declared rectangle while it reads the file,
 * so a few bytes could ask for gigabytes. Frames are clipped to the screen
 * when composed: one may overhang it, but none may cover more than four
 * screens. Walks the blocks after the screen descriptor; where the walk runs
 * off the data or meets an unknown block, reading stops too. */
bool frames_fit_screen(const uint8_t *p, const uint8_t *end, uint64_t screen_area)
{
	constexpr uint8_t extension_block = 0x21, image_block = 0x2c;
	// For a 100 x 100 screen the limit is 40000 pixels: a 200 x 200 frame passes, a 201 x 200 one
	// does not.
	const uint64_t limit = screen_area * 4;
	// Sub-blocks are a length byte and that many bytes, ended by a zero length; n counts the
	// length byte too. False means the data ended before the zero.
	auto skip_sub_blocks = [&] {
		while (p < end && *p) {
			const size_t n = (size_t)*p + 1;
			if ((size_t)(end - p) < n)
				return false;
			p += n;
		}
		if (p >= end)
			return false;
		p++;
		return true;
	};

	while (p < end) {
		const uint8_t type = *p++;
		if (type == extension_block) {
			if (p >= end)
				return true;
			p++; /* label */
			if (!skip_sub_blocks())
				return true;
		} else if (type == image_block) {
			/* left, top, width, height (16 bits each), flags */
			if (end - p < 9)
				return true;
			const uint64_t width = p[4] | (p[5] << 8), height = p[6] | (p[7] << 8);
			if (width * height > limit)
				return false;
			const uint8_t flags = p[8];
			p += 9;
			if (flags & 0x80) {
				// The low three bits give the size of the frame's own colour table at 3 bytes a
				// colour: 7 means 256 colours, 3 << 8 = 768 bytes.
				const size_t table = (size_t)3 << ((flags & 7) + 1);
				if ((size_t)(end - p) < table)
					return true;
				p += table;
			}
			if (p >= end)
				return true;
			p++; /* LZW minimum code size */
			if (!skip_sub_blocks())
				return true;
		} else {
			return true;
		}
	}
	return true;
}

/* The canvas is ours, not the bitmap handed out: callers may change the
 * bitmap (premultiply it) without disturbing the next composition. */
struct gif_state {
	memory_reader reader{};
	GifFileType *file = nullptr;
	std::vector<uint8_t> canvas;
	std::vector<uint8_t> saved; /* canvas before a "restore previous" frame */
	// Index of the last frame drawn on the canvas, -1 when a composition has to start from
	// scratch.
	int canvas_frame = -1;
};

gif_state *state(gif_anim *gif)
{
	return static_cast<gif_state *>(gif->priv);
}

/* NETSCAPE2.0 / ANIMEXTS1.0 application block, then a sub-block 1, lo, hi. */
int find_loop_count(const ExtensionBlock *blocks, int count, bool &found)
{
	// Stops one short of the end because block i + 1 is read too. The bytes 1, 0, 1 give 256; a
	// stored 0 returns 0 as well, so only found tells it from a missing block.
	for (int i = 0; i + 1 < count; i++) {
		const ExtensionBlock &app = blocks[i];
		if (app.Function != APPLICATION_EXT_FUNC_CODE || app.ByteCount != 11)
			continue;
		if (memcmp(app.Bytes, "NETSCAPE2.0", 11) != 0 &&
		    memcmp(app.Bytes, "ANIMEXTS1.0", 11) != 0)
			continue;
		const ExtensionBlock &sub = blocks[i + 1];
		if (sub.Function == CONTINUE_EXT_FUNC_CODE && sub.ByteCount >= 3 &&
		    sub.Bytes[0] == 1) {
			found = true;
			return sub.Bytes[1] | (sub.Bytes[2] << 8);
		}
	}
	return 0;
}

void clear_rect(std::vector<uint8_t> &canvas, uint32_t width, uint32_t height,
		const GifImageDesc &desc)
{
	// Negative edges are raised to 0 before the cast, which would make them huge. Left -2 with
	// width 5 clears columns 0 to 2; a frame wholly to the right gives x1 below x0 and clears
	// nothing.
	const uint32_t x0 = (uint32_t)std::max(desc.Left, 0);
	const uint32_t y0 = (uint32_t)std::max(desc.Top, 0);
	const uint32_t x1 = std::min((uint32_t)std::max(desc.Left + desc.Width, 0), width);
	const uint32_t y1 = std::min((uint32_t)std::max(desc.Top + desc.Height, 0), height);
	for (uint32_t y = y0; y < y1; y++)
		if (x1 > x0)
			memset(canvas.data() + ((size_t)y * width + x0) * 4, 0,
			       (size_t)(x1 - x0) * 4);
}

/* Undoes frame index - 1 as its disposal asks, then draws frame index. */
gif_result compose(gif_anim *gif, gif_state *st, uint32_t index)
{
	const SavedImage &img = st->file->SavedImages[index];
	const GifImageDesc &desc = img.ImageDesc;
	// The frame's own colour table goes before the file's.
	const ColorMapObject *map = desc.ColorMap ? desc.ColorMap : st->file->SColorMap;
	if (!map || !img.RasterBits || desc.Width <= 0 || desc.Height <= 0)
		return GIF_RESULT_BAD_FRAME;

	if (index > 0) {
		const gif_frame_info &prev = gif->frames[index - 1];
		if (prev.disposal == GIF_DISPOSE_BACKGROUND)
			clear_rect(st->canvas, gif->width, gif->height,
				   st->file->SavedImages[index - 1].ImageDesc);
		else if (prev.disposal == GIF_DISPOSE_PREVIOUS && !st->saved.empty())
			st->canvas = st->saved;
	}
	// Saved after the previous frame is undone and before this one is drawn, so the next call can
	// put back what lay underneath.
	const gif_frame_info &info = gif->frames[index];
	if (info.disposal == GIF_DISPOSE_PREVIOUS)
		st->saved = st->canvas;

	for (int sy = 0; sy < desc.Height; sy++) {
		const int y = desc.Top + sy;
		if (y < 0 || (uint32_t)y >= gif->height)
			continue;
		const GifByteType *src = img.RasterBits + (size_t)sy * desc.Width;
		for (int sx = 0; sx < desc.Width; sx++) {
			const int x = desc.Left + sx;
			const int idx = src[sx];
			// Skipped pixels keep what earlier frames drew. NO_TRANSPARENT_COLOR is -1, which no
			// index equals, so such a frame has no see-through pixels.
			if (x < 0 || (uint32_t)x >= gif->width || idx == info.transparent_index ||
			    idx >= map->ColorCount)
				continue;
			uint8_t *px = st->canvas.data() + ((size_t)y * gif->width + x) * 4;
			px[0] = map->Colors[idx].Red;
			px[1] = map->Colors[idx].Green;
			px[2] = map->Colors[idx].Blue;
			px[3] = 255;
		}
	}
	return GIF_RESULT_OK;
}

} // namespace

extern "C" {

void gif_anim_create(gif_anim *gif, const gif_bitmap_callbacks *callbacks)
{
	// The zeroed pointers let gif_anim_finalise run on an object that has loaded nothing yet.
	memset(gif, 0, sizeof(*gif));
	gif->callbacks = *callbacks;
	gif->decoded_frame = -1;
}

gif_result gif_anim_initialise(gif_anim *gif, size_t size, const uint8_t *data)
{
	// Loading into a used object drops the old animation first; the callbacks stay.
	gif_anim_finalise(gif);
	auto *st = new (std::nothrow) gif_state;
	if (!st)
		return GIF_RESULT_NO_MEMORY;
	gif->priv = st;
	st->reader = {data, data ? size : 0, 0};

	int err = 0;
	st->file = DGifOpen(&st->reader, read_memory, &err);
	// The order matters: DGifOpen leaves reader.pos where frames_fit_screen has to start, and
	// DGifSlurp allocates the frames only once that check has passed. Null data counts as size 0,
	// so DGifOpen fails before the pointer is used.
	if (!st->file ||
	    !frames_fit_screen(data + st->reader.pos, data + st->reader.size,
			       (uint64_t)std::max(st->file->SWidth, 0) *
				   (uint64_t)std::max(st->file->SHeight, 0)) ||
	    DGifSlurp(st->file) != GIF_OK) {
		gif_anim_finalise(gif);
		return GIF_RESULT_DATA_ERROR;
	}

	GifFileType *file = st->file;
	if (file->SWidth <= 0 || file->SHeight <= 0) {
		/* Nothing can be drawn on an empty screen. */
		gif_anim_finalise(gif);
		return GIF_RESULT_DATA_ERROR;
	}
	gif->width = (uint32_t)file->SWidth;
	gif->height = (uint32_t)file->SHeight;
	gif->frame_count = (uint32_t)std::max(file->ImageCount, 0);
	gif->frames = new (std::nothrow) gif_frame_info[gif->frame_count + 1];
	if (!gif->frames) {
		gif_anim_finalise(gif);
		return GIF_RESULT_NO_MEMORY;
	}
	for (uint32_t i = 0; i < gif->frame_count; i++) {
		// A frame without a control block ends up with these values: no delay, no disposal, no
		// transparent colour.
		GraphicsControlBlock gcb = {0, false, 0, NO_TRANSPARENT_COLOR};
		DGifSavedExtensionToGCB(file, (int)i, &gcb);
		gif->frames[i] = {(uint32_t)std::max(gcb.DelayTime, 0), gcb.DisposalMode,
				  gcb.TransparentColor};
	}

	/* Without the looping block a file plays once. */
	bool found = false;
	int loops = 0;
	// giflib attaches extensions to the image that follows them, so the looping block is looked
	// for at the first frame, then among those left after the last image.
	if (file->ImageCount > 0)
		loops = find_loop_count(file->SavedImages[0].ExtensionBlocks,
					file->SavedImages[0].ExtensionBlockCount, found);
	if (!found)
		loops = find_loop_count(file->ExtensionBlocks, file->ExtensionBlockCount, found);
	gif->loop_count = found ? loops : 1;
	return GIF_RESULT_OK;
}

gif_result gif_anim_decode_frame(gif_anim *gif, uint32_t frame)
{
	gif_state *st = state(gif);
	if (!st || !st->file || frame >= gif->frame_count)
		return GIF_RESULT_BAD_FRAME;

	const size_t bytes = (size_t)gif->width * gif->height * 4;
	if (!gif->frame_image) {
		gif->frame_image = gif->callbacks.create((int)gif->width, (int)gif->height);
		if (!gif->frame_image)
			return GIF_RESULT_NO_MEMORY;
	}
	if (st->canvas.size() != bytes)
		st->canvas.assign(bytes, 0);

	// With frame 3 on the canvas, asking for 5 composes 4 and 5, asking for 3 composes nothing,
	// and asking for 1 wipes the canvas and composes 0 and 1.
	uint32_t start = (uint32_t)st->canvas_frame + 1;
	if (st->canvas_frame < 0 || (uint32_t)st->canvas_frame > frame) {
		std::fill(st->canvas.begin(), st->canvas.end(), 0);
		st->saved.clear();
		start = 0;
	}
	for (uint32_t i = start; i <= frame; i++) {
		gif_result res = compose(gif, st, i);
		if (res != GIF_RESULT_OK) {
			// Earlier frames of this run may already be on the canvas, so the next call has to
			// start over.
			st->canvas_frame = -1;
			return res;
		}
		st->canvas_frame = (int)i;
	}

	// Copied even when nothing was composed, which replaces any changes the caller made to the
	// bitmap.
	memcpy(gif->callbacks.get_buffer(gif->frame_image), st->canvas.data(), bytes);
	gif->callbacks.modified(gif->frame_image);
	gif->decoded_frame = (int)frame;
	return GIF_RESULT_OK;
}

void gif_anim_finalise(gif_anim *gif)
{
	if (gif->frame_image && gif->callbacks.destroy)
		gif->callbacks.destroy(gif->frame_image);
	gif->frame_image = nullptr;
	delete[] gif->frames;
	gif->frames = nullptr;
	// The file is closed before the state is deleted, because its UserData points to the reader
	// inside that state.
	if (gif_state *st = state(gif)) {
		if (st->file)
			DGifCloseFile(st->file, nullptr);
		delete st;
	}
	gif->priv = nullptr;
	gif->frame_count = 0;
	gif->decoded_frame = -1;
}
}
