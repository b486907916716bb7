/*
 * Drives vertex building, plain draws and sprites through the graphics front end and compares what
 * reaches a recording test back end. A test feeds vertices between gs_render_start and
 * gs_render_stop or gs_render_save, checks take_calls() against the expected list, then reads the
 * buffer's record for the values written. Starting with false selects immediate mode, which fills
 * one shared buffer of 512 vertices; true selects collect mode, which grows its own storage and
 * turns it into a new buffer. take_calls() also empties the record, so a test that calls it midway
 * must leave the earlier calls out of its next expectation.
 */
#include "front-fixture.h"

#include <functional>

namespace
{

class Immediate : public FrontTest
{
      protected:
	/* The record of the shared immediate buffer, read without recording a
	 * back-end call. */
	gs_vertexbuffer_data *immediate_data()
	{
		return g->imports.gs_vertexbuffer_get_data(g->immediate_vertbuffer);
	}

	// Sprites have a four-vertex buffer of their own, so their corners are read here and not from
	// the immediate buffer.
	gs_vertexbuffer_data *sprite_data()
	{
		return g->imports.gs_vertexbuffer_get_data(g->sprite_vertbuffer);
	}
};

/* What gs_render_start(false) then gs_render_stop send to the back end;
 * without the start when the test looked at the calls in between. */
Calls immediate_draw(int mode, size_t count, bool with_start = true)
{
	Calls calls;
	// The start asks once for the buffer's record, to point the builder at its arrays. A test that
	// has emptied the call list since then passes false.
	if (with_start)
		calls.push_back("gs_vertexbuffer_get_data");
	// The shared buffer is loaded whole, so num stays 512 however few vertices were built; only
	// the count in device_draw follows the primitive.
	calls.insert(calls.end(), {"gs_vertexbuffer_flush", "device_load_vertexbuffer num=512",
				   "device_load_indexbuffer null"});
	calls.push_back("device_draw mode=" + std::to_string(mode) +
			" start=0 num=" + std::to_string(count));
	return calls;
}

/* ------------------------------------------------------------------------- */
/* Immediate mode */

TEST_F(Immediate, VerticesGoStraightIntoTheSharedBuffer)
{
	// Positions land in the order of the calls, whichever of the four entry points is used. The
	// two-component ones leave z at 0.
	gs_render_start(false);
	gs_vertex2f(1, 2);
	gs_vertex3f(3, 4, 5);
	vec3 v3;
	vec3_set(&v3, 6, 7, 8);
	gs_vertex3v(&v3);
	vec2 v2;
	vec2_set(&v2, 9, 10);
	gs_vertex2v(&v2);
	// Texture coordinates advance by their own count, not by that of the positions, so four calls
	// after the last vertex still pair with vertices 0 to 3.
	for (int i = 0; i < 4; i++)
		gs_texcoord((float)i, 0.5f, 0);
	gs_render_stop(GS_TRISTRIP);

	EXPECT_EQ(take_calls(), immediate_draw(GS_TRISTRIP, 4));

	gs_vertexbuffer_data *data = immediate_data();
	EXPECT_EQ(data->points, g->points.array) << "the builder writes in place";
	const float want[4][3] = {{1, 2, 0}, {3, 4, 5}, {6, 7, 8}, {9, 10, 0}};
	for (int i = 0; i < 4; i++) {
		EXPECT_FLOAT_EQ(data->points[i].x, want[i][0]) << i;
		EXPECT_FLOAT_EQ(data->points[i].y, want[i][1]) << i;
		EXPECT_FLOAT_EQ(data->points[i].z, want[i][2]) << i;
		// vec3 carries a fourth float, which has to be 0 as well.
		EXPECT_FLOAT_EQ(data->points[i].w, 0.0f) << i;
		EXPECT_FLOAT_EQ(static_cast<vec2 *>(data->tvarray[0].array)[i].x, (float)i);
		/* No colour given: opaque white. */
		EXPECT_EQ(data->colors[i], 0xFFFFFFFFu) << i;
	}
	EXPECT_EQ(g->points.num, 0u) << "emptied after drawing";
}

// A colour or normal belongs to the position with the same index in its array, so it may be given
// after its vertex: the first gs_color goes to vertex 0, the second to vertex 1.
TEST_F(Immediate, ColoursAndNormalsAreWrittenWhereGiven)
{
	gs_render_start(false);
	gs_vertex2f(0, 0);
	gs_color(0xFF0000FF);
	gs_normal3f(0, 0, 1);
	gs_vertex2f(1, 0);
	gs_color(0xFF00FF00);
	vec3 n;
	vec3_set(&n, 0, 1, 0);
	gs_normal3v(&n);
	gs_render_stop(GS_LINES);
	EXPECT_EQ(take_calls(), immediate_draw(GS_LINES, 2));

	gs_vertexbuffer_data *data = immediate_data();
	EXPECT_EQ(data->colors[0], 0xFF0000FFu);
	EXPECT_EQ(data->colors[1], 0xFF00FF00u);
	EXPECT_FLOAT_EQ(data->normals[0].z, 1.0f);
	EXPECT_FLOAT_EQ(data->normals[1].y, 1.0f);

	/* A new primitive starts white again. */
	gs_render_start(false);
	gs_vertex2f(0, 0);
	gs_render_stop(GS_POINTS);
	// The record fetched before the restart still applies, because the same shared buffer is used
	// again.
	EXPECT_EQ(data->colors[0], 0xFFFFFFFFu);
	// Only one vertex was built this time, so entry 1 shows that the earlier 0xFF00FF00 was
	// cleared and not just overwritten.
	EXPECT_EQ(data->colors[1], 0xFFFFFFFFu);
}

// One array of the builder with a call that adds an entry to it. The name is also the prefix of
// the expected error.
struct LimitCase {
	const char *array_name;
	std::function<void(int)> add;
};

TEST_F(Immediate, EachArrayHoldsAtMost512Entries)
{
	const std::vector<LimitCase> cases = {
	    {"gs_vertex", [](int i) { gs_vertex2f((float)i, 0); }},
	    {"gs_normal", [](int) { gs_normal3f(0, 0, 1); }},
	    {"gs_color", [](int i) { gs_color((uint32_t)i); }},
	    {"gs_texcoord", [](int) { gs_texcoord(0, 0, 0); }},
	};

	// Positions are filled in every case because the drawn count depends on them. The gs_vertex
	// case skips c.add in the loop, as adding each position twice would reach the limit already at
	// i = 256.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.array_name);
		gs_render_start(false);
		for (int i = 0; i < 512; i++) {
			gs_vertex2f((float)i, 0);
			if (std::string(c.array_name) != "gs_vertex")
				c.add(i);
		}

		BackendLogCapture log;
		// Index 512 is the first that does not fit. It logs an error and is not counted, so the
		// draw below still gets 512.
		c.add(512);
		EXPECT_EQ(log.at(LOG_ERROR),
			  (Calls{std::string(c.array_name) +
				 ": tried to use over 512 for immediate rendering"}));

		take_calls();
		gs_render_stop(GS_POINTS);
		EXPECT_EQ(take_calls(), immediate_draw(GS_POINTS, 512, false));
	}

