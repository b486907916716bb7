/* The card output panel and the captions panel in the main window on a
 * private X server, with the simulated card driver switched on before the
 * modules load: the Tools entries, the settings files, what the cards'
 * sinks receive of the program, and captions from a card's input reaching
 * a stream recorded by nginx on loopback. */

#include "output/output_fixture.hpp"
#include "../../sdix/simulated_driver.hpp"
#include "output/output-handler.hpp"
#include "main-window/main-window-form.hpp"
#include "../../vek-outputs/rtmp-servers.hpp"

#include <sdix-sim.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <util/dstr.h>
#include <vek-frontend-api.h>
#include <vek-frontend-internal.hpp>

namespace sim = sdix_sim;
using namespace output_test;

namespace
{

constexpr long kSinkW = 160, kSinkH = 90;

sim::Mode SinkMode(const wchar_t *name, BMDDisplayMode code, BMDTimeValue duration,
		   BMDTimeScale scale)
{
	sim::Mode m;
	m.name = name;
	m.code = code;
	m.width = kSinkW;
	m.height = kSinkH;
	m.duration = duration;
	m.scale = scale;
	return m;
}

/* Mode 1 runs at the canvas's 30 Hz, mode 2 at 59.94 Hz. */
sim::Device SinkCard(const wchar_t *name, int64_t pid)
{
	sim::Device d;
	d.display = name;
	d.persistentId = pid;
	d.maxChannels = 2;
	d.inputModes = {SinkMode(L"In p30", bmdModeHD1080p30, 1000, 30000)};
	d.outputModes = {SinkMode(L"Out p30", bmdModeHD1080p30, 1000, 30000),
			 SinkMode(L"Out p59.94", bmdModeHD1080p5994, 1001, 60000)};
	return d;
}

struct Rgb {
	int r, g, b;
};

/* A pixel of a frame the card received in 8-bit 4:2:2 (Cb Y Cr Y) of
 * limited-range BT.709. */
Rgb SinkPixel(const sim::Frame &f, long x, long y)
{
	const uint8_t *p = f.bytes.data() + (size_t)y * f.rowBytes + (size_t)(x / 2) * 4;
	const double Y = 1.164 * (p[1 + (x % 2) * 2] - 16), U = p[0] - 128.0, V = p[2] - 128.0;
	return {(int)(Y + 1.793 * V), (int)(Y - 0.213 * U - 0.533 * V), (int)(Y + 2.112 * U)};
}

/* The program: a green block top left on red. */
bool ProgramPicture(const sim::Frame &f)
{
	if (f.width != kSinkW || f.height != kSinkH || f.pixelFormat != bmdFormat8BitYUV)
		return false;
	const Rgb block = SinkPixel(f, 15, 8), frame = SinkPixel(f, 120, 70);
	return block.g > 180 && block.r < 80 && block.b < 80 && frame.r > 180 && frame.g < 80 &&
	       frame.b < 80;
}

/* The tone's frequency in the last half second of the left channel. */
double SinkTone(const std::vector<int16_t> &samples, uint32_t channels)
{
	const size_t frames = samples.size() / channels, count = 24000;
	if (frames < count)
		return 0.0;
	int crossings = 0;
	for (size_t i = frames - count + 1; i < frames; i++)
		crossings += (samples[(i - 1) * channels] < 0) != (samples[i * channels] < 0);
	return crossings / 2.0 / (count / 48000.0);
}

/* A caption packet of the card's ancillary data with two field-1 pairs. */
std::vector<uint8_t> CaptionPacket()
{
	return {0x96, 0x69, 0x00, 0x4f, 0x02, 0x12, 0x34, 0x72, 0xe2,
		0xfc, 0x94, 0x20, 0xfc, 0xc1, 0xc2};
}

/* A kind of the test's own that declares CEA-708 captions. */
vek_source_info CaptionKind()
{
	vek_source_info info = {};
	info.id = "caption_test_source";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_CEA_708;
	info.get_name = [](void *) { return "Caption test"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * { return (void *)1; };
	info.destroy = [](void *) {};
	return info;
}

} // namespace

class SdixPanelsTest : public OutputTest
{
      protected:
	static inline sim::DeviceId programCard = 0, previewCard = 0;

	static fs::path ConfigFolder()
	{
		return dir->path / "cfg/Devud/plugin_config/sdix-output-ui";
	}
	static fs::path CollectionFile()
	{
		return dir->path / "cfg/Devud/basic/scenes/Untitled.json";
	}

