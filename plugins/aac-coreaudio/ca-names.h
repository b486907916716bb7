#pragma once

/* Texts for the converter library's codes in log lines. */

#include <cstdint>
#include <string>

/* "name (code)" for a known status, else the decimal code. */
std::string ca_error_text(int32_t status);
/* The name of a format id, "Unknown format" when unknown. */
const char *ca_format_name(uint32_t format_id);
