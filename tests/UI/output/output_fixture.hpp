#pragma once

/* The main window started once for the output tests, with video 320x180 at
 * 30 fps, a program picture of a red frame with a green block in its top
 * left corner, and two looping tone clips made by the ffmpeg CLI: 440 Hz on
 * track 1 only and 1 kHz on track 3 only. Files are read back with ffprobe
 * and decoded by the ffmpeg CLI (libavcodec). */

#include "main-window/main_window_fixture.hpp"
#include "main-window/main-window-form.hpp"
#include "output/status-bar.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <util/config-file.h>
#include <vek-frontend-api.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace output_test
{

inline std::string Capture(const std::string &command)
{
	std::string out;
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return out;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
		out.append(buf, n);
	pclose(pipe);
	return out;
}

inline std::string Quote(const std::string &path)
{
	return "'" + path + "'";
}

/* "codec_type,codec_name,width,height" per stream, one line each. */
inline std::string Streams(const std::string &file)
{
	return Capture("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height "
		       "-of csv=p=0 " +
		       Quote(file));
}

/* The same lines in sorted order, for peers that choose their own. */
inline std::string Sorted(const std::string &lines)
{
	std::vector<std::string> list;
	std::stringstream in(lines);
	for (std::string line; std::getline(in, line);)
		list.push_back(line);
	std::sort(list.begin(), list.end());
	std::string out;
	for (const std::string &line : list)
		out += line + "\n";
	return out;
}

inline int VideoFrames(const std::string &file)
{
	std::string out = Capture("ffprobe -v error -select_streams v:0 -count_frames "
				  "-show_entries stream=nb_read_frames -of csv=p=0 " +
				  Quote(file));
	return out.empty() ? -1 : std::stoi(out);
}

inline double Duration(const std::string &file)
{
	std::string out =
	    Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(file));
	return out.empty() ? -1.0 : std::stod(out);
}

/* Key frame flags of the video frames, in order. */
inline std::string KeyFrames(const std::string &file)
{
	std::string out = Capture("ffprobe -v error -select_streams v:0 -show_entries "
				  "frame=key_frame -of csv=p=0 " +
				  Quote(file));
	std::string flags;
	for (char c : out)
		if (c == '0' || c == '1')
			flags += c;
	return flags;
}

/* The tone of audio stream index, from zero crossings of 0.5 s after the
 * first 0.2 s. */
inline double ToneFrequency(const std::string &file, int index)
{
	std::string pcm =
	    Capture("ffmpeg -v error -i " + Quote(file) + " -map 0:a:" + std::to_string(index) +
		    " -ac 1 -ar 48000 -ss 0.2 -t 0.5 -f s16le -");
	const auto *s = reinterpret_cast<const int16_t *>(pcm.data());
	size_t count = pcm.size() / 2;
	int crossings = 0;
	for (size_t i = 1; i < count; i++)
		if ((s[i - 1] < 0) != (s[i] < 0))
			crossings++;
	return count ? crossings / 2.0 / (count / 48000.0) : 0.0;
}

