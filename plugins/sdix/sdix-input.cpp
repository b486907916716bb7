/* The capture source kind: activation, device arrival and removal, and
 * the property sheet that follows the chosen device. */

#include "sdix.hpp"

#include "sdix-kinds.hpp"

namespace
{

// One capture source. It joins the core's calls (update, show, hide) with the discovery's device
// callback; both sides end in Activate and Deactivate, and the inherited lock guards the state
// they share. That lock has to be recursive, since DevicesChanged and sdix_input_hide call those
// methods while holding it.
class SdixInput final : public SdixBase
{
      public:
	SdixInput(vek_source_t *source_, SdixDeviceDiscovery *discovery_);
	~SdixInput() override;

	bool Activate(SdixDevice *device, int64_t modeId, int64_t videoConnection,
		      int64_t audioConnection) override;
	using SdixBase::Activate;
	void Deactivate() override;

	bool Buffering() const override { return buffering.load(); }
	bool Swap() const override { return swap.load(); }
	vek_source_t *Source() const override { return source; }

	static void DevicesChanged(void *param, SdixDevice *device, bool added);

	// True from a successful Activate until the next stop; show and hide test it so that neither
	// repeats work already done.
	bool isCapturing = false;
	vek_source_t *source;
	// Atomic because the instance's audio handler reads it through Buffering() without taking the
	// object lock.
	std::atomic<bool> buffering{false};
	// Set from deactivate_when_not_showing: only then do hide and show stop and restart the
	// capture.
	bool dwns = false;
	// Hash of the device the last update chose, kept while the card is away so that its return can
	// be recognised.
	std::string hash;
	// Mode of the last successful start; with the two connections below it lets sdix_input_show
	// resume.
	int64_t id = 0;
	std::atomic<bool> swap{false};
	bool allow10Bit = false;
	int64_t videoConnection = 0, audioConnection = 0;
	/* What the last update asked for. The device callback works from
	 * these: the source's settings belong to the core's threads, which
	 * write them without our lock. */
	int64_t wantedMode = 0, wantedVideo = 0, wantedAudio = 0;
	// Set under the object lock around the Activate call in DevicesChanged, to keep that call from
	// writing the source's settings.
	bool inDeviceCallback = false;
};

SdixInput::SdixInput(vek_source_t *source_, SdixDeviceDiscovery *discovery_)
    : SdixBase(discovery_), source(source_)
{
	// From here on DevicesChanged can run on another thread, so the members it reads must already
	// be initialised.
	discovery->AddCallback(DevicesChanged, this);
}

SdixInput::~SdixInput()
{
	/* The discovery lock is left before our own is taken. */
	discovery->RemoveCallback(DevicesChanged, this);
	// With the callback gone, no arriving card can start a new capture behind this stop.
	Deactivate();
}

// Moves the input to the given device and mode, and returns true only when a new capture was
// started. False therefore also covers a request that matches the running capture, which is left
// alone. A null device stops and releases the present instance.
bool SdixInput::Activate(SdixDevice *device, int64_t modeId, int64_t videoConn, int64_t audioConn)
{
	std::lock_guard guard(lock);
	const bool same = device == GetDevice();
	if (same) {
		if (!instance)
			return false;
		SdixDeviceMode *running = instance->GetMode();
		// Without this test an update that only touches the buffering flag would interrupt a
		// running picture.
		if (running && running->GetId() == modeId &&
		    instance->GetVideoConnection() == videoConn &&
		    instance->GetAudioConnection() == audioConn &&
		    instance->GetPixelFormat() == pixelFormat &&
		    instance->GetColorSpace() == colorSpace &&
		    instance->GetColorRange() == colorRange &&
		    instance->GetChannelFormat() == channelFormat && instance->GetSwap() == swap)
			return false;
		instance->StopCapture();
	} else if (instance) {
		instance->StopCapture();
	}
	isCapturing = false;

	// The instance is kept when only the mode or a format changes; a different device needs a new
	// one, and a null device leaves none.
	if (!same) {
		if (instance)
			instance->Release();
		instance = device ? new SdixDeviceInstance(this, device) : nullptr;
	}
	if (!instance)
		return false;
	if (!instance->GetDevice()) {
		blog(LOG_ERROR, "%s: Tried to activate an input with nullptr device.", kSdixLog);
		return false;
	}

	// A null mode takes the failure path at the end, which drops the instance.
	SdixDeviceMode *mode = instance->GetDevice()->FindInputMode(modeId);
	if (mode && instance->StartCapture(mode, allow10Bit, videoConn, audioConn)) {
		// Raised once per successful start and lowered by Deactivate. DevicesChanged reads a count
		// other than zero as the wish to capture.
		++activateRefs;
		/* From the driver's thread the saved values stay: this activation
		 * resumes the one that wrote them. */
		if (!inDeviceCallback) {
			// Names are stored along with the ids so that input_device_changed can still show the
			// saved mode while the card is absent.
			vek_data_t *settings = vek_source_get_settings(source);
			vek_data_set_string(settings, "device_hash",
					    instance->GetDevice()->GetHash().c_str());
			vek_data_set_string(settings, "device_name",
					    instance->GetDevice()->GetDisplayName().c_str());
			vek_data_set_int(settings, "mode_id", instance->GetMode()->GetId());
			vek_data_set_string(settings, "mode_name",
					    instance->GetMode()->GetName().c_str());
			vek_data_release(settings);
		}
		// Kept only on success, so sdix_input_show resumes with values that have worked before.
		id = modeId;
		videoConnection = videoConn;
		audioConnection = audioConn;
		isCapturing = true;
		return true;
	}
	// The failed instance goes at once: DevicesChanged starts a capture on an arriving card only
	// while there is no instance.
	instance->Release();
	instance = nullptr;
	return false;
}

// Stops before releasing, because StopCapture clears the driver's callback, which points at the
// instance. It also lowers activateRefs, so a caller that wants to keep the wish to capture raises
// the count beforehand.
void SdixInput::Deactivate()
{
	std::lock_guard guard(lock);
	if (instance)
		instance->StopCapture();
	isCapturing = false;
	if (instance) {
		instance->Release();
		instance = nullptr;
	}
	--activateRefs;
}

/* Driver thread, discovery lock held: it comes before our own lock. */
void SdixInput::DevicesChanged(void *param, SdixDevice *device, bool added)
{
	auto *self = static_cast<SdixInput *>(param);
	// The device list changes with any card, so the sheet is refreshed even when this input does
	// not use the one that came or went.
	vek_source_update_properties(self->source);
	std::lock_guard guard(self->lock);

	if (added && !self->instance) {
		// Starting from a count of 1 while capturing, a removal goes 1, 2, 1 and the card's return
		// again 1, 2, 1, so the wish survives. Once a hide has taken the count to 0, an arriving
		// card is left alone.
		if (device->GetHash() == self->hash && self->activateRefs != 0) {
			self->inDeviceCallback = true;
			if (self->Activate(device, self->wantedMode, self->wantedVideo,
					   self->wantedAudio))
				--self->activateRefs;
			self->inDeviceCallback = false;
		}
	} else if (!added && self->instance && self->instance->GetDevice() == device) {
		/* Keep the wish to capture while the card is away. */
		++self->activateRefs;
		self->Deactivate();
	}
}

/* ---- kind operations ---- */

void *sdix_input_create(vek_data_t *settings, vek_source_t *source)
{
	auto *input = new SdixInput(source, sdix_discovery);
	vek_source_set_async_decoupled(source, true);
	const bool buffering = vek_data_get_bool(settings, "buffering");
	// The core's flag is the inverse of the setting; sdix_input_update sets the same pair again
	// when the settings change.
	vek_source_set_async_unbuffered(source, !buffering);
	input->buffering = buffering;
	vek_source_update(source, settings);
	return input;
}

void sdix_input_destroy(void *data)
{
	delete static_cast<SdixInput *>(data);
}

void sdix_input_defaults(vek_data_t *settings)
{
	vek_data_set_default_bool(settings, "buffering", false);
	vek_data_set_default_int(settings, "pixel_format", bmdFormat8BitYUV);
	vek_data_set_default_int(settings, "color_space", VIDEO_CS_DEFAULT);
	vek_data_set_default_int(settings, "color_range", VIDEO_RANGE_DEFAULT);
	vek_data_set_default_int(settings, "channel_format", SPEAKERS_STEREO);
	vek_data_set_default_bool(settings, "swap", false);
}

/* Looked up before the object lock is taken (the discovery's comes first). */
void activate_by_hash(SdixInput *input, const std::string &hash, int64_t modeId, int64_t videoConn,
		      int64_t audioConn)
{
	// FindByHash hands over a reference, which is dropped below; an instance made by Activate
	// holds its own. A null result is passed on as well, so that choosing an absent card ends the
	// running capture.
	SdixDevice *device = input->discovery->FindByHash(hash.c_str());
	input->Activate(device, modeId, videoConn, audioConn);
	if (device)
		device->Release();
}

/* The kept values, which the device callback reads on the driver's thread,
 * change under the object lock; the device is looked up after leaving it. */
void sdix_input_update(void *data, vek_data_t *settings)
{
	auto *input = static_cast<SdixInput *>(data);
	// Local copies let the activation run after the lock is left, without reading members another
	// thread could be using.
	std::string hash;
	int64_t modeId, videoConn, audioConn;
	bool buffering;
	{
		std::lock_guard guard(input->lock);
		hash = vek_data_get_string(settings, "device_hash");
		modeId = vek_data_get_int(settings, "mode_id");
		videoConn = vek_data_get_int(settings, "video_connection");
		audioConn = vek_data_get_int(settings, "audio_connection");
		input->wantedMode = modeId;
		input->wantedVideo = videoConn;
		input->wantedAudio = audioConn;
		input->pixelFormat = (BMDPixelFormat)vek_data_get_int(settings, "pixel_format");
		input->colorSpace = (video_colorspace)vek_data_get_int(settings, "color_space");
		input->colorRange = (video_range_type)vek_data_get_int(settings, "color_range");
		int channelFormat = (int)vek_data_get_int(settings, "channel_format");
		// The saved number is brought into range before the cast: 7 becomes 5.1, while -1 or 9
		// becomes stereo.
		if (channelFormat == 7)
			channelFormat = SPEAKERS_5POINT1;
		else if (channelFormat < 0 || channelFormat > 8)
			channelFormat = SPEAKERS_STEREO;
		input->channelFormat = (speaker_layout)channelFormat;
		buffering = vek_data_get_bool(settings, "buffering");
		input->buffering = buffering;
		input->dwns = vek_data_get_bool(settings, "deactivate_when_not_showing");
		input->hash = hash;
		input->swap = vek_data_get_bool(settings, "swap");
		input->allow10Bit = vek_data_get_bool(settings, "allow_10_bit");
	}
	vek_source_set_async_unbuffered(input->source, !buffering);
	activate_by_hash(input, hash, modeId, videoConn, audioConn);
}

void sdix_input_show(void *data)
{
	auto *input = static_cast<SdixInput *>(data);
	std::string hash;
	int64_t modeId, videoConn, audioConn;
	{
		std::lock_guard guard(input->lock);
		// Without the setting hiding did not stop the capture, so there is nothing to resume.
		if (!input->dwns || input->isCapturing)
			return;
		// The hash comes from the last update, the mode and connections from the last successful
		// start.
		hash = input->hash;
		modeId = input->id;
		videoConn = input->videoConnection;
		audioConn = input->audioConnection;
	}
	activate_by_hash(input, hash, modeId, videoConn, audioConn);
}

void sdix_input_hide(void *data)
{
	auto *input = static_cast<SdixInput *>(data);
	std::lock_guard guard(input->lock);
	// Only a running capture is stopped, so that a repeated hide does not lower activateRefs a
	// second time.
	if (input->dwns && input->isCapturing)
		input->Deactivate();
}

void add_channel_format(vek_property_t *list, const char *key, long long value)
{
	vek_property_list_add_int(list, vek_module_text(key), value);
}

// Refills the dependent lists for the device now chosen. They are cleared first, as the entries of
// the previous device would otherwise stay beside the new ones.
bool input_device_changed(vek_properties_t *props, vek_property_t *list, vek_data_t *settings)
{
	sdix_keep_absent_device(list, settings);

	vek_property_t *video = vek_properties_get(props, "video_connection");
	vek_property_t *audio = vek_properties_get(props, "audio_connection");
	vek_property_t *modes = vek_properties_get(props, "mode_id");
	vek_property_t *channels = vek_properties_get(props, "channel_format");
	vek_property_list_clear(video);
	vek_property_list_clear(audio);
	vek_property_list_clear(modes);
	vek_property_list_clear(channels);
	add_channel_format(channels, "ChannelFormat.None", SPEAKERS_UNKNOWN);
	add_channel_format(channels, "ChannelFormat.2_0ch", SPEAKERS_STEREO);

	SdixDevice *device =
	    sdix_discovery->FindByHash(vek_data_get_string(settings, "device_hash"));
	if (device) {
		// The connections form a bit mask with one list entry per set bit, from 1 to 32: a mask of
		// 5 lists connections 1 and 4.
		for (int64_t bit = 1; bit <= 32; bit <<= 1)
			if ((device->GetVideoInputConnections() & bit) == bit)
				vek_property_list_add_int(video, sdix_video_connection_name(bit),
							  bit);
		// The same walk for audio reaches one bit further, to 64.
		for (int64_t bit = 1; bit <= 64; bit <<= 1)
			if ((device->GetAudioInputConnections() & bit) == bit)
				vek_property_list_add_int(audio, sdix_audio_connection_name(bit),
							  bit);
		for (SdixDeviceMode *mode : device->GetInputModes())
			vek_property_list_add_int(modes, mode->GetName().c_str(), mode->GetId());
		// SdixDeviceInstance::EnableAudio captures these layouts as eight channels, so they are
		// offered only when the card has that many.
		if (device->GetMaxChannel() >= 8) {
			add_channel_format(channels, "ChannelFormat.2_1ch", SPEAKERS_2POINT1);
			add_channel_format(channels, "ChannelFormat.4_0ch", SPEAKERS_4POINT0);
			add_channel_format(channels, "ChannelFormat.4_1ch", SPEAKERS_4POINT1);
			add_channel_format(channels, "ChannelFormat.5_1ch", SPEAKERS_5POINT1);
			add_channel_format(channels, "ChannelFormat.7_1ch", SPEAKERS_7POINT1);
		}
		device->Release();
	} else {
		// There is no device to ask, so the mode stored by Activate becomes the single entry,
		// disabled so that it can be read but not picked.
		vek_property_list_add_int(modes, vek_data_get_string(settings, "mode_name"),
					  vek_data_get_int(settings, "mode_id"));
		vek_property_list_item_disable(video, 0, true);
		vek_property_list_item_disable(audio, 0, true);
		vek_property_list_item_disable(modes, 0, true);
	}
	return true;
}

bool input_mode_changed(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	// Mode id -1 is the automatic mode. There the pixel format follows the detected signal and the
	// 10-bit permission limits it, so the two controls take turns.
	const bool autoMode = vek_data_get_int(settings, "mode_id") == -1;
	vek_property_set_visible(vek_properties_get(props, "pixel_format"), !autoMode);
	vek_property_set_visible(vek_properties_get(props, "allow_10_bit"), autoMode);
	return true;
}

// Builds the sheet from the shared discovery alone; the source's own data is ignored. The two
// modified callbacks handle the fields that depend on the chosen device and mode.
vek_properties_t *sdix_input_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *list =
	    vek_properties_add_list(props, "device_hash", vek_module_text("Device"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_set_modified_callback(list, input_device_changed);
	sdix_discovery->FillOutDevices(list);

	// Left empty here: input_device_changed fills both connection lists and the mode list for the
	// chosen device.
	vek_properties_add_list(props, "video_connection", vek_module_text("VideoConnection"),
				VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_properties_add_list(props, "audio_connection", vek_module_text("AudioConnection"),
				VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	list = vek_properties_add_list(props, "mode_id", vek_module_text("Mode"),
				       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_set_modified_callback(list, input_mode_changed);

	list = vek_properties_add_list(props, "pixel_format", vek_module_text("PixelFormat"),
				       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(list, "8-bit YUV", bmdFormat8BitYUV);
	vek_property_list_add_int(list, "10-bit YUV", bmdFormat10BitYUV);
	vek_property_list_add_int(list, "8-bit BGRA", bmdFormat8BitBGRA);

	list = vek_properties_add_list(props, "color_space", vek_module_text("ColorSpace"),
				       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(list, vek_module_text("ColorSpace.Default"), VIDEO_CS_DEFAULT);
	vek_property_list_add_int(list, "BT.601", VIDEO_CS_601);
	vek_property_list_add_int(list, "BT.709", VIDEO_CS_709);

	list = vek_properties_add_list(props, "color_range", vek_module_text("ColorRange"),
				       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(list, vek_module_text("ColorRange.Default"), VIDEO_RANGE_DEFAULT);
	vek_property_list_add_int(list, vek_module_text("ColorRange.Partial"), VIDEO_RANGE_PARTIAL);
	vek_property_list_add_int(list, vek_module_text("ColorRange.Full"), VIDEO_RANGE_FULL);

	list = vek_properties_add_list(props, "channel_format", vek_module_text("ChannelFormat"),
				       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	// The full set is only a starting point: input_device_changed clears it and adds the larger
	// layouts back for cards with at least eight channels.
	add_channel_format(list, "ChannelFormat.None", SPEAKERS_UNKNOWN);
	add_channel_format(list, "ChannelFormat.2_0ch", SPEAKERS_STEREO);
	add_channel_format(list, "ChannelFormat.2_1ch", SPEAKERS_2POINT1);
	add_channel_format(list, "ChannelFormat.4_0ch", SPEAKERS_4POINT0);
	add_channel_format(list, "ChannelFormat.4_1ch", SPEAKERS_4POINT1);
	add_channel_format(list, "ChannelFormat.5_1ch", SPEAKERS_5POINT1);
	add_channel_format(list, "ChannelFormat.7_1ch", SPEAKERS_7POINT1);

	vek_property_t *swap =
	    vek_properties_add_bool(props, "swap", vek_module_text("SwapFC-LFE"));
	vek_property_set_long_description(swap, vek_module_text("SwapFC-LFE.Tooltip"));
	vek_properties_add_bool(props, "buffering", vek_module_text("Buffering"));
	vek_properties_add_bool(props, "deactivate_when_not_showing",
				vek_module_text("DeactivateWhenNotShowing"));
	vek_properties_add_bool(props, "allow_10_bit", vek_module_text("Allow10Bit"));
	return props;
}

} // namespace

void register_sdix_source()
{
	// Zeroed, so that operations not assigned below stay null.
	struct vek_source_info info = {};
	info.id = "sdix-input";
	info.type = VEK_SOURCE_TYPE_INPUT;
	// Asynchronous because the instance pushes pictures and sound from the driver's callbacks;
	// CEA-708 is declared for the captions it takes from the ancillary data.
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_AUDIO | VEK_SOURCE_ASYNC |
			    VEK_SOURCE_DO_NOT_DUPLICATE | VEK_SOURCE_CEA_708;
	info.icon_type = 9;
	info.get_name = sdix_get_name;
	info.create = sdix_input_create;
	info.destroy = sdix_input_destroy;
	info.get_defaults = sdix_input_defaults;
	info.get_properties = sdix_input_properties;
	info.update = sdix_input_update;
	info.show = sdix_input_show;
	info.hide = sdix_input_hide;
	vek_register_source(&info);
}
