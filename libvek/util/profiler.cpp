/*
 * Times nested sections and gathers them into histograms by name. profile_start and profile_end
 * grow a call tree owned by the thread, without locking; when the outermost call ends, merge_root
 * folds that tree into the shared root of the same name. Snapshots copy the roots into plain
 * sorted arrays. A thread that finds the profiler stopped switches itself off, and profiler_start
 * alone does not bring it back: it must call profile_reenable_thread while profiling is on.
 */
#include "profiler.h"
#include "profiler-internal.h"
#include "base.h"
#include "bmem.h"
#include "dstr.h"
#include "platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

/* ------------------------------------------------------------------------- */
/* Robin Hood hash map from a duration (µs) to a count. Growth is spread over
 * later insertions: the previous table is migrated a few slots at a time. */

struct hist_slot {
	uint64_t probes; /* 0 = empty; the first probed slot counts 1 */
	uint64_t duration;
	uint64_t count;
};

// While a migration is under way, one duration may sit in both tables, with part of its count in
// each. Moving the old slot adds the parts together, so totals are right only after migrate_all.
class duration_histogram
{
      public:
	// A single empty slot keeps the modulo valid before the first growth.
	duration_histogram() : slots(new hist_slot[1]()) {}

	/* one insertion as the merge does it */
	void record(uint64_t duration)
	{
		migrate(8);
		add(duration, 1);
	}

	void migrate_all()
	{
		while (migrate_one())
			;
	}

	// Sees the current table only, so call migrate_all first or the counts still in the old table
	// are missed.
	template <typename Fn> void for_each(Fn fn) const
	{
		for (size_t i = 0; i < num_slots; i++)
			if (slots[i].probes)
				fn(slots[i].duration, slots[i].count);
	}

      private:
	size_t num_slots = 1;
	size_t occupied = 0;
	size_t max_probe_count = 0;
	std::unique_ptr<hist_slot[]> slots;
	size_t old_index = 0;
	size_t old_occupied = 0;
	size_t old_num_slots = 0;
	std::unique_ptr<hist_slot[]> old_slots;

	bool migrate_one()
	{
		if (!old_slots)
			return false;
		// Once no occupied slot is left, the rest of the old table is empty and need not be
		// scanned.
		if (!old_occupied || old_index >= old_num_slots) {
			old_slots.reset();
			old_num_slots = 0;
			old_index = 0;
			old_occupied = 0;
			return false;
		}

		/* copied first: the add below may replace the old table */
		hist_slot slot = old_slots[old_index++];
		if (slot.probes) {
			old_occupied--;
			add(slot.duration, slot.count);
		}
		return true;
	}

	void migrate(size_t max)
	{
		for (size_t i = 0; i < max; i++)
			if (!migrate_one())
				break;
	}

	void grow()
	{
		// There is room for just one old table; replacing it before it is drained would lose its
		// counts.
		migrate_all();

		old_slots = std::move(slots);
		old_num_slots = num_slots;
		old_occupied = occupied;
		old_index = 0;

		// The sizes run 1, 16, 32, 64 and so on.
		num_slots = std::max<size_t>(num_slots * 2, 16);
		slots.reset(new hist_slot[num_slots]());
		occupied = 0;
		max_probe_count = 0;
	}

	// Inserts a duration or adds to its count. Probing starts one past the home slot: in a table
	// of 16, duration 35 has home 3 and tries slot 4 with probes 1, then slot 5 with probes 2.
	void add(uint64_t duration, uint64_t count)
	{
		uint64_t probes = 1;
		size_t home = duration % num_slots;

		for (;;) {
			hist_slot &slot = slots[(home + probes) % num_slots];

			if (!slot.probes) {
				slot = {probes, duration, count};
				occupied++;
				max_probe_count = std::max<size_t>(max_probe_count, probes);
				return;
			}
			if (slot.duration == duration) {
				slot.count += count;
				return;
			}
			// An entry closer to its home than this one shows that the duration is not further
			// along in this table, so its slot can be taken.
			if (slot.probes < probes) {
				// The load is checked only when an entry would be displaced. In the one-slot
				// table, a second duration comes back to the same slot with probes 2, finds the
				// load at 1.0 and grows the table to 16.
				if ((double)occupied / num_slots > 0.7) {
					grow();
					// The slot reference now points into the old table, so the search starts over
					// in the new one. The entry being placed lives in local variables and is not
					// lost.
					probes = 1;
					home = duration % num_slots;
					continue;
				}

				hist_slot displaced = slot;
				slot = {probes, duration, count};
				max_probe_count = std::max<size_t>(max_probe_count, probes);

				// The displaced entry becomes the one to place. It keeps its own probe count, so
				// the search carries on from the slot just taken rather than from its home.
				duration = displaced.duration;
				count = displaced.count;
				probes = displaced.probes;
				home = duration % num_slots;
			}
			probes++;
		}
	}
};

