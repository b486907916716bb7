/* The module entry, its refresh procedure, the WebRTC kinds and the custom
 * RTMP kind, all reached through the core. */

#include "services_fixture.hpp"

#include <callback/calldata.h>

#include <vector>

using namespace services_test;
using core_test::LogCapture;

namespace
{

// Checks which service kinds the module registers and how each one turns its settings into the
// values the core reads back. Most tests create a service from JSON, query it through the core's
// getters and release it; properties and settings taken from a service are released by the test as
// well. One fixture runs with the service catalogue and one without, and both expect the same
// kinds. The clamp of the Twitch refresh time is tested as a plain function, without a fixture.
std::vector<std::string> service_kinds()
{
	std::vector<std::string> ids;
	const char *id;
	// The index runs up until the core reports no further kind; the ids are copied into strings of
	// the test's own.
	for (size_t i = 0; vek_enum_service_types(i, &id); i++)
		ids.emplace_back(id);
	return ids;
}

// The comparison is exact, so a new, missing or reordered kind fails both tests that use this
// list.
const std::vector<std::string> kinds_in_order = {"rtmp_common", "rtmp_custom", "webrtc_orvex",
						 "webrtc_custom"};

TEST_F(Services, KindsAreRegisteredInOrder)
{
	EXPECT_EQ(service_kinds(), kinds_in_order);
	EXPECT_STREQ(vek_service_get_display_name("rtmp_common"), "Streaming Services");
	EXPECT_STREQ(vek_service_get_display_name("rtmp_custom"), "Custom Streaming Server");
	EXPECT_STREQ(vek_service_get_display_name("webrtc_orvex"), "Devud-VEK-Real-Time");
	EXPECT_STREQ(vek_service_get_display_name("webrtc_custom"),
		     "Custom WebRTC Streaming Platform");
}

TEST_F(ServicesNoData, KindsAreRegisteredWithoutACatalogue)
{
	EXPECT_EQ(service_kinds(), kinds_in_order);

	/* without a catalogue the common kind keeps what it was given */
	vek_service_t *s = service(
	    "rtmp_common", R"({"service":"Lumen Live","server":"rtmp://a.example/x","key":"k"})");
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(vek_service_get_url(s), "rtmp://a.example/x");
	EXPECT_STREQ(vek_service_get_key(s), "k");
	EXPECT_STREQ(vek_service_get_output_type(s), "rtmp_output");
	// Null means that no codec list is known, since that information would have to come from the
	// catalogue.
	EXPECT_EQ(vek_service_get_supported_video_codecs(s), nullptr);
	vek_service_release(s);
}

TEST(TwitchRefresh, SecondsAreClamped)
{
	const struct {
		long long seconds;
		int wait;
	} cases[] = {{0, 3}, {-5, 3}, {1, 1}, {10, 10}, {60, 10}};
	for (const auto &c : cases)
		EXPECT_EQ(twitch_refresh_clamp(c.seconds), c.wait) << c.seconds;
}

TEST_F(Services, RefreshProcedureIsDeclared)
{
	proc_handler_t *handler = vek_get_proc_handler();

	/* call data holds the integer in 64 bits; the procedure reads it all */
	calldata_t cd;
	calldata_init(&cd);
	// The value 60 lies above the limit, so the procedure waits at most 10 seconds.
	calldata_set_int(&cd, "seconds", 60);
	EXPECT_TRUE(proc_handler_call(handler, "twitch_ingests_refresh", &cd));
	calldata_free(&cd);

	LogCapture log;
	// Adding the same name a second time is refused with a warning, which shows that the module
	// had already declared the procedure.
	proc_handler_add(handler, "void twitch_ingests_refresh(int seconds)",
			 twitch_ingests_refresh_proc, nullptr);
	EXPECT_TRUE(log.has(LOG_WARNING, "Procedure 'twitch_ingests_refresh' already exists"));
}

TEST_F(Services, FreshRealTimeService)
{
	vek_service_t *s = service("webrtc_orvex");
	ASSERT_NE(s, nullptr);
	for (const char *text :
	     {vek_service_get_url(s), vek_service_get_username(s), vek_service_get_password(s),
	      vek_service_get_codec(s), vek_service_get_protocol(s), vek_service_get_sourceId(s),
	      vek_service_get_room(s)})
		EXPECT_STREQ(text, "");
	// An unset key is null here, while the other text fields above are empty strings; callers have
	// to handle both.
	EXPECT_EQ(vek_service_get_key(s), nullptr);
	EXPECT_FALSE(vek_service_get_simulcast(s));
	EXPECT_FALSE(vek_service_get_multisource(s));
	// With no setting given, the publish address falls back to a built-in default; the update
	// below replaces it.
	EXPECT_STREQ(vek_service_get_publishApiUrl(s),
		     "https://director.orvex.example/api/director/publish");
	EXPECT_STREQ(vek_service_get_output_type(s), "orvex_output");

	vek_data_t *settings = vek_data_create_from_json(
	    R"({"server":"https://s.example","username":"n","password":"p","simulcast":true,
	        "multisource":true,"sourceId":"id","publish_api_url":"https://p.example/pub"})");
	vek_service_update(s, settings);
	// The getters are called after this release, so the service must not depend on the test's
	// reference to the settings.
	vek_data_release(settings);
	EXPECT_STREQ(vek_service_get_url(s), "https://s.example");
	EXPECT_STREQ(vek_service_get_username(s), "n");
	EXPECT_STREQ(vek_service_get_password(s), "p");
	EXPECT_TRUE(vek_service_get_simulcast(s));
	EXPECT_TRUE(vek_service_get_multisource(s));
	EXPECT_STREQ(vek_service_get_sourceId(s), "id");
	EXPECT_STREQ(vek_service_get_publishApiUrl(s), "https://p.example/pub");
	vek_service_release(s);
}

TEST_F(Services, WebRTCCodecAutomaticOnlyInThatCase)
{
	const struct {
		// The match is case-sensitive: "Automatic" reads back as an empty string, while
		// "automatic" passes through like any codec name.
		const char *codec;
		const char *read_back;
	} cases[] = {{"Automatic", ""}, {"automatic", "automatic"}, {"av1", "av1"}};
	for (const char *kind : {"webrtc_orvex", "webrtc_custom"}) {
		for (const auto &c : cases) {
			const std::string json = std::string(R"({"codec":")") + c.codec + "\"}";
			vek_service_t *s = service(kind, json.c_str());
			EXPECT_STREQ(vek_service_get_codec(s), c.read_back)
			    << kind << " " << c.codec;
			vek_service_release(s);
		}
	}
}

TEST_F(Services, CustomWebRTCToken)
{
	vek_service_t *s = service("webrtc_custom", R"({"server":"https://w.example/whip",
	                                                "password":"bearer-token"})");
	EXPECT_STREQ(vek_service_get_password(s), "bearer-token");
	EXPECT_STREQ(vek_service_get_url(s), "https://w.example/whip");
	EXPECT_STREQ(vek_service_get_username(s), "");
	EXPECT_STREQ(vek_service_get_room(s), "");
	// This kind has no key or publish address and returns null for both, whereas the unused user
	// name and room are empty strings.
	EXPECT_EQ(vek_service_get_key(s), nullptr);
	EXPECT_EQ(vek_service_get_publishApiUrl(s), nullptr);
	EXPECT_STREQ(vek_service_get_output_type(s), "webrtc_custom_output");

