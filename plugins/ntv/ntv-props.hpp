#pragma once

/* Builders of the list properties that the card source and output sheets
 * show: cards, IO selections (filtered by who owns which channel), video and
 * pixel formats and SDI transports. */

#include "ntv-common.hpp"

#include <vek-data.h>
#include <vek-properties.h>

#include <string>

namespace ntv
{

/* Text items: card display name -> card id, in id order (rescans first). */
void FillSourceDeviceList(vek_property_t *list);
void FillOutputDeviceList(vek_property_t *list);
/* Integer items: the "IOSelect" item (22), then what the card supports;
 * items the card entry refuses to `owner` stay, disabled. */
void FillInputSelectionList(vek_property_t *list, const std::string &cardID,
			    const std::string &owner, NTV2DeviceID id);
void FillOutputSelectionList(vek_property_t *list, const std::string &cardID,
			     const std::string &owner, NTV2DeviceID id);
void FilterInputSelections(vek_property_t *list, const std::string &cardID,
			   const std::string &owner);
void FilterOutputSelections(vek_property_t *list, const std::string &cardID,
			    const std::string &owner);
/* The card's formats by standard; with a channel-one format only those that
 * can run beside it; with matchProgramRate only those of the program's frame
 * duration. */
void FillVideoFormatList(NTV2DeviceID id, vek_property_t *list, NTV2VideoFormat channelOneFormat,
			 bool withHighFrameRates, bool matchProgramRate);
void FillPixelFormatList(NTV2DeviceID id, vek_property_t *list);
/* "12G" only in lists with "Auto" (the source's). */
void FillSDITransportList(vek_property_t *list, NTV2DeviceID id, bool withAuto);
void FillSDI4KTransportList(vek_property_t *list);
/* Modified handler of "ui_prop_vid_fmt". */
bool OnVideoFormatModified(vek_properties_t *props, vek_property_t *list, vek_data_t *settings);

std::string SDITransportName(SDITransport t);

} // namespace ntv
