/* The auto-configuration wizard on the real main window with two 1920x1080
 * screens: its pages, the bandwidth test streaming to nginx on loopback, the
 * encoder stages with the real x264, and what Finish writes. Waits are
 * shortened through the wizard's durations; the catalogue is the suite's
 * own "services.json". */

#include "output_fixture.hpp"
#include "../../vek-outputs/rtmp-servers.hpp"
#include "main-window/modal_answers.hpp"
#include "signal_receivers.hpp"

#include "dialogs/auto-config-wizard.hpp"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>

#include <fstream>
#include <regex>

namespace
{

using namespace output_test;

/* Table rules: no window needed. */

TEST(AutoConfigRulesTest, BitrateFormulas)
{
	// Arguments are width, height and the frame rate as numerator and denominator. The tolerance
	// allows for a result that is not a whole number.
	EXPECT_NEAR(MinimumStreamBitrate(1920, 1080, 60, 1), 5800.0, 0.01);
	EXPECT_NEAR(MinimumStreamBitrate(1280, 720, 30, 1), 1988.0, 1.0);
	EXPECT_NEAR(MinimumStreamBitrate(1280, 720, 60, 1), 2911.0, 1.0);
	// 60000/1001 is 59.94 and counts as 59, so the two calls must agree exactly.
	EXPECT_EQ(MinimumStreamBitrate(1280, 720, 60000, 1001),
		  MinimumStreamBitrate(1280, 720, 59, 1))
	    << "the integer part of the rate";

	// The same 1280x720 at 30 fps gives 3000 with x264 and 3420 without it, which is 14 % more.
	struct {
		int cx, cy, num, den;
		bool x264;
		int estimate;
	} cases[] = {{1280, 720, 30, 1, true, 3000},
		     {1280, 720, 30, 1, false, 3420},
		     {1920, 1080, 60, 1, true, 8750},
		     {640, 360, 60, 1, true, 1350}};
	for (const auto &c : cases)
		EXPECT_EQ(AutoConfigRules::EstimateBitrate(c.cx, c.cy, c.num, c.den, c.x264),
			  c.estimate)
		    << c.cx << "x" << c.cy << "@" << c.num;

	// 1250000 bytes in one second are 10000 kbit/s. Under 75 % of the test rate, or with dropped
	// frames, 70 % of what was measured is kept: 4000 gives 2800 and 10000 gives 7000. A duration
	// of zero must not be divided by and yields the full test rate.
	struct {
		uint64_t bytes, ns;
		bool dropped;
		int expected;
	} measured[] = {{1250000, 1000000000, false, 10000}, /* all of it */
			{1000000, 1000000000, false, 10000}, /* 8000: at least 75 % */
			{500000, 1000000000, false, 2800},   /* 4000: under 75 % */
			{1250000, 1000000000, true, 7000},   /* dropped frames */
			{100, 0, false, 10000}};
	for (const auto &m : measured)
		EXPECT_EQ(AutoConfigRules::MeasuredBitrate(m.bytes, m.ns, m.dropped, 10000),
			  m.expected)
		    << m.bytes;
}

TEST(AutoConfigRulesTest, LimitsCanvasAndResultChoice)
{
	// The software limit depends on both counts: 4/4 and 4/8 differ by a factor of about two. The
	// hardware limit follows the physical cores, so 3/12 gets the highest software limit but the
	// low hardware one.
	struct {
		CoreCounts cores;
		long long software, hardware;
	} limits[] = {{{2, 4}, 15553000, 27649000},
		      {{4, 4}, 62209000, 138241000},
		      {{4, 8}, 124417000, 138241000},
		      {{6, 6}, 138241000, 138241000},
		      {{3, 12}, 138241000, 27649000}};
	for (const auto &l : limits) {
		EXPECT_EQ(AutoConfigRules::SoftwarePixelRateLimit(l.cores), l.software)
		    << l.cores.physical << "/" << l.cores.logical;
		EXPECT_EQ(AutoConfigRules::HardwarePixelRateLimit(l.cores), l.hardware);
	}

	struct {
		int cx, cy, outCx, outCy;
	} canvases[] = {{2560, 1440, 1920, 1080}, {1920, 1080, 1920, 1080}, {640, 360, 640, 360}};
	for (const auto &c : canvases) {
		// The function changes its arguments in place, so it works on copies and the table keeps
		// the input for the message.
		int cx = c.cx, cy = c.cy;
		AutoConfigRules::ReduceTestCanvas(cx, cy);
		EXPECT_EQ(std::make_pair(cx, cy), std::make_pair(c.outCx, c.outCy)) << c.cx;
	}

	const std::vector<EncoderTestResult> results = {{1920, 1080, 30, 1}, {1280, 720, 60, 1}};
	// With no fixed rate (0) and high rates preferred, 720 lines at 60 fps beat 1080 at 30;
	// without the preference the larger picture wins. A fixed rate of 30 overrides the preference.
	EXPECT_EQ(AutoConfigRules::ChooseResult(results, 0, true)->height, 720);
	EXPECT_EQ(AutoConfigRules::ChooseResult(results, 0, false)->height, 1080);
	EXPECT_EQ(AutoConfigRules::ChooseResult(results, 30, true)->height, 1080) << "fixed rate";
	// 960x540 is 518400 pixels, just under the bound, so its 60 fps do not count in its favour.
	const std::vector<EncoderTestResult> small = {{1920, 1080, 30, 1}, {960, 540, 60, 1}};
	EXPECT_EQ(AutoConfigRules::ChooseResult(small, 0, true)->height, 1080)
	    << "under 519 400 pixels";
	EXPECT_EQ(AutoConfigRules::ChooseResult({}, 0, true), nullptr);

	// 1285x715 lies 5 pixels off in both directions from 1280x720 and from 1290x710, hence the
	// tie.
	const vek_service_resolution list[] = {{1280, 720}, {1920, 1080}, {1290, 710}, {852, 480}};
	struct {
		int cx, cy, outCx, outCy;
		size_t count;
	} closest[] = {{1280, 720, 1280, 720, 4},
		       {1285, 715, 1280, 720, 4} /* a tie keeps the earlier */,
		       {1700, 1000, 1920, 1080, 4},
		       {900, 500, 852, 480, 4},
		       {700, 400, 700, 400, 0}};
	// The last row passes a count of 0: with no list to choose from, the size stays as it was.
	for (const auto &c : closest) {
		int cx = c.cx, cy = c.cy;
		FindClosestResolution(cx, cy, list, c.count);
		EXPECT_EQ(std::make_pair(cx, cy), std::make_pair(c.outCx, c.outCy)) << c.cx;
	}
}

TEST(AutoConfigRulesTest, TestKeysServerCutsAndChoice)
{
	// Trailing white space is cut just where a suffix is appended, so "Other" keeps its blank. The
	// restream.io names are matched as a whole: "restream.io - other" gets no suffix.
	struct {
		const char *key;
		bool twitch;
		const char *service;
		const char *expected;
	} keys[] = {{"live_1 \t\r\n", true, "Twitch", "live_1?bandwidthtest"},
		    {"k ", false, "restream.io", "k?test=true"},
		    {"k\n", false, "restream.io - RTMP", "k?test=true"},
		    {"k", false, "restream.io - FTL", "k?test"},
		    {"k ", false, "Other", "k "},
		    {"k", false, "restream.io - other", "k"}};
	for (const auto &k : keys)
		EXPECT_EQ(AutoConfigRules::BandwidthTestKey(k.key, k.twitch, k.service), k.expected)
		    << k.service;

	auto servers = [](int n) {
		std::vector<BandwidthServer> list;
		for (int i = 0; i < n; i++)
			list.push_back({"s" + std::to_string(i), "rtmp://s" + std::to_string(i)});
		return list;
	};
	auto names = [](const std::vector<BandwidthServer> &list) {
		std::string text;
		for (const auto &s : list)
			text += s.name + " ";
		return text;
	};
	// With fewer than three servers the first alone is tested. An empty list gains one entry
	// without a name, which names() prints as a single blank. With Twitch's automatic server in
	// front, s1 and s4 go from a list of five; without it the list is left whole.
	struct {
		int count;
		const char *service;
		bool twitch, twitchAuto;
		const char *expected;
	} cuts[] = {{2, "Two", false, false, "s0 "},
		    {0, "None", false, false, " "},
		    {4, "restream.io - FTL", false, false, "s0 "},
		    {4, "Nimo TV", false, false, "s0 "},
		    {5, "Twitch", true, true, "s0 s2 s3 "},
		    {5, "Twitch", true, false, "s0 s1 s2 s3 s4 "},
		    {3, "Other", false, false, "s0 s1 s2 "}};
	for (const auto &c : cuts) {
		auto list = servers(c.count);
		AutoConfigRules::CutTestServers(list, c.service, c.twitch, c.twitchAuto);
		EXPECT_EQ(names(list), c.expected) << c.service << " " << c.count;
	}

	/* Bitrates within 400 of the best go by connect time; a server never
	 * reached is never chosen. */
	std::vector<BandwidthServer> measured = {{"refused", "a", 0, -1, false},
						 {"slow", "b", 300, 90, true},
						 {"fast", "c", 500, 20, true},
						 {"wide", "d", 2000, 500, true}};
	EXPECT_EQ(AutoConfigRules::ChooseServer(measured)->name, "wide");
	measured.pop_back();
	EXPECT_EQ(AutoConfigRules::ChooseServer(measured)->name, "fast");
	// Leaves just the refused server, so there is nothing to choose.
	measured.resize(1);
	EXPECT_EQ(AutoConfigRules::ChooseServer(measured), nullptr);
}

/* The x264 settings lines of the wizard's test encoder, as "WxH@N RC",
 * with " crf" for CRF. */
std::vector<std::string> TestEncodes(LogCapture &log)
{
	std::vector<std::string> runs;
	// The settings arrive as one message of several lines, and [\s\S]* crosses line ends where a
	// dot would not. The groups are rate control, CRF, fps, width and height, and they must appear
	// in that order in the message.
	static const std::regex settings(
	    "rate_control: (\\w+)[\\s\\S]*crf: +(\\d+)[\\s\\S]*fps_num: +(\\d+)[\\s\\S]*"
	    "width: +(\\d+)[\\s\\S]*height: +(\\d+)");
	for (const std::string &line : log.Starting("[x264 encoder: 'test_x264'] settings:")) {
		std::smatch m;
		// A message that does not fit the pattern is left out, so it shows up as a missing run in
		// the comparing test.
		if (std::regex_search(line, m, settings))
			runs.push_back(m[4].str() + "x" + m[5].str() + "@" + m[3].str() + " " +
				       m[1].str() + (m[1] == "CRF" ? " " + m[2].str() : ""));
	}
	return runs;
}

class AutoConfigTest : public OutputTest
{
      protected:
	// Shared by the whole suite, so both servers start once. They stay null when the set-up stops
	// early, which SetUp checks.
	static inline rtmp_servers::nginx_rtmp *nginxA = nullptr;
	static inline rtmp_servers::nginx_rtmp *nginxB = nullptr;
	static inline TempDir *recordA = nullptr;
	static inline TempDir *recordB = nullptr;
	// The refused addresses use free ports on which nothing listens, so connecting fails at once
	// instead of timing out.
	static inline std::string serverA, serverB, refused1, refused2, refused3;

