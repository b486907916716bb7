/*
 * Checks how the graphics front end hands resource work to a recording test back end: making and
 * freeing objects, queries, fallbacks for requests that cannot be met, ownership of arrays, and
 * refused arguments. The larger tests run a table of cases, comparing take_calls() with the
 * expected back-end records and BackendLogCapture with the expected log lines. live_objects()
 * counts what the back end holds, which shows whether a destroyed or half-made resource left
 * something behind. As take_calls() empties the record, tests also call it just to discard the
 * setup before the part they check.
 */
#include "front-fixture.h"

#include <util/bmem.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include <unistd.h>

namespace
{

using Resources = FrontTest;

// A kind of resource with the calls that make and free it. Void pointers let one table hold
// handles of unrelated types.
struct KindCase {
	const char *kind;
	const char *creator; /* the back-end entry point that makes it */
	std::function<void *()> create;
	// Gets the object that create returned and afterwards null, so the wrapped call has to accept
	// both.
	std::function<void(void *)> destroy;
};

// Turns the table's void pointer back into a typed handle. Nothing checks the type, so T must
// match what the create function of the same case returned.
template <typename T> T *as(void *p)
{
	return static_cast<T *>(p);
}

/* Every kind is made through the context by its creator and given back by
 * its destroy call. */
TEST_F(Resources, EveryKindIsCreatedAndDestroyed)
{
	// Static, so that the lambdas below can use them without a capture.
	static const gs_sampler_info sampler = {};
	static const gs_swapchain_info swap = {};
	// Several creators share a destroy call: GDI, shared, NT shared and wrapped textures go back
	// through gs_texture_destroy, and both kinds of shader through gs_shader_destroy. A new kind
	// needs the right pair, since the cast in destroy hides a mismatch from the compiler.
	const std::vector<KindCase> cases = {
	    {"texture", "device_texture_create",
	     [] { return gs_texture_create(64, 32, GS_BGRA, 1, nullptr, GS_DYNAMIC); },
	     [](void *p) { gs_texture_destroy(as<gs_texture_t>(p)); }},
	    {"cube texture", "device_cubetexture_create",
	     [] { return gs_cubetexture_create(64, GS_RGBA, 1, nullptr, 0); },
	     [](void *p) { gs_cubetexture_destroy(as<gs_texture_t>(p)); }},
	    {"volume texture", "device_voltexture_create",
	     [] { return gs_voltexture_create(8, 8, 8, GS_RGBA, 1, nullptr, 0); },
	     [](void *p) { gs_voltexture_destroy(as<gs_texture_t>(p)); }},
	    {"GDI texture", "device_texture_create_gdi",
	     [] { return gs_texture_create_gdi(16, 16); },
	     [](void *p) { gs_texture_destroy(as<gs_texture_t>(p)); }},
	    {"shared texture", "device_texture_open_shared",
	     [] { return gs_texture_open_shared(42); },
	     [](void *p) { gs_texture_destroy(as<gs_texture_t>(p)); }},
	    {"NT shared texture", "device_texture_open_nt_shared",
	     [] { return gs_texture_open_nt_shared(42); },
	     [](void *p) { gs_texture_destroy(as<gs_texture_t>(p)); }},
	    {"wrapped texture", "device_texture_wrap_obj",
	     [] { return gs_texture_wrap_obj(reinterpret_cast<void *>(1)); },
	     [](void *p) { gs_texture_destroy(as<gs_texture_t>(p)); }},
	    {"stage surface", "device_stagesurface_create",
	     [] { return gs_stagesurface_create(64, 32, GS_RGBA); },
	     [](void *p) { gs_stagesurface_destroy(as<gs_stagesurface_t>(p)); }},
	    {"NV12 stage surface", "device_stagesurface_create_nv12",
	     [] { return gs_stagesurface_create_nv12(64, 32); },
	     [](void *p) { gs_stagesurface_destroy(as<gs_stagesurface_t>(p)); }},
	    {"P010 stage surface", "device_stagesurface_create_p010",
	     [] { return gs_stagesurface_create_p010(64, 32); },
	     [](void *p) { gs_stagesurface_destroy(as<gs_stagesurface_t>(p)); }},
	    {"depth-stencil buffer", "device_zstencil_create",
	     [] { return gs_zstencil_create(64, 32, GS_Z24_S8); },
	     [](void *p) { gs_zstencil_destroy(as<gs_zstencil_t>(p)); }},
	    {"sampler state", "device_samplerstate_create",
	     [] { return gs_samplerstate_create(&sampler); },
	     [](void *p) { gs_samplerstate_destroy(as<gs_samplerstate_t>(p)); }},
	    {"index buffer", "device_indexbuffer_create",
	     [] { return gs_indexbuffer_create(GS_UNSIGNED_SHORT, nullptr, 0, 0); },
	     [](void *p) { gs_indexbuffer_destroy(as<gs_indexbuffer_t>(p)); }},
	    {"vertex shader", "device_vertexshader_create",
	     [] { return gs_vertexshader_create("vs", "a.effect", nullptr); },
	     [](void *p) { gs_shader_destroy(as<gs_shader_t>(p)); }},
	    {"pixel shader", "device_pixelshader_create",
	     [] { return gs_pixelshader_create("ps", "a.effect", nullptr); },
	     [](void *p) { gs_shader_destroy(as<gs_shader_t>(p)); }},
	    {"swap chain", "device_swapchain_create", [] { return gs_swapchain_create(&swap); },
	     [](void *p) { gs_swapchain_destroy(as<gs_swapchain_t>(p)); }},
	    {"timer", "device_timer_create", [] { return gs_timer_create(); },
	     [](void *p) { gs_timer_destroy(as<gs_timer_t>(p)); }},
	    {"timer range", "device_timer_range_create", [] { return gs_timer_range_create(); },
	     [](void *p) { gs_timer_range_destroy(as<gs_timer_range_t>(p)); }},
	    {"duplicator", "device_duplicator_create", [] { return gs_duplicator_create(0); },
	     [](void *p) { gs_duplicator_destroy(as<gs_duplicator_t>(p)); }},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.kind);
		// The count is compared with its value before the case, so objects that already exist do
		// not disturb the check.
		int live = backend.live_objects();
		void *object = c.create();
		// An assertion that ends the test, because the steps after it need an object.
		ASSERT_NE(object, nullptr);
		EXPECT_EQ(backend.live_objects(), live + 1);
		Calls calls = take_calls();
		ASSERT_EQ(calls.size(), 1u);
		// Only the start of the record is compared, as some creators write their arguments after
		// the name.
		EXPECT_EQ(calls[0].rfind(c.creator, 0), 0u) << calls[0];

		c.destroy(object);
		EXPECT_EQ(backend.live_objects(), live);
		// Freeing also takes exactly one back-end call; its name is not checked.
		EXPECT_EQ(take_calls().size(), 1u);

		/* Destroying nothing is quiet. */
		BackendLogCapture log;
		c.destroy(nullptr);
		EXPECT_TRUE(log.lines().empty());
		EXPECT_TRUE(take_calls().empty());
	}

