/* The native NVENC kinds after their build: the ring of our textures and
 * output buffers, the per-frame path from a texture the core shares to a
 * packet, the delayed read-out, the live bitrate change and teardown. All
 * on the core's GPU encode thread. */

#include "nvenc-native.h"

namespace zarvik
{

namespace
{

#define enc_log(level, format, ...)                                                                \
	blog(level, "[zarvik-nvenc: '%s'] " format, vek_encoder_get_name(enc->encoder),            \
	     ##__VA_ARGS__)

constexpr uint32_t invalid_handle = 0xFFFFFFFFu;
/* A few frame times: a producer that does not hand the texture over by then
 * costs one frame, never the encode thread. */
constexpr DWORD keyed_mutex_wait_ms = 100;
/* DXGI_RESOURCE_PRIORITY_MAXIMUM */
constexpr UINT priority_maximum = 0xC8000000u;

NV_ENC_BUFFER_FORMAT buffer_format(const nvenc_encoder *enc)
{
	return enc->p010 ? NV_ENC_BUFFER_FORMAT_YUV420_10BIT : NV_ENC_BUFFER_FORMAT_NV12;
}

void log_hr(nvenc_encoder *enc, const char *func, const char *what, HRESULT hr)
{
	enc_log(LOG_ERROR, "%s: %s: 0x%08lX", func, what, (unsigned long)(uint32_t)hr);
}

/* The opened texture of a shared handle, opened and cached on first sight;
 * null when it cannot be opened. */
nv_input *get_tex_from_handle(nvenc_encoder *enc, uint32_t handle)
{
	for (nv_input &in : enc->input_textures)
		if (in.handle == handle)
			return &in;

	ID3D11Texture2D *tex = nullptr;
	HRESULT hr = enc->device->OpenSharedResource((HANDLE)(uintptr_t)handle, IID_PPV_ARGS(&tex));
	if (FAILED(hr)) {
		log_hr(enc, "get_tex_from_handle", "OpenSharedResource failed", hr);
		return nullptr;
	}
	IDXGIKeyedMutex *km = nullptr;
	hr = tex->QueryInterface(IID_PPV_ARGS(&km));
	if (FAILED(hr)) {
		log_hr(enc, "get_tex_from_handle", "QueryInterface(IDXGIKeyedMutex) failed", hr);
		tex->Release();
		return nullptr;
	}
	tex->SetEvictionPriority(priority_maximum);
	enc->input_textures.push_back({handle, tex, km});
	return &enc->input_textures.back();
}

/* Reads the oldest queued output when the ring is full (or every queued
 * one when final) into the packet fields. */
bool get_encoded_packet(nvenc_encoder *enc, bool finalize)
{
	void *s = enc->session;
	enc->packet_data.clear();
	if (!enc->buffers_queued)
		return true;
	/* the first packet comes with the frame after the first output-delay
	 * frames, so the slot read is always older than the one just filled */
	if (!finalize && enc->buffers_queued <= enc->output_delay)
		return true;

	const size_t count = finalize ? enc->buffers_queued : 1;
	for (size_t i = 0; i < count; i++) {
		const size_t cur = enc->cur_bitstream;
		NV_ENC_OUTPUT_PTR bs = enc->bitstreams[cur];
		nv_texture &nvtex = enc->textures[cur];

		NV_ENC_LOCK_BITSTREAM lock = {};
		lock.version = nv_version(enc, NV_ENC_LOCK_BITSTREAM_VER);
		lock.outputBitstream = bs;
		lock.doNotWait = false;
		if (nv_failed(enc->encoder, s, nv.nvEncLockBitstream(s, &lock),
			      "get_encoded_packet", "nv.nvEncLockBitstream(s, &lock)"))
			return false;

		if (enc->first_packet) {
			uint8_t buf[256];
			uint32_t size = 0;
			NV_ENC_SEQUENCE_PARAM_PAYLOAD payload = {};
			payload.version = nv_version(enc, NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER);
			payload.spsppsBuffer = buf;
			payload.inBufferSize = sizeof(buf);
			payload.outSPSPPSPayloadSize = &size;
			nv.nvEncGetSequenceParams(s, &payload);
			enc->header.assign(buf, buf + std::min<size_t>(size, sizeof(buf)));
			enc->first_packet = false;
		}

		const auto *bytes = static_cast<const uint8_t *>(lock.bitstreamBufferPtr);
		enc->packet_data.assign(bytes, bytes + lock.bitstreamSizeInBytes);
		enc->packet_pts = (int64_t)lock.outputTimeStamp;
		enc->packet_keyframe = lock.pictureType == NV_ENC_PIC_TYPE_IDR;

		if (nv_failed(enc->encoder, s, nv.nvEncUnlockBitstream(s, bs), "get_encoded_packet",
			      "nv.nvEncUnlockBitstream(s, bs->ptr)"))
			return false;
		if (nvtex.mapped) {
			if (nv_failed(enc->encoder, s, nv.nvEncUnmapInputResource(s, nvtex.mapped),
				      "get_encoded_packet", "unmap"))
				return false;
			nvtex.mapped = nullptr;
		}

		if (++enc->cur_bitstream == enc->buf_count)
			enc->cur_bitstream = 0;
		enc->buffers_queued--;
	}
	return true;
}

} // namespace

bool nv_texture_init(nvenc_encoder *enc)
{
	enc->textures.reserve(enc->buf_count);
	for (uint32_t i = 0; i < enc->buf_count; i++) {
		D3D11_TEXTURE2D_DESC desc = {};
		desc.Width = enc->cx;
		desc.Height = enc->cy;
		desc.MipLevels = 1;
		desc.ArraySize = 1;
		desc.Format = enc->p010 ? DXGI_FORMAT_P010 : DXGI_FORMAT_NV12;
		desc.SampleDesc.Count = 1;
		desc.Usage = D3D11_USAGE_DEFAULT;
		desc.BindFlags = D3D11_BIND_RENDER_TARGET;
		desc.CPUAccessFlags = 0;

		ID3D11Texture2D *tex = nullptr;
		HRESULT hr = enc->device->CreateTexture2D(&desc, nullptr, &tex);
		if (FAILED(hr)) {
			log_hr(enc, "nv_texture_init", "Failed to create texture", hr);
			return false;
		}
		tex->SetEvictionPriority(priority_maximum);

		NV_ENC_REGISTER_RESOURCE res = {};
		res.version = nv_version(enc, NV_ENC_REGISTER_RESOURCE_VER);
		res.resourceType = NV_ENC_INPUT_RESOURCE_TYPE_DIRECTX;
		res.resourceToRegister = tex;
		res.width = enc->cx;
		res.height = enc->cy;
		res.bufferFormat = buffer_format(enc);
		res.bufferUsage = NV_ENC_INPUT_IMAGE;
		if (nv_failed(enc->encoder, enc->session,
			      nv.nvEncRegisterResource(enc->session, &res), "nv_texture_init",
			      "nv.nvEncRegisterResource(enc->session, &res)")) {
			tex->Release();
			return false;
		}
		enc->textures.push_back({res.registeredResource, tex, nullptr});
	}
	return true;
}

bool nvenc_encode_tex(void *data, uint32_t handle, int64_t pts, uint64_t lock_key,
		      uint64_t *next_key, struct encoder_packet *packet, bool *received_packet)
{
	auto *enc = static_cast<nvenc_encoder *>(data);
	void *s = enc->session;

	if (handle == invalid_handle) {
		enc_log(LOG_ERROR, "Encode failed: bad texture handle");
		*next_key = lock_key;
		return false;
	}
	nv_input *input = get_tex_from_handle(enc, handle);
	if (!input) {
		*next_key = lock_key;
		return false;
	}

	const HRESULT acquired = input->km->AcquireSync(lock_key, keyed_mutex_wait_ms);
	if (acquired == WAIT_TIMEOUT_RESULT || FAILED(acquired)) {
		log_hr(enc, "nvenc_encode_tex", "AcquireSync failed", acquired);
		*next_key = lock_key;
		return false;
	}

	enc->dts_list.push_back(pts);

	const size_t slot = enc->next_bitstream;
	nv_texture &nvtex = enc->textures[slot];
	enc->context->CopyResource(nvtex.tex, input->tex);
	input->km->ReleaseSync(*next_key);

	NV_ENC_MAP_INPUT_RESOURCE map = {};
	map.version = nv_version(enc, NV_ENC_MAP_INPUT_RESOURCE_VER);
	map.registeredResource = nvtex.res;
	if (nv_failed(enc->encoder, s, nv.nvEncMapInputResource(s, &map), "nvenc_encode_tex",
		      "nv.nvEncMapInputResource(enc->session, &map)"))
		return false;
	nvtex.mapped = map.mappedResource;

	NV_ENC_PIC_PARAMS params = {};
	params.version = nv_version(enc, NV_ENC_PIC_PARAMS_VER);
	params.pictureStruct = NV_ENC_PIC_STRUCT_FRAME;
	params.inputBuffer = nvtex.mapped;
	params.bufferFmt = buffer_format(enc);
	params.inputTimeStamp = (uint64_t)pts;
	params.inputWidth = enc->cx;
	params.inputHeight = enc->cy;
	params.inputPitch = enc->cx;
	params.outputBitstream = enc->bitstreams[slot];
	const NVENCSTATUS status = nv.nvEncEncodePicture(s, &params);
	if (status != NV_ENC_SUCCESS && status != NV_ENC_ERR_NEED_MORE_INPUT) {
		nv_failed(enc->encoder, s, status, "nvenc_encode_tex", "nvEncEncodePicture");
		return false;
	}

	enc->encode_started = true;
	enc->buffers_queued++;
	if (++enc->next_bitstream == enc->buf_count)
		enc->next_bitstream = 0;

	if (!get_encoded_packet(enc, false))
		return false;

	if (!enc->packet_data.empty()) {
		const int64_t dts = enc->dts_list.front();
		enc->dts_list.pop_front();
		packet->data = enc->packet_data.data();
		packet->size = enc->packet_data.size();
		packet->type = VEK_ENCODER_VIDEO;
		packet->pts = enc->packet_pts;
		packet->dts = dts - (int64_t)enc->bframes * packet->timebase_num;
		packet->keyframe = enc->packet_keyframe;
		*received_packet = true;
	} else {
		*received_packet = false;
	}
	return true;
}

bool nvenc_update(void *data, vek_data_t *settings)
{
	auto *enc = static_cast<nvenc_encoder *>(data);
	if (!enc->can_change_bitrate)
		return true;
	const uint32_t bitrate = (uint32_t)vek_data_get_int(settings, "bitrate");
	enc->config.rcParams.averageBitRate = bitrate * 1000;
	enc->config.rcParams.maxBitRate = bitrate * 1000;

	NV_ENC_RECONFIGURE_PARAMS params = {};
	params.version = nv_version(enc, NV_ENC_RECONFIGURE_PARAMS_VER);
	params.reInitEncodeParams = enc->params;
	params.resetEncoder = 1;
	params.forceIDR = 1;
	return !nv_failed(enc->encoder, enc->session,
			  nv.nvEncReconfigureEncoder(enc->session, &params), "nvenc_update",
			  "nv.nvEncReconfigureEncoder(enc->session, &params)");
}

void nvenc_destroy(void *data)
{
	auto *enc = static_cast<nvenc_encoder *>(data);
	void *s = enc->session;

	if (enc->encode_started) {
		NV_ENC_PIC_PARAMS params = {};
		params.version = nv_version(enc, NV_ENC_PIC_PARAMS_VER);
		params.encodePicFlags = NV_ENC_PIC_FLAG_EOS;
		nv.nvEncEncodePicture(s, &params);
		get_encoded_packet(enc, true);
	}
	for (nv_texture &t : enc->textures) {
		if (t.res) {
			if (t.mapped)
				nv.nvEncUnmapInputResource(s, t.mapped);
			nv.nvEncUnregisterResource(s, t.res);
		}
		t.tex->Release();
	}
	for (NV_ENC_OUTPUT_PTR bs : enc->bitstreams)
		nv.nvEncDestroyBitstreamBuffer(s, bs);
	if (s)
		nv.nvEncDestroyEncoder(s);
	for (nv_input &in : enc->input_textures) {
		in.km->Release();
		in.tex->Release();
	}
	if (enc->context)
		enc->context->Release();
	if (enc->device)
		enc->device->Release();
	delete enc;
}

} // namespace zarvik