	static std::string Url(int port)
	{
		return "rtmp://127.0.0.1:" + std::to_string(port) + "/live";
	}

	static void SetUpTestSuite()
	{
		// Set before the base set-up runs; the video page's two display entries come from these
		// screens.
		screens = {"1920x1080x24", "1920x1080x24"};
		OutputTest::SetUpTestSuite();
		// Leaving here keeps the server pointers null, so the assertion in SetUp fails the tests
		// instead of letting them use missing servers.
		if (!main)
			return;
		AutoConfig::durations = {1, 300, 500, 300};
		// Fixed core counts, so the pixel-rate limits and with them the candidates do not depend
		// on the machine.
		AutoConfig::coreCounts = [] { return CoreCounts{8, 16}; };
		// A canvas of 640x360 with an output of 320x180: the two differ, so a test can tell which
		// one the wizard took. Tests that let Finish change them set them back at the end.
		SetVideo(640, 360, 320, 180);

		recordA = new TempDir;
		recordB = new TempDir;
		nginxA = new rtmp_servers::nginx_rtmp;
		nginxB = new rtmp_servers::nginx_rtmp;
		// A failed start is not reported here; SetUp finds it through the process ids.
		if (!nginxA->start(false, recordA->path.string()) ||
		    !nginxB->start(false, recordB->path.string()))
			return;
		// The addresses contain ports that are read after the start, so the catalogue below cannot
		// be written earlier.
		serverA = Url(nginxA->port);
		serverB = Url(nginxB->port);
		refused1 = Url(rtmp_servers::free_port());
		refused2 = Url(rtmp_servers::free_port());
		refused3 = Url(rtmp_servers::free_port());

		auto server = [](const std::string &name, const std::string &url) {
			return "{\"name\": \"" + name + "\", \"url\": \"" + url + "\"}";
		};
		// Builds one catalogue entry. Services with common set to false appear only after
		// show-all; extra is pasted in as it is and has to begin with a comma.
		auto service = [&](const std::string &name, std::vector<std::string> servers,
				   bool common = true, const std::string &extra = "") {
			std::string text = "{\"name\": \"" + name +
					   "\", \"common\": " + (common ? "true" : "false") +
					   extra + ", \"servers\": [";
			for (size_t i = 0; i < servers.size(); i++)
				text += (i ? ", " : "") + servers[i];
			return text + "]}";
		};
		// Three servers, because a list of fewer than three is cut to its first one whatever the
		// service is called.
		std::vector<std::string> three = {
		    server("First", serverA), server("Second", serverB), server("Third", refused1)};
		std::string catalogue =
		    "{\"format_version\": 3, \"services\": [" +
		    service("Twitch", {server("US East: A", serverA), server("EU: B", serverB),
				       server("Asia: C", refused1)}) +
		    ", " + service("restream.io", three) + ", " +
		    service("restream.io - RTMP", three, false) + ", " +
		    service("restream.io - FTL", three, false) + ", " + service("Nimo TV", three) +
		    ", " +
		    service("Two Servers", {server("First", serverA), server("Second", serverB)}) +
		    ", " +
		    service("Refused First", {server("Refused", refused1), server("First", serverA),
					      server("Second", serverB)}) +
		    ", " +
		    service("All Refused", {server("R1", refused1), server("R2", refused2),
					    server("R3", refused3)}) +
		    ", " +
		    service("Dacast", {server("Default", serverA)}, false,
			    ", \"stream_key_link\": \"https://dacast.example/key\"") +
		    ", " +
		    service("capped", {server("Default", serverA)}, false,
			    ", \"recommended\": {\"max video bitrate\": 6000}") +
		    "]}";
		// The catalogue has to be in place before the first wizard opens, as its stream page lists
		// these services.
		fs::path folder = dir->path / "cfg/Devud/plugin_config/stream-services";
		fs::create_directories(folder);
		std::ofstream(folder / "services.json") << catalogue;
	}

