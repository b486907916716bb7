/* The helper channel, the frame ring, and the helper process itself. */

#include "frame-ring.h"
#include "webrtc-channel.h"
#include "webrtc-host-link.h"
#include "webrtc-log-capture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(WebRTCChannel, PacketsKeepOrderAndBoundariesAndCarryADescriptor)
{
	int fds[2];
	ASSERT_TRUE(Channel::makePair(fds));
	Channel a(fds[0]), b(fds[1]);

	// Exactly at the limit, so it must pass; the send of one byte more further down must be
	// refused.
	const std::string big(Channel::kMaxPayload, 'x');
	const int memfd = memfd_create("t", MFD_CLOEXEC);
	ASSERT_EQ(ftruncate(memfd, 4096), 0);
	/* The largest packets fill the buffer: the reader runs alongside. */
	std::thread sender([&] {
		EXPECT_TRUE(a.send(ChannelKind::Command, "first"));
		EXPECT_TRUE(a.send(ChannelKind::Frame, nullptr, 0));
		// The receiver gets a descriptor of its own for the same memory, so the sender still has
		// to close memfd itself.
		EXPECT_TRUE(a.send(ChannelKind::Ring, "r", 1, memfd));
		EXPECT_TRUE(a.send(ChannelKind::Audio, big));
		EXPECT_TRUE(a.send(ChannelKind::Log, encodeLogMessage(300, "line")));
		EXPECT_FALSE(
		    a.send(ChannelKind::Audio, std::string(Channel::kMaxPayload + 1, 'y')));
		close(memfd);
	});

	ChannelMessage m;
	ASSERT_TRUE(b.receive(m));
	EXPECT_EQ(m.kind, ChannelKind::Command);
	EXPECT_EQ(m.payload, "first");
	EXPECT_EQ(m.fd, -1);
	ASSERT_TRUE(b.receive(m));
	EXPECT_EQ(m.kind, ChannelKind::Frame);
	EXPECT_TRUE(m.payload.empty());
	ASSERT_TRUE(b.receive(m));
	EXPECT_EQ(m.kind, ChannelKind::Ring);
	ASSERT_GE(m.fd, 0);
	struct stat st;
	ASSERT_EQ(fstat(m.fd, &st), 0);
	// The size set by ftruncate shows that the received descriptor refers to the sender's memfd.
	EXPECT_EQ(st.st_size, 4096);
	EXPECT_TRUE(fcntl(m.fd, F_GETFD) & FD_CLOEXEC);
	ASSERT_TRUE(b.receive(m));
	EXPECT_EQ(m.kind, ChannelKind::Audio);
	EXPECT_EQ(m.payload, big);
	// The message object is reused, so a receive must reset the descriptor left there by the Ring
	// packet.
	EXPECT_EQ(m.fd, -1);
	ASSERT_TRUE(b.receive(m));
	int level = 0;
	std::string text;
	ASSERT_TRUE(decodeLogMessage(m.payload, level, text));
	// 300 does not fit in one byte, so this also shows that the level is carried in a wider field.
	EXPECT_EQ(level, 300);
	EXPECT_EQ(text, "line");
	EXPECT_FALSE(decodeLogMessage("ab", level, text));
	// The thread uses a and big by reference, so it has to end before they go out of scope.
	sender.join();
}

TEST(WebRTCChannel, AClosedPeerEndsTheReaderAndFailsSends)
{
	int fds[2];
	ASSERT_TRUE(Channel::makePair(fds));
	Channel a(fds[0]);
	{
		// The inner scope destroys b, which closes its end while "last" is still unread. The
		// packet must still arrive, and the end shows up on the receive after it.
		Channel b(fds[1]);
		ASSERT_TRUE(b.send(ChannelKind::Event, "last"));
	}
	ChannelMessage m;
	ASSERT_TRUE(a.receive(m));
	EXPECT_EQ(m.payload, "last");
	EXPECT_FALSE(a.receive(m));
	EXPECT_FALSE(a.send(ChannelKind::Command, "gone")) << "and no SIGPIPE";
}

TEST(WebRTCFrameRing, SlotsPassBetweenTwoMappings)
{
	auto writer = FrameRing::create(3, 1000);
	ASSERT_TRUE(writer);
	// The reader gets a duplicate, so both sides hold a descriptor of their own to one shared
	// memory.
	auto reader = FrameRing::attach(dup(writer->fd()));
	ASSERT_TRUE(reader);
	EXPECT_EQ(reader->slotCount(), 3u);
	EXPECT_EQ(reader->slotSize(), 1000u);

	int slots[3];
	for (int &s : slots)
		ASSERT_GE(s = writer->acquire(), 0);
	EXPECT_EQ(writer->acquire(), -1) << "a full ring has no free slot";
	memset(writer->slot(slots[1]), 0xab, 1000);
	EXPECT_FALSE(reader->isPublished(slots[1]));
	writer->publish(slots[1]);
	ASSERT_TRUE(reader->isPublished(slots[1]));
	EXPECT_EQ(reader->slot(slots[1])[999], 0xab);
	reader->release(slots[1]);
	// The other two slots are still held by the writer, so the one just released is the single
	// slot acquire can return.
	EXPECT_EQ(writer->acquire(), slots[1]);
	// With three slots the valid indices are 0 to 2; one past the end and a negative index give
	// null.
	EXPECT_EQ(reader->slot(3), nullptr);
	EXPECT_EQ(reader->slot(-1), nullptr);
}

