/* AMD's encoder kinds: textures of the core's GPU encode path copied into
 * pooled textures on a device of our graphics layer (a runtime with
 * Direct3D 11), or raw frames copied into pooled host buffers on the
 * runtime's Vulkan context (the Linux runtime), each wrapped in a runtime
 * surface. The runtime hands a pooled item back through
 * OnSurfaceDataRelease. */

#include "amf-encoder.h"
#include "encoders/common/ffmpeg-encoders.h"

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>

#include <dlfcn.h>

#include <cstring>
#include <map>

using namespace amf;

namespace
{

// Runs AMD's H.264 and HEVC encoders behind the core's callbacks, with a texture kind and a
// raw-frame kind for each codec. Creation makes a context and a component, sets properties and
// calls Init; a texture kind that fails there reroutes to the raw-frame kind. To encode, a frame
// is copied into a pooled item, wrapped in a surface, recorded as active and submitted; output is
// queued and leaves one packet per call. The encode thread and the runtime's release callback
// share the pools under pool_mutex. Helpers throw, and the callbacks turn that into a log line and
// a failed result.
const char *const layer_library = "libvek-d3d11-gl.so";
constexpr UINT amd_vendor = 0x1002;
constexpr uint32_t invalid_handle = 0xFFFFFFFF;
// Five seconds, the longest amf_submit_and_fetch keeps retrying while the runtime's input is full.
constexpr uint64_t submit_limit_ns = 5000000000ULL;

/* A reference to a layer object. */
template <typename T> struct layer_ref {
	// Owns one reference, or is null. Copying is deleted because two owners of one reference would
	// release it twice.
	T *p = nullptr;
	layer_ref() = default;
	layer_ref(const layer_ref &) = delete;
	layer_ref &operator=(const layer_ref &) = delete;
	layer_ref(layer_ref &&o) noexcept : p(o.p) { o.p = nullptr; }
	layer_ref &operator=(layer_ref &&o) noexcept
	{
		// Swapping hands the old reference to the source object, whose destructor releases it.
		// Nothing is released at the moment of assignment.
		std::swap(p, o.p);
		return *this;
	}
	~layer_ref()
	{
		if (p)
			p->Release();
	}
	// For calls that write a new object into the pointer. The old value is overwritten without a
	// release, so the reference must be null at that point.
	T **out() { return &p; }
	T *operator->() const { return p; }
	T *get() const { return p; }
};

bool is_10bit(video_format format)
{
	return format == VIDEO_FORMAT_I010 || format == VIDEO_FORMAT_P010;
}

bool is_rec2100(video_colorspace space)
{
	return space == VIDEO_CS_2100_PQ || space == VIDEO_CS_2100_HLG;
}

const video_output_info *output_info(amf_base *enc)
{
	return video_output_get_info(vek_encoder_video(enc->encoder));
}

const char *encoder_name(amf_base *enc)
{
	return vek_encoder_get_name(enc->encoder);
}

void log_amf_error(amf_base *enc, const char *op, const amf_error &e)
{
	blog(LOG_ERROR, "[%s: '%s'] %s: %s: %ls", enc->encoder_str, encoder_name(enc), op, e.text,
	     amf_result_text(e.result));
}

// The cast through uint32_t stops sign extension: where long has 64 bits, a negative code would
// otherwise print with eight extra F digits in front.
void log_hr_error(amf_base *enc, const char *op, const amf_hr_error &e)
{
	blog(LOG_ERROR, "[%s: '%s'] %s: %s: 0x%lX", enc->encoder_str, encoder_name(enc), op, e.text,
	     (unsigned long)(uint32_t)e.hr);
}

void log_text_error(amf_base *enc, const char *op, const char *text)
{
	blog(LOG_ERROR, "[%s: '%s'] %s: %s", enc->encoder_str, encoder_name(enc), op, text);
}

// A refused property is logged and no more, so a runtime that lacks one of them can still be used.
// The amf_set_prop overloads and set_size all end here.
void set_variant(amf_base *enc, const wchar_t *name, const AMFVariant &v)
{
	AMF_RESULT res = enc->amf_encoder->SetProperty(name, v);
	if (res != AMF_OK)
		blog(LOG_ERROR, "[%s: '%s'] Failed to set property '%ls': %ls", enc->encoder_str,
		     encoder_name(enc), name, amf_result_text(res));
}

// Accepts a boolean as 0 or 1 as well as an integer. On false, *out keeps its old value, so
// callers can preset a default.
bool get_int(AMFPropertyStorage *from, const wchar_t *name, int64_t *out)
{
	AMFVariant v;
	if (from->GetProperty(name, &v) != AMF_OK)
		return false;
	if (v.type == AMF_VARIANT_INT64)
		*out = v.int64Value;
	else if (v.type == AMF_VARIANT_BOOL)
		*out = v.boolValue;
	else
		return false;
	return true;
}

// One shared texture of the core as opened on this device, with the keyed mutex that orders access
// to it. It can be moved but not copied, because of its references.
struct amf_input_texture {
	uint32_t handle;
	layer_ref<ID3D11Texture2D> tex;
	layer_ref<IDXGIKeyedMutex> km;
};

/* The items a kind copies its input into (textures or host buffers), each
 * either available, held by the encode thread between take and put_active,
 * or active under the one surface that wraps it until the runtime releases
 * that surface. */
template <typename Item> struct amf_pooled : amf_base, AMFSurfaceObserver {
	// Set before pool_mutex is taken in shut_pool, so a release callback that gets the lock
	// afterwards sees it and does not refill the emptied pool.
	std::atomic<bool> destroying{false};

	/* guards available and active */
	std::mutex pool_mutex;
	std::vector<Item> available;
	// Keyed by the surface's address, which is what the runtime passes to the release callback.
	std::map<AMFSurface *, Item> active;

	explicit amf_pooled(bool is_fallback) : amf_base(is_fallback) {}

	/* First thing in the final kind's destructor, while the runtime may
	 * still call through this object's vtable: once the pools are empty no
	 * release is in flight, and the ended component owes none. */
	void shut_pool()
	{
		destroying = true;
		{
			std::lock_guard lock(pool_mutex);
			active.clear();
			available.clear();
		}
		// Outside the lock on purpose: a release call made during termination takes pool_mutex,
		// which is not recursive, and would deadlock if it were still held here.
		terminate_runtime();
	}

	/* Encode thread: the last available item, else make() under the lock. */
	template <typename Make> Item take(Make &&make)
	{
		// If make() throws, the guard still unlocks. An item taken from here is in neither pool,
		// so on a later error the caller's local variable frees it.
		std::lock_guard lock(pool_mutex);
		if (available.empty())
			return make();
		Item item = std::move(available.back());
		available.pop_back();
		return item;
	}

	/* Encode thread: the surface wraps the item from now on. */
	void put_active(AMFSurface *surface, Item &&item)
	{
		std::lock_guard lock(pool_mutex);
		// Item is moved, not copied. For a vector this keeps the storage address, which matters
		// because the surface already points at buf.data().
		active[surface] = std::move(item);
	}

	/* Runtime thread. */
	void OnSurfaceDataRelease(AMFSurface *surface) override
	{
		std::lock_guard lock(pool_mutex);
		if (destroying)
			return;
		// A surface that was not recorded through put_active is ignored.
		auto it = active.find(surface);
		if (it == active.end())
			return;
		available.push_back(std::move(it->second));
		active.erase(it);
	}

	void init_dx11(void *device)
	{
		AMF_RESULT res = amf_context->InitDX11(device, AMF_DX11_1);
		if (res != AMF_OK)
			throw amf_error{"InitDX11 failed", res};
	}
};

// The callbacks cast the core's void pointer straight to amf_base, so amf_base has to stay the
// first base of amf_pooled. The destructor calls shut_pool itself because by the time a base
// destructor runs, these members are gone.
struct amf_texencode final : amf_pooled<layer_ref<ID3D11Texture2D>> {
	/* encode thread only; opened on first sight, kept until destruction */
	std::vector<amf_input_texture> input_textures;
	layer_ref<ID3D11Device> device;
	layer_ref<ID3D11DeviceContext> device_context;

