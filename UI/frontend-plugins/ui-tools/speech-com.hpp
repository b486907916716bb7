#pragma once

/* The speech layer's object model: reference-counted interfaces, result
 * codes and event handles, in the shape the captions code was written
 * against. Events are eventfds; nothing here needs an apartment set-up. */

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

class QLocale;

typedef int32_t HRESULT;
typedef int HANDLE; /* an eventfd; -1 when none */

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = (HRESULT)0x80004001u;
constexpr HRESULT E_NOINTERFACE = (HRESULT)0x80004002u;
constexpr HRESULT E_POINTER = (HRESULT)0x80004003u;
constexpr HRESULT E_FAIL = (HRESULT)0x80004005u;
constexpr HRESULT E_INVALIDARG = (HRESULT)0x80070057u;
constexpr HRESULT STG_E_INVALIDFUNCTION = (HRESULT)0x80030001u;
constexpr HRESULT STG_E_INVALIDPOINTER = (HRESULT)0x80030009u;
/* No recogniser token matches the attributes. */
constexpr HRESULT SPERR_NOT_FOUND = (HRESULT)0x8004503Au;

inline bool SUCCEEDED(HRESULT hr)
{
	return hr >= 0;
}

inline bool FAILED(HRESULT hr)
{
	return hr < 0;
}

struct GUID {
	uint32_t d1;
	uint16_t d2, d3;
	uint8_t d4[8];
	bool operator==(const GUID &o) const { return memcmp(this, &o, sizeof(GUID)) == 0; }
};

extern const GUID IID_IUnknown;
extern const GUID IID_IStream;
extern const GUID IID_ISpStreamFormat;
extern const GUID IID_ISpAudio;
extern const GUID IID_ISpRecognizer;
extern const GUID SPDFID_WaveFormatEx;
extern const GUID CLSID_SpInprocRecognizer;

struct WAVEFORMATEX {
	uint16_t wFormatTag;
	uint16_t nChannels;
	uint32_t nSamplesPerSec;
	uint32_t nAvgBytesPerSec;
	uint16_t nBlockAlign;
	uint16_t wBitsPerSample;
	uint16_t cbSize;
};

constexpr uint32_t STGTY_STREAM = 2;
constexpr uint32_t STATFLAG_DEFAULT = 0;
struct STATSTG {
	wchar_t *pwcsName;
	uint32_t type;
	uint64_t cbSize;
};

constexpr int STREAM_SEEK_CUR = 1;

enum SPAUDIOSTATE { SPAS_CLOSED = 0, SPAS_STOP, SPAS_PAUSE, SPAS_RUN };
struct SPAUDIOSTATUS {
	int32_t cbFreeBuffSpace;
	uint32_t cbNonBlockingIO;
	SPAUDIOSTATE State;
	uint64_t CurSeekPos;
	uint64_t CurDevicePos;
	uint32_t dwAudioLevel;
	uint32_t dwReserved2;
};
struct SPAUDIOBUFFERINFO {
	uint32_t ulMsMinNotification;
	uint32_t ulMsBufferSize;
	uint32_t ulMsEventBias;
};

enum SPRECOSTATE { SPRST_INACTIVE = 0, SPRST_ACTIVE = 1 };
enum SPRULESTATE { SPRS_INACTIVE = 0, SPRS_ACTIVE = 1 };
enum SPLOADOPTIONS { SPLO_STATIC = 0 };

constexpr int SPEI_END_SR_STREAM = 34;
constexpr int SPEI_RECOGNITION = 38;
constexpr uint64_t SPFEI_FLAGCHECK = (1ull << 30) | (1ull << 33);
constexpr uint64_t SPFEI(int id)
{
	return (1ull << id) | SPFEI_FLAGCHECK;
}

/* Task memory: what the callee hands out and the caller frees. */
void *CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void *ptr);

struct IUnknown {
	virtual HRESULT QueryInterface(const GUID &iid, void **out) = 0;
	virtual unsigned long AddRef() = 0;
	virtual unsigned long Release() = 0;

      protected:
	virtual ~IUnknown() = default;
};

struct ISequentialStream : IUnknown {
	virtual HRESULT Read(void *buffer, uint32_t bytes, uint32_t *read) = 0;
	virtual HRESULT Write(const void *buffer, uint32_t bytes, uint32_t *written) = 0;
};

struct IStream : ISequentialStream {
	virtual HRESULT Seek(int64_t move, int origin, uint64_t *new_pos) = 0;
	virtual HRESULT SetSize(uint64_t size) = 0;
	virtual HRESULT CopyTo(IStream *target, uint64_t bytes, uint64_t *read,
			       uint64_t *written) = 0;
	virtual HRESULT Commit(uint32_t flags) = 0;
	virtual HRESULT Revert() = 0;
	virtual HRESULT LockRegion(uint64_t offset, uint64_t bytes, uint32_t type) = 0;
	virtual HRESULT UnlockRegion(uint64_t offset, uint64_t bytes, uint32_t type) = 0;
	virtual HRESULT Stat(STATSTG *record, uint32_t flag) = 0;
	virtual HRESULT Clone(IStream **out) = 0;
};

struct ISpStreamFormat : IStream {
	virtual HRESULT GetFormat(GUID *format_id, WAVEFORMATEX **format) = 0;
};

