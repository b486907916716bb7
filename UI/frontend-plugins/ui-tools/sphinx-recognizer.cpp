/* The dictation recogniser behind the in-process recogniser's class id:
 * pocketsphinx with the model folder of the token. Its reading thread pulls
 * 16 kHz mono 16-bit audio from the input and queues a recognition for every
 * utterance that yields words. */

#include "speech-com.hpp"

#include <util/base.h>
#include <util/threading.h>
#include <util/utf8.h>

#include <pocketsphinx.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The local reference is dropped at the end: on success the one handed out keeps the object alive,
// on failure the object is destroyed there.
HRESULT CreateSphinxRecognizer(const GUID &iid, void **out);

namespace
{

class SphinxResult : public ComObject<ISpRecoResult>
{
      public:
	explicit SphinxResult(std::wstring text) : text_(std::move(text)) {}

	HRESULT QueryInterface(const GUID &iid, void **out) override
	{
		return AnswerQuery(this, iid, nullptr, out);
	}

	// The first three arguments are ignored: the whole text is handed out each time, in memory the
	// caller frees with CoTaskMemFree.
	HRESULT GetText(uint32_t, uint32_t, bool, wchar_t **text, uint8_t *attributes) override
	{
		if (!text)
			return E_POINTER;
		if (attributes)
			*attributes = 0;
		*text =
		    static_cast<wchar_t *>(CoTaskMemAlloc((text_.size() + 1) * sizeof(wchar_t)));
		if (!*text)
			return E_FAIL;
		wmemcpy(*text, text_.c_str(), text_.size() + 1);
		return S_OK;
	}

      private:
	const std::wstring text_;
};

/* What the recogniser, its context and its grammar share. */
struct RecoShared {
	/* Guards events, interest and notify. */
	std::mutex mutex;
	// Oldest first; an entry with an object owns one reference to it until GetEvents hands it
	// over.
	std::deque<SPEVENT> events;
	uint64_t interest = 0;
	HANDLE notify = -1;
	std::atomic<bool> dictation{false};

	~RecoShared()
	{
		for (SPEVENT &e : events)
			if (e.lParam)
				e.lParam->Release();
		CloseHandle(notify);
	}

	/* Reading thread: takes the reference of object (also when dropped). */
	void Queue(int id, IUnknown *object)
	{
		std::lock_guard lock(mutex);
		// interest is a bit mask by event id: id 3 is wanted when bit 3, value 8, is set. Without
		// that bit or a handle to signal, the event is dropped, so both must be set up before
		// activation or early events are lost.
		if (!(interest & (1ull << id)) || notify < 0) {
			if (object)
				object->Release();
			return;
		}
		events.push_back({id, object});
		SetEvent(notify);
	}
};

const GUID IID_ISpRecoGrammar = {
    0x2177DB29, 0x7F45, 0x47D0, {0x85, 0x54, 0x06, 0x7E, 0x91, 0xC8, 0x05, 0x02}};
const GUID IID_ISpRecoContext = {
    0xF740A62F, 0x7C15, 0x489E, {0x82, 0x34, 0x94, 0x0A, 0x33, 0xD9, 0x27, 0x2D}};

class SphinxGrammar : public ComObject<ISpRecoGrammar>
{
      public:
	explicit SphinxGrammar(std::shared_ptr<RecoShared> shared) : shared_(std::move(shared)) {}
	HRESULT QueryInterface(const GUID &iid, void **out) override
	{
		return AnswerQuery(this, iid, &IID_ISpRecoGrammar, out);
	}
	HRESULT LoadDictation(const wchar_t *, SPLOADOPTIONS) override { return S_OK; }
	HRESULT SetDictationState(SPRULESTATE state) override
	{
		// Any state but active switches dictation off. The reading thread goes on decoding;
		// EndUtterance then discards the words.
		shared_->dictation = state == SPRS_ACTIVE;
		return S_OK;
	}

