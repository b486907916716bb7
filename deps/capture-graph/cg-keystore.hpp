#pragma once
/* The key store's file: one line per value,
 *   <key>\t<value name>\t<type>\t<data in hex>\n
 * keys and names in UTF-8, without tabs, line breaks or other control
 * characters. The file is any user's to edit: lines that do not read are
 * passed over. */

#include "capture-graph.h"

#include <string>
#include <vector>

struct CgKeyEntry {
	std::wstring key;   /* "CLSID\{...}\InprocServer32" */
	std::wstring value; /* empty: the key's default value */
	DWORD type = 0;
	std::vector<BYTE> data;
};

void CgKeyStoreParse(const std::string &text, std::vector<CgKeyEntry> &entries);
std::string CgKeyStoreFormat(const std::vector<CgKeyEntry> &entries);
/* A key or value name the file can hold. */
bool CgKeyNameStorable(const std::wstring &name);

/* "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" */
std::wstring CgGuidString(const GUID &guid);
bool CgParseGuid(const std::wstring &text, GUID &guid);