	static void TearDownTestSuite()
	{
		// The servers go before the directories they record into. Deleting a null pointer does
		// nothing, so a set-up that stopped early is handled too.
		delete nginxA;
		delete nginxB;
		delete recordA;
		delete recordB;
		nginxA = nginxB = nullptr;
		recordA = recordB = nullptr;
		OutputTest::TearDownTestSuite();
	}

	void SetUp() override
	{
		OutputTest::SetUp();
		ASSERT_TRUE(nginxA && nginxA->pid > 0 && nginxB && nginxB->pid > 0);
		ClearRecords();
		// The tests share one main window, so a virtual camera switched on by an earlier test
		// would otherwise still be there.
		main->OutputsSetup().SetVirtualCamAvailable(false);
		// Undoes the longer durations that single tests set for themselves.
		AutoConfig::durations = {1, 300, 500, 300};
	}

	template <typename T> static T *Child(QWidget *parent, const char *name)
	{
		// Gives null when there is no such child; some tests rely on that to show that a widget
		// was not created.
		return parent->findChild<T *>(name);
	}
	static QWizardPage *Page(AutoConfig &w, int id) { return w.page(id); }
	static AutoConfigTestPage *TestPage(AutoConfig &w)
	{
		return static_cast<AutoConfigTestPage *>(w.page(AutoConfig::TestPage));
	}
	static QComboBox *Services(AutoConfig &w)
	{
		return Child<QComboBox>(Page(w, AutoConfig::StreamPage), "service");
	}
	static void Select(QComboBox *combo, const QString &text)
	{
		// An unknown text gives index -1 and so clears the selection instead of keeping the old
		// one.
		combo->setCurrentIndex(combo->findText(text));
	}
	static bool NextEnabled(AutoConfig &w)
	{
		return w.button(QWizard::NextButton)->isEnabled();
	}
	static int TestPageIndex(AutoConfig &w)
	{
		// 0 while tests run, 1 for the results and 2 for an error.
		return Child<QStackedWidget>(TestPage(w), "stackedWidget")->currentIndex();
	}
	/* Until the test page shows its results or an error; the bound only ends
	 * a stage that never finishes. */
	static bool WaitTests(AutoConfig &w)
	{
		return QTest::qWaitFor([&] { return TestPageIndex(w) != 0; }, 120000);
	}
	static QString Result(AutoConfig &w, const char *key)
	{
		// The result labels carry the translation key as their object name. A label that does not
		// exist gives the same empty text as an empty one.
		QLabel *label = Child<QLabel>(TestPage(w), key);
		return label ? label->text() : QString();
	}

	/* Streaming to the stream page with the custom entry, server and key. */
	static void CustomStream(AutoConfig &w, const std::string &server, const char *key,
				 bool bandwidthTest)
	{
		// Two steps pass the start and video pages with their preset choices. The wizard is left
		// on the stream page, so the caller decides when the test starts.
		w.show();
		w.next();
		w.next();
		QWidget *page = Page(w, AutoConfig::StreamPage);
		// The entry is found by its data, 2, since its text depends on the language.
		Services(w)->setCurrentIndex(Services(w)->findData(2));
		Child<QLineEdit>(page, "customServer")->setText(QString::fromStdString(server));
		Child<QLineEdit>(page, "key")->setText(key);
		Child<QCheckBox>(page, "doBandwidthTest")->setChecked(bandwidthTest);
	}

	/* The catalogue service with the bandwidth test on, to its test page,
	 * answering the warning with Yes. */
	static void CatalogueTest(AutoConfig &w, const char *service, const char *key = "key")
	{
		w.show();
		w.next();
		w.next();
		QWidget *page = Page(w, AutoConfig::StreamPage);
		Select(Services(w), service);
		Child<QLineEdit>(page, "key")->setText(key);
		Child<QCheckBox>(page, "doBandwidthTest")->setChecked(true);
		// Must exist before next(), which shows the warning and does not return until it is
		// answered.
		ModalAnswers answers{ModalAnswers::Press(QTStr("Yes"))};
		w.next();
	}

	/* Waits until the bandwidth test is over, then goes back so no encoder
	 * stage runs; true when it reached a server. */
	static bool BandwidthOnly(AutoConfig &w)
	{
		AutoConfigTestPage *test = TestPage(w);
		bool done = QTest::qWaitFor(
		    [&] {
			    // Leaving the bandwidth stage means that a server was reached; the error page ends
			    // the wait as well, since after a failure the stage stays the same.
			    return test->stage != AutoConfigTestPage::Stage::BandwidthTest ||
				   TestPageIndex(w) == 2;
		    },
		    60000);
		// Read before back(), which returns the stage to the bandwidth test and would hide the
		// success.
		bool reached = done && test->stage != AutoConfigTestPage::Stage::BandwidthTest;
		w.back();
		return reached;
	}

	static void ClearRecords()
	{
		// Empties the directories but keeps them, as the running servers go on recording there.
		for (TempDir *d : {recordA, recordB})
			for (const auto &e : fs::directory_iterator(d->path))
				fs::remove(e.path());
	}

	// A server writes a recording when a stream gets to it, so a file in its directory is the
	// proof of contact.
	static bool Reached(TempDir *record) { return !FilesIn(record->path).empty(); }

	static std::string ProfileText(const char *section, const char *key)
	{
		const char *v = config_get_string(Config(), section, key);
		// A std::string must not be built from a null pointer, so a missing value becomes an empty
		// text.
		return v ? v : "";
	}