	static void SetUpTestSuite()
	{
		sim::reset();
		install_simulated_driver(true);
		programCard = sim::add_device(SinkCard(L"Program card", 1));
		previewCard = sim::add_device(SinkCard(L"Preview card", 2));
		sim::sync();
		OutputTest::SetUpTestSuite();
		if (!main)
			return;
		static const vek_source_info kind = CaptionKind();
		vek_register_source(&kind);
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
			Entry("Sdix Output")->trigger();
		fs::remove_all(ConfigFolder());
		OutputTest::TearDown();
	}

	static QAction *Entry(const char *text)
	{
		for (QAction *action : main->ui->menuTools->actions())
			if (action->text() == text)
				return action;
		return nullptr;
	}
	static QDialog *Dialog() { return main->findChild<QDialog *>("Output"); }
	static QPushButton *Button(const char *name)
	{
		return Dialog() ? Dialog()->findChild<QPushButton *>(name) : nullptr;
	}
	/* The index-th editor of a kind in the layout's view, once the view
	 * has built its editors; null when it never does. */
	template <typename T> static T *Editor(const char *layout, int index)
	{
		T *found = nullptr;
		QTest::qWaitFor(
		    [&] {
			    auto *box = Dialog()->findChild<QVBoxLayout *>(layout);
			    QWidget *view = box && box->count() ? box->itemAt(0)->widget() : nullptr;
			    const QList<T *> all = view ? view->findChildren<T *>() : QList<T *>();
			    found = all.size() > index ? all[index] : nullptr;
			    return found != nullptr;
		    },
		    10000);
		return found;
	}

	static void WriteOutputFile(const char *file, int card, int mode, bool autoStart = false)
	{
		fs::create_directories(ConfigFolder());
		vek_data_t *settings = vek_data_create();
		const std::string hash = std::to_string(card) + "_Sim Card";
		vek_data_set_string(settings, "device_hash", hash.c_str());
		vek_data_set_int(settings, "mode_id", mode);
		vek_data_set_bool(settings, "auto_start", autoStart);
		vek_data_save_json(settings, (ConfigFolder() / file).c_str());
		vek_data_release(settings);
	}

	static bool OutputExists(const char *name)
	{
		vek_output_t *output = vek_get_output_by_name(name);
		vek_output_release(output);
		return output != nullptr;
	}

	/* Waits until the card's sink got the program's picture and tone. */
	static bool SinkPlaysProgram(sim::DeviceId card)
	{
		return QTest::qWaitFor(
		    [&] {
			    const sim::OutputState s = sim::output_state(card);
			    return !s.frames.empty() && ProgramPicture(s.frames.back()) &&
				   std::abs(SinkTone(s.samples, s.channels) - 440.0) < 40.0;
		    },
		    30000);
	}

	static void Click(const char *name) { QTest::mouseClick(Button(name), Qt::LeftButton); }

	static void ExpectButton(const char *name, bool active)
	{
		EXPECT_EQ(Button(name)->isChecked(), active) << name;
		EXPECT_EQ(Button(name)->text(), active ? "Stop" : "Start") << name;
	}

	/* Opens the captions dialog, runs check on it, then accepts it. */
	static void WithCaptionsDialog(const std::function<void(QDialog *, QComboBox *)> &check)
	{
		bool ran = false;
		QTimer::singleShot(0, [&] {
			auto *dialog = main->findChild<QDialog *>("CaptionsDialog");
			if (!dialog)
				return;
			ran = true;
			check(dialog, dialog->findChild<QComboBox *>("source"));
			QTest::mouseClick(dialog->findChild<QPushButton *>("accept"), Qt::LeftButton);
			if (dialog->isVisible())
				dialog->reject();
		});
		Entry("Sdix Captions")->trigger();
		EXPECT_TRUE(ran) << "the dialog came up";
		EXPECT_EQ(main->findChild<QDialog *>("CaptionsDialog"), nullptr);
	}

