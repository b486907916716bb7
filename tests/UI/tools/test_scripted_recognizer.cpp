/* The dictation handler with a scripted recogniser behind the class id:
 * phrases no speech would give, and each construction step failing. */

#include "scripted_recognizer.hpp"
#include "speech_fixture.hpp"

#include "audio_test.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using audio_test::LogCapture;

using ScriptedRecognizerTest = SpeechCore;

// The handler calls back from its own thread, so the phrases are collected under a mutex and the
// test sleeps on the condition variable until the first one arrives.
TEST_F(ScriptedRecognizerTest, LongPhrasesArriveWholeAndEmptyOnesNotAtAll)
{
	/* 300 two-byte characters: 600 bytes of UTF-8. */
	const std::wstring wide(300, L'\u00e9');
	std::string utf8;
	for (int i = 0; i < 300; i++)
		utf8 += "\xc3\xa9";
	// The empty phrase comes first: if it were passed on, it would be in the list before the long
	// one and the count of 1 below would fail.
	ScriptedRecognizerClass cls({{L"", wide}});

	std::mutex mutex;
	std::condition_variable cv;
	std::vector<std::string> got;
	auto captions = std::make_unique<mssapi_captions>(
		[&](const std::string &t) {
			std::lock_guard lock(mutex);
			got.push_back(t);
			cv.notify_all();
		},
		"en-US");
	{
		std::unique_lock lock(mutex);
		ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !got.empty(); }));
	}
	// The list is read without the lock from here on, so the handler has to be destroyed first.
	captions.reset();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].size(), 600u);
	EXPECT_EQ(got[0], utf8);
}

// One scripted failure: the call that fails, the code it is given, and the log text expected after
// the function's prefix.
struct FailingStep {
	const char *call;
	HRESULT code;
	const char *warning;
};

TEST_F(ScriptedRecognizerTest, EachFailingStepIsLoggedAndReported)
{
	// The bracketed number is the HRESULT in hex, so E_FAIL reads 80004005. GetNotifyEventHandle
	// returns a handle and no HRESULT, which is why its row expects 80004002 and not its own code.
	const FailingStep steps[] = {
		{"CoCreateInstance", E_FAIL, "CoCreateInstance for recognizer failed (80004005)"},
		{"SetRecognizer", E_INVALIDARG, "SetRecognizer failed (80070057)"},
		{"SetRecoState(SPRST_INACTIVE)", E_FAIL, "SetRecoState(SPRST_INACTIVE) failed (80004005)"},
		{"CreateRecoContext", E_FAIL, "CreateRecoContext failed (80004005)"},
		{"SetInterest", E_FAIL, "SetInterest failed (80004005)"},
		{"SetNotifyWin32Event", E_FAIL, "SetNotifyWin32Event (80004005)"},
		{"GetNotifyEventHandle", E_FAIL, "GetNotifyEventHandle failed (80004002)"},
		{"SetInput", E_POINTER, "SetInput failed (80004003)"},
		{"CreateGrammar", E_FAIL, "CreateGrammar failed (80004005)"},
		{"LoadDictation", E_FAIL, "LoadDictation failed (80004005)"},
	};
	for (const FailingStep &step : steps) {
		SCOPED_TRACE(step.call);
		// A new capture for each step keeps an earlier step's warning from satisfying this one.
		LogCapture log;
		ScriptedRecognizerClass cls({{L"never"}, step.call, step.code});
		try {
			mssapi_captions captions([](const std::string &) {}, "en-US");
			ADD_FAILURE() << "construction went through";
		} catch (const captions_error &e) {
			// The exception's text is the same for each step; only the log tells which one failed.
			EXPECT_STREQ(e.what(), "Captions.Error.GenericFail");
		}
		EXPECT_TRUE(log.has(LOG_WARNING, std::string("mssapi_captions::mssapi_captions: ") + step.warning));
	}

	/* The worker's own failures are only logged. */
	const FailingStep worker[] = {
		{"SetDictationState", E_FAIL, "SetDictationState failed (80004005)"},
		{"SetRecoState(SPRST_ACTIVE)", E_FAIL, "SetRecoState(SPRST_ACTIVE) failed (80004005)"},
	};
	for (const FailingStep &step : worker) {
		SCOPED_TRACE(step.call);
		LogCapture log;
		ScriptedRecognizerClass cls({{L"never"}, step.call, step.code});
		{
			// Construction must succeed here, and the scope ends the handler before the log is
			// checked.
			mssapi_captions captions([](const std::string &) { ADD_FAILURE(); }, "en-US");
		}
		EXPECT_TRUE(log.has(LOG_WARNING, std::string("mssapi_captions::main_thread failed: ") + step.warning));
	}
}

} // namespace
