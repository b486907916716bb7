/* Route strings and the widget socket tables they name. */

#include "ntv_test.hpp"

#include <ntv-route-string.hpp>
#include <ntv-sockets.hpp>

#include <sstream>

using namespace ntv_test;

namespace
{

/* The socket tables' rows 1 onward, in table order: direction, nickname,
 * channel, datastream, crosspoint. */
const char *const kSocketRows = R"(
in fb 0 0 NTV2_XptFrameBuffer1Input
in fb 0 1 NTV2_XptFrameBuffer1DS2Input
in fb 1 0 NTV2_XptFrameBuffer2Input
in fb 1 1 NTV2_XptFrameBuffer2DS2Input
in fb 2 0 NTV2_XptFrameBuffer3Input
in fb 2 1 NTV2_XptFrameBuffer3DS2Input
in fb 3 0 NTV2_XptFrameBuffer4Input
in fb 3 1 NTV2_XptFrameBuffer4DS2Input
in fb 4 0 NTV2_XptFrameBuffer5Input
in fb 4 1 NTV2_XptFrameBuffer5DS2Input
in fb 5 0 NTV2_XptFrameBuffer6Input
in fb 5 1 NTV2_XptFrameBuffer6DS2Input
in fb 6 0 NTV2_XptFrameBuffer7Input
in fb 6 1 NTV2_XptFrameBuffer7DS2Input
in fb 7 0 NTV2_XptFrameBuffer8Input
in fb 7 1 NTV2_XptFrameBuffer8DS2Input
in csc 0 0 NTV2_XptCSC1VidInput
in csc 0 1 NTV2_XptCSC1KeyInput
in csc 1 0 NTV2_XptCSC2VidInput
in csc 1 1 NTV2_XptCSC2KeyInput
in csc 2 0 NTV2_XptCSC3VidInput
in csc 2 1 NTV2_XptCSC3KeyInput
in csc 3 0 NTV2_XptCSC4VidInput
in csc 3 1 NTV2_XptCSC4KeyInput
in csc 4 0 NTV2_XptCSC5VidInput
in csc 4 1 NTV2_XptCSC5KeyInput
in csc 5 0 NTV2_XptCSC6VidInput
in csc 5 1 NTV2_XptCSC6KeyInput
in csc 6 0 NTV2_XptCSC7VidInput
in csc 6 1 NTV2_XptCSC7KeyInput
in csc 7 0 NTV2_XptCSC8VidInput
in csc 7 1 NTV2_XptCSC8KeyInput
in lut 0 0 NTV2_XptLUT1Input
in lut 1 0 NTV2_XptLUT2Input
in lut 2 0 NTV2_XptLUT3Input
in lut 3 0 NTV2_XptLUT4Input
in lut 4 0 NTV2_XptLUT5Input
in lut 5 0 NTV2_XptLUT6Input
in lut 6 0 NTV2_XptLUT7Input
in lut 7 0 NTV2_XptLUT8Input
in ml 0 0 NTV2_XptMultiLinkOut1Input
in ml 0 0 NTV2_XptMultiLinkOut1InputDS2
in ml 1 0 NTV2_XptMultiLinkOut2Input
in ml 1 0 NTV2_XptMultiLinkOut2InputDS2
in sdi 0 0 NTV2_XptSDIOut1Input
in sdi 0 1 NTV2_XptSDIOut1InputDS2
in sdi 1 0 NTV2_XptSDIOut2Input
in sdi 1 1 NTV2_XptSDIOut2InputDS2
in sdi 2 0 NTV2_XptSDIOut3Input
in sdi 2 1 NTV2_XptSDIOut3InputDS2
in sdi 3 0 NTV2_XptSDIOut4Input
in sdi 3 1 NTV2_XptSDIOut4InputDS2
in sdi 4 0 NTV2_XptSDIOut5Input
in sdi 4 1 NTV2_XptSDIOut5InputDS2
in sdi 5 0 NTV2_XptSDIOut6Input
in sdi 5 1 NTV2_XptSDIOut6InputDS2
in sdi 6 0 NTV2_XptSDIOut7Input
in sdi 6 1 NTV2_XptSDIOut7InputDS2
in sdi 7 0 NTV2_XptSDIOut8Input
in sdi 7 1 NTV2_XptSDIOut8InputDS2
in dli 0 0 NTV2_XptDualLinkIn1Input
in dli 0 1 NTV2_XptDualLinkIn1DSInput
in dli 1 0 NTV2_XptDualLinkIn2Input
in dli 1 1 NTV2_XptDualLinkIn2DSInput
in dli 2 0 NTV2_XptDualLinkIn3Input
in dli 2 1 NTV2_XptDualLinkIn3DSInput
in dli 3 0 NTV2_XptDualLinkIn4Input
in dli 3 1 NTV2_XptDualLinkIn4DSInput
in dli 4 0 NTV2_XptDualLinkIn5Input
in dli 4 1 NTV2_XptDualLinkIn5DSInput
in dli 5 0 NTV2_XptDualLinkIn6Input
in dli 5 1 NTV2_XptDualLinkIn6DSInput
in dli 6 0 NTV2_XptDualLinkIn7Input
in dli 6 1 NTV2_XptDualLinkIn7DSInput
in dli 7 0 NTV2_XptDualLinkIn8Input
in dli 7 1 NTV2_XptDualLinkIn8DSInput
in dlo 0 0 NTV2_XptDualLinkOut1Input
in dlo 1 0 NTV2_XptDualLinkOut2Input
in dlo 2 0 NTV2_XptDualLinkOut3Input
in dlo 3 0 NTV2_XptDualLinkOut4Input
in dlo 4 0 NTV2_XptDualLinkOut5Input
in dlo 5 0 NTV2_XptDualLinkOut6Input
in dlo 6 0 NTV2_XptDualLinkOut7Input
in dlo 7 0 NTV2_XptDualLinkOut8Input
in mix 0 3 NTV2_XptMixer1BGKeyInput
in mix 0 2 NTV2_XptMixer1BGVidInput
in mix 0 1 NTV2_XptMixer1FGKeyInput
in mix 0 0 NTV2_XptMixer1FGVidInput
in mix 1 3 NTV2_XptMixer2BGKeyInput
in mix 1 2 NTV2_XptMixer2BGVidInput
in mix 1 1 NTV2_XptMixer2FGKeyInput
in mix 1 0 NTV2_XptMixer2FGVidInput
in mix 2 3 NTV2_XptMixer3BGKeyInput
in mix 2 2 NTV2_XptMixer3BGVidInput
in mix 2 1 NTV2_XptMixer3FGKeyInput
in mix 2 0 NTV2_XptMixer3FGVidInput
in mix 3 3 NTV2_XptMixer4BGKeyInput
in mix 3 2 NTV2_XptMixer4BGVidInput
in mix 3 1 NTV2_XptMixer4FGKeyInput
in mix 3 0 NTV2_XptMixer4FGVidInput
in hdmi 0 0 NTV2_XptHDMIOutInput
in hdmi 0 1 NTV2_XptHDMIOutQ2Input
in hdmi 0 2 NTV2_XptHDMIOutQ3Input
in hdmi 0 3 NTV2_XptHDMIOutQ4Input
in 4kdc 0 0 NTV2_Xpt4KDCQ1Input
in 4kdc 0 0 NTV2_Xpt4KDCQ2Input
in 4kdc 0 0 NTV2_Xpt4KDCQ3Input
in 4kdc 0 0 NTV2_Xpt4KDCQ4Input
in tsi 0 0 NTV2_Xpt425Mux1AInput
in tsi 0 1 NTV2_Xpt425Mux1BInput
in tsi 1 0 NTV2_Xpt425Mux2AInput
in tsi 1 1 NTV2_Xpt425Mux2BInput
in tsi 2 0 NTV2_Xpt425Mux3AInput
in tsi 2 1 NTV2_Xpt425Mux3BInput
in tsi 3 0 NTV2_Xpt425Mux4AInput
in tsi 3 1 NTV2_Xpt425Mux4BInput
in analog 0 0 NTV2_XptAnalogOutInput
in lut3d 0 0 NTV2_Xpt3DLUT1Input
in composite 0 0 NTV2_XptAnalogOutCompositeOut
in stereo 0 0 NTV2_XptStereoLeftInput
in stereo 0 0 NTV2_XptStereoRightInput
in watermark 0 0 NTV2_XptWaterMarker1Input
in watermark 1 0 NTV2_XptWaterMarker2Input
in udc 0 0 NTV2_XptOEInput
in comp 0 0 NTV2_XptCompressionModInput
in udc 0 0 NTV2_XptConversionModInput
in fsync 1 0 NTV2_XptFrameSync2Input
out black 8 0 NTV2_XptBlack
out sdi 0 0 NTV2_XptSDIIn1
out sdi 1 0 NTV2_XptSDIIn2
out sdi 0 0 NTV2_XptLUT1YUV
out csc 0 0 NTV2_XptCSC1VidYUV
out udc 0 0 NTV2_XptConversionModule
out comp 0 0 NTV2_XptCompressionModule
out fb 0 0 NTV2_XptFrameBuffer1YUV
out fsync 0 0 NTV2_XptFrameSync1YUV
out fsync 1 0 NTV2_XptFrameSync2YUV
out dlo 0 0 NTV2_XptDuallinkOut1
out csc 0 2 NTV2_XptCSC1KeyYUV
out fb 1 0 NTV2_XptFrameBuffer2YUV
out csc 1 0 NTV2_XptCSC2VidYUV
out csc 1 2 NTV2_XptCSC2KeyYUV
out mix 0 0 NTV2_XptMixer1VidYUV
out mix 0 1 NTV2_XptMixer1KeyYUV
out ml 0 0 NTV2_XptMultiLinkOut1DS1
out ml 0 1 NTV2_XptMultiLinkOut1DS2
out analog 0 0 NTV2_XptAnalogIn
out hdmi 0 0 NTV2_XptHDMIIn1
out ml 0 2 NTV2_XptMultiLinkOut1DS3
out ml 0 3 NTV2_XptMultiLinkOut1DS4
out ml 1 0 NTV2_XptMultiLinkOut2DS1
out ml 1 1 NTV2_XptMultiLinkOut2DS2
out dlo 1 0 NTV2_XptDuallinkOut2
out pat 0 0 NTV2_XptTestPatternYUV
out sdi 0 1 NTV2_XptSDIIn1DS2
out sdi 1 1 NTV2_XptSDIIn2DS2
out mix 1 0 NTV2_XptMixer2VidYUV
out mix 1 1 NTV2_XptMixer2KeyYUV
out stereo 0 0 NTV2_XptStereoCompressorOut
out fb 2 0 NTV2_XptFrameBuffer3YUV
out fb 3 0 NTV2_XptFrameBuffer4YUV
out dlo 0 1 NTV2_XptDuallinkOut1DS2
out dlo 1 1 NTV2_XptDuallinkOut2DS2
out csc 4 0 NTV2_XptCSC5VidYUV
out csc 4 1 NTV2_XptCSC5KeyYUV
out ml 1 2 NTV2_XptMultiLinkOut2DS3
out ml 1 3 NTV2_XptMultiLinkOut2DS4
out sdi 2 0 NTV2_XptSDIIn3
out sdi 3 0 NTV2_XptSDIIn4
out sdi 2 1 NTV2_XptSDIIn3DS2
out sdi 3 1 NTV2_XptSDIIn4DS2
out dlo 2 0 NTV2_XptDuallinkOut3
out dlo 2 1 NTV2_XptDuallinkOut3DS2
out dlo 3 0 NTV2_XptDuallinkOut4
out dlo 3 1 NTV2_XptDuallinkOut4DS2
out csc 2 0 NTV2_XptCSC3VidYUV
out csc 2 2 NTV2_XptCSC3KeyYUV
out csc 3 0 NTV2_XptCSC4VidYUV
out csc 3 2 NTV2_XptCSC4KeyYUV
out dlo 4 0 NTV2_XptDuallinkOut5
out dlo 4 1 NTV2_XptDuallinkOut5DS2
out lut3d 0 0 NTV2_Xpt3DLUT1YUV
out hdmi 0 1 NTV2_XptHDMIIn1Q2
out hdmi 0 2 NTV2_XptHDMIIn1Q3
out hdmi 0 3 NTV2_XptHDMIIn1Q4
out 4kdc 0 0 NTV2_Xpt4KDownConverterOut
out sdi 4 0 NTV2_XptSDIIn5
out sdi 5 0 NTV2_XptSDIIn6
out sdi 4 1 NTV2_XptSDIIn5DS2
out sdi 5 1 NTV2_XptSDIIn6DS2
out sdi 6 0 NTV2_XptSDIIn7
out sdi 7 0 NTV2_XptSDIIn8
out sdi 6 1 NTV2_XptSDIIn7DS2
out sdi 7 1 NTV2_XptSDIIn8DS2
out fb 4 0 NTV2_XptFrameBuffer5YUV
out fb 5 0 NTV2_XptFrameBuffer6YUV
out fb 6 0 NTV2_XptFrameBuffer7YUV
out fb 7 0 NTV2_XptFrameBuffer8YUV
out mix 2 0 NTV2_XptMixer3VidYUV
out mix 2 1 NTV2_XptMixer3KeyYUV
out mix 3 0 NTV2_XptMixer4VidYUV
out mix 3 1 NTV2_XptMixer4KeyYUV
out csc 5 0 NTV2_XptCSC6VidYUV
out csc 5 1 NTV2_XptCSC6KeyYUV
out csc 6 0 NTV2_XptCSC7VidYUV
out csc 6 1 NTV2_XptCSC7KeyYUV
out csc 7 0 NTV2_XptCSC8VidYUV
out csc 7 1 NTV2_XptCSC8KeyYUV
out dlo 5 0 NTV2_XptDuallinkOut6
out dlo 5 1 NTV2_XptDuallinkOut6DS2
out dlo 6 0 NTV2_XptDuallinkOut7
out dlo 6 1 NTV2_XptDuallinkOut7DS2
out dlo 7 0 NTV2_XptDuallinkOut8
out dlo 7 1 NTV2_XptDuallinkOut8DS2
out tsi 0 0 NTV2_Xpt425Mux1AYUV
out tsi 0 1 NTV2_Xpt425Mux1BYUV
out tsi 1 0 NTV2_Xpt425Mux2AYUV
out tsi 1 1 NTV2_Xpt425Mux2BYUV
out tsi 2 0 NTV2_Xpt425Mux3AYUV
out tsi 2 1 NTV2_Xpt425Mux3BYUV
out tsi 3 0 NTV2_Xpt425Mux4AYUV
out tsi 3 1 NTV2_Xpt425Mux4BYUV
out fb 0 1 NTV2_XptFrameBuffer1_DS2YUV
out fb 1 1 NTV2_XptFrameBuffer2_DS2YUV
out fb 2 1 NTV2_XptFrameBuffer3_DS2YUV
out fb 3 1 NTV2_XptFrameBuffer4_DS2YUV
out fb 4 1 NTV2_XptFrameBuffer5_DS2YUV
out fb 5 1 NTV2_XptFrameBuffer6_DS2YUV
out fb 6 1 NTV2_XptFrameBuffer7_DS2YUV
out fb 7 1 NTV2_XptFrameBuffer8_DS2YUV
out hdmi 1 0 NTV2_XptHDMIIn2
out hdmi 1 1 NTV2_XptHDMIIn2Q2
out hdmi 1 2 NTV2_XptHDMIIn2Q3
out hdmi 1 3 NTV2_XptHDMIIn2Q4
out hdmi 2 0 NTV2_XptHDMIIn3
out hdmi 3 0 NTV2_XptHDMIIn4
out dli 0 0 NTV2_XptDuallinkIn1
out lut 0 0 NTV2_XptLUT1Out
out csc 0 1 NTV2_XptCSC1VidRGB
out fb 0 2 NTV2_XptFrameBuffer1RGB
out fsync 0 1 NTV2_XptFrameSync1RGB
out fsync 1 1 NTV2_XptFrameSync2RGB
out lut 1 0 NTV2_XptLUT2Out
out fb 1 2 NTV2_XptFrameBuffer2RGB
out csc 1 1 NTV2_XptCSC2VidRGB
out mix 0 1 NTV2_XptMixer1VidRGB
out hdmi 0 4 NTV2_XptHDMIIn1RGB
out fb 2 2 NTV2_XptFrameBuffer3RGB
out fb 3 2 NTV2_XptFrameBuffer4RGB
out dli 1 0 NTV2_XptDuallinkIn2
out lut 2 0 NTV2_XptLUT3Out
out lut 3 0 NTV2_XptLUT4Out
out lut 4 0 NTV2_XptLUT5Out
out csc 4 2 NTV2_XptCSC5VidRGB
out dli 2 0 NTV2_XptDuallinkIn3
out dli 3 0 NTV2_XptDuallinkIn4
out csc 2 2 NTV2_XptCSC3VidRGB
out csc 3 2 NTV2_XptCSC4VidRGB
out lut3d 0 1 NTV2_Xpt3DLUT1RGB
out hdmi 0 5 NTV2_XptHDMIIn1Q2RGB
out hdmi 0 6 NTV2_XptHDMIIn1Q3RGB
out hdmi 0 7 NTV2_XptHDMIIn1Q4RGB
out 4kdc 0 1 NTV2_Xpt4KDownConverterOutRGB
out dli 4 0 NTV2_XptDuallinkIn5
out dli 5 0 NTV2_XptDuallinkIn6
out dli 6 0 NTV2_XptDuallinkIn7
out dli 7 0 NTV2_XptDuallinkIn8
out fb 4 2 NTV2_XptFrameBuffer5RGB
out fb 5 2 NTV2_XptFrameBuffer6RGB
out fb 6 2 NTV2_XptFrameBuffer7RGB
out fb 7 2 NTV2_XptFrameBuffer8RGB
out csc 5 1 NTV2_XptCSC6VidRGB
out csc 6 1 NTV2_XptCSC7VidRGB
out csc 7 1 NTV2_XptCSC8VidRGB
out lut 5 0 NTV2_XptLUT6Out
out lut 6 0 NTV2_XptLUT7Out
out lut 7 0 NTV2_XptLUT8Out
out tsi 0 2 NTV2_Xpt425Mux1ARGB
out tsi 0 3 NTV2_Xpt425Mux1BRGB
out tsi 1 2 NTV2_Xpt425Mux2ARGB
out tsi 1 3 NTV2_Xpt425Mux2BRGB
out tsi 2 2 NTV2_Xpt425Mux3ARGB
out tsi 2 3 NTV2_Xpt425Mux3BRGB
out tsi 3 2 NTV2_Xpt425Mux4ARGB
out tsi 3 3 NTV2_Xpt425Mux4BRGB
out fb 0 3 NTV2_XptFrameBuffer1_DS2RGB
out fb 1 3 NTV2_XptFrameBuffer2_DS2RGB
out fb 2 3 NTV2_XptFrameBuffer3_DS2RGB
out fb 3 3 NTV2_XptFrameBuffer4_DS2RGB
out fb 4 3 NTV2_XptFrameBuffer5_DS2RGB
out fb 5 3 NTV2_XptFrameBuffer6_DS2RGB
out fb 6 3 NTV2_XptFrameBuffer7_DS2RGB
out fb 7 3 NTV2_XptFrameBuffer8_DS2RGB
out hdmi 1 0 NTV2_XptHDMIIn2RGB
out hdmi 1 1 NTV2_XptHDMIIn2Q2RGB
out hdmi 1 2 NTV2_XptHDMIIn2Q3RGB
out hdmi 1 3 NTV2_XptHDMIIn2Q4RGB
out hdmi 2 0 NTV2_XptHDMIIn3RGB
out hdmi 3 0 NTV2_XptHDMIIn4RGB
)";

