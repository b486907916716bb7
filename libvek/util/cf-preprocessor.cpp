/*
 * Turns a lexed text into one flat token list: conditional blocks are selected, quoted includes
 * are read in and macros are expanded. cf_preprocess builds a short-lived preprocessor over the
 * caller's struct and calls enter_file first, for the token budget and macro index. Then process
 * walks the text, handing lines that start with '#' to directive and names to expand_in_text.
 * Includes and conditionals call process again, sharing the ignore state and output list through
 * cf_preprocessor. Limits go through stop, whose flag ends the walk and the expansions early,
 * while other errors are reported and the walk goes on.
 */
#include "cf-lexer.h"
#include "base.h"
#include "platform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{

// Made tokens keep pointing at this text after they are copied to the output, so it has to live as
// long as the program.
const char space_text[] = " ";

bool strref_is(const struct strref &ref, const char *text)
{
	size_t len = strlen(text);
	// The length is tested first because memcmp must not get a null pointer, even for 0 bytes.
	return ref.length == len && (!len || memcmp(ref.text, text, len) == 0);
}

bool strref_same(const struct strref &a, const struct strref &b)
{
	return a.length == b.length && (!a.length || memcmp(a.text, b.text, a.length) == 0);
}

bool pp_token_is(const struct cf_token *token, const char *text)
{
	return token->type != CF_TOKEN_NONE && strref_is(token->str, text);
}

// The end of the tokens counts as a line end, so line scans need no other bound and a last line
// without a newline works the same way.
bool is_line_end(const struct cf_token *token)
{
	return token->type == CF_TOKEN_NEWLINE || token->type == CF_TOKEN_NONE;
}

struct cf_token *skip_spaces(struct cf_token *token)
{
	while (token->type == CF_TOKEN_SPACE)
		token++;
	return token;
}

// Stops on the line end and not after it, so that process still sees the newline, outputs it and
// starts a new line.
struct cf_token *skip_line(struct cf_token *token)
{
	while (!is_line_end(token))
		token++;
	return token;
}

// The new token keeps the lexer and source position of the one it is made from, so an error
// reported at it still gets a row and column.
struct cf_token make_token(const struct cf_token &at, enum cf_token_type type)
{
	struct cf_token token = at;
	token.type = type;
	if (type == CF_TOKEN_SPACE) {
		token.str.text = space_text;
		token.str.length = 1;
	} else {
		token.str.length = 0;
	}
	token.unmerged_str.length = 0;
	return token;
}

/* A name that was met inside the expansion of its own macro is painted and
 * never expands, not even when it is later rescanned as part of an argument,
 * so self-referencing macros end as in a C preprocessor. */
struct pp_token {
	struct cf_token t;
	bool painted;
};

using token_list = std::vector<pp_token>;

// The view does not own its characters: the index keys are valid only while the text behind the
// macro names is.
std::string_view name_of(const struct strref &ref)
{
	return ref.length ? std::string_view(ref.text, ref.length) : std::string_view();
}

/* The first definition of the name: the one in force. */
const struct cf_macro *find_macro_linear(const cf_preprocessor *pp, const struct strref &name)
{
	// Serves where no index has been built. Both lookups give the lowest index of a repeated name.
	for (size_t i = 0; i < pp->defines.num; i++) {
		if (strref_same(pp->defines.array[i].name.str, name))
			return pp->defines.array + i;
	}
	return nullptr;
}

/* Effect and shader text comes from files and plug-ins: nesting and
 * expansion are bounded so that no text can exhaust the stack or memory. */
constexpr size_t max_nesting = 256;
// A text of 1000 tokens may expand to 65536 + 1000 * 16 = 81536 counted tokens; each include adds
// 16 times its own tokens.
constexpr size_t expansion_factor = 16;
constexpr size_t expansion_allowance = 65536;

