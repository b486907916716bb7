/* The muxing process: reads the command line that describes the target and
 * its tracks, then records from standard input, and writes them into the
 * container chosen by the target's extension. */

#include "mux-records.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <cerrno>
#include <cstdarg>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

/* Status of a target or codec the process cannot write; the output reads it
 * back as -2. */
constexpr int exit_unsupported = 254;
constexpr int exit_failure = 1;

// Filled from the command line. The bitrate is in units of 1000 bits per second, and the frame
// rate is the fraction fps_num / fps_den.
struct video_params {
	std::string codec;
	int64_t bitrate = 0;
	int width = 0, height = 0;
	int primaries = 0, transfer = 0, matrix = 0, range = 0;
	int max_luminance = 0;
	int fps_num = 0, fps_den = 0;
};

struct audio_params {
	std::string name;
	int64_t bitrate = 0;
	int sample_rate = 0;
	int frame_size = 0;
	int channels = 0;
};

struct mux_params {
	std::string target;
	bool has_video = false;
	video_params video;
	std::vector<audio_params> audio;
	std::string stream_key;
	std::string muxer_settings;
};

// Ends the process through exit, which does not unwind the stack, so a muxer living in main is not
// destroyed. A caller that wants the trailer written must close the file first.
[[noreturn]] void fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));

void fail(int status, const char *format, ...)
{
	char text[1024];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	/* One write, so the output reads the whole text at once; input closed
	 * next, so its following write fails. */
	fputs(text, stderr);
	fflush(stderr);
	close(STDIN_FILENO);
	exit(status);
}

// Accepts the text only if all of it is one decimal number: "12x" and "" fail, and a value beyond
// 64 bits fails through errno. That is why errno is cleared first. On failure out is left
// untouched.
bool parse_int(const char *text, int64_t &out)
{
	errno = 0;
	char *end = nullptr;
	long long v = strtoll(text, &end, 10);
	if (errno || end == text || *end)
		return false;
	out = v;
	return true;
}

bool parse_int(const char *text, int &out)
{
	int64_t v;
	if (!parse_int(text, v) || v < INT32_MIN || v > INT32_MAX)
		return false;
	out = (int)v;
	return true;
}

// Arguments are purely positional: target, video flag, audio track count, the video fields if the
// flag is 1, the word aac and four fields per track if the count is not 0, then the stream key and
// the muxer settings. Whoever builds the command line must keep this order. On false, p may be
// partly filled.
bool parse_args(int argc, char **argv, mux_params &p)
{
	int i = 1;
	auto next = [&]() -> const char * { return i < argc ? argv[i++] : nullptr; };
	const char *target = next();
	const char *video = next();
	const char *tracks = next();
	int64_t has_video = 0, audio_count = 0;
	if (!target || !video || !tracks || !parse_int(video, has_video) ||
	    !parse_int(tracks, audio_count) || has_video < 0 || has_video > 1 || audio_count < 0 ||
	    audio_count > (int64_t)MUX_MAX_AUDIO_TRACKS)
		return false;
	p.target = target;
	p.has_video = has_video == 1;

	if (p.has_video) {
		video_params &v = p.video;
		const char *codec = next();
		if (!codec)
			return false;
		v.codec = codec;
		const char *t;
		if (!(t = next()) || !parse_int(t, v.bitrate))
			return false;
		// The order of this array is the order of the arguments; moving an entry changes the
		// command line format.
		int *fields[] = {&v.width, &v.height,        &v.primaries, &v.transfer, &v.matrix,
				 &v.range, &v.max_luminance, &v.fps_num,   &v.fps_den};
		for (int *f : fields)
			if (!(t = next()) || !parse_int(t, *f))
				return false;
		// The rate terms become time base terms and the size goes into the stream, so zero or
		// negative values are refused here.
		if (v.fps_num <= 0 || v.fps_den <= 0 || v.width <= 0 || v.height <= 0)
			return false;
	}

	if (audio_count > 0) {
		const char *word = next();
		if (!word || strcmp(word, "aac") != 0)
			return false;
		for (int64_t n = 0; n < audio_count; n++) {
			audio_params a;
			const char *t = next();
			if (!t)
				return false;
			a.name = t;
			if (!(t = next()) || !parse_int(t, a.bitrate))
				return false;
			int *fields[] = {&a.sample_rate, &a.frame_size, &a.channels};
			for (int *f : fields)
				if (!(t = next()) || !parse_int(t, *f))
					return false;
			if (a.sample_rate <= 0 || a.channels <= 0 || a.channels > 64)
				return false;
			p.audio.push_back(a);
		}
	}

	// Both must be present even when empty, and an argument left over also fails, which catches a
	// track count that does not match the fields given.
	const char *key = next();
	const char *settings = next();
	if (!key || !settings || i != argc)
		return false;
	p.stream_key = key;
	p.muxer_settings = settings;
	return true;
}

