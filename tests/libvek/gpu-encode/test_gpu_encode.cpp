/* The texture encode path on the recording test back end: the pool of
 * shared texture pairs, the encode thread's one frame of wait, repeats,
 * keyed-mutex keys across encoders, copies against exchanges, attach and
 * detach, and a failed attach. Most cases park the graphics thread on a
 * clock of the test's own and queue frames themselves. */

#include "../core/core_test.hpp"
#include "test-backend-client.h"
#include "video_test.hpp"

#include <vek-output-internal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr auto hang_guard = std::chrono::seconds(60);
constexpr uint64_t t0 = 1000000000000ULL;
constexpr uint64_t frame_ns = 33333333ULL;

Backend *backend = nullptr;

/* What one encode_texture call was given. */
struct Encode {
	std::string encoder;
	uint32_t handle;
	int64_t pts;
	uint64_t lock_key;
	uint64_t next_key;
};

struct Encodes {
	std::mutex mutex;
	std::condition_variable cond;
	std::vector<Encode> list;
	std::atomic<bool> fail{false};

	void add(const Encode &e)
	{
		std::lock_guard lock(mutex);
		list.push_back(e);
		cond.notify_all();
	}
	bool wait_for(size_t n)
	{
		std::unique_lock lock(mutex);
		return cond.wait_for(lock, hang_guard, [&] { return list.size() >= n; });
	}
	std::vector<Encode> take()
	{
		std::lock_guard lock(mutex);
		return std::move(list);
	}
	size_t size()
	{
		std::lock_guard lock(mutex);
		return list.size();
	}
} encodes;

struct TextureEncoder {
	std::string name;
	uint8_t byte = 0x65;
};

const char *texture_name(void *)
{
	return "Texture test encoder";
}

void *texture_create(vek_data_t *, vek_encoder_t *encoder)
{
	return new TextureEncoder{vek_encoder_get_name(encoder)};
}

void texture_destroy(void *data)
{
	delete static_cast<TextureEncoder *>(data);
}

/* Uses the texture as a hardware encoder would: acquired with lock_key,
 * released with next_key. */
bool texture_encode(void *data, uint32_t handle, int64_t pts, uint64_t lock_key, uint64_t *next_key,
		    struct encoder_packet *packet, bool *received)
{
	auto *enc = static_cast<TextureEncoder *>(data);
	backend->acquire_shared(handle, lock_key);
	backend->release_shared(handle, *next_key);
	encodes.add({enc->name, handle, pts, lock_key, *next_key});

	packet->data = &enc->byte;
	packet->size = 1;
	packet->pts = packet->dts = pts;
	packet->type = VEK_ENCODER_VIDEO;
	packet->keyframe = true;
	*received = true;
	return !encodes.fail;
}

void count_packet(void *param, struct encoder_packet *)
{
	static_cast<std::atomic<int> *>(param)->fetch_add(1);
}

