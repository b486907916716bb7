/* The settings tree's JSON form: text that loads is saved, and the saved text
 * must load again and save to the same text. */

#include "fuzz-common.hpp"

#include <vek-data.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text = fuzz::text(data, size);
	vek_data_t *first = vek_data_create_from_json(text.c_str());
	if (!first)
		return 0;

	const char *saved = vek_data_get_json(first);
	if (!saved)
		abort();
	vek_data_t *second = vek_data_create_from_json(saved);
	if (!second) {
		fprintf(stderr, "saved text does not load again:\n%s\n", saved);
		abort();
	}
	const char *again = vek_data_get_json(second);
	if (!again || strcmp(saved, again) != 0) {
		fprintf(stderr, "first save:\n%s\nsecond save:\n%s\n", saved,
			again ? again : "(null)");
		abort();
	}
	vek_data_release(second);
	vek_data_release(first);
	return 0;
}
