/* The card output panel in the main window on a private X server, with one
 * simulated KONA5 plugged in before the modules load: the Tools entry, the
 * settings files, and what the card's output channels show of the scenes
 * (read back from the simulator). */

#include "output/output_fixture.hpp"
#include "main-window/window-basic-main-form.hpp"

#include <ntv2-sim.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <util/config-file.h>
#include <vek-frontend-api.h>

namespace sim = ntv2_sim;

namespace
{

constexpr uint32_t kRowBytes = 1280 * 3;

/* B, G, R of a pixel of a 720p 24-bit BGR frame. */
struct Bgr {
	int b, g, r;
};
Bgr PixelAt(const std::vector<uint8_t> &frame, int x, int y)
{
	const size_t at = (size_t)y * kRowBytes + (size_t)x * 3;
	if (frame.size() < at + 3)
		return {-1, -1, -1};
	return {frame[at], frame[at + 1], frame[at + 2]};
}

bool IsRed(Bgr p)
{
	return p.r > 150 && p.g < 100 && p.b < 100;
}
bool IsGreen(Bgr p)
{
	return p.g > 150 && p.r < 100 && p.b < 100;
}
bool IsBlue(Bgr p)
{
	return p.b > 150 && p.r < 100 && p.g < 100;
}

} // namespace

class NtvPanelTest : public OutputTest
{
      protected:
	static inline int card = -1;
	static inline std::string cardID;

	static fs::path ConfigFolder() { return dir->path / "cfg/Devud/plugin_config/ntv-output-ui"; }

	static void SetUpTestSuite()
	{
		sim::reset();
		sim::Card kona;
		kona.deviceID = DEVICE_ID_KONA5;
		kona.serial = "P1";
		kona.caps.model = "kona5";
		kona.caps.retailModel = "KONA 5";
		card = sim::add_card(kona);
		cardID = NTV2DeviceIDToString(DEVICE_ID_KONA5, false) + "_P1";
		/* Only the program output starts with the program. */
		OutputTest::SetUpTestSuite();
	}

	static void TearDownTestSuite()
	{
		OutputTest::TearDownTestSuite();
		sim::reset();
	}

	void TearDown() override
	{
		for (const char *name : {"outputButton", "previewOutputButton"}) {
			QPushButton *button = Button(name);
			if (button && button->isChecked())
				QTest::mouseClick(button, Qt::LeftButton);
		}
		if (Dialog() && Dialog()->isVisible())
			Entry()->trigger();
		fs::remove_all(ConfigFolder());
		sim::take_shown(card, NTV2_CHANNEL1);
		sim::take_shown(card, NTV2_CHANNEL2);
		OutputTest::TearDown();
	}

	static QAction *Entry()
	{
		for (QAction *action : main->ui->menuTools->actions())
			if (action->text() == "NTV I/O Device Output")
				return action;
		return nullptr;
	}
	static QDialog *Dialog() { return main->findChild<QDialog *>("Output"); }
	static QPushButton *Button(const char *name)
	{
		return Dialog() ? Dialog()->findChild<QPushButton *>(name) : nullptr;
	}

	/* Settings playing on an SDI output of the card in 720p 24-bit BGR. */
	static void WriteOutputFile(const char *file, int selection, bool autoStart = false)
	{
		fs::create_directories(ConfigFolder());
		vek_data_t *settings = vek_data_create();
		vek_data_set_string(settings, "ui_prop_device", cardID.c_str());
		vek_data_set_int(settings, "ui_prop_output", selection);
		vek_data_set_int(settings, "ui_prop_vid_fmt", NTV2_FORMAT_720p_5994);
		vek_data_set_int(settings, "ui_prop_pix_fmt", NTV2_FBF_24BIT_BGR);
		vek_data_set_bool(settings, "ui_prop_auto_start_output", autoStart);
		vek_data_save_json(settings, (ConfigFolder() / file).c_str());
		vek_data_release(settings);
	}

	static vek_data_t *ReadFile(const char *file)
	{
		return vek_data_create_from_json_file((ConfigFolder() / file).c_str());
	}

