/* Quick Sync through VA-API, as a Linux machine with the card takes it: the
 * test runtime stands for a Linux runtime and libva, and the streams it
 * returns are decoded, also from MP4 and FLV files. */

#include "qsv_fixture.hpp"

#include <flv-mux.h>
#include <vek-avc.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace qsv_test;

namespace
{

/* Writes the kind's stream into a container file as the recording and
 * streaming outputs hand it to their muxers: the headers as the extra
 * data, the packets in decode order with frames as time base. */
bool write_container(const std::string &path, const char *format,
		     const std::vector<uint8_t> &headers, const std::vector<Out> &packets)
{
	AVFormatContext *oc = nullptr;
	if (avformat_alloc_output_context2(&oc, nullptr, format, path.c_str()) < 0)
		return false;
	AVStream *st = avformat_new_stream(oc, nullptr);
	const AVRational frames = {1, 30};
	st->time_base = frames;
	AVCodecParameters *par = st->codecpar;
	par->codec_type = AVMEDIA_TYPE_VIDEO;
	par->codec_id = AV_CODEC_ID_H264;
	par->width = static_cast<int>(width);
	par->height = static_cast<int>(height);
	par->extradata =
	    static_cast<uint8_t *>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
	memcpy(par->extradata, headers.data(), headers.size());
	par->extradata_size = static_cast<int>(headers.size());
	bool ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
		  avformat_write_header(oc, nullptr) >= 0;
	AVPacket *pkt = av_packet_alloc();
	for (const Out &p : packets) {
		if (!ok)
			break;
		av_new_packet(pkt, static_cast<int>(p.data.size()));
		memcpy(pkt->data, p.data.data(), p.data.size());
		pkt->pts = p.pts;
		pkt->dts = p.dts;
		pkt->duration = 1;
		if (p.keyframe)
			pkt->flags |= AV_PKT_FLAG_KEY;
		av_packet_rescale_ts(pkt, frames, st->time_base);
		ok = av_write_frame(oc, pkt) >= 0;
		av_packet_unref(pkt);
	}
	av_packet_free(&pkt);
	if (ok)
		ok = av_write_trailer(oc) >= 0;
	avio_closep(&oc->pb);
	avformat_free_context(oc);
	return ok;
}

/* Writes the kind's stream into an FLV file as the FLV and RTMP outputs
 * package it: the extra data made a decoder configuration record, each
 * packet's NAL units length-prefixed, times from the first packet. */
bool write_flv(const std::string &path, const std::vector<uint8_t> &headers,
	       const std::vector<Out> &packets)
{
	FILE *file = fopen(path.c_str(), "wb");
	if (!file)
		return false;
	const uint8_t file_header[] = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
	bool ok = fwrite(file_header, 1, sizeof(file_header), file) == sizeof(file_header);
	auto write_tag = [&](uint8_t *tag, size_t size) {
		ok = ok && fwrite(tag, 1, size, file) == size;
		bfree(tag);
	};
	uint8_t *tag = nullptr;
	size_t size = 0;
	encoder_packet header = {};
	header.type = VEK_ENCODER_VIDEO;
	header.timebase_den = 1;
	header.keyframe = true;
	header.size = vek_parse_avc_header(&header.data, headers.data(), headers.size());
	ok = ok && header.size > 0;
	if (ok) {
		flv_packet_tag(&header, 0, &tag, &size, true);
		write_tag(tag, size);
	}
	bfree(header.data);
	int32_t offset = 0;
	for (const Out &p : packets) {
		encoder_packet packet = {};
		packet.type = VEK_ENCODER_VIDEO;
		packet.data = const_cast<uint8_t *>(p.data.data());
		packet.size = p.data.size();
		packet.pts = p.pts;
		packet.dts = p.dts;
		packet.timebase_num = 1;
		packet.timebase_den = 30;
		packet.keyframe = p.keyframe;
		if (&p == &packets.front())
			offset = static_cast<int32_t>(flv_packet_time_ms(&packet));
		encoder_packet parsed;
		vek_parse_avc_packet(&parsed, &packet);
		flv_packet_tag(&parsed, offset, &tag, &size, false);
		vek_encoder_packet_release(&parsed);
		write_tag(tag, size);
	}
	return fclose(file) == 0 && ok;
}

/* The pictures of a container file's video stream; frame numbers count
 * from the first picture shown, as containers may shift the times. */
std::vector<Decoded> decode_file(const std::string &path)
{
	AVFormatContext *fmt = nullptr;
	if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
		return {};
	std::vector<Decoded> decoded;
	if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams == 1) {
		const AVStream *st = fmt->streams[0];
		const AVCodecParameters *par = st->codecpar;
		std::vector<uint8_t> extra(par->extradata, par->extradata + par->extradata_size);
		/* first the times, to find the first shown */
		std::vector<std::pair<std::vector<uint8_t>, std::pair<int64_t, int64_t>>> packets;
		AVPacket *pkt = av_packet_alloc();
		int64_t first = INT64_MAX;
		while (av_read_frame(fmt, pkt) >= 0) {
			const int64_t pts = av_rescale_q(pkt->pts, st->time_base, {1, 30});
			const int64_t dts = av_rescale_q(pkt->dts, st->time_base, {1, 30});
			first = std::min(first, pts);
			packets.push_back(
			    {std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), {pts, dts}});
			av_packet_unref(pkt);
		}
		av_packet_free(&pkt);
		H264Decoder decoder(extra);
		for (const auto &p : packets)
			decoder.send(p.first.data(), p.first.size(), p.second.first - first,
				     p.second.second - first);
		EXPECT_FALSE(decoder.failed) << path;
		decoded = decoder.finish();
	}
	avformat_close_input(&fmt);
	return decoded;
}

