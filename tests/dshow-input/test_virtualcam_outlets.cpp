/* The virtual camera's outlets for other programs, apart from PipeWire's
 * daemon and the kernel: the pixel layouts and packing (the queue's scaler
 * is the reference for packed frames), the newest-frame hand-over, the
 * format a PipeWire reader settles on, and the v4l2loopback writer's choice
 * of device and format. No v4l2loopback module is loaded here: the choices
 * are tested on the answers the kernel gives, and the writer on device
 * folders without one. */

#include <vcam-frame.hpp>
#include <vcam-pipewire.hpp>
#include <vcam-queue.h>
#include <vcam-v4l2loopback.hpp>

#include <video_test.hpp>

#include <gtest/gtest.h>

#include <spa/param/audio/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

/* 8 x 4 NV12: luma i, chroma 100 + i */
std::vector<uint8_t> SmallNv12()
{
	// The buffer holds 32 bytes of luma and 16 of interleaved chroma, 48 in all.
	std::vector<uint8_t> src(8 * 4 * 3 / 2);
	// Values run 0 to 31 and then 100 to 115, so no two bytes are alike and a sample copied to the
	// wrong place shows in a comparison.
	for (size_t i = 0; i < src.size(); i++)
		src[i] = (uint8_t)(i < 32 ? i : 100 + (i - 32));
	return src;
}

} // namespace