	static std::string ServiceFile()
	{
		// A file that does not exist reads as empty text, so comparing before and after works even
		// when no service was ever saved.
		std::ifstream f(Profile("service.json"));
		return std::string(std::istreambuf_iterator<char>(f), {});
	}
};

/* The video page's entries, the frame-rate texts and its validation; the
 * start page's virtual-camera choice. */
TEST_F(AutoConfigTest, VideoAndStartPages)
{
	{
		AutoConfig w(main, main);
		QComboBox *canvas = Child<QComboBox>(Page(w, AutoConfig::VideoPage), "canvasRes");
		QComboBox *fps = Child<QComboBox>(Page(w, AutoConfig::VideoPage), "fps");
		QStringList texts;
		for (int i = 0; i < canvas->count(); i++)
			texts << canvas->itemText(i);
		EXPECT_EQ(texts,
			  QStringList({QTStr("Basic.AutoConfig.VideoPage.BaseResolution.UseCurrent")
					   .arg(640)
					   .arg(360),
				       QTStr("Basic.AutoConfig.VideoPage.BaseResolution.Display")
					   .arg(1)
					   .arg(1920)
					   .arg(1080),
				       QTStr("Basic.AutoConfig.VideoPage.BaseResolution.Display")
					   .arg(2)
					   .arg(1920)
					   .arg(1080),
				       "1920x1080", "1280x720"}));
		// Both displays and the fixed entry have the same size, so their item data must be equal
		// although the texts differ.
		EXPECT_EQ(canvas->itemData(1), canvas->itemData(3));
		EXPECT_EQ(canvas->itemData(2), canvas->itemData(3));
		// The size is packed into one number, with the width in the upper 16 bits and the height
		// in the lower: 640 and 360 give 41943400.
		EXPECT_EQ(canvas->itemData(0).toUInt(), (640u << 16) | 360u);
		EXPECT_EQ(fps->itemText(2),
			  QTStr("Basic.AutoConfig.VideoPage.FPS.UseCurrent").arg("30"));
		EXPECT_EQ(
		    Child<QRadioButton>(Page(w, AutoConfig::StartPage), "prioritizeVirtualCam"),
		    nullptr);
		EXPECT_EQ(Child<QCheckBox>(Page(w, AutoConfig::StreamPage), "preferHardware"),
			  nullptr)
		    << "no hardware encoder";

		// Entries 0 and 1 of the rate box fix no rate, shown as 0/0, and differ in the preference
		// for high rates. Entry 2 takes over the current 30 fps; 3 and 4 fix 30 and 60.
		struct {
			int canvasIndex, fpsIndex;
			int cx, cy, fixedNum, fixedDen;
			bool preferHigh;
		} cases[] = {{0, 0, 640, 360, 0, 0, true},
			     {1, 1, 1920, 1080, 0, 0, false},
			     {4, 2, 1280, 720, 30, 1, false},
			     {3, 3, 1920, 1080, 30, 1, false},
			     {0, 4, 640, 360, 60, 1, false}};
		for (const auto &c : cases) {
			canvas->setCurrentIndex(c.canvasIndex);
			fps->setCurrentIndex(c.fpsIndex);
			// Validating is what copies the two selections into the wizard's fields, which is why
			// it precedes the comparison.
			EXPECT_TRUE(Page(w, AutoConfig::VideoPage)->validatePage());
			EXPECT_EQ(std::make_tuple(w.canvasWidth, w.canvasHeight, w.fixedFpsNum,
						  w.fixedFpsDen, w.preferHighFps),
				  std::make_tuple(c.cx, c.cy, c.fixedNum, c.fixedDen, c.preferHigh))
			    << c.canvasIndex << "/" << c.fpsIndex;
		}
	}

	// Type 2 takes the rate from the numerator and denominator, here 59.94, to check how a
	// fraction is shown.
	config_set_uint(Config(), "Video", "FPSType", 2);
	config_set_uint(Config(), "Video", "FPSNum", 60000);
	config_set_uint(Config(), "Video", "FPSDen", 1001);
	ASSERT_EQ(main->ResetVideo(), 0);
	// Needed before the next wizard is built: the first one was made without a camera and has no
	// such button.
	main->OutputsSetup().SetVirtualCamAvailable(true);
	{
		AutoConfig w(main, main);
		EXPECT_EQ(Child<QComboBox>(Page(w, AutoConfig::VideoPage), "fps")->itemText(2),
			  QTStr("Basic.AutoConfig.VideoPage.FPS.UseCurrent").arg("59.94"));
		auto *vcam =
		    Child<QRadioButton>(Page(w, AutoConfig::StartPage), "prioritizeVirtualCam");
		ASSERT_NE(vcam, nullptr);
		vcam->click();
		EXPECT_EQ(w.priority, AutoConfig::Priority::VirtualCamera);
		// This choice skips the video and stream pages.
		EXPECT_EQ(Page(w, AutoConfig::StartPage)->nextId(), AutoConfig::TestPage);
	}
	// Back to whole 30 fps, as the main window and its profile serve the following tests too.
	config_set_uint(Config(), "Video", "FPSType", 1);
	config_set_uint(Config(), "Video", "FPSInt", 30);
	ASSERT_EQ(main->ResetVideo(), 0);
}

/* The virtual camera's run writes the canvas as output size at 30 fps;
 * Cancel and Escape write nothing. */
TEST_F(AutoConfigTest, VirtualCameraWritesCanvasAndCancelWritesNothing)
{
	main->OutputsSetup().SetVirtualCamAvailable(true);
	// With no value stored beforehand, the later check shows that Finish did not write one.
	config_remove_value(Config(), "SimpleOutput", "RecEncoder");
	const std::string serviceBefore = ServiceFile();
	// A marker that the wizard would replace by 30; if 10 is still there, nothing was written.
	config_set_string(Config(), "Video", "FPSCommon", "10");
	for (int how = 0; how < 2; how++) {
		AutoConfig w(main, main);
		w.show();
		Child<QRadioButton>(Page(w, AutoConfig::StartPage), "prioritizeVirtualCam")
		    ->click();
		w.next();
		ASSERT_EQ(w.currentId(), AutoConfig::TestPage);
		// Nothing is measured or encoded for the virtual camera, so the page is complete on
		// arrival and no wait is needed.
		EXPECT_TRUE(TestPage(w)->isComplete());
		EXPECT_TRUE(w.button(QWizard::FinishButton)->isEnabled());
		if (how == 0)
			w.reject();
		else
			QTest::keyClick(&w, Qt::Key_Escape);
		EXPECT_EQ(ProfileText("Video", "FPSCommon"), "10");
		EXPECT_EQ(ServiceFile(), serviceBefore);
	}

	{
		AutoConfig w(main, main);
		// Exactly one, which also shows that the two cancelled wizards gave theirs back. It drops
		// to 0 when this wizard is destroyed at the end of the block.
		EXPECT_EQ(main->Outputs().StartHolds(), 1);
		w.show();
		Child<QRadioButton>(Page(w, AutoConfig::StartPage), "prioritizeVirtualCam")
		    ->click();
		w.next();
		// The canvas size, not the 320x180 that was set as output.
		EXPECT_EQ(Result(w, "Basic.Settings.Video.ScaledResolution"), "640x360");
		w.button(QWizard::FinishButton)->click();
	}
	EXPECT_EQ(main->Outputs().StartHolds(), 0);
	EXPECT_EQ(ProfileText("Video", "BaseCX"), "640");
	EXPECT_EQ(ProfileText("Video", "OutputCX"), "640");
	EXPECT_EQ(ProfileText("Video", "OutputCY"), "360");
	EXPECT_EQ(ProfileText("Video", "FPSType"), "0");
	EXPECT_EQ(ProfileText("Video", "FPSCommon"), "30");
	EXPECT_EQ(ProfileText("SimpleOutput", "RecQuality"), "Stream");
	EXPECT_FALSE(config_has_user_value(Config(), "SimpleOutput", "RecEncoder"));
	EXPECT_EQ(ServiceFile(), serviceBefore);
	// Finish made the output as large as the canvas; later tests expect 320x180 again.
	SetVideo(640, 360, 320, 180);
}

/* The stream page's fields: show-all, the key, the bandwidth rows, the
 * warning, the region box and a stored name the catalogue lacks. */
TEST_F(AutoConfigTest, StreamPageFields)
{
	AutoConfig w(main, main);
	w.show();
	QWidget *start = Page(w, AutoConfig::StartPage);
	// Clicking a radio button that is already checked changes nothing, so another choice is made
	// before returning to streaming.
	Child<QRadioButton>(start, "prioritizeRecording")->click();
	Child<QRadioButton>(start, "prioritizeStreaming")->click();
	EXPECT_EQ(w.priority, AutoConfig::Priority::Streaming);
	w.next();
	w.next();
	QWidget *page = Page(w, AutoConfig::StreamPage);
	QComboBox *services = Services(w);
	auto *key = Child<QLineEdit>(page, "key");
	auto *test = Child<QCheckBox>(page, "doBandwidthTest");
	/* The account buttons lead to a browser sign-in this program lacks. */
	for (const char *name : {"connectAccount", "disconnectAccount"})
		EXPECT_TRUE(ButtonHasReceiver(Child<QPushButton>(page, name))) << name;
	auto *keyOrLogin = Child<QStackedWidget>(page, "stackedWidget");
	// Brings up the sign-in side by hand, so that the button has something to switch away from.
	keyOrLogin->setCurrentIndex(0);
	Child<QPushButton>(page, "useStreamKey")->click();
	EXPECT_EQ(keyOrLogin->currentIndex(), 1);

	EXPECT_EQ(services->findText("Dacast"), -1) << "not a common service";
	Select(services, "Two Servers");
	// Choosing this entry refills the box with the full catalogue, and the service picked before
	// has to survive that.
	Select(services, QTStr("Basic.AutoConfig.StreamPage.Service.ShowAll"));
	EXPECT_EQ(services->currentText(), "Two Servers") << "reselected";
	services->hidePopup();
	QStringList shown;
	// Starts at 1, because the first entry stands outside the alphabetical part.
	for (int i = 1; i < services->count(); i++)
		shown << services->itemText(i);
	QStringList sorted = shown;
	sorted.sort(Qt::CaseInsensitive);
	EXPECT_EQ(shown, sorted);
	EXPECT_TRUE(shown.contains("Dacast"));
	EXPECT_EQ(services->findData(1), -1) << "no show-all entry in the full list";
	Select(services, "Dacast");
	EXPECT_EQ(Child<QLabel>(page, "streamKeyLabel")->text(),
		  QTStr("Basic.AutoConfig.StreamPage.EncoderKey"));

	// With the bandwidth test off, the bitrate and server rows are shown and the key decides
	// whether Next is enabled.
	test->setChecked(false);
	key->clear();
	EXPECT_FALSE(NextEnabled(w)) << "empty key";
	key->setText("key");
	EXPECT_TRUE(NextEnabled(w));
	auto *show = Child<QPushButton>(page, "show");
	show->click();
	EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
	show->click();
	EXPECT_EQ(key->echoMode(), QLineEdit::Password);
	EXPECT_TRUE(Child<QWidget>(page, "bitrate")->isVisible());
	EXPECT_TRUE(Child<QWidget>(page, "serverStackedWidget")->isVisible());

	Select(services, "capped");
	// The test finds out bitrate and server itself, so their rows disappear.
	test->setChecked(true);
	EXPECT_FALSE(Child<QWidget>(page, "bitrate")->isVisible());
	EXPECT_FALSE(Child<QWidget>(page, "serverStackedWidget")->isVisible());
	{
		ModalAnswers answers{ModalAnswers::Press(QTStr("No"))};
		w.next();
		EXPECT_EQ(answers.titles,
			  QStringList({QTStr("Basic.AutoConfig.StreamPage.StreamWarning.Title")}));
	}
	EXPECT_EQ(w.currentId(), AutoConfig::StreamPage) << "No stays";
	// Already set although the answer was No and the page did not change.
	EXPECT_EQ(w.testBitrate, 6000) << "10000 capped by the service";
	EXPECT_EQ(w.targetBitrate, 6000);

	/* Twitch: "auto" first, so no region box; without it the box limits. */
	Select(services, "Twitch");
	EXPECT_FALSE(Child<QGroupBox>(page, "region")->isVisible());
	EXPECT_TRUE(w.twitchHasAutoServer);
	// Set by hand to get the other case. The box below is switched off and on so that the page
	// works out its rows anew.
	w.twitchHasAutoServer = false;
	test->setChecked(false);
	test->setChecked(true);
	EXPECT_TRUE(Child<QGroupBox>(page, "region")->isVisible());
	EXPECT_TRUE(w.limitRegions);
	// With the limit on, at least one region has to be ticked; a single one is enough.
	for (const char *region : {"regionUS", "regionEU", "regionAsia", "regionOther"})
		Child<QCheckBox>(page, region)->setChecked(false);
	EXPECT_FALSE(NextEnabled(w)) << "no region";
	Child<QCheckBox>(page, "regionEU")->setChecked(true);
	EXPECT_TRUE(NextEnabled(w));
}

/* The catalogue's ingest list is fetched beside the open wizard (its name
 * resolves nowhere, so the fetch takes its whole time-out): the stream page
 * says so meanwhile, and once the fetch ends the server list is filled
 * again with the chosen server kept. */
TEST_F(AutoConfigTest, IngestFetchRunsBesideTheOpenWizard)
{
	AutoConfig w(main, main);
	w.show();
	QWidget *page = Page(w, AutoConfig::StreamPage);
	auto *loading = Child<QLabel>(page, "serverLoading");
	ASSERT_NE(loading, nullptr);
	EXPECT_TRUE(w.refreshingIngests);
	// Asks for isHidden because the stream page is not the current one, so isVisible would be
	// false whether or not the label was hidden.
	EXPECT_FALSE(loading->isHidden());
	EXPECT_EQ(loading->text(), QTStr("Basic.AutoConfig.StreamPage.Server.Loading"));

	Select(Services(w), "Two Servers");
	auto *servers = Child<QComboBox>(page, "server");
	// The second server, because a refilled list that forgot the choice would most likely fall
	// back to the first.
	servers->setCurrentIndex(1);
	ASSERT_TRUE(QTest::qWaitFor([&] { return !w.refreshingIngests; }, 60000));
	EXPECT_TRUE(loading->isHidden());
	EXPECT_EQ(servers->count(), 2);
	EXPECT_EQ(servers->currentText(), "Second");
	EXPECT_TRUE(w.twitchHasAutoServer);
}

/* A profile whose WebRTC service names a service: the name shows first,
 * with no server, and Next stays disabled without the bandwidth test. */
TEST_F(AutoConfigTest, WebrtcServiceNameKeepsNextDisabled)
{
	VEKData settings(vek_data_create_from_json(
			     "{\"service\": \"Devud Live\", \"server\": \"\", \"key\": \"abc\"}"),
			 VEKTakeRef());
	VEKService webrtc(vek_service_create("webrtc_orvex", "default_service", settings, nullptr),
			  VEKTakeRef());
	ASSERT_NE(webrtc.Get(), nullptr);
	// Holds the present service so that it can be put back and saved at the end.
	VEKService previous(main->Service().GetService());
	main->Service().SetService(webrtc);
	main->Service().SaveService();

	{
		AutoConfig w(main, main);
		// The catalogue does not know this name, so it is placed in front and selected.
		EXPECT_EQ(Services(w)->itemText(0), "Devud Live");
		EXPECT_EQ(Services(w)->currentIndex(), 0);
		w.show();
		w.next();
		w.next();
		QWidget *page = Page(w, AutoConfig::StreamPage);
		EXPECT_EQ(Child<QLineEdit>(page, "key")->text(), "abc");
		Child<QCheckBox>(page, "doBandwidthTest")->setChecked(false);
		EXPECT_FALSE(NextEnabled(w)) << "the entry lists no server";
		Select(Services(w), "Two Servers");
		EXPECT_TRUE(NextEnabled(w));
		// Selecting the entry again shows that the check is repeated on each change and not just
		// on opening the page.
		Select(Services(w), "Devud Live");
		EXPECT_FALSE(NextEnabled(w));
	}
	main->Service().SetService(previous);
	main->Service().SaveService();
}

/* The bandwidth test against the catalogue: which servers are measured and
 * which one is chosen. */
TEST_F(AutoConfigTest, BandwidthTestServers)
{
	// The flags say which servers record a stream and whether the test succeeds. "Refused First"
	// has three servers, so both working ones are measured; "Two Servers" is cut to its first. For
	// "Twitch" the automatic entry comes in front and server A behind it is dropped, which leaves
	// B and the refused one.
	struct {
		const char *service;
		bool reachA, reachB, ok;
	} cases[] = {{"Refused First", true, true, true},
		     {"Two Servers", true, false, true},
		     {"restream.io", true, false, true},
		     {"Nimo TV", false, false, false} /* its first server is "auto" */,
		     {"Twitch", false, true, true} /* "auto" first, the second dropped */,
		     {"All Refused", false, false, false}};
	for (const auto &c : cases) {
		ClearRecords();
		AutoConfig w(main, main);
		/* Trailing blanks are cut from the test key only. */
		CatalogueTest(w, c.service, "key  ");
		ASSERT_EQ(w.currentId(), AutoConfig::TestPage) << c.service;
		bool reached = BandwidthOnly(w);
		EXPECT_EQ(reached, c.ok) << c.service;
		EXPECT_EQ(Reached(recordA), c.reachA) << c.service;
		EXPECT_EQ(Reached(recordB), c.reachB) << c.service;
		EXPECT_EQ(w.streamKey, "key  ") << "the key written back";
		// With two working servers the winner depends on measured times, so either address is
		// accepted.
		if (c.ok)
			EXPECT_TRUE(w.serverAddress == serverA || w.serverAddress == serverB)
			    << c.service << " chose " << w.serverAddress;
		else
			EXPECT_EQ(
			    Child<QLabel>(TestPage(w), "errorLabel")->text(),
			    QTStr("Basic.AutoConfig.TestPage.TestingBandwidth.ConnectFailed"));
		if (!c.ok)
			EXPECT_FALSE(w.button(QWizard::FinishButton)->isEnabled());
	}
}

/* Going back during a measurement stops it; entering again starts over
 * without a second banner; the stopping banner comes once. */
TEST_F(AutoConfigTest, BackStopsTheMeasurement)
{
	LogCapture log;
	// A whole minute, so that going back surely happens while the measurement is still running.
	AutoConfig::durations.serverMeasureMs = 60000;
	{
		AutoConfig w(main, main);
		CustomStream(w, serverA, "key", true);
		for (int round = 0; round < 2; round++) {
			// Old recordings are removed and the key is changed in each round, so a file seen in
			// the second round comes from the second start.
			ClearRecords();
			Child<QLineEdit>(Page(w, AutoConfig::StreamPage), "key")
			    ->setText(QString("key%1").arg(round));
			ModalAnswers answers{ModalAnswers::Press(QTStr("Yes"))};
			w.next();
			ASSERT_EQ(w.currentId(), AutoConfig::TestPage);
			ASSERT_TRUE(QTest::qWaitFor([&] { return Reached(recordA); }, 30000));
			w.back();
			EXPECT_EQ(w.currentId(), AutoConfig::StreamPage);
			// Back at the first stage, which is what lets the next entry start over.
			EXPECT_EQ(TestPage(w)->stage, AutoConfigTestPage::Stage::BandwidthTest);
		}
		// Counted while the wizard is still open; the stopping line is counted after the block,
		// when the wizard has been destroyed.
		EXPECT_EQ(log.Count("\n==== Auto-config wizard testing commencing ======\n"), 1);
	}
	EXPECT_EQ(log.Count("\n==== Auto-config wizard testing stopping ========\n"), 1);
}

/* Streaming to a custom server with the bandwidth test: the test stream
 * reaches nginx, Finish writes the profile and the service, and the
 * program's next stream goes to that server under that key. */
TEST_F(AutoConfigTest, StreamingToCustomServerWritesProfile)
{
	// Stored beforehand so that the check below can show that Finish removes it.
	config_set_bool(Config(), "SimpleOutput", "UseAdvanced", true);
	/* Long enough for the encoder to have sent something under the
	 * sanitizers. */
	AutoConfig::durations.serverConnectMs = 500;
	AutoConfig::durations.serverMeasureMs = 1000;
	{
		AutoConfig w(main, main);
		CustomStream(w, serverB, "wizard", true);
		ModalAnswers answers{ModalAnswers::Press(QTStr("Yes"))};
		w.next();
		ASSERT_TRUE(WaitTests(w));
		ASSERT_EQ(TestPageIndex(w), 1)
		    << Child<QLabel>(TestPage(w), "errorLabel")->text().toStdString();
		// Contact is proved by the recording, which is named after the key. Its 128x128 picture is
		// the bandwidth test's own and does not match the canvas or the output.
		EXPECT_TRUE(Reached(recordB));
		EXPECT_NE(
		    Streams((recordB->path / "wizard.flv").string()).find("h264,video,128,128"),
		    std::string::npos);

		// A custom server has no name, so its address is shown.
		EXPECT_EQ(Result(w, "Basic.AutoConfig.StreamPage.Server"),
			  QString::fromStdString(serverB));
		EXPECT_EQ(Result(w, "Basic.Settings.Output.VideoBitrate"),
			  QString::number(w.targetBitrate));
		EXPECT_GT(w.targetBitrate, 0);
		EXPECT_EQ(Result(w, "Basic.AutoConfig.TestPage.Result.StreamingEncoder"),
			  QTStr("Basic.Settings.Output.Simple.Encoder.Software"));
		EXPECT_EQ(Result(w, "Basic.AutoConfig.StreamPage.Service"), "") << "custom";
		ASSERT_TRUE(w.button(QWizard::FinishButton)->isEnabled());
		w.button(QWizard::FinishButton)->click();

		// Compared while the wizard still exists, since the expected values are read from it.
		EXPECT_EQ(ProfileText("SimpleOutput", "VBitrate"), std::to_string(w.targetBitrate));
		EXPECT_EQ(ProfileText("Video", "OutputCX"), std::to_string(w.outputWidth));
		EXPECT_EQ(ProfileText("Video", "FPSCommon"), std::to_string(w.outputFpsNum));
	}
	EXPECT_EQ(ProfileText("SimpleOutput", "StreamEncoder"), "x264");
	EXPECT_FALSE(config_has_user_value(Config(), "SimpleOutput", "UseAdvanced"));
	EXPECT_EQ(ProfileText("Output", "Mode"), "Simple");
	EXPECT_EQ(ProfileText("SimpleOutput", "RecQuality"), "Stream");
	EXPECT_EQ(ProfileText("Video", "BaseCX"), "640");
	EXPECT_EQ(ProfileText("Video", "BaseCY"), "360");
	EXPECT_EQ(ProfileText("Video", "FPSType"), "0");

	VEKData file(vek_data_create_from_json_file(Profile("service.json").c_str()), VEKTakeRef());
	ASSERT_NE(file.Get(), nullptr);
	EXPECT_STREQ(vek_data_get_string(file, "type"), "rtmp_custom");
	// The returned object carries its own reference, which the wrapper takes over and releases.
	VEKData stored(vek_data_get_obj(file, "settings"), VEKTakeRef());
	EXPECT_EQ(vek_data_get_string(stored, "server"), serverB);
	EXPECT_STREQ(vek_data_get_string(stored, "key"), "wizard");

	vek_video_info after = {};
	vek_get_video_info(&after);
	EXPECT_EQ(after.base_width, 640u);

	// The bandwidth test left a file of the same name; without removing it, the wait below would
	// succeed before the real stream had arrived.
	fs::remove(recordB->path / "wizard.flv");
	Reset("Simple", {{"SimpleOutput", "FilePath", out->path.c_str()}});
	main->StartStreaming();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STARTED));
	// The started event can come before the server has written its file, hence a wait instead of a
	// single look.
	EXPECT_TRUE(
	    QTest::qWaitFor([&] { return fs::exists(recordB->path / "wizard.flv"); }, 30000));
	main->StopStreaming();
	ASSERT_TRUE(WaitEvent(VEK_FRONTEND_EVENT_STREAMING_STOPPED));
	SetVideo(640, 360, 320, 180);
	// Finish changed the rate type to 0; type 1 brings back the whole-number rate used by the
	// other tests.
	config_set_uint(Config(), "Video", "FPSType", 1);
	ASSERT_EQ(main->ResetVideo(), 0);
}

