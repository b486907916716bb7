#pragma once

/* The auto-configuration wizard: four pages that fill one record of
 * choices, a test page whose stages measure the upload and the software
 * encoder on a worker thread, and the write of the result to the profile.
 * Widgets and the wizard's choices belong to the UI thread, except that a
 * running stage writes the choices it owns until it queues NextStage. */

#include "widgets/vek-handles.hpp"

#include <vek.h>

#include <QPointer>
#include <QWizard>
#include <QWizardPage>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class Auth;
class QFormLayout;
class QLabel;
class SettingsContext;
class VEKEventFilter;
class Ui_AutoConfigStartPage;
class Ui_AutoConfigVideoPage;
class Ui_AutoConfigStreamPage;
class Ui_AutoConfigTestPage;

/* How long the wizard waits for each thing it measures. The program keeps
 * these; in-process tests set shorter ones before they open a wizard. */
struct AutoConfigDurations {
	int ingestRefreshSeconds = 5;
	int serverConnectMs = 2500;
	int serverMeasureMs = 10000;
	int encoderCandidateMs = 5000;
};

struct CoreCounts {
	int physical;
	int logical;
};

/* One accepted encoder candidate. */
struct EncoderTestResult {
	int width;
	int height;
	int fpsNum;
	int fpsDen;
};

/* One server of the bandwidth test. */
struct BandwidthServer {
	std::string name;
	std::string address;
	int bitrate = 0;
	int connectMs = -1;
	bool reached = false;
};

/* Replaces cx x cy with the entry of list nearest by |dx| + |dy|; on a tie
 * the earlier entry; an empty list changes nothing. */
void FindClosestResolution(int &cx, int &cy, const vek_service_resolution *list, size_t count);
/* kbit/s a stream of that size and rate needs at least. */
double MinimumStreamBitrate(int cx, int cy, int fpsNum, int fpsDen);
/* Frame-rate text: 2 significant digits for a whole-number rate, else 2
 * decimals. */
QString FrameRateText(int num, int den);

/* The catalogue's refresh of its ingest list, which waits for the network
 * up to its time-out, on a thread of its own: the wizard opens at once and
 * fills its server list when the run ends. One run at a time; its owner
 * (the main window) ends the run before the core and its modules go. */
class IngestRefresh : public QObject
{
	Q_OBJECT

	std::thread worker;
	std::atomic<bool> running{false};

      public:
	using QObject::QObject;
	~IngestRefresh() override;

	/* The one of owner, made on first use. UI thread. */
	static IngestRefresh *Of(QObject *owner);
	/* Starts a run unless one is under way. UI thread. */
	void Start(int seconds);
	bool Running() const { return running; }

      signals:
	/* From the worker, once a run ended. */
	void Finished();
};

class AutoConfig : public QWizard
{
	Q_OBJECT

	friend class AutoConfigStartPage;
	friend class AutoConfigVideoPage;
	friend class AutoConfigStreamPage;
	friend class AutoConfigTestPage;

	/* Not owned; null without the program. */
	SettingsContext *program;
	std::unique_ptr<VEKEventFilter> shortcutFilter;
	IngestRefresh *ingests = nullptr;

	void ReadProfileServiceInfo(std::string &type);
	bool TwitchListsAutoServer() const;
	void IngestsRefreshed();
	void WriteStreamSettings();
	void WriteVideoAndOutputSettings();

      public:
	enum class Priority { Streaming, Recording, VirtualCamera };
	enum class ServiceKind { Twitch, Other };
	enum class Encoder { X264, NVENC, QSV, AMD, Stream };
	enum class Quality { Stream, Small };
	enum class FpsChoice { PreferHighFps, PreferHighResolution, UseCurrent, Fps30, Fps60 };
	enum PageId { StartPage, VideoPage, StreamPage, TestPage };

	static inline AutoConfigDurations durations;
	/* Physical and logical cores; tests give machines of their own. */
	static inline std::function<CoreCounts()> coreCounts;

