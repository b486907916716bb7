/*
 * Reads finished snapshots and turns them into log text or CSV. The accessors and walkers hand out
 * pointers into the snapshot's own arrays, so entries and time lists last no longer than the
 * snapshot. Both print functions share one tree walker and differ in the function that fills in
 * the line; both dump functions share one CSV walker and differ in the writer that takes the
 * bytes. The percentile figures need time lists sorted longest first, as profile_snapshot_create
 * leaves them.
 */
#include "profiler.h"
#include "profiler-internal.h"
#include "base.h"
#include "bmem.h"
#include "platform.h"
#include "utf8.h"

#include <zlib.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

/* ------------------------------------------------------------------------- */
/* read access */

size_t profiler_snapshot_num_roots(profiler_snapshot_t *snap)
{
	return snap ? snap->roots.num : 0;
}

void profiler_snapshot_enumerate_roots(profiler_snapshot_t *snap, profiler_entry_enum_func func,
				       void *context)
{
	if (!snap || !func)
		return;

	for (size_t i = 0; i < snap->roots.num; i++)
		if (!func(context, &snap->roots.array[i]))
			break;
}

// Changes the snapshot itself: a removed root is gone for later walks and reports, and entry
// pointers taken earlier may then refer to another root.
void profiler_snapshot_filter_roots(profiler_snapshot_t *snap, profiler_name_filter_func func,
				    void *data)
{
	if (!snap || !func)
		return;

	// The index moves on only when the root stays. With A, B, C and B removed at 1, C slides into
	// slot 1 and is looked at next.
	for (size_t i = 0; i < snap->roots.num;) {
		bool remove = false;
		bool keep_going = func(data, snap->roots.array[i].name, &remove);

		if (remove) {
			// The entry's own arrays must go first, since erasing the slot does not release them.
			profiler_snapshot_entry_free(&snap->roots.array[i]);
			da_erase(snap->roots, i);
		} else {
			i++;
		}

		// Tested after the removal, so one callback can drop a root and end the walk at once.
		if (!keep_going)
			break;
	}
}

size_t profiler_snapshot_num_children(profiler_snapshot_entry_t *entry)
{
	return entry ? entry->children.num : 0;
}

void profiler_snapshot_enumerate_children(profiler_snapshot_entry_t *entry,
					  profiler_entry_enum_func func, void *context)
{
	if (!entry || !func)
		return;

	for (size_t i = 0; i < entry->children.num; i++)
		if (!func(context, &entry->children.array[i]))
			break;
}

const char *profiler_snapshot_entry_name(profiler_snapshot_entry_t *entry)
{
	return entry ? entry->name : nullptr;
}

profiler_time_entries_t *profiler_snapshot_entry_times(profiler_snapshot_entry_t *entry)
{
	return entry ? &entry->times : nullptr;
}

profiler_time_entries_t *
profiler_snapshot_entry_times_between_calls(profiler_snapshot_entry_t *entry)
{
	return entry ? &entry->times_between_calls : nullptr;
}

// Builds a getter whose name ends in the field's name; a null entry reads as 0.
#define ENTRY_FIELD(field)                                                                         \
	uint64_t profiler_snapshot_entry_##field(profiler_snapshot_entry_t *entry)                 \
	{                                                                                          \
		return entry ? entry->field : 0;                                                   \
	}

// For an entry with no finished call this is UINT64_MAX, not 0, because the snapshot's minimum
// starts there. Check the count before using it.
ENTRY_FIELD(min_time)
ENTRY_FIELD(max_time)
ENTRY_FIELD(overall_count)
ENTRY_FIELD(expected_time_between_calls)
ENTRY_FIELD(min_time_between_calls)
ENTRY_FIELD(max_time_between_calls)
ENTRY_FIELD(overall_between_calls_count)

#undef ENTRY_FIELD

/* ------------------------------------------------------------------------- */
/* reports */

