/* Screenshots of the running main window's program, scene and sources,
 * read back from the files: PNG pictures of the fixture's red frame with a
 * green block top left, and half-float JPEG XR decoded again by jxrlib's own
 * tool. */

#include "output_fixture.hpp"

#include "scene_helpers.hpp"
#include "main-window/screenshot-obj.hpp"
#include "main-window/main-window-form.hpp"

#include <graphics/graphics.h>
#include <vek-module.h>

#include <QImage>

#include <cmath>
#include <fstream>

using namespace output_test;

namespace
{

/* Half floats of a 4 x 2 picture: the top row differs from the bottom and
 * the top-left pixel from the rest. Alpha is 1. */
const uint16_t hdrPixels[2][4][4] = {
    {{0x4000, 0x3800, 0x3400, 0x3C00}, /* 2.0 0.5 0.25 */
     {0x3C00, 0x3C00, 0x3C00, 0x3C00},
     {0x4400, 0x0000, 0x0000, 0x3C00}, /* 4.0 */
     {0x3E00, 0x3E00, 0x3E00, 0x3C00}},
    {{0x0000, 0x4200, 0x0000, 0x3C00}, /* 3.0 */
     {0x3800, 0x3800, 0x3800, 0x3C00},
     {0x0000, 0x0000, 0x4000, 0x3C00},
     {0x3400, 0x3400, 0x3400, 0x3C00}},
};

/* A source kind that draws hdrPixels and reports the colour space of its
 * "space" setting. */
struct HdrSource {
	gs_texture_t *texture = nullptr;
	enum gs_color_space space = GS_CS_SRGB;
};

void RegisterHdrSource()
{
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	struct vek_source_info info = {};
	info.id = "screenshot_hdr_test";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW;
	info.get_name = [](void *) { return "HDR test"; };
	info.create = [](vek_data_t *settings, vek_source_t *) -> void * {
		auto *s = new HdrSource;
		s->space = (enum gs_color_space)vek_data_get_int(settings, "space");
		const uint8_t *planes[] = {reinterpret_cast<const uint8_t *>(hdrPixels)};
		vek_enter_graphics();
		s->texture = gs_texture_create(4, 2, GS_RGBA16F, 1, planes, 0);
		vek_leave_graphics();
		return s;
	};
	info.destroy = [](void *data) {
		auto *s = static_cast<HdrSource *>(data);
		vek_enter_graphics();
		gs_texture_destroy(s->texture);
		vek_leave_graphics();
		delete s;
	};
	info.get_width = [](void *) -> uint32_t { return 4; };
	info.get_height = [](void *) -> uint32_t { return 2; };
	info.video_render = [](void *data, gs_effect_t *) {
		auto *s = static_cast<HdrSource *>(data);
		gs_effect_t *effect = vek_get_base_effect(VEK_EFFECT_DEFAULT);
		gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), s->texture);
		while (gs_effect_loop(effect, "Draw"))
			gs_draw_sprite(s->texture, 0, 4, 2);
	};
	info.video_get_color_space = [](void *data, size_t, const enum gs_color_space *) {
		return static_cast<HdrSource *>(data)->space;
	};
	vek_register_source(&info);
}

/* The written (non-empty) regular files of dir. */
std::vector<std::string> WrittenFiles(const fs::path &dir)
{
	std::vector<std::string> files;
	for (const auto &e : fs::directory_iterator(dir))
		if (e.is_regular_file() && e.file_size() > 0)
			files.push_back(e.path().string());
	return files;
}

float HalfToFloat(uint16_t h)
{
	const int exponent = (h >> 10) & 0x1F;
	const float mantissa = (float)(h & 0x3FF);
	const float value = exponent == 0
				? mantissa * std::ldexp(1.0f, -24)
				: (1.0f + mantissa / 1024.0f) * std::ldexp(1.0f, exponent - 15);
	return h & 0x8000 ? -value : value;
}

std::string ReadAll(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

/* The pixel bytes of a little-endian single-strip TIFF. */
std::string TiffPixels(const std::string &tiff, size_t size)
{
	auto u16 = [&](size_t at) {
		return at + 2 <= tiff.size()
			   ? (uint32_t)(uint8_t)tiff[at] | (uint32_t)(uint8_t)tiff[at + 1] << 8
			   : 0u;
	};
	auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
	if (tiff.compare(0, 4, std::string("II*\0", 4)) != 0)
		return {};
	const uint32_t ifd = u32(4);
	for (uint32_t i = 0; i < u16(ifd); i++) {
		const size_t entry = ifd + 2 + i * 12;
		if (u16(entry) == 273 && u32(entry + 4) == 1) {
			const uint32_t offset = u32(entry + 8);
			return offset + size <= tiff.size() ? tiff.substr(offset, size) : "";
		}
	}
	return {};
}

class ScreenshotTest : public OutputTest
{
      protected:
	void SetUp() override
	{
		OutputTest::SetUp();
		Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()}});
		main->ui->statusbar->clearMessage();
		/* The program's screenshot copies the last frame drawn: on a
		 * loaded machine the reset's first frame may not be drawn yet. */
		const uint32_t drawn = vek_get_total_frames();
		ASSERT_TRUE(QTest::qWaitFor([&] { return vek_get_total_frames() >= drawn + 2; },
					    30000));
	}

	/* Runs request and waits, bounded, for the screenshot to end by
	 * itself. */
	static void Shoot(const std::function<void()> &request)
	{
		request();
		EXPECT_TRUE(PumpFor([] { return !main->Shots().InProgress(); }));
	}

	static QString SavedMessage(const std::string &path)
	{
		return QTStr("Basic.StatusBar.ScreenshotSavedTo").arg(QT_UTF8(path.c_str()));
	}

	static bool IsRed(const QImage &image, int x, int y)
	{
		return image.pixelColor(x, y) == QColor(255, 0, 0);
	}
	static bool IsGreen(const QImage &image, int x, int y)
	{
		return image.pixelColor(x, y) == QColor(0, 255, 0);
	}
};

