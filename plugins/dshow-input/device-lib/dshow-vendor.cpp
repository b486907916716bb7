/*
 * Switches tone mapping and the encoder type on certain capture devices through vendor property
 * sets, and reads whether the input is HDR. SetTonemapper does not identify the device first: it
 * tries the controls in turn and logs those that succeed. The HID port is a fallback for when the
 * Elgato property set fails. IsHdrInput joins two property reads into one frame, which
 * ParseHdrInfoFrame checks before its HDR bits are used.
 */
#include "dshow-vendor.hpp"
#include "dshow-log.hpp"

#include <cg-object.hpp>

#include <cstring>

namespace DShow
{

namespace
{

const GUID AverToneMapperSet = {
    0x8A80D56F, 0xFAC5, 0x4692, {0xA4, 0x16, 0xCF, 0x20, 0xD4, 0xA1, 0x8F, 0x47}};
const GUID Gc553ToneMapperSet = {
    0xC835261B, 0xFF1C, 0x4C9A, {0xB2, 0xF7, 0x93, 0xC9, 0x1F, 0xCF, 0xBE, 0x77}};
const GUID ElgatoToneMappingSet = {
    0xD1E5209F, 0x68FD, 0x4529, {0xBE, 0xE0, 0x5E, 0x7A, 0x1F, 0x47, 0x92, 0x26}};
const GUID ElgatoEncoderSet = {
    0xD1E5209F, 0x68FD, 0x4529, {0xBE, 0xE0, 0x5E, 0x7A, 0x1F, 0x47, 0x92, 0x24}};

// Refuses both calls, so hidPort always points at something and SetTonemapper needs no null check
// when no port has been installed.
class NoHidPort final : public ElgatoHidPort
{
      public:
	bool Open(uint16_t, uint16_t) override { return false; }
	bool SetToneMapping(bool) override { return false; }
};

NoHidPort builtInHid;
ElgatoHidPort *hidPort = &builtInHid;

} // namespace

/* One of the two Elgato property sets on a device. */
class ElgatoProperty
{
      public:
	enum Kind { ToneMapping = 1, Encoder = 2 };

	ElgatoProperty(Kind kind, IKsPropertySet *props)
	    : kind(kind), set(kind == ToneMapping ? ElgatoToneMappingSet : ElgatoEncoderSet)
	{
		this->props.share(props);
	}
	HRESULT SetToneMapping(bool enable) { return setU32(ToneMapping, 722, enable ? 1 : 0); }
	HRESULT SetEncoderType(bool hevc) { return setU32(Encoder, 400, hevc ? 1 : 0); }
	HRESULT Read(DWORD id, void *data, DWORD size)
	{
		if (!props)
			return E_POINTER;
		DWORD returned = 0;
		return props->Get(set, id, nullptr, 0, data, size, &returned);
	}

      private:
	// The kind is checked because an id has meaning only within its own property set; a mismatch
	// fails before the device is touched.
	HRESULT setU32(Kind wanted, DWORD id, uint32_t value)
	{
		if (kind != wanted)
			return E_FAIL;
		if (!props)
			return E_POINTER;
		return props->Set(set, id, nullptr, 0, &value, sizeof(value));
	}

