#pragma once

/* A core on llvmpipe with its graphics thread parked and the FreeType text
 * module loaded, its fonts from the test's font folder and its file watch
 * on a clock the test steps. */

#include "font_folder.hpp"
#include "picture_test.hpp"

#include "../support/file_loads.hpp"

namespace ft_text_test
{

using picture_test::Pixels;

class TextCore : public picture_test::PictureCore
{
      protected:
	void SetUp() override;
	void TearDown() override;
	const char *module_name() const override { return "ft-text"; }
	/* the tests' build, whose clock the test steps */
	std::string module_file() const override { return FT_TEXT_TEST_MODULE; }
	std::string module_config() const override { return config_dir.string(); }

	/* Applies the source's pending update and runs its file watch, until
	 * a read of its file it started was taken in. */
	void tick_source(vek_source_t *source)
	{
		tick(source, 0.0f);
		ASSERT_TRUE(file_loads::settle(source, [&] { tick(source, 0.0f); }));
	}
	/* One file check: the module's clock moves on by a second. */
	void check(vek_source_t *source);
	/* The source drawn at its own size. */
	Pixels draw(vek_source_t *source);
	/* Replaces some settings and applies them. */
	void change(vek_source_t *source, const char *json);

	static uint64_t clock_ns;
	/* the modules' configuration root, new for each test */
	fs::path config_dir;

	/* The file watch's clock; null: the system's. */
	void set_clock(uint64_t (*now)(void));
};

/* Alpha values of a drawing, row by row. */
std::vector<uint8_t> alpha_of(const Pixels &pixels);

} // namespace ft_text_test