      private:
	std::shared_ptr<RecoShared> shared_;
};

class SphinxContext : public ComObject<ISpRecoContext>
{
      public:
	explicit SphinxContext(std::shared_ptr<RecoShared> shared) : shared_(std::move(shared)) {}
	HRESULT QueryInterface(const GUID &iid, void **out) override
	{
		return AnswerQuery(this, iid, &IID_ISpRecoContext, out);
	}
	HRESULT SetInterest(uint64_t interest, uint64_t) override
	{
		std::lock_guard lock(shared_->mutex);
		// The check bits only mark a valid mask and name no event, so they are removed before
		// Queue tests it.
		shared_->interest = interest & ~SPFEI_FLAGCHECK;
		return S_OK;
	}
	HRESULT SetNotifyWin32Event() override
	{
		std::lock_guard lock(shared_->mutex);
		if (shared_->notify < 0)
			shared_->notify = CreateEventW();
		return shared_->notify < 0 ? E_FAIL : S_OK;
	}
	HANDLE GetNotifyEventHandle() override
	{
		std::lock_guard lock(shared_->mutex);
		return shared_->notify;
	}
	HRESULT GetEvents(uint32_t count, SPEVENT *events, uint32_t *fetched) override
	{
		if (!events)
			return E_POINTER;
		std::lock_guard lock(shared_->mutex);
		uint32_t n = 0;
		while (n < count && !shared_->events.empty()) {
			// The reference moves to the caller, who must release lParam; the queue forgets it
			// without a Release.
			events[n++] = shared_->events.front();
			shared_->events.pop_front();
		}
		if (fetched)
			*fetched = n;
		// S_FALSE tells that the queue ran dry: with count 4 and one event waiting, fetched is 1.
		return n == count ? S_OK : S_FALSE;
	}
	HRESULT CreateGrammar(uint64_t, ISpRecoGrammar **grammar) override
	{
		if (!grammar)
			return E_POINTER;
		*grammar = new SphinxGrammar(shared_);
		return S_OK;
	}

      private:
	std::shared_ptr<RecoShared> shared_;
};

class SphinxRecognizer : public ComObject<ISpRecognizer>
{
      public:
	HRESULT QueryInterface(const GUID &iid, void **out) override
	{
		return AnswerQuery(this, iid, &IID_ISpRecognizer, out);
	}

	/* UI thread, before activation: loads the model of the token. */
	HRESULT SetRecognizer(ISpObjectToken *token) override
	{
		if (!token)
			return E_POINTER;
		// The thread stays joinable even after its loop has ended, so once it was started the
		// model and the input are fixed for the object's life.
		if (reader_.joinable())
			return E_FAIL;
		wchar_t *id = nullptr;
		HRESULT hr = token->GetId(&id);
		if (FAILED(hr))
			return hr;
		char *folder = nullptr;
		os_wcs_to_utf8_ptr(id, 0, &folder);
		CoTaskMemFree(id);
		if (!folder)
			return E_FAIL;
		const std::string dir = folder;
		bfree(folder);
		// For /m/en-us the name is en-us, giving /m/en-us/en-us, /m/en-us/en-us.lm.bin and
		// /m/en-us/cmudict-en-us.dict. Without a slash, npos + 1 wraps to 0 and the name is the
		// whole text.
		const std::string name = dir.substr(dir.find_last_of('/') + 1);
		const std::string hmm = dir + "/" + name;
		const std::string lm = dir + "/" + name + ".lm.bin";
		const std::string dict = dir + "/cmudict-" + name + ".dict";

		FreeDecoder();
		config_ =
		    cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
				"-dict", dict.c_str(), "-logfn", "/dev/null", nullptr);
		if (!config_)
			return E_FAIL;
		ps_ = ps_init(config_);
		if (!ps_) {
			FreeDecoder();
			return E_FAIL;
		}
		return S_OK;
	}

	HRESULT SetInput(IUnknown *input, bool) override
	{
		if (!input)
			return E_POINTER;
		if (reader_.joinable())
			return E_FAIL;
		ISpAudio *audio = nullptr;
		// The query's reference is kept in input_. The old input is released only after the query
		// succeeded, so a failed call leaves the former one in place.
		HRESULT hr = input->QueryInterface(IID_ISpAudio, (void **)&audio);
		if (FAILED(hr))
			return hr;
		if (input_)
			input_->Release();
		input_ = audio;
		return S_OK;
	}