TEST(WebRTCFrameRing, AttachRefusesRingsThatDoNotFitTheirFile)
{
	EXPECT_FALSE(FrameRing::create(0, 10));
	EXPECT_FALSE(FrameRing::create(FrameRing::kMaxSlots + 1, 10));
	// Two slots of SIZE_MAX / 2 bytes come to SIZE_MAX - 1, so adding the header would wrap round
	// to a small size.
	EXPECT_FALSE(FrameRing::create(2, SIZE_MAX / 2));
	EXPECT_FALSE(FrameRing::attach(-1));

	auto ring = FrameRing::create(4, 4096);
	ASSERT_TRUE(ring);
	// size is the file's final length, and a non-zero value is written over the header at offset:
	// 0 holds the magic, 4 the slot count. Four slots need 4096 + 4 * 4096 = 20480 bytes, so
	// claiming five in a file of that length must fail.
	struct Case {
		const char *name;
		off_t size;
		size_t offset;
		uint32_t value;
	} cases[] = {
	    {"shorter than its slots", 4096 + 3 * 4096, 0, 0},
	    {"shorter than a header", 100, 0, 0},
	    {"bad magic", 4096 + 4 * 4096, 0, 0x12345678},
	    {"too many slots", 4096 + 4 * 4096, 4, FrameRing::kMaxSlots + 1},
	    {"slots beyond the file", 4096 + 4 * 4096, 4, 5},
	};
	for (const Case &c : cases) {
		const int fd = memfd_create("copy", MFD_CLOEXEC);
		// The file starts at full length and gets a valid header page; it is cut to the case's
		// size last, so that the header writes cannot lengthen it again.
		ASSERT_EQ(ftruncate(fd, 4096 + 4 * 4096), 0);
		auto *src = (uint8_t *)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, ring->fd(), 0);
		ASSERT_EQ(pwrite(fd, src, 4096, 0), 4096);
		munmap(src, 4096);
		if (c.value) {
			ASSERT_EQ(pwrite(fd, &c.value, sizeof(c.value), (off_t)c.offset), 4);
		}
		ASSERT_EQ(ftruncate(fd, c.size), 0);
		EXPECT_FALSE(FrameRing::attach(fd)) << c.name;
	}
}

namespace
{

/* Collects what the helper sends, and its end. */
struct HelperEvents {
	// Guards messages and closed, which the link's handlers change while the test thread waits on
	// them.
	std::mutex mutex;
	std::condition_variable changed;
	std::vector<std::pair<ChannelKind, std::string>> messages;
	bool closed = false;

	// The handlers keep a pointer to this object, so it must outlive the link; the tests declare
	// it first for that reason.
	WebRTCHostLink::Handlers handlers()
	{
		return {[this](ChannelMessage &m) {
				std::lock_guard<std::mutex> lock(mutex);
				messages.emplace_back(m.kind, m.payload);
				changed.notify_all();
			},
			[this] {
				std::lock_guard<std::mutex> lock(mutex);
				closed = true;
				changed.notify_all();
			}};
	}
	// Returns the payload of the first message of whatever kind, or "closed" if the helper ended
	// without sending one. There is no timeout.
	std::string waitReady()
	{
		std::unique_lock<std::mutex> lock(mutex);
		changed.wait(lock, [this] { return !messages.empty() || closed; });
		return messages.empty() ? "closed" : messages.front().second;
	}
	void waitClosed()
	{
		std::unique_lock<std::mutex> lock(mutex);
		changed.wait(lock, [this] { return closed; });
	}
};

const std::string kHelper = VEK_TEST_RUNDIR "/bin/vek-webrtc-host";

} // namespace

TEST(WebRTCHelper, EndsWithItsStreamLogsToTheHostAndLeavesStderrEmpty)
{
	char errPath[] = "/tmp/vek-webrtc-host-stderr-XXXXXX";
	const int errFd = mkstemp(errPath);
	ASSERT_GE(errFd, 0);
	LogCapture log;
	HelperEvents events;
	pid_t pid;
	{
		// The inner scope ends the link, and with it the helper, before the checks below look at
		// what is left.
		auto link = WebRTCHostLink::spawn(events.handlers(), kHelper, errFd);
		ASSERT_TRUE(link);
		pid = link->pid();
		EXPECT_EQ(events.waitReady(), "1") << "the helper made its stream and factory";
	}
	/* Reaped by the link, so the process is gone. */
	EXPECT_EQ(kill(pid, 0), -1);
	// Signal 0 delivers nothing and just tests whether the process exists; a child not yet waited
	// for would still be found.
	EXPECT_EQ(errno, ESRCH);
	EXPECT_TRUE(events.closed);

	/* The library's own lines name their source file. */
	EXPECT_TRUE(log.any(".cc")) << "no library line reached the host log";
	struct stat st;
	ASSERT_EQ(fstat(errFd, &st), 0);
	std::string err(st.st_size, '\0');
	// Reads from offset 0 explicitly, independent of where writes have left the file position.
	pread(errFd, err.data(), err.size(), 0);
	EXPECT_EQ(err, "");
	close(errFd);
	unlink(errPath);
}

TEST(WebRTCHelper, SigkillShowsAsAClosedChannel)
{
	HelperEvents events;
	auto link = WebRTCHostLink::spawn(events.handlers(), kHelper);
	ASSERT_TRUE(link);
	ASSERT_EQ(events.waitReady(), "1");
	ASSERT_EQ(kill(link->pid(), SIGKILL), 0);
	// Waiting for the close first makes the failed send certain instead of a race with the kill.
	events.waitClosed();
	EXPECT_FALSE(link->send(ChannelKind::Command, "anyone?"));
	link.reset(); /* neither hangs nor crashes */
}

TEST(WebRTCHelper, AMissingHelperIsAnErrorNotACrash)
{
	HelperEvents events;
	EXPECT_FALSE(WebRTCHostLink::spawn(events.handlers(), "/nonexistent/vek-webrtc-host"));
}
