/* The C-family lexer and preprocessor. The input is the main file; it may
 * include the fixed files written below, which define macros, include one
 * another and include themselves. */

#include "fuzz-common.hpp"

#include <util/cf-lexer.h>

namespace
{

const struct {
	const char *name;
	const char *text;
} kIncludes[] = {
    {"a.h", "#pragma once\n#define A 1\n#define ADD(x, y) ((x) + (y))\n#include \"b.h\"\n"},
    {"b.h", "#ifndef B_H\n#define B_H\n#define B(x) ADD(x, A)\nfloat b = B(2);\n#endif\n"},
    {"self.h", "#include \"self.h\"\nint self;\n"},
    {"sub/c.h", "#define C \"c\"\n#include \"../a.h\"\n"},
};

const std::string &main_path()
{
	static const std::string path = [] {
		if (system(("mkdir -p '" + fuzz::work_dir() + "/sub'").c_str()) != 0)
			abort();
		for (const auto &inc : kIncludes)
			fuzz::write_file(inc.name, inc.text, strlen(inc.text));
		return fuzz::work_dir() + "/main.c";
	}();
	return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text = fuzz::text(data, size);

	cf_lexer lex;
	cf_lexer_init(&lex);
	if (cf_lexer_lex(&lex, text.c_str(), main_path().c_str())) {
		cf_preprocessor pp;
		error_data ed;
		error_data_init(&ed);
		cf_preprocessor_init(&pp);
		(void)cf_preprocess(&pp, &lex, &ed);
		char *messages = error_data_buildstring(&ed);
		bfree(messages);
		cf_preprocessor_free(&pp);
		error_data_free(&ed);
	}
	cf_lexer_free(&lex);
	return 0;
}
