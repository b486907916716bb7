/*
 * Runs a PulseAudio daemon of its own for each test suite and a fresh core with the wasapi-audio
 * module for each test, then plays tones and measures what capture sources deliver. Each source
 * made by create gets a Delivery, to which on_audio appends under its mutex while tests read it
 * under the same lock. capture_tone ties these together: it notes how much each source has, plays
 * through pacat, waits for the tail and measures only the new samples. Waiting is done by polling
 * a condition, often the captured log. Sources have to be destroyed before the core shuts down,
 * which TearDown sees to.
 */
#include "wasapi_test.hpp"

#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp, so a player runs with the test's environment, including what setenv
// changed.
extern char **environ;

namespace wasapi_test
{

// The third field is the sink to play into, the last the device name expected in the log. Mic is
// remapped from line.monitor, so it hears what is played on "line".
const DeviceCase device_timed[2] = {
    {"wasapi_output_capture", nullptr, "monitor_a", "Monitor_A"},
    {"wasapi_input_capture", "{\"use_device_timing\": true}", "line", "Mic"},
};

monitor_test::PulseDaemon *PulseSuite::daemon = nullptr;
std::string PulseSuite::daemon_dir;

// mkdtemp writes the final name into dir, which therefore has to be an array and not a literal. In
// the script the sink comes before the remapped source, whose master is that sink's monitor.
void PulseSuite::SetUpTestSuite()
{
	char dir[] = "/tmp/vek-capture-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	daemon_dir = dir;
	daemon = new monitor_test::PulseDaemon(
		dir, "load-module module-null-sink sink_name=line rate=48000 format=float32le "
		     "channels=2 sink_properties=device.description=Line\n"
		     "load-module module-remap-source source_name=mic master=line.monitor "
		     "source_properties=device.description=Mic\n"
		     "set-default-source mic\n");
	ASSERT_TRUE(daemon->start());
}

// The daemon goes before its directory does. The error_code overload keeps a failed removal from
// throwing.
void PulseSuite::TearDownTestSuite()
{
	delete daemon;
	daemon = nullptr;
	std::error_code ignored;
	std::filesystem::remove_all(daemon_dir, ignored);
}

std::string PulseSuite::pactl(const std::string &args)
{
	return monitor_test::PulseDaemon::output("pactl " + args + " 2>&1");
}

Level measure(const std::vector<float> &samples)
{
	/* level over the sounding 10 ms windows, leaving out the quiet ones
	 * (before, after, between bursts and where a player under load fell
	 * behind) and the first and last sounding ones, which may be partly
	 * quiet */
	constexpr size_t window = rate / 100;
	std::vector<size_t> sounding;
	for (size_t w = 0; (w + 1) * window <= samples.size(); w++) {
		double sum = 0;
		for (size_t i = w * window; i < (w + 1) * window; i++)
			sum += (double)samples[i] * samples[i];
		if (std::sqrt(sum / window) > 0.05)
			sounding.push_back(w);
	}
	Level level;
	// With the first and last left out, fewer than four would leave at most one window to judge
	// by; the default Level is returned instead.
	if (sounding.size() < 4)
		return level;
	double sum = 0;
	for (size_t k = 1; k + 1 < sounding.size(); k++)
		for (size_t i = sounding[k] * window; i < (sounding[k] + 1) * window; i++)
			sum += (double)samples[i] * samples[i];
	// The divisor counts just the samples summed above: 40 sounding windows give 38 times 480
	// samples at 48000 Hz.
	level.rms = std::sqrt(sum / (double)((sounding.size() - 2) * window));

	/* frequency from the median distance of rising zero crossings, which
	 * a gap or a burst's edge does not move */
	std::vector<size_t> periods;
	// SIZE_MAX stands for no crossing seen yet, so the first one starts a distance but adds none.
	size_t last = SIZE_MAX;
	for (size_t i = 1; i < samples.size(); i++) {
		if (!(samples[i - 1] < 0 && samples[i] >= 0))
			continue;
		if (last != SIZE_MAX)
			periods.push_back(i - last);
		last = i;
	}
	if (periods.empty())
		return level;
	// The median needs only its own element in place, not a full sort. Distances are whole
	// samples, so the result is slightly coarse: at 48000 Hz a 440 Hz tone has a period of 109.09
	// samples, the median is 109 and hz comes out as 440.37.
	std::nth_element(periods.begin(), periods.begin() + (ptrdiff_t)periods.size() / 2,
			 periods.end());
	level.hz = (double)rate / (double)periods[periods.size() / 2];
	return level;
}

// The file is unlinked at once and lives on through the descriptor, which the caller must close.
// Both channels of the interleaved frames carry the same sine.
int tone_file(double hz, float amplitude, double seconds)
{
	char path[] = "/tmp/vek-tone-XXXXXX";
	const int fd = mkstemp(path);
	EXPECT_GE(fd, 0);
	unlink(path);
	const size_t frames = (size_t)(seconds * rate);
	std::vector<float> data(frames * 2);
	for (size_t i = 0; i < frames; i++)
		data[2 * i] = data[2 * i + 1] =
			amplitude * (float)std::sin(2.0 * M_PI * hz * (double)i / rate);
	EXPECT_EQ(write(fd, data.data(), data.size() * sizeof(float)),
		  (ssize_t)(data.size() * sizeof(float)));
	// The write left the offset at the end, and a player given this descriptor shares that offset:
	// without the seek it would read end of file at once.
	lseek(fd, 0, SEEK_SET);
	return fd;
}

pid_t play_async(const std::string &sink, double hz, float amplitude, double seconds,
		 const std::string &channel_map)
{
	const int fd = tone_file(hz, amplitude, seconds);
	const pid_t pid = spawn_player(fd, sink, channel_map);
	close(fd);
	return pid;
}

// The descriptor becomes the player's standard input, read from its current offset; the caller
// keeps its own copy and may close it after the spawn. An empty channel_map means stereo.
pid_t spawn_player(int fd, const std::string &sink, const std::string &channel_map)
{
	const std::string device = "--device=" + sink;
	const std::string map = "--channel-map=" + (channel_map.empty() ? "stereo" : channel_map);
	/* a short buffer plays in real time, as a player would, rather than
	 * all at once at the end */
	const char *argv[] = {"pacat",        "--playback",   device.c_str(),
			      "--raw",        "--rate=48000", "--channels=2",
			      map.c_str(),    "--format=float32le", "--latency-msec=20",
			      nullptr};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
	pid_t pid = -1;
	EXPECT_EQ(posix_spawnp(&pid, "pacat", &actions, nullptr, const_cast<char **>(argv),
			       environ),
		  0);
	posix_spawn_file_actions_destroy(&actions);
	return pid;
}

void wait_process(pid_t pid)
{
	// A pid of -1 would make waitpid wait for any child, and 0 for any in the process group.
	if (pid > 0)
		waitpid(pid, nullptr, 0);
}

void play(const std::string &sink, double hz, float amplitude, double seconds,
	  const std::string &channel_map)
{
	wait_process(play_async(sink, hz, amplitude, seconds, channel_map));
}

void CaptureCore::SetUp()
{
	ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
	struct vek_audio_info oai = {rate, SPEAKERS_STEREO};
	ASSERT_TRUE(vek_reset_audio(&oai));
	const std::string rundir = VEK_TEST_RUNDIR;
	ASSERT_EQ(vek_open_module(&module, (rundir + "/vek-plugins/wasapi-audio.so").c_str(),
				  (rundir + "/data/vek-plugins/wasapi-audio").c_str()),
		  MODULE_OPEN_SUCCESS);
	ASSERT_TRUE(vek_init_module(module));
	// The setter belongs to the module, so it is looked up in the library just opened, and again
	// after each restart of the core.
	auto set_delay = reinterpret_cast<void (*)(uint32_t)>(
		os_dlsym(vek_get_module_lib(module), "wasapi_audio_set_reconnect_delay"));
	ASSERT_NE(set_delay, nullptr);
	set_delay(100);
	// Sets a known start for every test, whatever an earlier one chose.
	use_work_queue(false);
}

void CaptureCore::TearDown()
{
	// destroy erases the entry it handles, which is what ends this loop. It runs before the
	// shutdown because it still calls into the core.
	while (!sources.empty())
		destroy(sources.back().source);
	vek_shutdown();
}

void CaptureCore::use_work_queue(bool enable)
{
	auto set = reinterpret_cast<void (*)(bool)>(
		os_dlsym(vek_get_module_lib(module), "wasapi_audio_use_work_queue"));
	ASSERT_NE(set, nullptr);
	set(enable);
}

vek_source_t *CaptureCore::create(const char *kind, const char *json, bool activate,
				  const char *name)
{
	vek_data_t *settings = json ? vek_data_create_from_json(json) : nullptr;
	vek_source_t *source = vek_source_create(kind, name, settings, nullptr);
	vek_data_release(settings);
	if (!source)
		return nullptr;
	// The Delivery is held by pointer so that its address, given to the callback below, stays
	// valid when the vector grows. The callback is added before activation, so the first block is
	// not missed.
	sources.push_back({source, std::make_unique<Delivery>()});
	vek_source_add_audio_capture_callback(source, on_audio, sources.back().delivery.get());
	if (activate)
		this->activate(source);
	return source;
}

void CaptureCore::activate(vek_source_t *source)
{
	change_activation(source, true);
}

/* Without video nothing ticks the source, so the test passes the change on
 * itself. With video the graphics thread does at its next tick, and a tick
 * of ours beside it would run the source's activate or deactivate twice at
 * once: the test waits for the source's signal instead. */
void CaptureCore::change_activation(vek_source_t *source, bool on)
{
	if (!vek_get_video()) {
		on ? vek_source_activate(source, MAIN_VIEW) : vek_source_deactivate(source, MAIN_VIEW);
		vek_source_video_tick(source, 0.0f);
		return;
	}
	std::atomic<bool> passed{false};
	signal_handler_t *signals = vek_source_get_signal_handler(source);
	const char *name = on ? "activate" : "deactivate";
	auto mark = [](void *param, calldata_t *) {
		static_cast<std::atomic<bool> *>(param)->store(true);
	};
	// Connected before the change, as the graphics thread could otherwise send the signal before
	// anybody listened.
	signal_handler_connect(signals, name, mark, &passed);
	on ? vek_source_activate(source, MAIN_VIEW) : vek_source_deactivate(source, MAIN_VIEW);
	EXPECT_TRUE(wait_until([&] { return passed.load(); })) << "no " << name << " signal";
	// passed is on this stack frame, so the handler has to go before the return. The EXPECT above
	// does not return, so this also runs after a timeout.
	signal_handler_disconnect(signals, name, mark, &passed);
}

Delivery &CaptureCore::delivery(vek_source_t *source)
{
	for (Entry &e : sources)
		if (e.source == source)
			return *e.delivery;
	// Lets the caller go on with a valid, lockable object after the failure is recorded.
	static Delivery none;
	ADD_FAILURE() << "no such source";
	return none;
}

void CaptureCore::destroy(vek_source_t *source)
{
	for (auto it = sources.begin(); it != sources.end(); ++it) {
		if (it->source != source)
			continue;
		// The callback writes into the Delivery that the erase below frees, so it is removed
		// first; the reference is released only after deactivation, which still uses the source.
		vek_source_remove_audio_capture_callback(source, on_audio, it->delivery.get());
		if (vek_source_active(source))
			change_activation(source, false);
		vek_source_release(source);
		sources.erase(it);
		return;
	}
}

void CaptureCore::on_audio(void *param, vek_source_t *, const struct audio_data *data, bool)
{
	auto *d = static_cast<Delivery *>(param);
	// Taken before the lock, so that waiting for a reader does not count as arrival time.
	const uint64_t now = os_gettime_ns();
	std::lock_guard lock(d->mutex);
	const float *left = reinterpret_cast<const float *>(data->data[0]);
	// Only the first channel is kept. Samples and block are added under one lock, so the frames of
	// all blocks add up to the size of left.
	d->left.insert(d->left.end(), left, left + data->frames);
	d->blocks.push_back({data->timestamp, now, data->frames});
}

vek_source_t *CaptureCore::open_device(const DeviceCase &c)
{
	const std::string initialized =
	    std::string("WASAPI: Device '") + c.device + "' [48000 Hz] initialized";
	// Counted before the source exists, so that a line from an earlier opening of the same device
	// does not pass for this one. A source that fails to open stays in sources and is destroyed by
	// TearDown.
	const size_t opened = lines(initialized);
	vek_source_t *source = create(c.kind, c.json);
	if (!source || !wait_lines(initialized, opened + 1)) {
		ADD_FAILURE() << c.device << " did not open\n" << logged();
		return nullptr;
	}
	return source;
}

// Tries for about 10 s, 1000 times 10 ms plus the time check itself takes, with a last look after
// the final sleep.
bool CaptureCore::wait_until(const std::function<bool()> &check)
{
	for (int i = 0; i < 1000; i++) {
		if (check())
			return true;
		os_sleep_ms(10);
	}
	return check();
}

size_t CaptureCore::lines(const std::string &text)
{
	size_t n = 0;
	for (const std::string &l : log.lines())
		n += l.find(text) != std::string::npos;
	return n;
}

std::string CaptureCore::logged()
{
	std::string text;
	for (const std::string &l : log.lines())
		text += l + "\n";
	return text;
}

std::vector<Level> CaptureCore::capture_tone(const std::vector<vek_source_t *> &list,
					     const std::string &sink, double hz,
					     const std::string &channel_map)
{
	// Where each source's samples end before the tone; what came earlier is left out of the
	// measurement. The list must not be empty, since the wait below watches its first source.
	std::vector<size_t> from;
	for (vek_source_t *source : list) {
		Delivery &d = delivery(source);
		std::lock_guard lock(d.mutex);
		from.push_back(d.left.size());
	}
	play(sink, hz, 0.5f, 0.4, channel_map);
	/* what was buffered still arrives after the player ended: done once
	 * 0.1 s of quiet followed the tone, or nothing came for 0.2 s */
	Delivery &first = delivery(list[0]);
	size_t seen = 0;
	int still = 0;
	wait_until([&] {
		std::lock_guard lock(first.mutex);
		const size_t now = first.left.size();
		// still counts polls in a row without new samples; at 10 ms each, 20 of them make the 0.2
		// s. last is found by walking back over samples below 0.05, so now - last is the quiet
		// tail. While nothing sounding has come, last equals from[0] and the wait goes on.
		still = now == seen ? still + 1 : 0;
		seen = now;
		size_t last = now;
		while (last > from[0] && std::fabs(first.left[last - 1]) < 0.05f)
			last--;
		return last > from[0] && (now - last > rate / 10 || still >= 20);
	});
	std::vector<Level> levels;
	for (size_t i = 0; i < list.size(); i++) {
		Delivery &d = delivery(list[i]);
		std::lock_guard lock(d.mutex);
		levels.push_back(measure({d.left.begin() + (ptrdiff_t)from[i], d.left.end()}));
	}
	return levels;
}

int CaptureCore::buffering_ms(size_t from)
{
	static const char prefix[] = "total audio buffering is now ";
	// from is an index into these lines, so a caller can leave out what was logged earlier. Each
	// match replaces the total, so the latest line counts: "now 21" followed by "now 42" gives 42,
	// and no match gives 0.
	const std::vector<std::string> all = log.lines();
	int total = 0;
	for (size_t i = from; i < all.size(); i++) {
		const size_t at = all[i].find(prefix);
		if (at != std::string::npos)
			total = std::atoi(all[i].c_str() + at + sizeof(prefix) - 1);
	}
	return total;
}

void CaptureCore::restart_core()
{
	// Named with the class so that the overrides of a derived fixture do not run. Every source is
	// destroyed on the way, so pointers and Delivery references from before are no longer valid.
	CaptureCore::TearDown();
	CaptureCore::SetUp();
}

std::vector<Block> CaptureCore::blocks(vek_source_t *source)
{
	// Returns a copy made under the lock, because the callback may append while the caller reads.
	Delivery &d = delivery(source);
	std::lock_guard lock(d.mutex);
	return d.blocks;
}

} // namespace wasapi_test
