/* Muxer and encoder lists against the linked FFmpeg, devices registered. */

#include "settings/ffmpeg-format-list.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

#include <map>
#include <set>
#include <string>

namespace
{

// Builds the muxer list anew for each test. The map borrows pointers into that list, so they hold
// only until TearDown frees it. Looking up a missing name with byName[...] inserts and returns a
// null pointer rather than failing.
struct FFmpegLists : ::testing::Test {
	const ff_format_desc *formats = nullptr;
	std::map<std::string, const ff_format_desc *> byName;

	void SetUp() override
	{
		// Registration has to come before the list is built: without it FFmpeg offers no device
		// muxers, and there would be nothing to leave out.
		avdevice_register_all();
		formats = ffdesc_formats_get();
		for (auto *f = formats; f; f = ffdesc_format_next(f))
			byName[f->name] = f;
	}
	void TearDown() override { ffdesc_formats_free(formats); }

	// Walks the linked list without taking it over; the caller still frees it. Being a set, the
	// result cannot show a name listed twice.
	static std::set<std::string> names(const ff_codec_desc *codecs)
	{
		std::set<std::string> out;
		for (auto *c = codecs; c; c = ffdesc_codec_next(c))
			out.insert(ffdesc_codec_name(c));
		return out;
	}
};

TEST_F(FFmpegLists, DeviceOutputsAreLeftOut)
{
	// Counts both kinds of device, so the test fails if the loops had nothing to go through.
	int devices = 0;
	for (const AVOutputFormat *d = av_output_audio_device_next(nullptr); d;
	     d = av_output_audio_device_next(d), devices++)
		EXPECT_EQ(byName.count(d->name), 0u) << d->name;
	for (const AVOutputFormat *d = av_output_video_device_next(nullptr); d;
	     d = av_output_video_device_next(d), devices++)
		EXPECT_EQ(byName.count(d->name), 0u) << d->name;
	EXPECT_GT(devices, 0);

	for (const char *muxer : {"mp4", "matroska", "flv", "mpegts", "mov", "hls"})
		EXPECT_EQ(byName.count(muxer), 1u) << muxer;
	const ff_format_desc *mp4 = byName["mp4"];
	EXPECT_STREQ(ffdesc_format_mime_type(mp4), "video/mp4");
	EXPECT_NE(ffdesc_format_long_name(mp4), nullptr);
	EXPECT_TRUE(ffdesc_format_has_audio(mp4));
	EXPECT_TRUE(ffdesc_format_has_video(mp4));
}

TEST_F(FFmpegLists, EncodersFollowTheContainersTags)
{
	const ff_format_desc *mp4 = byName["mp4"];
	ASSERT_NE(mp4, nullptr);

	// With false only the encoders whose codec the container can tag come back; with true the
	// container no longer limits the list. Either list belongs to the caller.
	const ff_codec_desc *fitting = ffdesc_codecs_for_format(mp4, false);
	std::set<std::string> fit = names(fitting);
	EXPECT_EQ(fit.count("libx264"), 1u);
	EXPECT_EQ(fit.count("aac"), 1u);
	EXPECT_EQ(fit.count("wmav2"), 0u);
	// av_codec_get_tag gives 0 when the container's tables have no entry for a codec, so each
	// listed encoder must get something else. This checks the whole list, beyond the three names
	// picked above.
	for (auto *c = fitting; c; c = ffdesc_codec_next(c))
		EXPECT_NE(av_codec_get_tag(mp4->codec_tags, (AVCodecID)ffdesc_codec_id(c)), 0u)
		    << ffdesc_codec_name(c);
	ffdesc_codecs_free(fitting);

	/* Every encoder comes back, each once. */
	std::multiset<std::string> all_encoders;
	// Holds FFmpeg's position between calls and must start as null.
	void *opaque = nullptr;
	while (const AVCodec *codec = av_codec_iterate(&opaque))
		if (av_codec_is_encoder(codec))
			all_encoders.insert(codec->name);
	const ff_codec_desc *every = ffdesc_codecs_for_format(mp4, true);
	std::multiset<std::string> listed;
	for (auto *c = every; c; c = ffdesc_codec_next(c))
		listed.insert(ffdesc_codec_name(c));
	// Comparing multisets catches an encoder left out as well as one listed twice, which plain
	// sets would hide.
	EXPECT_EQ(listed, all_encoders);
	ffdesc_codecs_free(every);
}

TEST_F(FFmpegLists, OtherEncodersOfACodecAreAliases)
{
	const ff_codec_desc *every = ffdesc_codecs_for_format(byName["matroska"], true);
	// The encoder FFmpeg itself picks for H.264 is the base one; the others for the same codec
	// must name it as their base.
	const char *base = avcodec_find_encoder(AV_CODEC_ID_H264)->name;
	int h264 = 0, aliases = 0;
	for (auto *c = every; c; c = ffdesc_codec_next(c)) {
		if (ffdesc_codec_id(c) != AV_CODEC_ID_H264)
			continue;
		h264++;
		EXPECT_EQ(ffdesc_codec_type(c), FF_CODEC_VIDEO);
		if (strcmp(ffdesc_codec_name(c), base) == 0) {
			EXPECT_FALSE(ffdesc_codec_is_alias(c));
			EXPECT_EQ(ffdesc_codec_base_name(c), nullptr);
			continue;
		}
		aliases++;
		EXPECT_TRUE(ffdesc_codec_is_alias(c)) << ffdesc_codec_name(c);
		EXPECT_STREQ(ffdesc_codec_base_name(c), base);
	}
	// Exactly one H.264 entry may be the base: with three encoders listed, two must have been
	// counted as aliases.
	EXPECT_EQ(h264, aliases + 1);
	// Needs an FFmpeg with at least two H.264 encoders, as otherwise no alias was checked.
	EXPECT_GT(aliases, 0);
	ffdesc_codecs_free(every);
}

TEST_F(FFmpegLists, DefaultEncoderNames)
{
	const ff_format_desc *mp4 = byName["mp4"];
	EXPECT_STREQ(ffdesc_format_default_encoder_name(mp4, FF_CODEC_AUDIO), "aac");
	EXPECT_STREQ(ffdesc_format_default_encoder_name(mp4, FF_CODEC_VIDEO),
		     avcodec_find_encoder(AV_CODEC_ID_H264)->name);
	// An unknown type selects neither codec of the container, so there is no name to give.
	EXPECT_EQ(ffdesc_format_default_encoder_name(mp4, FF_CODEC_UNKNOWN), nullptr);

	// Finds the first format without audio and the first whose audio codec has no encoder. The
	// audio check comes first, so a silent format is never taken for an unencodable one.
	const ff_format_desc *silent = nullptr, *unencodable = nullptr;
	for (auto *f = formats; f; f = ffdesc_format_next(f)) {
		if (!ffdesc_format_has_audio(f))
			silent = silent ? silent : f;
		else if (!avcodec_find_encoder((AVCodecID)f->audio_codec))
			unencodable = unencodable ? unencodable : f;
	}
	ASSERT_NE(silent, nullptr);
	EXPECT_EQ(ffdesc_format_default_encoder_name(silent, FF_CODEC_AUDIO), nullptr);
	/* The linked FFmpeg has no encoder for AMR and others. */
	ASSERT_NE(unencodable, nullptr);
	// With no encoder to name, the format's own name is the answer, unlike the null for a format
	// that has no audio at all.
	EXPECT_STREQ(ffdesc_format_default_encoder_name(unencodable, FF_CODEC_AUDIO),
		     unencodable->name);
}

TEST(FFmpegAccessors, NullRecords)
{
	// Null is also how a list ends and how an empty list looks, so each accessor must answer it
	// with null, zero, false or the unknown type, and both free calls must accept it.
	EXPECT_EQ(ffdesc_format_next(nullptr), nullptr);
	EXPECT_EQ(ffdesc_format_long_name(nullptr), nullptr);
	EXPECT_EQ(ffdesc_format_mime_type(nullptr), nullptr);
	EXPECT_EQ(ffdesc_format_audio_codec(nullptr), 0);
	EXPECT_EQ(ffdesc_format_video_codec(nullptr), 0);
	EXPECT_FALSE(ffdesc_format_has_audio(nullptr));
	EXPECT_FALSE(ffdesc_format_has_video(nullptr));
	EXPECT_EQ(ffdesc_codec_next(nullptr), nullptr);
	EXPECT_EQ(ffdesc_codec_name(nullptr), nullptr);
	EXPECT_EQ(ffdesc_codec_id(nullptr), 0);
	EXPECT_FALSE(ffdesc_codec_is_alias(nullptr));
	EXPECT_EQ(ffdesc_codec_base_name(nullptr), nullptr);
	EXPECT_EQ(ffdesc_codec_type(nullptr), FF_CODEC_UNKNOWN);
	ffdesc_formats_free(nullptr);
	ffdesc_codecs_free(nullptr);
	EXPECT_EQ(ffdesc_network_init(), 0);
}

} // namespace
