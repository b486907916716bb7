/*
 * Gathers performance figures on a two-second timer and shows them in labels, coloured by the
 * thresholds in stats_rules. RefreshStats drives each pass: it reads the global counters, lets the
 * two OutputRow entries work out their own rates, then runs the stored WebRTC readers on the
 * stream. Frame counts are differences from baselines; those for skipped and missed frames are
 * shared by all panels, while dropped frames have theirs in the row. A second, 30-second timer
 * turns the recording bitrates collected by RefreshStats into the time until the disk is full.
 */
#include "output/stats-panel.hpp"
#include "output/status-bar.hpp"
#include "output/output-handler.hpp"
#include "main-window/output-controls.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"

#include <util/config-file.h>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace stats_rules
{

namespace
{
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t TiB = 1ull << 40;

double Percent(uint32_t part, uint32_t total)
{
	// A zero total gives 0 percent rather than a division by zero, which is the state right after
	// a reset.
	return total ? (double)part / (double)total * 100.0 : 0.0;
}
} // namespace

// At 60/1 the limits are 48 and 57: 45 fps is an error, 50 a warning, 58 neither. fpsDen must not
// be zero; RefreshStats checks that before it calls.
const char *FpsTheme(double fps, uint32_t fpsNum, uint32_t fpsDen)
{
	double rate = (double)fpsNum / (double)fpsDen;
	if (fps < rate * 0.8)
		return "error";
	if (fps < rate * 0.95)
		return "warning";
	return "";
}

// Compares the render time with the length of one frame. At 60/1 a frame lasts 16.67 ms, so 17 ms
// is an error and 13 ms, above 12.5, a warning. fpsNum must not be zero.
const char *RenderTimeTheme(double ms, uint32_t fpsNum, uint32_t fpsDen)
{
	double interval = 1000.0 * (double)fpsDen / (double)fpsNum;
	if (ms > interval)
		return "error";
	if (ms > interval * 0.75)
		return "warning";
	return "";
}

// Units are binary and the comparisons strict: one and a half times 2^40 bytes reads "1.5 TB",
// while exactly 2^30 bytes still reads "1024.0 MB".
QString DiskText(uint64_t freeBytes)
{
	if (freeBytes > TiB)
		return QString::number((double)freeBytes / (double)TiB, 'f', 1) + " TB";
	if (freeBytes > GiB)
		return QString::number((double)freeBytes / (double)GiB, 'f', 1) + " GB";
	return QString::number((double)freeBytes / (double)(1 << 20), 'f', 1) + " MB";
}

// Below 1 GiB is an error and below 5 GiB a warning; exactly 5 GiB has no theme.
const char *DiskTheme(uint64_t freeBytes)
{
	if (freeBytes < GiB)
		return "error";
	if (freeBytes < 5 * GiB)
		return "warning";
	return "";
}

QString FramesText(uint32_t part, uint32_t total)
{
	return QString("%1 / %2 (%3%)")
	    .arg(part)
	    .arg(total)
	    .arg(QString::number(Percent(part, total), 'f', 1));
}

// Both limits are strict: 12 of 1000 is 1.2 percent and a warning, 60 of 1000 is 6 percent and an
// error, and 10 of 1000, exactly 1 percent, has no theme.
const char *FramesTheme(uint32_t part, uint32_t total)
{
	double percent = Percent(part, total);
	if (percent > 5.0)
		return "error";
	if (percent > 1.0)
		return "warning";
	return "";
}

QString CpuText(double percent)
{
	return QString::number(percent, 'g', 2) + "%";
}

int64_t TimeLeftSeconds(double avgKbps, uint64_t freeBytes)
{
	// A kilobit is 125 bytes, so 8000 kb/s is 1,000,000 bytes per second, and 100,000,000,000 free
	// bytes last 100,000 seconds.
	double bytesPerSec = avgKbps * 0.125 * 1000.0;
	// Written as a negated comparison so that NaN is turned away together with zero and negative
	// rates.
	if (!(bytesPerSec > 0.0))
		return -1;
	double seconds = (double)freeBytes / bytesPerSec;
	// INT64_MAX rounds up to 2^63 as a double, so the test has to be >=: a value of 2^63 would not
	// fit the cast below.
	if (!std::isfinite(seconds) || seconds >= (double)INT64_MAX)
		return -1;
	return (int64_t)seconds;
}

// Whole minutes, with the rest dropped: 100,000 seconds give 27 hours and 1666 - 1620 = 46
// minutes.
QString TimeLeftText(int64_t seconds)
{
	int64_t hours = seconds / 3600;
	int64_t minutes = seconds / 60 - hours * 60;
	return QString("%1 %2, %3 %4")
	    .arg(hours)
	    .arg(QTStr("Hours"))
	    .arg(minutes)
	    .arg(QTStr("Minutes"));
}

} // namespace stats_rules