namespace
{

/* "ms" is preceded by a no-break space in every report line */
#define MS "\xC2\xA0ms"

// Measures the text with a first vsnprintf, then prints it in place at the end of the string. The
// second pass needs its own copy of the argument list because the first one uses it up. Empty
// output or a format error leaves the string as it was.
void appendf(std::string &str, const char *format, ...) PRINTFATTR(2, 3);
void appendf(std::string &str, const char *format, ...)
{
	va_list args, args2;
	va_start(args, format);
	va_copy(args2, args);
	int len = vsnprintf(nullptr, 0, format, args);
	va_end(args);

	if (len > 0) {
		size_t old = str.size();
		// One extra byte makes room for the terminator that vsnprintf writes; the last resize cuts
		// it off again.
		str.resize(old + (size_t)len + 1);
		vsnprintf(&str[old], (size_t)len + 1, format, args2);
		str.resize(old + (size_t)len);
	}
	va_end(args2);
}

/* time of the first entry (longest first) at which the running count
 * reaches the share */
uint64_t time_at_share(const profiler_time_entries_t &times, uint64_t total, double share)
{
	// With counts 1 at 900, 60 at 500 and 39 at 100, total 100: share 0.01 gives threshold 1,
	// reached at once, so 900; share 0.5 gives 50, reached at 61, so 500.
	double threshold = (double)total * share;
	uint64_t running = 0;

	for (size_t i = 0; i < times.num; i++) {
		running += times.array[i].count;
		if ((double)running >= threshold)
			return times.array[i].time_delta;
	}
	return 0;
}

using line_func = std::function<void(std::string &, const profiler_snapshot_entry_t &, uint64_t)>;

/* Walks the tree depth first, building the box-drawing prefix: the last
 * piece marks the entry, the ones above it continue the ancestors' lines. */
void print_tree(const profiler_snapshot_entry_t &entry, const std::string &above, bool root,
		bool has_next, uint64_t parent_count, const line_func &stats, bool only_expected)
{
	// Leaving here drops the whole subtree. Only roots ever get an expected interval, so the
	// time-between-calls report shows no children.
	if (only_expected && !entry.expected_time_between_calls)
		return;

	std::string line = root ? std::string() : above + (has_next ? " ┣" : " ┗");
	line += entry.name ? entry.name : "";
	stats(line, entry, parent_count);
	blog(LOG_INFO, "%s", line.c_str());

	// Children of a root start with an empty prefix. Below a child that has later siblings the bar
	// goes on; below the last one blanks keep the columns aligned.
	std::string child_above = root ? std::string() : above + (has_next ? " ┃" : "  ");
	for (size_t i = 0; i < entry.children.num; i++)
		print_tree(entry.children.array[i], child_above, false, i + 1 < entry.children.num,
			   entry.overall_count, stats, only_expected);
}

// Times are stored in microseconds and printed in milliseconds, so 2500 appears as 2.5. A root
// comes with a parent count of 0, which suppresses the calls-per-parent part.
void call_time_stats(std::string &line, const profiler_snapshot_entry_t &entry,
		     uint64_t parent_count)
{
	if (entry.times.num) {
		if (entry.min_time == entry.max_time) {
			appendf(line, ": %g" MS, entry.min_time / 1000.0);
		} else {
			uint64_t total = entry.overall_count;
			// The list runs from longest to shortest, so the 99th percentile lies where the
			// slowest 1% of the calls has been counted.
			uint64_t percentile99 = time_at_share(entry.times, total, 0.01);
			uint64_t median = time_at_share(entry.times, total, 0.5);

			appendf(line,
				": min=%g" MS ", median=%g" MS ", max=%g" MS
				", 99th percentile=%g" MS,
				entry.min_time / 1000.0, median / 1000.0, entry.max_time / 1000.0,
				percentile99 / 1000.0);

			uint64_t expected = entry.expected_time_between_calls;
			if (expected) {
				uint64_t at_least = 0;
				for (size_t i = 0; i < entry.times.num; i++)
					if (entry.times.array[i].time_delta >= expected)
						at_least += entry.times.array[i].count;
				// With 200 calls of which 10 took the expected interval or longer, 95% are below
				// it.
				double below = 100.0 * (1.0 - (double)at_least / (double)total);
				appendf(line, ", %g%% below %g" MS, below, expected / 1000.0);
			}
		}
	}

	uint64_t count = entry.overall_count;
	if (parent_count && parent_count != count) {
		double per_call = (double)count / (double)parent_count;
		// Ratios that round to 1.0 are left out as noise: 103 calls under 100 parent calls give
		// 1.03 and print nothing, while 150 print 1.5.
		if (std::lround(per_call * 10.0) != 10)
			appendf(line, ", %g calls per parent call", per_call);
	}
}

void between_calls_stats(std::string &line, const profiler_snapshot_entry_t &entry, uint64_t)
{
	uint64_t expected = entry.expected_time_between_calls;
	// For an expected 16667 the limits become 17000 and 16333; gaps equal to a limit still count
	// as within.
	uint64_t upper = (uint64_t)(expected * 1.02 + 0.5);
	uint64_t lower = (uint64_t)(expected * 0.98);
	uint64_t total = entry.overall_between_calls_count;

	double min = 0.0, median = 0.0, max = 0.0;
	double within = 0.0, lower_share = 0.0, higher_share = 0.0;

	// Without recorded gaps the stored minimum is UINT64_MAX, so the zeros set above are printed
	// instead. This also keeps the divisions below from dividing by zero.
	if (total) {
		uint64_t higher_n = 0, lower_n = 0;
		for (size_t i = 0; i < entry.times_between_calls.num; i++) {
			const profiler_time_entry_t &t = entry.times_between_calls.array[i];
			if (t.time_delta > upper)
				higher_n += t.count;
			else if (t.time_delta < lower)
				lower_n += t.count;
		}

		min = entry.min_time_between_calls / 1000.0;
		max = entry.max_time_between_calls / 1000.0;
		median = time_at_share(entry.times_between_calls, total, 0.5) / 1000.0;

		if (entry.min_time_between_calls >= upper) {
			higher_share = 100.0;
		} else if (!higher_n && !lower_n) {
			within = 100.0;
		} else {
			// Of 200 gaps with 10 too long and 4 too short, 5% are higher, 2% lower and the
			// remaining 93% within.
			higher_share = 100.0 * (double)higher_n / (double)total;
			lower_share = 100.0 * (double)lower_n / (double)total;
			within = 100.0 - higher_share - lower_share;
		}
	}

	appendf(line,
		": min=%g" MS ", median=%g" MS ", max=%g" MS ", %g%% within ±2%% of %g" MS
		" (%g%% lower, %g%% higher)",
		min, median, max, within, expected / 1000.0, lower_share, higher_share);
}

void print_snapshot(profiler_snapshot_t *snap, const char *header, const line_func &stats,
		    bool only_expected)
{
	// Only a snapshot made here is freed at the end. For a caller's snapshot this pointer stays
	// null, and freeing null does nothing.
	profiler_snapshot_t *own = snap ? nullptr : profile_snapshot_create();
	if (own)
		snap = own;

	blog(LOG_INFO, "%s", header);
	for (size_t i = 0; i < snap->roots.num; i++)
		print_tree(snap->roots.array[i], std::string(), true, false, 0, stats,
			   only_expected);
	blog(LOG_INFO, "=================================================");

	profile_snapshot_free(own);
}

} // namespace

