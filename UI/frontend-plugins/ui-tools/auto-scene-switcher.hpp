#pragma once

/* The automatic scene switcher: rules from window titles to scenes, and a
 * thread that looks at the foreground window's title once per interval.
 *
 * Invariant: every field below `lock` is read and written only with `lock`
 * held; the thread holds it while it reads the title, prunes and matches,
 * and never while it waits for the UI thread, which it never does: a switch
 * is queued to `requests`, a QObject of the UI thread. */

#include "title-pattern.hpp"

#include <vek.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QObject;

/* A weak reference to a scene, given back when the holder goes. */
struct WeakSourceRelease {
	void operator()(vek_weak_source_t *weak) const { vek_weak_source_release(weak); }
};
using WeakScene = std::unique_ptr<vek_weak_source_t, WeakSourceRelease>;

/* The weak reference of the source named name; empty when there is none. */
WeakScene WeakSceneByName(const char *name);
/* The current name of a weak reference's source; "" when it is gone. */
std::string WeakSceneName(vek_weak_source_t *weak);

struct WindowSwitchRule {
	WeakScene scene;
	std::string title;
	TitlePattern pattern;
};

class SwitcherState
{
	std::thread thread;

      public:
	std::mutex lock;
	std::condition_variable wake;
	bool stop = false;
	std::vector<WindowSwitchRule> rules;
	WeakScene nonMatchingScene;
	int interval = 300;
	bool switchIfNotMatching = false;
	/* Lives on the UI thread; carries out the switches the thread asks
	 * for. Deleted with the state, taking queued requests with it. */
	QObject *requests;

	SwitcherState();
	~SwitcherState();

	/* UI thread. */
	bool Running() const { return thread.joinable(); }
	void Start();
	void Stop();

	/* Caller holds lock. */
	void Prune();

	/* Switching thread. */
	void Run();
};

/* The one state, between module load and the exit event or unload. */
extern SwitcherState *switcher;

/* Caller holds switcher->lock. False when the title is no valid pattern;
 * the rule is then not added. */
bool AddSwitchRule(WeakScene scene, const std::string &title);

/* The first rule matching title: exactly, else by pattern; null when none. */
const WindowSwitchRule *FindSwitchRule(const std::vector<WindowSwitchRule> &rules,
				       const std::string &title);
