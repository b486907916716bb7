-- The cases, run through compare (lua-pattern-compare.lua), the chunk's
-- argument. Returns the number of cases and the list of differences.
local compare = ...
local compared, mismatches = 0, {}
local function C(...)
	compared = compared + 1
	mismatches[#mismatches + 1] = compare(...)
end

-- classes, each against every byte class
local subject = "aZ9 \t\n_.%-()[]^$\0\127\200xyzAF"
for _, cl in ipairs{"a", "c", "d", "l", "p", "s", "u", "w", "x", "z", "A", "C", "D", "L", "P", "S", "U", "W", "X", "Z", "g", "G", "q", "Q", ".", "%", "1x"} do
	C("gsub", subject, "%" .. cl, "<%0>")
	C("gsub", subject, "[%" .. cl .. "]", "#")
	C("gsub", subject, "[^%" .. cl .. "]", "#")
end
for _, p in ipairs{".", "[a-z]", "[^a-z]", "[%a_]", "[]]", "[^]]", "[a-]", "[-a]", "[a%-z]", "[z-a]", "[%]]", "[%%]", "[^%s%d]", "[\200-\255]", "[.]", "[(]", "[a-c-e]", "[]-a]"} do
	C("gsub", subject, p, "#")
end
-- find: plain, init, negative init
for _, init in ipairs{-100, -4, -1, 0, 1, 2, 5, 11, 12, 13, 40, 2.7, -2.5, "3", 2^31, -2^31 - 1, 2^32 + 2, 2^40, -2^40, 1/0, 0/0} do
	C("find", "hello world", "o", init)
	C("find", "hello world", "o.", init)
	C("find", "hello world", "", init)
	C("find", "hello world", "", init, true)
	C("match", "hello world", "()", init)
	C("match", "hello world", "^(%w+)", init)
end
for _, p in ipairs{"o.", "(", "%", "[", "a.b", "", "lo w", "\0", "b\0.", "\0."} do
	C("find", "hello world a.b (x) % [ \0.", p, 1, true)
	C("find", "hello world a.b (x) % [ \0.", p, 1, false)
	C("find", "hello world a.b (x) % [ \0.", p, 1, 1)
	C("find", "hello world a.b (x) % [ \0.", p)
end
-- anchors
for _, p in ipairs{"^h", "^e", "^", "$", "o$", "d$", "^hello world$", "a^b", "a$b", "^$", "$^", "^^h", "%^"} do
	C("find", "hello world", p)
	C("match", "a^b a$b", p)
	C("gsub", "hello world", p, "!")
	C("gmatch", "^h^h", p)
end
-- quantifiers
for _, p in ipairs{"a*", "a+", "a-", "a?", "a*b", "a-b", "a+b", "a?b", ".-b", ".*b", "b*", "[ab]*", "%a+", "%a-$", "a*$", "(a*)(a*)", "(a-)(a*)", "(a-)b", "ab?c", "a?a?a?aaa", "*", "+", "-", "?", "a**", "a*+", "^*", "-a", "x*", "%s*"} do
	C("find", "aaabaab c", p)
	C("match", "aaabaab c", p)
	C("gsub", "aaabaab c", p, "<%0>")
	C("gmatch", "aaabaab c", p)
end
-- captures
for _, p in ipairs{"(a)", "()a()", "(a)(b)", "((a)(b))", "(a(b)c)", "()", "()()", "(a", "a)", "((a)", "(a))", "(()a)", "(%a+) (%a+)", "(h)(e)(l)(l)(o)", "((((((((((h))))))))))",
	"(.)%1", "(.)(.)%2%1", "%1", "(a)%2", "(a%1)", "()%1", "%0", "(a)%0", "(l+)o w", "(o)(.-)%1"} do
	C("find", "hello world abba lool", p)
	C("match", "hello world abba lool", p)
	C("gsub", "hello world abba lool", p, "[%1]")
	C("gsub", "hello world abba lool", p, "%0%0")
	C("gmatch", "hello world abba lool", p)
end
C("find", "x", string.rep("(x?)", 32))
C("find", "x", string.rep("(x?)", 33))
C("find", "x", string.rep("()", 32))
C("find", "x", string.rep("()", 33))
C("find", "x", string.rep("(", 40))
-- depth
for _, k in ipairs{150, 198, 199, 200, 201, 260} do
	C("find", string.rep("a", 300), string.rep("a?", k))
	C("find", string.rep("a", 300), string.rep("a*", k))
	C("find", string.rep("a", 300), string.rep("a-", k))
	C("find", string.rep("a", 300), "b" .. string.rep("a+", k))
	C("match", string.rep("a", 30), string.rep("(a?)", k))
	C("find", string.rep("a", 300), string.rep("a", k))
	C("gsub", string.rep("a", 300), string.rep("a?", k), "x")
end
-- %b and %f
for _, p in ipairs{"%b()", "%b(", "%b", "%b()x", "%b))", "%b()*", "%bab", "%baa", "(%b())", "%b\0)",
	"%f[%w]%w+", "%f[%W]", "%f[%a]", "%f[^%z]", "%f[%z]", "%f[a]", "%f", "%fa", "%f[", "%f[a", "%f[]]", "%f[^]]x", "%f[%w]()"} do
	C("find", "f(a(b)c) (d)) x(y", p)
	C("gsub", "the (quick) fox, jumps)", p, "<%0>")
	C("gmatch", "THE (quick) fox", p)
end
-- malformed
for _, p in ipairs{"%", "a%", "[", "[a", "[^", "[^a", "[%", "[a%", "[]", "[^]", "x[", "(()", "%g", "%\0", "[\0]", "a\0[", "[a\0]", "%b\0", "%f\0"} do
	C("find", "abc", p)
	C("find", "", p)
	C("match", "xyz", p)
	C("gsub", "abc", p, "")
	C("gmatch", "abc", p)
end
C("find", "b", "a[")
C("find", "b", "a%")
C("find", "ab", "a[")
-- gsub replacements
for _, r in ipairs{"", "x", "%%", "%", "x%", "%0", "%1", "%2", "%9", "%a", "%%1", "[%0|%1]", "\0", 12, 1.25, "function", "table"} do
	C("gsub", "hello world", "o", r)
	C("gsub", "hello world", "(o)", r)
	C("gsub", "hello world", "()o", r)
	C("gsub", "hello world", "(l)(l)", r)
	C("gsub", "hello world", "", r)
	C("gsub", "hello world", "(h)(e", r)
end
for _, n in ipairs{-1, 0, 1, 2, 3, 100, 2.9, "2", 2^32 + 1, -2^31 - 1, 2^40, 2^53, 0/0} do
	C("gsub", "abc abc abc", "b", "B", n)
	C("gsub", "abc", "", "-", n)
	C("gsub", "abc", "^a", "A", n)
end
for _, s in ipairs{"x n t 1 a b c d () z", "xnt1", ""} do
	C("gsub", s, "%w+", "function")
	C("gsub", s, "(%w)(%w*)", "function")
	C("gsub", s, "()", "function")
	C("gsub", s, "%w+", "table")
	C("gsub", s, "(%w)", "table")
	C("gsub", s, "()", "table")
	C("gsub", s, "%(%)", "table")
end
-- arguments
C("find", nil, "a")
C("find", "a", nil)
C("find", 123, 2)
C("find", "a", "a", "x")
C("find", "a", "a", {})
C("match", {}, "a")
C("gmatch", nil, "a")
C("gmatch", 12345, "%d%d")
C("gsub", "abc", "b")
C("gsub", "abc", "b", true)
C("gsub", "abc", "b", true, "x")
C("gsub", "abc", "b", nil)
C("gsub", "abc", "b", "x", "y")
C("gsub", 1234, 3, 9)
C("gsub", "abc", "b", "x", {})
C("find")
-- long subjects, repeated items
C("gsub", string.rep("ab", 3000), "(a)(b)", "%2%1")
C("find", string.rep("a", 5000) .. "b", ".-b")
C("gsub", string.rep("x y ", 1000), "%s+", "_")
C("gmatch", string.rep("k=v;", 50), "(%w+)=(%w+)")
-- random patterns and subjects
math.randomseed(7)
local tokens = {"a", "b", ".", "%a", "%d", "%w", "%s", "%p", "%x", "%u", "%l", "%c", "%A", "%S", "%W", "%z", "%Z", "%g", "%G",
	"[ab]", "[^a]", "[a-c]", "[%d]", "[]]", "[^]]", "[a-]", "%%", "%.", "(", ")", "()", "%1", "%2", "%0", "%b()", "%bab", "%f[%w]",
	"%f[^a]", "*", "+", "-", "?", "^", "$", "[", "%", "]", "\0", " ", "1", "%b", "%f"}
local chars = {"a", "a", "b", "(", ")", "1", " ", ".", "%", "-", "\0", "B", "z", "]"}
local function pick(t, n)
	local out = {}
	for i = 1, math.random(0, n) do out[i] = t[math.random(#t)] end
	return table.concat(out)
end
local reps = {"", "%0", "%1", "<%2>", "%%", "x%", "function", "table"}
for i = 1, 4000 do
	local s, p = pick(chars, 12), pick(tokens, 7)
	local init = math.random(-14, 14)
	C("find", s, p, init)
	C("match", s, p, init)
	C("gmatch", s, p)
	C("gsub", s, p, reps[math.random(#reps)], math.random(-1, 6))
end

return compared, mismatches
