#pragma once

/* What the settings pages, the auto-configuration wizard and the account
 * code reach of the program: the profile, the stream service and account,
 * the core's resets and the parts a saved setting takes effect in. The main
 * window implements it and hands it to the dialogs it opens, which keep it
 * while they are open (the window outlives them). UI thread. */

#include <util/config-file.h>

#include <cstddef>
#include <memory>

class Auth;
class AudioMixer;
class MainPreview;
class OutputControls;
class OutputSetup;
class ProjectorMenus;
class ServiceStore;
class StudioMode;
class SystemTray;

class SettingsContext
{
      public:
	/* The current profile's basic.ini. */
	virtual config_t *GetProfileConfig() const = 0;
	/* The profile folder, or file in it, into path; the length written,
	 * or a value below 1 when it does not fit. */
	virtual int GetProfilePath(char *path, size_t size, const char *file) const = 0;
	/* The stream service and its file. */
	virtual ServiceStore &Service() = 0;
	/* The current account connection, or null. */
	virtual const std::shared_ptr<Auth> &GetAuth() const = 0;
	virtual void SetAuth(std::shared_ptr<Auth> account) = 0;

	/* The core's resets from the profile. */
	virtual int ResetVideo() = 0;
	virtual bool ResetOutputs(bool report = true) = 0;
	virtual void ResetAudioDevice(const char *sourceId, const char *deviceId,
				      const char *deviceDesc, int channel) = 0;
	virtual bool AnyOutputActive() const = 0;
	/* Writes the collection unless saving is held back. */
	virtual void SaveProject() = 0;

	/* The parts a saved setting takes effect in. */
	virtual OutputControls &Outputs() = 0;
	virtual OutputSetup &OutputsSetup() = 0;
	virtual AudioMixer &Mixer() = 0;
	virtual StudioMode &Studio() = 0;
	virtual SystemTray &Tray() = 0;
	virtual ProjectorMenus &Projectors() = 0;
	virtual MainPreview &MainView() = 0;

      protected:
	~SettingsContext() = default;
};
