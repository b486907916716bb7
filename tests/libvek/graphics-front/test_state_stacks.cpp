/*
 * Drives the front end's gs_ calls for world matrix, projection, viewport, scissor, blending and
 * other render state, and checks what they keep and what they send on. Results are read from three
 * places: the context g, the getters, and the fixture's log of back end calls. take_calls() hands
 * over that log and empties it, so a test drains it before the step whose calls it wants to see
 * alone. The world matrix sends nothing to the back end and is therefore judged by where it moves
 * a point.
 */
#include "front-fixture.h"

#include <cmath>
#include <functional>

namespace
{

class StateStacks : public FrontTest
{
      protected:
	// Returned by value, so a saved result keeps its contents when the stack is changed
	// afterwards.
	matrix4 top()
	{
		matrix4 m;
		gs_matrix_get(&m);
		return m;
	}

	/* Where the current world matrix takes a point. */
	vec4 transformed(float x, float y, float z)
	{
		// The w of 1 lets the matrix's translation row act on the point; with 0 a translation
		// would have no effect and the tests could not see it.
		matrix4 m = top();
		vec4 in, out;
		vec4_set(&in, x, y, z, 1.0f);
		vec4_transform(&out, &in, &m);
		return out;
	}

	std::string projection() { return backend.projection(g->device); }
};

// Compares bits, with no tolerance. That suits matrices restored from a stored copy, but not ones
// reached by different arithmetic, where rounding or a negative zero would count as a difference.
bool same_matrix(const matrix4 &a, const matrix4 &b)
{
	return memcmp(&a, &b, sizeof(a)) == 0;
}

/* ------------------------------------------------------------------------- */
/* World matrix */

TEST_F(StateStacks, MatrixPushPopRestoresAndTheBottomStays)
{
	matrix4 identity;
	matrix4_identity(&identity);

	gs_matrix_translate3f(5, 0, 0);
	matrix4 before = top();

	// A push duplicates the top, so the next translation builds on the 5 already there: 5 + 10 =
	// 15.
	gs_matrix_push();
	EXPECT_EQ(g->matrix_top, 1u);
	gs_matrix_translate3f(10, 0, 0);
	EXPECT_FLOAT_EQ(transformed(0, 0, 0).x, 15.0f);
	gs_matrix_pop();
	EXPECT_TRUE(same_matrix(top(), before));

	// Gives the bottom entry a known value, so that the refused pop below can be shown to leave it
	// alone.
	gs_matrix_identity();
	BackendLogCapture log;
	gs_matrix_pop();
	EXPECT_EQ(log.at(LOG_ERROR), (Calls{"Tried to pop last matrix on stack"}));
	// matrix_top is an index while num is a count, so a stack holding just its bottom entry has 0
	// and 1.
	EXPECT_EQ(g->matrix_top, 0u);
	EXPECT_EQ(g->matrix_stack.num, 1u);
	EXPECT_TRUE(same_matrix(top(), identity));

	/* Nothing of this reaches the back end. */
	EXPECT_TRUE(take_calls().empty());
}

TEST_F(StateStacks, NestedMatrixPushesPopInReverseOrder)
{
	std::vector<matrix4> saved;
	for (int i = 1; i <= 3; i++) {
		// Saved before the push, so saved[i] is the matrix at depth i. The translations add up to
		// 1 + 2 + 3 = 6 at the deepest level.
		saved.push_back(top());
		gs_matrix_push();
		gs_matrix_translate3f((float)i, 0, 0);
	}
	EXPECT_FLOAT_EQ(transformed(0, 0, 0).x, 6.0f);

	// The first pop must give back saved[2], whose translation is 1 + 2 = 3, and the last one
	// saved[0], the starting matrix.
	for (int i = 2; i >= 0; i--) {
		gs_matrix_pop();
		EXPECT_TRUE(same_matrix(top(), saved[i])) << i;
	}
	EXPECT_EQ(g->matrix_top, 0u);
}

// One row of the table: apply changes the world matrix starting from identity, after which the
// point in must land on out.
struct MatrixCase {
	const char *name;
	std::function<void()> apply;
	float in[3];
	float out[3];
};

/* The last transform applied by the caller reaches the vertex first. */
TEST_F(StateStacks, MatrixOperationsTable)
{
	const float half_pi = (float)M_PI / 2.0f;
	const std::vector<MatrixCase> cases = {
	    {"translate then scale",
	     [] {
		     // The scale acts on the point first: 1 * 2 + 1 = 3, 1 * 2 + 2 = 4, 1 * 2 + 3 = 5.
		     gs_matrix_translate3f(1, 2, 3);
		     gs_matrix_scale3f(2, 2, 2);
	     },
	     {1, 1, 1},
	     {3, 4, 5}},
	    {"scale then translate",
	     [] {
		     // Here the translation acts first: (1 + 1) * 2 = 4, (1 + 2) * 2 = 6, (1 + 3) * 2 = 8.
		     gs_matrix_scale3f(2, 2, 2);
		     gs_matrix_translate3f(1, 2, 3);
	     },
	     {1, 1, 1},
	     {4, 6, 8}},
	    {"vector forms",
	     [] {
		     vec3 t, s;
		     vec3_set(&t, 1, 2, 3);
		     vec3_set(&s, 2, 2, 2);
		     gs_matrix_translate(&t);
		     gs_matrix_scale(&s);
	     },
	     {1, 1, 1},
	     {3, 4, 5}},
	    {"rotation about z by an axis-angle",
	     [=] { gs_matrix_rotaa4f(0, 0, 1, half_pi); },
	     {1, 0, 0},
	     {0, 1, 0}},
	    {"rotation record",
	     [=] {
		     axisang aa;
		     axisang_set(&aa, 0, 0, 1, half_pi);
		     gs_matrix_rotaa(&aa);
	     },
	     {1, 0, 0},
	     {0, 1, 0}},
	    {"quaternion",
	     [=] {
		     axisang aa;
		     axisang_set(&aa, 0, 0, 1, half_pi);
		     quat q;
		     quat_from_axisang(&q, &aa);
		     gs_matrix_rotquat(&q);
	     },
	     {1, 0, 0},
	     {0, 1, 0}},
	    {"translate then rotate",
	     [=] {
		     // The point turns from (1, 0, 0) to (0, 1, 0) and is then moved by 10 along x. In the
		     // other order it would end at (0, 11, 0).
		     gs_matrix_translate3f(10, 0, 0);
		     gs_matrix_rotaa4f(0, 0, 1, half_pi);
	     },
	     {1, 0, 0},
	     {10, 1, 0}},
	    {"multiply puts the matrix first",
	     [] {
		     gs_matrix_translate3f(10, 0, 0);
		     matrix4 s;
		     matrix4_identity(&s);
		     // Stretches x by 3 before the translation: 1 * 3 + 10 = 13. Applied after it, the
		     // result would be (1 + 10) * 3 = 33.
		     s.x.x = 3;
		     gs_matrix_mul(&s);
	     },
	     {1, 0, 0},
	     {13, 0, 0}},
	    {"set replaces the top",
	     [] {
		     // This translation must vanish: x stays 1, and only the 7 from the matrix set below
		     // shows up in y.
		     gs_matrix_translate3f(10, 0, 0);
		     matrix4 m;
		     matrix4_identity(&m);
		     m.t.y = 7;
		     gs_matrix_set(&m);
	     },
	     {1, 0, 0},
	     {1, 7, 0}},
	    {"transpose moves the translation out of the last row",
	     [] {
		     gs_matrix_translate3f(10, 20, 30);
		     gs_matrix_transpose();
	     },
	     {0, 0, 0},
	     {0, 0, 0}},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The cases share one stack entry, so without this reset each would start from the matrix
		// the previous one left.
		gs_matrix_identity();
		c.apply();
		vec4 out = transformed(c.in[0], c.in[1], c.in[2]);
		// A tolerance is needed because half_pi is rounded, which leaves tiny remainders where the
		// rotations should give 0.
		EXPECT_NEAR(out.x, c.out[0], 1e-4);
		EXPECT_NEAR(out.y, c.out[1], 1e-4);
		EXPECT_NEAR(out.z, c.out[2], 1e-4);
	}

	// The table compares only x, y and z, so it cannot see where the transposed translation went.
	// Reading the matrix shows it in the w column.
	gs_matrix_identity();
	gs_matrix_translate3f(10, 20, 30);
	gs_matrix_transpose();
	matrix4 m = top();
	EXPECT_FLOAT_EQ(m.x.w, 10.0f);
	EXPECT_FLOAT_EQ(m.y.w, 20.0f);
	EXPECT_FLOAT_EQ(m.z.w, 30.0f);
	EXPECT_FLOAT_EQ(m.t.x, 0.0f);
}

/* ------------------------------------------------------------------------- */
/* Projection */

TEST_F(StateStacks, ProjectionsReachTheBackEnd)
{
	// Half the height of the near plane is near * tan(fov / 2), here 1 * tan(45°) = 1, and half
	// the width is that times the aspect ratio. The next call gives 2 * 1 = 2 and 2 * 2 = 4.
	gs_perspective(90, 1, 1, 100);
	EXPECT_EQ(projection(), "frustum -1 1 -1 1 1 100");

	gs_perspective(90, 2, 2, 50);
	EXPECT_EQ(projection(), "frustum -4 4 -2 2 2 50");

	// The extents come from the back end's size, which is why device_get_size precedes
	// device_ortho in the log.
	gs_set_2d_mode();
	EXPECT_EQ(projection(), "ortho 0 1920 0 1080 -1 -1024");

	gs_ortho(0, 100, 0, 50, -100, 100);
	gs_frustum(-1, 1, -1, 1, 1, 10);
	EXPECT_EQ(take_calls(), (Calls{
				    "device_frustum -1 1 -1 1 1 100",
				    "device_frustum -4 4 -2 2 2 50",
				    "device_get_size",
				    "device_ortho 0 1920 0 1080 -1 -1024",
				    "device_ortho 0 100 0 50 -100 100",
				    "device_frustum -1 1 -1 1 1 10",
				}));

	gs_set_3d_mode(60, 1, 100);
	EXPECT_TRUE(take_calls().empty());
}

TEST_F(StateStacks, ProjectionPushPopInOrder)
{
	gs_ortho(0, 1, 0, 1, -1, 1);
	gs_projection_push();
	gs_ortho(0, 2, 0, 2, -1, 1);
	gs_projection_push();
	// Set after the last push and so saved nowhere; the first pop replaces it with the second
	// projection.
	gs_ortho(0, 3, 0, 3, -1, 1);

	gs_projection_pop();
	EXPECT_EQ(projection(), "ortho 0 2 0 2 -1 1");
	gs_projection_pop();
	EXPECT_EQ(projection(), "ortho 0 1 0 1 -1 1");
}

/* ------------------------------------------------------------------------- */
/* Viewport and scissor */

TEST_F(StateStacks, ViewportStackSavesWhatTheBackEndReports)
{
	gs_rect rect;

	gs_viewport_push(); /* the back end's 0 0 1920 1080 */
	gs_set_viewport(10, 20, 300, 400);
	// Stores 10 20 300 400, which the back end is asked for at this moment, as the log's second
	// device_get_viewport shows.
	gs_viewport_push();
	gs_set_viewport(1, 2, 3, 4);
	EXPECT_EQ(g->viewport_stack.num, 2u);

	gs_viewport_pop();
	gs_get_viewport(&rect);
	EXPECT_EQ(rect.x, 10);
	EXPECT_EQ(rect.y, 20);
	EXPECT_EQ(rect.cx, 300);
	EXPECT_EQ(rect.cy, 400);

	gs_viewport_pop();
	gs_get_viewport(&rect);
	EXPECT_EQ(rect.cx, 1920);
	EXPECT_EQ(rect.cy, 1080);

	// Two of the four reads come from the pushes and two from gs_get_viewport. A pop only sets.
	EXPECT_EQ(take_calls(), (Calls{
				    "device_get_viewport",
				    "device_set_viewport 10 20 300 400",
				    "device_get_viewport",
				    "device_set_viewport 1 2 3 4",
				    "device_set_viewport 10 20 300 400",
				    "device_get_viewport",
				    "device_set_viewport 0 0 1920 1080",
				    "device_get_viewport",
				}));

	/* Popping an empty stack is silent and changes nothing. */
	BackendLogCapture log;
	gs_viewport_pop();
	EXPECT_TRUE(log.lines().empty());
	EXPECT_TRUE(take_calls().empty());
}

TEST_F(StateStacks, ViewportSizeQueriesAndReset)
{
	// Any viewport other than the full size will do, so that the reset has something to undo.
	gs_set_viewport(5, 5, 10, 10);
	gs_reset_viewport();

	uint32_t width = 0, height = 0;
	gs_get_size(&width, &height);
	EXPECT_EQ(width, 1920u);
	EXPECT_EQ(height, 1080u);
	EXPECT_EQ(gs_get_width(), 1920u);
	EXPECT_EQ(gs_get_height(), 1080u);

	EXPECT_EQ(take_calls(), (Calls{
				    "device_set_viewport 5 5 10 10",
				    "device_get_size",
				    "device_set_viewport 0 0 1920 1080",
				    "device_get_size",
				    "device_get_width",
				    "device_get_height",
				}));

	BackendLogCapture log;
	gs_get_viewport(nullptr);
	EXPECT_EQ(log.at(LOG_DEBUG), (Calls{"gs_get_viewport: Null 'rect' parameter"}));
}

TEST_F(StateStacks, ScissorRectPassesThroughUnchecked)
{
	// The front end does not filter null: it reaches the back end as a call of its own.
	gs_rect rect = {4, 8, 16, 32};
	gs_set_scissor_rect(&rect);
	gs_set_scissor_rect(nullptr);
	EXPECT_EQ(take_calls(),
		  (Calls{"device_set_scissor_rect 4 8 16 32", "device_set_scissor_rect null"}));
}

/* ------------------------------------------------------------------------- */
/* Blend state */

TEST_F(StateStacks, BlendPopResendsEveryPartOfTheSavedState)
{
	// The push itself sends nothing; the first logged call belongs to the blend function set after
	// it.
	gs_blend_state_push();
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
	gs_blend_op(GS_BLEND_OP_SUBTRACT);
	gs_blend_state_pop();

	// The pop sends the enable flag too, though it was never changed, and uses the separate form
	// because colour and alpha have different source factors, 4 and 1.
	EXPECT_EQ(take_calls(), (Calls{
				    "device_blend_function 1 0",
				    "device_blend_op 1",
				    "device_enable_blending 1",
				    "device_blend_function_separate 4 5 1 5",
				    "device_blend_op 0",
				}));
	// The front end's own copy must be restored along with the back end, since
	// gs_reset_blend_state() decides from differences what to send.
	EXPECT_TRUE(g->blend.enabled);
	EXPECT_EQ(g->blend.src_color, GS_BLEND_SRCALPHA);
	EXPECT_EQ(g->blend.src_alpha, GS_BLEND_ONE);
	EXPECT_EQ(g->blend.op, GS_BLEND_OP_ADD);
}

TEST_F(StateStacks, NestedBlendStatesPopInReverseOrder)
{
	gs_blend_state_push(); /* default */
	gs_enable_blending(false);
	gs_blend_function_separate(GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_ZERO, GS_BLEND_ZERO);
	gs_blend_state_push(); /* disabled, 1 1 0 0 */
	gs_blend_function(GS_BLEND_DSTCOLOR, GS_BLEND_ZERO);
	gs_blend_op(GS_BLEND_OP_MAX);
	take_calls();

	// The DSTCOLOR factors and the MAX operation came after the second push, so they are dropped
	// and the disabled state returns with operation 0.
	gs_blend_state_pop();
	EXPECT_EQ(take_calls(), (Calls{
				    "device_enable_blending 0",
				    "device_blend_function_separate 1 1 0 0",
				    "device_blend_op 0",
				}));
	gs_blend_state_pop();
	EXPECT_EQ(take_calls(), (Calls{
				    "device_enable_blending 1",
				    "device_blend_function_separate 4 5 1 5",
				    "device_blend_op 0",
				}));

	// Both pushes are now used up. Unlike the matrix stack, an empty blend stack logs no error
	// when popped.
	BackendLogCapture log;
	gs_blend_state_pop();
	EXPECT_TRUE(log.lines().empty());
	EXPECT_TRUE(take_calls().empty());
}

TEST_F(StateStacks, ResetBlendStateSendsOnlyWhatDiffers)
{
	/* Already the default: nothing to send. */
	gs_reset_blend_state();
	EXPECT_TRUE(take_calls().empty());

	// Factors and operation are resent together even if only the operation differs, while the
	// enable flag, still at its default, is left out.
	gs_blend_op(GS_BLEND_OP_SUBTRACT);
	take_calls();
	gs_reset_blend_state();
	EXPECT_EQ(take_calls(),
		  (Calls{"device_blend_function_separate 4 5 1 5", "device_blend_op 0"}));
	EXPECT_EQ(g->blend.op, GS_BLEND_OP_ADD);

	// The opposite case: only the flag differs, so it is the only thing sent.
	gs_enable_blending(false);
	take_calls();
	gs_reset_blend_state();
	EXPECT_EQ(take_calls(), (Calls{"device_enable_blending 1"}));
	EXPECT_TRUE(g->blend.enabled);
}

/* ------------------------------------------------------------------------- */
/* Render state kept by the back end alone */

TEST_F(StateStacks, OtherRenderStateIsForwarded)
{
	gs_enable_depth_test(true);
	gs_enable_stencil_test(true);
	gs_enable_stencil_write(false);
	gs_enable_color(true, true, true, false);
	gs_depth_function(GS_LESS);
	gs_stencil_function(GS_STENCIL_BOTH, GS_ALWAYS);
	gs_stencil_op(GS_STENCIL_FRONT, GS_KEEP, GS_KEEP, GS_REPLACE);
	gs_set_cull_mode(GS_NEITHER);
	// The back end reports its own value despite the mode just set, which shows that the getter
	// asks it and returns no remembered copy. The sRGB query below works the same way.
	EXPECT_EQ(gs_get_cull_mode(), GS_BACK);
	gs_enable_framebuffer_srgb(true);
	EXPECT_FALSE(gs_framebuffer_srgb_enabled());

	EXPECT_EQ(take_calls(), (Calls{
				    "device_enable_depth_test",
				    "device_enable_stencil_test",
				    "device_enable_stencil_write",
				    "device_enable_color",
				    "device_depth_function",
				    "device_stencil_function",
				    "device_stencil_op",
				    "device_set_cull_mode",
				    "device_get_cull_mode",
				    "device_enable_framebuffer_srgb",
				    "device_framebuffer_srgb_enabled",
				}));
}

} // namespace
