#include "output_fixture.hpp"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using core_test::LogCapture;
using namespace output_test;

namespace
{

std::vector<int> frames_of(const std::vector<Packet> &packets)
{
	std::vector<int> frames;
	for (const Packet &p : packets)
		frames.push_back(p.frame());
	return frames;
}

/* A packet receiver attached directly to an encoder: records (tag, frame,
 * SEI carried) in one list shared by several receivers. */
struct Receiver {
	struct Entry {
		char tag;
		int frame;
		bool sei;
	};
	static std::mutex mutex;
	static std::vector<Entry> log;
	char tag;

	static void callback(void *param, struct encoder_packet *packet)
	{
		Packet p{packet->type,
			 packet->keyframe,
			 packet->pts,
			 packet->dts,
			 packet->dts_usec,
			 packet->track_idx,
			 std::vector<uint8_t>(packet->data, packet->data + packet->size)};
		std::lock_guard lock(mutex);
		log.push_back({static_cast<Receiver *>(param)->tag, p.frame(), p.has_sei()});
	}
};
std::mutex Receiver::mutex;
std::vector<Receiver::Entry> Receiver::log;

} // namespace

TEST_F(Media, TwoOutputsShareOneEncoder)
{
	vek_encoder_t *encoder = video_encoder("shared");
	vek_output_t *a = output("a");
	vek_output_t *b = output("b");
	vek_output_set_video_encoder(a, encoder);
	vek_output_set_video_encoder(b, encoder);

	start(a);
	start(b);
	EXPECT_EQ(encoder_stats().get(&EncoderStats::video_creates), 1);
	EXPECT_TRUE(vek_encoder_active(encoder));

	/* frames 0 and 1 lead, keyframes at 2 and 5 */
	push_frames(0, 8);
	/* one connection: each frame is encoded once */
	EXPECT_EQ(encoder_stats().get(&EncoderStats::video_encodes), 8);

	for (const char *name : {"a", "b"}) {
		std::vector<Packet> got = recording(name)->packets_copy();
		ASSERT_EQ(frames_of(got), (std::vector<int>{2, 3, 4, 5, 6, 7})) << name;
		EXPECT_TRUE(got[0].keyframe);
		EXPECT_TRUE(got[0].has_sei()) << "the first keyframe carries the SEI first";
		EXPECT_EQ(got[0].data.size(), 9u + 9u);
		EXPECT_FALSE(got[3].has_sei()) << "later keyframes come as encoded";
	}

	/* stopping one output keeps the encoder running for the other */
	stop(a);
	EXPECT_TRUE(vek_encoder_active(encoder));
	EXPECT_EQ(encoder_stats().get(&EncoderStats::video_destroys), 0);
	push_frames(8, 1);
	EXPECT_EQ(recording("a")->packets_copy().size(), 6u);
	EXPECT_EQ(recording("b")->packets_copy().back().frame(), 8);

	/* the last one destroys the instance */
	stop(b);
	EXPECT_FALSE(vek_encoder_active(encoder));
	EXPECT_EQ(encoder_stats().get(&EncoderStats::video_destroys), 1);

	vek_output_release(a);
	vek_output_release(b);
	vek_encoder_release(encoder);
}

TEST_F(Media, ReceiversStartAtKeyframesNewestFirst)
{
	Receiver::log.clear();
	vek_encoder_t *encoder = video_encoder("receivers");
	Receiver first{'1'}, second{'2'};

	/* never initialised: starting does nothing */
	vek_encoder_start(encoder, Receiver::callback, &first);
	EXPECT_FALSE(vek_encoder_active(encoder));

	ASSERT_TRUE(encoder_initialize(encoder));
	vek_encoder_start(encoder, Receiver::callback, &first);
	vek_encoder_start(encoder, Receiver::callback, &first);
	ASSERT_TRUE(vek_encoder_active(encoder));

	push_frames(0, 4);
	/* joins after frame 3: its first packet is the keyframe 5 */
	vek_encoder_start(encoder, Receiver::callback, &second);
	push_frames(4, 3);

	std::vector<std::string> got;
	for (const Receiver::Entry &e : Receiver::log)
		got.push_back(std::string(1, e.tag) + std::to_string(e.frame) + (e.sei ? "s" : ""));
	EXPECT_EQ(got, (std::vector<std::string>{"12s", "13", "14", "25s", "15", "26", "16"}));

	/* the pair added twice counts once: one stop detaches it */
	vek_encoder_stop(encoder, Receiver::callback, &second);
	EXPECT_TRUE(vek_encoder_active(encoder));
	vek_encoder_stop(encoder, Receiver::callback, &first);
	EXPECT_FALSE(vek_encoder_active(encoder));
	EXPECT_EQ(encoder_stats().get(&EncoderStats::video_destroys), 1);

	vek_encoder_release(encoder);
}

