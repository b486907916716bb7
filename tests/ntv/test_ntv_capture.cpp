/* The capture source on a simulated card: what reaches the core from the
 * card's frame memory and audio rings, and how the source follows the wire. */

#include "ntv_test.hpp"

#include <util/platform.h>
#include <vek-source.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace ntv_test
{
namespace
{

constexpr ULWord kVpid1080iYCbCr = 0x85000000;

/* UYVY: dark top half, light bottom half, a bright blue-ish block in the
 * top left corner. */
std::vector<uint8_t> capture_picture(uint32_t width, uint32_t height)
{
	std::vector<uint8_t> p((size_t)width * height * 2);
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x += 2) {
			uint8_t *px = &p[((size_t)y * width + x) * 2];
			const bool block = x < 64 && y < 48;
			const uint8_t luma = block ? 0xD0 : (y < height / 2 ? 0x30 : 0xA0);
			px[0] = block ? 0xC0 : 0x80;
			px[1] = luma;
			px[2] = block ? 0x60 : 0x80;
			px[3] = luma;
		}
	return p;
}

sim::Wire wire_for(NTV2VideoFormat format, uint32_t width, uint32_t height)
{
	sim::Wire w;
	w.format = format;
	w.vpid = std::make_pair(kVpid1080iYCbCr, 0u);
	w.picture = capture_picture(width, height);
	w.toneChannel = 2;
	return w;
}

struct Heard {
	std::mutex mutex;
	std::vector<float> channels[8];

	static void callback(void *param, vek_source_t *, const struct audio_data *audio, bool)
	{
		auto *self = static_cast<Heard *>(param);
		std::lock_guard lock(self->mutex);
		for (int c = 0; c < 8; c++) {
			const auto *d = reinterpret_cast<const float *>(audio->data[c]);
			if (d)
				self->channels[c].insert(self->channels[c].end(), d,
							 d + audio->frames);
		}
	}
	size_t frames()
	{
		std::lock_guard lock(mutex);
		return channels[0].size();
	}
};

} // namespace

class NtvCapture : public NtvCore
{
      protected:
	void SetUp() override
	{
		NtvCore::SetUp();
		sim::Card c = card(DEVICE_ID_KONA4, "kona4", std::string("C1"));
		handle = sim::add_card(c);
		sim::set_wire(handle, NTV2_INPUTSOURCE_SDI1,
			      wire_for(NTV2_FORMAT_1080i_5994, 1920, 1080));
	}

	void TearDown() override
	{
		for (vek_source_t *s : sources)
			vek_source_release(s);
		sources.clear();
		NtvCore::TearDown();
	}

	/* Loads the module into a core with video and 7.1 audio. */
	void start()
	{
		load();
		ASSERT_TRUE(kept);
		struct vek_video_info ovi = video_test::video_info("libvek-opengl", 64, 36, 64, 36);
		ovi.fps_num = 30000;
		ovi.fps_den = 1001;
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		struct vek_audio_info oai = {48000, SPEAKERS_7POINT1};
		ASSERT_TRUE(vek_reset_audio(&oai));
		manager->Entries(
		    [&](const ntv::CardEntryPtr &e) { cardIDs.push_back(e->CardID()); });
		cardID = cardIDs.front();
	}

	vek_source_t *create(int input, const char *name = "capture", bool fixed1080i = false)
	{
		vek_data_t *settings = vek_data_create();
		if (fixed1080i) {
			vek_data_set_int(settings, "ui_prop_vid_fmt", NTV2_FORMAT_1080i_5994);
			vek_data_set_int(settings, "ui_prop_pix_fmt", NTV2_FBF_8BIT_YCBCR);
			vek_data_set_int(settings, "ui_prop_sdi_transport", 0);
		}
		vek_data_set_string(settings, "ui_prop_device", cardID.c_str());
		vek_data_set_int(settings, "ui_prop_input", input);
		vek_source_t *s = vek_source_create("ntv_source_v2", name, settings, nullptr);
		vek_data_release(settings);
		if (s)
			sources.push_back(s);
		return s;
	}

	/* The capture source on SDI 1 with its thread running and `heard`
	 * listening; null when it did not start. */
	vek_source_t *startHearing(Heard &heard)
	{
		start();
		vek_source_t *s = create(SDI1);
		if (!s || !waitLog(LOG_INFO, "NTVSource::CaptureThread: Started!"))
			return nullptr;
		vek_source_add_audio_capture_callback(s, Heard::callback, &heard);
		return s;
	}

