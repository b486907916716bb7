/*
 * Moves texel regions between textures whose contents may sit in CPU layer memory, in GL, or in
 * both. copy_region checks a copy, then picks a route for each plane from where the two sides
 * live. The routes share one intermediate form, rows packed with no padding, which the read
 * helpers produce and the write helpers consume. write_initial and upload_subresource fill a
 * texture through the same helpers. Code that touches GL must run on the GL thread.
 */
#include "d3d11-resources.h"
#include "gl-thread.h"

#include <cstring>

namespace d3d11gl
{

namespace
{

// Origin and size in texels of one plane, so for a subsampled plane the values are already shifted
// down.
struct region {
	UINT x, y, z, w, h, d;
};

UINT row_bytes(const format_info *f, UINT w)
{
	// For block formats, bytes is the size of one 4x4 block and a partial block counts as a whole
	// one. A width of 10 is 3 blocks, or 48 bytes at 16 bytes each; uncompressed at 4 bytes per
	// texel it is 40.
	return f->block ? (w + 3) / 4 * f->bytes : w * f->bytes;
}

UINT row_count(const format_info *f, UINT h)
{
	return f->block ? (h + 3) / 4 : h;
}

/* Where (x, y, z) of a plane sits in layer memory. */
uint8_t *memory_at(texture_storage &s, UINT sub, UINT p, UINT x, UINT y, UINT z)
{
	const auto &l = s.layouts[sub];
	const format_info *f = s.planes[p].fmt;
	// The second plane starts right after the first one's height rows and shares its row pitch. In
	// block formats a row of memory is a row of blocks: with 16-byte blocks, x = 8 and y = 4 land
	// one row pitch plus 32 bytes into the slice.
	size_t at = l.offset + (p ? (size_t)l.row_pitch * l.height : 0) +
		    (size_t)z * l.depth_pitch + (size_t)(f->block ? y / 4 : y) * l.row_pitch +
		    (f->block ? x / 4 * f->bytes : x * f->bytes);
	return &s.memory[at];
}

/* GL's z of a subresource: the array slice, or the depth for volumes. */
UINT gl_layer(const texture_storage &s, UINT sub, UINT z)
{
	if (s.target == GL_TEXTURE_3D)
		return z;
	// Subresources are numbered mip first, then slice. With 3 levels, subresource 7 is slice 7 / 3
	// = 2 and level 7 % 3 = 1.
	return s.target == GL_TEXTURE_2D_ARRAY ? sub / s.levels : 0;
}

/* Direct3D's D24S8 keeps stencil in the top byte, GL in the bottom one. */
void swap_depth_stencil(uint8_t *data, size_t size, bool to_d3d)
{
	for (size_t i = 0; i + 4 <= size; i += 4) {
		uint32_t v;
		memcpy(&v, &data[i], 4);
		// Rotates by one byte. GL's 0x11223344, with stencil 0x44, becomes 0x44112233 for
		// Direct3D, and the other direction restores it.
		v = to_d3d ? (v >> 8) | (v << 24) : (v << 8) | (v >> 24);
		memcpy(&data[i], &v, 4);
	}
}

size_t region_bytes(const format_info *f, const region &r)
{
	// Widened before multiplying, since a large volume can exceed 32 bits.
	return (size_t)row_bytes(f, r.w) * row_count(f, r.h) * r.d;
}

/* GL thread: a region of one plane, tightly packed into `out`. */
void gl_read(texture_storage &s, UINT sub, UINT p, const region &r, uint8_t *out)
{
	const auto &plane = s.planes[p];
	const format_info *f = plane.fmt;
	size_t size = region_bytes(f, r);
	UINT level = sub % s.levels;
	UINT z = gl_layer(s, sub, r.z);
	// Pixel store settings belong to the GL context and stay as last set, so they are set before
	// each transfer. With GL's default alignment of 4, a row of 3 one-byte texels would take 4
	// bytes and no longer match region_bytes.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
	if (f->block)
		glGetCompressedTextureSubImage(plane.name, level, r.x, r.y, z, r.w, r.h, r.d,
					       (GLsizei)size, out);
	else
		glGetTextureSubImage(plane.name, level, r.x, r.y, z, r.w, r.h, r.d,
				     f->transfer_format, f->transfer_type, (GLsizei)size, out);
	if (f->format == DXGI_FORMAT_D24_UNORM_S8_UINT)
		swap_depth_stencil(out, size, true);
}

std::vector<uint8_t> gl_read(texture_storage &s, UINT sub, UINT p, const region &r)
{
	std::vector<uint8_t> out(region_bytes(s.planes[p].fmt, r));
	gl_read(s, sub, p, r, out.data());
	return out;
}

/* GL thread: writes a tightly packed region of one plane. */
void gl_write(texture_storage &s, UINT sub, UINT p, const region &r, const uint8_t *data)
{
	const auto &plane = s.planes[p];
	const format_info *f = plane.fmt;
	size_t size = region_bytes(f, r);
	UINT level = sub % s.levels;
	UINT z = gl_layer(s, sub, r.z);
	std::vector<uint8_t> swapped;
	// The swap works on a copy because data may point straight into a texture's layer memory,
	// which has to stay in Direct3D order.
	if (f->format == DXGI_FORMAT_D24_UNORM_S8_UINT) {
		swapped.assign(data, data + size);
		swap_depth_stencil(swapped.data(), size, false);
		data = swapped.data();
	}
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
	// A plain 2D texture needs the 2D calls, which take no layer or depth. Arrays and volumes go
	// through the 3D calls below, with z as the slice or the depth.
	if (s.target == GL_TEXTURE_2D) {
		if (f->block)
			glCompressedTextureSubImage2D(plane.name, level, r.x, r.y, r.w, r.h,
						      f->internal, (GLsizei)size, data);
		else
			glTextureSubImage2D(plane.name, level, r.x, r.y, r.w, r.h,
					    f->transfer_format, f->transfer_type, data);
	} else if (f->block) {
		glCompressedTextureSubImage3D(plane.name, level, r.x, r.y, z, r.w, r.h, r.d,
					      f->internal, (GLsizei)size, data);
	} else {
		glTextureSubImage3D(plane.name, level, r.x, r.y, z, r.w, r.h, r.d,
				    f->transfer_format, f->transfer_type, data);
	}
}

/* Whole rows of layer memory are already tightly packed: GL reads and writes
 * them in place. */
bool whole_rows(const texture_storage &s, UINT sub, UINT p, const region &r)
{
	const auto &l = s.layouts[sub];
	UINT shift = s.planes[p].shift;
	// Several slices also need the full height, or unused rows would lie between them. In a
	// 64x64x4 volume, a 64x32x4 region fails, while 64x32x1 passes at any y.
	return r.x == 0 && r.w == l.width >> shift && (r.d == 1 || r.h == l.height >> shift);
}

std::vector<uint8_t> memory_read(texture_storage &s, UINT sub, UINT p, const region &r)
{
	const format_info *f = s.planes[p].fmt;
	UINT bytes = row_bytes(f, r.w), rows = row_count(f, r.h);
	std::vector<uint8_t> out((size_t)bytes * rows * r.d);
	// Drops the row and slice padding of layer memory, so the result can go to gl_write or
	// memory_write.
	for (UINT z = 0; z < r.d; z++)
		for (UINT row = 0; row < rows; row++)
			memcpy(&out[((size_t)z * rows + row) * bytes],
			       memory_at(s, sub, p, r.x, r.y, r.z + z) +
				   (size_t)row * s.layouts[sub].row_pitch,
			       bytes);
	return out;
}

void memory_write(texture_storage &s, UINT sub, UINT p, const region &r,
		  const std::vector<uint8_t> &data)
{
	const format_info *f = s.planes[p].fmt;
	UINT bytes = row_bytes(f, r.w), rows = row_count(f, r.h);
	// The reverse of memory_read: only the region's own bytes are written, and any padding between
	// rows keeps its contents.
	for (UINT z = 0; z < r.d; z++)
		for (UINT row = 0; row < rows; row++)
			memcpy(memory_at(s, sub, p, r.x, r.y, r.z + z) +
				   (size_t)row * s.layouts[sub].row_pitch,
			       &data[((size_t)z * rows + row) * bytes], bytes);
}

DXGI_FORMAT family_of(const texture_storage &s)
{
	// Single-plane textures compare by format family, so different formats of one family can be
	// copied to each other. Two-plane textures must have the same format.
	return s.num_planes == 2 ? s.format : s.planes[0].fmt->family;
}

} // namespace

void copy_region(texture_storage &dst, UINT dst_sub, UINT x, UINT y, UINT z, texture_storage &src,
		 UINT src_sub, const D3D11_BOX *box)
{
	// The function returns nothing, so a copy that fails one of these checks is silently dropped
	// before any data moves.
	if (dst_sub >= dst.subresources() || src_sub >= src.subresources())
		return;
	if (family_of(dst) != family_of(src) || dst.dimension != src.dimension)
		return;
	const auto &sl = src.layouts[src_sub];
	const auto &dl = dst.layouts[dst_sub];
	// A null box means the whole source subresource.
	D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, sl.width, sl.height, sl.depth};
	if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back || b.right > sl.width ||
	    b.bottom > sl.height || b.back > sl.depth)
		return;
	UINT w = b.right - b.left, h = b.bottom - b.top, d = b.back - b.front;
	// Written with subtraction because x + w could wrap: x = 4294967295 and w = 2 would add up to
	// 1 and pass. Testing x against the width first keeps width - x from wrapping too.
	if (x > dl.width || w > dl.width - x || y > dl.height || h > dl.height - y ||
	    z > dl.depth || d > dl.depth - z)
		return;
	// As an example for the block test below, in a level 10 texels wide a box from 8 to 10 passes,
	// since it ends at the edge, but one from 4 to 6 does not.
	const format_info *f = src.planes[0].fmt;
	/* Blocks are whole, except where a region meets the level's edge. */
	if (f->block && (b.left % 4 || b.top % 4 || x % 4 || y % 4 ||
			 (w % 4 && b.right != sl.width) || (h % 4 && b.bottom != sl.height)))
		return;
	// Positions and sizes are halved for a subsampled plane, and an odd value would lose its last
	// bit there.
	if (src.num_planes == 2 && (b.left % 2 || b.top % 2 || w % 2 || h % 2 || x % 2 || y % 2))
		return;

	auto plane_region = [](UINT shift, UINT x, UINT y, UINT z, UINT w, UINT h, UINT d) {
		return region{x >> shift, y >> shift, z, w >> shift, h >> shift, d};
	};
	// With neither side in GL, the copy stays on the calling thread. memory_read makes a full
	// temporary first, so source and destination may overlap.
	if (!src.on_gpu() && !dst.on_gpu()) {
		for (UINT p = 0; p < src.num_planes; p++) {
			UINT sh = src.planes[p].shift;
			memory_write(
			    dst, dst_sub, p, plane_region(sh, x, y, z, w, h, d),
			    memory_read(src, src_sub, p,
					plane_region(sh, b.left, b.top, b.front, w, h, d)));
		}
		return;
	}
	gl_run([&] {
		// Routes are tried from cheapest to dearest: a copy inside GL, then a transfer straight to
		// or from layer memory when whole_rows allows it, then one through a packed temporary. The
		// copy inside GL moves raw bits, so it needs no depth-stencil swap. A temporary passed to
		// gl_write lives until that call returns.
		for (UINT p = 0; p < src.num_planes; p++) {
			UINT sh = src.planes[p].shift;
			region from = plane_region(sh, b.left, b.top, b.front, w, h, d);
			region to = plane_region(sh, x, y, z, w, h, d);
			if (src.on_gpu() && dst.on_gpu())
				glCopyImageSubData(
				    src.planes[p].name, src.target, src_sub % src.levels, from.x,
				    from.y, gl_layer(src, src_sub, from.z), dst.planes[p].name,
				    dst.target, dst_sub % dst.levels, to.x, to.y,
				    gl_layer(dst, dst_sub, to.z), from.w, from.h, from.d);
			else if (src.on_gpu() && whole_rows(dst, dst_sub, p, to))
				gl_read(src, src_sub, p, from,
					memory_at(dst, dst_sub, p, 0, to.y, to.z));
			else if (src.on_gpu())
				memory_write(dst, dst_sub, p, to, gl_read(src, src_sub, p, from));
			else if (whole_rows(src, src_sub, p, from))
				gl_write(dst, dst_sub, p, to,
					 memory_at(src, src_sub, p, 0, from.y, from.z));
			else
				gl_write(dst, dst_sub, p, to,
					 memory_read(src, src_sub, p, from).data());
		}
	});
}

