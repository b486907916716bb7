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
#include "vek-data.h"
#include "vek-properties.h"
#include "graphics/graphics.h"
