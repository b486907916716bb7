/*
 * Encodes a generated picture sequence and a sine tone into memory, then turns the result into FLV
 * tags. av_test_encode fills an av_test_media, whose two headers and packet lists are what
 * flv_tags reads, so it has to run first and succeed. flv_tags passes the packets through
 * av_test_encoder_packet, which only borrows their bytes, so the media must outlive those views.
 * The tags returned are copies and depend on nothing else.
 */
#pragma once

/* Real H.264 and AAC packets for the muxer and publishing tests, encoded
 * with libavcodec (libx264 and the native AAC encoder) and handed over as
 * the core's encoder packets, and the FLV tags muxed from them. */

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "flv-mux.h"
#include "vek.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

struct av_test_packet {
	std::string data;
	int64_t pts, dts;
	// Ticks per second for pts and dts: the frame rate for video, the sample rate for audio. A
	// video dts of 15 with den 30 is half a second.
	int32_t den;
	bool video, keyframe;
};

struct av_test_media {
	std::string video_header; /* Annex B parameter sets */
	std::string audio_header; /* AudioSpecificConfig */
	std::vector<av_test_packet> video, audio;
	int width = 320, height = 240, fps = 30, sample_rate = 44100;
};

/* frames of video at 30 fps, and audio covering the same time */
inline bool av_test_encode(av_test_media &m, int frames)
{
	av_log_set_level(AV_LOG_ERROR);

	const AVCodec *vc = avcodec_find_encoder_by_name("libx264");
	if (!vc)
		return false;
	AVCodecContext *v = avcodec_alloc_context3(vc);
	v->width = m.width;
	v->height = m.height;
	v->pix_fmt = AV_PIX_FMT_YUV420P;
	v->time_base = {1, m.fps};
	v->framerate = {m.fps, 1};
	v->gop_size = m.fps;
	// Without B-frames the packets come out in display order.
	v->max_b_frames = 0;
	v->thread_count = 1;
	// Puts the parameter sets in extradata, which is copied into video_header once the encoder is
	// open.
	v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	av_opt_set(v->priv_data, "preset", "ultrafast", 0);
	av_opt_set(v->priv_data, "tune", "zerolatency", 0);
	if (avcodec_open2(v, vc, nullptr) != 0)
		return false;
	m.video_header.assign((const char *)v->extradata, (size_t)v->extradata_size);

	const AVCodec *ac = avcodec_find_encoder_by_name("aac");
	AVCodecContext *a = avcodec_alloc_context3(ac);
	a->sample_rate = m.sample_rate;
	a->sample_fmt = AV_SAMPLE_FMT_FLTP;
	av_channel_layout_default(&a->ch_layout, 2);
	a->bit_rate = 128000;
	a->time_base = {1, m.sample_rate};
	a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	if (avcodec_open2(a, ac, nullptr) != 0)
		return false;
	m.audio_header.assign((const char *)a->extradata, (size_t)a->extradata_size);

	AVPacket *pkt = av_packet_alloc();
	// Takes whatever the encoder has ready. The loop ends both when it wants more input and when
	// it is fully flushed, and the one shared packet is unreferenced after each copy so it can be
	// reused.
	auto drain = [&](AVCodecContext *c, bool video) {
		while (avcodec_receive_packet(c, pkt) == 0) {
			av_test_packet p;
			p.data.assign((const char *)pkt->data, (size_t)pkt->size);
			p.video = video;
			p.keyframe = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
			p.den = video ? m.fps : m.sample_rate;
			if (video) {
				p.pts = pkt->pts;
				p.dts = pkt->dts;
				m.video.push_back(p);
			} else {
				/* counted from 0, past the encoder's priming */
				p.pts = p.dts = (int64_t)m.audio.size() * 1024;
				// The time stamp was taken from the list size before this push, so packets get 0,
				// 1024, 2048 and so on, 1024 being the samples in one AAC frame.
				m.audio.push_back(p);
			}
			av_packet_unref(pkt);
		}
	};

	AVFrame *vf = av_frame_alloc();
	vf->format = v->pix_fmt;
	vf->width = m.width;
	vf->height = m.height;
	av_frame_get_buffer(vf, 0);
	for (int i = 0; i < frames; i++) {
		// The encoder may still hold a reference to the last picture; this gives the frame its own
		// buffer before it is overwritten.
		av_frame_make_writable(vf);
		// A diagonal brightness ramp that shifts by 3 per frame, so successive pictures differ.
		// The cast wraps it at 256: x = 300 in the first row of frame 0 gives 44.
		for (int y = 0; y < m.height; y++)
			for (int x = 0; x < m.width; x++)
				vf->data[0][y * vf->linesize[0] + x] = (uint8_t)(x + y * 2 + i * 3);
		// The two chroma planes have half the width and height, and 128 is neutral, so the picture
		// is grey.
		for (int p = 1; p < 3; p++)
			for (int y = 0; y < m.height / 2; y++)
				memset(vf->data[p] + y * vf->linesize[p], 128, (size_t)m.width / 2);
		vf->pts = i;
		avcodec_send_frame(v, vf);
		drain(v, true);
	}
	// A null frame starts the flush; the drain after it collects packets still held back.
	avcodec_send_frame(v, nullptr);
	drain(v, true);

	AVFrame *af = av_frame_alloc();
	af->format = a->sample_fmt;
	af->nb_samples = a->frame_size;
	av_channel_layout_copy(&af->ch_layout, &a->ch_layout);
	af->sample_rate = a->sample_rate;
	av_frame_get_buffer(af, 0);
	// 60 frames at 30 fps need 88200 samples. The loop sends whole frames of 1024, so it rounds up
	// to 87 of them.
	const int64_t samples = (int64_t)frames * m.sample_rate / m.fps;
	for (int64_t done = 0; done < samples; done += a->frame_size) {
		av_frame_make_writable(af);
		for (int c = 0; c < 2; c++) {
			float *d = (float *)af->data[c];
			// The phase counts from the start of the stream, not of this frame, which keeps the
			// tone continuous across frames.
			for (int i = 0; i < a->frame_size; i++)
				d[i] = 0.2f * sinf((float)(done + i) * 440.0f * 6.2831853f /
						   (float)m.sample_rate);
		}
		af->pts = done;
		avcodec_send_frame(a, af);
		drain(a, false);
	}
	avcodec_send_frame(a, nullptr);
	drain(a, false);

	av_frame_free(&af);
	av_frame_free(&vf);
	av_packet_free(&pkt);
	avcodec_free_context(&v);
	avcodec_free_context(&a);
	return !m.video.empty() && !m.audio.empty();
}

