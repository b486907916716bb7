/*
 * Fetches a signed document over HTTP, keeps it in a cache file and passes its text on as a
 * signal. The thread's run hashes the cached copy and offers that hash to the server, then takes
 * the text from the reply once its signature has been checked, or from the cache when the server
 * answers 304. The helpers hash, read and write whole files and report failure by returning false,
 * while run turns its own failures into one log line.
 */
#include "dialogs/whats-new.hpp"
#include "dialogs/data-signature.hpp"
#include "net/remote-text.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"

#include <util/base.h>
#include <util/config-file.h>

#include <blake2.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

using namespace std;

namespace
{

// Owns a descriptor for one scope, so an early return or a throw still closes it. A negative
// value, left by a failed open, is not passed to close.
struct FileCloser {
	int fd;
	~FileCloser()
	{
		if (fd >= 0)
			close(fd);
	}
};

} // namespace

bool CalculateFileHash(const char *path, uint8_t digest[20])
{
	blake2b_state state;
	if (blake2b_init(&state, 20) != 0)
		return false;

	try {
		FileCloser file{open(path, O_RDONLY | O_CLOEXEC)};
		if (file.fd < 0)
			throw FormatToString("Failed to open file '%s': %lu", path,
					     (unsigned long)errno);

		// Hashing in blocks keeps memory use the same for a file of any size. A 150000-byte file
		// typically takes reads of 65536, 65536 and 18928 bytes, then one of 0 that ends the loop.
		vector<uint8_t> block(65536);
		for (;;) {
			ssize_t got = read(file.fd, block.data(), block.size());
			if (got < 0 && errno == EINTR)
				continue;
			if (got < 0)
				throw FormatToString("Failed to read file '%s': %lu", path,
						     (unsigned long)errno);
			if (got == 0)
				break;
			if (blake2b_update(&state, block.data(), (size_t)got) != 0)
				return false;
		}
		return blake2b_final(&state, digest, 20) == 0;
	} catch (const string &text) {
		// Debug level, because a missing file is an ordinary case: before the first download there
		// is no cache, and run then just sends no If-None-Match header.
		blog(LOG_DEBUG, "%s: %s", "CalculateFileHash", text.c_str());
		return false;
	}
}

void HexEncodeDigest(const uint8_t digest[20], char hex[41])
{
	static const char digits[] = "0123456789abcdef";
	for (size_t i = 0; i < 20; i++) {
		// High nibble first: a byte 0x3f at i = 1 puts '3' in hex[2] and 'f' in hex[3].
		hex[i * 2] = digits[digest[i] >> 4];
		hex[i * 2 + 1] = digits[digest[i] & 0xF];
	}
	hex[40] = 0;
}

string GetInstallGuid()
{
	static mutex guid_mutex;
	// Held across both the lookup and the store, so that two threads arriving together cannot each
	// create a different identifier.
	lock_guard<mutex> lock(guid_mutex);

	config_t *config = App()->GlobalConfig();
	const char *stored = config_get_string(config, "General", "InstallGUID");
	if (stored && *stored)
		return stored;

	uint8_t bytes[20];
	// A short result counts as failure too. Nothing is stored then, so a later call tries again.
	if (getrandom(bytes, sizeof(bytes), 0) != (ssize_t)sizeof(bytes))
		return "";

	char hex[41];
	HexEncodeDigest(bytes, hex);
	config_set_string(config, "General", "InstallGUID", hex);
	return hex;
}

bool QuickReadFile(const char *path, string &text)
{
	FileCloser file{open(path, O_RDONLY | O_CLOEXEC)};
	if (file.fd < 0) {
		blog(LOG_WARNING, "%s: %s", "QuickReadFile",
		     FormatToString("Failed to open file '%s': %lu", path, (unsigned long)errno)
			 .c_str());
		return false;
	}

	off_t size = lseek(file.fd, 0, SEEK_END);
	text.resize(size > 0 ? (size_t)size : 0);
	// pread takes its own offset, so the seek to the end above does not matter. An empty file
	// succeeds with empty text, while fewer bytes than the measured size is a failure.
	if (size < 0 || pread(file.fd, text.data(), text.size(), 0) != (ssize_t)text.size()) {
		blog(LOG_WARNING, "%s: %s", "QuickReadFile",
		     FormatToString("Failed to read file '%s': %lu", path, (unsigned long)errno)
			 .c_str());
		return false;
	}
	return true;
}

bool QuickWriteFile(const char *path, const void *data, size_t size)
{
	FileCloser file{open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
	if (file.fd < 0) {
		blog(LOG_WARNING, "%s: %s", "QuickWriteFile",
		     FormatToString("Failed to open file '%s': %lu", path, (unsigned long)errno)
			 .c_str());
		return false;
	}

	const char *bytes = (const char *)data;
	size_t done = 0;
	// write may take only part of the data, so each round resumes where the last one stopped: if
	// 70 of 100 bytes are accepted, the next call offers 30 from bytes + 70.
	while (done < size) {
		ssize_t put = write(file.fd, bytes + done, size - done);
		if (put < 0 && errno == EINTR)
			continue;
		if (put <= 0)
			break;
		done += (size_t)put;
	}
	/* Write-through: the cache is on the disk before it is trusted. */
	if (done < size || fsync(file.fd) != 0) {
		blog(LOG_WARNING, "%s: %s", "QuickWriteFile",
		     FormatToString("Failed to write file '%s': %lu", path, (unsigned long)errno)
			 .c_str());
		return false;
	}
	return true;
}

/* Worker thread. */
void WhatsNewInfoThread::run()
{
	try {
		char path[512];
		if (GetConfigPath(path, sizeof(path), "Devud/updates/whatsnew.json") <= 0)
			throw string("Failed to get whatsnew path");

		vector<string> headers;
		uint8_t digest[20];
		if (CalculateFileHash(path, digest)) {
			char hex[41];
			HexEncodeDigest(digest, hex);
			headers.push_back(string("If-None-Match: ") + hex);
		}
		string guid = GetInstallGuid();
		if (!guid.empty())
			headers.push_back("X-VEK2-GUID: " + guid);

		string text, error, signature;
		long code = 0;
		bool fetched = FetchRemoteFile(url.c_str(), text, error, &code, nullptr, "",
					       nullptr, headers, &signature, 0, true);
		if (!fetched || (code != 200 && code != 304)) {
			// No document on the server is not worth a warning: the run ends with neither a log
			// line nor a Result.
			if (code == 404)
				return;
			throw FormatToString("Failed to fetch whatsnew file: %s", error.c_str());
		}

		if (code == 200) {
			// Checked before the write, so that a download with a bad signature never replaces the
			// cached copy.
			if (!CheckDataSignature(text, "whatsnew", signature.c_str(),
						signature.size(), publicKeyPem))
				throw string("Invalid whatsnew signature");
			if (!QuickWriteFile(path, text.data(), text.size()))
				throw FormatToString("Could not write file '%s'", path);
		} else if (!QuickReadFile(path, text)) {
			throw FormatToString("Could not read file '%s'", path);
		}

		emit Result(QString::fromUtf8(text.data(), (qsizetype)text.size()));
	} catch (const string &text) {
		blog(LOG_WARNING, "%s: %s", "WhatsNewInfoThread::run", text.c_str());
	}
}