// The explicit-stride table goes through vcam_layout, which can refuse; the checks after it go
// through vcam_default_layout, which picks the stride itself. The two treat I420's chroma stride
// differently, so both need their own numbers.
TEST(VirtualCamOutlets, LayoutsOfEachPixelFormat)
{
	// stride is the input line length in bytes; the fields after ok are the expected layout, and
	// are not compared for refused rows. For I420 at 6 x 4 with stride 8, luma fills 32 bytes,
	// each chroma plane is two lines of 4, so the second one starts at 40 and the size is 48. The
	// last row needs 131072 * 65536 bytes, which is 2 to the power 33.
	struct Case {
		const char *name;
		VcamPixel pixel;
		uint32_t cx, cy, stride;
		bool ok;
		uint32_t stride1, offset1, offset2;
		size_t size;
	} cases[] = {
	    {"NV12 tight", VcamPixel::NV12, 8, 4, 8, true, 8, 32, 0, 48},
	    {"NV12 padded", VcamPixel::NV12, 6, 4, 8, true, 8, 32, 0, 48},
	    {"I420 tight", VcamPixel::I420, 8, 4, 8, true, 4, 32, 40, 48},
	    {"I420 padded: chroma lines half the luma's", VcamPixel::I420, 6, 4, 8, true, 4, 32, 40,
	     48},
	    {"YUY2 tight", VcamPixel::YUY2, 8, 4, 16, true, 0, 0, 0, 64},
	    {"stride short of a line", VcamPixel::NV12, 8, 4, 7, false, 0, 0, 0, 0},
	    {"YUY2 stride of one byte a pixel", VcamPixel::YUY2, 8, 4, 8, false, 0, 0, 0, 0},
	    {"odd width", VcamPixel::NV12, 7, 4, 8, false, 0, 0, 0, 0},
	    {"no height", VcamPixel::I420, 8, 0, 8, false, 0, 0, 0, 0},
	    {"past 32 bits", VcamPixel::YUY2, 65536, 65536, 131072, false, 0, 0, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		VcamLayout l = {};
		// ASSERT leaves the test on a mismatch, so a layout that was unexpectedly refused is never
		// compared field by field.
		ASSERT_EQ(vcam_layout(c.pixel, c.cx, c.cy, c.stride, &l), c.ok);
		if (!c.ok)
			continue;
		EXPECT_EQ(l.stride[0], c.stride);
		EXPECT_EQ(l.stride[1], c.stride1);
		EXPECT_EQ(l.offset[1], c.offset1);
		EXPECT_EQ(l.offset[2], c.offset2);
		EXPECT_EQ(l.size, c.size);
	}

	/* what readers assume of a single block: lines padded to four bytes,
	 * I420's chroma lines on their own */
	const VcamLayout i420 = vcam_default_layout(VcamPixel::I420, 1364, 768);
	// Half of 1364 is 682, which is not a multiple of four, so the chroma stride is 684 and not
	// half the luma stride. The second chroma plane therefore starts 684 * 384 bytes after the
	// first.
	EXPECT_EQ(i420.stride[0], 1364u);
	EXPECT_EQ(i420.stride[1], 684u);
	EXPECT_EQ(i420.offset[1], 1364u * 768);
	EXPECT_EQ(i420.offset[2], 1364u * 768 + 684 * 384);
	EXPECT_EQ(i420.size, (size_t)1364 * 768 + 2 * 684 * 384);
	const VcamLayout nv12 = vcam_default_layout(VcamPixel::NV12, 1366, 768);
	// NV12 lines of 1366 bytes grow to 1368, while YUY2's 1366 * 2 = 2732 is already a multiple of
	// four and stays.
	EXPECT_EQ(nv12.stride[0], 1368u);
	EXPECT_EQ(nv12.size, (size_t)1368 * 768 * 3 / 2);
	EXPECT_EQ(vcam_default_layout(VcamPixel::YUY2, 1366, 768).stride[0], 2732u);
}

// Two checks of vcam_pack: tight frames must equal the scaler's output byte for byte, and a padded
// I420 frame must equal a table written out by hand.
TEST(VirtualCamOutlets, PackingMatchesTheQueueScalerAndKeepsPadding)
{
	const std::vector<uint8_t> src = SmallNv12();
	struct Case {
		VcamPixel pixel;
		vcam_scale_target target;
	} cases[] = {{VcamPixel::NV12, VCAM_SCALE_NV12},
		     {VcamPixel::I420, VCAM_SCALE_I420},
		     {VcamPixel::YUY2, VCAM_SCALE_YUY2}};
	for (const Case &c : cases) {
		SCOPED_TRACE((int)c.pixel);
		// At width 8 the line lengths are 8, 4 and 16 bytes, all multiples of four, so the default
		// layout adds no padding and can be compared with the scaler's packed frame.
		const VcamLayout tight = vcam_default_layout(c.pixel, 8, 4);
		std::vector<uint8_t> got(tight.size), want(tight.size);
		vcam_pack(c.pixel, tight, 8, 4, src.data(), got.data());
		vcam_scaler scaler;
		// Source and target are both 8 x 4, so the scaler only rearranges samples and no filtering
		// or resizing enters the reference.
		vcam_scaler_init(&scaler, c.target, 8, 4, 8, 4);
		vcam_scaler_convert(&scaler, want.data(), src.data());
		EXPECT_EQ(got, want);
	}

	/* 6 x 4 into lines of 8: each row in place, the two bytes after it
	 * untouched */
	std::vector<uint8_t> six(6 * 4 * 3 / 2);
	// Luma is 0 to 23. Chroma is 100 to 111 in U, V pairs, so even values are U and odd ones V,
	// three of each per line.
	for (size_t i = 0; i < six.size(); i++)
		six[i] = (uint8_t)(i < 24 ? i : 100 + (i - 24));
	VcamLayout padded;
	ASSERT_TRUE(vcam_layout(VcamPixel::I420, 6, 4, 8, &padded));
	// 0xEE is 238, a value found nowhere in the source, so a write into the padding or a sample
	// left out both show.
	std::vector<uint8_t> out(padded.size, 0xEE);
	vcam_pack(VcamPixel::I420, padded, 6, 4, six.data(), out.data());
	// The first two rows are the four luma lines of six samples and two padding bytes. The last
	// row is U (100, 102, 104, then 106, 108, 110) followed by V, each line three samples and one
	// padding byte.
	const std::vector<uint8_t> want = {
	    0,   1,   2,   3,    4,   5,   0xEE, 0xEE, 6,   7,   8,   9,    10,  11,  0xEE, 0xEE,
	    12,  13,  14,  15,   16,  17,  0xEE, 0xEE, 18,  19,  20,  21,   22,  23,  0xEE, 0xEE,
	    100, 102, 104, 0xEE, 106, 108, 110,  0xEE, 101, 103, 105, 0xEE, 107, 109, 111,  0xEE};
	EXPECT_EQ(out, want);
}

TEST(VirtualCamOutlets, MailboxHandsOverTheNewestFramePacked)
{
	// Before the first Put there is nothing to hand over, and Take answers null instead of an
	// empty frame.
	VcamMailbox box(8, 4);
	EXPECT_EQ(box.Take(), nullptr);
	/* lines of 16 bytes, the frame in the first 8 of each */
	std::vector<uint8_t> luma(16 * 4, 0xEE), chroma(16 * 2, 0xEE);
	const uint8_t *planes[2] = {luma.data(), chroma.data()};
	const uint32_t lines[2] = {16, 16};
	// Both frames are put before any Take, so the second must replace the first. Frame 2 starts at
	// 2 * 50 = 100 and counts up by one per pixel, so byte i of the packed luma is 100 + i; frame
	// 1 would give 50 + i.
	for (int frame = 1; frame <= 2; frame++) {
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 8; x++)
				luma[(size_t)y * 16 + x] = (uint8_t)(frame * 50 + y * 8 + x);
		box.Put(planes, lines);
	}
	const uint8_t *got = box.Take();
	ASSERT_NE(got, nullptr);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(got[i], 100 + i) << i;
	// Chroma follows the 32 packed luma bytes directly. Its plane was never written after the
	// fill, so its first byte is still 0xEE.
	EXPECT_EQ(got[32], 0xEE);
	/* nothing new since */
	EXPECT_EQ(box.Take(), nullptr);
}

