/*
 * Fetches text over HTTP with libcurl in two forms: RemoteTextThread::run does it on a worker
 * thread and reports through the Result signal, while FetchRemoteFile blocks its caller and
 * returns success as a bool. Both build a header list, apply set_common, and gather the reply
 * through AppendResponseBytes into a string the ReplySink points to, up to a fixed cap. A failure
 * is turned into text by error_text. The CA file is shared by both forms without a lock, so it has
 * to be set before the first request starts.
 */
#include "net/remote-text.hpp"
#include "vek-app.hpp"

#include <util/base.h>

#include <curl/curl.h>

#include <cstring>
#include <memory>

using namespace std;

/* Written before requests start, read by their threads. */
static string test_ca_file;

void SetRemoteCaFile(const char *path)
{
	// Null clears the setting, and set_common then leaves libcurl's default certificates in place.
	test_ca_file = path ? path : "";
}

namespace
{

struct CurlDeleter {
	void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
// libcurl does not copy the header list, so this owner has to live until the transfer has ended.
struct HeaderListDeleter {
	void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using CurlHandle = unique_ptr<CURL, CurlDeleter>;
using HeaderList = unique_ptr<curl_slist, HeaderListDeleter>;

/* The program's replies (log upload links, small documents) are a few KiB;
 * a server that sends more is cut off at this size, not read until the
 * time-out. */
constexpr size_t max_reply_size = 4 * 1024 * 1024;

// body is borrowed and must outlive the transfer. tooLarge tells a reply past the cap from a
// failed append, since libcurl reports both as the same write error.
struct ReplySink {
	string *body;
	bool tooLarge = false;
};

/* libcurl's C callback: a reply past the cap or one that cannot grow ends
 * the transfer (returning less than given), nothing is thrown. */
size_t AppendResponseBytes(char *data, size_t size, size_t count, void *param)
{
	auto *sink = static_cast<ReplySink *>(param);
	const size_t total = size * count;
	// Compares with the room left, so no sum can overflow; the body starts empty and never passes
	// the cap, so the subtraction cannot wrap. With 4194000 bytes held, 304 more are accepted and
	// 305 end the transfer.
	if (total > max_reply_size - sink->body->size()) {
		sink->tooLarge = true;
		return 0;
	}
	try {
		sink->body->append(data, total);
	} catch (...) {
		return 0;
	}
	return total;
}

/* Header lines without their line break; the status line and the closing
 * empty line are kept too. */
size_t CollectHeaderLine(char *data, size_t size, size_t count, void *param)
{
	size_t total = size * count;
	string line(data, total);
	// The line feed goes first, then the carriage return before it: "A: 1\r\n" is stored as "A:
	// 1". The full count is still returned, as a smaller one would make libcurl abort.
	if (!line.empty() && line.back() == '\n')
		line.pop_back();
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	static_cast<vector<string> *>(param)->push_back(std::move(line));
	return total;
}

string user_agent_line()
{
	return "User-Agent: vek-basic " + GetVersionString();
}

HeaderList build_headers(const char *contentType, const vector<string> &extra)
{
	// curl_slist_append copies each string, so the temporaries may go right after the call.
	curl_slist *list = curl_slist_append(nullptr, user_agent_line().c_str());
	if (contentType)
		list = curl_slist_append(list, (string("Content-Type: ") + contentType).c_str());
	for (const string &line : extra)
		list = curl_slist_append(list, line.c_str());
	return HeaderList(list);
}

/* The options both forms set, in the order they set them. */
void set_common(CURL *curl, const char *url, curl_slist *headers, char *errorBuffer,
		bool failOnError, ReplySink *response)
{
	curl_easy_setopt(curl, CURLOPT_URL, url);
	curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
	curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
	// The buffer belongs to the caller and must stay alive through curl_easy_perform, which writes
	// to it.
	curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
	// With this set, a status of 400 or above fails the transfer; without it, such a reply counts
	// as success and its body is handed on.
	if (failOnError)
		curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendResponseBytes);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
	curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NO_REVOKE);
	// Requests run on several threads, where libcurl must not use signals for its time-outs.
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	if (!test_ca_file.empty())
		curl_easy_setopt(curl, CURLOPT_CAINFO, test_ca_file.c_str());
}

string error_text(const char *errorBuffer, CURLcode code, const ReplySink &reply)
{
	// Checked first, because libcurl's own text would speak only of a failed write. An empty
	// buffer falls back to the general text for the code.
	if (reply.tooLarge)
		return "The reply is larger than " + to_string(max_reply_size) + " bytes";
	return *errorBuffer ? errorBuffer : curl_easy_strerror(code);
}

} // namespace

