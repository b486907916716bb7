#pragma once

/* libsrt's header brings in <syslog.h>, whose LOG_WARNING, LOG_INFO and
 * LOG_DEBUG macros would replace this system's log levels (and leak into the
 * files that follow in a unity batch). */

#include <util/base.h>

#include <srt/srt.h>

#undef LOG_WARNING
#undef LOG_INFO
#undef LOG_DEBUG
