/* The ingest look-ups and the remote file updater against an HTTPS server of
 * the test's own. The look-ups run in the module's static library, whose
 * remote configuration the test points at that server. */

#include "services_fixture.hpp"
#include "../UI/https_server.hpp"
#include "../vek-ffmpeg/silent_listener.hpp"

#include <remote-updater.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace services_test;
using core_test::LogCapture;

namespace
{

// Runs the Twitch, YouNow, NimoTV, Showroom and Dacast look-ups and the remote updater against a
// local HTTPS server. The fixture starts the server with its own CA, writes the CA file and two
// URLs into the shared remote configuration, and then initialises the look-up data, so the order
// in SetUp matters. A test registers routes, calls a look-up and checks the result against the
// captured log and the requests the server saw. A path without a route is answered with 404, which
// serves as the failure case.
class Lookups : public Services
{
      protected:
	TempDir t;
	std::unique_ptr<HttpsServer> server;
	LogCapture log;

	void SetUp() override
	{
		Services::SetUp();
		curl_global_init(CURL_GLOBAL_ALL);
		// A failed ASSERT in SetUp makes GoogleTest skip the test body, so no look-up runs without
		// a CA or a listening server.
		ASSERT_TRUE(make_test_ca(t.path / "pki", "ca"));
		server = std::make_unique<HttpsServer>(t.path / "srv", t.path / "pki");
		ASSERT_GT(server->port, 0);

		services_remote_config &remote = services_remote();
		remote.ca_file = (t.path / "pki/ca.pem").string();
		// Twitch and NimoTV take their address from this configuration; the other look-ups get a
		// base URL as an argument in each test.
		remote.twitch_ingests_url = server->url("/ingests");
		remote.nimotv_api_url = server->url("/api/ingests/nimo");

		// The statically linked look-ups need a module handle of their own. It is set before the
		// two init calls and cleared after the unload calls.
		services_set_module(vek_get_module("stream-services"));
		init_twitch_data();
		init_dacast_data();
	}

	void TearDown() override
	{
		unload_twitch_data();
		// Showroom has no init call in SetUp: its cache fills on the first look-up and is released
		// here.
		free_showroom_data();
		unload_dacast_data();
		services_set_module(nullptr);
		server.reset();
		Services::TearDown();
	}

	size_t requests_to(const std::string &path) const
	{
		size_t n = 0;
		for (auto &r : server->requests())
			n += r.path == path;
		return n;
	}

	static std::vector<std::pair<std::string, std::string>> twitch_list()
	{
		std::vector<std::pair<std::string, std::string>> list;
		// The count and the entries are read under one lock, and the strings are copied so that
		// the result stays usable after the unlock.
		twitch_ingests_lock();
		for (size_t i = 0; i < twitch_ingest_count(); i++)
			list.emplace_back(twitch_ingest(i).name, twitch_ingest(i).url);
		twitch_ingests_unlock();
		return list;
	}
};

// Two of the five entries survive: both spellings of the deprecated mark and the entry without a
// template are dropped. The "/{stream_key}" tail is cut from the URLs that remain.
const char *const twitch_answer = R"J({"ingests": [
 {"name": "EU: Frankfurt", "url_template": "rtmp://fra.twitch.example/app/{stream_key}"},
 {"name": "US: Old (deprecated)", "url_template": "rtmp://old.twitch.example/app/{stream_key}"},
 {"name": "US: Older depracated", "url_template": "rtmp://older.twitch.example/app/{stream_key}"},
 {"name": "no template"},
 {"name": "US: New York", "url_template": "rtmp://nyc.twitch.example/app/{stream_key}"}]})J";

