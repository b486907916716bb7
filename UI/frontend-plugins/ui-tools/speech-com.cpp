/* The speech layer's shared parts: class ids, task memory, events, the
 * class registry, the token search over the model folder and the language
 * table. */

#include "speech-com.hpp"

#include <QLocale>

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VEK_POCKETSPHINX_MODELDIR
// The fallback SpeechModelDir gives while no other folder is set; a build may define the macro
// itself to move it.
#define VEK_POCKETSPHINX_MODELDIR "/usr/share/pocketsphinx/model"
#endif

const GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID IID_ISpStreamFormat = {
    0xBED530BE, 0x2606, 0x4F4D, {0xA1, 0xC0, 0x54, 0xC5, 0xCD, 0xA5, 0x56, 0x6F}};
const GUID IID_ISpAudio = {
    0xC05C768F, 0xFAE8, 0x4EC2, {0x8E, 0x07, 0x33, 0x83, 0x21, 0xC1, 0x24, 0x52}};
const GUID IID_ISpRecognizer = {
    0xC2B5F241, 0xDAA0, 0x4507, {0x9E, 0x16, 0x5A, 0x1E, 0xAA, 0x2B, 0x7A, 0x5C}};
const GUID SPDFID_WaveFormatEx = {
    0xC31ADBAE, 0x527F, 0x4FF5, {0xA2, 0x30, 0xF6, 0x2B, 0xB6, 0x1F, 0xF7, 0x0C}};
const GUID CLSID_SpInprocRecognizer = {
    0x41B89B6B, 0x9399, 0x11D2, {0x96, 0x23, 0x00, 0xC0, 0x4F, 0x8E, 0xE6, 0x28}};

void *CoTaskMemAlloc(size_t size)
{
	return malloc(size);
}

void CoTaskMemFree(void *ptr)
{
	free(ptr);
}

/* The pocketsphinx recogniser (sphinx-recognizer.cpp). */
HRESULT CreateSphinxRecognizer(const GUID &iid, void **out);

