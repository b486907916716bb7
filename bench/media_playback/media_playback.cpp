/* Makes a 10 s 1080p30 H.264 clip with the ffmpeg program, then measures the
 * CPU time of the playback engine playing it at speed 200 (frames handed to
 * callbacks that drop them) and of `ffmpeg -i clip -f null -`. */

#include "media.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times the two players one after the other so that their costs stay apart: the engine runs in
// this process and is read through RUSAGE_SELF, ffmpeg runs as a child and is read through
// RUSAGE_CHILDREN. The engine's callbacks write to one shared Done, and main waits on its
// condition variable until the stop callback fires, then closes the media before it takes the
// second reading.
extern char **environ;

namespace
{

double cpu_seconds(int who)
{
	rusage u = {};
	getrusage(who, &u);
	return (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec +
	       ((double)u.ru_utime.tv_usec + (double)u.ru_stime.tv_usec) / 1e6;
}

bool run(const std::vector<std::string> &args)
{
	std::vector<char *> argv;
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	// posix_spawnp reads argv up to a null pointer. The other pointers borrow from args, so args
	// must outlive the call.
	argv.push_back(nullptr);
	pid_t pid;
	if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
		return false;
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Done {
	std::mutex mutex;
	std::condition_variable cv;
	bool stopped = false;
	size_t frames = 0;
};

void on_video(void *o, vek_source_frame *)
{
	static_cast<Done *>(o)->frames++;
}

void on_stop(void *o)
{
	auto *d = static_cast<Done *>(o);
	// The flag changes under the mutex, so the notification cannot fall between the waiter's check
	// and its sleep.
	std::lock_guard<std::mutex> lock(d->mutex);
	d->stopped = true;
	d->cv.notify_all();
}

} // namespace

int main()
{
	const std::string clip = "/tmp/vek-bench-media-playback.mp4";
	if (!run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
		  "testsrc2=s=1920x1080:r=30:d=10", "-c:v", "libx264", "-preset", "veryfast",
		  "-pix_fmt", "yuv420p", clip})) {
		fprintf(stderr, "could not make the clip\n");
		return 1;
	}

	Done done;
	mp_media_desc desc = {};
	desc.opaque = &done;
	desc.v_cb = on_video;
	desc.stop_cb = on_stop;
	desc.path = clip.c_str();
	desc.speed = 200;
	desc.is_local_file = true;

	const double engine_start = cpu_seconds(RUSAGE_SELF);
	mp_media_t media;
	if (!mp_media_open(&media, &desc))
		return 1;
	mp_media_play(&media, false, false);
	{
		std::unique_lock<std::mutex> lock(done.mutex);
		done.cv.wait(lock, [&] { return done.stopped; });
	}
	mp_media_close(&media);
	const double engine = cpu_seconds(RUSAGE_SELF) - engine_start;

	// RUSAGE_CHILDREN sums every child waited for, the encoding run included, so just the
	// difference belongs to this run.
	const double ffmpeg_start = cpu_seconds(RUSAGE_CHILDREN);
	if (!run({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", clip, "-f", "null", "-"}))
		return 1;
	const double ffmpeg = cpu_seconds(RUSAGE_CHILDREN) - ffmpeg_start;
	unlink(clip.c_str());

	printf("media playback, 10 s 1080p30 H.264 at speed 200: %zu frames\n", done.frames);
	printf("  engine CPU time:  %.3f s\n", engine);
	printf("  ffmpeg -f null:   %.3f s\n", ffmpeg);
	printf("  ratio engine/ffmpeg: %.2f\n", ffmpeg > 0 ? engine / ffmpeg : 0.0);
	// 10 s at 30 fps make 300 frames; any other count fails the bench.
	return done.frames == 300 ? 0 : 1;
}