TEST_F(Lookups, TwitchListIsFetchedOnceAndResolvesAuto)
{
	server->route("/ingests", {200, twitch_answer, {}});
	twitch_ingests_refresh(10);
	// The list is already filled, so this call sends nothing; the request count of 1 below depends
	// on that.
	twitch_ingests_refresh(10);

	using List = std::vector<std::pair<std::string, std::string>>;
	EXPECT_EQ(twitch_list(), (List{{"EU: Frankfurt", "rtmp://fra.twitch.example/app"},
				       {"US: New York", "rtmp://nyc.twitch.example/app"}}));
	EXPECT_EQ(requests_to("/ingests"), 1u);
	EXPECT_EQ(read_file(root / "config/stream-services/twitch_ingests.json"), twitch_answer);
	EXPECT_FALSE(fs::exists(root / "config/stream-services/twitch_ingests.new.json"));
	twitch_ingests_lock();
	// The list holds indexes 0 and 1, so 2 is one past the end and yields null fields.
	EXPECT_EQ(twitch_ingest(2).name, nullptr);
	EXPECT_EQ(twitch_ingest(2).url, nullptr);
	twitch_ingests_unlock();

	vek_data_t *settings =
	    vek_data_create_from_json(R"({"service": "Twitch", "server": "auto", "key": "k"})");
	// Created through the linked kind's own table rather than by the core, so that it sees the
	// list fetched above.
	void *common = rtmp_common_service.create(settings, nullptr);
	ASSERT_NE(common, nullptr);
	// "auto" resolves to the first entry of the list, here Frankfurt.
	EXPECT_EQ(str(rtmp_common_service.get_url(common)), "rtmp://fra.twitch.example/app");
	rtmp_common_service.destroy(common);
	vek_data_release(settings);
	EXPECT_EQ(requests_to("/ingests"), 1u);
}

TEST_F(Lookups, SingleTwitchIngestFillsOnlyAnEmptyList)
{
	const char *one =
	    R"({"ingests": [{"name": "A", "url_template": "rtmp://a/x/{stream_key}"}]})";
	const char *other =
	    R"({"ingests": [{"name": "B", "url_template": "rtmp://b/x/{stream_key}"}]})";
	using List = std::vector<std::pair<std::string, std::string>>;

	EXPECT_TRUE(load_twitch_ingests(one));
	EXPECT_EQ(twitch_list(), (List{{"A", "rtmp://a/x"}}));
	// The answer is valid, but the list already holds A, so the call returns false and B is not
	// added.
	EXPECT_FALSE(load_twitch_ingests(other));
	EXPECT_EQ(twitch_list(), (List{{"A", "rtmp://a/x"}}));
	EXPECT_FALSE(load_twitch_ingests("not json"));
	EXPECT_EQ(twitch_list().size(), 1u);
}

TEST_F(Lookups, YouNowFallsBackToTheServer)
{
	const std::string base = server->url("/younow/");
	server->route("/younow/good", {200, "rtmp://ingest.younow.example/live", {}});
	server->route("/younow/empty", {200, "", {}});

	struct Case {
		// A null result in this table stands for the base URL, which the look-up returns whenever
		// it gets no ingest.
		const char *key, *result, *line;
	} cases[] = {
	    {"nodelimiter", nullptr, "younow_get_ingest: delimiter not found in stream key"},
	    {"missing_1", nullptr, "younow_get_ingest: curl_easy_perform() returned code: 404"},
	    {"empty_1", nullptr, "younow_get_ingest: curl_easy_perform() returned empty response"},
	    {"good_1_2", "rtmp://ingest.younow.example/live",
	     "younow_get_ingest: returning ingest: rtmp://ingest.younow.example/live"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.key);
		EXPECT_EQ(str(younow_get_ingest(base.c_str(), c.key)), c.result ? c.result : base);
		EXPECT_EQ(log.count(c.line), 1u) << log.text();
	}
	EXPECT_EQ(requests_to("/younow/good"), 1u);
}