/* ------------------------------------------------------------------------- */

struct profiler_call {
	const char *name = nullptr;
	uint64_t start_time = 0;
	uint64_t end_time = 0;
	// Children are held by value, so adding one may move its finished siblings. Open calls do not
	// move, because a call gains children only while it is the innermost open one; that keeps the
	// parent pointers in use valid.
	std::vector<profiler_call> children;
	profiler_call *parent = nullptr;
};

struct profiler_entry {
	const char *name = nullptr;
	duration_histogram times;
	uint64_t expected_time_between_calls = 0;
	duration_histogram times_between_calls;
	std::vector<profiler_entry> children;
};

// The root's mutex guards the entry tree, while prev_call is exchanged under the profiler mutex.
// The previous call is kept for its start time, from which the next gap is measured.
struct profiler_root {
	std::mutex mutex;
	const char *name = nullptr;
	std::unique_ptr<profiler_entry> entry;
	std::unique_ptr<profiler_call> prev_call;
};

// Climbs to the outermost call first, since only that one is allocated on its own; the others live
// in their parents' vectors.
void free_call_tree(profiler_call *call)
{
	while (call && call->parent)
		call = call->parent;
	delete call;
}

/* Call trees are the thread's own; an open tree is freed when the thread
 * ends. */
struct thread_state {
	// Starts true, so a new thread learns that the profiler is off only when its first outermost
	// call ends or it registers a root.
	bool enabled = true;
	profiler_call *current = nullptr;

	~thread_state() { free_call_tree(current); }
};

thread_local thread_state thread;

/* Lock order: the profiler mutex, then a root's mutex. */
std::mutex profiler_mutex;
bool enabled = false;
std::vector<std::unique_ptr<profiler_root>> root_list;

// Rounds to the nearest microsecond: 1499 ns gives 1, 1500 ns gives 2.
inline uint64_t diff_us(uint64_t end, uint64_t start)
{
	return (end - start + 500) / 1000;
}

/* profiler mutex held */
profiler_root *get_root(const char *name)
{
	for (auto &root : root_list)
		if (root->name == name)
			return root.get();

	auto root = std::make_unique<profiler_root>();
	root->name = name;
	root->entry = std::make_unique<profiler_entry>();
	root->entry->name = name;
	root_list.push_back(std::move(root));
	return root_list.back().get();
}

// The reference holds only until another child is added to the same entry. merge_call finishes
// with one child before it asks for the next.
profiler_entry &get_child(profiler_entry &entry, const char *name)
{
	for (auto &child : entry.children)
		if (child.name == name)
			return child;

	entry.children.emplace_back();
	entry.children.back().name = name;
	return entry.children.back();
}

void merge_call(profiler_entry &entry, const profiler_call &call, const profiler_call *prev)
{
	// Children get no previous call, so gaps are recorded for roots only.
	for (const auto &child : call.children)
		merge_call(get_child(entry, child.name), child, nullptr);

	if (entry.expected_time_between_calls && prev)
		entry.times_between_calls.record(diff_us(call.start_time, prev->start_time));

	entry.times.record(diff_us(call.end_time, call.start_time));
}

