#pragma once

/* Files that sources and filters show (a text, a table, a picture): only a
 * regular file is opened, since a pipe, a device or a socket named as the
 * file can block its reader for ever; at most a bound is read; and the
 * reading runs on a worker of the owner's, whose result the owner takes on
 * its own thread when it is ready, so the graphics thread never waits on a
 * file. Header only: modules include it. */

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vek_files
{

enum class file_status { ok, missing, not_regular, unreadable };

/* Why a file was not read, for the owner's log line. */
inline const char *status_text(file_status status)
{
	switch (status) {
	case file_status::ok:
		return "read";
	case file_status::missing:
		return "cannot be opened";
	case file_status::not_regular:
		return "is not a regular file (a pipe, device or socket is refused)";
	case file_status::unreadable:
		return "cannot be read";
	}
	return "";
}

struct file_bytes {
	file_status status = file_status::missing;
	std::string data;
	bool cut = false; /* the file held more than the bound */
};

/* A descriptor for reading when path names a regular file, else -1 with
 * the reason. Opened without waiting: a FIFO's open would wait for a writer. */
inline int open_regular(const char *path, file_status *status)
{
	const int fd =
	    path && *path ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
	if (fd < 0) {
		*status = file_status::missing;
		return -1;
	}
	struct stat st;
	const bool examined = fstat(fd, &st) == 0;
	if (!examined || !S_ISREG(st.st_mode)) {
		*status = examined ? file_status::not_regular : file_status::unreadable;
		close(fd);
		return -1;
	}
	*status = file_status::ok;
	return fd;
}

/* Fills out with bytes from offset on; false on a read error. */
inline bool read_at(int fd, uint64_t offset, size_t size, std::string *out)
{
	out->resize(size);
	size_t done = 0;
	while (done < size) {
		const ssize_t n =
		    pread(fd, out->data() + done, size - done, (off_t)(offset + done));
		if (n < 0)
			return false;
		if (n == 0)
			break; /* shrank meanwhile: what was there */
		done += (size_t)n;
	}
	out->resize(done);
	return true;
}

inline uint64_t file_size(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 && st.st_size > 0 ? (uint64_t)st.st_size : 0;
}

/* The first max_bytes of a regular file. */
inline file_bytes read_head(const char *path, size_t max_bytes)
{
	file_bytes result;
	const int fd = open_regular(path, &result.status);
	if (fd < 0)
		return result;
	const uint64_t size = file_size(fd);
	result.cut = size > max_bytes;
	if (!read_at(fd, 0, result.cut ? max_bytes : (size_t)size, &result.data))
		result.status = file_status::unreadable;
	close(fd);
	return result;
}

/* The end of a regular file that holds at least `lines` whole lines (line
 * feeds of unit bytes, 1 or 2, at offsets that are multiples of unit from
 * skip on), read backwards a block at a time and never more than max_bytes;
 * the first skip bytes (a byte-order mark) are never part of it. */
inline file_bytes read_tail_lines(const char *path, size_t lines, size_t max_bytes, size_t unit,
				  size_t skip)
{
	file_bytes result;
	const int fd = open_regular(path, &result.status);
	if (fd < 0)
		return result;
	const uint64_t size = file_size(fd);
	const uint64_t body = size > skip ? size - skip : 0;
	const uint64_t aligned = body / unit * unit;
	const uint64_t limit = std::min<uint64_t>(aligned, max_bytes) / unit * unit;
	constexpr uint64_t block = 64 * 1024;
	uint64_t taken = 0;
	size_t feeds = 0;
	std::string chunk;
	/* one feed past the lines wanted: the text before it is dropped */
	while (taken < limit && feeds <= lines) {
		const uint64_t want = std::min(block, limit - taken);
		const uint64_t offset = skip + aligned - taken - want;
		if (!read_at(fd, offset, (size_t)want, &chunk) || chunk.size() != want) {
			result.status = file_status::unreadable;
			break;
		}
		for (size_t i = 0; i + unit <= chunk.size(); i += unit)
			if (chunk[i] == '\n' && (unit == 1 || chunk[i + 1] == 0))
				feeds++;
		result.data.insert(0, chunk);
		taken += want;
	}
	result.cut = feeds <= lines && taken < body;
	close(fd);
	return result;
}

/* A cut may split a UTF-8 character: its pieces at the cut end (the front
 * or the back) go. */
inline void trim_cut_utf8(std::string &bytes, bool front)
{
	auto continuation = [](char c) { return ((unsigned char)c & 0xC0) == 0x80; };
	if (front) {
		size_t n = 0;
		while (n < bytes.size() && n < 3 && continuation(bytes[n]))
			n++;
		bytes.erase(0, n);
		return;
	}
	size_t lead = bytes.size();
	for (size_t back = 0; back < 4 && lead > 0; back++) {
		const auto c = (unsigned char)bytes[--lead];
		if (!continuation((char)c)) {
			const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
			if (bytes.size() - lead < need)
				bytes.resize(lead);
			return;
		}
	}
}

/* Runs load jobs on a thread of its own, one at a time. A new request
 * replaces one not yet started, and only the newest request's result is
 * kept; the owner takes it without waiting. Destruction waits for a running
 * job (bounded: it reads a bounded part of a regular file). */
template <typename Result> class background_loader
{
      public:
	background_loader() = default;
	background_loader(const background_loader &) = delete;
	background_loader &operator=(const background_loader &) = delete;

	~background_loader()
	{
		{
			std::lock_guard lock(mutex_);
			stopping_ = true;
			pending_.reset();
		}
		cond_.notify_all();
		if (worker_.joinable())
			worker_.join();
	}

	/* Any thread. */
	void request(std::function<Result()> job)
	{
		std::lock_guard lock(mutex_);
		pending_ = std::move(job);
		ready_.reset();
		requested_++;
		if (!worker_.joinable())
			worker_ = std::thread(&background_loader::run, this);
		cond_.notify_one();
	}

	/* Forgets requests and results not yet taken. Any thread. */
	void cancel()
	{
		std::lock_guard lock(mutex_);
		pending_.reset();
		ready_.reset();
		requested_++;
		taken_ = requested_;
	}

	/* The newest request's result once, when it is ready. Any thread. */
	std::optional<Result> take()
	{
		std::lock_guard lock(mutex_);
		if (!ready_)
			return std::nullopt;
		std::optional<Result> result = std::move(ready_);
		ready_.reset();
		taken_ = requested_;
		return result;
	}

	/* A request whose result was not yet taken. */
	bool busy()
	{
		std::lock_guard lock(mutex_);
		return taken_ != requested_;
	}

      private:
	void run()
	{
		pthread_setname_np(pthread_self(), "file loader");
		std::unique_lock lock(mutex_);
		for (;;) {
			cond_.wait(lock, [&] { return stopping_ || pending_; });
			if (stopping_)
				return;
			std::function<Result()> job = std::move(*pending_);
			pending_.reset();
			const uint64_t generation = requested_;
			lock.unlock();
			Result result = job();
			lock.lock();
			if (generation == requested_)
				ready_ = std::move(result);
		}
	}

	std::mutex mutex_;
	std::condition_variable cond_;
	std::optional<std::function<Result()>> pending_;
	std::optional<Result> ready_;
	uint64_t requested_ = 0, taken_ = 0;
	bool stopping_ = false;
	std::thread worker_;
};

} // namespace vek_files