// Tells a binary sign from a prefix one by the token before it: after a name, number, string or
// ']' it is binary, as in "a - b". The four keywords are names too, but an expression starts after
// them, so the '-' in "return -x" is a prefix.
bool ends_value(const struct cf_token *prev)
{
	if (!prev)
		return false;
	if (prev->type == CF_TOKEN_NAME)
		return !pp_token_is(prev, "return") && !pp_token_is(prev, "else") &&
		       !pp_token_is(prev, "do") && !pp_token_is(prev, "case");
	return prev->type != CF_TOKEN_OTHER || pp_token_is(prev, "]");
}

/* Operators are single characters here: '=' is an assignment unless it is
 * part of "==", "<=", ">=" or "!="; a sign after ')' may follow a cast. */
bool opens_chain(const struct cf_token *first, const struct cf_token *prev,
		 const struct cf_token *token)
{
	if (token->type != CF_TOKEN_OTHER)
		return false;
	const char c = *token->str.text;
	// Reading one token ahead stays within the list because this token is not its end; the read
	// behind is guarded by first.
	const char next = token[1].type == CF_TOKEN_OTHER ? *token[1].str.text : 0;
	const char before =
	    token > first && token[-1].type == CF_TOKEN_OTHER ? *token[-1].str.text : 0;
	switch (c) {
	case '!':
		return next != '=';
	case '~':
	case '?':
		return true;
	case '=':
		// The first '=' of "==" is ruled out by the token after it, the second by the one before;
		// "+=" counts as an assignment. strchr also finds the terminating zero, so a missing
		// neighbour is turned into a space.
		return next != '=' && !strchr("=!<>", before ? before : ' ');
	case '-':
	case '+':
		return !ends_value(prev);
	default:
		return false;
	}
}

class preprocessor
{
      public:
	explicit preprocessor(cf_preprocessor *pp) : pp(pp) {}

	// Has to run before process: macros added through cf_preprocessor_add_def are in the defines
	// but not yet in this object's index. The file name goes on the include stack so that a file
	// including itself is caught.
	void enter_file(const char *file, size_t tokens)
	{
		if (file)
			include_stack.emplace_back(file);
		allow_tokens(tokens);
		rebuild_macro_index();
	}

	/* True when a limit stopped the work; the error is in the list. */
	bool halted() const { return stopped; }

	/* Returns at the end of the tokens or, inside a conditional block, with
	 * the token on the '#' of its #else or #endif. */
	void process(struct cf_token *&token, bool if_block)
	{
		bool line_start = true;

		while (token->type != CF_TOKEN_NONE) {
			if (stopped) {
				// Moving to the end token makes the callers' loops finish too and leaves
				// cf_preprocess an end token to push.
				token = skip_to_end(token);
				return;
			}
			if (token->type == CF_TOKEN_SPACE) {
				output(token++);
				continue;
			}
			if (token->type == CF_TOKEN_NEWLINE) {
				output(token++);
				line_start = true;
				continue;
			}

			if (line_start && pp_token_is(token, "#")) {
				struct cf_token *name = skip_spaces(token + 1);
				if (if_block &&
				    (pp_token_is(name, "else") || pp_token_is(name, "endif")))
					return;
				directive(token);
				continue;
			}

			line_start = false;
			// A skipped branch is still walked token by token, since its nested directives decide
			// which #endif closes it.
			if (pp->ignore_state) {
				token++;
			} else if (token->type == CF_TOKEN_NAME) {
				expand_in_text(token);
			} else {
				output(token++);
			}
		}
	}

	// The pointer leads into defines.array and holds only until a directive adds or removes a
	// macro.
	const struct cf_macro *find_macro(const struct strref &name) const
	{
		auto it = macro_index.find(name_of(name));
		return it == macro_index.end() ? nullptr : pp->defines.array + it->second;
	}

	// Without an error list, as when macros are added before cf_preprocess has set one, the
	// message is dropped. A token without a lexer gives row 0, column 0 and no file.
	void add_error(const struct cf_token *token, const char *msg, int level,
		       const char *arg = nullptr)
	{
		if (!pp->ed)
			return;

		uint32_t row = 0, column = 0;
		const char *file = nullptr;
		if (token && token->lex) {
			lexer_getstroffset(&token->lex->base_lexer, token->unmerged_str.text, &row,
					   &column);
			file = token->lex->file;
		}

		if (!arg) {
			error_data_add(pp->ed, file, row, column, msg, level);
			return;
		}
		struct dstr text = {0};
		dstr_safe_printf(&text, msg, arg, nullptr, nullptr, nullptr);
		error_data_add(pp->ed, file, row, column, text.text, level);
		dstr_free(&text);
	}

