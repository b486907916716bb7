/* The Audio page of the settings dialog over the running main window, with
 * the capture plug-in talking to a PulseAudio daemon of the suite's own
 * (null sinks "monitor_a", "monitor_b" and "line", and a source "mic"). */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"
#include "../../support/pulse_daemon.hpp"

#include "settings/settings-dialog.hpp"
#include "settings/audio-page.hpp"
#include "settings/output-page.hpp"
#include "settings/settings-page.hpp"
#include "widgets/volume-control.hpp"
#include "widgets/volume-meter.hpp"
#include "ui_VEKBasicSettings.h"

#include <util/platform.h>

#include <QDialogButtonBox>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

namespace
{

/* An active audio source of a kind of our own: the mixer gives it a strip. */
struct StripSource {
	// An owned reference: the constructor creates it and the destructor releases it, so it must
	// not be used once this object is gone.
	vek_source_t *source;
	StripSource()
	{
		// Several tests build a StripSource in one process, so the kind is registered on the first
		// construction only.
		static bool registered = false;
		if (!registered) {
			registered = true;
			struct vek_source_info info = {};
			info.id = "settings_strip_audio";
			info.type = VEK_SOURCE_TYPE_INPUT;
			info.output_flags = VEK_SOURCE_AUDIO;
			info.get_name = [](void *) { return "settings strip audio"; };
			// The callbacks keep no state, so all instances share the address of one static int as
			// a non-null handle, and destroy has nothing to free.
			info.create = [](vek_data_t *, vek_source_t *) -> void * {
				static int data;
				return &data;
			};
			info.destroy = [](void *) {};
			vek_register_source(&info);
		}
		source = vek_source_create("settings_strip_audio", "strip", nullptr, nullptr);
		// Paired with vek_source_dec_active in the destructor. StripOf would wait in vain for a
		// source that is not active.
		vek_source_inc_active(source);
	}
	/* 10 ms of a 440 Hz sine at about -26 dBFS, the meter's nominal zone. */
	void Push()
	{
		constexpr uint32_t frames = 480;
		float samples[frames];
		// The phase runs on from the frames pushed before. 480 frames of 440 Hz are 4.4 cycles, so
		// restarting at zero would put a jump at each block's edge.
		for (uint32_t i = 0; i < frames; i++)
			samples[i] = 0.05f * (float)std::sin(2.0 * M_PI * 440.0 *
							 (double)(pushed + i) / 48000.0);
		pushed += frames;
		vek_source_audio audio = {};
		// The format is planar, so both channels can point at the same mono buffer.
		audio.data[0] = audio.data[1] = reinterpret_cast<const uint8_t *>(samples);
		audio.frames = frames;
		audio.speakers = SPEAKERS_STEREO;
		audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
		audio.samples_per_sec = 48000;
		audio.timestamp = os_gettime_ns();
		vek_source_output_audio(source, &audio);
	}
	// Frames sent so far, which is the sine's position at the start of the next Push.
	uint64_t pushed = 0;

	~StripSource()
	{
		// Undoes the constructor's activation while the reference is still held; the release comes
		// last because the calls before it need the pointer.
		vek_source_dec_active(source);
		vek_source_remove(source);
		vek_source_release(source);
	}
};

// Suite fixture that brings up the sound server before the main window and takes it down after it.
// The tests share one window and one profile, so whatever a test changes has to be put back,
// either in TearDown or at its own end.
struct SettingsAudioTest : MainWindowTest {
	static inline monitor_test::PulseDaemon *daemon = nullptr;
	static inline std::string daemonDir;

