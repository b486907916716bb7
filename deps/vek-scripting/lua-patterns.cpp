/* Lua patterns: a backtracking matcher over the subject, one pattern item at
 * a time, parsed as it is reached (so a malformed item after one that fails
 * is never seen, as in the string library). A pattern ends at its first zero
 * byte. Nothing here owns memory of its own: a Lua error may unwind through
 * any frame. */

#include "lua-patterns.hpp"

#include <cstdint>
#include <cstring>

/* named: unity builds put this file together with others */
namespace lua_pattern_matcher
{

constexpr int max_captures = 32;
/* Nested matches deeper than this fail with "pattern too complex", at the
 * same depth as the string library's. */
constexpr int max_depth = 200;
/* Steps between two looks of the watch. */
constexpr uint64_t steps_between_looks = 4096;

constexpr ptrdiff_t capture_open = -1;
constexpr ptrdiff_t capture_position = -2;

struct capture {
	const char *start;
	ptrdiff_t len; /* or capture_open, capture_position */
};

struct matcher {
	lua_State *L;
	lua_pattern_watch watch;
	const char *subject;
	const char *subject_end;
	const char *pattern_end;
	int depth;
	int level;
	uint64_t steps;
	struct capture captures[max_captures];
};

void matcher_init(struct matcher &m, lua_State *L, lua_pattern_watch watch, const char *s,
		  size_t len, const char *p, size_t plen)
{
	m.L = L;
	m.watch = watch;
	m.subject = s;
	m.subject_end = s + len;
	const void *zero = memchr(p, 0, plen);
	m.pattern_end = zero ? static_cast<const char *>(zero) : p + plen;
	m.depth = 0;
	m.level = 0;
	m.steps = 0;
}

inline void step(struct matcher &m, uint64_t n)
{
	m.steps += n;
	if (m.steps >= steps_between_looks) {
		m.steps = 0;
		if (m.watch)
			m.watch(m.L);
	}
}

enum : uint8_t {
	is_alpha = 1,
	is_cntrl = 2,
	is_digit = 4,
	is_lower = 8,
	is_punct = 16,
	is_space = 32,
	is_upper = 64,
	is_xdigit = 128,
};

/* ASCII only: bytes above 127 are in no class. */
struct class_table {
	uint8_t bits[256];
	constexpr class_table() : bits()
	{
		for (int c = 0; c < 128; c++) {
			uint8_t b = 0;
			if (c < 32 || c == 127)
				b |= is_cntrl;
			if (c >= '0' && c <= '9')
				b |= is_digit | is_xdigit;
			if (c >= 'a' && c <= 'z')
				b |= is_lower | is_alpha;
			if (c >= 'A' && c <= 'Z')
				b |= is_upper | is_alpha;
			if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
				b |= is_xdigit;
			if (c == ' ' || (c >= '\t' && c <= '\r'))
				b |= is_space;
			if (c > 32 && c < 127 && !(b & (is_alpha | is_digit)))
				b |= is_punct;
			bits[c] = b;
		}
	}
};
constexpr class_table classes;

inline bool is_digit_char(unsigned char c)
{
	return (classes.bits[c] & is_digit) != 0;
}

/* `%` followed by `cl` against the byte c. */
bool class_match(unsigned char c, unsigned char cl)
{
	const uint8_t bits = classes.bits[c];
	bool hit;
	switch (cl | 0x20) {
	case 'a':
		hit = bits & is_alpha;
		break;
	case 'c':
		hit = bits & is_cntrl;
		break;
	case 'd':
		hit = bits & is_digit;
		break;
	case 'l':
		hit = bits & is_lower;
		break;
	case 'p':
		hit = bits & is_punct;
		break;
	case 's':
		hit = bits & is_space;
		break;
	case 'u':
		hit = bits & is_upper;
		break;
	case 'w':
		hit = bits & (is_alpha | is_digit);
		break;
	case 'g':
		hit = c > 32 && c < 127;
		break;
	case 'x':
		hit = bits & is_xdigit;
		break;
	case 'z':
		hit = c == 0;
		break;
	default:
		return cl == c;
	}
	/* `cl | 0x20` only folds letters into these cases */
	return (classes.bits[cl] & is_upper) ? !hit : hit;
}

/* A set from its `[` to its closing `]` (last) against the byte c. */
bool set_match(unsigned char c, const char *p, const char *last)
{
	bool member = true;
	p++;
	if (*p == '^') {
		member = false;
		p++;
	}
	for (; p < last; p++) {
		if (*p == '%') {
			p++;
			if (class_match(c, static_cast<unsigned char>(*p)))
				return member;
		} else if (p[1] == '-' && p + 2 < last) {
			if (static_cast<unsigned char>(p[0]) <= c &&
			    c <= static_cast<unsigned char>(p[2]))
				return member;
			p += 2;
		} else if (static_cast<unsigned char>(*p) == c) {
			return member;
		}
	}
	return !member;
}

/* The end of the single-character item at p (before any quantifier). */
const char *item_end(struct matcher &m, const char *p)
{
	const char c = *p++;
	if (c == '%') {
		if (p >= m.pattern_end)
			luaL_error(m.L, "malformed pattern (ends with '%%')");
		return p + 1;
	}
	if (c == '[') {
		if (p < m.pattern_end && *p == '^')
			p++;
		/* the first member may be `]` itself */
		do {
			if (p >= m.pattern_end)
				luaL_error(m.L, "malformed pattern (missing ']')");
			if (*p++ == '%' && p < m.pattern_end)
				p++;
		} while (p >= m.pattern_end || *p != ']');
		return p + 1;
	}
	return p;
}

inline bool single_match(unsigned char c, const char *p, const char *ep)
{
	switch (*p) {
	case '.':
		return true;
	case '%':
		return class_match(c, static_cast<unsigned char>(p[1]));
	case '[':
		return set_match(c, p, ep - 1);
	default:
		return static_cast<unsigned char>(*p) == c;
	}
}

const char *match_here(struct matcher &m, const char *s, const char *p);

const char *match_at(struct matcher &m, const char *s, const char *p)
{
	if (++m.depth > max_depth)
		luaL_error(m.L, "pattern too complex");
	const char *end = match_here(m, s, p);
	m.depth--;
	return end;
}

/* `%bxy` at s; p points at x. */
const char *balanced(struct matcher &m, const char *s, const char *p)
{
	if (p + 1 >= m.pattern_end)
		luaL_error(m.L, "unbalanced pattern");
	if (s >= m.subject_end || *s != p[0])
		return nullptr;
	const char open = p[0], close = p[1];
	const char *from = s;
	size_t nesting = 1;
	while (++s < m.subject_end) {
		if (*s == close) {
			if (--nesting == 0) {
				step(m, static_cast<uint64_t>(s - from));
				return s + 1;
			}
		} else if (*s == open) {
			nesting++;
		}
	}
	step(m, static_cast<uint64_t>(s - from));
	return nullptr;
}

/* A back-reference `%d` at s. */
const char *same_as_capture(struct matcher &m, const char *s, char digit)
{
	const int index = digit - '1';
	if (index < 0 || index >= m.level || m.captures[index].len == capture_open) {
		luaL_error(m.L, "invalid capture index");
		return nullptr;
	}
	/* a position capture has no text and never matches */
	if (m.captures[index].len == capture_position)
		return nullptr;
	const size_t len = static_cast<size_t>(m.captures[index].len);
	if (static_cast<size_t>(m.subject_end - s) < len)
		return nullptr;
	step(m, len >> 6);
	return memcmp(m.captures[index].start, s, len) == 0 ? s + len : nullptr;
}

const char *open_capture(struct matcher &m, const char *s, const char *p, ptrdiff_t what)
{
	if (m.level >= max_captures)
		luaL_error(m.L, "too many captures");
	m.captures[m.level].start = s;
	m.captures[m.level].len = what;
	m.level++;
	const char *end = match_at(m, s, p);
	if (!end)
		m.level--;
	return end;
}

const char *close_capture(struct matcher &m, const char *s, const char *p)
{
	int index = m.level - 1;
	while (index >= 0 && m.captures[index].len != capture_open)
		index--;
	if (index < 0) {
		luaL_error(m.L, "invalid pattern capture");
		return nullptr;
	}
	m.captures[index].len = s - m.captures[index].start;
	const char *end = match_at(m, s, p);
	if (!end)
		m.captures[index].len = capture_open;
	return end;
}

/* `*` (and `+` after its first): as many as match, then fewer. */
const char *longest_first(struct matcher &m, const char *s, const char *p, const char *ep)
{
	ptrdiff_t n = 0;
	while (s + n < m.subject_end && single_match(static_cast<unsigned char>(s[n]), p, ep))
		n++;
	step(m, static_cast<uint64_t>(n) + ((static_cast<uint64_t>(n) * (ep - p)) >> 4));
	for (; n >= 0; n--) {
		const char *end = match_at(m, s + n, ep + 1);
		if (end)
			return end;
	}
	return nullptr;
}

/* `-`: as few as let the rest match. */
const char *shortest_first(struct matcher &m, const char *s, const char *p, const char *ep)
{
	for (;;) {
		const char *end = match_at(m, s, ep + 1);
		if (end)
			return end;
		if (s < m.subject_end && single_match(static_cast<unsigned char>(*s), p, ep))
			s++;
		else
			return nullptr;
	}
}

/* The frontier %f[set] whose set begins at p, at s: the pattern after it,
 * or null where s is no such edge. */
const char *frontier(struct matcher &m, const char *s, const char *p)
{
	if (p >= m.pattern_end || *p != '[')
		luaL_error(m.L, "missing '[' after '%%f' in pattern");
	const char *ep = item_end(m, p);
	/* the subject's edges count as zero bytes */
	const unsigned char before = s == m.subject ? 0 : static_cast<unsigned char>(s[-1]);
	const unsigned char here = s < m.subject_end ? static_cast<unsigned char>(*s) : 0;
	if (set_match(before, p, ep - 1) || !set_match(here, p, ep - 1))
		return nullptr;
	return ep;
}

const char *match_here(struct matcher &m, const char *s, const char *p)
{
	for (;;) {
		step(m, 1);
		if (p >= m.pattern_end)
			return s;
		switch (*p) {
		case '(':
			if (p + 1 < m.pattern_end && p[1] == ')')
				return open_capture(m, s, p + 2, capture_position);
			return open_capture(m, s, p + 1, capture_open);
		case ')':
			return close_capture(m, s, p + 1);
		case '$':
			if (p + 1 == m.pattern_end)
				return s == m.subject_end ? s : nullptr;
			break;
		case '%':
			if (p + 1 >= m.pattern_end)
				break;
			if (p[1] == 'b') {
				s = balanced(m, s, p + 2);
				if (!s)
					return nullptr;
				p += 4;
				continue;
			}
			if (p[1] == 'f') {
				p = frontier(m, s, p + 2);
				if (!p)
					return nullptr;
				continue;
			}
			if (is_digit_char(static_cast<unsigned char>(p[1]))) {
				s = same_as_capture(m, s, p[1]);
				if (!s)
					return nullptr;
				p += 2;
				continue;
			}
			break;
		default:
			break;
		}

		const char *ep = item_end(m, p);
		step(m, static_cast<uint64_t>(ep - p) >> 4);
		const bool hit =
		    s < m.subject_end && single_match(static_cast<unsigned char>(*s), p, ep);
		switch (ep < m.pattern_end ? *ep : '\0') {
		case '?':
			if (hit) {
				const char *end = match_at(m, s + 1, ep + 1);
				if (end)
					return end;
			}
			p = ep + 1;
			continue;
		case '*':
			return longest_first(m, s, p, ep);
		case '+':
			return hit ? longest_first(m, s + 1, p, ep) : nullptr;
		case '-':
			return shortest_first(m, s, p, ep);
		default:
			if (!hit)
				return nullptr;
			s++;
			p = ep;
			continue;
		}
	}
}

/* Capture i of a match from s to e; the whole match when there are no
 * captures and i is 0. */
void push_capture(struct matcher &m, int i, const char *s, const char *e)
{
	if (i >= m.level) {
		if (i != 0)
			luaL_error(m.L, "invalid capture index");
		lua_pushlstring(m.L, s, static_cast<size_t>(e - s));
		return;
	}
	const ptrdiff_t len = m.captures[i].len;
	if (len == capture_open)
		luaL_error(m.L, "unfinished capture");
	if (len == capture_position)
		lua_pushinteger(m.L, m.captures[i].start - m.subject + 1);
	else
		lua_pushlstring(m.L, m.captures[i].start, static_cast<size_t>(len));
}

/* The captures, or with none the whole match when s is given. */
int push_captures(struct matcher &m, const char *s, const char *e)
{
	const int n = (m.level == 0 && s) ? 1 : m.level;
	luaL_checkstack(m.L, n, "too many captures");
	for (int i = 0; i < n; i++)
		push_capture(m, i, s, e);
	return n;
}

/* An optional integer argument, converted as the library converts it:
 * find's and match's start as a 32-bit conversion (out of range: the
 * lowest integer), gsub's count truncated through 64 bits, keeping the low
 * 32. */
int32_t int_arg(lua_State *L, int arg, int32_t fallback, bool low_bits)
{
	if (lua_isnoneornil(L, arg))
		return fallback;
	const lua_Number n = luaL_checknumber(L, arg);
	if (!low_bits)
		return n >= -2147483648.0 && n < 2147483648.0 ? static_cast<int32_t>(n) : INT32_MIN;
	if (!(n > -9223372036854775808.0 && n < 9223372036854775808.0))
		return 0;
	return static_cast<int32_t>(
	    static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(n))));
}

