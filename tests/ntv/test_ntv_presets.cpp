/* The routing presets against their table, and the search among them. */

#include "ntv_test.hpp"

#include <ntv-presets.hpp>
#include <ntv-route-string.hpp>

#include <sstream>

using namespace ntv_test;

namespace
{

/* Name | kind | mode | raster | HDMI wire | VPID standard | channels |
 * framestores | flags | RGB | verbatim | devices | route. */
const char *const kPresetRows = R"(
HDMI_HD_HFR_YCbCr_Display (TTap Pro)|HDMI|display|HD|HDYCbCr|0|1|1|0x1|no|no|DEVICE_ID_TTAP_PRO|R1
HDMI_HD_LFR_YCbCr_Capture|HDMI|capture|HD|HDYCbCr|0|1|1|0x0|no|no|-|R2
HDMI_HD_LFR_YCbCr_Display|HDMI|display|HD|HDYCbCr|0|1|1|0x0|no|no|-|R3
HDMI_HD_LFR_YCbCr_Display (TTap Pro)|HDMI|display|HD|HDYCbCr|0|1|1|0x0|no|no|DEVICE_ID_TTAP_PRO|R1
HDMI_HD_RGB_HFR_RGB_Capture|HDMI|capture|HD|HDRGB|0|1|1|0x0|yes|no|-|R2
HDMI_HD_RGB_HFR_RGB_Display|HDMI|display|HD|HDRGB|0|1|1|0x0|yes|no|-|R3
HDMI_HD_RGB_LFR_RGB_Capture|HDMI|capture|HD|HDRGB|0|1|1|0x0|yes|no|-|R2
HDMI_HD_RGB_LFR_RGB_Display|HDMI|display|HD|HDRGB|0|1|1|0x0|yes|no|-|R3
HDMI_RGB_HFR_RGB_Display (TTap Pro)|HDMI|display|HD|HDRGB|0|1|1|0x20|yes|no|DEVICE_ID_TTAP_PRO|R4
HDMI_RGB_LFR_RGB_Display (TTap Pro)|HDMI|display|HD|HDRGB|0|1|1|0x1|yes|no|DEVICE_ID_TTAP_PRO|R4
HDMI_UHD_4K_HFR_YCbCr_Display (TTap Pro)|HDMI|display|UHD4K|UHDYCbCr|0|1|1|0x204|no|no|DEVICE_ID_TTAP_PRO|R1
HDMI_UHD_4K_LFR_YCbCr_Display|HDMI|display|UHD4K|UHDYCbCr|0|1|2|0x200|no|no|-|R5
HDMI_UHD_4K_LFR_YCbCr_Display (TTap Pro)|HDMI|display|UHD4K|UHDYCbCr|0|1|1|0x202|no|no|DEVICE_ID_TTAP_PRO|R1
HDMI_UHD_4K_LFR_YCbCr_Display_Kona5_8K|HDMI|display|UHD4K|UHDYCbCr|0|1|1|0x200|no|no|DEVICE_ID_KONA5_8K|R6
HDMI_UHD_4K_RGB_Capture (io4K+)|HDMI|capture|UHD4K|UHDRGB|0|1|2|0x200|yes|no|DEVICE_ID_IO4KPLUS|R7
HDMI_UHD_4K_YCbCr_Capture (io4K+)|HDMI|capture|UHD4K|UHDYCbCr|0|1|2|0x200|no|no|DEVICE_ID_IO4KPLUS|R8
HD_1080_ST292_RGB_Capture|SDI|capture|HD|Unknown|0x85|1|1|0x0|yes|no|-|R9
HD_1080_ST292_RGB_Display|SDI|display|HD|Unknown|0x85|1|1|0x0|yes|no|-|R10
HD_1080_ST292_YCbCr_Capture|SDI|capture|HD|Unknown|0x85|1|1|0x0|no|no|-|R11
HD_1080_ST292_YCbCr_Display|SDI|display|HD|Unknown|0x85|1|1|0x0|no|no|-|R12
HD_1080_ST372_Dual_RGB_Capture|SDI|capture|HD|Unknown|0x87|2|1|0x0|yes|no|-|R13
HD_1080_ST372_Dual_RGB_Display|SDI|display|HD|Unknown|0x87|2|1|0x0|yes|no|-|R10
HD_1080_ST372_Dual_YCbCr_Capture|SDI|capture|HD|Unknown|0x87|2|2|0x0|no|no|-|R14
HD_1080_ST372_Dual_YCbCr_Display|SDI|display|HD|Unknown|0x87|2|2|0x0|no|no|-|R15
HD_1080p_ST425_3Ga_RGB_Capture|SDI|capture|HD|Unknown|0x89|1|1|0x0|yes|no|-|R9
HD_1080p_ST425_3Ga_RGB_Display|SDI|display|HD|Unknown|0x89|1|1|0x21|yes|no|-|R16
HD_1080p_ST425_3Ga_YCbCr_Capture|SDI|capture|HD|Unknown|0x89|1|1|0x1|no|no|-|R11
HD_1080p_ST425_3Ga_YCbCr_Display|SDI|display|HD|Unknown|0x89|1|1|0x1|no|no|-|R12
HD_1080p_ST425_3Gb_DL_RGB_Capture|SDI|capture|HD|Unknown|0x8a|1|1|0x0|yes|no|-|R9
HD_1080p_ST425_3Gb_DL_RGB_Display|SDI|display|HD|Unknown|0x8a|1|1|0x41|yes|no|-|R16
HD_1080p_ST425_3Gb_DL_YCbCr_Capture|SDI|capture|HD|Unknown|0x8a|1|1|0x19|no|no|-|R11
HD_1080p_ST425_3Gb_DL_YCbCr_Display|SDI|display|HD|Unknown|0x8a|1|1|0x19|no|no|-|R12
HD_1080p_ST425_3Gb_RGB_Capture|SDI|capture|HD|Unknown|0x8c|1|2|0x0|yes|no|-|R9
HD_1080p_ST425_3Gb_RGB_Display|SDI|display|HD|Unknown|0x8c|1|2|0x41|yes|no|-|R16
HD_1080p_ST425_3Gb_YCbCr_Capture|SDI|capture|HD|Unknown|0x8c|1|2|0x1|no|no|-|R17
HD_1080p_ST425_3Gb_YCbCr_Display|SDI|display|HD|Unknown|0x8c|1|2|0x1|no|no|-|R18
HD_1080p_ST425_Dual_3Ga_RGB_Capture|SDI|capture|HD|Unknown|0x94|2|2|0x0|yes|no|-|R19
HD_1080p_ST425_Dual_3Ga_YCbCr_Capture|SDI|capture|HD|Unknown|0x94|2|2|0x0|no|no|-|R20
HD_1080p_ST425_Dual_3Ga_YCbCr_Display|SDI|display|HD|Unknown|0x94|2|2|0x1|no|no|-|R18
HD_1080p_ST425_Dual_3Gb_RGB_Capture|SDI|capture|HD|Unknown|0x95|2|2|0x8|yes|no|-|R19
HD_1080p_ST425_Dual_3Gb_YCbCr_Capture|SDI|capture|HD|Unknown|0x95|2|2|0x0|no|no|-|R20
HD_1080p_ST425_Dual_3Gb_YCbCr_Display|SDI|display|HD|Unknown|0x95|2|2|0x1|no|no|-|R18
HD_720p_ST292_RGB_Capture|SDI|capture|HD|Unknown|0x84|1|1|0x0|yes|no|-|R9
HD_720p_ST292_RGB_Display|SDI|display|HD|Unknown|0x84|1|1|0x0|yes|no|-|R10
HD_720p_ST292_YCbCr_Capture|SDI|capture|HD|Unknown|0x84|1|1|0x0|no|no|-|R11
HD_720p_ST292_YCbCr_Display|SDI|display|HD|Unknown|0x84|1|1|0x0|no|no|-|R12
HD_720p_ST425_3Ga_RGB_Capture|SDI|capture|HD|Unknown|0x88|1|1|0x0|yes|no|-|R9
HD_720p_ST425_3Ga_RGB_Display|SDI|display|HD|Unknown|0x88|1|1|0x21|yes|no|-|R16
HD_720p_ST425_3Ga_YCbCr_Capture|SDI|capture|HD|Unknown|0x88|1|1|0x1|no|no|-|R11
HD_720p_ST425_3Ga_YCbCr_Display|SDI|display|HD|Unknown|0x88|1|1|0x1|no|no|-|R12
HD_720p_ST425_3Gb_RGB_Capture|SDI|capture|HD|Unknown|0x8b|1|2|0x0|yes|no|-|R9
HD_720p_ST425_3Gb_RGB_Display|SDI|display|HD|Unknown|0x8b|1|2|0x41|yes|no|-|R16
HD_720p_ST425_3Gb_YCbCr_Capture|SDI|capture|HD|Unknown|0x8b|1|2|0x1|no|no|-|R17
HD_720p_ST425_3Gb_YCbCr_Display|SDI|display|HD|Unknown|0x8b|1|2|0x1|no|no|-|R18
SD_ST352_YCbCr_Capture|SDI|capture|SD|Unknown|0x81|1|1|0x0|no|no|-|R11
SD_ST352_YCbCr_Display|SDI|display|SD|Unknown|0x81|1|1|0x0|no|no|-|R12
UHD28K_ST2082_Dual_12G_YCbCr_Capture|SDI|capture|UHD4K|Unknown|0xd0|2|2|0x224|no|no|-|R21
UHD28K_ST2082_Dual_12G_YCbCr_Display|SDI|display|UHD4K|Unknown|0xd0|2|2|0x214|no|no|-|R22
UHD28K_ST2082_Quad_12G_YCbCr_Capture|SDI|capture|UHD4K|Unknown|0xd2|4|4|0x224|no|no|-|R21
UHD28K_ST2082_Quad_12G_YCbCr_Display|SDI|display|UHD4K|Unknown|0xd2|4|4|0x214|no|no|-|R22
UHD4K_ST2018_12G_Squares_2SI_RGB_Capture|SDI|capture|UHD4K|Unknown|0xce|1|1|0x200|yes|no|-|R9
UHD4K_ST2018_12G_Squares_2SI_RGB_Capture (Kona5/io4K+)|SDI|capture|UHD4K|Unknown|0xce|4|4|0x200|yes|yes|DEVICE_ID_KONA5,DEVICE_ID_IO4KPLUS|R23
UHD4K_ST2018_12G_Squares_2SI_YCbCr_Capture|SDI|capture|UHD4K|Unknown|0xce|1|1|0x224|no|no|-|R21
UHD4K_ST2018_12G_Squares_2SI_YCbCr_Capture (Kona5/io4K+)|SDI|capture|UHD4K|Unknown|0xce|4|4|0x202|no|no|DEVICE_ID_KONA5,DEVICE_ID_IO4KPLUS|R24
UHD4K_ST2018_12G_Squares_2SI_YCbCr_Display|SDI|display|UHD4K|Unknown|0xce|1|1|0x204|no|no|-|R12
UHD4K_ST2018_12G_Squares_2SI_YCbCr_Display (Kona5/io4K+)|SDI|display|UHD4K|Unknown|0xce|4|4|0x214|no|yes|DEVICE_ID_KONA5,DEVICE_ID_IO4KPLUS|R25
UHD4K_ST2018_6G_Squares_2SI_RGB_Capture|SDI|capture|UHD4K|Unknown|0xc0|1|1|0x200|yes|no|-|R9
UHD4K_ST2018_6G_Squares_2SI_RGB_Capture (Kona5/io4K+)|SDI|capture|UHD4K|Unknown|0xc0|4|4|0x200|yes|yes|DEVICE_ID_KONA5,DEVICE_ID_IO4KPLUS|R23
UHD4K_ST2018_6G_Squares_2SI_YCbCr_Capture|SDI|capture|UHD4K|Unknown|0xc0|1|1|0x202|no|no|-|R21
UHD4K_ST2018_6G_Squares_2SI_YCbCr_Capture (Kona5/io4K+)|SDI|capture|UHD4K|Unknown|0xc0|4|4|0x202|no|no|DEVICE_ID_KONA5,DEVICE_ID_IO4KPLUS|R24
UHD4K_ST2018_6G_Squares_2SI_YCbCr_Display|SDI|display|UHD4K|Unknown|0xc0|1|1|0x202|no|no|-|R12
UHD4K_ST2018_6G_Squares_2SI_YCbCr_Display (Kona5/io4K+)|SDI|display|UHD4K|Unknown|0xc0|4|4|0x202|no|yes|DEVICE_ID_KONA5,DEVICE_ID_IO4KPLUS|R25
UHD4K_ST292_Quad_1_5_Squares_YCbCr_Capture|SDI|capture|UHD4K|Unknown|0x85|4|4|0x80|no|no|-|R26
UHD4K_ST292_Quad_1_5_Squares_YCbCr_Display|SDI|display|UHD4K|Unknown|0x85|4|4|0xc0|no|no|-|R27
UHD4K_ST425_Dual_3Gb_2SI_YCbCr_Capture|SDI|capture|UHD4K|Unknown|0x96|2|2|0x200|no|no|-|R28
UHD4K_ST425_Dual_3Gb_2SI_YCbCr_Display|SDI|display|UHD4K|Unknown|0x96|2|2|0x201|no|no|-|R29
UHD4K_ST425_Quad_3Ga_2SI_RGB_Capture|SDI|capture|UHD4K|Unknown|0x97|4|4|0x200|yes|no|-|R30
UHD4K_ST425_Quad_3Ga_2SI_RGB_Display|SDI|display|UHD4K|Unknown|0x97|4|4|0x201|yes|no|-|R31
UHD4K_ST425_Quad_3Ga_2SI_YCbCr_Capture|SDI|capture|UHD4K|Unknown|0x97|4|4|0x200|no|no|-|R24
UHD4K_ST425_Quad_3Ga_2SI_YCbCr_Display|SDI|display|UHD4K|Unknown|0x97|4|4|0x201|no|no|-|R32
UHD4K_ST425_Quad_3Ga_Squares_RGB_Capture|SDI|capture|UHD4K|Unknown|0x89|4|4|0x80|yes|no|-|R33
UHD4K_ST425_Quad_3Ga_Squares_YCbCr_Capture|SDI|capture|UHD4K|Unknown|0x89|4|4|0x80|no|no|-|R26
UHD4K_ST425_Quad_3Ga_Squares_YCbCr_Display|SDI|display|UHD4K|Unknown|0x89|4|4|0x41|no|no|-|R27
UHD4K_ST425_Quad_3Gb_2SI_RGB_Capture|SDI|capture|UHD4K|Unknown|0x98|4|4|0x241|yes|no|-|R30
UHD4K_ST425_Quad_3Gb_2SI_RGB_Display|SDI|display|UHD4K|Unknown|0x98|4|4|0x201|yes|no|-|R31
UHD4K_ST425_Quad_3Gb_2SI_YCbCr_Capture|SDI|capture|UHD4K|Unknown|0x98|4|4|0x208|no|no|-|R24
UHD4K_ST425_Quad_3Gb_2SI_YCbCr_Display|SDI|display|UHD4K|Unknown|0x98|4|4|0x221|no|no|-|R32
UHD4K_ST425_Quad_3Gb_Squares_RGB_Capture|SDI|capture|UHD4K|Unknown|0x8a|4|4|0x80|yes|no|-|R33
UHD4K_ST425_Quad_3Gb_Squares_RGB_Display|SDI|display|UHD4K|Unknown|0x8a|4|4|0xc1|yes|no|-|R34
UHD4K_ST425_Quad_3Gb_Squares_YCbCr_Capture|SDI|capture|UHD4K|Unknown|0x8a|4|4|0x88|no|no|-|R26
UHD4K_ST425_Quad_3Gb_Squares_YCbCr_Display|SDI|display|UHD4K|Unknown|0x8a|4|4|0xc1|no|no|-|R27
)";

