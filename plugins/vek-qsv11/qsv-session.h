#pragma once

/* One SDK encode session per running encoder, reached only through these
 * functions. Nothing here locks: every function is entered with the module
 * lock (qsv_module_lock) held, which also guards the process-wide
 * implementation, API version, session count and device handle. */

#include <mfx/mfxvideo.h>

#include <cstdint>
#include <mutex>

/* What the tests' build of the module exports for them to reach. */
#ifdef QSV_TEST_SEAMS
#define QSV_SEAM extern "C" __attribute__((visibility("default")))
#else
#define QSV_SEAM extern "C"
#endif

struct qsv_params {
	uint16_t target_usage;
	uint16_t width;
	uint16_t height;
	uint16_t async_depth;
	/* 32 bits, as the SDK's frame information holds them: 120000/1001 must
	 * not wrap */
	uint32_t fps_num;
	uint32_t fps_den;
	/* Kbps, beyond 16 bits: the session scales them into the SDK's fields */
	uint32_t target_bitrate;
	uint32_t max_bitrate;
	uint16_t profile;
	uint16_t rate_control;
	uint16_t accuracy;
	uint16_t convergence;
	uint16_t qpi;
	uint16_t qpp;
	uint16_t qpb;
	uint16_t la_depth;
	uint16_t keyint_sec;
	uint16_t bframes;
	uint16_t icq_quality;
	uint8_t mbbrc;
	uint8_t cqm;
};

struct qsv_session;

/* The module lock: every session call of every encoder in the process. */
extern std::mutex qsv_module_lock;

/* Null on failure, with the status text logged. */
qsv_session *qsv_session_open(const qsv_params &params);
/* 0 done (*out may hold a bitstream, which stays the session's until the
 * next call), 1 more input wanted, -1 failure. */
int qsv_session_encode_frame(qsv_session *s, int64_t ts, const uint8_t *y, const uint8_t *uv,
			     uint32_t y_pitch, uint32_t uv_pitch, mfxBitstream **out);
int qsv_session_encode_texture(qsv_session *s, int64_t ts, uint32_t handle, uint64_t lock_key,
			       uint64_t *next_key, mfxBitstream **out);
/* The session's own buffers. */
void qsv_session_get_headers(qsv_session *s, uint8_t **sps, uint8_t **pps, uint16_t *sps_len,
			     uint16_t *pps_len);
/* 0, or -1 when the reset failed. */
int qsv_session_reconfigure(qsv_session *s, const qsv_params &params);
void qsv_session_close(qsv_session *s);
void qsv_api_version(uint16_t *major, uint16_t *minor);

/* Processor classification, 0 for other vendors and families. */
int qsv_cpu_platform();

/* Platform questions, which the tests' build of the module exports for them
 * to replace. Set before the module's first use. */
QSV_SEAM bool (*qsv_windows8_or_later)();
QSV_SEAM void (*qsv_cpuid)(unsigned leaf, unsigned regs[4]);
/* The library standing for the DXGI and Direct3D 11 system libraries. */
QSV_SEAM const char *qsv_dxgi_library;

/* Writes a failing step's status to the debug log. */
void qsv_print_status(int status, const char *file, int line);
#define QSV_PRINT_STATUS(status) qsv_print_status((status), __FILE__, __LINE__)
