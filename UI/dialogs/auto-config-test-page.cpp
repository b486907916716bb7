/* The wizard's test page: the bandwidth test, the stream and recording
 * encoder stages on one worker thread at a time, and the results. The
 * worker reaches the widgets only through queued calls of the page's slots
 * and writes the wizard's choices only while its stage runs. */

#include "dialogs/auto-config-wizard.hpp"
#include "ui_AutoConfigTestPage.h"

#include "settings/settings-context.hpp"
#include "output/output-handler.hpp"
#include "widgets/qt-wrappers.hpp"
#include "settings/stream-endpoints.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"

#include <graphics/math-extra.h>
#include <util/platform.h>

#include <QFormLayout>
#include <QLabel>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{

// The deleter lets a TestEncoder give its encoder back on every way out of a stage, including the
// early returns after a failed setup or a cancelled test.
struct EncoderRelease {
	void operator()(vek_encoder_t *e) const { vek_encoder_release(e); }
};
struct OutputRelease {
	void operator()(vek_output_t *o) const { vek_output_release(o); }
};
using TestEncoder = std::unique_ptr<vek_encoder_t, EncoderRelease>;
using TestOutput = std::unique_ptr<vek_output_t, OutputRelease>;

/* Graphics thread, while a TestSceneGuard lives. */
void DrawRandomTestPattern(void *, uint32_t cx, uint32_t cy)
{
	// New random numbers go into the solid effect on each call, so the picture differs from frame
	// to frame and the encoder under test cannot live on an unchanging image.
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	for (const char *name : {"randomvals1", "randomvals2", "randomvals3"}) {
		vec4 r;
		float a = rand_float(1), b = rand_float(1), c = rand_float(1);
		vec4_set(&r, c * 100.0f, b * 100.0f, a * 50000.0f + 10000.0f, 0.0f);
		gs_effect_set_vec4(gs_effect_get_param_by_name(solid, name), &r);
	}
	// The loop draws one sprite for each pass of the "Random" technique, without a texture, at the
	// full size the core asks for.
	while (gs_effect_loop(solid, "Random"))
		gs_draw_sprite(nullptr, 0, cx, cy);
}

/* While it lives the core renders only the random pattern; it gives the
 * six output channels their sources and the video its settings back. */
class TestSceneGuard
{
	// The settings found at construction. Reset derives its test settings from them and the
	// destructor hands them back, so nothing may change them in between.
	vek_video_info saved = {};
	// Owns the text that saved.graphics_module points to, which keeps that pointer valid for as
	// long as the guard may still reset the video.
	std::string module;
	std::array<VEKSource, 6> sources;

      public:
	TestSceneGuard()
	{
		vek_get_video_info(&saved);
		module = saved.graphics_module ? saved.graphics_module : "";
		saved.graphics_module = module.c_str();
		vek_add_main_render_callback(DrawRandomTestPattern, nullptr);
		for (uint32_t i = 0; i < sources.size(); i++) {
			// The guard takes over the reference the core returns, so a source survives while its
			// channel is empty.
			sources[i] = VEKSource(vek_get_output_source(i), VEKTakeRef());
			vek_set_output_source(i, nullptr);
		}
	}

	// A stage declares its guard before its encoders and output. C++ destroys locals in reverse
	// order, so those are released first and the video goes back to its old settings last.
	~TestSceneGuard()
	{
		for (uint32_t i = 0; i < sources.size(); i++)
			vek_set_output_source(i, sources[i]);
		vek_remove_main_render_callback(DrawRandomTestPattern, nullptr);
		vek_reset_video(&saved);
	}

	// A copy would restore the channels and the video a second time, and its saved.graphics_module
	// would still point into the first guard's string.
	TestSceneGuard(const TestSceneGuard &) = delete;
	TestSceneGuard &operator=(const TestSceneGuard &) = delete;

	// Changes the output size and frame rate only. The base size and the other settings come from
	// saved on each call, so one candidate's values do not leak into the next.
	int Reset(int cx, int cy, int fpsNum, int fpsDen)
	{
		vek_video_info ovi = saved;
		ovi.output_width = (uint32_t)cx;
		ovi.output_height = (uint32_t)cy;
		ovi.fps_num = (uint32_t)fpsNum;
		ovi.fps_den = (uint32_t)fpsDen;
		return vek_reset_video(&ovi);
	}
};

/* One candidate of a resolution search: a height at a frame rate (0/0:
 * the fixed rate), the last one forced. */
struct Candidate {
	int height;
	int fpsNum;
	int fpsDen;
	bool forced;
};

// Builds the search order, highest resolution first and 60 before 30 within a height: 14 entries
// with a free rate, 7 with a fixed one. The callers stop at three results, so this order decides
// which ones are found.
std::vector<Candidate> CandidateList(bool fixedRate)
{
	std::vector<Candidate> list;
	for (int height : {2160, 1440, 1080, 720, 480, 360, 240}) {
		if (fixedRate) {
			list.push_back({height, 0, 0, false});
		} else {
			list.push_back({height, 60, 1, false});
			list.push_back({height, 30, 1, false});
		}
	}
	// The lowest entry skips the callers' limits, so a canvas of at least 240 lines yields at
	// least one result even on a slow machine or with a low bitrate.
	list.back().forced = true;
	return list;
}

/* The candidate's size and rate on the test canvas; false when it is
 * skipped whatever the search: above the canvas, or three results held. */
bool PlaceCandidate(const Candidate &c, int testCx, int testCy, size_t held, int fixedNum,
		    int fixedDen, EncoderTestResult &placed)
{
	if (c.height > testCy || held >= 3)
		return false;
	// A zero fpsNum marks a candidate of the fixed-rate list, which then takes both parts of the
	// rate from the wizard.
	placed.fpsNum = c.fpsNum ? c.fpsNum : fixedNum;
	placed.fpsDen = c.fpsNum ? c.fpsDen : fixedDen;
	// The width follows the canvas's aspect ratio and is cut to a whole number: height 480 on a
	// 1920x1080 canvas gives 853, from 853.33.
	placed.width = (int)((double)testCx / testCy * c.height);
	placed.height = c.height;
	return true;
}