TEST(VirtualCamOutlets, MailboxFramesAreWholeAcrossThreads)
{
	/* frame k is all k; a taken frame mixing two would show */
	constexpr uint32_t cx = 64, cy = 32;
	VcamMailbox box(cx, cy);
	std::atomic<bool> done{false};
	std::thread video([&] {
		std::vector<uint8_t> luma(cx * cy), chroma(cx * cy / 2);
		const uint8_t *planes[2] = {luma.data(), chroma.data()};
		const uint32_t lines[2] = {cx, cx};
		// Stopping at 250 keeps every frame number within one byte, so a number never wraps and a
		// smaller one after a larger one really means an older frame.
		for (int k = 1; k <= 250; k++) {
			std::fill(luma.begin(), luma.end(), (uint8_t)k);
			std::fill(chroma.begin(), chroma.end(), (uint8_t)k);
			box.Put(planes, lines);
		}
		done = true;
	});
	// Faults are gathered in a string and checked after the join. An assertion that returned from
	// inside the loop would destroy a thread that is still joinable, which terminates the program.
	std::string torn;
	int last = 0;
	for (;;) {
		// The flag is read before Take, so the pass that sees the writer finished still takes once
		// after the last Put.
		const bool finished = done;
		if (const uint8_t *frame = box.Take()) {
			const int k = frame[0];
			for (uint32_t i = 1; i < cx * cy * 3 / 2; i++)
				if (frame[i] != k) {
					torn += std::to_string(k) + "/" + std::to_string(frame[i]) +
						" ";
					// One differing byte is enough to call the frame torn; going on would add an
					// entry for each further byte.
					break;
				}
			if (k < last)
				torn += "older " + std::to_string(k) + " ";
			last = k;
		}
		if (finished)
			break;
	}
	video.join();
	EXPECT_EQ(torn, "");
	/* the newest frame is never lost: only older ones are dropped */
	if (const uint8_t *frame = box.Take())
		last = frame[0];
	// Whether the loop or the Take after the join received it, the last frame put has to arrive.
	EXPECT_EQ(last, 250);
}

namespace
{

/* A format param as a PipeWire reader's choice arrives, in 8-byte words. */
std::vector<uint64_t> VideoFormat(uint32_t format, uint32_t cx, uint32_t cy)
{
	// 64-bit words give the pod the 8-byte alignment SPA expects, and the pod starts at the first
	// word. The rest of the 512 bytes stays zero, so callers take the real length from the pod's
	// header and not from the vector.
	std::vector<uint64_t> words(64);
	spa_pod_builder b = SPA_POD_BUILDER_INIT(words.data(), (uint32_t)(words.size() * 8));
	spa_video_info_raw info = {};
	info.format = (spa_video_format)format;
	info.size = SPA_RECTANGLE(cx, cy);
	info.framerate = SPA_FRACTION(30, 1);
	spa_format_video_raw_build(&b, SPA_PARAM_Format, &info);
	return words;
}

} // namespace