	vek_properties_t *props = vek_service_properties(s);
	EXPECT_STREQ(vek_property_description(vek_properties_get(props, "password")),
		     "Auth Bearer Token");
	// The protocol property exists but is hidden; the user name property is not there at all, so
	// looking it up gives null.
	EXPECT_FALSE(vek_property_visible(vek_properties_get(props, "protocol")));
	EXPECT_EQ(vek_properties_get(props, "username"), nullptr);
	vek_properties_destroy(props);
	vek_service_release(s);
}

TEST_F(Services, CustomRTMPCredentialsFollowUseAuth)
{
	vek_service_t *s = service("rtmp_custom", R"({"server":"rtmp://h.example/app","key":"k",
	                                              "use_auth":false,"username":"u","password":"p"})");
	EXPECT_STREQ(vek_service_get_url(s), "rtmp://h.example/app");
	EXPECT_STREQ(vek_service_get_key(s), "k");
	// With use_auth off the getters hide the credentials, although the settings still hold them,
	// as the check of "username" below shows. Switching it back on therefore needs no new input.
	EXPECT_EQ(vek_service_get_username(s), nullptr);
	EXPECT_EQ(vek_service_get_password(s), nullptr);
	EXPECT_EQ(vek_service_get_output_type(s), nullptr);

	// This returns a reference that the test must release at the end.
	vek_data_t *settings = vek_service_get_settings(s);
	EXPECT_STREQ(vek_data_get_string(settings, "username"), "u");

	/* the modified callback shows and hides the credentials */
	vek_properties_t *props = vek_service_properties(s);
	vek_property_t *use_auth = vek_properties_get(props, "use_auth");
	EXPECT_STREQ(vek_property_description(vek_properties_get(props, "server")), "URL");
	EXPECT_TRUE(vek_property_modified(use_auth, settings));
	EXPECT_FALSE(vek_property_visible(vek_properties_get(props, "username")));
	EXPECT_FALSE(vek_property_visible(vek_properties_get(props, "password")));

	vek_data_set_bool(settings, "use_auth", true);
	// The callback reads use_auth from the settings passed in, so it has to be called again after
	// the value changes.
	EXPECT_TRUE(vek_property_modified(use_auth, settings));
	EXPECT_TRUE(vek_property_visible(vek_properties_get(props, "username")));
	EXPECT_TRUE(vek_property_visible(vek_properties_get(props, "password")));
	// The update makes the service take over the changed flag; from then on the getters return the
	// stored credentials.
	vek_service_update(s, settings);
	EXPECT_STREQ(vek_service_get_username(s), "u");
	EXPECT_STREQ(vek_service_get_password(s), "p");

	vek_properties_destroy(props);
	vek_data_release(settings);
	vek_service_release(s);
}

TEST_F(Services, CustomRTMPEncoderSettingsForNonRTMPServers)
{
	const struct {
		const char *server;
		bool stream_friendly;
	} cases[] = {{"srt://h.example:9000", true},
		     {"rtmps://h.example/app", false},
		     {"RTMP://h.example/app", true},
		     {"", false}};
	for (const auto &c : cases) {
		const std::string json = std::string(R"({"server":")") + c.server + "\"}";
		vek_service_t *s = service("rtmp_custom", json.c_str());
		// Both objects start empty, so any value found later was put there by the service.
		vek_data_t *video = vek_data_create();
		vek_data_t *audio = vek_data_create();
		vek_service_apply_encoder_settings(s, video, audio);
		// Asking for a user value tells "never set" from "set to false", which reading the bool
		// alone could not do.
		EXPECT_EQ(vek_data_has_user_value(video, "repeat_headers"), c.stream_friendly)
		    << c.server;
		EXPECT_EQ(vek_data_get_bool(video, "repeat_headers"), c.stream_friendly);
		EXPECT_EQ(vek_data_get_bool(audio, "set_to_ADTS"), c.stream_friendly);
		vek_data_release(audio);
		vek_data_release(video);
		vek_service_release(s);
	}
}

} // namespace