	/* Measures and applies only with a program; it outlives the wizard. */
	AutoConfig(QWidget *parent, SettingsContext *program);
	~AutoConfig() override;

	void done(int result) override;

	Priority priority = Priority::Streaming;
	ServiceKind serviceKind = ServiceKind::Other;
	Quality recordingQuality = Quality::Stream;
	Encoder recordingEncoder = Encoder::Stream;
	Encoder streamingEncoder = Encoder::X264;
	FpsChoice fpsChoice = FpsChoice::PreferHighFps;
	int targetBitrate = 2500;
	int canvasWidth = 1920;
	int canvasHeight = 1080;
	int outputWidth = 1280;
	int outputHeight = 720;
	int outputFpsNum = 60;
	int outputFpsDen = 1;
	std::string serviceName;
	std::string serverName;
	std::string serverAddress;
	std::string streamKey;
	bool hasHardwareEncoder = false;
	bool hasNvenc = false;
	bool hasQsv = false;
	bool hasAmf = false;
	int testBitrate = 2500;
	bool useCustomServer = false;
	bool runBandwidthTest = false;
	bool limitRegions = true;
	bool twitchHasAutoServer = false;
	bool allowRegionUS = true;
	bool allowRegionEU = true;
	bool allowRegionAsia = true;
	bool allowRegionOther = true;
	bool preferHighFps = false;
	bool preferHardwareEncoder = false;
	int fixedFpsNum = 0;
	int fixedFpsDen = 0;
	/* The ingest list is being fetched; the stream page says so. */
	bool refreshingIngests = false;

	static CoreCounts Cores();
	static QString EncoderDisplayName(Encoder encoder);
};

class AutoConfigStartPage : public QWizardPage
{
	Q_OBJECT

	friend class AutoConfig;
	std::unique_ptr<Ui_AutoConfigStartPage> ui;

      public:
	/* virtualCamAvailable offers the virtual camera's priority. */
	explicit AutoConfigStartPage(bool virtualCamAvailable, QWidget *parent = nullptr);
	~AutoConfigStartPage() override;

	int nextId() const override;

      public slots:
	void PrioritizeStreaming();
	void PrioritizeRecording();
	void PrioritizeVCam();
};

class AutoConfigVideoPage : public QWizardPage
{
	Q_OBJECT

	friend class AutoConfig;
	std::unique_ptr<Ui_AutoConfigVideoPage> ui;

      public:
	explicit AutoConfigVideoPage(QWidget *parent = nullptr);
	~AutoConfigVideoPage() override;

	int nextId() const override;
	bool validatePage() override;
};

class AutoConfigStreamPage : public QWizardPage
{
	Q_OBJECT

	friend class AutoConfig;

	std::unique_ptr<Ui_AutoConfigStreamPage> ui;
	QLabel *serverLoading = nullptr;
	std::shared_ptr<Auth> auth;
	QString rememberedService;
	bool ready = false;

	AutoConfig *Wizard() const;
	void FillServiceList(bool showAll);
	void ShowConnectedAccount();
	bool IsCustomServiceSelected() const;
	/* Shows whether the ingest list is still being fetched; once it is
	 * in, the server list takes it, keeping the chosen server. */
	void ShowIngestRefresh(bool running);

      public:
	explicit AutoConfigStreamPage(QWidget *parent = nullptr);
	~AutoConfigStreamPage() override;

	bool isComplete() const override;
	int nextId() const override;
	bool validatePage() override;

      public slots:
	void ToggleKeyVisible();
	void ConnectAccount();
	void DisconnectAccount();
	void UseStreamKey();
	void ServiceChanged();
	void UpdateKeyLink();
	void UpdateMoreInfoLink();
	void UpdateServerList();
	void UpdateCompleted();
	void reset_service_ui_fields(const std::string &service);
};

class AutoConfigTestPage : public QWizardPage
{
	Q_OBJECT