	/* Vertex buffers hold no counted object: their record is what they own. */
	auto *data = static_cast<gs_vertexbuffer_data *>(bmalloc(sizeof(gs_vertexbuffer_data)));
	// Nulls the optional arrays and the texture count, so that the record describes positions
	// only.
	memset(data, 0, sizeof(*data));
	data->num = 3;
	data->points = static_cast<vec3 *>(bmalloc(sizeof(vec3) * 3));
	// Without GS_DUP_BUFFER the buffer takes over the record and its arrays. That is why both come
	// from bmalloc and the test frees neither of them itself.
	gs_vertexbuffer_t *vb = gs_vertexbuffer_create(data, 0);
	ASSERT_NE(vb, nullptr);
	EXPECT_EQ(gs_vertexbuffer_get_data(vb), data);
	gs_vertexbuffer_destroy(vb);
}

TEST_F(Resources, QueriesForwardTheBackEndsAnswers)
{
	// The sizes differ within each object where it has more than one (64 by 32, or 4, 5 and 6), so
	// an answer taken from the wrong dimension would show.
	gs_texture_t *tex = gs_texture_create(64, 32, GS_BGRA, 1, nullptr, 0);
	gs_texture_t *cube = gs_cubetexture_create(16, GS_RGBA16F, 1, nullptr, 0);
	gs_texture_t *vol = gs_voltexture_create(4, 5, 6, GS_R8, 1, nullptr, 0);
	gs_stagesurface_t *stage = gs_stagesurface_create(8, 2, GS_RGBA);
	uint16_t *indices = static_cast<uint16_t *>(bmalloc(6 * sizeof(uint16_t)));
	// The flags are 0, so the buffer keeps this very array, returns it from
	// gs_indexbuffer_get_data and owns it from here on.
	gs_indexbuffer_t *ib = gs_indexbuffer_create(GS_UNSIGNED_SHORT, indices, 6, 0);

	EXPECT_EQ(gs_texture_get_width(tex), 64u);
	EXPECT_EQ(gs_texture_get_height(tex), 32u);
	EXPECT_EQ(gs_texture_get_color_format(tex), GS_BGRA);
	EXPECT_EQ(gs_get_texture_type(tex), GS_TEXTURE_2D);
	EXPECT_EQ(gs_get_texture_type(cube), GS_TEXTURE_CUBE);
	EXPECT_EQ(gs_get_texture_type(vol), GS_TEXTURE_3D);
	EXPECT_FALSE(gs_texture_is_rect(tex));
	EXPECT_EQ(gs_cubetexture_get_size(cube), 16u);
	EXPECT_EQ(gs_cubetexture_get_color_format(cube), GS_RGBA16F);
	EXPECT_EQ(gs_voltexture_get_width(vol), 4u);
	EXPECT_EQ(gs_voltexture_get_height(vol), 5u);
	EXPECT_EQ(gs_voltexture_get_depth(vol), 6u);
	EXPECT_EQ(gs_voltexture_get_color_format(vol), GS_R8);
	EXPECT_EQ(gs_stagesurface_get_width(stage), 8u);
	EXPECT_EQ(gs_stagesurface_get_height(stage), 2u);
	EXPECT_EQ(gs_stagesurface_get_color_format(stage), GS_RGBA);
	EXPECT_EQ(gs_indexbuffer_get_data(ib), indices);
	EXPECT_EQ(gs_indexbuffer_get_num_indices(ib), 6u);
	EXPECT_EQ(gs_indexbuffer_get_type(ib), GS_UNSIGNED_SHORT);

	uint8_t *ptr = nullptr;
	uint32_t linesize = 0;
	EXPECT_TRUE(gs_stagesurface_map(stage, &ptr, &linesize));
	// A row holds 8 pixels of 4 bytes, which makes 32.
	EXPECT_EQ(linesize, 32u);
	gs_stagesurface_unmap(stage);

	// Drops the creations, queries and the mapping, so that the list below begins with
	// gs_load_texture.
	take_calls();
	gs_load_texture(tex, 3);
	// Null is a valid argument for this call and for the shader and swap chain loads below: it is
	// forwarded to the back end and not refused.
	gs_load_samplerstate(nullptr, 3);
	gs_load_default_samplerstate(false, 0);
	gs_load_indexbuffer(ib);
	gs_load_vertexshader(nullptr);
	gs_load_pixelshader(nullptr);
	gs_load_swapchain(nullptr);
	gs_copy_texture(tex, tex);
	gs_copy_texture_region(tex, 0, 0, tex, 0, 0, 1, 1);
	gs_stage_texture(stage, tex);
	gs_set_render_target(tex, nullptr);
	// The answer comes from the back end, so the query has its own entry in the list below.
	EXPECT_EQ(gs_get_render_target(), tex);
	gs_set_cube_render_target(cube, 2, nullptr);
	gs_resize(640, 480);
	EXPECT_EQ(take_calls(), (Calls{
				    "device_load_texture",
				    "device_load_samplerstate",
				    "device_load_default_samplerstate",
				    "device_load_indexbuffer set",
				    "device_load_vertexshader",
				    "device_load_pixelshader",
				    "device_load_swapchain",
				    "device_copy_texture",
				    "device_copy_texture_region",
				    "device_stage_texture",
				    "device_set_render_target",
				    "device_get_render_target",
				    "device_set_cube_render_target",
				    "device_resize 640 480",
				}));
	// The targets are cleared before their textures are destroyed, so the device is not left
	// drawing into freed objects.
	gs_set_render_target(nullptr, nullptr);

	gs_texture_destroy(tex);
	gs_cubetexture_destroy(cube);
	gs_voltexture_destroy(vol);
	gs_stagesurface_destroy(stage);
	gs_indexbuffer_destroy(ib);
}

/* ------------------------------------------------------------------------- */
/* Textures */

struct MipmapCase {
	// What the caller asks for. Flag 4 is GS_RENDER_TARGET, as the cube textures further down
	// show, and flag 1 is the one that is dropped together with the mipmaps.
	uint32_t cx, cy, levels, flags;
	const char *forwarded; /* the back end's record of the call */
	const char *warning;   /* or null */
};

