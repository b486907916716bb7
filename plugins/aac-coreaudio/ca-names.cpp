/*
 * Turns the audio converter library's numeric codes into readable text for log lines. Two constant
 * tables pair each code with the spelling of its constant, one for statuses and one for format
 * ids, and each lookup function scans its own table from the top until a code matches. Nothing is
 * modified after start-up, so the lookups depend on no order of calls. A code missing from the
 * tables still yields printable text, so callers can pass a result straight to a log format.
 */
#include "ca-names.h"

#include <audio-converter.h>

namespace
{

// One table row. The code is signed because the status table holds negative values such as -50
// beside the four-character codes.
struct named_code {
	int32_t code;
	const char *name;
};

// The scan stops at the first match, so a second row with the same code would never be reached.
const named_code error_names[] = {
    {AC_FOURCC('w', 'h', 'a', 't'), "kAudioConverterErr_UnspecifiedError"},
    {AC_FOURCC('o', 'p', '?', '?'), "kAudioConverterErr_OperationNotSupported"},
    {AC_FOURCC('p', 'r', 'o', 'p'), "kAudioConverterErr_PropertyNotSupported"},
    {AC_FOURCC('i', 'n', 's', 'z'), "kAudioConverterErr_InvalidInputSize"},
    {AC_FOURCC('o', 't', 's', 'z'), "kAudioConverterErr_InvalidOutputSize"},
    {AC_FOURCC('f', 'm', 't', '?'), "kAudioConverterErr_FormatNotSupported"},
    {AC_FOURCC('!', 's', 'i', 'z'), "kAudioConverterErr_BadPropertySizeError"},
    {AC_FOURCC('!', 'p', 'k', 'd'), "kAudioConverterErr_RequiresPacketDescriptionsError"},
    {AC_FOURCC('!', 'i', 's', 'r'), "kAudioConverterErr_InputSampleRateOutOfRange"},
    {AC_FOURCC('!', 'o', 's', 'r'), "kAudioConverterErr_OutputSampleRateOutOfRange"},
    {AC_FOURCC('!', 'p', 't', 'h'), "kAudio_BadFilePathError"},
    {-4, "kAudio_UnimplementedError"},
    {-42, "kAudio_TooManyFilesOpenError"},
    {-43, "kAudio_FileNotFoundError"},
    {-50, "kAudio_ParamError"},
    {-54, "kAudio_FilePermissionError"},
    {-108, "kAudio_MemFullError"},
};

// Ids are stored in the same signed field as statuses and are compared as unsigned in
// ca_format_name.
const named_code format_names[] = {
    {AC_FOURCC('l', 'p', 'c', 'm'), "kAudioFormatLinearPCM"},
    {AC_FOURCC('a', 'c', '-', '3'), "kAudioFormatAC3"},
    {AC_FOURCC('c', 'a', 'c', '3'), "kAudioFormat60958AC3"},
    {AC_FOURCC('i', 'm', 'a', '4'), "kAudioFormatAppleIMA4"},
    {AC_FOURCC('a', 'a', 'c', ' '), "kAudioFormatMPEG4AAC"},
    {AC_FOURCC('c', 'e', 'l', 'p'), "kAudioFormatMPEG4CELP"},
    {AC_FOURCC('h', 'v', 'x', 'c'), "kAudioFormatMPEG4HVXC"},
    {AC_FOURCC('t', 'w', 'v', 'q'), "kAudioFormatMPEG4TwinVQ"},
    {AC_FOURCC('M', 'A', 'C', '3'), "kAudioFormatMACE3"},
    {AC_FOURCC('M', 'A', 'C', '6'), "kAudioFormatMACE6"},
    {AC_FOURCC('u', 'l', 'a', 'w'), "kAudioFormatULaw"},
    {AC_FOURCC('a', 'l', 'a', 'w'), "kAudioFormatALaw"},
    {AC_FOURCC('Q', 'D', 'M', 'C'), "kAudioFormatQDesign"},
    {AC_FOURCC('Q', 'D', 'M', '2'), "kAudioFormatQDesign2"},
    {AC_FOURCC('Q', 'c', 'l', 'p'), "kAudioFormatQUALCOMM"},
    {AC_FOURCC('.', 'm', 'p', '1'), "kAudioFormatMPEGLayer1"},
    {AC_FOURCC('.', 'm', 'p', '2'), "kAudioFormatMPEGLayer2"},
    {AC_FOURCC('.', 'm', 'p', '3'), "kAudioFormatMPEGLayer3"},
    {AC_FOURCC('t', 'i', 'm', 'e'), "kAudioFormatTimeCode"},
    {AC_FOURCC('m', 'i', 'd', 'i'), "kAudioFormatMIDIStream"},
    {AC_FOURCC('a', 'p', 'v', 's'), "kAudioFormatParameterValueStream"},
    {AC_FOURCC('a', 'l', 'a', 'c'), "kAudioFormatAppleLossless"},
    {AC_FOURCC('a', 'a', 'c', 'h'), "kAudioFormatMPEG4AAC_HE"},
    {AC_FOURCC('a', 'a', 'c', 'l'), "kAudioFormatMPEG4AAC_LD"},
    {AC_FOURCC('a', 'a', 'c', 'e'), "kAudioFormatMPEG4AAC_ELD"},
    {AC_FOURCC('a', 'a', 'c', 'f'), "kAudioFormatMPEG4AAC_ELD_SBR"},
    {AC_FOURCC('a', 'a', 'c', 'p'), "kAudioFormatMPEG4AAC_HE_V2"},
    {AC_FOURCC('a', 'a', 'c', 's'), "kAudioFormatMPEG4AAC_Spatial"},
    {AC_FOURCC('s', 'a', 'm', 'r'), "kAudioFormatAMR"},
    {AC_FOURCC('A', 'U', 'D', 'B'), "kAudioFormatAudible"},
    {AC_FOURCC('i', 'l', 'b', 'c'), "kAudioFormatiLBC"},
    {0x6D730011, "kAudioFormatDVIIntelIMA"},
    {0x6D730031, "kAudioFormatMicrosoftGSM"},
    {AC_FOURCC('a', 'e', 's', '3'), "kAudioFormatAES3"},
};

} // namespace

// Returns a new string by value, so a caller that takes c_str() from the result must use it within
// the same expression.
std::string ca_error_text(int32_t status)
{
	// A status of -50 gives "kAudio_ParamError (-50)".
	for (const named_code &e : error_names)
		if (e.code == status)
			return std::string(e.name) + " (" + std::to_string(status) + ")";
	// An unlisted status such as -1 gives just "-1".
	return std::to_string(status);
}

// The result points to a string literal: it stays valid for the life of the module and must not be
// freed.
const char *ca_format_name(uint32_t format_id)
{
	for (const named_code &f : format_names)
		if (static_cast<uint32_t>(f.code) == format_id)
			return f.name;
	return "Unknown format";
}
