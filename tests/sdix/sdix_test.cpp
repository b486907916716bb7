/*
 * Runs capture source tests against a simulated driver and collects what the sources put out.
 * SetUp installs the simulation and opens the driver table, start brings up the core and loads the
 * plugin, and TearDown undoes both in reverse. Sources made through the fixture stay owned by it
 * until then. Audio and captions arrive through callbacks that append copies under tapMutex, and
 * the getters return copies under the same lock. Video frames are read straight from the source's
 * queue instead, under that queue's own mutex.
 */
#include "sdix_test.hpp"
#include "simulated_driver.hpp"

#include <cstring>

namespace sdix_test
{

// The frame rate is scale over duration: 60000 / 1001, about 59.94 frames per second.
sim::Mode small_mode(const wchar_t *name, BMDDisplayMode code, long width, long height)
{
	sim::Mode m;
	m.name = name;
	m.code = code;
	m.width = width;
	m.height = height;
	m.duration = 1001;
	m.scale = 60000;
	m.flags = bmdDisplayModeColorspaceRec709;
	return m;
}

// The device offers one mode each way, the one small_mode builds from its default arguments, so a
// test that needs others has to replace the lists.
sim::Device card(const wchar_t *name, int64_t pid)
{
	sim::Device d;
	d.model = L"Sim Recorder";
	d.display = name;
	d.persistentId = pid;
	d.maxChannels = 8;
	d.videoIn = bmdVideoConnectionSDI | bmdVideoConnectionHDMI;
	d.audioIn = bmdAudioConnectionEmbedded | bmdAudioConnectionAnalog;
	d.inputModes = {small_mode()};
	d.outputModes = {small_mode()};
	return d;
}

// The previous handler must be fetched before it is replaced, since the destructor puts it back.
// Nested instances therefore have to be destroyed in reverse order.
LogLines::LogLines()
{
	base_get_log_handler(&old_handler_, &old_param_);
	base_set_log_handler(handler, this);
}

LogLines::~LogLines()
{
	base_set_log_handler(old_handler_, old_param_);
}

// Lines are stored but not passed on to the previous handler. Text beyond 2047 characters is cut
// off, which matters for the exact comparisons in has and count.
void LogLines::handler(int level, const char *format, va_list args, void *param)
{
	char buf[2048];
	vsnprintf(buf, sizeof(buf), format, args);
	auto *self = static_cast<LogLines *>(param);
	std::lock_guard lock(self->mutex_);
	self->lines_.emplace_back(level, buf);
}

// Matches the whole line and the exact level; a substring does not count.
bool LogLines::has(int level, const std::string &text)
{
	std::lock_guard lock(mutex_);
	for (const auto &line : lines_)
		if (line.first == level && line.second == text)
			return true;
	return false;
}

// Unlike has, this ignores the level. Each comparison adds 0 or 1.
size_t LogLines::count(const std::string &text)
{
	std::lock_guard lock(mutex_);
	size_t n = 0;
	for (const auto &line : lines_)
		n += line.second == text;
	return n;
}

void SdixCore::SetUp()
{
	sim::reset();
	install_simulated_driver(true);
	/* The device layer linked into the test opens its own driver table. */
	ASSERT_TRUE(sdix_driver_open());
}

// Returns false at the first step that fails; TearDown still cleans up whatever was reached.
bool SdixCore::start(bool installed, enum speaker_layout speakers)
{
	install_simulated_driver(installed);
	if (!vek_startup("en-US", "/tmp/vek-sdix-test", nullptr))
		return false;
	// Set right after startup so that TearDown shuts the core down even when a later step fails.
	started = true;
	// SPEAKERS_UNKNOWN means no audio setup: no held clock is made and the audio settings stay
	// untouched.
	if (speakers != SPEAKERS_UNKNOWN) {
		clock_ = std::make_unique<audio_test::HeldClock>();
		struct vek_audio_info2 oai = {};
		oai.samples_per_sec = 48000;
		oai.speakers = speakers;
		if (!vek_reset_audio_with_clock(&oai, clock_->clock()))
			return false;
	}

	static struct vek_source_info tapInfo = [] {
		struct vek_source_info info = {};
		info.id = "sdix_test_tap";
		info.type = VEK_SOURCE_TYPE_FILTER;
		info.output_flags = VEK_SOURCE_AUDIO;
		info.get_name = [](void *) { return "tap"; };
		info.create = [](vek_data_t *, vek_source_t *) -> void * { return nullptr; };
		info.destroy = [](void *) {};
		info.filter_audio = nullptr;
		return info;
	}();
	// The static template is built once per process; each start registers from a fresh copy with
	// the working create and filter_audio filled in.
	struct vek_source_info info = tapInfo;
	info.create = [](vek_data_t *settings, vek_source_t *) -> void * {
		// The filter's instance data is the fixture's address, which tap stored as an integer in
		// the settings.
		return (void *)(uintptr_t)vek_data_get_int(settings, "fixture");
	};
	info.filter_audio = filter_audio;
	vek_register_source(&info);

	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	if (vek_open_module(&module, (rundir + "/vek-plugins/sdix.so").c_str(),
			    (rundir + "/data/vek-plugins/sdix").c_str()) != MODULE_OPEN_SUCCESS)
		return false;
	return vek_init_module(module);
}

// Filters and sources are released before the core shuts down, and the driver table is closed
// after it.
void SdixCore::TearDown()
{
	for (vek_source_t *f : filters)
		vek_source_release(f);
	for (vek_source_t *s : sources)
		vek_source_release(s);
	filters.clear();
	sources.clear();
	// The clock is released before shutdown, but the object is destroyed after it, because the
	// core was given this clock.
	if (clock_)
		clock_->release();
	if (started)
		vek_shutdown();
	clock_.reset();
	sdix_driver_close();
	sim::reset();
	install_simulated_driver(false);
}

// Settings in extra are applied on top of those in json. The fixture keeps the reference, so
// callers must not release the result; a failed creation returns null and is not recorded.
vek_source_t *SdixCore::create(const char *json, const char *extra)
{
	vek_data_t *settings = vek_data_create_from_json(json);
	if (extra) {
		vek_data_t *more = vek_data_create_from_json(extra);
		vek_data_apply(settings, more);
		vek_data_release(more);
	}
	vek_source_t *source = vek_source_create("sdix-input", "card", settings, nullptr);
	vek_data_release(settings);
	if (source) {
		sources.push_back(source);
		settle(source);
	}
	return source;
}

// A tick of zero seconds, run after each creation and update so that work the source leaves to its
// tick is done without time passing.
void SdixCore::settle(vek_source_t *source)
{
	vek_source_video_tick(source, 0.0f);
}

void SdixCore::update(vek_source_t *source, const char *json)
{
	vek_data_t *settings = vek_data_create_from_json(json);
	vek_source_update(source, settings);
	vek_data_release(settings);
	settle(source);
}

// Copies the queued frames without removing them, so repeated calls can see the same ones.
std::vector<QueuedFrame> SdixCore::frames(vek_source_t *source)
{
	std::vector<QueuedFrame> out;
	pthread_mutex_lock(&source->async_mutex);
	for (size_t i = 0; i < source->async_frames.num; i++) {
		const vek_source_frame *f = source->async_frames.array[i];
		QueuedFrame q{f->format,     f->width,     f->height, f->linesize[0],
			      f->full_range, f->timestamp, {},        {}};
		memcpy(q.color_matrix, f->color_matrix, sizeof(q.color_matrix));
		// Just the first plane is copied, padding included: a line size of 256 and a height of 4
		// give 1024 bytes.
		q.plane.assign(f->data[0], f->data[0] + (size_t)f->linesize[0] * f->height);
		out.push_back(std::move(q));
	}
	pthread_mutex_unlock(&source->async_mutex);
	return out;
}

struct audio_data *SdixCore::filter_audio(void *data, struct audio_data *audio)
{
	auto *self = static_cast<SdixCore *>(data);
	TappedAudio t{audio->timestamp, audio->frames, {}};
	// Stops at the first null plane or after eight, so the number of channels recorded is the
	// number of leading planes present.
	for (size_t c = 0; c < 8 && audio->data[c]; c++) {
		const float *p = reinterpret_cast<const float *>(audio->data[c]);
		t.channels.emplace_back(p, p + audio->frames);
	}
	std::lock_guard lock(self->tapMutex);
	self->tapped.push_back(std::move(t));
	// The audio is handed back unchanged, so tapping does not alter what follows the filter.
	return audio;
}

// Needs a successful start first, which registers the filter type. The fixture holds the filter's
// reference until TearDown.
void SdixCore::tap(vek_source_t *source)
{
	vek_data_t *settings = vek_data_create();
	vek_data_set_int(settings, "fixture", (long long)(uintptr_t)this);
	vek_source_t *filter = vek_source_create_private("sdix_test_tap", "tap", settings);
	vek_data_release(settings);
	vek_source_filter_add(source, filter);
	filters.push_back(filter);
}

std::vector<TappedAudio> SdixCore::audio()
{
	std::lock_guard lock(tapMutex);
	return tapped;
}

void SdixCore::on_caption(void *param, vek_source_t *, const struct vek_source_cea_708 *c)
{
	auto *self = static_cast<SdixCore *>(param);
	std::lock_guard lock(self->tapMutex);
	self->caption_meta.push_back(*c);
	// Each packet takes three bytes, so 20 packets copy 60 bytes. Both lists grow under one lock,
	// which keeps equal indexes on the same caption.
	self->caption_data.emplace_back(c->data, c->data + (size_t)c->packets * 3);
}

void SdixCore::listen_captions(vek_source_t *source)
{
	vek_source_add_caption_callback(source, on_caption, this);
}

std::vector<std::vector<uint8_t>> SdixCore::captions()
{
	std::lock_guard lock(tapMutex);
	return caption_data;
}

// Locked separately from captions, so a caption arriving between the two calls can make one result
// longer.
std::vector<vek_source_cea_708> SdixCore::captions_meta()
{
	std::lock_guard lock(tapMutex);
	return caption_meta;
}

} // namespace sdix_test