// A read interrupted by a signal is repeated. Any other error gives 0, which the record reader
// takes for the end of input.
size_t read_stdin(void *, uint8_t *buf, size_t len)
{
	for (;;) {
		ssize_t n = read(STDIN_FILENO, buf, len);
		if (n >= 0)
			return (size_t)n;
		if (errno != EINTR)
			return 0;
	}
}

std::string av_error_text(int err)
{
	char text[AV_ERROR_MAX_STRING_SIZE] = {};
	av_strerror(err, text, sizeof(text));
	return text;
}

// Holds one output file at a time. Records first fill headers_, one per track; the last missing
// one opens the container, and later records become packets. new_file starts that cycle again with
// another target, and finish writes the trailer.
class muxer
{
      public:
	// headers_ is sized from p_, so p_ has to stay declared before it.
	explicit muxer(const mux_params &params) : p_(params), headers_(track_count()) {}
	// Frees a container that is still open without writing a trailer; after finish there is
	// nothing left to do.
	~muxer() { close_file(false); }

	size_t track_count() const { return (p_.has_video ? 1 : 0) + p_.audio.size(); }

	void set_stream_key(const std::vector<uint8_t> &key)
	{
		// The target is used to open the container as soon as the headers are complete, so the key
		// has to be in place before any media record.
		if (started_)
			fail(exit_failure, "stream key record after the first header record");
		const std::string text(key.begin(), key.end());
		const std::string mark = "{stream_key}";
		for (size_t at; (at = p_.target.find(mark)) != std::string::npos;)
			p_.target.replace(at, mark.size(), text);
	}

	// The old file gets its trailer before the target changes. Clearing the headers means every
	// track must send its header data again before the new file opens; until then its media
	// records would be taken as headers.
	void new_file(const std::vector<uint8_t> &path)
	{
		close_file(true);
		p_.target.assign(path.begin(), path.end());
		for (auto &h : headers_)
			h.reset();
	}

	void record(const mux_record &r)
	{
		started_ = true;
		const size_t index = stream_index(r);
		if (!oc_) {
			/* Before the container opens, each track's first record
			 * is its header data. */
			if (headers_[index])
				fail(exit_failure, "media record before every track's header");
			headers_[index] = std::make_unique<std::vector<uint8_t>>(r.payload);
			for (const auto &h : headers_)
				if (!h)
					return;
			open_file();
			return;
		}
		write_packet(index, r);
	}

	void finish() { close_file(true); }

      private:
	// Streams are numbered with video first, if there is any, then the audio tracks: audio track 1
	// is stream 2 with video and stream 1 without. headers_ and the container's streams use the
	// same numbering.
	size_t stream_index(const mux_record &r) const
	{
		if (r.type == MUX_RECORD_VIDEO)
			return 0;
		return (p_.has_video ? 1 : 0) + r.track;
	}

	/* Encoders stamp video in 1/fps_num seconds, a frame every fps_den
	 * ticks, so that fractional rates stay whole numbers. */
	AVRational source_time_base(size_t index) const
	{
		if (p_.has_video && index == 0)
			return AVRational{1, p_.video.fps_num};
		return AVRational{1, p_.audio[index - (p_.has_video ? 1 : 0)].sample_rate};
	}