	/* Waits until the channel shows a frame for which check holds. */
	static bool Shows(NTV2Channel channel, const std::function<bool(const std::vector<uint8_t> &)> &check)
	{
		return QTest::qWaitFor(
		    [&] {
			    for (const sim::Shown &s : sim::take_shown(card, channel))
				    if (s.bytes && check(*s.bytes))
					    return true;
			    return false;
		    },
		    20000);
	}

	/* The program's picture: a green block top left on red. */
	static bool ProgramPicture(const std::vector<uint8_t> &f)
	{
		return IsGreen(PixelAt(f, 100, 60)) && IsRed(PixelAt(f, 1000, 600));
	}

	static void ClickStart(const char *name)
	{
		QTest::mouseClick(Button(name), Qt::LeftButton);
	}
};

/* Each trigger toggles the dialog; a showing builds fresh editors from the
 * files, with the defaults where there is none, and "ntv_output_id" always
 * the editor's own. */
TEST_F(NtvPanelTest, EntryTogglesFreshEditors)
{
	QAction *entry = Entry();
	ASSERT_NE(entry, nullptr);
	ASSERT_NE(Dialog(), nullptr);
	EXPECT_FALSE(Dialog()->isVisible());

	entry->trigger();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(Dialog(), 10000));
	EXPECT_EQ(Dialog()->windowTitle(), "NTV I/O Device Output");
	for (const char *name : {"outputButton", "previewOutputButton"}) {
		EXPECT_EQ(Button(name)->text(), "Start") << name;
		EXPECT_TRUE(Button(name)->isCheckable()) << name;
	}
	/* Without a card that has a multi-view its settings stay hidden. */
	QLabel *misc = Dialog()->findChild<QLabel *>("label_3");
	ASSERT_NE(misc, nullptr);
	EXPECT_FALSE(misc->isVisible());
	EXPECT_TRUE(Dialog()->findChild<QLabel *>("label_2")->isVisible());
	/* An edit saves: the defaults land in the file with the program's id. */
	Dialog()->metaObject()->invokeMethod(Dialog(), "PropertiesChanged");
	vek_data_t *saved = ReadFile("ntvOutputProps.json");
	ASSERT_NE(saved, nullptr);
	EXPECT_EQ(vek_data_get_int(saved, "ui_prop_output"), 22);
	/* The video format is the sheet's: it picks one the card's list has. */
	EXPECT_EQ(vek_data_get_int(saved, "ui_prop_pix_fmt"), 1);
	EXPECT_EQ(vek_data_get_int(saved, "ui_prop_sdi_transport"), 0);
	EXPECT_EQ(vek_data_get_int(saved, "ui_prop_sdi_transport_4k"), 1);
	EXPECT_STREQ(vek_data_get_string(saved, "ntv_output_id"), "ntv_output");
	vek_data_release(saved);

	entry->trigger();
	EXPECT_FALSE(Dialog()->isVisible());

	/* A file with other values is taken as it is, bar the id. */
	WriteOutputFile("ntvPreviewOutputProps.json", 1);
	vek_data_t *other = ReadFile("ntvPreviewOutputProps.json");
	vek_data_set_string(other, "ntv_output_id", "someone");
	vek_data_save_json(other, (ConfigFolder() / "ntvPreviewOutputProps.json").c_str());
	vek_data_release(other);
	entry->trigger();
	EXPECT_TRUE(Dialog()->isVisible());
	Dialog()->metaObject()->invokeMethod(Dialog(), "PreviewPropertiesChanged");
	saved = ReadFile("ntvPreviewOutputProps.json");
	ASSERT_NE(saved, nullptr);
	EXPECT_EQ(vek_data_get_int(saved, "ui_prop_output"), 1);
	EXPECT_EQ(vek_data_get_int(saved, "ui_prop_pix_fmt"), NTV2_FBF_24BIT_BGR);
	EXPECT_STREQ(vek_data_get_string(saved, "ntv_output_id"), "ntv_preview_output");
	vek_data_release(saved);
	EXPECT_TRUE(fs::exists(ConfigFolder() / "ntvPreviewOutputProps.json.bak"));
}

