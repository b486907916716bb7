/* vek-webrtc-host: the WebRTC library's process for one WebRTCStream of the
 * output module, which starts it with its end of the channel and ends it by
 * closing that channel (or a Shutdown message). */

#include "frame-ring.h"
#include "webrtc-channel.h"
#include "webrtc-messages.h"
#include "webrtc-stream-ref.h"

#include <util/base.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using nlohmann::json;

namespace
{

/* Every log line of this process goes to the module's log over the channel;
 * nothing is written to stderr. Any thread. */
void forwardLog(int level, const char *format, va_list args, void *param)
{
	char text[8192];
	vsnprintf(text, sizeof(text), format, args);
	static_cast<Channel *>(param)->send(ChannelKind::Log, encodeLogMessage(level, text));
}

int channelFdFromArgs(int argc, char **argv)
{
	for (int i = 1; i + 1 < argc; i++) {
		if (strcmp(argv[i], "--channel-fd") == 0) {
			char *end = nullptr;
			const long fd = strtol(argv[i + 1], &end, 10);
			if (end && *end == '\0' && fd >= 0 && fd < 1024)
				return (int)fd;
		}
	}
	return -1;
}

void sendEvent(Channel &channel, const json &event)
{
	channel.send(ChannelKind::Event,
		     event.dump(-1, ' ', false, json::error_handler_t::replace));
}

/* The module's side of the stream's questions and reports. */
class ModuleBridge : public StreamHost
{
      public:
	explicit ModuleBridge(Channel &channel) : channel(channel) {}

	/* Waits for the module's answer; never on the channel reader. */
	int videoSourceCount() override
	{
		std::unique_lock<std::mutex> lock(mutex);
		if (closed)
			return 0;
		const uint64_t id = ++lastQuery;
		if (!channel.send(ChannelKind::Event,
				  json{{"ev", "query"}, {"id", id}}.dump(
				      -1, ' ', false, json::error_handler_t::replace)))
			return 0;
		answered.wait(lock, [&] { return closed || answers.count(id); });
		const int count = answers.count(id) ? answers[id] : 0;
		answers.erase(id);
		return count;
	}

	void report(int code, const char *text) override
	{
		json ev{{"ev", "report"}, {"code", code}};
		if (text)
			ev["text"] = text;
		sendEvent(channel, ev);
	}

	void beginCapture() override { sendEvent(channel, json{{"ev", "capture"}}); }

	/* Channel reader. */
	void answer(uint64_t id, int count)
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (id && id <= lastQuery)
			answers[id] = count;
		answered.notify_all();
	}

	/* Channel reader, at its end: every waiting question gets 0. */
	void close()
	{
		std::lock_guard<std::mutex> lock(mutex);
		closed = true;
		answered.notify_all();
	}

      private:
	Channel &channel;
	std::mutex mutex;
	std::condition_variable answered;
	std::map<uint64_t, int> answers;
	uint64_t lastQuery = 0;
	bool closed = false;
};

/* Runs the commands that wait (start, stop, statistics) in their order, off
 * the channel reader, which must stay free to read the module's answers. */
class CommandThread
{
      public:
	CommandThread() : thread([this] { run(); }) {}
	~CommandThread()
	{
		{
			std::lock_guard<std::mutex> lock(mutex);
			ending = true;
		}
		wake.notify_all();
		thread.join();
	}
	void post(std::function<void()> task)
	{
		{
			std::lock_guard<std::mutex> lock(mutex);
			tasks.push_back(std::move(task));
		}
		wake.notify_all();
	}

      private:
	void run()
	{
		for (;;) {
			std::function<void()> task;
			{
				std::unique_lock<std::mutex> lock(mutex);
				wake.wait(lock, [&] { return ending || !tasks.empty(); });
				if (tasks.empty())
					return;
				task = std::move(tasks.front());
				tasks.pop_front();
			}
			task();
		}
	}

	std::mutex mutex;
	std::condition_variable wake;
	std::deque<std::function<void()>> tasks;
	bool ending = false;
	std::thread thread;
};

