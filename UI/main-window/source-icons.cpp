#include "main-window/main-window.hpp"

/* The kinds' registered icon type numbers; 0, 13 and any other number get
 * the default icon. */
QIcon VEKBasic::GetSourceIcon(const char *id) const
{
	const QIcon *byType[] = {
	    nullptr,         &imageIcon,      &colorIcon,
	    &slideshowIcon,  &audioInputIcon, &audioOutputIcon,
	    &desktopCapIcon, &windowCapIcon,  &gameCapIcon,
	    &cameraIcon,     &textIcon,       &mediaIcon,
	    &browserIcon,    nullptr,         &audioProcessOutputIcon,
	};
	uint32_t type = vek_source_get_icon_type(id);
	if (type < std::size(byType) && byType[type])
		return *byType[type];
	return defaultIcon;
}
