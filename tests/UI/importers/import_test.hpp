#pragma once

/* A folder of the test's own for the files it writes, and JSON written in
 * the tests as text. */

#include "import-json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

/* failures show the value as JSON */
inline void PrintTo(const ImportJson &value, std::ostream *os)
{
	*os << value.dump();
}

namespace import_test
{

namespace fs = std::filesystem;

inline ImportJson json(const std::string &text)
{
	std::string err;
	ImportJson value = ImportJson::parse(text, err);
	EXPECT_EQ(err, "") << text;
	return value;
}

/* The names of the collection's sources, in order. */
inline std::vector<std::string> names_of(const ImportJson &collection)
{
	std::vector<std::string> names;
	for (const ImportJson &source : collection["sources"].array_items())
		names.push_back(source["name"].string_value());
	return names;
}

class ImportFolder : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir = fs::path(VEK_TEST_BINARY_DIR) / "tests" / "importers" /
		      (std::string(info->test_suite_name()) + "." + info->name());
		fs::remove_all(dir);
		fs::create_directories(dir);
	}
	void TearDown() override { fs::remove_all(dir); }

	std::string write(const std::string &name, const std::string &bytes)
	{
		const fs::path path = dir / name;
		fs::create_directories(path.parent_path());
		std::ofstream(path, std::ios::binary) << bytes;
		return path.string();
	}

	fs::path dir;
};

} // namespace import_test
