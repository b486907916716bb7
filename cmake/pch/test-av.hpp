/* The test set with the FFmpeg headers, for tests that decode or mux. */
#include "test.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}