namespace
{

// Compares raw bytes, which is enough for a map key: the 16 bytes of a GUID hold no padding, so
// equal ids give equal keys. The resulting order has no numeric meaning.
struct GuidLess {
	bool operator()(const GUID &a, const GUID &b) const
	{
		return memcmp(&a, &b, sizeof(GUID)) < 0;
	}
};

/* Guards the factories and the model folder. */
std::mutex registry_mutex;
// A factory here takes precedence over the built-in recogniser. SpeechSetClassFactory erases a
// class rather than keep an empty factory for it.
std::map<GUID, SpeechClassFactory, GuidLess> factories;
// Empty stands for the compiled-in folder.
std::string model_dir;

bool IsDir(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::wstring Widen(const std::string &s)
{
	return std::wstring(s.begin(), s.end());
}

// What SpFindBestToken hands out. It starts with the one reference ComObject's construction holds,
// and that reference passes to the caller.
class ModelToken : public ComObject<ISpObjectToken>
{
      public:
	explicit ModelToken(std::string folder) : folder_(std::move(folder)) {}

	HRESULT QueryInterface(const GUID &iid, void **out) override
	{
		// With no interface id of its own to offer, the token answers IUnknown alone.
		return AnswerQuery(this, iid, nullptr, out);
	}

	HRESULT GetId(wchar_t **id) override
	{
		if (!id)
			return E_POINTER;
		// The copy includes the terminator, so a folder of 10 characters takes 11 wide ones. The
		// caller frees it with CoTaskMemFree.
		std::wstring w = Widen(folder_);
		*id = static_cast<wchar_t *>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
		if (!*id)
			return E_FAIL;
		wmemcpy(*id, w.c_str(), w.size() + 1);
		return S_OK;
	}

      private:
	std::string folder_;
};

struct Language {
	// Unique and never 0, which leaves LOCALE_NONE free to mean "no row".
	uint16_t id;
	// Matched exactly by LocaleNameToLCID; lower-cased, it also names the model folder and its
	// files.
	const wchar_t *locale;
	const char *english;
};

/* The languages a recogniser may be offered for, in the dialog's order. */
const Language languages[] = {
    {0x0409, L"en-US", "English"},   {0x0401, L"ar-SA", "Arabic"},
    {0x0402, L"bg-BG", "Bulgarian"}, {0x0403, L"ca-ES", "Catalan"},
    {0x0404, L"zh-TW", "Chinese"},   {0x0405, L"cs-CZ", "Czech"},
    {0x0406, L"da-DK", "Danish"},    {0x0407, L"de-DE", "German"},
    {0x0408, L"el-GR", "Greek"},     {0x040A, L"es-ES", "Spanish"},
    {0x040B, L"fi-FI", "Finnish"},   {0x040C, L"fr-FR", "French"},
    {0x040D, L"he-IL", "Hebrew"},    {0x040E, L"hu-HU", "Hungarian"},
    {0x040F, L"is-IS", "Icelandic"}, {0x0410, L"it-IT", "Italian"},
    {0x0411, L"ja-JP", "Japanese"},  {0x0412, L"ko-KR", "Korean"},
    {0x0413, L"nl-NL", "Dutch"},     {0x0414, L"nb-NO", "Norwegian"},
    {0x0415, L"pl-PL", "Polish"},    {0x0416, L"pt-BR", "Portuguese"},
    {0x0417, L"rm-CH", "Romansh"},   {0x0418, L"ro-RO", "Romanian"},
    {0x0419, L"ru-RU", "Russian"},   {0x041A, L"hr-HR", "Croatian"},
};

const Language *FindLanguage(uint16_t id)
{
	for (const Language &l : languages)
		if (l.id == id)
			return &l;
	return nullptr;
}

} // namespace

HRESULT AnswerQuery(IUnknown *self, const GUID &iid, const GUID *own, void **out)
{
	if (!out)
		return E_POINTER;
	*out = nullptr;
	if (!(iid == IID_IUnknown) && !(own && iid == *own))
		return E_NOINTERFACE;
	// The reference is taken for the caller, who must release it; a refused query leaves null in
	// *out and the count unchanged.
	self->AddRef();
	*out = self;
	return S_OK;
}

HRESULT CoCreateInstance(const GUID &clsid, const GUID &iid, void **out)
{
	if (!out)
		return E_POINTER;
	*out = nullptr;
	// Copied under the lock but called after it is released: the mutex is not recursive, so a
	// factory that calls SpeechModelDir would otherwise deadlock.
	SpeechClassFactory factory;
	{
		std::lock_guard lock(registry_mutex);
		auto it = factories.find(clsid);
		if (it != factories.end())
			factory = it->second;
	}
	if (factory)
		return factory(iid, out);
	if (clsid == CLSID_SpInprocRecognizer)
		return CreateSphinxRecognizer(iid, out);
	return E_NOINTERFACE;
}

SpeechClassFactory SpeechSetClassFactory(const GUID &clsid, SpeechClassFactory factory)
{
	std::lock_guard lock(registry_mutex);
	// The lookup inserts an empty entry for a class not yet registered; the branches below either
	// fill or erase it.
	SpeechClassFactory previous = factories[clsid];
	if (factory)
		factories[clsid] = std::move(factory);
	else
		factories.erase(clsid);
	return previous;
}

void SpeechSetModelDir(const std::string &dir)
{
	std::lock_guard lock(registry_mutex);
	model_dir = dir;
}

std::string SpeechModelDir()
{
	std::lock_guard lock(registry_mutex);
	return model_dir.empty() ? std::string(VEK_POCKETSPHINX_MODELDIR) : model_dir;
}

// "language=409" gives 0x0409, then en-US, then the folder en-us under the model folder. The third
// argument is ignored.
HRESULT SpFindBestToken(const wchar_t *category, const wchar_t *required, const wchar_t *,
			ISpObjectToken **token)
{
	if (!token || !required || !category)
		return E_POINTER;
	*token = nullptr;
	if (wcscmp(category, SPCAT_RECOGNIZERS) != 0)
		return SPERR_NOT_FOUND;
	unsigned int id = 0;
	// The range check comes before the cast to 16 bits, which would turn 0x10409 into 0x0409 and
	// match English.
	if (swscanf(required, L"language=%x", &id) != 1 || id > 0xFFFF)
		return SPERR_NOT_FOUND;
	const Language *lang = FindLanguage((uint16_t)id);
	if (!lang)
		return SPERR_NOT_FOUND;

	std::string name;
	for (const wchar_t *c = lang->locale; *c; c++)
		name += (char)towlower(*c);
	const std::string folder = SpeechModelDir() + "/" + name;
	// The inner folder, language model and dictionary must all be there, so a partly installed
	// language counts as not found.
	if (!IsDir(folder + "/" + name) || !IsFile(folder + "/" + name + ".lm.bin") ||
	    !IsFile(folder + "/cmudict-" + name + ".dict"))
		return SPERR_NOT_FOUND;
	*token = new ModelToken(folder);
	return S_OK;
}

HANDLE CreateEventW()
{
	// The count starts at 0, so the event begins unset; EFD_CLOEXEC keeps it out of programs the
	// process executes.
	return eventfd(0, EFD_CLOEXEC);
}

void SetEvent(HANDLE event)
{
	// An eventfd takes 8-byte writes and adds them up, so several sets before a wait wake it once.
	uint64_t one = 1;
	while (write(event, &one, sizeof(one)) < 0 && errno == EINTR) {
	}
}

void CloseHandle(HANDLE event)
{
	if (event >= 0)
		close(event);
}

int WaitForTwoObjects(HANDLE first, HANDLE second)
{
	// poll ignores negative descriptors, so a handle of -1 never fires.
	struct pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
	for (;;) {
		int n = poll(fds, 2, -1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return WAIT_FAILED;
		// When both are set, only the first is read; the second keeps its count and is returned by
		// the next call.
		for (int i = 0; i < 2; i++) {
			if (!(fds[i].revents & POLLIN))
				continue;
			uint64_t count;
			// Reading returns the count and sets it back to 0, which is the auto-reset.
			if (read(fds[i].fd, &count, sizeof(count)) == sizeof(count))
				return WAIT_OBJECT_0 + i;
		}
		// Checked after the reads, so a set event is reported before an error. Without this exit
		// the loop would spin, as poll returns at once on such a descriptor.
		if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL))
			return WAIT_FAILED;
	}
}

