/* The source kind: the core's callbacks, which only queue actions, and the
 * property sheet. */

#include "dshow-input.hpp"

#include <util/base.h>
#include <util/bmem.h>
#include <util/utf8.h>

#include <new>

using namespace DShow;

namespace dshow_input
{

// Takes an interval in 100-ns units: -1 and 0 have texts of their own, an exact frameRates
// interval takes the row's text, and another value is printed as a rate. So 400000 gives "25",
// while 400001 is not in the table and gives "24.999938".
std::string GetFPSName(long long interval)
{
	if (interval == -1)
		return vek_module_text("FPS.Matching");
	if (interval == 0)
		return vek_module_text("FPS.Highest");
	for (const auto &row : frameRates)
		if (row.interval == interval)
			return row.text;
	char text[64];
	snprintf(text, sizeof(text), "%f", 10000000.0 / (double)interval);
	return text;
}

// A code from the settings may be one that videoFormats lacks; it then gets the "unknown" text
// with its number in place of "%1".
std::string GetFormatName(FormatCode format)
{
	for (const auto &row : videoFormats)
		if (row.code == format)
			return vek_module_text(row.key);
	std::string text = vek_module_text("VideoFormat.Unknown");
	const size_t at = text.find("%1");
	// A translation without "%1" is used as it is, since replace at npos would throw.
	if (at != std::string::npos)
		text.replace(at, 2, std::to_string((int)format));
	return text;
}

namespace
{

constexpr uint32_t iconCamera = 9;

const char *GetDShowInputName(void *)
{
	return vek_module_text("VideoCaptureDevice");
}

void ActivateProc(void *data, calldata_t *cd)
{
	static_cast<DShowInput *>(data)->SetActive(calldata_bool(cd, "active"));
}

// The constructor throws when it cannot make a handle or the thread. Both catches turn that into a
// log line and a null result, so these exceptions do not leave through the core's callback.
void *CreateDShowInput(vek_data_t *settings, vek_source_t *source)
{
	DShowInput *input = nullptr;
	try {
		input = new DShowInput(source, settings);
	} catch (const char *error) {
		blog(LOG_ERROR, "Could not create device '%s': %s", vek_source_get_name(source),
		     error);
		return nullptr;
	} catch (const std::bad_alloc &) {
		blog(LOG_ERROR, "Could not create device '%s': %s", vek_source_get_name(source),
		     "out of memory");
		return nullptr;
	}
	// Added only after the constructor has succeeded, because the handler keeps the raw input
	// pointer as its data.
	proc_handler_add(vek_source_get_proc_handler(source), "void activate(bool active)",
			 ActivateProc, input);
	return input;
}

void DestroyDShowInput(void *data)
{
	delete static_cast<DShowInput *>(data);
}

// While the input is inactive a change of settings queues nothing, so the update does not start
// it.
void UpdateDShowInput(void *data, vek_data_t *settings)
{
	auto *input = static_cast<DShowInput *>(data);
	if (input->active)
		input->QueueActivate(settings);
}

// Show and hide matter only with deactivateWhenNotShowing set. HideDShowInput does not write
// `active`; the flag is what this function tests before it queues a new activation.
void ShowDShowInput(void *data)
{
	auto *input = static_cast<DShowInput *>(data);
	if (input->deactivateWhenNotShowing && input->active)
		input->QueueAction(Action::Activate);
}

void HideDShowInput(void *data)
{
	auto *input = static_cast<DShowInput *>(data);
	if (input->deactivateWhenNotShowing && input->active)
		input->QueueAction(Action::Deactivate);
}

// The numbers must agree with the lists of the sheet: -1 is the "FPS.Matching" item, and 0 for
// res_type and audio_output_mode is the first entry given to AddIntItems.
void GetDShowDefaults(vek_data_t *settings)
{
	vek_data_set_default_int(settings, "frame_interval", -1);
	vek_data_set_default_int(settings, "res_type", 0);
	vek_data_set_default_int(settings, "video_format", 0);
	vek_data_set_default_bool(settings, "active", true);
	vek_data_set_default_string(settings, "color_space", "default");
	vek_data_set_default_string(settings, "color_range", "default");
	vek_data_set_default_int(settings, "audio_output_mode", 0);
	vek_data_set_default_bool(settings, "autorotation", true);
	vek_data_set_default_bool(settings, "hw_decode", false);
}

bool ActivateClicked(vek_properties_t *, vek_property_t *p, void *data)
{
	if (!data)
		return false;
	auto *input = static_cast<DShowInput *>(data);
	// Read before SetActive, so that the new label is chosen from the old state: an input that was
	// active now offers "Activate".
	const bool was = input->active;
	input->SetActive(!was);
	vek_property_set_description(p, vek_module_text(was ? "Activate" : "Deactivate"));
	return true;
}

// Queues the action for the device thread and does not wait for it; the sheet itself does not
// change, hence false.
bool VideoConfigClicked(vek_properties_t *, vek_property_t *, void *data)
{
	if (!data)
		return false;
	static_cast<DShowInput *>(data)->QueueAction(Action::ConfigureVideo);
	return false;
}

bool CrossbarConfigClicked(vek_properties_t *, vek_property_t *, void *data)
{
	if (!data)
		return false;
	static_cast<DShowInput *>(data)->QueueAction(Action::ConfigureCrossbar);
	return false;
}

// Shows the audio device list only while the checkbox is set. It is attached to that checkbox,
// which AddAudioProperties creates together with the list.
bool CustomAudioClicked(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	vek_property_set_visible(vek_properties_get(props, "audio_device_id"),
				 vek_data_get_bool(settings, "use_custom_audio_device"));
	return true;
}

// Each pair holds the text key first and the stored value second; the value goes into the settings
// untranslated, so it survives a change of language.
void AddListItems(vek_property_t *list, const char *const (*items)[2], size_t count)
{
	for (size_t i = 0; i < count; i++)
		vek_property_list_add_string(list, vek_module_text(items[i][0]), items[i][1]);
}

// The position in keys is the stored value, so reordering or inserting a key changes what saved
// settings mean; new keys belong at the end.
void AddIntItems(vek_property_t *list, const char *const *keys, size_t count)
{
	for (size_t i = 0; i < count; i++)
		vek_property_list_add_int(list, vek_module_text(keys[i]), (long long)i);
}

/* The devices' names, each with the id the settings keep. */
template <class Devices> void AddDeviceItems(vek_property_t *list, const Devices &devices)
{
	// Only the name is displayed, while the value also holds the path, so two devices of one name
	// stay distinct when their paths differ.
	for (const auto &device : devices) {
		vek_property_list_add_string(list, Utf8(device.name).c_str(),
					     EncodeDeviceId(device.name, device.path).c_str());
	}
}

void AddSourceButtons(vek_properties_t *ppts, const DShowInput *input)
{
	const bool isActive = input && input->active;
	vek_properties_add_button(ppts, "activate",
				  vek_module_text(isActive ? "Deactivate" : "Activate"),
				  ActivateClicked);
	vek_properties_add_button(ppts, "video_config", vek_module_text("ConfigureVideo"),
				  VideoConfigClicked);
	vek_properties_add_button(ppts, "xbar_config", vek_module_text("ConfigureCrossbar"),
				  CrossbarConfigClicked);
	vek_properties_add_bool(ppts, "deactivate_when_not_showing",
				vek_module_text("DeactivateWhenNotShowing"));
}

/* Resolution, rate and format: filled from the device once one is chosen. */
void AddFormatLists(vek_properties_t *ppts)
{
	vek_property_t *p = vek_properties_add_list(ppts, "res_type", vek_module_text("ResFPSType"),
						    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_set_modified_callback(p, ResTypeChanged);
	// Custom gets value 1, the one ResTypeChanged and DeviceIntervalChanged compare with.
	const char *const resTypes[] = {"ResFPSType.DevPreferred", "ResFPSType.Custom"};
	AddIntItems(p, resTypes, 2);

	// Editable, because the device's list holds just the corner sizes of its ranges: with 640x480
	// to 1920x1080 a typed 1280x720 is valid too, as DeviceResolutionChanged checks it against the
	// ranges.
	p = vek_properties_add_list(ppts, "resolution", vek_module_text("Resolution"),
				    VEK_COMBO_TYPE_EDITABLE, VEK_COMBO_FORMAT_STRING);
	vek_property_set_modified_callback(p, DeviceResolutionChanged);

	p = vek_properties_add_list(ppts, "frame_interval", "FPS", VEK_COMBO_TYPE_LIST,
				    VEK_COMBO_FORMAT_INT);
	vek_property_set_modified_callback(p, DeviceIntervalChanged);

	p = vek_properties_add_list(ppts, "video_format", vek_module_text("VideoFormat"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_set_modified_callback(p, VideoFormatChanged);
}

void AddColorLists(vek_properties_t *ppts)
{
	vek_property_t *p =
	    vek_properties_add_list(ppts, "color_space", vek_module_text("ColorSpace"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	const char *const spaces[][2] = {{"ColorSpace.Default", "default"},
					 {"ColorSpace.709", "709"},
					 {"ColorSpace.601", "601"},
					 {"ColorSpace.2100PQ", "2100PQ"},
					 {"ColorSpace.2100HLG", "2100HLG"}};
	AddListItems(p, spaces, 5);

	p = vek_properties_add_list(ppts, "color_range", vek_module_text("ColorRange"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	const char *const ranges[][2] = {{"ColorRange.Default", "default"},
					 {"ColorRange.Partial", "partial"},
					 {"ColorRange.Full", "full"}};
	AddListItems(p, ranges, 3);
}

void AddPictureOptions(vek_properties_t *ppts)
{
	vek_property_t *p = vek_properties_add_list(ppts, "buffering", vek_module_text("Buffering"),
						    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	const char *const buffering[] = {"Buffering.AutoDetect", "Buffering.Enable",
					 "Buffering.Disable"};
	AddIntItems(p, buffering, 3);
	vek_property_set_long_description(p, vek_module_text("Buffering.ToolTip"));

	vek_properties_add_bool(ppts, "flip_vertically", vek_module_text("FlipVertically"));
	vek_properties_add_bool(ppts, "autorotation", vek_module_text("Autorotation"));
	vek_properties_add_bool(ppts, "hw_decode", vek_module_text("HardwareDecode"));
}

/* The audio output mode, and the choice of another audio device when there
 * is one. */
void AddAudioProperties(vek_properties_t *ppts, PropertiesData *data)
{
	vek_property_t *p =
	    vek_properties_add_list(ppts, "audio_output_mode", vek_module_text("AudioOutputMode"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	const char *const modes[] = {"AudioOutputMode.Capture", "AudioOutputMode.DirectSound",
				     "AudioOutputMode.WaveOut"};
	AddIntItems(p, modes, 3);

	Device::EnumAudioDevices(data->audioDevices);
	// Without an audio device the checkbox and the list are both left out, so CustomAudioClicked
	// is not installed either.
	if (data->audioDevices.empty())
		return;
	p = vek_properties_add_bool(ppts, "use_custom_audio_device",
				    vek_module_text("UseCustomAudioDevice"));
	vek_property_set_modified_callback(p, CustomAudioClicked);
	p = vek_properties_add_list(ppts, "audio_device_id", vek_module_text("AudioDevice"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	AddDeviceItems(p, data->audioDevices);
}

vek_properties_t *GetDShowProperties(void *obj)
{
	auto *input = static_cast<DShowInput *>(obj);
	vek_properties_t *ppts = vek_properties_create();
	auto *data = new PropertiesData;
	data->input = input;
	// From here the sheet owns data and deletes it through this callback. The list callbacks get
	// it back with vek_properties_get_param, so it must be attached before one of them runs.
	vek_properties_set_param(ppts, data,
				 [](void *param) { delete static_cast<PropertiesData *>(param); });

	vek_property_t *p =
	    vek_properties_add_list(ppts, "video_device_id", vek_module_text("Device"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_set_modified_callback(p, DeviceSelectionChanged);
	// The entries stay in data as long as the sheet, so the callbacks read capabilities from there
	// instead of asking the device again.
	Device::EnumVideoDevices(data->devices);
	AddDeviceItems(p, data->devices);

	AddSourceButtons(ppts, input);
	AddFormatLists(ppts);
	AddColorLists(ppts);
	AddPictureOptions(ppts);
	AddAudioProperties(ppts, data);
	return ppts;
}

} // namespace

void RegisterDShowSource()
{
	struct vek_source_info info = {};
	info.id = "dshow_input";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags =
	    VEK_SOURCE_VIDEO | VEK_SOURCE_AUDIO | VEK_SOURCE_ASYNC | VEK_SOURCE_DO_NOT_DUPLICATE;
	info.get_name = GetDShowInputName;
	info.create = CreateDShowInput;
	info.destroy = DestroyDShowInput;
	info.get_defaults = GetDShowDefaults;
	info.get_properties = GetDShowProperties;
	info.update = UpdateDShowInput;
	info.show = ShowDShowInput;
	info.hide = HideDShowInput;
	info.icon_type = iconCamera;
	vek_register_source(&info);
}

} // namespace dshow_input