TEST_F(Resources, MipmapRequestsThatCannotBeMetAreDowngraded)
{
	const char *npot = "Cannot use mipmaps with a non-power-of-two texture.  "
			   "Disabling mipmaps for this texture.";
	const char *rt = "Cannot use mipmaps with render targets.  "
			 "Disabling mipmaps for this texture.";
	// A downgrade sets levels to 1 and clears flag 1 but keeps the others: 256x256 with flags 5
	// arrives with flags 4. One unsuitable side is enough, as in 256x100, and 1x1 is treated as
	// unsuitable too. Levels 0 passes through for 256x128. The last case asks for one level
	// without flag 1, so there is nothing to disable and no warning, in spite of its odd size and
	// its render target flag.
	const std::vector<MipmapCase> cases = {
	    {100, 100, 1, 1, "device_texture_create 100x100 format=3 levels=1 data=0 flags=0",
	     npot},
	    {256, 256, 0, 5, "device_texture_create 256x256 format=3 levels=1 data=0 flags=4", rt},
	    {1, 1, 1, 1, "device_texture_create 1x1 format=3 levels=1 data=0 flags=0", npot},
	    {256, 100, 3, 0, "device_texture_create 256x100 format=3 levels=1 data=0 flags=0",
	     npot},
	    {256, 128, 0, 1, "device_texture_create 256x128 format=3 levels=0 data=0 flags=1",
	     nullptr},
	    {100, 100, 1, 4, "device_texture_create 100x100 format=3 levels=1 data=0 flags=4",
	     nullptr},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.forwarded);
		BackendLogCapture log;
		gs_texture_t *tex =
		    gs_texture_create(c.cx, c.cy, GS_RGBA, c.levels, nullptr, c.flags);
		// A null warning stands for an empty list, so requests that pass unchanged must also be
		// silent.
		EXPECT_EQ(log.at(LOG_WARNING), c.warning ? Calls{c.warning} : Calls{});
		EXPECT_EQ(take_calls(), (Calls{c.forwarded}));
		gs_texture_destroy(tex);
		// The destroy was recorded too and would otherwise appear in the next case.
		take_calls();
	}

	/* Cube render targets also lose their level data. */
	uint8_t pixels[16] = {};
	const uint8_t *levels[] = {pixels, pixels};
	// The render target arrives with data=0. The cube of size 48, which is no power of two, drops
	// to one level as well but keeps its data.
	gs_texture_t *cube = gs_cubetexture_create(64, GS_RGBA, 2, levels, GS_RENDER_TARGET);
	gs_texture_t *npot_cube = gs_cubetexture_create(48, GS_RGBA, 2, levels, 0);
	EXPECT_EQ(take_calls(), (Calls{
				    "device_cubetexture_create 64 format=3 levels=1 data=0 flags=4",
				    "device_cubetexture_create 48 format=3 levels=1 data=1 flags=0",
				}));
	gs_cubetexture_destroy(cube);
	gs_cubetexture_destroy(npot_cube);
}

/* Reads the rows of a 2D texture back through the map call. */
std::vector<std::string> texture_rows(gs_texture_t *tex, uint32_t row_bytes)
{
	uint8_t *ptr = nullptr;
	uint32_t linesize = 0;
	std::vector<std::string> rows;
	EXPECT_TRUE(gs_texture_map(tex, &ptr, &linesize));
	// Rows start linesize bytes apart, which may be more than row_bytes: a texture of width 3
	// below has rows of 16 bytes, of which the caller may ask for 12.
	for (uint32_t y = 0; y < gs_texture_get_height(tex); y++)
		rows.emplace_back(reinterpret_cast<char *>(ptr + linesize * y), row_bytes);
	// The rows were copied into strings first, because ptr is valid only while the texture is
	// mapped.
	gs_texture_unmap(tex);
	return rows;
}

TEST_F(Resources, SetImageCopiesRowsWithAndWithoutInversion)
{
	/* Width 4: rows of 16 bytes on both sides, copied in one piece. */
	gs_texture_t *packed = gs_texture_create(4, 2, GS_RGBA, 1, nullptr, GS_DYNAMIC);
	// Each row is filled with a single letter, so a swapped or shifted row is easy to see.
	const std::string top(16, 'a'), bottom(16, 'b');
	std::string image = top + bottom;
	gs_texture_set_image(packed, reinterpret_cast<const uint8_t *>(image.data()), 16, false);
	EXPECT_EQ(texture_rows(packed, 16), (std::vector<std::string>{top, bottom}));
	// With inversion the first source row ends up in the last texture row, so the result reads b,
	// then a.
	gs_texture_set_image(packed, reinterpret_cast<const uint8_t *>(image.data()), 16, true);
	EXPECT_EQ(texture_rows(packed, 16), (std::vector<std::string>{bottom, top}));

	/* Width 3: 12-byte source rows into 16-byte texture rows. */
	gs_texture_t *padded = gs_texture_create(3, 2, GS_RGBA, 1, nullptr, GS_DYNAMIC);
	// A row is 3 pixels of 4 bytes. Copying the 24 bytes in one piece would put the first 4 bytes
	// of the second row into the padding of the first, so the rows have to be copied one by one.
	const std::string r0(12, 'x'), r1(12, 'y');
	image = r0 + r1;
	gs_texture_set_image(padded, reinterpret_cast<const uint8_t *>(image.data()), 12, false);
	EXPECT_EQ(texture_rows(padded, 12), (std::vector<std::string>{r0, r1}));
	gs_texture_set_image(padded, reinterpret_cast<const uint8_t *>(image.data()), 12, true);
	EXPECT_EQ(texture_rows(padded, 12), (std::vector<std::string>{r1, r0}));

	/* A wider source row is cut to the texture's row. */
	image = std::string(20, 'p') + std::string(20, 'q');
	// Only 16 of the 20 bytes in a source row fit, but the source must still advance by 20;
	// otherwise the second texture row would begin with the last 4 letters p.
	gs_texture_set_image(padded, reinterpret_cast<const uint8_t *>(image.data()), 20, false);
	EXPECT_EQ(texture_rows(padded, 16),
		  (std::vector<std::string>{std::string(16, 'p'), std::string(16, 'q')}));

	take_calls();
	BackendLogCapture log;
	// A missing image or texture ends in the front end with one debug line, before anything is
	// mapped.
	gs_texture_set_image(padded, nullptr, 12, false);
	gs_texture_set_image(nullptr, reinterpret_cast<const uint8_t *>(image.data()), 12, false);
	EXPECT_EQ(log.at(LOG_DEBUG), (Calls{"gs_texture_set_image: Null 'data' parameter",
					    "gs_texture_set_image: Null 'tex' parameter"}));
	EXPECT_TRUE(take_calls().empty());

	gs_texture_destroy(packed);
	gs_texture_destroy(padded);
}

