/* The file loader that sources and filters read their files through: which
 * files it opens, its bounds, and which result of several requests the
 * owner gets. */

#include <gtest/gtest.h>

#include <util/file-loader.hpp>

#include "test_util.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <mutex>

using vek_files::file_status;
using vek_test::TempDir;
using vek_test::write_raw;

TEST(FileLoader, OpensOnlyRegularFiles)
{
	TempDir dir;
	write_raw(dir.root + "/plain.txt", "text");
	ASSERT_EQ(mkfifo((dir.root + "/pipe").c_str(), 0600), 0);
	const std::string socket_path = dir.root + "/socket";
	const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(sock, 0);
	struct sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket_path.c_str());
	ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);

	const struct {
		std::string path;
		file_status status;
	} cases[] = {
	    {dir.root + "/plain.txt", file_status::ok},
	    {dir.root + "/gone.txt", file_status::missing},
	    {"", file_status::missing},
	    {dir.root, file_status::not_regular},
	    {dir.root + "/pipe", file_status::not_regular}, /* no writer: an open would wait */
	    {"/dev/zero", file_status::not_regular},
	    {socket_path, file_status::missing}, /* a socket does not open at all */
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		const vek_files::file_bytes bytes = vek_files::read_head(c.path.c_str(), 100);
		EXPECT_EQ(bytes.status, c.status);
		EXPECT_EQ(bytes.data, c.status == file_status::ok ? "text" : "");
	}
	close(sock);
}

TEST(FileLoader, ReadsNoMoreThanItsBound)
{
	TempDir dir;
	const std::string path = dir.root + "/lines.txt";
	write_raw(path, "one\ntwo\nthree\n");
	const vek_files::file_bytes head = vek_files::read_head(path.c_str(), 5);
	EXPECT_EQ(head.data, "one\nt");
	EXPECT_TRUE(head.cut);
	EXPECT_FALSE(vek_files::read_head(path.c_str(), 14).cut);

	/* a tail holds one line feed more than the lines asked for, if the
	 * bound lets it */
	const struct {
		size_t lines, bound;
		const char *data;
		bool cut;
	} tails[] = {
	    {1, 100, "one\ntwo\nthree\n", false}, /* one block holds it all */
	    {9, 100, "one\ntwo\nthree\n", false},
	    {9, 7, "\nthree\n", true},
	    {0, 0, "", true},
	};
	for (const auto &t : tails) {
		SCOPED_TRACE(t.lines);
		const vek_files::file_bytes tail =
		    vek_files::read_tail_lines(path.c_str(), t.lines, t.bound, 1, 0);
		EXPECT_EQ(tail.status, file_status::ok);
		EXPECT_EQ(tail.data, t.data);
		EXPECT_EQ(tail.cut, t.cut);
	}
}

TEST(FileLoader, TheOwnerTakesOnlyTheNewestRequestsResult)
{
	std::mutex mutex;
	std::condition_variable cond;
	bool started = false, release = false;
	auto held = [&](int value) {
		return [&, value] {
			std::unique_lock lock(mutex);
			started = true;
			cond.notify_all();
			cond.wait(lock, [&] { return release; });
			return value;
		};
	};

	vek_files::background_loader<int> loader;
	EXPECT_FALSE(loader.busy());
	loader.request(held(1));
	{
		std::unique_lock lock(mutex);
		ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(30), [&] { return started; }));
	}
	/* while the first runs, two more come: the second never runs */
	loader.request([] { return 2; });
	loader.request([] { return 3; });
	EXPECT_TRUE(loader.busy());
	EXPECT_FALSE(loader.take());
	{
		std::lock_guard lock(mutex);
		release = true;
	}
	cond.notify_all();

	std::optional<int> result;
	for (int i = 0; i < 30000 && !result; i++) {
		result = loader.take();
		if (!result)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	ASSERT_TRUE(result);
	EXPECT_EQ(*result, 3);
	EXPECT_FALSE(loader.busy());
	EXPECT_FALSE(loader.take()) << "taken once";

	/* a cancelled request's result never comes */
	loader.request([] { return 4; });
	loader.cancel();
	EXPECT_FALSE(loader.busy());
	loader.request([] { return 5; });
	for (int i = 0; i < 30000 && loader.busy(); i++) {
		if ((result = loader.take()))
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(result, 5);
}
