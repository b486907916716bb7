/*
 * Watches the foreground window's title on a worker thread and changes the program scene when a
 * rule fits the new title. The rules and options sit in one shared state, guarded by its lock,
 * which the worker holds except while it waits. Scene changes are queued to the UI thread, so the
 * worker never waits for it. The save callback stores and restores the state with the scene data
 * and starts or stops the worker as the stored flag says. The state must be stopped before it is
 * freed, which its destructor does.
 */
#include "auto-scene-switcher.hpp"
#include "scene-switcher-dialog.hpp"
#include "tools-module.hpp"
#include "window-titles.hpp"

#include <vek-frontend-api.h>

#include <QAction>
#include <QMainWindow>
#include <QObject>

#include <algorithm>
#include <pthread.h>

SwitcherState *switcher = nullptr;

WeakScene WeakSceneByName(const char *name)
{
	// The strong reference serves only to get the weak one, so a rule does not keep its scene
	// alive. An unknown name gives an empty WeakScene.
	vek_source_t *source = vek_get_source_by_name(name);
	WeakScene weak(source ? vek_source_get_weak_source(source) : nullptr);
	vek_source_release(source);
	return weak;
}

std::string WeakSceneName(vek_weak_source_t *weak)
{
	vek_source_t *source = vek_weak_source_get_source(weak);
	std::string name = source ? vek_source_get_name(source) : "";
	vek_source_release(source);
	return name;
}

static bool Resolves(vek_weak_source_t *weak)
{
	vek_source_t *source = vek_weak_source_get_source(weak);
	vek_source_release(source);
	return source != nullptr;
}

bool AddSwitchRule(WeakScene scene, const std::string &title)
{
	WindowSwitchRule rule;
	// Compiled before anything is stored, so a bad pattern leaves the list unchanged and the scene
	// reference is dropped with the argument. Callers hold the lock once the worker may run.
	if (!rule.pattern.Compile(title))
		return false;
	rule.scene = std::move(scene);
	rule.title = title;
	switcher->rules.push_back(std::move(rule));
	return true;
}

const WindowSwitchRule *FindSwitchRule(const std::vector<WindowSwitchRule> &rules,
				       const std::string &title)
{
	// Equal titles are tried over the whole list before patterns. If rules A and B both match by
	// pattern but B's title equals the window's, B wins although A comes first. Among pattern
	// matches the earliest rule wins. The result points into the vector and is valid only until
	// the list changes.
	for (const WindowSwitchRule &rule : rules)
		if (rule.title == title)
			return &rule;
	for (const WindowSwitchRule &rule : rules)
		if (rule.pattern.Matches(title))
			return &rule;
	return nullptr;
}

// The object belongs to the thread that creates the state, and queued scene requests run on that
// thread.
SwitcherState::SwitcherState() : requests(new QObject) {}

SwitcherState::~SwitcherState()
{
	// The worker posts to requests, so it must have ended before the object is deleted. Deleting
	// it drops requests still queued.
	Stop();
	delete requests;
}

void SwitcherState::Start()
{
	if (!thread.joinable())
		thread = std::thread(&SwitcherState::Run, this);
}

void SwitcherState::Stop()
{
	if (!thread.joinable())
		return;
	{
		// The lock must be free when this is called: the mutex is not recursive, and the join
		// waits for a worker that needs it.
		std::lock_guard<std::mutex> guard(lock);
		stop = true;
	}
	wake.notify_one();
	thread.join();
}

void SwitcherState::Prune()
{
	// Called with the lock held. Losing the fallback scene also turns its option off.
	std::erase_if(rules, [](const WindowSwitchRule &r) { return !Resolves(r.scene.get()); });
	if (nonMatchingScene && !Resolves(nonMatchingScene.get())) {
		nonMatchingScene.reset();
		switchIfNotMatching = false;
	}
}

/* Hands the scene to the UI thread, which makes it the program scene unless
 * it is already. The reference goes with the request, also when the
 * request is dropped unrun. */
static void RequestSwitch(QObject *requests, vek_source_t *scene)
{
	// Takes over the caller's strong reference. The lambda's copy keeps the scene alive until the
	// request has run or been dropped.
	std::shared_ptr<vek_source_t> ref(scene, vek_source_release);
	QMetaObject::invokeMethod(
	    requests,
	    [ref] {
		    vek_source_t *current = vek_frontend_get_current_scene();
		    if (current != ref.get())
			    vek_frontend_set_current_scene(ref.get());
		    vek_source_release(current);
	    },
	    Qt::QueuedConnection);
}

