#!/usr/bin/env python3
"""Lists the C and C++ functions longer than a limit, counted from the first
line of the definition (its signature) to the line of its closing brace.

The scanner blanks comments, string and character literals (raw strings too)
and preprocessor lines, then follows the braces: a brace opened at namespace
or class scope after a parameter list begins a function; everything inside
it (lambdas, local classes) belongs to that function.

  function-length.py --max 80 [--allowed FILE] PATH...

Without --allowed it prints each function over the limit and exits 1 when
there is one. With --allowed, FILE lists the exceptions ("path name lines",
one a line, # comments): a listed function may not grow past its lines, and
an entry whose function is no longer over the limit (or gone) must be
removed, so the list only shrinks.
"""

import argparse
import os
import re
import subprocess
import sys

SOURCE = re.compile(r"\.(c|cc|cpp|cxx|h|hpp|inc)$")
# files a script writes, as scripts/format-check.sh leaves them
GENERATED = re.compile(r"^plugins/ntv/ntv-driver-calls\.inc$")
IDENT = re.compile(r"[A-Za-z_~][A-Za-z_0-9:~<>]*")
# words that go on a signature, not start one
CONTINUATION = re.compile(r"(try|const|noexcept|override|final|requires|->|:|&)(\W|$)")
QUALIFIERS = re.compile(
    r"(\)|\}|\bconst|\bnoexcept|\boverride|\bfinal|\bvolatile|&|\bmutable|\bconstexpr|\btry)\s*$")


TOKENS = re.compile(r"""
    (?P<directive>^[ \t]*\#(?:\\\n|/\*[\s\S]*?(?:\*/|\Z)|[^\n])*)
  | (?P<block>/\*[\s\S]*?(?:\*/|\Z))
  | (?P<line>//[^\n]*)
  | (?P<raw>\b(?:u8|u|U|L)?R"(?P<delim>[^()\\ \n]{0,16})\([\s\S]*?(?:\)(?P=delim)"|\Z))
  | (?P<word>[A-Za-z_]\w*)
  | (?P<number>\.?\d(?:[\w.]|'(?=\w)|[eEpP][+-])*)
  | (?P<string>"(?:\\[\s\S]|[^"\\\n])*"?)
  | (?P<char>'(?:\\[\s\S]|[^'\\\n])*'?)
""", re.MULTILINE | re.VERBOSE)


def spaces(text):
    return re.sub(r"[^\n]", " ", text)


def blank_token(m):
    kind = m.lastgroup if m.lastgroup != "delim" else "raw"
    text = m.group(0)
    if kind in ("directive", "block", "line"):
        return spaces(text)
    if kind == "raw":
        return '""' + spaces(text[2:])
    if kind in ("string", "char"):
        quote = text[0]
        closed = len(text) > 1 and text.endswith(quote)
        return quote + spaces(text[1:-1] if closed else text[1:]) + (quote if closed else "")
    if kind == "number":
        return text.replace("'", " ")
    return text


def blank(text):
    """The text with comments, literals and preprocessor lines turned to
    spaces; newlines stay, so line numbers hold."""
    return TOKENS.sub(blank_token, text)


def signature(header):
    """The header without a macro call left before it on lines of its own
    (`LIST(...)` then `void f()`): a line after a closed `)` at the
    header's own indentation starts it anew. Returns the offset it starts
    at."""
    offset = len(header) - len(header.lstrip())
    first = header[offset:]
    indent = len(header[:offset].rsplit("\n", 1)[-1])
    depth = 0
    pos = offset
    for line in first.split("\n"):
        if depth == 0 and pos > offset and line.strip() and \
                header[:pos].rstrip().endswith(")") and \
                len(line) - len(line.lstrip()) <= indent and \
                not CONTINUATION.match(line.lstrip()):
            offset = pos
        depth += line.count("(") - line.count(")")
        pos += len(line) + 1
    return offset


def function_name(header):
    """The (qualified) name before the parameter list of a header."""
    depth = 0
    for pos, ch in enumerate(header):
        if ch == "(" and depth == 0:
            before = header[:pos].rstrip()
            m = re.search(r"((?:[A-Za-z_][A-Za-z_0-9]*\s*::\s*)*~?[A-Za-z_][A-Za-z_0-9]*"
                          r"(?:\s*<[^<>]*>)?|operator\s*[^\s(]+)$", before)
            if m:
                return re.sub(r"\s+", "", m.group(1))
            return "?"
        if ch == "<":
            depth += 1
        elif ch == ">" and depth:
            depth -= 1
    return "?"