// A two-plane format: how to create it, the message for odd sizes, and the formats of the plain
// textures that replace it when the back end has no native support.
struct PlaneCase {
	const char *name;
	// Takes the places for the luma and the chroma texture, then width and height.
	std::function<bool(gs_texture_t **, gs_texture_t **, uint32_t, uint32_t)> create;
	const char *size_error;
	// P010 needs 16 bits per component, so its planes are GS_R16 and GS_RG16 where NV12 uses 8-bit
	// formats.
	gs_color_format luma, chroma;
};

// The table is built at the first call and then kept, so the returned reference stays valid for
// the rest of the run.
const std::vector<PlaneCase> &plane_cases()
{
	static const std::vector<PlaneCase> cases = {
	    {"NV12",
	     [](gs_texture_t **y, gs_texture_t **uv, uint32_t cx, uint32_t cy) {
		     return gs_texture_create_nv12(y, uv, cx, cy, 0);
	     },
	     "NV12 textures must have dimensions divisible by 2.", GS_R8, GS_R8G8},
	    {"P010",
	     [](gs_texture_t **y, gs_texture_t **uv, uint32_t cx, uint32_t cy) {
		     return gs_texture_create_p010(y, uv, cx, cy, 0);
	     },
	     "P010 textures must have dimensions divisible by 2.", GS_R16, GS_RG16},
	};
	return cases;
}

TEST_F(Resources, TwoPlaneTexturesFallBackToPlainTextures)
{
	// A recognisable value that is never dereferenced. If a refused call wrote to its outputs at
	// all, the comparisons below would fail.
	gs_texture_t *const untouched = reinterpret_cast<gs_texture_t *>(0x10);

	for (const auto &c : plane_cases()) {
		SCOPED_TRACE(c.name);
		gs_texture_t *y = untouched, *uv = untouched;

		BackendLogCapture log;
		// The first size is odd in width, the second in height, so each side is checked on its
		// own. Both are refused before the back end is asked.
		EXPECT_FALSE(c.create(&y, &uv, 1921, 1080));
		EXPECT_FALSE(c.create(&y, &uv, 1920, 1079));
		EXPECT_EQ(log.at(LOG_ERROR), (Calls{c.size_error, c.size_error}));
		EXPECT_EQ(y, untouched);
		EXPECT_EQ(uv, untouched);
		EXPECT_TRUE(take_calls().empty());

		/* The native creator declines: two plain textures. */
		ASSERT_TRUE(c.create(&y, &uv, 1920, 1080));
		EXPECT_EQ(gs_texture_get_width(y), 1920u);
		EXPECT_EQ(gs_texture_get_height(y), 1080u);
		EXPECT_EQ(gs_texture_get_color_format(y), c.luma);
		// The chroma plane has half the size in both directions: 1920 / 2 = 960 and 1080 / 2 =
		// 540.
		EXPECT_EQ(gs_texture_get_width(uv), 960u);
		EXPECT_EQ(gs_texture_get_height(uv), 540u);
		EXPECT_EQ(gs_texture_get_color_format(uv), c.chroma);
		gs_texture_destroy(y);
		gs_texture_destroy(uv);

		/* The native creator succeeds: nothing more is made. */
		take_calls();
		// From here the back end makes both planes itself, so one call is expected in place of
		// several.
		backend.set_native_planes(true);
		ASSERT_TRUE(c.create(&y, &uv, 64, 32));
		EXPECT_EQ(take_calls().size(), 1u);
		gs_texture_destroy(y);
		gs_texture_destroy(uv);

		/* Either plane failing leaves none behind. */
		for (int nth : {1, 2}) {
			// Counted before the attempt, so that a first plane left over after the second one
			// failed would show.
			int live = backend.live_objects();
			// With 1 the first plane fails; with 2 the second fails when the first already exists,
			// and that one has to be destroyed again. The outputs end up null here, whereas a
			// refused size leaves them as they were.
			backend.fail_call("device_texture_create", nth);
			EXPECT_FALSE(c.create(&y, &uv, 64, 32));
			EXPECT_EQ(y, nullptr);
			EXPECT_EQ(uv, nullptr);
			EXPECT_EQ(backend.live_objects(), live);
		}
		// Leaves an empty record for the next format, whose first check expects no calls.
		take_calls();
	}
}

/* Stage surfaces of odd size are refused before the back end is asked. */
TEST_F(Resources, TwoPlaneStageSurfacesNeedEvenSizes)
{
	BackendLogCapture log;
	// One surface has an odd width and the other an odd height. The messages are the same as for
	// two-plane textures.
	EXPECT_EQ(gs_stagesurface_create_nv12(3, 2), nullptr);
	EXPECT_EQ(gs_stagesurface_create_p010(2, 3), nullptr);
	EXPECT_EQ(log.at(LOG_ERROR), (Calls{"NV12 textures must have dimensions divisible by 2.",
					    "P010 textures must have dimensions divisible by 2."}));
	EXPECT_TRUE(take_calls().empty());
}

/* ------------------------------------------------------------------------- */
/* Buffers */

TEST_F(Resources, DuplicatedIndexBuffersLeaveTheCallerItsArray)
{
	uint16_t shorts[6] = {0, 1, 2, 2, 1, 3};
	uint32_t longs[3] = {7, 8, 9};

	// GS_DUP_BUFFER makes the buffer work on a copy, which is why arrays on the stack can be
	// passed. Without it the buffer would take them over and free them.
	gs_indexbuffer_t *ib16 = gs_indexbuffer_create(GS_UNSIGNED_SHORT, shorts, 6, GS_DUP_BUFFER);
	gs_indexbuffer_t *ib32 = gs_indexbuffer_create(GS_UNSIGNED_LONG, longs, 3, GS_DUP_BUFFER);

	void *copy16 = gs_indexbuffer_get_data(ib16);
	void *copy32 = gs_indexbuffer_get_data(ib32);
	EXPECT_NE(copy16, static_cast<void *>(shorts));
	// 12 bytes in both comparisons: 6 indices of 2 bytes here, 3 indices of 4 bytes below.
	EXPECT_EQ(memcmp(copy16, shorts, 12), 0);
	EXPECT_NE(copy32, static_cast<void *>(longs));
	EXPECT_EQ(memcmp(copy32, longs, 12), 0);

	gs_indexbuffer_destroy(ib16);
	gs_indexbuffer_destroy(ib32);
	// Read after both buffers are gone: destroying them freed only the copies.
	EXPECT_EQ(shorts[5], 3u);
}

