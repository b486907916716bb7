/*
 * Starts the core for each test, registers source kinds many of whose callbacks append "what:name"
 * strings to one process-wide list, and shuts the core down afterwards. A created source gets an
 * Instance, which a test reaches through instance_of to set a child list or a one-time update
 * hook. base_kind fills a record with the common callbacks, and register_test_kinds adjusts such
 * records before registering them. Callbacks may run on other threads, so the event list and the
 * log capture each guard their data with a mutex.
 */
#pragma once

/* What the source tests share: a running core, test kinds of each shape that
 * write what the core asks of them into one event list, and a log capture. */

#include <gtest/gtest.h>

#include <vek-internal.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace source_test
{

/* Collects log lines as "level:text" while it lives. */
class LogCapture
{
      public:
	LogCapture()
	{
		// The previous handler is saved before it is replaced, because the destructor puts it
		// back.
		base_get_log_handler(&old_handler_, &old_param_);
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(old_handler_, old_param_); }

	// Matches whole lines only: level 2 with text "a" finds "2:a" but not "2:a b".
	size_t count(int level, const std::string &text)
	{
		std::lock_guard lock(mutex_);
		return std::count(lines_.begin(), lines_.end(), std::to_string(level) + ":" + text);
	}

	void clear()
	{
		std::lock_guard lock(mutex_);
		lines_.clear();
	}

      private:
	static void handler(int level, const char *fmt, va_list args, void *param)
	{
		// Text past 4095 characters is cut off, so count() cannot match a longer line in full.
		char buf[4096];
		vsnprintf(buf, sizeof(buf), fmt, args);
		auto *self = static_cast<LogCapture *>(param);
		std::lock_guard lock(self->mutex_);
		self->lines_.push_back(std::to_string(level) + ":" + buf);
	}

	std::mutex mutex_;
	std::vector<std::string> lines_;
	log_handler_t old_handler_ = nullptr;
	void *old_param_ = nullptr;
};

/* Everything the kinds were asked, as "what:source name" in call order. */
class Events
{
      public:
	void add(const std::string &event)
	{
		std::lock_guard lock(mutex_);
		events_.push_back(event);
	}
	// Copies out and empties under one lock, so an event added by another thread meanwhile lands
	// in this result or the next, and is not lost.
	std::vector<std::string> take()
	{
		std::lock_guard lock(mutex_);
		return std::exchange(events_, {});
	}
	size_t count(const std::string &event)
	{
		std::lock_guard lock(mutex_);
		return std::count(events_.begin(), events_.end(), event);
	}

      private:
	std::mutex mutex_;
	std::vector<std::string> events_;
};

inline Events &events()
{
	static Events instance;
	return instance;
}

/* Plug-in data of every test kind. */
struct Instance {
	// Set without taking a reference; the Instance lives between the source's create and destroy
	// calls.
	vek_source_t *source;
	/* listed by enum_active_sources; no references held */
	std::vector<vek_source_t *> children;
	/* an update call runs this once, then forgets it */
	void (*during_update)(Instance *) = nullptr;
	int64_t media_time = 0;
};

inline std::string name_of(Instance *instance)
{
	const char *name = vek_source_get_name(instance->source);
	return name ? name : "";
}

inline void record(void *data, const char *what)
{
	events().add(std::string(what) + ":" + name_of(static_cast<Instance *>(data)));
}

namespace kind
{

inline const char *get_name(void *type_data)
{
	return static_cast<const char *>(type_data);
}

// A true "fail" setting stands for a kind that cannot create its source. Success records no event,
// so event lists start with what happens after creation.
inline void *create(vek_data_t *settings, vek_source_t *source)
{
	if (vek_data_get_bool(settings, "fail"))
		return nullptr;
	return new Instance{source, {}};
}

inline void destroy(void *data)
{
	// Recorded first, because the name is read through the Instance that the next line frees.
	record(data, "destroy");
	delete static_cast<Instance *>(data);
}

inline uint32_t size(void *)
{
	return 16;
}

inline void update(void *data, vek_data_t *)
{
	auto *instance = static_cast<Instance *>(data);
	record(data, "update");
	// The hook is cleared before it runs, so a hook that asks for another update is not run again
	// by that update.
	if (auto during = std::exchange(instance->during_update, nullptr))
		during(instance);
}

inline void defaults(vek_data_t *settings)
{
	vek_data_set_default_int(settings, "width", 16);
}

inline void show(void *data)
{
	record(data, "show");
}
inline void hide(void *data)
{
	record(data, "hide");
}
inline void activate(void *data)
{
	record(data, "activate");
}
inline void deactivate(void *data)
{
	record(data, "deactivate");
}

// Goes in list order, and a child listed twice is reported twice.
inline void enum_children(void *data, vek_source_enum_proc_t callback, void *param)
{
	auto *instance = static_cast<Instance *>(data);
	for (vek_source_t *child : instance->children)
		callback(instance->source, child, param);
}

inline void filter_remove(void *data, vek_source_t *parent)
{
	events().add("filter_remove:" + name_of(static_cast<Instance *>(data)) + ":" +
		     vek_source_get_name(parent));
}

inline bool audio_render(void *, uint64_t *, struct vek_source_audio_mix *, uint32_t, size_t,
			 size_t)
{
	return false;
}

inline void play_pause(void *data, bool pause)
{
	record(data, pause ? "pause" : "play");
}
inline void restart(void *data)
{
	record(data, "restart");
}
inline void set_time(void *data, int64_t ms)
{
	static_cast<Instance *>(data)->media_time = ms;
}
inline int64_t get_time(void *data)
{
	return static_cast<Instance *>(data)->media_time;
}
inline void mouse_click(void *data, const struct vek_mouse_event *, int32_t, bool, uint32_t)
{
	record(data, "click");
}
inline void focus(void *data, bool)
{
	record(data, "focus");
}

} // namespace kind

/* A record with every common slot; callers adjust what differs. */
inline struct vek_source_info base_kind(const char *id, enum vek_source_type type, uint32_t flags)
{
	// Zeroed, so a slot not set below stays null until the caller fills it.
	struct vek_source_info info = {};
	info.id = id;
	info.type = type;
	info.output_flags = flags;
	info.get_name = kind::get_name;
	// get_name returns this pointer, so the id doubles as the display name and the string must
	// outlive the registration; the literals used here do.
	info.type_data = const_cast<char *>(id);
	info.create = kind::create;
	info.destroy = kind::destroy;
	info.get_defaults = kind::defaults;
	info.update = kind::update;
	info.show = kind::show;
	info.hide = kind::hide;
	info.activate = kind::activate;
	info.deactivate = kind::deactivate;
	info.enum_active_sources = kind::enum_children;
	info.filter_remove = kind::filter_remove;
	// Only video that is neither async nor a filter reports the fixed 16 by 16. VIDEO | ASYNC, for
	// example, fails the second condition and leaves both size slots null.
	if ((flags & VEK_SOURCE_VIDEO) && !(flags & VEK_SOURCE_ASYNC) &&
	    type != VEK_SOURCE_TYPE_FILTER) {
		info.get_width = kind::size;
		info.get_height = kind::size;
	}
	return info;
}

/* The kinds every source test registers. */
inline void register_test_kinds()
{
	struct vek_source_info video = base_kind("test_video", VEK_SOURCE_TYPE_INPUT,
						 VEK_SOURCE_VIDEO | VEK_SOURCE_INTERACTION);
	video.media_play_pause = kind::play_pause;
	video.media_restart = kind::restart;
	video.media_set_time = kind::set_time;
	video.media_get_time = kind::get_time;
	video.mouse_click = kind::mouse_click;
	video.focus = kind::focus;
	vek_register_source(&video);

	/* the same slots, without asking for interaction */
	struct vek_source_info plain = video;
	plain.id = "test_plain";
	// The media and mouse slots stay filled, so a test can tell a missing flag from a missing
	// slot.
	plain.output_flags = VEK_SOURCE_VIDEO;
	vek_register_source(&plain);

	struct vek_source_info async =
	    base_kind("test_async", VEK_SOURCE_TYPE_INPUT, VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC);
	vek_register_source(&async);

	struct vek_source_info audio =
	    base_kind("test_audio", VEK_SOURCE_TYPE_INPUT, VEK_SOURCE_AUDIO);
	vek_register_source(&audio);

	struct vek_source_info filter =
	    base_kind("test_filter", VEK_SOURCE_TYPE_FILTER, VEK_SOURCE_VIDEO);
	vek_register_source(&filter);

	struct vek_source_info audio_filter =
	    base_kind("test_audio_filter", VEK_SOURCE_TYPE_FILTER, VEK_SOURCE_AUDIO);
	vek_register_source(&audio_filter);

	struct vek_source_info transition =
	    base_kind("test_transition", VEK_SOURCE_TYPE_TRANSITION, 0);
	transition.audio_render = kind::audio_render;
	vek_register_source(&transition);

	struct vek_source_info once = base_kind("test_once", VEK_SOURCE_TYPE_INPUT,
						VEK_SOURCE_VIDEO | VEK_SOURCE_DO_NOT_DUPLICATE);
	vek_register_source(&once);

	struct vek_source_info versioned = base_kind("x", VEK_SOURCE_TYPE_INPUT, VEK_SOURCE_VIDEO);
	versioned.version = 2;
	vek_register_source(&versioned);
}

// Use it only on a source made by kind::create; another kind's data is not an Instance.
inline Instance *instance_of(vek_source_t *source)
{
	return static_cast<Instance *>(vek_obj_get_data(source));
}

/* A running core with the test kinds. The log capture outlives it. */
struct Sources : ::testing::Test {
	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
		register_test_kinds();
		// Drops what an earlier test left in the shared list, such as "destroy" events recorded
		// after its last take().
		events().take();
	}
	void TearDown() override { vek_shutdown(); }

	/* Lets the destroy queue finish what releases started. */
	static void wait_destroyed() { os_task_queue_wait(vek->destruction_task_thread); }

	// As a member it is built before SetUp and destroyed after TearDown, so it also catches lines
	// logged during startup and shutdown.
	LogCapture log;
};

} // namespace source_test