TEST_F(ScreenshotTest, ProgramSceneAndSourceGiveEightBitPngs)
{
	LogCapture log;
	struct Case {
		const char *what;
		std::function<void()> request;
		QSize size;
		bool frame;
	} cases[] = {
	    /* The program's picture is checked through its hotkey. */
	    {"program", [] { main->Shots().Screenshot(); }, QSize(320, 180), false},
	    {"scene", [] { main->Shots().ScreenshotScene(); }, QSize(320, 180), true},
	    {"selected source",
	     [] {
		     SourceTree *tree = main->ui->sources;
		     const int row = RowNames(tree).indexOf("block");
		     tree->selectionModel()->select(tree->GetStm()->index(row),
						    QItemSelectionModel::ClearAndSelect);
		     main->Shots().ScreenshotSelectedSource();
	     },
	     QSize(80, 45), false},
	    /* Outside studio mode the program scene is empty: the program. */
	    {"studio program", [] { main->Shots().ScreenshotProgram(); }, QSize(320, 180), false},
	    /* The front-end API's way in, through the window's slot. */
	    {"source from the front-end API",
	     [] {
		     VEKSource block(vek_get_source_by_name("block"), VEKTakeRef());
		     vek_frontend_take_source_screenshot(block);
	     },
	     QSize(80, 45), false},
	};
	for (const Case &c : cases) {
		Shoot(c.request);
		std::vector<std::string> files = WrittenFiles(out->path);
		ASSERT_EQ(files.size(), 1u) << c.what;
		const std::string file = files.front();
		EXPECT_EQ(fs::path(file).extension(), ".png");
		/* IHDR: 8 bits per channel, colour type 2 (RGB). */
		const std::string bytes = ReadAll(file);
		ASSERT_GT(bytes.size(), 26u);
		EXPECT_EQ(bytes[24], 8) << c.what;
		QImage image(QT_UTF8(file.c_str()));
		EXPECT_EQ(image.size(), c.size) << c.what;
		/* The frame's bottom right, or all of the block. */
		EXPECT_TRUE(c.size.width() == 80 ? IsGreen(image, 78, 43) : IsRed(image, 318, 178))
		    << c.what;
		if (c.frame) {
			EXPECT_TRUE(IsGreen(image, 2, 2)) << c.what;
			EXPECT_TRUE(IsGreen(image, 78, 43)) << c.what;
			EXPECT_TRUE(IsRed(image, 82, 2)) << c.what;
			EXPECT_TRUE(IsRed(image, 2, 47)) << c.what;
			EXPECT_TRUE(IsRed(image, 318, 178)) << c.what;
		}
		EXPECT_GE(log.Count("Saved screenshot to '" + file + "'"), 1);
		EXPECT_EQ(main->ui->statusbar->currentMessage(), SavedMessage(file));
		fs::remove(file);
	}

	main->ui->sources->selectionModel()->clearSelection();
	main->Shots().ScreenshotSelectedSource();
	EXPECT_EQ(log.Count("Could not take a source screenshot: no source selected"), 1);
	EXPECT_FALSE(main->Shots().InProgress());
}

/* In studio mode the program's screenshot is the scene on the program,
 * and the scene's screenshot the one being edited in the preview. */
