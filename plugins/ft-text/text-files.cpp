#include "text-files.h"

#include "text-convert.h"

#include <algorithm>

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

/* A cut may split a UTF-8 character: its pieces go. */
void trim_utf8_edges(std::string &bytes, bool front)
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

text_file_load load_text_file(const std::string &path, bool log_mode, uint32_t log_lines)
{
	using namespace vek_files;
	text_file_load load;
	file_bytes bytes;
	const auto data = [&] { return reinterpret_cast<const uint8_t *>(bytes.data.data()); };
	if (log_mode) {
		/* the encoding comes from the start; the text from the end */
		const file_bytes mark = read_head(path.c_str(), 2);
		load.status = mark.status;
		if (mark.status != file_status::ok)
			return load;
		const bool utf16 = has_utf16_mark(
		    reinterpret_cast<const uint8_t *>(mark.data.data()), mark.data.size());
		bytes = read_tail_lines(path.c_str(), log_lines, text_file_bound, utf16 ? 2 : 1,
					utf16 ? 2 : 0);
		if (utf16)
			bytes.data.insert(0, "\xFF\xFE", 2);
		else if (bytes.cut)
			trim_utf8_edges(bytes.data, true);
		if (bytes.status == file_status::ok)
			load.text = tail_of_bytes(data(), bytes.data.size(), log_lines);
	} else {
		bytes = read_head(path.c_str(), text_file_bound);
		if (bytes.cut && !has_utf16_mark(data(), bytes.data.size()))
			trim_utf8_edges(bytes.data, false);
		if (bytes.status == file_status::ok)
			load.text = text_of_bytes(data(), bytes.data.size());
	}
	load.status = bytes.status;
	load.cut = bytes.cut;
	return load;
}

} // namespace ft_text
