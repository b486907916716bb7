/*
 * Exercises the registry functions and the filter mapper that stores its registrations in the same
 * key tree. The first test writes from a forked child and reads in the parent, which proves that
 * values live outside the process. The second registers a camera class through the mapper and
 * expects the device listing to show it until it is unregistered. Both work under
 * HKEY_CLASSES_ROOT and delete their keys at the end so that later tests start without them.
 */
#include "test-devices.hpp"

#include <dshow-enum.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace DShow;

namespace
{

// Must stay equal to the class id spelled out as text in the mapper test, which builds the
// InprocServer32 key from that string.
const GUID registeredCamera = {
    0x5A1F3C20, 0x7E11, 0x4C3B, {0x9A, 0x21, 0x10, 0x42, 0x7D, 0xEE, 0x01, 0x02}};

LONG readDword(const wchar_t *key, const wchar_t *value, DWORD &out)
{
	DWORD size = sizeof(out), type = 0;
	// RRF_RT_ANY lets values of other types through, so the type is checked afterwards. A failed
	// read keeps its own error code, and only a successful read of a non-DWORD turns into
	// ERROR_INVALID_PARAMETER.
	const LONG r = RegGetValueW(HKEY_CLASSES_ROOT, key, value, RRF_RT_ANY, &type, &out, &size);
	return r == ERROR_SUCCESS && type != REG_DWORD ? ERROR_INVALID_PARAMETER : r;
}

} // namespace

TEST(KeyStore, ValuesSharedBetweenProcesses)
{
	// Clears what an earlier run may have left. The result is ignored because the key is normally
	// absent.
	RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Shared");
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		const DWORD answer = 42;
		const wchar_t text[] = L"from the child";
		const bool ok =
		    RegSetKeyValueW(HKEY_CLASSES_ROOT, L"Shared\\One", L"Answer", REG_DWORD,
				    &answer, sizeof(answer)) == ERROR_SUCCESS &&
		    RegSetKeyValueW(HKEY_CLASSES_ROOT, L"Shared\\Two", nullptr, REG_SZ, text,
				    sizeof(text)) == ERROR_SUCCESS;
		// _exit skips the exit handlers and buffered output that the child inherited from the test
		// runner. The verdict travels back as the exit status.
		_exit(ok ? 0 : 1);
	}
	int status = -1;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

	DWORD answer = 0;
	// Written as Shared\One and Answer, read in lower case: key and value names are matched
	// without regard to case.
	ASSERT_EQ(readDword(L"shared\\one", L"answer", answer), ERROR_SUCCESS);
	EXPECT_EQ(answer, 42u);

	wchar_t text[32];
	// With no data buffer the call only reports the size needed, in bytes and including the
	// terminator. The empty value name reaches the same default value that was written with
	// nullptr.
	DWORD size = 0;
	EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, L"Shared\\Two", L"", RRF_RT_ANY, nullptr, nullptr,
			       &size),
		  ERROR_SUCCESS);
	EXPECT_EQ(size, sizeof(L"from the child"));
	// Four bytes cannot hold the text, so the call must report ERROR_MORE_DATA instead of cutting
	// it.
	DWORD small = 4;
	EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, L"Shared\\Two", nullptr, RRF_RT_ANY, nullptr,
			       text, &small),
		  ERROR_MORE_DATA);
	size = sizeof(text);
	ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, L"Shared\\Two", nullptr, RRF_RT_ANY, nullptr,
			       text, &size),
		  ERROR_SUCCESS);
	EXPECT_STREQ(text, L"from the child");

	wchar_t name[16];
	ASSERT_EQ(CgRegEnumSubKey(HKEY_CLASSES_ROOT, L"Shared", 0, name, 16), ERROR_SUCCESS);
	EXPECT_STREQ(name, L"One");
	ASSERT_EQ(CgRegEnumSubKey(HKEY_CLASSES_ROOT, L"Shared", 1, name, 16), ERROR_SUCCESS);
	EXPECT_STREQ(name, L"Two");
	EXPECT_EQ(CgRegEnumSubKey(HKEY_CLASSES_ROOT, L"Shared", 2, name, 16), ERROR_NO_MORE_ITEMS);

	EXPECT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, L"Bad\tName", nullptr, REG_DWORD, &answer, 4),
		  ERROR_INVALID_PARAMETER);
	EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Shared"), ERROR_SUCCESS);
	EXPECT_EQ(readDword(L"Shared\\One", L"Answer", answer), ERROR_FILE_NOT_FOUND);
}

TEST(KeyStore, MapperRegisteredClassIsListed)
{
	const std::wstring server = L"CLSID\\" +
				    std::wstring(L"{5A1F3C20-7E11-4C3B-9A21-10427DEE0102}") +
				    L"\\InprocServer32";
	// Widened one char at a time, which is right for a path of ASCII characters.
	const std::string module = DSHOW_TEST_CLASS_MODULE;
	const std::wstring path(module.begin(), module.end());
	ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, server.c_str(), nullptr, REG_SZ, path.c_str(),
				  (DWORD)((path.size() + 1) * sizeof(wchar_t))),
		  ERROR_SUCCESS);

	CgPtr<IFilterMapper2> mapper;
	ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
				   IID_IFilterMapper2, (void **)mapper.out()),
		  S_OK);
	ASSERT_EQ(mapper->RegisterFilter(registeredCamera, L"Registered Cam", nullptr,
					 &CLSID_VideoInputDeviceCategory, nullptr, nullptr),
		  S_OK);

	std::vector<VideoDeviceEntry> list;
	ASSERT_TRUE(ListVideoDevices(list));
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0].name, L"Registered Cam");
	// Nothing in the registration supplies a device path, so the entry has a name only.
	EXPECT_TRUE(list[0].path.empty());
	ASSERT_EQ(list[0].caps.size(), 1u);
	EXPECT_EQ(list[0].caps[0].format, FormatCode::YUY2);
	EXPECT_EQ(list[0].caps[0].maxCX, 640);

	ASSERT_EQ(
	    mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, registeredCamera),
	    S_OK);
	ASSERT_TRUE(ListVideoDevices(list));
	EXPECT_TRUE(list.empty());
	RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID");
}