	/* The compilers behind the back ends parse brackets, prefix operators,
	 * assignments and conditionals by recursion: the preprocessed text may
	 * nest them no deeper than the preprocessor's own bound. A chain of
	 * prefix operators, assignments and '?' lasts to the next ';' or ',' or
	 * the end of its bracket. */
	void check_nesting(const struct cf_token *const first)
	{
		const struct cf_token *token = first;
		// One count of open prefix operators, assignments and '?' per open bracket, the outermost
		// level first. depth is the sum of these counts plus the open brackets: for "a = -(b" it
		// is 2 + 1 = 3.
		std::vector<size_t> chains{0};
		size_t depth = 0;
		const struct cf_token *prev = nullptr; /* the last one not blank */
		for (; token->type != CF_TOKEN_NONE && !stopped; token++) {
			if (token->type == CF_TOKEN_SPACE || token->type == CF_TOKEN_NEWLINE)
				continue;
			if (pp_token_is(token, "(") || pp_token_is(token, "[") ||
			    pp_token_is(token, "{")) {
				chains.push_back(0);
				depth++;
			} else if (pp_token_is(token, ")") || pp_token_is(token, "]") ||
				   pp_token_is(token, "}")) {
				// The outermost entry is never popped, so a stray closing bracket cannot leave
				// chains empty, which back() does not allow.
				if (chains.size() > 1) {
					depth -= 1 + chains.back();
					chains.pop_back();
				}
			} else if (pp_token_is(token, ";") || pp_token_is(token, ",")) {
				depth -= chains.back();
				chains.back() = 0;
			} else if (opens_chain(first, prev, token)) {
				chains.back()++;
				depth++;
			}
			// A depth of 256 passes, 257 stops.
			if (depth > max_nesting)
				stop(token, "Expressions nested too deeply");
			prev = token;
		}
	}

      private:
	cf_preprocessor *pp;
	// Macros whose replacement is being rescanned, innermost last. The pointers into defines stay
	// valid because no directive runs during an expansion.
	std::vector<const cf_macro *> active;
	std::vector<std::string> include_stack;

	/* Name to the index of its first definition in pp->defines. */
	std::unordered_map<std::string_view, size_t> macro_index;

	size_t nesting = 0;   /* open conditional blocks and includes */
	size_t expansion = 0; /* open macro and argument expansions */
	// Never reset, so many small expansions reach the limit as well as one large one.
	size_t expanded_tokens = 0;
	size_t token_budget = expansion_allowance;
	bool stopped = false;

	static struct cf_token *skip_to_end(struct cf_token *token)
	{
		while (token->type != CF_TOKEN_NONE)
			token++;
		return token;
	}

	void allow_tokens(size_t input) { token_budget += input * expansion_factor; }

	/* Reports a limit once and stops all further work. */
	void stop(const struct cf_token *at, const char *msg)
	{
		// Only the first limit is reported; calls that are still returning may run into another.
		if (!stopped)
			error(at, msg);
		stopped = true;
	}

	// With "#define M(x) x x", M(1) counts 15: substitute counts the argument (a space, 1, a
	// space) as 3 for each of its two uses, and the finished body has 9 tokens with its spaces and
	// end token.
	void count_expanded(const struct cf_token *at, size_t n)
	{
		expanded_tokens += n;
		if (expanded_tokens > token_budget)
			stop(at, "Macro expansion produces too many tokens");
	}

	void rebuild_macro_index()
	{
		macro_index.clear();
		for (size_t i = 0; i < pp->defines.num; i++)
			macro_index.emplace(name_of(pp->defines.array[i].name.str), i);
	}

	void output(const struct cf_token *token)
	{
		if (!pp->ignore_state)
			da_push_back(pp->tokens, token);
	}

