/* The common RTMP kind over catalogues the tests write into the module's
 * configuration folder (which wins over the delivered one). */

#include "services_fixture.hpp"

#include "../libvek/video/video_test.hpp"

#include <vector>

using namespace services_test;
using core_test::LogCapture;

namespace
{

/* Stale, unknown and renamed services are only exact without the delivered
 * catalogue behind the test's own. */
class Catalogue : public ServicesNoData
{
      protected:
	/* The items of a list property as "name=value" ("!" before disabled ones). */
	static std::vector<std::string> items(vek_property_t *list)
	{
		std::vector<std::string> out;
		for (size_t i = 0; i < vek_property_list_item_count(list); i++)
			out.push_back(
			    std::string(vek_property_list_item_disabled(list, i) ? "!" : "") +
			    str(vek_property_list_item_name(list, i)) + "=" +
			    str(vek_property_list_item_string(list, i)));
		return out;
	}

	// The core's list ends with a null pointer, and the list itself is null when the service is
	// unknown; both come out as a plain vector, empty in the second case. The list is only
	// borrowed and must not be freed here.
	static std::vector<std::string> codecs(vek_service_t *s)
	{
		std::vector<std::string> out;
		const char **list = vek_service_get_supported_video_codecs(s);
		for (size_t i = 0; list && list[i]; i++)
			out.emplace_back(list[i]);
		return out;
	}
};

// One catalogue with good and bad entries side by side. Alpha carries the recommendations and a
// server without a URL, which is dropped. Gamma has no servers, 7 is not an object and the entry
// after it has no name, so these three are skipped with a warning. Only Alpha and Facebook Live
// are marked common; the others appear when all are shown or when they are selected. The services
// from Facebook Live on are there because the code treats them by name.
const char *small_catalogue = R"({
  "format_version": 3,
  "services": [
    {"name": "Alpha", "common": true, "alt_names": ["Old Alpha"],
     "more_info_link": "https://alpha.example/help",
     "supported video codecs": ["h264", "hevc"],
     "servers": [{"name": "A1", "url": "rtmp://a1.alpha.example/app"},
                 {"name": "no url"},
                 {"name": "A2", "url": "rtmp://a2.alpha.example/app"}],
     "recommended": {"keyint": 2, "max video bitrate": 5000, "max audio bitrate": 128,
                     "x264opts": "keyint=2", "output": "ftl_output", "bframes": 0,
                     "profile": "main", "max fps": 3.0,
                     "supported resolutions": ["1280x720", "0x5", "bad", "640x360"]}},
    {"name": "Beta", "servers": [{"name": "B", "url": "rtmp://b.beta.example/app"}]},
    {"name": "Gamma"},
    7,
    {"common": true},
    {"name": "Facebook Live", "common": true,
     "servers": [{"name": "Default", "url": "rtmps://live.fb.example:443/rtmp/"},
                 {"name": "Second", "url": "rtmps://second.fb.example:443/rtmp/"}]},
    {"name": "Twitch", "servers": [{"name": "T", "url": "rtmp://t.example/app"}]},
    {"name": "Nimo TV", "servers": [{"name": "N", "url": "rtmp://n.example/app"}]},
    {"name": "YouNow", "servers": [{"name": "Y", "url": "https://y.example/ingest/"}]},
    {"name": "SHOWROOM", "servers": [{"name": "S", "url": "https://s.example/api?key="}]},
    {"name": "Dacast", "servers": [{"name": "D", "url": "https://d.example/rtmp/"}]}
  ]
})";