struct ISpAudio : ISpStreamFormat {
	virtual HRESULT SetState(SPAUDIOSTATE state, uint64_t reserved) = 0;
	virtual HRESULT SetFormat(const GUID &format_id, const WAVEFORMATEX *format) = 0;
	virtual HRESULT GetStatus(SPAUDIOSTATUS *status) = 0;
	virtual HRESULT SetBufferInfo(const SPAUDIOBUFFERINFO *info) = 0;
	virtual HRESULT GetBufferInfo(SPAUDIOBUFFERINFO *info) = 0;
	virtual HRESULT GetDefaultFormat(GUID *format_id, WAVEFORMATEX **format) = 0;
	virtual HANDLE EventHandle() = 0;
	virtual HRESULT GetVolumeLevel(uint32_t *level) = 0;
	virtual HRESULT SetVolumeLevel(uint32_t level) = 0;
	virtual HRESULT GetBufferNotifySize(uint32_t *size) = 0;
	virtual HRESULT SetBufferNotifySize(uint32_t size) = 0;
};

/* A recogniser found by the token search; its id is the model folder. */
struct ISpObjectToken : IUnknown {
	virtual HRESULT GetId(wchar_t **id) = 0;
};

struct ISpRecoResult : IUnknown {
	/* The phrase's text (task memory); attributes are not kept. */
	virtual HRESULT GetText(uint32_t first, uint32_t count, bool replace, wchar_t **text,
				uint8_t *attributes) = 0;
};

struct SPEVENT {
	int eEventId;
	/* SPEI_RECOGNITION: an ISpRecoResult the receiver releases. */
	IUnknown *lParam;
};

struct ISpRecoGrammar : IUnknown {
	virtual HRESULT LoadDictation(const wchar_t *topic, SPLOADOPTIONS options) = 0;
	virtual HRESULT SetDictationState(SPRULESTATE state) = 0;
};

struct ISpRecoContext : IUnknown {
	virtual HRESULT SetInterest(uint64_t interest, uint64_t queued) = 0;
	virtual HRESULT SetNotifyWin32Event() = 0;
	virtual HANDLE GetNotifyEventHandle() = 0;
	virtual HRESULT GetEvents(uint32_t count, SPEVENT *events, uint32_t *fetched) = 0;
	virtual HRESULT CreateGrammar(uint64_t id, ISpRecoGrammar **grammar) = 0;
};

struct ISpRecognizer : IUnknown {
	virtual HRESULT SetRecognizer(ISpObjectToken *token) = 0;
	virtual HRESULT SetInput(IUnknown *input, bool allow_format_changes) = 0;
	virtual HRESULT CreateRecoContext(ISpRecoContext **context) = 0;
	virtual HRESULT SetRecoState(SPRECOSTATE state) = 0;
};

/* The reference count of every object here. Construction holds one. */
template <typename Interface> class ComObject : public Interface
{
      public:
	unsigned long AddRef() override { return ++refs_; }
	unsigned long Release() override
	{
		unsigned long left = --refs_;
		if (left == 0)
			delete this;
		return left;
	}

      private:
	std::atomic<unsigned long> refs_{1};
};

/* QueryInterface of an object that answers IUnknown and own (when given)
 * with itself, adding a reference. */
HRESULT AnswerQuery(IUnknown *self, const GUID &iid, const GUID *own, void **out);

/* Creates the object of a class. Any thread. */
HRESULT CoCreateInstance(const GUID &clsid, const GUID &iid, void **out);
/* Puts a factory behind a class id (an empty one restores the built-in);
 * gives the previous factory. Tests only, before any creation. */
using SpeechClassFactory = std::function<HRESULT(const GUID &iid, void **out)>;
SpeechClassFactory SpeechSetClassFactory(const GUID &clsid, SpeechClassFactory factory);

/* The folder the token search looks in; tests may point it elsewhere
 * (an empty text restores the installed one). */
void SpeechSetModelDir(const std::string &dir);
std::string SpeechModelDir();
/* Finds the recogniser for "language=%x" (required); SPERR_NOT_FOUND when
 * there is none. The caller owns *token. */
HRESULT SpFindBestToken(const wchar_t *category, const wchar_t *required, const wchar_t *optional,
			ISpObjectToken **token);
constexpr const wchar_t *SPCAT_RECOGNIZERS =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Recognizers";

/* Auto-reset events: eventfds. */
HANDLE CreateEventW();
void SetEvent(HANDLE event);
void CloseHandle(HANDLE event);
constexpr int WAIT_OBJECT_0 = 0;
constexpr int WAIT_FAILED = -1;
/* Waits without time-out for either; the lower index wins when both are
 * set; resets the one it returns. */
int WaitForTwoObjects(HANDLE first, HANDLE second);

/* Language ids and locale names. */
constexpr uint16_t LOCALE_NONE = 0;
/* The id of a locale from the table; the C locale counts as en-US, any
 * other locale outside the table as LOCALE_NONE. */
uint16_t LanguageIdOfLocale(const QLocale &locale);
/* The user's UI language: QLocale::system() through the table. */
uint16_t GetUserDefaultUILanguage();
/* The locale name ("en-US") of an id from the table; false when unknown. */
bool LCIDToLocaleName(uint16_t id, std::wstring &name);
uint16_t LocaleNameToLCID(const std::wstring &name);
/* The ids of the table, in the order the captions dialog offers them. */
std::vector<uint16_t> SpeechLanguageIds();
/* The English name of the language ("English"); false when unknown. */
bool GetLocaleEnglishLanguage(uint16_t id, std::string &name);
