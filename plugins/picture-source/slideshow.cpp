/* The image slideshow: pictures, each a private image source that stays
 * loaded, shown one after another through a private transition. update
 * and the tick run on the graphics thread; render, audio, the active-source
 * walk and the colour space may run elsewhere and take the list mutex to
 * reach the list and the transition; media operations and hotkeys set
 * flags and take references under the mutex before acting. */

#include "picture-source.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace
{

// Compared with the summed decoded bytes of the list, 419,430,400 in all. The check follows each
// addition, so the picture that crosses the limit stays: at 8,294,400 bytes each (1920x1080, four
// bytes a pixel) the 51st is the last.
constexpr uint64_t memory_budget = 400ull * 1024 * 1024;
constexpr const char *slideshow_filter =
    "Image files (*.bmp *.tga *.png *.jpeg *.jpg *.jxr *.gif *.webp)";

struct slide_entry {
	std::string path;
	vek_source_t *source = nullptr; /* one strong reference */
};

struct slideshow_data {
	vek_source_t *source = nullptr;

	// A plain bool will do: update writes it and only update and the tick read it, both on the
	// graphics thread. The same goes for loop and hide.
	bool randomize = false;
	bool loop = false;
	// Set together with use_cut by ss_activate; the next tick that finds both restarts the show
	// and clears them.
	std::atomic<bool> restart_on_activate = false;
	std::atomic<bool> pause_on_deactivate = false;
	// Taken from slide_mode at each update, but also overwritten by ss_play_pause, so it does not
	// always mirror the setting.
	std::atomic<bool> manual = false;
	bool hide = false;
	std::atomic<bool> use_cut = false;
	std::atomic<bool> paused = false;
	std::atomic<bool> stop = false;

	// Seconds from one change to the next, the transition included; zero until the first update.
	float slide_time = 0.0f;
	uint32_t tr_speed = 0;

	// Points at one of the literals transition_id returns, so it is never freed. It changes only
	// together with transition.
	const char *tr_name = nullptr;
	vek_source_t *transition = nullptr;

	std::atomic<float> elapsed = 0.0f;
	std::atomic<size_t> cur_item = 0;

	uint32_t cx = 0, cy = 0;
	uint64_t mem_usage = 0;

	/* guards the list and the transition pointer; update (graphics
	 * thread) is their only writer */
	std::mutex mutex;
	std::vector<slide_entry> files;

	// 0 restarts the show on activation, 1 pauses it while inactive, 2 lets it run on regardless.
	int behavior = 2;
	vek_hotkey_id play_pause_hotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id restart_hotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id stop_hotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id next_hotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id prev_hotkey = VEK_INVALID_HOTKEY_ID;

	// What the core is told. The tick decides by the flags above and looks here only for the ended
	// state.
	std::atomic<enum vek_media_state> state = VEK_MEDIA_STATE_NONE;

	/* paths named by missing-file records, kept for their fix-ups; UI
	 * thread */
	std::deque<std::string> missing_paths;
};

/* What the list holds now, with references; any thread. */
struct slide_refs {
	vek_source_t *transition = nullptr;
	vek_source_t *picture = nullptr;
	size_t count = 0;

	// Transition, count and picture come from one locking, so they belong to the same list. An
	// index at or past the end leaves picture null; callers that need only the transition or the
	// count pass SIZE_MAX.
	slide_refs(slideshow_data *ss, size_t index)
	{
		std::lock_guard lock(ss->mutex);
		transition = vek_source_get_ref(ss->transition);
		count = ss->files.size();
		if (index < count)
			picture = vek_source_get_ref(ss->files[index].source);
	}
	// The mutex is long free by now, so if update has dropped its own reference meanwhile, the
	// object is destroyed here without the list locked.
	~slide_refs()
	{
		vek_source_release(picture);
		vek_source_release(transition);
	}
	// A copy would release the same two references twice.
	slide_refs(const slide_refs &) = delete;
	slide_refs &operator=(const slide_refs &) = delete;
};

// Call without the list mutex: dropping the last reference runs image_destroy, which enters
// graphics, while a render already inside graphics may be waiting for that mutex.
void release_slides(std::vector<slide_entry> &files)
{
	for (slide_entry &entry : files)
		vek_source_release(entry.source);
	files.clear();
}

/* Shows the current picture, or nothing when there is none or the show
 * ends here. */
void show_current(slideshow_data *ss, bool to_nothing)
{
	slide_refs refs(ss, ss->cur_item);
	// use_cut is up from activation until the tick has restarted the show; the picture is then put
	// in place without a timed transition, whatever to_nothing says.
	if (refs.picture && ss->use_cut) {
		vek_transition_set(refs.transition, refs.picture);
	} else if (refs.picture && !to_nothing) {
		vek_transition_start(refs.transition, VEK_TRANSITION_MODE_AUTO, ss->tr_speed,
				     refs.picture);
	} else {
		// Reached with to_nothing set or with no picture at the current index. Both count as the
		// end of the show and are reported to the core.
		vek_transition_start(refs.transition, VEK_TRANSITION_MODE_AUTO, ss->tr_speed,
				     nullptr);
		ss->state = VEK_MEDIA_STATE_ENDED;
		vek_source_media_ended(ss->source);
	}
}

size_t random_below(size_t count)
{
	// An empty list gives 0, since a remainder by zero is undefined.
	return count ? (size_t)rand() % count : 0;
}

const char *ss_get_name(void *)
{
	return vek_module_text("SlideShow");
}

/* ------------------------------------------------------------------------- */
/* Settings */

const char *transition_id(const char *name)
{
	if (name && strcasecmp(name, "cut") == 0)
		return "cut_transition";
	if (name && strcasecmp(name, "swipe") == 0)
		return "swipe_transition";
	if (name && strcasecmp(name, "slide") == 0)
		return "slide_transition";
	// Null and unknown names fall back to the fade. The results are literals, which is why the
	// caller may keep the pointer in tr_name.
	return "fade_transition";
}

int playback_behavior(const char *text)
{
	if (text && strcasecmp(text, "pause_unpause") == 0)
		return 1;
	if (text && strcasecmp(text, "always_play") == 0)
		return 2;
	// "stop_restart" has no test of its own: it lands here with null and every unknown text.
	return 0;
}

bool is_picture_file(const char *name)
{
	// The last dot decides, so "a.b.PNG" counts as ".PNG" and matches without regard to case.
	const char *dot = strrchr(name, '.');
	if (!dot)
		return false;
	for (const char *ext : {".bmp", ".tga", ".png", ".jpeg", ".jpg", ".jxr", ".gif"})
		if (strcasecmp(dot, ext) == 0)
			return true;
	return false;
}

/* The new list under construction during one update. */
struct list_builder {
	slideshow_data *ss;
	// Owns one reference per entry until swap_in_list moves the vector into the slideshow.
	std::vector<slide_entry> files;
	uint32_t cx = 0, cy = 0;
	uint64_t mem_usage = 0;

	// Returns a new reference to a picture already loaded for this path, or null. Reusing it
	// spares decoding the file again when only some other setting changed.
	vek_source_t *find(const std::string &path)
	{
		{
			std::lock_guard lock(ss->mutex);
			for (const slide_entry &entry : ss->files)
				if (entry.path == path)
					return vek_source_get_ref(entry.source);
		}
		// A path named twice in the new list shares one source, each entry with its own reference.
		// No lock is needed, as only the running update sees this vector.
		for (const slide_entry &entry : files)
			if (entry.path == path)
				return vek_source_get_ref(entry.source);
		return nullptr;
	}

	void add(const std::string &path)
	{
		vek_source_t *picture = find(path);
		if (!picture) {
			vek_data_t *settings = vek_data_create();
			vek_data_set_string(settings, "file", path.c_str());
			// With unload false image_update loads the file at once and hiding does not drop it,
			// so the size and memory use read below are those of the decoded picture.
			vek_data_set_bool(settings, "unload", false);
			picture = vek_source_create_private("picture_source", nullptr, settings);
			vek_data_release(settings);
			// A picture that cannot be created is left out of the list; the others go on.
			if (!picture)
				return;
		}
		files.push_back({path, picture});
		// Width and height grow separately, so the result may match no single picture: 800x600 and
		// 400x900 give 800x900.
		cx = std::max(cx, vek_source_get_width(picture));
		cy = std::max(cy, vek_source_get_height(picture));
		mem_usage += image_source_memory_use(picture);
	}

	/* A folder adds its pictures, up to the budget; a file adds itself. */
	void add_value(const char *value)
	{
		// Whatever opens as a folder is one; any other value that is not empty is taken for a
		// file, with no look at its extension.
		os_dir_t *dir = *value ? os_opendir(value) : nullptr;
		if (!dir) {
			if (*value)
				add(value);
			return;
		}
		while (struct os_dirent *ent = os_readdir(dir)) {
			// Subfolders are skipped, not searched.
			if (ent->directory || !is_picture_file(ent->name))
				continue;
			add(std::string(value) + "/" + ent->name);
			// Leaves the loop instead of returning, so that the folder is still closed.
			if (full())
				break;
		}
		os_closedir(dir);
	}

	bool full() const { return mem_usage >= memory_budget; }
};

/* Reads the size text: "WxH" replaces the size, "W:H" fits the automatic
 * size to that ratio. Only positive numbers count; anything else keeps the
 * automatic size, and an automatic size of nothing takes no ratio. */
void apply_custom_size(const char *text, uint32_t *cx, uint32_t *cy)
{
	int a = 0, b = 0;
	// For "16:9" the scan stops at the colon with one number read, not two, and the text goes on
	// to the ratio form below.
	if (sscanf(text, "%dx%d", &a, &b) == 2) {
		if (a > 0 && b > 0) {
			*cx = (uint32_t)a;
			*cy = (uint32_t)b;
		}
		return;
	}
	// A side of zero has to stop here, as the divisions below need both.
	if (sscanf(text, "%d:%d", &a, &b) != 2 || a <= 0 || b <= 0 || !*cx || !*cy)
		return;
	const double r = (double)a / (double)b;
	const double current = (double)*cx / (double)*cy;
	// Close enough already: rounding down again could only shave a pixel off.
	if (std::fabs(current - r) <= 0.0001)
		return;
	// One side grows and the other stays, so no picture's extent is cut. 1000x1000 at "16:9" has r
	// 1.778 over 1, giving 1777x1000; 1920x1080 at "1:1" has r 1 under 1.778, giving 1920x1920.
	if (r > current)
		*cx = (uint32_t)std::floor(r * (double)*cy);
	else
		*cy = (uint32_t)std::floor((double)*cx / r);
}

void read_file_list(list_builder &builder, vek_data_t *settings)
{
	vek_data_array_t *array = vek_data_get_array(settings, "files");
	const size_t count = vek_data_array_count(array);
	// The budget is tested before each item too, so once it is reached the remaining items are not
	// even opened.
	for (size_t i = 0; i < count && !builder.full(); i++) {
		vek_data_t *item = vek_data_array_item(array, i);
		builder.add_value(vek_data_get_string(item, "value"));
		vek_data_release(item);
	}
	vek_data_array_release(array);
}

/* The new list, transition and timing go in under the mutex; what they
 * replace is released after it. */
void swap_in_list(slideshow_data *ss, list_builder &builder, vek_source_t *new_tr,
		  const char *tr_name, vek_data_t *settings)
{
	const int64_t slide_time = vek_data_get_int(settings, "slide_time");
	const int64_t speed = vek_data_get_int(settings, "transition_speed");
	// Takes the old entries out of the lock. Releasing them may destroy pictures, which enters
	// graphics, and a thread in graphics may be waiting for the mutex.
	std::vector<slide_entry> old_files;
	vek_source_t *old_tr = nullptr;
	{
		std::lock_guard lock(ss->mutex);
		old_files = std::move(ss->files);
		ss->files = std::move(builder.files);
		// Null means the kind did not change or the new transition could not be created. The old
		// one and its tr_name then stay, so after a failure the next update sees the names differ
		// and tries again.
		if (new_tr) {
			old_tr = ss->transition;
			ss->transition = new_tr;
			ss->tr_name = tr_name;
		}
		// A cut takes no time, other transitions add theirs to the period: the default 8000 and
		// 700 ms make 8.7 s with a fade and 8 s with a cut. The lower bounds also keep slide_time
		// off zero, which the tick reads as no update yet.
		const int64_t period_ms = strcmp(tr_name, "cut_transition") == 0
					      ? std::max<int64_t>(slide_time, 50)
					      : std::max<int64_t>(slide_time, 100) + speed;
		ss->slide_time = (float)period_ms / 1000.0f;
		ss->tr_speed = (uint32_t)speed;
	}
	if (old_tr) {
		// Undoes the add_active_child of the update that brought this transition in, while our
		// reference still keeps it alive.
		vek_source_remove_active_child(ss->source, old_tr);
		vek_source_release(old_tr);
	}
	// Pictures found again by the builder survive this, because the new list holds its own
	// references.
	release_slides(old_files);
}

void set_show_size(slideshow_data *ss, const list_builder &builder, vek_data_t *settings)
{
	uint32_t cx = builder.cx, cy = builder.cy;
	const char *size_text = vek_data_get_string(settings, "use_custom_size");
	// The list stores the translated word itself as the value. After a change of language an old
	// word no longer matches, but it does not parse as a size either, so the automatic size still
	// applies.
	if (strcmp(size_text, vek_module_text("SlideShow.CustomSize.Auto")) != 0)
		apply_custom_size(size_text, &cx, &cy);
	ss->cx = cx;
	ss->cy = cy;
	ss->mem_usage = builder.mem_usage;
	// Every update starts the show over from the first picture, whichever setting changed.
	ss->elapsed = 0.0f;
	ss->cur_item = 0;
	// Read without the mutex: only update writes the pointer, and this is its thread.
	vek_transition_set_size(ss->transition, cx, cy);
	vek_transition_set_alignment(ss->transition, 0);
	vek_transition_set_scale_type(ss->transition, VEK_TRANSITION_SCALE_ASPECT);
}

/* Graphics thread (the core defers updates to the tick). */
void ss_update(void *data, vek_data_t *settings)
{
	auto *ss = static_cast<slideshow_data *>(data);

	ss->behavior = playback_behavior(vek_data_get_string(settings, "playback_behavior"));
	ss->manual = strcasecmp(vek_data_get_string(settings, "slide_mode"), "mode_manual") == 0;
	const char *tr_name = transition_id(vek_data_get_string(settings, "transition"));
	ss->randomize = vek_data_get_bool(settings, "randomize");
	ss->loop = vek_data_get_bool(settings, "loop");
	ss->hide = vek_data_get_bool(settings, "hide");

	vek_source_t *new_tr = nullptr;
	// The transition is kept when its kind is unchanged. A new one arrives with one reference,
	// which swap_in_list hands to the slideshow.
	if (!ss->transition || !ss->tr_name || strcmp(tr_name, ss->tr_name) != 0)
		new_tr = vek_source_create_private(tr_name, nullptr, nullptr);

	ss->mem_usage = 0;
	ss->cx = ss->cy = 0;
	list_builder builder{ss, {}, 0, 0, 0};
	read_file_list(builder, settings);
	swap_in_list(ss, builder, new_tr, tr_name, settings);
	set_show_size(ss, builder, settings);

	// Counted after the swap, so this is the new list.
	const size_t files = ss->files.size();
	if (ss->randomize && files)
		ss->cur_item = random_below(files);
	// Paired with the remove_active_child in swap_in_list when this transition is replaced in
	// turn.
	if (new_tr)
		vek_source_add_active_child(ss->source, new_tr);
	// An empty list is left to the tick, which clears whatever the transition still shows.
	if (files) {
		show_current(ss, false);
		// A manual show reports paused from the start, as its pictures change only on request.
		ss->state = ss->manual ? VEK_MEDIA_STATE_PAUSED : VEK_MEDIA_STATE_PLAYING;
		vek_source_media_started(ss->source);
	}
}

void ss_defaults(vek_data_t *settings)
{
	vek_data_set_default_string(settings, "playback_behavior", "always_play");
	vek_data_set_default_string(settings, "slide_mode", "mode_auto");
	vek_data_set_default_string(settings, "transition", "fade");
	vek_data_set_default_int(settings, "slide_time", 8000);
	vek_data_set_default_int(settings, "transition_speed", 700);
	vek_data_set_default_bool(settings, "loop", true);
	vek_data_set_default_bool(settings, "hide", false);
	vek_data_set_default_bool(settings, "randomize", false);
	vek_data_set_default_string(settings, "use_custom_size",
				    vek_module_text("SlideShow.CustomSize.Auto"));
}

// Each item pairs the key of its label, which is translated, with the value stored in the
// settings, which is not; ss_update compares the latter.
vek_property_t *add_string_list(vek_properties_t *props, const char *name, const char *label,
				std::initializer_list<std::pair<const char *, const char *>> items)
{
	vek_property_t *p = vek_properties_add_list(props, name, vek_module_text(label),
						    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	for (const auto &item : items)
		vek_property_list_add_string(p, vek_module_text(item.first), item.second);
	return p;
}

vek_properties_t *ss_properties(void *data)
{
	auto *ss = static_cast<slideshow_data *>(data);
	vek_properties_t *props = vek_properties_create();

	add_string_list(props, "playback_behavior", "SlideShow.PlaybackBehavior",
			{{"SlideShow.PlaybackBehavior.AlwaysPlay", "always_play"},
			 {"SlideShow.PlaybackBehavior.StopRestart", "stop_restart"},
			 {"SlideShow.PlaybackBehavior.PauseUnpause", "pause_unpause"}});
	add_string_list(props, "slide_mode", "SlideShow.SlideMode",
			{{"SlideShow.SlideMode.Auto", "mode_auto"},
			 {"SlideShow.SlideMode.Manual", "mode_manual"}});
	add_string_list(props, "transition", "SlideShow.Transition",
			{{"SlideShow.Transition.Cut", "cut"},
			 {"SlideShow.Transition.Fade", "fade"},
			 {"SlideShow.Transition.Swipe", "swipe"},
			 {"SlideShow.Transition.Slide", "slide"}});

	vek_property_t *p = vek_properties_add_int(
	    props, "slide_time", vek_module_text("SlideShow.SlideTime"), 50, 3600000, 50);
	vek_property_int_set_suffix(p, " ms");
	p = vek_properties_add_int(props, "transition_speed",
				   vek_module_text("SlideShow.TransitionSpeed"), 0, 3600000, 50);
	vek_property_int_set_suffix(p, " ms");
	vek_properties_add_bool(props, "loop", vek_module_text("SlideShow.Loop"));
	vek_properties_add_bool(props, "hide", vek_module_text("SlideShow.HideWhenDone"));
	vek_properties_add_bool(props, "randomize", vek_module_text("SlideShow.Randomize"));

	p = vek_properties_add_list(props, "use_custom_size",
				    vek_module_text("SlideShow.CustomSize"),
				    VEK_COMBO_TYPE_EDITABLE, VEK_COMBO_FORMAT_STRING);
	// Label and value are the same translated text, which set_show_size compares with the same
	// lookup.
	const char *automatic = vek_module_text("SlideShow.CustomSize.Auto");
	vek_property_list_add_string(p, automatic, automatic);
	for (const char *ratio : {"16:9", "16:10", "4:3", "1:1"})
		vek_property_list_add_string(p, ratio, ratio);
	struct vek_video_info ovi = {};
	if (vek_get_video_info(&ovi)) {
		// Two ints of at most 11 characters, the x and the terminator need 24 bytes.
		char size[32];
		snprintf(size, sizeof(size), "%dx%d", (int)ovi.base_width, (int)ovi.base_height);
		vek_property_list_add_string(p, size, size);
	}

	std::string folder;
	if (ss) {
		// The path is copied under the lock, since an update may replace the list as soon as it is
		// released.
		std::lock_guard lock(ss->mutex);
		if (!ss->files.empty())
			folder = ss->files.back().path;
	}
	for (char &c : folder)
		if (c == '\\')
			c = '/';
	// The file dialog opens where the last picture lies: "C:\pics\a.png" has become
	// "C:/pics/a.png" and gives "C:/pics". Without a slash no folder is suggested.
	const size_t slash = folder.find_last_of('/');
	folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
	vek_properties_add_editable_list(props, "files", vek_module_text("SlideShow.Files"),
					 VEK_EDITABLE_LIST_TYPE_FILES, slideshow_filter,
					 folder.empty() ? nullptr : folder.c_str());
	return props;
}

/* ------------------------------------------------------------------------- */
/* Showing and ticking: graphics thread */

void ss_activate(void *data)
{
	auto *ss = static_cast<slideshow_data *>(data);
	// Only notes the wish; the tick does the restart. Behaviour 2 has no branch because its show
	// never stopped for being inactive.
	if (ss->behavior == 0) {
		ss->restart_on_activate = true;
		ss->use_cut = true;
		ss->state = VEK_MEDIA_STATE_PLAYING;
	} else if (ss->behavior == 1) {
		ss->pause_on_deactivate = false;
		ss->state = VEK_MEDIA_STATE_PLAYING;
	}
}

void ss_deactivate(void *data)
{
	auto *ss = static_cast<slideshow_data *>(data);
	if (ss->behavior == 1) {
		// Holds the clock in the tick without touching elapsed, so the current picture resumes
		// with the time it had left.
		ss->pause_on_deactivate = true;
		ss->state = VEK_MEDIA_STATE_PAUSED;
	}
}

void ss_tick(void *data, float seconds)
{
	auto *ss = static_cast<slideshow_data *>(data);
	// The core defers the first update, so ticks may come before there is a transition or a
	// period.
	if (!ss->transition || ss->slide_time == 0.0f)
		return;
	const size_t count = ss->files.size();

	// Comes before the test for manual and stop, so activation also brings back a stopped show.
	// use_cut is cleared only after show_current, which reads it to skip the timed transition.
	if (ss->restart_on_activate && ss->use_cut) {
		ss->elapsed = 0.0f;
		ss->cur_item = ss->randomize ? random_below(count) : 0;
		show_current(ss, false);
		ss->restart_on_activate = false;
		ss->use_cut = false;
		ss->stop = false;
		return;
	}
	if (ss->pause_on_deactivate || ss->manual || ss->stop || ss->paused)
		return;

	if (!count) {
		// The transition is asked first, so that the change to nothing starts only while something
		// is still shown and not on every tick of an empty list.
		vek_source_t *shown = vek_transition_get_active_source(ss->transition);
		if (shown)
			show_current(ss, true);
		vek_source_release(shown);
		return;
	}

	ss->elapsed = ss->elapsed + seconds;
	if (ss->elapsed <= ss->slide_time)
		return;
	// The excess carries over, so late ticks do not add up: 8.71 s against a period of 8.7 s
	// leaves 0.01 s for the next picture.
	ss->elapsed = ss->elapsed - ss->slide_time;

	// count is at least 1 here, so count - 1 cannot wrap.
	if (!ss->loop && ss->cur_item == count - 1) {
		/* the show ended once; later periods have nothing to add */
		if (ss->state == VEK_MEDIA_STATE_ENDED)
			return;
		show_current(ss, ss->hide);
		return;
	}
	if (ss->randomize) {
		// Draws again until the picture differs. With a single picture that would never happen,
		// hence the test.
		if (count > 1) {
			size_t next = ss->cur_item;
			while (next == ss->cur_item)
				next = random_below(count);
			ss->cur_item = next;
		}
	} else {
		// After the last picture comes the first; with three, index 2 goes to 0.
		ss->cur_item = ss->cur_item + 1 < count ? ss->cur_item + 1 : 0;
	}
	show_current(ss, false);
}

void ss_render(void *data, gs_effect_t *)
{
	auto *ss = static_cast<slideshow_data *>(data);
	// The reference lets the drawing run without the mutex while update may swap the transition
	// for another.
	slide_refs refs(ss, SIZE_MAX);
	if (refs.transition)
		vek_source_video_render(refs.transition);
}

/* Audio thread. */
bool ss_audio_render(void *data, uint64_t *ts_out, struct vek_source_audio_mix *audio_output,
		     uint32_t mixers, size_t channels, size_t)
{
	auto *ss = static_cast<slideshow_data *>(data);
	slide_refs refs(ss, SIZE_MAX);
	// False tells the core there is no audio this time; a timestamp of zero below is treated
	// alike.
	if (!refs.transition || vek_source_audio_pending(refs.transition))
		return false;
	const uint64_t ts = vek_source_get_audio_timestamp(refs.transition);
	if (!ts)
		return false;

	struct vek_source_audio_mix child_audio;
	vek_source_get_audio_mix(refs.transition, &child_audio);
	for (size_t mix = 0; mix < MAX_AUDIO_MIXES; mix++) {
		// Only the mixes asked for are copied; the output of the others is left as it was.
		if ((mixers & (1u << mix)) == 0)
			continue;
		for (size_t ch = 0; ch < channels; ch++) {
			float *out = audio_output->output[mix].data[ch];
			const float *in = child_audio.output[mix].data[ch];
			if (out && in)
				memcpy(out, in, AUDIO_OUTPUT_FRAMES * sizeof(float));
		}
	}
	*ts_out = ts;
	return true;
}

void ss_enum_sources(void *data, vek_source_enum_proc_t callback, void *param)
{
	auto *ss = static_cast<slideshow_data *>(data);
	// The mutex stays held during the callback and is not recursive, so the callback must not call
	// back into anything here that takes it.
	std::lock_guard lock(ss->mutex);
	if (ss->transition)
		callback(ss->source, ss->transition, param);
}

uint32_t ss_width(void *data)
{
	auto *ss = static_cast<slideshow_data *>(data);
	// Without a transition nothing can be drawn, so the source reports no size.
	return ss->transition ? ss->cx : 0;
}

uint32_t ss_height(void *data)
{
	auto *ss = static_cast<slideshow_data *>(data);
	return ss->transition ? ss->cy : 0;
}

enum gs_color_space ss_color_space(void *data, size_t count,
				   const enum gs_color_space *preferred_spaces)
{
	auto *ss = static_cast<slideshow_data *>(data);
	slide_refs refs(ss, SIZE_MAX);
	return refs.transition
		   ? vek_source_get_color_space(refs.transition, count, preferred_spaces)
		   : GS_CS_SRGB;
}

/* ------------------------------------------------------------------------- */
/* Media operations: any thread */

void ss_play_pause(void *data, bool pause)
{
	auto *ss = static_cast<slideshow_data *>(data);
	// After a stop the first call shows the current picture again, index 0 since ss_stop, and lets
	// the tick run.
	if (ss->stop) {
		ss->stop = false;
		ss->paused = false;
		show_current(ss, false);
	} else {
		ss->paused = pause;
		// manual follows the pause: the next and previous hotkeys, which require it, work while
		// paused, and resuming lets the tick advance again.
		ss->manual = pause;
	}
	ss->state = pause ? VEK_MEDIA_STATE_PAUSED : VEK_MEDIA_STATE_PLAYING;
}

void ss_restart(void *data)
{
	auto *ss = static_cast<slideshow_data *>(data);
	ss->elapsed = 0.0f;
	// Starts at the first picture even in random order, unlike a restart on activation.
	ss->cur_item = 0;
	ss->paused = false;
	ss->stop = false;
	show_current(ss, false);
	ss->state = VEK_MEDIA_STATE_PLAYING;
}

void ss_stop(void *data)
{
	auto *ss = static_cast<slideshow_data *>(data);
	ss->elapsed = 0.0f;
	ss->cur_item = 0;
	// Index 0 matches the cur_item just set; the picture matters only if an activation is still
	// waiting for its tick.
	slide_refs refs(ss, 0);
	if (refs.picture && ss->use_cut) {
		vek_transition_set(refs.transition, refs.picture);
	} else {
		vek_transition_start(refs.transition, VEK_TRANSITION_MODE_AUTO, ss->tr_speed,
				     nullptr);
		ss->state = VEK_MEDIA_STATE_ENDED;
		vek_source_media_ended(ss->source);
	}
	ss->paused = false;
	ss->stop = true;
	// Set last, over the ended state of the branch above. The stop flag holds the tick until play,
	// restart or an activation clears it.
	ss->state = VEK_MEDIA_STATE_STOPPED;
}

void step(slideshow_data *ss, bool forward)
{
	size_t count;
	float time;
	{
		slide_refs refs(ss, SIZE_MAX);
		count = refs.count;
		time = refs.transition ? vek_transition_get_time(refs.transition) : 0.0f;
	}
	// A time below 1 means the last transition is still running, or there is none at all. Steps
	// made meanwhile are dropped, not queued.
	if (!count || time < 1.0f)
		return;
	// An update may have shortened the list since the index was set. With three pictures, forward
	// from 2 gives 0 and back from 0 gives 2.
	const size_t cur = ss->cur_item < count ? ss->cur_item.load() : 0;
	if (forward)
		ss->cur_item = cur + 1 < count ? cur + 1 : 0;
	else
		ss->cur_item = cur ? cur - 1 : count - 1;
	show_current(ss, false);
}

void ss_next(void *data)
{
	step(static_cast<slideshow_data *>(data), true);
}

void ss_previous(void *data)
{
	step(static_cast<slideshow_data *>(data), false);
}

enum vek_media_state ss_get_state(void *data)
{
	return static_cast<slideshow_data *>(data)->state;
}

/* Hotkey thread, hotkey mutex held. */
void hotkey_play_pause(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *ss = static_cast<slideshow_data *>(data);
	// Acts on the press alone, not the release, and asks for the opposite of the present pause.
	if (pressed && vek_source_showing(ss->source))
		vek_source_media_play_pause(ss->source, !ss->paused);
}

void hotkey_restart(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *ss = static_cast<slideshow_data *>(data);
	if (pressed && vek_source_showing(ss->source))
		vek_source_media_restart(ss->source);
}

void hotkey_stop(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *ss = static_cast<slideshow_data *>(data);
	if (pressed && vek_source_showing(ss->source))
		vek_source_media_stop(ss->source);
}

void hotkey_next(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *ss = static_cast<slideshow_data *>(data);
	// Ignored while the show advances by itself; pausing it sets manual and so enables this.
	if (pressed && ss->manual && vek_source_showing(ss->source))
		vek_source_media_next(ss->source);
}

void hotkey_previous(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *ss = static_cast<slideshow_data *>(data);
	if (pressed && ss->manual && vek_source_showing(ss->source))
		vek_source_media_previous(ss->source);
}

/* ------------------------------------------------------------------------- */
/* Missing files: UI thread */

void slide_file_fixed(void *data, const char *new_path, void *missing)
{
	auto *ss = static_cast<slideshow_data *>(data);
	const char *old_path = static_cast<const char *>(missing);
	vek_data_t *settings = vek_source_get_settings(ss->source);
	vek_data_array_t *array = vek_data_get_array(settings, "files");
	const size_t count = vek_data_array_count(array);
	// No early exit: a path listed several times is mended in every place.
	for (size_t i = 0; i < count; i++) {
		vek_data_t *item = vek_data_array_item(array, i);
		if (strcmp(vek_data_get_string(item, "value"), old_path) == 0)
			vek_data_set_string(item, "value", new_path);
		vek_data_release(item);
	}
	// The update rebuilds the list from the changed settings; pictures whose paths stayed the same
	// are reused.
	vek_source_update(ss->source, settings);
	vek_data_array_release(array);
	vek_data_release(settings);
}

vek_missing_files_t *ss_missing_files(void *data)
{
	auto *ss = static_cast<slideshow_data *>(data);
	vek_missing_files_t *files = vek_missing_files_create();
	vek_data_t *settings = vek_source_get_settings(ss->source);
	vek_data_array_t *array = vek_data_get_array(settings, "files");
	const size_t count = vek_data_array_count(array);
	for (size_t i = 0; i < count; i++) {
		vek_data_t *item = vek_data_array_item(array, i);
		const char *path = vek_data_get_string(item, "value");
		if (*path && !os_file_exists(path)) {
			// The record carries a pointer to this copy, as path goes with the item released
			// below. A deque does not move its elements when it grows at the end, so earlier
			// records stay valid until the source is destroyed.
			const std::string &kept = ss->missing_paths.emplace_back(path);
			vek_missing_files_add_file(
			    files,
			    vek_missing_file_create(path, slide_file_fixed, VEK_MISSING_FILE_SOURCE,
						    ss->source, const_cast<char *>(kept.c_str())));
		}
		vek_data_release(item);
	}
	vek_data_array_release(array);
	vek_data_release(settings);
	return files;
}

/* ------------------------------------------------------------------------- */
/* Lifetime: UI thread */

void *ss_create(vek_data_t *, vek_source_t *source)
{
	auto *ss = new slideshow_data();
	ss->source = source;
	ss->play_pause_hotkey = vek_hotkey_register_source(source, "SlideShow.PlayPause",
							   vek_module_text("SlideShow.PlayPause"),
							   hotkey_play_pause, ss);
	ss->restart_hotkey = vek_hotkey_register_source(
	    source, "SlideShow.Restart", vek_module_text("SlideShow.Restart"), hotkey_restart, ss);
	ss->stop_hotkey = vek_hotkey_register_source(
	    source, "SlideShow.Stop", vek_module_text("SlideShow.Stop"), hotkey_stop, ss);
	ss->next_hotkey = vek_hotkey_register_source(
	    source, "SlideShow.NextSlide", vek_module_text("SlideShow.NextSlide"), hotkey_next, ss);
	ss->prev_hotkey = vek_hotkey_register_source(source, "SlideShow.PreviousSlide",
						     vek_module_text("SlideShow.PreviousSlide"),
						     hotkey_previous, ss);
	// Goes through the core, not straight to ss_update, so that the first list is built on the
	// graphics thread. Until then transition is null, and the callbacks above allow for that.
	vek_source_update(source, nullptr);
	return ss;
}

void ss_destroy(void *data)
{
	auto *ss = static_cast<slideshow_data *>(data);
	vek_source_release(ss->transition);
	// Released without the mutex, so no other callback may still be running on this source.
	release_slides(ss->files);
	delete ss;
}

} // namespace

// There is no show or hide callback: the pictures stay loaded throughout, and only activation and
// deactivation steer playback.
void register_slideshow(void)
{
	struct vek_source_info info = {};
	info.id = "slideshow";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_COMPOSITE |
			    VEK_SOURCE_CONTROLLABLE_MEDIA;
	info.icon_type = 3;
	info.get_name = ss_get_name;
	info.create = ss_create;
	info.destroy = ss_destroy;
	info.get_width = ss_width;
	info.get_height = ss_height;
	info.get_defaults = ss_defaults;
	info.get_properties = ss_properties;
	info.update = ss_update;
	info.activate = ss_activate;
	info.deactivate = ss_deactivate;
	info.video_tick = ss_tick;
	info.video_render = ss_render;
	info.enum_active_sources = ss_enum_sources;
	info.audio_render = ss_audio_render;
	info.media_play_pause = ss_play_pause;
	info.media_restart = ss_restart;
	info.media_stop = ss_stop;
	info.media_next = ss_next;
	info.media_previous = ss_previous;
	info.media_get_state = ss_get_state;
	info.missing_files = ss_missing_files;
	info.video_get_color_space = ss_color_space;
	vek_register_source(&info);
}