TEST_F(Catalogue, BadFilesAreSkippedWithTheirLines)
{
	// The version must be a JSON integer: 3.0 is a real, reads as 0 and is reported that way. A
	// repeated key makes the whole file unreadable, even when both values agree.
	const struct {
		const char *text;
		int level;
		const char *line;
	} cases[] = {
	    {R"({"format_version": 2, "services": []})", LOG_DEBUG,
	     "rtmp-common: [open_json_file] Wrong format version (2), expected 3"},
	    {R"({"format_version": 3.0, "services": []})", LOG_DEBUG,
	     "rtmp-common: [open_json_file] Wrong format version (0), expected 3"},
	    {R"({"format_version": 3})", LOG_WARNING,
	     "rtmp-common: [open_json_file] No services list"},
	    {R"({"format_version": 3, "format_version": 3, "services": []})", LOG_WARNING,
	     "rtmp-common: [open_json_file] Error reading JSON file (1): duplicate object key near "
	     "'\"format_version\"'"},
	};
	for (const auto &c : cases) {
		// Written before the service is created, so this case's file is the one that gets read.
		// The log is captured from here on for the same reason.
		write_catalogue(c.text);
		LogCapture log;
		vek_service_t *s = service("rtmp_common", R"({"service":"Old Name"})");
		vek_properties_t *props = vek_service_properties(s);
		EXPECT_TRUE(log.has(c.level, c.line)) << c.text << "\n" << log.text();

		/* no catalogue: only the stored name, disabled */
		const std::vector<std::string> listed = {"!Old Name=Old Name"};
		// The stored name is kept, so opening the sheet without a catalogue does not lose the
		// user's choice.
		EXPECT_EQ(items(vek_properties_get(props, "service")), listed);
		EXPECT_STREQ(vek_service_get_output_type(s), "rtmp_output");
		vek_properties_destroy(props);
		vek_service_release(s);
	}
}