bool has_specials(const char *p, size_t len)
{
	for (size_t i = 0; i < len; i++)
		switch (p[i]) {
		case '^':
		case '$':
		case '*':
		case '+':
		case '?':
		case '.':
		case '(':
		case '[':
		case '%':
		case '-':
			return true;
		default:
			break;
		}
	return false;
}

lua_pattern_watch watch_of(lua_State *L)
{
	return reinterpret_cast<lua_pattern_watch>(lua_touserdata(L, lua_upvalueindex(1)));
}

int find_or_match(lua_State *L, bool find)
{
	size_t len = 0, plen = 0;
	const char *s = luaL_checklstring(L, 1, &len);
	const char *p = luaL_checklstring(L, 2, &plen);
	int64_t start = int_arg(L, 3, 1, false);
	if (start < 0)
		start += static_cast<int64_t>(len);
	else
		start--;
	if (start < 0)
		start = 0;
	if (static_cast<uint64_t>(start) > len)
		start = static_cast<int64_t>(len);

	if (find && (lua_toboolean(L, 4) || !has_specials(p, plen))) {
		const void *hit = memmem(s + start, len - static_cast<size_t>(start), p, plen);
		if (!hit) {
			lua_pushnil(L);
			return 1;
		}
		const ptrdiff_t at = static_cast<const char *>(hit) - s;
		lua_pushinteger(L, at + 1);
		lua_pushinteger(L, at + static_cast<ptrdiff_t>(plen));
		return 2;
	}

	struct matcher m;
	matcher_init(m, L, watch_of(L), s, len, p, plen);
	const bool anchored = p < m.pattern_end && *p == '^';
	if (anchored)
		p++;
	const char *at = s + start;
	do {
		m.level = 0;
		m.depth = 0;
		const char *e = match_at(m, at, p);
		if (e) {
			if (!find)
				return push_captures(m, at, e);
			lua_pushinteger(L, at - s + 1);
			lua_pushinteger(L, e - s);
			return 2 + push_captures(m, nullptr, nullptr);
		}
	} while (at++ < m.subject_end && !anchored);
	lua_pushnil(L);
	return 1;
}

