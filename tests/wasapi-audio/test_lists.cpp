/* Device lists, the priority list and the window list's editor callback. */

#include "wasapi_test.hpp"
#include "xvfb.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace wasapi_test;

namespace
{

using Entries = std::vector<std::pair<std::string, std::string>>;

// Reads the list from properties asked for by kind alone, so no source has to exist, and keeps the
// list's own order. A missing list fails the expectation but still gives an empty result, and each
// call fetches new properties, so it can be polled.
Entries device_entries(const char *kind)
{
	Entries entries;
	vek_properties_t *props = vek_get_source_properties(kind);
	vek_property_t *list = vek_properties_get(props, "device_id");
	EXPECT_NE(list, nullptr);
	for (size_t i = 0; list && i < vek_property_list_item_count(list); i++)
		entries.emplace_back(vek_property_list_item_name(list, i),
				     vek_property_list_item_string(list, i));
	EXPECT_NE(vek_properties_get(props, "use_device_timing"), nullptr);
	vek_properties_destroy(props);
	return entries;
}

class DeviceLists : public CaptureCore
{
};

TEST_F(DeviceLists, DefaultComesFirstThenTheDevicesInOrder)
{
	EXPECT_EQ(device_entries("wasapi_output_capture"),
		  (Entries{{"Default", "default"},
			   {"Monitor_A", "monitor_a"},
			   {"Monitor_B", "monitor_b"},
			   {"Line", "line"}}));
	/* monitors are loopbacks, not capture devices */
	EXPECT_EQ(device_entries("wasapi_input_capture"),
		  (Entries{{"Default", "default"}, {"Mic", "mic"}}));

	// The short listing has one module to a line, tab-separated with the index first: a line
	// starting "23", tab, "module-remap-source" gives "23". With several matches the last one
	// wins.
	std::istringstream modules(pactl("list short modules"));
	std::string line, index;
	while (std::getline(modules, line))
		if (line.find("module-remap-source") != std::string::npos)
			index = line.substr(0, line.find('\t'));
	ASSERT_FALSE(index.empty());
	pactl("unload-module " + index);
	/* only monitors left: the list says there is no input device */
	EXPECT_EQ(device_entries("wasapi_input_capture"),
		  (Entries{{vek_module_get_locale_text(module, "NoInputDevice"), "default"}}));
	// The daemon serves the whole suite, so the source is put back with the arguments
	// SetUpTestSuite used. The check before this is an EXPECT, which does not return early and so
	// cannot skip the reload.
	pactl("load-module module-remap-source source_name=mic master=line.monitor "
	      "source_properties=device.description=Mic");
}

TEST_F(DeviceLists, ApplicationKindListsPriorityAndWindows)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());

	vek_properties_t *props = vek_get_source_properties("wasapi_process_output_capture");
	vek_property_t *priority = vek_properties_get(props, "priority");
	ASSERT_NE(priority, nullptr);
	std::vector<long long> values;
	for (size_t i = 0; i < vek_property_list_item_count(priority); i++)
		values.push_back(vek_property_list_item_int(priority, i));
	// The comparison is of the order in the list as well as of the values; they are not sorted by
	// number.
	EXPECT_EQ(values, (std::vector<long long>{1, 0, 2}));

	/* without a source the sheet has nobody to update */
	vek_data_t *settings = vek_data_create_from_json("{\"window\": \"A:B:c\"}");
	EXPECT_FALSE(vek_property_modified(vek_properties_get(props, "window"), settings));
	vek_properties_destroy(props);

	/* with one, the window is applied without the update line */
	vek_source_t *source = create("wasapi_process_output_capture", nullptr);
	ASSERT_NE(source, nullptr);
	props = vek_source_properties(source);
	// Counted after the source was created, so that only lines logged by the change of window can
	// make a difference.
	const size_t updates = lines("update settings");
	EXPECT_TRUE(vek_property_modified(vek_properties_get(props, "window"), settings));
	EXPECT_EQ(lines("update settings"), updates);
	/* the chosen window is not running: kept in the list, disabled */
	vek_property_t *window = vek_properties_get(props, "window");
	ASSERT_GE(vek_property_list_item_count(window), 1u);
	EXPECT_STREQ(vek_property_list_item_string(window, 0), "A:B:c");
	/* retargeted: the stream is looked for again at once */
	EXPECT_TRUE(wait_lines("Failed to find window", 1));
	vek_properties_destroy(props);
	vek_data_release(settings);
}