// One socket row reduced to comparable values. The crosspoint is kept as its printed name, so the
// text of kSocketRows and the ids in the library's tables meet in one type, and a mismatch shows
// up as a readable name and not as a bare number.
struct SocketRow {
	std::string nickname;
	int32_t channel, datastream;
	std::string crosspoint;
	// Compares the four fields in declaration order. The nickname is a std::string here, so its
	// text is compared and not the address of the C string in the table. A field added to the
	// struct joins the comparison by itself.
	bool operator==(const SocketRow &) const = default;
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of SocketRow. Without it a failed comparison would print the raw bytes of the struct. The output
// row "sdi 0 1" prints as "sdi[0][1] NTV2_XptSDIIn1DS2".
void PrintTo(const SocketRow &r, std::ostream *os)
{
	*os << r.nickname << "[" << r.channel << "][" << r.datastream << "] " << r.crosspoint;
}

// Splits kSocketRows into its two directions and keeps the order within each, which the row-by-row
// comparison relies on. Rows are appended and the vectors are not cleared, so the caller has to
// pass them empty.
void expected_rows(std::vector<SocketRow> &inputs, std::vector<SocketRow> &outputs)
{
	std::istringstream in(kSocketRows);
	std::string direction;
	SocketRow row;
	// The loop ends at the first extraction that fails, normally at the end of the text. A row
	// with a missing column or a channel that is not a number would end it early too and drop the
	// rows after it, which is why the test checks the sizes before it uses the vectors. A
	// direction other than "in" counts as an output.
	while (in >> direction >> row.nickname >> row.channel >> row.datastream >> row.crosspoint)
		(direction == "in" ? inputs : outputs).push_back(row);
}

} // namespace