/* The soft kind on a Linux runtime: it takes VA-API only, and its VA
 * displays come from the runtime's stand-in for libva (no render node
 * exists where the tests run). The module's render-node folder holds a
 * node of another vendor first and then an Intel one; sysfs tells them
 * apart. */
struct QsvVaapi : Qsv {
	std::string root, dri, sysfs;
	qsv_va_calls *module_va = nullptr;
	qsv_va_calls libva = {};
	const char **dri_dir = nullptr, **sysfs_dir = nullptr;
	const char *saved_dri = nullptr, *saved_sysfs = nullptr;

	void accept() override { runtime().accept(&vaapi_any, 1); }

	void SetUp() override
	{
		Qsv::SetUp();
		namespace fs = std::filesystem;
		root = ::testing::TempDir() + "qsv-va-" + std::to_string(getpid());
		dri = root + "/dri";
		sysfs = root + "/drm";
		fs::remove_all(root);
		fs::create_directories(dri);
		fs::create_symlink("/dev/null", dri + "/renderD128");
		fs::create_symlink("/dev/zero", dri + "/renderD129");
		for (const auto &[node, vendor] :
		     {std::pair{"renderD128", "0x1002\n"}, std::pair{"renderD129", "0x8086\n"}}) {
			fs::create_directories(sysfs + "/" + node + "/device");
			std::ofstream(sysfs + "/" + node + "/device/vendor") << vendor;
		}

		void *module = dlopen(QSV_TEST_PLUGINS "/vek-qsv11.so", RTLD_NOW | RTLD_NOLOAD);
		ASSERT_NE(module, nullptr);
		module_va = static_cast<qsv_va_calls *>(dlsym(module, "qsv_va"));
		dri_dir = static_cast<const char **>(dlsym(module, "qsv_dri_dir"));
		sysfs_dir = static_cast<const char **>(dlsym(module, "qsv_drm_sysfs_dir"));
		dlclose(module);
		ASSERT_NE(module_va, nullptr);
		ASSERT_NE(dri_dir, nullptr);
		ASSERT_NE(sysfs_dir, nullptr);
		libva = *module_va;
		saved_dri = *dri_dir;
		saved_sysfs = *sysfs_dir;
		*module_va = runtime().va;
		*dri_dir = dri.c_str();
		*sysfs_dir = sysfs.c_str();
	}
	void TearDown() override
	{
		Qsv::TearDown();
		if (module_va) {
			*module_va = libva;
			*dri_dir = saved_dri;
			*sysfs_dir = saved_sysfs;
		}
		std::filesystem::remove_all(root);
	}
};