// Each row is a tag, a bar and the route text, and the last column of a preset row names the tag.
// The text is compared character by character with its {ch1} to {ch4} placeholders still
// unresolved, so punctuation counts: R11 and R21 make the same connection and differ only in the
// closing semicolon, as do R14 and R20. Merging such rows would make the comparison fail for the
// presets that use the other spelling.
const char *const kRouteRows = R"(
R1|fb[{ch1}][0]->sdi[{ch1}][0];fb[{ch1}][0]->hdmi[{ch1}][0];
R2|hdmi[{ch1}][0]->fb[{ch1}][0];
R3|fb[{ch1}][0]->hdmi[0][0];
R4|fb[{ch1}][2]->dlo[{ch1}][0];dlo[{ch1}][0]->sdi[{ch1}][0];dlo[{ch1}][1]->sdi[{ch1}][1];fb[{ch1}][2]->hdmi[{ch1}][0];
R5|fb[{ch1}][0]->tsi[{ch1}][0];fb[{ch1}][1]->tsi[{ch1}][1];fb[{ch2}][0]->tsi[{ch2}][0];fb[{ch2}][1]->tsi[{ch2}][1];tsi[{ch1}][0]->hdmi[{ch1}][0];tsi[{ch1}][1]->hdmi[{ch1}][1];tsi[{ch2}][0]->hdmi[{ch1}][2];tsi[{ch2}][1]->hdmi[{ch1}][3];
R6|fb[{ch1}][0]->hdmi[{ch1}][0];
R7|hdmi[{ch1}][4]->tsi[{ch1}][0];hdmi[{ch1}][5]->tsi[{ch1}][1];hdmi[{ch1}][6]->tsi[{ch2}][0];hdmi[{ch1}][7]->tsi[{ch2}][1];tsi[{ch1}][2]->fb[{ch1}][0];tsi[{ch1}][3]->fb[{ch1}][1];tsi[{ch2}][2]->fb[{ch2}][0];tsi[{ch2}][3]->fb[{ch2}][1];
R8|hdmi[{ch1}][0]->tsi[{ch1}][0];hdmi[{ch1}][1]->tsi[{ch1}][1];hdmi[{ch1}][2]->tsi[{ch2}][0];hdmi[{ch1}][3]->tsi[{ch2}][1];tsi[{ch1}][0]->fb[{ch1}][0];tsi[{ch1}][1]->fb[{ch1}][1];tsi[{ch2}][0]->fb[{ch2}][0];tsi[{ch2}][1]->fb[{ch2}][1];
R9|sdi[{ch1}][0]->dli[{ch1}][0];sdi[{ch1}][1]->dli[{ch1}][1];dli[{ch1}][0]->fb[{ch1}][0];
R10|fb[{ch1}][2]->dlo[{ch1}][0];dlo[{ch1}][0]->sdi[{ch1}[0];dlo[{ch1}][1]->sdi[{ch2}][0];
R11|sdi[{ch1}][0]->fb[{ch1}][0]
R12|fb[{ch1}][0]->sdi[{ch1}][0];
R13|sdi[{ch1}][0]->dli[{ch1}][0];sdi[{ch2}][0]->dli[{ch1}][1];dli[{ch1}][0]->fb[{ch1}][0];
R14|sdi[{ch1}][0]->fb[{ch1}][0];sdi[{ch2}][0]->fb[{ch2}][0]
R15|fb[{ch1}][0]->sdi[{ch1}][0];fb[{ch2}][0]->sdi[{ch2}][0]
R16|fb[{ch1}][2]->dlo[{ch1}][0];dlo[{ch1}][0]->sdi[{ch1}][0];dlo[{ch1}][1]->sdi[{ch1}][1];
R17|sdi[{ch1}][0]->fb[{ch1}][0];sdi[{ch1}][1]->fb[{ch2}][0];
R18|fb[{ch1}][0]->sdi[{ch1}][0];fb[{ch2}][0]->sdi[{ch1}][1];
R19|sdi[{ch1}][0]->dli[{ch1}][0];sdi[{ch1}][1]->dli[{ch1}][1];sdi[{ch2}][0]->dli[{ch2}][0];sdi[{ch2}][1]->dli[{ch2}][1];dli[{ch1}][0]->fb[{ch1}][0];dli[{ch2}][0]->fb[{ch2}][0];
R20|sdi[{ch1}][0]->fb[{ch1}][0];sdi[{ch2}][0]->fb[{ch2}][0];
R21|sdi[{ch1}][0]->fb[{ch1}][0];
R22|
R23|sdi[{ch1}][0]->dli[{ch1}][0];sdi[{ch1}][1]->dli[{ch1}][1];sdi[{ch2}][0]->dli[{ch2}][0];sdi[{ch2}][1]->dli[{ch2}][1];sdi[{ch3}][0]->dli[{ch3}][0];sdi[{ch3}][1]->dli[{ch3}][1];sdi[{ch4}][0]->dli[{ch4}][0];sdi[{ch4}][1]->dli[{ch4}][1];dli[{ch1}][0]->tsi[{ch1}][0];dli[{ch2}][0]->tsi[{ch1}][1];dli[{ch3}][0]->tsi[{ch2}][0];dli[{ch4}][0]->tsi[{ch2}][1];tsi[{ch1}][2]->fb[{ch1}][0];tsi[{ch1}][3]->fb[{ch1}][1];tsi[{ch2}][2]->fb[{ch2}][0];tsi[{ch2}][3]->fb[{ch2}][1];
R24|sdi[{ch1}][0]->tsi[{ch1}][0];sdi[{ch2}][0]->tsi[{ch1}][1];sdi[{ch3}][0]->tsi[{ch2}][0];sdi[{ch4}][0]->tsi[{ch2}][1];tsi[{ch1}][0]->fb[{ch1}][0];tsi[{ch1}][1]->fb[{ch1}][1];tsi[{ch2}][0]->fb[{ch2}][0];tsi[{ch2}][1]->fb[{ch2}][1];
R25|fb[{ch3}][0]->tsi[{ch3}][0];fb[{ch3}][1]->tsi[{ch3}][1];fb[{ch4}][0]->tsi[{ch4}][0];fb[{ch4}][1]->tsi[{ch4}][1];tsi[{ch3}][0]->sdi[{ch1}][0];tsi[{ch3}][1]->sdi[{ch2}][0];tsi[{ch4}][0]->sdi[{ch3}][0];tsi[{ch4}][1]->sdi[{ch4}][0];
R26|sdi[{ch1}][0]->fb[{ch1}][0];sdi[{ch2}][0]->fb[{ch2}][0];sdi[{ch3}][0]->fb[{ch3}][0];sdi[{ch4}][0]->fb[{ch4}][0];
R27|fb[{ch1}][0]->sdi[{ch1}][0];fb[{ch2}][0]->sdi[{ch2}][0];fb[{ch3}][0]->sdi[{ch3}][0];fb[{ch4}][0]->sdi[{ch4}][0];
R28|sdi[{ch1}][0]->tsi[{ch1}][0];sdi[{ch1}][1]->tsi[{ch1}][1];sdi[{ch2}][0]->tsi[{ch2}][0];sdi[{ch2}][1]->tsi[{ch2}][1];tsi[{ch1}][0]->fb[{ch1}][0];tsi[{ch1}][1]->fb[{ch1}][1];tsi[{ch2}][0]->fb[{ch2}][0];tsi[{ch2}][1]->fb[{ch2}][1];
R29|fb[{ch1}][0]->tsi[{ch1}][0];fb[{ch1}][1]->tsi[{ch1}][1];fb[{ch2}][0]->tsi[{ch2}][0];fb[{ch2}][1]->tsi[{ch2}][1];tsi[{ch1}][0]->sdi[{ch1}][0];tsi[{ch1}][1]->sdi[{ch1}][1];tsi[{ch2}][0]->sdi[{ch2}][0];tsi[{ch2}][1]->sdi[{ch2}][1];
R30|sdi[{ch1}][0]->dli[{ch1}][0];sdi[{ch1}][1]->dli[{ch1}][1];sdi[{ch2}][0]->dli[{ch2}][0];sdi[{ch2}][1]->dli[{ch2}][1];sdi[{ch3}][0]->dli[{ch3}][0];sdi[{ch3}][1]->dli[{ch3}][1];sdi[{ch4}][0]->dli[{ch4}][0];sdi[{ch4}][1]->dli[{ch4}][1];dli[{ch1}][0]->tsi[{ch1}][0];dli[{ch2}][0]->tsi[{ch1}][1];dli[{ch3}][0]->tsi[{ch2}][0];dli[{ch4}][0]->tsi[{ch2}][1];tsi[{ch1}][0]->fb[{ch1}][0];tsi[{ch1}][1]->fb[{ch1}][1];tsi[{ch2}][0]->fb[{ch2}][0];tsi[{ch2}][1]->fb[{ch2}][1];
R31|fb[{ch1}][2]->tsi[{ch1}][0];fb[{ch1}][3]->tsi[{ch1}][1];fb[{ch2}][2]->tsi[{ch2}][0];fb[{ch2}][3]->tsi[{ch2}][1];tsi[{ch1}][2]->dlo[{ch1}][0];tsi[{ch1}][3]->dlo[{ch2}][0];tsi[{ch2}][2]->dlo[{ch3}][0];tsi[{ch2}][3]->dlo[{ch4}][0];dlo[{ch1}][0]->sdi[{ch1}][0];dlo[{ch1}][1]->sdi[{ch1}][1];dlo[{ch2}][0]->sdi[{ch2}][0];dlo[{ch2}][1]->sdi[{ch2}][1];dlo[{ch3}][0]->sdi[{ch3}][0];dlo[{ch3}][1]->sdi[{ch3}][1];dlo[{ch4}][0]->sdi[{ch4}][0];dlo[{ch4}][1]->sdi[{ch4}][1];
R32|fb[{ch1}][0]->tsi[{ch1}][0];fb[{ch1}][1]->tsi[{ch1}][1];fb[{ch2}][0]->tsi[{ch2}][0];fb[{ch2}][1]->tsi[{ch2}][1];tsi[{ch1}][0]->sdi[{ch1}][0];tsi[{ch1}][1]->sdi[{ch2}][0];tsi[{ch2}][0]->sdi[{ch3}][0];tsi[{ch2}][1]->sdi[{ch4}][0];
R33|sdi[{ch1}][0]->dli[{ch1}][0];sdi[{ch1}][1]->dli[{ch1}][1];sdi[{ch2}][0]->dli[{ch2}][0];sdi[{ch2}][1]->dli[{ch2}][1];sdi[{ch3}][0]->dli[{ch3}][0];sdi[{ch3}][1]->dli[{ch3}][1];sdi[{ch4}][0]->dli[{ch4}][0];sdi[{ch4}][1]->dli[{ch4}][1];dli[{ch1}][0]->fb[{ch1}][0];dli[{ch2}][0]->fb[{ch2}][0];dli[{ch3}][0]->fb[{ch3}][0];dli[{ch4}][0]->fb[{ch4}][0];
R34|fb[{ch1}][2]->dlo[{ch1}][0];fb[{ch2}][2]->dlo[{ch2}][0];fb[{ch3}][2]->dlo[{ch3}][0];fb[{ch4}][2]->dlo[{ch4}][0];dlo[{ch1}][0]->sdi[{ch1}][0];dlo[{ch1}][1]->sdi[{ch1}][1];dlo[{ch2}][0]->sdi[{ch2}][0];dlo[{ch2}][1]->sdi[{ch2}][1];dlo[{ch3}][0]->sdi[{ch3}][0];dlo[{ch3}][1]->sdi[{ch3}][1];dlo[{ch4}][0]->sdi[{ch4}][0];dlo[{ch4}][1]->sdi[{ch4}][1];
)";

