/*
 * Captures what the library logs and compares the level and the finished text. The fixture
 * installs a handler that appends to a vector, the log calls run in the test body, and the vector
 * is inspected afterwards. Besides printf-style formatting it covers the text added for HRESULT
 * values, the dropping of messages without a handler and the cutting of overlong ones.
 */
#include <dshow-log.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace DShow;

namespace
{

struct Logged {
	LogLevel level;
	std::wstring text;
};

void keepMessage(LogLevel level, const wchar_t *text, void *param)
{
	// The param is the vector given at registration. The text is copied into a wstring, so nothing
	// depends on how long the pointer stays valid.
	static_cast<std::vector<Logged> *>(param)->push_back({level, text});
}

class LibraryLog : public ::testing::Test
{
      protected:
	std::vector<Logged> logged;
	void SetUp() override { SetLibraryLogHandler(keepMessage, &logged); }
	// The handler holds a pointer to this fixture's vector, so it must be gone before the fixture
	// is destroyed.
	void TearDown() override { SetLibraryLogHandler(nullptr, nullptr); }
};

std::wstring widen(const char *s)
{
	return std::wstring(s, s + strlen(s));
}

} // namespace

TEST_F(LibraryLog, LevelsFormattingAndNoHandler)
{
	LogError(L"e %d", 1);
	LogWarning(L"w %ls", L"two");
	LogInfo(L"i");
	LogDebug(L"d %08X", 0xABCu);
	ASSERT_EQ(logged.size(), 4u);
	EXPECT_EQ(logged[0].level, LogLevel::Error);
	EXPECT_EQ(logged[0].text, L"e 1");
	EXPECT_EQ(logged[1].level, LogLevel::Warning);
	EXPECT_EQ(logged[1].text, L"w two");
	EXPECT_EQ(logged[2].level, LogLevel::Info);
	EXPECT_EQ(logged[3].level, LogLevel::Debug);
	EXPECT_EQ(logged[3].text, L"d 00000ABC");

	SetLibraryLogHandler(nullptr, nullptr);
	LogError(L"dropped");
	LogWarningHResult(L"dropped", E_FAIL);
	EXPECT_EQ(logged.size(), 4u);
}

TEST_F(LibraryLog, HResultTexts)
{
	const std::wstring efail = SystemErrorText(E_FAIL);
	ASSERT_FALSE(efail.empty());
	EXPECT_EQ(efail.back(), L'\n');

	LogWarningHResult(L"Run failed", E_FAIL);
	LogErrorHResult(L"Open failed", CgHResultFromErrno(EBUSY));
	LogErrorHResult(L"Open failed", CgHResultFromErrno(ENOENT));
	ASSERT_EQ(logged.size(), 3u);
	EXPECT_EQ(logged[0].level, LogLevel::Warning);
	EXPECT_EQ(logged[0].text, L"Run failed (0x80004005): " + efail);
	EXPECT_EQ(logged[1].level, LogLevel::Error);
	// The prefix is 26 characters long, and only it is compared for EBUSY. The low word is a
	// Windows error number, not the errno: EBUSY becomes 0x1F, while ENOENT becomes 2.
	EXPECT_EQ(logged[1].text.substr(0, 26), L"Open failed (0x8007001F): ");
	EXPECT_EQ(logged[2].text, L"Open failed (0x80070002): " + widen(strerror(ENOENT)) + L"\n");

	/* every code the runtime itself returns has a text */
	for (HRESULT hr : {S_OK, S_FALSE, E_NOTIMPL, E_NOINTERFACE, E_POINTER, E_OUTOFMEMORY,
			   E_INVALIDARG, REGDB_E_CLASSNOTREG, VFW_E_NOT_CONNECTED})
		EXPECT_EQ(SystemErrorText(hr).back(), L'\n') << std::hex << hr;
	// An unknown code gives an empty string, so a caller must not call back() on the result
	// unchecked as the loop above does for known codes.
	EXPECT_TRUE(SystemErrorText((HRESULT)0x8004FFFF).empty());
}

TEST_F(LibraryLog, OverlongMessageIsCut)
{
	const std::wstring longText(10000, L'x');
	LogInfo(L"%ls", longText.c_str());
	ASSERT_EQ(logged.size(), 1u);
	// One place of LogMessageMax goes to the terminator, hence the length of LogMessageMax - 1.
	EXPECT_EQ(logged[0].text, longText.substr(0, LogMessageMax - 1));
}
