#pragma once

/* What the scene tests share: a running core (no video) with a box kind of
 * settable size, an audio kind, and spies for scene signals. */

#include <gtest/gtest.h>

#include <vek-scene-internal.h>
#include <util/platform.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace scene_test
{

/* Collects log lines as "level:text" while it lives. */
class LogCapture
{
      public:
	LogCapture()
	{
		base_get_log_handler(&old_handler_, &old_param_);
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(old_handler_, old_param_); }

	size_t count(int level, const std::string &text)
	{
		std::lock_guard lock(mutex_);
		size_t n = 0;
		for (const std::string &line : lines_)
			n += line == std::to_string(level) + ":" + text;
		return n;
	}

      private:
	static void handler(int level, const char *fmt, va_list args, void *param)
	{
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

/* Plug-in data of the box kind: its size is what the test sets. */
struct Box {
	uint32_t width = 0, height = 0;
};

namespace kind
{
inline const char *name(void *)
{
	return "Box";
}
inline void *create(vek_data_t *settings, vek_source_t *)
{
	auto *box = new Box;
	box->width = (uint32_t)vek_data_get_int(settings, "width");
	box->height = (uint32_t)vek_data_get_int(settings, "height");
	return box;
}
inline void destroy(void *data)
{
	delete static_cast<Box *>(data);
}
inline uint32_t width(void *data)
{
	return static_cast<Box *>(data)->width;
}
inline uint32_t height(void *data)
{
	return static_cast<Box *>(data)->height;
}
} // namespace kind

inline void register_kinds()
{
	struct vek_source_info box = {};
	box.id = "test_box";
	box.type = VEK_SOURCE_TYPE_INPUT;
	box.output_flags = VEK_SOURCE_VIDEO;
	box.get_name = kind::name;
	box.create = kind::create;
	box.destroy = kind::destroy;
	box.get_width = kind::width;
	box.get_height = kind::height;
	vek_register_source(&box);

	struct vek_source_info sound = box;
	sound.id = "test_sound";
	sound.output_flags = VEK_SOURCE_AUDIO;
	sound.get_width = nullptr;
	sound.get_height = nullptr;
	vek_register_source(&sound);
}

/* A box source of that size; the caller releases it. */
inline vek_source_t *make_box(const char *name, uint32_t width, uint32_t height)
{
	vek_data_t *settings = vek_data_create();
	vek_data_set_int(settings, "width", width);
	vek_data_set_int(settings, "height", height);
	vek_source_t *source = vek_source_create("test_box", name, settings, nullptr);
	vek_data_release(settings);
	return source;
}

inline void set_size(vek_source_t *source, uint32_t width, uint32_t height)
{
	auto *box = static_cast<Box *>(vek_obj_get_data(source));
	box->width = width;
	box->height = height;
}

/* Adds a new box to the scene and drops the creation reference. */
inline vek_sceneitem_t *add_box(vek_scene_t *scene, const char *name, uint32_t width,
				uint32_t height)
{
	vek_source_t *source = make_box(name, width, height);
	vek_sceneitem_t *item = vek_scene_add(scene, source);
	vek_source_release(source);
	return item;
}

/* Sources left referenced at shut-down, as a leaking plug-in or script
 * leaves them: a program scene with boxes, a group and a scene nested twice
 * that has a group of its own, and, when a transition is given, that
 * transition running from the program to the nested scene. Every source is
 * made after the scene holding it, so the newest, destroyed first, are the
 * items' sources. The references stay held; returns how many sources were
 * made. */
inline int leave_scenes_behind(vek_source_t *transition)
{
	vek_scene_t *program = vek_scene_create("leaked program");
	vek_scene_t *nested = vek_scene_create("leaked nested");
	vek_sceneitem_t *outer_group = vek_scene_add_group(program, "leaked group");
	vek_sceneitem_t *inner_group = vek_scene_add_group(nested, "leaked inner group");
	vek_scene_add(program, vek_scene_get_source(nested));
	vek_scene_add(program, vek_scene_get_source(nested));
	const char *names[] = {"leaked box 1", "leaked box 2", "leaked box 3", "leaked box 4"};
	vek_scene_t *holders[] = {program, nested, program, nested};
	for (size_t i = 0; i < std::size(names); i++) {
		vek_source_t *box = make_box(names[i], 16, 8);
		vek_sceneitem_t *item = vek_scene_add(holders[i], box);
		if (i >= 2)
			vek_sceneitem_group_add_item(i == 2 ? outer_group : inner_group, item);
	}
	if (transition) {
		vek_transition_set(transition, vek_scene_get_source(program));
		vek_transition_start(transition, VEK_TRANSITION_MODE_MANUAL, 300,
				     vek_scene_get_source(nested));
		vek_transition_set_manual_time(transition, 0.5f);
	}
	return 4 + static_cast<int>(std::size(names));
}

/* Records the scene's signals in order as "signal" or "signal:item source". */
class SceneSpy
{
      public:
	/* Holds the scene's source, so that it outlives the connections. */
	explicit SceneSpy(vek_scene_t *scene)
	    : source_(vek_source_get_ref(vek_scene_get_source(scene))),
	      handler_(vek_source_get_signal_handler(source_))
	{
		for (size_t i = 0; i < std::size(signals); i++) {
			hooks_[i] = {this, signals[i]};
			signal_handler_connect(handler_, signals[i], on, &hooks_[i]);
		}
	}
	~SceneSpy()
	{
		for (size_t i = 0; i < std::size(signals); i++)
			signal_handler_disconnect(handler_, signals[i], on, &hooks_[i]);
		vek_source_release(source_);
	}

	size_t count(const std::string &signal) const
	{
		size_t n = 0;
		for (const std::string &seen : seen_)
			n += seen == signal || seen.rfind(signal + ":", 0) == 0;
		return n;
	}
	std::vector<std::string> take() { return std::exchange(seen_, {}); }
	/* Without the transform rebuilds that list changes cause. */
	std::vector<std::string> take_changes()
	{
		std::vector<std::string> out;
		for (std::string &seen : take())
			if (seen.rfind("item_transform", 0) != 0)
				out.push_back(seen);
		return out;
	}

	static constexpr const char *signals[] = {"item_add",      "item_remove",    "reorder",
						  "refresh",       "item_visible",   "item_select",
						  "item_deselect", "item_transform", "item_locked"};

      private:
	struct Hook {
		SceneSpy *spy;
		const char *signal;
	};

	static void on(void *param, calldata_t *data)
	{
		auto *hook = static_cast<Hook *>(param);
		std::string seen = hook->signal;
		auto *item = static_cast<vek_sceneitem_t *>(calldata_ptr(data, "item"));
		if (item)
			seen += std::string(":") + vek_source_get_name(item->source);
		hook->spy->seen_.push_back(seen);
	}

	vek_source_t *source_;
	signal_handler_t *handler_;
	Hook hooks_[std::size(signals)];
	std::vector<std::string> seen_;
};

struct Scenes : ::testing::Test {
	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
		register_kinds();
	}
	void TearDown() override { vek_shutdown(); }

	static void wait_destroyed() { os_task_queue_wait(vek->destruction_task_thread); }

	LogCapture log;
};

/* Source names of a scene's items, bottom to top. */
inline std::vector<std::string> names(vek_scene_t *scene)
{
	std::vector<std::string> out;
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next)
		out.push_back(vek_source_get_name(item->source));
	return out;
}

} // namespace scene_test