/* Receivers that keep what they get take a reference, as the output kinds
 * do: every receiver holds the one counted copy the core made of each
 * packet, and it outlives the encoder. */
TEST_F(Media, ReceiversShareOneCountedCopyOfEachPacket)
{
	struct Holder {
		std::vector<struct encoder_packet> held;
		static void callback(void *param, struct encoder_packet *packet)
		{
			struct encoder_packet ref;
			vek_encoder_packet_ref(&ref, packet);
			static_cast<Holder *>(param)->held.push_back(ref);
		}
	} first, second;

	vek_encoder_t *encoder = video_encoder("counted");
	ASSERT_TRUE(encoder_initialize(encoder));
	vek_encoder_start(encoder, Holder::callback, &first);
	vek_encoder_start(encoder, Holder::callback, &second);
	/* frames 0 and 1 lead, keyframes at 2 and 5 */
	push_frames(0, 7);
	vek_encoder_stop(encoder, Holder::callback, &first);
	vek_encoder_stop(encoder, Holder::callback, &second);
	vek_encoder_release(encoder);

	ASSERT_EQ(first.held.size(), 5u);
	ASSERT_EQ(second.held.size(), 5u);
	for (size_t i = 0; i < first.held.size(); i++) {
		SCOPED_TRACE(i);
		struct encoder_packet &a = first.held[i], &b = second.held[i];
		const Packet pa{a.type, a.keyframe, a.pts, a.dts, a.dts_usec, 0,
				std::vector<uint8_t>(a.data, a.data + a.size)};
		EXPECT_EQ(pa.frame(), static_cast<int>(i) + 2);
		/* the first keyframe is each receiver's own copy with the SEI */
		if (i == 0)
			EXPECT_NE(a.data, b.data);
		else
			EXPECT_EQ(a.data, b.data);
		EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + b.size), pa.data);
		vek_encoder_packet_release(&a);
		vek_encoder_packet_release(&b);
	}
}

/* The video starts inside an audio block: the first encoded audio begins at
 * the video start, whichever block holds it. */
TEST_F(Media, PairedAudioStartsExactlyAtTheVideoStart)
{
	struct Case {
		/* video start, in sample frames after the first audio block */
		uint64_t start_frame;
		/* ticks before the video frame comes */
		int ticks_before;
	};
	const Case cases[] = {
	    {300, 1},  /* inside the first block, already buffered */
	    {1125, 1}, /* inside the second block, not yet delivered */
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.start_frame);
		TearDown();
		SetUp();

		vek_encoder_t *venc = video_encoder("v", R"({"lead":0,"keyint":1})");
		vek_encoder_t *aenc = audio_encoder("a");
		vek_output_t *out = output("paired", "test_recorder");
		vek_output_set_video_encoder(out, venc);
		vek_output_set_audio_encoder(out, aenc, 0);
		start(out);
		ASSERT_EQ(venc->paired_encoder, aenc);
		ASSERT_EQ(aenc->paired_encoder, venc);

		/* a frame before any audio is dropped: the pair waits */
		push_frame(t0 - frame_ns);
		EXPECT_EQ(encoder_stats().get(&EncoderStats::video_encodes), 0);

		audio->stepped.run_ticks(c.ticks_before);
		const uint64_t video_start = t0 + c.start_frame * 1000000000ULL / sample_rate;
		push_frame(video_start);
		ASSERT_EQ(encoder_stats().get(&EncoderStats::video_encodes), 1);

		audio->stepped.run_ticks(3);
		std::vector<float> firsts = encoder_stats().get(&EncoderStats::audio_first_samples);
		ASSERT_FALSE(firsts.empty());
		EXPECT_EQ(firsts[0], ramp(c.start_frame));
		if (firsts.size() > 1) {
			EXPECT_EQ(firsts[1], ramp(c.start_frame + 1024));
		}

		/* a later frame lets the interleaver send the audio; both start
		 * together at 0 */
		push_frame(video_start + frame_ns);
		std::vector<Packet> got = recording("paired")->packets_copy();
		const Packet *first_video = nullptr, *first_audio = nullptr;
		for (const Packet &p : got) {
			if (p.type == VEK_ENCODER_VIDEO && !first_video)
				first_video = &p;
			if (p.type == VEK_ENCODER_AUDIO && !first_audio)
				first_audio = &p;
		}
		ASSERT_TRUE(first_video && first_audio);
		EXPECT_EQ(first_audio->dts_usec, 0);
		EXPECT_EQ(first_video->dts_usec, 0);

		stop(out);
		vek_output_release(out);
		vek_encoder_release(venc);
		vek_encoder_release(aenc);
	}
}

