#include "test-switches.hpp"

#include <vek-test-switches.h>

namespace
{

struct vek_test_switches switches = {};

} // namespace

extern "C" struct vek_test_switches *vek_test_switches(void)
{
	return &switches;
}

void vek_video_keep_gpu_conversion_on_software(bool keep)
{
	switches.keep_gpu_conversion_on_software = keep;
}

void source_fail_next_init(void)
{
	switches.fail_next_source_init = true;
}