int pattern_find(lua_State *L)
{
	return find_or_match(L, true);
}

int pattern_match(lua_State *L)
{
	return find_or_match(L, false);
}

/* The iterator: subject, pattern, next start and watch in its upvalues. */
int gmatch_next(lua_State *L)
{
	size_t len = 0, plen = 0;
	if (lua_type(L, lua_upvalueindex(2)) != LUA_TSTRING ||
	    lua_type(L, lua_upvalueindex(3)) != LUA_TSTRING)
		return 0;
	const char *s = lua_tolstring(L, lua_upvalueindex(2), &len);
	const char *p = lua_tolstring(L, lua_upvalueindex(3), &plen);
	/* the debug library can reach an upvalue: never start outside */
	const lua_Number next = lua_tonumber(L, lua_upvalueindex(4));
	if (!(next >= 0 && next <= static_cast<lua_Number>(len)))
		return 0;
	struct matcher m;
	matcher_init(m, L, watch_of(L), s, len, p, plen);
	for (const char *at = s + static_cast<size_t>(next); at <= m.subject_end; at++) {
		m.level = 0;
		m.depth = 0;
		const char *e = match_at(m, at, p);
		if (e) {
			/* an empty match moves the next start on by one */
			lua_pushinteger(L, (e - s) + (e == at ? 1 : 0));
			lua_replace(L, lua_upvalueindex(4));
			return push_captures(m, at, e);
		}
	}
	return 0;
}

