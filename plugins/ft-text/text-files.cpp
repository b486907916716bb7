#include "text-files.h"

#include "text-convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace ft_text
{

namespace
{

bool has_utf16_mark(const uint8_t *data, size_t size)
{
	return size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
}

void remove_returns(std::wstring &text)
{
	text.erase(std::remove(text.begin(), text.end(), L'\r'), text.end());
}

bool read_file(const char *path, std::vector<uint8_t> *bytes)
{
	if (!path)
		return false;
	const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return false;
	struct stat st;
	bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
	std::vector<uint8_t> out;
	if (ok) {
		out.resize((size_t)st.st_size);
		size_t done = 0;
		while (done < out.size()) {
			const ssize_t n = read(fd, out.data() + done, out.size() - done);
			if (n <= 0) {
				ok = n == 0;
				break;
			}
			done += (size_t)n;
		}
		/* a file that shrank while it was read keeps what was there */
		out.resize(done);
	}
	close(fd);
	if (ok)
		*bytes = std::move(out);
	return ok;
}

} // namespace

std::wstring text_of_bytes(const uint8_t *data, size_t size)
{
	if (has_utf16_mark(data, size))
		return utf16_to_wide(data + 2, size - 2, false);
	std::wstring text =
	    utf8_text_to_wide(std::string(reinterpret_cast<const char *>(data), size).c_str(), 0);
	remove_returns(text);
	return text;
}

std::wstring tail_of_bytes(const uint8_t *data, size_t size, uint32_t log_lines)
{
	const bool utf16 = has_utf16_mark(data, size);
	const size_t unit = utf16 ? 2 : 1;
	const size_t count = size / unit;
	size_t start = 0;
	uint32_t lines = 0;
	for (size_t i = count; i-- > 0;) {
		const bool feed =
		    utf16 ? data[i * 2] == '\n' && data[i * 2 + 1] == 0 : data[i] == '\n';
		if (feed && ++lines > log_lines) {
			start = i + 1;
			break;
		}
	}
	std::wstring text;
	if (utf16)
		text = utf16_to_wide(data + start * 2, (count - start) * 2, false);
	else
		text = utf8_text_to_wide(
		    std::string(reinterpret_cast<const char *>(data) + start, size - start).c_str(),
		    0);
	remove_returns(text);
	return text;
}

bool read_text_file(const char *path, std::wstring *text)
{
	std::vector<uint8_t> bytes;
	if (!read_file(path, &bytes))
		return false;
	*text = text_of_bytes(bytes.data(), bytes.size());
	return true;
}

bool read_text_file_tail(const char *path, uint32_t log_lines, std::wstring *text)
{
	std::vector<uint8_t> bytes;
	if (!read_file(path, &bytes))
		return false;
	*text = tail_of_bytes(bytes.data(), bytes.size(), log_lines);
	return true;
}

} // namespace ft_text
