/*
 * Plays a fixed list of phrases through the speech interfaces. A factory copies the script into a
 * Shared block, which the recogniser, its contexts and its grammars hold by shared_ptr, so it
 * lasts as long as the longest-lived of them. Scripted calls ask that block whether they are the
 * one to fail. A caller sets up the context's event with SetNotifyWin32Event first, then activates
 * the recogniser, then takes events from the context one at a time until S_FALSE.
 */
#pragma once

/* A recogniser that says what the test scripts, for phrases no speech would
 * produce, and fails the call the test names. Like the pocketsphinx one, its
 * activation starts a thread of its own that queues the events (each
 * phrase, then the end of the stream) and signals the context's eventfd. */

#include "speech-com.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecognizerScript {
	std::vector<std::wstring> phrases;
	/* The call to fail ("SetRecognizer", "CreateGrammar", ...), and how. */
	std::string fail_call;
	HRESULT fail_code = E_FAIL;
};

namespace scripted {

struct Shared {
	RecognizerScript script;
	std::mutex mutex; /* guards events and notify */
	std::deque<SPEVENT> events;
	HANDLE notify = -1;

	// The name has to match exactly, state included for SetRecoState: "SetRecoState(SPRST_ACTIVE)"
	// fails activation but not deactivation.
	HRESULT Result(const char *call) const { return script.fail_call == call ? script.fail_code : S_OK; }
	void Queue(int id, IUnknown *object)
	{
		std::lock_guard lock(mutex);
		events.push_back({id, object});
		SetEvent(notify);
	}
	~Shared()
	{
		// Events nobody fetched still own their result object; the end-of-stream event carries
		// none.
		for (SPEVENT &e : events)
			if (e.lParam)
				e.lParam->Release();
		CloseHandle(notify);
	}
};

template <typename I> struct Object : ComObject<I> {
	HRESULT QueryInterface(const GUID &iid, void **out) override
	{
		return AnswerQuery(this, iid, nullptr, out);
	}
};

struct Result : Object<ISpRecoResult> {
	std::wstring text;
	// The copy includes the terminator, so "hi" takes three wchar_t; the caller frees it with
	// CoTaskMemFree.
	HRESULT GetText(uint32_t, uint32_t, bool, wchar_t **out, uint8_t *) override
	{
		*out = static_cast<wchar_t *>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
		wmemcpy(*out, text.c_str(), text.size() + 1);
		return S_OK;
	}
};

struct Grammar : Object<ISpRecoGrammar> {
	std::shared_ptr<Shared> shared;
	HRESULT LoadDictation(const wchar_t *, SPLOADOPTIONS) override { return shared->Result("LoadDictation"); }
	HRESULT SetDictationState(SPRULESTATE) override { return shared->Result("SetDictationState"); }
};

struct Context : Object<ISpRecoContext> {
	std::shared_ptr<Shared> shared;
	HRESULT SetInterest(uint64_t, uint64_t) override { return shared->Result("SetInterest"); }
	HRESULT SetNotifyWin32Event() override
	{
		shared->notify = CreateEventW();
		return shared->Result("SetNotifyWin32Event");
	}
	HANDLE GetNotifyEventHandle() override
	{
		// This call returns a handle and not an HRESULT, so its failure is -1 and fail_code plays
		// no part.
		return shared->script.fail_call == "GetNotifyEventHandle" ? -1 : shared->notify;
	}
	HRESULT GetEvents(uint32_t, SPEVENT *events, uint32_t *fetched) override
	{
		std::lock_guard lock(shared->mutex);
		*fetched = 0;
		if (shared->events.empty())
			return S_FALSE;
		// Hands out one event however many are asked for. The queue's reference to the result goes
		// with it, so the caller releases it and ~Shared no longer sees it.
		events[0] = shared->events.front();
		shared->events.pop_front();
		*fetched = 1;
		return S_OK;
	}
	HRESULT CreateGrammar(uint64_t, ISpRecoGrammar **grammar) override
	{
		*grammar = nullptr;
		HRESULT hr = shared->Result("CreateGrammar");
		if (FAILED(hr))
			return hr;
		auto *g = new Grammar();
		g->shared = shared;
		*grammar = g;
		return S_OK;
	}
};

struct Recognizer : Object<ISpRecognizer> {
	std::shared_ptr<Shared> shared = std::make_shared<Shared>();
	std::thread speaker;

	~Recognizer() override
	{
		// Destroying a std::thread that is still joinable ends the process, so the speaker is
		// joined first.
		if (speaker.joinable())
			speaker.join();
	}
	HRESULT SetRecognizer(ISpObjectToken *) override { return shared->Result("SetRecognizer"); }
	HRESULT SetInput(IUnknown *, bool) override { return shared->Result("SetInput"); }
	HRESULT CreateRecoContext(ISpRecoContext **context) override
	{
		*context = nullptr;
		HRESULT hr = shared->Result("CreateRecoContext");
		if (FAILED(hr))
			return hr;
		auto *c = new Context();
		c->shared = shared;
		*context = c;
		return S_OK;
	}
	HRESULT SetRecoState(SPRECOSTATE state) override
	{
		if (state == SPRST_INACTIVE)
			return shared->Result("SetRecoState(SPRST_INACTIVE)");
		HRESULT hr = shared->Result("SetRecoState(SPRST_ACTIVE)");
		// The thread stays joinable after it has finished, so the phrases are spoken once per
		// recogniser and a second activation just succeeds.
		if (FAILED(hr) || speaker.joinable())
			return hr;
		// The thread holds its own shared_ptr and never touches the recogniser itself.
		speaker = std::thread([s = shared] {
			for (const std::wstring &p : s->script.phrases) {
				auto *r = new Result();
				r->text = p;
				s->Queue(SPEI_RECOGNITION, r);
			}
			s->Queue(SPEI_END_SR_STREAM, nullptr);
		});
		return S_OK;
	}
};

} // namespace scripted

/* Makes scripted recognisers for the in-process recogniser's class id. */
inline SpeechClassFactory ScriptedFactory(RecognizerScript script)
{
	return [script](const GUID &iid, void **out) {
		if (script.fail_call == "CoCreateInstance")
			return script.fail_code;
		auto *r = new scripted::Recognizer();
		r->shared->script = script;
		// The object exists before the interface is checked, so a refused id has to release it
		// again.
		HRESULT hr = iid == IID_ISpRecognizer ? S_OK : E_NOINTERFACE;
		*out = SUCCEEDED(hr) ? static_cast<ISpRecognizer *>(r) : nullptr;
		if (FAILED(hr))
			r->Release();
		return hr;
	};
}

/* Puts the scripted recogniser behind the in-process recogniser's class id
 * while it lives. */
class ScriptedRecognizerClass {
      public:
	explicit ScriptedRecognizerClass(RecognizerScript script)
	{
		// Keeps the factory that was registered before, so the destructor can put it back.
		previous_ = SpeechSetClassFactory(CLSID_SpInprocRecognizer, ScriptedFactory(std::move(script)));
	}
	~ScriptedRecognizerClass() { SpeechSetClassFactory(CLSID_SpInprocRecognizer, previous_); }

      private:
	SpeechClassFactory previous_;
};