	static void SetUpTestSuite()
	{
		// mkdtemp writes the final name over the X characters, so this has to be a writable array
		// and not a string literal.
		char dir[] = "/tmp/vek-settings-audio-XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		daemonDir = dir;
		// The "mic" source is a remap of the monitor of "line". It is also made the server's
		// default source.
		daemon = new monitor_test::PulseDaemon(
		    dir, "load-module module-null-sink sink_name=line rate=48000 "
			 "format=float32le channels=2 sink_properties=device.description=Line\n"
			 "load-module module-remap-source source_name=mic master=line.monitor "
			 "source_properties=device.description=Mic\n"
			 "set-default-source mic\n");
		// A failed assertion returns from this function, so the main window is not started without
		// a server.
		ASSERT_TRUE(daemon->start());
		/* The main window moves the runtime folder; the server stays. */
		setenv("PULSE_SERVER", ("unix:" + daemonDir + "/run/pulse/native").c_str(), 1);
		MainWindowTest::SetUpTestSuite();
	}

	static void TearDownTestSuite()
	{
		// The window goes first, while the server its capture sources talk to is still running.
		// The folder is deleted only after the daemon is gone.
		MainWindowTest::TearDownTestSuite();
		delete daemon;
		daemon = nullptr;
		unsetenv("PULSE_SERVER");
		std::error_code ignored;
		fs::remove_all(daemonDir, ignored);
	}

	config_t *profile() { return main->GetProfileConfig(); }

	// Shows the dialog without running a modal loop, so a test can drive its controls directly.
	// The caller owns it, and it is destroyed when the returned pointer leaves scope.
	std::unique_ptr<VEKBasicSettings> Open()
	{
		auto dialog = std::make_unique<VEKBasicSettings>(main, main);
		dialog->show();
		return dialog;
	}

	static void Press(VEKBasicSettings *d, QDialogButtonBox::StandardButton which)
	{
		d->ui->buttonBox->button(which)->click();
	}

	/* The mixer's strip of source, once the mixer has made it. */
	static VolControl *StripOf(vek_source_t *source)
	{
		// Polls the mixer while events are processed, since the strip may appear only after queued
		// work has run. Gives null if none shows up within 10 seconds.
		VolControl *strip = nullptr;
		bool made = QTest::qWaitFor(
		    [&] {
			    for (VolControl *s : main->Mixer().MixerStrips())
				    if (s->GetSource() == source)
					    strip = s;
			    return strip != nullptr;
		    },
		    10000);
		return made ? strip : nullptr;
	}

	// Collects the values stored behind the items, here device ids, which do not depend on the
	// translated labels.
	static QStringList ItemData(QComboBox *box)
	{
		QStringList data;
		for (int i = 0; i < box->count(); i++)
			data << box->itemData(i).toString();
		return data;
	}

	// Reads the device id from the source on an output channel. An empty channel gives an empty
	// string and leaves kind untouched.
	static std::string DeviceOf(uint32_t channel, std::string *kind = nullptr)
	{
		VEKSource source(vek_get_output_source(channel), VEKTakeRef());
		if (!source)
			return "";
		if (kind)
			*kind = vek_source_get_id(source);
		VEKData settings(vek_source_get_settings(source), VEKTakeRef());
		// The text is copied into the returned string before settings and source drop their
		// references.
		return vek_data_get_string(settings, "device_id");
	}

