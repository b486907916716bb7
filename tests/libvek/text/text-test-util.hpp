/*
 * Gives each test its own temporary directory, with helpers that write, read and check files by
 * names relative to it.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

/* A fresh directory per test, removed afterwards. */
class TempDirTest : public ::testing::Test
{
      protected:
	std::filesystem::path dir;

	void SetUp() override
	{
		std::string tmpl =
		    (std::filesystem::temp_directory_path() / "vek-text-XXXXXX").string();
		// mkdtemp replaces the X characters in place, so it needs a writable string, which
		// afterwards holds the real path.
		ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
		dir = tmpl;
	}

	void TearDown() override
	{
		// With an error code, a failed removal does not throw out of the teardown.
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
	}

	std::string path(const std::string &name) const { return (dir / name).string(); }

	void write_file(const std::string &name, const std::string &bytes) const
	{
		std::ofstream out(dir / name, std::ios::binary);
		out << bytes;
	}

	std::string read_file(const std::string &name) const
	{
		// A file that cannot be opened reads as an empty string.
		std::ifstream in(dir / name, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	bool exists(const std::string &name) const { return std::filesystem::exists(dir / name); }
};
