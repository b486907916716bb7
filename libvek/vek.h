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

#include "media-io/media-io-defs.h"
#include "media-io/video-io.h"
#include "media-io/video-frame.h"
#include "media-io/video-scaler.h"
#include "media-io/format-conversion.h"
