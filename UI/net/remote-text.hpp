#pragma once

/* The program's HTTP requests over libcurl: a background thread that
 * reports a text, and a blocking fetch for worker threads. Both send the
 * program's user agent. A reply larger than 4 MiB fails the request. The
 * library is initialised by the program entry. */

#include <QString>
#include <QThread>

#include <string>
#include <vector>

class RemoteTextThread : public QThread
{
	Q_OBJECT

	std::string url;
	std::string contentType;
	std::string postData;
	std::vector<std::string> extraHeaders;
	int timeoutSec = 0;

	void run() override;

      signals:
	/* Emitted once from the worker thread: the body, or an empty text and
	 * libcurl's error text (which may be empty). */
	void Result(const QString &text, const QString &errorText);

      public:
	/* An empty contentType sends no such header, an empty postData makes a
	 * GET; a timeout of 0 waits as long as libcurl does. */
	RemoteTextThread(std::string url, std::string contentType = std::string(),
			 std::string postData = std::string(), int timeoutSec = 0);
};

/* Blocks the calling thread (never the UI thread). A given contentType is
 * sent even when empty. method: empty or "GET" for a plain GET, "POST" (a
 * missing body sends "{}"), or any other custom method. signature receives
 * the value of the first "X-Signature: " or "x-signature: " header line and
 * is left alone when there is none. The response code is stored even when
 * the transfer fails. */
bool FetchRemoteFile(const char *url, std::string &str, std::string &error,
		     long *responseCode = nullptr, const char *contentType = nullptr,
		     std::string method = std::string(), const char *postData = nullptr,
		     std::vector<std::string> extraHeaders = std::vector<std::string>(),
		     std::string *signature = nullptr, int timeoutSec = 0, bool failOnError = true,
		     int postDataSize = 0);

/* Tests only: the CA file both forms trust instead of the system's. Set it
 * before any request starts; null restores the system's. */
void SetRemoteCaFile(const char *path);