/* A unix socket that takes connections and says nothing, as a hung server
 * does; once opened, it relays each connection to the real server. */
class GateServer
{
      public:
	// Once listen succeeds the kernel completes connections by itself, so clients connect although
	// nobody accepts them yet. A socket file left at the path would make bind fail, hence the
	// unlink. The thread starts only when listening worked; callers check listening().
	GateServer(const std::string &path, const std::string &real) : path_(path), real_(real)
	{
		fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un addr = {};
		addr.sun_family = AF_UNIX;
		snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
		unlink(path.c_str());
		listening_ = fd_ >= 0 && bind(fd_, (sockaddr *)&addr, sizeof(addr)) == 0 &&
			     listen(fd_, 16) == 0;
		if (listening_)
			thread_ = std::thread([this] { Run(); });
	}
	// The thread polls and accepts on fd_, so it is joined before the descriptor is closed. Run
	// looks at stop_ once a round, after a sleep of 20 ms or a poll of at most 50 ms.
	~GateServer()
	{
		stop_ = true;
		if (thread_.joinable())
			thread_.join();
		close(fd_);
		unlink(path_.c_str());
	}
	bool listening() const { return listening_; }
	void open() { open_ = true; }

      private:
	// Gives a connected descriptor that the caller must close, or -1 when either the socket or the
	// connection failed.
	static int ConnectTo(const std::string &path)
	{
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un addr = {};
		addr.sun_family = AF_UNIX;
		snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
		if (fd >= 0 && connect(fd, (sockaddr *)&addr, sizeof(addr)) != 0) {
			close(fd);
			return -1;
		}
		return fd;
	}

	/* Connections wait, unanswered, in the listen queue until the gate
	 * opens; then each one is relayed both ways until a side closes. */
	void Run()
	{
		std::vector<std::pair<int, int>> pairs;
		while (!stop_) {
			if (!open_) {
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
				continue;
			}
			// Rebuilt each round: the listener is at 0 and pair i at 1 + 2i and 2 + 2i, so pair 1
			// has entries 3 and 4.
			std::vector<pollfd> fds{{fd_, POLLIN, 0}};
			for (auto &p : pairs) {
				fds.push_back({p.first, POLLIN, 0});
				fds.push_back({p.second, POLLIN, 0});
			}
			if (poll(fds.data(), fds.size(), 50) <= 0)
				continue;
			// Taken before the accept below, which may append a pair that has no entry in fds;
			// that pair is first served in the next round.
			const size_t polled = pairs.size();
			if (fds[0].revents & POLLIN) {
				int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
				int server = client >= 0 ? ConnectTo(real_) : -1;
				if (server >= 0)
					pairs.emplace_back(client, server);
				else if (client >= 0)
					close(client);
			}
			for (size_t i = 0; i < polled; i++) {
				const pollfd &a = fds[1 + 2 * i], &b = fds[2 + 2 * i];
				bool closed = false;
				for (auto [from, to, ev] :
				     {std::tuple{pairs[i].first, pairs[i].second, a.revents},
				      std::tuple{pairs[i].second, pairs[i].first, b.revents}}) {
					// A hangup or error is read as well: the read then returns the remaining data,
					// 0 or an error, and the last two end the pair.
					if (!(ev & (POLLIN | POLLHUP | POLLERR)))
						continue;
					char buf[65536];
					ssize_t n = read(from, buf, sizeof(buf));
					// A short write counts as closed, because the unwritten rest of buf is not
					// kept and the stream would go on with a hole in it.
					if (n <= 0 || write(to, buf, (size_t)n) != n)
						closed = true;
				}
				if (closed) {
					close(pairs[i].first);
					close(pairs[i].second);
					// Only marked here, since erasing inside the loop would shift later pairs away
					// from their entries in fds; the erase_if after the loop drops them.
					pairs[i] = {-1, -1};
				}
			}
			std::erase_if(pairs, [](const auto &p) { return p.first < 0; });
		}
		for (auto &p : pairs) {
			close(p.first);
			close(p.second);
		}
	}