int pattern_gmatch(lua_State *L)
{
	luaL_checklstring(L, 1, nullptr);
	luaL_checklstring(L, 2, nullptr);
	lua_settop(L, 2);
	lua_pushvalue(L, lua_upvalueindex(1));
	lua_insert(L, 1);
	lua_pushinteger(L, 0);
	lua_pushcclosure(L, gmatch_next, 4);
	return 1;
}

/* The replacement text with `%0`-`%9` and `%` escapes. */
void add_text(struct matcher &m, luaL_Buffer *b, const char *s, const char *e)
{
	size_t rlen = 0;
	const char *r = lua_tolstring(m.L, 3, &rlen);
	size_t i = 0;
	while (i < rlen) {
		const void *esc = memchr(r + i, '%', rlen - i);
		const size_t run =
		    esc ? static_cast<size_t>(static_cast<const char *>(esc) - r) - i : rlen - i;
		luaL_addlstring(b, r + i, run);
		i += run;
		if (i >= rlen)
			break;
		/* a `%` at the very end takes the text's terminating zero */
		const unsigned char c = static_cast<unsigned char>(r[i + 1]);
		i += 2;
		if (!is_digit_char(c)) {
			luaL_addchar(b, static_cast<char>(c));
		} else if (c == '0') {
			luaL_addlstring(b, s, static_cast<size_t>(e - s));
		} else {
			push_capture(m, c - '1', s, e);
			luaL_addvalue(b);
		}
	}
}