TEST(VirtualCamOutlets, PipeWireFormatsTheNodeSends)
{
	struct Case {
		const char *name;
		uint32_t format;
		bool ok;
		VcamPixel pixel;
	} cases[] = {
	    {"NV12", SPA_VIDEO_FORMAT_NV12, true, VcamPixel::NV12},
	    {"I420", SPA_VIDEO_FORMAT_I420, true, VcamPixel::I420},
	    {"YUY2", SPA_VIDEO_FORMAT_YUY2, true, VcamPixel::YUY2},
	    {"RGB is not sent", SPA_VIDEO_FORMAT_RGB, false, VcamPixel::NV12},
	    {"no format", SPA_VIDEO_FORMAT_UNKNOWN, false, VcamPixel::NV12},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const std::vector<uint64_t> words = VideoFormat(c.format, 320, 180);
		const auto *pod = reinterpret_cast<const spa_pod *>(words.data());
		VcamPwFormat f = {};
		// SPA_POD_SIZE counts the 8-byte header and the body it announces, so the parser is given
		// exactly the pod.
		ASSERT_EQ(vcam_pw_parse_format(pod, SPA_POD_SIZE(pod), &f), c.ok);
		if (c.ok) {
			EXPECT_EQ(f.pixel, c.pixel);
			EXPECT_EQ(f.width, 320u);
			EXPECT_EQ(f.height, 180u);
		}
	}

	const std::vector<uint64_t> words = VideoFormat(SPA_VIDEO_FORMAT_NV12, 320, 180);
	const auto *pod = reinterpret_cast<const spa_pod *>(words.data());
	VcamPwFormat f = {};
	/* cut short of the size its header gives, or not on a word */
	EXPECT_FALSE(vcam_pw_parse_format(pod, SPA_POD_SIZE(pod) - 8, &f));
	// Four bytes are less than the pod header itself, so there is no complete size and type to
	// read.
	EXPECT_FALSE(vcam_pw_parse_format(pod, 4, &f));
	EXPECT_FALSE(vcam_pw_parse_format(nullptr, 64, &f));
	// The extra word makes room for a copy moved by four bytes. The pod is complete there and its
	// stated size is right, so only its alignment is a reason to refuse it.
	std::vector<uint64_t> shifted(words.size() + 1);
	memcpy(reinterpret_cast<uint8_t *>(shifted.data()) + 4, words.data(), words.size() * 8 - 4);
	EXPECT_FALSE(vcam_pw_parse_format(reinterpret_cast<uint8_t *>(shifted.data()) + 4,
					  SPA_POD_SIZE(pod), &f));

	/* audio, and an object that is no format */
	std::vector<uint64_t> audio(64);
	// This pod has the same object type and param id as a video format; only the media type and
	// its properties differ, so checking the object type alone would let it through.
	spa_pod_builder b = SPA_POD_BUILDER_INIT(audio.data(), (uint32_t)(audio.size() * 8));
	spa_audio_info_raw ai = {};
	ai.format = SPA_AUDIO_FORMAT_F32;
	ai.rate = 48000;
	ai.channels = 2;
	const spa_pod *apod = spa_format_audio_raw_build(&b, SPA_PARAM_Format, &ai);
	EXPECT_FALSE(vcam_pw_parse_format(apod, SPA_POD_SIZE(apod), &f));
	std::vector<uint64_t> other(16);
	// The builder is started again on a buffer of its own, so the next pod is written from the
	// beginning and not behind the audio one.
	b = SPA_POD_BUILDER_INIT(other.data(), (uint32_t)(other.size() * 8));
	const auto *buffers = static_cast<const spa_pod *>(
	    spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
				       SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1)));
	EXPECT_FALSE(vcam_pw_parse_format(buffers, SPA_POD_SIZE(buffers), &f));
}