TEST_F(Catalogue, StaleServiceNameIsListedDisabled)
{
	write_catalogue(small_catalogue);
	vek_service_t *s =
	    service("rtmp_common", R"({"service":"Gone","server":"rtmp://gone.example/x"})");
	vek_data_t *settings = vek_service_get_settings(s);
	vek_properties_t *props = vek_service_properties(s);

	// The unknown name leads the list, disabled, and the common services follow in catalogue
	// order. Beta and the rest are left out because they are neither common nor selected.
	const std::vector<std::string> services = {"!Gone=Gone", "Alpha=Alpha",
						   "Facebook Live=Facebook Live"};
	EXPECT_EQ(items(vek_properties_get(props, "service")), services);
	// An unknown service has no servers to offer, so the stored address is the only entry,
	// disabled as well. Streaming to it still works, as the URL check below shows.
	const std::vector<std::string> servers = {"!rtmp://gone.example/x=rtmp://gone.example/x"};
	EXPECT_EQ(items(vek_properties_get(props, "server")), servers);
	EXPECT_STREQ(vek_service_get_url(s), "rtmp://gone.example/x");

	vek_properties_destroy(props);
	vek_data_release(settings);
	vek_service_release(s);
}

TEST_F(Catalogue, ServiceListFollowsShowAll)
{
	write_catalogue(small_catalogue);
	// Beta is not marked common. It is listed even without "show_all" because it is the selected
	// service, and as an ordinary entry, not a disabled one.
	vek_data_t *settings = vek_data_create_from_json(R"({"service":"Beta"})");

	LogCapture log;
	const struct {
		bool show_all;
		std::vector<std::string> listed;
	} cases[] = {
	    {false, {"Alpha=Alpha", "Beta=Beta", "Facebook Live=Facebook Live"}},
	    {true,
	     {"Alpha=Alpha", "Beta=Beta", "Facebook Live=Facebook Live", "Twitch=Twitch",
	      "Nimo TV=Nimo TV", "YouNow=YouNow", "SHOWROOM=SHOWROOM", "Dacast=Dacast"}},
	};
	for (const auto &c : cases) {
		vek_data_set_bool(settings, "show_all", c.show_all);
		vek_properties_t *props = vek_get_service_properties("rtmp_common");
		// Applying the settings runs the callbacks that fill the lists; the bare sheet of the kind
		// knows no selected service.
		vek_properties_apply_settings(props, settings);
		EXPECT_EQ(items(vek_properties_get(props, "service")), c.listed) << c.show_all;
		const std::vector<std::string> servers = {"B=rtmp://b.beta.example/app"};
		EXPECT_EQ(items(vek_properties_get(props, "server")), servers);
		vek_properties_destroy(props);
	}
	EXPECT_TRUE(
	    log.has(LOG_WARNING, "rtmp-common: [add_service] service 'Gamma' has no servers"));
	EXPECT_TRUE(log.has(LOG_WARNING, "rtmp-common: [add_service] service is not an object"));
	EXPECT_TRUE(log.has(LOG_WARNING, "rtmp-common: [add_service] service has no name"));
	vek_data_release(settings);
}

TEST_F(Catalogue, AltNameIsRenamedAndItsRecommendationsApply)
{
	write_catalogue(small_catalogue);
	vek_service_t *s = service("rtmp_common", R"({"service":"Old Alpha","server":"x"})");
	// These are the service's live settings, not a copy, so the rename made further down can be
	// read through the same pointer.
	vek_data_t *settings = vek_service_get_settings(s);

	/* at once: the service already answers as the current one */
	EXPECT_STREQ(vek_service_get_output_type(s), "ftl_output");
	// Both bitrates lie above the recommended limits: 9000 is cut to 5000 and 320 to 128. The
	// buffer size follows the limited video bitrate.
	vek_data_t *video = vek_data_create_from_json(R"({"bitrate": 9000, "profile": "high"})");
	vek_data_t *audio = vek_data_create_from_json(R"({"bitrate": 320})");
	vek_service_apply_encoder_settings(s, video, audio);
	EXPECT_EQ(vek_data_get_int(video, "bitrate"), 5000);
	EXPECT_EQ(vek_data_get_int(video, "buffer_size"), 5000);
	EXPECT_EQ(vek_data_get_int(video, "keyint_sec"), 2);
	EXPECT_EQ(vek_data_get_int(video, "bf"), 0);
	// An unset integer also reads as 0, so this check is what proves that the recommended 0
	// B-frames were really written.
	EXPECT_TRUE(vek_data_has_user_value(video, "bf"));
	EXPECT_STREQ(vek_data_get_string(video, "rate_control"), "CBR");
	EXPECT_STREQ(vek_data_get_string(video, "profile"), "main");
	EXPECT_EQ(vek_data_get_int(audio, "bitrate"), 128);

	/* selecting it rewrites the stored name and fills its servers */
	vek_properties_t *props = vek_service_properties(s);
	EXPECT_STREQ(vek_data_get_string(settings, "service"), "Alpha");
	EXPECT_STREQ(vek_data_get_string(settings, "more_info_link"), "https://alpha.example/help");
	const std::vector<std::string> servers = {"A1=rtmp://a1.alpha.example/app",
						  "A2=rtmp://a2.alpha.example/app"};
	EXPECT_EQ(items(vek_properties_get(props, "server")), servers);

	/* resolutions skip the invalid entries; a 3.0 "max fps" is absent */
	struct vek_service_resolution *res = nullptr;
	size_t count = 0;
	vek_service_get_supported_resolutions(s, &res, &count);
	// "0x5" has no width and "bad" is no size at all, so two of the four entries are left, in
	// their order.
	ASSERT_EQ(count, 2u);
	EXPECT_EQ(res[0].cx, 1280);
	EXPECT_EQ(res[1].cy, 360);
	// The array belongs to the caller.
	bfree(res);
	// Starts at -1 so that the 0 below is known to have been written: with no usable limit the
	// service reports 0.
	int fps = -1;
	vek_service_get_max_fps(s, &fps);
	EXPECT_EQ(fps, 0);

	vek_properties_destroy(props);
	vek_data_release(audio);
	vek_data_release(video);
	vek_data_release(settings);
	vek_service_release(s);
}

TEST_F(Catalogue, ProfileOnlyReplacesAnExistingText)
{
	write_catalogue(small_catalogue);
	vek_service_t *s = service("rtmp_common", R"({"service":"Alpha"})");
	// Empty settings: the recommended "main" must not be added where the encoder has no profile
	// text. The test above covers the other side, where "high" is replaced.
	vek_data_t *video = vek_data_create();
	// Either settings object may be null, for an output with just one kind of encoder.
	vek_service_apply_encoder_settings(s, video, nullptr);
	EXPECT_FALSE(vek_data_has_user_value(video, "profile"));
	vek_data_release(video);
	vek_service_release(s);
}

TEST_F(Catalogue, X264OptionsAreJoined)
{
	write_catalogue(small_catalogue);
	vek_service_t *s = service("rtmp_common", R"({"service":"Alpha"})");
	const struct {
		const char *existing;
		// The recommended options go after the user's, with one space between. An empty text gets
		// no leading space.
		const char *joined;
	} cases[] = {{"a=1", "a=1 keyint=2"}, {"", "keyint=2"}};
	for (const auto &c : cases) {
		// New settings for each case, as the call changes them and a second one would add to the
		// first result.
		vek_data_t *video = vek_data_create();
		vek_data_set_string(video, "x264opts", c.existing);
		vek_service_apply_encoder_settings(s, video, nullptr);
		EXPECT_STREQ(vek_data_get_string(video, "x264opts"), c.joined);
		vek_data_release(video);
	}
	vek_service_release(s);
}

TEST_F(Catalogue, CodecListsAndOutputType)
{
	write_catalogue(small_catalogue);
	// Three different cases: a listed set is passed on, a known service without one gets h264, and
	// an unknown service has no list at all. Without a recommended output the type falls back to
	// rtmp_output.
	const struct {
		const char *service;
		std::vector<std::string> codecs;
		const char *output;
	} cases[] = {
	    {"Alpha", {"h264", "hevc"}, "ftl_output"},
	    {"Beta", {"h264"}, "rtmp_output"},
	    {"Unknown", {}, "rtmp_output"},
	};
	for (const auto &c : cases) {
		const std::string json = std::string(R"({"service":")") + c.service + "\"}";
		vek_service_t *s = service("rtmp_common", json.c_str());
		EXPECT_EQ(codecs(s), c.codecs) << c.service;
		// Asked a second time on purpose: a repeated call must give the same list, not an empty or
		// a doubled one.
		EXPECT_EQ(codecs(s), c.codecs) << "kept: " << c.service;
		EXPECT_STREQ(vek_service_get_output_type(s), c.output);
		vek_service_release(s);
	}
}

TEST_F(Catalogue, FacebookServerMustBeListed)
{
	write_catalogue(small_catalogue);
	// A stored server that is not in the catalogue, or is empty, gives way to the first one
	// listed. The comparison ignores case, and a match keeps the stored spelling, as the third
	// case shows.
	const struct {
		const char *stored;
		const char *resolved;
	} cases[] = {
	    {"rtmp://elsewhere.example/app", "rtmps://live.fb.example:443/rtmp/"},
	    {"", "rtmps://live.fb.example:443/rtmp/"},
	    {"RTMPS://SECOND.fb.example:443/rtmp/", "RTMPS://SECOND.fb.example:443/rtmp/"},
	};
	for (const auto &c : cases) {
		const std::string json =
		    std::string(R"({"service":"Facebook Live","server":")") + c.stored + "\"}";
		vek_service_t *s = service("rtmp_common", json.c_str());
		EXPECT_STREQ(vek_service_get_url(s), c.resolved) << c.stored;
		vek_data_t *settings = vek_service_get_settings(s);
		// The replacement is also written to the settings, so the sheet and the stream agree on
		// the server.
		EXPECT_STREQ(vek_data_get_string(settings, "server"), c.resolved);
		vek_data_release(settings);
		vek_service_release(s);
	}
}

/* The look-up platforms answer as failed look-ups until the remote fetches
 * exist; Twitch and Nimo TV servers lead with the automatic entry. */
TEST_F(Catalogue, NameBoundServices)
{
	write_catalogue(small_catalogue);
	// "(null)" stands for a null pointer and "" for an empty string, and the table tells them
	// apart: an unresolved "auto" server has no URL at all, while an empty result is still a
	// string. The key stays available with "auto".
	const struct {
		const char *json;
		const char *url;
		const char *key;
		const char *username;
		// The label appears as the bare key "Server.Auto" because this fixture's data folder holds
		// no locale to translate it.
		std::vector<std::string> servers;
	} cases[] = {
	    {R"({"service":"Twitch","server":"auto","key":"k"})",
	     "(null)",
	     "k",
	     "(null)",
	     {"Server.Auto=auto", "T=rtmp://t.example/app"}},
	    {R"({"service":"Nimo TV","server":"auto","key":"k"})",
	     "(null)",
	     "k",
	     "(null)",
	     {"Server.Auto=auto", "N=rtmp://n.example/app"}},
	    {R"({"service":"YouNow","server":"https://y.example/ingest/","key":"a_b"})",
	     "https://y.example/ingest/",
	     "a_b",
	     "(null)",
	     {"Y=https://y.example/ingest/"}},
	    {R"({"service":"SHOWROOM","server":"https://s.example/api?key=","key":"k"})",
	     "",
	     "",
	     "(null)",
	     {"S=https://s.example/api?key="}},
	    {R"({"service":"Dacast","server":"https://d.example/rtmp/","key":"k"})",
	     "rtmp://dacast.invalid/live",
	     "stub_tok",
	     "",
	     {"D=https://d.example/rtmp/"}},
	    {R"({"service":"Dacast","server":"","key":""})",
	     "",
	     "",
	     "(null)",
	     {"D=https://d.example/rtmp/"}},
	};
	for (const auto &c : cases) {
		vek_service_t *s = service("rtmp_common", c.json);
		EXPECT_EQ(str(vek_service_get_url(s)), c.url) << c.json;
		EXPECT_EQ(str(vek_service_get_key(s)), c.key) << c.json;
		EXPECT_EQ(str(vek_service_get_username(s)), c.username) << c.json;
		vek_properties_t *props = vek_service_properties(s);
		EXPECT_EQ(items(vek_properties_get(props, "server")), c.servers) << c.json;
		vek_properties_destroy(props);
		vek_service_release(s);
	}
}

/* The bitrate matrix against the frame rate of a real video reset. */
TEST_F(Catalogue, BitrateMatrixFollowsTheFrameRate)
{
	// The matrix limits the bitrate by output size and frame rate together. The two rows differ in
	// both, so a match on the size alone or the rate alone would give a wrong limit.
	write_catalogue(R"({"format_version": 3, "services": [
	    {"name": "M", "servers": [{"name": "m", "url": "rtmp://m.example/app"}],
	     "recommended": {"bitrate matrix": [
	         {"res": "1280x720", "fps": 60, "max bitrate": 3000},
	         {"res": "1920x1080", "fps": 30, "max bitrate": 6000}]}}]})");
	vek_service_t *s = service("rtmp_common", R"({"service":"M"})");

	const struct {
		uint32_t fps_num, fps_den;
		long long bitrate;
		int max_video;
	} cases[] = {{30000, 1001, 6000, 6000}, {60, 1, 10000, 0}};
	for (const auto &c : cases) {
		struct vek_video_info ovi =
		    video_test::video_info("libvek-opengl", 1920, 1080, 1920, 1080);
		ovi.fps_num = c.fps_num;
		ovi.fps_den = c.fps_den;
		// The same service is used in both rounds, so the frame rate has to be looked up at the
		// time of the call and not when the service was created.
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);

		vek_data_t *video = vek_data_create_from_json(R"({"bitrate": 10000})");
		vek_service_apply_encoder_settings(s, video, nullptr);
		EXPECT_EQ(vek_data_get_int(video, "bitrate"), c.bitrate) << c.fps_num;
		vek_data_release(video);

		// Both start at -1, so a 0 shows that the call has filled them in.
		int max_video = -1, max_audio = -1;
		vek_service_get_max_bitrate(s, &max_video, &max_audio);
		EXPECT_EQ(max_video, c.max_video);
		EXPECT_EQ(max_audio, 0);
	}
	vek_service_release(s);
}

} // namespace