	void error(const struct cf_token *token, const char *msg, const char *arg = nullptr)
	{
		add_error(token, msg, ERROR_LEVEL_ERROR, arg);
	}

	/* The rest of a directive line must be blank. */
	void finish_line(struct cf_token *&token)
	{
		token = skip_spaces(token);
		if (is_line_end(token))
			return;
		error(token, "Unexpected token after preprocessor, expected newline");
		token = skip_line(token);
	}

	void directive(struct cf_token *&token)
	{
		token = skip_spaces(token + 1);
		if (is_line_end(token))
			return;

		// Handled before the ignore test: nested blocks must be followed in a skipped branch too,
		// or the #endif of an inner block would end the outer one.
		if (pp_token_is(token, "ifdef") || pp_token_is(token, "ifndef")) {
			conditional(token, pp_token_is(token, "ifdef"));
			return;
		}
		// Inside a block process returns before it gets here, so these are strays. An included
		// file is processed with if_block false, so its #endif cannot close a block of the file
		// that includes it.
		if (pp_token_is(token, "else") || pp_token_is(token, "endif")) {
			std::string name(token->str.text, token->str.length);
			error(token, "#$1 outside of #if/#ifdef/#ifndef block", name.c_str());
			finish_line(++token);
			return;
		}
		if (pp->ignore_state) {
			token = skip_line(token);
			return;
		}

		if (pp_token_is(token, "include") || pp_token_is(token, "import"))
			include(token);
		else if (pp_token_is(token, "define"))
			define(token);
		else if (pp_token_is(token, "undef"))
			undef(token);
		else
			token++;

		finish_line(token);
	}

	void include(struct cf_token *&token)
	{
		token = skip_spaces(token + 1);
		if (token->type != CF_TOKEN_STRING) {
			error(token, "Expected $1", "string");
			token = skip_line(token);
			return;
		}

		const struct cf_token *literal = token++;
		const struct strref &str = literal->str;
		// A lone quote would pass as both the first and the last character, so two characters are
		// required.
		bool closed = str.length >= 2;
		if (closed && str.text[0] == '<') {
			if (str.text[str.length - 1] != '>')
				error(literal, "Invalid or incomplete string");
			return;
		}
		if (!closed || str.text[0] != '"' || str.text[str.length - 1] != '"') {
			error(literal, "Invalid or incomplete string");
			return;
		}

		std::string name(str.text + 1, str.length - 2);
		std::string path;
		// The path is relative to the file that holds the include: "common.h" named in
		// "fx/blur.effect" gives "fx/common.h". The literal's own lexer is asked because pp->lex
		// stays the outermost text.
		const char *current = literal->lex ? literal->lex->file : nullptr;
		if (current) {
			const char *slash = strrchr(current, '/');
			if (slash)
				path.assign(current, (size_t)(slash - current + 1));
		}
		path += name;

		// Paths are compared as spelled. A cycle that spells its paths differently each time gets
		// past this and is ended by the nesting limit below.
		for (const std::string &open : include_stack) {
			if (open == path) {
				error(literal, "Recursive include of file '$1'", name.c_str());
				return;
			}
		}

		struct cf_lexer *dep = find_dependency(path);
		if (!dep) {
			dep = load_dependency(path);
			if (!dep) {
				error(literal, "Could not open file '$1'", name.c_str());
				return;
			}
		}

		// A file without tokens has no end token to stop on, so process must not be started on it.
		if (dep->tokens.num) {
			if (nesting >= max_nesting) {
				stop(literal, "Includes nested too deeply");
				return;
			}
			struct cf_token *dep_token = dep->tokens.array;
			include_stack.push_back(path);
			allow_tokens(dep->tokens.num);
			nesting++;
			// The end token of the included file is not put out, so the list gets its single end
			// from cf_preprocess. Macros defined in the file stay defined afterwards.
			process(dep_token, false);
			nesting--;
			include_stack.pop_back();
		}
	}

