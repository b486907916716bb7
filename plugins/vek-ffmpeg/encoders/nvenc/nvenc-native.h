#pragma once

/* The native NVENC kinds (`zarvik_nvenc`, `zarvik_hevc_nvenc`,
 * `zarvik_av1_nvenc`): one record per encoder, built on the creating thread
 * and afterwards used by the core's GPU encode thread only, so none of its
 * fields is locked. The process-wide runtime state lives in
 * nvenc-native.cpp under its own mutex. */

#include "nvenc-interface.h"

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>

#include <vek.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace zarvik
{

enum codec_number : int32_t { codec_h264 = 0, codec_hevc = 1, codec_av1 = 2 };

/* One slot of the ring: our texture, registered with the session; mapped
 * from its encode until its packet is read out. */
struct nv_texture {
	NV_ENC_REGISTERED_PTR res = nullptr;
	ID3D11Texture2D *tex = nullptr;
	NV_ENC_INPUT_PTR mapped = nullptr;
};

/* A texture the core shares, opened once on our device and kept until
 * destroy. */
struct nv_input {
	uint32_t handle = 0;
	ID3D11Texture2D *tex = nullptr;
	IDXGIKeyedMutex *km = nullptr;
};

struct nvenc_encoder {
	vek_encoder_t *encoder = nullptr;
	codec_number codec = codec_h264;
	GUID codec_guid = {};
	void *session = nullptr;

	NV_ENC_INITIALIZE_PARAMS params = {};
	NV_ENC_CONFIG config = {};

	uint32_t lookahead_depth = 0;
	uint32_t buf_count = 0;
	uint32_t output_delay = 0;
	uint32_t buffers_queued = 0;
	size_t next_bitstream = 0;
	size_t cur_bitstream = 0;

	bool encode_started = false;
	bool first_packet = true;
	bool can_change_bitrate = false;
	int32_t bframes = 0;

	std::vector<NV_ENC_OUTPUT_PTR> bitstreams;
	std::vector<nv_texture> textures;
	std::vector<nv_input> input_textures;
	std::deque<int64_t> dts_list;
	std::vector<uint8_t> packet_data;
	int64_t packet_pts = 0;
	bool packet_keyframe = false;

	ID3D11Device *device = nullptr;
	ID3D11DeviceContext *context = nullptr;
	uint32_t cx = 0, cy = 0;
	/* the format the core shares, fixed at build */
	bool p010 = false;

	std::vector<uint8_t> header;
	std::vector<uint8_t> sei;
};

/* The function list the runtime filled; valid once a build passed the
 * runtime set-up. */
extern NV_ENCODE_API_FUNCTION_LIST nv;

/* Structure version of the packaged header at the encoder's interface. */
uint32_t nv_version(const nvenc_encoder *enc, uint32_t packaged);

/* The status check: true when `status` failed, after setting the encoder's
 * last error and logging. */
bool nv_failed(vek_encoder_t *encoder, void *session, NVENCSTATUS status, const char *func,
	       const char *call);

/* Per-frame path, update and teardown (nvenc-texture.cpp). */
bool nv_texture_init(nvenc_encoder *enc);
bool nvenc_encode_tex(void *data, uint32_t handle, int64_t pts, uint64_t lock_key,
		      uint64_t *next_key, struct encoder_packet *packet, bool *received_packet);
bool nvenc_update(void *data, vek_data_t *settings);
void nvenc_destroy(void *data);

} // namespace zarvik
