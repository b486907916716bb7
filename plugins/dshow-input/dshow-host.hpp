#pragma once
/* What the module tells the core about the library and the machine. */

#include <dshow-log.hpp>

namespace dshow_input
{

/* The library's log handler: "DShow: <message>" in the core's log. */
void LibraryLogToCore(DShow::LogLevel level, const wchar_t *message, void *param);

/* The virtual camera's filter class is registered in the key store. */
bool VirtualCamRegistered();

} // namespace dshow_input