	amf_texencode() : amf_pooled(false) {}
	~amf_texencode() override { shut_pool(); }
	void init_context() override { init_dx11(device.get()); }
};

// The items are plain byte vectors. Their size depends on linesize, which is not known until the
// first frame arrives, so none is made at creation.
struct amf_fallback final : amf_pooled<std::vector<uint8_t>> {
	amf_fallback() : amf_pooled(true) {}
	~amf_fallback() override { shut_pool(); }
	/* Host surfaces need no device of ours; the Linux runtime has no
	 * Direct3D 11, so its own Vulkan device carries the context. */
	void init_context() override
	{
		AMF_RESULT res = amf_context->InitVulkan(nullptr);
		if (res != AMF_OK)
			throw amf_error{"InitVulkan failed", res};
	}
};

/* ------------------------------------------------------------------------- */
/* Creation */

void check_texture_support(vek_encoder_t *encoder, amf_codec codec)
{
	// Every refusal here is a thrown text that create_texencode logs before it reroutes to the
	// fallback kind. Running this before the object is made keeps a refusal cheap.
	if (vek_encoder_scaling_enabled(encoder))
		throw "Encoder scaling is active";
	if (codec == amf_codec_avc && !amf_nv12_active())
		throw "NV12 textures aren't active";
	// HEVC can take either format, so it is refused when neither is active; H.264 above needs
	// NV12.
	if (codec == amf_codec_hevc && !amf_nv12_active() && !amf_p010_active())
		throw "NV12/P010 textures aren't active";

	const video_output_info *voi = video_output_get_info(vek_encoder_video(encoder));
	if (voi && !is_10bit(voi->format) && is_rec2100(voi->colorspace))
		throw "VEK does not support 8-bit output of Rec. 2100";

	vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	// The entry of the adapter the core renders on, because the shared textures come from that
	// adapter.
	const amf_adapter_support &support = amf_adapters[ovi.adapter];
	if (codec == amf_codec_avc ? !support.supports_avc : !support.supports_hevc)
		throw "Wrong adapter";
}

// Opens a second device on the core's adapter so that the core's shared textures can be opened on
// it. HRESULT errors have to end here as false: create_texencode has handlers for amf_error and
// for texts, but none for amf_hr_error.
bool amf_init_d3d11(amf_texencode *enc)
try {
	// RTLD_NOLOAD gives a handle just when the library is already in the process, so the copy in
	// use is preferred and os_dlopen is the second choice.
	void *lib = dlopen(layer_library, RTLD_NOW | RTLD_NOLOAD);
	if (!lib)
		lib = os_dlopen(layer_library);
	if (!lib)
		throw "Couldn't get D3D11/DXGI libraries? That definitely shouldn't be possible.";
	auto create_factory =
	    reinterpret_cast<decltype(&CreateDXGIFactory1)>(dlsym(lib, "CreateDXGIFactory1"));
	auto create_device =
	    reinterpret_cast<decltype(&D3D11CreateDevice)>(dlsym(lib, "D3D11CreateDevice"));
	if (!create_factory || !create_device)
		throw "Failed to load D3D11/DXGI procedures";

	layer_ref<IDXGIFactory1> factory;
	HRESULT hr = create_factory(IID_PPV_ARGS(factory.out()));
	if (FAILED(hr))
		throw amf_hr_error{"CreateDXGIFactory1 failed", hr};

	vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	layer_ref<IDXGIAdapter> adapter;
	hr = factory->EnumAdapters(ovi.adapter, adapter.out());
	if (FAILED(hr))
		throw amf_hr_error{"EnumAdapters failed", hr};

	DXGI_ADAPTER_DESC desc = {};
	adapter->GetDesc(&desc);
	if (desc.VendorId != amd_vendor)
		throw "Seems somehow AMF is trying to initialize on a non-AMD adapter";

	// Direct3D demands the UNKNOWN driver type when an adapter is passed explicitly; a hardware
	// type would make the call fail.
	hr =
	    create_device(adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
			  D3D11_SDK_VERSION, enc->device.out(), nullptr, enc->device_context.out());
	if (FAILED(hr))
		throw amf_hr_error{"D3D11CreateDevice failed", hr};
	return true;
} catch (const amf_hr_error &e) {
	log_hr_error(enc, "amf_init_d3d11", e);
	return false;
} catch (const char *text) {
	log_text_error(enc, "amf_init_d3d11", text);
	return false;
}

// Shared first step of both configure functions: derives size, rate, colour codes and surface
// format from the video output, then makes the context and the component. It sets no properties
// and does not call Init. enc->codec must be set before, since the format and component name
// depend on it.
bool amf_create_encoder(amf_base *enc)
try {
	const video_output_info *voi = output_info(enc);
	video_format format = voi->format;
	// The raw-frame kind receives converted frames, so this choice must agree with
	// amf_avc_video_info and amf_hevc_video_info: the three RGB layouts become RGBA, 10-bit HEVC
	// becomes P010 and the rest NV12. A mismatch would make the copy read the wrong layout.
	if (enc->fallback) {
		if (format == VIDEO_FORMAT_RGBA || format == VIDEO_FORMAT_BGRA ||
		    format == VIDEO_FORMAT_BGRX)
			format = VIDEO_FORMAT_RGBA;
		else if (enc->codec == amf_codec_hevc && is_10bit(format))
			format = VIDEO_FORMAT_P010;
		else
			format = VIDEO_FORMAT_NV12;
	}

	enc->width = vek_encoder_get_width(enc->encoder);
	enc->height = vek_encoder_get_height(enc->encoder);
	enc->fps_num = voi->fps_num;
	enc->fps_den = voi->fps_den;
	enc->frame_rate = {voi->fps_num, voi->fps_den};
	enc->full_range = voi->range == VIDEO_RANGE_FULL;

	/* profile at partial and full range, transfer, primaries */
	struct colour_codes {
		int32_t partial, full, transfer, primaries;
	};
	static const colour_codes bt709 = {1, 7, 1, 1};
	static const std::map<video_colorspace, colour_codes> codes = {
	    {VIDEO_CS_601, {0, 3, 6, 6}},
	    {VIDEO_CS_SRGB, {1, 7, 13, 1}},
	    {VIDEO_CS_2100_PQ, {2, 8, 16, 9}},
	    {VIDEO_CS_2100_HLG, {2, 8, 18, 9}},
	};
	// A colour space without an entry uses the bt709 row. For example, PQ at full range gives
	// profile 8, transfer 16 and primaries 9, while an unlisted space at partial range gives 1, 1
	// and 1.
	auto found = codes.find(voi->colorspace);
	const colour_codes &cc = found == codes.end() ? bt709 : found->second;
	enc->out_color_profile = enc->full_range ? cc.full : cc.partial;
	enc->out_transfer = cc.transfer;
	enc->out_primaries = cc.primaries;

	enc->amf_format = format == VIDEO_FORMAT_RGBA   ? AMF_SURFACE_RGBA
			  : format == VIDEO_FORMAT_P010 ? AMF_SURFACE_P010
							: AMF_SURFACE_NV12;

	// The encoder goes before the context it was created on.
	enc->amf_encoder.reset();
	enc->amf_context.reset();
	AMF_RESULT res = amf_factory->CreateContext(enc->amf_context.out());
	if (res != AMF_OK)
		throw amf_error{"CreateContext failed", res};
	// Virtual: Direct3D 11 on our device for textures, the runtime's own Vulkan device for raw
	// frames. It has to come before CreateComponent, which builds on the initialised context.
	enc->init_context();
	res = amf_factory->CreateComponent(enc->amf_context.get(),
					   enc->codec == amf_codec_avc ? L"AMFVideoEncoderVCE_AVC"
								       : L"AMFVideoEncoderHW_HEVC",
					   enc->amf_encoder.out());
	if (res != AMF_OK)
		throw amf_error{"CreateComponent failed", res};

	// Load in 16x16 blocks per second, with both sides rounded up. 1920x1080 at 60 fps gives 120 *
	// 68 * 60 = 489600. The 64-bit casts keep the product from overflowing.
	enc->throughput = (int64_t)((enc->width + 15) / 16) * (int64_t)((enc->height + 15) / 16) *
			  (int64_t)enc->fps_num / (int64_t)enc->fps_den;
	return true;
} catch (const amf_error &e) {
	log_amf_error(enc, "amf_create_encoder", e);
	return false;
}

void set_size(amf_base *enc, const wchar_t *name)
{
	AMFVariant v;
	v.type = AMF_VARIANT_SIZE;
	v.sizeValue = {(int32_t)enc->width, (int32_t)enc->height};
	set_variant(enc, name, v);
}

// Keeps the stream header for amf_extra_data. If the property is missing or is not an interface,
// the header stays as it was.
void read_header(amf_base *enc, const wchar_t *name)
{
	AMFVariant v;
	if (enc->amf_encoder->GetProperty(name, &v) != AMF_OK || v.type != AMF_VARIANT_INTERFACE ||
	    !v.pInterface)
		return;
	AMFInterface *iface = v.pInterface;
	enc->header.reset();
	iface->QueryInterface(AMF_IID_BUFFER, reinterpret_cast<void **>(enc->header.out()));
	// GetProperty handed out a reference of its own; it is dropped once QueryInterface has put a
	// separate one into header.
	iface->Release();
}

/* What the device reports; unreported values keep their defaults. */
void read_caps(amf_base *enc, const wchar_t *bframes, const wchar_t *throughput)
{
	AMFPtr<AMFCaps> caps;
	if (enc->amf_encoder->GetCaps(caps.out()) != AMF_OK || !caps)
		return;
	int64_t v = 0;
	// HEVC passes null for the B-frame name, which leaves bframes_supported untouched.
	if (bframes && get_int(caps.get(), bframes, &v))
		enc->bframes_supported = v != 0;
	if (get_int(caps.get(), throughput, &v))
		enc->max_throughput = v;
}

// Order matters: the component must exist before properties can be set, the user's settings go in
// before Init, and the header is read after it. Failures leave as exceptions for the create
// functions to handle.
void amf_avc_configure(amf_base *enc, vek_data_t *settings)
{
	enc->codec = amf_codec_avc;
	if (!amf_create_encoder(enc))
		throw "Failed to create encoder";

	read_caps(enc, L"BFrames", L"MaxThroughput");

	set_size(enc, L"FrameSize");
	amf_set_prop(enc, L"Usage", (int64_t)0);
	std::string preset = vek_data_get_string(settings, "preset");
	amf_downgrade_preset(enc, preset);
	// Codes for this codec are 2 for "quality", 1 for "speed" and 0 for anything else. HEVC uses a
	// different scale, so the two tables can't be merged.
	int64_t quality = astrcmpi(preset.c_str(), "quality") == 0 ? 2
			  : astrcmpi(preset.c_str(), "speed") == 0 ? 1
								   : 0;
	amf_set_prop(enc, L"QualityPreset", quality);

	const char *profile = vek_data_get_string(settings, "profile");
	// Text that matches none of the names, "high" included, ends at 100.
	int64_t profile_code = astrcmpi(profile, "baseline") == 0               ? 66
			       : astrcmpi(profile, "main") == 0                 ? 77
			       : astrcmpi(profile, "constrained_baseline") == 0 ? 256
			       : astrcmpi(profile, "constrained_high") == 0     ? 257
										: 100;
	amf_set_prop(enc, L"Profile", profile_code);

	amf_set_prop(enc, L"LowLatencyInternal", false);
	amf_set_prop(enc, L"CABACEnable", (int64_t)0);
	amf_set_prop(enc, L"RateControlPreanalysisEnable", true);

	amf_set_prop(enc, L"OutColorProfile", enc->out_color_profile);
	amf_set_prop(enc, L"OutColorTransferChar", enc->out_transfer);
	amf_set_prop(enc, L"OutColorPrimaries", enc->out_primaries);
	amf_set_prop(enc, L"FullRangeColor", enc->full_range);

	amf_avc_apply_settings(enc, settings);

	AMF_RESULT res = enc->amf_encoder->Init((AMF_SURFACE_FORMAT)enc->amf_format,
						(int32_t)enc->width, (int32_t)enc->height);
	if (res != AMF_OK)
		throw amf_error{"AMFComponent::Init failed", res};

	amf_set_prop(enc, L"FrameRate", enc->frame_rate);
	read_header(enc, L"ExtraData");

	// Pattern and limit are read back from the encoder instead of the settings, so the value in
	// force counts. A pattern of 2 gives an offset of 3, which amf_submit_and_fetch takes off the
	// decode timestamps; if either property is missing, the offset is 0.
	if (enc->bframes_supported) {
		int64_t pattern = 0, consecutive = 0;
		if (get_int(enc->amf_encoder.get(), L"BPicturesPattern", &pattern) &&
		    get_int(enc->amf_encoder.get(), L"MaxConsecutiveBPictures", &consecutive))
			enc->dts_offset = pattern + 1;
		else
			enc->dts_offset = 0;
	}
}

/* The mastering-display record the runtime reads, little-endian. */
void fill_hdr_metadata(uint8_t *out, uint32_t peak)
{
	// Written low byte first whatever the host's byte order: 34000 is 0x84D0 and is stored as D0
	// 84. These eight values fill bytes 0 to 15.
	const uint16_t chroma[8] = {34000, 16000, 13250, 34500, 7500, 3000, 15635, 16450};
	for (int i = 0; i < 8; i++) {
		out[2 * i] = (uint8_t)chroma[i];
		out[2 * i + 1] = (uint8_t)(chroma[i] >> 8);
	}
	// Two 32-bit words at bytes 16 to 23. A peak of 1000 becomes 10000000 in the first one, and
	// the second is zero.
	const uint32_t words[2] = {peak * 10000, 0};
	for (int i = 0; i < 2; i++)
		for (int b = 0; b < 4; b++)
			out[16 + 4 * i + b] = (uint8_t)(words[i] >> (8 * b));
	// The peak again, unscaled, as two 16-bit values at bytes 24 to 27, which completes the 28
	// bytes allocated by amf_hevc_configure.
	for (int i = 0; i < 2; i++) {
		out[24 + 2 * i] = (uint8_t)peak;
		out[25 + 2 * i] = (uint8_t)(peak >> 8);
	}
}

// Follows the same order as the H.264 version, with HEVC property names, a bit depth and HDR
// metadata, but it leaves dts_offset alone.
void amf_hevc_configure(amf_base *enc, vek_data_t *settings)
{
	enc->codec = amf_codec_hevc;
	if (!amf_create_encoder(enc))
		throw "Failed to create encoder";

	read_caps(enc, nullptr, L"HevcMaxThroughput");

	// The transfer codes come from the table in amf_create_encoder: 16 belongs to the PQ entry and
	// 18 to the HLG entry. Changing them there would silently switch off the HDR metadata here.
	const bool pq = enc->out_transfer == 16;
	const bool hlg = enc->out_transfer == 18;

	set_size(enc, L"HevcFrameSize");
	amf_set_prop(enc, L"HevcUsage", (int64_t)0);
	std::string preset = vek_data_get_string(settings, "preset");
	amf_downgrade_preset(enc, preset);
	// "balanced" is 5, "speed" is 10 and the rest, "quality" included, is 0.
	int64_t quality = astrcmpi(preset.c_str(), "balanced") == 0 ? 5
			  : astrcmpi(preset.c_str(), "speed") == 0  ? 10
								    : 0;
	amf_set_prop(enc, L"HevcQualityPreset", quality);

	// Bit depth and profile follow the surface format, so they can't disagree with the frames:
	// P010 gives 10 and 2, other formats give 8 and 1.
	const bool ten_bit = enc->amf_format == AMF_SURFACE_P010;
	amf_set_prop(enc, L"HevcColorBitDepth", (int64_t)(ten_bit ? 10 : 8));
	amf_set_prop(enc, L"HevcProfile", (int64_t)(ten_bit ? 2 : 1));
	amf_set_prop(enc, L"LowLatencyInternal", false);

	amf_set_prop(enc, L"HevcOutColorProfile", enc->out_color_profile);
	amf_set_prop(enc, L"HevcOutColorTransferChar", enc->out_transfer);
	amf_set_prop(enc, L"HevcOutColorPrimaries", enc->out_primaries);
	amf_set_prop(enc, L"HevcNominalRange", enc->full_range);

	if (pq || hlg) {
		// HLG uses a fixed peak of 1000, while PQ takes the level set in the core.
		const uint32_t peak = hlg ? 1000 : (uint32_t)vek_get_video_hdr_nominal_peak_level();
		AMFPtr<AMFBuffer> buffer;
		// The size must cover what fill_hdr_metadata writes: 16 bytes, then 8, then 4.
		AMF_RESULT res = enc->amf_context->AllocBuffer(AMF_MEMORY_HOST, 28, buffer.out());
		if (res != AMF_OK)
			throw amf_error{"AllocBuffer failed", res};
		fill_hdr_metadata(static_cast<uint8_t *>(buffer->GetNative()), peak);
		AMFVariant v;
		v.type = AMF_VARIANT_INTERFACE;
		v.pInterface = buffer.get();
		set_variant(enc, L"HevcInHDRMetadata", v);
	}

	amf_hevc_apply_settings(enc, settings);

	AMF_RESULT res = enc->amf_encoder->Init((AMF_SURFACE_FORMAT)enc->amf_format,
						(int32_t)enc->width, (int32_t)enc->height);
	if (res != AMF_OK)
		throw amf_error{"AMFComponent::Init failed", res};
	amf_set_prop(enc, L"HevcFrameRate", enc->frame_rate);
	read_header(enc, L"HevcExtraData");
}

void configure(amf_base *enc, vek_data_t *settings, amf_codec codec)
{
	if (codec == amf_codec_avc)
		amf_avc_configure(enc, settings);
	else
		amf_hevc_configure(enc, settings);
}

// Log tags and the id of the fallback kind for one codec. fallback_id has to equal the id that
// register_pair gives the raw-frame kind, or the reroute finds no encoder.
struct kind_names {
	const char *tex_tag, *fallback_tag, *tex_create, *fallback_create, *fallback_id;
};

const kind_names avc_names = {"texture-amf-h264", "fallback-amf-h264", "amf_avc_create_texencode",
			      "amf_avc_create_fallback", "h264_fallback_amf"};
const kind_names hevc_names = {"texture-amf-h265", "fallback-amf-h265", "amf_hevc_create_texencode",
			       "amf_hevc_create_fallback", "h265_fallback_amf"};

// Any failure on the texture path that throws an amf_error or a text ends in the fallback kind, so
// a null result here means that rerouting gave nothing either. Log lines use the tags from n
// because enc may still be null.
void *create_texencode(vek_data_t *settings, vek_encoder_t *encoder, amf_codec codec)
{
	const kind_names &n = codec == amf_codec_avc ? avc_names : hevc_names;
	amf_texencode *enc = nullptr;
	try {
		check_texture_support(encoder, codec);
		enc = new amf_texencode;
		enc->encoder = encoder;
		enc->encoder_str = n.tex_tag;
		if (!amf_init_d3d11(enc))
			throw "Failed to create D3D11";
		configure(enc, settings, codec);
		return enc;
	} catch (const amf_error &e) {
		blog(LOG_ERROR, "[%s] %s: %s: %ls", n.tex_tag, n.tex_create, e.text,
		     amf_result_text(e.result));
	} catch (const char *text) {
		blog(LOG_ERROR, "[%s] %s: %s", n.tex_tag, n.tex_create, text);
	}
	// Comes before the reroute, so the half-built encoder has let go of the runtime when the
	// fallback creates its own. Deleting null is harmless when the support check had already
	// refused.
	delete enc;
	return vek_encoder_create_rerouted(encoder, n.fallback_id);
}

// Last resort, so failure returns null and there is no further reroute.
void *create_fallback(vek_data_t *settings, vek_encoder_t *encoder, amf_codec codec)
{
	const kind_names &n = codec == amf_codec_avc ? avc_names : hevc_names;
	amf_fallback *enc = nullptr;
	try {
		enc = new amf_fallback;
		enc->encoder = encoder;
		enc->encoder_str = n.fallback_tag;

		const video_output_info *voi = output_info(enc);
		// 10-bit input is refused for H.264, and Rec. 2100 is refused for both codecs unless the
		// format is 10-bit.
		const char *refusal = nullptr;
		if (codec == amf_codec_avc && is_10bit(voi->format))
			refusal = "AMF.10bitUnsupportedAvc";
		else if (is_rec2100(voi->colorspace) && !is_10bit(voi->format))
			refusal = "AMF.8bitUnsupportedHdr";
		if (refusal) {
			const char *text = ffmpeg_module_text(refusal);
			// The same text goes to the user through the encoder's last error and to the log
			// through the throw.
			vek_encoder_set_last_error(encoder, text);
			throw text;
		}
		configure(enc, settings, codec);
		return enc;
	} catch (const amf_error &e) {
		blog(LOG_ERROR, "[%s] %s: %s: %ls", n.fallback_tag, n.fallback_create, e.text,
		     amf_result_text(e.result));
	} catch (const char *text) {
		blog(LOG_ERROR, "[%s] %s: %s", n.fallback_tag, n.fallback_create, text);
	}
	delete enc;
	return nullptr;
}

/* ------------------------------------------------------------------------- */
/* Encoding */

/* Hands out at most one packet; the rest wait in queued_packets. */
void amf_submit_and_fetch(amf_base *enc, AMFSurface *surface, encoder_packet *packet,
			  bool *received)
{
	// Start of the time limit for a full input queue; the clock covers the whole call, not a
	// single retry.
	const uint64_t start = amf_now_ns();
	*received = false;
	bool accepted = false;
	do {
		AMF_RESULT res = enc->amf_encoder->SubmitInput(surface);
		// AMF_NEED_MORE_INPUT also means that the frame was taken; there is just no output for it
		// yet.
		if (res == AMF_OK || res == AMF_NEED_MORE_INPUT) {
			accepted = true;
		} else if (res == AMF_INPUT_FULL) {
			amf_sleep_ms(1);
			if (amf_now_ns() - start >= submit_limit_ns)
				throw amf_error{"SubmitInput timed out", res};
		} else {
			throw amf_error{"SubmitInput failed", res};
		}

		// Output is drained on every pass, even after a refused submit, because collecting
		// finished packets is what makes room for the next input. AMF_REPEAT without data ends the
		// inner loop and is not an error.
		for (;;) {
			AMFPtr<AMFData> data;
			res = enc->amf_encoder->QueryOutput(data.out());
			if (res != AMF_OK && res != AMF_REPEAT)
				throw amf_error{"QueryOutput failed", res};
			if (!data)
				break;
			enc->queued_packets.push_back(data);
		}
	} while (!accepted);

	// Normal while the encoder is still filling up: the call succeeds with *received false.
	if (enc->queued_packets.empty())
		return;
	AMFPtr<AMFData> data = enc->queued_packets.front();
	enc->queued_packets.pop_front();
	*received = true;
	// packet->data points into this buffer. The member holds the reference until the next packet
	// replaces it, so the core must be finished with the bytes by the next encode call.
	enc->packet_data = data.query<AMFBuffer>(AMF_IID_BUFFER);

	int64_t pts = 0;
	// The frame's own timestamp, attached by set_timestamps, so it comes back without any unit
	// conversion.
	get_int(data.get(), L"PTS", &pts);
	packet->pts = pts;
	if (enc->packet_data) {
		packet->data = static_cast<uint8_t *>(enc->packet_data->GetNative());
		packet->size = enc->packet_data->GetSize();
	}
	packet->type = VEK_ENCODER_VIDEO;

	AMFVariant type;
	const wchar_t *type_name =
	    enc->codec == amf_codec_avc ? L"OutputDataType" : L"HevcOutputDataType";
	if (data->GetProperty(type_name, &type) == AMF_OK) {
		const int64_t t = type.type == AMF_VARIANT_INT64 ? type.int64Value : 0;
		// Type 0 is the keyframe. Priorities fall as the type rises: 0 gives 3, 1 gives 2, 2 gives
		// 1 and 3 gives 0; a type outside that range leaves the priority unchanged.
		packet->keyframe = t == 0;
		static const int priorities[4] = {3, 2, 1, 0};
		if (t >= 0 && t < 4)
			packet->priority = priorities[t];
	} else {
		packet->keyframe = false;
	}

	// Reverses the conversion in set_timestamps. With fps_den 1001, a surface time of 20000000
	// becomes 2002.
	packet->dts = data->GetPts() * (int64_t)enc->fps_den / 10000000;
	if (enc->dts_offset)
		packet->dts -= enc->dts_offset;
}

// Stores the time twice: scaled for the runtime, and unscaled as the "PTS" property that
// amf_submit_and_fetch reads. With fps_den 1001, a pts of 2002 becomes 20000000.
void set_timestamps(amf_base *enc, AMFSurface *surface, int64_t pts)
{
	surface->SetPts(pts * 10000000 / (int64_t)enc->fps_den);
	AMFVariant v;
	v.type = AMF_VARIANT_INT64;
	v.int64Value = pts;
	surface->SetProperty(L"PTS", v);
}

/* The cached record of a shared handle, opened on first sight. */
amf_input_texture &amf_open_input_texture(amf_texencode *enc, uint32_t handle)
{
	for (amf_input_texture &t : enc->input_textures)
		if (t.handle == handle)
			return t;
	amf_input_texture t{handle, {}, {}};
	HRESULT hr =
	    enc->device->OpenSharedResource((HANDLE)(uintptr_t)handle, IID_PPV_ARGS(t.tex.out()));
	if (FAILED(hr))
		throw amf_hr_error{"OpenSharedResource failed", hr};
	hr = t.tex->QueryInterface(IID_PPV_ARGS(t.km.out()));
	if (FAILED(hr))
		throw "QueryInterface(IDXGIKeyedMutex) failed";
	t.tex->SetEvictionPriority(0xC8000000);
	// Added last, so a handle whose texture or mutex could not be opened is not cached and is
	// tried again next time.
	enc->input_textures.push_back(std::move(t));
	return enc->input_textures.back();
}

// Copies the core's shared texture into one of our own, so the core gets its texture back at once
// and the runtime can hold the copy as long as it needs. Every error is logged and returned as
// false with *received cleared.
bool amf_encode_tex(void *data, uint32_t handle, int64_t pts, uint64_t lock_key, uint64_t *next_key,
		    encoder_packet *packet, bool *received)
{
	auto *enc = static_cast<amf_texencode *>(data);
	try {
		if (handle == invalid_handle) {
			*next_key = lock_key;
			throw "Encode failed: bad texture handle";
		}
		amf_input_texture &input = amf_open_input_texture(enc, handle);

		// An empty pool gives a null reference here, and the texture is created below, after the
		// pool lock has been released.
		layer_ref<ID3D11Texture2D> output =
		    enc->take([] { return layer_ref<ID3D11Texture2D>(); });
		if (!output.get()) {
			D3D11_TEXTURE2D_DESC desc = {};
			input.tex->GetDesc(&desc);
			// The copy takes over size and format, but not the sharing flags: it is used on this
			// device alone.
			desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
			desc.MiscFlags = 0;
			HRESULT hr = enc->device->CreateTexture2D(&desc, nullptr, output.out());
			if (FAILED(hr))
				throw amf_hr_error{"Failed to create texture", hr};
		}

		/* A few frame times: a producer that does not hand the texture
		 * over by then costs one frame, never the encode thread. */
		const HRESULT acquired = input.km->AcquireSync(lock_key, 100);
		// A timeout is a success code to FAILED, so it needs its own test. The texture was not
		// acquired, so the key is handed back unchanged for whoever waits on it next.
		if (acquired == WAIT_TIMEOUT_RESULT || FAILED(acquired)) {
			*next_key = lock_key;
			throw amf_hr_error{"AcquireSync failed", acquired};
		}
		enc->device_context->CopyResource(output.get(), input.tex.get());
		// Sends the copy to the GPU before the mutex is released, so the core can't overwrite the
		// texture ahead of it.
		enc->device_context->Flush();
		input.km->ReleaseSync(*next_key);

		AMFPtr<AMFSurface> surface;
		AMF_RESULT res =
		    enc->amf_context->CreateSurfaceFromDX11Native(output.get(), surface.out(), enc);
		if (res != AMF_OK)
			throw amf_error{"CreateSurfaceFromDX11Native failed", res};
		set_timestamps(enc, surface.get(), pts);
		// Recorded before the submit, because a release can arrive on a runtime thread once the
		// surface is submitted, and an unrecorded surface would never return its texture to the
		// pool.
		enc->put_active(surface.get(), std::move(output));
		amf_submit_and_fetch(enc, surface.get(), packet, received);
		return true;
	} catch (const char *text) {
		log_text_error(enc, "amf_encode_tex", text);
	} catch (const amf_error &e) {
		log_amf_error(enc, "amf_encode_tex", e);
	} catch (const amf_hr_error &e) {
		log_hr_error(enc, "amf_encode_tex", e);
	}
	*received = false;
	return false;
}

/* A new buffer is made under the pool lock. */
std::vector<uint8_t> amf_take_buffer(amf_fallback *enc)
{
	return enc->take([enc] {
		// With a linesize of 1920 and a height of 1080, a plane is 2073600 bytes and an NV12
		// buffer gets 4147200, more than the 3110400 that are copied in. RGBA and P010 buffers get
		// four planes.
		const size_t plane = (size_t)enc->linesize * enc->height;
		switch (enc->amf_format) {
		case AMF_SURFACE_NV12:
			return std::vector<uint8_t>(plane * 2);
		case AMF_SURFACE_RGBA:
		case AMF_SURFACE_P010:
			return std::vector<uint8_t>(plane * 4);
		default:
			throw "Invalid amf_format";
		}
	});
}

bool amf_encode_fallback(void *data, encoder_frame *frame, encoder_packet *packet, bool *received)
{
	auto *enc = static_cast<amf_fallback *>(data);
	try {
		// The first frame's line size is kept for the encoder's life, since pooled buffers are
		// reused without checking their size.
		if (!enc->linesize)
			enc->linesize = frame->linesize[0];
		std::vector<uint8_t> buf = amf_take_buffer(enc);
		const size_t plane = (size_t)enc->linesize * enc->height;
		memcpy(buf.data(), frame->data[0], plane);
		// NV12 and P010 have a second plane of interleaved chroma with half the rows, placed right
		// behind the first. RGBA has a single plane.
		if (enc->amf_format != AMF_SURFACE_RGBA)
			memcpy(buf.data() + plane, frame->data[1], plane / 2);

		AMFPtr<AMFSurface> surface;
		// The surface uses buf's memory without copying it, so the buffer has to outlive the
		// surface; put_active below keeps it until the release.
		AMF_RESULT res = enc->amf_context->CreateSurfaceFromHostNative(
		    (AMF_SURFACE_FORMAT)enc->amf_format, (int32_t)enc->width, (int32_t)enc->height,
		    (int32_t)enc->linesize, 0, buf.data(), surface.out(), enc);
		if (res != AMF_OK)
			throw amf_error{"CreateSurfaceFromHostNative failed", res};
		set_timestamps(enc, surface.get(), frame->pts);
		enc->put_active(surface.get(), std::move(buf));
		amf_submit_and_fetch(enc, surface.get(), packet, received);
		return true;
	} catch (const char *text) {
		log_text_error(enc, "amf_encode_fallback", text);
	} catch (const amf_error &e) {
		log_amf_error(enc, "amf_encode_fallback", e);
	}
	*received = false;
	return false;
}

/* ------------------------------------------------------------------------- */
/* Callbacks */

bool amf_update(void *data, vek_data_t *settings, amf_codec codec)
{
	auto *enc = static_cast<amf_base *>(data);
	// Creation has already applied the settings, so the first call just clears the flag and leaves
	// the encoder as it is.
	if (enc->first_update) {
		enc->first_update = false;
		return true;
	}
	try {
		const int64_t bitrate = vek_data_get_int(settings, "bitrate");
		const int64_t cqp = vek_data_get_int(settings, "cqp");
		const int64_t rc =
		    amf_rate_control_code(codec, vek_data_get_string(settings, "rate_control"));
		// The setting is in thousands of bits: 6000 becomes 6000000.
		if (codec == amf_codec_avc)
			amf_avc_set_rate(enc, rc, bitrate * 1000, cqp);
		else
			amf_hevc_set_rate(enc, rc, bitrate * 1000, cqp);
		// Applies the new rate to the running encoder at its existing size, so neither the context
		// nor the pools are rebuilt.
		AMF_RESULT res =
		    enc->amf_encoder->ReInit((int32_t)enc->width, (int32_t)enc->height);
		if (res != AMF_OK)
			throw amf_error{"AMFComponent::Init failed", res};
		return true;
	} catch (const amf_error &e) {
		log_amf_error(enc, codec == amf_codec_avc ? "amf_avc_update" : "amf_hevc_update",
			      e);
		return false;
	}
}

bool amf_avc_update(void *data, vek_data_t *settings)
{
	return amf_update(data, settings, amf_codec_avc);
}

bool amf_hevc_update(void *data, vek_data_t *settings)
{
	return amf_update(data, settings, amf_codec_hevc);
}

// The bytes stay owned by the encoder's header buffer and last until the encoder is destroyed.
// False means that the runtime gave no header at creation.
bool amf_extra_data(void *data, uint8_t **extra_data, size_t *size)
{
	auto *enc = static_cast<amf_base *>(data);
	if (!enc->header)
		return false;
	*extra_data = static_cast<uint8_t *>(enc->header->GetNative());
	*size = enc->header->GetSize();
	return true;
}

// Tells the core which format to convert raw frames to; it must give the same answer as the
// fallback branch in amf_create_encoder.
void amf_avc_video_info(void *, video_scale_info *info)
{
	switch (info->format) {
	case VIDEO_FORMAT_RGBA:
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_BGRX:
		info->format = VIDEO_FORMAT_RGBA;
		break;
	default:
		info->format = VIDEO_FORMAT_NV12;
		break;
	}
}

void amf_hevc_video_info(void *data, video_scale_info *info)
{
	if (is_10bit(info->format))
		info->format = VIDEO_FORMAT_P010;
	else
		amf_avc_video_info(data, info);
}

void amf_destroy(void *data)
{
	// The destructor is virtual, so deleting through the base first runs the final kind's
	// shut_pool.
	delete static_cast<amf_base *>(data);
}

const char *avc_name(void *)
{
	return "AMD HW H.264";
}

const char *hevc_name(void *)
{
	return "AMD HW H.265 (HEVC)";
}

// The texture kind and the raw-frame kind start from one shared description and differ in id,
// create, encode callback and capabilities.
void register_pair(amf_codec codec)
{
	const bool avc = codec == amf_codec_avc;
	vek_encoder_info info = {};
	info.type = VEK_ENCODER_VIDEO;
	info.codec = avc ? "h264" : "hevc";
	info.get_name = avc ? avc_name : hevc_name;
	info.destroy = amf_destroy;
	info.get_defaults = amf_defaults;
	info.get_properties = avc ? amf_avc_properties : amf_hevc_properties;
	info.update = avc ? amf_avc_update : amf_hevc_update;
	info.get_extra_data = amf_extra_data;

	vek_encoder_info tex = info;
	tex.id = avc ? "h264_texture_amf" : "h265_texture_amf";
	tex.create = avc ? [](vek_data_t *s,
			      vek_encoder_t *e) { return create_texencode(s, e, amf_codec_avc); }
			 : [](vek_data_t *s, vek_encoder_t *e) {
				   return create_texencode(s, e, amf_codec_hevc);
			   };
	tex.encode_texture = amf_encode_tex;
	tex.caps = VEK_ENCODER_CAP_PASS_TEXTURE | VEK_ENCODER_CAP_DYN_BITRATE;
	vek_register_encoder_s(&tex, sizeof(tex));

	vek_encoder_info sys = info;
	sys.id = avc ? "h264_fallback_amf" : "h265_fallback_amf";
	sys.create = avc ? [](vek_data_t *s,
			      vek_encoder_t *e) { return create_fallback(s, e, amf_codec_avc); }
			 : [](vek_data_t *s, vek_encoder_t *e) {
				   return create_fallback(s, e, amf_codec_hevc);
			   };
	sys.encode = amf_encode_fallback;
	sys.get_video_info = avc ? amf_avc_video_info : amf_hevc_video_info;
	// The internal flag marks this kind as one that is reached through the reroute in
	// create_texencode and not offered as a choice of its own.
	sys.caps = VEK_ENCODER_CAP_DYN_BITRATE | VEK_ENCODER_CAP_INTERNAL;
	vek_register_encoder_s(&sys, sizeof(sys));
}

} // namespace

