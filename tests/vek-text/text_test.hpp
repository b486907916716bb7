#pragma once

/* A core on llvmpipe with its graphics thread parked and the rich text module
 * loaded, fonts coming from a fontconfig file of the test's own that offers
 * the DejaVu fonts only (and takes them for "Arial"). */

#include "picture_test.hpp"

#include "../support/file_loads.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace text_test
{

using picture_test::Pixels;
using picture_test::Rgba;
namespace fs = std::filesystem;

/* Inclusive bounds of the pixels whose alpha is above 0; empty when none. */
struct Ink {
	bool empty = true;
	uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
Ink ink_of(const Pixels &p);

class TextCore : public picture_test::PictureCore
{
      protected:
	void SetUp() override;
	void TearDown() override;

	/* A text source of the kind (version 1 unless id says otherwise)
	 * with its settings applied, as after its first tick. */
	vek_source_t *text(const std::string &json, const char *id = "text_gdiplus");
	/* The source's texture as it is, read back without blending. */
	Pixels texture(vek_source_t *source);
	/* Makes one call of the text layer fail with the status ("" none). */
	void inject_failure(const char *call, int status);
	/* One tick, then ticks without time until a read of the source's file
	 * it started was taken in. */
	void tick(vek_source_t *source, float seconds)
	{
		PictureCore::tick(source, seconds);
		ASSERT_TRUE(file_loads::settle(source, [&] { PictureCore::tick(source, 0.0f); }));
	}
};

} // namespace text_test
