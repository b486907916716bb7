#pragma once

/* AMD's encoder: the runtime and its probe (amf-load.cpp, the probe's answer
 * in amf-probe-output.cpp), the four encoder kinds (amf-encoder.cpp) and
 * their settings (amf-settings.cpp). */

#include "amf-interfaces.h"

#include <vek-module.h>
#include <vek-video.h>

#include <cstdint>
#include <map>
#include <string>

/* The module's entry: probe, load and register; flush the trace at unload.
 * Module-load thread. */
void amf_load();
void amf_unload();

/* The probe program's path; replaceable so tests start canned outputs. */
extern std::string (*amf_probe_path)();
/* The runtime library's file name, looked up along the loader's path. */
extern const char *amf_runtime_name;
/* Clock and sleep of the submit loop; replaceable by tests. */
extern uint64_t (*amf_now_ns)();
extern void (*amf_sleep_ms)(uint32_t ms);
/* Whether the main mix makes NV12 / P010 textures; replaceable by tests
 * that drive the texture kinds without a graphics core. */
extern bool (*amf_nv12_active)();
extern bool (*amf_p010_active)();

struct amf_adapter_support {
	bool is_amd = false;
	bool supports_avc = false;
	bool supports_hevc = false;
};

/* Filled by amf_load on the module-load thread, read by the texture kinds'
 * create afterwards. */
extern std::map<uint32_t, amf_adapter_support> amf_adapters;

/* The runtime, set by a successful amf_load; null before. */
extern amf::AMFFactory *amf_factory;
extern amf::AMFTrace *amf_trace;

/* The probe's ini text read into the adapter table: true when some adapter
 * encodes (the flags say which codecs), else false with the failure text
 * (the probe's own for an "error" section, which may be empty). Pure apart
 * from the table. */
bool amf_read_probe_output(const std::string &text, bool *avc, bool *hevc, std::string *failure);

/* A runtime result as text, for log lines. */
const wchar_t *amf_result_text(amf::AMF_RESULT result);

/* The four kinds; registered by amf_load. */
void amf_register_avc();
void amf_register_hevc();
