/* Whether AMD's encoder exists in this process, decided once at module load:
 * the runtime library is looked for and its ELF header read without running
 * any of it, an outside probe program lists the adapters that encode, and
 * only then is the runtime loaded and initialised. */

#include "amf-module.h"

#include <util/pipe.h>
#include <util/platform.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace amf;

namespace
{

std::string amf_default_probe_path()
{
	char *path = os_get_executable_path_ptr("vek-amf-test");
	std::string out = path ? path : "";
	bfree(path);
	return out;
}

uint64_t amf_default_now_ns()
{
	return os_gettime_ns();
}

void amf_default_sleep_ms(uint32_t ms)
{
	os_sleep_ms(ms);
}

bool amf_default_nv12_active()
{
	return vek_nv12_tex_active();
}

bool amf_default_p010_active()
{
	return vek_p010_tex_active();
}

/* Process-wide, written on the module-load thread only. */
void *amf_runtime_library = nullptr;
uint64_t amf_runtime_version = 0;

struct amf_load_error {
	const char *text;
	AMF_RESULT result;
};

/* The folders the dynamic loader searches for a library named without a
 * path: LD_LIBRARY_PATH, then its configured system folders. */
std::vector<std::string> amf_loader_folders()
{
	std::vector<std::string> out;
	if (const char *env = getenv("LD_LIBRARY_PATH")) {
		std::string list = env;
		size_t start = 0;
		while (start <= list.size()) {
			size_t end = list.find_first_of(":;", start);
			if (end == std::string::npos)
				end = list.size();
			if (end > start)
				out.push_back(list.substr(start, end - start));
			start = end + 1;
		}
	}
	void *self = dlopen(nullptr, RTLD_NOW);
	Dl_serinfo size = {};
	if (self && dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size) {
		std::unique_ptr<char[]> mem(new char[size.dls_size]);
		auto *info = reinterpret_cast<Dl_serinfo *>(mem.get());
		*info = size;
		if (dlinfo(self, RTLD_DI_SERINFO, info) == 0)
			for (unsigned i = 0; i < info->dls_cnt; i++)
				out.push_back(info->dls_serpath[i].dls_name);
	}
	if (self)
		dlclose(self);
	return out;
}

/* The first file of that name along the loader's path; empty when none. */
std::string amf_find_runtime()
{
	for (const std::string &folder : amf_loader_folders()) {
		std::string path = folder + "/" + amf_runtime_name;
		struct stat st;
		if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
			return path;
	}
	return {};
}

std::string amf_run_probe(std::string &failure)
{
	const std::string path = amf_probe_path();
	const std::string cmd = "\"" + path + "\"";
	os_process_pipe_t *pipe = path.empty() ? nullptr : os_process_pipe_create(cmd.c_str(), "r");
	if (!pipe) {
		failure = "Failed to launch the AMF test process I guess";
		return {};
	}
	std::string out;
	uint8_t chunk[2048];
	size_t len;
	while ((len = os_process_pipe_read(pipe, chunk, sizeof(chunk))) > 0)
		out.append(reinterpret_cast<const char *>(chunk), len);
	os_process_pipe_destroy(pipe);
	if (out.empty())
		failure = "Seems the AMF test subprocess crashed. Better there than here I guess. "
			  "Let's just skip loading AMF then I suppose.";
	return out;
}

/* Throws a bare text or amf_load_error; leaves the library loaded. */
void amf_load_runtime(const std::string &path)
{
	/* never closed: the same path answers the same handle */
	amf_runtime_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!amf_runtime_library)
		throw "AMF library failed to load";

	auto init = reinterpret_cast<AMFInit_Fn>(dlsym(amf_runtime_library, "AMFInit"));
	if (!init)
		throw "Failed to get AMFInit address";
	AMF_RESULT res = init(AMF_REQUESTED_VERSION, &amf_factory);
	if (res != AMF_OK)
		throw amf_load_error{"AMFInit failed", res};
	res = amf_factory->GetTrace(&amf_trace);
	if (res != AMF_OK)
		throw amf_load_error{"GetTrace failed", res};

	auto query =
	    reinterpret_cast<AMFQueryVersion_Fn>(dlsym(amf_runtime_library, "AMFQueryVersion"));
	if (!query)
		throw "Failed to get AMFQueryVersion address";
	res = query(&amf_runtime_version);
	if (res != AMF_OK)
		throw amf_load_error{"AMFQueryVersion failed", res};

	amf_trace->EnableWriter(L"DebugOutput", false);
	amf_trace->EnableWriter(L"Console", false);
}

} // namespace

std::string (*amf_probe_path)() = amf_default_probe_path;
const char *amf_runtime_name = "libamfrt64.so.1";
uint64_t (*amf_now_ns)() = amf_default_now_ns;
void (*amf_sleep_ms)(uint32_t ms) = amf_default_sleep_ms;
bool (*amf_nv12_active)() = amf_default_nv12_active;
bool (*amf_p010_active)() = amf_default_p010_active;

AMFFactory *amf_factory = nullptr;
AMFTrace *amf_trace = nullptr;

const wchar_t *amf_result_text(AMF_RESULT result)
{
	const wchar_t *text = amf_trace ? amf_trace->GetResultText(result) : nullptr;
	return text ? text : L"";
}

void amf_load()
{
	amf_adapters.clear();
	try {
		const std::string path = amf_find_runtime();
		if (path.empty() || !os_library_file_fits(path.c_str()))
			throw "No AMF library";

		std::string failure;
		const std::string output = amf_run_probe(failure);
		if (!failure.empty())
			throw failure;

		bool avc = false, hevc = false;
		if (!amf_read_probe_output(output, &avc, &hevc, &failure))
			throw failure;

		amf_load_runtime(path);
		if (avc)
			amf_register_avc();
		if (hevc)
			amf_register_hevc();
	} catch (const char *text) {
		blog(LOG_DEBUG, "%s: %s", "amf_load", text);
	} catch (const std::string &text) {
		blog(LOG_DEBUG, "%s: %s", "amf_load", text.c_str());
	} catch (const amf_load_error &e) {
		blog(LOG_ERROR, "%s: %s: 0x%lX", "amf_load", e.text,
		     (unsigned long)(uint32_t)e.result);
	}
}

void amf_unload()
{
	if (amf_runtime_library && amf_trace) {
		amf_trace->TraceFlush();
		amf_trace->UnregisterWriter(L"vek_amf_trace_writer");
	}
}
