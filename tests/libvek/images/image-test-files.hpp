#pragma once

/* Picture files the image tests make for themselves: raw pixels through the
 * ffmpeg tool, GIFs through giflib, JPEG XR through the jxrlib tools. */

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace image_test
{

namespace fs = std::filesystem;

inline void write_file(const std::string &file, const std::vector<uint8_t> &bytes)
{
	std::ofstream out(file, std::ios::binary);
	out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

inline std::vector<uint8_t> read_file(const std::string &file)
{
	std::ifstream in(file, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), {}};
}

/* A directory per test, emptied first. */
inline fs::path test_dir(const char *area)
{
	fs::path dir = fs::path(VEK_TEST_BINARY_DIR) / area /
		       ::testing::UnitTest::GetInstance()->current_test_info()->name();
	fs::remove_all(dir);
	fs::create_directories(dir);
	return dir;
}

/* Encodes raw pixels with the ffmpeg tool. */
inline std::string ffmpeg_encode(const fs::path &dir, const std::vector<uint8_t> &raw,
				 const char *pix_fmt, int cx, int cy, const char *name,
				 const char *extra = "")
{
	std::string raw_file = (dir / "input.raw").string();
	write_file(raw_file, raw);
	std::string out = (dir / name).string();
	std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt " + std::string(pix_fmt) +
			  " -s " + std::to_string(cx) + "x" + std::to_string(cy) + " -i '" +
			  raw_file + "' -frames:v 1 " + extra + " '" + out + "'";
	EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
	return out;
}

struct GifFrame {
	int left, top, width, height;
	int delay; /* hundredths of a second */
	int disposal;
	int transparent; /* palette index or -1 */
	std::vector<uint8_t> indices;
};

/* Palette: 0 black, 1 red, 2 green, 3 blue. loops < 0 leaves out the
 * looping block. */
inline void write_gif(const std::string &file, int cx, int cy, const std::vector<GifFrame> &frames,
		      int loops)
{
	int err = 0;
	GifFileType *gif = EGifOpenFileName(file.c_str(), false, &err);
	ASSERT_NE(gif, nullptr) << err;
	const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
	ColorMapObject *map = GifMakeMapObject(4, colours);
	EGifSetGifVersion(gif, true);
	ASSERT_EQ(EGifPutScreenDesc(gif, cx, cy, 8, 0, map), GIF_OK);
	if (loops >= 0) {
		uint8_t sub[3] = {1, (uint8_t)(loops & 0xff), (uint8_t)(loops >> 8)};
		EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
		EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
		EGifPutExtensionBlock(gif, 3, sub);
		EGifPutExtensionTrailer(gif);
	}
	for (const GifFrame &f : frames) {
		GraphicsControlBlock gcb = {f.disposal, false, f.delay, f.transparent};
		GifByteType ext[4];
		size_t len = EGifGCBToExtension(&gcb, ext);
		EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, (int)len, ext);
		ASSERT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr),
			  GIF_OK);
		std::vector<uint8_t> row(f.width);
		for (int y = 0; y < f.height; y++) {
			memcpy(row.data(), f.indices.data() + (size_t)y * f.width, f.width);
			ASSERT_EQ(EGifPutLine(gif, row.data(), f.width), GIF_OK);
		}
	}
	EGifCloseFile(gif, &err);
	GifFreeMapObject(map);
}

/* Three frames on a 4x2 screen, 100, 50 and 200 ms long:
 * 0: all red, kept; 1: green top-left 2x1, cleared to background after;
 * 2: blue at (2,1) with a transparent pixel at (3,1), restored after. */
inline std::vector<GifFrame> three_frames()
{
	return {
	    {0, 0, 4, 2, 0, DISPOSE_DO_NOT, -1, std::vector<uint8_t>(8, 1)},
	    {0, 0, 2, 1, 5, DISPOSE_BACKGROUND, -1, {2, 2}},
	    {2, 1, 2, 1, 20, DISPOSE_PREVIOUS, 0, {3, 0}},
	};
}

/* 16-bit values as little-endian bytes. */
inline std::vector<uint8_t> le16(std::initializer_list<uint16_t> values)
{
	std::vector<uint8_t> out;
	for (uint16_t v : values) {
		out.push_back((uint8_t)v);
		out.push_back((uint8_t)(v >> 8));
	}
	return out;
}

/* A little-endian TIFF of one strip; JxrEncApp reads it. */
inline void write_tiff(const std::string &file, int cx, int cy, int channels, int sample_format,
		       const std::vector<uint8_t> &data)
{
	std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
	auto put16 = [&](uint32_t v) {
		out.push_back((uint8_t)v);
		out.push_back((uint8_t)(v >> 8));
	};
	auto put32 = [&](uint32_t v) {
		put16(v & 0xffff);
		put16(v >> 16);
	};
	struct entry {
		uint16_t tag, type;
		uint32_t count, value;
	};
	const uint32_t entries = channels == 4 ? 12 : 11;
	const uint32_t arrays = 8 + 2 + entries * 12 + 4;
	const uint32_t formats = arrays + channels * 2, pixels = formats + channels * 2;
	std::vector<entry> list = {
	    {256, 3, 1, (uint32_t)cx},
	    {257, 3, 1, (uint32_t)cy},
	    {258, 3, (uint32_t)channels, arrays},
	    {259, 3, 1, 1},
	    {262, 3, 1, 2},
	    {273, 4, 1, pixels},
	    {277, 3, 1, (uint32_t)channels},
	    {278, 3, 1, (uint32_t)cy},
	    {279, 4, 1, (uint32_t)data.size()},
	    {284, 3, 1, 1},
	};
	if (channels == 4)
		list.push_back({338, 3, 1, 2});
	list.push_back({339, 3, (uint32_t)channels, formats});
	put16(entries);
	for (const entry &e : list) {
		put16(e.tag);
		put16(e.type);
		put32(e.count);
		put32(e.value);
	}
	put32(0);
	for (int i = 0; i < channels; i++)
		put16(16);
	for (int i = 0; i < channels; i++)
		put16((uint32_t)sample_format);
	out.insert(out.end(), data.begin(), data.end());
	write_file(file, out);
}

/* Encodes a TIFF with JxrEncApp into the given pixel format number. */
inline std::string jxr_encode(const fs::path &dir, const std::string &tiff, int format,
			      const char *name)
{
	std::string out = (dir / name).string();
	std::string cmd = "JxrEncApp -i '" + tiff + "' -o '" + out + "' -c " +
			  std::to_string(format) + " > /dev/null 2>&1";
	EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
	return out;
}

} // namespace image_test