// Runs after shut_pool has ended the component. Packets and buffers go first, then the encoder,
// and the context they came from goes last.
amf_base::~amf_base()
{
	queued_packets.clear();
	header.reset();
	packet_data.reset();
	amf_encoder.reset();
	amf_context.reset();
}

void amf_base::terminate_runtime()
{
	// Null when creation failed before the component was made; the destructor still comes through
	// here.
	if (amf_encoder)
		amf_encoder->Terminate();
}

void amf_set_prop(amf_base *enc, const wchar_t *name, bool value)
{
	AMFVariant v;
	v.type = AMF_VARIANT_BOOL;
	v.boolValue = value;
	set_variant(enc, name, v);
}

// Widened so that the runtime gets the 64-bit variant type for integers of either size.
void amf_set_prop(amf_base *enc, const wchar_t *name, int32_t value)
{
	amf_set_prop(enc, name, (int64_t)value);
}

void amf_set_prop(amf_base *enc, const wchar_t *name, int64_t value)
{
	AMFVariant v;
	v.type = AMF_VARIANT_INT64;
	v.int64Value = value;
	set_variant(enc, name, v);
}

void amf_set_prop(amf_base *enc, const wchar_t *name, AMFRate value)
{
	AMFVariant v;
	v.type = AMF_VARIANT_RATE;
	v.rateValue = value;
	set_variant(enc, name, v);
}

void amf_register_avc()
{
	register_pair(amf_codec_avc);
}

void amf_register_hevc()
{
	register_pair(amf_codec_hevc);
}
