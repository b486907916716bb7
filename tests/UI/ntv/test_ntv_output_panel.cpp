/* The card output panel in the main window on a private X server, with a
 * simulated KONA5 and KONA4 plugged in before the modules load: the Tools
 * entry, the settings files, what the card's output channels show of the
 * scenes, and the multi-view's routing and registers (read back from the
 * simulator). A suite of its own starts without any card. */

#include "output/output_fixture.hpp"
#include "main-window/main-window-form.hpp"

#include "ntv-card-manager.hpp"
#include "../../ntv/simulated_card_library.hpp"

#include <ntv2-sim.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <callback/calldata.h>
#include <callback/signal.h>
#include <util/config-file.h>
#include <vek-frontend-api.h>
#include <vek-frontend-internal.hpp>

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

/* The HDMI output's four quadrant inputs and the SDI inputs the multi-view
 * feeds them from. */
const std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID> kQuadrants = {
    {NTV2_XptHDMIOutInput, NTV2_XptSDIIn1},
    {NTV2_XptHDMIOutQ2Input, NTV2_XptSDIIn2},
    {NTV2_XptHDMIOutQ3Input, NTV2_XptSDIIn3},
    {NTV2_XptHDMIOutQ4Input, NTV2_XptSDIIn4}};

/* The quadrant inputs' connections on the card now. */
std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID> Quadrants(int card)
{
	std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID> found;
	for (const auto &[input, output] : sim::crosspoints(card))
		if (kQuadrants.count(input))
			found[input] = output;
	return found;
}

ULWord Bits(int card, ULWord reg, ULWord shift, ULWord width)
{
	return (sim::reg(card, reg) >> shift) & ((1u << width) - 1);
}

constexpr ULWord kMultiViewRegister = 5956;

sim::Card MakeCard(NTV2DeviceID id, const char *serial, const char *model,
		   std::vector<NTV2InputSource> inputs)
{
	sim::Card card;
	card.deviceID = id;
	card.serial = serial;
	card.caps.model = model;
	card.caps.retailModel = model;
	card.caps.inputSources = std::move(inputs);
	return card;
}

} // namespace

class NtvPanelTest : public OutputTest
{
      protected:
	static inline int card = -1;
	static inline std::string cardID;
	static inline std::string kona4ID;

	static fs::path ConfigFolder()
	{
		return dir->path / "cfg/Devud/plugin_config/ntv-output-ui";
	}

	static void SetUpTestSuite()
	{
		sim::reset();
		sim::Card kona = MakeCard(DEVICE_ID_KONA5, "P1", "kona5",
					  {NTV2_INPUTSOURCE_SDI1, NTV2_INPUTSOURCE_SDI2});
		kona.caps.retailModel = "KONA 5";
		kona.caps.hdmiOutputs = 1;
		kona.caps.hdmiAudio = kona.caps.hdmiAudioRegisters = true;
		card = sim::add_card(kona);
		cardID = "kona5_P1";
		sim::add_card(MakeCard(DEVICE_ID_KONA4, "K4", "kona4", {NTV2_INPUTSOURCE_SDI3}));
		kona4ID = "kona4_K4";
		/* Only the program output starts with the program. */
		OutputTest::SetUpTestSuite();
	}