TEST_F(Media, EncodeFailureStopsEveryOutputOfTheEncoder)
{
	LogCapture log;
	vek_encoder_t *encoder = video_encoder("failing", R"({"lead":0,"keyint":2,"fail_at":3})");
	vek_output_t *a = output("fa");
	vek_output_t *b = output("fb");
	vek_output_set_video_encoder(a, encoder);
	vek_output_set_video_encoder(b, encoder);
	start(a);
	start(b);

	push_frames(0, 4);
	for (const char *name : {"fa", "fb"}) {
		std::shared_ptr<Recording> rec = recording(name);
		/* "stop" comes last, after "deactivate" */
		ASSERT_TRUE(rec->wait_signal("stop")) << name;
		EXPECT_EQ(rec->count_signal("deactivate"), 1u) << name;
		EXPECT_EQ(rec->count_signal("stop"), 1u) << name;
		EXPECT_EQ(rec->null_count(), 1) << name;
		EXPECT_EQ(frames_of(rec->packets_copy()), (std::vector<int>{0, 1, 2})) << name;
		vek_output_t *out = vek_get_output_by_name(name);
		wait_inactive(out);
		vek_output_release(out);
	}
	EXPECT_TRUE(log.has(LOG_ERROR, "Error encoding with encoder 'failing'"));
	EXPECT_FALSE(vek_encoder_active(encoder));

	/* the instance lives until the next initialise replaces it */
	EXPECT_EQ(encoder_stats().get(&EncoderStats::video_creates), 1);
	EXPECT_EQ(encoder_stats().get(&EncoderStats::video_destroys), 0);
	start(a);
	EXPECT_EQ(encoder_stats().get(&EncoderStats::video_destroys), 1);
	EXPECT_EQ(encoder_stats().get(&EncoderStats::video_creates), 2);
	stop(a);

	vek_output_release(a);
	vek_output_release(b);
	vek_encoder_release(encoder);
}

