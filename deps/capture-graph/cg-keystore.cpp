/* The key store under HKEY_CLASSES_ROOT. Every call reads the file afresh;
 * a change is made under an advisory lock of the folder, written to a new
 * file and renamed over the old one, so readers in any process see either
 * the old store or the new one whole. */

#include "cg-keystore.hpp"
#include "cg-text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

/* A store bigger than this is not one we wrote. */
constexpr size_t maxStoreBytes = 16u << 20;

// Gives 0 to 15 for a digit of either letter case and -1 for anything else, so callers test for a
// negative result before they combine two digits.
int hexDigit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Finds the three tabs first and cuts the fields from their positions. For
// "AB<tab>N<tab>3<tab>0aff" the tabs are at 2, 4 and 6, which gives key "AB", value "N", type 3
// and the bytes 0x0A 0xFF. On false the entry may be half filled and must be dropped.
bool parseLine(const std::string &line, CgKeyEntry &entry)
{
	size_t fields[3];
	size_t from = 0;
	for (size_t &tab : fields) {
		tab = line.find('\t', from);
		if (tab == std::string::npos)
			return false;
		from = tab + 1;
	}
	entry.key = CgWiden(line.c_str(), fields[0]);
	entry.value = CgWiden(line.c_str() + fields[0] + 1, fields[1] - fields[0] - 1);
	// An empty key is refused, while an empty value name is the key's default value.
	if (entry.key.empty() || !CgKeyNameStorable(entry.key) || !CgKeyNameStorable(entry.value))
		return false;
	const std::string type = line.substr(fields[1] + 1, fields[2] - fields[1] - 1);
	// Nine digits reach at most 999999999, which fits a DWORD. The digit check also keeps out the
	// signs and blanks that strtoul would accept.
	if (type.empty() || type.size() > 9 ||
	    type.find_first_not_of("0123456789") != std::string::npos)
		return false;
	entry.type = (DWORD)strtoul(type.c_str(), nullptr, 10);
	const std::string hex = line.substr(fields[2] + 1);
	// Two digits make one byte. An empty field is even too and gives a value without data; a
	// fourth tab would land in this field and fail as a hex digit below.
	if (hex.size() % 2)
		return false;
	entry.data.clear();
	for (size_t i = 0; i < hex.size(); i += 2) {
		const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
		if (hi < 0 || lo < 0)
			return false;
		entry.data.push_back((BYTE)(hi << 4 | lo));
	}
	return true;
}

// Leaves letters outside A to Z alone, so a comparison does not depend on the process's locale.
wchar_t fold(wchar_t c)
{
	return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c;
}

/* Key paths compare without regard to ASCII case, as the store's users
 * expect. */
bool sameKey(const std::wstring &a, const std::wstring &b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++)
		if (fold(a[i]) != fold(b[i]))
			return false;
	return true;
}

/* `key` lies below `parent` ("A\B\C" below "A\B"); the rest after the
 * separator is set. */
bool below(const std::wstring &key, const std::wstring &parent, std::wstring *rest)
{
	// An empty parent is the root: each key lies below it, and the rest is the whole key.
	if (parent.empty()) {
		if (rest)
			*rest = key;
		return true;
	}
	// The length test asks for at least one character after the separator and keeps the index in
	// range. "AB\C" is not below "A", since 'B' stands where the backslash should be. A key is not
	// below itself either.
	if (key.size() <= parent.size() + 1 || key[parent.size()] != L'\\' ||
	    !sameKey(key.substr(0, parent.size()), parent))
		return false;
	if (rest)
		*rest = key.substr(parent.size() + 1);
	return true;
}

// Turns "\CLSID\X\" into "CLSID\X" and null into the empty key, which means the root. Backslashes
// inside the path stay as they are.
std::wstring normalKey(const wchar_t *subKey)
{
	std::wstring key = subKey ? subKey : L"";
	while (!key.empty() && key.back() == L'\\')
		key.pop_back();
	while (!key.empty() && key.front() == L'\\')
		key.erase(0, 1);
	return key;
}

std::string storeDir()
{
	const char *config = getenv("XDG_CONFIG_HOME");
	std::string dir;
	// A relative XDG_CONFIG_HOME is ignored, since it would move the store with the working
	// directory.
	if (config && *config == '/') {
		dir = config;
	} else {
		const char *home = getenv("HOME");
		dir = std::string(home ? home : "") + "/.config";
	}
	return dir + "/vek-capture-graph";
}

bool makeDirs(const std::string &path)
{
	// Starts behind the leading slash and makes each prefix in turn: for "/a/b" first "/a", then
	// "/a/b", when no slash is left and substr takes the whole path. Folders that exist already
	// are no failure.
	for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
		const std::string part = path.substr(0, slash);
		if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
			return false;
		if (slash == std::string::npos)
			return true;
	}
}