	// Removes the values the tests store, so that the next test starts from the defaults again.
	void TearDown() override
	{
		for (const char *key :
		     {"SampleRate", "ChannelSetup", "MeterDecayRate", "PeakMeterType"})
			config_remove_value(profile(), "Audio", key);
		config_remove_value(profile(), "SimpleOutput", "ABitrate");
		for (const char *key : {"OverrideColors", "ColorPreset", "SelectRed", "SelectGreen",
					"SelectBlue", "MixerGreen", "MixerYellow", "MixerRed",
					"MixerGreenActive", "MixerYellowActive", "MixerRedActive"})
			config_remove_value(App()->GlobalConfig(), "Accessibility", key);
		// Must follow the removal of the colour keys: the mixer's strips outlive a single test and
		// would otherwise keep the overridden colours.
		main->Mixer().RefreshVolumeColors();
		LaunchOptions.restart = false;
	}
};

// Highest absolute sample seen so far. Atomic because the audio callback writes it while the test
// polls it.
std::atomic<float> programPeak{0.0f};

void MeasureMix(void *, size_t, audio_data *data)
{
	const float *left = reinterpret_cast<const float *>(data->data[0]);
	float peak = 0.0f;
	// The null check on left covers a block without data for the first channel; its peak then
	// stays 0.
	for (uint32_t i = 0; left && i < data->frames; i++)
		peak = std::max(peak, std::fabs(left[i]));
	// A separate load and store is enough here because this callback is the only writer while it
	// is registered.
	if (peak > programPeak.load())
		programPeak.store(peak);
}

TEST_F(SettingsAudioTest, DevicesComeFromTheServerAndReachTheMix)
{
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	// The second desktop box stands for output channel 2, the first for channel 1, and the
	// auxiliary boxes start at channel 3, as the DeviceOf checks below show.
	EXPECT_EQ(ItemData(f.desktopAudioDevice2),
		  QStringList({"disabled", "default", "monitor_a", "monitor_b", "line"}));
	EXPECT_EQ(ItemData(f.auxAudioDevice2), QStringList({"disabled", "default", "mic"}));
	EXPECT_EQ(f.desktopAudioDevice2->currentIndex(), 0);
	EXPECT_EQ(f.desktopAudioDevice1->currentData().toString(), "default")
	    << "the first start's desktop source";

	f.desktopAudioDevice1->setCurrentIndex(
	    ItemData(f.desktopAudioDevice1).indexOf("monitor_a"));
	EXPECT_TRUE(d->Audio().Changed());
	Press(d.get(), QDialogButtonBox::Ok);
	std::string kind;
	EXPECT_EQ(DeviceOf(1, &kind), "monitor_a");
	EXPECT_EQ(kind, "wasapi_output_capture");
	EXPECT_EQ(DeviceOf(2), "") << "an untouched disabled box creates nothing";
	EXPECT_EQ(DeviceOf(3), "default");

	/* A tone played into the sink comes out of the program's mix. */
	const std::string tone = daemonDir + "/tone.raw";
	{
		// The inner block closes the stream, so the whole file is on disk before the player opens
		// it.
		std::ofstream out(tone, std::ios::binary);
		// One second of sound: 48000 frames of two interleaved floats.
		for (int i = 0; i < 48000; i++) {
			float v = 0.5f * (float)std::sin(2.0 * M_PI * 440.0 * i / 48000.0);
			float frame[2] = {v, v};
			out.write(reinterpret_cast<const char *>(frame), sizeof(frame));
		}
	}
	// Reset before the callback is added, so that an earlier peak cannot satisfy the wait.
	programPeak = 0.0f;
	ASSERT_TRUE(vek_add_raw_audio_callback(0, nullptr, MeasureMix, nullptr));
	// Playback runs on its own thread so that this one can go on processing events. The thread
	// refers to the local tone path, hence the join before the test ends.
	std::thread player([&tone]() {
		monitor_test::PulseDaemon::run("paplay --raw --format=float32le --rate=48000 "
					       "--channels=2 -d monitor_a " +
					       tone);
	});
	// The tone peaks at 0.5, so 0.2 leaves room for loss on the way and is still far above
	// silence. The result is checked after the clean-up.
	QTest::qWaitFor([]() { return programPeak.load() > 0.2f; }, 30000);
	player.join();
	vek_remove_raw_audio_callback(0, MeasureMix, nullptr);
	EXPECT_GT(programPeak.load(), 0.2f);
}

TEST_F(SettingsAudioTest, UnknownDeviceIsShownAndPassedBack)
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_string(settings, "device_id", "unplugged");
	VEKSource source(vek_source_create("wasapi_output_capture", "Gone", settings, nullptr),
			 VEKTakeRef());
	// Channel 2 is the one behind desktopAudioDevice2, so the dialog finds a device there that the
	// server does not list.
	vek_set_output_source(2, source);

	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	EXPECT_EQ(f.desktopAudioDevice2->currentIndex(), 0);
	EXPECT_EQ(f.desktopAudioDevice2->currentText(),
		  QTStr("Basic.Settings.Audio.UnknownAudioDevice"));
	// The unknown id is put in front of the regular entries, which moves "disabled" from index 0
	// to index 1.
	EXPECT_EQ(ItemData(f.desktopAudioDevice2).mid(0, 2),
		  QStringList({"unplugged", "disabled"}));
	EXPECT_EQ(f.audioDevicesLayout->labelForField(f.desktopAudioDevice2)->objectName(),
		  "errorLabel");

