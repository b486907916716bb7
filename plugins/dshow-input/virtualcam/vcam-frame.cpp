/*
 * Describes how a frame of two even sides lies in one memory block, copies packed NV12 into that
 * shape, and passes frames between two threads. A layout is worked out first, either for a given
 * line size or with the default padding, and the packing then follows its strides and offsets
 * without checking them again. The mailbox keeps three packed NV12 buffers and trades their
 * indices through one atomic, so its writer and its reader hold different buffers at any moment.
 */
#include "vcam-frame.hpp"

#include <cstring>

namespace
{

uint32_t AlignFour(uint32_t v)
{
	// Rounds up to a multiple of four: 642 gives 644, and 644 stays.
	return (v + 3) & ~3u;
}

} // namespace

const char *vcam_pixel_name(VcamPixel pixel)
{
	switch (pixel) {
	case VcamPixel::NV12:
		return "NV12";
	case VcamPixel::I420:
		return "I420";
	case VcamPixel::YUY2:
		return "YUY2";
	}
	return "";
}

bool vcam_layout(VcamPixel pixel, uint32_t cx, uint32_t cy, uint32_t stride, VcamLayout *layout)
{
	if (!cx || !cy || cx % 2 || cy % 2)
		return false;
	// Built in a local, so a refusal leaves the caller's layout untouched.
	VcamLayout l = {};
	uint64_t size = 0;
	switch (pixel) {
	case VcamPixel::NV12:
		if (stride < cx)
			return false;
		l.planes = 2;
		l.stride[0] = l.stride[1] = stride;
		l.offset[1] = stride * cy;
		size = (uint64_t)stride * cy * 3 / 2;
		break;
	case VcamPixel::I420:
		if (stride < cx)
			return false;
		l.planes = 3;
		l.stride[0] = stride;
		l.stride[1] = l.stride[2] = stride / 2;
		l.offset[1] = stride * cy;
		l.offset[2] = l.offset[1] + l.stride[1] * (cy / 2);
		size = (uint64_t)l.offset[2] + (uint64_t)l.stride[2] * (cy / 2);
		break;
	case VcamPixel::YUY2:
		// Dividing the stride, not doubling cx, keeps the test clear of 32-bit overflow; a YUY2
		// line needs two bytes a pixel.
		if (stride / 2 < cx)
			return false;
		l.planes = 1;
		l.stride[0] = stride;
		size = (uint64_t)stride * cy;
		break;
	}
	if (size > UINT32_MAX || (uint64_t)stride * cy > UINT32_MAX)
		return false;
	l.size = (size_t)size;
	*layout = l;
	return true;
}

VcamLayout vcam_default_layout(VcamPixel pixel, uint32_t cx, uint32_t cy)
{
	VcamLayout l = {};
	// A refused size leaves the layout zeroed, so its size of 0 tells the caller.
	vcam_layout(pixel, cx, cy, AlignFour(pixel == VcamPixel::YUY2 ? cx * 2 : cx), &l);
	// A width of 642 shows the difference: luma lines take 644 bytes, half of that is 322, but
	// chroma lines of 321 bytes are padded to 324. The second chroma offset and the total size
	// follow from the new stride.
	if (pixel == VcamPixel::I420 && l.size) {
		/* chroma lines padded on their own, not half the luma's */
		l.stride[1] = l.stride[2] = AlignFour(cx / 2);
		l.offset[2] = l.offset[1] + l.stride[1] * (cy / 2);
		l.size = (size_t)l.offset[2] + (size_t)l.stride[2] * (cy / 2);
	}
	return l;
}

void vcam_pack(VcamPixel pixel, const VcamLayout &layout, uint32_t cx, uint32_t cy,
	       const uint8_t *nv12, uint8_t *dst)
{
	const uint8_t *luma = nv12, *chroma = nv12 + (size_t)cx * cy;
	switch (pixel) {
	case VcamPixel::NV12:
		for (uint32_t y = 0; y < cy; y++)
			memcpy(dst + (size_t)y * layout.stride[0], luma + (size_t)y * cx, cx);
		for (uint32_t y = 0; y < cy / 2; y++)
			memcpy(dst + layout.offset[1] + (size_t)y * layout.stride[1],
			       chroma + (size_t)y * cx, cx);
		break;
	case VcamPixel::I420:
		for (uint32_t y = 0; y < cy; y++)
			memcpy(dst + (size_t)y * layout.stride[0], luma + (size_t)y * cx, cx);
		for (uint32_t y = 0; y < cy / 2; y++) {
			const uint8_t *uv = chroma + (size_t)y * cx;
			uint8_t *u = dst + layout.offset[1] + (size_t)y * layout.stride[1];
			uint8_t *v = dst + layout.offset[2] + (size_t)y * layout.stride[2];
			for (uint32_t x = 0; x < cx / 2; x++) {
				u[x] = uv[2 * x];
				v[x] = uv[2 * x + 1];
			}
		}
		break;
	case VcamPixel::YUY2:
		for (uint32_t y = 0; y < cy; y++) {
			const uint8_t *l = luma + (size_t)y * cx;
			const uint8_t *uv = chroma + (size_t)(y / 2) * cx;
			uint8_t *d = dst + (size_t)y * layout.stride[0];
			for (uint32_t x = 0; x < cx; x += 2) {
				d[2 * x] = l[x];
				d[2 * x + 1] = uv[x];
				d[2 * x + 2] = l[x + 1];
				d[2 * x + 3] = uv[x + 1];
			}
		}
		break;
	}
}

VcamMailbox::VcamMailbox(uint32_t cx, uint32_t cy) : cx_(cx), cy_(cy)
{
	for (std::vector<uint8_t> &slot : slots_)
		slot.resize((size_t)cx * cy * 3 / 2);
}

void VcamMailbox::Put(const uint8_t *const planes[2], const uint32_t linesizes[2])
{
	uint8_t *dst = slots_[back_].data();
	for (uint32_t y = 0; y < cy_; y++)
		memcpy(dst + (size_t)y * cx_, planes[0] + (size_t)y * linesizes[0], cx_);
	dst += (size_t)cx_ * cy_;
	for (uint32_t y = 0; y < cy_ / 2; y++)
		memcpy(dst + (size_t)y * cx_, planes[1] + (size_t)y * linesizes[1], cx_);
	// The release half publishes the copied bytes with the index. Starting from back 0 and middle
	// 1, the first Put stores 0 | 4 and gets buffer 1 to fill next; an untaken frame comes back
	// here and is overwritten.
	back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & ~kFresh;
}

const uint8_t *VcamMailbox::Take()
{
	// Without this test a second Take would swap the older buffer back in. Only Take clears the
	// flag, so a Put arriving before the exchange merely makes the frame newer.
	if (!(middle_.load(std::memory_order_acquire) & kFresh))
		return nullptr;
	front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~kFresh;
	return slots_[front_].data();
}
