/* Test modules, one source built several ways:
 *   TEST_GOOD       registers one kind of each family, uses the default
 *                   locale helper and records its calls
 *   TEST_NO_VER     lacks vek_module_ver
 *   TEST_LOAD_FAILS its load entry returns false; records its calls
 *   TEST_QT5        depends on a library named like a Qt 5 library
 *   TEST_NO_PLUGIN  is a library without vek_module_load
 * Each exports test_module_calls() so the test can read what happened. */

#include <vek-module.h>

#include <string>

// Each built module has its own copy of this record, so two copies of the good module can be told
// apart. Entries are appended in call order, and the tests compare that order.
static std::string calls;

// C linkage keeps the name plain for dlsym. The pointer is good until the next recorded call
// changes the string, so a reader should copy the text.
extern "C" EXPORT const char *test_module_calls(void)
{
	return calls.c_str();
}

#ifndef TEST_NO_PLUGIN

#ifdef TEST_NO_VER
// Written out by hand in place of VEK_DECLARE_MODULE, so that the module pointer works while the
// version export is absent.
static vek_module_t *module_pointer;
MODULE_EXPORT void vek_module_set_pointer(vek_module_t *module);
void vek_module_set_pointer(vek_module_t *module)
{
	module_pointer = module;
}
vek_module_t *vek_current_module(void)
{
	return module_pointer;
}
#else
VEK_DECLARE_MODULE()
#endif

#ifdef TEST_GOOD

VEK_MODULE_USE_DEFAULT_LOCALE("test-mod-good", "en-US")

static const char *get_name(void *type_data)
{
	// The type data of each kind is its display name, which lets one function serve all four
	// families.
	return static_cast<const char *>(type_data);
}

static void *create_source(vek_data_t *, vek_source_t *)
{
	return nullptr;
}

static void *create_output(vek_data_t *, vek_output_t *)
{
	return nullptr;
}

static void *create_encoder(vek_data_t *, vek_encoder_t *)
{
	return nullptr;
}

static void *create_service(vek_data_t *, vek_service_t *)
{
	return nullptr;
}

static void destroy(void *) {}

static bool start(void *)
{
	return true;
}

static void stop(void *, uint64_t) {}

static void encoded_packet(void *, struct encoder_packet *) {}

static bool encode(void *, struct encoder_frame *, struct encoder_packet *, bool *)
{
	return false;
}

// Records which kind was released and frees nothing, because the names are static arrays.
static void free_type_data(void *type_data)
{
	calls += "free_type_data(";
	calls += static_cast<const char *>(type_data);
	calls += ");";
}

bool vek_module_load(void)
{
	// Recorded before any registration, so releases caused by refused duplicates appear after
	// "load;".
	calls += "load;";

	// Static because the core keeps the pointer after this function returns and hands it to
	// free_type_data, at shut-down if the kind was accepted. The info record itself can be a
	// local.
	static char source_name[] = "source";
	struct vek_source_info source = {};
	source.id = "test_source";
	source.type = VEK_SOURCE_TYPE_INPUT;
	source.get_name = get_name;
	source.create = create_source;
	source.destroy = destroy;
	source.type_data = source_name;
	source.free_type_data = free_type_data;
	vek_register_source(&source);

	static char output_name[] = "output";
	struct vek_output_info output = {};
	output.id = "test_output";
	// An encoded output needs encoded_packet; the raw callbacks may stay null.
	output.flags = VEK_OUTPUT_ENCODED | VEK_OUTPUT_VIDEO;
	output.get_name = get_name;
	output.create = create_output;
	output.destroy = destroy;
	output.start = start;
	output.stop = stop;
	output.encoded_packet = encoded_packet;
	output.type_data = output_name;
	output.free_type_data = free_type_data;
	vek_register_output(&output);

	static char encoder_name[] = "encoder";
	struct vek_encoder_info encoder = {};
	encoder.id = "test_encoder";
	// A video encoder registers without get_frame_size, which an audio encoder must supply.
	encoder.type = VEK_ENCODER_VIDEO;
	encoder.get_name = get_name;
	encoder.create = create_encoder;
	encoder.destroy = destroy;
	encoder.encode = encode;
	encoder.type_data = encoder_name;
	encoder.free_type_data = free_type_data;
	vek_register_encoder(&encoder);

	static char service_name[] = "service";
	struct vek_service_info service = {};
	service.id = "test_service";
	service.get_name = get_name;
	service.create = create_service;
	service.destroy = destroy;
	service.type_data = service_name;
	service.free_type_data = free_type_data;
	vek_register_service(&service);

	// Registration reports nothing back, so a second copy whose kinds were all refused still
	// counts as loaded.
	return true;
}

void vek_module_post_load(void)
{
	calls += "post_load;";
}

void vek_module_unload(void)
{
	calls += "unload;";
}

const char *vek_module_name(void)
{
	return "Good test module";
}

const char *vek_module_author(void)
{
	return "Tests";
}

#else /* the modules that fail */

#ifdef TEST_QT5
extern "C" int fake_qt5_function(void);
#endif

bool vek_module_load(void)
{
	calls += "load;";
#ifdef TEST_QT5
	// Calling the function makes the module really depend on the library. Were the module loaded
	// after all, its record would read "load;5".
	calls += std::to_string(fake_qt5_function());
#endif
#ifdef TEST_LOAD_FAILS
	return false;
#else
	return true;
#endif
}

void vek_module_unload(void)
{
	calls += "unload;";
}

void vek_module_post_load(void)
{
	calls += "post_load;";
}

// Called before the load entry, so a module that declines to load has already been given its
// locale.
void vek_module_set_locale(const char *locale)
{
	calls += "set_locale(";
	// Appending a null pointer to a std::string is undefined, so null is recorded as a word.
	calls += locale ? locale : "null";
	calls += ");";
}

void vek_module_free_locale(void)
{
	calls += "free_locale;";
}

#endif
#endif /* TEST_NO_PLUGIN */