class GpuEncode : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-gpu-encode-test", nullptr));
		backend = &test_backend;
		encodes.take();
		encodes.fail = false;

		struct vek_encoder_info info = {};
		info.id = "test_gpu_texture";
		info.type = VEK_ENCODER_VIDEO;
		info.codec = "h264";
		info.get_name = texture_name;
		info.create = texture_create;
		info.destroy = texture_destroy;
		info.encode_texture = texture_encode;
		info.caps = VEK_ENCODER_CAP_PASS_TEXTURE;
		vek_register_encoder(&info);
	}

	void TearDown() override
	{
		for (vek_encoder_t *encoder : started)
			vek_encoder_stop(encoder, count_packet, &packets);
		for (vek_encoder_t *encoder : created)
			vek_encoder_release(encoder);
		gate.set_open(true);
		vek_shutdown();
		vek_video_set_clock(nullptr);
		backend = nullptr;
	}

	/* NV12 1280x720; with parked, the graphics thread renders no frame. */
	void reset_video(bool parked)
	{
		if (parked) {
			struct vek_video_clock clock = gate.clock();
			vek_video_set_clock(&clock);
		}
		struct vek_video_info ovi = {};
		ovi.graphics_module = module.c_str();
		ovi.fps_num = 30;
		ovi.fps_den = 1;
		ovi.base_width = ovi.output_width = 1280;
		ovi.base_height = ovi.output_height = 720;
		ovi.output_format = VIDEO_FORMAT_NV12;
		ovi.colorspace = VIDEO_CS_709;
		ovi.range = VIDEO_RANGE_PARTIAL;
		ovi.scale_type = VEK_SCALE_BICUBIC;
		ovi.gpu_conversion = true;
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		ASSERT_TRUE(vek_nv12_tex_active());
		if (parked) {
			ASSERT_TRUE(gate.wait_parked());
		}
	}

	vek_encoder_t *create(const char *name)
	{
		vek_encoder_t *encoder =
		    vek_video_encoder_create("test_gpu_texture", name, nullptr, nullptr);
		EXPECT_NE(encoder, nullptr);
		vek_encoder_set_video(encoder, vek_get_video());
		created.push_back(encoder);
		return encoder;
	}

	bool start(vek_encoder_t *encoder)
	{
		if (!encoder_initialize(encoder))
			return false;
		vek_encoder_start(encoder, count_packet, &packets);
		if (!vek_encoder_active(encoder))
			return false;
		started.push_back(encoder);
		return true;
	}

	void stop(vek_encoder_t *encoder)
	{
		vek_encoder_stop(encoder, count_packet, &packets);
		std::erase(started, encoder);
	}

	/* Queues one frame as the graphics thread does after converting it. */
	void queue(bool raw_active, uint64_t timestamp, int count)
	{
		struct vek_vframe_info info = {timestamp, count};
		vek_enter_graphics();
		queue_gpu_frames(mix(), raw_active, &info);
		vek_leave_graphics();
	}

	/* Waits for n encodes in all and for the batch that made the last one
	 * to end: the batch resets the event before it encodes. */
	bool wait_encodes(size_t n)
	{
		if (!encodes.wait_for(n))
			return false;
		os_event_wait(mix()->gpu_encode_inactive);
		return true;
	}

	static struct vek_core_video_mix *mix() { return vek->video.main_mix; }

	static std::vector<vek_tex_frame> queued()
	{
		std::vector<vek_tex_frame> out;
		pthread_mutex_lock(&mix()->gpu_encoder_mutex);
		struct ring_buffer *rb = &mix()->gpu_encoder_queue;
		for (size_t pos = 0; pos + sizeof(vek_tex_frame) <= rb->size;
		     pos += sizeof(vek_tex_frame)) {
			vek_tex_frame tf;
			ring_buffer_peek_front(rb, &tf, sizeof(tf));
			ring_buffer_pop_front(rb, nullptr, sizeof(tf));
			ring_buffer_push_back(rb, &tf, sizeof(tf));
			out.push_back(tf);
		}
		pthread_mutex_unlock(&mix()->gpu_encoder_mutex);
		return out;
	}

	static size_t avail_count()
	{
		pthread_mutex_lock(&mix()->gpu_encoder_mutex);
		size_t n = mix()->gpu_encoder_avail_queue.size / sizeof(vek_tex_frame);
		pthread_mutex_unlock(&mix()->gpu_encoder_mutex);
		return n;
	}

	static bool thread_running()
	{
		return __atomic_load_n(&mix()->gpu_encode_thread_initialized, __ATOMIC_SEQ_CST);
	}

	std::string pair_prefix() const
	{
		char buf[128];
		snprintf(buf, sizeof(buf),
			 "device_texture_create 1280x720 format=%d levels=1 data=0 flags=%u", GS_R8,
			 GS_RENDER_TARGET | GS_SHARED_KM_TEX);
		return buf;
	}

	Backend test_backend{"vek-test-backend"};
	std::string module = test_backend.name();
	video_test::GateClock gate{t0};
	std::atomic<int> packets{0};
	std::vector<vek_encoder_t *> created;
	std::vector<vek_encoder_t *> started;
};

} // namespace

TEST_F(GpuEncode, AttachMakesTenPairsAndTheThreadTheLastDetachFreesThem)
{
	reset_video(true);
	const std::string pairs = pair_prefix();
	const size_t made_at_reset = test_backend.count_calls(pairs.c_str());
	const int live = test_backend.live_objects();

	vek_encoder_t *a = create("a");
	vek_encoder_t *b = create("b");
	ASSERT_TRUE(start(a));
	EXPECT_EQ(test_backend.count_calls(pairs.c_str()), made_at_reset + 10);
	EXPECT_EQ(test_backend.live_objects(), live + 20);
	EXPECT_TRUE(thread_running());
	EXPECT_EQ(avail_count(), 10u);
	EXPECT_EQ(__atomic_load_n(&mix()->gpu_encoder_active, __ATOMIC_SEQ_CST), 1);

	/* A second encoder shares them. */
	ASSERT_TRUE(start(b));
	EXPECT_EQ(test_backend.count_calls(pairs.c_str()), made_at_reset + 10);
	stop(a);
	EXPECT_TRUE(thread_running());
	EXPECT_EQ(test_backend.live_objects(), live + 20);

	stop(b);
	EXPECT_FALSE(thread_running());
	EXPECT_EQ(test_backend.live_objects(), live);
	EXPECT_EQ(__atomic_load_n(&mix()->gpu_encoder_active, __ATOMIC_SEQ_CST), 0);

	/* Made anew on the next attach. */
	ASSERT_TRUE(start(a));
	EXPECT_EQ(test_backend.count_calls(pairs.c_str()), made_at_reset + 20);
	EXPECT_TRUE(thread_running());
	stop(a);
	EXPECT_EQ(test_backend.live_objects(), live);
}