void SwitcherState::Run()
{
	pthread_setname_np(pthread_self(), "scene-switcher");
	std::string lastTitle;
	std::string title;
	std::unique_lock<std::mutex> guard(lock);
	// The first title check comes one interval after the start.
	int wait = interval;
	for (;;) {
		// The wait releases the lock, which lets the UI thread edit the rules or ask for a stop.
		// An early wake without a stop only brings the next check forward.
		if (wait > 0)
			wake.wait_for(guard, std::chrono::milliseconds(wait));
		if (stop) {
			// Cleared here so that a later Start gets a worker that does not end at once.
			stop = false;
			return;
		}
		// Read again each round, so a new interval applies from the next wait on.
		wait = interval;
		ForegroundWindowTitle(title);
		// Rules are tried only when the title changes. A scene picked by hand therefore stays
		// while the same window is in front, and an edited rule takes effect at the next title
		// change.
		if (title != lastTitle) {
			Prune();
			vek_weak_source_t *chosen = nullptr;
			if (const WindowSwitchRule *rule = FindSwitchRule(rules, title))
				chosen = rule->scene.get();
			else if (switchIfNotMatching && nonMatchingScene)
				chosen = nonMatchingScene.get();
			if (vek_source_t *scene = vek_weak_source_get_source(chosen))
				RequestSwitch(requests, scene);
		}
		lastTitle = title;
	}
}

static void FreeSwitcher()
{
	// Runs on the exit event and on removal; the null pointer makes the second call harmless and
	// tells the save callback to do nothing.
	delete switcher;
	switcher = nullptr;
}

static void SceneSwitcherSaveLoad(vek_data_t *save_data, bool saving, void *)
{
	if (!switcher)
		return;
	if (saving) {
		std::lock_guard<std::mutex> guard(switcher->lock);
		switcher->Prune();
		vek_data_t *obj = vek_data_create();
		vek_data_array_t *array = vek_data_array_create();
		for (const WindowSwitchRule &rule : switcher->rules) {
			std::string name = WeakSceneName(rule.scene.get());
			// A scene can still vanish between Prune and this lookup; a rule without a scene name
			// is not written.
			if (name.empty())
				continue;
			vek_data_t *item = vek_data_create();
			vek_data_set_string(item, "scene", name.c_str());
			vek_data_set_string(item, "window_title", rule.title.c_str());
			vek_data_array_push_back(array, item);
			vek_data_release(item);
		}
		vek_data_set_int(obj, "interval", switcher->interval);
		vek_data_set_string(obj, "non_matching_scene",
				    WeakSceneName(switcher->nonMatchingScene.get()).c_str());
		vek_data_set_bool(obj, "switch_if_not_matching", switcher->switchIfNotMatching);
		vek_data_set_bool(obj, "active", switcher->Running());
		vek_data_set_array(obj, "switches", array);
		vek_data_set_obj(save_data, "auto-scene-switcher", obj);
		vek_data_array_release(array);
		vek_data_release(obj);
		return;
	}

	bool active;
	{
		std::lock_guard<std::mutex> guard(switcher->lock);
		vek_data_t *obj = vek_data_get_obj(save_data, "auto-scene-switcher");
		// Data without this entry is read as an empty object, so the previous rules are still
		// cleared instead of carrying over.
		if (!obj)
			obj = vek_data_create();
		vek_data_set_default_int(obj, "interval", 300);
		/* Only an edited file holds values the dialog cannot set. */
		switcher->interval = std::clamp((int)vek_data_get_int(obj, "interval"), 50, 20000);
		switcher->switchIfNotMatching = vek_data_get_bool(obj, "switch_if_not_matching");
		switcher->nonMatchingScene =
		    WeakSceneByName(vek_data_get_string(obj, "non_matching_scene"));
		active = vek_data_get_bool(obj, "active");
		switcher->rules.clear();
		vek_data_array_t *array = vek_data_get_array(obj, "switches");
		for (size_t i = 0; i < vek_data_array_count(array); i++) {
			vek_data_t *item = vek_data_array_item(array, i);
			const char *title = vek_data_get_string(item, "window_title");
			if (!title)
				title = "";
			// A rule whose scene is not found is still added here; the next Prune removes it.
			if (!AddSwitchRule(WeakSceneByName(vek_data_get_string(item, "scene")),
					   title))
				blog(LOG_WARNING,
				     "Scene switcher: skipped the rule for '%s', not a valid "
				     "pattern",
				     title);
			vek_data_release(item);
		}
		vek_data_array_release(array);
		vek_data_release(obj);
	}
	// Outside the locked block because Stop takes the lock itself and joins the worker; holding it
	// here would deadlock.
	if (active)
		switcher->Start();
	else
		switcher->Stop();
}

static void SceneSwitcherEvent(enum vek_frontend_event event, void *)
{
	if (event == VEK_FRONTEND_EVENT_EXIT)
		FreeSwitcher();
}

void InstallSceneSwitcher()
{
	auto *action = static_cast<QAction *>(
	    vek_frontend_add_tools_menu_qaction(vek_module_text("SceneSwitcher")));
	switcher = new SwitcherState;
	vek_frontend_add_save_callback(SceneSwitcherSaveLoad, nullptr);
	vek_frontend_add_event_callback(SceneSwitcherEvent, nullptr);
	QObject::connect(action, &QAction::triggered, [] {
		vek_frontend_push_ui_translation(vek_module_get_string);
		auto *window = static_cast<QMainWindow *>(vek_frontend_get_main_window());
		{
			// The inner scope destroys the dialog before the translation is popped.
			SceneSwitcher dialog(window);
			dialog.exec();
		}
		vek_frontend_pop_ui_translation();
	});
}

void RemoveSceneSwitcher()
{
	FreeSwitcher();
}