// Compares whole tables by position and not just by content, because order has meaning: several
// rows share nickname, channel and datastream. Output "sdi 0 0" names both NTV2_XptSDIIn1 and
// NTV2_XptLUT1YUV, and the Lookups test expects the earlier one.
TEST(NtvSockets, TablesHoldTheirRows)
{
	std::vector<SocketRow> inputs, outputs;
	expected_rows(inputs, outputs);
	// ASSERT and not EXPECT: the loops below index these vectors with i - 1, so a short parse has
	// to stop the test before it reads past the end. The counts change together with kSocketRows.
	ASSERT_EQ(inputs.size(), 127u);
	ASSERT_EQ(outputs.size(), 172u);

	const std::vector<ntv::WidgetInputSocket> in = ntv::WidgetInputSocket::Rows();
	// One more than the 127 parsed rows, because the table begins with a placeholder row that
	// kSocketRows leaves out.
	ASSERT_EQ(in.size(), 128u);
	// The placeholder row has an empty nickname, datastream -1 and an id that names no input. The
	// output table marks its own placeholder with 255 and not with -1, so the two checks can't
	// share a constant.
	EXPECT_EQ(in[0].id, (NTV2InputCrosspointID)-1);
	EXPECT_STREQ(in[0].name, "");
	EXPECT_EQ(in[0].datastream, -1);
	// Starts at 1 to skip the placeholder, so table row i pairs with parsed row i - 1: row 1 is
	// compared with inputs[0], "fb 0 0 NTV2_XptFrameBuffer1Input". The parentheses around the
	// braced SocketRow keep the preprocessor from splitting the macro arguments at its commas.
	for (size_t i = 1; i < in.size(); i++)
		EXPECT_EQ((SocketRow{in[i].name, in[i].channel, in[i].datastream,
				     NTV2InputCrosspointIDToString(in[i].id)}),
			  inputs[i - 1])
		    << "input row " << i;

	const std::vector<ntv::WidgetOutputSocket> out = ntv::WidgetOutputSocket::Rows();
	// 172 parsed output rows plus the placeholder, again asserted so that the loop below stays
	// inside both vectors.
	ASSERT_EQ(out.size(), 173u);
	EXPECT_EQ(out[0].id, (NTV2OutputCrosspointID)255);
	EXPECT_STREQ(out[0].name, "");
	EXPECT_EQ(out[0].datastream, -1);
	for (size_t i = 1; i < out.size(); i++)
		EXPECT_EQ((SocketRow{out[i].name, out[i].channel, out[i].datastream,
				     NTV2OutputCrosspointIDToString(out[i].id)}),
			  outputs[i - 1])
		    << "output row " << i;
}

