/* The audio object between the core's audio thread and the recogniser's
 * reading thread. */

#include "caption-stream.hpp"
#include "speech_fixture.hpp"

#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

namespace {

/* A handler that hands its converted audio to a stream. */
class StreamFeed : public captions_handler {
      public:
	StreamFeed() : captions_handler([](const std::string &) {}, AUDIO_FORMAT_16BIT, 16000)
	{
		// The stream is given its handler so that SetFormat can re-target the handler's resampler;
		// the last test relies on this.
		stream = new CaptionStream(16000, this);
	}
	// Gives up the reference that came with new; tests using feed.stream borrow it and must not
	// release it themselves.
	~StreamFeed() override { stream->Release(); }

	CaptionStream *stream;

      protected:
	// The audio is mono, so a frame is one sample of two bytes.
	void consume_pcm(const int16_t *data, uint32_t frames) override { stream->AppendAudio(data, frames); }
};

/* An IStream that keeps what is written to it. */
class SinkStream : public ComObject<IStream> {
      public:
	std::vector<uint8_t> bytes;

	HRESULT QueryInterface(const GUID &, void **) override { return E_NOINTERFACE; }
	HRESULT Read(void *, uint32_t, uint32_t *) override { return E_NOTIMPL; }
	// The one call that CopyTo needs to work; it takes everything and reports the full size.
	HRESULT Write(const void *buffer, uint32_t size, uint32_t *written) override
	{
		const auto *b = static_cast<const uint8_t *>(buffer);
		bytes.insert(bytes.end(), b, b + size);
		*written = size;
		return S_OK;
	}
	HRESULT Seek(int64_t, int, uint64_t *) override { return E_NOTIMPL; }
	HRESULT SetSize(uint64_t) override { return E_NOTIMPL; }
	HRESULT CopyTo(IStream *, uint64_t, uint64_t *, uint64_t *) override { return E_NOTIMPL; }
	HRESULT Commit(uint32_t) override { return S_OK; }
	HRESULT Revert() override { return S_OK; }
	HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
	HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
	HRESULT Stat(STATSTG *, uint32_t) override { return E_NOTIMPL; }
	HRESULT Clone(IStream **) override { return E_NOTIMPL; }
};

// Each sample differs from its neighbours, so lost, repeated or swapped audio shows up in a
// comparison. Ramp(600, 1000) carries on where Ramp(1000, 0) stops, and the two joined equal
// Ramp(1600, 0).
std::vector<int16_t> Ramp(size_t n, int16_t from)
{
	std::vector<int16_t> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (int16_t)(from + i);
	return v;
}

/* Bounds a wait on another thread: a hang fails instead of stalling. */
template <typename T> bool Finishes(std::future<T> &f)
{
	return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

using CaptionStreamTest = SpeechCore;

TEST_F(CaptionStreamTest, ReadWaitsForEnoughAudioThenForTheEnd)
{
	StreamFeed feed;
	CaptionStream *s = feed.stream;
	/* Enough arrives in two blocks: one read gets all of it in order. */
	std::vector<int16_t> got(1600);
	uint32_t n = 0;
	// Read counts bytes: 3200 is 1600 samples. The first block brings only 2000, so the read has
	// to go on waiting for the second. Whether the reader or the appends start first makes no
	// difference to the result.
	auto full = std::async(std::launch::async, [&] { return s->Read(got.data(), 3200, &n); });
	std::vector<int16_t> a = Ramp(1000, 0), b = Ramp(600, 1000);
	s->AppendAudio(a.data(), 1000);
	s->AppendAudio(b.data(), 600);
	ASSERT_TRUE(Finishes(full));
	EXPECT_EQ(full.get(), S_OK);
	EXPECT_EQ(n, 3200u);
	EXPECT_EQ(got, Ramp(1600, 0));

	/* Less than asked and the input ends: what there is, S_FALSE. */
	auto part = std::async(std::launch::async, [&] { return s->Read(got.data(), 3200, &n); });
	s->EndInput();
	ASSERT_TRUE(Finishes(part));
	EXPECT_EQ(part.get(), S_FALSE);
	// The first read took all 3200 bytes, so nothing was left when the input ended.
	EXPECT_EQ(n, 0u);
	/* After the end a read no longer waits. */
	s->AppendAudio(a.data(), 10);
	// Audio appended after the end is still delivered: 10 samples make 20 bytes, and S_FALSE tells
	// that fewer than 3200 came.
	EXPECT_EQ(s->Read(got.data(), 3200, &n), S_FALSE);
	EXPECT_EQ(n, 20u);
}

/* A wake-up between the reader's check and its wait must not be lost. */
TEST_F(CaptionStreamTest, EndInputAlwaysWakesTheReader)
{
	StreamFeed feed;
	std::vector<int16_t> block = Ramp(160, 0);
	// The number of blocks runs from 0 to 6, which shifts the moment of EndInput against the
	// reader's wait. Many rounds are needed because the race shows only now and then.
	for (int round = 0; round < 300; round++) {
		// An ended stream stays ended, so each round needs a new one; the handler can be shared.
		auto *s = new CaptionStream(16000, &feed);
		auto reader = std::async(std::launch::async, [s] {
			std::vector<uint8_t> buf(3200);
			uint32_t n = 0, total = 0;
			// Six blocks are at most 1920 bytes, so no read fills its 3200 and only EndInput can
			// release the reader. A short read gives S_FALSE with bytes in n, hence the second
			// condition; the loop stops at S_FALSE with n at 0.
			while (s->Read(buf.data(), 3200, &n) == S_OK || n)
				total += n;
			return total;
		});
		for (int i = 0; i < round % 7; i++)
			s->AppendAudio(block.data(), 160);
		s->EndInput();
		ASSERT_TRUE(Finishes(reader)) << "round " << round;
		EXPECT_LE(reader.get(), (uint32_t)(round % 7) * 320);
		// The reader has returned by now, so nothing uses the stream any more.
		s->Release();
	}
}

TEST_F(CaptionStreamTest, CopyToLeavesTheBytesForTheNextRead)
{
	StreamFeed feed;
	CaptionStream *s = feed.stream;
	std::vector<int16_t> a = Ramp(100, 7);
	s->AppendAudio(a.data(), 100);
	auto *sink = new SinkStream();
	uint64_t read = 0, written = 0;
	// Asking for 1000 bytes with 200 there copies the 200 and returns S_OK, where Read would wait
	// for the rest.
	EXPECT_EQ(s->CopyTo(sink, 1000, &read, &written), S_OK);
	EXPECT_EQ(read, 200u);
	EXPECT_EQ(written, 200u);
	std::vector<int16_t> got(100);
	uint32_t n = 0;
	// The same 200 bytes come again, which shows that CopyTo did not consume them.
	EXPECT_EQ(s->Read(got.data(), 200, &n), S_OK);
	EXPECT_EQ(got, a);
	EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(got.data()),
				       reinterpret_cast<uint8_t *>(got.data()) + 200),
		  sink->bytes);
	EXPECT_EQ(s->CopyTo(nullptr, 10, &read, &written), STG_E_INVALIDPOINTER);
	sink->Release();
}

