#include "parse-guard.h"

#include <cctype>
#include <cstring>
#include <set>
#include <vector>

namespace parse_guard
{

enum class kind { name, number, string, punct };

struct token {
	kind k;
	std::string text;
	int line;
};

bool starts_name(char c)
{
	return isalpha((unsigned char)c) || c == '_';
}

bool in_name(char c)
{
	return isalnum((unsigned char)c) || c == '_';
}

/* Operators of more than one character that the checks tell apart. */
size_t operator_length(const std::string &text, size_t i)
{
	static const char *const ops[] = {
	    "<<=", ">>=", "++", "--", "==", "!=", "<=", ">=", "&&", "||", "+=",
	    "-=",  "*=",  "/=", "%=", "&=", "|=", "^=", "<<", ">>", "::"};
	for (const char *op : ops)
		if (text.compare(i, strlen(op), op) == 0)
			return strlen(op);
	return 1;
}

/* The preprocessor's output: no macros; its own #line and #pragma lines
 * are skipped. */
std::vector<token> tokenise(const std::string &text)
{
	std::vector<token> out;
	int line = 1;
	bool line_start = true;
	size_t i = 0;
	while (i < text.size()) {
		const char c = text[i];
		if (c == '\n') {
			line++;
			line_start = true;
			i++;
			continue;
		}
		if (isspace((unsigned char)c)) {
			i++;
			continue;
		}
		if (line_start && c == '#') {
			while (i < text.size() && text[i] != '\n')
				i++;
			continue;
		}
		line_start = false;
		if (text.compare(i, 2, "//") == 0) {
			while (i < text.size() && text[i] != '\n')
				i++;
			continue;
		}
		if (text.compare(i, 2, "/*") == 0) {
			const size_t end = text.find("*/", i + 2);
			const size_t stop = end == std::string::npos ? text.size() : end + 2;
			for (; i < stop; i++)
				line += text[i] == '\n';
			continue;
		}
		size_t end = i + 1;
		kind k = kind::punct;
		if (starts_name(c)) {
			k = kind::name;
			while (end < text.size() && in_name(text[end]))
				end++;
		} else if (isdigit((unsigned char)c) || (c == '.' && i + 1 < text.size() &&
							 isdigit((unsigned char)text[i + 1]))) {
			k = kind::number;
			while (end < text.size() && (in_name(text[end]) || text[end] == '.'))
				end++;
		} else if (c == '"') {
			k = kind::string;
			while (end < text.size() && text[end] != '"' && text[end] != '\n')
				end += text[end] == '\\' ? 2 : 1;
			end = std::min(end + 1, text.size());
		} else {
			end = i + operator_length(text, i);
		}
		out.push_back({k, text.substr(i, end - i), line});
		i = end;
	}
	return out;
}

/* A refusal's text for the line it was found on. */
std::string error_at(int line, const std::string &what)
{
	return "line " + std::to_string(line) + ": error: " + what + "\n";
}

bool is(const token &t, const char *text)
{
	return t.text == text;
}

bool is_one_of(const std::string &word, std::initializer_list<const char *> words)
{
	for (const char *w : words)
		if (word == w)
			return true;
	return false;
}

/* Words a parenthesis may follow without making a call. */
bool is_statement_word(const std::string &word)
{
	return is_one_of(word, {"if", "for", "while", "switch", "return", "else", "do", "case"});
}

bool is_header_word(const std::string &word)
{
	return is_one_of(word, {"if", "for", "while", "switch"});
}

bool is_assignment(const std::string &op)
{
	return is_one_of(op, {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="});
}

struct bracket {
	size_t at;           /* index of the opening token */
	bool call;           /* the parenthesis of a call's arguments */
	bool for_header;     /* ... after for */
	int semicolons = 0;  /* seen in a for header */
	int open_chains = 0; /* prefix operators, assignments and '?' not yet ended */
};

class scanner
{
      public:
	explicit scanner(std::vector<token> tokens) : t(std::move(tokens)) {}

	std::string run()
	{
		std::vector<bracket> open;
		int top_chains = 0;
		int depth = 0;
		opener_of.assign(t.size(), SIZE_MAX);
		postfix.assign(t.size(), false);
		for (size_t i = 0; i < t.size(); i++) {
			const token &tok = t[i];
			int &chains = open.empty() ? top_chains : open.back().open_chains;
			if (tok.k == kind::punct &&
			    (is(tok, "(") || is(tok, "[") || is(tok, "{"))) {
				const std::string before =
				    i && t[i - 1].k == kind::name ? t[i - 1].text : "";
				const bool paren = is(tok, "(");
				const bool call =
				    paren && !before.empty() && !is_statement_word(before);
				open.push_back({i, call, paren && before == "for"});
				depth++;
			} else if (tok.k == kind::punct &&
				   (is(tok, ")") || is(tok, "]") || is(tok, "}"))) {
				if (!open.empty()) {
					depth -= 1 + open.back().open_chains;
					opener_of[i] = open.back().at;
					open.pop_back();
				}
			} else if (tok.k == kind::punct && (is(tok, ";") || is(tok, ","))) {
				depth -= chains;
				chains = 0;
				if (is(tok, ";") && !open.empty() && open.back().for_header)
					open.back().semicolons++;
			} else if (tok.k == kind::punct && (is(tok, "++") || is(tok, "--"))) {
				postfix[i] = ends_operand(i);
				if (!postfix[i]) {
					chains++;
					depth++;
				}
				std::string refused = check_step(i, open);
				if (!refused.empty())
					return refused;
			} else if (tok.k == kind::punct &&
				   (is(tok, "!") || is(tok, "~") || is(tok, "?") ||
				    is_assignment(tok.text) ||
				    ((is(tok, "-") || is(tok, "+")) && !ends_value(i)))) {
				chains++;
				depth++;
			}
			if (depth > max_parse_nesting)
				return error_at(tok.line, "the text nests deeper than " +
							      std::to_string(max_parse_nesting) +
							      " levels");
		}
		return {};
	}

      private:
	/* Whether the token before i ends an operand, so that ++ or -- at i
	 * steps it. */
	bool ends_operand(size_t i) const
	{
		if (!i)
			return false;
		const token &p = t[i - 1];
		if (p.k == kind::name)
			return !is_one_of(p.text, {"return", "else", "do", "case"});
		if (p.k != kind::punct)
			return true;
		return is(p, ")") || is(p, "]") || ((is(p, "++") || is(p, "--")) && postfix[i - 1]);
	}

	/* Whether a sign at i is binary; after ')' it may follow a cast, and is
	 * counted as a prefix. */
	bool ends_value(size_t i) const
	{
		if (!i)
			return false;
		const token &p = t[i - 1];
		if (p.k == kind::punct)
			return is(p, "]") || ((is(p, "++") || is(p, "--")) && postfix[i - 1]);
		return !is_one_of(p.text, {"return", "else", "do", "case"});
	}

	/* Index of the first token of the operand that ends at i. */
	size_t operand_start(size_t i) const
	{
		size_t j = i;
		for (;;) {
			if (opener_of[j] != SIZE_MAX) {
				const size_t open = opener_of[j];
				/* a call or an index: its callee or array comes first */
				if (open && (is(t[open], "[") ||
					     (is(t[open], "(") && t[open - 1].k == kind::name &&
					      !is_statement_word(t[open - 1].text)))) {
					j = open - 1;
					continue;
				}
				return open;
			}
			if ((is(t[j], "++") || is(t[j], "--")) && postfix[j] && j) {
				j--;
				continue;
			}
			if (j >= 2 && is(t[j - 1], ".")) {
				j -= 2;
				continue;
			}
			return j;
		}
	}

	std::string check_step(size_t i, const std::vector<bracket> &open) const
	{
		const std::string op = t[i].text;
		for (auto it = open.rbegin(); it != open.rend(); ++it) {
			if (it->call)
				return error_at(t[i].line, "'" + op + "' in the arguments of '" +
							       t[it->at - 1].text +
							       "' is not supported");
		}
		if (!postfix[i])
			return {};
		const size_t start = operand_start(i - 1);
		const token *before = start ? &t[start - 1] : nullptr;
		const token *after = i + 1 < t.size() ? &t[i + 1] : nullptr;
		const bool in_for_header = !open.empty() && open.back().for_header;
		bool statement = false;
		if (after && is(*after, ";") && !in_for_header) {
			statement = !before || is(*before, "{") || is(*before, "}") ||
				    is(*before, "else") || is(*before, "do") ||
				    (is(*before, ";") && !in_for_header);
			if (before && is(*before, ")") && opener_of[start - 1] != SIZE_MAX) {
				const size_t opener = opener_of[start - 1];
				statement = opener && is_header_word(t[opener - 1].text);
			}
		} else if (after && is(*after, ")") && in_for_header && before &&
			   is(*before, ";") && open.back().semicolons == 2) {
			statement = true;
		}
		if (statement)
			return {};
		std::string operand;
		for (size_t j = start; j <= i; j++)
			operand += t[j].text;
		return error_at(t[i].line, "the value of '" + operand +
					       "' is taken; a postfix step is supported only as a "
					       "statement of its own");
	}

	std::vector<token> t;
	std::vector<size_t> opener_of;
	std::vector<bool> postfix;
};

/* The global declarations, each name once. glslang 12 dereferences a
 * symbol it did not find when a global that goes into the global constant
 * block takes a name declared at global scope before it (a texture, a
 * sampler, a structure); a global declared twice is an error in HLSL
 * anyway. Functions, which may be declared again and overloaded, and the
 * members of cbuffers are not counted. */
class global_names
{
      public:
	explicit global_names(const std::vector<token> &tokens) : t(tokens) {}

	std::string run()
	{
		while (i < t.size() && refused.empty())
			statement();
		/* A parameter's direction ending the text leaves glslang an entry
		 * point without its parameters, which it dereferences. */
		if (refused.empty() && !t.empty() &&
		    is_one_of(t.back().text, {"in", "out", "inout"}))
			refused =
			    error_at(t.back().line, "the text ends in '" + t.back().text + "'");
		return refused;
	}

      private:
	bool at(const char *text) const { return i < t.size() && is(t[i], text); }
	bool at_name() const { return i < t.size() && t[i].k == kind::name; }

	/* From an opening (, [ or { past its closing one; kinds are not told
	 * apart, so text that does not balance ends at the end. */
	void skip_group()
	{
		int depth = 0;
		for (; i < t.size(); i++) {
			if (is(t[i], "(") || is(t[i], "[") || is(t[i], "{"))
				depth++;
			else if ((is(t[i], ")") || is(t[i], "]") || is(t[i], "}")) &&
				 --depth == 0) {
				i++;
				return;
			}
		}
	}

	/* From < past its closing >: template arguments or annotations. */
	void skip_angles()
	{
		int depth = 0;
		for (; i < t.size(); i++) {
			if (is(t[i], "<"))
				depth++;
			else if (is(t[i], ">"))
				depth--;
			else if (is(t[i], ">>"))
				depth -= 2;
			if (depth <= 0) {
				i++;
				return;
			}
		}
	}

	/* To the first of stops outside brackets. */
	void skip_to(std::initializer_list<const char *> stops)
	{
		while (i < t.size()) {
			for (const char *stop : stops)
				if (is(t[i], stop))
					return;
			if (at("(") || at("[") || at("{"))
				skip_group();
			else
				i++;
		}
	}

	/* Types that take arguments in angle brackets; after any other name,
	 * '<' opens an annotation or is not a declaration at all. */
	static bool is_template(const std::string &type)
	{
		auto ends_with = [&](const char *end) {
			const size_t n = strlen(end);
			return type.size() >= n && type.compare(type.size() - n, n, end) == 0;
		};
		return type == "vector" || type == "matrix" || type.rfind("Texture", 0) == 0 ||
		       type.rfind("RWTexture", 0) == 0 || ends_with("Buffer") ||
		       ends_with("Stream") || ends_with("Patch");
	}

	/* A scalar, vector or matrix type's word: no name for a global. */
	static bool is_basic_type(const std::string &word)
	{
		static const char *const bases[] = {
		    "bool",   "int",        "uint",       "dword",    "half",     "float",
		    "double", "min16float", "min10float", "min16int", "min12int", "min16uint"};
		for (const char *base : bases) {
			const size_t n = strlen(base);
			if (word.compare(0, n, base) != 0)
				continue;
			const std::string rest = word.substr(n);
			if (rest.empty() ||
			    (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') ||
			    (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' &&
			     rest[1] == 'x' && rest[2] >= '1' && rest[2] <= '4'))
				return true;
		}
		return word == "void" || word == "vector" || word == "matrix";
	}

	void declare(const token &name)
	{
		if (after_structure && is_basic_type(name.text)) {
			refused =
			    error_at(name.line, "'" + name.text + "' names a type, not a global");
			return;
		}
		if (!seen.insert(name.text).second)
			refused = error_at(name.line,
					   "'" + name.text + "' is declared twice at global scope");
	}

	void statement()
	{
		if (at(";")) {
			i++;
			return;
		}
		if (at("cbuffer") || at("tbuffer")) {
			skip_to({"{", ";"});
			if (at("{"))
				skip_group();
			return;
		}
		if (at("typedef")) {
			skip_to({";"});
			return;
		}
		/* The type, then the first declarator's name or a function's. */
		size_t name = SIZE_MAX;
		after_structure = false;
		while (i < t.size() && refused.empty()) {
			if (at("struct")) {
				i++;
				if (at_name() && i + 1 < t.size() && is(t[i + 1], "{")) {
					declare(t[i]);
					i++;
				}
				if (at("{")) {
					skip_group();
					after_structure = true;
				}
				name = SIZE_MAX;
			} else if (at_name()) {
				name = i++;
			} else if (at("<") && name != SIZE_MAX && is_template(t[name].text)) {
				skip_angles();
				name = SIZE_MAX;
			} else if (at("(")) {
				skip_group();
				skip_to({"{", ";"});
				if (at("{"))
					skip_group();
				return;
			} else {
				break;
			}
		}
		if (name == SIZE_MAX || !refused.empty()) {
			skip_to({";"});
			return;
		}
		declare(t[name]);
		while (i < t.size() && refused.empty()) {
			if (at("[") || at("{")) {
				skip_group();
			} else if (at("<")) {
				skip_angles();
			} else if (at(":")) {
				i++;
				skip_to({",", ";", "=", "{"});
			} else if (at("=")) {
				i++;
				skip_to({",", ";"});
			} else if (at(",")) {
				i++;
				if (!at_name())
					break;
				declare(t[i++]);
			} else {
				break;
			}
		}
		skip_to({";"});
	}

	const std::vector<token> &t;
	size_t i = 0;
	std::set<std::string> seen;
	std::string refused;
	bool after_structure = false; /* the statement declared a structure's body */
};

} // namespace parse_guard

std::string find_unparseable_shape(const std::string &preprocessed)
{
	using namespace parse_guard;
	const std::vector<token> tokens = tokenise(preprocessed);
	std::string refused = global_names(tokens).run();
	return refused.empty() ? scanner(tokens).run() : refused;
}