namespace
{

/* Shared by every panel, so a reset in one restarts the counts of all. */
uint32_t frameBaseVideoTotal = UINT32_MAX;
uint32_t frameBaseVideoSkipped = UINT32_MAX;
uint32_t frameBaseRenderTotal = UINT32_MAX;
uint32_t frameBaseRenderLagged = UINT32_MAX;

/* A counter that went backwards restarts its difference from now. */
void Rebase(uint32_t total, uint32_t part, uint32_t &baseTotal, uint32_t &basePart)
{
	// The subtractions in RefreshStats are unsigned and would wrap to huge numbers if a counter
	// fell below its base. UINT32_MAX as a base makes this test true on the next call: with a
	// total of 5000 the base becomes 5000 and the label starts at "0 / 0 (0.0%)". Both bases move
	// together so that the percentage covers one period.
	if (total < baseTotal || part < basePart) {
		baseTotal = total;
		basePart = part;
	}
}

void ShowFrames(QLabel *label, uint32_t part, uint32_t total)
{
	label->setText(stats_rules::FramesText(part, total));
	SetWidgetThemeID(label, stats_rules::FramesTheme(part, total));
}

QLabel *Bold(const QString &text)
{
	auto *label = new QLabel(text);
	label->setStyleSheet("font-weight: bold");
	return label;
}

QString KB(uint64_t bytes)
{
	// Integer division, so a partial kilobyte is dropped: 2047 bytes read "1 kB".
	return QString::number(bytes / 1024) + " kB";
}

// The area takes ownership of content and, being resizable, stretches it to the space available.
// The area itself has no parent until the caller adds it to a layout.
QScrollArea *Scrolled(QWidget *content)
{
	auto *area = new QScrollArea;
	area->setWidget(content);
	area->setWidgetResizable(true);
	return area;
}

} // namespace

// Works without a panel because the bases are file-level variables. It reads the counters at once,
// whereas Reset marks the bases for the next Rebase to fill.
void VEKBasicStats::ResetFrameBaselines()
{
	video_t *video = vek_get_video();
	frameBaseVideoTotal = video_output_get_total_frames(video);
	frameBaseVideoSkipped = video_output_get_skipped_frames(video);
	frameBaseRenderTotal = vek_get_total_frames();
	frameBaseRenderLagged = vek_get_lagged_frames();
}

