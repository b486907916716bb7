-- Compares the string library's pattern functions with `ours` (the chunk's
-- argument: a table of find, match, gmatch and gsub) in one state. Returns
-- compare(name, ...), which calls both with the arguments and gives nil when
-- the results, captures, replacement counts and errors are the same, or a
-- text saying how they differ. A gsub replacement "function" or "table"
-- stands for a function or table of the comparison's own.
local ours = ...
local lib = {find = string.find, match = string.match, gmatch = string.gmatch, gsub = string.gsub}
local unpack = unpack
local function pack(...) return {n = select('#', ...), ...} end
local function show(t)
	local out = {}
	for i = 1, t.n do
		local v = t[i]
		out[i] = type(v) == "string" and string.format("%q", v) or type(v) == "number" and
			string.format("%.17g", v) or type(v)
	end
	return "(" .. table.concat(out, ", ") .. ")"
end
-- a replacement function that notes its arguments and answers by the first
local function replacer(notes)
	return function(...)
		notes[#notes + 1] = show(pack(...))
		local a = ...
		if a == "x" or a == "" then return false end
		if a == "n" then return 7.5 end
		if a == "t" then return {} end
		if a == "1" then return nil end
		local parts = {}
		for i = 1, select('#', ...) do parts[i] = tostring((select(i, ...))) end
		return "<" .. table.concat(parts, "|") .. ">"
	end
end
local replacements = {a = "A", b = false, c = 3, d = {}, [1] = "one", [2] = 2.5, ["()"] = "P"}
local function call(fns, name, args)
	local notes = {}
	local a = {n = args.n}
	for i = 1, args.n do a[i] = args[i] end
	if a[3] == "function" and name == "gsub" then a[3] = replacer(notes) end
	if a[3] == "table" and name == "gsub" then a[3] = replacements end
	local f = fns[name]
	local r = pack(pcall(function()
		if name ~= "gmatch" then
			local r = pack(f(unpack(a, 1, a.n)))
			return unpack(r, 1, r.n)
		end
		local all = {}
		local it = f(unpack(a, 1, a.n))
		for i = 1, 200 do
			local got = pack(it())
			all[#all + 1] = show(got)
			if got[1] == nil then break end
		end
		return table.concat(all, " ")
	end))
	return show(r) .. table.concat(notes, ";")
end
return function(name, ...)
	local args = pack(...)
	local want, got = call(lib, name, args), call(ours, name, args)
	if want ~= got then
		return name .. show(args) .. ": library " .. want .. ", ours " .. got
	end
end