	/* The 513th position was dropped, not written past the buffer. */
	EXPECT_FLOAT_EQ(immediate_data()->points[511].x, 511.0f);
}

// An array shorter than the positions logs an error and lowers the count, so that no vertex is
// drawn without its data: 4 positions and 3 colours draw 3.
TEST_F(Immediate, MismatchedCountsLowerTheDrawnCount)
{
	gs_render_start(false);
	for (int i = 0; i < 4; i++)
		gs_vertex2f((float)i, 0);
	for (int i = 0; i < 3; i++)
		gs_color(0xFF000000);

	BackendLogCapture log;
	gs_render_stop(GS_TRISTRIP);
	EXPECT_EQ(log.at(LOG_ERROR),
		  (Calls{"gs_render_stop: color count does not match vertex count"}));
	EXPECT_EQ(take_calls(), immediate_draw(GS_TRISTRIP, 3));

	/* Each array is compared with the positions; the smallest count wins. */
	gs_render_start(false);
	// Both mismatches are logged and min(6, 5, 2) = 2 vertices are drawn. No colours were given at
	// all, and an array without entries is not a mismatch.
	for (int i = 0; i < 6; i++)
		gs_vertex2f((float)i, 0);
	for (int i = 0; i < 5; i++)
		gs_normal3f(0, 0, 1);
	for (int i = 0; i < 2; i++)
		gs_texcoord(0, 0, 0);
	// The same capture serves both primitives, so the first message has to go before the second
	// stop.
	log.clear();
	gs_render_stop(GS_POINTS);
	EXPECT_EQ(log.at(LOG_ERROR),
		  (Calls{"gs_render_stop: normal count does not match vertex count",
			 "gs_render_stop: texture vertex count does not match vertex count"}));
	EXPECT_EQ(take_calls(), immediate_draw(GS_POINTS, 2));
}