	// An edit unrelated to devices gives OK something to save on this page, which shows that
	// saving leaves the unknown device alone.
	f.peakMeterType->setCurrentIndex(1);
	Press(d.get(), QDialogButtonBox::Ok);
	EXPECT_EQ(DeviceOf(2), "unplugged");
	VEKSource after(vek_get_output_source(2), VEKTakeRef());
	// Compares pointers, so a new source with the same device id would fail.
	EXPECT_EQ(after.Get(), source.Get()) << "the same source stays on the channel";
	// Other tests expect the second desktop box to be disabled, and TearDown does not touch the
	// channels.
	vek_set_output_source(2, nullptr);
}

TEST_F(SettingsAudioTest, StoredValuesLoadAsTheListsSay)
{
	// None of the three stored values is shown as such: 32000 appears as 44.1 kHz, 6.1 as Stereo,
	// and a decay of 20.0 as the first entry. Saving must not write these substitutes back.
	config_set_uint(profile(), "Audio", "SampleRate", 32000);
	config_set_string(profile(), "Audio", "ChannelSetup", "6.1");
	config_set_double(profile(), "Audio", "MeterDecayRate", 20.0);
	StripSource source;
	VolControl *strip = StripOf(source.source);
	ASSERT_NE(strip, nullptr);
	/* A rate no list offers: only a decay update would replace it. */
	strip->SetMeterDecayRate(1.5);

	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	EXPECT_EQ(f.sampleRate->currentText(), "44.1 kHz");
	EXPECT_EQ(f.channelSetup->currentText(), "Stereo");
	EXPECT_EQ(f.meterDecayRate->currentIndex(), 0);
	EXPECT_FALSE(d->Audio().Changed());

	/* Only the edited control is written. */
	f.peakMeterType->setCurrentIndex(1);
	Press(d.get(), QDialogButtonBox::Ok);
	EXPECT_STREQ(config_get_string(profile(), "Audio", "ChannelSetup"), "6.1");
	EXPECT_EQ(config_get_double(profile(), "Audio", "MeterDecayRate"), 20.0);
	EXPECT_EQ(config_get_uint(profile(), "Audio", "SampleRate"), 32000u);
	EXPECT_EQ(config_get_uint(profile(), "Audio", "PeakMeterType"), 1u);
	// Still the odd rate set above, so saving the meter type did not push a decay rate to the
	// strip.
	EXPECT_EQ(strip->GetMeter()->getPeakDecayRate(), 1.5);
	EXPECT_FALSE(LaunchOptions.restart);
}

/* The mixer's strips follow a saved meter edit at once. */
TEST_F(SettingsAudioTest, StripsTakeTheSavedMeterSettings)
{
	StripSource source;
	VolControl *strip = StripOf(source.source);
	ASSERT_NE(strip, nullptr);
	EXPECT_EQ(strip->GetMeter()->getWarningLevel(), -20.0);

	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	f.meterDecayRate->setCurrentIndex(2);
	f.peakMeterType->setCurrentIndex(1);
	Press(d.get(), QDialogButtonBox::Ok);
	const double saved = config_get_double(profile(), "Audio", "MeterDecayRate");
	// The third entry of the decay list is stored as 8.57; the second one is 11.76, as the restart
	// test checks.
	EXPECT_EQ(saved, 8.57);
	EXPECT_EQ(strip->GetMeter()->getPeakDecayRate(), saved);
	// The other peak meter type moves the warning level from -20 to -13.
	EXPECT_EQ(strip->GetMeter()->getWarningLevel(), -13.0);
	EXPECT_EQ(strip->GetMeter()->getErrorLevel(), -2.0);
}