VEKBasicStats::VEKBasicStats(QWidget *parent, bool closable,
			     std::function<config_t *()> profileConfig_)
    : QFrame(parent), fpsValue(new QLabel(this)), cpuValue(new QLabel(this)),
      diskValue(new QLabel(this)), diskFullInValue(new QLabel(this)), memoryValue(new QLabel(this)),
      renderTimeValue(new QLabel(this)), skippedValue(new QLabel(this)),
      missedValue(new QLabel(this)), cpuInfo(os_cpu_usage_info_start()),
      profileConfig(std::move(profileConfig_))
{
	// One 30-second estimate covers 15 refreshes of 2 seconds, so this usually holds a whole round
	// without growing.
	recBitrateSamples.reserve(15);

	auto *mainLayout = new QVBoxLayout(this);
	auto *topLayout = new QGridLayout;
	const struct {
		int row, col;
		const char *name;
		QLabel *value;
	} general[] = {
	    {0, 0, "CPUUsage", cpuValue},
	    {1, 0, "HDDSpaceAvailable", diskValue},
	    {2, 0, "DiskFullIn", diskFullInValue},
	    {3, 0, "MemoryUsage", memoryValue},
	    {0, 2, nullptr, fpsValue},
	    {1, 2, "AverageTimeToRender", renderTimeValue},
	    {2, 2, "MissedFrames", missedValue},
	    {3, 2, "SkippedFrames", skippedValue},
	};
	for (const auto &g : general) {
		// The null name marks the frame rate entry, which has a fixed title and object name
		// instead of a translation key.
		QString title =
		    g.name ? QTStr((std::string("Basic.Stats.") + g.name).c_str()) : "FPS";
		g.value->setObjectName(g.value == fpsValue ? "fpsValue" : QString(g.name));
		topLayout->addWidget(new QLabel(title, this), g.row, g.col);
		topLayout->addWidget(g.value, g.row, g.col + 1);
	}
	QFontMetrics metrics(diskFullInValue->font());
	// Reserves room for 99999 hours and 59 minutes, so the column does not shift when an estimate
	// replaces a shorter text.
	diskFullInValue->setMinimumWidth(
	    metrics.horizontalAdvance(stats_rules::TimeLeftText(99999LL * 3600 + 59 * 60)));
	missedValue->setMinimumWidth(metrics.horizontalAdvance(
	    QString("%1 / %2 (%3%)").arg(999999).arg(999999).arg("99.99")));
	mainLayout->addLayout(topLayout);

	auto *outputs = new QWidget;
	outputLayout = new QGridLayout(outputs);
	const char *headers[] = {"Basic.Settings.Output", "Basic.Stats.Status",
				 "Basic.Stats.DroppedFrames", "Basic.Stats.MegabytesSent",
				 "Basic.Stats.Bitrate"};
	for (int i = 0; i < 5; i++)
		outputLayout->addWidget(Bold(QTStr(headers[i])), 0, i);
	// The order matters: RefreshStats and Reset address the stream as outputRows[0] and the
	// recording as outputRows[1].
	AddOutputRow("Basic.Stats.Output.Stream");
	AddOutputRow("Basic.Stats.Output.Recording");
	// The stretch goes to an empty row after the last one, which keeps the rows together at the
	// top.
	outputLayout->setRowStretch(outputLayout->rowCount(), 1);
	mainLayout->addWidget(Scrolled(outputs));

	AddWebRtcGroup(mainLayout);

	auto *buttons = new QHBoxLayout;
	buttons->addStretch();
	auto *reset = new QPushButton(QTStr("Reset"), this);
	reset->setObjectName("resetButton");
	buttons->addWidget(reset);
	connect(reset, &QPushButton::clicked, this, &VEKBasicStats::Reset);
	if (closable) {
		auto *close = new QPushButton(QTStr("Close"), this);
		close->setObjectName("closeButton");
		buttons->addWidget(close);
		connect(close, &QPushButton::clicked, this, &QWidget::close);
	}
	mainLayout->addLayout(buttons);

	shortcutFilter = CreateShortcutFilter();
	// The filter is a separate object held by the panel; the destructor deletes it.
	installEventFilter(shortcutFilter);

	resize(800, 280);
	setWindowTitle(QTStr("Basic.Stats"));
	setWindowIcon(QIcon::fromTheme("vek", QIcon(":/res/images/vek.png")));
	setWindowModality(Qt::NonModal);
	// Closing destroys the panel, so it must be created with new, and its owner must not use a
	// plain pointer to it afterwards.
	setAttribute(Qt::WA_DeleteOnClose, true);

	connect(&updateTimer, &QTimer::timeout, this, &VEKBasicStats::RefreshStats);
	updateTimer.setInterval(2000);
	if (isVisible())
		updateTimer.start();
	// Comes before FitTables because the size hints depend on the text the labels hold.
	RefreshStats();
	FitTables();

	connect(&timeLeftTimer, &QTimer::timeout, this, &VEKBasicStats::RecordingTimeLeft);
	timeLeftTimer.setInterval(30000);

	const char *geometry =
	    profileConfig ? config_get_string(profileConfig(), "Stats", "geometry") : nullptr;
	// Runs after FitTables, so a stored size replaces the computed one. A missing or empty value
	// leaves the computed size.
	if (geometry && *geometry) {
		restoreGeometry(QByteArray::fromBase64(QByteArray(geometry)));
		// A stored position may belong to a monitor that is gone; the window is then centred on
		// the primary screen at its current size.
		if (!IsRectOnAnyScreen(normalGeometry())) {
			QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
			QRect rect(QPoint(), size());
			rect.moveCenter(screen.center());
			move(rect.topLeft());
		}
	}

	// Registered once the widgets and both timers are set up, because the callback writes to a
	// label and starts timeLeftTimer. The destructor has to remove the same pair of function and
	// pointer.
	vek_frontend_add_event_callback(OnFrontendEvent, this);
	// A recording that began before this panel existed sends it no start event, so the estimate is
	// started here.
	if (vek_frontend_recording_active())
		StartTimeLeft();
}

