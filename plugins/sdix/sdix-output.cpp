/* The playout output kind: the card's mode is tied to the core's frame
 * rate; audio waits for the first video frame and is trimmed to it. */

#include "sdix.hpp"

#include "sdix-kinds.hpp"

namespace
{

// Plays the core's video and audio out through one card. Starting looks the device up by its saved
// hash, accepts only a mode at the core's frame rate, sets the conversions and the keyer, and
// activates an instance before data capture begins. The raw callbacks then hand pictures and
// samples to that instance under the owner's lock, while stopping ends capture and releases it.
// The first video timestamp, kept in an atomic, is what links the video thread to the audio
// thread.
class SdixOutput final : public SdixBase
{
      public:
	SdixOutput(vek_output_t *output_, SdixDeviceDiscovery *discovery_);
	~SdixOutput() override;

	bool Activate(SdixDevice *device, int64_t modeId) override;
	using SdixBase::Activate;
	void Deactivate() override;

	static void DevicesChanged(void *param, SdixDevice *device, bool added);

	vek_output_t *output;
	uint32_t width = 0, height = 0;
	std::string deviceHash;
	int64_t modeID = 0;
	/* Set by the first video frame; read by the audio thread. */
	std::atomic<uint64_t> start_timestamp{0};
	uint32_t audio_samplerate = 48000;
	int32_t keyerMode = 0;
};

SdixOutput::SdixOutput(vek_output_t *output_, SdixDeviceDiscovery *discovery_)
    : SdixBase(discovery_), output(output_)
{
	discovery->AddCallback(DevicesChanged, this);
}

SdixOutput::~SdixOutput()
{
	/* The discovery lock is left before our own is taken. */
	discovery->RemoveCallback(DevicesChanged, this);
	Deactivate();
}

void SdixOutput::DevicesChanged(void *param, SdixDevice *device, bool)
{
	auto *self = static_cast<SdixOutput *>(param);
	// Taken second, after the discovery's lock that the caller holds. Code that asked for the
	// discovery's lock while holding this one could deadlock.
	std::lock_guard guard(self->lock);
	blog(LOG_DEBUG, "%s", device->GetHash().c_str());
}

bool SdixOutput::Activate(SdixDevice *device, int64_t modeId)
{
	std::lock_guard guard(lock);
	const bool same = device == GetDevice();
	if (same) {
		if (!instance)
			return false;
		SdixDeviceMode *running = instance->GetMode();
		if (running && running->GetId() == modeId &&
		    instance->GetPixelFormat() == pixelFormat &&
		    instance->GetColorSpace() == colorSpace &&
		    instance->GetColorRange() == colorRange &&
		    instance->GetChannelFormat() == channelFormat)
			return false;
		// Same device but another mode or format: the instance is kept, and its output has to stop
		// first because StartOutput refuses while a mode is set.
		instance->StopOutput();
	} else {
		if (instance) {
			instance->StopOutput();
			instance->Release();
		}
		instance = device ? new SdixDeviceInstance(this, device) : nullptr;
	}
	if (!instance)
		return false;
	SdixDeviceMode *mode = instance->GetDevice()->FindOutputMode(modeId);
	if (mode && instance->StartOutput(mode)) {
		++activateRefs;
		return true;
	}
	// A failed start drops the instance, so the frame callbacks find null instead of a
	// half-started output.
	instance->Release();
	instance = nullptr;
	return false;
}

void SdixOutput::Deactivate()
{
	std::lock_guard guard(lock);
	if (instance) {
		instance->StopOutput();
		instance->Release();
		instance = nullptr;
	}
	--activateRefs;
}

void read_output_settings(SdixOutput *out, vek_data_t *settings)
{
	// Only stored here: a running instance keeps its mode and keyer until the next start reads
	// these fields.
	out->deviceHash = vek_data_get_string(settings, "device_hash");
	out->modeID = vek_data_get_int(settings, "mode_id");
	out->keyerMode = (int32_t)vek_data_get_int(settings, "keyer");
}

void *sdix_output_create(vek_data_t *settings, vek_output_t *output)
{
	auto *out = new SdixOutput(output, sdix_discovery);
	read_output_settings(out, settings);
	return out;
}

void sdix_output_update(void *data, vek_data_t *settings)
{
	read_output_settings(static_cast<SdixOutput *>(data), settings);
}

void sdix_output_destroy(void *data)
{
	delete static_cast<SdixOutput *>(data);
}

bool sdix_output_start(void *data)
{
	auto *out = static_cast<SdixOutput *>(data);
	struct vek_audio_info oai;
	if (!vek_get_audio_info(&oai)) {
		blog(LOG_WARNING, "No active audio");
		return false;
	}
	if (out->deviceHash.empty())
		return false;
	out->audio_samplerate = oai.samples_per_sec;
	// Zero means that no video has arrived yet. Without the reset, a restart would trim audio
	// against the first frame of the previous run.
	out->start_timestamp = 0;

	SdixDevice *device = out->discovery->FindByHash(out->deviceHash.c_str());
	if (!device)
		return false;
	// The lookup added a reference, so from here on failures fall through to the one Release at
	// the end instead of returning early.
	bool started = false;
	SdixDeviceMode *mode = device->FindOutputMode(out->modeID);
	struct vek_video_info ovi;
	if (!vek_get_video_info(&ovi)) {
		blog(LOG_ERROR, "%s: Start failed: could not retrieve vek_video_info!", kSdixLog);
	} else if (!mode || !mode->IsEqualFrameRate(ovi.fps_num, ovi.fps_den)) {
		if (mode)
			blog(LOG_ERROR, "%s: Start failed: FPS mismatch!", kSdixLog);
	} else {
		out->width = (uint32_t)mode->GetWidth();
		out->height = (uint32_t)mode->GetHeight();
		struct video_scale_info to = {};
		// Keying needs an alpha channel, hence BGRA at 4 bytes a pixel; otherwise UYVY at 2.
		// StartOutput picks the card's frame format from the same keyer mode, and the two have to
		// agree because rows are copied unconverted.
		to.format = out->keyerMode != 0 ? VIDEO_FORMAT_BGRA : VIDEO_FORMAT_UYVY;
		to.range = out->keyerMode != 0 ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL;
		to.width = out->width;
		to.height = out->height;
		to.colorspace = VIDEO_CS_709;
		vek_output_set_video_conversion(out->output, &to);
		// Has to precede Activate: StartOutput reads the keyer mode back from the device for the
		// frame format, the row size and the keyer itself.
		device->SetKeyerMode(out->keyerMode);
		if (out->Activate(device, out->modeID)) {
			// The same layout StartOutput enables on the card. Two 16-bit channels make 4 bytes a
			// frame, which the trimming in the raw audio callback relies on.
			struct audio_convert_info conversion = {};
			conversion.samples_per_sec = 48000;
			conversion.format = AUDIO_FORMAT_16BIT;
			conversion.speakers = SPEAKERS_STEREO;
			vek_output_set_audio_conversion(out->output, &conversion);
			started = vek_output_begin_data_capture(out->output, 0);
		}
	}
	device->Release();
	return started;
}

void sdix_output_stop(void *data, uint64_t)
{
	auto *out = static_cast<SdixOutput *>(data);
	vek_output_end_data_capture(out->output);
	out->Deactivate();
}

/* Video thread of the core. Ending capture runs on its own thread, so a
 * frame may still arrive while stop releases the instance: the owner's
 * lock keeps the instance alive for the frame. */
void sdix_output_raw_video(void *data, struct video_data *frame)
{
	auto *out = static_cast<SdixOutput *>(data);
	// The exchange succeeds only while the field is still zero, so later frames leave the first
	// timestamp in place.
	uint64_t none = 0;
	out->start_timestamp.compare_exchange_strong(none, frame->timestamp);
	std::lock_guard guard(out->lock);
	if (out->instance)
		out->instance->DisplayVideoFrame(frame);
}

/* Audio thread of the core. */
void sdix_output_raw_audio(void *data, struct audio_data *frames)
{
	auto *out = static_cast<SdixOutput *>(data);
	const uint64_t start = out->start_timestamp.load();
	if (start == 0)
		return;
	// A shallow copy: the pointer, count and timestamp can be moved without changing the core's
	// own block, while the samples stay shared.
	struct audio_data block = *frames;
	if (block.timestamp < start) {
		const uint64_t duration =
		    (uint64_t)block.frames * 1000000000ULL / out->audio_samplerate;
		// The whole block lies before the first picture. At 48000 Hz, 1024 frames last 21333333
		// ns; a block that ends exactly at the start is dropped too.
		if (block.timestamp + duration <= start)
			return;
		// Frames to skip. If video starts 10 ms after the block, 48000 * 10000000 / 1000000000
		// gives 480, so the pointer moves 1920 bytes and 544 of 1024 frames remain.
		const uint64_t cut =
		    (uint64_t)out->audio_samplerate * (start - block.timestamp) / 1000000000ULL;
		block.timestamp = start;
		block.data[0] += cut * 4;
		block.frames -= (uint32_t)cut;
	}
	std::lock_guard guard(out->lock);
	if (out->instance)
		out->instance->WriteAudio(&block);
}

bool output_device_changed(vek_properties_t *props, vek_property_t *list, vek_data_t *settings)
{
	sdix_keep_absent_device(list, settings);
	vek_property_t *modes = vek_properties_get(props, "mode_id");
	vek_property_t *keyer = vek_properties_get(props, "keyer");
	// Both lists depend on the chosen device and are rebuilt from empty, or entries of the
	// previous device would remain.
	vek_property_list_clear(modes);
	vek_property_list_clear(keyer);

	SdixDevice *device =
	    sdix_discovery->FindByHash(vek_data_get_string(settings, "device_hash"));
	if (device) {
		struct vek_video_info ovi;
		if (vek_get_video_info(&ovi)) {
			// Uses the same rate test as the start, so modes the start would refuse for their rate
			// are not offered.
			for (SdixDeviceMode *mode : device->GetOutputModes())
				if (mode->IsEqualFrameRate(ovi.fps_num, ovi.fps_den))
					vek_property_list_add_int(modes, mode->GetName().c_str(),
								  mode->GetId());
		}
		// StartOutput reads these values: 0 turns keying off, 1 enables it as external, and
		// another non-zero value enables it as internal.
		vek_property_list_add_int(keyer, "Disabled", 0);
		if (device->GetSupportsExternalKeyer())
			vek_property_list_add_int(keyer, "External", 1);
		if (device->GetSupportsInternalKeyer())
			vek_property_list_add_int(keyer, "Internal", 2);
		device->Release();
	} else {
		// With no device to ask, the saved name and id form the only mode entry.
		vek_property_list_add_int(modes, vek_data_get_string(settings, "mode_name"),
					  vek_data_get_int(settings, "mode_id"));
		vek_property_list_item_disable(modes, 0, true);
		vek_property_list_item_disable(keyer, 0, true);
	}
	return true;
}

vek_properties_t *sdix_output_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *list =
	    vek_properties_add_list(props, "device_hash", vek_module_text("Device"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_set_modified_callback(list, output_device_changed);
	sdix_discovery->FillOutDevices(list);
	vek_properties_add_list(props, "mode_id", vek_module_text("Mode"), VEK_COMBO_TYPE_LIST,
				VEK_COMBO_FORMAT_INT);
	vek_properties_add_bool(props, "auto_start", vek_module_text("AutoStart"));
	vek_properties_add_list(props, "keyer", vek_module_text("Keyer"), VEK_COMBO_TYPE_LIST,
				VEK_COMBO_FORMAT_INT);
	return props;
}

} // namespace

void register_sdix_output()
{
	// Zeroed so that callbacks this kind does not set read as null.
	struct vek_output_info info = {};
	info.id = "sdix_output";
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO;
	info.get_name = sdix_get_name;
	info.create = sdix_output_create;
	info.destroy = sdix_output_destroy;
	info.start = sdix_output_start;
	info.stop = sdix_output_stop;
	info.raw_video = sdix_output_raw_video;
	info.raw_audio = sdix_output_raw_audio;
	info.update = sdix_output_update;
	info.get_properties = sdix_output_properties;
	vek_register_output(&info);
}
