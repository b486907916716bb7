/*
 * Checks the profiler's two log reports and its plain and gzip CSV dumps against exact text. A
 * test records a known workload on the fake clock, then compares captured log lines or files read
 * back from disk. Log captures are set up after the workload, so they hold the report's output and
 * nothing from the recording. Each test gets its own temporary directory, which TearDown removes.
 */
#include "profiler-fixture.h"

#include "../callback/log-capture.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace
{

// A macro rather than a constant, so that it joins the string literals beside it at compile time.
#define MS "\xC2\xA0ms"

std::string read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

// Returns what the command prints. The pipe is read to its end before pclose, so output larger
// than the pipe's buffer does not stall the child, and a non-zero exit fails the test.
std::string run(const std::string &cmd)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	EXPECT_EQ(pclose(p), 0) << cmd;
	return out;
}

// Empty fields in the middle are kept, but a trailing separator yields no extra item, so a file's
// final newline adds no row.
std::vector<std::string> split(const std::string &text, char sep)
{
	std::vector<std::string> out;
	std::stringstream ss(text);
	std::string item;
	while (std::getline(ss, item, sep))
		out.push_back(item);
	return out;
}

struct ProfilerReport : ProfilerTest {
	std::string dir;

	void SetUp() override
	{
		ProfilerTest::SetUp();
		// mkdtemp fills in the name in place, so this must be a writable array.
		char tmpl[] = "/tmp/vek-profiler-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override
	{
		run("rm -rf '" + dir + "'");
		ProfilerTest::TearDown();
	}

	/* frame ┣ render (twice per frame) ┃ ┗ draw; ┗ audio */
	static void frame_tree()
	{
		static const char *frame = "frame", *render = "render", *draw = "draw",
				  *audio = "audio";
		// A render lasts 1000 + 250 = 1250 µs, and a frame 2 * 1250 + 100 = 2600.
		for (int i = 0; i < 2; i++) {
			profile_start(frame);
			for (int j = 0; j < 2; j++) {
				profile_start(render);
				advance_us(1000);
				section(draw, 250);
				profile_end(render);
			}
			section(audio, 100);
			profile_end(frame);
		}
	}
};

} // namespace

TEST_F(ProfilerReport, CallTimeReport)
{
	frame_tree();

	static const char *mixed = "mixed";
	// Six calls of 10 ms against four of 5 ms put the median at 10. With two different durations,
	// the root is printed with its spread instead of a single time.
	for (int i = 0; i < 10; i++)
		section(mixed, i < 6 ? 10000 : 5000);

	/* registered with 10 ms: 3 of 4 calls take at least that long */
	static const char *late = "late";
	profile_register_root(late, 10000000);
	for (uint64_t us : {20000, 20000, 20000, 1000})
		section(late, us);

	/* 26 inner calls in 25 outer ones: 1.04 rounds to 1 */
	static const char *loop = "loop", *step = "step";
	for (int i = 0; i < 25; i++) {
		profile_start(loop);
		section(step, 1);
		// The first pass alone runs step twice and lasts 2 µs. It is 1 of 25 calls, or 4%, so the
		// 99th percentile lands on it while the median stays at 1 µs.
		if (!i)
			section(step, 1);
		profile_end(loop);
	}

	LogCapture log;
	profiler_print(snapshot());

	std::vector<std::string> lines = log.at_most(LOG_INFO);
	std::vector<std::string> expected = {
	    "== Profiler Results =============================",
	    "frame: 2.6" MS,
	    " ┣render: 1.25" MS ", 2 calls per parent call",
	    " ┃ ┗draw: 0.25" MS,
	    " ┗audio: 0.1" MS,
	    "mixed: min=5" MS ", median=10" MS ", max=10" MS ", 99th percentile=10" MS,
	    "late: min=1" MS ", median=20" MS ", max=20" MS ", 99th percentile=20" MS
	    ", 25% below 10" MS,
	    "loop: min=0.001" MS ", median=0.001" MS ", max=0.002" MS ", 99th percentile=0.002" MS,
	    " ┗step: 0.001" MS,
	    "=================================================",
	};
	EXPECT_EQ(lines, expected);
	for (auto &l : log.lines)
		EXPECT_EQ(l.level, LOG_INFO);
}

TEST_F(ProfilerReport, TimeBetweenCallsReport)
{
	frame_tree(); /* not registered: no line */

	static const char *tick = "tick";
	profile_register_root(tick, 16666667);
	// Starts lie 1000 + 15667 = 16667 µs apart. Three calls make two periods; the time after the
	// last call is not counted.
	for (int i = 0; i < 3; i++) {
		section(tick, 1000);
		advance_us(15667);
	}

	static const char *late = "late";
	profile_register_root(late, 10000000);
	// Back to back, the calls start 20 ms apart, twice the expected 10, so all three periods are
	// higher.
	for (int i = 0; i < 4; i++)
		section(late, 20000);

	static const char *jitter = "jitter";
	profile_register_root(jitter, 10000000);
	// The section itself takes 1 µs of each gap. ±2% of 10 ms spans 9.8 to 10.2, so 9 is lower, 11
	// is higher and the two tens are within.
	for (uint64_t gap : {9000, 10000, 10000, 11000}) {
		section(jitter, 1);
		advance_us(gap - 1);
	}
	// Closes the fourth gap, as a period needs a following start.
	section(jitter, 1);

	/* registered, but called only once: no periods yet */
	static const char *once = "once";
	profile_register_root(once, 1000000);
	section(once, 1);

	LogCapture log;
	profiler_print_time_between_calls(snapshot());
	std::vector<std::string> expected = {
	    "== Profiler Time Between Calls ==================",
	    "tick: min=16.667" MS ", median=16.667" MS ", max=16.667" MS
	    ", 100% within ±2% of 16.667" MS " (0% lower, 0% higher)",
	    "late: min=20" MS ", median=20" MS ", max=20" MS ", 0% within ±2% of 10" MS
	    " (0% lower, 100% higher)",
	    "jitter: min=9" MS ", median=10" MS ", max=11" MS ", 50% within ±2% of 10" MS
	    " (25% lower, 25% higher)",
	    "once: min=0" MS ", median=0" MS ", max=0" MS ", 0% within ±2% of 1" MS
	    " (0% lower, 0% higher)",
	    "=================================================",
	};
	EXPECT_EQ(log.at_most(LOG_INFO), expected);
}

