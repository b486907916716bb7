/*
 * Callers work through an abstract device whose implementation holds counted references to the
 * layer's objects. init_device has to succeed before reset_device or render_surface can do their
 * work, and close_device, which the destructor also runs, gives the references up. Handles travel
 * as untyped pointers, so the type value passed with them decides how they are read.
 */
#pragma once

/* The device interface of the sessions' Direct3D 9 path and its one
 * implementation on our d3d9 layer. Used under the module lock. */

#include "d3d9-layer.h"

#include <mfx/mfxvideo.h>

#include <cstdint>

class CHWDevice
{
      public:
	virtual ~CHWDevice() = default;
	virtual mfxStatus init_device(void *window, uint16_t views, uint32_t adapter) = 0;
	virtual mfxStatus reset_device() = 0;
	virtual mfxStatus get_handle(mfxHandleType type, mfxHDL *out) = 0;
	virtual mfxStatus set_handle(mfxHandleType type, mfxHDL handle) = 0;
	virtual mfxStatus render_surface(mfxFrameSurface1 *surface,
					 mfxFrameAllocator *allocator) = 0;
	virtual void close_device() = 0;
};

/* Handle types beyond the SDK's: the stereo control and the window. */
constexpr mfxHandleType qsv_handle_stereo = static_cast<mfxHandleType>(256);
constexpr mfxHandleType qsv_handle_window = static_cast<mfxHandleType>(257);

class CD3D9Device : public CHWDevice
{
      public:
	~CD3D9Device() override;
	mfxStatus init_device(void *window, uint16_t views, uint32_t adapter) override;
	mfxStatus reset_device() override;
	mfxStatus get_handle(mfxHandleType type, mfxHDL *out) override;
	mfxStatus set_handle(mfxHandleType type, mfxHDL handle) override;
	mfxStatus render_surface(mfxFrameSurface1 *surface, mfxFrameAllocator *allocator) override;
	void close_device() override;
	virtual void nothing() {}
	virtual mfxStatus fill_present_params(void *window, uint16_t views,
					      d3d9::present_parameters &params);

	/* Borrowed: null before init_device and after close_device, and no reference is added. */
	d3d9::device *device() const { return dev; }

      private:
	void back_buffer_size(d3d9::present_parameters &params);

	d3d9::d3d9ex *d3d = nullptr;
	d3d9::device *dev = nullptr;
	d3d9::device_manager *manager = nullptr;
	/* Kept from init_device so that a reset repeats the same set-up with a fresh size. */
	d3d9::present_parameters params = {};
	uint32_t reset_token = 0;
	uint16_t views = 0;
	/* Only stored and handed back, not owned; drawing two views requires it to be non-null. */
	mfxHDL stereo = nullptr;
	void *window = nullptr;
	bool ten_bit = false;
};
