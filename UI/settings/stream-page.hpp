#pragma once

#include "settings/settings-page.hpp"

#include <memory>
#include <string>
#include <utility>

class Auth;
class QAbstractButton;

/* The Stream page: which service the profile streams to, its fields, the
 * account, and the temporary service other pages consult while the page
 * holds edits. */
class StreamPage : public SettingsPage
{
	Q_OBJECT

      public:
	explicit StreamPage(const SettingsPageContext &context);

	void Load() override;
	void Save() override { SaveService(); }
	/* False when the service could not be made; nothing was installed. */
	bool SaveService();

	VEKService SpawnTempService();
	VEKService CurrentStreamService();
	bool StreamUsesRtmp();
	/* The radio's id: 0 WebRTC, 1 custom, -1 a catalogue service. */
	int CheckedServiceId() const;
	/* The stored "service" text when it names neither radio. */
	const std::string &CatalogueService() const { return catalogueService; }
	/* True once after a save that changed the account's add-on choice:
	 * the accounts are to be saved and loaded again. */
	bool TakeAuthReloadPending() { return std::exchange(authReloadPending, false); }

      signals:
	/* The page shows another service: after a load and a radio click. */
	void ServiceChosen();

      private:
	/* The page's account; empty without a connection. */
	std::shared_ptr<Auth> auth;
	bool authReloadPending = false;
	std::string lastServiceText;
	/* The stored "service" text when it names neither radio: a catalogue
	 * service, kept through unrelated edits. */
	std::string catalogueService;

	void TrackControls();
	void PrepareStreamPage();
	/* The radio text and the service type of the checked service radio;
	 * type "rtmp_common" when none is checked. */
	std::string CheckedServiceText() const;
	const char *CheckedServiceType() const;
	void ServiceButtonClicked(QAbstractButton *button = nullptr);
	void ResetServiceFields(const std::string &service, bool loading);
	void UpdateServerList();
	void UpdateKeyLink();
	void UpdateMoreInfoLink();
	void ConnectAccount();
	void AccountConnected();
	void ShowAccountKey();
	void DisconnectAccount();
	void UseAuthToggled(bool checked);
	void AdvancedStreamingSettingsChanged();
	void VideoCodecChanged();
	void CheckSimulcastCodec();
};