/* A preset as its table row reads. */
std::string row_of(const ntv::RoutingPreset &p)
{
	// Indexed by the raster enumerator cast to int, so the names must stand in the order of the
	// enumerator values. A new enumerator needs its name added at the matching position.
	static const char *const rasters[] = {"SD", "HD", "UHD4K", "UHD8K", "Unknown"};
	// Indexed in the same way by the HDMI wire format. SDI presets carry the last entry, which is
	// why their rows read "Unknown" in this column.
	static const char *const wires[] = {"HDYCbCr", "HDRGB", "UHDYCbCr", "UHDRGB", "Unknown"};
	// Only the devices that the table mentions are listed. The lookup uses at(), so a preset
	// naming another device throws std::out_of_range and fails the test until the device is added
	// here.
	static const std::map<NTV2DeviceID, std::string> devices = {
	    {DEVICE_ID_TTAP_PRO, "DEVICE_ID_TTAP_PRO"},
	    {DEVICE_ID_KONA5_8K, "DEVICE_ID_KONA5_8K"},
	    {DEVICE_ID_IO4KPLUS, "DEVICE_ID_IO4KPLUS"},
	    {DEVICE_ID_KONA5, "DEVICE_ID_KONA5"}};
	// Holds the four numeric columns together. A long table entry such as "0xce|4|4|0x214" takes
	// 14 characters plus the terminator, and snprintf cuts off whatever would not fit.
	char hex[32];
	std::string devs;
	// Joins the device names with commas in the order the preset's container yields them, so a row
	// must list them in that order too. A preset without devices leaves the string empty, and it
	// is written as "-" further down.
	for (NTV2DeviceID id : p.device_ids)
		devs += (devs.empty() ? "" : ",") + devices.at(id);
	// Both format strings take the same four arguments in the same order and differ only in the
	// first. A standard of 0x85 with one channel, one framestore and no flags gives
	// "0x85|1|1|0x0", while a standard of 0 gives "0|1|1|0x0". The flags keep their 0x prefix even
	// when they are zero.
	std::ostringstream out;
	/* The table writes a VPID standard of 0 as "0". */
	snprintf(hex, sizeof(hex), p.vpid_standard ? "0x%x|%u|%u|0x%x" : "%u|%u|%u|0x%x",
		 p.vpid_standard, p.num_channels, p.num_framestores, p.flags);
	// Writes twelve columns in table order and leaves out the thirteenth, the route, which the
	// caller compares separately. A kind other than SDI reads as HDMI, and a mode other than
	// capture reads as display. One complete result is
	// "HD_720p_ST292_YCbCr_Capture|SDI|capture|HD|Unknown|0x84|1|1|0x0|no|no|-".
	out << p.name << "|" << (p.kind == ntv::ConnectionKind::SDI ? "SDI" : "HDMI") << "|"
	    << (p.mode == NTV2_MODE_CAPTURE ? "capture" : "display") << "|"
	    << rasters[(int)p.raster] << "|" << wires[(int)p.hdmi_wire_format] << "|" << hex << "|"
	    << (p.is_rgb ? "yes" : "no") << "|" << (p.verbatim ? "yes" : "no") << "|"
	    << (devs.empty() ? "-" : devs);
	return out.str();
}

