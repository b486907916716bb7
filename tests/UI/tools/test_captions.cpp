/* The captions tool on the real main window: its record travels with the
 * collection, its dialog starts, stops and restarts captions, and failures
 * leave them off. A scripted recogniser and model folders of the tests'
 * own stand behind the module's speech layer, reached through its test
 * exports. */

#include "tools_fixture.hpp"
#include "model_folder.hpp"
#include "scripted_recognizer.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QTimer>

#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <thread>

namespace
{

using output_test::MessageBoxes;

/* A service kind whose output kind takes x264 and AAC packets and keeps the
 * CEA-608 characters of the caption SEIs in its video packets. */
struct CaptionedStream {
	static inline std::mutex mutex;
	static inline std::string characters; /* guarded by mutex */

	static const char *Name(void *) { return "Captioned"; }
	static void *CreateService(vek_data_t *, vek_service_t *) { return (void *)1; }
	static void *CreateOutput(vek_data_t *, vek_output_t *output) { return output; }
	static void Destroy(void *) {}
	static const char *OutputType(void *) { return "captioned_output"; }
	static bool Start(void *data)
	{
		auto *output = static_cast<vek_output_t *>(data);
		return vek_output_can_begin_data_capture(output, 0) && vek_output_initialize_encoders(output, 0) &&
		       vek_output_begin_data_capture(output, 0);
	}
	/* Ends on a thread of its own, as the real outputs do. */
	static void Stop(void *data, uint64_t)
	{
		std::thread end(vek_output_end_data_capture, static_cast<vek_output_t *>(data));
		end.join();
	}
	/* The output's thread: the cc_data after each "GA94" mark, field 1
	 * pairs without parity, printable ones only. */
	static void Packet(void *, encoder_packet *packet)
	{
		if (!packet || packet->type != VEK_ENCODER_VIDEO)
			return;
		static const uint8_t ga94[] = {'G', 'A', '9', '4'};
		const uint8_t *begin = packet->data;
		const uint8_t *end = begin + packet->size;
		std::string found;
		for (const uint8_t *at = std::search(begin, end, std::begin(ga94), std::end(ga94)); at != end;
		     at = std::search(at + 4, end, std::begin(ga94), std::end(ga94))) {
			if (end - at < 7 || at[4] != 0x03)
				continue;
			const size_t count = at[5] & 0x1f;
			for (size_t i = 0; i < count && at + 10 + 3 * i < end; i++) {
				const uint8_t *cc = at + 7 + 3 * i;
				if (cc[0] != 0xFC)
					continue;
				for (uint8_t b : {uint8_t(cc[1] & 0x7f), uint8_t(cc[2] & 0x7f)})
					if (b >= 0x20 && (cc[1] & 0x7f) >= 0x20)
						found += (char)b;
			}
		}
		std::lock_guard lock(mutex);
		characters += found;
	}

	static void Register()
	{
		output_test::RegisterStreamKinds<CaptionedStream>("captioned_service", "captioned_output", "aac");
	}
};

/* The threads of this process with the kernel name given. */
int ThreadsNamed(const std::string &name)
{
	int count = 0;
	DIR *tasks = opendir("/proc/self/task");
	while (dirent *e = tasks ? readdir(tasks) : nullptr) {
		std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
		std::string line;
		if (std::getline(comm, line) && line == name)
			count++;
	}
	if (tasks)
		closedir(tasks);
	return count;
}

class CaptionsTest : public ToolsTest
{
      protected:
	static inline void *module = nullptr;
	static inline void (*setModelDir)(const char *) = nullptr;
	static inline void (*setRecognizer)(const SpeechClassFactory *) = nullptr;
	/* Recognisers made since the test began. */
	static inline int created = 0;

	static void SetUpTestSuite()
	{
		ToolsTest::SetUpTestSuite();
		const std::string file = std::string(VEK_TEST_FRONTEND_MODULES) + "/ui-tools.so";
		module = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
		if (!module)
			return;
		setModelDir = reinterpret_cast<void (*)(const char *)>(dlsym(module, "ui_tools_speech_set_model_dir"));
		setRecognizer = reinterpret_cast<void (*)(const SpeechClassFactory *)>(
		    dlsym(module, "ui_tools_speech_set_recognizer"));
	}

	static void TearDownTestSuite()
	{
		if (module)
			dlclose(module);
		module = nullptr;
		ToolsTest::TearDownTestSuite();
	}

	void SetUp() override
	{
		ToolsTest::SetUp();
		ASSERT_TRUE(setModelDir && setRecognizer) << "the module exports its test hooks";
		created = 0;
		Script({});
	}