TEST_F(ProfilerReport, PrintWithoutSnapshotTakesItsOwn)
{
	section("alone", 250);
	LogCapture log;
	profiler_print(nullptr);
	profiler_print_time_between_calls(nullptr);
	// Header, one root and footer, then header and footer alone, since the root is not registered.
	EXPECT_EQ(log.at_most(LOG_INFO).size(), 3u + 2u);
	EXPECT_TRUE(log.contains("alone: 0.25" MS));
}

TEST_F(ProfilerReport, CsvDumpsPlainAndGzip)
{
	frame_tree();
	static const char *tick = "tick";
	profile_register_root(tick, 16666667);
	section(tick, 5);
	advance_us(16662);
	section(tick, 5);
	snapshot();

	std::string csv = dir + "/profiler.csv";
	std::string gz = dir + "/profiler.csv.gz";
	ASSERT_TRUE(profiler_snapshot_dump_csv(snap, csv.c_str()));
	ASSERT_TRUE(profiler_snapshot_dump_csv_gz(snap, gz.c_str()));

	std::string plain = read_file(csv);
	EXPECT_EQ(run("zcat '" + gz + "'"), plain);

	std::vector<std::string> lines = split(plain, '\n');
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(
	    lines[0],
	    "id,parent_id,name_id,parent_name_id,name,time_between_calls,time_delta_µs,count");

	/* rows: frame, render, draw, audio, then tick's time and period */
	std::vector<std::vector<std::string>> rows;
	for (size_t i = 1; i < lines.size(); i++)
		rows.push_back(split(lines[i], ','));
	// There is one row per distinct duration or period, not per call. Fixed positions are read
	// below, so a wrong count must end the test here.
	ASSERT_EQ(rows.size(), 6u);
	for (auto &r : rows)
		ASSERT_EQ(r.size(), 8u);

	auto field = [&](size_t row, size_t col) { return rows[row][col]; };
	const std::vector<std::string> names = {"frame", "render", "draw", "audio", "tick", "tick"};
	for (size_t i = 0; i < rows.size(); i++)
		EXPECT_EQ(field(i, 4), names[i]);

	/* ids link children to parents; roots have none */
	char null_id[32];
	// How %p prints null depends on the C library, so the expected text is made the same way.
	snprintf(null_id, sizeof(null_id), "%p", (void *)nullptr);
	EXPECT_EQ(field(0, 1), null_id);
	EXPECT_EQ(field(0, 3), null_id);
	EXPECT_EQ(field(1, 1), field(0, 0));
	EXPECT_EQ(field(1, 3), field(0, 2));
	EXPECT_EQ(field(2, 1), field(1, 0));
	EXPECT_EQ(field(3, 1), field(0, 0));
	char name_id[32];
	snprintf(name_id, sizeof(name_id), "%p", (const void *)tick);
	EXPECT_EQ(field(4, 2), name_id);

	/* time rows: 0 between calls; the period row: expected, period, count */
	EXPECT_EQ(lines[1].substr(lines[1].find(",frame,")), ",frame,0,2600,2");
	// Matching starts at the name, as the ids before it include addresses that can change between
	// runs. Draw runs once per render: 2 * 2 = 4 calls.
	EXPECT_EQ(lines[3].substr(lines[3].find(",draw,")), ",draw,0,250,4");
	EXPECT_EQ(lines[5].substr(lines[5].find(",tick,")), ",tick,0,5,2");
	EXPECT_EQ(lines[6].substr(lines[6].find(",tick,")), ",tick,16667,16667,1");
}

TEST_F(ProfilerReport, CsvOfNoRootsAndUnwritableNames)
{
	snapshot();
	std::string csv = dir + "/empty.csv";
	std::string gz = dir + "/empty.csv.gz";
	ASSERT_TRUE(profiler_snapshot_dump_csv(snap, csv.c_str()));
	ASSERT_TRUE(profiler_snapshot_dump_csv_gz(snap, gz.c_str()));
	const std::string header =
	    "id,parent_id,name_id,parent_name_id,name,time_between_calls,time_delta_µs,count\n";
	EXPECT_EQ(read_file(csv), header);
	EXPECT_EQ(run("zcat '" + gz + "'"), header);

	std::string missing = dir + "/no/such/dir/x.csv";
	EXPECT_FALSE(profiler_snapshot_dump_csv(snap, missing.c_str()));
	EXPECT_FALSE(profiler_snapshot_dump_csv_gz(snap, (missing + ".gz").c_str()));
	EXPECT_FALSE(profiler_snapshot_dump_csv_gz(snap, nullptr));
	EXPECT_FALSE(profiler_snapshot_dump_csv(snap, nullptr));

	/* a full device is a failed dump, not a success */
	if (access("/dev/full", W_OK) == 0) {
		// /dev/full opens normally but refuses data with a no-space error, which with buffered
		// output may surface only at the flush or close.
		frame_tree();
		snapshot();
		EXPECT_FALSE(profiler_snapshot_dump_csv(snap, "/dev/full"));
		EXPECT_FALSE(profiler_snapshot_dump_csv_gz(snap, "/dev/full"));
	}
}