void write_initial(texture_storage &s, UINT sub, const D3D11_SUBRESOURCE_DATA &data)
{
	const auto &l = s.layouts[sub];
	const auto *src = static_cast<const uint8_t *>(data.pSysMem);
	// A pitch of 0 means the caller's rows are laid out like the texture's own.
	UINT pitch = data.SysMemPitch ? data.SysMemPitch : l.row_pitch;
	UINT slice_pitch = data.SysMemSlicePitch ? data.SysMemSlicePitch : pitch * l.height;
	for (UINT p = 0; p < s.num_planes; p++) {
		const format_info *f = s.planes[p].fmt;
		UINT sh = s.planes[p].shift;
		region r{0, 0, 0, l.width >> sh, l.height >> sh, l.depth};
		UINT bytes = row_bytes(f, r.w), rows = row_count(f, r.h);
		// The caller's second plane follows height rows of the first, at the caller's pitch rather
		// than the texture's.
		const uint8_t *from = src + (p ? (size_t)pitch * l.height : 0);
		std::vector<uint8_t> packed((size_t)bytes * rows * r.d);
		for (UINT z = 0; z < r.d; z++)
			for (UINT row = 0; row < rows; row++)
				memcpy(&packed[((size_t)z * rows + row) * bytes],
				       from + (size_t)z * slice_pitch + (size_t)row * pitch, bytes);
		// Not an either-or: a texture kept in both places is filled in both. gl_write is called
		// directly here, so for a texture in GL the caller must already be on the GL thread.
		if (s.has_memory())
			memory_write(s, sub, p, r, packed);
		if (s.on_gpu())
			gl_write(s, sub, p, r, packed.data());
	}
}

void upload_subresource(texture_storage &s, UINT sub)
{
	const auto &l = s.layouts[sub];
	// Unlike write_initial, this switches to the GL thread itself.
	gl_run([&] {
		for (UINT p = 0; p < s.num_planes; p++) {
			UINT sh = s.planes[p].shift;
			region r{0, 0, 0, l.width >> sh, l.height >> sh, l.depth};
			// A full subresource meets the whole_rows conditions, so it is uploaded in place with
			// no packed copy.
			gl_write(s, sub, p, r, memory_at(s, sub, p, 0, 0, 0));
		}
	});
}

} // namespace d3d11gl