TEST_F(Immediate, NothingBuiltDrawsNothing)
{
	// The single call expected below comes from this start, which looks up the shared buffer. A
	// collect start sends nothing, and neither stop flushes, loads or draws.
	gs_render_start(false);
	gs_render_stop(GS_TRIS);
	gs_render_start(true);
	gs_render_stop(GS_TRIS);
	EXPECT_EQ(gs_render_save(), nullptr);
	EXPECT_EQ(take_calls(), (Calls{"gs_vertexbuffer_get_data"}));
	EXPECT_EQ(g->builder_data, nullptr);
}

TEST_F(Immediate, TextureUnitOutOfRangeIsRefused)
{
	gs_render_start(true);
	BackendLogCapture log;
	// 16 lies past the last unit and -1 before the first. Each logs one error and adds no entry to
	// any unit's array.
	gs_texcoord(0, 0, 16);
	gs_texcoord(0, 0, -1);
	EXPECT_EQ(log.at(LOG_ERROR).size(), 2u);
	for (const auto &tex : g->texcoords)
		EXPECT_EQ(tex.num, 0u);
	gs_render_stop(GS_TRIS);
}

/* ------------------------------------------------------------------------- */
/* Collect mode */

TEST_F(Immediate, SaveBuildsAStaticBufferOfEveryPosition)
{
	gs_render_start(true);
	// 1000 vertices exceed the 512 of immediate mode, so the builder's storage has to grow here.
	for (int i = 0; i < 1000; i++) {
		gs_vertex2f((float)i, 1);
		gs_texcoord((float)i / 1000, 0, 0);
	}
	gs_vertexbuffer_t *vb = gs_render_save();
	ASSERT_NE(vb, nullptr);

	EXPECT_EQ(take_calls(), (Calls{"device_vertexbuffer_create num=1000 points=1 normals=0 "
				       "tangents=0 colors=0 tex=1 width=2 flags=0"}));

	gs_vertexbuffer_data *data = gs_vertexbuffer_get_data(vb);
	EXPECT_FLOAT_EQ(data->points[999].x, 999.0f);
	// Vertex 500 was given u = 500 / 1000 = 0.5.
	EXPECT_FLOAT_EQ(static_cast<vec2 *>(data->tvarray[0].array)[500].x, 0.5f);

	/* The storage went to the buffer: the builder starts afresh. */
	EXPECT_EQ(g->points.array, nullptr);
	EXPECT_EQ(g->builder_data, nullptr);
	gs_vertexbuffer_destroy(vb);

	/* Immediate mode has nothing to save. */
	gs_render_start(false);
	gs_vertex2f(0, 0);
	// The vertices of this mode sit in the shared buffer, so there is no storage to hand over and
	// save returns null.
	EXPECT_EQ(gs_render_save(), nullptr);
	gs_render_stop(GS_POINTS);
}

TEST_F(Immediate, SaveCountsTheLeadingRunOfTextureUnits)
{
	gs_render_start(true);
	for (int i = 0; i < 3; i++) {
		gs_vertex2f(0, 0);
		gs_normal3f(0, 0, 1);
		gs_color(0xFFFFFFFF);
		gs_texcoord(0, 0, 0);
		gs_texcoord(0, 0, 1);
		gs_texcoord(0, 0, 3); /* after a gap: not part of the buffer */
	}
	// Counting stops at the first unit without entries. Units 0, 1 and 3 were filled and unit 2 is
	// empty, which gives tex=2.
	gs_vertexbuffer_t *vb = gs_render_save();
	EXPECT_EQ(take_calls(), (Calls{"device_vertexbuffer_create num=3 points=1 normals=1 "
				       "tangents=0 colors=1 tex=2 width=2 flags=0"}));
	gs_vertexbuffer_destroy(vb);
}

