/* Source kinds that Lua scripts define with veklua.vek_register_source. A
 * kind is registered with the core once and outlives its script: when the
 * script unloads, the kind is disabled and its sources lose their script
 * data; a script that registers the id again takes the kind over and gives
 * every live source new data through its create.
 *
 * Lock order: a script's lock, then the kind list's mutex, then a kind's
 * lock. Script code runs with its script's lock held and reaches the kind
 * list (a registration) and its own sources' callbacks (a kind's lock); a
 * callback entering the script from under the kind's lock only tries the
 * script's lock and lets the kind's go between tries (`script_call`). */

#include "lua-host.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace
{

/* The script functions of a kind, in the order the table is read. */
enum kind_fn {
	FN_CREATE,
	FN_DESTROY,
	FN_GET_WIDTH,
	FN_GET_HEIGHT,
	FN_GET_PROPERTIES,
	FN_UPDATE,
	FN_ACTIVATE,
	FN_DEACTIVATE,
	FN_SHOW,
	FN_HIDE,
	FN_VIDEO_TICK,
	FN_VIDEO_RENDER,
	FN_SAVE,
	FN_LOAD,
	FN_GET_DEFAULTS,
	FN_COUNT
};

const char *const fn_names[FN_COUNT] = {"create",         "destroy", "get_width",   "get_height",
					"get_properties", "update",  "activate",    "deactivate",
					"show",           "hide",    "video_tick",  "video_render",
					"save",           "load",    "get_defaults"};

struct lua_source_instance;

struct lua_source_kind {
	struct lua_script_state *script; /* the script that registered it last */
	lua_State *state;                /* null while dead */
	const char *id;                  /* interned */
	const char *display_name;        /* interned */
	int refs[FN_COUNT];              /* registry references, -1 for none */
	pthread_mutex_t mutex;           /* recursive; guards all of the above */
	struct lua_source_instance *first_instance;
	/* guarded by kind_list_mutex */
	struct lua_source_kind *next;
	struct lua_source_kind **prev_next;
};

struct lua_source_instance {
	vek_source_t *source; /* no reference held */
	struct lua_source_kind *kind;
	int data; /* registry reference of create's result; -1 once the script is gone */
	struct lua_source_instance *next;
	struct lua_source_instance **prev_next;
};

/* Static: kinds outlive the host, until the core frees their type data. */
pthread_mutex_t kind_list_mutex = PTHREAD_MUTEX_INITIALIZER;
struct lua_source_kind *first_kind = nullptr;

/* One stored copy of each id and display name, for the library's life: the
 * core's records point at them after every script is gone. */
const char *intern_name(const char *text)
{
	static std::mutex mutex;
	static std::unordered_set<std::string> names;
	if (!text || !*text)
		return "";
	std::lock_guard lock(mutex);
	return names.emplace(text).first->c_str();
}

/* Sets the running script and takes its lock for one call; false when the
 * kind is dead. The caller holds the kind's lock once: while another thread
 * holds the script's lock (its code may be waiting for this kind's lock),
 * the kind's lock is let go between tries, so the kind may die meanwhile.
 * The kind's script is only touched under the kind's lock while the kind
 * lives: its teardown kills the kind before the script is freed. */
struct script_call {
	struct lua_script_state *saved;
	struct lua_script_state *data = nullptr;
	explicit script_call(struct lua_source_kind *kind) : saved(current_lua_script)
	{
		while (kind->state) {
			if (pthread_mutex_trylock(&kind->script->mutex) == 0) {
				data = kind->script;
				current_lua_script = data;
				return;
			}
			pthread_mutex_unlock(&kind->mutex);
			std::this_thread::sleep_for(std::chrono::microseconds(100));
			pthread_mutex_lock(&kind->mutex);
		}
	}
	/* Without the kind's lock: waits for the script's. */
	struct unlocked {
	};
	script_call(struct lua_source_kind *kind, unlocked)
	    : saved(current_lua_script), data(kind->script)
	{
		current_lua_script = data;
		pthread_mutex_lock(&data->mutex);
	}
	~script_call()
	{
		if (!data)
			return;
		pthread_mutex_unlock(&data->mutex);
		current_lua_script = saved;
	}
	explicit operator bool() const { return data != nullptr; }
	script_call(const script_call &) = delete;
	script_call &operator=(const script_call &) = delete;
};

struct kind_lock {
	struct lua_source_kind *kind;
	explicit kind_lock(struct lua_source_kind *k) : kind(k) { pthread_mutex_lock(&k->mutex); }
	~kind_lock() { pthread_mutex_unlock(&kind->mutex); }
	kind_lock(const kind_lock &) = delete;
	kind_lock &operator=(const kind_lock &) = delete;
};

bool callable(struct lua_source_kind *kind, enum kind_fn fn)
{
	return kind->state && kind->refs[fn] != LUA_REFNIL;
}

/* Calls fn with the instance data (when given) pushed below nargs pushed
 * by push(); leaves nresults on the stack and returns true on success. */
template <typename Push>
bool call(struct lua_source_kind *kind, enum kind_fn fn, struct lua_source_instance *inst,
	  int nargs, int nresults, Push push)
{
	lua_State *script = kind->state;
	int top = lua_gettop(script);
	if (inst) {
		if (inst->data == LUA_REFNIL)
			return false;
		lua_rawgeti(script, LUA_REGISTRYINDEX, inst->data);
		nargs++;
	}
	if (!push(script)) {
		lua_settop(script, top);
		return false;
	}
	return lua_call_ref(script, kind->refs[fn], nargs, nresults, fn_names[fn],
			    kind->display_name);
}

bool no_args(lua_State *)
{
	return true;
}

/* ---- trampolines ---- */

void *source_create(vek_data_t *settings, vek_source_t *source);

/* Creates the script data of inst (the kind locked, the script entered). */
int create_data(struct lua_source_kind *kind, vek_data_t *settings, vek_source_t *source)
{
	int ref = LUA_REFNIL;
	bool ok = call(kind, FN_CREATE, nullptr, 2, 1, [&](lua_State *script) {
		return ls_push_ptr(script, "vek_data_t *", settings, "vek_lua_source_create",
				   __LINE__) &&
		       ls_push_ptr(script, "vek_source_t *", source, "vek_lua_source_create",
				   __LINE__);
	});
	if (ok)
		ref = luaL_ref(kind->state, LUA_REGISTRYINDEX);
	return ref;
}

void *source_create(vek_data_t *settings, vek_source_t *source)
{
	auto *kind = static_cast<struct lua_source_kind *>(vek_source_get_type_data(source));
	kind_lock locked(kind);
	if (!callable(kind, FN_CREATE))
		return nullptr;
	int ref;
	{
		script_call entered(kind);
		if (!entered || !callable(kind, FN_CREATE))
			return nullptr;
		ref = create_data(kind, settings, source);
	}
	if (ref == LUA_REFNIL)
		return nullptr;

	auto *inst =
	    static_cast<struct lua_source_instance *>(bmalloc(sizeof(lua_source_instance)));
	inst->source = source;
	inst->kind = kind;
	inst->data = ref;
	inst->next = kind->first_instance;
	inst->prev_next = &kind->first_instance;
	if (kind->first_instance)
		kind->first_instance->prev_next = &inst->next;
	kind->first_instance = inst;
	return inst;
}

void source_destroy(void *data)
{
	auto *inst = static_cast<struct lua_source_instance *>(data);
	struct lua_source_kind *kind = inst->kind;
	kind_lock locked(kind);
	if (script_call entered{kind}) {
		if (callable(kind, FN_DESTROY))
			call(kind, FN_DESTROY, inst, 0, 0, no_args);
		if (inst->data != LUA_REFNIL)
			luaL_unref(kind->state, LUA_REGISTRYINDEX, inst->data);
	}
	inst->data = LUA_REFNIL;
	*inst->prev_next = inst->next;
	if (inst->next)
		inst->next->prev_next = inst->prev_next;
	bfree(inst);
}

/* A locked call with the instance data and push()'s arguments. */
template <typename Push> void locked_call(void *data, enum kind_fn fn, int nargs, Push push)
{
	auto *inst = static_cast<struct lua_source_instance *>(data);
	kind_lock locked(inst->kind);
	if (!callable(inst->kind, fn))
		return;
	script_call entered(inst->kind);
	if (entered && callable(inst->kind, fn))
		call(inst->kind, fn, inst, nargs, 0, push);
}

/* Only the reference is tested, without the kind's lock. */
void unlocked_call(void *data, enum kind_fn fn)
{
	auto *inst = static_cast<struct lua_source_instance *>(data);
	struct lua_source_kind *kind = inst->kind;
	if (!callable(kind, fn))
		return;
	script_call entered(kind, script_call::unlocked{});
	if (kind->state)
		call(kind, fn, inst, 0, 0, no_args);
}

uint32_t size_call(void *data, enum kind_fn fn)
{
	auto *inst = static_cast<struct lua_source_instance *>(data);
	struct lua_source_kind *kind = inst->kind;
	kind_lock locked(kind);
	if (!callable(kind, fn))
		return 0;
	script_call entered(kind);
	if (!entered || !callable(kind, fn) || !call(kind, fn, inst, 0, 1, no_args))
		return 0;
	auto size = (uint32_t)lua_tointeger(kind->state, -1);
	lua_pop(kind->state, 1);
	return size;
}

uint32_t source_get_width(void *data)
{
	return size_call(data, FN_GET_WIDTH);
}

uint32_t source_get_height(void *data)
{
	return size_call(data, FN_GET_HEIGHT);
}

void source_get_defaults(void *type_data, vek_data_t *settings)
{
	auto *kind = static_cast<struct lua_source_kind *>(type_data);
	kind_lock locked(kind);
	if (!callable(kind, FN_GET_DEFAULTS))
		return;
	script_call entered(kind);
	if (!entered || !callable(kind, FN_GET_DEFAULTS))
		return;
	call(kind, FN_GET_DEFAULTS, nullptr, 1, 0, [&](lua_State *script) {
		return ls_push_ptr(script, "vek_data_t *", settings, "vek_lua_source_get_defaults",
				   __LINE__);
	});
}

vek_properties_t *source_get_properties(void *data)
{
	auto *inst = static_cast<struct lua_source_instance *>(data);
	struct lua_source_kind *kind = inst->kind;
	kind_lock locked(kind);
	if (!callable(kind, FN_GET_PROPERTIES))
		return nullptr;
	script_call entered(kind);
	if (!entered || !callable(kind, FN_GET_PROPERTIES) ||
	    !call(kind, FN_GET_PROPERTIES, inst, 0, 1, no_args))
		return nullptr;
	void *props = nullptr;
	if (!ls_get_ptr(kind->state, "vek_properties_t *", -1, &props,
			"vek_lua_source_get_properties", __LINE__, kind->id))
		props = nullptr;
	lua_pop(kind->state, 1);
	return static_cast<vek_properties_t *>(props);
}

/* Pushes the settings, named for the slot in conversion messages. */
auto settings_push(vek_data_t *settings, const char *func)
{
	return [=](lua_State *script) {
		return ls_push_ptr(script, "vek_data_t *", settings, func, __LINE__);
	};
}

void source_update(void *data, vek_data_t *settings)
{
	locked_call(data, FN_UPDATE, 1, settings_push(settings, "vek_lua_source_update"));
}

void source_save(void *data, vek_data_t *settings)
{
	locked_call(data, FN_SAVE, 1, settings_push(settings, "vek_lua_source_save"));
}

void source_load(void *data, vek_data_t *settings)
{
	locked_call(data, FN_LOAD, 1, settings_push(settings, "vek_lua_source_load"));
}

void source_activate(void *data)
{
	unlocked_call(data, FN_ACTIVATE);
}

void source_deactivate(void *data)
{
	unlocked_call(data, FN_DEACTIVATE);
}

void source_show(void *data)
{
	unlocked_call(data, FN_SHOW);
}

void source_hide(void *data)
{
	unlocked_call(data, FN_HIDE);
}

void source_video_tick(void *data, float seconds)
{
	locked_call(data, FN_VIDEO_TICK, 1, [=](lua_State *script) {
		lua_pushnumber(script, (double)seconds);
		return true;
	});
}

void source_video_render(void *data, gs_effect_t *effect)
{
	locked_call(data, FN_VIDEO_RENDER, 1, [=](lua_State *script) {
		return ls_push_ptr(script, "gs_effect_t *", effect, "vek_lua_source_video_render",
				   __LINE__);
	});
}

const char *source_get_name(void *type_data)
{
	return static_cast<struct lua_source_kind *>(type_data)->display_name;
}

/* Drops every function reference; the kind and its script locked. */
void release_functions(struct lua_source_kind *kind)
{
	for (int &ref : kind->refs) {
		if (ref != LUA_REFNIL)
			luaL_unref(kind->state, LUA_REGISTRYINDEX, ref);
		ref = LUA_REFNIL;
	}
}

/* Out of the host's list first: nothing reaches the record once the core
 * has freed it. */
void source_free_type_data(void *type_data)
{
	auto *kind = static_cast<struct lua_source_kind *>(type_data);
	pthread_mutex_lock(&kind_list_mutex);
	if (kind->prev_next) {
		*kind->prev_next = kind->next;
		if (kind->next)
			kind->next->prev_next = kind->prev_next;
	}
	pthread_mutex_unlock(&kind_list_mutex);

	pthread_mutex_lock(&kind->mutex);
	{
		script_call entered(kind);
		if (entered) {
			release_functions(kind);
			kind->state = nullptr;
		}
	}
	pthread_mutex_unlock(&kind->mutex);
	pthread_mutex_destroy(&kind->mutex);
	bfree(kind);
}

/* ---- registration ---- */

void read_functions(lua_State *script, struct lua_source_kind *kind)
{
	for (int fn = 0; fn < FN_COUNT; fn++) {
		lua_getfield(script, 1, fn_names[fn]);
		if (lua_isfunction(script, -1)) {
			kind->refs[fn] = luaL_ref(script, LUA_REGISTRYINDEX);
			continue;
		}
		if (!lua_isnil(script, -1))
			blog(LOG_WARNING, "[Lua] %s: item '%s' is not a function",
			     "vek_lua_register_source", fn_names[fn]);
		lua_pop(script, 1);
		kind->refs[fn] = LUA_REFNIL;
	}
}

/* A dead kind taken over: every live source gets new data. */
void revive(struct lua_source_kind *kind)
{
	vek_enable_source_type(kind->id, true);
	if (!callable(kind, FN_CREATE))
		return;
	for (struct lua_source_instance *inst = kind->first_instance; inst; inst = inst->next) {
		vek_data_t *settings = vek_source_get_settings(inst->source);
		inst->data = create_data(kind, settings, inst->source);
		vek_data_release(settings);
	}
}

void register_new(struct lua_source_kind *filled, lua_Integer type, lua_Integer flags)
{
	auto *kind = static_cast<struct lua_source_kind *>(bmemdup(filled, sizeof(*filled)));
	mutex_init_recursive(&kind->mutex);

	struct vek_source_info info = {};
	info.id = kind->id;
	info.type = (enum vek_source_type)type;
	info.output_flags = (uint32_t)flags;
	info.get_name = source_get_name;
	info.create = source_create;
	info.destroy = source_destroy;
	info.get_width = source_get_width;
	info.get_height = source_get_height;
	info.get_properties = source_get_properties;
	info.update = source_update;
	info.activate = source_activate;
	info.deactivate = source_deactivate;
	info.show = source_show;
	info.hide = source_hide;
	info.video_tick = source_video_tick;
	info.video_render = source_video_render;
	info.save = source_save;
	info.load = source_load;
	info.get_defaults2 = source_get_defaults;
	info.type_data = kind;
	info.free_type_data = source_free_type_data;
	vek_register_source_s(&info, sizeof(info));

	pthread_mutex_lock(&kind_list_mutex);
	kind->next = first_kind;
	kind->prev_next = &first_kind;
	if (first_kind)
		first_kind->prev_next = &kind->next;
	first_kind = kind;
	pthread_mutex_unlock(&kind_list_mutex);
}

const char *table_id(lua_State *script)
{
	lua_getfield(script, 1, "id");
	const char *id = nullptr;
	if (lua_type(script, -1) == LUA_TSTRING || lua_type(script, -1) == LUA_TNUMBER)
		id = intern_name(lua_tostring(script, -1));
	else
		blog(LOG_WARNING, "[Lua] %s: no item '%s' of type %s", "vek_lua_register_source",
		     "id", "string");
	lua_pop(script, 1);
	return id ? id : "";
}

lua_Integer table_integer(lua_State *script, const char *field)
{
	lua_getfield(script, 1, field);
	lua_Integer value = lua_tointeger(script, -1);
	lua_pop(script, 1);
	return value;
}

int register_source(lua_State *script)
{
	const char *func = "vek_lua_register_source";
	if (lua_gettop(script) != 1) {
		blog(LOG_WARNING, "[Lua] Wrong number of parameters for %s", func);
		return 0;
	}
	if (!lua_istable(script, 1)) {
		blog(LOG_WARNING, "[Lua] Wrong parameter type for parameter %d of %s", 1, func);
		return 0;
	}
	if (!current_lua_script)
		return 0;
	const char *id = table_id(script);
	if (!*id)
		return 0;

	struct lua_source_kind *existing = nullptr;
	pthread_mutex_lock(&kind_list_mutex);
	for (struct lua_source_kind *k = first_kind; k; k = k->next)
		if (k->id == id)
			existing = k;
	/* The first registration of a live id wins. */
	bool live = existing && existing->state;
	if (existing && !live)
		pthread_mutex_lock(&existing->mutex);
	pthread_mutex_unlock(&kind_list_mutex);
	if (live)
		return 0;

	struct lua_source_kind fresh = {};
	struct lua_source_kind *kind = existing ? existing : &fresh;
	kind->id = id;
	lua_Integer type = table_integer(script, "type");
	lua_Integer flags = table_integer(script, "output_flags");

	lua_getfield(script, 1, "get_name");
	if (lua_pcall(script, 0, 1, 0) == 0 && lua_isstring(script, -1))
		kind->display_name = intern_name(lua_tostring(script, -1));
	lua_pop(script, 1);

	if (!kind->display_name || !*kind->display_name || !flags) {
		if (existing)
			pthread_mutex_unlock(&existing->mutex);
		return 0;
	}

	kind->state = script;
	kind->script = current_lua_script;
	read_functions(script, kind);
	if (existing) {
		revive(existing);
		pthread_mutex_unlock(&existing->mutex);
	} else {
		register_new(kind, type, flags);
	}
	return 0;
}

} // namespace

/* The script's lock held: entering each kind's script cannot fail. */
void lua_kinds_take_back(struct lua_script_state *data)
{
	pthread_mutex_lock(&kind_list_mutex);
	for (struct lua_source_kind *kind = first_kind; kind; kind = kind->next) {
		kind_lock locked(kind);
		if (kind->state != data->script)
			continue;
		script_call entered(kind);
		vek_enable_source_type(kind->id, false);
		for (struct lua_source_instance *inst = kind->first_instance; inst;
		     inst = inst->next) {
			if (callable(kind, FN_DESTROY))
				call(kind, FN_DESTROY, inst, 0, 0, no_args);
			if (inst->data != LUA_REFNIL)
				luaL_unref(kind->state, LUA_REGISTRYINDEX, inst->data);
			inst->data = LUA_REFNIL;
		}
		release_functions(kind);
		kind->state = nullptr;
	}
	pthread_mutex_unlock(&kind_list_mutex);
}

void add_lua_source_functions(lua_State *script)
{
	lua_getglobal(script, "veklua");
	if (lua_istable(script, -1)) {
		lua_pushcfunction(script, register_source);
		lua_setfield(script, -2, "vek_register_source");
	}
	lua_pop(script, 1);
}
