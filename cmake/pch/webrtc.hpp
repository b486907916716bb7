/* The WebRTC library's headers, precompiled once for the files that build
 * the helper's stream object. */
#include <api/create_peerconnection_factory.h>
#include <api/peer_connection_interface.h>
#include <media/base/adapted_video_track_source.h>
#include <modules/audio_device/include/audio_device_default.h>
#include <rtc_base/logging.h>
#include <rtc_base/thread.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
