#pragma once
/* Vendor switches of particular capture cards, through their property
 * sets: tone mapping, the encoder type and the HDR state of the input. All
 * run on the calling thread. */

#include <capture-graph.h>

#include <cstdint>

namespace DShow
{

/* The HID side of cards whose property set lacks the tone mapper. */
class ElgatoHidPort
{
      public:
	virtual ~ElgatoHidPort() = default;
	virtual bool Open(uint16_t vendorId, uint16_t productId) = 0;
	virtual bool SetToneMapping(bool enable) = 0;
};

/* Null restores the built-in port, which knows no HID commands and reports
 * failure. Set before any device graph exists. */
void SetElgatoHidPort(ElgatoHidPort *port);

/* Every tone-mapper switch the filter answers; nothing without a property
 * set on the filter. */
void SetTonemapper(IBaseFilter *filter, bool enable);

void SetGc4k60sPlusEncoderType(IKsPropertySet *props, bool hevc);

/* The input's InfoFrame: false on any failure. */
bool IsHdrInput(IKsPropertySet *props);

/* The check of a 32-byte InfoFrame (type, version, length, checksum,
 * payload): false when it is malformed, else `hdr` tells. */
bool ParseHdrInfoFrame(const uint8_t frame[32], bool &hdr);

} // namespace DShow
