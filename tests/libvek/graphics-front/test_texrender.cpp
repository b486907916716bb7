/*
 * Checks texture render targets: a begin makes or reuses a texture and binds it, and the matching
 * end puts back the drawing state that was there before. Some tests compare DrawState snapshots
 * taken around a begin and end, others list or count the back end's logged calls. A target that
 * has been rendered needs a reset before it can begin again. live_objects() shows whether textures
 * and depth buffers are released, and fail_call() makes their creation fail.
 */
#include "front-fixture.h"

#include <cstring>

namespace
{

/* Everything a texture render target changes while it renders. */
struct DrawState {
	// Compared by address: the same object must be bound again, not one that merely looks alike.
	gs_texture_t *target;
	gs_zstencil_t *zstencil;
	gs_color_space space;
	gs_rect viewport;
	std::string projection;
	matrix4 world;
	// The depths reveal a push without its pop, or the reverse, even where the values on top
	// happen to be equal.
	size_t viewport_depth;
	size_t matrix_depth;

	bool operator==(const DrawState &o) const
	{
		return target == o.target && zstencil == o.zstencil && space == o.space &&
		       memcmp(&viewport, &o.viewport, sizeof(viewport)) == 0 &&
		       projection == o.projection && memcmp(&world, &o.world, sizeof(world)) == 0 &&
		       viewport_depth == o.viewport_depth && matrix_depth == o.matrix_depth;
	}
};

class TexRender : public FrontTest
{
      protected:
	// The getters used here are themselves logged by the back end, so a test that checks calls
	// must drain the log after taking a snapshot.
	DrawState state()
	{
		DrawState s;
		s.target = gs_get_render_target();
		s.zstencil = gs_get_zstencil_target();
		s.space = gs_get_color_space();
		gs_get_viewport(&s.viewport);
		s.projection = backend.projection(g->device);
		gs_matrix_get(&s.world);
		s.viewport_depth = g->viewport_stack.num;
		s.matrix_depth = g->matrix_stack.num;
		return s;
	}