/* 800 x 280 cuts both tables off: the window opens tall enough for them,
 * as their filled rows ask (a scroll area's own hint stops short). */
void VEKBasicStats::FitTables()
{
	QSize wanted = sizeHint();
	for (QScrollArea *area : findChildren<QScrollArea *>()) {
		// Just the shortfall is added, since sizeHint already counts each area's own hint. Content
		// of 300 with a frame of 1 needs 302; if the area asks for 200, the window grows by 102.
		int content = area->widget()->sizeHint().height() + 2 * area->frameWidth();
		wanted.rheight() += std::max(0, content - area->sizeHint().height());
	}
	resize(size().expandedTo(wanted));
}

VEKBasicStats::~VEKBasicStats()
{
	// The callback goes first, so that no event can reach a panel that is partly torn down.
	vek_frontend_remove_event_callback(OnFrontendEvent, this);
	delete shortcutFilter.data();
	os_cpu_usage_info_destroy(cpuInfo);
}

void VEKBasicStats::AddOutputRow(const char *nameKey)
{
	OutputRow row;
	// Each row lands one past the end of the grid: with the headers in row 0 the stream gets row 2
	// and the recording row 4.
	int index = outputLayout->rowCount() + 1;
	row.nameLabel = new QLabel(QTStr(nameKey));
	row.statusLabel = new QLabel;
	row.droppedLabel = new QLabel;
	row.megabytesLabel = new QLabel;
	row.bitrateLabel = new QLabel;
	const char *names[] = {"Name", "Status", "Dropped", "Megabytes", "Bitrate"};
	QLabel *labels[] = {row.nameLabel, row.statusLabel, row.droppedLabel, row.megabytesLabel,
			    row.bitrateLabel};
	for (int i = 0; i < 5; i++) {
		// The row is not in the list yet, so size() is its own index: the stream's labels are
		// "output0Name" and so on, the recording's "output1Name".
		labels[i]->setObjectName(
		    QString("output%1%2").arg(outputRows.size()).arg(names[i]));
		outputLayout->addWidget(labels[i], index, i);
	}
	outputRows << row;
}