TEST_F(Media, RerouteKeepsTheIdAndTakesTheTargetsCodec)
{
	struct Case {
		const char *target;
		bool allowed;
		const char *codec;
	};
	const Case cases[] = {
	    {"test_h264", true, "h264"},
	    {"test_h264_caps", true, "H264"}, /* codecs compare without case */
	    {"test_hevc", false, "h264"},     /* another codec */
	    {"test_aac", false, "h264"},      /* another type */
	    {"not_registered", false, "h264"},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.target);
		encoder_stats().reset();
		const std::string json = std::string(R"({"reroute_to":")") + c.target + "\"}";
		vek_encoder_t *encoder = video_encoder("rerouting", json.c_str(), "test_reroute");

		EXPECT_EQ(encoder_initialize(encoder), c.allowed);
		EXPECT_EQ(encoder_stats().get(&EncoderStats::reroute_result) != nullptr, c.allowed);
		EXPECT_STREQ(vek_encoder_get_id(encoder), "test_reroute");
		EXPECT_STREQ(vek_encoder_get_codec(encoder), c.codec);
		EXPECT_EQ(vek_encoder_get_type(encoder), VEK_ENCODER_VIDEO);
		/* the instance is the target's: its destroy runs on release */
		vek_encoder_release(encoder);
		EXPECT_EQ(encoder_stats().get(&EncoderStats::video_destroys), c.allowed ? 1 : 0);
	}

	/* outside a create nothing reroutes */
	vek_encoder_t *encoder = video_encoder("plain");
	EXPECT_EQ(vek_encoder_create_rerouted(encoder, "test_h264_caps"), nullptr);
	EXPECT_STREQ(vek_encoder_get_codec(encoder), "h264");
	vek_encoder_release(encoder);
}

TEST_F(Media, EncoderReleasedWhileInUseIsFreedWhenItsOutputStops)
{
	vek_encoder_t *encoder = video_encoder("released", R"({"lead":0})");
	vek_weak_encoder_t *weak = vek_encoder_get_weak_encoder(encoder);
	vek_output_t *out = output("holder");
	vek_output_set_video_encoder(out, encoder);
	start(out);

	vek_encoder_release(encoder);
	EXPECT_EQ(vek_get_encoder_by_name("released"), nullptr) << "gone from the list";
	EXPECT_EQ(vek_output_get_video_encoder(out), encoder);
	push_frames(0, 2);
	EXPECT_EQ(recording("holder")->packets_copy().size(), 2u) << "still encoding";
	EXPECT_EQ(encoder_stats().get(&EncoderStats::video_destroys), 0);

	stop(out);
	EXPECT_EQ(encoder_stats().get(&EncoderStats::video_destroys), 1);
	EXPECT_EQ(vek_output_get_video_encoder(out), nullptr);
	EXPECT_TRUE(vek_weak_object_expired(weak));

	vek_weak_encoder_release(weak);
	vek_output_release(out);
}

TEST_F(Media, TextureKindFedRawFramesStopsItsOutputs)
{
	LogCapture log;
	vek_encoder_t *encoder = video_encoder("texture", "{}", "test_texture");
	vek_output_t *out = output("tex");
	vek_output_set_video_encoder(out, encoder);
	start(out);

	push_frames(0, 1);
	std::shared_ptr<Recording> rec = recording("tex");
	ASSERT_TRUE(rec->wait_signal("deactivate"));
	EXPECT_TRUE(log.has(LOG_ERROR, "Error encoding with encoder 'texture'"));
	EXPECT_EQ(rec->null_count(), 1);
	EXPECT_TRUE(rec->packets_copy().empty());

	vek_output_release(out);
	vek_encoder_release(encoder);
}

TEST(EncoderPackets, DuplicateRefAndReleaseShareOneBuffer)
{
	uint8_t bytes[] = {1, 2, 3, 4, 5};
	struct encoder_packet src = {};
	src.data = bytes;
	src.size = sizeof(bytes);
	src.pts = 7;
	src.keyframe = true;

	struct encoder_packet dup, ref;
	vek_duplicate_encoder_packet(&dup, &src);
	EXPECT_NE(dup.data, src.data);
	EXPECT_EQ(memcmp(dup.data, bytes, sizeof(bytes)), 0);
	EXPECT_EQ(dup.pts, 7);
	EXPECT_TRUE(dup.keyframe);

	vek_encoder_packet_ref(&ref, &dup);
	EXPECT_EQ(ref.data, dup.data);

	/* the first release leaves the other copy readable (ASan) */
	vek_encoder_packet_release(&dup);
	EXPECT_EQ(dup.data, nullptr);
	EXPECT_EQ(dup.size, 0u);
	EXPECT_EQ(ref.data[4], 5);
	vek_free_encoder_packet(&ref);
	EXPECT_EQ(ref.data, nullptr);

	/* zeroed and null records are ignored */
	struct encoder_packet zero = {};
	vek_encoder_packet_release(&zero);
	vek_encoder_packet_release(nullptr);
	vek_encoder_packet_ref(&zero, nullptr);

	/* an empty packet duplicates to an owned, empty buffer */
	struct encoder_packet empty = {}, empty_dup;
	vek_duplicate_encoder_packet(&empty_dup, &empty);
	EXPECT_NE(empty_dup.data, nullptr);
	vek_encoder_packet_release(&empty_dup);
}

