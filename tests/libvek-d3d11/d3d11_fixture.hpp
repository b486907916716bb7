#pragma once

/* A Direct3D 11 device on the layer over llvmpipe, and the log it writes. */

#include "d3d11-subsystem.hpp"

#include <d3d11-gl/layer-test.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

/* Collects log lines as "level:text;" while alive; debug lines too. */
class D3D11LogCapture
{
      public:
	D3D11LogCapture()
	{
		base_get_log_handler(&prev_handler, &prev_param);
		base_set_log_handler(handler, this);
	}
	~D3D11LogCapture() { base_set_log_handler(prev_handler, prev_param); }

	bool has(int level, const std::string &text) const
	{
		return lines.find(std::to_string(level) + ":" + text + ";") != std::string::npos;
	}
	bool has_prefix(int level, const std::string &text) const
	{
		return lines.find(std::to_string(level) + ":" + text) != std::string::npos;
	}

	std::string lines;

      private:
	static void handler(int level, const char *fmt, va_list args, void *p)
	{
		auto *self = static_cast<D3D11LogCapture *>(p);
		char buf[4096];
		vsnprintf(buf, sizeof(buf), fmt, args);
		self->lines += std::to_string(level) + ":" + buf + ";";
	}

	log_handler_t prev_handler = nullptr;
	void *prev_param = nullptr;
};

/* Each case starts on the renderer's own adapter list, with no failure
 * pending; a case that sets the list sets it before its device. */
class D3D11Test : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		unsetenv("DISPLAY");
		unsetenv(D3D11GL_TEST_ADAPTERS);
		d3d11gl_test_reset();
	}
	void TearDown() override
	{
		device_destroy(device);
		unsetenv(D3D11GL_TEST_ADAPTERS);
		d3d11gl_test_reset();
	}

	void create(uint32_t adapter = 0)
	{
		ASSERT_EQ(device_create(&device, adapter), GS_SUCCESS);
		ASSERT_NE(device, nullptr);
	}

	gs_device_t *device = nullptr;
};