void VEKBasicStats::AddWebRtcGroup(QVBoxLayout *mainLayout)
{
	using Read = std::function<QString(vek_output_t *)>;
	// Both wrappers turn a getter into a reader that accepts a null output and shows zero, so the
	// table can be refreshed with no stream. This one is generic because the getters need not
	// share a return type.
	auto count = [](auto getter) -> Read {
		return [getter](vek_output_t *o) { return QString::number(o ? getter(o) : 0); };
	};
	auto kb = [](uint64_t (*getter)(const vek_output_t *)) -> Read {
		return [getter](vek_output_t *o) { return KB(o ? getter(o) : 0); };
	};
	// Each entry takes two grid columns, title and value, hence the even column numbers. Column 0
	// starts at row 1 because the heading fills row 0.
	const struct {
		int col, row;
		const char *title;
		Read read;
	} rows[] = {
	    {0, 1, "Transport Bytes Sent", kb(vek_output_get_transport_bytes_sent)},
	    {0, 2, "Transport Bytes Received", kb(vek_output_get_transport_bytes_received)},
	    {0, 3, "Audio Packets Sent", count(vek_output_get_audio_packets_sent)},
	    {0, 4, "Audio Bytes Sent", kb(vek_output_get_audio_bytes_sent)},
	    {2, 0, "Video Packets Sent", count(vek_output_get_video_packets_sent)},
	    {2, 1, "Video Bytes Sent", kb(vek_output_get_video_bytes_sent)},
	    {2, 2, "Video FIR Count", count(vek_output_get_video_fir_count)},
	    {2, 3, "Video PLI Count", count(vek_output_get_video_pli_count)},
	    {2, 4, "Video NACK Count", count(vek_output_get_video_nack_count)},
	    {2, 5, "Video QP Sum", count(vek_output_get_video_qp_sum)},
	    {4, 0, "Track Frame Width", count(vek_output_get_track_frame_width)},
	    {4, 1, "Track Frame Height", count(vek_output_get_track_frame_height)},
	    {4, 2, "Track Frames Sent", count(vek_output_get_track_frames_sent)},
	    {4, 3, "Track Huge Frames Sent", count(vek_output_get_track_huge_frames_sent)},
	    {4, 4, "Track Audio Level", count(vek_output_get_track_audio_level)},
	    {4, 5, "Track Total Audio Energy", count(vek_output_get_track_total_audio_energy)},
	    {4, 6, "Track Total Samples Duration",
	     count(vek_output_get_track_total_samples_duration)},
	};
	auto *group = new QWidget;
	auto *grid = new QGridLayout(group);
	grid->addWidget(Bold("WebRTC Stats"), 0, 0);
	for (const auto &r : rows) {
		auto *value = new QLabel;
		value->setObjectName(r.title);
		value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
		grid->addWidget(new QLabel(r.title), r.row, r.col);
		grid->addWidget(value, r.row, r.col + 1);
		// The table above ends with this method, so the reader is copied into webrtcRows, where
		// RefreshStats finds it.
		webrtcRows.push_back({value, r.read});
	}
	grid->setRowStretch(grid->rowCount(), 1);
	mainLayout->addWidget(Scrolled(group));
}

// data is the panel given at registration. Events other than these two are ignored.
void VEKBasicStats::OnFrontendEvent(vek_frontend_event event, void *data)
{
	auto *stats = static_cast<VEKBasicStats *>(data);
	if (event == VEK_FRONTEND_EVENT_RECORDING_STARTED)
		stats->StartTimeLeft();
	else if (event == VEK_FRONTEND_EVENT_RECORDING_STOPPED)
		stats->StopTimeLeft();
}