/* Frames through a VA-API session with system-memory surfaces: the display
 * of the Intel node is handed over and shared by both sessions and ended
 * with the last; the stream holds real parameter sets, an IDR picture
 * every second and reordered B-frames, and decodes to its pictures, also
 * from an MP4 file (libavformat's muxer, as recordings take it) and an FLV
 * file packaged as the streaming outputs do. */
TEST_F(QsvVaapi, SoftKindEncodesThroughAVaDisplay)
{
	open_video(width, height, 30, 1);
	LogCapture log;
	vek_encoder_t *encoder = create("vek_qsv11_soft", R"({"keyint_sec":1,"bframes":2})");
	ASSERT_NE(encoder, nullptr) << log.text();
	EXPECT_TRUE(log.has(LOG_INFO, "\timpl:           VAAPI\n\tsurf:           SysMem"))
	    << log.text();
	EXPECT_TRUE(log.has(LOG_INFO, "[qsv] VA-API 1.17 display on " + dri + "/renderD129"))
	    << log.text();
	EXPECT_STREQ(runtime().va_last_node(), "/dev/zero");
	const std::string calls = runtime().calls();
	EXPECT_TRUE(contains(calls, "MFXVideoCORE_SetHandle type=4 handle=set")) << calls;
	EXPECT_FALSE(contains(calls, "MFXVideoCORE_SetFrameAllocator")) << calls;
	EXPECT_TRUE(contains(last_call("MFXVideoENCODE_Init"), " io=2 "));
	EXPECT_EQ(runtime().va_displays(), 1);

	vek_encoder_t *second = create("vek_qsv11_soft", R"({"bframes":0})");
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(runtime().va_displays(), 1) << "the sessions share one display";

	const std::vector<uint8_t> headers = extra_data_of(encoder);
	expect_parameter_sets(headers, 100);
	const std::vector<Out> packets = encode_frames(encoder, 45);
	ASSERT_EQ(packets.size(), 45u - 2 - 4) << "two held for B-frames, four in the tasks";
	std::vector<int64_t> keyframes;
	bool reordered = false;
	for (size_t k = 0; k < packets.size(); k++) {
		if (packets[k].keyframe)
			keyframes.push_back(packets[k].pts);
		EXPECT_LE(packets[k].dts, packets[k].pts);
		if (k > 0 && packets[k].pts < packets[k - 1].pts)
			reordered = true;
	}
	EXPECT_EQ(keyframes, (std::vector<int64_t>{0, 30}));
	EXPECT_TRUE(reordered);
	expect_pictures(decode(headers, packets), pts_of(packets));

	for (const char *format : {"mp4", "flv"}) {
		SCOPED_TRACE(format);
		const std::string path = root + "/stream." + format;
		ASSERT_TRUE(strcmp(format, "flv") == 0
				? write_flv(path, headers, packets)
				: write_container(path, format, headers, packets));
		const auto probe =
		    ffprobe(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
				   "stream=codec_name,profile,width,height,nb_read_frames"});
		EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264"}));
		EXPECT_EQ(all(probe, "profile"), (std::vector<std::string>{"High"}));
		EXPECT_EQ(all(probe, "width"), (std::vector<std::string>{std::to_string(width)}));
		EXPECT_EQ(all(probe, "height"), (std::vector<std::string>{std::to_string(height)}));
		EXPECT_EQ(all(probe, "nb_read_frames"),
			  (std::vector<std::string>{std::to_string(packets.size())}));
		expect_pictures(decode_file(path), pts_of(packets));
	}

	for (vek_encoder_t *e : encoders)
		vek_encoder_release(e);
	encoders.clear();
	EXPECT_EQ(runtime().va_displays(), 0) << "the display ends with the last session";
}

