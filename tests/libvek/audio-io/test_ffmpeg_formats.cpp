/*
 * Pins down, row by row, how FFmpeg's audio and colour enums translate to the core's own and which
 * speaker layout belongs to a channel count. The tests only call conversion functions, with no
 * shared state and no required order. Inputs without a counterpart are listed too and must yield
 * the unknown or default value.
 */
#include <gtest/gtest.h>

#include <media-io/ffmpeg-formats.h>

#include <utility>

TEST(FFmpegAudioInfo, MappingsAsTables)
{
	// Each mask has one bit per speaker, so its bit count must agree with the channel count beside
	// it: 0x107 has 1 + 3 = 4 bits and 0x63F has 4 + 2 + 2 = 8. The value 7 is no layout and gives
	// 0 for both.
	const std::pair<speaker_layout, std::pair<uint64_t, int>> speakers[] = {
	    {SPEAKERS_UNKNOWN, {0, 0}},     {SPEAKERS_MONO, {0x4, 1}},
	    {SPEAKERS_STEREO, {0x3, 2}},    {SPEAKERS_2POINT1, {0x7, 3}},
	    {SPEAKERS_4POINT0, {0x107, 4}}, {SPEAKERS_4POINT1, {0x10F, 5}},
	    {SPEAKERS_5POINT1, {0x3F, 6}},  {SPEAKERS_7POINT1, {0x63F, 8}},
	    {(speaker_layout)7, {0, 0}},
	};
	for (const auto &[layout, expected] : speakers) {
		EXPECT_EQ(ffmpeg_channel_mask(layout), expected.first) << layout;
		EXPECT_EQ((int)get_audio_channels(layout), expected.second) << layout;
	}

	// Packed formats stay packed and planar ones planar. Double and 64-bit integer samples have no
	// core format, so they must come back as unknown and not as a near match.
	const std::pair<AVSampleFormat, audio_format> formats[] = {
	    {AV_SAMPLE_FMT_U8, AUDIO_FORMAT_U8BIT},
	    {AV_SAMPLE_FMT_S16, AUDIO_FORMAT_16BIT},
	    {AV_SAMPLE_FMT_S32, AUDIO_FORMAT_32BIT},
	    {AV_SAMPLE_FMT_FLT, AUDIO_FORMAT_FLOAT},
	    {AV_SAMPLE_FMT_U8P, AUDIO_FORMAT_U8BIT_PLANAR},
	    {AV_SAMPLE_FMT_S16P, AUDIO_FORMAT_16BIT_PLANAR},
	    {AV_SAMPLE_FMT_S32P, AUDIO_FORMAT_32BIT_PLANAR},
	    {AV_SAMPLE_FMT_FLTP, AUDIO_FORMAT_FLOAT_PLANAR},
	    {AV_SAMPLE_FMT_DBL, AUDIO_FORMAT_UNKNOWN},
	    {AV_SAMPLE_FMT_S64P, AUDIO_FORMAT_UNKNOWN},
	    {AV_SAMPLE_FMT_NONE, AUDIO_FORMAT_UNKNOWN},
	};
	for (const auto &[av, core] : formats)
		EXPECT_EQ(ffmpeg_to_audio_format(av), core) << av;
}

/* Every count a device or a file may bring: a layout only where the core
 * has one with exactly that many channels, so none is dropped or invented. */
TEST(SpeakerLayout, OfEachChannelCount)
{
	// Indexed by channel count from 0 to 18, so the loop's upper bound has to change together with
	// the table. The gap at 7 channels lies between two counts that do have a layout.
	const speaker_layout expected[] = {
	    SPEAKERS_UNKNOWN, SPEAKERS_MONO,    SPEAKERS_STEREO,  SPEAKERS_2POINT1,
	    SPEAKERS_4POINT0, SPEAKERS_4POINT1, SPEAKERS_5POINT1, SPEAKERS_UNKNOWN,
	    SPEAKERS_7POINT1, SPEAKERS_UNKNOWN, SPEAKERS_UNKNOWN, SPEAKERS_UNKNOWN,
	    SPEAKERS_UNKNOWN, SPEAKERS_UNKNOWN, SPEAKERS_UNKNOWN, SPEAKERS_UNKNOWN,
	    SPEAKERS_UNKNOWN, SPEAKERS_UNKNOWN, SPEAKERS_UNKNOWN,
	};
	for (uint32_t channels = 0; channels <= 18; channels++) {
		const speaker_layout layout = get_speaker_layout(channels);
		EXPECT_EQ(layout, expected[channels]) << channels;
		// Checks the way back as well: the layout chosen for a count must report that same count.
		if (layout != SPEAKERS_UNKNOWN) {
			EXPECT_EQ(get_audio_channels(layout), channels);
		}
	}
	EXPECT_EQ(get_speaker_layout(UINT32_MAX), SPEAKERS_UNKNOWN);
}