	/* Polls the source's newest frame until `done` holds, for at most 20 s. */
	bool waitFrame(vek_source_t *s, const std::function<bool(const vek_source_frame &)> &done)
	{
		for (int i = 0; i < 2000; i++) {
			vek_source_frame *f = vek_source_get_frame(s);
			const bool ok = f && done(*f);
			if (f)
				vek_source_release_frame(s, f);
			if (ok)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}

	bool waitLog(int level, const std::string &prefix)
	{
		for (int i = 0; i < 2000; i++) {
			for (const std::string &line : log.at(level))
				if (line.rfind(prefix, 0) == 0)
					return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}

	static bool black(const vek_source_frame &f, uint32_t width, uint32_t height)
	{
		if (f.width != width || f.height != height || f.format != VIDEO_FORMAT_UYVY)
			return false;
		for (uint32_t y : {0u, height - 1})
			for (uint32_t x : {0u, width - 2}) {
				const uint8_t *p = f.data[0] + (size_t)y * f.linesize[0] + x * 2;
				if (p[0] != 0x80 || p[1] != 0x10 || p[2] != 0x80 || p[3] != 0x10)
					return false;
			}
		return true;
	}

	static bool shows(const vek_source_frame &f, uint32_t width, uint32_t height)
	{
		if (f.width != width || f.height != height || f.format != VIDEO_FORMAT_UYVY)
			return false;
		const std::vector<uint8_t> want = capture_picture(width, height);
		for (uint32_t y = 0; y < height; y++)
			if (memcmp(f.data[0] + (size_t)y * f.linesize[0],
				   &want[(size_t)y * width * 2], (size_t)width * 2) != 0)
				return false;
		return true;
	}

	LogLines log;
	int handle = 0;
	std::string cardID;
	std::vector<std::string> cardIDs;
	std::vector<vek_source_t *> sources;
};

/* 1080i59.94 YCbCr on SDI 1: the card's picture byte for byte, and 7.1
 * audio with the tone on its channel only. */
TEST_F(NtvCapture, CapturesPictureAndToneFromSDI)
{
	sim::use_manual_clock(false);
	start();
	vek_source_t *s = create(SDI1);
	ASSERT_NE(s, nullptr);
	Heard heard;
	vek_source_add_audio_capture_callback(s, Heard::callback, &heard);

	EXPECT_TRUE(waitFrame(s, [](const vek_source_frame &f) { return shows(f, 1920, 1080); }));
	for (int i = 0; i < 2000 && heard.frames() < 9600; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	vek_source_remove_audio_capture_callback(s, Heard::callback, &heard);

	std::lock_guard lock(heard.mutex);
	ASSERT_GE(heard.channels[0].size(), 9600u);
	for (int c = 0; c < 8; c++) {
		double sum = 0;
		for (float v : heard.channels[c])
			sum += (double)v * v;
		const double rms = std::sqrt(sum / (double)heard.channels[c].size());
		/* Half scale: an RMS of 0.354 once the tone runs. */
		if (c == 2)
			EXPECT_NEAR(rms, 0.354, 0.06) << "channel " << c;
		else
			EXPECT_LT(rms, 1e-4) << "channel " << c;
	}
	EXPECT_EQ(
	    log.count(LOG_INFO, "NTVSource::ReadWireFormats - Detected video format 1080i59.94"),
	    1u);
}

/* With Auto, a new format on the wire ends the thread, and the update it
 * asks for captures the new raster; a fixed format keeps its buffer. */
TEST_F(NtvCapture, AutoFollowsTheWireAndFixedFormatKeepsCapturing)
{
	sim::use_manual_clock(false);
	start();
	sim::set_wire(handle, NTV2_INPUTSOURCE_SDI2, wire_for(NTV2_FORMAT_1080i_5994, 1920, 1080));
	vek_source_t *automatic = create(SDI1, "auto");
	vek_source_t *fixed = create(SDI2, "fixed", true);
	ASSERT_NE(automatic, nullptr);
	ASSERT_NE(fixed, nullptr);
	ASSERT_TRUE(waitFrame(automatic, [](const auto &f) { return shows(f, 1920, 1080); }));
	ASSERT_TRUE(waitFrame(fixed, [](const auto &f) { return shows(f, 1920, 1080); }));

	for (NTV2InputSource input : {NTV2_INPUTSOURCE_SDI1, NTV2_INPUTSOURCE_SDI2})
		sim::set_wire(handle, input, wire_for(NTV2_FORMAT_720p_5994, 1280, 720));
	EXPECT_TRUE(waitFrame(automatic, [](const auto &f) { return shows(f, 1280, 720); }));
	/* The fixed source reads the new picture into its 1080i buffer. */
	const std::vector<uint8_t> row = capture_picture(1280, 720);
	EXPECT_TRUE(waitFrame(fixed, [&](const vek_source_frame &f) {
		return f.width == 1920 && f.height == 1080 &&
		       memcmp(f.data[0], row.data(), 1280 * 2) == 0;
	}));
	EXPECT_TRUE(waitLog(LOG_INFO, "NTVSource::CaptureThread: New Video Format detected!"));
	EXPECT_EQ(log.count(LOG_INFO, "NTVSource::CaptureThread: Current Video Format: "
				      "1080i29.97, | Want Video Format: 720p59.94"),
		  1u);
}

/* Defaults (selection 22) capture nothing; a card gone ends the thread and
 * the update it asks for finds the card disconnected. */
TEST_F(NtvCapture, InvalidSelectionAndUnplug)
{
	sim::use_manual_clock(false);
	start();
	vek_source_t *idle = create(Invalid, "idle");
	ASSERT_NE(idle, nullptr);
	EXPECT_TRUE(waitLog(LOG_DEBUG, "ntv_source_update: Invalid IOSelection"));

	vek_source_t *s = create(SDI1);
	ASSERT_NE(s, nullptr);
	ASSERT_TRUE(waitFrame(s, [](const auto &f) { return shows(f, 1920, 1080); }));
	sim::remove_card(handle);
	EXPECT_TRUE(
	    waitLog(LOG_ERROR, "ntv_source_update: NTV device " + cardID + " disconnected?"));
	EXPECT_TRUE(waitLog(LOG_INFO, "NTVSource::Capturethread: Thread loop stopped"));
}

/* Nothing known on the wire: black frames of the configured raster. */
TEST_F(NtvCapture, UnknownFormatGivesBlackFrames)
{
	sim::use_manual_clock(false);
	start();
	vek_source_t *s = create(SDI1);
	ASSERT_NE(s, nullptr);
	ASSERT_TRUE(waitFrame(s, [](const auto &f) { return shows(f, 1920, 1080); }));
	sim::Wire nothing = wire_for(NTV2_FORMAT_UNKNOWN, 1920, 1080);
	sim::set_wire(handle, NTV2_INPUTSOURCE_SDI1, nothing);
	EXPECT_TRUE(waitFrame(s, [](const auto &f) { return black(f, 1920, 1080); }));
	EXPECT_TRUE(waitLog(LOG_DEBUG, "NTVSource::CaptureThread: Video format unknown!"));
}

/* A renamed source keeps its channels through save; with the deactivate
 * flag, hiding stops capture and showing starts it again. */
TEST_F(NtvCapture, RenameAndShowHide)
{
	sim::use_manual_clock(false);
	start();
	vek_data_t *settings = vek_data_create();
	vek_data_set_string(settings, "ui_prop_device", cardID.c_str());
	vek_data_set_int(settings, "ui_prop_input", SDI1);
	vek_data_set_bool(settings, "ui_prop_deactivate_when_not_showing", true);
	vek_source_t *s = vek_source_create("ntv_source_v2", "capture", settings, nullptr);
	vek_data_release(settings);
	ASSERT_NE(s, nullptr);
	sources.push_back(s);
	ASSERT_TRUE(waitFrame(s, [](const auto &f) { return shows(f, 1920, 1080); }));

	vek_source_set_name(s, "renamed");
	vek_source_save(s);
	EXPECT_EQ(log.count(LOG_DEBUG, "ntv_source_save: Renamed \"capture\" to \"renamed\""), 1u);
	ntv::CardEntryPtr entry = manager->FindCardEntry(cardID);
	ASSERT_NE(entry, nullptr);
	EXPECT_TRUE(entry->IsChannelFreeFor(NTV2_CHANNEL1, "renamed"));
	EXPECT_FALSE(entry->IsChannelFreeFor(NTV2_CHANNEL1, "capture"));
	ASSERT_NE(create(SDI1, "second"), nullptr);
	EXPECT_TRUE(waitLog(LOG_ERROR, "ntv_source_update: Could not acquire IOSelection SDI 1"));

	/* Show and hide reach the source at the next video tick. */
	vek_source_inc_showing(s);
	ASSERT_TRUE(waitLog(LOG_DEBUG, "ntv_source_show: deactivateWhileNotShowing = true, "
				       "showing = true"));
	vek_source_dec_showing(s);
	ASSERT_TRUE(waitLog(LOG_DEBUG, "ntv_source_hide: deactivated capture thread!"));
	EXPECT_EQ(log.count(LOG_INFO, "NTVSource::CaptureThread: Stopped!"), 1u);
	vek_source_inc_showing(s);
	ASSERT_TRUE(waitLog(LOG_DEBUG, "ntv_source_show: activated capture thread!"));
	EXPECT_EQ(log.count(LOG_INFO, "NTVSource::CaptureThread: Started!"), 2u);
	EXPECT_TRUE(waitFrame(s, [](const auto &f) { return shows(f, 1920, 1080); }));
	vek_source_dec_showing(s);
}

/* Another card: the first update releases the old selection only, the
 * next claims on the new card. */
TEST_F(NtvCapture, CardSwitchReleasesThenClaims)
{
	sim::use_manual_clock(false);
	const int other = sim::add_card(card(DEVICE_ID_KONA4, "kona4", std::string("C2")));
	sim::set_wire(other, NTV2_INPUTSOURCE_SDI1, wire_for(NTV2_FORMAT_1080i_5994, 1920, 1080));
	start();
	ASSERT_EQ(cardIDs.size(), 2u);
	vek_source_t *s = create(SDI1);
	ASSERT_NE(s, nullptr);
	ASSERT_TRUE(waitFrame(s, [](const auto &f) { return shows(f, 1920, 1080); }));
	ntv::CardEntryPtr first = manager->FindCardEntry(cardIDs[0]);
	ntv::CardEntryPtr second = manager->FindCardEntry(cardIDs[1]);
	ASSERT_TRUE(first && second);

	vek_data_t *settings = vek_source_get_settings(s);
	vek_data_set_string(settings, "ui_prop_device", cardIDs[1].c_str());
	vek_source_update(s, settings);
	ASSERT_TRUE(waitLog(LOG_INFO, "ntv_source_update: Released IOSelection SDI 1 for card ID " +
					  cardIDs[0]));
	EXPECT_TRUE(waitLog(LOG_DEBUG, "ntv_source_update: Invalid IOSelection"));
	EXPECT_TRUE(first->IsChannelFreeFor(NTV2_CHANNEL1, "other"));
	EXPECT_TRUE(second->IsChannelFreeFor(NTV2_CHANNEL1, "other"));

	/* The update runs at the next tick and the newest frame is still the
	 * first card's: the claim shows once the capture starts again. */
	const std::string started = "NTVSource::CaptureThread: Started!";
	const size_t starts = log.count(LOG_INFO, started);
	vek_source_update(s, settings);
	vek_data_release(settings);
	for (int i = 0; i < 2000 && log.count(LOG_INFO, started) == starts; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_GT(log.count(LOG_INFO, started), starts);
	EXPECT_TRUE(waitFrame(s, [](const auto &f) { return shows(f, 1920, 1080); }));
	EXPECT_FALSE(second->IsChannelFreeFor(NTV2_CHANNEL1, "other"));
	EXPECT_TRUE(first->IsChannelFreeFor(NTV2_CHANNEL1, "other"));
}

/* The sheet: its properties in order; a chosen card fills the format
 * lists behind "Auto" and shows the SDI transport for SDI selections. */
TEST_F(NtvCapture, SheetFollowsCardAndSelection)
{
	start();
	vek_source_t *s = create(SDI1);
	ASSERT_NE(s, nullptr);
	vek_properties_t *props = vek_source_properties(s);
	ASSERT_NE(props, nullptr);
	std::vector<std::string> names;
	vek_property_t *p = vek_properties_first(props);
	do
		names.push_back(vek_property_name(p));
	while (vek_property_next(&p));
	const std::vector<std::string> expected = {"ui_prop_device",
						   "ui_prop_input",
						   "ui_prop_vid_fmt",
						   "ui_prop_pix_fmt",
						   "ui_prop_sdi_transport",
						   "ui_prop_sdi_transport_4k",
						   "ui_prop_deactivate_when_not_showing",
						   "ui_prop_buffering"};
	EXPECT_EQ(names, expected);
	vek_property_t *devices = vek_properties_get(props, "ui_prop_device");
	ASSERT_EQ(vek_property_list_item_count(devices), 1u);
	EXPECT_EQ(vek_property_list_item_string(devices, 0), cardID);

	vek_data_t *settings = vek_data_create();
	EXPECT_FALSE(vek_property_modified(devices, settings));
	vek_data_set_string(settings, "ui_prop_device", cardID.c_str());
	vek_data_set_int(settings, "ui_prop_input", SDI1);
	vek_data_set_int(settings, "ui_prop_vid_fmt", NTV2_FORMAT_1080i_5994);
	EXPECT_TRUE(vek_property_modified(devices, settings));
	for (const char *list : {"ui_prop_vid_fmt", "ui_prop_pix_fmt"}) {
		vek_property_t *formats = vek_properties_get(props, list);
		ASSERT_GT(vek_property_list_item_count(formats), 1u) << list;
		EXPECT_EQ(vek_property_list_item_int(formats, 0), -1) << list;
	}
	EXPECT_EQ(vek_property_list_item_int(vek_properties_get(props, "ui_prop_input"), 0),
		  Invalid);
	EXPECT_TRUE(vek_property_visible(vek_properties_get(props, "ui_prop_sdi_transport")));
	EXPECT_FALSE(vek_property_visible(vek_properties_get(props, "ui_prop_sdi_transport_4k")));

	vek_data_set_int(settings, "ui_prop_input", HDMI1);
	EXPECT_TRUE(vek_property_modified(vek_properties_get(props, "ui_prop_input"), settings));
	EXPECT_FALSE(vek_property_visible(vek_properties_get(props, "ui_prop_sdi_transport")));
	vek_data_set_string(settings, "ui_prop_device", "no such card");
	EXPECT_FALSE(vek_property_modified(devices, settings));
	EXPECT_EQ(log.count(LOG_DEBUG,
			    "ntv_source_device_changed: Card Entry not found for no such card"),
		  1u);
	vek_data_release(settings);
	vek_properties_destroy(props);
}

/* A backlog past the 410,624-byte buffer is dropped, never sent. */
TEST_F(NtvCapture, AudioOverrunSendsNothing)
{
	Heard heard;
	vek_source_t *s = startHearing(heard);
	ASSERT_NE(s, nullptr);
	/* 300 ms of 7.1 32-bit audio: 460,800 bytes. */
	sim::advance(300000000);
	EXPECT_TRUE(waitLog(LOG_DEBUG, "NTVSource::CaptureThread: Audio overrun (3)! Buffer Size: "
				       "410624, Bytes Captured: 460800"));
	vek_source_remove_audio_capture_callback(s, Heard::callback, &heard);
	EXPECT_EQ(heard.frames(), 0u);
}

/* Four steps of 9,000 sample frames carry the 1 MiB ring past its end: the
 * read in two parts delivers every frame, in order, across the wrap. A step
 * of 187.5 periods of the tone makes a stale or misplaced part show. */
TEST_F(NtvCapture, AudioAcrossTheRingsEndArrivesWhole)
{
	Heard heard;
	vek_source_t *s = startHearing(heard);
	ASSERT_NE(s, nullptr);
	const size_t step = 9000;
	for (size_t done = step; done <= 4 * step; done += step) {
		sim::advance(187500000);
		for (int i = 0; i < 2000 && heard.frames() < done; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		ASSERT_EQ(heard.frames(), done);
	}
	vek_source_remove_audio_capture_callback(s, Heard::callback, &heard);

	/* The card's tone: sample frame n of a 1 kHz sine at half scale. */
	std::lock_guard lock(heard.mutex);
	double worst = 0, loudest_other = 0;
	for (size_t n = 0; n < 4 * step; n++) {
		const double want = 0.5 * std::sin(2 * M_PI * 1000.0 * (double)n / 48000.0);
		worst = std::max(worst, std::fabs(heard.channels[2][n] - want));
		for (int c = 0; c < 8; c++)
			if (c != 2)
				loudest_other = std::max(loudest_other,
							 (double)std::fabs(heard.channels[c][n]));
	}
	EXPECT_LT(worst, 1e-4);
	EXPECT_EQ(loudest_other, 0.0);
}

} // namespace ntv_test
