/* The dictation recogniser on real speech: espeak-ng says the words,
 * pocketsphinx hears them through the caption stream. */

#include "speech_fixture.hpp"
#include "captions-languages.hpp"
#include "model_folder.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <vek-module.h>

#include <QLocale>

/* The module's text table is not loaded here: keys stand for themselves,
 * but for the one line whose place holder the language list fills. */
extern "C" const char *vek_module_text(const char *key)
{
	return strcmp(key, "Captions.CurrentSystemLanguage") == 0 ? "Current (%1)" : key;
}

namespace {

/* "hello world" and 2 s of silence, as 16 kHz mono float. */
std::vector<float> SpokenWords()
{
	char dir[] = "/tmp/vek-speech-XXXXXX";
	if (!mkdtemp(dir))
		return {};
	const std::string wav = std::string(dir) + "/words.wav";
	const std::string raw = std::string(dir) + "/words.f32";
	const std::string cmd = "espeak-ng -w " + wav + " 'hello world' && ffmpeg -loglevel error -y -i " + wav +
				" -af apad=pad_dur=2 -ar 16000 -ac 1 -f f32le " + raw;
	std::vector<float> samples;
	if (system(cmd.c_str()) == 0) {
		std::ifstream in(raw, std::ios::binary | std::ios::ate);
		samples.resize((size_t)in.tellg() / sizeof(float));
		in.seekg(0);
		in.read(reinterpret_cast<char *>(samples.data()), (std::streamsize)(samples.size() * sizeof(float)));
	}
	unlink(wav.c_str());
	unlink(raw.c_str());
	rmdir(dir);
	return samples;
}

struct Phrases {
	std::mutex mutex;
	std::condition_variable cv;
	std::vector<std::string> texts;

	void Add(const std::string &text)
	{
		std::lock_guard lock(mutex);
		texts.push_back(text);
		cv.notify_all();
	}
	bool WaitForOne()
	{
		std::unique_lock lock(mutex);
		return cv.wait_for(lock, std::chrono::seconds(120), [&] { return !texts.empty(); });
	}
};

using SphinxRecognizerTest = SpeechCore;

TEST_F(SphinxRecognizerTest, SpokenWordsBecomeAPhrase)
{
	const std::vector<float> speech = SpokenWords();
	ASSERT_GT(speech.size(), 16000u * 2) << "espeak-ng and ffmpeg made no speech";

	Phrases phrases;
	auto captions = std::make_unique<mssapi_captions>([&](const std::string &t) { phrases.Add(t); }, "en-US");
	/* Audio before the worker switched recognition on is dropped. Quiet
	 * audio arrives meanwhile, as from a source; the switch waits on the
	 * recogniser, which a loaded machine makes slow, so the wait is by
	 * time, not by a count of blocks. */
	std::vector<float> quiet(160);
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!captions->started() && std::chrono::steady_clock::now() < until) {
		Submit(*captions, quiet.data(), 160);
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	ASSERT_TRUE(captions->started());

	for (size_t at = 0; at < speech.size(); at += 1024)
		Submit(*captions, speech.data() + at, (uint32_t)std::min<size_t>(1024, speech.size() - at));
	ASSERT_TRUE(phrases.WaitForOne());
	captions.reset();

	/* The model's accuracy on synthetic speech is not ours to assert:
	 * its command-line recogniser hears the same file no better. */
	std::lock_guard lock(phrases.mutex);
	ASSERT_FALSE(phrases.texts.empty());
	for (const std::string &t : phrases.texts)
		EXPECT_FALSE(t.empty());
}

TEST_F(SphinxRecognizerTest, LanguagesWithoutAModelHaveNoRecogniser)
{
	ISpObjectToken *token = nullptr;
	EXPECT_EQ(SpFindBestToken(SPCAT_RECOGNIZERS, L"language=409", L"VendorPreferred", &token), S_OK);
	ASSERT_NE(token, nullptr);
	token->Release();
	EXPECT_EQ(SpFindBestToken(SPCAT_RECOGNIZERS, L"language=407", nullptr, &token), SPERR_NOT_FOUND);
	EXPECT_EQ(token, nullptr);

	/* An empty model folder: no language at all, and construction fails. */
	char dir[] = "/tmp/vek-models-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	SpeechSetModelDir(dir);
	EXPECT_EQ(SpFindBestToken(SPCAT_RECOGNIZERS, L"language=409", nullptr, &token), SPERR_NOT_FOUND);
	EXPECT_THROW(mssapi_captions([](const std::string &) {}, "en-US"), captions_error);
	SpeechSetModelDir("");
	rmdir(dir);
}

/* The table's ids and names both ways; locales outside it have none. */
TEST(SpeechLocales, TableMapsIdsNamesAndLocales)
{
	std::wstring name;
	std::string english;
	ASSERT_TRUE(LCIDToLocaleName(0x0407, name));
	EXPECT_EQ(name, L"de-DE");
	EXPECT_EQ(LocaleNameToLCID(L"de-DE"), 0x0407);
	ASSERT_TRUE(GetLocaleEnglishLanguage(0x041A, english));
	EXPECT_EQ(english, "Croatian");
	EXPECT_FALSE(LCIDToLocaleName(0x0809, name));
	EXPECT_EQ(LocaleNameToLCID(L"en-GB"), LOCALE_NONE);

	EXPECT_EQ(LanguageIdOfLocale(QLocale::c()), 0x0409);
	EXPECT_EQ(LanguageIdOfLocale(QLocale(QStringLiteral("en_US"))), 0x0409);
	EXPECT_EQ(LanguageIdOfLocale(QLocale(QStringLiteral("de_DE"))), 0x0407);
	EXPECT_EQ(LanguageIdOfLocale(QLocale(QStringLiteral("sw_KE"))), LOCALE_NONE);
}

/* The offered lines: the UI language first under its own line when it has a
 * recogniser, then the table's order without it; the installed models
 * (Debian: en-US alone) and a folder of the test's own. */
TEST(SpeechLocales, OfferedLanguages)
{
	using Lines = std::vector<std::pair<std::string, uint16_t>>;
	ModelFolder own({"de-de", "en-us"});
	ModelFolder empty({});
	struct Case {
		const char *models; /* null: the installed ones */
		const char *ui;
		Lines lines;
	};
	const Case cases[] = {
		{nullptr, "de_DE", {{"English", 0x0409}}},
		{nullptr, "en_US", {{"Current (English)", 0x0409}}},
		{own.path.c_str(), "de_DE", {{"Current (German)", 0x0407}, {"English", 0x0409}}},
		{own.path.c_str(), "sw_KE", {{"English", 0x0409}, {"German", 0x0407}}},
		{empty.path.c_str(), "en_US", {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.models ? c.models : "installed") + " " + c.ui);
		SpeechSetModelDir(c.models ? c.models : "");
		Lines got;
		for (const CaptionLanguage &l : CaptionLanguages(LanguageIdOfLocale(QLocale(QString::fromUtf8(c.ui)))))
			got.emplace_back(l.name, l.id);
		EXPECT_EQ(got, c.lines);
	}
	SpeechSetModelDir("");
}

} // namespace