/* "Start" saves and plays the program on the card; a second output asking
 * for the same channel fails and leaves no output behind. */
TEST_F(NtvPanelTest, StartPlaysProgramAndFailedStartLeavesNothing)
{
	WriteOutputFile("ntvOutputProps.json", 0);
	WriteOutputFile("ntvPreviewOutputProps.json", 0);
	Entry()->trigger();
	ClickStart("outputButton");
	EXPECT_TRUE(Button("outputButton")->isChecked());
	EXPECT_EQ(Button("outputButton")->text(), "Stop");
	vek_data_t *saved = ReadFile("ntvOutputProps.json");
	ASSERT_NE(saved, nullptr);
	EXPECT_STREQ(vek_data_get_string(saved, "ntv_output_id"), "ntv_output");
	vek_data_release(saved);
	EXPECT_TRUE(Shows(NTV2_CHANNEL1, ProgramPicture));

	ClickStart("previewOutputButton");
	EXPECT_FALSE(Button("previewOutputButton")->isChecked());
	EXPECT_EQ(Button("previewOutputButton")->text(), "Start");
	vek_output_t *preview = vek_get_output_by_name("ntv_preview_output");
	EXPECT_EQ(preview, nullptr);
	vek_output_release(preview);

	ClickStart("outputButton");
	EXPECT_FALSE(Button("outputButton")->isChecked());
	EXPECT_EQ(Button("outputButton")->text(), "Start");
	vek_output_t *program = vek_get_output_by_name("ntv_output");
	EXPECT_EQ(program, nullptr);
	vek_output_release(program);
}

/* The preview output plays the program scene while studio mode is off and
 * follows scene switches; with studio mode on it plays the preview scene,
 * and the program again once studio mode is off. */
TEST_F(NtvPanelTest, PreviewFollowsScenesAndStudioMode)
{
	VEKScene program = main->GetCurrentScene();
	vek_scene_t *blueScene = vek_scene_create("blue");
	AddSource(blueScene, "color_source", "blue frame", 0xFFFF0000, 320, 180);
	AddSource(blueScene, "color_source", "blue block", 0xFF00FF00, 80, 45);
	vek_source_t *blue = vek_scene_get_source(blueScene);

	WriteOutputFile("ntvPreviewOutputProps.json", 1);
	Entry()->trigger();
	ClickStart("previewOutputButton");
	ASSERT_TRUE(Button("previewOutputButton")->isChecked());
	EXPECT_EQ(Button("previewOutputButton")->text(), "Stop");

	vek_output_t *output = vek_get_output_by_name("ntv_preview_output");
	ASSERT_NE(output, nullptr);
	const video_output_info *info = video_output_get_info(vek_output_video(output));
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->format, VIDEO_FORMAT_BGRA);
	EXPECT_EQ(info->width, 320u);
	EXPECT_EQ(info->height, 180u);
	EXPECT_EQ(info->cache_size, 16u);
	EXPECT_EQ(info->fps_num, 30u);
	EXPECT_EQ(info->fps_den, 1u);
	vek_output_release(output);

	auto bluePicture = [](const std::vector<uint8_t> &f) {
		return IsGreen(PixelAt(f, 100, 60)) && IsBlue(PixelAt(f, 1000, 600));
	};
	EXPECT_TRUE(Shows(NTV2_CHANNEL2, ProgramPicture));
	vek_frontend_set_current_scene(blue);
	EXPECT_TRUE(Shows(NTV2_CHANNEL2, bluePicture));
	vek_frontend_set_current_scene(vek_scene_get_source(program));
	EXPECT_TRUE(Shows(NTV2_CHANNEL2, ProgramPicture));

	vek_frontend_set_preview_program_mode(true);
	vek_frontend_set_current_preview_scene(blue);
	EXPECT_TRUE(Shows(NTV2_CHANNEL2, bluePicture));
	vek_frontend_set_preview_program_mode(false);
	EXPECT_TRUE(Shows(NTV2_CHANNEL2, ProgramPicture));

	ClickStart("previewOutputButton");
	EXPECT_EQ(Button("previewOutputButton")->text(), "Start");
	vek_scene_release(blueScene);
}