TEST_F(Resources, DuplicatedVertexBuffersCopyEveryArray)
{
	vec3 points[2], normals[2];
	vec3_set(&points[0], 1, 2, 3);
	vec3_set(&points[1], 4, 5, 6);
	vec3_set(&normals[0], 0, 0, 1);
	vec3_set(&normals[1], 0, 1, 0);
	uint32_t colors[2] = {0xFF0000FF, 0xFF00FF00};
	// The units have different widths, so the copy must use each unit's own: 2 vertices of 2
	// floats make 4, and 2 vertices of 3 floats make 6.
	float uv0[4] = {0, 0, 1, 1};
	float uvw1[6] = {1, 2, 3, 4, 5, 6};
	gs_texcoord_array tex[2] = {{2, uv0}, {3, uvw1}};
	// Zero-initialised, so tangents stays null. The copy has to keep it null instead of allocating
	// an array for it.
	gs_vertexbuffer_data data = {};
	data.num = 2;
	data.points = points;
	data.normals = normals;
	data.colors = colors;
	data.num_tex = 2;
	data.tvarray = tex;

	// Both flags are forwarded as given (flags=18). The data and its arrays live on the stack, so
	// the buffer must hold a record of its own.
	gs_vertexbuffer_t *vb = gs_vertexbuffer_create(&data, GS_DUP_BUFFER | GS_DYNAMIC);
	ASSERT_NE(vb, nullptr);
	EXPECT_EQ(take_calls(), (Calls{"device_vertexbuffer_create num=2 points=1 normals=1 "
				       "tangents=0 colors=1 tex=2 width=2 flags=18"}));

	gs_vertexbuffer_data *copy = gs_vertexbuffer_get_data(vb);
	ASSERT_NE(copy, &data);
	EXPECT_NE(copy->points, points);
	EXPECT_EQ(memcmp(copy->points, points, sizeof(points)), 0);
	EXPECT_EQ(memcmp(copy->normals, normals, sizeof(normals)), 0);
	EXPECT_EQ(copy->tangents, nullptr);
	EXPECT_EQ(memcmp(copy->colors, colors, sizeof(colors)), 0);
	// Ends the test on a wrong count, because the lines below index tvarray[1].
	ASSERT_EQ(copy->num_tex, 2u);
	EXPECT_EQ(copy->tvarray[1].width, 3u);
	EXPECT_EQ(memcmp(copy->tvarray[0].array, uv0, sizeof(uv0)), 0);
	EXPECT_EQ(memcmp(copy->tvarray[1].array, uvw1, sizeof(uvw1)), 0);
	gs_vertexbuffer_destroy(vb);
}

TEST_F(Resources, SwapChainsGetAtLeastOneBackBuffer)
{
	// num_backbuffers starts at 0, which is raised to 1 on the way to the back end; 3 passes
	// unchanged.
	gs_swapchain_info info = {};
	info.cx = 640;
	info.cy = 480;
	gs_swapchain_t *zero = gs_swapchain_create(&info);
	info.num_backbuffers = 3;
	gs_swapchain_t *three = gs_swapchain_create(&info);
	EXPECT_EQ(take_calls(), (Calls{"device_swapchain_create backbuffers=1",
				       "device_swapchain_create backbuffers=3"}));
	gs_swapchain_destroy(zero);
	gs_swapchain_destroy(three);
}

/* ------------------------------------------------------------------------- */
/* Shaders */

TEST_F(Resources, ShadersFromFilesUseTheFileAsTheirName)
{
	// The process id in the name keeps test runs at the same time from using one file.
	std::string path = std::string(VEK_TEST_BINARY_DIR) + "/graphics-front-shader-" +
			   std::to_string(getpid()) + ".txt";
	FILE *f = fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	fputs("float4 main() : TARGET { return 1; }", f);
	fclose(f);

	gs_shader_t *vs = gs_vertexshader_create_from_file(path.c_str(), nullptr);
	gs_shader_t *ps = gs_pixelshader_create_from_file(path.c_str(), nullptr);
	// Both shaders have read the text by now. Removing the file before the checks leaves nothing
	// behind when one fails, and the missing path is used again for the error case below.
	unlink(path.c_str());
	EXPECT_NE(vs, nullptr);
	EXPECT_NE(ps, nullptr);
	// The path arrives where the other creators pass a file name, and the text arrives exactly as
	// it was written.
	const std::string tail = " file=" + path + " text=float4 main() : TARGET { return 1; }";
	EXPECT_EQ(take_calls(),
		  (Calls{"device_vertexshader_create" + tail, "device_pixelshader_create" + tail}));
	gs_shader_destroy(vs);
	gs_shader_destroy(ps);
	take_calls();

	BackendLogCapture log;
	// The file no longer exists, so the load fails: null is returned, an error names the path, and
	// no shader is requested from the back end.
	EXPECT_EQ(gs_vertexshader_create_from_file(path.c_str(), nullptr), nullptr);
	EXPECT_EQ(gs_pixelshader_create_from_file(path.c_str(), nullptr), nullptr);
	EXPECT_EQ(log.at(LOG_ERROR), (Calls{"Could not load vertex shader file '" + path + "'",
					    "Could not load pixel shader file '" + path + "'"}));
	EXPECT_TRUE(take_calls().empty());
}

