/* Whether NVIDIA's encoder is there, decided once at module load: the
 * library encoders, the GPUs behind the render nodes, and the runtime's
 * interface version. The GPUs are read from sysfs: a graphics context only to
 * learn a vendor would start the graphics layer for the whole process. */

#include "nvenc.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

static const AVCodec *find_encoder(const char *name)
{
	return avcodec_find_encoder_by_name(name);
}

const AVCodec *(*nvenc_find_encoder)(const char *name) = find_encoder;

namespace
{

/* GPUs that report NVIDIA yet never run the encoder. */
constexpr uint32_t excluded_devices[] = {
    0x1298, 0x1140, 0x1293, 0x1290, 0x0FE1, 0x0FDF, 0x1294, 0x1292, 0x0FE2, 0x0FE3, 0x1140,
    0x0FED, 0x1340, 0x1393, 0x1341, 0x1398, 0x1390, 0x1344, 0x1299, 0x134F, 0x134E, 0x1349,
    0x1346, 0x179C, 0x139C, 0x1347, 0x134D, 0x134B, 0x1399, 0x1348, 0x1D01, 0x0FC5, 0x174E,
    0x174D, 0x1D10, 0x1D12, 0x1D11, 0x1D13, 0x1D52, 0x1C94, 0x1F97, 0x137B, 0x1D33, 0x137A,
};

constexpr uint32_t nvidia_vendor = 0x10DE;

bool excluded(uint32_t device_id)
{
	for (uint32_t id : excluded_devices)
		if (id == device_id)
			return true;
	return false;
}

/* A hexadecimal id file of sysfs ("0x10de\n"); false when missing or not a
 * number. */
bool read_id(const std::filesystem::path &path, uint32_t *id)
{
	FILE *file = fopen(path.c_str(), "r");
	if (!file)
		return false;
	char text[32] = {};
	const size_t got = fread(text, 1, sizeof(text) - 1, file);
	fclose(file);
	text[got] = 0;
	char *end = nullptr;
	const unsigned long value = strtoul(text, &end, 16);
	if (end == text || value > UINT32_MAX)
		return false;
	*id = (uint32_t)value;
	return true;
}

enum class gpu_check { qualifies, none, unknown };

/* The PCI devices behind the render nodes. Without the folder (sysfs not
 * mounted) nothing is known and the runtime decides; a folder without a
 * usable NVIDIA device ends the probe, as a listing without one would. */
gpu_check check_gpus(const char *drm_dir)
{
	namespace fs = std::filesystem;
	std::error_code error;
	fs::directory_iterator it(drm_dir, error);
	if (error)
		return gpu_check::unknown;

	/* the non-throwing increment: no exception may leave the module load */
	for (; !error && it != fs::directory_iterator(); it.increment(error)) {
		const fs::path &node = it->path();
		if (node.filename().string().rfind("renderD", 0) != 0)
			continue;
		uint32_t vendor = 0, device = 0;
		if (read_id(node / "device" / "vendor", &vendor) && vendor == nvidia_vendor &&
		    read_id(node / "device" / "device", &device) && !excluded(device))
			return gpu_check::qualifies;
	}
	return gpu_check::none;
}

bool probe(const char *drm_dir, bool *h264, bool *hevc, bool *av1)
{
	*h264 = nvenc_find_encoder("h264_nvenc") || nvenc_find_encoder("nvenc_h264");
	*hevc = nvenc_find_encoder("hevc_nvenc") || nvenc_find_encoder("nvenc_hevc");
	*av1 = false;
	if (!*h264 && !*hevc)
		return false;

	if (check_gpus(drm_dir) == gpu_check::none)
		return false;

	if (!nvenc_runtime_load())
		return false;
	*av1 = nvenc_max_supported_version() >= 192;
	return true;
}

} // namespace

bool nvenc_supported(const char *drm_dir, bool *h264, bool *hevc, bool *av1)
{
	profile_start("nvenc_check");
	const bool ok = probe(drm_dir, h264, hevc, av1);
	profile_end("nvenc_check");
	return ok;
}

void nvenc_register(const char *drm_dir)
{
	bool h264 = false, hevc = false, av1 = false;
	if (!nvenc_supported(drm_dir, &h264, &hevc, &av1))
		return;
	blog(LOG_INFO, "NVENC supported");
	/* The system version here is 0: the runtime opens its sessions on CUDA
	 * devices, not Direct3D ones, so the library kinds are the ones listed. */
	const bool native = nvenc_system_version() > 0x601;
	if (native)
		nvenc_native_register(h264, hevc, av1);
	ffmpeg_nvenc_register(h264, hevc, !native);
}
