/* The capture runtime's key store file, which any process of the user may
 * have written: what reads is written back the same, and class ids read
 * from it format back to themselves. */

#include "fuzz-common.hpp"

#include <cg-keystore.hpp>

#include <cwctype>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	std::vector<CgKeyEntry> entries;
	CgKeyStoreParse(text, entries);
	std::vector<CgKeyEntry> again;
	CgKeyStoreParse(CgKeyStoreFormat(entries), again);
	if (again.size() != entries.size())
		abort();
	for (size_t i = 0; i < entries.size(); i++) {
		if (again[i].key != entries[i].key || again[i].value != entries[i].value ||
		    again[i].type != entries[i].type || again[i].data != entries[i].data)
			abort();
		GUID guid;
		if (CgParseGuid(entries[i].value, guid)) {
			std::wstring upper = entries[i].value;
			for (wchar_t &c : upper)
				c = (wchar_t)towupper((wint_t)c);
			if (CgGuidString(guid) != upper)
				abort();
		}
	}
	return 0;
}
