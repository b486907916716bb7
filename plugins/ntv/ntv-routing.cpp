/*
 * Sets up a card's signal path and audio for capture and playout. Both route functions work the
 * same way: the first connector gives the connection kind, the formats give the wire format or
 * VPID standard, these choose a preset, and its route is filled in, parsed and applied before the
 * SDI and framestore modes are written. A failure at any step returns false before the card is
 * touched. The connections go back to the caller through its map. The audio functions stand apart
 * and work on the audio system that the config names.
 */
#include "ntv-routing.hpp"

#include <util/base.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace ntv
{

namespace
{

// Out-of-range indices fall back to channel 1, and index_of below does the same in the other
// direction, so a bad channel still ends up as a valid one.
NTV2Channel channel_at(uint32_t index)
{
	return index < NTV2_MAX_NUM_CHANNELS ? (NTV2Channel)index : NTV2_CHANNEL1;
}

uint32_t index_of(NTV2Channel channel)
{
	return channel < NTV2_MAX_NUM_CHANNELS ? (uint32_t)channel : 0;
}

// Rasters other than HD and UHD/4K give Unknown, which is also what SDI searches pass.
HdmiWireFormat wire_format(NTV2VideoFormat format, NTV2FrameBufferFormat pixel)
{
	const bool rgb = IsRGBPixelFormat(pixel);
	switch (RasterKindOf(format)) {
	case RasterKind::HD:
		return rgb ? HdmiWireFormat::HDRGB : HdmiWireFormat::HDYCbCr;
	case RasterKind::UHD4K:
		return rgb ? HdmiWireFormat::UHDRGB : HdmiWireFormat::UHDYCbCr;
	default:
		return HdmiWireFormat::Unknown;
	}
}

// Covers num_channels connectors from first, the same base the route's signal placeholders used,
// so modes and connections land on the same channels. Each mode is written whether its flag is set
// or clear, which removes what an earlier route left behind.
void setup_sdi(CNTV2Card *card, NTV2DeviceID id, const RoutingPreset &preset, uint32_t first,
	       NTV2Mode mode)
{
	const uint32_t f = preset.flags;
	for (uint32_t i = first; i < first + preset.num_channels; i++) {
		const NTV2Channel ch = channel_at(i);
		const UWord connector = (UWord)index_of(ch);
		// On cards with bidirectional connectors the direction must be set as well: receiving for
		// capture, transmitting otherwise.
		if (NTV2DeviceCanDoBidirectionalSDI(id))
			card->SetSDITransmitEnable(ch, mode != NTV2_MODE_CAPTURE);
		card->SetSDIOut3GEnable(ch, f & Out3G);
		card->SetSDIOut3GbEnable(ch, f & Out3Gb);
		card->SetSDIOut6GEnable(ch, f & Out6G);
		card->SetSDIOut12GEnable(ch, f & Out12G);
		card->SetSDIInLevelBtoLevelAConversion(connector, f & In3GbToA);
		card->SetSDIOutLevelAtoLevelBConversion(connector, f & Out3GaToB);
		card->SetSDIOutRGBLevelAConversion(connector, f & OutRGBLevelA);
	}
}

// The counterpart of setup_sdi for framestores, counted from the framestore base. Each one gets
// the same full video format and pixel layout, also when several of them share a 4K raster.
void setup_framestores(CNTV2Card *card, const RoutingPreset &preset, uint32_t first, NTV2Mode mode,
		       NTV2VideoFormat format, NTV2FrameBufferFormat pixel)
{
	const uint32_t f = preset.flags;
	for (uint32_t i = first; i < first + preset.num_framestores; i++) {
		const NTV2Channel ch = channel_at(i);
		card->EnableChannel(ch);
		card->SetMode(ch, mode, false);
		card->SetVANCMode(NTV2_VANCMODE_OFF, ch);
		card->SetVideoFormat(format, false, false, ch);
		card->SetFrameBufferFormat(ch, pixel);
		card->SetTsiFrameEnable(f & TSI4K, ch);
		card->Set4kSquaresEnable(f & Squares4K, ch);
		card->SetQuadQuadSquaresEnable(f & QuadQuad8K, ch);
	}
}

bool unsupported()
{
	blog(LOG_WARNING, "Unsupported connection kind. SDI and HDMI only!");
	return false;
}

/* The preset for the signal (HDMI: its wire format from the formats),
 * logged; `missing` is the warning when there is none. */
bool choose_preset(ConnectionKind kind, NTV2DeviceID id, NTV2Mode mode, NTV2VideoFormat format,
		   NTV2FrameBufferFormat pixel, uint32_t vpid, const char *missing,
		   RoutingPreset &out)
{
	// Presets must match in every column, so the one that does not apply needs its neutral value:
	// Unknown wire format for SDI here, and a VPID standard of 0 that the callers leave in place
	// for HDMI.
	const HdmiWireFormat wire =
	    kind == ConnectionKind::HDMI ? wire_format(format, pixel) : HdmiWireFormat::Unknown;
	if (!RoutingConfigurator().FindFirstPreset(kind, id, mode, format, pixel, vpid, wire,
						   out)) {
		blog(LOG_WARNING, "%s", missing);
		return false;
	}
	Routing::LogRoutingPreset(out);
	return true;
}

/* Substitutes, parses and applies the preset's route; false when nothing
 * parsed, and then nothing reached the card. */
bool apply_route(CNTV2Card *card, const RoutingPreset &preset, uint32_t framestore, uint32_t signal,
		 NTV2Mode mode, CrosspointConnections &connections)
{
	const std::string route =
	    SubstituteChannels(preset.route_string, (int)framestore, (int)signal, mode);
	if (!ParseRouteString(route, connections))
		return false;
	// Passing false adds these connections to the routing already on the card instead of replacing
	// it, so routes of other channels survive. Anything the caller's map held before is applied
	// too.
	card->ApplySignalRoute(connections, false);
	return true;
}

} // namespace

// The preset search and the placeholders use capture mode whatever the mode argument says; that
// argument only reaches the SDI and framestore setup.
bool Routing::ConfigureSourceRoute(const CaptureConfig &config, NTV2Mode mode, CNTV2Card *card,
				   CrosspointConnections &connections)
{
	if (!card)
		return false;
	const NTV2InputSource input = config.FirstInputSource();
	ConnectionKind kind;
	uint32_t vpid = 0;
	if (input >= NTV2_INPUTSOURCE_SDI1 && input <= NTV2_INPUTSOURCE_SDI8) {
		kind = ConnectionKind::SDI;
		// With auto-detection the standard found on the wire wins, since it describes the real
		// signal. When none was detected or it reads 0, the standard is worked out from the
		// configured formats and transports.
		if (config.autoDetect && !config.vpids.empty() && config.vpids[0].StandardA() != 0)
			vpid = config.vpids[0].StandardA();
		else
			vpid = VPIDStandardFor(config.ioSelection, config.videoFormat,
					       config.pixelFormat, config.sdiTransport,
					       config.sdiTransport4K);
	} else if (input >= NTV2_INPUTSOURCE_HDMI1 && input <= NTV2_INPUTSOURCE_HDMI4) {
		kind = ConnectionKind::HDMI;
	} else {
		return unsupported();
	}
	RoutingPreset preset{};
	if (!choose_preset(kind, config.deviceID, NTV2_MODE_CAPTURE, config.videoFormat,
			   config.pixelFormat, vpid, "No SDI capture routing preset found!",
			   preset))
		return false;

	// The two bases can differ: a signal arriving on one connector may be stored through another
	// channel's framestore.
	const uint32_t framestore = index_of(config.InputFrameStore());
	const uint32_t signal = index_of(config.InputChannel());
	if (!apply_route(card, preset, framestore, signal, NTV2_MODE_CAPTURE, connections))
		return false;
	setup_sdi(card, config.deviceID, preset, signal, mode);
	// The rasterizer mode is written only for HDMI selections on cards with HDMI version 2 or
	// later, and in both directions, so going from 4K back to HD resets it.
	if (IsHDMISelection(config.ioSelection) && NTV2DeviceGetHDMIVersion(config.deviceID) >= 2)
		card->SetHDMIRasterizerMode(IsFourKFormat(config.videoFormat) ? 1 : 0);
	setup_framestores(card, preset, framestore, mode, config.videoFormat, config.pixelFormat);
	return true;
}

bool Routing::ConfigureOutputRoute(const PlayoutConfig &config, NTV2Mode mode, CNTV2Card *card,
				   CrosspointConnections &connections)
{
	if (!card)
		return false;
	const std::vector<NTV2OutputDestination> outputs = OutputDestinationsOf(config.ioSelection);
	if (outputs.empty()) {
		blog(LOG_DEBUG, "No Output Destinations specified to configure routing!");
		return false;
	}
	// Only the first destination decides the connection kind and the signal base, even if the
	// selection has several.
	const NTV2OutputDestination first = outputs.front();
	ConnectionKind kind;
	uint32_t vpid = 0;
	if (first >= NTV2_OUTPUTDESTINATION_SDI1 && first <= NTV2_OUTPUTDESTINATION_SDI8) {
		kind = ConnectionKind::SDI;
		vpid = VPIDStandardFor(config.ioSelection, config.videoFormat, config.pixelFormat,
				       config.sdiTransport, config.sdiTransport4K);
	} else if (first == NTV2_OUTPUTDESTINATION_HDMI) {
		kind = ConnectionKind::HDMI;
	} else {
		return unsupported();
	}
	RoutingPreset preset{};
	if (!choose_preset(kind, config.deviceID, NTV2_MODE_DISPLAY, config.videoFormat,
			   config.pixelFormat, vpid, "No HDMI output routing preset found!",
			   preset))
		return false;

	uint32_t framestore = index_of(config.OutputFrameStore());
	// HDMI has no SDI channel to count from, so its signal placeholders start at channel 1.
	uint32_t signal =
	    kind == ConnectionKind::SDI ? index_of(NTV2OutputDestinationToChannel(first)) : 0;
	// Verbatim routes are written for fixed channels, so both bases go to 0 and {ch1} becomes 0
	// whichever connector was chosen. The setup calls below use the same zeroed bases.
	if (preset.verbatim)
		framestore = signal = 0;
	if (!apply_route(card, preset, framestore, signal, NTV2_MODE_DISPLAY, connections))
		return false;
	// A plain HDMI monitor output leaves the SDI connectors alone, because another output may be
	// using them. The exception is the card whose only selection, "SDI & HDMI", is stored under
	// this same value.
	if (config.ioSelection != HDMIMonitorOut || config.deviceID == DEVICE_ID_TTAP_PRO)
		setup_sdi(card, config.deviceID, preset, signal, mode);
	setup_framestores(card, preset, framestore, mode, config.videoFormat, config.pixelFormat);
	return true;
}

void Routing::LogRoutingPreset(const RoutingPreset &preset)
{
	std::string text = "\nPreset: " + preset.name;
	if (preset.kind == ConnectionKind::SDI) {
		char vpid[8];
		snprintf(vpid, sizeof(vpid), "%02x", preset.vpid_standard & 0xff);
		text += std::string("\nVPID Standard: 0x") + vpid;
	}
	text += std::string("\nMode: ") +
		(preset.mode == NTV2_MODE_CAPTURE ? "NTV2_MODE_CAPTURE" : "NTV2_MODE_DISPLAY");
	text += "\nChannels: " + std::to_string(preset.num_channels);
	text += "\nFramestores: " + std::to_string(preset.num_framestores);
	blog(LOG_INFO, "[ NTV Crosspoint Routing Preset ]%s", text.c_str());
	if (preset.device_ids.empty())
		return;
	std::string devices;
	for (NTV2DeviceID id : preset.device_ids)
		devices += " - " + NTV2DeviceIDToString(id) + "\n";
	blog(LOG_INFO, "\nCompatible Device IDs: \n%s", devices.c_str());
}

namespace
{

/* Channel count, rate and the big buffer, as playout and capture share. */
void audio_format(CNTV2Card *card, NTV2AudioSystem a, uint32_t channels, NTV2AudioRate rate)
{
	card->SetNumberAudioChannels(channels, a);
	card->SetAudioRate(rate, a);
	card->SetAudioBufferSize(NTV2_AUDIO_BUFFER_BIG, a);
}

// Gives both data streams of the SDI output the same audio system.
void embed(CNTV2Card *card, NTV2Channel output, NTV2AudioSystem a)
{
	card->SetSDIOutputAudioSystem(output, a);
	card->SetSDIOutputDS2AudioSystem(output, a);
}

/* Cards whose SDI output 1 carries the playout audio too. */
bool embeds_on_sdi1(NTV2DeviceID id)
{
	static const NTV2DeviceID ids[] = {
	    DEVICE_ID_KONA3G,   DEVICE_ID_IOXT,  DEVICE_ID_IO4KUFC, DEVICE_ID_KONA4UFC,
	    DEVICE_ID_IO4KPLUS, DEVICE_ID_KONA1, DEVICE_ID_KONA5,   DEVICE_ID_KONA5_2X4K};
	return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// Bits that StartSourceAudio merges into the source select register. The default covers the SDI
// inputs as well as any source not listed.
ULWord source_select_bits(NTV2InputSource input)
{
	switch (input) {
	case NTV2_INPUTSOURCE_HDMI1:
		return 0x100000;
	case NTV2_INPUTSOURCE_HDMI2:
		return 0x110000;
	case NTV2_INPUTSOURCE_HDMI3:
		return 0x900000;
	case NTV2_INPUTSOURCE_HDMI4:
		return 0x910000;
	case NTV2_INPUTSOURCE_ANALOG1:
		return 0x990;
	default:
		return 0x320;
	}
}

} // namespace

// Prepares the audio system but leaves its output in reset, so nothing plays until the reset is
// released. With the output thread described in the header, that happens once enough audio is
// queued.
void Routing::ConfigureOutputAudio(const PlayoutConfig &config, CNTV2Card *card)
{
	if (!card)
		return;
	const NTV2AudioSystem a = config.OutputAudioSystem();
	const NTV2DeviceID id = config.deviceID;
	audio_format(card, a, config.audioChannels, config.SampleRateCode());
	card->SetAudioOutputDelay(a, 0);
	// Audio systems and SDI outputs are paired by number here, so system 3 is embedded on SDI
	// output 3. The calls below add output 1 on the listed cards and output 5 where the card has
	// an SDI monitor output.
	embed(card, (NTV2Channel)a, a);
	if (embeds_on_sdi1(id))
		embed(card, NTV2_CHANNEL1, a);
	if (NTV2DeviceCanDoSDIMonitorOutput(id))
		embed(card, NTV2_CHANNEL5, a);
	card->SetHDMIOutAudioRate(config.SampleRateCode());
	card->SetHDMIOutAudioFormat(0);
	card->SetAudioOutputMonitorSource(NTV2_AudioChannel1_2, a);
	for (UWord slot = 0; slot < 4; slot++)
		card->SetAudioOutputPairSource(slot, a);
	if (NTV2DeviceCanDoHDMIAudio(id)) {
		// The source and channel masks are written only on cards that have the HDMI audio
		// registers; other HDMI audio cards get just the enable and the channel sources.
		if (NTV2DeviceCanDoHDMIAudioRegisters(id)) {
			card->SetHDMIAudioSource(a, 0);
			card->SetHDMIAudioChannelMasks(0xffff, 0xffff);
		}
		card->EnableHDMIOutAudio(true);
		card->SetHDMIOutAudioSource2Channel(NTV2_AudioChannel1_2, a);
		card->SetHDMIOutAudioSource8Channel(NTV2_AudioChannel1_2, a);
	}
	card->SetAudioLoopBack(NTV2_AUDIO_LOOPBACK_OFF, a);
	card->SetAudioOutputReset(a, true);
}

// The order matters: the source and format are chosen first, and capture is enabled last, after
// the input leaves reset, so recording begins with the final settings.
void Routing::StartSourceAudio(const CaptureConfig &config, CNTV2Card *card)
{
	if (!card)
		return;
	const NTV2AudioSystem a = config.InputAudioSystem();
	const NTV2InputSource input = config.FirstInputSource();
	const ULWord select = kRegAud1SourceSelect + (ULWord)a;
	if (a <= NTV2_AUDIOSYSTEM_8)
		card->WriteRegister(select, 0);
	card->SetAudioSystemInputSource(a, NTV2InputSourceToAudioSource(input),
					NTV2InputSourceToEmbeddedAudioInput(input));
	audio_format(card, a, config.audioChannels, config.SampleRateCode());
	ULWord value = 0;
	// The register was zeroed above and is read back here so that bits set by the calls in between
	// are kept. If the read fails, nothing is written.
	if (a <= NTV2_AUDIOSYSTEM_8 && card->ReadRegister(select, value))
		card->WriteRegister(select, value | source_select_bits(input));
	// Loopback is switched off on every audio system of the card, not just the one capturing.
	for (UWord s = 0; s < NTV2DeviceGetNumAudioSystems(config.deviceID); s++)
		card->SetAudioLoopBack(NTV2_AUDIO_LOOPBACK_OFF, (NTV2AudioSystem)s);
	card->SetAudioInputReset(a, false);
	card->SetAudioCaptureEnable(a, true);
}

void Routing::StopSourceAudio(const CaptureConfig &config, CNTV2Card *card)
{
	if (!card)
		return;
	const NTV2AudioSystem a = config.InputAudioSystem();
	// The reverse of the start order: capture stops before the input goes back into reset.
	card->SetAudioCaptureEnable(a, false);
	card->SetAudioInputReset(a, true);
}

} // namespace ntv