TEST_F(Resources, ShaderParametersAreForwarded)
{
	// The shader offers no parameters, as the lookups below show, so the setters get a made-up
	// handle. It may be forwarded but not dereferenced.
	auto *param = reinterpret_cast<gs_shader_param_t *>(0x40);
	gs_shader_t *shader = gs_pixelshader_create("ps", nullptr, nullptr);
	matrix3 m3 = {};
	matrix4 m4 = {};
	vec2 v2 = {};
	vec3 v3 = {};
	vec4 v4 = {};
	gs_shader_param_info info = {};
	take_calls();

	EXPECT_EQ(gs_shader_get_num_params(shader), 0);
	EXPECT_EQ(gs_shader_get_param_by_idx(shader, 0), nullptr);
	EXPECT_EQ(gs_shader_get_param_by_name(shader, "image"), nullptr);
	EXPECT_EQ(gs_shader_get_viewproj_matrix(shader), nullptr);
	EXPECT_EQ(gs_shader_get_world_matrix(shader), nullptr);
	gs_shader_get_param_info(param, &info);
	gs_shader_set_bool(param, true);
	gs_shader_set_float(param, 1.0f);
	gs_shader_set_int(param, 1);
	gs_shader_set_matrix3(param, &m3);
	gs_shader_set_matrix4(param, &m4);
	gs_shader_set_vec2(param, &v2);
	gs_shader_set_vec3(param, &v3);
	gs_shader_set_vec4(param, &v4);
	// Null is a legitimate value for a texture, as it is for the sampler below; only a null
	// parameter handle is refused.
	gs_shader_set_texture(param, nullptr);
	gs_shader_set_val(param, &v4, sizeof(v4));
	gs_shader_set_default(param);
	gs_shader_set_next_sampler(param, nullptr);
	EXPECT_EQ(gs_get_vertex_shader(), nullptr);
	EXPECT_EQ(gs_get_pixel_shader(), nullptr);

	// The records are compared in order, so a call added above needs its name at the same position
	// here.
	EXPECT_EQ(take_calls(), (Calls{
				    "gs_shader_get_num_params",    "gs_shader_get_param_by_idx",
				    "gs_shader_get_param_by_name", "gs_shader_get_viewproj_matrix",
				    "gs_shader_get_world_matrix",  "gs_shader_get_param_info",
				    "gs_shader_set_bool",          "gs_shader_set_float",
				    "gs_shader_set_int",           "gs_shader_set_matrix3",
				    "gs_shader_set_matrix4",       "gs_shader_set_vec2",
				    "gs_shader_set_vec3",          "gs_shader_set_vec4",
				    "gs_shader_set_texture",       "gs_shader_set_val",
				    "gs_shader_set_default",       "gs_shader_set_next_sampler",
				    "device_get_vertex_shader",    "device_get_pixel_shader",
				}));
	gs_shader_destroy(shader);
}

/* ------------------------------------------------------------------------- */
/* Null arguments */

struct NullCase {
	// The full debug line that is expected. It also names the case in a failure message.
	const char *line;
	std::function<void()> call;
};

