#pragma once

/* The encoder objects of AMD's four kinds. One object is used by one thread
 * at a time (the core's create, encode, update and destroy), except for
 * OnSurfaceDataRelease, which the runtime calls from a thread of its own. */

#include "amf-module.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11Texture2D;
struct IDXGIKeyedMutex;

enum amf_codec : int32_t { amf_codec_avc = 0, amf_codec_hevc = 1 };

/* Failures inside the kinds; caught at each callback of the core. */
struct amf_error {
	const char *text;
	amf::AMF_RESULT result;
};
struct amf_hr_error {
	const char *text;
	int32_t hr;
};

struct amf_base {
	vek_encoder_t *encoder = nullptr;
	const char *encoder_str = "";
	amf_codec codec = amf_codec_avc;
	const bool fallback;

	amf::AMFPtr<amf::AMFContext> amf_context;
	amf::AMFPtr<amf::AMFComponent> amf_encoder;
	amf::AMFPtr<amf::AMFBuffer> packet_data;
	amf::AMFRate frame_rate = {};
	amf::AMFPtr<amf::AMFBuffer> header;
	std::deque<amf::AMFPtr<amf::AMFData>> queued_packets;

	int32_t out_color_profile = 0;
	int32_t out_transfer = 0;
	int32_t out_primaries = 0;
	int32_t amf_format = 0;

	int64_t max_throughput = 0;
	int64_t throughput = 0;
	int64_t dts_offset = 0;
	uint32_t width = 0, height = 0;
	uint32_t linesize = 0;
	uint32_t fps_num = 0, fps_den = 1;
	bool full_range = false;
	bool bframes_supported = false;
	bool first_update = true;

	explicit amf_base(bool is_fallback) : fallback(is_fallback) {}
	virtual ~amf_base();
	virtual void init_context() = 0;

      protected:
	/* Ends the component, so that no release of the runtime is in
	 * flight or still to come once it returns. */
	void terminate_runtime();
};

/* Properties by value type; a refusal is logged and configuration goes on. */
void amf_set_prop(amf_base *enc, const wchar_t *name, bool value);
void amf_set_prop(amf_base *enc, const wchar_t *name, int32_t value);
void amf_set_prop(amf_base *enc, const wchar_t *name, int64_t value);
void amf_set_prop(amf_base *enc, const wchar_t *name, amf::AMFRate value);

/* Settings, amf-settings.cpp */
void amf_downgrade_preset(const amf_base *enc, std::string &preset);
void amf_avc_apply_settings(amf_base *enc, vek_data_t *settings);
void amf_hevc_apply_settings(amf_base *enc, vek_data_t *settings);
void amf_avc_set_rate(amf_base *enc, int64_t rc, int64_t bitrate, int64_t cqp);
void amf_hevc_set_rate(amf_base *enc, int64_t rc, int64_t bitrate, int64_t cqp);
/* "cqp" 0, "vbr" 2, anything else the codec's CBR code */
int64_t amf_rate_control_code(amf_codec codec, const char *rate_control);
void amf_defaults(vek_data_t *settings);
vek_properties_t *amf_avc_properties(void *data);
vek_properties_t *amf_hevc_properties(void *data);
