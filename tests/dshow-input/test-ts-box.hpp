#pragma once
/* Capture boxes that deliver an MPEG-2 transport stream, as their drivers
 * present them: an analog input joined by a medium to a crossbar, an output
 * pin sending the stream from the box's own thread while it runs, and
 * optionally an IT9910 encoder joined to that output by another medium. The
 * stream is a short clip the ffmpeg tool makes on the rows' packet ids. */

#include "test-encoder-card.hpp"

#include "../libvek/audio-io/ffprobe_util.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace dshow_test
{

const GUID BoxStreamType = {
    0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID BoxTransportSubtype = {
    0xE06D8023, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
const GUID BoxEncoderMedium = {
    0x6B3F2A10, 0x51C4, 0x4E3B, {0x9A, 0x11, 0x20, 0x4C, 0x7E, 0x55, 0x01, 0x03}};
const GUID BoxIt9910Set = {
    0x99100000, 0xA330, 0x11E1, {0xA3, 0x80, 0x99, 0x10, 0x68, 0x64, 0x00, 0x00}};

/* One second of 320 x 240 H.264 at 30 fps with a 440 Hz tone in `audioCodec`
 * ("ac3" or "aac"), made once per process; empty when ffmpeg failed. */
inline std::vector<uint8_t> transportStream(uint32_t videoPid, uint32_t audioPid,
					    const char *audioCodec)
{
	char dir[] = "/tmp/vek-ts-box-XXXXXX";
	if (!mkdtemp(dir))
		return {};
	const std::string path = std::string(dir) + "/box.ts";
	int status = -1;
	media_probe::run_program({"ffmpeg",
				  "-nostdin",
				  "-y",
				  "-loglevel",
				  "error",
				  "-f",
				  "lavfi",
				  "-i",
				  "testsrc2=size=320x240:rate=30",
				  "-f",
				  "lavfi",
				  "-i",
				  "sine=frequency=440:sample_rate=48000",
				  "-t",
				  "1",
				  "-c:v",
				  "libx264",
				  "-preset",
				  "ultrafast",
				  "-g",
				  "15",
				  "-c:a",
				  audioCodec,
				  "-ac",
				  "2",
				  "-streamid",
				  "0:" + std::to_string(videoPid),
				  "-streamid",
				  "1:" + std::to_string(audioPid),
				  "-f",
				  "mpegts",
				  path},
				 &status);
	std::ifstream in(path, std::ios::binary);
	std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
				   std::istreambuf_iterator<char>());
	std::filesystem::remove_all(dir);
	return status == 0 ? bytes : std::vector<uint8_t>();
}

inline AM_MEDIA_TYPE boxStreamType()
{
	AM_MEDIA_TYPE mt{};
	mt.majortype = BoxStreamType;
	mt.subtype = BoxTransportSubtype;
	return mt;
}

/* The box: sends `stream` once, in packets of 64 transport packets, from
 * Run until the end or Stop. */
class TsBox final : public CardFilter
{
      public:
	std::vector<uint8_t> stream;

	TsBox(const wchar_t *outName, bool encoderMedium)
	{
		name = L"Transport Stream Box";
		AM_MEDIA_TYPE analog{};
		analog.majortype = CardAnalogVideoType;
		addPin(L"Analog Video In", PINDIR_INPUT, analog, &CardCrossbarMedium);
		out = addPin(outName, PINDIR_OUTPUT, boxStreamType(),
			     encoderMedium ? &BoxEncoderMedium : nullptr);
		out->bufferSize = chunk;
	}
	~TsBox() override { finish(); }

	HRESULT Run(REFERENCE_TIME start) override
	{
		const bool starting = state != State_Running;
		CardFilter::Run(start);
		if (starting) {
			stopping = false;
			sender = std::thread([this] {
				for (size_t at = 0; at < stream.size() && !stopping; at += chunk)
					if (!out->deliver(
						stream.data() + at,
						std::min(stream.size() - at, (size_t)chunk), 0, 0))
						break;
			});
		}
		return S_OK;
	}
	HRESULT Stop() override
	{
		stopping = true;
		HRESULT hr = CardFilter::Stop(); /* a waiting buffer request ends */
		finish();
		return hr;
	}

	CardPin *out = nullptr;

      private:
	static constexpr LONG chunk = 188 * 64;
	void finish()
	{
		stopping = true;
		if (sender.joinable())
			sender.join();
	}
	std::atomic<bool> stopping{false};
	std::thread sender;
};

/* An IT9910 encoder behind a box: the stream passes through; its property
 * set takes (or refuses) the start command. */
class It9910Encoder final : public CardFilter, public IKsPropertySet
{
      public:
	bool refuseStart = false;
	std::vector<uint32_t> commands; /* the value of each command taken */

	It9910Encoder()
	{
		name = L"IT9910 Encoder";
		in = addPin(L"TS In", PINDIR_INPUT, boxStreamType(), &BoxEncoderMedium);
		out = addPin(L"TS Out", PINDIR_OUTPUT, boxStreamType());
	}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (riid == IID_IKsPropertySet) {
			AddRef();
			*object = static_cast<IKsPropertySet *>(this);
			return S_OK;
		}
		return CardFilter::QueryInterface(riid, object);
	}
	ULONG AddRef() override { return CardFilter::AddRef(); }
	ULONG Release() override { return CardFilter::Release(); }

	HRESULT Set(REFGUID set, DWORD id, void *instance, DWORD instanceSize, void *data,
		    DWORD dataSize) override
	{
		uint32_t words[7];
		uint32_t inst[2];
		if (set != BoxIt9910Set || id != 0x9910E001 || instanceSize != 8 || dataSize != 28)
			return E_PROP_ID_UNSUPPORTED;
		memcpy(words, data, sizeof(words));
		memcpy(inst, instance, sizeof(inst));
		if (inst[0] != 0x38384001 || inst[1] != 0 || words[0] != 28 ||
		    words[4] != 0x38384001 || words[1] || words[2] || words[3] || words[5])
			return E_INVALIDARG;
		if (refuseStart && words[6] == 1)
			return E_FAIL;
		commands.push_back(words[6]);
		return S_OK;
	}
	HRESULT Get(REFGUID, DWORD, void *, DWORD, void *, DWORD, DWORD *) override
	{
		return E_PROP_SET_UNSUPPORTED;
	}
	HRESULT QuerySupported(REFGUID, DWORD, DWORD *) override { return E_PROP_SET_UNSUPPORTED; }

	void onSample(CardPin *pin, IMediaSample *sample) override
	{
		if (pin == in && out->peerInput)
			out->peerInput->Receive(sample);
	}

      private:
	CardPin *in = nullptr;
	CardPin *out = nullptr;
};

} // namespace dshow_test