	static std::string SavedCaptionSource()
	{
		main->SaveProjectNow();
		VEKData saved(vek_data_create_from_json_file(CollectionFile().c_str()), VEKTakeRef());
		VEKData modules(vek_data_get_obj(saved, "modules"), VEKTakeRef());
		VEKData obj(vek_data_get_obj(modules, "sdix_captions"), VEKTakeRef());
		return obj ? vek_data_get_string(obj, "source") : "<none>";
	}
};

/* Each trigger toggles the dialog and rebuilds both editors from the files. */
TEST_F(SdixPanelsTest, EntryTogglesEditorsFromFiles)
{
	QAction *entry = Entry("Sdix Output");
	ASSERT_NE(entry, nullptr);
	ASSERT_NE(Dialog(), nullptr);
	EXPECT_FALSE(Dialog()->isVisible());
	EXPECT_EQ(Dialog()->windowTitle(), "Sdix Output");

	WriteOutputFile("sdixOutputProps.json", 1, 1, true);
	WriteOutputFile("sdixPreviewOutputProps.json", 2, 1, false);
	entry->trigger();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(Dialog(), 10000));
	ExpectButton("outputButton", false);
	ExpectButton("previewOutputButton", false);
	for (const char *name : {"label", "label_2", "keyerLabel"})
		EXPECT_NE(Dialog()->findChild<QLabel *>(name), nullptr) << name;
	EXPECT_EQ(Dialog()->findChild<QLabel *>("keyerLabel")->text(),
		  "Keyer output requires RGB mode in advanced settings.");
	ASSERT_NE(Editor<QCheckBox>("propertiesLayout", 0), nullptr);
	EXPECT_TRUE(Editor<QCheckBox>("propertiesLayout", 0)->isChecked());
	EXPECT_FALSE(Editor<QCheckBox>("previewPropertiesLayout", 0)->isChecked());
	EXPECT_EQ(Editor<QComboBox>("previewPropertiesLayout", 0)->currentText(),
		  "Preview card");

	entry->trigger();
	EXPECT_FALSE(Dialog()->isVisible());
	WriteOutputFile("sdixOutputProps.json", 1, 1, false);
	WriteOutputFile("sdixPreviewOutputProps.json", 1, 1, true);
	entry->trigger();
	EXPECT_TRUE(Dialog()->isVisible());
	EXPECT_FALSE(Editor<QCheckBox>("propertiesLayout", 0)->isChecked());
	EXPECT_TRUE(Editor<QCheckBox>("previewPropertiesLayout", 0)->isChecked());
	EXPECT_EQ(Editor<QComboBox>("previewPropertiesLayout", 0)->currentText(),
		  "Program card");
}

/* A first click after editing writes the file, then starts: the program
 * card's sink gets the program's picture and tone. A mode at another rate
 * fails and leaves nothing; a second click after choosing the canvas's
 * rate starts. */
TEST_F(SdixPanelsTest, StartWritesFileAndPlaysProgram)
{
	WriteOutputFile("sdixOutputProps.json", 1, 2);
	Entry("Sdix Output")->trigger();
	LogCapture log;
	Click("outputButton");
	ExpectButton("outputButton", false);
	EXPECT_FALSE(OutputExists("sdix_output"));
	EXPECT_EQ(log.Count("sdix: Start failed: FPS mismatch!"), 1);

	/* The editor lists only modes at the canvas's rate. */
	QComboBox *mode = Editor<QComboBox>("propertiesLayout", 1);
	ASSERT_NE(mode, nullptr);
	ASSERT_EQ(mode->findText("Out p59.94"), -1);
	mode->setCurrentIndex(mode->findText("Out p30"));
	fs::remove(ConfigFolder() / "sdixOutputProps.json");
	Click("outputButton");
	ExpectButton("outputButton", true);
	VEKData saved(vek_data_create_from_json_file((ConfigFolder() / "sdixOutputProps.json").c_str()),
		      VEKTakeRef());
	ASSERT_TRUE(saved);
	EXPECT_STREQ(vek_data_get_string(saved, "device_hash"), "1_Sim Card");
	EXPECT_EQ(vek_data_get_int(saved, "mode_id"), 1);
	EXPECT_TRUE(OutputExists("sdix_output"));
	EXPECT_TRUE(SinkPlaysProgram(programCard));

	Click("outputButton");
	ExpectButton("outputButton", false);
	EXPECT_FALSE(OutputExists("sdix_output"));
	EXPECT_FALSE(sim::output_state(programCard).videoEnabled);
}

/* Loading done with auto-start only in the preview file starts only the
 * preview, whose private output is the canvas in full-range BGRA and whose
 * card plays the program scene. */
TEST_F(SdixPanelsTest, AutoStartOnlyPreview)
{
	WriteOutputFile("sdixOutputProps.json", 1, 1, false);
	WriteOutputFile("sdixPreviewOutputProps.json", 2, 1, true);
	Entry("Sdix Output")->trigger();
	main->DispatchFrontendEvent(VEK_FRONTEND_EVENT_FINISHED_LOADING);
	EXPECT_FALSE(OutputExists("sdix_output"));
	ExpectButton("outputButton", false);
	ExpectButton("previewOutputButton", true);

	vek_output_t *preview = vek_get_output_by_name("sdix_preview_output");
	ASSERT_NE(preview, nullptr);
	const video_output_info *info = video_output_get_info(vek_output_video(preview));
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->format, VIDEO_FORMAT_BGRA);
	EXPECT_EQ(info->range, VIDEO_RANGE_FULL);
	EXPECT_EQ(info->width, 320u);
	EXPECT_EQ(info->height, 180u);
	EXPECT_EQ(info->cache_size, 16u);
	EXPECT_EQ(info->fps_num, 30u);
	vek_output_release(preview);
	EXPECT_TRUE(SinkPlaysProgram(previewCard));
}