TEST_F(GpuEncode, AFailedAttachLeavesNothingAndTheEncoderDoesNotStart)
{
	reset_video(true);
	const int live = test_backend.live_objects();
	core_test::LogCapture log;

	/* The fourth pair's luma texture cannot be made. */
	test_backend.fail_call("device_texture_create", 7);
	vek_encoder_t *a = create("a");
	EXPECT_FALSE(start(a));
	EXPECT_FALSE(vek_encoder_active(a));
	EXPECT_FALSE(thread_running());
	EXPECT_EQ(test_backend.live_objects(), live);
	EXPECT_EQ(__atomic_load_n(&mix()->gpu_encoder_active, __ATOMIC_SEQ_CST), 0);
	EXPECT_NE(log.text().find("encoder 'a': could not attach to its video"), std::string::npos)
	    << log.text();

	/* Its stop has nothing to detach; a later start works. */
	vek_encoder_stop(a, count_packet, &packets);
	EXPECT_EQ(__atomic_load_n(&mix()->gpu_encoder_active, __ATOMIC_SEQ_CST), 0);
	ASSERT_TRUE(start(a));
	EXPECT_TRUE(thread_running());
}

TEST_F(GpuEncode, TheFirstFrameWaitsForTheSecondAndRepeatsFoldIntoTheNewestRecord)
{
	reset_video(true);
	vek_encoder_t *a = create("a");
	ASSERT_TRUE(start(a));
	const uint32_t skipped = video_output_get_skipped_frames(vek_get_video());

	/* One frame of wait: the first post encodes nothing. */
	queue(false, t0, 1);
	queue(false, t0 + frame_ns, 3);
	/* The 3-frame arrives while the first waits: two repeats of the first
	 * and one record for itself, three posts. */
	ASSERT_TRUE(wait_encodes(3));
	std::vector<Encode> list = encodes.take();
	ASSERT_EQ(list.size(), 3u);
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(list[i].handle, list[0].handle);
		EXPECT_EQ(list[i].pts, (int64_t)i);
	}
	EXPECT_EQ(video_output_get_skipped_frames(vek_get_video()) - skipped, 2u);
	std::vector<vek_tex_frame> left = queued();
	ASSERT_EQ(left.size(), 1u);
	EXPECT_EQ(left[0].count, 1);
	EXPECT_EQ(left[0].timestamp, t0 + frame_ns);
	EXPECT_NE(left[0].handle, list[0].handle);
	EXPECT_EQ(test_backend.count_calls("wrong key"), 0u);
}

TEST_F(GpuEncode, ARepeatedRecordIsEncodedAtEachIntervalAfterItsTime)
{
	reset_video(true);
	vek_encoder_t *a = create("a");
	ASSERT_TRUE(start(a));
	const uint32_t skipped = video_output_get_skipped_frames(vek_get_video());

	/* A paired audio encoder whose first audio is at t0 + 1 interval: the
	 * video waits for it, so of the record's three encodes at t0, t0 + i
	 * and t0 + 2i only the last two are taken, and the first taken one
	 * starts the encoder's clock. */
	vek_encoder_t audio = {};
	audio.first_received = true;
	audio.first_raw_ts = t0 + frame_ns;
	a->paired_encoder = &audio;

	queue(false, t0, 1);
	queue(false, t0 + frame_ns, 3);
	ASSERT_TRUE(wait_encodes(2));
	EXPECT_EQ(encodes.take().size(), 2u);
	EXPECT_EQ(encoder_start_ts(a), t0 + frame_ns);
	EXPECT_EQ(video_output_get_skipped_frames(vek_get_video()) - skipped, 2u);
	a->paired_encoder = nullptr;
}