TEST_F(Immediate, StopInCollectModeDrawsAndDestroysItsBuffer)
{
	gs_render_start(true);
	for (int i = 0; i < 600; i++)
		gs_vertex2f((float)i, 0);
	// The stop makes a buffer as a save would, draws it and destroys it. It is unloaded before the
	// destroy, so the device does not keep a dead buffer loaded. The draw gives no count of its
	// own (num=0), as with sprites.
	gs_render_stop(GS_LINESTRIP);

	EXPECT_EQ(take_calls(), (Calls{
				    "device_vertexbuffer_create num=600 points=1 normals=0 "
				    "tangents=0 colors=0 tex=0 width=0 flags=0",
				    "device_load_vertexbuffer num=600",
				    "device_load_indexbuffer null",
				    "device_draw mode=2 start=0 num=0",
				    "device_load_vertexbuffer null",
				    "gs_vertexbuffer_destroy",
				}));
}

TEST_F(Immediate, ShortArraysInCollectModeAreFilledToThePositionCount)
{
	gs_render_start(true);
	for (int i = 0; i < 8; i++)
		gs_vertex2f((float)i, 0);
	// One colour and one texture coordinate for 8 positions: both arrays must be extended to 8
	// entries, or the back end would read past their ends.
	gs_color(0xFF112233);
	gs_texcoord(0.5f, 0.5f, 0);

	BackendLogCapture log;
	gs_render_stop(GS_POINTS); /* the back end reads all 8 of every array */
	EXPECT_EQ(log.at(LOG_ERROR).size(), 2u);

	gs_render_start(true);
	for (int i = 0; i < 4; i++)
		gs_vertex2f((float)i, 0);
	gs_color(0xFF112233);
	gs_vertexbuffer_t *vb = gs_render_save();
	gs_vertexbuffer_data *data = gs_vertexbuffer_get_data(vb);
	EXPECT_EQ(data->colors[0], 0xFF112233u);
	// Missing colours are filled with 0 in this mode, not with the opaque white of immediate mode.
	EXPECT_EQ(data->colors[3], 0u);
	gs_vertexbuffer_destroy(vb);
}

/* Switching between the modes never writes collected vertices into the
 * immediate buffer's storage nor frees it. */
TEST_F(Immediate, ModesCanFollowEachOther)
{
	gs_render_start(false);
	gs_vertex2f(1, 1);
	gs_render_stop(GS_POINTS);
	gs_vertex2f(2, 2); /* after the stop, before the next start */

	gs_render_start(true);
	// If the builder still pointed at the shared arrays, this loop would write past their 512
	// entries.
	for (int i = 0; i < 2000; i++) {
		gs_vertex2f((float)i, 0);
		gs_color(0xFF000000);
		gs_texcoord(0, 0, 0);
	}
	gs_render_stop(GS_POINTS);

	gs_render_start(false);
	for (int i = 0; i < 3; i++)
		gs_vertex2f(7, 7);
	// Emptied before the stop, so only the draw is compared. Its count of 3 shows that neither the
	// stray vertex nor the 2000 collected ones remained in the builder.
	take_calls();
	gs_render_stop(GS_TRIS);
	EXPECT_EQ(take_calls(), immediate_draw(GS_TRIS, 3, false));
	EXPECT_EQ(immediate_data()->points, g->points.array);

	/* A collect start inside another discards the outer primitive. */
	gs_render_start(true);
	gs_vertex2f(0, 0);
	gs_render_start(true);
	gs_vertex2f(5, 5);
	gs_vertexbuffer_t *vb = gs_render_save();
	// One vertex and not two: the position given before the inner start is gone.
	EXPECT_EQ(gs_vertexbuffer_get_data(vb)->num, 1u);
	gs_vertexbuffer_destroy(vb);
}