	static void TearDownTestSuite()
	{
		OutputTest::TearDownTestSuite();
		/* The test's own registry, if a case made one. */
		ntv::CardManager::Instance().RemoveAll();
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
		/* The suite's canvas rate, once no output runs. */
		if (config_get_uint(Config(), "Video", "FPSInt") != 30) {
			config_set_uint(Config(), "Video", "FPSInt", 30);
			main->ResetVideo();
		}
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

	/* Waits until the channel shows a frame for which check holds. The
	 * bound is for a dead pipeline: under ThreadSanitizer on a loaded
	 * machine the first frames take many seconds. */
	static bool Shows(NTV2Channel channel,
			  const std::function<bool(const std::vector<uint8_t> &)> &check)
	{
		return QTest::qWaitFor(
		    [&] {
			    for (const sim::Shown &s : sim::take_shown(card, channel))
				    if (s.bytes && check(*s.bytes))
					    return true;
			    return false;
		    },
		    60000);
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

	static void WriteMiscFile(const std::string &device, bool enable, int audioSource)
	{
		fs::create_directories(ConfigFolder());
		vek_data_t *settings = vek_data_create();
		vek_data_set_string(settings, "ui_prop_device", device.c_str());
		vek_data_set_bool(settings, "ui_prop_multi_view_enable", enable);
		vek_data_set_int(settings, "ui_prop_multi_view_audio_source", audioSource);
		vek_data_save_json(settings, (ConfigFolder() / "ntvMiscProps.json").c_str());
		vek_data_release(settings);
	}

	/* The card as the multi-view would not leave it: no quadrant fed and
	 * bit 20 of the multi-view register the opposite of `routed`. */
	static void Unroute(bool routed)
	{
		CNTV2Card kona(0);
		for (const auto &quadrant : kQuadrants)
			kona.Connect(quadrant.first, NTV2_XptBlack);
		kona.WriteRegister(kMultiViewRegister, routed ? 1 : 0, 1u << 20, 20);
	}

	/* The multi-view's editor of type T, i in creation order. */
	template <typename T> static T *MiscEditor(int i = 0)
	{
		auto *layout = Dialog()->findChild<QVBoxLayout *>("miscPropertiesLayout");
		QWidget *view = layout && layout->count() ? layout->itemAt(0)->widget() : nullptr;
		QList<T *> editors = view ? view->findChildren<T *>() : QList<T *>();
		return i < editors.size() ? editors[i] : nullptr;
	}

	static QStringList Items(QComboBox *combo)
	{
		QStringList items;
		for (int i = 0; combo && i < combo->count(); i++)
			items << combo->itemText(i);
		return items;
	}

	/* Picks the item with value in the multi-view's list i, then waits for
	 * the editors its change rebuilds. */
	static void Choose(int i, const QVariant &value)
	{
		QPointer<QComboBox> combo = MiscEditor<QComboBox>(i);
		ASSERT_NE(combo, nullptr);
		const int at = combo->findData(value);
		ASSERT_GE(at, 0) << value.toString().toStdString();
		combo->setCurrentIndex(at);
		EXPECT_TRUE(QTest::qWaitFor([&] { return combo.isNull(); }, 10000));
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

	/* A canvas rate the card output's conversion keeps up with on a busy
	 * machine: frames it falls behind on pile up as repeats in the
	 * private video output, and the card would show each change later
	 * than the one before. */
	config_set_uint(Config(), "Video", "FPSInt", 10);
	ASSERT_EQ(main->ResetVideo(), 0);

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
	EXPECT_EQ(info->fps_num, 10u);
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

/* The end of start-up starts the outputs whose files ask for it, then
 * applies the saved multi-view: routed while no output runs, taken down
 * when the program output has just started. */
TEST_F(NtvPanelTest, StartUpAutoStartsAndAppliesMultiView)
{
	const struct {
		bool programAutoStarts;
		bool routed;
	} cases[] = {{false, true}, {true, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.programAutoStarts ? "program auto-starts" : "nothing starts");
		fs::remove_all(ConfigFolder());
		WriteOutputFile("ntvOutputProps.json", 0, c.programAutoStarts);
		WriteOutputFile("ntvPreviewOutputProps.json", 1, false);
		WriteMiscFile(cardID, true, NTV2_INPUTSOURCE_SDI2);
		Unroute(c.routed);

		main->DispatchFrontendEvent(VEK_FRONTEND_EVENT_FINISHED_LOADING);

		vek_output_t *program = vek_get_output_by_name("ntv_output");
		vek_output_t *preview = vek_get_output_by_name("ntv_preview_output");
		EXPECT_EQ(program != nullptr, c.programAutoStarts);
		EXPECT_TRUE(!program || vek_output_active(program));
		EXPECT_EQ(preview, nullptr);
		vek_output_release(program);
		vek_output_release(preview);
		EXPECT_EQ(Button("outputButton")->isChecked(), c.programAutoStarts);

		EXPECT_EQ(Bits(card, kMultiViewRegister, 20, 1), c.routed ? 0u : 1u);
		if (c.routed) {
			EXPECT_EQ(Quadrants(card), kQuadrants);
			/* SDI 2's audio, on audio system 2, goes to the HDMI output. */
			EXPECT_EQ(Bits(card, kRegHDMIAudioControl, 0, 8), 1u);
			EXPECT_EQ(sim::reg(card, kRegHDMIAudioMask1), 0xffffu);
			EXPECT_EQ(sim::reg(card, kRegHDMIAudioMask2), 0xffffu);
			EXPECT_EQ(Bits(card, kRegAud1Control + 1, 3, 1), 1u);
			EXPECT_EQ(Bits(card, kRegAudioOutputSourceMap, 16, 6), 1u << 3);
			EXPECT_EQ(Bits(card, kRegHDMIOutControl, 29, 1), 1u);
			EXPECT_EQ(Bits(card, kRegHDMIOutControl, 8, 6), 1u << 3);
		} else {
			EXPECT_TRUE(Quadrants(card).empty());
		}

		if (c.programAutoStarts)
			Button("outputButton")->click();
		EXPECT_FALSE(Button("outputButton")->isChecked());
		EXPECT_EQ(Button("outputButton")->text(), "Start");
	}
}

/* The multi-view's sheet on a registry with a card that has one: the card
 * list decides which settings may be used and which audio sources are
 * offered; enabling it while idle routes the chosen card. */
TEST_F(NtvPanelTest, MultiViewSheetFollowsTheChosenCard)
{
	const int iox3 = sim::add_card(MakeCard(DEVICE_ID_IOX3, "X3", "iox3",
						{NTV2_INPUTSOURCE_SDI1, NTV2_INPUTSOURCE_SDI2,
						 NTV2_INPUTSOURCE_SDI3, NTV2_INPUTSOURCE_SDI4}));
	ASSERT_GE(iox3, 0);
	/* A registry of the test's own with all three cards, handed over as
	 * the card module hands over its own. */
	ntv::CardManager &cards = ntv::CardManager::Instance();
	cards.ScanCards();
	ASSERT_EQ(cards.EntryCount(), 3u);
	calldata_t cd = {};
	calldata_set_ptr(&cd, "card_manager", &cards);
	signal_handler_signal(vek_get_signal_handler(), "ntv_loaded", &cd);
	calldata_free(&cd);

	WriteOutputFile("ntvOutputProps.json", 0);
	Entry()->trigger();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(Dialog(), 10000));
	EXPECT_TRUE(Dialog()->findChild<QLabel *>("label_3")->isVisible());
	ASSERT_NE(MiscEditor<QCheckBox>(), nullptr);
	EXPECT_EQ(MiscEditor<QCheckBox>()->text(), "Enable Multi View");
	/* The first card in the list, the IOX3, offers its four inputs. */
	EXPECT_EQ(Items(MiscEditor<QComboBox>(1)),
		  QStringList({"SDI 1", "SDI 2", "SDI 3", "SDI 4"}));

	const struct {
		std::string device;
		bool usable;
		QStringList sources;
	} choices[] = {{cardID, true, {"SDI 1", "SDI 2"}},
		       {kona4ID, false, {"SDI 3"}},
		       {cardID, true, {"SDI 1", "SDI 2"}}};
	for (const auto &c : choices) {
		SCOPED_TRACE(c.device);
		Choose(0, QByteArray::fromStdString(c.device));
		ASSERT_NE(MiscEditor<QCheckBox>(), nullptr);
		EXPECT_EQ(MiscEditor<QCheckBox>()->isEnabled(), c.usable);
		EXPECT_EQ(MiscEditor<QComboBox>(1)->isEnabled(), c.usable);
		EXPECT_EQ(Items(MiscEditor<QComboBox>(1)), c.sources);
	}

	Unroute(true);
	MiscEditor<QCheckBox>()->click();
	EXPECT_EQ(Quadrants(card), kQuadrants);
	EXPECT_EQ(Bits(card, kMultiViewRegister, 20, 1), 0u);
	vek_data_t *saved = ReadFile("ntvMiscProps.json");
	ASSERT_NE(saved, nullptr);
	EXPECT_STREQ(vek_data_get_string(saved, "ui_prop_device"), cardID.c_str());
	EXPECT_TRUE(vek_data_get_bool(saved, "ui_prop_multi_view_enable"));
	vek_data_release(saved);

	/* A change while the program output runs takes the routing down. */
	ClickStart("outputButton");
	ASSERT_TRUE(Button("outputButton")->isChecked());
	Choose(1, (long long)NTV2_INPUTSOURCE_SDI2);
	EXPECT_TRUE(Quadrants(card).empty());
	EXPECT_EQ(Bits(card, kMultiViewRegister, 20, 1), 1u);
}

/* At exit the program output stops before the preview output. */
TEST_F(NtvPanelTest, ExitStopsTheProgramFirst)
{
	WriteOutputFile("ntvOutputProps.json", 0);
	WriteOutputFile("ntvPreviewOutputProps.json", 1);
	Entry()->trigger();
	ClickStart("outputButton");
	ClickStart("previewOutputButton");

	static std::vector<std::string> stopping;
	stopping.clear();
	auto onStopping = [](void *, calldata_t *cd) {
		stopping.push_back(
		    vek_output_get_name(static_cast<vek_output_t *>(calldata_ptr(cd, "output"))));
	};
	for (const char *name : {"ntv_output", "ntv_preview_output"}) {
		vek_output_t *output = vek_get_output_by_name(name);
		ASSERT_NE(output, nullptr) << name;
		signal_handler_connect(vek_output_get_signal_handler(output), "stopping",
				       onStopping, nullptr);
		vek_output_release(output);
	}

	main->DispatchFrontendEvent(VEK_FRONTEND_EVENT_EXIT);
	EXPECT_EQ(stopping, (std::vector<std::string>{"ntv_output", "ntv_preview_output"}));
	for (const char *name : {"outputButton", "previewOutputButton"}) {
		EXPECT_FALSE(Button(name)->isChecked()) << name;
		EXPECT_EQ(Button(name)->text(), "Start") << name;
	}
}

/* Without a card the panel stays out: the warning, and neither a Tools
 * entry nor a dialog nor an event callback. */
class NtvNoCardTest : public OutputTest
{
      protected:
	/* The lines logged while the modules load. */
	static inline LogCapture *log = nullptr;

	static void SetUpTestSuite()
	{
		sim::reset();
		log = new LogCapture;
		OutputTest::SetUpTestSuite();
	}

	static void TearDownTestSuite()
	{
		OutputTest::TearDownTestSuite();
		delete log;
		log = nullptr;
	}

	/* Stands in for the card module's output kind, absent without a card,
	 * so that a start the panel made would show. */
	static inline int created = 0;
	static void *Create(vek_data_t *, vek_output_t *output)
	{
		created++;
		return output;
	}
};

TEST_F(NtvNoCardTest, StaysOut)
{
	EXPECT_EQ(log->Count("No NTV devices found, skipping loading NTV UI plugin"), 1);
	for (QAction *action : main->ui->menuTools->actions())
		EXPECT_NE(action->text(), "NTV I/O Device Output");
	EXPECT_EQ(main->findChild<QDialog *>("Output"), nullptr);

	vek_output_info info = {};
	info.id = "ntv_output";
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO;
	info.get_name = [](void *) { return "Probe"; };
	info.create = Create;
	info.destroy = [](void *) {};
	info.start = [](void *) { return true; };
	info.stop = [](void *, uint64_t) {};
	vek_register_output(&info);
	const fs::path folder = dir->path / "cfg/Devud/plugin_config/ntv-output-ui";
	fs::create_directories(folder);
	vek_data_t *settings = vek_data_create();
	vek_data_set_bool(settings, "ui_prop_auto_start_output", true);
	vek_data_save_json(settings, (folder / "ntvOutputProps.json").c_str());
	vek_data_release(settings);

	main->DispatchFrontendEvent(VEK_FRONTEND_EVENT_FINISHED_LOADING);
	EXPECT_EQ(created, 0);
	fs::remove_all(folder);
}
