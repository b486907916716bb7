#pragma once

/* The application object, an HTTPS server of the test's own whose CA the
 * program's requests trust, and the warning lines logged meanwhile. */

#include "app_fixture.hpp"
#include "https_server.hpp"
#include "net/remote-text.hpp"

#include <util/base.h>

#include <curl/curl.h>

#include <mutex>

struct RemoteFixture : AppTest {
	std::unique_ptr<HttpsServer> server;

	/* Workers log too: under a lock. */
	static inline std::mutex warnings_mutex;
	static inline std::vector<std::string> warnings;

	static void capture(int level, const char *format, va_list args, void *)
	{
		char text[4096];
		vsnprintf(text, sizeof(text), format, args);
		std::lock_guard lock(warnings_mutex);
		if (level == LOG_WARNING)
			warnings.push_back(text);
	}

	void SetUp() override
	{
		AppTest::SetUp();
		curl_global_init(CURL_GLOBAL_ALL);
		ASSERT_TRUE(make_test_ca(t.path / "pki", "ca"));
		SetRemoteCaFile((t.path / "pki/ca.pem").c_str());
		server = std::make_unique<HttpsServer>(t.path / "srv", t.path / "pki");
		ASSERT_GT(server->port, 0);
		warnings.clear();
		base_set_log_handler(capture, nullptr);
	}
	void TearDown() override
	{
		base_set_log_handler(nullptr, nullptr);
		SetRemoteCaFile(nullptr);
		server.reset();
		AppTest::TearDown();
	}
};
