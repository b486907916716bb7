#pragma once

/* Real-time scheduling for the audio thread where the system allows it (in
 * place of the multimedia class scheduler's "Audio" task); the thread runs
 * on without it otherwise. */

#include <sched.h>

namespace vek_media
{

class AudioThreadPriority
{
      public:
	/* Asks for round-robin scheduling for the calling thread. */
	AudioThreadPriority();
	/* Restores the policy the thread had, when the request was granted. */
	~AudioThreadPriority();

	AudioThreadPriority(const AudioThreadPriority &) = delete;
	AudioThreadPriority &operator=(const AudioThreadPriority &) = delete;

	bool granted() const { return granted_; }

      private:
	bool granted_ = false;
	int old_policy_ = SCHED_OTHER;
	sched_param old_param_{};
};

} // namespace vek_media