	// Counts calls that start with prefix; rfind with position 0 can match only at the beginning.
	// A longer prefix also pins arguments, as in "device_texture_create 1920x1080".
	size_t count_calls(const Calls &calls, const std::string &prefix)
	{
		size_t n = 0;
		for (const auto &call : calls)
			n += call.rfind(prefix, 0) == 0;
		return n;
	}
};

TEST_F(TexRender, EndRestoresEveryPieceOfStateBeginChanged)
{
	/* A caller drawing into a target of its own, with its own settings. */
	gs_texture_t *outer = gs_texture_create(640, 360, GS_RGBA16F, 1, nullptr, GS_RENDER_TARGET);
	gs_zstencil_t *outer_zs = gs_zstencil_create(640, 360, GS_Z24_S8);
	gs_set_render_target_with_color_space(outer, outer_zs, GS_CS_709_EXTENDED);
	gs_set_viewport(10, 20, 300, 200);
	gs_ortho(0, 640, 0, 360, -100, 100);
	gs_matrix_translate3f(5, 6, 7);
	// Taken with nothing left at its default, so an end that merely reset the state to defaults
	// would fail the comparison.
	DrawState before = state();

	gs_texrender_t *tr = gs_texrender_create(GS_RGBA, GS_Z32F);
	ASSERT_TRUE(gs_texrender_begin_with_color_space(tr, 1280, 720, GS_CS_SRGB_16F));

	gs_texture_t *tex = gs_texrender_get_texture(tr);
	ASSERT_NE(tex, nullptr);
	EXPECT_EQ(gs_texture_get_width(tex), 1280u);
	EXPECT_EQ(gs_texture_get_color_format(tex), GS_RGBA);
	EXPECT_EQ(gs_texrender_get_format(tr), GS_RGBA);

	DrawState during = state();
	EXPECT_EQ(during.target, tex);
	EXPECT_NE(during.zstencil, nullptr);
	// The target asked for a depth format, so it must bind a buffer of its own and not keep the
	// caller's.
	EXPECT_NE(during.zstencil, outer_zs);
	EXPECT_EQ(during.space, GS_CS_SRGB_16F);
	EXPECT_EQ(during.viewport.x, 0);
	EXPECT_EQ(during.viewport.cx, 1280);
	EXPECT_EQ(during.viewport.cy, 720);
	matrix4 identity;
	matrix4_identity(&identity);
	EXPECT_EQ(memcmp(&during.world, &identity, sizeof(identity)), 0);
	/* The projection is left to the caller. */
	EXPECT_EQ(during.projection, before.projection);

	/* What a caller does inside. */
	gs_ortho(0, 1280, 0, 720, -1, 1);
	// Projection, matrix and viewport are all changed before the end, which has to undo the
	// caller's changes as well as its own.
	gs_matrix_scale3f(2, 2, 2);
	gs_set_viewport(1, 1, 2, 2);
	gs_texrender_end(tr);

	EXPECT_TRUE(state() == before);

	gs_texrender_destroy(tr);
	// The end has bound outer again, so it is unbound before being destroyed.
	gs_set_render_target(nullptr, nullptr);
	gs_texture_destroy(outer);
	gs_zstencil_destroy(outer_zs);
}

TEST_F(TexRender, BeginAndEndCallTheBackEndInOrder)
{
	gs_texrender_t *tr = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
	ASSERT_TRUE(gs_texrender_begin(tr, 64, 32));
	gs_texrender_end(tr);

	// The list opens with the texture, so creating the target made no back end call and the
	// texture waited for the first begin. The old state is read before the new target is bound.
	// The end then restores target, projection and viewport, the reverse of the order in which
	// they were saved.
	EXPECT_EQ(take_calls(), (Calls{
				    "device_texture_create 64x32 format=5 levels=1 data=0 flags=4",
				    "device_get_viewport",
				    "device_projection_push",
				    "device_get_render_target",
				    "device_get_zstencil_target",
				    "device_get_color_space",
				    "device_set_render_target_with_color_space tex=1 zs=0 space=0",
				    "device_set_viewport 0 0 64 32",
				    "device_set_render_target_with_color_space tex=0 zs=0 space=3",
				    "device_projection_pop",
				    "device_set_viewport 0 0 1920 1080",
				}));
	gs_texrender_destroy(tr);
}

TEST_F(TexRender, TextureIsKeptWhileTheSizeStaysTheSame)
{
	gs_texrender_t *tr = gs_texrender_create(GS_RGBA, GS_Z24_S8);
	// Counted before the first begin, so the texture and the depth buffer show up as live + 2.
	int live = backend.live_objects();

	ASSERT_TRUE(gs_texrender_begin(tr, 1280, 720));
	gs_texrender_end(tr);
	gs_texture_t *first = gs_texrender_get_texture(tr);
	EXPECT_EQ(backend.live_objects(), live + 2);

	// The reset permits another begin but keeps the texture, which is why the same pointer comes
	// back.
	gs_texrender_reset(tr);
	take_calls();
	ASSERT_TRUE(gs_texrender_begin(tr, 1280, 720));
	gs_texrender_end(tr);
	EXPECT_EQ(gs_texrender_get_texture(tr), first);
	Calls calls = take_calls();
	EXPECT_EQ(count_calls(calls, "device_texture_create"), 0u);
	EXPECT_EQ(count_calls(calls, "device_zstencil_create"), 0u);

	// A new size replaces both objects. One of each is destroyed and one of each made, so the live
	// count stays at live + 2.
	gs_texrender_reset(tr);
	ASSERT_TRUE(gs_texrender_begin(tr, 1920, 1080));
	gs_texrender_end(tr);
	calls = take_calls();
	EXPECT_EQ(count_calls(calls, "gs_texture_destroy"), 1u);
	EXPECT_EQ(count_calls(calls, "gs_zstencil_destroy"), 1u);
	EXPECT_EQ(count_calls(calls, "device_texture_create 1920x1080"), 1u);
	EXPECT_EQ(count_calls(calls, "device_zstencil_create 1920x1080 format=2"), 1u);
	EXPECT_EQ(gs_texture_get_width(gs_texrender_get_texture(tr)), 1920u);
	EXPECT_EQ(backend.live_objects(), live + 2);

	gs_texrender_destroy(tr);
	EXPECT_EQ(backend.live_objects(), live);
}

TEST_F(TexRender, RefusedBeginsTouchNoState)
{
	gs_texrender_t *tr = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	DrawState before = state();
	take_calls();

	// A zero width, a zero height and a null target are refused before any back end call is made.
	EXPECT_FALSE(gs_texrender_begin(tr, 0, 720));
	EXPECT_FALSE(gs_texrender_begin(tr, 1280, 0));
	EXPECT_FALSE(gs_texrender_begin(nullptr, 1280, 720));
	EXPECT_TRUE(take_calls().empty());

	/* Rendered once: refused until reset. */
	ASSERT_TRUE(gs_texrender_begin(tr, 16, 16));
	gs_texrender_end(tr);
	take_calls();
	EXPECT_FALSE(gs_texrender_begin(tr, 16, 16));
	EXPECT_TRUE(take_calls().empty());
	// Comes after the check for an empty log, because taking the snapshot adds calls to it.
	EXPECT_TRUE(state() == before);

	gs_texrender_reset(tr);
	EXPECT_TRUE(gs_texrender_begin(tr, 16, 16));
	gs_texrender_end(tr);
	gs_texrender_destroy(tr);

	/* Null render targets are ignored everywhere. */
	gs_texrender_end(nullptr);
	gs_texrender_reset(nullptr);
	gs_texrender_destroy(nullptr);
	EXPECT_EQ(gs_texrender_get_texture(nullptr), nullptr);
}

TEST_F(TexRender, WithoutAZstencilFormatNoneIsMadeOrBound)
{
	gs_texrender_t *tr = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	ASSERT_TRUE(gs_texrender_begin(tr, 32, 32));
	EXPECT_EQ(gs_get_zstencil_target(), nullptr);
	gs_texrender_end(tr);
	EXPECT_EQ(count_calls(take_calls(), "device_zstencil_create"), 0u);
	gs_texrender_destroy(tr);
}

TEST_F(TexRender, FailedCreationReleasesWhatWasMade)
{
	gs_texrender_t *tr = gs_texrender_create(GS_RGBA, GS_Z16);
	int live = backend.live_objects();
	DrawState before = state();
	take_calls();

	// The texture fails first, so this begin never gets as far as the depth buffer.
	backend.fail_call("device_texture_create", 1);
	EXPECT_FALSE(gs_texrender_begin(tr, 64, 64));
	EXPECT_EQ(gs_texrender_get_texture(tr), nullptr);

	/* The same size is not retried; another size is. */
	backend.fail_call("device_zstencil_create", 1);
	// Since this begin creates nothing, the depth buffer failure set up above is still waiting for
	// the next one. At 128x64 the texture succeeds, the depth buffer fails, and the texture has to
	// be released again.
	EXPECT_FALSE(gs_texrender_begin(tr, 64, 64));
	EXPECT_FALSE(gs_texrender_begin(tr, 128, 64));
	EXPECT_EQ(gs_texrender_get_texture(tr), nullptr);
	EXPECT_EQ(backend.live_objects(), live);

	// The four calls are the failed texture at 64x64, then at 128x64 the texture, the failed depth
	// buffer and the destruction of that texture.
	Calls calls = take_calls();
	EXPECT_EQ(count_calls(calls, "device_texture_create"), 2u);
	EXPECT_EQ(count_calls(calls, "gs_texture_destroy"), 1u);
	EXPECT_EQ(calls.size(), 4u) << "nothing pushed or bound";
	EXPECT_TRUE(state() == before);

	// Uses yet another size, since one whose creation failed is not tried again. Both failures
	// have been spent, so this begin succeeds.
	EXPECT_TRUE(gs_texrender_begin(tr, 256, 64));
	gs_texrender_end(tr);
	gs_texrender_destroy(tr);
}

TEST_F(TexRender, NestedRenderTargetsRestoreEachOther)
{
	gs_texrender_t *outer = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	gs_texrender_t *inner = gs_texrender_create(GS_RGBA, GS_Z24_S8);
	DrawState before = state();

	ASSERT_TRUE(gs_texrender_begin(outer, 100, 100));
	gs_matrix_translate3f(1, 0, 0);
	// Includes the outer texture as the bound target and the translation by 1, both of which the
	// inner end must bring back.
	DrawState in_outer = state();

	ASSERT_TRUE(gs_texrender_begin_with_color_space(inner, 50, 50, GS_CS_709_SCRGB));
	EXPECT_EQ(gs_get_render_target(), gs_texrender_get_texture(inner));
	gs_texrender_end(inner);
	EXPECT_TRUE(state() == in_outer);

	// The ends must run in the reverse order of the begins, as each restores what its own begin
	// found.
	gs_texrender_end(outer);
	EXPECT_TRUE(state() == before);

	gs_texrender_destroy(inner);
	gs_texrender_destroy(outer);
}

} // namespace
