/* The audio capture module: input, output (loopback) and application audio
 * capture kinds over the system's audio devices. */

#include "wasapi-source.h"

#include <util/base.h>
#include <vek-module.h>
#include <vek.h>

#include <string>
#include <vector>

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("wasapi-audio", "en-US")

using namespace wasapi;

namespace
{

constexpr uint32_t icon_audio_input = 4;
constexpr uint32_t icon_audio_output = 5;
constexpr uint32_t icon_process_audio_output = 14;

// Both members are strings and are filled by position, so swapping them would still compile.
struct wasapi_audio_device {
	std::string name;
	std::string id;
};

std::string wasapi_get_device_name(const Endpoint &endpoint)
{
	return endpoint.name;
}

/* Kept from load to unload: a connection to a server that is slow to
 * answer goes on after a list gave up on it, and fills the next list. */
Enumerator *list_enumerator = nullptr;

/* False when the server could not be asked. */
bool GetWASAPIAudioDevices(std::vector<wasapi_audio_device> &devices, bool input)
{
	devices.clear();
	std::vector<Endpoint> endpoints;
	const hr_t hr =
	    list_enumerator->EnumAudioEndpoints(input ? Flow::capture : Flow::render, &endpoints);
	if (failed(hr)) {
		// The cast through uint32_t keeps a negative code from being sign-extended: hr_fail prints
		// as 80004005, not FFFFFFFF80004005, where long has 64 bits.
		blog(LOG_WARNING, "[GetWASAPIAudioDevices] %s: %lX", "Failed to enumerate devices",
		     (unsigned long)(uint32_t)hr);
		return false;
	}
	for (const Endpoint &e : endpoints) {
		// GetDevice rejects an empty id, so such an entry could never be opened.
		if (e.id.empty())
			continue;
		devices.push_back({wasapi_get_device_name(e), e.id});
	}
	return true;
}

// Has three outcomes: devices with "Default" ahead of them, one disabled entry for an input list
// the server answered with nothing, or an empty list when the server could not be asked or has no
// outputs. Building the list may wait for the connection, up to its bound.
vek_properties_t *get_device_properties(bool input)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *device =
	    vek_properties_add_list(props, "device_id", vek_module_text("Device"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);

	std::vector<wasapi_audio_device> devices;
	const bool asked = GetWASAPIAudioDevices(devices, input);
	if (!devices.empty()) {
		// The value is the one the kinds set as their default for device_id, so an untouched
		// source shows this entry as chosen.
		vek_property_list_add_string(device, vek_module_text("Default"), "default");
	} else if (input && asked) {
		/* a server whose only sources are monitors is a common set-up:
		 * say so rather than show an empty list. The entry stands for
		 * the default, which a device that comes later fills. */
		const size_t idx = vek_property_list_add_string(
		    device, vek_module_text("NoInputDevice"), "default");
		vek_property_list_item_disable(device, idx, true);
	}
	for (const wasapi_audio_device &d : devices)
		vek_property_list_add_string(device, d.name.c_str(), d.id.c_str());

	vek_properties_add_bool(props, "use_device_timing", vek_module_text("UseDeviceTiming"));
	return props;
}

vek_properties_t *wasapi_get_properties_input(void *)
{
	return get_device_properties(true);
}

vek_properties_t *wasapi_get_properties_output(void *)
{
	return get_device_properties(false);
}

// Hands the changed settings to the source straight away. Without a source behind the properties
// there is nothing to update, and false is returned.
bool wasapi_window_modified(vek_properties_t *props, vek_property_t *p, vek_data_t *settings)
{
	auto *source = static_cast<WASAPISource *>(vek_properties_get_param(props));
	if (!source)
		return false;
	source->SetSettings(settings);
	ms_check_window_property_setting(props, p, settings, "window", 0);
	return true;
}

// Lists windows rather than audio devices, so unlike the other two kinds it never waits for the
// audio server.
vek_properties_t *wasapi_get_properties_process(void *data)
{
	vek_properties_t *props = vek_properties_create();
	// wasapi_window_modified reads the source back from here, so this must be the same pointer
	// type that it casts to.
	vek_properties_set_param(props, data, nullptr);

	vek_property_t *window =
	    vek_properties_add_list(props, "window", vek_module_text("Window"), VEK_COMBO_TYPE_LIST,
				    VEK_COMBO_FORMAT_STRING);
	ms_fill_window_list(window, MS_INCLUDE_MINIMIZED, nullptr);
	vek_property_set_modified_callback(window, wasapi_window_modified);

	vek_property_t *priority =
	    vek_properties_add_list(props, "priority", vek_module_text("Priority"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(priority, vek_module_text("Priority.Title"), MS_MATCH_TITLE);
	vek_property_list_add_int(priority, vek_module_text("Priority.Class"), MS_MATCH_CLASS);
	vek_property_list_add_int(priority, vek_module_text("Priority.Exe"), MS_MATCH_EXE);
	return props;
}

// This and the callbacks below cast data without a check: it has to be the pointer that the kind's
// create function returned.
void wasapi_destroy(void *data)
{
	delete static_cast<WASAPISource *>(data);
}

void wasapi_update(void *data, vek_data_t *settings)
{
	static_cast<WASAPISource *>(data)->ApplySettings(settings);
}

void wasapi_activate(void *data)
{
	static_cast<WASAPISource *>(data)->Activate();
}

void wasapi_deactivate(void *data)
{
	static_cast<WASAPISource *>(data)->Deactivate();
}

// The kinds share destroy, update, activate and deactivate, and differ only in what is passed in.
// The parameters are plain function pointers, so a lambda given here can't capture anything.
void register_kind(const char *id, uint32_t flags, uint32_t icon, const char *(*get_name)(void *),
		   void *(*create)(vek_data_t *, vek_source_t *),
		   void (*get_defaults)(vek_data_t *), vek_properties_t *(*get_properties)(void *))
{
	// Zeroed first, so each callback not set below is null rather than garbage.
	struct vek_source_info info = {};
	info.id = id;
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = flags;
	info.icon_type = icon;
	info.get_name = get_name;
	info.create = create;
	info.destroy = wasapi_destroy;
	info.update = wasapi_update;
	info.activate = wasapi_activate;
	info.deactivate = wasapi_deactivate;
	info.get_defaults = get_defaults;
	info.get_properties = get_properties;
	vek_register_source_s(&info, sizeof(info));
}

} // namespace

extern "C" {

MODULE_EXPORT const char *vek_module_description(void)
{
	return "Windows WASAPI audio input/output sources";
}

bool vek_module_load(void)
{
	constexpr uint32_t input_flags = VEK_SOURCE_AUDIO | VEK_SOURCE_DO_NOT_DUPLICATE;
	// Both kinds that record playback carry the extra flag: their own sound, monitored onto the
	// recorded device, would be captured again.
	constexpr uint32_t output_flags = input_flags | VEK_SOURCE_DO_NOT_SELF_MONITOR;
	// Must exist before a device list is built, as GetWASAPIAudioDevices uses the pointer without
	// a test. Creating it does not connect; the first list does.
	list_enumerator = new Enumerator;

	register_kind(
	    "wasapi_input_capture", input_flags, icon_audio_input,
	    [](void *) { return vek_module_text("AudioInput"); },
	    [](vek_data_t *s, vek_source_t *src) -> void * {
		    return CreateWASAPISource(s, src, SourceType::Input);
	    },
	    [](vek_data_t *s) {
		    vek_data_set_default_string(s, "device_id", "default");
		    // Device timing starts off for inputs and on for the output kind below.
		    vek_data_set_default_bool(s, "use_device_timing", false);
	    },
	    wasapi_get_properties_input);
	register_kind(
	    "wasapi_output_capture", output_flags, icon_audio_output,
	    [](void *) { return vek_module_text("AudioOutput"); },
	    [](vek_data_t *s, vek_source_t *src) -> void * {
		    return CreateWASAPISource(s, src, SourceType::DeviceOutput);
	    },
	    [](vek_data_t *s) {
		    vek_data_set_default_string(s, "device_id", "default");
		    vek_data_set_default_bool(s, "use_device_timing", true);
	    },
	    wasapi_get_properties_output);

	// Leaving here still reports success, with the two device kinds registered.
	if (!ProcessLoopbackAvailable())
		return true;
	register_kind(
	    "wasapi_process_output_capture", output_flags, icon_process_audio_output,
	    [](void *) { return vek_module_text("ApplicationAudioCapture"); },
	    [](vek_data_t *s, vek_source_t *src) -> void * {
		    return CreateWASAPISource(s, src, SourceType::ProcessOutput);
	    },
	    [](vek_data_t *) {}, wasapi_get_properties_process);
	return true;
}

// Deleting the enumerator drops its reference to the connection, which closes unless a client
// still holds it. No device list may be built afterwards until the module is loaded again.
void vek_module_unload(void)
{
	delete list_enumerator;
	list_enumerator = nullptr;
}

/* For tests: run new sources on the work queue, and shorten the delay
 * before a failed stream is reopened. */
MODULE_EXPORT void wasapi_audio_use_work_queue(bool enable);
// Like the function after it, this has C linkage from the enclosing block, so a test can look it
// up by its plain name.
void wasapi_audio_use_work_queue(bool enable)
{
	use_work_queue = enable;
}

MODULE_EXPORT void wasapi_audio_set_reconnect_delay(uint32_t milliseconds);
void wasapi_audio_set_reconnect_delay(uint32_t milliseconds)
{
	reconnect_delay_ms = milliseconds;
}
}