	std::string path_, real_;
	int fd_ = -1;
	bool listening_ = false;
	// Set by the test's thread and read by Run on its own, so both are atomic.
	std::atomic<bool> stop_{false}, open_{false};
	std::thread thread_;
};

class SilentServer : public CaptureCore
{
      protected:
	void SetUp() override
	{
		CaptureCore::SetUp();
		gate = std::make_unique<GateServer>(daemon_dir + "/gate",
						    daemon_dir + "/run/pulse/native");
		ASSERT_TRUE(gate->listening());
		setenv("PULSE_SERVER", ("unix:" + daemon_dir + "/gate").c_str(), 1);
	}
	// The sources go first, while the socket they may be connected to still exists; the variable
	// is then cleared so that later tests do not look for a removed gate.
	void TearDown() override
	{
		CaptureCore::TearDown();
		unsetenv("PULSE_SERVER");
		gate.reset();
	}

	/* Runs call off the test's thread; false when it had not returned
	 * well before libpulse's own 30 s would have let it. */
	template <typename T> static bool ReturnsSoon(std::function<T()> call, T *result)
	{
		// After a timeout the future's destructor still waits for the call to end, so what the
		// call captured by reference outlives it. *result is then left as it was.
		auto done = std::async(std::launch::async, std::move(call));
		if (done.wait_for(std::chrono::seconds(15)) != std::future_status::ready)
			return false;
		*result = done.get();
		return true;
	}

	std::unique_ptr<GateServer> gate;
};

TEST_F(SilentServer, SourcesAndListsDoNotWaitOnIt)
{
	vek_source_t *source = nullptr;
	ASSERT_TRUE(ReturnsSoon<vek_source_t *>(
	    [&] { return create("wasapi_input_capture", nullptr, false); }, &source));
	EXPECT_NE(source, nullptr);

	// Starts non-empty so that an empty list afterwards can only have come from the call. Not even
	// the "Default" entry is listed while the server is silent.
	Entries listed{{"x", "x"}};
	ASSERT_TRUE(
	    ReturnsSoon<Entries>([] { return device_entries("wasapi_output_capture"); }, &listed));
	EXPECT_TRUE(listed.empty());
	/* the bound passed once: the next opening does not wait it again */
	ASSERT_TRUE(
	    ReturnsSoon<Entries>([] { return device_entries("wasapi_input_capture"); }, &listed));
	EXPECT_TRUE(listed.empty());
}

TEST_F(SilentServer, ListFillsInOnceTheServerAnswers)
{
	Entries listed{{"x", "x"}};
	ASSERT_TRUE(
	    ReturnsSoon<Entries>([] { return device_entries("wasapi_input_capture"); }, &listed));
	EXPECT_TRUE(listed.empty());

	gate->open();
	// Every try asks for the properties anew; the list is expected to fill without a restart of
	// the core once connections are relayed.
	EXPECT_TRUE(wait_until([&] {
		listed = device_entries("wasapi_input_capture");
		return !listed.empty();
	}));
	EXPECT_EQ(listed, (Entries{{"Default", "default"}, {"Mic", "mic"}}));
}

} // namespace