namespace
{

// Builds a node from the driver name and capability words alone. The name is copied without its
// end mark and at most to the field's length: shorter names end in the zeros already there, while
// a name of 16 characters such as "v4l2 loopbackXYZ" leaves no terminator.
VcamV4l2Node Node(const char *driver, uint32_t capabilities, uint32_t device_caps)
{
	VcamV4l2Node node{"/dev/video", {}};
	memcpy(node.caps.driver, driver, strnlen(driver, sizeof(node.caps.driver)));
	node.caps.capabilities = capabilities;
	node.caps.device_caps = device_caps;
	return node;
}

// kDevCaps in the capabilities word says that device_caps is filled in. The first word describes
// the whole device, device_caps the opened node.
constexpr uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE, kOutput = V4L2_CAP_VIDEO_OUTPUT,
		   kDevCaps = V4L2_CAP_DEVICE_CAPS;

} // namespace

// The expected result is an index into the list, or -1. In the busy loopback row both nodes report
// output in capabilities, and only device_caps tells them apart; the row for old drivers has no
// kDevCaps bit, so capabilities has to decide there.
TEST(VirtualCamOutlets, V4l2LoopbackNodeIsPickedByDriverAndOutput)
{
	struct Case {
		const char *name;
		std::vector<VcamV4l2Node> nodes;
		int picked;
	} cases[] = {
	    {"no nodes", {}, -1},
	    {"a camera only", {Node("uvcvideo", kCapture | kDevCaps, kCapture)}, -1},
	    {"the loopback after a camera",
	     {Node("uvcvideo", kCapture | kDevCaps, kCapture),
	      Node("v4l2 loopback", kCapture | kOutput | kDevCaps, kOutput)},
	     1},
	    /* exclusive_caps=1 with a writer: only capture is offered */
	    {"a busy exclusive loopback, then a free one",
	     {Node("v4l2 loopback", kCapture | kOutput | kDevCaps, kCapture),
	      Node("v4l2 loopback", kCapture | kOutput | kDevCaps, kOutput)},
	     1},
	    {"both directions (exclusive_caps=0)",
	     {Node("v4l2 loopback", kCapture | kOutput | kDevCaps, kCapture | kOutput)},
	     0},
	    {"old drivers: no device caps", {Node("v4l2 loopback", kOutput, 0)}, 0},
	    {"another driver with output", {Node("vivid", kOutput | kDevCaps, kOutput)}, -1},
	    {"a longer driver name", {Node("v4l2 loopback2", kOutput | kDevCaps, kOutput)}, -1},
	    {"the name filling the field, no end",
	     {Node("v4l2 loopbackXYZ", kOutput | kDevCaps, kOutput)},
	     -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(vcam_v4l2_pick(c.nodes), c.picked);
	}
}

namespace
{

// Builds a driver's reply from the values the cases vary. A bytesperline of 0 stands for a driver
// that gives no line size.
v4l2_format Answer(uint32_t fourcc, uint32_t w, uint32_t h, uint32_t bytesperline,
		   uint32_t sizeimage)
{
	v4l2_format f = {};
	f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
	f.fmt.pix.pixelformat = fourcc;
	f.fmt.pix.width = w;
	f.fmt.pix.height = h;
	f.fmt.pix.field = V4L2_FIELD_NONE;
	f.fmt.pix.bytesperline = bytesperline;
	f.fmt.pix.sizeimage = sizeimage;
	return f;
}

} // namespace

// Each row is a reply to a request for 640 x 360, and vcam_v4l2_accept must turn it into a pixel
// format and layout or refuse it.
TEST(VirtualCamOutlets, V4l2FormatAnswersAreCheckedBeforeWriting)
{
	/* the output's own format is asked first */
	EXPECT_EQ(vcam_v4l2_formats().front(), (uint32_t)V4L2_PIX_FMT_NV12);
	// NV12 takes 640 * 360 * 3 / 2 = 345600 bytes, YUYV 1280 * 360 = 460800, and I420 with lines
	// of 704 takes 704 * 360 * 3 / 2 = 380160. The refused 230400 is 640 * 360, room for the luma
	// only.
	struct Case {
		const char *name;
		v4l2_format answer;
		bool ok;
		VcamPixel pixel;
		uint32_t stride;
		size_t size;
	} cases[] = {
	    {"NV12 as asked", Answer(V4L2_PIX_FMT_NV12, 640, 360, 640, 345600), true,
	     VcamPixel::NV12, 640, 345600},
	    {"YUYV", Answer(V4L2_PIX_FMT_YUYV, 640, 360, 1280, 460800), true, VcamPixel::YUY2, 1280,
	     460800},
	    {"I420 with padded lines", Answer(V4L2_PIX_FMT_YUV420, 640, 360, 704, 380160), true,
	     VcamPixel::I420, 704, 380160},
	    {"no line size: packed lines", Answer(V4L2_PIX_FMT_NV12, 640, 360, 0, 345600), true,
	     VcamPixel::NV12, 640, 345600},
	    {"another format in place of ours", Answer(V4L2_PIX_FMT_MJPEG, 640, 360, 0, 345600),
	     false, VcamPixel::NV12, 0, 0},
	    {"another size", Answer(V4L2_PIX_FMT_NV12, 320, 180, 320, 86400), false,
	     VcamPixel::NV12, 0, 0},
	    {"lines shorter than the picture", Answer(V4L2_PIX_FMT_YUYV, 640, 360, 640, 460800),
	     false, VcamPixel::NV12, 0, 0},
	    {"frame smaller than its lines", Answer(V4L2_PIX_FMT_NV12, 640, 360, 640, 230400),
	     false, VcamPixel::NV12, 0, 0},
	    {"a frame size past all reason", Answer(V4L2_PIX_FMT_NV12, 640, 360, 640, 0x7FFFFFFF),
	     false, VcamPixel::NV12, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		VcamPixel pixel = VcamPixel::NV12;
		VcamLayout layout = {};
		ASSERT_EQ(vcam_v4l2_accept(c.answer, 640, 360, &pixel, &layout), c.ok);
		if (!c.ok)
			continue;
		EXPECT_EQ(pixel, c.pixel);
		EXPECT_EQ(layout.stride[0], c.stride);
		EXPECT_EQ(layout.size, c.size);
	}
	// The values are those of the first accepted row, so the buffer type alone accounts for the
	// refusal.
	v4l2_format capture = Answer(V4L2_PIX_FMT_NV12, 640, 360, 640, 345600);
	capture.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	VcamPixel pixel;
	VcamLayout layout;
	EXPECT_FALSE(vcam_v4l2_accept(capture, 640, 360, &pixel, &layout));
}

/* Where a PipeWire client connects by default, found from the environment
 * as libpipewire does: only a socket there counts. */
TEST(VirtualCamOutlets, PipeWireSocketIsLookedForWhereClientsConnect)
{
	// mkdtemp replaces the X characters in place, so this has to be a writable array and not a
	// pointer to a literal.
	char dir[] = "/tmp/vek-vcam-pw-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string socket_path = std::string(dir) + "/pipewire-0";
	const std::string file_path = std::string(dir) + "/plain";
	// bind alone creates the socket's file. Nothing listens on it, so a positive answer cannot
	// depend on a connection being made.
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
	ASSERT_EQ(bind(fd, (sockaddr *)&address, sizeof(address)), 0);
	close(open(file_path.c_str(), O_CREAT | O_WRONLY, 0600));

	const char *names[] = {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "PIPEWIRE_REMOTE"};
	// An optional keeps a variable that was unset apart from one set to an empty string. The
	// values are copied because later setenv calls may invalidate what getenv returned.
	std::vector<std::optional<std::string>> saved;
	for (const char *name : names)
		saved.push_back(getenv(name) ? std::optional<std::string>(getenv(name))
					     : std::nullopt);

	// PIPEWIRE_RUNTIME_DIR wins over XDG_RUNTIME_DIR even when its folder does not exist: there is
	// no falling back. A plain PIPEWIRE_REMOTE name is looked up in the chosen folder, while an
	// absolute path needs no folder at all.
	const struct {
		const char *runtime_dir, *xdg_dir, *remote;
		bool present;
	} cases[] = {
	    {nullptr, nullptr, nullptr, false},
	    {nullptr, dir, nullptr, true},
	    {dir, "/nonexistent", nullptr, true},
	    {"/nonexistent", dir, nullptr, false},
	    {nullptr, dir, "plain", false},
	    {nullptr, nullptr, socket_path.c_str(), true},
	    {nullptr, "/nonexistent", "missing", false},
	};
	for (const auto &c : cases) {
		auto set = [](const char *name, const char *value) {
			if (value)
				setenv(name, value, 1);
			else
				unsetenv(name);
		};
		set("PIPEWIRE_RUNTIME_DIR", c.runtime_dir);
		set("XDG_RUNTIME_DIR", c.xdg_dir);
		set("PIPEWIRE_REMOTE", c.remote);
		// EXPECT, not ASSERT, so that a failing row still reaches the code that restores the
		// environment.
		EXPECT_EQ(vcam_pipewire_socket_present(), c.present)
		    << (c.runtime_dir ? c.runtime_dir : "-") << " " << (c.xdg_dir ? c.xdg_dir : "-")
		    << " " << (c.remote ? c.remote : "-");
	}
	// The environment belongs to the whole process, so tests that run later would otherwise
	// inherit the last row's values.
	for (size_t i = 0; i < saved.size(); i++) {
		if (saved[i])
			setenv(names[i], saved[i]->c_str(), 1);
		else
			unsetenv(names[i]);
	}
	close(fd);
	// Closing a bound socket leaves its file behind, and rmdir only removes an empty folder, so
	// both files go first.
	unlink(socket_path.c_str());
	unlink(file_path.c_str());
	rmdir(dir);
}

// Pushes frames into a writer whose device folder offers nothing usable. The pushes must pass
// without effect except for the log line.
TEST(VirtualCamOutlets, WithoutALoopbackDeviceOneLineAndNoWrites)
{
	video_test::LogCapture log;
	char dir[] = "/tmp/vek-vcam-dev-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	/* an empty folder, then one with a file that answers no ioctl */
	for (bool withFile : {false, true}) {
		SCOPED_TRACE(withFile ? "a plain file as video0" : "no nodes");
		const std::string node = std::string(dir) + "/video0";
		if (withFile) {
			const int fd = open(node.c_str(), O_CREAT | O_WRONLY, 0600);
			ASSERT_GE(fd, 0);
			close(fd);
		}
		{
			// The inner block destroys the writer before the file is measured, so a write made as
			// late as its destructor would be seen too.
			VcamV4l2Loopback writer(8, 4, 30, 1, dir);
			std::vector<uint8_t> frame = SmallNv12();
			const uint8_t *planes[2] = {frame.data(), frame.data() + 32};
			const uint32_t lines[2] = {8, 8};
			for (int i = 0; i < 3; i++)
				writer.Push(planes, lines);
		}
		struct stat st = {};
		if (withFile) {
			ASSERT_EQ(stat(node.c_str(), &st), 0);
			EXPECT_EQ(st.st_size, 0);
		}
	}
	// Two writers get three frames each, so a count of 2 means one line per writer and not one per
	// frame.
	EXPECT_EQ(log.count(LOG_INFO, "Virtual output: no v4l2loopback device to write to"), 2u);
	EXPECT_EQ(system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}

namespace
{

/* A device's answers to VIDIOC_S_FMT on its output, as drivers give them:
 * the formats it takes (others refused with EINVAL, or replaced by
 * `substitute`), widths rounded up to `align`, lines padded to `pad`
 * bytes, every request refused while `busy`. */
struct FakeDevice {
	// The order of these fields matters: the cases fill them by position, as in {{i420}, 0, 2, 64}
	// for no substitute, widths to 2 and lines to 64.
	std::vector<uint32_t> takes;
	uint32_t substitute = 0;
	uint32_t align = 2, pad = 1;
	bool busy = false;
	// Every format requested, in order, including requests that were refused.
	std::vector<uint32_t> asked;

	// Rewrites f in place as VIDIOC_S_FMT does, and returns false where the ioctl would fail. True
	// only means that the device answered; the answer may hold another format or size.
	bool SetFormat(v4l2_format &f)
	{
		// Recorded ahead of the busy check, so refused attempts can be counted as well.
		asked.push_back(f.fmt.pix.pixelformat);
		if (busy)
			return false;
		v4l2_pix_format &pix = f.fmt.pix;
		if (std::find(takes.begin(), takes.end(), pix.pixelformat) == takes.end()) {
			if (!substitute)
				return false;
			pix.pixelformat = substitute;
		}
		// Rounds up to a multiple: 100 with an align of 16 becomes 112, which no longer matches
		// the picture asked for.
		pix.width = (pix.width + align - 1) / align * align;
		// Bytes per pixel on the first plane's lines: two for YUYV, one for the other formats used
		// here.
		const uint32_t depth = pix.pixelformat == V4L2_PIX_FMT_YUYV ? 2 : 1;
		pix.bytesperline = (pix.width * depth + pad - 1) / pad * pad;
		// Planar formats add half the luma size for chroma: lines of 128 at height 50 give 9600
		// bytes. For YUYV the factor is 2 / 2, so the size is just lines times height, 200 * 50 =
		// 10000.
		pix.sizeimage = pix.bytesperline * pix.height * (depth == 2 ? 2 : 3) / 2;
		return true;
	}
};

} // namespace

// Runs the whole exchange at 100 x 50 and checks the choice as well as the sequence of requests
// that led to it.
TEST(VirtualCamOutlets, V4l2FormatIsNegotiatedInOrder)
{
	const uint32_t nv12 = V4L2_PIX_FMT_NV12, yuyv = V4L2_PIX_FMT_YUYV,
		       i420 = V4L2_PIX_FMT_YUV420, mjpeg = V4L2_PIX_FMT_MJPEG;
	// A substituted format is taken at once if it is one the writer can send: YUYV in reply to the
	// NV12 request ends the search after one request. MJPEG, a width changed to 112 or a refusal
	// moves on to the next format until all three are used up.
	struct Case {
		const char *name;
		FakeDevice device;
		bool ok;
		VcamPixel pixel;
		uint32_t stride;
		std::vector<uint32_t> asked;
	} cases[] = {
	    {"the output's own", {{nv12, yuyv, i420}}, true, VcamPixel::NV12, 100, {nv12}},
	    {"NV12 refused", {{yuyv}}, true, VcamPixel::YUY2, 200, {nv12, yuyv}},
	    {"I420 alone, lines padded",
	     {{i420}, 0, 2, 64},
	     true,
	     VcamPixel::I420,
	     128,
	     {nv12, yuyv, i420}},
	    {"every request answered with YUYV",
	     {{yuyv}, yuyv},
	     true,
	     VcamPixel::YUY2,
	     200,
	     {nv12}},
	    {"every request answered with MJPEG",
	     {{mjpeg}, mjpeg},
	     false,
	     VcamPixel::NV12,
	     0,
	     {nv12, yuyv, i420}},
	    {"the size rounded to 16",
	     {{nv12, yuyv, i420}, 0, 16},
	     false,
	     VcamPixel::NV12,
	     0,
	     {nv12, yuyv, i420}},
	    {"busy", {{nv12}, 0, 2, 1, true}, false, VcamPixel::NV12, 0, {nv12, yuyv, i420}},
	};
	// The reference is not const because SetFormat appends to the device's own list of requests.
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		VcamPixel pixel = VcamPixel::NV12;
		VcamLayout layout = {};
		ASSERT_EQ(vcam_v4l2_negotiate(
			      100, 50, [&](v4l2_format &f) { return c.device.SetFormat(f); },
			      &pixel, &layout),
			  c.ok);
		// Compared before the early continue, so failing cases must also have tried each format
		// once and in order.
		EXPECT_EQ(c.device.asked, c.asked);
		if (!c.ok)
			continue;
		EXPECT_EQ(pixel, c.pixel);
		EXPECT_EQ(layout.stride[0], c.stride);
	}
}
