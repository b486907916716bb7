#include "gl_fixture.hpp"

/* The OpenGL back end's own side of dynamic uploads: whether it writes
 * through a persistently mapped buffer (VEK_TEST_BUFFER_STORAGE=0 on a
 * driver without them). The uploads themselves run on both back ends in
 * test_uploads.cpp. */

TEST_F(GlTest, UploadsMapPersistentlyWhereTheDriverCan)
{
	const char *storage = getenv("VEK_TEST_BUFFER_STORAGE");
	ASSERT_EQ(device->buffer_storage, !storage || atoi(storage) != 0);

	gs_texture_t *tex = device_texture_create(device, 16, 8, GS_RGBA, 1, nullptr, GS_DYNAMIC);
	ASSERT_NE(tex, nullptr);
	uint8_t *ptr = nullptr;
	uint32_t linesize = 0;
	ASSERT_TRUE(gs_texture_map(tex, &ptr, &linesize));
	EXPECT_EQ(tex->unpack_map != nullptr, device->buffer_storage);
	gs_texture_unmap(tex);
	gs_texture_destroy(tex);
}