	void TearDown() override
	{
		if (setModelDir) {
			LoadModuleObject("captions", nullptr);
			setModelDir(nullptr);
			setRecognizer(nullptr);
		}
		ToolsTest::TearDown();
	}

	/* Scripted recognisers from now on, counted. */
	static void Script(RecognizerScript script)
	{
		SpeechClassFactory inner = ScriptedFactory(std::move(script));
		SpeechClassFactory counted = [inner](const GUID &iid, void **out) {
			created++;
			return inner(iid, out);
		};
		setRecognizer(&counted);
	}

	static VEKData Saved() { return SavedModuleObject("captions"); }

	/* Runs steps while the dialog is open from its Tools entry, then
	 * accepts it with its OK button. */
	static void WithDialog(const std::function<void(QDialog *)> &steps)
	{
		bool ran = false;
		QTimer::singleShot(0, [&] {
			auto *dialog = Find<QDialog>(main, "CaptionsDialog");
			if (!dialog)
				return;
			ran = true;
			steps(dialog);
			dialog->accept();
		});
		QAction *entry = ToolsEntry("Captions");
		ASSERT_NE(entry, nullptr);
		entry->trigger();
		EXPECT_TRUE(ran) << "the dialog opened";
	}

	static QStringList Items(QComboBox *box)
	{
		QStringList items;
		for (int i = 0; i < box->count(); i++)
			items << box->itemText(i);
		return items;
	}
};

/* The four keys both ways, a collection without the object, a stored
 * language without a recogniser (not started, then moved to the first
 * offered one by the dialog) and an unknown provider. */
TEST_F(CaptionsTest, SaveAndLoad)
{
	LoadModuleObject("captions",
			 R"({"source": "tone440.wav", "enabled": true, "lang_id": 1033, "provider": "mssapi"})");
	VEKData obj = Saved();
	ASSERT_NE(obj.Get(), nullptr);
	EXPECT_STREQ(vek_data_get_string(obj, "source"), "tone440.wav");
	EXPECT_TRUE(vek_data_get_bool(obj, "enabled"));
	EXPECT_EQ(vek_data_get_int(obj, "lang_id"), 1033);
	EXPECT_STREQ(vek_data_get_string(obj, "provider"), "mssapi");
	EXPECT_EQ(created, 1);

	{
		ModelFolder models({"de-de"});
		setModelDir(models.path.c_str());
		LoadModuleObject("captions", R"({"source": "tone1000.wav", "enabled": false, "lang_id": 1031})");
		obj = Saved();
		EXPECT_STREQ(vek_data_get_string(obj, "source"), "tone1000.wav");
		EXPECT_FALSE(vek_data_get_bool(obj, "enabled")) << "loading stopped the running captions";
		EXPECT_EQ(vek_data_get_int(obj, "lang_id"), 1031);
		EXPECT_STREQ(vek_data_get_string(obj, "provider"), "mssapi");
		setModelDir(nullptr);
	}

	LoadModuleObject("captions", nullptr);
	obj = Saved();
	EXPECT_STREQ(vek_data_get_string(obj, "source"), "");
	EXPECT_FALSE(vek_data_get_bool(obj, "enabled"));
	EXPECT_STREQ(vek_data_get_string(obj, "provider"), "mssapi");

	/* German has no installed model. */
	LoadModuleObject("captions", R"({"source": "tone440.wav", "enabled": true, "lang_id": 1031})");
	obj = Saved();
	EXPECT_FALSE(vek_data_get_bool(obj, "enabled"));
	EXPECT_EQ(vek_data_get_int(obj, "lang_id"), 1031);
	WithDialog([](QDialog *dialog) {
		auto *language = Find<QComboBox>(dialog, "language");
		ASSERT_GT(language->count(), 0);
		EXPECT_EQ(language->currentIndex(), 0);
		EXPECT_EQ(language->currentData().toInt(), 0x0409);
	});
	EXPECT_EQ(vek_data_get_int(Saved(), "lang_id"), 0x0409);

	LogCapture log;
	LoadModuleObject("captions",
			 R"({"source": "tone440.wav", "enabled": true, "lang_id": 1033, "provider": "other"})");
	EXPECT_FALSE(vek_data_get_bool(Saved(), "enabled"));
	EXPECT_EQ(log.Count("[Captions] Failed to find handler 'other'"), 1);
	EXPECT_EQ(created, 1);
}

/* Only sources with audio are offered (a stored one without shows the
 * empty item); switching on starts a recogniser, and every change of
 * source, language or provider while running restarts it; the empty source
 * stops captions for good. */
TEST_F(CaptionsTest, DialogStartsAndRestarts)
{
	LoadModuleObject("captions", R"({"source": "frame", "lang_id": 1033})");
	WithDialog([](QDialog *dialog) {
		auto *source = Find<QComboBox>(dialog, "source");
		EXPECT_EQ(source->currentIndex(), 0);
		const QStringList items = Items(source);
		EXPECT_EQ(items.value(0), "");
		EXPECT_TRUE(items.contains("tone440.wav") && items.contains("tone1000.wav")) << items.join(",").toStdString();
		EXPECT_FALSE(items.contains("frame") || items.contains("block")) << items.join(",").toStdString();
	});

	ModelFolder models({"en-us", "de-de"});
	setModelDir(models.path.c_str());
	LoadModuleObject("captions", R"({"source": "tone440.wav", "lang_id": 1033})");
	LogCapture log;
	WithDialog([&](QDialog *dialog) {
		auto *enable = Find<QCheckBox>(dialog, "enable");
		auto *source = Find<QComboBox>(dialog, "source");
		auto *language = Find<QComboBox>(dialog, "language");
		auto *provider = Find<QComboBox>(dialog, "provider");
		EXPECT_EQ(source->currentText(), "tone440.wav");
		EXPECT_FALSE(enable->isChecked());
		EXPECT_EQ(Items(provider), QStringList({"Microsoft Speech-to-Text"}));
		EXPECT_EQ(provider->currentData().toString(), "mssapi");
		EXPECT_EQ(language->currentData().toInt(), 0x0409);

		enable->click();
		EXPECT_TRUE(enable->isChecked());
		EXPECT_EQ(created, 1);

		language->setCurrentIndex(language->findData(0x0407));
		EXPECT_EQ(created, 2) << "a new language restarts";
		QMetaObject::invokeMethod(dialog, "ChooseProvider", Q_ARG(int, 0));
		EXPECT_EQ(created, 3) << "choosing the provider restarts";
		source->setCurrentText("tone1000.wav");
		EXPECT_EQ(created, 4) << "a new source restarts";

		VEKData obj = Saved();
		EXPECT_TRUE(vek_data_get_bool(obj, "enabled"));
		EXPECT_STREQ(vek_data_get_string(obj, "source"), "tone1000.wav");
		EXPECT_EQ(vek_data_get_int(obj, "lang_id"), 0x0407);

		source->setCurrentIndex(0);
		EXPECT_FALSE(vek_data_get_bool(Saved(), "enabled"));
		EXPECT_EQ(log.Count("[Captions] Source invalid"), 1);

		/* The box stays as it was: switching off and on again starts. */
		source->setCurrentText("tone440.wav");
		EXPECT_EQ(created, 4) << "stopped captions stay off";
		EXPECT_TRUE(enable->isChecked());
		enable->click();
		EXPECT_FALSE(enable->isChecked());
		enable->click();
		EXPECT_TRUE(enable->isChecked());
		EXPECT_EQ(created, 5);
		EXPECT_TRUE(vek_data_get_bool(Saved(), "enabled"));
	});
}

/* Each construction step that fails: its warning, the message box, and
 * captions off with the box unchecked. */
TEST_F(CaptionsTest, FailedRecogniserLeavesCaptionsOff)
{
	const std::pair<const char *, const char *> steps[] = {
		{"CoCreateInstance", "CoCreateInstance for recognizer failed (80004005)"},
		{"SetRecognizer", "SetRecognizer failed (80004005)"},
		{"SetRecoState(SPRST_INACTIVE)", "SetRecoState(SPRST_INACTIVE) failed (80004005)"},
		{"CreateRecoContext", "CreateRecoContext failed (80004005)"},
		{"SetInterest", "SetInterest failed (80004005)"},
		{"SetNotifyWin32Event", "SetNotifyWin32Event (80004005)"},
		{"GetNotifyEventHandle", "GetNotifyEventHandle failed (80004002)"},
		{"SetInput", "SetInput failed (80004005)"},
		{"CreateGrammar", "CreateGrammar failed (80004005)"},
		{"LoadDictation", "LoadDictation failed (80004005)"},
	};
	LoadModuleObject("captions", R"({"source": "tone440.wav", "lang_id": 1033})");
	WithDialog([&](QDialog *dialog) {
		auto *enable = Find<QCheckBox>(dialog, "enable");
		for (const auto &[call, warning] : steps) {
			SCOPED_TRACE(call);
			Script({{}, call, E_FAIL});
			LogCapture log;
			MessageBoxes boxes;
			enable->click();
			EXPECT_FALSE(enable->isChecked());
			EXPECT_EQ(boxes.titles, QStringList({"Failed to start captions"}));
			EXPECT_EQ(boxes.texts, QStringList({"Failed to start captions"}));
			EXPECT_EQ(log.Count(std::string("mssapi_captions::mssapi_captions: ") + warning), 1);
			EXPECT_EQ(log.Count("[Captions] Failed to create handler: Failed to start captions"), 1);
			EXPECT_FALSE(vek_data_get_bool(Saved(), "enabled"));
		}
	});
}

/* No recogniser for any language: nothing to offer, the controls off. */
TEST_F(CaptionsTest, NoModelsDisableTheDialog)
{
	ModelFolder empty({});
	setModelDir(empty.path.c_str());
	WithDialog([](QDialog *dialog) {
		EXPECT_EQ(Find<QComboBox>(dialog, "language")->count(), 0);
		EXPECT_FALSE(Find<QComboBox>(dialog, "language")->isEnabled());
		EXPECT_FALSE(Find<QComboBox>(dialog, "source")->isEnabled());
		EXPECT_FALSE(Find<QCheckBox>(dialog, "enable")->isEnabled());
		EXPECT_TRUE(Find<QComboBox>(dialog, "provider")->isEnabled());
	});
}

/* Speech end to end: espeak-ng's words in a media source reach the stream
 * as caption text through the installed recogniser (the words themselves
 * are the model's business), and switching off ends its threads. */
TEST_F(CaptionsTest, SpokenWordsReachTheStream)
{
	const std::string words = (dir->path / "words.wav").string();
	const std::string speech = (dir->path / "speech.wav").string();
	ASSERT_EQ(system(("espeak-ng -w " + words + " 'hello world' && ffmpeg -loglevel error -y -i " + words +
			  " -af apad=pad_dur=2 " + speech)
				 .c_str()),
		  0);

	setRecognizer(nullptr);
	CaptionedStream::Register();
	vek_service_t *service = vek_service_create("captioned_service", "captions test", nullptr, nullptr);
	main->Service().SetService(service);
	main->Service().SaveService();
	vek_service_release(service);
	Reset("Simple", {{"SimpleOutput", "VBitrate", "800"}});

	vek_data_t *settings = vek_data_create();
	vek_data_set_bool(settings, "is_local_file", true);
	vek_data_set_string(settings, "local_file", speech.c_str());
	vek_source_t *media = vek_source_create("ffmpeg_source", "speech.wav", settings, nullptr);
	vek_data_release(settings);
	VEKScene scene = main->GetCurrentScene();
	vek_sceneitem_t *item = vek_scene_add(scene, media);

	vek_frontend_streaming_start();
	ASSERT_TRUE(QTest::qWaitFor([] { return vek_frontend_streaming_active(); }, 30000));
	WithDialog([](QDialog *dialog) {
		Find<QComboBox>(dialog, "source")->setCurrentText("speech.wav");
		Find<QComboBox>(dialog, "language")->setCurrentIndex(
		    Find<QComboBox>(dialog, "language")->findData(0x0409));
		auto *enable = Find<QCheckBox>(dialog, "enable");
		enable->click();
		EXPECT_TRUE(enable->isChecked());
	});
	/* Audio that comes before the recogniser is listening is dropped: the
	 * words are played again until a caption comes. */
	bool captioned = false;
	for (int i = 0; i < 20 && !captioned; i++) {
		vek_source_media_restart(media);
		captioned = QTest::qWaitFor(
		    [] {
			    std::lock_guard lock(CaptionedStream::mutex);
			    return !CaptionedStream::characters.empty();
		    },
		    8000);
	}

	WithDialog([](QDialog *dialog) { Find<QCheckBox>(dialog, "enable")->click(); });
	EXPECT_EQ(ThreadsNamed("mssapi_captions"), 0);
	EXPECT_EQ(ThreadsNamed("sphinx recognis"), 0);
	vek_frontend_streaming_stop();
	QTest::qWaitFor([] { return !vek_frontend_streaming_active(); }, 30000);
	vek_sceneitem_remove(item);
	vek_source_remove(media);
	vek_source_release(media);

	EXPECT_TRUE(captioned) << "no caption text in the stream's video packets";
	std::lock_guard lock(CaptionedStream::mutex);
	EXPECT_NE(CaptionedStream::characters.find_first_not_of(' '), std::string::npos)
	    << CaptionedStream::characters;
}

} // namespace
