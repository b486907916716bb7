/* The core on the Direct3D 11 back end feeding a texture encoder from its
 * GPU encode thread: the encoder opens each shared NV12 frame by its handle
 * on a layer device of its own, under the keyed mutex, and reads the scene
 * back from both planes, as a hardware encoder does. */

#include "corner_scene.hpp"
#include "video_test.hpp"

#include <vek-output-internal.h>

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>

#include <algorithm>
#include <vector>

using namespace video_test;

namespace nv12_encode
{

constexpr uint32_t pic_w = 128, pic_h = 72;

using corner_scene::block_h;
using corner_scene::block_rgb;
using corner_scene::block_w;
using corner_scene::bottom_rgb;
using corner_scene::top_rgb;

/* Per region the lowest and highest Y, U and V inside it, two pixels clear
 * of its edges (the chroma of an edge mixes both sides). */
struct ScanRegion {
	uint32_t x0, y0, x1, y1; /* luma pixels, end exclusive */
};
constexpr ScanRegion regions[] = {
    {2, 2, block_w - 2, block_h - 2},           /* block */
    {block_w + 4, 2, pic_w - 2, pic_h / 2 - 2}, /* top, right of the block */
    {2, pic_h / 2 + 4, pic_w - 2, pic_h - 2},   /* bottom */
};
constexpr size_t region_count = sizeof(regions) / sizeof(regions[0]);

/* Six bytes per region: min and max of Y, U, V. */
std::vector<uint8_t> measure(const uint8_t *y_plane, size_t y_pitch, const uint8_t *uv_plane,
			     size_t uv_pitch)
{
	std::vector<uint8_t> out;
	for (const ScanRegion &r : regions) {
		uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
		auto take = [&](int i, uint8_t v) {
			lo[i] = std::min(lo[i], v);
			hi[i] = std::max(hi[i], v);
		};
		for (uint32_t y = r.y0; y < r.y1; y++)
			for (uint32_t x = r.x0; x < r.x1; x++) {
				take(0, y_plane[y * y_pitch + x]);
				const uint8_t *uv = &uv_plane[(y / 2) * uv_pitch + (x / 2) * 2];
				take(1, uv[0]);
				take(2, uv[1]);
			}
		for (int i = 0; i < 3; i++) {
			out.push_back(lo[i]);
			out.push_back(hi[i]);
		}
	}
	return out;
}

void expect_scene(const std::vector<uint8_t> &m, const char *what)
{
	ASSERT_EQ(m.size(), region_count * 6) << what;
	const corner_scene::Rgb colours[] = {block_rgb, top_rgb, bottom_rgb};
	for (size_t i = 0; i < region_count; i++) {
		const Yuv want = rec709_limited(colours[i].r, colours[i].g, colours[i].b);
		const int codes[3] = {want.y, want.u, want.v};
		for (int c = 0; c < 3; c++) {
			EXPECT_NEAR(m[i * 6 + c * 2], codes[c], 2)
			    << what << " region " << i << " plane " << c;
			EXPECT_NEAR(m[i * 6 + c * 2 + 1], codes[c], 2)
			    << what << " region " << i << " plane " << c;
		}
	}
}

/* A texture encoder on a layer device of its own. */
struct LayerEncoder {
	ID3D11Device *device = nullptr;
	ID3D11DeviceContext *context = nullptr;
	ID3D11Texture2D *staging = nullptr;
	std::vector<uint8_t> payload;
	uint64_t frames = 0;
};

const char *layer_encoder_name(void *)
{
	return "Layer device test encoder";
}

void layer_encoder_destroy(void *data)
{
	auto *enc = static_cast<LayerEncoder *>(data);
	if (enc->staging)
		enc->staging->Release();
	if (enc->context)
		enc->context->Release();
	if (enc->device)
		enc->device->Release();
	delete enc;
}

void *layer_encoder_create(vek_data_t *, vek_encoder_t *)
{
	auto *enc = new LayerEncoder;
	if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
				     D3D11_SDK_VERSION, &enc->device, nullptr, &enc->context))) {
		layer_encoder_destroy(enc);
		return nullptr;
	}
	return enc;
}

/* GPU encode thread. Reads the frame under lock_key into a staging copy and
 * hands the texture on with next_key; the payload is the frame counter
 * followed by the measured codes. */