TEST_F(Immediate, DestroyFreesABuilderInEitherMode)
{
	/* Left building in collect mode: the fixture's gs_destroy frees it. */
	gs_render_start(true);
	for (int i = 0; i < 100; i++) {
		gs_vertex2f(0, 0);
		// Unit 5 is filled while the lower ones are empty, so freeing has to look beyond the
		// leading run that a save would count.
		gs_texcoord(0, 0, 5);
	}

	graphics_t *other = nullptr;
	ASSERT_EQ(gs_create(&other, backend.name().c_str(), 0), GS_SUCCESS);
	gs_enter_context(other);
	gs_render_start(false);
	gs_vertex2f(0, 0);
	gs_texcoord(0, 0, 2);
	// In immediate mode the builder's arrays belong to the shared buffer, so they must be freed
	// once, with that buffer.
	gs_destroy(other); /* left building in immediate mode */

	gs_enter_context(g);
	EXPECT_EQ(g->points.num, 100u);
}

TEST_F(Immediate, DrawAndClearPassThrough)
{
	gs_draw(GS_TRIS, 3, 6);
	vec4 color;
	vec4_set(&color, 0.25f, 0.5f, 0.75f, 1.0f);
	gs_clear(GS_CLEAR_COLOR | GS_CLEAR_DEPTH, &color, 1.0f, 0);
	// Neither this call nor the cube backdrop sends anything to the back end, and the colour does
	// not enter the builder either.
	gs_color4v(&color);
	gs_draw_cube_backdrop(nullptr, nullptr, 0, 0, 0, 0, 0);

	EXPECT_EQ(take_calls(), (Calls{
				    "device_draw mode=3 start=3 num=6",
				    "device_clear flags=3 color=0.25,0.5,0.75,1 depth=1 stencil=0",
				}));
	EXPECT_EQ(g->colors.num, 0u);
}

/* ------------------------------------------------------------------------- */
/* Sprites */

struct SpriteCase {
	const char *name;
	uint32_t tex_cx, tex_cy; /* 0: no texture */
	// Rectangle textures take coordinates in texels instead of 0 to 1.
	bool rect;
	bool subregion;
	uint32_t flip, x, y, cx, cy;
	// Expected quad size: a side given as 0 is taken from the texture, so 64 by 0 on a 256x128
	// texture gives 64 by 128.
	float quad_cx, quad_cy;
	float u0, v0, u1, v1; /* first and last vertex */
};