/* The outermost call of a thread ended: merge it into its root. */
void merge_root(profiler_call *call)
{
	std::unique_lock lock(profiler_mutex);

	if (!enabled) {
		lock.unlock();
		thread.enabled = false;
		delete call;
		return;
	}

	profiler_root *root = get_root(call->name);
	// The tree just finished replaces the previous one, which lives until this function returns.
	std::unique_ptr<profiler_call> prev = std::move(root->prev_call);
	root->prev_call.reset(call);

	// The root is locked before the profiler mutex is let go. A thread that takes this call as its
	// previous one must then wait for this merge to end before it can free the tree, and
	// profiler_free can wait for the merge on the root's mutex.
	std::lock_guard root_lock(root->mutex);
	lock.unlock();
	merge_call(*root->entry, *call, prev.get());
}

} // namespace

void profiler_start(void)
{
	std::lock_guard lock(profiler_mutex);
	enabled = true;
}

// Collected roots stay, so snapshots can still be taken after a stop.
void profiler_stop(void)
{
	std::lock_guard lock(profiler_mutex);
	enabled = false;
}

void profiler_free(void)
{
	std::vector<std::unique_ptr<profiler_root>> roots;

	{
		std::lock_guard lock(profiler_mutex);
		enabled = false;
		// Once the list is swapped out, no thread can find these roots any more; only merges that
		// already hold a root's mutex remain.
		roots.swap(root_list);
	}

	/* wait for merges still running on each root */
	for (auto &root : roots) {
		root->mutex.lock();
		root->mutex.unlock();
	}
	roots.clear();
}

void profile_register_root(const char *name, uint64_t expected_time_between_calls)
{
	std::unique_lock lock(profiler_mutex);

	if (!enabled) {
		lock.unlock();
		thread.enabled = false;
		return;
	}

	profiler_root *root = get_root(name);
	std::lock_guard root_lock(root->mutex);
	lock.unlock();
	// Stored in rounded microseconds: 16666667 ns becomes 16667. Anything under 500 ns becomes 0,
	// which means no expected interval.
	root->entry->expected_time_between_calls = (expected_time_between_calls + 500) / 1000;
}

void profile_start(const char *name)
{
	if (!thread.enabled)
		return;

	profiler_call *call;
	if (thread.current) {
		thread.current->children.emplace_back();
		call = &thread.current->children.back();
		call->parent = thread.current;
	} else {
		call = new profiler_call;
	}
	call->name = name;
	thread.current = call;

	// Read last, so that the bookkeeping above is not counted in the section.
	call->start_time = os_gettime_ns();
}

void profile_end(const char *name)
{
	// Read first, for the same reason.
	uint64_t end = os_gettime_ns();

	if (!thread.enabled)
		return;

	profiler_call *call = thread.current;
	if (!call) {
		blog(LOG_ERROR, "Called profile end with no active profile");
		return;
	}

	// A section started with a null name takes the name given at its end.
	if (!call->name)
		call->name = name;

	if (call->name != name) {
		blog(LOG_ERROR,
		     "Called profile end with mismatching name: "
		     "start(\"%s\"[%p]) <-> end(\"%s\"[%p])",
		     call->name, (const void *)call->name, name, (const void *)name);

		profiler_call *parent = call->parent;
		while (parent && parent->name != name)
			parent = parent->parent;
		// No open section has this name, so the call is ignored and the current one stays open.
		if (!parent)
			return;

		/* close everything inside it, innermost first */
		while (thread.current != parent)
			profile_end(thread.current->name);
		call = parent;
	}

	call->end_time = end;
	thread.current = call->parent;

	if (!call->parent)
		merge_root(call);
}

void profile_reenable_thread(void)
{
	if (thread.enabled)
		return;

	std::lock_guard lock(profiler_mutex);
	// Copies the global state, so the thread stays off if the profiler is stopped.
	thread.enabled = enabled;
}

/* ------------------------------------------------------------------------- */
/* name store */

struct profiler_name_store {
	std::mutex mutex;
	std::vector<char *> names;
};

profiler_name_store_t *profiler_name_store_create(void)
{
	return new profiler_name_store;
}

// Takes no lock, so no other thread may still be storing names in it.
void profiler_name_store_free(profiler_name_store_t *store)
{
	if (!store)
		return;

	for (char *name : store->names)
		bfree(name);
	delete store;
}