/* Recording at a fixed 30 fps: seven candidates counted, only those up to
 * the canvas encoded, with CRF 20 and the high profile; the core's video
 * and channels come back; no service or stream encoder is written. */
TEST_F(AutoConfigTest, RecordingEncoderStage)
{
	LogCapture log;
	const std::string serviceBefore = ServiceFile();
	// Cleared first, so that a value found at the end could have come only from the wizard.
	config_remove_value(Config(), "SimpleOutput", "StreamEncoder");
	vek_video_info before = {};
	vek_get_video_info(&before);
	std::vector<vek_source_t *> channels;
	for (uint32_t i = 0; i < 6; i++) {
		vek_source_t *s = vek_get_output_source(i);
		channels.push_back(s);
		// The reference is given back at once. The pointer is kept just for comparing and must not
		// be used to reach the source.
		vek_source_release(s);
	}

	AutoConfig w(main, main);
	w.show();
	Child<QRadioButton>(Page(w, AutoConfig::StartPage), "prioritizeRecording")->click();
	w.next();
	Child<QComboBox>(Page(w, AutoConfig::VideoPage), "fps")->setCurrentIndex(3);
	// Attached before the page is entered, because the encoder stage starts there and early values
	// would be missed.
	QSignalSpy progress(Child<QProgressBar>(TestPage(w), "progressBar"),
			    &QProgressBar::valueChanged);
	w.next();
	ASSERT_EQ(w.currentId(), AutoConfig::TestPage);
	ASSERT_TRUE(WaitTests(w));
	ASSERT_EQ(TestPageIndex(w), 1);

	QList<int> values;
	for (const auto &args : progress)
		values << args.at(0).toInt();
	// Zeros come from resetting the bar and are no steps of the stage.
	values.removeAll(0);
	// Seven steps of 100 / 7, rounded down: the third is 300 / 7 = 42. Candidates larger than the
	// canvas move the bar too, although they are not encoded.
	EXPECT_EQ(values, QList<int>({14, 28, 42, 57, 71, 85, 100}));
	/* The core keeps output widths a multiple of 4: 426 runs as 424. */
	EXPECT_EQ(TestEncodes(log),
		  std::vector<std::string>({"640x360@30 CRF 20", "424x240@30 CRF 20"}));
	EXPECT_EQ(log.CountStarting("[x264 encoder: 'test_x264'] profile: high"), 2);

	vek_video_info after = {};
	vek_get_video_info(&after);
	// The stage changes the core's video for its test runs, so size and rate have to be back when
	// the results appear.
	EXPECT_EQ(std::make_tuple(after.base_width, after.output_width, after.output_height,
				  after.fps_num, after.fps_den),
		  std::make_tuple(before.base_width, before.output_width, before.output_height,
				  before.fps_num, before.fps_den));
	for (uint32_t i = 0; i < 6; i++) {
		vek_source_t *s = vek_get_output_source(i);
		EXPECT_EQ(s, channels[i]) << "channel " << i;
		vek_source_release(s);
	}

	EXPECT_EQ(w.recordingEncoder, AutoConfig::Encoder::X264);
	EXPECT_EQ(w.recordingQuality, AutoConfig::Quality::Small);
	// Which of the two encoded sizes wins depends on how well the machine keeps up, so both are
	// accepted.
	EXPECT_TRUE((w.outputHeight == 360 || w.outputHeight == 240) && w.outputFpsNum == 30);
	w.button(QWizard::FinishButton)->click();
	EXPECT_EQ(ProfileText("SimpleOutput", "RecEncoder"), "x264");
	EXPECT_EQ(ProfileText("SimpleOutput", "RecQuality"), "Small");
	EXPECT_FALSE(config_has_user_value(Config(), "SimpleOutput", "StreamEncoder"));
	EXPECT_EQ(ServiceFile(), serviceBefore);
	// Removed so that the recording encoder chosen here does not carry over to later tests.
	config_remove_value(Config(), "SimpleOutput", "RecEncoder");
	SetVideo(640, 360, 320, 180);
}