bool LCIDToLocaleName(uint16_t id, std::wstring &name)
{
	const Language *lang = FindLanguage(id);
	if (!lang)
		return false;
	name = lang->locale;
	return true;
}

// The match is exact and case-sensitive: "de-DE" gives 0x0407, while "de-AT" gives LOCALE_NONE.
uint16_t LocaleNameToLCID(const std::wstring &name)
{
	for (const Language &l : languages)
		if (name == l.locale)
			return l.id;
	return LOCALE_NONE;
}

std::vector<uint16_t> SpeechLanguageIds()
{
	std::vector<uint16_t> ids;
	for (const Language &l : languages)
		ids.push_back(l.id);
	return ids;
}

bool GetLocaleEnglishLanguage(uint16_t id, std::string &name)
{
	const Language *lang = FindLanguage(id);
	if (!lang)
		return false;
	name = lang->english;
	return true;
}

uint16_t LanguageIdOfLocale(const QLocale &locale)
{
	// Handled first because this locale's name is "C", which no row matches.
	if (locale.language() == QLocale::C)
		return 0x0409;
	// Qt writes names with an underscore, the table with a hyphen: "pt_BR" becomes "pt-BR" and
	// gives 0x0416.
	return LocaleNameToLCID(locale.name().replace('_', '-').toStdWString());
}

uint16_t GetUserDefaultUILanguage()
{
	return LanguageIdOfLocale(QLocale::system());
}
