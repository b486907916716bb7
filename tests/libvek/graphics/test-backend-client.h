#pragma once

/* What the graphics tests share: the recording test back end opened beside
 * gs_create's own reference, and a capture of the log. */

#include <util/base.h>
#include <gtest/gtest.h>

#include "test-backend.h"

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>

/* Module names as gs_create gets them: a path without the ".so". */
inline std::string backend_name(const char *name)
{
	return std::string(VEK_TEST_BACKEND_DIR) + "/" + name;
}

struct LogLine {
	int level;
	std::string text;
};

/* Collects every log line while alive. */
class BackendLogCapture
{
      public:
	BackendLogCapture() { base_set_log_handler(&BackendLogCapture::handler, this); }
	~BackendLogCapture() { base_set_log_handler(nullptr, nullptr); }

	std::vector<LogLine> lines()
	{
		std::lock_guard lock(mutex_);
		return lines_;
	}

	std::vector<std::string> at(int level)
	{
		std::vector<std::string> out;
		for (const auto &l : lines())
			if (l.level == level)
				out.push_back(l.text);
		return out;
	}

	void clear()
	{
		std::lock_guard lock(mutex_);
		lines_.clear();
	}

      private:
	static void handler(int level, const char *format, va_list args, void *param)
	{
		auto *self = static_cast<BackendLogCapture *>(param);
		char buf[1024];
		vsnprintf(buf, sizeof(buf), format, args);
		std::lock_guard lock(self->mutex_);
		self->lines_.push_back({level, buf});
	}

	std::mutex mutex_;
	std::vector<LogLine> lines_;
};

/* Holds a reference on a test back end so that its controls and its record
 * of calls can be reached next to gs_create's own reference. */
class Backend
{
      public:
	explicit Backend(const char *name) : name_(backend_name(name))
	{
		handle_ = dlopen((name_ + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
		EXPECT_NE(handle_, nullptr) << dlerror();
		reset_ = sym<test_backend_reset_t>("test_backend_reset");
		num_calls_ = sym<test_backend_num_calls_t>("test_backend_num_calls");
		call_ = sym<test_backend_call_t>("test_backend_call");
		set_create_result =
		    sym<test_backend_set_create_result_t>("test_backend_set_create_result");
		fail_vertexbuffer =
		    sym<test_backend_fail_vertexbuffer_t>("test_backend_fail_vertexbuffer");
		set_enum_result =
		    sym<test_backend_set_enum_result_t>("test_backend_set_enum_result");
		live_objects = sym<test_backend_live_objects_t>("test_backend_live_objects");
		fail_call = sym<test_backend_fail_call_t>("test_backend_fail_call");
		set_rect_textures =
		    sym<test_backend_set_rect_textures_t>("test_backend_set_rect_textures");
		set_native_planes =
		    sym<test_backend_set_native_planes_t>("test_backend_set_native_planes");
		projection = sym<test_backend_projection_t>("test_backend_projection");
		count_calls = sym<test_backend_count_calls_t>("test_backend_count_calls");
		acquire_shared = sym<test_backend_acquire_shared_t>("test_backend_acquire_shared");
		release_shared = sym<test_backend_release_shared_t>("test_backend_release_shared");
		reset_();
	}

	~Backend()
	{
		if (handle_)
			dlclose(handle_);
	}

	const std::string &name() const { return name_; }
	void *handle() const { return handle_; }
	void reset() { reset_(); }

	std::vector<std::string> calls()
	{
		std::vector<std::string> out;
		for (size_t i = 0; i < num_calls_(); i++)
			out.emplace_back(call_(i));
		return out;
	}

	test_backend_set_create_result_t set_create_result;
	test_backend_fail_vertexbuffer_t fail_vertexbuffer;
	test_backend_set_enum_result_t set_enum_result;
	test_backend_live_objects_t live_objects;
	test_backend_fail_call_t fail_call;
	test_backend_set_rect_textures_t set_rect_textures;
	test_backend_set_native_planes_t set_native_planes;
	test_backend_projection_t projection;
	test_backend_count_calls_t count_calls;
	test_backend_acquire_shared_t acquire_shared;
	test_backend_release_shared_t release_shared;

      private:
	template <typename T> T sym(const char *symbol)
	{
		void *p = handle_ ? dlsym(handle_, symbol) : nullptr;
		EXPECT_NE(p, nullptr) << symbol;
		return reinterpret_cast<T>(p);
	}

	std::string name_;
	void *handle_ = nullptr;
	test_backend_reset_t reset_ = nullptr;
	test_backend_num_calls_t num_calls_ = nullptr;
	test_backend_call_t call_ = nullptr;
};

/* A call made with no graphics context: it must log "%s: called while not
 * in a graphics context" once under name and give its neutral value. */
struct OutsideCase {
	const char *name;
	std::function<bool()> call_gives_neutral;
};

inline void expect_refused_outside_context(const std::vector<OutsideCase> &cases)
{
	BackendLogCapture log;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.clear();
		EXPECT_TRUE(c.call_gives_neutral());
		auto lines = log.lines();
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_EQ(lines[0].level, LOG_DEBUG);
		EXPECT_EQ(lines[0].text,
			  std::string(c.name) + ": called while not in a graphics context");
	}
}
