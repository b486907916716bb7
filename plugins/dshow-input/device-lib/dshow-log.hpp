#pragma once
/* The library's own log: messages are formatted as wide text and handed to
 * the one handler the module entry installs. */

#include <capture-graph.h>

#include <string>

namespace DShow
{

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

typedef void (*LogCallback)(LogLevel level, const wchar_t *text, void *param);

/* Installed once at module load, before any device thread exists; read
 * without a lock afterwards. */
void SetLibraryLogHandler(LogCallback callback, void *param);

/* Longest message, terminator included; longer ones are cut. */
constexpr size_t LogMessageMax = 4096;

void LogError(const wchar_t *format, ...);
void LogWarning(const wchar_t *format, ...);
void LogInfo(const wchar_t *format, ...);
void LogDebug(const wchar_t *format, ...);

/* "<text> (0x%08X): <system text>" */
void LogErrorHResult(const wchar_t *text, HRESULT hr);
void LogWarningHResult(const wchar_t *text, HRESULT hr);

/* The code's message text with its line break, or empty. */
std::wstring SystemErrorText(HRESULT hr);

} // namespace DShow
