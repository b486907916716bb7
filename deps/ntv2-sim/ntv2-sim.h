#pragma once

/* Control of the simulated cards for tests: which cards are present, their
 * capabilities, the clock they run on, and what the module wrote to them.
 * Every function may be called from any thread. */

#include "ntv2-api.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ntv2_sim
{

struct Capabilities {
	std::string model = "sim-card";
	std::string retailModel = "Sim Card";
	UWord videoInputs = 2, videoOutputs = 2, hdmiOutputs = 0;
	UWord frameStores = 2, audioSystems = 2;
	bool multiFormat = false, levelConversion = false;
	bool sdi3G = false, sdi12G = false, routing12G = false;
	bool hdVideo = true, fourKVideo = false, bidirectionalSDI = false;
	UWord hdmiVersion = 1;
	bool hdmiAudio = false, hdmiAudioRegisters = false, sdiMonitor = false;
	/* Empty: every format the tables know. */
	std::vector<NTV2VideoFormat> formats;
	std::vector<NTV2FrameBufferFormat> pixelFormats = {NTV2_FBF_8BIT_YCBCR, NTV2_FBF_24BIT_BGR};
	std::vector<NTV2InputSource> inputSources = {NTV2_INPUTSOURCE_SDI1, NTV2_INPUTSOURCE_SDI2};
	std::vector<NTV2OutputDestination> outputDestinations = {NTV2_OUTPUTDESTINATION_SDI1,
								 NTV2_OUTPUTDESTINATION_SDI2};
	/* Frame buffers per geometry; geometries not named have frameBuffers. */
	ULWord frameBuffers = 16;
	std::map<NTV2FrameGeometry, ULWord> frameBuffersBy;
};

struct Card {
	NTV2DeviceID deviceID = DEVICE_ID_KONA4;
	/* None: the serial cannot be read. */
	std::optional<std::string> serial;
	Capabilities caps;
	NTV2EveryFrameTaskMode tasks = NTV2_STANDARD_TASKS;
};

/* One register write as the card saw it, at the simulator's time. */
struct Write {
	ULWord reg, value;
	uint64_t ns;
};

/* What is on a card input's wire. */
struct Wire {
	NTV2VideoFormat format = NTV2_FORMAT_UNKNOWN;
	bool levelB = false;
	/* None: the input carries no VPIDs. */
	std::optional<std::pair<ULWord, ULWord>> vpid;
	NTV2LHIHDMIColorSpace hdmiColor = NTV2_LHIHDMIColorSpaceYCbCr;
	/* The frame bytes the card writes at each frame start. */
	std::vector<uint8_t> picture;
	/* The embedded channel (0-7) carrying a sine of toneHz at half scale;
	 * -1: silence. */
	int toneChannel = -1;
	double toneHz = 1000;
};

/* The sample the tone puts at sample frame n. */
int32_t tone_sample(double hz, uint64_t n);

/* Removes every card and returns to the real-time clock. */
void reset();

/* Plugs a card in after those present; returns its handle. */
int add_card(const Card &card);
/* Unplugs a card: the cards after it move down one index. */
void remove_card(int handle);

/* Manual clock: time moves only by advance() and by sleeps on the card. */
void use_manual_clock(bool manual);
void advance(uint64_t ns);
uint64_t now_ns();

ULWord reg(int handle, ULWord reg);
std::vector<Write> writes(int handle);
/* Input crosspoint -> output crosspoint. */
std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID> crosspoints(int handle);

struct Interrupts {
	bool inputEnabled, inputSubscribed, outputEnabled, outputSubscribed;
	bool operator==(const Interrupts &) const = default;
};
Interrupts interrupts(int handle, NTV2Channel channel);

/* AutoCirculate state of a channel; a failing status query when `fails`. */
void set_circulating(int handle, NTV2Channel channel, NTV2AutoCirculateState state,
		     bool fails = false);
NTV2AutoCirculateState circulating(int handle, NTV2Channel channel);

void set_wire(int handle, NTV2InputSource input, const Wire &wire);

/* Whether any CNTV2Card still has the card open. */
int open_count(int handle);

/* What an output channel showed at one frame start: the interrupt's count,
 * the card frame and its bytes then. Kept for channels whose output
 * interrupt is enabled, the newest 128 per channel. */
struct Shown {
	uint64_t interrupt;
	ULWord frame;
	std::shared_ptr<const std::vector<uint8_t>> bytes;
};
/* Returns what the channel showed since the last call, oldest first. */
std::vector<Shown> take_shown(int handle, NTV2Channel channel);

/* Playout audio of a system: the bytes the card played since the last
 * take_played, whether it runs, and the bytes written to its ring in all
 * and up to the moment it started. */
struct AudioOut {
	bool running = false;
	uint64_t written = 0, writtenAtStart = 0;
};
AudioOut audio_out(int handle, NTV2AudioSystem system);
std::vector<uint8_t> take_played(int handle, NTV2AudioSystem system);
/* Frames written to the card by DMA so far. */
uint64_t frame_writes(int handle);

/* Transfers to the card fail while set. */
void fail_transfers(int handle, bool fail);
/* A stalled card answers no interrupt count until released (or 10 s). */
void stall(int handle, bool stalled);
/* Waits up to 10 s until a caller waits on the stalled card. */
bool wait_stalled(int handle);

/* On the manual clock: sleeps of card threads (AJAThread) wait for the
 * clock to reach their end instead of moving it, and advance() returns once
 * every thread it woke sleeps again (or 10 s passed). */
void gate_sleeps(bool gate);
/* Waits up to 10 s until `count` card threads sleep. */
bool wait_sleeping(int count);

} // namespace ntv2_sim