def classify(header):
    """What a brace at namespace or class scope opens: 'scope' (namespace,
    extern block, class body), 'function', 'init' (a brace inside a
    constructor's initialiser list) or 'other'."""
    h = re.sub(r"\s+", " ", header[signature(header):]).strip()
    # a brace inside a parameter or argument list (a default `= {}`, a
    # lambda handed to a member's constructor) opens no scope
    if h.count("(") > h.count(")"):
        return "init"
    h = re.sub(r"^(template ?<[^{};]*?> ?)+", "", h)
    h = re.sub(r"\[\[[^\]]*\]\]", "", h).strip()
    if re.match(r"(inline )?namespace\b", h) or re.match(r'extern "\s*"', h):
        return "scope"
    head = re.split(r"(?<!:):(?!:)", h)[0]
    if re.match(r"(typedef )?(class|struct|union|enum)\b", h) and "(" not in head:
        return "scope"
    if "(" not in h:
        return "other"
    if re.search(r"(?<![=!<>])=(?!=)", re.sub(r"operator\S*", "", h.split("(")[0])):
        return "other"
    if QUALIFIERS.search(h) or re.search(r"-> ?[\w:<>*& ]+$", h):
        return "function"
    # `A::A() : b(c), d{e}`: the brace of d
    if re.search(r"\) ?:(?!:)", h) and re.search(r"[\w>]$", h):
        return "init"
    return "other"


def functions(path):
    """(name, first line, lines) for each function of the file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = blank(f.read())
    found = []
    # each open brace: its kind and, for a function, its name and line
    stack = []
    # how many of them are not a scope: braces met there belong to them
    inside = 0
    header_start = 0
    line, counted = 1, 0
    for m in re.finditer(r"[{};]", text):
        i, c = m.start(), m.group(0)
        line += text.count("\n", counted, i)
        counted = i
        if c == ";":
            if not inside:
                header_start = i + 1
        elif c == "{":
            if inside:
                stack.append(("inner", None, line))
                inside += 1
                continue
            header = text[header_start:i]
            kind = classify(header)
            name, start = None, line
            if kind == "function":
                # from the signature's first line
                begin = signature(header)
                name = function_name(header[begin:])
                start = line - header.count("\n") + header[:begin].count("\n")
            stack.append((kind, name, start))
            if kind != "scope":
                inside += 1
            if kind != "init":
                header_start = i + 1
        else:
            if not stack:
                raise ValueError(f"{path}:{line}: a closing brace without an opening one")
            kind, name, start = stack.pop()
            if kind != "scope":
                inside -= 1
            if kind == "function":
                found.append((name, start, line - start + 1))
            if kind != "init" and not inside:
                header_start = i + 1
    if stack:
        raise ValueError(f"{path}: {len(stack)} brace(s) left open")
    return found


def sources(paths):
    listed = subprocess.run(["git", "ls-files", "--", *paths], capture_output=True, text=True,
                            check=True).stdout.split()
    return [p for p in listed
            if SOURCE.search(p) and not GENERATED.search(p) and os.path.isfile(p)]


def read_allowed(path):
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            entry = raw.split("#", 1)[0].split()
            if not entry:
                continue
            if len(entry) != 3 or not entry[2].isdigit():
                raise ValueError(f"{path}:{number}: expected 'path name lines'")
            allowed[(entry[0], entry[1])] = int(entry[2])
    return allowed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--max", type=int, default=80)
    parser.add_argument("--allowed")
    parser.add_argument("--list", action="store_true",
                        help="print every function over the limit, listed or not")
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    os.chdir(subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True,
                            text=True, check=True).stdout.strip())

    long = {}
    failed = False
    for path in sources(args.paths):
        try:
            found = functions(path)
        except ValueError as e:
            print(f"function-length: cannot follow the braces of {e}", file=sys.stderr)
            failed = True
            continue
        for name, start, lines in found:
            if lines > args.max:
                key = (path, name)
                long.setdefault(key, []).append((start, lines))

    allowed = read_allowed(args.allowed) if args.allowed else {}
    problems = []
    for (path, name), places in sorted(long.items()):
        worst = max(lines for _, lines in places)
        if args.list:
            for start, lines in places:
                print(f"{path}:{start}: {name} {lines} lines")
        limit = allowed.get((path, name))
        if limit is None:
            for start, lines in places:
                problems.append(f"{path}:{start}: {name} has {lines} lines (at most {args.max})")
        elif worst > limit:
            problems.append(f"{path}: {name} grew to {worst} lines (listed with {limit})")
    for (path, name), limit in sorted(allowed.items()):
        if (path, name) not in long:
            problems.append(f"{args.allowed}: '{path} {name}' is no longer over {args.max} "
                            "lines: remove its entry")
    for p in problems:
        print(f"function-length: {p}", file=sys.stderr)
    if problems or failed:
        return 1
    if not args.list:
        print(f"function-length: no function over {args.max} lines"
              + (f" but the {len(allowed)} listed" if allowed else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