void profiler_print(profiler_snapshot_t *snap)
{
	print_snapshot(snap, "== Profiler Results =============================", call_time_stats,
		       false);
}

void profiler_print_time_between_calls(profiler_snapshot_t *snap)
{
	print_snapshot(
	    snap, "== Profiler Time Between Calls ==================", between_calls_stats, true);
}

/* ------------------------------------------------------------------------- */
/* CSV */

namespace
{

using csv_writer = std::function<bool(const char *, size_t)>;

// Formats one line into memory and passes it on in a single write. An empty line counts as success
// without calling the writer; a format error counts as failure.
bool write_line(const csv_writer &write, const char *format, ...) PRINTFATTR(2, 3);
bool write_line(const csv_writer &write, const char *format, ...)
{
	std::string line;
	va_list args;
	va_start(args, format);
	int len = vsnprintf(nullptr, 0, format, args);
	va_end(args);
	if (len <= 0)
		return len == 0;

	line.resize((size_t)len + 1);
	// The list is started afresh because the measuring pass consumed it.
	va_start(args, format);
	vsnprintf(line.data(), line.size(), format, args);
	va_end(args);
	return write(line.data(), (size_t)len);
}

// Writes one row per distinct duration, then one per distinct gap, then the children depth first.
// The first failed write ends the whole dump.
bool dump_entry(const csv_writer &write, const profiler_snapshot_entry_t *entry,
		const profiler_snapshot_entry_t *parent)
{
	// The ids are the addresses of entries within this snapshot: they link child rows to parent
	// rows in one dump but mean nothing across dumps. The name ids do the same for names, which
	// are told apart by pointer.
	const void *id = entry;
	const void *parent_id = parent;
	const void *name_id = entry->name;
	const void *parent_name_id = parent ? parent->name : nullptr;
	const char *name = entry->name ? entry->name : "";

	for (size_t i = 0; i < entry->times.num; i++) {
		const profiler_time_entry_t &t = entry->times.array[i];
		// The fixed 0 in the interval column marks a row about call duration; gap rows carry the
		// expected interval there, which is never 0.
		if (!write_line(write, "%p,%p,%p,%p,%s,0,%llu,%llu\n", id, parent_id, name_id,
				parent_name_id, name, (unsigned long long)t.time_delta,
				(unsigned long long)t.count))
			return false;
	}

	for (size_t i = 0; i < entry->times_between_calls.num; i++) {
		const profiler_time_entry_t &t = entry->times_between_calls.array[i];
		if (!write_line(write, "%p,%p,%p,%p,%s,%llu,%llu,%llu\n", id, parent_id, name_id,
				parent_name_id, name,
				(unsigned long long)entry->expected_time_between_calls,
				(unsigned long long)t.time_delta, (unsigned long long)t.count))
			return false;
	}

	for (size_t i = 0; i < entry->children.num; i++)
		if (!dump_entry(write, &entry->children.array[i], entry))
			return false;

	return true;
}

bool dump_csv(const profiler_snapshot_t *snap, const csv_writer &write)
{
	static const char header[] =
	    "id,parent_id,name_id,parent_name_id,name,time_between_calls,time_delta_µs,count\n";

	if (!write(header, sizeof(header) - 1))
		return false;

	if (snap)
		for (size_t i = 0; i < snap->roots.num; i++)
			if (!dump_entry(write, &snap->roots.array[i], nullptr))
				return false;
	return true;
}

} // namespace

