#pragma once

/* One list of audio bitrates whatever AAC encoders are installed: each
 * bitrate maps to the encoder kind that serves it. */

#include <map>
#include <string>

/* Filled on the first call, which must come after the modules are loaded
 * (it reads the encoder registry and the main window's profile); concurrent
 * first callers wait for one fill. Read-only afterwards: any thread. */
const std::map<int, std::string> &GetAacBitrateMap();

/* The kind stored for exactly that bitrate, or null. */
const char *GetAacEncoderForBitrate(int bitrate);
/* An exact match, else the smallest offered bitrate above, else the largest
 * below; 192 when nothing is offered. */
int FindClosestAudioBitrate(int bitrate);
