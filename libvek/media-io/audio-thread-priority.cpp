#include "audio-thread-priority.hpp"

#include <algorithm>
#include <pthread.h>

namespace vek_media
{

/* A modest real-time level: above every normal thread, below what system
 * services ask for. */
static constexpr int audio_rt_priority = 10;

AudioThreadPriority::AudioThreadPriority()
{
	pthread_t self = pthread_self();
	if (pthread_getschedparam(self, &old_policy_, &old_param_) != 0)
		return;

	sched_param param{};
	param.sched_priority = std::clamp(audio_rt_priority, sched_get_priority_min(SCHED_RR),
					  sched_get_priority_max(SCHED_RR));
	granted_ = pthread_setschedparam(self, SCHED_RR, &param) == 0;
}

AudioThreadPriority::~AudioThreadPriority()
{
	if (granted_)
		pthread_setschedparam(pthread_self(), old_policy_, &old_param_);
}

} // namespace vek_media