void VEKBasicStats::RefreshStats()
{
	vek_video_info ovi = {};
	// The theme functions divide by these two numbers, so a zero in either leaves the labels
	// without a theme.
	bool haveVideo = vek_get_video_info(&ovi) && ovi.fps_num && ovi.fps_den;
	VEKOutput stream(vek_frontend_get_streaming_output(), VEKTakeRef{});
	VEKOutput recording(vek_frontend_get_recording_output(), VEKTakeRef{});
	// With neither output nothing is updated, and the labels keep their last text.
	if (!stream && !recording)
		return;

	double fps = vek_get_active_fps();
	fpsValue->setText(QString::number(fps, 'f', 2));
	SetWidgetThemeID(fpsValue,
			 haveVideo ? stats_rules::FpsTheme(fps, ovi.fps_num, ovi.fps_den) : "");

	cpuValue->setText(stats_rules::CpuText(os_cpu_usage_info_query(cpuInfo)));

	std::string path =
	    profileConfig ? OutputControls::CurrentOutputPath(profileConfig()) : std::string();
	// Kept in a member because RecordingTimeLeft divides this figure by the average bitrate later.
	freeDiskBytes = os_get_free_disk_space(path.c_str());
	diskValue->setText(stats_rules::DiskText(freeDiskBytes));
	SetWidgetThemeID(diskValue, stats_rules::DiskTheme(freeDiskBytes));

	memoryValue->setText(
	    QString::number((double)os_get_proc_resident_size() / (1 << 20), 'f', 1) + " MB");

	double renderMs = (double)vek_get_average_frame_time_ns() / 1000000.0;
	renderTimeValue->setText(QString::number(renderMs, 'f', 1) + " ms");
	SetWidgetThemeID(
	    renderTimeValue,
	    haveVideo ? stats_rules::RenderTimeTheme(renderMs, ovi.fps_num, ovi.fps_den) : "");

	video_t *video = vek_get_video();
	uint32_t total = video_output_get_total_frames(video);
	uint32_t skipped = video_output_get_skipped_frames(video);
	// Must precede the subtractions, which rely on the bases being no larger than the counters.
	Rebase(total, skipped, frameBaseVideoTotal, frameBaseVideoSkipped);
	ShowFrames(skippedValue, skipped - frameBaseVideoSkipped, total - frameBaseVideoTotal);

	// total is reused here for the renderer's counter, which has its own pair of bases.
	total = vek_get_total_frames();
	uint32_t lagged = vek_get_lagged_frames();
	Rebase(total, lagged, frameBaseRenderTotal, frameBaseRenderLagged);
	ShowFrames(missedValue, lagged - frameBaseRenderLagged, total - frameBaseRenderTotal);

	outputRows[0].Refresh(stream, false);
	outputRows[1].Refresh(recording, true);
	// Has to follow the recording row's Refresh, which computes the rate stored here. An idle
	// recording adds no sample, so it cannot pull the average down.
	if (vek_output_active(recording))
		recBitrateSamples.push_back(outputRows[1].kbitsPerSec);

	for (const WebRtcRow &row : webrtcRows)
		row.value->setText(row.read(stream));
}

void VEKBasicStats::OutputRow::Refresh(vek_output_t *output, bool recording)
{
	uint64_t now = StatusClock();
	uint64_t total = 0, bytes = 0;
	if (output) {
		total = vek_output_get_total_bytes(output);
		// A total below the previous one means the counter restarted. Both figures then become 0,
		// so this pass shows 0 kb/s instead of a wrapped difference, while the megabytes column
		// still shows the real total.
		bytes = total < prevBytes ? 0 : total;
		if (!bytes)
			prevBytes = 0;
	} else {
		prevBytes = 0;
	}

	double seconds = (double)(now - prevTime) / 1000000000.0;
	// 500,000 more bytes in 2 seconds give 2000 kb/s. Intervals under 10 ms count as 0, since
	// Reset can refresh right after a timer tick and so short a span gives no useful rate.
	kbitsPerSec = seconds < 0.01 ? 0.0 : (double)(bytes - prevBytes) * 8.0 / seconds / 1000.0;

	if (output && vek_output_active(output)) {
		// Tested first, so a recording never shows the reconnecting state.
		if (recording) {
			statusLabel->setText(QTStr("Basic.Stats.Status.Recording"));
			SetWidgetThemeID(statusLabel, "");
		} else if (vek_output_reconnecting(output)) {
			statusLabel->setText(QTStr("Basic.Stats.Status.Reconnecting"));
			SetWidgetThemeID(statusLabel, "error");
		} else {
			statusLabel->setText(QTStr("Basic.Stats.Status.Live"));
			SetWidgetThemeID(statusLabel, "good");
		}
	} else {
		statusLabel->setText(QTStr("Basic.Stats.Status.Inactive"));
		SetWidgetThemeID(statusLabel, "");
	}

	megabytesLabel->setText(
	    QString("%1 MB").arg(QString::number((double)total / (1 << 20), 'f', 1)));
	bitrateLabel->setText(QString("%1 kb/s").arg(QString::number(kbitsPerSec, 'f', 0)));

	// Dropped frames are shown for the stream alone; the recording's cell stays empty.
	if (!recording) {
		uint32_t frames = output ? (uint32_t)vek_output_get_total_frames(output) : 0;
		uint32_t dropped = output ? (uint32_t)vek_output_get_frames_dropped(output) : 0;
		// Counters below their baseline belong to a new run. With a baseline of 9000 and a new
		// total of 60, both baselines fall to 0 and the label counts out of 60.
		if (frames < baseTotalFrames || dropped < baseDroppedFrames)
			baseTotalFrames = baseDroppedFrames = 0;
		ShowFrames(droppedLabel, dropped - baseDroppedFrames, frames - baseTotalFrames);
	}

	// Stored last, because the rate above needs the values from the previous pass.
	prevBytes = bytes;
	prevTime = now;
}