// Looks up single rows in both directions. The same nickname means different sockets by direction:
// "sdi" 4 0 is NTV2_XptSDIIn5 as an output and NTV2_XptSDIOut5Input as an input.
TEST(NtvSockets, Lookups)
{
	// The misses fix the limits of a lookup. "SDI" fails because Find is case sensitive, so a
	// caller has to lower the case first. An empty nickname with -1 and -1 must not return the
	// placeholder row, and "fb" 8 is one past the last channel, 7. The "ml" 0 0 row has two
	// candidates in the table and expects the first.
	const struct {
		bool input;
		const char *nickname;
		int32_t channel, datastream;
		const char *expected; /* empty: not found */
	} cases[] = {
	    {false, "sdi", 0, 0, "NTV2_XptSDIIn1"},
	    {false, "sdi", 0, 1, "NTV2_XptSDIIn1DS2"},
	    {false, "sdi", 4, 0, "NTV2_XptSDIIn5"},
	    {true, "sdi", 4, 0, "NTV2_XptSDIOut5Input"},
	    {false, "hdmi", 0, 4, "NTV2_XptHDMIIn1RGB"},
	    {true, "hdmi", 0, 3, "NTV2_XptHDMIOutQ4Input"},
	    {true, "ml", 0, 0, "NTV2_XptMultiLinkOut1Input"},
	    {false, "SDI", 0, 0, ""},
	    {false, "", -1, -1, ""},
	    {true, "", -1, -1, ""},
	    {true, "fb", 8, 0, ""},
	};
	for (const auto &c : cases) {
		// Stays empty on a miss, so hits and misses go through the same comparison at the end of
		// the loop.
		std::string found;
		if (c.input) {
			// The row is filled beforehand with values that no input case expects. A Find that
			// returned true without writing the row would leave NTV2_XptFrameBuffer2Input and fail
			// the name check, and a miss that wrote to it would lose "kept".
			ntv::WidgetInputSocket row{NTV2_XptFrameBuffer2Input, 9, "kept", 9};
			if (ntv::WidgetInputSocket::Find(c.nickname, c.channel, c.datastream, row))
				found = NTV2InputCrosspointIDToString(row.id);
			else
				EXPECT_STREQ(row.name, "kept") << "untouched on a miss";
		} else {
			// The same arrangement for outputs: NTV2_XptSDIIn2 is not among the expected output
			// names, so a stale row can't pass for a hit.
			ntv::WidgetOutputSocket row{NTV2_XptSDIIn2, 9, "kept", 9};
			if (ntv::WidgetOutputSocket::Find(c.nickname, c.channel, c.datastream, row))
				found = NTV2OutputCrosspointIDToString(row.id);
			else
				EXPECT_STREQ(row.name, "kept") << "untouched on a miss";
		}
		EXPECT_EQ(found, c.expected)
		    << c.nickname << "[" << c.channel << "][" << c.datastream << "]";
	}
}