std::vector<CgKeyEntry> loadStore()
{
	std::vector<CgKeyEntry> entries;
	FILE *f = fopen((storeDir() + "/classes-root").c_str(), "rb");
	// No file reads as an empty store, so the first change can create it.
	if (!f)
		return entries;
	std::string text;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0 && text.size() < maxStoreBytes)
		text.append(buf, n);
	fclose(f);
	CgKeyStoreParse(text, entries);
	return entries;
}

/* Runs `change` on the store and writes it back, under the folder's lock. */
template <class Change> LONG changeStore(Change change)
{
	const std::string dir = storeDir();
	if (!makeDirs(dir))
		return ERROR_ACCESS_DENIED;
	// The lock has a file of its own because the rename replaces classes-root: a lock on that
	// would stay with the old file while the next writer locked the new one.
	const int lock = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	if (lock < 0)
		return ERROR_ACCESS_DENIED;
	flock(lock, LOCK_EX);
	// Read only once the lock is requested and the wait is over, so that the change builds on what
	// the previous writer left.
	std::vector<CgKeyEntry> entries = loadStore();
	LONG result = change(entries);
	// When the change reports an error the file is not touched.
	if (result == ERROR_SUCCESS) {
		const std::string text = CgKeyStoreFormat(entries);
		// The temporary file is in the same folder because rename replaces a file in one step only
		// within one file system.
		std::string temp = dir + "/classes-root.XXXXXX";
		const int fd = mkstemp(temp.data());
		bool written = fd >= 0;
		for (size_t at = 0; written && at < text.size();) {
			const ssize_t w = write(fd, text.data() + at, text.size() - at);
			// An interrupted write is tried again, and a short one goes on from where it stopped.
			if (w < 0 && errno == EINTR)
				continue;
			written = w > 0;
			at += written ? (size_t)w : 0;
		}
		// The data is flushed before the rename, so the store's name is not moved to contents
		// still waiting to be written.
		if (fd >= 0 && (fsync(fd) != 0 || close(fd) != 0))
			written = false;
		if (!written || rename(temp.c_str(), (dir + "/classes-root").c_str()) != 0) {
			if (fd >= 0)
				unlink(temp.c_str());
			result = ERROR_ACCESS_DENIED;
		}
	}
	flock(lock, LOCK_UN);
	close(lock);
	return result;
}

bool knownRoot(HKEY root)
{
	return root == HKEY_CLASSES_ROOT;
}

} // namespace

// Tabs and line breaks fall below 0x20 and would split a line of the store in the wrong place;
// 0x10FFFF is the last Unicode code point.
bool CgKeyNameStorable(const std::wstring &name)
{
	for (wchar_t c : name)
		if (c < 0x20 || c == 0x7F || (uint32_t)c > 0x10FFFF)
			return false;
	return true;
}

void CgKeyStoreParse(const std::string &text, std::vector<CgKeyEntry> &entries)
{
	size_t from = 0;
	while (from < text.size()) {
		size_t end = text.find('\n', from);
		// A last line without a line break is still read.
		if (end == std::string::npos)
			end = text.size();
		CgKeyEntry entry;
		// A line that is passed over is not kept, so the next change writes the file without it.
		if (parseLine(text.substr(from, end - from), entry))
			entries.push_back(std::move(entry));
		from = end + 1;
	}
}

std::string CgKeyStoreFormat(const std::vector<CgKeyEntry> &entries)
{
	static const char digits[] = "0123456789abcdef";
	std::string text;
	for (const auto &e : entries) {
		text += CgNarrow(e.key);
		text += '\t';
		text += CgNarrow(e.value);
		text += '\t';
		text += std::to_string(e.type);
		text += '\t';
		for (BYTE b : e.data) {
			// High half first, as parseLine reads it: 0x3C becomes "3c".
			text += digits[b >> 4];
			text += digits[b & 15];
		}
		text += '\n';
	}
	return text;
}

std::wstring CgGuidString(const GUID &g)
{
	// The text takes 38 characters and the terminating null, 39 in all.
	wchar_t text[40];
	swprintf(text, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
		 g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
		 g.Data4[6], g.Data4[7]);
	return text;
}

bool CgParseGuid(const std::wstring &text, GUID &guid)
{
	// 32 digits, four dashes and two braces make 38, so the fixed indexes below stay inside the
	// text.
	if (text.size() != 38 || text[0] != L'{' || text[37] != L'}')
		return false;
	uint8_t bytes[16];
	size_t at = 1;
	for (int i = 0; i < 16; i++) {
		// The dashes stand at these indexes, and each group has an even number of digits, so no
		// pair spans a dash.
		if (at == 9 || at == 14 || at == 19 || at == 24) {
			if (text[at] != L'-')
				return false;
			at++;
		}
		// Without the range check, narrowing would turn U+0130 into 0x30 and read it as '0'.
		const int hi = text[at] < 128 ? hexDigit((char)text[at]) : -1;
		const int lo = text[at + 1] < 128 ? hexDigit((char)text[at + 1]) : -1;
		if (hi < 0 || lo < 0)
			return false;
		bytes[i] = (uint8_t)(hi << 4 | lo);
		at += 2;
	}
	// The bytes are in the order of the text, so shifts build the numbers independently of the
	// machine's byte order: "01020304" gives 0x01020304. Data4 is a plain byte array and is
	// copied.
	guid.Data1 = (uint32_t)bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
	guid.Data2 = (uint16_t)(bytes[4] << 8 | bytes[5]);
	guid.Data3 = (uint16_t)(bytes[6] << 8 | bytes[7]);
	memcpy(guid.Data4, bytes + 8, 8);
	return true;
}