void VEKBasicStats::RecordingTimeLeft()
{
	double sum = 0.0;
	for (double kbps : recBitrateSamples)
		sum += kbps;
	// An empty list gives an average of 0, which TimeLeftSeconds answers with -1. That happens
	// while the panel is hidden, as hideEvent stops the refreshes that add samples but not this
	// timer.
	double average = recBitrateSamples.empty() ? 0.0 : sum / recBitrateSamples.size();
	// Each estimate uses just the samples since the one before, so it follows a changing bitrate.
	recBitrateSamples.clear();

	/* No sample or nothing written: keep what is shown. */
	int64_t seconds = stats_rules::TimeLeftSeconds(average, freeDiskBytes);
	if (seconds < 0)
		return;
	diskFullInValue->setText(stats_rules::TimeLeftText(seconds));
	// The current width becomes the minimum, so a shorter estimate does not narrow the column.
	diskFullInValue->setMinimumWidth(diskFullInValue->width());
}

void VEKBasicStats::StartTimeLeft()
{
	// A second start without a stop in between drops the old samples and begins a full 30 seconds
	// again. The placeholder text stays until the first usable estimate.
	if (timeLeftTimer.isActive())
		StopTimeLeft();
	diskFullInValue->setText(QTStr("Calculating"));
	timeLeftTimer.start();
}

void VEKBasicStats::StopTimeLeft()
{
	// The label is left alone when no estimate was running.
	if (!timeLeftTimer.isActive())
		return;
	recBitrateSamples.clear();
	timeLeftTimer.stop();
	diskFullInValue->setText("");
}

void VEKBasicStats::Reset()
{
	// Restarts the interval, so the next automatic refresh comes a full period after the one made
	// below.
	updateTimer.start();
	// The largest value makes the next Rebase take the current counters, in this panel or another,
	// since the bases are shared.
	frameBaseVideoTotal = frameBaseVideoSkipped = UINT32_MAX;
	frameBaseRenderTotal = frameBaseRenderLagged = UINT32_MAX;

	VEKOutput stream(vek_frontend_get_streaming_output(), VEKTakeRef{});
	if (stream) {
		// The row's baselines are set directly, as OutputRow::Refresh lowers them to 0 but never
		// raises them.
		outputRows[0].baseTotalFrames = (uint32_t)vek_output_get_total_frames(stream);
		outputRows[0].baseDroppedFrames = (uint32_t)vek_output_get_frames_dropped(stream);
	}
	VEKOutput recording(vek_frontend_get_recording_output(), VEKTakeRef{});
	if (recording) {
		outputRows[1].baseTotalFrames = (uint32_t)vek_output_get_total_frames(recording);
		outputRows[1].baseDroppedFrames =
		    (uint32_t)vek_output_get_frames_dropped(recording);
	}
	RefreshStats();
}

void VEKBasicStats::closeEvent(QCloseEvent *event)
{
	// A close request can also reach a window that is already hidden; the stored geometry is then
	// left as it is. Without a profile there is nowhere to store it.
	if (isVisible() && profileConfig) {
		config_t *config = profileConfig();
		// Base64 turns the binary geometry into text the configuration can hold; the constructor
		// decodes it.
		config_set_string(config, "Stats", "geometry",
				  saveGeometry().toBase64().constData());
		config_save_safe(config, "tmp", nullptr);
	}
	QFrame::closeEvent(event);
}

void VEKBasicStats::showEvent(QShowEvent *event)
{
	// Refreshing is tied to visibility: this starts the timer and hideEvent stops it, so a hidden
	// panel does no periodic reads. The first refresh after showing comes 2 seconds later.
	updateTimer.start(2000);
	QFrame::showEvent(event);
}

void VEKBasicStats::hideEvent(QHideEvent *event)
{
	updateTimer.stop();
	QFrame::hideEvent(event);
}