TEST(FFmpegColourTags, SpaceAndTransferAsTables)
{
	struct space_case {
		AVColorSpace space;
		AVColorTransferCharacteristic trc;
		AVColorPrimaries primaries;
		video_colorspace expected;
	};
	// The rows show what decides in each case. With BT.709 or BT.2020 the transfer picks the
	// variant, while the older matrices give 601 without one. If the matrix is unspecified,
	// BT.2020 primaries still lead to HDR: HLG when the transfer says so, PQ when it is missing.
	// RGB gives the default even beside BT.709 tags.
	const space_case spaces[] = {
	    {AVCOL_SPC_BT709, AVCOL_TRC_BT709, AVCOL_PRI_BT709, VIDEO_CS_709},
	    {AVCOL_SPC_BT709, AVCOL_TRC_IEC61966_2_1, AVCOL_PRI_BT709, VIDEO_CS_SRGB},
	    {AVCOL_SPC_FCC, AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, VIDEO_CS_601},
	    {AVCOL_SPC_BT470BG, AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, VIDEO_CS_601},
	    {AVCOL_SPC_SMPTE170M, AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, VIDEO_CS_601},
	    {AVCOL_SPC_SMPTE240M, AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, VIDEO_CS_601},
	    {AVCOL_SPC_BT2020_NCL, AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, VIDEO_CS_2100_PQ},
	    {AVCOL_SPC_BT2020_NCL, AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020, VIDEO_CS_2100_HLG},
	    {AVCOL_SPC_UNSPECIFIED, AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020, VIDEO_CS_2100_HLG},
	    {AVCOL_SPC_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_BT2020, VIDEO_CS_2100_PQ},
	    {AVCOL_SPC_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, VIDEO_CS_DEFAULT},
	    {AVCOL_SPC_RGB, AVCOL_TRC_BT709, AVCOL_PRI_BT709, VIDEO_CS_DEFAULT},
	};
	for (const auto &c : spaces)
		EXPECT_EQ(ffmpeg_to_color_space(c.space, c.trc, c.primaries), c.expected)
		    << c.space << " " << c.trc << " " << c.primaries;

	// The plain gamma and SDR curves all fall together as sRGB; linear light and a missing tag
	// both give the default.
	const std::pair<AVColorTransferCharacteristic, video_trc> transfers[] = {
	    {AVCOL_TRC_BT709, VIDEO_TRC_SRGB},          {AVCOL_TRC_GAMMA22, VIDEO_TRC_SRGB},
	    {AVCOL_TRC_GAMMA28, VIDEO_TRC_SRGB},        {AVCOL_TRC_SMPTE170M, VIDEO_TRC_SRGB},
	    {AVCOL_TRC_SMPTE240M, VIDEO_TRC_SRGB},      {AVCOL_TRC_IEC61966_2_1, VIDEO_TRC_SRGB},
	    {AVCOL_TRC_SMPTE2084, VIDEO_TRC_PQ},        {AVCOL_TRC_ARIB_STD_B67, VIDEO_TRC_HLG},
	    {AVCOL_TRC_UNSPECIFIED, VIDEO_TRC_DEFAULT}, {AVCOL_TRC_LINEAR, VIDEO_TRC_DEFAULT},
	};
	for (const auto &[trc, expected] : transfers)
		EXPECT_EQ(ffmpeg_to_video_trc(trc), expected) << trc;
}