TEST_F(Resources, NullArgumentsAreRefusedByName)
{
	// Made-up addresses for the arguments that are not null in a case. They must never be read:
	// each call has to return as soon as it finds its null argument.
	auto *tex = reinterpret_cast<gs_texture_t *>(0x10);
	auto *stage = reinterpret_cast<gs_stagesurface_t *>(0x10);
	auto *shader = reinterpret_cast<gs_shader_t *>(0x10);
	auto *param = reinterpret_cast<gs_shader_param_t *>(0x10);
	auto *vb = reinterpret_cast<gs_vertexbuffer_t *>(0x10);
	auto *ib = reinterpret_cast<gs_indexbuffer_t *>(0x10);
	auto *timer = reinterpret_cast<gs_timer_t *>(0x10);
	auto *range = reinterpret_cast<gs_timer_range_t *>(0x10);
	// Static, so that lambdas without a capture can take their addresses. Cases that need one of
	// the handles above copy it with [=].
	static uint8_t *ptr;
	static uint32_t linesize;
	static uint64_t ticks;
	static bool disjoint;

	// When several arguments are null, the one checked first is reported:
	// gs_vertexbuffer_flush_direct(nullptr, nullptr) names vertbuffer, and a second case with vb
	// filled in reaches data. The builder calls at the end refuse null although no primitive has
	// been started.
	const std::vector<NullCase> cases = {
	    {"gs_texture_get_width: Null 'tex' parameter", [] { gs_texture_get_width(nullptr); }},
	    {"gs_texture_get_height: Null 'tex' parameter", [] { gs_texture_get_height(nullptr); }},
	    {"gs_texture_get_color_format: Null 'tex' parameter",
	     [] { gs_texture_get_color_format(nullptr); }},
	    {"gs_texture_get_obj: Null 'tex' parameter", [] { gs_texture_get_obj(nullptr); }},
	    {"gs_texture_is_rect: Null 'tex' parameter", [] { gs_texture_is_rect(nullptr); }},
	    {"gs_get_texture_type: Null 'texture' parameter", [] { gs_get_texture_type(nullptr); }},
	    {"gs_texture_map: Null 'tex' parameter",
	     [] { gs_texture_map(nullptr, &ptr, &linesize); }},
	    {"gs_texture_map: Null 'ptr' parameter",
	     [=] { gs_texture_map(tex, nullptr, &linesize); }},
	    {"gs_texture_map: Null 'linesize' parameter",
	     [=] { gs_texture_map(tex, &ptr, nullptr); }},
	    {"gs_texture_unmap: Null 'tex' parameter", [] { gs_texture_unmap(nullptr); }},
	    {"gs_copy_texture: Null 'dst' parameter", [=] { gs_copy_texture(nullptr, tex); }},
	    {"gs_copy_texture: Null 'src' parameter", [=] { gs_copy_texture(tex, nullptr); }},
	    {"gs_copy_texture_region: Null 'dst' parameter",
	     [=] { gs_copy_texture_region(nullptr, 0, 0, tex, 0, 0, 1, 1); }},
	    {"gs_texture_get_dc: Null 'gdi_tex' parameter", [] { gs_texture_get_dc(nullptr); }},
	    {"gs_texture_release_dc: Null 'gdi_tex' parameter",
	     [] { gs_texture_release_dc(nullptr); }},
	    {"gs_cubetexture_get_size: Null 'cubetex' parameter",
	     [] { gs_cubetexture_get_size(nullptr); }},
	    {"gs_cubetexture_get_color_format: Null 'cubetex' parameter",
	     [] { gs_cubetexture_get_color_format(nullptr); }},
	    {"gs_voltexture_get_width: Null 'voltex' parameter",
	     [] { gs_voltexture_get_width(nullptr); }},
	    {"gs_voltexture_get_height: Null 'voltex' parameter",
	     [] { gs_voltexture_get_height(nullptr); }},
	    {"gs_voltexture_get_depth: Null 'voltex' parameter",
	     [] { gs_voltexture_get_depth(nullptr); }},
	    {"gs_voltexture_get_color_format: Null 'voltex' parameter",
	     [] { gs_voltexture_get_color_format(nullptr); }},
	    {"gs_stagesurface_get_width: Null 'stagesurf' parameter",
	     [] { gs_stagesurface_get_width(nullptr); }},
	    {"gs_stagesurface_get_height: Null 'stagesurf' parameter",
	     [] { gs_stagesurface_get_height(nullptr); }},
	    {"gs_stagesurface_get_color_format: Null 'stagesurf' parameter",
	     [] { gs_stagesurface_get_color_format(nullptr); }},
	    {"gs_stagesurface_map: Null 'stagesurf' parameter",
	     [] { gs_stagesurface_map(nullptr, &ptr, &linesize); }},
	    {"gs_stagesurface_map: Null 'data' parameter",
	     [=] { gs_stagesurface_map(stage, nullptr, &linesize); }},
	    {"gs_stagesurface_map: Null 'linesize' parameter",
	     [=] { gs_stagesurface_map(stage, &ptr, nullptr); }},
	    {"gs_stagesurface_unmap: Null 'stagesurf' parameter",
	     [] { gs_stagesurface_unmap(nullptr); }},
	    {"gs_samplerstate_create: Null 'info' parameter",
	     [] { gs_samplerstate_create(nullptr); }},
	    {"gs_vertexbuffer_flush: Null 'vertbuffer' parameter",
	     [] { gs_vertexbuffer_flush(nullptr); }},
	    {"gs_vertexbuffer_flush_direct: Null 'vertbuffer' parameter",
	     [] { gs_vertexbuffer_flush_direct(nullptr, nullptr); }},
	    {"gs_vertexbuffer_flush_direct: Null 'data' parameter",
	     [=] { gs_vertexbuffer_flush_direct(vb, nullptr); }},
	    {"gs_vertexbuffer_get_data: Null 'vertbuffer' parameter",
	     [] { gs_vertexbuffer_get_data(nullptr); }},
	    {"gs_indexbuffer_flush: Null 'indexbuffer' parameter",
	     [] { gs_indexbuffer_flush(nullptr); }},
	    {"gs_indexbuffer_flush_direct: Null 'indexbuffer' parameter",
	     [] { gs_indexbuffer_flush_direct(nullptr, nullptr); }},
	    {"gs_indexbuffer_flush_direct: Null 'data' parameter",
	     [=] { gs_indexbuffer_flush_direct(ib, nullptr); }},
	    {"gs_indexbuffer_get_data: Null 'indexbuffer' parameter",
	     [] { gs_indexbuffer_get_data(nullptr); }},
	    {"gs_indexbuffer_get_num_indices: Null 'indexbuffer' parameter",
	     [] { gs_indexbuffer_get_num_indices(nullptr); }},
	    {"gs_indexbuffer_get_type: Null 'indexbuffer' parameter",
	     [] { gs_indexbuffer_get_type(nullptr); }},
	    {"gs_vertexshader_create: Null 'shader' parameter",
	     [] { gs_vertexshader_create(nullptr, "f", nullptr); }},
	    {"gs_pixelshader_create: Null 'shader' parameter",
	     [] { gs_pixelshader_create(nullptr, "f", nullptr); }},
	    {"gs_vertexshader_create_from_file: Null 'file' parameter",
	     [] { gs_vertexshader_create_from_file(nullptr, nullptr); }},
	    {"gs_pixelshader_create_from_file: Null 'file' parameter",
	     [] { gs_pixelshader_create_from_file(nullptr, nullptr); }},
	    {"gs_shader_get_num_params: Null 'shader' parameter",
	     [] { gs_shader_get_num_params(nullptr); }},
	    {"gs_shader_get_param_by_idx: Null 'shader' parameter",
	     [] { gs_shader_get_param_by_idx(nullptr, 0); }},
	    {"gs_shader_get_param_by_name: Null 'shader' parameter",
	     [] { gs_shader_get_param_by_name(nullptr, "x"); }},
	    {"gs_shader_get_param_by_name: Null 'name' parameter",
	     [=] { gs_shader_get_param_by_name(shader, nullptr); }},
	    {"gs_shader_get_viewproj_matrix: Null 'shader' parameter",
	     [] { gs_shader_get_viewproj_matrix(nullptr); }},
	    {"gs_shader_get_world_matrix: Null 'shader' parameter",
	     [] { gs_shader_get_world_matrix(nullptr); }},
	    {"gs_shader_get_param_info: Null 'param' parameter",
	     [] { gs_shader_get_param_info(nullptr, nullptr); }},
	    {"gs_shader_get_param_info: Null 'info' parameter",
	     [=] { gs_shader_get_param_info(param, nullptr); }},
	    {"gs_shader_set_bool: Null 'param' parameter", [] { gs_shader_set_bool(nullptr, 1); }},
	    {"gs_shader_set_float: Null 'param' parameter",
	     [] { gs_shader_set_float(nullptr, 1); }},
	    {"gs_shader_set_int: Null 'param' parameter", [] { gs_shader_set_int(nullptr, 1); }},
	    {"gs_shader_set_texture: Null 'param' parameter",
	     [] { gs_shader_set_texture(nullptr, nullptr); }},
	    {"gs_shader_set_next_sampler: Null 'param' parameter",
	     [] { gs_shader_set_next_sampler(nullptr, nullptr); }},
	    {"gs_shader_set_default: Null 'param' parameter",
	     [] { gs_shader_set_default(nullptr); }},
	    {"gs_shader_set_matrix3: Null 'param' parameter",
	     [] { gs_shader_set_matrix3(nullptr, nullptr); }},
	    {"gs_shader_set_matrix3: Null 'val' parameter",
	     [=] { gs_shader_set_matrix3(param, nullptr); }},
	    {"gs_shader_set_matrix4: Null 'val' parameter",
	     [=] { gs_shader_set_matrix4(param, nullptr); }},
	    {"gs_shader_set_vec2: Null 'val' parameter",
	     [=] { gs_shader_set_vec2(param, nullptr); }},
	    {"gs_shader_set_vec3: Null 'val' parameter",
	     [=] { gs_shader_set_vec3(param, nullptr); }},
	    {"gs_shader_set_vec4: Null 'val' parameter",
	     [=] { gs_shader_set_vec4(param, nullptr); }},
	    {"gs_shader_set_val: Null 'param' parameter",
	     [] { gs_shader_set_val(nullptr, nullptr, 4); }},
	    {"gs_shader_set_val: Null 'val' parameter",
	     [=] { gs_shader_set_val(param, nullptr, 4); }},
	    {"gs_timer_get_data: Null 'timer' parameter",
	     [] { gs_timer_get_data(nullptr, &ticks); }},
	    {"gs_timer_get_data: Null 'ticks' parameter",
	     [=] { gs_timer_get_data(timer, nullptr); }},
	    {"gs_timer_range_get_data: Null 'range' parameter",
	     [] { gs_timer_range_get_data(nullptr, &disjoint, &ticks); }},
	    {"gs_timer_range_get_data: Null 'disjoint' parameter",
	     [=] { gs_timer_range_get_data(range, nullptr, &ticks); }},
	    {"gs_timer_range_get_data: Null 'frequency' parameter",
	     [=] { gs_timer_range_get_data(range, &disjoint, nullptr); }},
	    {"gs_duplicator_update_frame: Null 'duplicator' parameter",
	     [] { gs_duplicator_update_frame(nullptr); }},
	    {"gs_duplicator_get_texture: Null 'duplicator' parameter",
	     [] { gs_duplicator_get_texture(nullptr); }},
	    {"gs_get_duplicator_monitor_info: Null 'monitor_info' parameter",
	     [] { gs_get_duplicator_monitor_info(0, nullptr); }},
	    {"gs_swapchain_create: Null 'data' parameter", [] { gs_swapchain_create(nullptr); }},
	    {"gs_texture_create_nv12: Null 'tex_y' parameter",
	     [] { gs_texture_create_nv12(nullptr, nullptr, 2, 2, 0); }},
	    {"gs_matrix_set: Null 'matrix' parameter", [] { gs_matrix_set(nullptr); }},
	    {"gs_matrix_get: Null 'dst' parameter", [] { gs_matrix_get(nullptr); }},
	    {"gs_matrix_mul: Null 'matrix' parameter", [] { gs_matrix_mul(nullptr); }},
	    {"gs_matrix_rotquat: Null 'rot' parameter", [] { gs_matrix_rotquat(nullptr); }},
	    {"gs_matrix_rotaa: Null 'rot' parameter", [] { gs_matrix_rotaa(nullptr); }},
	    {"gs_matrix_translate: Null 'pos' parameter", [] { gs_matrix_translate(nullptr); }},
	    {"gs_matrix_scale: Null 'scale' parameter", [] { gs_matrix_scale(nullptr); }},
	    {"gs_vertex2v: Null 'v' parameter", [] { gs_vertex2v(nullptr); }},
	    {"gs_vertex3v: Null 'v' parameter", [] { gs_vertex3v(nullptr); }},
	    {"gs_normal3v: Null 'v' parameter", [] { gs_normal3v(nullptr); }},
	    {"gs_texcoord2v: Null 'v' parameter", [] { gs_texcoord2v(nullptr, 0); }},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		// A new capture for each case, so that exactly one debug line has to come from its call.
		BackendLogCapture log;
		c.call();
		EXPECT_EQ(log.at(LOG_DEBUG), (Calls{c.line}));
		// The refusal happens in the front end, before the back end sees anything.
		EXPECT_TRUE(take_calls().empty());
	}
}

