/*
 * Backs the scripting tests with a captured log, a hand-stepped video clock and fixtures that
 * start and stop the core. Script output arrives through ScriptLog::callback on whichever thread
 * logged it, and tests read copies taken under its mutex. The graphics thread blocks in
 * StepClock::sleep_fn until advance() hands out permits, so a test decides when frames run. Each
 * derived SetUp runs its base first and goes on only without a fatal failure; on the way down,
 * scripts go before the clock is released and the core shut down.
 */
#include "script_fixture.hpp"

#include <vek.h>

#include <cstdlib>
#include <fstream>
#include <pthread.h>

namespace script_test
{

void ScriptLog::callback(void *param, vek_script_t *script, int level, const char *message)
{
	char thread[16] = {};
	pthread_getname_np(pthread_self(), thread, sizeof(thread));
	auto *self = static_cast<ScriptLog *>(param);
	std::lock_guard lock(self->mutex_);
	self->lines_.push_back({script, level, message, thread});
	self->cond_.notify_all();
}

std::vector<ScriptLine> ScriptLog::lines()
{
	std::lock_guard lock(mutex_);
	return lines_;
}

std::vector<std::string> ScriptLog::texts(const vek_script_t *script)
{
	std::lock_guard lock(mutex_);
	std::vector<std::string> out;
	for (const ScriptLine &line : lines_)
		if (line.script == script)
			out.push_back(line.text);
	return out;
}

size_t ScriptLog::count(const std::string &text)
{
	std::lock_guard lock(mutex_);
	size_t n = 0;
	for (const ScriptLine &line : lines_)
		n += line.text == text;
	return n;
}

bool ScriptLog::wait_for(const std::string &text)
{
	std::unique_lock lock(mutex_);
	// Searches the whole log, so a line that came before the call counts too; call clear() first
	// to wait for a fresh one.
	return cond_.wait_for(lock, std::chrono::seconds(60), [&] {
		for (const ScriptLine &line : lines_)
			if (line.text == text)
				return true;
		return false;
	});
}

void ScriptLog::clear()
{
	std::lock_guard lock(mutex_);
	lines_.clear();
}

uint64_t StepClock::now_fn(void *param)
{
	auto *self = static_cast<StepClock *>(param);
	std::lock_guard lock(self->mutex_);
	return self->now_;
}

bool StepClock::sleep_fn(void *param, uint64_t target)
{
	auto *self = static_cast<StepClock *>(param);
	std::unique_lock lock(self->mutex_);
	self->parked_ = true;
	self->cond_.notify_all();
	self->cond_.wait(lock, [&] { return self->permits_ > 0 || self->released_; });
	self->parked_ = false;
	// After release() the wait ends even with no permits, and the unsigned count would wrap below
	// zero.
	if (self->permits_ > 0)
		self->permits_--;
	self->cond_.notify_all();
	/* Past the frame time already: the core counts the frames missed. */
	if (self->now_ >= target)
		return false;
	self->now_ = target;
	return true;
}

bool StepClock::wait_parked()
{
	std::unique_lock lock(mutex_);
	return cond_.wait_for(lock, std::chrono::seconds(60), [&] { return parked_; });
}

bool StepClock::advance(size_t n)
{
	std::unique_lock lock(mutex_);
	permits_ += n;
	cond_.notify_all();
	// parked_ is still true from the last frame when the permits are added, so both conditions are
	// needed. With n = 2 the count goes 2, 1, 0; taking the last permit clears parked_ under the
	// same lock, and only the next sleep_fn call, after that frame, sets it again.
	return cond_.wait_for(lock, std::chrono::seconds(60),
			      [&] { return permits_ == 0 && parked_; });
}

void StepClock::jump(uint64_t ns)
{
	std::lock_guard lock(mutex_);
	// Wakes nobody: from 1000 ms, a jump of 50 ms makes a later permit for a target of 1016 ms
	// return false, with the clock left at 1050 ms.
	now_ += ns;
}

void StepClock::release()
{
	std::lock_guard lock(mutex_);
	released_ = true;
	cond_.notify_all();
}

void ScriptHost::SetUp()
{
	/* Every key reads up: a pressed hotkey is released on the next poll. */
	unsetenv("DISPLAY");
	ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
	vek_scripting_set_log_callback(ScriptLog::callback, &slog);
	ASSERT_TRUE(vek_scripting_load());

	// mkdtemp overwrites the X's in place, so it needs this writable buffer.
	std::string pattern = (fs::temp_directory_path() / "vek-scripts-XXXXXX").string();
	ASSERT_NE(mkdtemp(pattern.data()), nullptr);
	dir = pattern;
}

void ScriptHost::destroy_scripts()
{
	for (vek_script_t *script : scripts)
		vek_script_destroy(script);
	// Emptied because ScriptVideo::TearDown runs this before the base TearDown runs it again.
	scripts.clear();
	if (flusher)
		vek_script_destroy(flusher);
	flusher = nullptr;
}

void ScriptHost::TearDown()
{
	destroy_scripts();
	vek_scripting_unload();
	vek_scripting_set_log_callback(nullptr, nullptr);
	vek_shutdown();
	std::error_code ec;
	fs::remove_all(dir, ec);
}

std::string ScriptHost::write(const std::string &name, const std::string &text)
{
	fs::path path = dir / name;
	fs::create_directories(path.parent_path());
	// The temporary stream closes at the end of this statement, so the text is written out before
	// the path is used.
	std::ofstream(path) << text;
	return path.string();
}

vek_script_t *ScriptHost::load(const std::string &name, const std::string &code, const char *json)
{
	vek_data_t *settings = json ? vek_data_create_from_json(json) : nullptr;
	vek_script_t *script = vek_script_create(write(name, code).c_str(), settings);
	vek_data_release(settings);
	if (script)
		scripts.push_back(script);
	return script;
}

void ScriptHost::destroy(vek_script_t *script)
{
	// Forgotten first, or destroy_scripts() would destroy it a second time.
	std::erase(scripts, script);
	vek_script_destroy(script);
}

void ScriptHost::flush()
{
	if (!flusher)
		flusher = vek_script_create(write("flush/flush.lua", "").c_str(), nullptr);
	ASSERT_TRUE(vek_script_reload(flusher));
}

vek_hotkey_id ScriptHost::hotkey_named(const char *name)
{
	struct Find {
		const char *name;
		vek_hotkey_id id = VEK_INVALID_HOTKEY_ID;
	} find{name};
	vek_enum_hotkeys(
	    [](void *data, vek_hotkey_id id, vek_hotkey_t *key) {
		    auto *f = static_cast<Find *>(data);
		    if (strcmp(vek_hotkey_get_name(key), f->name) == 0)
			    f->id = id;
		    return true;
	    },
	    &find);
	return find.id;
}

void ScriptVideo::SetUp()
{
	ScriptHost::SetUp();
	// A failed ASSERT in the base SetUp returns only from that function, so it has to be checked
	// here.
	if (HasFatalFailure())
		return;
	struct vek_video_clock clk = clock.clock();
	vek_video_set_clock(&clk);
	struct vek_video_info ovi =
	    video_test::video_info("libvek-opengl", 64, 64, 64, 64, VIDEO_FORMAT_BGRA);
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	ASSERT_TRUE(clock.wait_parked());

	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	ASSERT_EQ(vek_open_module(&module, (rundir + "/vek-plugins/picture-source.so").c_str(),
				  (rundir + "/data/vek-plugins/picture-source").c_str()),
		  MODULE_OPEN_SUCCESS);
	ASSERT_TRUE(vek_init_module(module));
}

void ScriptVideo::TearDown()
{
	/* While the graphics thread still waits: freed, it runs frames back
	 * to back until the core stops. */
	destroy_scripts();
	clock.release();
	ScriptHost::TearDown();
	// Comes after the core's shut-down because the clock's callbacks point into this fixture.
	vek_video_set_clock(nullptr);
}

void PythonVideo::SetUp()
{
	ScriptVideo::SetUp();
	if (HasFatalFailure())
		return;
	ASSERT_TRUE(vek_scripting_load_python(""));
}

} // namespace script_test