TEST_F(Media, AudioEncoderInputFormatAndKinds)
{
	vek_encoder_t *encoder = audio_encoder("audio");
	ASSERT_TRUE(encoder_initialize(encoder));
	EXPECT_EQ(encoder->planes, 2u);
	EXPECT_EQ(encoder->blocksize, 4u);
	EXPECT_EQ(encoder->framesize_bytes, 4096u);
	EXPECT_EQ(vek_encoder_get_frame_size(encoder), 1024u);
	EXPECT_EQ(vek_encoder_get_sample_rate(encoder), sample_rate);

	/* kind look-ups by id */
	EXPECT_STREQ(vek_encoder_get_display_name("test_aac"), "Test AAC");
	EXPECT_EQ(vek_get_encoder_type("test_h264"), VEK_ENCODER_VIDEO);
	EXPECT_STREQ(vek_get_encoder_codec("test_hevc"), "hevc");
	EXPECT_EQ(vek_get_encoder_caps("test_texture"),
		  static_cast<uint32_t>(VEK_ENCODER_CAP_PASS_TEXTURE));
	EXPECT_EQ(vek_get_encoder_codec("none"), nullptr);
	vek_data_t *defaults = vek_encoder_defaults("test_h264");
	EXPECT_EQ(vek_data_get_int(defaults, "keyint"), 3);
	vek_data_release(defaults);

	/* a kind of the other type refuses; an unknown id still gives an
	 * encoder that cannot initialise */
	EXPECT_EQ(vek_audio_encoder_create("test_h264", "x", nullptr, 0, nullptr), nullptr);
	LogCapture log;
	vek_encoder_t *unknown = vek_video_encoder_create("missing", "m", nullptr, nullptr);
	ASSERT_NE(unknown, nullptr);
	EXPECT_TRUE(log.has(LOG_ERROR, "Encoder ID 'missing' not found"));
	EXPECT_STREQ(vek_encoder_get_id(unknown), "missing");
	EXPECT_FALSE(encoder_initialize(unknown));

	/* scaling: 0 and 0 turn it off */
	vek_encoder_t *venc = video_encoder("scaled");
	vek_encoder_set_scaled_size(venc, 16, 8);
	EXPECT_TRUE(vek_encoder_scaling_enabled(venc));
	EXPECT_EQ(vek_encoder_get_width(venc), 16u);
	vek_encoder_set_scaled_size(venc, 0, 0);
	EXPECT_FALSE(vek_encoder_scaling_enabled(venc));
	EXPECT_EQ(vek_encoder_get_height(venc), 18u);

	uint8_t *extra = nullptr;
	size_t size = 0;
	EXPECT_FALSE(vek_encoder_get_extra_data(venc, &extra, &size)) << "no instance yet";
	ASSERT_TRUE(encoder_initialize(venc));
	EXPECT_TRUE(vek_encoder_get_extra_data(venc, &extra, &size));
	EXPECT_EQ(size, 12u);

	vek_encoder_release(venc);
	vek_encoder_release(unknown);
	vek_encoder_release(encoder);
}

/* Run under ThreadSanitizer too. */
struct EncoderReleaseThreads : Media {
};

/* Whichever of an output and its encoders goes second no longer finds the
 * other: neither the output's slots nor the encoder's list of outputs is
 * read after its owner was freed. */
