/* What the virtual camera's reader takes from another process: the frame
 * queue's shared memory, mapped as the reader maps it, checked and read
 * through the scaler; and the size file, which anyone may edit. */

#include "fuzz-common.hpp"

#include <vcam-queue.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint32_t cx = 0, cy = 0;
	uint64_t interval = 0;
	if (vcam_parse_size(reinterpret_cast<const char *>(data), size, &cx, &cy, &interval) &&
	    (cx % 2 || cy % 2 || cx > vcam_size_max || cy > vcam_size_max || !interval))
		abort();

	/* a name of the process's own: a writer elsewhere is left alone */
	static const std::string name = "/vek-fuzz-vcam-" + std::to_string(getpid());
	const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
	if (fd < 0)
		return 0;
	const bool written = write(fd, data, size) == (ssize_t)size;
	close(fd);
	vcam_queue_t *queue = written ? vcam_queue_open_at(name) : nullptr;
	const bool valid = vcam_queue_header_valid(data, size);
	if (vcam_queue_get_state(queue) == VCAM_QUEUE_READY) {
		if (!valid)
			abort();
		vcam_queue_get_info(queue, &cx, &cy, &interval);
		/* a pin of 64 x 48 takes any queue size */
		for (vcam_scale_target target : {VCAM_SCALE_NV12, VCAM_SCALE_I420, VCAM_SCALE_YUY2}) {
			vcam_scaler scaler;
			vcam_scaler_init(&scaler, target, 64, 48, (int32_t)cx, (int32_t)cy);
			std::vector<uint8_t> frame(64 * 48 * 2);
			uint64_t ts;
			vcam_queue_read(queue, &scaler, frame.data(), &ts);
		}
	}
	vcam_queue_close(queue);
	shm_unlink(name.c_str());
	return 0;
}