// Runs one route string per case into an empty map and checks both the return value and the
// connections. In these cases false goes with an empty map.
TEST(NtvRouteString, Parses)
{
	// "sdi[0][0]" has 9 characters, so 55 more make a token of exactly 64, the longest accepted.
	// The cases add one "x" to reach 65 and expect a refusal on either side of the arrow. The
	// trailing text itself does no harm, since the 64-character token still resolves to sdi[0][0].
	const std::string long64 = "sdi[0][0]" + std::string(55, 'x');
	// Spaces vanish even inside a token, letter case is ignored, and a left-out index counts as 0,
	// so "sdi->fb" equals "sdi[0][0]->fb[0][0]". In "fb[{ch9}][1]" reading stops at the channel,
	// so the datastream stays 0 as well: the result is NTV2_XptFrameBuffer1YUV and not the DS2
	// output that index 1 would select.
	const struct {
		std::string route;
		// The map is keyed by the input, the token right of the arrow, and holds the output from
		// the left. An input therefore has at most one source, while one output may feed several
		// inputs.
		ntv::CrosspointConnections expected;
		bool result;
	} cases[] = {
	    {"hdmi[0][0]->fb[0][0];", {{NTV2_XptFrameBuffer1Input, NTV2_XptHDMIIn1}}, true},
	    {"HDMI [0] [0] -> FB[0][0]", {{NTV2_XptFrameBuffer1Input, NTV2_XptHDMIIn1}}, true},
	    {"sdi->fb", {{NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1}}, true},
	    {"sdi[-0][+0]->fb[1]", {{NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn1}}, true},
	    {"sdi[0][0]->fb[0][0];;sdi[1][0]->fb[1][0]",
	     {{NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1},
	      {NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn2}},
	     true},
	    /* A later line feeding the same input replaces the earlier. */
	    {"sdi[0][0]->fb[0][0];sdi[1][0]->fb[0][0]",
	     {{NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn2}},
	     true},
	    /* Tabs stay: no nickname starts the token. */
	    {"sdi[0][0]->\tfb[0][0]", {}, false},
	    {"\tsdi[0][0]->fb[0][0]", {}, false},
	    {long64 + "->fb[0][0]", {{NTV2_XptFrameBuffer1Input, NTV2_XptSDIIn1}}, true},
	    {long64 + "x->fb[0][0]", {}, false},
	    {"fb[0][0]->" + long64 + "x", {}, false},
	    {"sdi[0][0]->fb[0][0]->fb[1][0]", {}, false},
	    {"sdi[0][0]fb[0][0]", {}, false},
	    {"->fb[0][0]", {}, false},
	    /* As a scan would read it: the channel is not a number, so 0. */
	    {"fb[{ch9}][1]->sdi[0][0]", {{NTV2_XptSDIOut1Input, NTV2_XptFrameBuffer1YUV}}, true},
	    {"sdi[9][0]->fb[0][0]", {}, false},
	    {"sdi[0][0]->fb[99999999999][0]", {}, false},
	    {"", {}, false},
	    {"   ", {}, false},
	    {";", {}, false},
	};
	for (const auto &c : cases) {
		// A fresh map for each case, because the parser adds to what it is given and a leftover
		// connection would spoil the comparison.
		ntv::CrosspointConnections connections;
		EXPECT_EQ(ntv::ParseRouteString(c.route, connections), c.result) << c.route;
		EXPECT_EQ(connections, c.expected) << c.route;
	}
}