/* Streaming at 60 fps with 500 kbit/s: 360 lines need more, so only the
 * forced 240-line candidate runs and is kept; the estimate stays above. */
TEST_F(AutoConfigTest, ForcedCandidateIsKept)
{
	LogCapture log;
	AutoConfig w(main, main);
	w.show();
	w.next();
	Child<QComboBox>(Page(w, AutoConfig::VideoPage), "fps")->setCurrentIndex(4);
	w.next();
	Services(w)->setCurrentIndex(Services(w)->findData(2));
	QWidget *page = Page(w, AutoConfig::StreamPage);
	Child<QLineEdit>(page, "customServer")->setText(QString::fromStdString(serverA));
	Child<QLineEdit>(page, "key")->setText("key");
	Child<QCheckBox>(page, "doBandwidthTest")->setChecked(false);
	// 640x360 at 60 fps needs about 896 kbit/s, so 500 rules it out and leaves the smallest size.
	Child<QSpinBox>(page, "bitrate")->setValue(500);
	w.next();
	ASSERT_TRUE(WaitTests(w));
	ASSERT_EQ(TestPageIndex(w), 1);
	EXPECT_EQ(TestEncodes(log), std::vector<std::string>({"424x240@60 CBR"}))
	    << "encoded once: the recording stage reuses it";
	// The wizard keeps the nominal width of 426, while the log above shows the 424 that was really
	// encoded.
	EXPECT_EQ(std::make_tuple(w.outputWidth, w.outputHeight, w.outputFpsNum),
		  std::make_tuple(426, 240, 60));
	EXPECT_EQ(w.targetBitrate, 500);
	// Recording shares the stream's encoder, so it needs no run of its own.
	EXPECT_EQ(w.recordingEncoder, AutoConfig::Encoder::Stream);
	EXPECT_FALSE(Reached(recordA)) << "no bandwidth test";
}