/* The kind the program offers hands over to the soft kind: no shared
 * texture reaches a VA-API session. */
TEST_F(QsvVaapi, TextureKindHandsOverToTheSoftKind)
{
	open_video(width, height, 30, 1);
	LogCapture log;
	vek_encoder_t *encoder = create("vek_qsv11", R"({"bframes":0})");
	ASSERT_NE(encoder, nullptr) << log.text();
	EXPECT_TRUE(
	    log.has(LOG_INFO, ">>> VA-API sessions take raw frames, fall back to old qsv encoder"))
	    << log.text();
	EXPECT_NE(encoder->impl.encode, nullptr);
	EXPECT_EQ(encoder->impl.encode_texture, nullptr);
	const std::vector<Out> packets = encode_frames(encoder, 8);
	ASSERT_EQ(packets.size(), 4u);
	expect_pictures(decode(extra_data_of(encoder), packets), pts_of(packets));
}

/* The settings as the stream shows them: the profile in the SPS, B-frames
 * only where the profile has them, the GOP, and the quantisers. */
TEST_F(QsvVaapi, SettingsShapeTheStream)
{
	struct Case {
		const char *json;
		uint8_t profile_idc;
		bool reordered;
		std::vector<int64_t> keyframes;
	};
	const Case cases[] = {
	    {R"({"bframes":0,"keyint_sec":1})", 100, false, {0, 30}},
	    {R"({"bframes":1,"keyint_sec":2})", 100, true, {0}},
	    {R"({"profile":"main","bframes":3,"keyint_sec":1})", 77, true, {0, 30}},
	    /* baseline has no B-frames: the runtime drops them */
	    {R"({"profile":"baseline","bframes":3,"keyint_sec":1})", 66, false, {0, 30}},
	};
	open_video(width, height, 30, 1);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.json);
		vek_encoder_t *encoder = create("vek_qsv11_soft", c.json);
		ASSERT_NE(encoder, nullptr);
		const std::vector<uint8_t> headers = extra_data_of(encoder);
		expect_parameter_sets(headers, c.profile_idc);
		const std::vector<Out> packets = encode_frames(encoder, 40);
		ASSERT_FALSE(packets.empty());
		std::vector<int64_t> keyframes;
		bool reordered = false;
		for (size_t k = 0; k < packets.size(); k++) {
			if (packets[k].keyframe)
				keyframes.push_back(packets[k].pts);
			if (k > 0 && packets[k].pts < packets[k - 1].pts)
				reordered = true;
		}
		EXPECT_EQ(keyframes, c.keyframes);
		EXPECT_EQ(reordered, c.reordered);
		expect_pictures(decode(headers, packets), pts_of(packets));
	}

	/* coarser quantisers and a lower constant quality make smaller streams
	 * of lower fidelity */
	struct Quality {
		const char *json;
		size_t bytes = 0;
		double psnr = 0;
	};
	Quality qualities[] = {
	    {R"({"rate_control":"CQP","qpi":18,"qpp":20,"qpb":22,"bframes":0})"},
	    {R"({"rate_control":"CQP","qpi":40,"qpp":42,"qpb":44,"bframes":0})"},
	    {R"({"rate_control":"ICQ","icq_quality":18,"bframes":0})"},
	    {R"({"rate_control":"ICQ","icq_quality":45,"bframes":0})"},
	};
	for (Quality &q : qualities) {
		SCOPED_TRACE(q.json);
		vek_encoder_t *encoder = create("vek_qsv11_soft", q.json);
		ASSERT_NE(encoder, nullptr);
		const std::vector<Out> packets = encode_frames(encoder, 20);
		q.psnr = 99;
		for (const Out &p : packets)
			q.bytes += p.data.size();
		for (const Decoded &d : decode(extra_data_of(encoder), packets))
			q.psnr = std::min(q.psnr, d.psnr);
	}
	for (size_t i = 0; i < 4; i += 2) {
		EXPECT_GT(qualities[i].bytes, qualities[i + 1].bytes) << qualities[i].json;
		EXPECT_GT(qualities[i].psnr, qualities[i + 1].psnr) << qualities[i].json;
		EXPECT_GT(qualities[i + 1].psnr, 20) << "still the pictures";
	}
}