void add_replacement(struct matcher &m, luaL_Buffer *b, const char *s, const char *e, int kind)
{
	lua_State *L = m.L;
	if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
		add_text(m, b, s, e);
		return;
	}
	if (kind == LUA_TFUNCTION) {
		lua_pushvalue(L, 3);
		const int n = push_captures(m, s, e);
		lua_call(L, n, 1);
	} else {
		push_capture(m, 0, s, e);
		lua_gettable(L, 3);
	}
	if (!lua_toboolean(L, -1)) {
		lua_pop(L, 1);
		lua_pushlstring(L, s, static_cast<size_t>(e - s));
	} else if (!lua_isstring(L, -1)) {
		luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
	}
	luaL_addvalue(b);
}

int pattern_gsub(lua_State *L)
{
	size_t len = 0, plen = 0;
	const char *s = luaL_checklstring(L, 1, &len);
	const char *p = luaL_checklstring(L, 2, &plen);
	const int kind = lua_type(L, 3);
	const int32_t max_n = int_arg(L, 4, static_cast<int32_t>(len + 1), true);
	if (kind != LUA_TNUMBER && kind != LUA_TSTRING && kind != LUA_TFUNCTION &&
	    kind != LUA_TTABLE)
		luaL_argerror(L, 3, "string/function/table expected");

	struct matcher m;
	matcher_init(m, L, watch_of(L), s, len, p, plen);
	const bool anchored = p < m.pattern_end && *p == '^';
	if (anchored)
		p++;
	luaL_Buffer b;
	luaL_buffinit(L, &b);
	const char *at = s;
	int32_t n = 0;
	while (n < max_n) {
		m.level = 0;
		m.depth = 0;
		const char *e = match_at(m, at, p);
		if (e) {
			n++;
			add_replacement(m, &b, at, e, kind);
		}
		if (e && e > at)
			at = e;
		else if (at < m.subject_end)
			luaL_addchar(&b, *at++);
		else
			break;
		if (anchored)
			break;
	}
	luaL_addlstring(&b, at, static_cast<size_t>(m.subject_end - at));
	luaL_pushresult(&b);
	lua_pushinteger(L, n);
	return 2;
}

} // namespace lua_pattern_matcher

void lua_set_pattern_functions(lua_State *script, int table, lua_pattern_watch watch)
{
	using namespace lua_pattern_matcher;
	table = table < 0 && table > LUA_REGISTRYINDEX ? lua_gettop(script) + table + 1 : table;
	const struct {
		const char *name;
		lua_CFunction fn;
	} functions[] = {
	    {"find", pattern_find},
	    {"match", pattern_match},
	    {"gmatch", pattern_gmatch},
	    {"gsub", pattern_gsub},
	};
	for (const auto &f : functions) {
		lua_pushlightuserdata(script, reinterpret_cast<void *>(watch));
		lua_pushcclosure(script, f.fn, 1);
		lua_setfield(script, table, f.name);
	}
}
