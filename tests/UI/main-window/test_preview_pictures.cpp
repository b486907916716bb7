/* The main preview on the screen: a scene with a full red source and a green
 * block in its top left corner drawn where ResizePreview placed it, the
 * display's background in the border, the safe areas, and studio mode
 * without a scene. */

#include "main_window_fixture.hpp"
#include "main-window/main-window-form.hpp"

#include <cstdlib>

namespace
{

struct PreviewPictureTest : MainWindowTest {
	/* The fixture's own references, so removing the items frees nothing
	 * still used. */
	VEKSource red, green;

	static VEKSource AddColour(vek_scene_t *scene, const char *name, uint32_t abgr, int cx,
				   int cy)
	{
		vek_data_t *settings = vek_data_create();
		vek_data_set_int(settings, "color", abgr);
		vek_data_set_int(settings, "width", cx);
		vek_data_set_int(settings, "height", cy);
		VEKSource source(vek_source_create("color_source", name, settings, nullptr),
				 VEKTakeRef());
		vek_scene_add(scene, source);
		vek_data_release(settings);
		return source;
	}

	void SetUp() override
	{
		MainWindowTest::SetUp();
		VEKScene scene = main->GetCurrentScene();
		ASSERT_NE(scene.Get(), nullptr);
		red = AddColour(scene, "red", 0xff0000ff, 1920, 1080);
		green = AddColour(scene, "green", 0xff00ff00, 480, 270);
	}

	void TearDown() override
	{
		for (vek_source_t *source : {red.Get(), green.Get()})
			if (source)
				vek_source_remove(source);
	}

	struct Canvas {
		int x, y, cx, cy;
	};
	static Canvas Drawn()
	{
		PreviewPlacement p = main->MainView().GetPlacement();
		return {p.x, p.y, (int)(1920 * p.scale), (int)(1080 * p.scale)};
	}

	static bool Is(const QImage &image, int x, int y, QColor colour)
	{
		/* A point off the picture shows no colour, black included. */
		if (!image.rect().contains(x, y))
			return false;
		QColor got = image.pixelColor(x, y);
		return abs(got.red() - colour.red()) <= 8 &&
		       abs(got.green() - colour.green()) <= 8 &&
		       abs(got.blue() - colour.blue()) <= 8;
	}

	/* The placement fits the grabbed picture once the preview's present
	 * size has reached it: the canvas centred in the picture. */
	static bool Fits(const Canvas &c, const QImage &image)
	{
		return std::abs(2 * c.x + c.cx - image.width()) <= 2 &&
		       std::abs(2 * c.y + c.cy - image.height()) <= 2;
	}

	/* Red in the middle, green near the top left, background outside. */
	static bool ShowsCanvas(const QImage &image, const Canvas &c)
	{
		QColor background = main->Preview()->displayBackgroundColor();
		return Is(image, c.x + c.cx / 2, c.y + c.cy / 2, Qt::red) &&
		       Is(image, c.x + c.cx / 10, c.y + c.cy / 10, Qt::green) &&
		       Is(image, c.x + c.cx * 9 / 10, c.y + c.cy / 10, Qt::red) &&
		       Is(image, c.x / 2 + 1, c.y + c.cy / 2, background) &&
		       Is(image, c.x + c.cx / 2, c.y / 2 + 1, background);
	}
};

TEST_F(PreviewPictureTest, CanvasFillsThePlacementAlsoAfterAResize)
{
	for (QSize size : {QSize(1400, 900), QSize(900, 1000)}) {
		main->resize(size);
		Canvas canvas;
		QImage image = GrabUntil([&](const QImage &i) {
			canvas = Drawn();
			return Fits(canvas, i) && ShowsCanvas(i, canvas);
		});
		EXPECT_TRUE(ShowsCanvas(image, canvas))
		    << size.width() << "x" << size.height() << " placement " << canvas.x << ","
		    << canvas.y << " " << canvas.cx << "x" << canvas.cy;
		/* The placement keeps the 10 pixel border on the fitted side. */
		EXPECT_TRUE(canvas.x == 10 || canvas.y == 10);
	}
}

TEST_F(PreviewPictureTest, SafeAreasDrawLightGreyOnTheActionSafeFrame)
{
	main->MainView().SetSafeAreasShown(true);
	Canvas c;
	auto lineThere = [&](const QImage &image) {
		int y = c.y + c.cy / 3;
		int x = c.x + (int)(c.cx * 0.035f);
		for (int dx = -2; dx <= 2; dx++)
			if (Is(image, x + dx, y, QColor(0xd0, 0xd0, 0xd0)))
				return true;
		return false;
	};
	/* The frame is drawn over the scene, which may not have rendered its
	 * sources yet in the first pictures: wait for both. */
	QImage image = GrabUntil([&](const QImage &i) {
		c = Drawn();
		return Fits(c, i) && lineThere(i) &&
		       Is(i, c.x + c.cx / 2, c.y + c.cy / 2, Qt::red);
	});
	main->MainView().SetSafeAreasShown(false);
	EXPECT_TRUE(lineThere(image));
	EXPECT_TRUE(Is(image, c.x + c.cx / 2, c.y + c.cy / 2, Qt::red));
}

TEST_F(PreviewPictureTest, StudioModeWithoutSceneDrawsBlack)
{
	VEKScene scene = main->GetCurrentScene();
	VEKSource source(vek_scene_get_source(scene));
	main->SetPreviewProgramMode(true);
	/* The scene list without a current row leaves the preview without a
	 * scene; naming no scene to the main window keeps the current one. */
	main->ui->scenes->setCurrentItem(nullptr, QItemSelectionModel::NoUpdate);
	ASSERT_EQ(main->GetCurrentScene().Get(), nullptr)
	    << vek_source_get_name(vek_scene_get_source(main->GetCurrentScene())) << " item "
	    << (void *)main->ui->scenes->currentItem() << " rows " << main->ui->scenes->count()
	    << " studio " << main->StudioModeActive();
	Canvas c;
	QImage image = GrabUntil([&](const QImage &i) {
		c = Drawn();
		return Fits(c, i) && Is(i, c.x + c.cx / 2, c.y + c.cy / 2, Qt::black);
	});
	EXPECT_TRUE(Fits(c, image));
	EXPECT_TRUE(Is(image, c.x + c.cx / 2, c.y + c.cy / 2, Qt::black));
	EXPECT_TRUE(Is(image, c.x + c.cx / 10, c.y + c.cy / 10, Qt::black));

	/* The program kept the scene all along. */
	VEKSource program = main->GetProgramSource();
	EXPECT_EQ(program.Get(), source.Get())
	    << (program ? vek_source_get_name(program) : "no program scene");

	main->SetPreviewProgramMode(false);
	main->SetCurrentScene(source, true);
	image = GrabUntil([&](const QImage &i) {
		c = Drawn();
		return Fits(c, i) && ShowsCanvas(i, c);
	});
	EXPECT_TRUE(ShowsCanvas(image, c));
}

} // namespace
