/* The miscellaneous sheet: the card whose multi-view is configured, and the
 * multi-view's settings, shown only when a card that has one is present.
 * UI thread. */

#include "ntv-output-ui.hpp"
#include "ntv-ui-module.hpp"

#include "ntv-card-manager.hpp"

#include <QLabel>

static constexpr NTV2DeviceID kInvalidDevice = (NTV2DeviceID)0xFFFFFFFF;

static void FillAudioSources(vek_property_t *list, NTV2DeviceID id)
{
	static const struct {
		NTV2InputSource source;
		const char *name;
	} sources[] = {{NTV2_INPUTSOURCE_SDI1, "SDI 1"},
		       {NTV2_INPUTSOURCE_SDI2, "SDI 2"},
		       {NTV2_INPUTSOURCE_SDI3, "SDI 3"},
		       {NTV2_INPUTSOURCE_SDI4, "SDI 4"}};
	vek_property_list_clear(list);
	for (const auto &s : sources)
		if (NTV2DeviceCanDoInputSource(id, s.source))
			vek_property_list_add_int(list, s.name, s.source);
}

vek_properties_t *NtvMiscProperties(void *data)
{
	auto *dialog = static_cast<NTVOutputUI *>(data);
	ntv::CardManager *manager = dialog ? dialog->GetCardManager() : nullptr;
	if (!manager)
		return nullptr;

	vek_properties_t *props = vek_properties_create();
	vek_property_t *devices = vek_properties_add_list(props, "ui_prop_device",
							  vek_module_text("Device"),
							  VEK_COMBO_TYPE_LIST,
							  VEK_COMBO_FORMAT_STRING);
	vek_property_t *enable = vek_properties_add_bool(props, "ui_prop_multi_view_enable",
							 vek_module_text("Enable Multi View"));
	vek_property_t *audio = vek_properties_add_list(
	    props, "ui_prop_multi_view_audio_source", vek_module_text("Multi View Audio Source"),
	    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_clear(devices);
	vek_property_list_clear(audio);

	bool available = false;
	NTV2DeviceID first = kInvalidDevice;
	manager->Entries([&](const ntv::CardEntryPtr &entry) {
		const NTV2DeviceID id = entry->CardDeviceID();
		available = available || id == DEVICE_ID_IOX3;
		if (first == kInvalidDevice && id != kInvalidDevice)
			first = id;
		vek_property_list_add_string(devices, entry->DisplayName().c_str(),
					     entry->CardID().c_str());
	});
	FillAudioSources(audio, first);

	dialog->miscLabel->setVisible(available);
	for (vek_property_t *p : {devices, enable, audio})
		vek_property_set_visible(p, available);
	return props;
}
