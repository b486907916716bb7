/* The window's side of profiles: the slots the front-end API reaches, and
 * what ProfileManager needs of the window. */

#include "main-window/main-window.hpp"
#include "app-core/launch-options.hpp"
#include <vek-frontend-internal.hpp>

int VEKBasic::GetProfilePath(char *path, size_t size, const char *file) const
{
	return ProfileManager::GetProfilePath(path, size, file);
}

bool VEKBasic::NewProfile(const QString &name)
{
	return profiles.NewProfile(name);
}

bool VEKBasic::DuplicateProfile(const QString &name)
{
	return profiles.DuplicateProfile(name);
}

void VEKBasic::DeleteProfile(const QString &name)
{
	profiles.DeleteProfile(name);
}

double VEKBasic::ProfilePixelRatio() const
{
	return devicePixelRatioF();
}

// Drops the account object without saving it; closeEvent is where Auth::Save comes before the
// reset.
void VEKBasic::ReleaseProfileAccount()
{
	auth.reset();
}

// Refreshes what the window shows of the profile after a switch: the title and the volume meters'
// decay rate.
void VEKBasic::ShowCurrentProfile()
{
	UpdateTitleBar();
	UpdateVolumeControlsDecayRate();
}

void VEKBasic::DispatchProfileEvent(vek_frontend_event event)
{
	DispatchFrontendEvent(event);
}

void VEKBasic::QueueProfileWarning(const QString &title, const QString &text)
{
	QueueWarning(title, text);
}

// The flag is set before close() because closeEvent clears it when the user declines to exit, so a
// refused close leaves no restart pending.
void VEKBasic::RestartForProfile()
{
	LaunchOptions.restart = true;
	close();
}