// Gives each test a set of simulated cards and a configurator of its own, since GoogleTest
// constructs a new fixture object for every test. Presets added in one test therefore go into that
// test's own configurator object.
class NtvPresets : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// The simulator is reset on entry as well as in TearDown, so the set of cards does not
		// depend on an earlier test having tidied up after itself.
		sim::reset();
		// These cards share their other arguments and differ only in device ID, which is also what
		// the preset search is given to pick a card. KONA4 is named by no preset, so it stands for
		// a card that gets the general ones; the other four each appear in the device column of
		// the table.
		for (NTV2DeviceID id : {DEVICE_ID_KONA4, DEVICE_ID_TTAP_PRO, DEVICE_ID_KONA5_8K,
					DEVICE_ID_KONA5, DEVICE_ID_IO4KPLUS})
			sim::add_card(card(id, "card", "1"));
		sim::Card narrow = card(DEVICE_ID_KONA1, "kona1", "2");
		// Narrows this card to a single video format before it is handed to the simulator. The
		// search case for KONA1 asks for format 24, which is not in the list, and so expects no
		// preset.
		narrow.caps.formats = {4};
		sim::add_card(narrow);
	}
	void TearDown() override { sim::reset(); }
	// Constructed together with the fixture, before SetUp runs, so it already exists when the
	// cards are added. Its searches run later, from the test bodies, when the cards are in place.
	ntv::RoutingConfigurator routing;
};

} // namespace