	HRESULT CreateRecoContext(ISpRecoContext **context) override
	{
		if (!context)
			return E_POINTER;
		*context = new SphinxContext(shared_);
		return S_OK;
	}

	/* Activation starts the reading thread once; it ends when a read
	 * gives nothing (the input ended). */
	HRESULT SetRecoState(SPRECOSTATE state) override
	{
		if (state != SPRST_ACTIVE || reader_.joinable())
			return S_OK;
		if (!ps_ || !input_)
			return E_FAIL;
		try {
			reader_ = std::thread(&SphinxRecognizer::ReadLoop, this);
		} catch (const std::system_error &) {
			return E_FAIL;
		}
		return S_OK;
	}

      private:
	~SphinxRecognizer() override
	{
		// The thread uses input_ and ps_, so it must be gone before they are freed. The join waits
		// until a read fails or gives nothing.
		if (reader_.joinable())
			reader_.join();
		if (input_)
			input_->Release();
		FreeDecoder();
	}

	void FreeDecoder()
	{
		if (ps_)
			ps_free(ps_);
		if (config_)
			cmd_ln_free_r(config_);
		ps_ = nullptr;
		config_ = nullptr;
	}

	/* Reading thread: the utterance's words, when there are any. */
	void EndUtterance()
	{
		// The utterance is closed first, which completes the hypothesis and lets ReadLoop start
		// the next one even when no words are queued. hyp belongs to the decoder and is copied,
		// not freed.
		ps_end_utt(ps_);
		int32 score = 0;
		const char *hyp = ps_get_hyp(ps_, &score);
		if (!hyp || !*hyp || !shared_->dictation)
			return;
		wchar_t *wide = nullptr;
		os_utf8_to_wcs_ptr(hyp, 0, &wide);
		if (!wide)
			return;
		std::wstring text(wide);
		bfree(wide);
		shared_->Queue(SPEI_RECOGNITION, new SphinxResult(std::move(text)));
	}

	void ReadLoop()
	{
		os_set_thread_name("sphinx recogniser reader");
		const WAVEFORMATEX format = {1, 1, 16000, 32000, 2, 16, 18};
		if (FAILED(input_->SetFormat(SPDFID_WaveFormatEx, &format))) {
			blog(LOG_WARNING, "[Captions] The recogniser's input refused 16 kHz mono");
			// The end event is sent on this path too, so a waiting listener learns that no more
			// results come.
			shared_->Queue(SPEI_END_SR_STREAM, nullptr);
			return;
		}
		/* 100 ms a read. */
		std::vector<int16_t> samples(1600);
		bool speech = false;
		ps_start_utt(ps_);
		for (;;) {
			uint32_t bytes = 0;
			HRESULT hr =
			    input_->Read(samples.data(), (uint32_t)(samples.size() * 2), &bytes);
			if (FAILED(hr) || bytes == 0)
				break;
			ps_process_raw(ps_, samples.data(), bytes / 2, FALSE, FALSE);
			// Speech followed by a read without speech closes the utterance; silence before the
			// first word keeps the current one open.
			if (ps_get_in_speech(ps_)) {
				speech = true;
			} else if (speech) {
				EndUtterance();
				ps_start_utt(ps_);
				speech = false;
			}
		}
		// The input may end in mid-speech; those words are still queued, and the open utterance is
		// ended exactly once either way.
		if (speech)
			EndUtterance();
		else
			ps_end_utt(ps_);
		shared_->Queue(SPEI_END_SR_STREAM, nullptr);
	}

	// Held by contexts and grammars too, so events can still be fetched after the recogniser is
	// gone.
	std::shared_ptr<RecoShared> shared_ = std::make_shared<RecoShared>();
	/* Set on the UI thread before the reading thread starts; used by it
	 * alone afterwards. */
	cmd_ln_t *config_ = nullptr;
	ps_decoder_t *ps_ = nullptr;
	ISpAudio *input_ = nullptr;
	std::thread reader_;
};

} // namespace

HRESULT CreateSphinxRecognizer(const GUID &iid, void **out)
{
	auto *recognizer = new SphinxRecognizer();
	HRESULT hr = recognizer->QueryInterface(iid, out);
	recognizer->Release();
	return hr;
}