TEST_F(Immediate, SpriteQuadsAndTextureCoordinates)
{
	// The subregion starts at (50, 25) in a 200x100 texture and spans 100x50, so u runs from
	// 50/200 = 0.25 to 150/200 = 0.75 and v from 25/100 = 0.25 to 75/100 = 0.75. A flip swaps the
	// two ends of its axis; with a rectangle texture that means 128 to 0.
	const std::vector<SpriteCase> cases = {
	    {"texture size", 256, 128, false, false, 0, 0, 0, 0, 0, 256, 128, 0, 0, 1, 1},
	    {"flip u", 256, 128, false, false, GS_FLIP_U, 0, 0, 0, 0, 256, 128, 1, 0, 0, 1},
	    {"flip v", 256, 128, false, false, GS_FLIP_V, 0, 0, 0, 0, 256, 128, 0, 1, 1, 0},
	    {"flip both", 256, 128, false, false, GS_FLIP_U | GS_FLIP_V, 0, 0, 0, 0, 256, 128, 1, 1,
	     0, 0},
	    {"given size", 256, 128, false, false, 0, 0, 0, 64, 32, 64, 32, 0, 0, 1, 1},
	    {"one side given", 256, 128, false, false, 0, 0, 0, 64, 0, 64, 128, 0, 0, 1, 1},
	    {"no texture", 0, 0, false, false, 0, 0, 0, 30, 40, 30, 40, 0, 0, 1, 1},
	    {"rectangle texture in texels", 256, 128, true, false, GS_FLIP_V, 0, 0, 0, 0, 256, 128,
	     0, 128, 256, 0},
	    {"subregion", 200, 100, false, true, 0, 50, 25, 100, 50, 100, 50, 0.25f, 0.25f, 0.75f,
	     0.75f},
	    {"subregion flipped", 200, 100, false, true, GS_FLIP_U | GS_FLIP_V, 50, 25, 100, 50,
	     100, 50, 0.75f, 0.75f, 0.25f, 0.25f},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		backend.reset();
		backend.set_rect_textures(c.rect);
		gs_texture_t *tex =
		    c.tex_cx ? gs_texture_create(c.tex_cx, c.tex_cy, GS_RGBA, 1, nullptr, 0)
			     : nullptr;
		backend.reset();

		if (c.subregion)
			gs_draw_sprite_subregion(tex, c.flip, c.x, c.y, c.cx, c.cy);
		else
			gs_draw_sprite(tex, c.flip, c.cx, c.cy);

		Calls calls = take_calls();
		// Only the last four calls are compared, and calls.end() - 4 needs at least that many
		// entries.
		ASSERT_GE(calls.size(), 4u);
		EXPECT_EQ(
		    Calls(calls.end() - 4, calls.end()),
		    (Calls{"gs_vertexbuffer_flush", "device_load_vertexbuffer num=4",
			   "device_load_indexbuffer null", "device_draw mode=4 start=0 num=0"}));

		gs_vertexbuffer_data *data = sprite_data();
		// Corner order of a triangle strip: x changes before y.
		const float quad[4][2] = {
		    {0, 0}, {c.quad_cx, 0}, {0, c.quad_cy}, {c.quad_cx, c.quad_cy}};
		for (int i = 0; i < 4; i++) {
			EXPECT_FLOAT_EQ(data->points[i].x, quad[i][0]) << i;
			EXPECT_FLOAT_EQ(data->points[i].y, quad[i][1]) << i;
			EXPECT_FLOAT_EQ(data->points[i].z, 0.0f) << i;
		}

		auto *uv = static_cast<vec2 *>(data->tvarray[0].array);
		const float want[4][2] = {{c.u0, c.v0}, {c.u1, c.v0}, {c.u0, c.v1}, {c.u1, c.v1}};
		for (int i = 0; i < 4; i++) {
			EXPECT_FLOAT_EQ(uv[i].x, want[i][0]) << i;
			EXPECT_FLOAT_EQ(uv[i].y, want[i][1]) << i;
		}

		gs_texture_destroy(tex);
	}
}

TEST_F(Immediate, SpritesThatCannotBeDrawn)
{
	gs_texture_t *cube = gs_cubetexture_create(64, GS_RGBA, 1, nullptr, 0);
	gs_texture_t *vol = gs_voltexture_create(8, 8, 8, GS_RGBA, 1, nullptr, 0);
	take_calls();

	BackendLogCapture log;
	// Without a texture there is no size to fall back on, so both sides must be given.
	gs_draw_sprite(nullptr, 0, 0, 100);
	gs_draw_sprite(nullptr, 0, 100, 0);
	gs_draw_sprite(cube, 0, 0, 0);
	// A size does not help here: the type of the texture is refused anyway.
	gs_draw_sprite(vol, 0, 10, 10);
	gs_draw_sprite_subregion(cube, 0, 0, 0, 8, 8);
	// The subregion call needs a texture and answers null with a debug line, whereas
	// gs_draw_sprite accepts null when both sides are given.
	gs_draw_sprite_subregion(nullptr, 0, 0, 0, 8, 8);

	EXPECT_EQ(log.at(LOG_ERROR), (Calls{
					 "A sprite cannot be drawn without a width/height",
					 "A sprite cannot be drawn without a width/height",
					 "A sprite must be a 2D texture",
					 "A sprite must be a 2D texture",
					 "A sprite must be a 2D texture",
				     }));
	EXPECT_EQ(log.at(LOG_DEBUG), (Calls{"gs_draw_sprite_subregion: Null 'tex' parameter"}));
	// Other calls, such as queries on the textures, are allowed. rfind with position 0 tests for a
	// prefix.
	for (const auto &call : take_calls())
		EXPECT_EQ(call.rfind("device_draw", 0), std::string::npos) << call;

	gs_cubetexture_destroy(cube);
	gs_voltexture_destroy(vol);
}

} // namespace
