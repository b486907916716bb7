#pragma once

/* Every log line and last error of this module that may carry a URL or a
 * key goes through here first. */

#include <string>

/* Shows as "********": a URL's password, the values of "passphrase",
 * "secret" and "password" (any case), the path after the application name of
 * an rtmp URL, and the given stream key. */
std::string ffmpeg_mask_secrets(const std::string &text, const std::string &stream_key = "");