	friend class AutoConfigStreamPage;

	std::unique_ptr<Ui_AutoConfigTestPage> ui;
	QPointer<QFormLayout> results;
	/* Set on entry, before any worker starts. */
	AutoConfig *owner = nullptr;

	/* mutex guards cancel and the bandwidth output's connected and
	 * stopped flags; cv is notified by cancelling and by the test
	 * outputs' start, stop and deactivate signals. */
	std::thread worker;
	std::mutex mutex;
	std::condition_variable cv;
	bool cancel = false;
	bool connected = false;
	bool stopped = false;
	/* UI thread. */
	bool started = false;
	/* Worker thread while a stage runs, else UI thread. */
	bool softwareTested = false;

	AutoConfig *Wizard() const;
	void StopWorker();
	void StartStage(void (AutoConfigTestPage::*body)());
	void ShowResults();

	/* Worker thread. */
	void RunBandwidthTest();
	/* Streams to each server in turn and measures it; true when the
	 * test was cancelled. */
	bool MeasureServers(std::vector<BandwidthServer> &servers, vek_output_t *output,
			    vek_service_t *service, vek_data_t *serviceSettings);
	/* The page's slots, queued to the UI thread. */
	void QueueProgress(int percentage);
	void QueueMessage(const QString &message);
	void QueueFailure(const QString &message);
	void QueueNextStage();
	void RunStreamEncoderStage();
	void RunRecordingEncoderStage();
	bool RunSoftwareEncoderTest();
	void PickHardwareResolution();
	std::vector<BandwidthServer> CollectTestServers() const;
	bool ServerInTestRegions(const std::string &name) const;
	bool Cancelled();

	static void SetOutputState(void *param, bool connected, bool stopped);
	static void OnOutputStart(void *param, calldata_t *);
	static void OnOutputStop(void *param, calldata_t *);

      public:
	enum class Stage { Start, BandwidthTest, StreamEncoder, RecordingEncoder, Finished };

	explicit AutoConfigTestPage(QWidget *parent = nullptr);
	~AutoConfigTestPage() override;

	void initializePage() override;
	void cleanupPage() override;
	bool isComplete() const override;
	int nextId() const override;

	/* UI thread; the worker reads it only while no stage runs. */
	Stage stage = Stage::Start;

      public slots:
	void NextStage();
	void UpdateMessage(QString message);
	void Failure(QString message);
	void Progress(int percentage);
};

/* The encoder searches' arithmetic, shared with their tests. */
namespace AutoConfigRules
{
/* The canvas a resolution search tests: above 2 304 000 pixels it becomes
 * about 1920x1080 pixels of the same aspect. */
void ReduceTestCanvas(int &cx, int &cy);
/* Largest pixels per second of a software candidate that is not forced. */
long long SoftwarePixelRateLimit(CoreCounts cores);
long long HardwarePixelRateLimit(CoreCounts cores);
/* The software test's bitrate proposal for the chosen output. */
int EstimateBitrate(int cx, int cy, int fpsNum, int fpsDen, bool x264);
/* The result the wizard proposes; null when there is none. */
const EncoderTestResult *ChooseResult(const std::vector<EncoderTestResult> &results,
				      int fixedFpsNum, bool preferHighFps);
/* The key the bandwidth test streams with. */
std::string BandwidthTestKey(const std::string &key, bool twitch, const std::string &service);
/* Cuts the server list to the ones the bandwidth test measures. */
void CutTestServers(std::vector<BandwidthServer> &servers, const std::string &service, bool twitch,
		    bool twitchHasAuto);
/* The server the bandwidth test chooses among those reached; null when
 * none was. */
const BandwidthServer *ChooseServer(const std::vector<BandwidthServer> &servers);
/* The server's bitrate from bytes sent over ns, with frames dropped. */
int MeasuredBitrate(uint64_t bytes, uint64_t ns, bool dropped, int testBitrate);
} // namespace AutoConfigRules
