#pragma once

/* The virtual camera's frame queue: POSIX shared memory holding a header and
 * three NV12 frame slots, written by one process (the output) and read by
 * others (the camera filter). The writer holds an exclusive flock on the
 * object while it lives, so a queue whose lock can be taken belongs to a
 * writer that is gone; the writer makes, locks and fills the object under a
 * name of its own and then renames it, so the queue's name only ever shows a
 * whole, locked queue (Linux: the objects are files in /dev/shm). Everything a reader takes from
 * the mapping is checked against the mapping's size first: the other process is not trusted.
 *
 * A handle is used by one thread at a time: the output's start/stop thread
 * and then its video thread for the writer, the filter's frame thread for a
 * reader. Between processes there is no lock: the writer stores the frame,
 * then `read_index`, then `state` (release), a reader loads `state` and
 * `read_index` (acquire) before it copies the slot. */

#include <cstddef>
#include <cstdint>
#include <string>

enum vcam_queue_state : uint32_t {
	VCAM_QUEUE_INVALID = 0,
	VCAM_QUEUE_STARTING = 1,
	VCAM_QUEUE_READY = 2,
	VCAM_QUEUE_STOPPING = 3,
};

enum : uint32_t { VCAM_QUEUE_TYPE_NV12 = 0 };

/* Little-endian, as this machine lays it out; bytes 80 to 95 stay zero. */
struct vcam_queue_header {
	uint32_t write_index;
	uint32_t read_index;
	uint32_t state;
	uint32_t frame_offsets[3];
	uint32_t format;
	uint32_t cx;
	uint32_t cy;
	uint32_t reserved1;
	uint64_t interval;
	uint8_t reserved2[32];
};
static_assert(sizeof(vcam_queue_header) == 80, "the header is 80 bytes");

constexpr size_t vcam_queue_header_space = 96;
constexpr uint32_t vcam_size_min = 2, vcam_size_max = 8192;

/* The slot offsets and the mapping size for a frame size; false when the
 * size cannot be a queue (odd, zero or above the limit). */
bool vcam_queue_layout(uint32_t cx, uint32_t cy, uint32_t offsets[3], uint32_t *mapping_size);

/* True when a header of a mapping of `size` bytes names NV12 and even sizes
 * within the limits, and its three slots lie inside the mapping. */
bool vcam_queue_header_valid(const void *mapping, size_t size);

/* "/VEKVirtualCamVideo-<uid>". */
std::string vcam_queue_name();

enum vcam_scale_target : int32_t { VCAM_SCALE_NV12 = 0, VCAM_SCALE_I420 = 1, VCAM_SCALE_YUY2 = 2 };

struct vcam_scaler {
	int32_t target;
	int32_t src_cx, src_cy, dst_cx, dst_cy;
};

void vcam_scaler_init(vcam_scaler *scaler, vcam_scale_target target, int32_t dst_cx, int32_t dst_cy,
		      int32_t src_cx, int32_t src_cy);
/* One destination frame of dst_cx x dst_cy in the target format from one
 * packed NV12 frame of src_cx x src_cy. */
void vcam_scaler_convert(const vcam_scaler *scaler, uint8_t *dst, const uint8_t *src);

struct vcam_queue;
typedef struct vcam_queue vcam_queue_t;

/* Writer. Null when another writer holds the queue or shared memory fails.
 * The `_at` forms take another object name (tests, fuzzing). */
vcam_queue_t *vcam_queue_create(uint32_t cx, uint32_t cy, uint64_t interval);
vcam_queue_t *vcam_queue_create_at(const std::string &name, uint32_t cx, uint32_t cy,
				   uint64_t interval);
/* Packs the two NV12 planes into the next slot, row by row when a line is
 * longer than cx; never past the slot. */
void vcam_queue_write(vcam_queue_t *queue, const uint8_t *const planes[2],
		      const uint32_t linesizes[2], uint64_t timestamp);

/* Reader. Null while no queue exists or it cannot be mapped. */
vcam_queue_t *vcam_queue_open();
vcam_queue_t *vcam_queue_open_at(const std::string &name);
/* INVALID for null, and for a queue whose header fails the check once it
 * reads READY (the slots are resolved then). */
vcam_queue_state vcam_queue_get_state(vcam_queue_t *queue);
/* The size and interval checked when the queue turned READY. */
void vcam_queue_get_info(vcam_queue_t *queue, uint32_t *cx, uint32_t *cy, uint64_t *interval);
/* The newest frame through the scaler into dst; false once the writer
 * stops, after ten reads without a new frame, or when the scaler's source
 * is not the queue's size. */
bool vcam_queue_read(vcam_queue_t *queue, const vcam_scaler *scaler, uint8_t *dst,
		     uint64_t *timestamp);

/* Either side; accepts null. The writer marks the queue STOPPING and
 * unlinks its name; a reader leaves the queue alone. */
void vcam_queue_close(vcam_queue_t *queue);

/* The size file both sides use: vek-virtualcam.txt under $XDG_CONFIG_HOME,
 * else $HOME/.config. Empty when neither is set. */
std::string vcam_size_file_path();
/* "<cx>x<cy>x<interval>" with even sizes of 2 to 8192 and an interval above
 * 0; false (outputs untouched) otherwise. */
bool vcam_parse_size(const char *text, size_t length, uint32_t *cx, uint32_t *cy,
		     uint64_t *interval);
