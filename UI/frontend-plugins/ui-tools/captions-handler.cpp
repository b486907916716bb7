/*
 * Turns the core's audio into 16-bit mono and has a dictation recogniser make text of it. On the
 * audio thread submit_audio resamples a block and consume_pcm appends it to the CaptionStream,
 * from which the recogniser reads. A worker thread switches recognition on, waits for the
 * recogniser's events and passes each phrase to the callback. The constructor builds the speech
 * objects step by step and starts the worker last; the destructor stops and joins it before
 * release gives the objects back.
 */
#include "captions-handler.hpp"
#include "caption-stream.hpp"

#include <util/threading.h>
#include <util/utf8.h>
#include <vek-module.h>

#include <cinttypes>

namespace
{

constexpr const char *ctor_fn = "mssapi_captions::mssapi_captions";

/* Logs a failed construction step and raises the text to show. */
[[noreturn]] void Fail(const char *what, HRESULT hr, bool with_code)
{
	// The cast through uint32_t keeps a negative code at eight digits where long has 64 bits:
	// E_NOINTERFACE prints as 80004002.
	if (with_code)
		blog(LOG_WARNING, "%s: %s (%lX)", ctor_fn, what, (unsigned long)(uint32_t)hr);
	else
		blog(LOG_WARNING, "%s: %s", ctor_fn, what);
	throw captions_error(vek_module_text("Captions.Error.GenericFail"));
}

} // namespace

captions_handler::captions_handler(captions_cb callback, enum audio_format format,
				   uint32_t sample_rate)
    : callback_(std::move(callback))
{
	if (!reset_resampler(format, sample_rate))
		throw captions_error(vek_module_text("Captions.Error.GenericFail"));
}

captions_handler::~captions_handler()
{
	audio_resampler_destroy(resampler_);
}

bool captions_handler::reset_resampler(enum audio_format format, uint32_t sample_rate)
{
	const char *fn = "captions_handler::reset_resampler";
	struct vek_audio_info ai;
	// When this fails the previous resampler stays in use; when creation below fails, resampler_
	// is null and submit_audio drops its blocks.
	if (!vek_get_audio_info(&ai)) {
		blog(LOG_WARNING, "%s: %s", fn, "Failed to get VEK audio info");
		return false;
	}
	struct resample_info src = {ai.samples_per_sec, AUDIO_FORMAT_FLOAT_PLANAR, ai.speakers};
	struct resample_info dst = {sample_rate, format, SPEAKERS_MONO};

	std::lock_guard lock(resampler_mutex_);
	audio_resampler_destroy(resampler_);
	resampler_ = audio_resampler_create(&dst, &src);
	if (!resampler_) {
		blog(LOG_WARNING, "%s: %s", fn, "Failed to create audio resampler");
		return false;
	}
	return true;
}

void captions_handler::submit_audio(const struct audio_data *audio)
{
	{
		std::lock_guard lock(resampler_mutex_);
		if (!resampler_)
			return;
		uint8_t *out[MAX_AV_PLANES] = {};
		uint32_t frames = 0;
		uint64_t ts_offset = 0;
		if (!audio_resampler_resample(resampler_, out, &frames, &ts_offset, audio->data,
					      audio->frames))
			return;
		const auto *samples = reinterpret_cast<const int16_t *>(out[0]);
		// Copied while the mutex still keeps the resampler from being replaced, since out points
		// to memory this function did not allocate. Reading it as int16_t requires that the
		// resampler was set up for 16-bit output.
		pcm_.assign(samples, samples + frames);
	}
	/* Handed on outside the mutex: the stream's SetFormat holds the
	 * stream's lock while it re-targets the resampler. */
	consume_pcm(pcm_.data(), (uint32_t)pcm_.size());
}