extern "C" {

LONG RegSetKeyValueW(HKEY root, const wchar_t *subKey, const wchar_t *value, DWORD type,
		     const void *data, DWORD size)
{
	const std::wstring key = normalKey(subKey);
	const std::wstring name = value ? value : L"";
	if (!knownRoot(root) || key.empty() || !CgKeyNameStorable(key) ||
	    !CgKeyNameStorable(name) || (size && !data))
		return ERROR_INVALID_PARAMETER;
	return changeStore([&](std::vector<CgKeyEntry> &entries) {
		CgKeyEntry *target = nullptr;
		for (auto &e : entries)
			if (sameKey(e.key, key) && sameKey(e.value, name))
				target = &e;
		if (!target) {
			entries.push_back({key, name, 0, {}});
			// Taken after push_back, which may move the entries; nothing is added afterwards, so
			// the pointer stays good.
			target = &entries.back();
		}
		target->type = type;
		const auto *bytes = static_cast<const BYTE *>(data);
		target->data.assign(bytes, bytes + size);
		return (LONG)ERROR_SUCCESS;
	});
}

// With null `data` only the type and size are reported. An unknown key and an unknown value name
// give the same ERROR_FILE_NOT_FOUND.
LONG RegGetValueW(HKEY root, const wchar_t *subKey, const wchar_t *value, DWORD, DWORD *type,
		  void *data, DWORD *size)
{
	if (!knownRoot(root) || (data && !size))
		return ERROR_INVALID_PARAMETER;
	const std::wstring key = normalKey(subKey);
	const std::wstring name = value ? value : L"";
	for (const auto &e : loadStore()) {
		if (!sameKey(e.key, key) || !sameKey(e.value, name))
			continue;
		if (type)
			*type = e.type;
		const DWORD needed = (DWORD)e.data.size();
		// `size` holds the buffer's bytes on entry and the value's bytes on return. When the
		// buffer is too small nothing is copied, but the type is already set.
		if (data && *size < needed) {
			*size = needed;
			return ERROR_MORE_DATA;
		}
		if (data && needed)
			memcpy(data, e.data.data(), needed);
		if (size)
			*size = needed;
		return ERROR_SUCCESS;
	}
	return ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteTreeW(HKEY root, const wchar_t *subKey)
{
	const std::wstring key = normalKey(subKey);
	if (!knownRoot(root) || key.empty())
		return ERROR_INVALID_PARAMETER;
	return changeStore([&](std::vector<CgKeyEntry> &entries) {
		const size_t before = entries.size();
		// Deleting "CLSID\A" takes "CLSID\A\B" along but leaves "CLSID\AB".
		std::erase_if(entries, [&](const CgKeyEntry &e) {
			return sameKey(e.key, key) || below(e.key, key, nullptr);
		});
		// Reporting an error when nothing matched also keeps changeStore from rewriting the file.
		return entries.size() == before ? (LONG)ERROR_FILE_NOT_FOUND : (LONG)ERROR_SUCCESS;
	});
}

// Subkeys are derived from the stored paths: "CLSID\A", "CLSID\A\B" and "CLSID\C" give "A" at
// index 0 and "C" at 1 below "CLSID". Each call reads the store again, so a change between two
// calls can shift the indexes.
LONG CgRegEnumSubKey(HKEY root, const wchar_t *subKey, DWORD index, wchar_t *name, DWORD size)
{
	if (!knownRoot(root) || !name || size == 0)
		return ERROR_INVALID_PARAMETER;
	const std::wstring key = normalKey(subKey);
	std::vector<std::wstring> children;
	for (const auto &e : loadStore()) {
		std::wstring rest;
		if (!below(e.key, key, &rest))
			continue;
		const std::wstring child = rest.substr(0, rest.find(L'\\'));
		bool seen = false;
		for (auto &c : children)
			seen = seen || sameKey(c, child);
		if (!seen)
			children.push_back(child);
	}
	if (index >= children.size())
		return ERROR_NO_MORE_ITEMS;
	// `size` counts characters, not bytes, and must leave room for the terminating null.
	if (children[index].size() + 1 > size)
		return ERROR_MORE_DATA;
	wcscpy(name, children[index].c_str());
	return ERROR_SUCCESS;
}

} // extern "C"
