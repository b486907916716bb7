/* The program's HTTP requests against an HTTPS server of the test's own. */

#include "../remote_fixture.hpp"

#include <QSignalSpy>

namespace
{

struct RemoteTest : RemoteFixture {
	void SetUp() override
	{
		RemoteFixture::SetUp();
		MakeApp();
	}

	/* Runs the thread to its end; the spy holds what it emitted. */
	static void finish(RemoteTextThread &thread)
	{
		thread.start();
		// QThread::wait takes milliseconds. The spy is connected directly and records in the
		// emitting thread, so no event loop has to run here, and waiting for the end makes its
		// list complete before a test reads it. A failed ASSERT leaves only this helper, not the
		// test that called it.
		ASSERT_TRUE(thread.wait(Child::limit_seconds * 1000));
	}
};

std::string user_agent()
{
	return "vek-basic " + GetVersionString();
}

TEST_F(RemoteTest, ThreadSendsItsHeadersAndBody)
{
	server->route("/doc", {200, "caf\xc3\xa9 text", {}});
	// The body alone decides the method: a content type with empty post data still goes out as
	// GET, while "log line" turns the request into a POST.
	struct Case {
		const char *contentType, *postData, *method;
	} cases[] = {
	    {"", "", "GET"},
	    {"text/plain", "", "GET"},
	    {"text/plain", "log line", "POST"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.contentType) + " " + c.postData);
		// Drops the request of the previous case, so that the count of exactly one below holds for
		// each case.
		server->clear_requests();
		RemoteTextThread thread(server->url("/doc"), c.contentType, c.postData);
		QSignalSpy spy(&thread, &RemoteTextThread::Result);
		finish(thread);

		ASSERT_EQ(spy.count(), 1);
		// The bytes c3 a9 are one character in UTF-8, so this fails if the reply is decoded as
		// Latin-1.
		EXPECT_EQ(spy[0][0].toString(), QString::fromUtf8("caf\xc3\xa9 text"));
		EXPECT_EQ(spy[0][1].toString(), "");

		auto requests = server->requests();
		ASSERT_EQ(requests.size(), 1u);
		const HttpRequest &r = requests[0];
		EXPECT_EQ(r.method, c.method);
		EXPECT_EQ(r.body, c.postData);
		ASSERT_NE(r.header("User-Agent"), nullptr);
		EXPECT_EQ(*r.header("User-Agent"), user_agent());
		// A null pointer stands for a header that was not sent, which is what the first case, with
		// neither type nor body, expects.
		const std::string *type = r.header("Content-Type");
		if (*c.postData) {
			ASSERT_NE(type, nullptr);
			EXPECT_EQ(*type, "text/plain");
		} else if (*c.contentType) {
			ASSERT_NE(type, nullptr);
			EXPECT_EQ(*type, c.contentType);
		} else {
			EXPECT_EQ(type, nullptr);
		}
	}
	EXPECT_TRUE(warnings.empty());
}

TEST_F(RemoteTest, ThreadReportsFailures)
{
	RemoteTextThread missing(server->url("/missing"));
	QSignalSpy spy(&missing, &RemoteTextThread::Result);
	finish(missing);
	ASSERT_EQ(spy.count(), 1);
	EXPECT_EQ(spy[0][0].toString(), "");
	EXPECT_TRUE(spy[0][1].toString().contains("404")) << spy[0][1].toString().toStdString();
	// The failure is reported twice, by the signal and as one logged warning that ends in the same
	// error text.
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_EQ(warnings[0],
		  "RemoteTextThread: HTTP request failed. " + spy[0][1].toString().toStdString());

	/* A server whose certificate comes from another CA is refused. */
	ASSERT_TRUE(make_test_ca(t.path / "other", "other", false));
	SetRemoteCaFile((t.path / "other/other.pem").c_str());
	// The route exists, so the empty result below can't come from a 404.
	server->route("/doc", {200, "secret", {}});
	RemoteTextThread untrusted(server->url("/doc"));
	QSignalSpy refused(&untrusted, &RemoteTextThread::Result);
	finish(untrusted);
	ASSERT_EQ(refused.count(), 1);
	EXPECT_EQ(refused[0][0].toString(), "");
	EXPECT_FALSE(refused[0][1].toString().isEmpty());
}

/* A reply past the size the program takes fails both forms, with no part
 * of it handed on; one of that size arrives whole. */