	Kind kind;
	GUID set;
	CgPtr<IKsPropertySet> props;
};

void SetElgatoHidPort(ElgatoHidPort *port)
{
	// The port is not owned: it must outlive its use here, or be replaced first. Null brings back
	// the built-in one.
	hidPort = port ? port : &builtInHid;
}

namespace
{

// Reads the device's current block, changes two bytes and writes it back, so the other settings
// keep their values. Any step that fails ends it without a write.
void setGc553ToneMapper(IBaseFilter *filter, bool enable)
{
	CgPtr<IKsControl> control;
	CgPtr<IKsTopologyInfo> topology;
	if (FAILED(filter->QueryInterface(IID_IKsControl, (void **)control.out())) ||
	    FAILED(filter->QueryInterface(IID_IKsTopologyInfo, (void **)topology.out())))
		return;
	DWORD nodes = 0;
	if (FAILED(topology->get_NumNodes(&nodes)))
		return;
	bool found = false;
	DWORD node = 0;
	// The loop does not stop at a match, so with several device-specific nodes the last one is
	// used.
	for (DWORD i = 0; i < nodes; i++) {
		GUID type{};
		if (SUCCEEDED(topology->get_NodeType(i, &type)) &&
		    type == KSNODETYPE_DEV_SPECIFIC) {
			node = i;
			found = true;
		}
	}
	if (!found)
		return;
	KSP_NODE property{};
	property.Property.Set = Gc553ToneMapperSet;
	property.Property.Id = 11;
	property.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
	property.NodeId = node;
	uint8_t data[20] = {};
	ULONG returned = 0;
	// At least 18 bytes must come back, so that byte 17, the last one changed below, was really
	// filled by the device.
	if (FAILED(control->KsProperty(&property.Property, sizeof(property), data, sizeof(data),
				       &returned)) ||
	    returned < 18)
		return;
	data[15] = 2;
	data[17] = enable ? 1 : 0;
	property.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
	if (SUCCEEDED(control->KsProperty(&property.Property, sizeof(property), data, sizeof(data),
					  &returned)))
		LogInfo(L"AVerMedia GC553 tonemapper enable=%d", enable ? 1 : 0);
}

} // namespace

void SetTonemapper(IBaseFilter *filter, bool enable)
{
	CgPtr<IKsPropertySet> props;
	if (!filter || FAILED(filter->QueryInterface(IID_IKsPropertySet, (void **)props.out())) ||
	    !props)
		return;

	const uint32_t value = enable ? 1 : 0;
	uint8_t data[32] = {};
	// The value sits in bytes 24 to 27 of the block. The same place is passed as the 8 bytes of
	// instance data, so the device gets the value followed by four zero bytes there too.
	memcpy(data + 24, &value, sizeof(value));
	if (SUCCEEDED(props->Set(AverToneMapperSet, 2, data + 24, 8, data, sizeof(data))))
		LogInfo(L"AVerMedia tonemapper enable=%lu", (unsigned long)value);

	setGc553ToneMapper(filter, enable);

	ElgatoProperty toneMapping(ElgatoProperty::ToneMapping, props.get());
	// The HID port is opened only if the property set fails, and set only if it opens.
	if (SUCCEEDED(toneMapping.SetToneMapping(enable))) {
		LogInfo(L"Elgato GC4K60ProMK2 tonemapper enable=%d", (int)value);
	} else if (hidPort->Open(0x0FD9, 0x006A) && hidPort->SetToneMapping(enable)) {
		LogInfo(L"Elgato HD60SPlus tonemapper enable=%d", (int)value);
	}
}

void SetGc4k60sPlusEncoderType(IKsPropertySet *props, bool hevc)
{
	ElgatoProperty encoder(ElgatoProperty::Encoder, props);
	if (SUCCEEDED(encoder.SetEncoderType(hevc)))
		LogInfo(L"Elgato GC4K60SPlus encoder type=%ls", hevc ? L"HEVC" : L"AVC");
}

// True means the frame was valid, not that it is HDR; the answer is in `hdr`, which is false on
// each failure.
bool ParseHdrInfoFrame(const uint8_t frame[32], bool &hdr)
{
	hdr = false;
	/* the header and checksum take 4 of the 32 bytes */
	const size_t length = frame[2];
	// A length of 28 makes the checksum loop cover 28 + 4 = 32 bytes, the whole frame; 29 would
	// read past its end.
	if (length > 28)
		return false;
	// The sum wraps at 256, and a valid frame including its checksum byte comes to 0.
	uint8_t sum = 0;
	for (size_t i = 0; i < length + 4; i++)
		sum = (uint8_t)(sum + frame[i]);
	if (sum != 0)
		return false;
	const uint8_t type = frame[0] & 0x7F;
	if (type == 7) {
		// Byte 4 is the first after the header and checksum; any of its low three bits set counts
		// as HDR.
		hdr = (frame[4] & 7) != 0;
		return true;
	}
	// An entirely zero frame passes the checksum and is accepted as a valid answer without HDR;
	// one stray nonzero byte makes it invalid.
	if (type == 0) {
		for (size_t i = 0; i < 32; i++)
			if (frame[i] != 0)
				return false;
		return true;
	}
	return false;
}

bool IsHdrInput(IKsPropertySet *props)
{
	ElgatoProperty input(ElgatoProperty::Encoder, props);
	uint8_t frame[32] = {};
	// The frame arrives as two halves of 16 bytes under neighbouring ids; if either read fails the
	// input counts as not HDR.
	if (FAILED(input.Read(720, frame, 16)) || FAILED(input.Read(721, frame + 16, 16)))
		return false;
	bool hdr = false;
	return ParseHdrInfoFrame(frame, hdr) && hdr;
}

} // namespace DShow