TEST_F(CaptionStreamTest, StatSeekStatusAndInterfaces)
{
	StreamFeed feed;
	CaptionStream *s = feed.stream;
	std::vector<int16_t> a = Ramp(300, 0);
	s->AppendAudio(a.data(), 300);
	std::vector<int16_t> got(100);
	uint32_t n = 0;
	// Of the 600 bytes appended this takes 200. The numbers below follow from that: 400 bytes
	// unread, read position 200, and 600 received in total.
	ASSERT_EQ(s->Read(got.data(), 200, &n), S_OK);

	STATSTG st;
	ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
	EXPECT_EQ(st.type, STGTY_STREAM);
	EXPECT_EQ(st.cbSize, 400u);
	ASSERT_NE(st.pwcsName, nullptr);
	EXPECT_STREQ(st.pwcsName, L"Caption stream");
	CoTaskMemFree(st.pwcsName);
	// Flag 1 is STATFLAG_NONAME, so no name is allocated and there is nothing to free.
	ASSERT_EQ(s->Stat(&st, 1), S_OK);
	EXPECT_EQ(st.pwcsName, nullptr);
	EXPECT_EQ(s->Stat(nullptr, 0), E_POINTER);

	uint64_t pos = 0;
	// A move of zero from the current position is the one seek that works, as a way to ask for the
	// position.
	EXPECT_EQ(s->Seek(0, STREAM_SEEK_CUR, &pos), S_OK);
	EXPECT_EQ(pos, 200u);
	EXPECT_EQ(s->Seek(4, STREAM_SEEK_CUR, &pos), E_NOTIMPL);
	EXPECT_EQ(s->Seek(0, 0, &pos), E_NOTIMPL);
	EXPECT_EQ(s->Seek(0, STREAM_SEEK_CUR, nullptr), E_POINTER);

	ASSERT_EQ(s->SetState(SPAS_RUN, 0), S_OK);
	SPAUDIOSTATUS status;
	ASSERT_EQ(s->GetStatus(&status), S_OK);
	EXPECT_EQ(status.cbFreeBuffSpace, 0);
	EXPECT_EQ(status.cbNonBlockingIO, 400u);
	EXPECT_EQ(status.State, SPAS_RUN);
	EXPECT_EQ(status.CurSeekPos, 200u);
	// The device position counts what was appended, the seek position what was read; their
	// difference is the 400 bytes above.
	EXPECT_EQ(status.CurDevicePos, 600u);
	EXPECT_EQ(s->GetStatus(nullptr), E_POINTER);

	EXPECT_EQ(s->Write(a.data(), 2, &n), STG_E_INVALIDFUNCTION);
	EXPECT_EQ(s->Read(nullptr, 2, &n), STG_E_INVALIDPOINTER);
	EXPECT_EQ(s->SetFormat(SPDFID_WaveFormatEx, nullptr), E_INVALIDARG);

	GUID fmt_id;
	WAVEFORMATEX *fmt = nullptr;
	ASSERT_EQ(s->GetFormat(&fmt_id, &fmt), S_OK);
	EXPECT_EQ(fmt_id, SPDFID_WaveFormatEx);
	ASSERT_NE(fmt, nullptr);
	EXPECT_EQ(fmt->nSamplesPerSec, 16000u);
	// 16000 samples a second of two bytes each.
	EXPECT_EQ(fmt->nAvgBytesPerSec, 32000u);
	EXPECT_EQ(fmt->cbSize, 18u);
	CoTaskMemFree(fmt);

	SPAUDIOBUFFERINFO info;
	ASSERT_EQ(s->GetBufferInfo(&info), S_OK);
	EXPECT_EQ(info.ulMsMinNotification, 50u);
	EXPECT_EQ(info.ulMsBufferSize, 500u);

	for (const GUID *iid : {&IID_IUnknown, &IID_IStream, &IID_ISpStreamFormat, &IID_ISpAudio}) {
		void *out = nullptr;
		ASSERT_EQ(s->QueryInterface(*iid, &out), S_OK);
		// Each interface has to lead to the same ISpAudio pointer. A successful query adds a
		// reference, which the Release below gives back.
		EXPECT_EQ(out, static_cast<ISpAudio *>(s));
		s->Release();
	}
	// Starts out non-null so that the check below proves the failed query cleared it.
	void *out = &n;
	EXPECT_EQ(s->QueryInterface(IID_ISpRecognizer, &out), E_NOINTERFACE);
	EXPECT_EQ(out, nullptr);
}

