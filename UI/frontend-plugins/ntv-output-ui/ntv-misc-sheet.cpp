/* The miscellaneous sheet: the card whose multi-view is configured, and the
 * multi-view's settings, shown only when a card that has one is present.
 * UI thread. */

#include "ntv-output-ui.hpp"
#include "ntv-ui-module.hpp"

#include "ntv-card-manager.hpp"
#include "ntv-routing.hpp"

#include <QLabel>

#include <algorithm>
#include <string>

// Stands for "no usable card found yet" while NtvMiscProperties looks for the first one.
static constexpr NTV2DeviceID kInvalidDevice = (NTV2DeviceID)0xFFFFFFFF;

/* Cards whose HDMI output can show four SDI inputs as quadrants. */
static constexpr NTV2DeviceID kMultiViewDevices[] = {
    DEVICE_ID_KONA5,       DEVICE_ID_KONA5_8KMK,     DEVICE_ID_KONA5_8K, DEVICE_ID_KONA5_2X4K,
    DEVICE_ID_KONA5_3DLUT, DEVICE_ID_KONA5_8K_MV_TX, DEVICE_ID_IOX3,     DEVICE_ID_SOJI_3DLUT};

/* The register whose bit 20 turns the card's own HDMI output routing off. */
static constexpr ULWord kMultiViewControlRegister = 5956;

// Asked in two places: before the card's routing is touched, and when the sheet decides whether
// the multi-view controls are enabled.
static bool RoutesMultiView(NTV2DeviceID id)
{
	return std::find(std::begin(kMultiViewDevices), std::end(kMultiViewDevices), id) !=
	       std::end(kMultiViewDevices);
}

/* The audio system an input source's audio comes in on; past the last
 * source there is none, which every audio setter refuses. */
static NTV2AudioSystem AudioSystemOf(long long source)
{
	// The ranges are tested from the highest down and rely on the sources of one kind being
	// numbered consecutively. NTV2_INPUTSOURCE_SDI3 is two past SDI1 and so gives index 2, the
	// third audio system. HDMI sources count from HDMI1 in the same way, and what lies below them
	// uses the first system. Negative values are refused like those past the end.
	if (source < 0 || source > NTV2_INPUTSOURCE_SDI8)
		return (NTV2AudioSystem)(NTV2_AUDIOSYSTEM_8 + 1);
	if (source >= NTV2_INPUTSOURCE_SDI1)
		return (NTV2AudioSystem)(source - NTV2_INPUTSOURCE_SDI1);
	if (source >= NTV2_INPUTSOURCE_HDMI1)
		return (NTV2AudioSystem)(source - NTV2_INPUTSOURCE_HDMI1);
	return NTV2_AUDIOSYSTEM_1;
}

static void FillAudioSources(vek_property_t *list, NTV2DeviceID id)
{
	static const struct {
		NTV2InputSource source;
		const char *name;
	} sources[] = {{NTV2_INPUTSOURCE_SDI1, "SDI 1"},
		       {NTV2_INPUTSOURCE_SDI2, "SDI 2"},
		       {NTV2_INPUTSOURCE_SDI3, "SDI 3"},
		       {NTV2_INPUTSOURCE_SDI4, "SDI 4"}};
	// Cleared first, because the list is filled again whenever another card is chosen. The stored
	// value of each item is the input source number that AudioSystemOf later converts.
	vek_property_list_clear(list);
	for (const auto &s : sources)
		if (NTV2DeviceCanDoInputSource(id, s.source))
			vek_property_list_add_int(list, s.name, s.source);
}

/* Feeds SDI 1-4 into the HDMI output's quadrants with the audio of one
 * input, or takes exactly those connections down. */
static void ApplyMultiView(CNTV2Card *card, long long audioSource, bool enable)
{
	std::string route;
	// Indices start at zero, so i = 2 adds "sdi[2][0]->hdmi[0][2];", which sends SDI 3 to the
	// third quadrant.
	for (int i = 0; i < 4; i++)
		route += "sdi[" + std::to_string(i) + "][0]->hdmi[0][" + std::to_string(i) + "];";
	const NTV2DeviceID id = card->GetDeviceID();
	const NTV2AudioSystem audio = AudioSystemOf(audioSource);
	// This test and the parse below come before the first register write, so a card that is not
	// listed, or a route that does not parse, leaves the hardware as it was.
	if (!RoutesMultiView(id))
		return;
	ntv::CrosspointConnections connections;
	if (!ntv::Routing::ParseRouteString(route, connections))
		return;

	// The mask and the shift confine the write to bit 20: enabling clears it and disabling sets
	// it, with the other bits kept.
	card->WriteRegister(kMultiViewControlRegister, enable ? 0 : 1, 1u << 20, 20);
	if (!enable) {
		// The first half of each pair is the input being fed. Joining it to black undoes that one
		// link, and routes elsewhere on the card stay up.
		for (const auto &link : connections)
			card->Connect(link.first, NTV2_XptBlack);
		return;
	}
	// With false the four links are added to the card's present routing instead of replacing it.
	card->ApplySignalRoute(connections, false);
	if (NTV2DeviceCanDoHDMIAudioRegisters(id)) {
		card->SetHDMIAudioSource(audio, 0);
		card->SetHDMIAudioChannelMasks(0xffff, 0xffff);
	}
	card->SetAudioLoopBack(NTV2_AUDIO_LOOPBACK_ON, audio);
	card->SetAudioOutputMonitorSource(NTV2_AudioChannel1_2, audio);
	card->EnableHDMIOutAudio(true);
	card->SetHDMIOutAudioSource2Channel(NTV2_AudioChannel1_2, audio);
	card->SetHDMIOutAudioSource8Channel(NTV2_AudioChannel1_2, audio);
}

