/*
 * Shared helpers for tests that touch files or check log output. TempDir and LogCapture do their
 * work in constructor and destructor, so the folder and the previous log handler are dealt with
 * even when an assertion leaves the test early.
 */
#pragma once

#include <gtest/gtest.h>

#include <util/base.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vek_test
{

/* A fresh folder for one test, removed with everything in it afterwards. */
struct TempDir {
	std::string root;

	TempDir()
	{
		std::string tmpl =
		    std::filesystem::temp_directory_path().string() + "/vek-platform-XXXXXX";
		// mkdtemp replaces the X characters in place, so tmpl then holds the real folder name.
		char *made = mkdtemp(tmpl.data());
		EXPECT_NE(made, nullptr);
		root = tmpl;
	}
	~TempDir()
	{
		// With an error code remove_all reports failure without throwing, which a destructor must
		// not do.
		std::error_code ec;
		std::filesystem::remove_all(root, ec);
	}
	std::string path(const std::string &name) const { return root + "/" + name; }
};

inline std::string read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

inline void write_raw(const std::string &path, const std::string &content)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f << content;
	EXPECT_TRUE(f.good()) << path;
}

/* Collects log lines as "level:text" while it lives. */
struct LogCapture {
	std::string lines;
	log_handler_t old_handler = nullptr;
	void *old_param = nullptr;

	static void handler(int level, const char *fmt, va_list args, void *p)
	{
		char buf[2048];
		// Longer messages are cut to 2047 characters.
		vsnprintf(buf, sizeof(buf), fmt, args);
		static_cast<LogCapture *>(p)->lines += std::to_string(level) + ":" + buf + "\n";
	}
	LogCapture()
	{
		base_get_log_handler(&old_handler, &old_param);
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(old_handler, old_param); }
};

} // namespace vek_test