// Pixels per second, computed in 64 bits and compared with the core-count limits. The rate is a
// whole-number quotient, so 60000/1001 counts as 59, and a zero denominator gives a pixel rate of
// 0.
long long PixelRate(const EncoderTestResult &r)
{
	return (long long)r.width * r.height * (r.fpsDen ? r.fpsNum / r.fpsDen : 0);
}

void UseResult(AutoConfig *wiz, const EncoderTestResult &r)
{
	wiz->outputWidth = r.width;
	wiz->outputHeight = r.height;
	wiz->outputFpsNum = r.fpsNum;
	wiz->outputFpsDen = r.fpsDen;
}

std::string TrimRight(std::string text)
{
	// Calling back() on an empty string is undefined, hence the test before it. strchr also finds
	// the terminator of its list, so trailing zero characters are removed as well.
	while (!text.empty() && strchr(" \t\r\n", text.back()))
		text.pop_back();
	return text;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Rules */

void FindClosestResolution(int &cx, int &cy, const vek_service_resolution *list, size_t count)
{
	long long best = LLONG_MAX;
	int bestCx = cx, bestCy = cy;
	for (size_t i = 0; i < count; i++) {
		long long diff =
		    std::llabs((long long)list[i].cx - cx) + std::llabs((long long)list[i].cy - cy);
		if (diff < best) {
			best = diff;
			bestCx = list[i].cx;
			bestCy = list[i].cy;
		}
	}
	cx = bestCx;
	cy = bestCy;
}

// The lowest bitrate in kbit/s at which a candidate is accepted for streaming. The divisor scales
// the curve so that 1920x1080 at 60 gives 5800. It grows more slowly than the pixel count:
// 1920x1080 at 30 needs about 3961, and 1280x720 at 30 about 1988.
double MinimumStreamBitrate(int cx, int cy, int fpsNum, int fpsDen)
{
	int fps = fpsDen ? fpsNum / fpsDen : 0;
	return std::sqrt(std::pow((double)fps, 1.1)) * std::pow((double)cx * cy, 0.85) /
	       (std::sqrt(std::pow(60.0, 1.1)) * std::pow(2073600.0, 0.85) / 5800.0);
}

namespace AutoConfigRules
{

// Shrinks a canvas of more than 2304000 pixels to about 2073600 while keeping its aspect ratio, so
// the search does not start at sizes beyond that. For 2560x1600 the height becomes 1138, from the
// root of 2073600 / 1.6, and the width 1820. A height of zero or less returns before the division.
void ReduceTestCanvas(int &cx, int &cy)
{
	if ((long long)cx * cy <= 2304000 || cy <= 0)
		return;
	double aspect = (double)cx / (double)cy;
	cy = (int)std::sqrt(2073600.0 / aspect);
	cx = (int)(cy * aspect);
}

// The limit sits just above a pixel rate that should still pass. Four physical cores with eight
// logical ones get 124417000, which admits 1920x1080 at 60 (124416000). Four without extra logical
// cores get 62209000, which admits 1920x1080 at 30 (62208000).
long long SoftwarePixelRateLimit(CoreCounts cores)
{
	if (cores.logical > 8 || cores.physical > 4)
		return 138241000;
	if (cores.physical == 4)
		return cores.logical > 4 ? 124417000 : 62209000;
	return 15553000;
}

// The hardware encoder is not run, so this limit takes the place of a measurement. Under four
// physical cores it admits 1280x720 at 30 (27648000) and rejects the same size at 60.
long long HardwarePixelRateLimit(CoreCounts cores)
{
	return cores.physical < 4 ? 27649000 : 138241000;
}

// A bitrate suited to the chosen output, scaled from 3000 for 1280x720 at 30 and rounded down to a
// multiple of 50. 1920x1080 at 30 comes to about 5976, so 5950 for x264; other encoders get 14
// percent more, 6783.
int EstimateBitrate(int cx, int cy, int fpsNum, int fpsDen, bool x264)
{
	int fps = fpsDen ? fpsNum / fpsDen : 0;
	double rate = std::sqrt(std::pow((double)fps, 1.1)) * std::pow((double)cx * cy, 0.85) /
		      (std::sqrt(std::pow(30.0, 1.1)) * std::pow(921600.0, 0.85) / 3000.0);
	int estimate = (int)std::floor(rate / 50.0) * 50;
	return x264 ? estimate : estimate * 114 / 100;
}

// The results are in search order, so the first is the largest that passed. The returned pointer
// refers into the caller's vector and is null when that is empty.
const EncoderTestResult *ChooseResult(const std::vector<EncoderTestResult> &results,
				      int fixedFpsNum, bool preferHighFps)
{
	if (results.empty())
		return nullptr;
	if (fixedFpsNum)
		return &results[0];
	// Gives up resolution for frame rate only when the next result runs at 60 and is not too
	// small. With 1920x1080 at 30 followed by 1280x720 at 60, the second wins, as 921600 is above
	// 519400.
	if (preferHighFps && results.size() >= 2 && results[0].fpsNum == 30 &&
	    results[1].fpsNum == 60 && (long long)results[1].width * results[1].height >= 519400)
		return &results[1];
	return &results[0];
}

// Adds the service's test mark to the key. The key is trimmed first, since a pasted line break
// would otherwise end up between the key and the mark. A service without a known mark gets its key
// back unchanged.
std::string BandwidthTestKey(const std::string &key, bool twitch, const std::string &service)
{
	if (twitch)
		return TrimRight(key) + "?bandwidthtest";
	if (service == StreamEndpoints::RestreamName ||
	    service == StreamEndpoints::RestreamRtmpName)
		return TrimRight(key) + "?test=true";
	if (service == StreamEndpoints::RestreamFtlName)
		return TrimRight(key) + "?test";
	return key;
}

// Bounds the length of the bandwidth test. After the first branch exactly one entry is left, so
// the caller has something to try even when the list was empty. Servers are cut from the end, so
// the list's own order decides which ones are tested.
void CutTestServers(std::vector<BandwidthServer> &servers, const std::string &service, bool twitch,
		    bool twitchHasAuto)
{
	const std::string restream = StreamEndpoints::RestreamName;
	if (servers.size() < 3 || service.compare(0, restream.size(), restream) == 0 ||
	    service == "Nimo TV") {
		if (servers.empty())
			servers.emplace_back();
		servers.resize(1);
	} else if (twitch && twitchHasAuto) {
		// The automatic entry at index 0 stays and the one after it is dropped. Five entries
		// numbered 0 to 4 become 0, 2, 3, 4 and are then cut to 0, 2, 3. The size test above
		// guarantees that index 1 exists.
		servers.erase(servers.begin() + 1);
		if (servers.size() > 3)
			servers.resize(3);
	}
}

// Compares each reached server with the best so far. Bitrates less than 400 apart count as equal
// and the shorter connect time decides; otherwise the higher bitrate does. After 6000 at 80 ms,
// 5700 at 30 ms takes over, and then 6200 at 60 ms does, being 500 higher. The result points into
// the given vector.
const BandwidthServer *ChooseServer(const std::vector<BandwidthServer> &servers)
{
	const BandwidthServer *best = nullptr;
	int bestBitrate = 0;
	int bestMs = INT_MAX;
	for (const BandwidthServer &server : servers) {
		/* A server never reached has nothing to offer. */
		if (!server.reached)
			continue;
		int diff = std::abs(server.bitrate - bestBitrate);
		if ((diff < 400 && server.connectMs < bestMs) ||
		    (diff >= 400 && server.bitrate > bestBitrate)) {
			best = &server;
			bestBitrate = server.bitrate;
			bestMs = server.connectMs;
		}
	}
	return best;
}

// Turns bytes over nanoseconds into kbit/s: 7500000 bytes in ten seconds are 6000. With a test
// bitrate of 6000 anything from 4500 up returns the full 6000. 5000000 bytes measure 4000, which
// is below that, so 70 percent of it, 2800, is returned. Dropped frames force the reduced value
// too.
int MeasuredBitrate(uint64_t bytes, uint64_t ns, bool dropped, int testBitrate)
{
	long long measured = (long long)(bytes * 8000000ULL / (ns ? ns : 1));
	if (dropped || measured < (long long)testBitrate * 75 / 100)
		return (int)(measured * 70 / 100);
	return testBitrate;
}

} // namespace AutoConfigRules

/* ------------------------------------------------------------------------- */
/* The page */

AutoConfigTestPage::AutoConfigTestPage(QWidget *parent)
    : QWizardPage(parent), ui(new Ui_AutoConfigTestPage)
{
	ui->setupUi(this);
	setTitle(QTStr("Basic.AutoConfig.TestPage"));
	setSubTitle(QTStr("Basic.AutoConfig.TestPage.Subtitle.Testing"));
	setCommitPage(true);
}

AutoConfigTestPage::~AutoConfigTestPage()
{
	// The worker uses this page and its mutex, so it has to be joined before any member is
	// destroyed.
	StopWorker();
	if (started)
		blog(LOG_INFO, "\n==== Auto-config wizard testing stopping ========\n");
}

// Stage bodies call this on the worker. It returns the pointer that initializePage stored on the
// UI thread, so the worker never walks the widget tree to find the wizard.
AutoConfig *AutoConfigTestPage::Wizard() const
{
	return owner;
}

void AutoConfigTestPage::StopWorker()
{
	if (!worker.joinable())
		return;
	{
		// The flag is set under the mutex that the waits use. Otherwise the worker could test its
		// condition, miss the change and then sleep through the notification.
		std::lock_guard<std::mutex> lock(mutex);
		cancel = true;
	}
	cv.notify_all();
	worker.join();
}

bool AutoConfigTestPage::Cancelled()
{
	std::lock_guard<std::mutex> lock(mutex);
	return cancel;
}

// The wizard can be finished only after the last stage. A failed stage leaves the page incomplete,
// because it queues no further stage.
bool AutoConfigTestPage::isComplete() const
{
	return stage == Stage::Finished;
}

int AutoConfigTestPage::nextId() const
{
	return -1;
}

void AutoConfigTestPage::initializePage()
{
	owner = qobject_cast<AutoConfig *>(wizard());
	AutoConfig *wiz = owner;
	// A virtual camera needs no test: the output takes the canvas size at 30 frames. Starting in
	// Finished sends NextStage straight to the results.
	if (wiz->priority == AutoConfig::Priority::VirtualCamera) {
		wiz->outputWidth = wiz->canvasWidth;
		wiz->outputHeight = wiz->canvasHeight;
		wiz->outputFpsNum = 30;
		wiz->outputFpsDen = 1;
		stage = Stage::Finished;
	} else {
		stage = Stage::Start;
	}

	setSubTitle(QTStr("Basic.AutoConfig.TestPage.Subtitle.Testing"));
	softwareTested = false;
	{
		// The flag may still be set from an earlier visit that cleanupPage ended. Left set, it
		// would make NextStage return at once.
		std::lock_guard<std::mutex> lock(mutex);
		cancel = false;
	}

	// A repeated visit gets a new form, so its rows are not added below those of the previous run.
	DeleteLayout(results);
	results = new QFormLayout();
	results->setContentsMargins(0, 0, 0, 0);
	ui->finishPageLayout->insertLayout(1, results);

	ui->stackedWidget->setCurrentIndex(0);
	NextStage();
}

void AutoConfigTestPage::cleanupPage()
{
	StopWorker();
}

void AutoConfigTestPage::StartStage(void (AutoConfigTestPage::*body)())
{
	// Assigning to a thread that is still joinable ends the program. NextStage, the caller, has
	// joined the previous worker by then.
	worker = std::thread(body, this);
}

// Moves the test one stage forward. It runs on the UI thread, first from initializePage and later
// from the call a worker queues as its last step, so the join below waits only for a thread that
// is about to end.
void AutoConfigTestPage::NextStage()
{
	if (worker.joinable())
		worker.join();
	if (Cancelled())
		return;

	ui->subProgressLabel->clear();
	AutoConfig *wiz = Wizard();

	if (stage == Stage::Start) {
		if (!started) {
			blog(LOG_INFO, "\n==== Auto-config wizard testing commencing ======\n");
			started = true;
		}
		// To skip a stage, stage is set as if that stage had just run, and the switch then starts
		// the one after it. Recording goes directly to the recording encoder; streaming without a
		// bandwidth test begins with the stream encoder.
		if (wiz->priority != AutoConfig::Priority::Streaming)
			stage = Stage::StreamEncoder;
		else if (!wiz->runBandwidthTest)
			stage = Stage::BandwidthTest;
	}

	switch (stage) {
	case Stage::Start:
		stage = Stage::BandwidthTest;
		ui->progressLabel->setText(QTStr("Basic.AutoConfig.TestPage.TestingBandwidth"));
		StartStage(&AutoConfigTestPage::RunBandwidthTest);
		break;
	case Stage::BandwidthTest:
		stage = Stage::StreamEncoder;
		ui->progressLabel->setText(QTStr("Basic.AutoConfig.TestPage.TestingStreamEncoder"));
		StartStage(&AutoConfigTestPage::RunStreamEncoderStage);
		break;
	case Stage::StreamEncoder:
		stage = Stage::RecordingEncoder;
		ui->progressLabel->setText(
		    QTStr("Basic.AutoConfig.TestPage.TestingRecordingEncoder"));
		StartStage(&AutoConfigTestPage::RunRecordingEncoderStage);
		break;
	// Reached after the recording stage and, for the virtual camera, on the first call. The stage
	// must be Finished before completeChanged is emitted, because the wizard answers that signal
	// by asking isComplete.
	default:
		stage = Stage::Finished;
		ShowResults();
		emit completeChanged();
		break;
	}
}

void AutoConfigTestPage::UpdateMessage(QString message)
{
	ui->subProgressLabel->setText(message);
}

// Shows the error page. The stage is left as it is, so the wizard cannot be finished from here.
void AutoConfigTestPage::Failure(QString message)
{
	ui->errorLabel->setText(message);
	ui->stackedWidget->setCurrentIndex(2);
}

void AutoConfigTestPage::Progress(int percentage)
{
	ui->progressBar->setValue(percentage);
}

// Fits the choices to the service's limits and then lists them. The adjusted values are written
// back to the wizard, so what is shown is also what its write to the profile uses; the rows
// therefore come after the adjustment.
void AutoConfigTestPage::ShowResults()
{
	AutoConfig *wiz = Wizard();
	ui->stackedWidget->setCurrentIndex(1);
	setSubTitle(QTStr("Basic.AutoConfig.TestPage.Subtitle.Complete"));

	auto row = [&](const char *key, const QString &value) {
		auto *label = new QLabel(value);
		label->setObjectName(key);
		results->addRow(QTStr(key), label);
	};

	if (wiz->priority == AutoConfig::Priority::Streaming) {
		VEKData settings(vek_data_create(), VEKTakeRef());
		vek_data_set_string(settings, "service", wiz->serviceName.c_str());
		VEKService service(
		    vek_service_create(wiz->useCustomServer ? "rtmp_custom" : "rtmp_common",
				       "temp_service", nullptr, nullptr),
		    VEKTakeRef());
		if (service) {
			vek_service_update(service, settings);
			VEKData video(vek_data_create(), VEKTakeRef());
			// The target bitrate travels through a settings object: the service may change it
			// there, and the result is read back below.
			vek_data_set_int(video, "bitrate", wiz->targetBitrate);
			vek_service_apply_encoder_settings(service, video, nullptr);

			vek_service_resolution *list = nullptr;
			size_t count = 0;
			vek_service_get_supported_resolutions(service, &list, &count);
			if (count)
				FindClosestResolution(wiz->outputWidth, wiz->outputHeight, list,
						      count);
			bfree(list);

			int maxFps = 0;
			vek_service_get_max_fps(service, &maxFps);
			// A rate above the service's maximum is replaced by that maximum as a whole number:
			// 60/1 with a maximum of 30 becomes 30/1.
			if (maxFps && wiz->outputFpsDen &&
			    (double)wiz->outputFpsNum / wiz->outputFpsDen > maxFps) {
				wiz->outputFpsNum = maxFps;
				wiz->outputFpsDen = 1;
			}
			wiz->targetBitrate = (int)vek_data_get_int(video, "bitrate");
		}

		if (!wiz->useCustomServer)
			row("Basic.AutoConfig.StreamPage.Service",
			    QT_UTF8(wiz->serviceName.c_str()));
		row("Basic.AutoConfig.StreamPage.Server", QT_UTF8(wiz->serverName.c_str()));
		row("Basic.Settings.Output.VideoBitrate", QString::number(wiz->targetBitrate));
		row("Basic.AutoConfig.TestPage.Result.StreamingEncoder",
		    AutoConfig::EncoderDisplayName(wiz->streamingEncoder));
	}

	// When both encoder and quality follow the stream there is no separate recording encoder to
	// name.
	if (wiz->recordingEncoder != AutoConfig::Encoder::Stream ||
	    wiz->recordingQuality != AutoConfig::Quality::Stream)
		row("Basic.AutoConfig.TestPage.Result.RecordingEncoder",
		    AutoConfig::EncoderDisplayName(wiz->recordingEncoder));

	row("Basic.Settings.Output.Simple.RecordingQuality",
	    QTStr(wiz->recordingQuality == AutoConfig::Quality::Small
		      ? "Basic.Settings.Output.Simple.RecordingQuality.Small"
		      : "Basic.Settings.Output.Simple.RecordingQuality.Stream"));
	row("Basic.Settings.Video.BaseResolution",
	    QString("%1x%2").arg(wiz->canvasWidth).arg(wiz->canvasHeight));
	row("Basic.Settings.Video.ScaledResolution",
	    QString("%1x%2").arg(wiz->outputWidth).arg(wiz->outputHeight));
	row("Basic.Settings.Video.FPS", FrameRateText(wiz->outputFpsNum, wiz->outputFpsDen));
}

/* ------------------------------------------------------------------------- */
/* Core signals: core threads */

void AutoConfigTestPage::SetOutputState(void *param, bool connected, bool stopped)
{
	auto *page = static_cast<AutoConfigTestPage *>(param);
	{
		// Both flags change under one lock, so a waiting worker never sees one updated without the
		// other.
		std::lock_guard<std::mutex> lock(page->mutex);
		page->connected = connected;
		page->stopped = stopped;
	}
	page->cv.notify_all();
}

void AutoConfigTestPage::OnOutputStart(void *param, calldata_t *)
{
	SetOutputState(param, true, false);
}

/* "stop" of the stream, "deactivate" of the null output. */
void AutoConfigTestPage::OnOutputStop(void *param, calldata_t *)
{
	// A connection that fails before it starts also arrives here. MeasureServers tells it from a
	// success by connected being false.
	SetOutputState(param, false, true);
}

/* ------------------------------------------------------------------------- */
/* The bandwidth test: worker thread */

bool AutoConfigTestPage::ServerInTestRegions(const std::string &name) const
{
	const AutoConfig *wiz = Wizard();
	// Regions matter only for Twitch with the region choice in force. With all four allowed there
	// is nothing to filter, so names need no matching.
	if (!wiz->limitRegions || wiz->serviceKind != AutoConfig::ServiceKind::Twitch ||
	    (wiz->allowRegionUS && wiz->allowRegionEU && wiz->allowRegionAsia &&
	     wiz->allowRegionOther))
		return true;

	auto starts = [&](const char *prefix) { return name.rfind(prefix, 0) == 0; };
	if (starts("US West:") || starts("US East:") || starts("US Central:"))
		return wiz->allowRegionUS;
	if (starts("EU:"))
		return wiz->allowRegionEU;
	if (starts("Asia:"))
		return wiz->allowRegionAsia;
	// A name without one of the known prefixes belongs to the "other" choice, so new regions are
	// still governed by one of the boxes.
	return wiz->allowRegionOther;
}

std::vector<BandwidthServer> AutoConfigTestPage::CollectTestServers() const
{
	std::vector<BandwidthServer> servers;
	std::unique_ptr<vek_properties_t, decltype(&vek_properties_destroy)> sheet(
	    vek_get_service_properties("rtmp_common"), vek_properties_destroy);
	if (!sheet)
		return servers;
	VEKData settings(vek_data_create(), VEKTakeRef());
	vek_data_set_string(settings, "service", Wizard()->serviceName.c_str());
	// Running the callback of the service property fills the server list for that service; the
	// list has to be read after it.
	vek_property_modified(vek_properties_get(sheet.get(), "service"), settings);

	vek_property_t *list = vek_properties_get(sheet.get(), "server");
	size_t count = list ? vek_property_list_item_count(list) : 0;
	for (size_t i = 0; i < count; i++) {
		std::string name = vek_property_list_item_name(list, i);
		if (ServerInTestRegions(name))
			servers.push_back({name, vek_property_list_item_string(list, i)});
	}
	return servers;
}

// Runs on the worker. The queued connection makes the widget change happen later on the UI thread,
// so the worker does not wait for it.
void AutoConfigTestPage::QueueProgress(int percentage)
{
	InvokeOnUIThread(
	    this, [percentage](AutoConfigTestPage *page) { page->Progress(percentage); },
	    Qt::QueuedConnection);
}

void AutoConfigTestPage::QueueMessage(const QString &message)
{
	InvokeOnUIThread(
	    this, [message](AutoConfigTestPage *page) { page->UpdateMessage(message); },
	    Qt::QueuedConnection);
}

void AutoConfigTestPage::QueueFailure(const QString &message)
{
	InvokeOnUIThread(
	    this, [message](AutoConfigTestPage *page) { page->Failure(message); },
	    Qt::QueuedConnection);
}

void AutoConfigTestPage::QueueNextStage()
{
	InvokeOnUIThread(
	    this, [](AutoConfigTestPage *page) { page->NextStage(); }, Qt::QueuedConnection);
}

// Tries the servers one after another on the same output and fills in bitrate, connect time and
// reached. A server that refuses, fails or drops out is passed over and stays unreached. Returns
// true when cancelled, in which case the output may still be running and the caller must stop it.
bool AutoConfigTestPage::MeasureServers(std::vector<BandwidthServer> &servers, vek_output_t *output,
					vek_service_t *service, vek_data_t *serviceSettings)
{
	AutoConfig *wiz = Wizard();
	using ms = std::chrono::milliseconds;
	enum class Wait { Running, Stopped, Cancelled };
	/* Up to limit, until the output stops or the test is cancelled. */
	auto waitStop = [&](ms limit) {
		std::unique_lock<std::mutex> lock(mutex);
		cv.wait_for(lock, limit, [&] { return stopped || cancel; });
		// Cancelling wins over a stop that came at the same time, so no further server is started.
		return cancel ? Wait::Cancelled : stopped ? Wait::Stopped : Wait::Running;
	};
	bool cancelled = false;
	const size_t n = servers.size();
	for (size_t i = 0; i < n && !cancelled; i++) {
		BandwidthServer &server = servers[i];
		QueueProgress((int)((i + 1) * 100 / n));
		QueueMessage(QTStr("Basic.AutoConfig.TestPage.TestingBandwidth.Connecting")
				 .arg(QT_UTF8(server.name.c_str())));

		vek_data_set_string(serviceSettings, "server", server.address.c_str());
		vek_service_update(service, serviceSettings);

		{
			// The previous server's stop left stopped set, and the wait below would return at
			// once. The flags are cleared before the start, since a signal may arrive while it
			// runs.
			std::lock_guard<std::mutex> lock(mutex);
			connected = false;
			stopped = false;
		}
		if (!vek_output_start(output))
			continue;

		{
			std::unique_lock<std::mutex> lock(mutex);
			cv.wait(lock, [&] { return connected || stopped || cancel; });
			cancelled = cancel;
			// Woken by a stop without a connection: this server is left unreached and the next one
			// is tried.
			if (!cancelled && !connected)
				continue;
		}
		if (cancelled)
			break;

		QueueMessage(QTStr("Basic.AutoConfig.TestPage.TestingBandwidth.Server")
				 .arg(QT_UTF8(server.name.c_str())));

		// The output runs for a while before counting begins, which keeps the first moments after
		// connecting out of the measurement.
		Wait waited = waitStop(ms(AutoConfig::durations.serverConnectMs));
		if (waited == Wait::Cancelled) {
			cancelled = true;
			break;
		}
		if (waited == Wait::Stopped)
			continue;

		// The byte counter is a running total, so its value here is subtracted after the measuring
		// time.
		uint64_t startBytes = vek_output_get_total_bytes(output);
		uint64_t startNs = os_gettime_ns();

		waited = waitStop(ms(AutoConfig::durations.serverMeasureMs));
		if (waited == Wait::Cancelled) {
			cancelled = true;
			break;
		}
		if (waited == Wait::Stopped)
			continue;

		uint64_t bytes = vek_output_get_total_bytes(output) - startBytes;
		uint64_t ns = os_gettime_ns() - startNs;

		// The stop is complete only when its signal arrives. Waiting for it keeps the next server
		// from starting on an output that is still closing.
		vek_output_stop(output);
		std::unique_lock<std::mutex> lock(mutex);
		cv.wait(lock, [&] { return stopped || cancel; });
		if (cancel) {
			cancelled = true;
			break;
		}
		lock.unlock();

		server.bitrate = AutoConfigRules::MeasuredBitrate(
		    bytes, ns, vek_output_get_frames_dropped(output) > 0, wiz->testBitrate);
		server.connectMs = vek_output_get_connect_time_ms(output);
		server.reached = true;
	}

	return cancelled;
}

void AutoConfigTestPage::RunBandwidthTest()
{
	AutoConfig *wiz = Wizard();
	TestSceneGuard guard;
	// A small picture is enough here, as this stage measures the connection and not the encoder's
	// speed.
	guard.Reset(128, 128, 60, 1);

	QueueProgress(0);
	QueueMessage(QString());

	const char *serviceType = wiz->useCustomServer ? "rtmp_custom" : "rtmp_common";
	TestEncoder video(vek_video_encoder_create("vek_x264", "test_x264", nullptr, nullptr));
	TestEncoder audio(vek_audio_encoder_create("ffmpeg_aac", "test_aac", nullptr, 0, nullptr));
	VEKService service(vek_service_create(serviceType, "test_service", nullptr, nullptr),
			   VEKTakeRef());

	const bool twitch = wiz->serviceKind == AutoConfig::ServiceKind::Twitch;
	std::string key =
	    AutoConfigRules::BandwidthTestKey(wiz->streamKey, twitch, wiz->serviceName);

	VEKData serviceSettings(vek_data_create(), VEKTakeRef());
	VEKData videoSettings(vek_data_create(), VEKTakeRef());
	VEKData audioSettings(vek_data_create(), VEKTakeRef());
	VEKData outputSettings(vek_data_create(), VEKTakeRef());
	vek_data_set_string(serviceSettings, "service", wiz->serviceName.c_str());
	vek_data_set_string(serviceSettings, "key", key.c_str());
	vek_data_set_int(videoSettings, "bitrate", wiz->testBitrate);
	vek_data_set_string(videoSettings, "rate_control", "CBR");
	vek_data_set_string(videoSettings, "preset", "veryfast");
	vek_data_set_int(videoSettings, "keyint_sec", 2);
	vek_data_set_int(audioSettings, "bitrate", 32);
	if (SettingsContext *program = wiz->program)
		vek_data_set_string(
		    outputSettings, "bind_ip",
		    config_get_string(program->GetProfileConfig(), "Output", "BindIP"));

	std::vector<BandwidthServer> servers;
	if (wiz->useCustomServer)
		servers.push_back({wiz->serverAddress, wiz->serverAddress});
	else
		servers = CollectTestServers();
	AutoConfigRules::CutTestServers(servers, wiz->serviceName, twitch,
					wiz->twitchHasAutoServer);

	if (!video || !audio || !service) {
		QueueFailure(QTStr("Basic.AutoConfig.TestPage.TestingBandwidth.ConnectFailed"));
		return;
	}

	vek_service_update(service, serviceSettings);
	// The service may change the encoder settings, so this comes before they are handed to the
	// encoders further down.
	vek_service_apply_encoder_settings(service, videoSettings, audioSettings);

	const char *outputType = vek_service_get_output_type(service);
	TestOutput output(vek_output_create(outputType ? outputType : "rtmp_output", "test_stream",
					    nullptr, nullptr));
	if (!output) {
		QueueFailure(QTStr("Basic.AutoConfig.TestPage.TestingBandwidth.ConnectFailed"));
		return;
	}
	vek_output_update(output.get(), outputSettings);

	const char *codecs = vek_output_get_supported_audio_codecs(output.get());
	// An output that does not take AAC gets an encoder for the codec it names. Without one no
	// stream could start, so the stage fails here.
	if (codecs && strcmp(codecs, "aac") != 0) {
		const char *kind = FindAudioEncoderFromCodec(codecs);
		audio.reset(kind ? vek_audio_encoder_create(kind, "test_audio", nullptr, 0, nullptr)
				 : nullptr);
		if (!audio) {
			QueueFailure(QTStr("Basic.AutoConfig.TestPage."
					   "TestingBandwidth.ConnectFailed"));
			return;
		}
	}

	vek_encoder_update(video.get(), videoSettings);
	vek_encoder_update(audio.get(), audioSettings);
	vek_encoder_set_video(video.get(), vek_get_video());
	vek_encoder_set_audio(audio.get(), vek_get_audio());
	vek_output_set_video_encoder(output.get(), video.get());
	vek_output_set_audio_encoder(output.get(), audio.get(), 0);
	// A lost connection should be reported as a stop, which ends this server's turn, and not be
	// hidden by new attempts.
	vek_output_set_reconnect_settings(output.get(), 0, 0);
	vek_output_set_service(output.get(), service);

	{
		std::lock_guard<std::mutex> lock(mutex);
		connected = false;
		stopped = false;
	}
	signal_handler_t *sh = vek_output_get_signal_handler(output.get());
	// Connected before the first start, so no signal is missed. Both connections are declared
	// after the output and therefore end before it is released.
	VEKSignal onStart(sh, "start", OnOutputStart, this);
	VEKSignal onStop(sh, "stop", OnOutputStop, this);

	bool cancelled = MeasureServers(servers, output.get(), service, serviceSettings);
	bool reached = std::any_of(servers.begin(), servers.end(),
				   [](const BandwidthServer &server) { return server.reached; });

	// Cancelling comes from leaving the page, so there is neither a message nor a next stage.
	if (cancelled) {
		vek_output_force_stop(output.get());
		return;
	}

	const BandwidthServer *best = reached ? AutoConfigRules::ChooseServer(servers) : nullptr;
	if (!best) {
		QueueFailure(QTStr("Basic.AutoConfig.TestPage.TestingBandwidth.ConnectFailed"));
		return;
	}

	// The wizard is changed only after a success. The measured bitrate replaces the test bitrate
	// as the target, and the encoder stage then checks resolutions against it.
	wiz->serverAddress = best->address;
	wiz->serverName = best->name;
	wiz->targetBitrate = best->bitrate;
	QueueNextStage();
}

/* ------------------------------------------------------------------------- */
/* The encoder stages: worker thread */

void AutoConfigTestPage::RunStreamEncoderStage()
{
	AutoConfig *wiz = Wizard();
	const bool hardware = wiz->preferHardwareEncoder && wiz->hasHardwareEncoder;

	if (softwareTested) {
		wiz->streamingEncoder = AutoConfig::Encoder::X264;
	} else if (!hardware && !RunSoftwareEncoderTest()) {
		return;
	}

	if (softwareTested)
		wiz->streamingEncoder = AutoConfig::Encoder::X264;
	else if (wiz->hasNvenc)
		wiz->streamingEncoder = AutoConfig::Encoder::NVENC;
	else if (wiz->hasQsv)
		wiz->streamingEncoder = AutoConfig::Encoder::QSV;
	else
		wiz->streamingEncoder = AutoConfig::Encoder::AMD;

	// Must follow the encoder choice, because PickHardwareResolution asks for a higher bitrate
	// when the encoder is not NVENC.
	if (hardware && !softwareTested)
		PickHardwareResolution();

	QueueNextStage();
}

void AutoConfigTestPage::RunRecordingEncoderStage()
{
	AutoConfig *wiz = Wizard();
	if (!wiz->hasHardwareEncoder && !softwareTested && !RunSoftwareEncoderTest())
		return;
	// With streaming the output is already settled by the stream stage. Recording skipped that
	// stage, so its resolution is chosen here.
	if (wiz->priority == AutoConfig::Priority::Recording && wiz->hasHardwareEncoder)
		PickHardwareResolution();

	wiz->recordingQuality = AutoConfig::Quality::Small;
	if (wiz->hasNvenc)
		wiz->recordingEncoder = AutoConfig::Encoder::NVENC;
	else if (wiz->hasQsv)
		wiz->recordingEncoder = AutoConfig::Encoder::QSV;
	else if (wiz->hasHardwareEncoder)
		wiz->recordingEncoder = AutoConfig::Encoder::AMD;
	else
		wiz->recordingEncoder = AutoConfig::Encoder::X264;

	// Next to a stream only NVENC is given a recording encode of its own. With the others the
	// recording shares the stream's encoder and quality.
	if (wiz->recordingEncoder != AutoConfig::Encoder::NVENC &&
	    wiz->priority != AutoConfig::Priority::Recording) {
		wiz->recordingEncoder = AutoConfig::Encoder::Stream;
		wiz->recordingQuality = AutoConfig::Quality::Stream;
	}

	QueueNextStage();
}

// Encodes the random pattern into a null output for each candidate and keeps those without too
// many skipped frames. Returns false after a failure, which it has reported itself, or after a
// cancel; the caller must then stop without queuing a stage.
bool AutoConfigTestPage::RunSoftwareEncoderTest()
{
	AutoConfig *wiz = Wizard();
	TestSceneGuard guard;
	QueueMessage(QString());

	TestEncoder video(vek_video_encoder_create("vek_x264", "test_x264", nullptr, nullptr));
	TestEncoder audio(vek_audio_encoder_create("ffmpeg_aac", "test_aac", nullptr, 0, nullptr));
	TestOutput output(vek_output_create("null_output", "null", nullptr, nullptr));
	if (!video || !audio || !output) {
		QueueFailure(QTStr("Basic.AutoConfig.TestPage.TestingRes.Fail"));
		return false;
	}

	const bool recording = wiz->priority == AutoConfig::Priority::Recording;
	VEKData audioSettings(vek_data_create(), VEKTakeRef());
	VEKData videoSettings(vek_data_create(), VEKTakeRef());
	vek_data_set_int(audioSettings, "bitrate", 32);
	if (recording) {
		vek_data_set_int(videoSettings, "crf", 20);
		vek_data_set_string(videoSettings, "rate_control", "CRF");
		vek_data_set_string(videoSettings, "profile", "high");
	} else {
		vek_data_set_int(videoSettings, "keyint_sec", 2);
		vek_data_set_int(videoSettings, "bitrate", wiz->targetBitrate);
		vek_data_set_string(videoSettings, "rate_control", "CBR");
		vek_data_set_string(videoSettings, "profile", "main");
	}
	vek_data_set_string(videoSettings, "preset", "veryfast");

	vek_encoder_update(video.get(), videoSettings);
	vek_encoder_update(audio.get(), audioSettings);
	vek_output_set_video_encoder(output.get(), video.get());
	vek_output_set_audio_encoder(output.get(), audio.get(), 0);
	// The null output reports its end through "deactivate", and OnOutputStop sets the same stopped
	// flag as in the bandwidth test.
	VEKSignal onDeactivate(vek_output_get_signal_handler(output.get()), "deactivate",
			       OnOutputStop, this);

	const long long limit = AutoConfigRules::SoftwarePixelRateLimit(AutoConfig::Cores());
	int testCx = wiz->canvasWidth, testCy = wiz->canvasHeight;
	AutoConfigRules::ReduceTestCanvas(testCx, testCy);

	const bool fixedRate = wiz->fixedFpsNum && wiz->fixedFpsDen;
	const std::vector<Candidate> candidates = CandidateList(fixedRate);
	// This local list hides the page's member of the same name, which is a widget layout and
	// belongs to the UI thread.
	std::vector<EncoderTestResult> results;

	int counted = 0;
	for (const Candidate &c : candidates) {
		QueueProgress((int)(++counted * 100 / candidates.size()));
		EncoderTestResult r;
		if (!PlaceCandidate(c, testCx, testCy, results.size(), wiz->fixedFpsNum,
				    wiz->fixedFpsDen, r))
			continue;
		const int cx = r.width, cy = r.height, num = r.fpsNum, den = r.fpsDen;
		if (!c.forced) {
			// Candidates that are hopeless for this processor or this bitrate are skipped before
			// any time is spent on encoding them.
			if (PixelRate(r) > limit)
				continue;
			if (!recording &&
			    (int)MinimumStreamBitrate(cx, cy, num, den) > wiz->targetBitrate)
				continue;
		}

		// The encoders and the output take their video after the reset, so they work at this
		// candidate's size and rate.
		guard.Reset(cx, cy, num, den);
		vek_encoder_set_video(video.get(), vek_get_video());
		vek_encoder_set_audio(audio.get(), vek_get_audio());
		vek_encoder_update(video.get(), videoSettings);
		vek_output_set_media(output.get(), vek_get_video(), vek_get_audio());

		QueueMessage(QTStr("Basic.AutoConfig.TestPage.TestingRes.Resolution")
				 .arg(cx)
				 .arg(cy)
				 .arg(FrameRateText(num, den)));

		std::unique_lock<std::mutex> lock(mutex);
		if (cancel)
			return false;
		stopped = false;
		lock.unlock();
		if (!vek_output_start(output.get())) {
			QueueFailure(QTStr("Basic.AutoConfig.TestPage.TestingRes.Fail"));
			return false;
		}
		lock.lock();
		cv.wait_for(lock,
			    std::chrono::milliseconds(AutoConfig::durations.encoderCandidateMs),
			    [&] { return stopped || cancel; });
		lock.unlock();
		vek_output_stop(output.get());
		lock.lock();
		// Waits for the output's end even when cancelled. Returning earlier would let the guard
		// reset the video while the output is still running on it.
		cv.wait(lock, [&] { return stopped; });
		const bool cancelled = cancel;
		lock.unlock();

		if (cancelled)
			return false;
		uint32_t skipped = video_output_get_skipped_frames(vek_get_video());
		// Up to ten skipped frames are tolerated. The forced candidate counts whatever it skipped,
		// so the search has a result to fall back on.
		if (c.forced || skipped <= 10)
			results.push_back(r);
	}

	const EncoderTestResult *chosen =
	    AutoConfigRules::ChooseResult(results, wiz->fixedFpsNum, wiz->preferHighFps);
	if (chosen) {
		UseResult(wiz, *chosen);
	} else {
		/* A canvas under 240 lines has no candidate: the current output
		 * stays. */
		vek_video_info ovi = {};
		vek_get_video_info(&ovi);
		wiz->outputWidth = (int)ovi.output_width;
		wiz->outputHeight = (int)ovi.output_height;
		wiz->outputFpsNum = (int)ovi.fps_num;
		wiz->outputFpsDen = (int)ovi.fps_den;
	}

	int estimate = AutoConfigRules::EstimateBitrate(
	    wiz->outputWidth, wiz->outputHeight, wiz->outputFpsNum, wiz->outputFpsDen,
	    wiz->streamingEncoder == AutoConfig::Encoder::X264);
	// The estimate can lower the target but not raise it, so a measured or entered bitrate remains
	// the upper bound.
	if (estimate < wiz->targetBitrate)
		wiz->targetBitrate = estimate;

	softwareTested = true;
	return true;
}

// The same search as the software test, but decided by arithmetic alone: nothing is encoded, and a
// candidate within the limits counts as passed.
void AutoConfigTestPage::PickHardwareResolution()
{
	AutoConfig *wiz = Wizard();
	int testCx = wiz->canvasWidth, testCy = wiz->canvasHeight;
	AutoConfigRules::ReduceTestCanvas(testCx, testCy);
	const long long limit = AutoConfigRules::HardwarePixelRateLimit(AutoConfig::Cores());
	const bool recording = wiz->priority == AutoConfig::Priority::Recording;

	const bool fixedRate = wiz->fixedFpsNum && wiz->fixedFpsDen;
	std::vector<EncoderTestResult> results;
	for (const Candidate &c : CandidateList(fixedRate)) {
		EncoderTestResult r;
		if (!PlaceCandidate(c, testCx, testCy, results.size(), wiz->fixedFpsNum,
				    wiz->fixedFpsDen, r))
			continue;
		if (!c.forced) {
			if (PixelRate(r) > limit)
				continue;
			if (!recording) {
				int minimum = (int)MinimumStreamBitrate(r.width, r.height, r.fpsNum,
									r.fpsDen);
				// Other hardware encoders are asked for 14 percent more bitrate at the same size:
				// 1920x1080 at 30 needs 4515 in place of 3961.
				if (wiz->streamingEncoder != AutoConfig::Encoder::NVENC)
					minimum = minimum * 114 / 100;
				if (wiz->targetBitrate < minimum)
					continue;
			}
		}
		results.push_back(r);
	}

	if (const EncoderTestResult *chosen =
		AutoConfigRules::ChooseResult(results, wiz->fixedFpsNum, wiz->preferHighFps))
		UseResult(wiz, *chosen);
}