	struct cf_lexer *find_dependency(const std::string &path)
	{
		for (size_t i = 0; i < pp->dependencies.num; i++) {
			struct cf_lexer *dep = pp->dependencies.array[i];
			if (dep->file && path == dep->file)
				return dep;
		}
		return nullptr;
	}

	struct cf_lexer *load_dependency(const std::string &path)
	{
		FILE *file = os_fopen(path.c_str(), "rb");
		if (!file)
			return nullptr;

		char *text = nullptr;
		os_fread_utf8(file, &text);
		fclose(file);

		auto *dep = static_cast<struct cf_lexer *>(bmalloc(sizeof(struct cf_lexer)));
		cf_lexer_init(dep);
		cf_lexer_lex(dep, text, path.c_str());
		// find_dependency matches on this name; without it each later include would load the file
		// again.
		if (!dep->file)
			dep->file = bstrdup(path.c_str());
		bfree(text);

		// pp owns the lexer from here on. Output tokens point into it, so it lives until
		// cf_preprocessor_free.
		da_push_back(pp->dependencies, &dep);
		return dep;
	}

	void define(struct cf_token *&token)
	{
		token = skip_spaces(token + 1);
		if (token->type != CF_TOKEN_NAME) {
			error(token, "Expected $1", "identifier");
			token = skip_line(token);
			return;
		}

		struct cf_macro def;
		cf_macro_init(&def);
		def.name = *token++;

		struct cf_token *after = skip_spaces(token);
		if (pp_token_is(after, "(")) {
			def.macro = true;
			token = after + 1;
			if (!read_params(token, def)) {
				// Frees the parameters read so far. Skipping the line keeps finish_line from
				// reporting it a second time.
				cf_macro_free(&def);
				token = skip_line(token);
				return;
			}
		}

		token = skip_spaces(token);
		struct cf_token space = make_token(def.name, CF_TOKEN_SPACE);
		// Even an empty definition has two tokens: "#define A" stores this space and the end
		// token.
		da_push_back(def.tokens, &space);
		while (!is_line_end(token))
			da_push_back(def.tokens, token++);
		struct cf_token end = make_token(*token, CF_TOKEN_NONE);
		da_push_back(def.tokens, &end);

		/* A second definition stays behind the first, which stays in
		 * force. */
		da_push_back(pp->defines, &def);
		// The index is that of the entry just pushed; for a repeated name emplace keeps the older
		// one.
		macro_index.emplace(name_of(def.name.str), pp->defines.num - 1);
	}

	// Reads from just after the '(' to just after the ')'. "()" gives no parameters, while "(a,)"
	// is an error because a name must follow each comma.
	bool read_params(struct cf_token *&token, struct cf_macro &def)
	{
		token = skip_spaces(token);
		if (pp_token_is(token, ")")) {
			token++;
			return true;
		}

		for (;;) {
			token = skip_spaces(token);
			if (token->type != CF_TOKEN_NAME) {
				error(token, "Expected $1", "identifier");
				return false;
			}
			da_push_back(def.params, token++);

			token = skip_spaces(token);
			if (pp_token_is(token, ",")) {
				token++;
			} else if (pp_token_is(token, ")")) {
				token++;
				return true;
			} else {
				error(token, "Expected $1", "',' or ')'");
				return false;
			}
		}
	}

	void undef(struct cf_token *&token)
	{
		token = skip_spaces(token + 1);
		if (token->type != CF_TOKEN_NAME) {
			error(token, "Expected $1", "identifier");
			token = skip_line(token);
			return;
		}
		std::string name(token->str.text, token->str.length);
		cf_preprocessor_remove_def(pp, name.c_str());
		// Erasing moves the later macros down by one, so their stored indexes no longer fit.
		rebuild_macro_index(); /* as costly as the erase itself */
		token++;
	}

	void conditional(struct cf_token *&token, bool ifdef)
	{
		token = skip_spaces(token + 1);
		if (token->type != CF_TOKEN_NAME) {
			error(token, "Expected $1", "identifier");
			token = skip_line(token);
			return;
		}

		if (nesting >= max_nesting) {
			stop(token, "Conditional blocks nested too deeply");
			token = skip_to_end(token);
			return;
		}

		// Looked up before the block is read, since the block may define or undefine the name
		// itself, as an include guard does.
		bool defined = find_macro(token->str) != nullptr;
		bool condition = ifdef ? defined : !defined;
		bool was_ignoring = pp->ignore_state;
		nesting++;
		conditional_blocks(token, condition, was_ignoring);
		nesting--;
	}