// Expands the two text tables into parallel lists and walks the configurator's presets beside them
// by position. The rows must therefore stand in the map's iteration order, which is the byte order
// of the names: HDMI_ sorts before HD_ because 'M' is less than '_', and a name followed by "
// (TTap Pro)" comes before the same name followed by "_Kona5_8K". A new preset needs its row at
// the right place and the counts raised.
TEST_F(NtvPresets, TableRows)
{
	std::map<std::string, std::string> routes;
	std::istringstream routeLines(kRouteRows);
	// The raw string literal opens with a line break, so the first line read is empty and has to
	// be skipped.
	for (std::string line; std::getline(routeLines, line);)
		if (!line.empty()) {
			// Splits at the first bar, so "R12|fb..." is stored under "R12". When the bar ends the
			// line, substr is called at exactly the string's length, which returns an empty string
			// and does not throw, so a tag may stand for an empty route.
			const size_t bar = line.find('|');
			routes[line.substr(0, bar)] = line.substr(bar + 1);
		}
	// A repeated tag would overwrite the earlier row in the map and lower this count, so the check
	// catches duplicates as well as missing rows.
	ASSERT_EQ(routes.size(), 34u);

	// Filled in step: index i in both lists belongs to the same preset row.
	std::vector<std::string> expected, expectedRoutes;
	std::istringstream presetLines(kPresetRows);
	for (std::string line; std::getline(presetLines, line);) {
		if (line.empty())
			continue;
		// The last bar separates the route tag from the rest. A row ending in "|no|no|-|R11"
		// leaves "|no|no|-" at the end of the expected text, the form row_of produces, and gives
		// "R11" as the tag.
		const size_t last = line.rfind('|');
		expected.push_back(line.substr(0, last));
		// Using at() makes a mistyped tag throw. The subscript operator would insert an empty
		// route instead, which could pass for a tag whose route really is empty.
		expectedRoutes.push_back(routes.at(line.substr(last + 1)));
	}
	ASSERT_EQ(expected.size(), 91u);

	const ntv::RoutingPresetMap &presets = routing.Presets();
	// Has to be an ASSERT: the loop below indexes both lists without a bounds check, so the test
	// must stop here if the configurator holds more presets than the table.
	ASSERT_EQ(presets.size(), 91u);
	size_t i = 0;
	for (const auto &entry : presets) {
		// The map key and the name inside the preset are separate values, as AddPreset takes them
		// separately, so their agreement needs its own check.
		EXPECT_EQ(entry.first, entry.second.name);
		EXPECT_EQ(row_of(entry.second), expected[i]) << "row " << i;
		EXPECT_EQ(entry.second.route_string, expectedRoutes[i]) << entry.first;
		i++;
	}
}

