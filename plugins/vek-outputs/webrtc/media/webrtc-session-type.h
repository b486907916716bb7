#pragma once
/* Which endpoint a WebRTC session publishes to: the maker's real-time
 * service (`orvex_output`) or any compatible one (`webrtc_custom_output`).
 * Its number travels in the helper's start command and reaches the
 * signalling client as it is. */

enum class WebRTCSessionType : int { Orvex = 0, Custom = 1 };