	void conditional_blocks(struct cf_token *&token, bool condition, bool was_ignoring)
	{
		finish_line(++token);
		// The newline of the #ifdef line goes out under the surrounding state, before the branch
		// sets its own.
		if (token->type == CF_TOKEN_NEWLINE)
			output(token++);

		// With A undefined, "#ifdef A" skips this branch and reads the one after #else. Inside a
		// block that is already skipped, was_ignoring keeps both off.
		pp->ignore_state = was_ignoring || !condition;
		process(token, true);

		bool in_else = false;
		for (;;) {
			// Tested before the end of the tokens, because a limit also leaves token there and
			// would be reported as a missing #endif.
			if (stopped) {
				pp->ignore_state = was_ignoring;
				return;
			}
			if (token->type == CF_TOKEN_NONE) {
				error(token, "Unexpected end of file before #endif");
				pp->ignore_state = was_ignoring;
				return;
			}

			struct cf_token *name = skip_spaces(token + 1);
			if (pp_token_is(name, "endif")) {
				token = name + 1;
				break;
			}

			// A second #else is reported and then read under the same condition as the first.
			if (in_else)
				error(name, "#$1 outside of #if/#ifdef/#ifndef block", "else");
			in_else = true;

			token = name + 1;
			pp->ignore_state = was_ignoring || condition;
			finish_line(token);
			if (token->type == CF_TOKEN_NEWLINE)
				output(token++);
			process(token, true);
		}

		// Restored before returning, so that the caller puts out the newline after #endif in the
		// surrounding state.
		pp->ignore_state = was_ignoring;
		finish_line(token);
	}

	/* A macro name in the text: a function-like macro takes its arguments
	 * from the text up to the matching ')'. */
	void expand_in_text(struct cf_token *&token)
	{
		const struct cf_macro *def = find_macro(token->str);
		if (!def) {
			output(token++);
			return;
		}

		token_list call;
		call.push_back({*token++, false});
		if (def->macro && pp_token_is(token, "(")) {
			int depth = 0;
			for (;;) {
				call.push_back({*token, false});
				// An unclosed call copies the text's own end token and leaves token on it, so
				// process finishes as well; read_args reports the error.
				if (token->type == CF_TOKEN_NONE)
					break;
				if (pp_token_is(token, "(")) {
					depth++;
				} else if (pp_token_is(token, ")") && --depth == 0) {
					token++;
					break;
				}
				token++;
			}
		}
		// The list needs an end token after its last real one: invoke looks at the token behind a
		// macro name without testing the size.
		if (call.back().t.type != CF_TOKEN_NONE)
			call.push_back({make_token(*token, CF_TOKEN_NONE), false});

		token_list out;
		expand(call, out);
		for (const pp_token &t : out)
			output(&t.t);
	}

	void expand(const token_list &in, token_list &out)
	{
		if (stopped || in.empty())
			return;
		// The counter covers arguments and replacements alike, since both come back here through
		// invoke.
		if (expansion >= max_nesting) {
			stop(&in.front().t, "Macro expansion nested too deeply");
			return;
		}
		expansion++;
		expand_list(in, out);
		expansion--;
	}

	void expand_list(const token_list &in, token_list &out)
	{
		size_t i = 0;
		// The end token is not copied to out; whoever expands the result again adds a new one.
		while (i < in.size() && in[i].t.type != CF_TOKEN_NONE && !stopped) {
			const pp_token &token = in[i];
			const struct cf_macro *def = nullptr;
			if (token.t.type == CF_TOKEN_NAME && !token.painted)
				def = find_macro(token.t.str);

			if (!def) {
				out.push_back(token);
				i++;
			} else if (is_active(def)) {
				// With "#define a a + 1" the text a becomes a + 1: the inner a is met while its
				// macro is active and goes out painted.
				out.push_back({token.t, true});
				i++;
			} else {
				i = invoke(def, in, i, out);
			}
		}
	}