TEST_F(GpuEncode, EncodersHandTheTextureOnByKeysAndTheGraphicsSideTakesItBackWithZero)
{
	reset_video(true);
	vek_encoder_t *a = create("a");
	vek_encoder_t *b = create("b");
	ASSERT_TRUE(start(a));
	ASSERT_TRUE(start(b));

	/* Twelve frames, each encoded before the next: every record comes
	 * back and two are used again. */
	queue(false, t0, 1);
	for (size_t i = 1; i <= 12; i++) {
		queue(false, t0 + i * frame_ns, 1);
		ASSERT_TRUE(wait_encodes(2 * i));
	}
	std::vector<Encode> list = encodes.take();
	ASSERT_EQ(list.size(), 24u);
	for (size_t i = 0; i < list.size(); i += 2) {
		const Encode &first = list[i], &second = list[i + 1];
		EXPECT_EQ(first.encoder, "a");
		EXPECT_EQ(second.encoder, "b");
		EXPECT_EQ(first.handle, second.handle);
		EXPECT_EQ(first.next_key, first.lock_key + 1) << i;
		EXPECT_EQ(second.lock_key, first.next_key) << i;
		EXPECT_EQ(second.next_key, 0u) << i;
	}
	/* Every record is released with 1: fresh ones from 0, the three used
	 * again after the graphics side acquired them with 0. */
	EXPECT_EQ(list[0].lock_key, 1u);
	EXPECT_EQ(test_backend.count_calls("device_texture_acquire_sync"), 3u);
	EXPECT_EQ(test_backend.count_calls("wrong key"), 0u);
}

TEST_F(GpuEncode, TexturesAreCopiedForRawFramesAndRepeatsAndExchangedOtherwise)
{
	reset_video(true);
	vek_encoder_t *a = create("a");
	ASSERT_TRUE(start(a));

	/* A frame of two intervals on the empty queue is copied into its first
	 * record (read again for the repeat) and its last record exchanged;
	 * raw frames read the mix's texture, so it is copied. */
	struct Case {
		bool raw_active;
		int count;
		size_t copies;
		bool exchanged;
	};
	const Case cases[] = {{false, 2, 1, true}, {true, 1, 1, false}, {false, 1, 0, true}};
	uint64_t ts = t0;
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "raw " << c.raw_active << " count " << c.count);
		const size_t copies = test_backend.count_calls("device_copy_texture");
		gs_texture_t *before = mix()->convert_textures_encode[0];
		queue(c.raw_active, ts, c.count);
		ts += frame_ns * (uint64_t)c.count;
		EXPECT_EQ(test_backend.count_calls("device_copy_texture") - copies, c.copies);
		EXPECT_EQ(mix()->convert_textures_encode[0] != before, c.exchanged);
	}
}

TEST_F(GpuEncode, FramesOfTheGraphicsThreadReachTheEncoder)
{
	reset_video(false);
	vek_encoder_t *a = create("a");
	ASSERT_TRUE(start(a));
	/* The sixth encode begins after the fifth packet went out; a stop
	 * removes the receiver before it detaches. */
	ASSERT_TRUE(encodes.wait_for(6));
	stop(a);
	EXPECT_FALSE(thread_running());

	std::vector<Encode> list = encodes.take();
	for (size_t i = 0; i < list.size(); i++)
		EXPECT_EQ(list[i].pts, (int64_t)i);
	EXPECT_GE(packets.load(), 5);
	EXPECT_EQ(test_backend.count_calls("wrong key"), 0u);
}

TEST_F(GpuEncode, AnEncodeFailureStopsTheEncoderFromTheEncodeThread)
{
	reset_video(true);
	const int live = test_backend.live_objects();
	core_test::LogCapture log;
	vek_encoder_t *a = create("a");
	ASSERT_TRUE(start(a));

	encodes.fail = true;
	queue(false, t0, 1);
	queue(false, t0 + frame_ns, 1);
	ASSERT_TRUE(encodes.wait_for(1));
	/* The detach on the encode thread leaves the thread's end to a task,
	 * which frees the textures inside graphics right after the join. */
	const auto until = std::chrono::steady_clock::now() + hang_guard;
	while (vek_encoder_active(a) || thread_running()) {
		ASSERT_LT(std::chrono::steady_clock::now(), until) << "the encode thread stays";
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	vek_enter_graphics();
	vek_leave_graphics();
	EXPECT_EQ(test_backend.live_objects(), live);
	EXPECT_TRUE(log.has(LOG_ERROR, "Error encoding with encoder 'a'")) << log.text();
	std::erase(started, a);
}