inline encoder_packet av_test_encoder_packet(const av_test_packet &p)
{
	encoder_packet e = {};
	// Borrowed, not copied: p must stay alive and unchanged while the result is in use.
	e.data = (uint8_t *)p.data.data();
	e.size = p.data.size();
	e.pts = p.pts;
	e.dts = p.dts;
	e.timebase_num = 1;
	e.timebase_den = p.den;
	e.type = p.video ? VEK_ENCODER_VIDEO : VEK_ENCODER_AUDIO;
	e.keyframe = p.keyframe;
	return e;
}

/* Every tag of the stream in send order: the two headers, then the packets
 * interleaved by time. */
inline std::vector<std::string> flv_tags(const av_test_media &m)
{
	std::vector<std::string> tags;
	// The muxer allocates the tag, so it is copied into the list and freed here.
	auto add = [&](const encoder_packet &p, bool header) {
		uint8_t *buf;
		size_t size;
		flv_packet_tag(&p, 0, &buf, &size, header);
		tags.emplace_back((const char *)buf, size);
		bfree(buf);
	};

	uint8_t *avcc = nullptr;
	const size_t avcc_size = vek_parse_avc_header(&avcc, (const uint8_t *)m.video_header.data(),
						      m.video_header.size());
	av_test_packet vh = {std::string((const char *)avcc, avcc_size), 0, 0, m.fps, true, true};
	bfree(avcc);
	add(av_test_encoder_packet(vh), true);
	av_test_packet ah = {m.audio_header, 0, 0, m.sample_rate, false, true};
	add(av_test_encoder_packet(ah), true);

	std::vector<const av_test_packet *> order;
	for (const auto &p : m.video)
		order.push_back(&p);
	for (const auto &p : m.audio)
		order.push_back(&p);
	// Compares in whole milliseconds because the time bases differ: video dts 1 is 33, audio dts
	// 1024 is 23 and goes first. On a tie the stable sort keeps video ahead, as it was added
	// first.
	std::stable_sort(order.begin(), order.end(), [](const auto *a, const auto *b) {
		return a->dts * 1000 / a->den < b->dts * 1000 / b->den;
	});
	for (const av_test_packet *p : order) {
		const encoder_packet src = av_test_encoder_packet(*p);
		if (p->video) {
			encoder_packet converted;
			vek_parse_avc_packet(&converted, &src);
			add(converted, false);
			// The converted bytes start one uint32_t into their allocation, so the pointer is
			// moved back to free the whole block.
			bfree(converted.data - sizeof(uint32_t));
		} else {
			add(src, false);
		}
	}
	return tags;
}