	bool is_active(const struct cf_macro *def) const
	{
		for (const cf_macro *m : active)
			if (m == def)
				return true;
		return false;
	}

	/* Expands the macro named at in[i]; returns the index after the call. */
	size_t invoke(const struct cf_macro *def, const token_list &in, size_t i, token_list &out)
	{
		const pp_token &name = in[i++];
		std::vector<token_list> args;

		if (def->macro) {
			if (!pp_token_is(&in[i].t, "(")) {
				error(&in[i].t, "Expected $1", "'('");
				out.push_back(name);
				return i;
			}

			const struct cf_token *close = nullptr;
			i = read_args(in, i + 1, args, close);
			// Without the matching ')' the call is dropped and nothing is put out for it.
			if (!close)
				return i;

			size_t count = args.size();
			// read_args starts one argument even for "F()", which means none for a macro without
			// parameters.
			if (count == 1 && args[0].empty() && def->params.num == 0)
				count = 0;
			if (count != def->params.num) {
				error(close, "Mismatching number of macro parameters");
				return i;
			}
			// Arguments expand before this macro becomes active, so the inner call in "F(F(1))"
			// expands too.
			for (token_list &arg : args)
				arg = expand_arg(arg, name.t);
		}

		token_list body = substitute(def, args);
		count_expanded(&name.t, body.size());
		if (stopped)
			return i;
		// Active only while its own replacement is rescanned; the same name later in the text
		// expands again.
		active.push_back(def);
		expand(body, out);
		active.pop_back();
		return i;
	}

	// Only commas outside nested parentheses split: "F(a, (b, c))" has two arguments. close is set
	// only on the matching ')', and a null there tells invoke that the call is incomplete.
	size_t read_args(const token_list &in, size_t i, std::vector<token_list> &args,
			 const struct cf_token *&close)
	{
		int depth = 0;
		args.emplace_back();

		for (; i < in.size(); i++) {
			const struct cf_token *token = &in[i].t;
			if (token->type == CF_TOKEN_NONE)
				break;

			if (depth == 0 && pp_token_is(token, ")")) {
				close = token;
				return i + 1;
			}
			if (depth == 0 && pp_token_is(token, ",")) {
				args.emplace_back();
				continue;
			}
			if (pp_token_is(token, "("))
				depth++;
			else if (pp_token_is(token, ")"))
				depth--;
			args.back().push_back(in[i]);
		}

		error(i < in.size() ? &in[i].t : &in.back().t, "Unexpected end of file");
		return i;
	}

	/* Arguments expand before they are put in, between two spaces. */
	token_list expand_arg(token_list raw, const struct cf_token &at)
	{
		raw.push_back({make_token(at, CF_TOKEN_NONE), false});

		token_list arg;
		arg.push_back({make_token(at, CF_TOKEN_SPACE), false});
		expand(raw, arg);
		arg.push_back({make_token(at, CF_TOKEN_SPACE), false});
		return arg;
	}

	token_list substitute(const struct cf_macro *def, const std::vector<token_list> &args)
	{
		token_list body;
		for (size_t i = 0; i < def->tokens.num && !stopped; i++) {
			const struct cf_token *token = def->tokens.array + i;
			if (token->type == CF_TOKEN_NONE)
				break;

			const token_list *arg = nullptr;
			if (token->type == CF_TOKEN_NAME) {
				for (size_t p = 0; p < def->params.num && p < args.size(); p++) {
					if (strref_same(def->params.array[p].str, token->str)) {
						arg = &args[p];
						break;
					}
				}
			}

			if (arg) {
				/* Counted as it grows: arguments may be long and
				 * used many times. */
				count_expanded(token, arg->size());
				// The painted marks are copied along with the tokens, so a name barred in the
				// argument stays barred in the rescan.
				if (!stopped)
					body.insert(body.end(), arg->begin(), arg->end());
			} else
				body.push_back({*token, false});
		}
		body.push_back({make_token(def->name, CF_TOKEN_NONE), false});
		return body;
	}
};

} // namespace