/* One decoded RGB picture of the video at the given second. */
inline std::string Picture(const std::string &file, double at, int cx, int cy)
{
	std::string rgb = Capture("ffmpeg -v error -ss " + std::to_string(at) + " -i " +
				  Quote(file) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
	return rgb.size() == (size_t)cx * cy * 3 ? rgb : std::string();
}

inline bool Near(const std::string &rgb, int cx, int x, int y, int r, int g, int b)
{
	const auto *p = reinterpret_cast<const unsigned char *>(rgb.data()) + (y * cx + x) * 3;
	return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
}

/* Bounded wait that delivers events as a host pumping them without an
 * event loop of its own does: unlike QTest's waits, deferred deletions are
 * not flushed. */
inline bool PumpFor(const std::function<bool()> &done)
{
	QElapsedTimer timer;
	timer.start();
	while (!done() && timer.elapsed() < 30000)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
	return done();
}

inline std::vector<std::string> FilesIn(const fs::path &dir)
{
	std::vector<std::string> files;
	if (fs::exists(dir))
		for (const auto &e : fs::directory_iterator(dir))
			if (fs::file_size(e.path()) > 0)
				files.push_back(e.path().string());
	std::sort(files.begin(), files.end());
	return files;
}

/* Answers every message box that comes up while it lives, recording the
 * title and text of each; tick checks the box's check box first. */
class MessageBoxes
{
	QTimer timer;

      public:
	QStringList titles;
	QStringList texts;
	bool tick = false;

	MessageBoxes()
	{
		QObject::connect(&timer, &QTimer::timeout, [this] {
			for (QWidget *w : QApplication::topLevelWidgets()) {
				auto *box = qobject_cast<QMessageBox *>(w);
				if (box && box->isVisible()) {
					titles << box->windowTitle();
					texts << box->text();
					if (tick && box->checkBox())
						box->checkBox()->setChecked(true);
					box->done(QMessageBox::Ok);
				}
			}
		});
		timer.start(20);
	}
};

/* A custom RTMP service to the nginx on port, stream key key. */
inline vek_service_t *CustomServer(int port, const char *key = "program")
{
	std::string server = "rtmp://127.0.0.1:" + std::to_string(port) + "/live";
	vek_data_t *settings = vek_data_create();
	vek_data_set_string(settings, "server", server.c_str());
	vek_data_set_string(settings, "key", key);
	vek_service_t *service =
	    vek_service_create("rtmp_custom", "output test", settings, nullptr);
	vek_data_release(settings);
	return service;
}

/* Registers a service kind whose streams go to an encoded output kind (H.264
 * and audio_codecs), both of Kinds' static functions, once per process: the
 * core keeps the kinds. */
template <typename Kinds>
void RegisterStreamKinds(const char *service_id, const char *output_id, const char *audio_codecs)
{
	static bool done = false;
	if (done)
		return;
	done = true;
	vek_service_info service = {};
	service.id = service_id;
	service.get_name = Kinds::Name;
	service.create = Kinds::CreateService;
	service.destroy = Kinds::Destroy;
	service.get_output_type = Kinds::OutputType;
	vek_register_service(&service);
	vek_output_info output = {};
	output.id = output_id;
	output.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED;
	output.get_name = Kinds::Name;
	output.create = Kinds::CreateOutput;
	output.destroy = Kinds::Destroy;
	output.start = Kinds::Start;
	output.stop = Kinds::Stop;
	output.encoded_packet = Kinds::Packet;
	output.encoded_video_codecs = "h264";
	output.encoded_audio_codecs = audio_codecs;
	vek_register_output(&output);
}

/* The virtual camera's output kind, "virtualcam_output", stands in as a
 * raw-video output that starts at once and counts the frames it gets. */
struct TestCamera {
	static inline std::atomic<int> frames{0};

	static void *Create(vek_data_t *, vek_output_t *output) { return output; }
	static void Destroy(void *) {}
	static bool Start(void *data)
	{
		auto *output = static_cast<vek_output_t *>(data);
		return vek_output_can_begin_data_capture(output, 0) &&
		       vek_output_begin_data_capture(output, 0);
	}
	/* Ends on a thread of its own, as the real outputs do. */
	static void Stop(void *data, uint64_t)
	{
		std::thread end(vek_output_end_data_capture, static_cast<vek_output_t *>(data));
		end.join();
	}
	static void Video(void *, video_data *) { frames++; }
	static const char *Name(void *) { return "Camera"; }

	/* Once per process: the core keeps the kind. */
	static void Register()
	{
		static bool registered = false;
		if (registered)
			return;
		vek_output_info info = {};
		info.id = "virtualcam_output";
		info.flags = VEK_OUTPUT_VIDEO;
		info.get_name = Name;
		info.create = Create;
		info.destroy = Destroy;
		info.start = Start;
		info.stop = Stop;
		info.raw_video = Video;
		vek_register_output(&info);
		registered = true;
	}
};

} // namespace output_test

class OutputTest : public MainWindowTest
{
      protected:
	static inline fs::path media;

	static void SetUpTestSuite()
	{
		MainWindowTest::SetUpTestSuite();
		if (!main)
			return;
		media = dir->path / "media";
		fs::create_directories(media);
		for (int hz : {440, 1000})
			output_test::Capture(
			    "ffmpeg -v error -f lavfi -i sine=frequency=" + std::to_string(hz) +
			    ":duration=1 -ac 2 -ar 48000 " +
			    (media / ("tone" + std::to_string(hz) + ".wav")).string());

		config_t *config = main->GetProfileConfig();
		for (const char *key : {"BaseCX", "OutputCX"})
			config_set_uint(config, "Video", key, 320);
		for (const char *key : {"BaseCY", "OutputCY"})
			config_set_uint(config, "Video", key, 180);
		config_set_uint(config, "Video", "FPSType", 1);
		config_set_uint(config, "Video", "FPSInt", 30);
		if (main->ResetVideo() != 0)
			return;

		VEKScene scene = main->GetCurrentScene();
		AddSource(scene, "color_source", "frame", 0xFF0000FF, 320, 180);
		AddSource(scene, "color_source", "block", 0xFF00FF00, 80, 45);
		AddTone(scene, "tone440.wav", 1 << 0);
		AddTone(scene, "tone1000.wav", 1 << 2);
		vek_frontend_add_event_callback(RecordEvent, nullptr);
	}