TEST_F(RemoteTest, RepliesAreBoundInSize)
{
	// This is the 4194304 in the error texts below; the two have to change together.
	constexpr size_t limit = 4 * 1024 * 1024;
	// Both sides of the boundary: 4194304 bytes are taken, 4194305 are refused.
	for (size_t size : {limit, limit + 1}) {
		SCOPED_TRACE(size);
		const bool taken = size <= limit;
		const std::string body(size, 'x');
		server->route("/big", {200, body, {}});

		RemoteTextThread thread(server->url("/big"));
		QSignalSpy spy(&thread, &RemoteTextThread::Result);
		finish(thread);
		ASSERT_EQ(spy.count(), 1);
		// The body is plain ASCII, so the QString's length equals the number of bytes.
		EXPECT_EQ((size_t)spy[0][0].toString().size(), taken ? size : 0u);
		EXPECT_EQ(spy[0][1].toString().toStdString(),
			  taken ? "" : "The reply is larger than 4194304 bytes");

		std::string response, error;
		EXPECT_EQ(FetchRemoteFile(server->url("/big").c_str(), response, error), taken);
		EXPECT_EQ(response.size(), taken ? size : 0u);
		EXPECT_EQ(error, taken ? "" : "The reply is larger than 4194304 bytes");
	}
}

TEST_F(RemoteTest, FetchMethodsAndBodies)
{
	server->route("/api", {201, "{\"ok\":true}", {}});
	// A size of 0 sends the body up to its terminator, as with PUT, while "abcdef" with size 3
	// sends only "abc". A POST without a body carries "{}", and an empty method goes out as GET.
	struct Case {
		const char *method, *body;
		int size;
		const char *sentMethod, *sentBody;
	} cases[] = {
	    {"POST", nullptr, 0, "POST", "{}"},
	    {"POST", "abcdef", 3, "POST", "abc"},
	    {"GET", nullptr, 0, "GET", ""},
	    {"", nullptr, 0, "GET", ""},
	    {"PUT", "{\"a\":1}", 0, "PUT", "{\"a\":1}"},
	    {"DELETE", nullptr, 0, "DELETE", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.method) + " " + (c.body ? c.body : "(none)"));
		server->clear_requests();
		std::string response, error;
		long code = 0;
		ASSERT_TRUE(FetchRemoteFile(server->url("/api").c_str(), response, error, &code,
					    "application/json", c.method, c.body, {"X-Extra: 1"},
					    nullptr, 0, true, c.size));
		EXPECT_EQ(response, "{\"ok\":true}");
		EXPECT_EQ(code, 201);

		auto requests = server->requests();
		// Fatal, because the lines below index the first request.
		ASSERT_EQ(requests.size(), 1u);
		EXPECT_EQ(requests[0].method, c.sentMethod);
		EXPECT_EQ(requests[0].body, c.sentBody);
		EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
		EXPECT_EQ(*requests[0].header("X-Extra"), "1");
		EXPECT_EQ(*requests[0].header("User-Agent"), user_agent());
	}
}

TEST_F(RemoteTest, FetchTakesOnlyTwoSpellingsOfTheSignature)
{
	// Only X-Signature and x-signature count. In the first case X-SIGNATURE is passed over and
	// "abc" is taken; in the second "0a1b" is kept although another match follows; in the third
	// neither name matches exactly.
	struct Case {
		std::vector<std::pair<std::string, std::string>> headers;
		const char *signature;
	} cases[] = {
	    {{{"X-SIGNATURE", "caps"}, {"x-signature", "abc"}}, "abc"},
	    {{{"X-Signature", "0a1b"}, {"x-signature", "later"}}, "0a1b"},
	    {{{"X-Signature-Old", "no"}, {"Signature", "no"}}, "unchanged"},
	};
	for (const Case &c : cases) {
		server->route("/signed", {200, "doc", c.headers});
		// The preset value shows whether the call wrote to the string: without a matching header
		// it must stay as it was.
		std::string response, error, signature = "unchanged";
		ASSERT_TRUE(FetchRemoteFile(server->url("/signed").c_str(), response, error,
					    nullptr, nullptr, "", nullptr, {}, &signature));
		EXPECT_EQ(signature, c.signature);
	}
}

TEST_F(RemoteTest, FetchKeepsTheCodeOfAFailure)
{
	std::string response, error;
	long code = 0;
	EXPECT_FALSE(FetchRemoteFile(server->url("/missing").c_str(), response, error, &code));
	// The status is handed out even though the call itself returns false.
	EXPECT_EQ(code, 404);
	EXPECT_NE(error.find("404"), std::string::npos) << error;

	/* Without fail-on-error the answer is a transfer like any other. */
	server->route("/gone", {410, "gone for good", {}});
	// The 404 above left its text in error.
	error.clear();
	EXPECT_TRUE(FetchRemoteFile(server->url("/gone").c_str(), response, error, &code, nullptr,
				    "", nullptr, {}, nullptr, 0, false));
	EXPECT_EQ(code, 410);
	EXPECT_EQ(response, "gone for good");

	/* Nobody listens: no code, an error text all the same. */
	int closed = server->port;
	server.reset();
	// Starting from -1 proves that the 0 expected below was written by this call and isn't left
	// over.
	code = -1;
	error.clear();
	EXPECT_FALSE(FetchRemoteFile(("https://127.0.0.1:" + std::to_string(closed) + "/").c_str(),
				     response, error, &code));
	EXPECT_EQ(code, 0);
	EXPECT_FALSE(error.empty());
}

} // namespace