void cf_preprocessor_init(struct cf_preprocessor *pp)
{
	if (!pp) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "cf_preprocessor_init", "pp");
		return;
	}
	memset(pp, 0, sizeof(*pp));
}

void cf_preprocessor_free(struct cf_preprocessor *pp)
{
	if (!pp) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "cf_preprocessor_free", "pp");
		return;
	}

	// What the entries own is freed before the arrays, which hold the pointers to it.
	for (size_t i = 0; i < pp->defines.num; i++)
		cf_macro_free(pp->defines.array + i);
	for (size_t i = 0; i < pp->sys_include_dirs.num; i++)
		bfree(pp->sys_include_dirs.array[i]);
	for (size_t i = 0; i < pp->dependencies.num; i++) {
		cf_lexer_free(pp->dependencies.array[i]);
		bfree(pp->dependencies.array[i]);
	}

	da_free(pp->defines);
	da_free(pp->sys_include_dirs);
	da_free(pp->dependencies);
	da_free(pp->tokens);

	// The lexer and the error list belong to the caller and are only forgotten here.
	pp->lex = nullptr;
	pp->ed = nullptr;
	pp->ignore_state = false;
}

bool cf_preprocess(struct cf_preprocessor *pp, struct cf_lexer *lex, struct error_data *ed)
{
	if (!pp || !lex) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "cf_preprocess", !pp ? "pp" : "lex");
		return false;
	}
	if (!lex->tokens.num)
		return false;

	pp->lex = lex;
	pp->ed = ed;

	preprocessor state(pp);
	state.enter_file(lex->file, lex->tokens.num);

	struct cf_token *token = lex->tokens.array;
	state.process(token, false);
	// With if_block false process leaves token on the end token, after a limit too, so the list
	// has an end even when the result below is false.
	da_push_back(pp->tokens, token);

	return !lex->unexpected_eof && !state.halted();
}

bool cf_preprocess_check_nesting(struct cf_preprocessor *pp)
{
	// An empty list gives false without an error.
	if (!pp || !pp->tokens.num)
		return false;
	preprocessor state(pp);
	// Errors go to the list given to cf_preprocess, so this has to run after it and while that
	// list exists.
	state.check_nesting(pp->tokens.array);
	return !state.halted();
}

void cf_preprocessor_add_def(struct cf_preprocessor *pp, struct cf_macro *def)
{
	if (!pp || !def) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "cf_preprocessor_add_def",
		     !pp ? "pp" : "def");
		return;
	}

	// Used only for reporting: enter_file is not called, so the index is empty and the search has
	// to be linear.
	preprocessor state(pp);
	auto *existing = const_cast<struct cf_macro *>(find_macro_linear(pp, def->name.str));
	if (!existing) {
		da_push_back(pp->defines, def);
		return;
	}

	std::string name(def->name.str.text ? def->name.str.text : "", def->name.str.length);
	state.add_error(&def->name, "Token $1 already defined", ERROR_LEVEL_WARNING, name.c_str());
	state.add_error(&existing->name, "Previous definition of $1 is here", ERROR_LEVEL_WARNING,
			name.c_str());

	// The old arrays are freed, then the new ones are taken over by a plain struct copy, so the
	// caller must not free def afterwards.
	cf_macro_free(existing);
	*existing = *def;
}

void cf_preprocessor_remove_def(struct cf_preprocessor *pp, const char *macro_name)
{
	if (!pp) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "cf_preprocessor_remove_def", "pp");
		return;
	}
	if (!macro_name)
		return;

	for (size_t i = 0; i < pp->defines.num; i++) {
		if (strref_is(pp->defines.array[i].name.str, macro_name)) {
			// The macro's arrays are freed first, since da_erase only moves the later entries over
			// this one. Those keep their order, which decides the definition in force for a
			// repeated name.
			cf_macro_free(pp->defines.array + i);
			da_erase(pp->defines, i);
			return;
		}
	}
}