RemoteTextThread::RemoteTextThread(string url_, string contentType_, string postData_,
				   int timeoutSec_)
    : url(std::move(url_)), contentType(std::move(contentType_)), postData(std::move(postData_)),
      timeoutSec(timeoutSec_)
{
}

/* Worker thread. */
void RemoteTextThread::run()
{
	CurlHandle curl(curl_easy_init());
	if (!curl)
		return;

	HeaderList headers =
	    build_headers(contentType.empty() ? nullptr : contentType.c_str(), extraHeaders);
	char error[CURL_ERROR_SIZE] = {};
	string response;
	ReplySink reply{&response};

	set_common(curl.get(), url.c_str(), headers.get(), error, true, &reply);
	if (timeoutSec)
		curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, (long)timeoutSec);
	// Setting a body makes the request a POST, and without one it stays a GET. libcurl keeps the
	// pointer without copying, which holds here because postData is a member; its length is taken
	// up to the first zero byte.
	if (!postData.empty())
		curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, postData.c_str());

	CURLcode code = curl_easy_perform(curl.get());
	if (code != CURLE_OK) {
		const string text = error_text(error, code, reply);
		blog(LOG_WARNING, "RemoteTextThread: HTTP request failed. %s", text.c_str());
		emit Result(QString(), reply.tooLarge ? QString::fromStdString(text)
						      : QString::fromUtf8(error));
	} else {
		emit Result(QString::fromUtf8(response.data(), (qsizetype)response.size()),
			    QString());
	}
}

bool FetchRemoteFile(const char *url, string &str, string &error, long *responseCode,
		     const char *contentType, string method, const char *postData,
		     vector<string> extraHeaders, string *signature, int timeoutSec,
		     bool failOnError, int postDataSize)
{
	CurlHandle curl(curl_easy_init());
	if (!curl)
		return false;

	HeaderList headers = build_headers(contentType, extraHeaders);
	char errorBuffer[CURL_ERROR_SIZE] = {};
	vector<string> headerLines;

	str.clear();
	ReplySink reply{&str};
	set_common(curl.get(), url, headers.get(), errorBuffer, failOnError, &reply);
	if (signature) {
		curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, CollectHeaderLine);
		curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &headerLines);
	}
	if (timeoutSec)
		curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, (long)timeoutSec);

	// Changes only the method's name; whether a body is sent is decided below.
	if (!method.empty() && method != "GET")
		curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
	if (method == "POST") {
		curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
		if (!postData) {
			curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "{}");
		} else {
			// A size is needed for data that holds zero bytes; otherwise libcurl measures the data
			// as a C string.
			if (postDataSize > 0)
				curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE,
						 (long)postDataSize);
			curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, postData);
		}
	} else if (postData) {
		// A body for another method, such as PUT: the body option alone would send a POST, but the
		// custom name set above takes its place.
		if (postDataSize > 0)
			curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, (long)postDataSize);
		curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, postData);
	}

	CURLcode code = curl_easy_perform(curl.get());
	// Read before the result is checked, so a caller also learns the status of a request that
	// failOnError turned into a failure.
	if (responseCode)
		curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, responseCode);

	if (code != CURLE_OK) {
		error = error_text(errorBuffer, code, reply);
		/* no part of a reply that was cut off is handed on */
		if (reply.tooLarge)
			str.clear();
		return false;
	}

	if (signature) {
		// The first match wins, and only these two spellings are found. Both prefixes are 13
		// characters long, so "X-Signature: ab12" gives "ab12"; with no match, signature keeps the
		// value the caller gave it.
		for (const string &line : headerLines) {
			if (line.rfind("X-Signature: ", 0) == 0 ||
			    line.rfind("x-signature: ", 0) == 0) {
				*signature = line.substr(13);
				break;
			}
		}
	}
	return true;
}
