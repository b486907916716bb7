/* The virtual camera's choice on the real main window, read back from the
 * shared-memory frame queue the real camera output writes: the newest
 * frame's NV12 at a few points of an asymmetric picture (709, partial
 * range). The queue's name is fixed per user, so these tests hold it as a
 * resource lock. */

#include "main-window/main_window_fixture.hpp"
#include "main-window/modal_answers.hpp"
#include "../scene-editing/picture_scenes.hpp"
#include "output/vcam-config.hpp"
#include "vcam-queue.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>

#include <algorithm>
#include <fstream>
#include <thread>

namespace
{

struct Yuv {
	int y, u, v;
};

/* The 709 partial-range NV12 values of an 8-bit RGB colour. */
Yuv Nv12Of(int r8, int g8, int b8)
{
	double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
	double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
	return {(int)std::lround(16 + 219 * y), (int)std::lround(128 + 224 * (b - y) / 1.8556),
		(int)std::lround(128 + 224 * (r - y) / 1.5748)};
}

const Yuv red = Nv12Of(255, 0, 0), green = Nv12Of(0, 255, 0), blue = Nv12Of(0, 0, 255),
	  yellow = Nv12Of(255, 255, 0), black = Nv12Of(0, 0, 0);

/* A reader of the camera's queue, as the camera filter reads it. */
class QueueReader
{
	vcam_queue_t *queue = nullptr;
	uint32_t cx = 0, cy = 0;
	std::vector<uint8_t> frame;

	bool Ready()
	{
		if (queue && vcam_queue_get_state(queue) != VCAM_QUEUE_READY) {
			vcam_queue_close(queue);
			queue = nullptr;
		}
		if (!queue)
			queue = vcam_queue_open();
		if (!queue || vcam_queue_get_state(queue) != VCAM_QUEUE_READY)
			return false;
		uint64_t interval;
		vcam_queue_get_info(queue, &cx, &cy, &interval);
		return true;
	}

	bool Read()
	{
		if (!Ready())
			return false;
		vcam_scaler scaler;
		vcam_scaler_init(&scaler, VCAM_SCALE_NV12, (int32_t)cx, (int32_t)cy, (int32_t)cx,
				 (int32_t)cy);
		frame.resize((size_t)cx * cy * 3 / 2);
		uint64_t timestamp;
		return vcam_queue_read(queue, &scaler, frame.data(), &timestamp);
	}

	/* At a point given as a fraction of the frame. */
	Yuv At(double fx, double fy) const
	{
		size_t x = (size_t)(fx * cx), y = (size_t)(fy * cy);
		const uint8_t *uv = frame.data() + (size_t)cx * cy + (y / 2) * cx + (x / 2) * 2;
		return {frame[y * cx + x], uv[0], uv[1]};
	}

	bool Near(double fx, double fy, const Yuv &want) const
	{
		const Yuv got = At(fx, fy);
		return std::abs(got.y - want.y) <= 2 && std::abs(got.u - want.u) <= 2 &&
		       std::abs(got.v - want.v) <= 2;
	}

      public:
	~QueueReader() { vcam_queue_close(queue); }

	/* Waits for a writer's queue; the bound only ends one that never
	 * comes (a program starting under the sanitizers takes a while). */
	bool Opens(int ms)
	{
		return QTest::qWaitFor([&] { return Ready(); }, ms);
	}