mssapi_captions::mssapi_captions(captions_cb callback, const std::string &lang)
    : captions_handler(std::move(callback), AUDIO_FORMAT_16BIT, 16000)
{
	// A constructor that throws gets no destructor call, so the catch below must release whatever
	// was made so far.
	try {
		std::wstring wlang(lang.begin(), lang.end());
		const uint16_t langid = LocaleNameToLCID(wlang);
		wchar_t attrs[32];
		// The recogniser's language attribute is lower-case hex without a prefix: en-US, 0x0409,
		// becomes "language=409".
		swprintf(attrs, 32, L"language=%x", (unsigned)langid);

		stop_ = CreateEventW();
		if (stop_ < 0)
			Fail("Failed to create event", 0, false);

		HRESULT hr = SpFindBestToken(SPCAT_RECOGNIZERS, attrs, L"VendorPreferred", &token_);
		if (FAILED(hr))
			Fail("SpFindBestToken failed", hr, true);
		hr = CoCreateInstance(CLSID_SpInprocRecognizer, IID_ISpRecognizer,
				      (void **)&recognizer_);
		if (FAILED(hr))
			Fail("CoCreateInstance for recognizer failed", hr, true);
		hr = recognizer_->SetRecognizer(token_);
		if (FAILED(hr))
			Fail("SetRecognizer failed", hr, true);
		// Kept inactive while the rest is built; main_thread activates it once it is ready to take
		// events.
		hr = recognizer_->SetRecoState(SPRST_INACTIVE);
		if (FAILED(hr))
			Fail("SetRecoState(SPRST_INACTIVE) failed", hr, true);
		hr = recognizer_->CreateRecoContext(&context_);
		if (FAILED(hr))
			Fail("CreateRecoContext failed", hr, true);
		// The same two events are asked for as signals and as queue entries, because main_thread
		// wakes on the signal and then fetches them from the queue.
		const uint64_t interest = SPFEI(SPEI_RECOGNITION) | SPFEI(SPEI_END_SR_STREAM);
		hr = context_->SetInterest(interest, interest);
		if (FAILED(hr))
			Fail("SetInterest failed", hr, true);
		hr = context_->SetNotifyWin32Event();
		if (FAILED(hr))
			Fail("SetNotifyWin32Event", hr, true);
		notify_ = context_->GetNotifyEventHandle();
		if (notify_ < 0)
			Fail("GetNotifyEventHandle failed", E_NOINTERFACE, true);

		audio_ = new CaptionStream(16000, this);
		hr = recognizer_->SetInput(static_cast<ISpAudio *>(audio_), false);
		if (FAILED(hr))
			Fail("SetInput failed", hr, true);
		hr = context_->CreateGrammar(1, &grammar_);
		if (FAILED(hr))
			Fail("CreateGrammar failed", hr, true);
		hr = grammar_->LoadDictation(nullptr, SPLO_STATIC);
		if (FAILED(hr))
			Fail("LoadDictation failed", hr, true);

		// Last, because the worker uses the members set above. Nothing after it can throw, so
		// release in the catch does not meet a running worker.
		try {
			th_ = std::thread(&mssapi_captions::main_thread, this);
		} catch (const std::system_error &) {
			Fail("Failed to create thread", 0, false);
		}
	} catch (...) {
		release();
		throw;
	}
}

mssapi_captions::~mssapi_captions()
{
	// The join must come before release, as the worker uses the pointers released there. The
	// caller has to detach the audio source first, because consume_pcm uses audio_.
	if (th_.joinable()) {
		SetEvent(stop_);
		th_.join();
	}
	release();
}

/* The one cleanup site of construction and destruction. */
void mssapi_captions::release()
{
	CloseHandle(stop_);
	stop_ = -1;
	// Construction can stop at any step, so the pointers of later steps may still be null.
	if (context_)
		context_->Release();
	if (recognizer_)
		recognizer_->Release();
	if (grammar_)
		grammar_->Release();
	if (token_)
		token_->Release();
	if (audio_)
		audio_->Release();
	context_ = nullptr;
	recognizer_ = nullptr;
	grammar_ = nullptr;
	token_ = nullptr;
	audio_ = nullptr;
}

void mssapi_captions::consume_pcm(const int16_t *data, uint32_t frames)
{
	// Until recognition is active, appended blocks would only pile up in the stream's growing
	// buffer.
	if (started_)
		audio_->AppendAudio(data, frames);
}

void mssapi_captions::main_thread()
{
	const char *fn = "mssapi_captions::main_thread";
	os_set_thread_name(fn);

	HRESULT hr = grammar_->SetDictationState(SPRS_ACTIVE);
	if (FAILED(hr)) {
		blog(LOG_WARNING, "%s failed: %s (%lX)", fn, "SetDictationState failed",
		     (unsigned long)(uint32_t)hr);
		return;
	}
	hr = recognizer_->SetRecoState(SPRST_ACTIVE);
	if (FAILED(hr)) {
		blog(LOG_WARNING, "%s failed: %s (%lX)", fn, "SetRecoState(SPRST_ACTIVE) failed",
		     (unsigned long)(uint32_t)hr);
		return;
	}
	started_ = true;

	bool ended = false;
	// Only the recogniser's event continues the loop; the stop event or a failed wait ends it.
	while (!ended && WaitForTwoObjects(notify_, stop_) == WAIT_OBJECT_0) {
		SPEVENT event;
		uint32_t fetched = 0;
		// One signal can stand for several queued events, so the queue is emptied before waiting
		// again.
		while (!ended && context_->GetEvents(1, &event, &fetched) == S_OK) {
			if (event.eEventId == SPEI_RECOGNITION && event.lParam) {
				/* The event's object is a result by its id. */
				auto *result = static_cast<ISpRecoResult *>(event.lParam);
				wchar_t *text = nullptr;
				if (result->GetText(0, UINT32_MAX, true, &text, nullptr) == S_OK &&
				    text) {
					const size_t len = wcslen(text);
					// The first call measures, the second converts. "hé" has 2 characters but
					// needs 3 bytes; the second call is given 4, counting the terminator's place
					// that std::string keeps behind its data.
					const size_t need = os_wcs_to_utf8(text, len, nullptr, 0);
					std::string utf8(need, '\0');
					if (need)
						os_wcs_to_utf8(text, len, utf8.data(), need + 1);
					if (!utf8.empty()) {
						callback_(utf8);
						blog(LOG_DEBUG, "\"%s\"", utf8.c_str());
					}
					CoTaskMemFree(text);
				}
			} else if (event.eEventId == SPEI_END_SR_STREAM) {
				audio_->EndInput();
				ended = true;
			}
			// Each fetched event brings a reference in lParam, given back here whether or not the
			// event was handled.
			if (event.lParam)
				event.lParam->Release();
		}
	}
	// Frees a reader still blocked in Read once the loop ends on a stop. After the end of the
	// stream it is a second call and drops what was appended since.
	audio_->EndInput();
}
