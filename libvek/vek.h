#pragma once

/* The core library's public interface: a plug-in or a test may include this
 * header alone. Each subsystem adds its public headers here. */

#include "util/c99defs.h"
#include "util/base.h"
#include "util/bmem.h"
#include "util/utf8.h"
#include "util/dstr.h"
#include "util/darray.h"
#include "util/ring-buffer.h"
#include "util/mutex.h"
#include "util/threading.h"
#include "util/pipe.h"
#include "util/task.h"
#include "util/platform.h"
#include "vek-encoder-packet.h"
#include "vek-nal.h"
#include "vek-avc.h"
#include "vek-hevc.h"
#include "vek-caption.h"
#include "media-io/audio-io.h"
#include "media-io/audio-resampler.h"
#include "media-io/media-remux.h"