// Feeds good and bad lines in one string. The call still returns true, since the first line
// connects, and the lines that fail leave the map alone.
TEST(NtvRouteString, KeepsOtherConnectionsAndLogs)
{
	LogLines log;
	// A connection that the route string does not mention. It has to survive the call, which shows
	// that the parser merges into the map and does not replace it.
	ntv::CrosspointConnections connections = {{NTV2_XptSDIOut1Input, NTV2_XptFrameBuffer1YUV}};
	// Five segments: one that connects, an empty one, an unknown output "x", an unknown input "x",
	// and a left token of 65 characters, one over the limit. Each of the last four takes a
	// different path to its own log line.
	EXPECT_TRUE(ntv::ParseRouteString("hdmi[0][0]->fb[0][0];;x->fb[0][0];sdi[0][0]->x;" +
					      std::string(65, 'a') + "->fb",
					  connections));
	const ntv::CrosspointConnections expected = {
	    {NTV2_XptFrameBuffer1Input, NTV2_XptHDMIIn1},
	    {NTV2_XptSDIOut1Input, NTV2_XptFrameBuffer1YUV}};
	EXPECT_EQ(connections, expected);
	// The count of exactly 1 ties every message to one segment. A segment that ran on after its
	// error, or was parsed twice, would raise a count.
	for (const char *line :
	     {"Found NTV2OutputCrosspointID NTV2_XptHDMIIn1",
	      "Found NTV2InputCrosspointID NTV2_XptFrameBuffer1Input", "Empty line!",
	      "NTV2OutputCrosspointID not found!", "NTV2InputCrosspointID not found!",
	      "Invalid Left token!", "Left Token: hdmi[0][0] -> Right Token: fb[0][0]"})
		EXPECT_EQ(
		    log.count(LOG_DEBUG, std::string("ntv::Routing::ParseRouteString: ") + line),
		    1u)
		    << line;
	// A string of blanks is empty once the spaces are gone. It is reported before any line is
	// split, and under a prefix without "ntv::", so it can't share the loop above.
	ntv::ParseRouteString(" ", connections);
	EXPECT_EQ(log.count(LOG_DEBUG, "Routing::ParseRouteString: input string is empty!"), 1u);
}