/* ------------------------------------------------------------------------- */
/* Optional entry points */

class ResourcesWithoutOptionals : public FrontTest
{
      protected:
	// Starts the fixture with a different back end, one that has the required entry points but
	// lacks the optional ones.
	ResourcesWithoutOptionals() : FrontTest("vek-test-backend-required") {}
};

TEST_F(ResourcesWithoutOptionals, AbsentEntryPointsGiveNeutralValues)
{
	// Creating a plain texture works on this back end too, which gives the calls below a real
	// object.
	gs_texture_t *tex = gs_texture_create(2, 2, GS_RGBA, 1, nullptr, 0);
	// No duplicator can be made here, as the null from gs_duplicator_create shows, so the calls
	// that take one get a made-up pointer that must stay unread.
	auto *dup = reinterpret_cast<gs_duplicator_t *>(0x10);
	gs_monitor_info info = {};
	take_calls();

	EXPECT_EQ(gs_texture_get_shared_handle(tex), GS_INVALID_HANDLE);
	// The sync calls report -1 here, against the 0 they return for success when the entry point
	// exists.
	EXPECT_EQ(gs_texture_acquire_sync(tex, 1, 0), -1);
	EXPECT_EQ(gs_texture_release_sync(tex, 1), -1);
	EXPECT_FALSE(gs_texture_is_rect(tex));
	EXPECT_EQ(gs_texture_create_gdi(4, 4), nullptr);
	EXPECT_EQ(gs_texture_get_dc(tex), nullptr);
	// Returns nothing, so the check is that it comes back and leaves the call list empty.
	gs_texture_release_dc(tex);
	EXPECT_EQ(gs_texture_open_shared(1), nullptr);
	EXPECT_EQ(gs_texture_open_nt_shared(1), nullptr);
	EXPECT_EQ(gs_texture_wrap_obj(tex), nullptr);
	EXPECT_EQ(gs_duplicator_create(0), nullptr);
	EXPECT_FALSE(gs_duplicator_update_frame(dup));
	EXPECT_EQ(gs_duplicator_get_texture(dup), nullptr);
	gs_duplicator_destroy(dup);
	EXPECT_FALSE(gs_get_duplicator_monitor_info(0, &info));
	EXPECT_EQ(gs_duplicator_get_monitor_index(nullptr), 0);
	// The sizes are even, so null comes from the absent entry point and not from the size check.
	EXPECT_EQ(gs_stagesurface_create_nv12(2, 2), nullptr);
	EXPECT_EQ(gs_stagesurface_create_p010(2, 2), nullptr);
	EXPECT_TRUE(take_calls().empty());

	gs_texture_destroy(tex);
}

TEST_F(Resources, PresentOptionalEntryPointsAreCalled)
{
	gs_texture_t *tex = gs_texture_create(2, 2, GS_RGBA, 1, nullptr, 0);
	take_calls();

	/* A texture is made released with key 0. */
	const std::string handle = std::to_string(gs_texture_get_shared_handle(tex));
	// Kept as text because the back end writes the handle into its sync records, which are
	// compared below.
	EXPECT_NE(handle, "0");
	// Key 0 matches the key the texture was released with, so the acquire succeeds. The release
	// then hands it on under key 1.
	EXPECT_EQ(gs_texture_acquire_sync(tex, 0, 0), 0);
	EXPECT_EQ(gs_texture_release_sync(tex, 1), 0);
	// The result is 0 with or without this entry point, so only the record proves that the back
	// end was asked. The same holds for the false from gs_get_duplicator_monitor_info. The null
	// duplicator is forwarded and not refused.
	EXPECT_EQ(gs_duplicator_get_monitor_index(nullptr), 0);
	gs_monitor_info info = {};
	EXPECT_FALSE(gs_get_duplicator_monitor_info(0, &info));
	EXPECT_EQ(take_calls(), (Calls{
				    "device_texture_get_shared_handle",
				    "device_texture_acquire_sync " + handle + " 0",
				    "device_texture_release_sync " + handle + " 1",
				    "device_duplicator_get_monitor_index",
				    "device_get_duplicator_monitor_info",
				}));
	gs_texture_destroy(tex);
}

} // namespace