bool layer_encoder_encode(void *data, uint32_t handle, int64_t pts, uint64_t lock_key,
			  uint64_t *next_key, struct encoder_packet *packet, bool *received)
{
	auto *enc = static_cast<LayerEncoder *>(data);
	ID3D11Texture2D *texture = nullptr;
	if (FAILED(
		enc->device->OpenSharedResource((HANDLE)(uintptr_t)handle, IID_PPV_ARGS(&texture))))
		return false;
	IDXGIKeyedMutex *mutex = nullptr;
	bool ok = SUCCEEDED(texture->QueryInterface(IID_PPV_ARGS(&mutex))) &&
		  mutex->AcquireSync(lock_key, 10000) == S_OK;
	if (ok && !enc->staging) {
		D3D11_TEXTURE2D_DESC desc;
		texture->GetDesc(&desc);
		desc.Usage = D3D11_USAGE_STAGING;
		desc.BindFlags = 0;
		desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
		desc.MiscFlags = 0;
		ok = desc.Format == DXGI_FORMAT_NV12 &&
		     SUCCEEDED(enc->device->CreateTexture2D(&desc, nullptr, &enc->staging));
	}
	if (ok) {
		enc->context->CopyResource(enc->staging, texture);
		mutex->ReleaseSync(*next_key);
		D3D11_MAPPED_SUBRESOURCE mapped = {};
		ok = SUCCEEDED(enc->context->Map(enc->staging, 0, D3D11_MAP_READ, 0, &mapped));
		if (ok) {
			const auto *bytes = static_cast<const uint8_t *>(mapped.pData);
			enc->payload.assign(1, (uint8_t)enc->frames++);
			std::vector<uint8_t> m =
			    measure(bytes, mapped.RowPitch, bytes + (size_t)mapped.RowPitch * pic_h,
				    mapped.RowPitch);
			enc->payload.insert(enc->payload.end(), m.begin(), m.end());
			enc->context->Unmap(enc->staging, 0);
		}
	}
	if (mutex)
		mutex->Release();
	texture->Release();
	if (!ok)
		return false;

	packet->data = enc->payload.data();
	packet->size = enc->payload.size();
	packet->pts = packet->dts = pts;
	packet->type = VEK_ENCODER_VIDEO;
	packet->keyframe = true;
	*received = true;
	return true;
}

using D3D11TextureEncode = Core;

TEST_F(D3D11TextureEncode, EncoderReadsTheSharedPairOnItsOwnDevice)
{
	unsetenv("DISPLAY");
	struct vek_encoder_info info = {};
	info.id = "test_layer_texture";
	info.type = VEK_ENCODER_VIDEO;
	info.codec = "h264";
	info.get_name = layer_encoder_name;
	info.create = layer_encoder_create;
	info.destroy = layer_encoder_destroy;
	info.encode_texture = layer_encoder_encode;
	info.caps = VEK_ENCODER_CAP_PASS_TEXTURE;
	vek_register_encoder(&info);

	LogCapture log;
	ASSERT_TRUE(corner_scene::start_on_d3d11(pic_w, pic_h));
	EXPECT_EQ(log.count(LOG_INFO, "NV12 texture support enabled"), 1u);

	FrameSink sink(VIDEO_FORMAT_NV12, pic_w, pic_h, 1);
	EXPECT_TRUE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
	const bool got_frames = sink.wait_for(4);
	vek_remove_raw_video_callback(FrameSink::callback, &sink);
	ASSERT_TRUE(got_frames);

	vek_encoder_t *encoder =
	    vek_video_encoder_create("test_layer_texture", "layer encoder", nullptr, nullptr);
	ASSERT_NE(encoder, nullptr);
	vek_encoder_set_video(encoder, vek_get_video());
	ASSERT_TRUE(encoder_initialize(encoder));
	corner_scene::Packets packets;
	ASSERT_TRUE(packets.collect(encoder, 4));

	std::lock_guard lock(packets.mutex);
	for (size_t i = 0; i < packets.list.size(); i++) {
		SCOPED_TRACE(i);
		const std::vector<uint8_t> &payload = packets.list[i].data;
		if (i > 0) {
			EXPECT_GT(packets.list[i].pts, packets.list[i - 1].pts);
		}
		ASSERT_FALSE(payload.empty());
		EXPECT_EQ(payload[0], (uint8_t)i);
		expect_scene({payload.begin() + 1, payload.end()}, "texture");
	}

	const Frame frame = sink.frames().back();
	ASSERT_EQ(frame.planes.size(), 2u);
	expect_scene(measure(frame.planes[0].data(), frame.linesizes[0], frame.planes[1].data(),
			     frame.linesizes[1]),
		     "raw frame");
}

} // namespace nv12_encode