	static void TearDownTestSuite()
	{
		if (main)
			vek_frontend_remove_event_callback(RecordEvent, nullptr);
		MainWindowTest::TearDownTestSuite();
	}

	static void AddSource(vek_scene_t *scene, const char *kind, const char *name,
			      uint32_t color, int cx, int cy)
	{
		vek_data_t *settings = vek_data_create();
		vek_data_set_int(settings, "color", color);
		vek_data_set_int(settings, "width", cx);
		vek_data_set_int(settings, "height", cy);
		vek_source_t *source = vek_source_create(kind, name, settings, nullptr);
		vek_scene_add(scene, source);
		vek_source_release(source);
		vek_data_release(settings);
	}

	static void AddTone(vek_scene_t *scene, const char *file, uint32_t mixers)
	{
		vek_data_t *settings = vek_data_create();
		vek_data_set_bool(settings, "is_local_file", true);
		vek_data_set_string(settings, "local_file", (media / file).c_str());
		vek_data_set_bool(settings, "looping", true);
		vek_source_t *source = vek_source_create("ffmpeg_source", file, settings, nullptr);
		vek_source_set_audio_mixers(source, mixers);
		vek_scene_add(scene, source);
		vek_source_release(source);
		vek_data_release(settings);
	}

	static inline std::vector<std::pair<std::string, std::string>> changed;

	static config_t *Config() { return main->GetProfileConfig(); }
	static BasicOutputHandler *Handler() { return main->OutputsSetup().Handler(); }

	/* Sets [section] key pairs, then makes a new handler of the mode. */
	static void Reset(
	    const char *mode,
	    std::initializer_list<std::tuple<const char *, const char *, const char *>> values = {})
	{
		config_set_string(Config(), "Output", "Mode", mode);
		for (const auto &[section, key, value] : values) {
			config_set_string(Config(), section, key, value);
			changed.emplace_back(section, key);
		}
		main->ResetOutputs();
	}

	/* The front-end events raised since the case began (or the case last
	 * cleared them), in order, as a plug-in receives them. UI thread. */
	static inline std::vector<vek_frontend_event> events;

	static void RecordEvent(enum vek_frontend_event event, void *) { events.push_back(event); }

	static int Seen(vek_frontend_event event)
	{
		return (int)std::count(events.begin(), events.end(), event);
	}

	/* The bound only ends a wait for an event that never comes. */
	static bool WaitEvent(vek_frontend_event event)
	{
		return QTest::qWaitFor([&] { return Seen(event) > 0; }, 30000);
	}

	/* The status bar's note of a finished part of a split recording. */
	static bool WaitSavedTo(const std::string &path)
	{
		const QString text =
		    QTStr("Basic.StatusBar.RecordingSavedTo").arg(QString::fromStdString(path));
		return QTest::qWaitFor(
		    [&] { return main->ui->statusbar->currentMessage() == text; }, 30000);
	}

	static bool WaitFrames(vek_output_t *output, int frames)
	{
		return QTest::qWaitFor(
		    [&] { return vek_output_get_total_frames(output) >= frames; }, 30000);
	}

	void SetUp() override
	{
		MainWindowTest::SetUp();
		events.clear();
		out = std::make_unique<TempDir>();
	}

	void TearDown() override
	{
		main->OutputsSetup().Clear();
		{
			/* Reports the outputs queued before they went are shown
			 * here, not in the next case. */
			output_test::MessageBoxes late;
			QCoreApplication::processEvents();
		}
		for (const auto &[section, key] : changed)
			config_remove_value(Config(), section.c_str(), key.c_str());
		changed.clear();
		config_remove_value(Config(), "Output", "Mode");
		main->ResetOutputs();
		out.reset();
	}

	std::unique_ptr<TempDir> out;
};