/* Frames of moving noise, which no bitrate covers whole: the rate
 * control decides how much of it stays. */
Out encode_noise(vek_encoder_t *encoder, unsigned number)
{
	std::vector<uint8_t> y(static_cast<size_t>(width) * height),
	    uv(static_cast<size_t>(width) * height / 2);
	uint32_t state = 2463534242u + number * 7919u;
	auto next = [&state] {
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		return state;
	};
	for (uint8_t &v : y)
		v = static_cast<uint8_t>(64 + next() % 128);
	for (uint8_t &v : uv)
		v = static_cast<uint8_t>(96 + next() % 64);
	encoder_frame frame = {};
	frame.data[0] = y.data();
	frame.data[1] = uv.data();
	frame.linesize[0] = frame.linesize[1] = width;
	frame.pts = number;
	encoder_packet packet = {};
	Out out;
	out.ok = encoder->impl.encode(encoder->context.data, &frame, &packet, &out.received);
	if (out.ok && out.received)
		out.data.assign(packet.data, packet.data + packet.size);
	return out;
}

/* The bitrate of the bitrate-led methods: two seconds of noise come out
 * near the target. */
TEST_F(QsvVaapi, BitrateFollowsTheTarget)
{
	const char *const cases[] = {
	    R"({"rate_control":"CBR","bitrate":200,"bframes":0})",
	    R"({"rate_control":"CBR","bitrate":800,"bframes":0})",
	    R"({"rate_control":"VBR","bitrate":400,"max_bitrate":600,"bframes":2})",
	    R"({"rate_control":"AVBR","bitrate":400,"bframes":0})",
	};
	open_video(width, height, 30, 1);
	for (const char *json : cases) {
		SCOPED_TRACE(json);
		vek_encoder_t *encoder = create("vek_qsv11_soft", json);
		ASSERT_NE(encoder, nullptr);
		vek_data_t *settings = vek_data_create_from_json(json);
		const double kbps = static_cast<double>(vek_data_get_int(settings, "bitrate"));
		vek_data_release(settings);
		size_t bytes = 0, count = 0;
		for (unsigned i = 0; i < 90; i++) {
			const Out out = encode_noise(encoder, i);
			ASSERT_TRUE(out.ok);
			/* the first second settles the rate control */
			if (out.received && ++count > 30)
				bytes += out.data.size();
		}
		ASSERT_GT(count, 60u);
		const double measured = bytes * 8.0 / 1000.0 / ((count - 30) / 30.0);
		EXPECT_NEAR(measured, kbps, kbps * 0.2);
	}
}

/* A rate past the SDK's 16-bit fields reaches the encoder whole, and the
 * bitstream buffers, sized in the same units, hold the large pictures it
 * lets through. Noise this small stays under 6000 Kbps even barely
 * compressed: 200000 cut to 16 bits would hold it near 3392, and with
 * 1000000 the buffer is a sixteenth of its size unless scaled back. */
