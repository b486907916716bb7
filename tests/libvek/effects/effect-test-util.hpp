#pragma once

/* What the effect tests share: a graphics context on the recording test back
 * end, its record of calls, and text they build on. */

#include <graphics/graphics.h>
#include <util/base.h>
#include <util/bmem.h>
#include <gtest/gtest.h>

#include "test-backend-client.h"

#include <cstring>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

/* The vertex structure and vertex function that most test texts share. */
inline const std::string kVertInOut = "struct VertInOut {\n"
				      "\tfloat4 pos : POSITION;\n"
				      "\tfloat2 uv  : TEXCOORD0;\n"
				      "};\n";
inline const std::string kVSDefault =
    "VertInOut VSDefault(VertInOut vert_in)\n"
    "{\n"
    "\tVertInOut vert_out;\n"
    "\tvert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);\n"
    "\tvert_out.uv  = vert_in.uv;\n"
    "\treturn vert_out;\n"
    "}\n";

using EffectLog = BackendLogCapture;

/* A graphics context on the test back end, entered for the whole test; the
 * back end refuses shader texts that a compiler would refuse. Every shader
 * made must be gone once the context is destroyed. */
class EffectTest : public ::testing::Test
{
      protected:
	EffectTest() : backend("vek-test-backend") {}

	void SetUp() override
	{
		set_strict_ = reinterpret_cast<test_backend_set_strict_shaders_t>(
		    dlsym(backend.handle(), "test_backend_set_strict_shaders"));
		ASSERT_NE(set_strict_, nullptr);
		set_strict_(true);
		live_at_start_ = backend.live_objects();
		ASSERT_EQ(gs_create(&graphics_, backend.name().c_str(), 0), GS_SUCCESS);
		gs_enter_context(graphics_);
	}

	void TearDown() override
	{
		if (!graphics_)
			return;
		gs_leave_context();
		gs_destroy(graphics_);
		EXPECT_EQ(backend.live_objects(), live_at_start_) << "back-end objects left behind";
	}

	/* Every call recorded from now on is what calls() returns. */
	void mark() { mark_ = backend.calls().size(); }

	/* Calls since the mark whose text starts with one of the prefixes. */
	Lines calls(std::initializer_list<const char *> prefixes = {"gs_shader_set",
								    "device_load_"})
	{
		Lines all = backend.calls(), out;
		for (size_t i = mark_; i < all.size(); i++) {
			for (const char *prefix : prefixes) {
				if (all[i].rfind(prefix, 0) == 0) {
					out.push_back(all[i]);
					break;
				}
			}
		}
		return out;
	}

	/* The text handed to the back end for the shader of that name. */
	std::string shader_text(const std::string &shader_name)
	{
		for (const std::string &call : backend.calls()) {
			for (const char *func : {"device_vertexshader_create file=",
						 "device_pixelshader_create file="}) {
				std::string head = func + shader_name + " text=";
				if (call.rfind(head, 0) == 0)
					return call.substr(head.size());
			}
		}
		ADD_FAILURE() << "no shader named " << shader_name;
		return {};
	}

	/* The effect or null, with the parser's messages when it failed. */
	gs_effect_t *create(const char *text, const char *file, std::string *errors = nullptr)
	{
		char *error_text = nullptr;
		gs_effect_t *effect = gs_effect_create(text, file, &error_text);
		if (errors)
			*errors = error_text ? error_text : "";
		bfree(error_text);
		return effect;
	}

	Backend backend;
	graphics_t *graphics_ = nullptr;

      private:
	size_t mark_ = 0;
	int live_at_start_ = 0;
	test_backend_set_strict_shaders_t set_strict_ = nullptr;
};

/* A parameter's value bytes read as T. */
template <typename T> std::vector<T> param_values(void *bytes, size_t size)
{
	std::vector<T> out(size / sizeof(T));
	if (bytes && !out.empty())
		memcpy(out.data(), bytes, out.size() * sizeof(T));
	bfree(bytes);
	return out;
}