TEST_F(EncoderReleaseThreads, OutputAndEncodersReleasedOnTwoThreads)
{
	for (int round = 0; round < 100; round++) {
		vek_encoder_t *venc = video_encoder("venc");
		vek_encoder_t *aenc = audio_encoder("aenc");
		vek_output_t *out = output("out");
		vek_output_set_video_encoder(out, venc);
		vek_output_set_audio_encoder(out, aenc, 0);
		vek_weak_output_t *weak_out = vek_output_get_weak_output(out);
		vek_weak_encoder_t *weak_venc = vek_encoder_get_weak_encoder(venc);

		std::atomic<bool> go{false};
		std::thread releaser([&] {
			while (!go)
				std::this_thread::yield();
			vek_output_release(out);
		});
		go = true;
		if (round % 2)
			std::swap(venc, aenc);
		vek_encoder_release(venc);
		vek_encoder_release(aenc);
		releaser.join();

		EXPECT_TRUE(
		    vek_weak_object_expired(reinterpret_cast<vek_weak_object_t *>(weak_out)));
		EXPECT_TRUE(
		    vek_weak_object_expired(reinterpret_cast<vek_weak_object_t *>(weak_venc)));
		vek_weak_output_release(weak_out);
		vek_weak_encoder_release(weak_venc);
	}
	EXPECT_EQ(vek_get_encoder_by_name("venc"), nullptr);
	EXPECT_EQ(vek_get_output_by_name("out"), nullptr);
}

/* The message may change while it is read on another thread: the reader
 * sees one of the messages set, whole, or none. */
TEST_F(EncoderReleaseThreads, LastErrorReadWhileItChanges)
{
	vek_encoder_t *encoder = video_encoder("venc");
	const char *messages[] = {"first failure", "a second, longer failure message"};
	std::atomic<bool> done{false};
	std::thread setter([&] {
		for (int i = 0; i < 2000; i++)
			vek_encoder_set_last_error(encoder, i % 3 == 2 ? nullptr : messages[i % 2]);
		done = true;
	});
	while (!done) {
		const char *error = vek_encoder_get_last_error(encoder);
		if (error) {
			EXPECT_TRUE(strcmp(error, messages[0]) == 0 ||
				    strcmp(error, messages[1]) == 0)
			    << error;
		}
	}
	setter.join();
	vek_encoder_set_last_error(encoder, messages[1]);
	EXPECT_STREQ(vek_encoder_get_last_error(encoder), messages[1]);
	vek_encoder_release(encoder);
}

/* A network kind reads its encoders on its connect thread before capture
 * begins; the front end may drop its references meanwhile. */
TEST_F(Media, EncoderReleasedWhileItsOutputConnectsLivesUntilTheStartEnds)
{
	enum class End { CaptureBegins, StartFails, OutputDestroyed };
	for (End end : {End::CaptureBegins, End::StartFails, End::OutputDestroyed}) {
		SCOPED_TRACE(static_cast<int>(end));
		encoder_stats().reset();
		vek_encoder_t *encoder = video_encoder("connecting", R"({"lead":0})");
		vek_output_t *out = output("connecting", "test_stream");
		vek_output_set_video_encoder(out, encoder);
		recording("connecting")->hold_capture = true;
		ASSERT_TRUE(vek_output_start(out));
		vek_encoder_release(encoder);
		ASSERT_TRUE(vek_output_initialize_encoders(out, 0));
		EXPECT_EQ(vek_output_get_video_encoder(out), encoder);
		EXPECT_STREQ(vek_encoder_get_codec(vek_output_get_video_encoder(out)), "h264");
		EXPECT_EQ(encoder_stats().get(&EncoderStats::video_destroys), 0);

		switch (end) {
		case End::CaptureBegins:
			ASSERT_TRUE(vek_output_begin_data_capture(out, 0));
			push_frames(0, 1);
			EXPECT_EQ(encoder_stats().get(&EncoderStats::video_destroys), 0)
			    << "capture keeps it";
			stop(out);
			break;
		case End::StartFails:
			vek_output_signal_stop(out, VEK_OUTPUT_BAD_PATH);
			break;
		case End::OutputDestroyed:
			vek_output_release(out);
			out = nullptr;
			break;
		}
		EXPECT_EQ(encoder_stats().get(&EncoderStats::video_destroys), 1);
		if (out) {
			EXPECT_EQ(vek_output_get_video_encoder(out), nullptr);
			vek_output_release(out);
		}
	}
}