/* The override chosen on the Accessibility page reaches a strip's meter:
 * the bar of a playing tone is painted in the preset's active green. */
TEST_F(SettingsAudioTest, OverriddenMeterPaintsThePresetsActiveGreen)
{
	StripSource source;
	VolControl *strip = StripOf(source.source);
	ASSERT_NE(strip, nullptr);
	{
		// The inner block destroys the dialog after OK, so only the saved colours can affect the
		// meter from here on.
		auto d = Open();
		d->ui->colorPreset->setCurrentIndex(1);
		d->ui->colorsGroupBox->setChecked(true);
		Press(d.get(), QDialogButtonBox::Ok);
	}
	ASSERT_TRUE(config_get_bool(App()->GlobalConfig(), "Accessibility", "OverrideColors"));
	// Named for its role in the meter, not its hue: the preset replaces green with red 148, green
	// 46, blue 116.
	const QColor green(0x94, 0x2e, 0x74);
	const QColor stock(76, 255, 76);
	int seen = 0, stockSeen = 0;
	const bool painted = QTest::qWaitFor(
	    [&] {
		    // Each poll feeds another 10 ms, because a meter without fresh audio would have no bar
		    // to paint.
		    source.Push();
		    QImage meter = strip->GetMeter()->grab().toImage();
		    // Both counts describe the latest grab only, so stock pixels painted before the
		    // override took hold do not count against the final check.
		    seen = stockSeen = 0;
		    for (int y = 0; y < meter.height(); y++)
			    for (int x = 0; x < meter.width(); x++) {
				    QColor c = meter.pixelColor(x, y);
				    seen += c == green;
				    stockSeen += c == stock;
			    }
		    return seen > 0;
	    },
	    20000);
	EXPECT_TRUE(painted);
	EXPECT_GT(seen, 0);
	EXPECT_EQ(stockSeen, 0);
}

TEST_F(SettingsAudioTest, RestartNoticeKeepsEarlierEdits)
{
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	QPushButton *apply = f.buttonBox->button(QDialogButtonBox::Apply);
	// The list is taken to have two entries, so 1 - rate is the other one: 0 gives 1 and 1 gives
	// 0.
	const int rate = f.sampleRate->currentIndex();

	/* Alone, putting the rate back undoes the mark. */
	f.sampleRate->setCurrentIndex(1 - rate);
	EXPECT_EQ(f.audioMsg->text(), QTStr("Basic.Settings.ProgramRestart"));
	EXPECT_TRUE(apply->isEnabled());
	f.sampleRate->setCurrentIndex(rate);
	EXPECT_TRUE(f.audioMsg->text().isEmpty());
	EXPECT_FALSE(d->Audio().Changed());
	EXPECT_FALSE(apply->isEnabled());

	/* After a meter edit it does not. */
	f.meterDecayRate->setCurrentIndex(1);
	f.sampleRate->setCurrentIndex(1 - rate);
	f.sampleRate->setCurrentIndex(rate);
	EXPECT_TRUE(f.audioMsg->text().isEmpty());
	EXPECT_TRUE(d->Audio().Changed());
	EXPECT_TRUE(apply->isEnabled());
	// The mark of the single control is cleared while the page stays changed, because the meter
	// edit is still pending.
	EXPECT_FALSE(SettingsPage::ControlChanged(f.sampleRate));

	// Apply leaves the dialog open for the next step. The rate is back at its old value, so only
	// the decay rate is saved and no restart is asked for.
	Press(d.get(), QDialogButtonBox::Apply);
	EXPECT_EQ(config_get_double(profile(), "Audio", "MeterDecayRate"), 11.76);
	EXPECT_FALSE(LaunchOptions.restart);

	f.sampleRate->setCurrentIndex(1 - rate);
	Press(d.get(), QDialogButtonBox::Ok);
	EXPECT_TRUE(LaunchOptions.restart);
}

