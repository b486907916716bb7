/* Every shader text that the core's and the transitions' effect files
 * produce goes through the HLSL translation and the layer's compiler. The
 * texts are collected on the recording test back end, which keeps them as
 * the effect system wrote them. */

#include "d3d11-shaderprocessor.hpp"
#include "d3d11-subsystem.hpp"
#include "test-backend-client.h"

#include <d3d11-gl/layer-compiler.h>
#include <graphics/graphics.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

struct effect_shader {
	bool vertex;
	std::string file;
	std::string text;
};

/* The shader creations in the back end's record of calls. */
std::vector<effect_shader> created_shaders(const std::vector<std::string> &calls)
{
	std::vector<effect_shader> out;
	for (const std::string &call : calls) {
		const bool vertex = call.rfind("device_vertexshader_create file=", 0) == 0;
		if (!vertex && call.rfind("device_pixelshader_create file=", 0) != 0)
			continue;
		const size_t file = call.find("file=") + 5, text = call.find(" text=", file);
		if (text == std::string::npos)
			continue;
		out.push_back({vertex, call.substr(file, text - file), call.substr(text + 6)});
	}
	return out;
}

TEST(D3D11EffectShaders, CoreAndTransitionShadersCompile)
{
	void *compiler = dlopen(VEK_TEST_RUNDIR "/lib/libd3dcompiler_47.so",
				RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
	ASSERT_NE(compiler, nullptr) << dlerror();
	auto compile = (pD3DCompile)dlsym(compiler, "D3DCompile");
	ASSERT_NE(compile, nullptr);

	Backend backend("vek-test-backend");
	graphics_t *graphics = nullptr;
	ASSERT_EQ(gs_create(&graphics, backend.name().c_str(), 0), GS_SUCCESS);
	gs_enter_context(graphics);

	std::vector<std::string> effects;
	for (const char *dir : {"/data/libvek", "/data/vek-plugins/vek-transitions"}) {
		for (const auto &entry :
		     std::filesystem::directory_iterator(std::string(VEK_SOURCE_DIR) + dir)) {
			/* The core loads default_rect for OpenGL only; the
			 * deinterlace effects include deinterlace_draw, which
			 * does not stand alone. */
			const auto name = entry.path().filename();
			if (entry.path().extension() == ".effect" &&
			    name != "default_rect.effect" && name != "deinterlace_draw.effect")
				effects.push_back(entry.path().string());
		}
	}
	ASSERT_GT(effects.size(), 10u);
	for (const std::string &path : effects) {
		SCOPED_TRACE(path);
		char *errors = nullptr;
		gs_effect_t *effect = gs_effect_create_from_file(path.c_str(), &errors);
		EXPECT_NE(effect, nullptr) << (errors ? errors : "");
		bfree(errors);
		gs_effect_destroy(effect);
	}
	const std::vector<effect_shader> shaders = created_shaders(backend.calls());
	gs_leave_context();
	gs_destroy(graphics);
	ASSERT_GT(shaders.size(), effects.size());

	for (const effect_shader &s : shaders) {
		SCOPED_TRACE(s.file + (s.vertex ? " (vertex)" : " (pixel)"));
		hlsl_translator t;
		std::string hlsl;
		try {
			t.translate(s.text.c_str(), s.file.c_str());
			hlsl = t.write_hlsl();
			if (s.vertex)
				t.collect_input_layout();
		} catch (const char *error) {
			ADD_FAILURE() << error << "\n" << s.text;
			continue;
		}
		ID3DBlob *code = nullptr, *messages = nullptr;
		EXPECT_EQ(compile(hlsl.data(), hlsl.size(), s.file.c_str(), nullptr, nullptr,
				  "main", s.vertex ? "vs_4_0" : "ps_4_0", 0, 0, &code, &messages),
			  S_OK)
		    << (messages ? (const char *)messages->GetBufferPointer() : "") << "\n"
		    << hlsl;
		if (code)
			code->Release();
		if (messages)
			messages->Release();
	}

	/* And each becomes a shader of the device: the layer's GLSL compiles
	 * and the input layout matches. */
	unsetenv("DISPLAY");
	gs_device_t *device = nullptr;
	ASSERT_EQ(device_create(&device, 0), GS_SUCCESS);
	for (const effect_shader &s : shaders) {
		SCOPED_TRACE(s.file + (s.vertex ? " (vertex)" : " (pixel)"));
		gs_shader_t *shader = s.vertex ? device_vertexshader_create(device, s.text.c_str(),
									    s.file.c_str(), nullptr)
					       : device_pixelshader_create(device, s.text.c_str(),
									   s.file.c_str(), nullptr);
		EXPECT_NE(shader, nullptr) << s.text;
		gs_shader_destroy(shader);
	}
	device_destroy(device);
}

} // namespace
