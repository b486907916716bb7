#pragma once

/* Facts about the machine shared by the start-up report and the crash
 * report; read from /proc, uname and /etc/os-release. Not for use inside a
 * signal handler. */

#include <string>

namespace vek_sysinfo
{

/* "model name" of the first processor; empty when unknown. */
std::string cpu_name();
/* "cpu MHz" of the first processor, truncated; 0 when unknown. */
long cpu_mhz();
/* PRETTY_NAME of /etc/os-release, else NAME and VERSION_ID; empty when
 * unknown. */
std::string distribution();
/* "Linux 6.1.0-18-amd64": the kernel's name and release. */
std::string kernel();

} // namespace vek_sysinfo