/* Only sources whose kind declares CEA-708 captions are offered; the chosen
 * one is saved with the collection, its captions reach the stream only
 * while the front end reports streaming, and nginx's recording carries them
 * as A53 side data. */
TEST_F(SdixPanelsTest, CaptionsReachTheStream)
{
	sim::Signal signal;
	signal.ancillary = CaptionPacket();
	sim::set_signal(programCard, signal);
	VEKData settings(vek_data_create_from_json(R"({"device_hash": "1_Sim Card", "mode_id": 1})"),
			 VEKTakeRef());
	VEKSource card(vek_source_create("sdix-input", "card in", settings, nullptr), VEKTakeRef());
	VEKSource test(vek_source_create("caption_test_source", "cc test", nullptr, nullptr),
		       VEKTakeRef());
	ASSERT_TRUE(card && test);
	ASSERT_TRUE(QTest::qWaitFor([] { return sim::input_state(programCard).streaming; }, 20000));

	WithCaptionsDialog([](QDialog *dialog, QComboBox *source) {
		EXPECT_EQ(dialog->windowTitle(), "Captions");
		QStringList items;
		for (int i = 0; i < source->count(); i++)
			items << source->itemText(i);
		items.sort();
		EXPECT_EQ(items, QStringList({"", "card in", "cc test"}));
		EXPECT_EQ(source->currentIndex(), 0);
		source->setCurrentIndex(source->findText("card in"));
	});
	EXPECT_EQ(SavedCaptionSource(), "card in");
	WithCaptionsDialog([](QDialog *, QComboBox *source) {
		EXPECT_EQ(source->currentText(), "card in");
	});

	const std::string records = rtmp_servers::make_temp_dir("vek-sdix-records");
	auto nginx = std::make_unique<rtmp_servers::nginx_rtmp>();
	ASSERT_TRUE(nginx->start(false, records));
	vek_service_t *service = CustomServer(nginx->port);
	main->Service().SetService(service);
	vek_service_release(service);
	config_set_string(Config(), "Output", "Reconnect", "false");
	changed.emplace_back("Output", "Reconnect");
	Reset("Simple", {{"SimpleOutput", "VBitrate", "300"}});
	vek_frontend_streaming_start();
	ASSERT_TRUE(QTest::qWaitFor([] { return vek_frontend_streaming_active(); }, 30000));
	vek_output_t *stream = vek_frontend_get_streaming_output();
	ASSERT_TRUE(QTest::qWaitFor([&] { return vek_output_get_total_frames(stream) > 10; }, 30000));

	/* Frames come only when the test sends them: twenty while the front
	 * end reports no stream, two while it does. */
	StreamingActiveFlag = false;
	ASSERT_TRUE(sim::advance(programCard, 20));
	StreamingActiveFlag = true;
	ASSERT_TRUE(sim::advance(programCard, 2));
	const int sent = vek_output_get_total_frames(stream);
	ASSERT_TRUE(QTest::qWaitFor([&] { return vek_output_get_total_frames(stream) > sent + 15; },
				    30000));
	vek_output_release(stream);
	vek_frontend_streaming_stop();
	ASSERT_TRUE(QTest::qWaitFor([] { return !vek_frontend_streaming_active(); }, 30000));
	nginx.reset();

	const std::string probe =
	    Capture("ffprobe -v error -select_streams v -show_entries frame_side_data=side_data_type "
		    "-of csv=p=0 " +
		    Quote(records + "/program.flv"));
	int captioned = 0;
	for (size_t at = 0; (at = probe.find("ATSC A53 Part 4 Closed Captions", at)) != std::string::npos;
	     at++)
		captioned++;
	EXPECT_GE(captioned, 1) << probe;
	EXPECT_LE(captioned, 2) << "captions handed over while streaming was reported inactive";
	rtmp_servers::remove_dir(records);

	/* The empty item takes the callback off and saves an empty name. */
	WithCaptionsDialog([](QDialog *, QComboBox *source) { source->setCurrentIndex(0); });
	EXPECT_EQ(SavedCaptionSource(), "");
}