// True means that a card was found and ApplyMultiView was called for it, even if that card is not
// one that can route the multi-view. Without a manager, a card ID or an open card it returns false
// and changes nothing.
bool ApplyMultiViewSettings(ntv::CardManager *manager, vek_data_t *settings)
{
	// The tick alone is not enough: while the program or preview output runs, enable is false and
	// the multi-view links are taken down. The stored setting keeps its value, so a later call
	// with both outputs stopped can put them back.
	const bool enable = vek_data_get_bool(settings, "ui_prop_multi_view_enable") &&
			    !ProgramOutputActive() && !PreviewOutputActive();
	const long long audioSource = vek_data_get_int(settings, "ui_prop_multi_view_audio_source");
	const char *cardID = vek_data_get_string(settings, "ui_prop_device");
	if (!manager || !cardID || !*cardID)
		return false;
	ntv::CardEntryPtr entry = manager->FindCardEntry(cardID);
	CNTV2Card *card = entry ? entry->Card() : nullptr;
	if (!card)
		return false;
	ApplyMultiView(card, audioSource, enable);
	return true;
}

// Fits the sheet to the newly chosen card: its SDI inputs fill the audio list, and both multi-view
// controls are enabled or greyed out together. When the card cannot be found the sheet is left as
// it was.
static bool OnDeviceChanged(void *data, vek_properties_t *props, vek_property_t *,
			    vek_data_t *settings)
{
	auto *manager = static_cast<ntv::CardManager *>(data);
	const char *cardID = vek_data_get_string(settings, "ui_prop_device");
	if (!manager || !cardID || !*cardID)
		return false;
	ntv::CardEntryPtr entry = manager->FindCardEntry(cardID);
	if (!entry)
		return false;
	const NTV2DeviceID id = entry->CardDeviceID();
	FillAudioSources(vek_properties_get(props, "ui_prop_multi_view_audio_source"), id);
	for (const char *name : {"ui_prop_multi_view_enable", "ui_prop_multi_view_audio_source"})
		vek_property_set_enabled(vek_properties_get(props, name), RoutesMultiView(id));
	return true;
}

// Serves the check box and the audio list alike. The settings carry both values, so an edit to
// either one applies the whole state again.
static bool OnMultiViewChanged(void *data, vek_properties_t *, vek_property_t *,
			       vek_data_t *settings)
{
	return ApplyMultiViewSettings(static_cast<ntv::CardManager *>(data), settings);
}

// Takes the dialog as data, but gives the card manager to the callbacks, which cast their data
// back to that type. Without a dialog or a manager there is no sheet, and the result is null.
vek_properties_t *NtvMiscProperties(void *data)
{
	auto *dialog = static_cast<NTVOutputUI *>(data);
	ntv::CardManager *manager = dialog ? dialog->GetCardManager() : nullptr;
	if (!manager)
		return nullptr;

	vek_properties_t *props = vek_properties_create();
	vek_property_t *devices =
	    vek_properties_add_list(props, "ui_prop_device", vek_module_text("Device"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_t *enable = vek_properties_add_bool(props, "ui_prop_multi_view_enable",
							 vek_module_text("Enable Multi View"));
	vek_property_t *audio = vek_properties_add_list(props, "ui_prop_multi_view_audio_source",
							vek_module_text("Multi View Audio Source"),
							VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_clear(devices);
	vek_property_list_clear(audio);

	bool available = false;
	NTV2DeviceID first = kInvalidDevice;
	// One pass over the cards fills the device list, notes the first valid device ID and settles
	// whether the sheet is shown.
	manager->Entries([&](const ntv::CardEntryPtr &entry) {
		const NTV2DeviceID id = entry->CardDeviceID();
		available = available || id == DEVICE_ID_IOX3;
		if (first == kInvalidDevice && id != kInvalidDevice)
			first = id;
		vek_property_list_add_string(devices, entry->DisplayName().c_str(),
					     entry->CardID().c_str());
	});
	// No choice of card has been handled yet, so the audio list starts with the inputs of the
	// first valid card, and OnDeviceChanged refills it later.
	FillAudioSources(audio, first);

	vek_property_set_modified_callback2(devices, OnDeviceChanged, manager);
	vek_property_set_modified_callback2(enable, OnMultiViewChanged, manager);
	vek_property_set_modified_callback2(audio, OnMultiViewChanged, manager);

	// The heading is a widget of the dialog and not a property, so it has to be hidden separately
	// from the sheet's controls.
	dialog->miscLabel->setVisible(available);
	for (vek_property_t *p : {devices, enable, audio})
		vek_property_set_visible(p, available);
	return props;
}