// Several presets can fit one request, and the expected names fix which one wins. For TTAP_PRO the
// preset naming that device beats the general HDMI_HD_RGB_HFR_RGB_Display, although the general
// one sorts earlier, while KONA4 gets the general one. Between presets that differ only in name,
// such as the HFR and LFR forms of the HDMI RGB capture, the earlier in map order is expected.
TEST_F(NtvPresets, FindFirstPreset)
{
	using K = ntv::ConnectionKind;
	using W = ntv::HdmiWireFormat;
	// For SDI the pixel format decides between RGB and YCbCr: the two HD 3Ga captures share kind,
	// mode, raster and the standard 0x89.
	const NTV2FrameBufferFormat yuv = NTV2_FBF_8BIT_YCBCR, rgb = NTV2_FBF_24BIT_BGR;
	// The cases fill these fields by position, so the order here must match the initialisers. Four
	// of the cases that expect no preset repeat a successful one with a single change: a wire
	// format added to SDI, a standard added to HDMI, another card, or another pixel format. Each
	// failure can thus be traced to that one value.
	const struct {
		K kind;
		NTV2DeviceID id;
		NTV2Mode mode;
		// The expected names show how the numbers map to rasters: 24 leads to HD presets and 206
		// to UHD4K ones.
		NTV2VideoFormat format;
		NTV2FrameBufferFormat pixel;
		uint32_t vpid;
		W wire;
		const char *expected; /* empty: none */
	} cases[] = {
	    {K::SDI, DEVICE_ID_KONA4, NTV2_MODE_CAPTURE, 24, yuv, 0x89, W::Unknown,
	     "HD_1080p_ST425_3Ga_YCbCr_Capture"},
	    {K::HDMI, DEVICE_ID_KONA4, NTV2_MODE_CAPTURE, 24, rgb, 0, W::HDRGB,
	     "HDMI_HD_RGB_HFR_RGB_Capture"},
	    {K::HDMI, DEVICE_ID_TTAP_PRO, NTV2_MODE_DISPLAY, 24, rgb, 0, W::HDRGB,
	     "HDMI_RGB_HFR_RGB_Display (TTap Pro)"},
	    {K::HDMI, DEVICE_ID_KONA4, NTV2_MODE_DISPLAY, 24, rgb, 0, W::HDRGB,
	     "HDMI_HD_RGB_HFR_RGB_Display"},
	    {K::HDMI, DEVICE_ID_KONA5_8K, NTV2_MODE_DISPLAY, 206, yuv, 0, W::UHDYCbCr,
	     "HDMI_UHD_4K_LFR_YCbCr_Display_Kona5_8K"},
	    {K::HDMI, DEVICE_ID_KONA4, NTV2_MODE_DISPLAY, 206, yuv, 0, W::UHDYCbCr,
	     "HDMI_UHD_4K_LFR_YCbCr_Display"},
	    /* An SDI request must carry no HDMI wire format, and the reverse. */
	    {K::SDI, DEVICE_ID_KONA4, NTV2_MODE_CAPTURE, 24, yuv, 0x89, W::HDYCbCr, ""},
	    {K::HDMI, DEVICE_ID_KONA4, NTV2_MODE_CAPTURE, 24, rgb, 0x89, W::HDRGB, ""},
	    /* No preset has the 8K raster. */
	    {K::SDI, DEVICE_ID_KONA4, NTV2_MODE_DISPLAY, 350, yuv, 0, W::Unknown, ""},
	    /* The card cannot do the format or the pixel format. */
	    {K::SDI, DEVICE_ID_KONA1, NTV2_MODE_CAPTURE, 24, yuv, 0x89, W::Unknown, ""},
	    {K::SDI, DEVICE_ID_KONA4, NTV2_MODE_CAPTURE, 24, NTV2_FBF_ARGB, 0x89, W::Unknown, ""},
	};
	for (const auto &c : cases) {
		// Created afresh for each case, so a failed search cannot show the preset found by the
		// case before it.
		ntv::RoutingPreset found{};
		const bool ok = routing.FindFirstPreset(c.kind, c.id, c.mode, c.format, c.pixel,
							c.vpid, c.wire, found);
		// One operand of the conditional is a std::string, so the result is one too and the
		// comparison with the expected literal is by content, not by pointer.
		EXPECT_EQ(ok ? found.name : "", c.expected) << c.expected;
	}

	/* A 12G 4K playout on the cards the preset names: verbatim, framestores 3
	 * and 4 to SDI 1-4. */
	for (NTV2DeviceID id : {DEVICE_ID_KONA5, DEVICE_ID_IO4KPLUS}) {
		ntv::RoutingPreset found{};
		// ASSERT, because the checks that follow read the preset found. A general 12G display
		// preset also matches this request and sorts earlier, so the name check below shows that
		// the device-specific one was chosen.
		ASSERT_TRUE(routing.FindFirstPreset(K::SDI, id, NTV2_MODE_DISPLAY, 206, yuv, 0xce,
						    W::Unknown, found));
		EXPECT_NE(found.name.find("(Kona5/io4K+)"), std::string::npos) << found.name;
		EXPECT_TRUE(found.verbatim);
		// Searching backwards from position 0 can match only at the very start, so this is a
		// prefix test. It pins the first connection to the third channel's framestore rather than
		// the first's.
		EXPECT_EQ(found.route_string.rfind("fb[{ch3}][0]->tsi[{ch3}][0];", 0), 0u);
	}
	/* The 8K playout presets route nothing: an output choosing one fails. */
	for (const char *name :
	     {"UHD28K_ST2082_Dual_12G_YCbCr_Display", "UHD28K_ST2082_Quad_12G_YCbCr_Display"}) {
		// A new, empty connection set for each name, so that neither parse starts with results
		// from the other.
		ntv::CrosspointConnections none;
		EXPECT_FALSE(ntv::ParseRouteString(routing.Presets().at(name).route_string, none))
		    << name;
	}

	// Carries a name unlike the key it is added under, so an overwrite would show up as "kept".
	// The check requires that adding under an existing key leaves the stored preset's name as it
	// was. It comes last because it is the one step here that tries to change the presets the
	// earlier searches depend on.
	ntv::RoutingPreset kept{};
	kept.name = "kept";
	routing.AddPreset("HD_1080_ST292_RGB_Capture", kept);
	EXPECT_EQ(routing.Presets().at("HD_1080_ST292_RGB_Capture").name,
		  "HD_1080_ST292_RGB_Capture");
}