TEST_F(SettingsAudioTest, SpeakerLayoutAsksOnceAndTrimsTheBitrates)
{
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	const int stereo = f.channelSetup->findText("Stereo");
	const int surround = f.channelSetup->findText("5.1");
	ASSERT_EQ(f.channelSetup->currentIndex(), stereo);
	const int allRates = f.simpleOutputABitrate->count();
	// Copied into a string now, to be compared after Cancel.
	const std::string storedRate = config_get_string(profile(), "SimpleOutput", "ABitrate");

	{
		ModalAnswers answers{ModalAnswers::Press(QTStr("No"))};
		f.channelSetup->setCurrentIndex(surround);
		// The old layout may come back only after the question has been answered from the event
		// loop, so the test waits for it.
		QTest::qWaitFor([&]() { return f.channelSetup->currentIndex() == stereo; }, 5000);
		EXPECT_EQ(answers.titles.size(), 1);
		EXPECT_EQ(f.channelSetup->currentIndex(), stereo);
	}
	{
		ModalAnswers answers{ModalAnswers::Press(QTStr("Yes"))};
		f.channelSetup->setCurrentIndex(surround);
		EXPECT_EQ(f.audioMsg_2->text().isEmpty(), false);
		f.channelSetup->setCurrentIndex(f.channelSetup->findText("7.1"));
		// Gives a question that was queued for later the chance to appear and be counted.
		QApplication::processEvents();
		EXPECT_EQ(answers.titles.size(), 1) << "5.1 to 7.1 asks nothing";
	}
	ASSERT_GT(f.simpleOutputABitrate->count(), 0);
	EXPECT_GE(f.simpleOutputABitrate->count(), allRates);
	// The last entry is taken as the highest rate. It has to lie above 320 so that going back to
	// stereo really removes the selected item.
	f.simpleOutputABitrate->setCurrentIndex(f.simpleOutputABitrate->count() - 1);
	ASSERT_GT(f.simpleOutputABitrate->currentText().toInt(), 320);

	f.channelSetup->setCurrentIndex(stereo);
	for (QComboBox *box :
	     {f.simpleOutputABitrate, f.advOutTrack1Bitrate, f.advOutTrack6Bitrate}) {
		ASSERT_GT(box->count(), 0);
		EXPECT_LE(box->itemText(box->count() - 1).toInt(), 320)
		    << box->objectName().toStdString();
	}
	// The selected rate is no longer in the list, so the box falls back to 160 and not to the
	// nearest remaining rate.
	EXPECT_EQ(f.simpleOutputABitrate->currentText(), "160");
	// The forced change counts as an edit of the Output page, although it was caused from the
	// Audio page.
	EXPECT_TRUE(SettingsPage::ControlChanged(f.simpleOutputABitrate));
	EXPECT_TRUE(d->Output().Changed());

	Press(d.get(), QDialogButtonBox::Cancel);
	EXPECT_EQ(config_get_string(profile(), "SimpleOutput", "ABitrate"), storedRate);
	EXPECT_FALSE(config_has_user_value(profile(), "Audio", "ChannelSetup"));
}

/* A sink of the test's server chosen as the monitoring device switches the
 * core's device on OK and says so in the log. */
TEST_F(SettingsAudioTest, MonitoringDeviceSwitchesTheCore)
{
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	ASSERT_NE(f.monitoringDevice, nullptr);
	// findData gives -1 when the sink is missing, which the next check reports together with the
	// ids that were found.
	int line = f.monitoringDevice->findData("line");
	ASSERT_GE(line, 0) << ItemData(f.monitoringDevice).join(",").toStdString();
	f.monitoringDevice->setCurrentIndex(line);
	QString name = f.monitoringDevice->currentText();
	LogCapture log;
	Press(d.get(), QDialogButtonBox::Ok);
	const char *id = nullptr, *shown = nullptr;
	vek_get_audio_monitoring_device(&shown, &id);
	EXPECT_STREQ(id, "line");
	EXPECT_EQ(QString(shown), name);
	EXPECT_EQ(
	    log.Count("Audio monitoring device:\n\tname: " + name.toStdString() + "\n\tid: line"),
	    1);
	EXPECT_STREQ(config_get_string(profile(), "Audio", "MonitoringDeviceId"), "line");

	// The monitoring device belongs to the core and outlives the dialog. TearDown covers neither
	// it nor these two keys, so they are restored here.
	vek_set_audio_monitoring_device("Default", "default");
	config_remove_value(profile(), "Audio", "MonitoringDeviceId");
	config_remove_value(profile(), "Audio", "MonitoringDeviceName");
}