// Names are compared by pointer, so storing the same text twice yields two separate sections.
// Store a name once and reuse the result.
const char *profile_store_name(profiler_name_store_t *store, const char *format, ...)
{
	if (!store) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "store");
		return nullptr;
	}

	struct dstr str = {};
	va_list args;
	va_start(args, format);
	dstr_vprintf(&str, format, args);
	va_end(args);

	/* every call gives a text of its own, the empty one too */
	char *name = str.text ? str.text : (char *)bmemdup("", 1);

	std::lock_guard lock(store->mutex);
	store->names.push_back(name);
	return name;
}

/* ------------------------------------------------------------------------- */
/* snapshots */

namespace
{

// Moves slots inside the histogram, so even this read needs the root's mutex. An empty histogram
// gives a minimum of UINT64_MAX, a maximum of 0 and a count of 0.
void copy_histogram(duration_histogram &hist, profiler_time_entries_t &out, uint64_t &min_time,
		    uint64_t &max_time, uint64_t &count)
{
	hist.migrate_all();

	min_time = UINT64_MAX;
	max_time = 0;
	count = 0;

	hist.for_each([&](uint64_t duration, uint64_t n) {
		profiler_time_entry_t entry = {duration, n};
		da_push_back(out, &entry);
		min_time = std::min(min_time, duration);
		max_time = std::max(max_time, duration);
		count += n;
	});
}

/* root mutex held */
void fill_entry(profiler_snapshot_entry_t *out, profiler_entry &entry)
{
	out->name = entry.name;
	copy_histogram(entry.times, out->times, out->min_time, out->max_time, out->overall_count);

	out->expected_time_between_calls = entry.expected_time_between_calls;
	if (entry.expected_time_between_calls)
		copy_histogram(entry.times_between_calls, out->times_between_calls,
			       out->min_time_between_calls, out->max_time_between_calls,
			       out->overall_between_calls_count);

	da_resize(out->children, entry.children.size());
	for (size_t i = 0; i < entry.children.size(); i++)
		fill_entry(&out->children.array[i], entry.children[i]);
}

// Hash order carries no meaning; the reports find median and percentile by counting from the
// longest time down.
void sort_times(profiler_time_entries_t &times)
{
	std::sort(times.array, times.array + times.num,
		  [](const profiler_time_entry_t &a, const profiler_time_entry_t &b) {
			  return a.time_delta > b.time_delta;
		  });
}

void sort_entry(profiler_snapshot_entry_t *entry)
{
	sort_times(entry->times);
	if (entry->expected_time_between_calls && entry->times_between_calls.num)
		sort_times(entry->times_between_calls);

	for (size_t i = 0; i < entry->children.num; i++)
		sort_entry(&entry->children.array[i]);
}

} // namespace

// Frees what the entry holds, not the entry itself, which sits in its parent's array or in the
// roots. Unlike profile_snapshot_free it does not accept null.
void profiler_snapshot_entry_free(profiler_snapshot_entry_t *entry)
{
	for (size_t i = 0; i < entry->children.num; i++)
		profiler_snapshot_entry_free(&entry->children.array[i]);

	da_free(entry->children);
	da_free(entry->times);
	da_free(entry->times_between_calls);
}

profiler_snapshot_t *profile_snapshot_create(void)
{
	auto *snap = (profiler_snapshot_t *)bmalloc(sizeof(profiler_snapshot_t));
	memset(snap, 0, sizeof(*snap));

	{
		// Held over the copying of all roots, so threads ending an outermost call wait meanwhile.
		// Sorting needs only the copy and is done after the release.
		std::lock_guard lock(profiler_mutex);
		da_reserve(snap->roots, root_list.size());

		for (auto &root : root_list) {
			std::lock_guard root_lock(root->mutex);
			profiler_snapshot_entry_t *entry = da_push_back_new(snap->roots);
			fill_entry(entry, *root->entry);
		}
	}

	for (size_t i = 0; i < snap->roots.num; i++)
		sort_entry(&snap->roots.array[i]);

	return snap;
}

void profile_snapshot_free(profiler_snapshot_t *snap)
{
	if (!snap)
		return;

	for (size_t i = 0; i < snap->roots.num; i++)
		profiler_snapshot_entry_free(&snap->roots.array[i]);
	da_free(snap->roots);
	bfree(snap);
}
