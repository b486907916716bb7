#pragma once

/* What the fuzz targets share: the core's log kept quiet (its messages for bad
 * input would slow every run), and files of the process's own for parsers that
 * read from a path. */

#include <util/base.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz
{

inline void quiet_log(int, const char *, va_list, void *) {}

/* Runs before the first input: a static in each target that includes this.
 * VEK_FUZZ_LOG=1 keeps the log, to see why an input is refused. */
inline const bool log_quieted = [] {
	if (!getenv("VEK_FUZZ_LOG"))
		base_set_log_handler(quiet_log, nullptr);
	return true;
}();

/* A folder of this process's own, on tmpfs where there is one; removed at exit. */
inline const std::string &work_dir()
{
	static const std::string dir = [] {
		std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
		tmpl += "/vek-fuzz-XXXXXX";
		if (!mkdtemp(tmpl.data()))
			abort();
		static std::string removal;
		removal = "rm -rf '" + tmpl + "'";
		atexit([] {
			if (system(removal.c_str()) != 0)
				fputs("fuzz: could not remove the work folder\n", stderr);
		});
		return tmpl;
	}();
	return dir;
}

/* Writes bytes to name in the work folder and returns the file's path. */
inline std::string write_file(const char *name, const void *data, size_t size)
{
	std::string path = work_dir() + "/" + name;
	FILE *f = fopen(path.c_str(), "wb");
	if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
		abort();
	return path;
}

inline std::string read_file(const std::string &path)
{
	std::string out;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		abort();
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		out.append(buf, n);
	fclose(f);
	return out;
}

/* The input as a string that ends at its first zero byte, as text files are read. */
inline std::string text(const uint8_t *data, size_t size)
{
	return std::string(reinterpret_cast<const char *>(data), size).c_str();
}

/* A connected socket pair whose second end has written data, as a peer's
 * bytes waiting to be read from the first; false when none could be made. */
inline bool socket_with_bytes(const uint8_t *data, size_t size, int sv[2])
{
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
		return false;
	int sndbuf = 1 << 20;
	setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
	for (size_t off = 0; off < size;) {
		const ssize_t n = write(sv[1], data + off, size - off);
		if (n <= 0)
			break;
		off += (size_t)n;
	}
	return true;
}

} // namespace fuzz
