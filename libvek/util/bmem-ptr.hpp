#pragma once

/* Owning pointers to bmalloc memory for the core's C++ sources. */

#include "bmem.h"

#include <memory>

namespace vek_mem
{

struct bfree_deleter {
	void operator()(void *ptr) const { bfree(ptr); }
};

} // namespace vek_mem
