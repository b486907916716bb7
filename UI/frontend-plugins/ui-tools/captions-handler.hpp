#pragma once

/* Recognisers of the captions tool: the base converts the core's audio
 * into what the recogniser wants; mssapi_captions drives the speech layer's
 * dictation recogniser. */

#include "speech-com.hpp"

#include <vek.h>
#include <media-io/audio-resampler.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CaptionStream;

/* Called on the recogniser's thread with each phrase (UTF-8, never empty). */
using captions_cb = std::function<void(const std::string &)>;

/* Raised by construction; what() is the text to show. */
struct captions_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

class captions_handler
{
      public:
	/* UI thread. Raises captions_error when the resampler cannot be made. */
	captions_handler(captions_cb callback, enum audio_format format, uint32_t sample_rate);
	virtual ~captions_handler();

	/* Any thread; takes resampler_mutex_. False (logged) on failure. */
	bool reset_resampler(enum audio_format format, uint32_t sample_rate);
	/* The core's audio thread: converts the block and hands it on. */
	void submit_audio(const struct audio_data *audio);

      protected:
	/* The core's audio thread, no lock of ours held: 16-bit mono. */
	virtual void consume_pcm(const int16_t *data, uint32_t frames) = 0;

	captions_cb callback_;

      private:
	/* Guards resampler_: the audio thread converts while the recogniser's
	 * thread may re-target it. */
	std::mutex resampler_mutex_;
	audio_resampler_t *resampler_ = nullptr;
	/* Audio thread only: the converted block, out of the mutex. */
	std::vector<int16_t> pcm_;
};

class mssapi_captions : public captions_handler
{
      public:
	/* UI thread. Raises captions_error (module text
	 * "Captions.Error.GenericFail") when any step fails. */
	mssapi_captions(captions_cb callback, const std::string &lang);
	/* UI thread: ends the worker and releases the recogniser. */
	~mssapi_captions() override;

	/* Any thread: the worker switched recognition on; audio before that
	 * is dropped. */
	bool started() const { return started_; }

      protected:
	void consume_pcm(const int16_t *data, uint32_t frames) override;

      private:
	void main_thread();
	void release();

	CaptionStream *audio_ = nullptr;
	ISpObjectToken *token_ = nullptr;
	ISpRecoGrammar *grammar_ = nullptr;
	ISpRecognizer *recognizer_ = nullptr;
	ISpRecoContext *context_ = nullptr;
	HANDLE notify_ = -1;
	HANDLE stop_ = -1;
	std::thread th_;
	std::atomic<bool> started_{false};
};