// {chN} becomes a base plus N - 1, and the nickname in front picks the base. The second argument
// is the base for fb and tsi, the third for sdi and hdmi. For dli and dlo the choice depends on
// the mode.
TEST(NtvRouteString, Placeholders)
{
	const std::string route = "sdi[{ch1}][0]->fb[{ch1}][0];fb[{ch2}][1]->tsi[{ch2}][1];"
				  "dli[{ch1}][0]->dlo[{ch8}][0];hdmi[{ch3}]->sdi[{ch2}]";
	// With bases 2 and 4, fb[{ch2}] becomes 2 + 1 = 3 and hdmi[{ch3}] becomes 4 + 2 = 6. In
	// capture dli takes the framestore base, giving 2, and dlo the other one: 4 + 7 = 11.
	EXPECT_EQ(ntv::SubstituteChannels(route, 2, 4, NTV2_MODE_CAPTURE),
		  "sdi[4][0]->fb[2][0];fb[3][1]->tsi[3][1];dli[2][0]->dlo[11][0];hdmi[6]->sdi[5]");
	// Display swaps the two dual-link bases: dli[{ch1}] becomes 4 and dlo[{ch8}] becomes 2 + 7 =
	// 9. The other nicknames keep their capture values.
	EXPECT_EQ(ntv::SubstituteChannels(route, 2, 4, NTV2_MODE_DISPLAY),
		  "sdi[4][0]->fb[2][0];fb[3][1]->tsi[3][1];dli[4][0]->dlo[9][0];hdmi[6]->sdi[5]");
	// Both bases are out of range, 8 being past the last channel and -1 below the first, and both
	// fall back to 0. So dlo[{ch8}] becomes 0 + 7 = 7.
	EXPECT_EQ(ntv::SubstituteChannels(route, 8, -1, NTV2_MODE_CAPTURE),
		  "sdi[0][0]->fb[0][0];fb[1][1]->tsi[1][1];dli[0][0]->dlo[7][0];hdmi[2]->sdi[1]");
}