	/* Reads until every point shows its colour; the bound only ends a
	 * picture that never comes. */
	::testing::AssertionResult Shows(std::initializer_list<std::tuple<double, double, Yuv>> points)
	{
		bool read = false;
		const bool shown = QTest::qWaitFor(
		    [&] {
			    if (!Read())
				    return false;
			    read = true;
			    for (const auto &[fx, fy, want] : points)
				    if (!Near(fx, fy, want))
					    return false;
			    return true;
		    },
		    20000);
		if (shown)
			return ::testing::AssertionSuccess();
		auto failure = ::testing::AssertionFailure();
		if (!read)
			return failure << "no frame read";
		for (const auto &[fx, fy, want] : points) {
			const Yuv got = At(fx, fy);
			failure << "at " << fx << "," << fy << ": " << got.y << " " << got.u << " "
				<< got.v << " (want " << want.y << " " << want.u << " " << want.v
				<< "); ";
		}
		return failure;
	}
};

::testing::AssertionResult ShowsRed(QueueReader &reader)
{
	return reader.Shows({{0.05, 0.05, green}, {0.6, 0.6, red}});
}

::testing::AssertionResult ShowsBlue(QueueReader &reader)
{
	return reader.Shows({{0.05, 0.05, blue}, {0.95, 0.95, yellow}});
}

/* Message boxes on the screen, modal or not. */
int MessageBoxesShown()
{
	int shown = 0;
	for (QWidget *widget : QApplication::topLevelWidgets())
		if (qobject_cast<QMessageBox *>(widget) && widget->isVisible())
			shown++;
	return shown;
}

class VCamConfigTest : public MainWindowTest
{
      protected:
	vek_scene_t *Scene(const char *name)
	{
		VEKSource source(vek_get_source_by_name(name), VEKTakeRef());
		return vek_scene_from_source(source);
	}

	/* Picks type and the entry text in a new dialog and presses button;
	 * the dialog's result. */
	static int Choose(int type, const char *text, QDialogButtonBox::StandardButton button)
	{
		VEKBasicVCamConfig dialog(main);
		dialog.findChild<QComboBox *>("outputType")->setCurrentIndex(type);
		dialog.findChild<QComboBox *>("outputSelection")->setCurrentText(text);
		dialog.findChild<QDialogButtonBox *>("buttonBox")->button(button)->click();
		return dialog.result();
	}

	static bool Running() { return main->OutputsSetup().Handler()->VirtualCamActive(); }

	bool Start()
	{
		main->StartVirtualCam();
		return QTest::qWaitFor(Running, 20000);
	}

	bool Stop()
	{
		main->StopVirtualCam();
		return QTest::qWaitFor([] { return !Running(); }, 20000);
	}

	void SetUp() override
	{
		MainWindowTest::SetUp();
		MakeRedAndBlue();
		main->OutputsSetup().SetVirtualCamAvailable(true);
		VEKBasicVCamConfig::Init();
		main->ResetOutputs();
		ASSERT_NE(main->OutputsSetup().Handler()->vcamOutput, nullptr);
		ASSERT_STREQ(vek_output_get_id(main->OutputsSetup().Handler()->vcamOutput),
			     "virtualcam_output");
	}