	void set_extradata(AVCodecParameters *par, const std::vector<uint8_t> &data)
	{
		if (data.empty())
			return;
		// libavcodec requires zeroed padding behind extradata, as its readers may run past the
		// end. The size set below leaves the padding out. The buffer belongs to the stream's
		// parameters and is freed with them.
		par->extradata = (uint8_t *)av_mallocz(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
		if (!par->extradata)
			fail(exit_failure, "out of memory");
		memcpy(par->extradata, data.data(), data.size());
		par->extradata_size = (int)data.size();
	}

	AVStream *new_stream(enum AVCodecID id)
	{
		// The query gives 1 only for a codec known to fit; 0 and the negative answer for "cannot
		// tell" are both refused.
		if (avformat_query_codec(oc_->oformat, id, FF_COMPLIANCE_NORMAL) != 1)
			fail(exit_unsupported, "Codec '%s' is not supported in %s files",
			     avcodec_get_name(id), oc_->oformat->name);
		AVStream *st = avformat_new_stream(oc_, nullptr);
		if (!st)
			fail(exit_failure, "Could not create a stream");
		return st;
	}

	void add_video_stream()
	{
		const video_params &v = p_.video;
		const AVCodecDescriptor *desc = avcodec_descriptor_get_by_name(v.codec.c_str());
		if (!desc || desc->type != AVMEDIA_TYPE_VIDEO)
			fail(exit_unsupported, "Unknown video codec '%s'", v.codec.c_str());
		AVStream *st = new_stream(desc->id);
		AVCodecParameters *par = st->codecpar;
		par->codec_type = AVMEDIA_TYPE_VIDEO;
		par->codec_id = desc->id;
		par->width = v.width;
		par->height = v.height;
		par->bit_rate = v.bitrate * 1000;
		par->color_primaries = (enum AVColorPrimaries)v.primaries;
		par->color_trc = (enum AVColorTransferCharacteristic)v.transfer;
		par->color_space = (enum AVColorSpace)v.matrix;
		par->color_range = v.range == 2 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
		set_extradata(par, *headers_[0]);
		// Only a hint: avformat_write_header may choose another time base, so write_packet reads
		// it back from the stream.
		st->time_base = AVRational{v.fps_den, v.fps_num};
		st->avg_frame_rate = AVRational{v.fps_num, v.fps_den};

		if (v.max_luminance > 0) {
			size_t size = 0;
			AVContentLightMetadata *cll = av_content_light_metadata_alloc(&size);
			if (cll) {
				cll->MaxCLL = (unsigned)v.max_luminance;
				// On success the stream owns the block; on failure it is still ours to free.
				if (av_stream_add_side_data(st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL,
							    (uint8_t *)cll, size) < 0)
					av_free(cll);
			}
		}
	}

	void add_audio_stream(size_t track)
	{
		const audio_params &a = p_.audio[track];
		AVStream *st = new_stream(AV_CODEC_ID_AAC);
		AVCodecParameters *par = st->codecpar;
		par->codec_type = AVMEDIA_TYPE_AUDIO;
		par->codec_id = AV_CODEC_ID_AAC;
		par->bit_rate = a.bitrate * 1000;
		par->sample_rate = a.sample_rate;
		par->frame_size = a.frame_size;
		av_channel_layout_default(&par->ch_layout, a.channels);
		set_extradata(par, *headers_[(p_.has_video ? 1 : 0) + track]);
		st->time_base = AVRational{1, a.sample_rate};
		if (!a.name.empty())
			av_dict_set(&st->metadata, "title", a.name.c_str(), 0);
	}

	// Needs every header present, as the add functions dereference them. Streams must be added in
	// stream_index order, and all of them before the container header is written.
	void open_file()
	{
		int ret = avformat_alloc_output_context2(&oc_, nullptr, nullptr, p_.target.c_str());
		if (ret < 0 || !oc_)
			fail(exit_unsupported, "Could not find a container for '%s'",
			     p_.target.c_str());

		if (p_.has_video)
			add_video_stream();
		for (size_t t = 0; t < p_.audio.size(); t++)
			add_audio_stream(t);

		// Formats with this flag do their own input and output, so there is no file to open here
		// or to close in close_file.
		if (!(oc_->oformat->flags & AVFMT_NOFILE)) {
			ret = avio_open(&oc_->pb, p_.target.c_str(), AVIO_FLAG_WRITE);
			if (ret < 0)
				fail(exit_failure, "Could not open '%s': %s", p_.target.c_str(),
				     av_error_text(ret).c_str());
		}

		AVDictionary *options = nullptr;
		// Settings are key=value pairs separated by spaces: "a=1 b=2" gives two options. Those the
		// muxer does not recognise stay in the dictionary and are freed without an error.
		if (!p_.muxer_settings.empty() &&
		    av_dict_parse_string(&options, p_.muxer_settings.c_str(), "=", " ", 0) < 0) {
			av_dict_free(&options);
			fail(exit_failure, "Could not parse the muxer settings");
		}
		ret = avformat_write_header(oc_, &options);
		av_dict_free(&options);
		if (ret < 0)
			fail(exit_failure, "Could not write the header of '%s': %s",
			     p_.target.c_str(), av_error_text(ret).c_str());
		header_written_ = true;
	}

	// Converts timestamps from the encoder's time base to the stream's. At 30000/1001 frames per
	// second, frame 10 has pts 10010 in 1/30000 seconds; a stream in 1/90000 gets 30030. The
	// duration is set before the rescale so that it is converted too.
	void write_packet(size_t index, const mux_record &r)
	{
		AVPacket *pkt = av_packet_alloc();
		if (!pkt || av_new_packet(pkt, (int)r.payload.size()) < 0)
			fail(exit_failure, "out of memory");
		if (!r.payload.empty())
			memcpy(pkt->data, r.payload.data(), r.payload.size());
		pkt->pts = r.pts;
		pkt->dts = r.dts;
		pkt->stream_index = (int)index;
		if (r.keyframe)
			pkt->flags |= AV_PKT_FLAG_KEY;
		const bool video = p_.has_video && index == 0;
		pkt->duration =
		    video ? p_.video.fps_den : p_.audio[index - (p_.has_video ? 1 : 0)].frame_size;
		av_packet_rescale_ts(pkt, source_time_base(index), oc_->streams[index]->time_base);
		// Takes over the packet's data even on failure, so only the empty packet is freed
		// afterwards.
		const int ret = av_interleaved_write_frame(oc_, pkt);
		av_packet_free(&pkt);
		if (ret < 0)
			fail(exit_failure, "Could not write a packet to '%s': %s",
			     p_.target.c_str(), av_error_text(ret).c_str());
	}

	// Does nothing when no container is open. The trailer needs the open target, and closing the
	// target needs the context, hence this order. A trailer error is reported only after both are
	// released.
	void close_file(bool trailer)
	{
		if (!oc_)
			return;
		int ret = 0;
		if (trailer && header_written_)
			ret = av_write_trailer(oc_);
		if (!(oc_->oformat->flags & AVFMT_NOFILE))
			avio_closep(&oc_->pb);
		avformat_free_context(oc_);
		oc_ = nullptr;
		header_written_ = false;
		if (ret < 0)
			fail(exit_failure, "Could not finish '%s': %s", p_.target.c_str(),
			     av_error_text(ret).c_str());
	}

	mux_params p_;
	// One slot per stream; null means that the track's header has not arrived, while an empty
	// vector is a header without data.
	std::vector<std::unique_ptr<std::vector<uint8_t>>> headers_;
	AVFormatContext *oc_ = nullptr;
	bool header_written_ = false;
	// Set by the first media record and not cleared by new_file, so a stream key is refused for
	// later files too.
	bool started_ = false;
};

} // namespace

int main(int argc, char **argv)
{
	av_log_set_level(AV_LOG_ERROR);

	mux_params params;
	if (!parse_args(argc, argv, params))
		fail(exit_failure, "Invalid command line");

	muxer mux(params);
	mux_record record;
	std::string error;
	for (;;) {
		const mux_read_result r = mux_read_record(read_stdin, nullptr, params.has_video,
							  params.audio.size(), record, error);
		if (r == mux_read_result::end)
			break;
		if (r == mux_read_result::error) {
			// Completes the file with what arrived before the bad record. If that fails, its own
			// error ends the process instead.
			mux.finish();
			fail(exit_failure, "Invalid input: %s", error.c_str());
		}
		switch (record.type) {
		case MUX_RECORD_STREAM_KEY:
			mux.set_stream_key(record.payload);
			break;
		case MUX_RECORD_NEW_FILE:
			mux.new_file(record.payload);
			break;
		// Only video and audio get here, as mux_read_record refuses unknown types.
		default:
			mux.record(record);
			break;
		}
	}
	mux.finish();
	return 0;
}
