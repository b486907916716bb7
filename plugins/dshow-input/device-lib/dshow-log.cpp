/*
 * Formats log messages and hands them to one process-wide callback; while none is set, they are
 * dropped. The public functions all end in logVa, the HRESULT forms after adding the code and its
 * system text. The callback and its parameter are plain globals without a lock, so set them before
 * other threads start to log.
 */
#include "dshow-log.hpp"

#include <cstdarg>
#include <vector>

namespace DShow
{

namespace
{

LogCallback logCallback = nullptr;
void *logParam = nullptr;

void logVa(LogLevel level, const wchar_t *format, va_list args)
{
	if (!logCallback || !format)
		return;
	wchar_t text[LogMessageMax];
	va_list copy;
	// Formatting uses up a va_list, and a retry needs the arguments again, so each attempt works
	// on a copy.
	va_copy(copy, args);
	int written = vswprintf(text, LogMessageMax, format, copy);
	va_end(copy);
	if (written < 0) {
		/* too long (or a bad conversion): format in full, then cut */
		std::vector<wchar_t> big(LogMessageMax * 4);
		// The buffer grows fourfold up to 4194304 characters; a message that still fails is
		// dropped.
		while (big.size() <= (1u << 22)) {
			va_copy(copy, args);
			written = vswprintf(big.data(), big.size(), format, copy);
			va_end(copy);
			if (written >= 0)
				break;
			big.resize(big.size() * 4);
		}
		if (written < 0)
			return;
		wmemcpy(text, big.data(), LogMessageMax - 1);
		text[LogMessageMax - 1] = 0;
	}
	// `text` lives on this stack frame, so a callback that keeps the message must copy it.
	logCallback(level, text, logParam);
}

void logHResult(LogLevel level, const wchar_t *text, HRESULT hr)
{
	const std::wstring system = SystemErrorText(hr);
	// The texts go in as arguments, so a percent sign in them is not read as a conversion. E_FAIL
	// shows as 0x80004005.
	const wchar_t *format = L"%ls (0x%08X): %ls";
	if (level == LogLevel::Error)
		LogError(format, text ? text : L"", (unsigned)hr, system.c_str());
	else
		LogWarning(format, text ? text : L"", (unsigned)hr, system.c_str());
}

} // namespace

void SetLibraryLogHandler(LogCallback callback, void *param)
{
	logCallback = callback;
	logParam = param;
}

// A variadic function cannot pass its "..." on, so each level gets its own function that opens the
// va_list for logVa.
#define DSHOW_LOG_FUNCTION(name, level)                                                            \
	void name(const wchar_t *format, ...)                                                      \
	{                                                                                          \
		va_list args;                                                                      \
		va_start(args, format);                                                            \
		logVa(level, format, args);                                                        \
		va_end(args);                                                                      \
	}
DSHOW_LOG_FUNCTION(LogError, LogLevel::Error)
DSHOW_LOG_FUNCTION(LogWarning, LogLevel::Warning)
DSHOW_LOG_FUNCTION(LogInfo, LogLevel::Info)
DSHOW_LOG_FUNCTION(LogDebug, LogLevel::Debug)

void LogErrorHResult(const wchar_t *text, HRESULT hr)
{
	logHResult(LogLevel::Error, text, hr);
}

void LogWarningHResult(const wchar_t *text, HRESULT hr)
{
	logHResult(LogLevel::Warning, text, hr);
}

std::wstring SystemErrorText(HRESULT hr)
{
	wchar_t text[LogMessageMax];
	// No text for the code gives an empty string, and the log line then ends after the number and
	// colon.
	if (!CgErrorText(hr, text, LogMessageMax))
		return {};
	return text;
}

} // namespace DShow