TEST_F(Lookups, NimoTvAsksOnceForTwoResolutions)
{
	// The stream key must be escaped in the query: the space becomes %20 and the ampersand %26,
	// otherwise "c" would start a second parameter.
	server->route("/api/ingests/nimo?id=a%20b%26c",
		      {200, R"({"ingests": [{"url": "rtmp://nimo.example/live"}]})", {}});
	EXPECT_EQ(str(nimotv_get_ingest("a b&c")), "rtmp://nimo.example/live");
	EXPECT_EQ(str(nimotv_get_ingest("a b&c")), "rtmp://nimo.example/live");
	EXPECT_EQ(server->requests().size(), 1u);
	EXPECT_EQ(log.count("nimotv_get_ingest: returning ingest from cache: "
			    "rtmp://nimo.example/live"),
		  1u);
}

TEST_F(Lookups, NimoTvFailureIsNull)
{
	// No route exists, so the server answers 404. Unlike YouNow, this look-up has no base URL to
	// fall back on and returns null.
	EXPECT_EQ(nimotv_get_ingest("k"), nullptr);
	EXPECT_EQ(log.count("nimotv_get_ingest: curl_easy_perform() returned code: 404"), 1u);
}

TEST_F(Lookups, ShowroomCachesItsAnswer)
{
	const std::string base = server->url("/showroom/");
	server->route(
	    "/showroom/user1",
	    {200, R"({"streaming_url_rtmp": "rtmp://sr.example/app", "streaming_key": "ik"})", {}});
	server->route("/showroom/twice",
		      {200, R"({"streaming_key": "a", "streaming_key": "b"})", {}});

	for (int i = 0; i < 2; i++) {
		// The second pass must be served from the cache. The test does not free the returned
		// ingest; the fixture's teardown releases the Showroom data.
		showroom_ingest *ingest = showroom_get_ingest(base.c_str(), "user1");
		EXPECT_EQ(str(ingest->url), "rtmp://sr.example/app");
		EXPECT_EQ(str(ingest->key), "ik");
	}
	EXPECT_EQ(requests_to("/showroom/user1"), 1u);

	/* Duplicate keys are refused: the empty default. */
	showroom_ingest *dup = showroom_get_ingest(base.c_str(), "twice");
	EXPECT_EQ(str(dup->url), "");
	EXPECT_EQ(str(dup->key), "");
}

TEST_F(Lookups, DacastKeyNeverReachesTheLog)
{
	const std::string base = server->url("/dacast/");
	const char *key = "s3cr3t-stream-key";
	// No route is registered yet, so this first load fails with 404 and the record keeps its
	// default stream key, the same one an unknown key gets below.
	dacast_load_record(base.c_str(), key);
	dacast_ingest *failed = dacast_get_record(key);
	EXPECT_EQ(str(failed->stream_key), "stub_tok");
	EXPECT_EQ(str(failed->username), "");
	EXPECT_EQ(log.text().find(key), std::string::npos) << log.text();
	// The key is the last part of the URL, and the log shows eight asterisks in its place.
	EXPECT_EQ(log.count("[dacast ingest load data] Remote update of URL \"" + base +
			    "********\" failed: "),
		  1u)
	    << log.text();
	EXPECT_NE(log.text().find("404"), std::string::npos);

	server->route(std::string("/dacast/") + key,
		      {200,
		       R"({"stream": {"server": "rtmp://dc.example/live", "username": "u",
			   "password": "p", "streamkey": 42}})",
		       {}});
	// Loading the same key again replaces the failed record.
	dacast_load_record(base.c_str(), key);
	dacast_ingest *loaded = dacast_get_record(key);
	EXPECT_EQ(str(loaded->server), "rtmp://dc.example/live");
	EXPECT_EQ(str(loaded->username), "u");
	EXPECT_EQ(str(loaded->password), "p");
	// The answer carries the number 42 rather than a string, so the stream key reads as empty.
	EXPECT_EQ(str(loaded->stream_key), "");
	EXPECT_EQ(str(dacast_get_record("other")->stream_key), "stub_tok");
}

TEST_F(Lookups, CertificateOfAnotherCaIsRefused)
{
	ASSERT_TRUE(make_test_ca(t.path / "other", "other", false));
	// The server still presents a certificate from the first CA, so verification fails. SetUp
	// writes this field anew for each test, so it is not restored here.
	services_remote().ca_file = (t.path / "other/other.pem").string();
	server->route("/younow/good", {200, "rtmp://ingest.younow.example/live", {}});
	const std::string base = server->url("/younow/");
	EXPECT_EQ(str(younow_get_ingest(base.c_str(), "good_1")), base);
	EXPECT_EQ(log.count("younow_get_ingest: curl_easy_perform() failed: "), 1u) << log.text();
	// The route exists, yet no request arrives: the connection ends in the TLS handshake, before
	// any HTTP is sent.
	EXPECT_TRUE(server->requests().empty());
}

// Atomic because the updater runs on a thread of its own. The tests share the counter, so each use
// sets it to 0 first.
std::atomic<int> callbacks{0};
bool count_callback(void *, update_result *)
{
	callbacks++;
	return true;
}

/* Bodies up to the 4 MiB cap reach the callback; a larger one ends the
 * transfer. */
TEST_F(Lookups, UpdaterCallsBackOnlyWithABody)
{
	const size_t cap = 4 * 1024 * 1024;
	server->route("/file", {200, "{\"a\": 1}", {}});
	server->route("/empty", {200, "", {}});
	server->route("/full", {200, std::string(cap, 'a'), {}});
	// One byte over the cap of 4194304 is enough to fail, while "/full" has exactly that size and
	// passes.
	server->route("/over", {200, std::string(cap + 1, 'a'), {}});
	struct Case {
		const char *path;
		int calls;
	} cases[] = {{"/missing", 0}, {"/empty", 0}, {"/file", 1}, {"/full", 1}, {"/over", 0}};
	for (const Case &c : cases) {
		callbacks = 0;
		update_request *req = update_request_create("[test] ", server->url(c.path).c_str(),
							    count_callback, nullptr);
		// Destroying the request before reading the counter matters: the expected count holds only
		// if the transfer has ended by then.
		update_request_destroy(req);
		EXPECT_EQ(callbacks, c.calls) << c.path;
	}
	EXPECT_EQ(log.count("[test] Remote update of URL \"" + server->url("/missing") +
			    "\" failed: The requested URL returned error: 404"),
		  1u)
	    << log.text();
	EXPECT_EQ(log.count("[test] Remote update of URL \"" + server->url("/over") + "\" failed: "),
		  1u)
	    << log.text();
	EXPECT_EQ(log.count("[test] Remote update of URL \"" + server->url("/full")), 0u);
}

/* Runs `work` on a thread of its own; false when it has not ended within a
 * minute (the thread is then left behind rather than hang the run). */
template <typename F> bool ends_in_time(F work)
{
	// Shared ownership keeps the promise alive for the detached thread even when this function has
	// already given up waiting.
	auto done = std::make_shared<std::promise<void>>();
	std::future<void> ended = done->get_future();
	std::thread([work, done]() {
		work();
		done->set_value();
	}).detach();
	return ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

/* A second Dacast look-up destroys the first request: neither may wait on a
 * server that never answers. */
TEST_F(Lookups, SilentServerEndsTheUpdaterInTime)
{
	SilentListener silent;
	ASSERT_GT(silent.port, 0);
	// Plain HTTP, so the transfer gets past connecting and then waits for an answer that does not
	// come.
	const std::string base = "http://127.0.0.1:" + std::to_string(silent.port) + "/dacast/";
	ASSERT_TRUE(ends_in_time([&]() {
		dacast_load_record(base.c_str(), "k1");
		dacast_load_record(base.c_str(), "k2");
		unload_dacast_data();
		// The data is initialised again because the check below and the unload in TearDown both
		// use it.
		init_dacast_data();
	}));
	EXPECT_EQ(str(dacast_get_record("k2")->stream_key), "stub_tok");
	const std::string failed = "[dacast ingest load data] Remote update of URL \"" + base +
				   "********\" failed: ";
	// Each of the two look-ups logs one failure, and with the keys masked both lines read the
	// same.
	EXPECT_EQ(log.count(failed), 2u) << log.text();
	EXPECT_NE(log.text().find("timed out"), std::string::npos) << log.text();
}

// Has the signature of pthread_create so that it can take its place, and reports failure without
// starting a thread.
int never_starts(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)
{
	return EAGAIN;
}

TEST_F(Lookups, UpdaterWhoseThreadNeverStarted)
{
	server->route("/file", {200, "{}", {}});
	services_remote().thread_create = never_starts;
	callbacks = 0;
	update_request *req =
	    update_request_create("", server->url("/file").c_str(), count_callback, nullptr);
	ASSERT_NE(req, nullptr);
	// There is no thread to wait for here; destroy must still return and release the request.
	update_request_destroy(req);
	// SetUp does not reset this field, so it is put back by hand for the tests that follow.
	services_remote().thread_create = pthread_create;
	EXPECT_EQ(callbacks, 0);
	EXPECT_TRUE(server->requests().empty());
}

} // namespace