	void TearDown() override
	{
		if (Running())
			Stop();
		QCoreApplication::processEvents();
		VEKBasicVCamConfig::Choice() = VCamConfig();
		main->OutputsSetup().SetVirtualCamAvailable(false);
		main->ResetOutputs();
		RemoveRedAndBlue();
	}
};

/* The dialog lists video sources only, byte-sorted, the saved one chosen;
 * Cancel keeps the choice, OK takes it; the collection keeps it. */
TEST_F(VCamConfigTest, DialogAndCollectionKeepTheChoice)
{
	VEKSource b(vek_source_create("color_source", "b narrow", nullptr, nullptr), VEKTakeRef());
	VEKSource a(vek_source_create("color_source", "A narrow", nullptr, nullptr), VEKTakeRef());
	VEKSource quiet(vek_source_create(TestAudioKind(), "Quiet", nullptr, nullptr),
			VEKTakeRef());

	VCamConfig &choice = VEKBasicVCamConfig::Choice();
	choice.type = VCamSourceOutput;
	choice.source = "b narrow";
	{
		VEKBasicVCamConfig dialog(main);
		auto *type = dialog.findChild<QComboBox *>("outputType");
		auto *selection = dialog.findChild<QComboBox *>("outputSelection");
		EXPECT_EQ(type->currentIndex(), 2);
		std::vector<std::string> names;
		for (int i = 0; i < selection->count(); i++)
			names.push_back(selection->itemText(i).toStdString());
		EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
		EXPECT_LT(std::find(names.begin(), names.end(), "A narrow"),
			  std::find(names.begin(), names.end(), "b narrow"));
		EXPECT_EQ(std::count(names.begin(), names.end(), "Quiet"), 0);
		EXPECT_EQ(std::count(names.begin(), names.end(), "red fill"), 1);
		EXPECT_EQ(selection->currentText(), "b narrow");
	}
	EXPECT_EQ(Choose(1, "Blue", QDialogButtonBox::Cancel), QDialog::Rejected);
	EXPECT_EQ(choice.type, VCamSourceOutput);
	EXPECT_EQ(choice.source, "b narrow");
	EXPECT_EQ(Choose(1, "Blue", QDialogButtonBox::Ok), QDialog::Accepted);
	EXPECT_EQ(choice.type, VCamSceneOutput);
	EXPECT_EQ(choice.scene, "Blue");
	EXPECT_EQ(choice.source, "b narrow");

	VEKData data(vek_data_create(), VEKTakeRef());
	VEKBasicVCamConfig::SaveData(data, true);
	choice = VCamConfig();
	VEKBasicVCamConfig::SaveData(data, false);
	EXPECT_EQ(choice.type, VCamSceneOutput);
	EXPECT_EQ(choice.scene, "Blue");
	EXPECT_EQ(choice.source, "b narrow");
	VEKData empty(vek_data_create(), VEKTakeRef());
	VEKBasicVCamConfig::SaveData(empty, false);
	EXPECT_EQ(choice.type, VCamInternalOutput);
	EXPECT_EQ(choice.internal, VCamInternalDefault);
	EXPECT_EQ(choice.scene, "");
}

/* Each choice reaches the running camera's frames: one source fitted into
 * the canvas, a scene chosen in the dialog, a missing name (black), the
 * program, and the studio preview as it switches. */
TEST_F(VCamConfigTest, RunningCameraShowsTheChoice)
{
	const int cx = CanvasWidth(), cy = CanvasHeight();
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_int(settings, "color", 0xFF0000FF);
	vek_data_set_int(settings, "width", cx / 2);
	vek_data_set_int(settings, "height", cy);
	VEKSource narrow(vek_source_create("color_source", "A narrow", settings, nullptr),
			 VEKTakeRef());

	VCamConfig &choice = VEKBasicVCamConfig::Choice();
	choice.type = VCamSourceOutput;
	choice.source = "A narrow";
	ASSERT_TRUE(Start());
	QueueReader reader;
	EXPECT_TRUE(reader.Shows({{0.1, 0.5, black}, {0.5, 0.2, red}, {0.9, 0.8, black}}))
	    << "fitted and centred";

	Choose(1, "Blue", QDialogButtonBox::Ok);
	EXPECT_TRUE(ShowsBlue(reader));

	/* A name nothing has: black frames, running or started so, and no
	 * message of any kind. */
	{
		ModalAnswers none{};
		choice.scene = "No such scene";
		VEKBasicVCamConfig::UpdateOutputSource();
		EXPECT_TRUE(reader.Shows({{0.05, 0.05, black}, {0.5, 0.5, black}}));
		ASSERT_TRUE(Stop());
		ASSERT_TRUE(Start());
		QueueReader restarted;
		EXPECT_TRUE(restarted.Shows({{0.05, 0.05, black}, {0.5, 0.5, black}}));
		EXPECT_EQ(none.unexpected, 0) << none.titles.join(", ").toStdString();
		EXPECT_EQ(MessageBoxesShown(), 0);
	}

	choice.type = VCamInternalOutput;
	choice.internal = VCamInternalDefault;
	main->SetCurrentScene(VEKSource(vek_scene_get_source(Scene("Red"))), true);
	VEKBasicVCamConfig::UpdateOutputSource();
	EXPECT_TRUE(ShowsRed(reader));
	main->SetCurrentScene(VEKSource(vek_scene_get_source(Scene("Blue"))), true);
	EXPECT_TRUE(ShowsBlue(reader)) << "follows the program";

	main->SetPreviewProgramMode(true);
	choice.internal = VCamInternalPreview;
	main->SetCurrentScene(VEKSource(vek_scene_get_source(Scene("Red"))), true);
	VEKBasicVCamConfig::UpdateOutputSource();
	EXPECT_TRUE(ShowsRed(reader));
	main->SetCurrentScene(VEKSource(vek_scene_get_source(Scene("Blue"))), true);
	EXPECT_TRUE(ShowsBlue(reader)) << "follows the preview";
	main->SetPreviewProgramMode(false);

	ASSERT_TRUE(Stop());
}

/* Ten start/stop cycles while the scenes switch; a start right after a stop,
 * before the queued stop of the view runs, keeps the frames coming. */
TEST_F(VCamConfigTest, RestartsKeepTheView)
{
	VCamConfig &choice = VEKBasicVCamConfig::Choice();
	choice.type = VCamSceneOutput;
	for (int i = 0; i < 10; i++) {
		choice.scene = i % 2 ? "Blue" : "Red";
		ASSERT_TRUE(Start()) << i;
		QueueReader reader;
		EXPECT_TRUE(i % 2 ? ShowsBlue(reader) : ShowsRed(reader)) << i;
		ASSERT_TRUE(Stop()) << i;
	}

	choice.scene = "Red";
	ASSERT_TRUE(Start());
	main->StopVirtualCam();
	vek_output_t *camera = main->OutputsSetup().Handler()->vcamOutput;
	/* No event runs here, so the view's stop stays queued. */
	for (int i = 0; i < 2000 && vek_output_active(camera); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_FALSE(vek_output_active(camera));
	main->StartVirtualCam();
	ASSERT_TRUE(vek_output_active(camera));
	QCoreApplication::processEvents();
	QueueReader reader;
	EXPECT_TRUE(ShowsRed(reader));
	choice.scene = "Blue";
	VEKBasicVCamConfig::UpdateOutputSource();
	EXPECT_TRUE(ShowsBlue(reader));
}

/* The choice goes with the collection: the program started on a copy of
 * this configuration with --startvirtualcam opens it and shows it. */
TEST_F(VCamConfigTest, RestartWithStartVirtualCamShowsTheSavedChoice)
{
	main->SetCurrentScene(VEKSource(vek_scene_get_source(Scene("Red"))), true);
	ASSERT_EQ(Choose(1, "Blue", QDialogButtonBox::Ok), QDialog::Accepted);
	main->SaveProjectNow();

	TempDir other;
	fs::create_directories(other.path / "cfg/Devud");
	fs::copy(dir->path / "cfg/Devud/basic", other.path / "cfg/Devud/basic",
		 fs::copy_options::recursive);
	fs::create_directories(other.path / "run");
	chmod((other.path / "run").c_str(), 0700);
	fs::create_directories(other.path / "inst/bin");
	fs::copy_file(VEK64_HOST, other.path / "inst/bin/vek64");
	fs::create_directory_symlink(fs::path(VEK_TEST_RUNDIR) / "data", other.path / "inst/data");
	const fs::path release = other.path / "release";

	Child program({(other.path / "inst/bin/vek64").string(), "--startvirtualcam"},
		      {{"VEK_TEST_HOOKS",
			"register-vcam,close-when-shown,stay-until-file,answer-launch"},
		       {"VEK_TEST_VCAM_MODULE", VEK_TEST_VCAM_MODULE},
		       {"VEK_TEST_RELEASE", release.string()},
		       {"XDG_CONFIG_HOME", (other.path / "cfg").string()},
		       {"XDG_RUNTIME_DIR", (other.path / "run").string()},
		       {"VEK_PLUGINS_DATA_PATH", (other.path / "plugin-data").string()},
		       {"QT_QPA_PLATFORM", "xcb"},
		       {"DISPLAY", server->display}},
		      other.path / "out.txt");
	/* The program's own log, shown when it fails. */
	auto logs = [&] {
		std::string text = program.output();
		std::error_code ec;
		for (const auto &entry :
		     fs::directory_iterator(other.path / "cfg/Devud/logs", ec))
			text += read_file(entry.path());
		return text;
	};
	{
		QueueReader reader;
		ASSERT_TRUE(reader.Opens(Child::limit_seconds * 1000)) << logs();
		EXPECT_TRUE(ShowsBlue(reader)) << logs();
	}
	/* Closing while the camera runs asks first; the host says yes. */
	std::ofstream(release) << "done\n";
	EXPECT_EQ(program.wait(), 0) << logs();
}

} // namespace