/* Re-targeting the resampler from the reading thread while the audio
 * thread converts with it. */
TEST_F(CaptionStreamTest, SetFormatRetargetsTheResamplerWhileAudioArrives)
{
	StreamFeed feed;
	CaptionStream *s = feed.stream;
	// PCM, one channel, 16 bits: 8000 samples a second at two bytes each give 16000 bytes a
	// second.
	WAVEFORMATEX low = {1, 1, 8000, 16000, 2, 16, 18};
	WAVEFORMATEX high = {1, 1, 16000, 32000, 2, 16, 18};
	std::atomic<bool> done{false};
	std::vector<float> block(1024);
	for (size_t i = 0; i < block.size(); i++)
		block[i] = 0.25f * std::sin((float)i * 0.05f);
	std::thread audio([&] {
		while (!done)
			Submit(feed, block.data(), 1024);
	});
	// Even rounds ask for 8 kHz and odd ones for 16 kHz, so the rate changes on every call.
	for (int i = 0; i < 60; i++)
		ASSERT_EQ(s->SetFormat(SPDFID_WaveFormatEx, i % 2 ? &high : &low), S_OK);
	done = true;
	// The audio thread uses feed and block, so it has to end before the rest of the test submits
	// audio itself.
	audio.join();
	s->EndInput();

	ASSERT_EQ(s->SetFormat(SPDFID_WaveFormatEx, &low), S_OK);
	// At 8 kHz, 800 bytes are 400 samples, or 50 ms.
	EXPECT_GE(s->Capacity(), 800u);
	/* A second at the core's rate comes out as about a second at 8 kHz. */
	for (int i = 0; i < 16000 / 1024; i++)
		Submit(feed, block.data(), 1024);
	SPAUDIOSTATUS status;
	ASSERT_EQ(s->GetStatus(&status), S_OK);
	// Fifteen blocks of 1024 are 15360 samples, which halve to about 7680, or 15360 bytes. The
	// lower bound leaves room for samples the resampler still holds. At 16 kHz the count would be
	// near 30720 and break the upper bound, as would much unread audio from the loop above.
	EXPECT_GT(status.cbNonBlockingIO, 2u * 7000);
	EXPECT_LE(status.cbNonBlockingIO, 2u * 8000);
}

} // namespace