bool profiler_snapshot_dump_csv(const profiler_snapshot_t *snap, const char *filename)
{
	FILE *f = os_fopen(filename, "wb+");
	if (!f)
		return false;

	// A failure does not remove the file, so a partly written one may remain.
	bool ok = dump_csv(
	    snap, [f](const char *data, size_t size) { return fwrite(data, 1, size, f) == size; });

	/* a short write or a failed close is a failed dump, not a success */
	if (fclose(f) != 0)
		ok = false;
	return ok;
}

bool profiler_snapshot_dump_csv_gz(const profiler_snapshot_t *snap, const char *filename)
{
	/* Paths are UTF-8 bytes here; the wide conversion only rejects names
	 * that are not valid text. */
	wchar_t *wide = nullptr;
	size_t len = os_utf8_to_wcs_ptr(filename, 0, &wide);
	bfree(wide);
	if (!len)
		return false;

	gzFile gz = gzopen(filename, "wb");
	if (!gz)
		return false;

	bool ok = dump_csv(snap, [gz](const char *data, size_t size) {
		// gzwrite returns the number of uncompressed bytes taken, or 0 on error, so it is compared
		// with the size passed in.
		return gzwrite(gz, data, (unsigned)size) == (int)size;
	});

	// Closing flushes the data still held by the compressor, so a full disk may show up only here.
	if (gzclose_w(gz) != Z_OK)
		ok = false;
	return ok;
}