TEST_F(QsvVaapi, RatesPastSixteenBitsAreKept)
{
	open_video(width, height, 30, 1);
	for (const char *json : {R"({"rate_control":"CBR","bitrate":200000,"bframes":0})",
				 R"({"rate_control":"CBR","bitrate":1000000,"bframes":0})"}) {
		SCOPED_TRACE(json);
		vek_encoder_t *encoder = create("vek_qsv11_soft", json);
		ASSERT_NE(encoder, nullptr);
		size_t bytes = 0, count = 0;
		for (unsigned i = 0; i < 30; i++) {
			const Out out = encode_noise(encoder, i);
			ASSERT_TRUE(out.ok) << "frame " << i;
			if (out.received) {
				bytes += out.data.size();
				count++;
			}
		}
		ASSERT_GT(count, 20u);
		EXPECT_GT(bytes * 8.0 / 1000.0 / (count / 30.0), 4800.0);
	}
}

/* Look-ahead holds pictures back as deep as it looks: with look-ahead VBR
 * at 30 fps ("normal" latency, 30 frames) the first packet comes only
 * after those frames and the tasks, and the stream still decodes. */
TEST_F(QsvVaapi, LookAheadHoldsPicturesBack)
{
	open_video(width, height, 30, 1);
	vek_encoder_t *encoder =
	    create("vek_qsv11_soft", R"({"rate_control":"LA_VBR","bframes":0,"bitrate":300})");
	ASSERT_NE(encoder, nullptr);
	EXPECT_TRUE(contains(last_call("MFXVideoENCODE_Init"), " la=30 "));
	std::vector<Out> packets;
	unsigned first = 0;
	for (unsigned i = 0; i < 40; i++) {
		const Out out = encode(encoder, i, i);
		ASSERT_TRUE(out.ok) << i;
		if (out.received && packets.empty())
			first = i;
		if (out.received)
			packets.push_back(out);
	}
	ASSERT_FALSE(packets.empty());
	EXPECT_EQ(first, 30u + 4u);
	expect_pictures(decode(extra_data_of(encoder), packets), pts_of(packets));
}

/* Without a usable render node the session does not open, and the reason
 * is logged once however often an encoder is made. */
TEST_F(QsvVaapi, NoRenderNodeIsLoggedOnce)
{
	namespace fs = std::filesystem;
	const std::string empty = root + "/empty", dangling = root + "/dangling";
	fs::create_directories(empty);
	fs::create_directories(dangling);
	fs::create_symlink(root + "/gone", dangling + "/renderD130");
	struct Case {
		const std::string &dir;
		std::string reason;
	};
	const Case cases[] = {
	    {empty, "no Intel render node in " + empty},
	    {dangling, dangling + "/renderD130: No such file or directory"},
	};
	open_video(width, height, 30, 1);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.reason);
		*dri_dir = c.dir.c_str();
		LogCapture log;
		EXPECT_EQ(create("vek_qsv11_soft"), nullptr);
		EXPECT_EQ(create("vek_qsv11_soft"), nullptr);
		const std::string line = "[qsv] No VA-API display: " + c.reason;
		EXPECT_TRUE(log.has(LOG_WARNING, line)) << log.text();
		const std::string text = log.text();
		EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos)
		    << "logged twice";
		EXPECT_TRUE(log.has(LOG_WARNING,
				    "[qsv encoder: 'msdk_impl'] Hardware device returned "
				    "unexpected errors (MFX_ERR_DEVICE_FAILED)"));
		EXPECT_EQ(runtime().va_displays(), 0);
	}
}

/* libva itself on a node that is no DRM device (the only kind of node
 * here): it gives no display, and the log says so. */
TEST_F(QsvVaapi, LibvaRefusesANodeThatIsNoDrmDevice)
{
	*module_va = libva;
	const std::string no_sysfs = root + "/no-sysfs";
	*sysfs_dir = no_sysfs.c_str();
	open_video(width, height, 30, 1);
	LogCapture log;
	EXPECT_EQ(create("vek_qsv11_soft"), nullptr);
	EXPECT_TRUE(log.has(LOG_WARNING, "[qsv] No VA-API display: vaGetDisplayDRM refused " + dri +
					     "/renderD129"))
	    << log.text();
}

} // namespace
