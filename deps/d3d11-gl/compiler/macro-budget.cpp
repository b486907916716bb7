/*
 * Estimates how many tokens macro expansion of a shader text would produce, and returns an error
 * text when that passes a budget or arguments nest too deeply. tokenise splits the text and an
 * expander reads it front to back: next() takes in #define and #if lines as it meets them,
 * handle() and invoke() replace macro names, and put_back() counts each replacement and queues it
 * to be read again. Conditionals are not decided: every branch is read, and all definitions a name
 * has so far are expanded together. The first error stops the reading; an empty result means none
 * was found.
 */
#include "macro-budget.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace macro_expansion
{

// The budget is 16 tokens for each one in the input plus 65536, so a text of 1000 tokens may
// produce 81536.
constexpr size_t expansion_factor = 16;
constexpr size_t expansion_allowance = 65536;
constexpr size_t max_argument_nesting = 256;

// Line ends stay as tokens because they end directives; inside a macro call they are skipped, as a
// call may span lines.
enum class kind { name, other, newline };

struct token {
	kind k;
	std::string text;
	bool space_before = false;
	uint32_t hide = 0; /* the macros that may no longer expand it */
};

/* Sets of macros, each kept once and named by its index. */
class hide_sets
{
      public:
	bool has(uint32_t set, uint32_t id) const
	{
		const auto &s = sets[set];
		return std::binary_search(s.begin(), s.end(), id);
	}
	uint32_t with(uint32_t set, uint32_t id)
	{
		if (has(set, id))
			return set;
		std::vector<uint32_t> s = sets[set];
		s.insert(std::lower_bound(s.begin(), s.end(), id), id);
		return intern(std::move(s));
	}
	uint32_t join(uint32_t a, uint32_t b)
	{
		if (!a || a == b)
			return b;
		// Loops over a copy, since with() may add a set and so move the storage of `sets`.
		for (uint32_t id : std::vector<uint32_t>(sets[b]))
			a = with(a, id);
		return a;
	}
	uint32_t common(uint32_t a, uint32_t b)
	{
		if (a == b)
			return a;
		std::vector<uint32_t> s;
		std::set_intersection(sets[a].begin(), sets[a].end(), sets[b].begin(),
				      sets[b].end(), std::back_inserter(s));
		return intern(std::move(s));
	}

      private:
	uint32_t intern(std::vector<uint32_t> s)
	{
		auto it = ids.find(s);
		if (it != ids.end())
			return it->second;
		sets.push_back(s);
		const auto id = (uint32_t)(sets.size() - 1);
		ids.emplace(std::move(s), id);
		return id;
	}
	// Index 0 is the empty set, which fresh tokens carry. Sets are kept sorted, as binary_search
	// and set_intersection need, and equal sets share one index, so comparing indexes compares
	// sets.
	std::vector<std::vector<uint32_t>> sets{{}};
	std::map<std::vector<uint32_t>, uint32_t> ids{{{}, 0}};
};

bool starts_name(char c)
{
	return isalpha((unsigned char)c) || c == '_';
}

bool in_name(char c)
{
	return isalnum((unsigned char)c) || c == '_';
}

std::vector<token> tokenise(const std::string &raw)
{
	// Line continuations go first, so that a #define spread over several lines is read as one.
	std::string text;
	text.reserve(raw.size());
	for (size_t i = 0; i < raw.size(); i++) {
		if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\n')
			i++;
		else if (raw[i] == '\\' && raw.compare(i + 1, 2, "\r\n") == 0)
			i += 2;
		else
			text += raw[i];
	}
	std::vector<token> out;
	bool space = false;
	size_t i = 0;
	while (i < text.size()) {
		const char c = text[i];
		if (c == '\n') {
			out.push_back({kind::newline, "\n"});
			i++;
			continue;
		}
		if (isspace((unsigned char)c)) {
			space = true;
			i++;
			continue;
		}
		if (text.compare(i, 2, "//") == 0) {
			// Stops at the newline, not past it, because a directive in front of the comment still
			// needs its end.
			i = std::min(text.find('\n', i), text.size());
			continue;
		}
		if (text.compare(i, 2, "/*") == 0) {
			const size_t end = text.find("*/", i + 2);
			i = end == std::string::npos ? text.size() : end + 2;
			space = true;
			continue;
		}
		size_t end = i + 1;
		kind k = kind::other;
		if (starts_name(c)) {
			k = kind::name;
			while (end < text.size() && in_name(text[end]))
				end++;
		} else if (isdigit((unsigned char)c) || c == '.') {
			// This also reads "..." as one token, the form define() looks for.
			while (end < text.size() && (in_name(text[end]) || text[end] == '.'))
				end++;
		} else if (c == '"' || c == '\'') {
			while (end < text.size() && text[end] != c && text[end] != '\n')
				end += text[end] == '\\' ? 2 : 1;
			// Stepping over an escape may pass the end of the text, hence the min.
			end = std::min(end + 1, text.size());
		} else if (text.compare(i, 2, "##") == 0) {
			end = i + 2;
		}
		out.push_back({k, text.substr(i, end - i), space});
		space = false;
		i = end;
	}
	return out;
}

struct definition {
	bool function = false;
	bool variadic = false;
	std::vector<std::string> params;
	std::vector<token> body;
};

/* Every definition a name is given, wherever it stands. */
struct macro {
	// Counted from 1 in the order of first definition; these are the ids the hide sets hold.
	uint32_t id;
	std::vector<definition> defs;
	bool takes_arguments() const
	{
		return std::any_of(defs.begin(), defs.end(),
				   [](const definition &d) { return d.function; });
	}
};

/* What is read next: tokens put back by expansions first, then (for the
 * text itself, not a macro argument) the text. */
struct stream {
	std::vector<token> pending; /* the next token last */
	bool text = false;
};

class expander
{
      public:
	expander(std::vector<token> tokens) : src(std::move(tokens))
	{
		size_t count = 0;
		for (const token &t : src)
			count += t.k != kind::newline;
		budget = count * expansion_factor + expansion_allowance;
	}

	std::string run()
	{
		stream s;
		s.text = true;
		token t;
		while (error.empty() && next(s, t))
			handle(s, std::move(t), nullptr);
		return error;
	}

      private:
	// Queued tokens come before the text. As an argument's stream has no `text`, a call inside it
	// cannot take tokens from beyond the argument, while an expansion in the text that ends in a
	// macro name can find its "(" in what follows.
	bool next(stream &s, token &t)
	{
		if (!s.pending.empty()) {
			t = std::move(s.pending.back());
			s.pending.pop_back();
			return true;
		}
		if (!s.text)
			return false;
		while (pos < src.size()) {
			if (src[pos].k == kind::newline) {
				line_start = true;
				t = src[pos++];
				return true;
			}
			// Only a "#" that opens a line of the text starts a directive; one made by an
			// expansion comes out of `pending` and does not.
			if (line_start && src[pos].text == "#") {
				directive();
				continue;
			}
			line_start = false;
			t = src[pos++];
			return true;
		}
		return false;
	}

	void directive()
	{
		std::vector<token> line;
		for (pos++; pos < src.size() && src[pos].k != kind::newline; pos++)
			line.push_back(src[pos]);
		if (line.empty())
			return;
		// Other directives are passed over, #undef and #else among them, so a definition once seen
		// stays and both branches are read.
		if (line[0].text == "define" && line.size() > 1 && line[1].k == kind::name)
			define(line);
		else if (line[0].text == "if" || line[0].text == "elif")
			expand_condition(line);
	}

	void define(const std::vector<token> &line)
	{
		definition def;
		size_t i = 2;
		// A parenthesis starts parameters only when it touches the name: "#define F(x)" takes one,
		// while "#define F (x)" has the body "(x)".
		if (i < line.size() && line[i].text == "(" && !line[i].space_before) {
			def.function = true;
			for (i++; i < line.size() && line[i].text != ")"; i++) {
				if (line[i].k == kind::name)
					def.params.push_back(line[i].text);
				else if (line[i].text == "...")
					def.variadic = true;
			}
			i++;
		}
		if (i < line.size())
			def.body.assign(line.begin() + (long)i, line.end());
		auto [it, added] = macros.try_emplace(line[1].text);
		if (added)
			it->second.id = (uint32_t)macros.size();
		it->second.defs.push_back(std::move(def));
	}

	/* glslang expands the condition's macros; the name after "defined"
	 * stays as it is. */
	void expand_condition(const std::vector<token> &line)
	{
		std::vector<token> expression;
		for (size_t i = 1; i < line.size(); i++) {
			if (line[i].text == "defined") {
				// Together with the loop's own step, "defined(X)" skips four tokens and "defined
				// X" two.
				if (i + 1 < line.size() && line[i + 1].text == "(")
					i += 3;
				else
					i += 1;
				continue;
			}
			expression.push_back(line[i]);
		}
		expand_list(expression);
	}

	std::vector<token> expand_list(const std::vector<token> &tokens)
	{
		std::vector<token> out;
		if (++argument_nesting > max_argument_nesting) {
			fail("error: macro arguments nest too deeply\n");
		} else {
			stream s;
			s.pending.assign(tokens.rbegin(), tokens.rend());
			token t;
			while (error.empty() && next(s, t))
				handle(s, std::move(t), &out);
		}
		argument_nesting--;
		return out;
	}

	// Either passes the token on to `out` or puts its expansion back into `s` to be read again.
	// For the text itself `out` is null, as just the count matters there.
	void handle(stream &s, token t, std::vector<token> *out)
	{
		auto it = t.k == kind::name ? macros.find(t.text) : macros.end();
		if (it == macros.end() || hides.has(t.hide, it->second.id)) {
			if (out)
				out->push_back(std::move(t));
			return;
		}
		// A reference stays valid when next() below reads a #define that grows the unordered_map;
		// the iterator might not.
		const macro &m = it->second;
		if (m.takes_arguments()) {
			std::vector<token> skipped;
			token next_token;
			bool call = false;
			while (next(s, next_token)) {
				if (next_token.k == kind::newline) {
					skipped.push_back(std::move(next_token));
					continue;
				}
				call = next_token.text == "(";
				if (!call)
					skipped.push_back(std::move(next_token));
				break;
			}
			if (call) {
				invoke(s, t, m);
				return;
			}
			// No call follows, so what was read ahead goes back, reversed because the next token
			// is the last of `pending`.
			s.pending.insert(s.pending.end(), skipped.rbegin(), skipped.rend());
		}
		std::vector<token> result;
		// With "#define N 1" in one branch and "#define N 2 3" in another, N yields 1 2 3.
		for (const definition &def : m.defs)
			if (!def.function)
				result.insert(result.end(), def.body.begin(), def.body.end());
		if (result.empty() && m.takes_arguments()) {
			if (out)
				out->push_back(std::move(t));
			return;
		}
		// Marking the result ends recursion. With "#define A B" and "#define B A", A gives a B
		// that hides A, which gives an A that hides both and is left alone.
		const uint32_t hide = hides.with(t.hide, m.id);
		for (token &r : result)
			r.hide = hides.join(r.hide, hide);
		put_back(s, std::move(result));
	}

	/* The '(' has been read. */
	void invoke(stream &s, const token &name, const macro &m)
	{
		std::vector<std::vector<token>> args(1);
		token t, close;
		int depth = 1;
		while (next(s, t)) {
			if (t.k == kind::newline)
				continue;
			if (t.text == "(") {
				/* caught here, the whole call read once, rather than
				 * after each level copied what is inside it */
				if ((size_t)++depth > max_argument_nesting) {
					fail("error: macro arguments nest too deeply\n");
					return;
				}
			} else if (t.text == ")" && --depth == 0) {
				close = t;
				break;
			} else if (t.text == "," && depth == 1) {
				// A comma splits arguments at the call's own level only: F(g(1, 2), 3) has two.
				// F() has a single empty one.
				args.emplace_back();
				continue;
			}
			args.back().push_back(std::move(t));
		}
		if (depth)
			return; /* unterminated: glslang reports it */
		/* Every argument is expanded, used or not, so that none goes
		 * uncounted. */
		std::vector<std::vector<token>> expanded;
		for (const auto &arg : args) {
			expanded.push_back(expand_list(arg));
			if (!error.empty())
				return;
		}
		// Only macros hidden by both the name and the ")" carry over. When an expansion ends in a
		// macro name and the text after it supplies the parentheses, the call has left that
		// expansion, and its macros may expand again.
		const uint32_t hide = hides.with(hides.common(name.hide, close.hide), m.id);
		std::vector<token> result;
		for (const definition &def : m.defs)
			substitute(def, args, expanded, result);
		for (token &r : result)
			r.hide = hides.join(r.hide, hide);
		put_back(s, std::move(result));
	}

	static int param_index(const definition &def, const std::string &name)
	{
		for (size_t i = 0; i < def.params.size(); i++)
			if (def.params[i] == name)
				return (int)i;
		// The variable part gets the index just past the named parameters, which argument()
		// recognises.
		if (def.variadic && name == "__VA_ARGS__")
			return (int)def.params.size();
		return -1;
	}

	static std::vector<token> argument(const definition &def, int index,
					   const std::vector<std::vector<token>> &args)
	{
		std::vector<token> arg;
		const bool rest = def.variadic && index == (int)def.params.size();
		// The variable part takes the remaining arguments with their commas: for parameters (a,
		// ...) and the call F(1, 2, 3), index 1 gives 2 , 3. An index past the arguments gives
		// nothing.
		for (size_t i = (size_t)index; i < args.size(); i++) {
			if (i > (size_t)index)
				arg.push_back({kind::other, ","});
			arg.insert(arg.end(), args[i].begin(), args[i].end());
			if (!rest)
				break;
		}
		return arg;
	}

	static void substitute(const definition &def, const std::vector<std::vector<token>> &args,
			       const std::vector<std::vector<token>> &expanded,
			       std::vector<token> &result)
	{
		const std::vector<token> &body = def.body;
		bool paste = false;
		auto append = [&](const std::vector<token> &tokens) {
			size_t i = 0;
			// The first new token is glued to the last one, and the outcome may be a name that
			// expands in turn: tex ## 2 becomes tex2. An empty operand glues nothing and clears
			// the flag.
			if (paste && !result.empty() && !tokens.empty()) {
				result.back().text += tokens[0].text;
				if (starts_name(result.back().text[0]))
					result.back().k = kind::name;
				i = 1;
			}
			paste = false;
			result.insert(result.end(), tokens.begin() + (long)i, tokens.end());
		};
		for (size_t i = 0; i < body.size(); i++) {
			const token &b = body[i];
			if (b.text == "##") {
				paste = true;
				continue;
			}
			if (def.function && b.text == "#" && i + 1 < body.size() &&
			    param_index(def, body[i + 1].text) >= 0) {
				// A stringified argument counts as one token; its text does not matter to the
				// count.
				append({{kind::other, "\"\""}});
				i++;
				continue;
			}
			const int p = b.k == kind::name ? param_index(def, b.text) : -1;
			if (p < 0) {
				append({b});
				continue;
			}
			// An argument on either side of ## is used as written, not expanded.
			const bool raw = paste || (i + 1 < body.size() && body[i + 1].text == "##");
			if (raw || (size_t)p >= expanded.size())
				append(argument(def, p, args));
			else
				append(argument(def, p, expanded));
		}
	}

	void put_back(stream &s, std::vector<token> result)
	{
		// The count runs over the whole text and is never reset, so repeated expansion adds up:
		// with "#define A B B" and "#define B C C", one A costs 2 + 4 = 6. On an overrun nothing
		// more is queued.
		produced += result.size();
		if (produced > budget) {
			fail("error: macro expansion produces too many tokens\n");
			return;
		}
		s.pending.insert(s.pending.end(), std::make_move_iterator(result.rbegin()),
				 std::make_move_iterator(result.rend()));
	}

	void fail(const char *text)
	{
		if (error.empty())
			error = text;
	}

	std::vector<token> src;
	size_t pos = 0;
	bool line_start = true;
	std::unordered_map<std::string, macro> macros;
	hide_sets hides;
	size_t budget = 0, produced = 0, argument_nesting = 0;
	std::string error;
};

} // namespace macro_expansion

std::string find_macro_overrun(const std::string &preamble, const char *text, size_t size)
{
	using namespace macro_expansion;
	// The added newline ends the last preamble line before the text begins; the text is taken by
	// its size and needs no ending NUL.
	return expander(tokenise(preamble + "\n" + std::string(text, size))).run();
}
