#pragma once

/* A running core with the scripting host started; scripts are written into a
 * temporary folder. ScriptVideo adds the OpenGL back end on llvmpipe, the
 * picture module and a video clock that only moves when the test lets a
 * frame through. */

#include "video_test.hpp"

#include <vek-scripting.h>

#include <filesystem>
#include <string>
#include <vector>

namespace script_test
{

namespace fs = std::filesystem;

/* One line handed to the host's log callback. */
struct ScriptLine {
	vek_script_t *script;
	int level;
	std::string text;
	std::string thread;
};

class ScriptLog
{
      public:
	static void callback(void *param, vek_script_t *script, int level, const char *message);

	std::vector<ScriptLine> lines();
	/* The texts of one script's lines, in order. */
	std::vector<std::string> texts(const vek_script_t *script);
	size_t count(const std::string &text);
	/* Blocks until a line with this text came; false when none did. */
	bool wait_for(const std::string &text);
	void clear();

      private:
	std::mutex mutex_;
	std::condition_variable cond_;
	std::vector<ScriptLine> lines_;
};

/* Parks the graphics thread between frames; the test lets frames through
 * one by one and may move the clock on meanwhile (a stall). */
class StepClock
{
      public:
	explicit StepClock(uint64_t start) : now_(start) {}

	struct vek_video_clock clock() { return {now_fn, sleep_fn, this}; }
	bool wait_parked();
	/* Lets n frames through and waits until the last one ended. */
	bool advance(size_t n);
	/* Moves the clock on while the graphics thread waits: the next frame
	 * comes late by that much. */
	void jump(uint64_t ns);
	/* Frees the graphics thread for good (before shut-down). */
	void release();

      private:
	static uint64_t now_fn(void *param);
	static bool sleep_fn(void *param, uint64_t target);

	std::mutex mutex_;
	std::condition_variable cond_;
	uint64_t now_;
	size_t permits_ = 0;
	bool parked_ = false;
	bool released_ = false;
};

class ScriptHost : public ::testing::Test
{
      protected:
	void SetUp() override;
	void TearDown() override;

	/* Writes a file below the temporary folder; returns its path. */
	std::string write(const std::string &name, const std::string &text);
	/* Writes and creates a script (destroyed at the end unless the test
	 * destroys it). */
	vek_script_t *load(const std::string &name, const std::string &code,
			   const char *json = nullptr);
	void destroy(vek_script_t *script);
	void destroy_scripts();
	/* Returns once every deferred call posted so far ran: the reload of an
	 * empty script waits for the worker. */
	void flush();
	/* The id of the front-end hotkey of that name, or the invalid id. */
	static vek_hotkey_id hotkey_named(const char *name);

	video_test::LogCapture log;
	ScriptLog slog;
	fs::path dir;
	std::vector<vek_script_t *> scripts;
	vek_script_t *flusher = nullptr;
};

class ScriptVideo : public ScriptHost
{
      protected:
	void SetUp() override;
	void TearDown() override;

	StepClock clock{1000000000ULL};
};

/* ScriptVideo with the system's Python runtime started (once a process). */
class PythonVideo : public ScriptVideo
{
      protected:
	void SetUp() override;
};

} // namespace script_test