TEST_F(ScreenshotTest, StudioProgramAndPreviewSceneAreTheirOwnPictures)
{
	VEKSource program(vek_scene_get_source(main->GetCurrentScene()));
	vek_scene_t *edited = vek_scene_create("screenshot edited");
	AddSource(edited, "color_source", "edited fill", 0xFFFF0000, 320, 180);
	VEKSource editedSource(vek_scene_get_source(edited));
	vek_scene_release(edited);
	ASSERT_TRUE(PumpFor([] {
		return !main->ui->scenes->findItems("screenshot edited", Qt::MatchExactly)
			    .isEmpty();
	}));
	main->SetPreviewProgramMode(true);
	main->SetCurrentScene(editedSource, true);
	ASSERT_EQ(main->GetProgramSource().Get(), program.Get());

	struct Case {
		const char *what;
		void (Screenshots::*request)();
		QColor topLeft, bottomRight;
	} cases[] = {
	    {"program", &Screenshots::ScreenshotProgram, QColor(0, 255, 0), QColor(255, 0, 0)},
	    {"preview scene", &Screenshots::ScreenshotScene, QColor(0, 0, 255), QColor(0, 0, 255)},
	};
	for (const Case &c : cases) {
		Shoot([&] { (main->Shots().*c.request)(); });
		std::vector<std::string> files = WrittenFiles(out->path);
		ASSERT_EQ(files.size(), 1u) << c.what;
		QImage image(QT_UTF8(files.front().c_str()));
		EXPECT_EQ(image.size(), QSize(320, 180)) << c.what;
		EXPECT_EQ(image.pixelColor(2, 2), c.topLeft) << c.what;
		EXPECT_EQ(image.pixelColor(318, 178), c.bottomRight) << c.what;
		fs::remove(files.front());
	}

	main->SetCurrentScene(program, true);
	main->SetPreviewProgramMode(false);
	vek_source_remove(editedSource);
}

TEST_F(ScreenshotTest, HighDynamicRangeSourceGivesLosslessHalfFloatJpegXr)
{
	RegisterHdrSource();
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_int(settings, "space", GS_CS_709_EXTENDED);
	VEKSource hdr(vek_source_create("screenshot_hdr_test", "hdr", settings, nullptr),
		      VEKTakeRef());
	ASSERT_NE(hdr, nullptr);

	Shoot([&] { main->Shots().Screenshot(hdr); });
	std::vector<std::string> files = WrittenFiles(out->path);
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(fs::path(files.front()).extension(), ".jxr");

	const std::string tif = (out->path / "decoded.tif").string();
	Capture("JxrDecApp -i " + Quote(files.front()) + " -o " + Quote(tif) + " -c 25 2>&1");
	const std::string decoded = TiffPixels(ReadAll(tif), sizeof(hdrPixels));
	ASSERT_EQ(decoded.size(), sizeof(hdrPixels));
	std::vector<uint16_t> halves(sizeof(hdrPixels) / 2);
	memcpy(halves.data(), decoded.data(), decoded.size());
	/* Space 2's 1.0 is the SDR white level, space 3's is 80 nits: colour
	 * channels scale by their ratio, exactly for these values; alpha
	 * stays. */
	const float scale = vek_get_video_sdr_white_level() / 80.0f;
	const uint16_t *drawn = &hdrPixels[0][0][0];
	for (size_t i = 0; i < halves.size(); i++)
		EXPECT_EQ(HalfToFloat(halves[i]),
			  HalfToFloat(drawn[i]) * (i % 4 == 3 ? 1.0f : scale))
		    << "half " << i;
}

TEST_F(ScreenshotTest, OneAtATimeAndTheAdvancedFFmpegFolder)
{
	LogCapture log;
	const fs::path ffmpegFolder = out->path / "ffmpeg";
	fs::create_directories(ffmpegFolder);
	Reset("Advanced", {{"AdvOut", "RecType", "FFmpeg"},
			   {"AdvOut", "FFFilePath", ffmpegFolder.c_str()},
			   {"AdvOut", "RecFilePath", out->path.c_str()}});
	Shoot([] {
		main->Shots().Screenshot();
		main->Shots().Screenshot();
	});
	EXPECT_EQ(log.Count("Cannot take new screenshot, screenshot currently in progress"), 1);
	EXPECT_EQ(WrittenFiles(ffmpegFolder).size(), 1u);
	EXPECT_TRUE(WrittenFiles(out->path).empty());
}

/* Nothing is reported as saved that was not written. */
TEST_F(ScreenshotTest, NoSavedMessageWithoutAWrittenFile)
{
	LogCapture log;
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_int(settings, "width", 0);
	vek_data_set_int(settings, "height", 0);
	VEKSource empty(vek_source_create("color_source", "empty", settings, nullptr),
			VEKTakeRef());
	Shoot([&] { main->Shots().Screenshot(empty); });
	EXPECT_EQ(log.Count("Cannot screenshot, invalid target size"), 1);

	const fs::path missing = out->path / "missing";
	Reset("Simple", {{"SimpleOutput", "FilePath", missing.c_str()}});
	{
		MessageBoxes boxes;
		Shoot([] { main->Shots().Screenshot(); });
		EXPECT_EQ(boxes.titles, QStringList({QTStr("Output.BadPath.Title")}));
	}

	/* The file's name is taken by a folder. */
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()},
			 {"Output", "FilenameFormatting", "shot"},
			 {"Output", "OverwriteIfExists", "true"}});
	fs::create_directories(out->path / "Screenshot shot.png");
	Shoot([] { main->Shots().Screenshot(); });
	EXPECT_EQ(log.Count("Failed to save screenshot to '" +
			    (out->path / "Screenshot shot.png").string() + "'"),
		  1);

	EXPECT_TRUE(main->ui->statusbar->currentMessage().isEmpty())
	    << main->ui->statusbar->currentMessage().toStdString();
	EXPECT_TRUE(WrittenFiles(out->path).empty());
	EXPECT_FALSE(fs::exists(missing));
}

} // namespace