TEST_F(SettingsAudioTest, SourceRowsFollowTheCore)
{
	auto d = Open();
	Ui::VEKBasicSettings &f = *d->ui;
	const size_t before = d->Audio().audioSources.size();
	ASSERT_GT(before, 0u) << "the first start's sources";
	EXPECT_FALSE(f.audioHotkeysGroupBox->isHidden());

	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_string(settings, "device_id", "mic");
	// The source is on no output channel, yet the page is expected to add a row for it.
	VEKSource extra(vek_source_create("wasapi_input_capture", "Script Mic", settings, nullptr),
			VEKTakeRef());
	ASSERT_TRUE(
	    QTest::qWaitFor([&]() { return d->Audio().audioSources.size() == before + 1; }, 10000));
	/* Rows are rebuilt on every reload: look the row up each time. */
	auto row = [&]() -> const AudioPage::AudioSourceRow & {
		for (const auto &r : d->Audio().audioSources)
			if (vek_weak_source_references_source(r.source, extra))
				return r;
		// Fallback for a source without a row. It needs a non-empty list, and the assertion below
		// catches the case where it returned another source's row.
		return d->Audio().audioSources.front();
	};
	ASSERT_TRUE(vek_weak_source_references_source(row().source, extra));
	EXPECT_FALSE(row().pushToMute->isChecked());

	/* Followed without counting as an edit. */
	vek_source_enable_push_to_mute(extra, true);
	// Changed on the source itself, not through the row, so the page has to pick the value up from
	// the core.
	vek_source_set_push_to_talk_delay(extra, 250);
	EXPECT_TRUE(QTest::qWaitFor([&]() { return row().pushToMute->isChecked(); }, 5000));
	EXPECT_TRUE(QTest::qWaitFor([&]() { return row().pushToTalkDelay->value() == 250; }, 5000));
	EXPECT_FALSE(d->Audio().Changed());

	/* A row edit marks the page and is applied to the source. */
	row().pushToTalk->click();
	EXPECT_TRUE(d->Audio().Changed());
	Press(d.get(), QDialogButtonBox::Apply);
	EXPECT_TRUE(vek_source_push_to_talk_enabled(extra));
	EXPECT_EQ(vek_source_get_push_to_talk_delay(extra), 250u);

	vek_source_remove(extra);
	EXPECT_TRUE(
	    QTest::qWaitFor([&]() { return d->Audio().audioSources.size() == before; }, 10000));
	// Drops the test's own reference once the page has removed the row; row() must not be used
	// after this.
	extra = VEKSource();

	/* No audio source at all hides the group. */
	for (uint32_t channel : {1u, 3u}) {
		// Channels 1 and 3 hold the desktop and microphone sources of the first start. The
		// reference keeps each one alive between leaving its channel and being removed.
		VEKSource source(vek_get_output_source(channel), VEKTakeRef());
		vek_set_output_source(channel, nullptr);
		vek_source_remove(source);
	}
	EXPECT_TRUE(QTest::qWaitFor([&]() { return d->Audio().audioSources.empty(); }, 10000));
	EXPECT_TRUE(f.audioHotkeysGroupBox->isHidden());
	// Puts the two default sources back for later tests, and the row count returning to its first
	// value shows that the page noticed them.
	main->ResetAudioDevice(App()->OutputAudioSource(), "default", "Desktop Audio", 1);
	main->ResetAudioDevice(App()->InputAudioSource(), "default", "Mic/Aux", 3);
	EXPECT_TRUE(
	    QTest::qWaitFor([&]() { return d->Audio().audioSources.size() == before; }, 10000));
	Press(d.get(), QDialogButtonBox::Cancel);
}

} // namespace
