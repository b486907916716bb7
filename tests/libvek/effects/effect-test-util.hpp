#pragma once

/* A graphics context on the recording test back end for the effect tests,
 * with the back end's record of calls and a capture of the log. */

#include <graphics/graphics.h>
#include <util/base.h>
#include <util/bmem.h>
#include <gtest/gtest.h>

#include "test-backend.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>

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

/* Collects every log line while alive. */
class EffectLog
{
      public:
	EffectLog() { base_set_log_handler(&EffectLog::handler, this); }
	~EffectLog() { base_set_log_handler(nullptr, nullptr); }

	Lines at(int level)
	{
		std::lock_guard lock(mutex_);
		Lines out;
		for (const auto &[l, text] : lines_)
			if (l == level)
				out.push_back(text);
		return out;
	}

      private:
	static void handler(int level, const char *format, va_list args, void *param)
	{
		auto *self = static_cast<EffectLog *>(param);
		char buf[4096];
		vsnprintf(buf, sizeof(buf), format, args);
		std::lock_guard lock(self->mutex_);
		self->lines_.emplace_back(level, buf);
	}

	std::mutex mutex_;
	std::vector<std::pair<int, std::string>> lines_;
};

class EffectTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		const std::string name = std::string(VEK_TEST_BACKEND_DIR) + "/vek-test-backend";
		handle_ = dlopen((name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(handle_, nullptr) << dlerror();
		reset_ = sym<test_backend_reset_t>("test_backend_reset");
		num_calls_ = sym<test_backend_num_calls_t>("test_backend_num_calls");
		call_ = sym<test_backend_call_t>("test_backend_call");
		set_strict_ =
		    sym<test_backend_set_strict_shaders_t>("test_backend_set_strict_shaders");
		ASSERT_TRUE(reset_ && num_calls_ && call_ && set_strict_);

		reset_();
		set_strict_(true);
		ASSERT_EQ(gs_create(&graphics_, name.c_str(), 0), GS_SUCCESS);
		gs_enter_context(graphics_);
	}

	void TearDown() override
	{
		if (graphics_) {
			gs_leave_context();
			gs_destroy(graphics_);
		}
		if (handle_)
			dlclose(handle_);
	}

	/* Every call recorded from now on is what calls() returns. */
	void mark() { mark_ = num_calls_(); }

	/* Calls since the mark whose text starts with one of the prefixes. */
	Lines calls(std::initializer_list<const char *> prefixes = {"gs_shader_set",
								    "device_load_"})
	{
		Lines out;
		for (size_t i = mark_; i < num_calls_(); i++) {
			std::string call = call_(i);
			for (const char *prefix : prefixes) {
				if (call.rfind(prefix, 0) == 0) {
					out.push_back(call);
					break;
				}
			}
		}
		return out;
	}

	/* The text handed to the back end for the shader of that name. */
	std::string shader_text(const std::string &shader_name)
	{
		for (size_t i = 0; i < num_calls_(); i++) {
			std::string call = call_(i);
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

	void set_strict_shaders(bool strict) { set_strict_(strict); }

	graphics_t *graphics_ = nullptr;

      private:
	template <typename T> T sym(const char *symbol)
	{
		return reinterpret_cast<T>(dlsym(handle_, symbol));
	}

	void *handle_ = nullptr;
	size_t mark_ = 0;
	test_backend_reset_t reset_ = nullptr;
	test_backend_num_calls_t num_calls_ = nullptr;
	test_backend_call_t call_ = nullptr;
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