/* A saved source of a kind without captions is not offered; a collection
 * without the panel's object clears the choice. */
TEST_F(SdixPanelsTest, CaptionChoiceSurvivesLoad)
{
	auto load = [](const char *json) {
		main->SaveProjectNow();
		VEKData saved(vek_data_create_from_json_file(CollectionFile().c_str()),
			      VEKTakeRef());
		VEKData modules(vek_data_get_obj(saved, "modules"), VEKTakeRef());
		vek_data_erase(modules, "sdix_captions");
		if (json) {
			VEKData obj(vek_data_create_from_json(json), VEKTakeRef());
			vek_data_set_obj(modules, "sdix_captions", obj);
		}
		vek_data_save_json(saved, CollectionFile().c_str());
		main->Load(CollectionFile().c_str());
	};
	VEKSource test(vek_source_create("caption_test_source", "cc kept", nullptr, nullptr),
		       VEKTakeRef());
	VEKScene scene = main->GetCurrentScene();
	vek_scene_add(scene, test);

	load(R"({"source": "cc kept"})");
	EXPECT_EQ(SavedCaptionSource(), "cc kept");
	WithCaptionsDialog([](QDialog *, QComboBox *source) {
		EXPECT_EQ(source->currentText(), "cc kept");
	});

	load(R"({"source": "frame"})");
	WithCaptionsDialog([](QDialog *, QComboBox *source) {
		EXPECT_EQ(source->findText("frame"), -1);
		EXPECT_EQ(source->currentIndex(), 0);
	});
	EXPECT_EQ(SavedCaptionSource(), "frame");

	load(nullptr);
	EXPECT_EQ(SavedCaptionSource(), "");
}

/* Exit and unload stop both outputs and leave the buttons as they were.
 * Last of the suite: the panel stays shut down. */
TEST_F(SdixPanelsTest, ExitAndUnloadStopBothOutputs)
{
	WriteOutputFile("sdixOutputProps.json", 1, 1);
	WriteOutputFile("sdixPreviewOutputProps.json", 2, 1);
	Entry("Sdix Output")->trigger();
	Click("outputButton");
	Click("previewOutputButton");
	ASSERT_TRUE(OutputExists("sdix_output") && OutputExists("sdix_preview_output"));

	main->DispatchFrontendEvent(VEK_FRONTEND_EVENT_EXIT);
	EXPECT_FALSE(OutputExists("sdix_output"));
	EXPECT_FALSE(OutputExists("sdix_preview_output"));
	ExpectButton("outputButton", true);
	ExpectButton("previewOutputButton", true);

	/* Checked buttons of stopped outputs start them again, unseen. */
	Click("outputButton");
	Click("previewOutputButton");
	ASSERT_TRUE(OutputExists("sdix_output") && OutputExists("sdix_preview_output"));
	auto unload = reinterpret_cast<void (*)(void)>(
	    os_dlsym(vek_get_module_lib(vek_get_module("sdix-output-ui")), "vek_module_unload"));
	ASSERT_NE(unload, nullptr);
	unload();
	EXPECT_FALSE(OutputExists("sdix_output"));
	EXPECT_FALSE(OutputExists("sdix_preview_output"));
	EXPECT_FALSE(sim::output_state(programCard).videoEnabled);
	EXPECT_FALSE(sim::output_state(previewCard).videoEnabled);
	EXPECT_EQ(Button("outputButton")->text(), "Stop");
	EXPECT_EQ(Button("previewOutputButton")->text(), "Stop");
}

/* Without the card driver the card module stays out, and so do both panels. */
class SdixPanelsNoDriverTest : public MainWindowTest
{
      protected:
	static void SetUpTestSuite()
	{
		sim::reset();
		install_simulated_driver(false);
		MainWindowTest::SetUpTestSuite();
	}
};

TEST_F(SdixPanelsNoDriverTest, NoEntriesWithoutCardModule)
{
	ASSERT_EQ(vek_get_module("sdix"), nullptr);
	ASSERT_NE(vek_get_module("sdix-output-ui"), nullptr);
	ASSERT_NE(vek_get_module("sdix-captions"), nullptr);
	QStringList entries;
	for (QAction *action : main->ui->menuTools->actions())
		entries << action->text();
	EXPECT_FALSE(entries.contains("Sdix Output")) << entries.join(",").toStdString();
	EXPECT_FALSE(entries.contains("Sdix Captions"));
	EXPECT_EQ(main->findChild<QDialog *>("Output"), nullptr);
}