std::string text(const json &j, const char *key)
{
	auto it = j.find(key);
	return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t number(const json &j, const char *key, int64_t fallback)
{
	auto it = j.find(key);
	return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

bool flag(const json &j, const char *key)
{
	auto it = j.find(key);
	return it != j.end() && it->is_boolean() && it->get<bool>();
}

StreamStartParams startParams(const json &j)
{
	StreamStartParams p;
	p.type = static_cast<WebRTCSessionType>((int)number(j, "type", 0));
	p.url = text(j, "url");
	p.room = text(j, "room");
	p.username = text(j, "username");
	p.password = text(j, "password");
	p.protocol = text(j, "protocol");
	p.video_codec = text(j, "video_codec");
	p.audio_codec = text(j, "audio_codec");
	p.simulcast = flag(j, "simulcast");
	p.multisource = flag(j, "multisource");
	p.source_id = text(j, "source_id");
	p.publish_api_url = text(j, "publish_api_url");
	p.color_format = text(j, "color_format");
	p.vp9_profile = (int)number(j, "vp9_profile", 0);
	p.audio_bitrate = (int)number(j, "audio_bitrate", 128);
	p.video_bitrate = (int)number(j, "video_bitrate", 2500);
	p.channels = (uint32_t)number(j, "channels", 2);
	p.height = (int32_t)number(j, "height", 0);
	return p;
}

/* Statistics wait: a report that never arrives leaves the previous values. */
constexpr int kStatsWaitMs = 900; /* inside the module's 1 s */

/* Reader thread. A frame the module published in the ring: delivered when
 * its copy fits the slot; the slot goes back to the module either way. */
void deliverFromRing(WebRTCStreamRef &stream, FrameRing *ring, const ChannelMessage &msg)
{
	FrameCopyInfo info;
	PlaneGeometry g;
	if (!ring || msg.payload.size() != sizeof(info))
		return;
	memcpy(&info, msg.payload.data(), sizeof(info));
	if (info.slot < 0 || (uint32_t)info.slot >= ring->slotCount() ||
	    !ring->isPublished(info.slot))
		return;
	if (frameCopyFits(info, ring->slotSize(), g))
		stream.deliverFrame(info, g, ring->slot(info.slot));
	ring->release(info.slot);
}

/* Reader thread. A reply is answered here; the stream's operations run on
 * the command thread, which the stream and the channel outlive. */
void handleCommand(const ChannelMessage &msg, ModuleBridge &bridge, CommandThread &commands,
		   WebRTCStreamRef &stream, Channel &channel)
{
	const json cmd = json::parse(msg.payload, nullptr, false);
	const std::string op = cmd.is_object() ? text(cmd, "op") : "";
	if (op == "reply") {
		bridge.answer((uint64_t)number(cmd, "id", 0), (int)number(cmd, "count", 0));
	} else if (op == "start") {
		const StreamStartParams p = startParams(cmd);
		commands.post([&stream, &channel, p] {
			bool video = false;
			const bool ok = stream.start(p, video);
			sendEvent(channel, json{{"ev", "started"}, {"ok", ok}, {"video", video}});
		});
	} else if (op == "stop") {
		commands.post([&stream, &channel] {
			stream.stop();
			sendEvent(channel, json{{"ev", "stopped"}});
		});
	} else if (op == "stats") {
		const uint64_t id = (uint64_t)number(cmd, "id", 0);
		commands.post([&stream, &channel, id] {
			const auto reports = stream.requestSenderStats(kStatsWaitMs);
			channel.send(ChannelKind::Stats,
				     encodeStatsReply(id, reports.empty()
							      ? std::string()
							      : encodeStatsReports(reports)));
		});
	}
}

} // namespace

int main(int argc, char **argv)
{
	const int fd = channelFdFromArgs(argc, argv);
	if (fd < 0) {
		fprintf(stderr, "usage: vek-webrtc-host --channel-fd N\n");
		return 2;
	}
	signal(SIGPIPE, SIG_IGN);
	Channel channel(fd);
	WebRTCStreamRef::quietLibraryLogging();
	base_set_log_handler(forwardLog, &channel);

	ModuleBridge bridge(channel);
	WebRTCStreamRef stream = WebRTCStreamRef::create(&bridge);
	channel.send(ChannelKind::Ready, stream.hasFactory() ? "1" : "0");

	std::unique_ptr<FrameRing> ring;
	{
		CommandThread commands;
		/* One reader: messages are handled in the order they were sent. */
		ChannelMessage msg;
		while (channel.receive(msg)) {
			if (msg.kind == ChannelKind::Shutdown)
				break;
			if (msg.kind == ChannelKind::Audio) {
				AudioPacketHeader h;
				if (const int16_t *samples = audioPacketSamples(msg.payload, h))
					stream.onAudio(samples, h.frames, h.timestamp);
			} else if (msg.kind == ChannelKind::Ring) {
				ring = FrameRing::attach(msg.takeFd());
			} else if (msg.kind == ChannelKind::Frame) {
				deliverFromRing(stream, ring.get(), msg);
			} else if (msg.kind == ChannelKind::Command) {
				handleCommand(msg, bridge, commands, stream, channel);
			}
		}
		/* Questions still waiting get their answer before the commands
		 * thread is joined. */
		bridge.close();
	}

	stream.reset();
	WebRTCStreamRef::waitForDestructions();
	/* A reference cycle would keep the stream past its last release. */
	if (WebRTCStreamRef::liveCount() != 0)
		blog(LOG_WARNING, "[webrtc host] stream still referenced at exit");
	ring.reset();
	base_set_log_handler(nullptr, nullptr);
	return 0;
}