/* Hardware kinds registered under the hardware encoders' ids: the
 * hardware branches pick by rule and encode nothing. */
class AutoConfigHardwareTest : public AutoConfigTest
{
      protected:
	static void SetUpTestSuite()
	{
		// The base set-up comes first, because kinds can be registered only once the core is
		// running.
		AutoConfigTest::SetUpTestSuite();
		for (const char *id : {"ffmpeg_nvenc", "vek_qsv11"}) {
			vek_encoder_info info = {};
			info.id = id;
			info.type = VEK_ENCODER_VIDEO;
			info.codec = "h264";
			// The id doubles as the name. It points to a string literal, so the pointer stays
			// valid after this loop has ended.
			info.get_name = [](void *type) { return (const char *)type; };
			info.type_data = (void *)id;
			/* Created, never started: the output handler builds it. */
			info.create = [](vek_data_t *, vek_encoder_t *) -> void * {
				// A non-null dummy stands for an instance. Nothing was allocated, so destroy has
				// nothing to free.
				return (void *)1;
			};
			info.destroy = [](void *) {};
			info.encode = [](void *, encoder_frame *, encoder_packet *, bool *) {
				return false;
			};
			vek_register_encoder(&info);
		}
	}
};

TEST_F(AutoConfigHardwareTest, NvencRecordingAndQsvStreaming)
{
	LogCapture log;
	{
		AutoConfig w(main, main);
		EXPECT_TRUE(w.hasNvenc && w.hasQsv && w.hasHardwareEncoder);
		auto *prefer = Child<QCheckBox>(Page(w, AutoConfig::StreamPage), "preferHardware");
		ASSERT_NE(prefer, nullptr);
		EXPECT_TRUE(prefer->isChecked()) << "NVENC present";
		w.show();
		Child<QRadioButton>(Page(w, AutoConfig::StartPage), "prioritizeRecording")->click();
		w.next();
		w.next();
		ASSERT_TRUE(WaitTests(w));
		// The size is the full canvas, and with the rate box left alone the rule arrives at 60
		// fps.
		EXPECT_EQ(std::make_tuple(w.outputWidth, w.outputHeight, w.outputFpsNum),
			  std::make_tuple(640, 360, 60));
		w.button(QWizard::FinishButton)->click();
	}
	EXPECT_EQ(ProfileText("SimpleOutput", "RecEncoder"), "nvenc");
	EXPECT_EQ(ProfileText("SimpleOutput", "RecQuality"), "Small");

	/* QSV alone: 950 kbit/s passes 360 lines at 60 fps (896) but not with
	 * the 14 % that QSV needs (1021). */
	for (bool qsv : {true, false}) {
		AutoConfig w(main, main);
		// The kind stays registered; clearing the field is enough to make this wizard act as if
		// QSV were alone. In the second round both are present and NVENC is preferred.
		w.hasNvenc = !qsv;
		w.show();
		w.next();
		Child<QComboBox>(Page(w, AutoConfig::VideoPage), "fps")->setCurrentIndex(4);
		w.next();
		QWidget *page = Page(w, AutoConfig::StreamPage);
		Services(w)->setCurrentIndex(Services(w)->findData(2));
		Child<QLineEdit>(page, "customServer")->setText(QString::fromStdString(serverA));
		Child<QLineEdit>(page, "key")->setText("key");
		Child<QCheckBox>(page, "doBandwidthTest")->setChecked(false);
		Child<QCheckBox>(page, "preferHardware")->setChecked(true);
		Child<QSpinBox>(page, "bitrate")->setValue(950);
		w.next();
		ASSERT_TRUE(WaitTests(w));
		ASSERT_EQ(TestPageIndex(w), 1);
		EXPECT_EQ(w.streamingEncoder,
			  qsv ? AutoConfig::Encoder::QSV : AutoConfig::Encoder::NVENC);
		// 950 covers the 896 that NVENC needs for 360 lines but not the 1021 of QSV, which
		// therefore falls to 240.
		EXPECT_EQ(w.outputHeight, qsv ? 240 : 360);
		EXPECT_EQ(w.targetBitrate, 950);
		// A QSV stream is reused for the recording at stream quality, while NVENC records
		// separately at the smaller-file quality.
		EXPECT_EQ(w.recordingEncoder,
			  qsv ? AutoConfig::Encoder::Stream : AutoConfig::Encoder::NVENC);
		EXPECT_EQ(w.recordingQuality,
			  qsv ? AutoConfig::Quality::Stream : AutoConfig::Quality::Small);
		// Finish is pressed in the QSV round alone; the NVENC wizard is closed without writing.
		if (qsv) {
			w.button(QWizard::FinishButton)->click();
			EXPECT_EQ(ProfileText("SimpleOutput", "StreamEncoder"), "qsv");
		}
	}
	// The capture began before the first wizard, so this covers the recording run and both
	// streaming runs.
	EXPECT_TRUE(TestEncodes(log).empty()) << "nothing encoded";
	SetVideo(640, 360, 320, 180);
}

} // namespace
