/* Our d3d9 layer and the device class of the Quick Sync module's Direct3D 9
 * path, compiled in from the module's sources. */

#include "d3d9/device-d3d9.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

/* An allocator that names the given surface for every memory id. */
struct OneSurface {
	mfxFrameAllocator allocator = {};
	d3d9::surface *surface = nullptr;

	explicit OneSurface(d3d9::surface *s) : surface(s)
	{
		allocator.pthis = this;
		allocator.GetHDL = [](mfxHDL self, mfxMemId, mfxHDL *out) {
			*out = static_cast<OneSurface *>(self)->surface;
			return MFX_ERR_NONE;
		};
	}
};

TEST(QsvD3d9Layer, DeviceOperations)
{
	{
		CD3D9Device device;
		d3d9::reset_calls();
		EXPECT_EQ(device.init_device(nullptr, 3, 0), MFX_ERR_UNSUPPORTED);
		EXPECT_EQ(d3d9::calls(), 0u) << "refused before any layer call";
		EXPECT_EQ(device.reset_device(), MFX_ERR_NULL_PTR);
	}
	{
		/* two views need an overlay, which this platform lacks */
		CD3D9Device device;
		EXPECT_EQ(device.init_device(nullptr, 2, 0), MFX_ERR_UNSUPPORTED);
	}

	CD3D9Device device;
	ASSERT_EQ(device.init_device(nullptr, 1, 0), MFX_ERR_NONE);
	uint32_t screen_w = 0, screen_h = 0;
	d3d9::screen_size(&screen_w, &screen_h);
	ASSERT_NE(device.device(), nullptr);
	d3d9::surface *back = device.device()->back_buffer();
	EXPECT_EQ(back->width, screen_w);
	EXPECT_EQ(back->height, screen_h);
	EXPECT_EQ(back->fmt, d3d9::format_x8r8g8b8);

	mfxHDL manager = nullptr;
	EXPECT_EQ(device.get_handle(MFX_HANDLE_D3D9_DEVICE_MANAGER, &manager), MFX_ERR_NONE);
	EXPECT_NE(manager, nullptr);
	EXPECT_EQ(device.get_handle(MFX_HANDLE_D3D9_DEVICE_MANAGER, nullptr), MFX_ERR_UNSUPPORTED);
	EXPECT_EQ(device.get_handle(MFX_HANDLE_D3D11_DEVICE, &manager), MFX_ERR_UNSUPPORTED);
	EXPECT_EQ(device.set_handle(qsv_handle_stereo, nullptr), MFX_ERR_UNSUPPORTED);
	EXPECT_EQ(device.set_handle(MFX_HANDLE_D3D11_DEVICE, &manager), MFX_ERR_UNSUPPORTED);
	/* a reset makes a new back buffer of the same size */
	EXPECT_EQ(device.reset_device(), MFX_ERR_NONE);
	back = device.device()->back_buffer();
	EXPECT_EQ(back->width, screen_w);

	/* render: the surface stretched onto the back buffer, present does
	 * nothing; a lost device is reported */
	auto *picture = new d3d9::surface(d3d9::format_x8r8g8b8, 2, 2);
	const uint32_t corner = 0xFF102030, rest = 0xFF405060;
	for (int i = 0; i < 4; i++)
		memcpy(&picture->memory[static_cast<size_t>(i) * 4], i == 0 ? &corner : &rest, 4);
	OneSurface named(picture);
	mfxFrameSurface1 surface = {};
	EXPECT_EQ(device.render_surface(nullptr, &named.allocator), MFX_ERR_NULL_PTR);
	EXPECT_EQ(device.render_surface(&surface, &named.allocator), MFX_ERR_NONE);
	uint32_t top_left = 0, bottom_right = 0;
	memcpy(&top_left, back->memory.data(), 4);
	memcpy(&bottom_right, back->memory.data() + back->memory.size() - 4, 4);
	EXPECT_EQ(top_left, corner);
	EXPECT_EQ(bottom_right, rest);
	device.device()->lost = true;
	EXPECT_EQ(device.render_surface(&surface, &named.allocator), MFX_ERR_DEVICE_LOST);
	picture->release();

	/* the sessions' device: no views, so nothing to render to */
	CD3D9Device session_device;
	ASSERT_EQ(session_device.init_device(d3d9::window_from_point(0, 0), 0, 0), MFX_ERR_NONE);
	EXPECT_EQ(session_device.render_surface(&surface, &named.allocator),
		  MFX_ERR_UNDEFINED_BEHAVIOR);
}

TEST(QsvD3d9Layer, SurfacesLockAndStretch)
{
	auto *small = new d3d9::surface(d3d9::format_nv12, 64, 32);
	auto *large = new d3d9::surface(d3d9::format_nv12, 128, 64);
	/* the large picture: a bright top-left quarter, chroma differing on the
	 * right half */
	for (uint32_t y = 0; y < 64; y++)
		for (uint32_t x = 0; x < 128; x++)
			large->memory[y * large->pitch + x] = y < 32 && x < 64 ? 235 : 16;
	uint8_t *uv = large->memory.data() + static_cast<size_t>(large->pitch) * 64;
	for (uint32_t y = 0; y < 32; y++)
		for (uint32_t x = 0; x < 128; x++)
			uv[y * large->pitch + x] = x < 64 ? 90 : 200;

	d3d9::locked_rect rect = {};
	ASSERT_EQ(small->lock(&rect, 0x800), d3d9::ok);
	EXPECT_EQ(rect.pitch, 64);
	EXPECT_EQ(rect.bits, small->memory.data());
	EXPECT_NE(small->lock(&rect, 0x800), d3d9::ok) << "locked twice";
	EXPECT_EQ(small->unlock(), d3d9::ok);
	EXPECT_NE(small->unlock(), d3d9::ok);

	ASSERT_EQ(small->stretch_from(large), d3d9::ok);
	EXPECT_EQ(small->memory[0], 235);
	EXPECT_EQ(small->memory[31 * 64 + 63], 16);
	EXPECT_EQ(small->memory[15 * 64 + 31], 235);
	const uint8_t *small_uv = small->memory.data() + 64 * 32;
	EXPECT_EQ(small_uv[0], 90);
	EXPECT_EQ(small_uv[63], 200);

	auto *rgb = new d3d9::surface(d3d9::format_a8r8g8b8, 64, 32);
	EXPECT_NE(rgb->stretch_from(large), d3d9::ok) << "formats differ";
	rgb->release();
	small->release();
	large->release();
}

} // namespace
