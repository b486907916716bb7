#!/usr/bin/env python3
"""Checks scripts/function-length.py on the shapes of C and C++ that fool a
plain brace count: each case is a source and the functions (name, first
line, lines) the scanner must find in it."""

import importlib.util
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("function_length",
                                              os.path.join(HERE, "function-length.py"))
scanner = importlib.util.module_from_spec(spec)
spec.loader.exec_module(scanner)

CASES = [
    ("braces in comments, strings and characters", """\
/* { */
int f(int a) // {
{
	const char *s = "}{\\"{";
	char c = '{';
	return a; /* } */
}
""", [("f", 2, 6)]),
    ("a raw string and a digit separator", """\
const char *g()
{
	int n = 1'000;
	return R"x(})")x";
}
""", [("g", 1, 5)]),
    ("a directive with a brace, continued", """\
#define OPEN {\\
	}
void h(void)
{
}
""", [("h", 3, 3)]),
    ("namespaces, extern blocks and classes hold functions", """\
namespace a {
extern "C" {
struct S {
	int m() const { return 1; }
	S &operator=(const S &) = default;
};
}
}
""", [("m", 4, 1)]),
    ("constructor with brace and lambda members, a default argument", """\
struct T {
	T(int x)
	    : a{x}, b([this] { return a; })
	{
		run();
	}
	void u(std::vector<int> v = {}) { }
};
""", [("T", 2, 5), ("u", 7, 1)]),
    ("a lambda and a local class belong to their function", """\
int v()
{
	auto l = [] { return 1; };
	struct L { int w() { return 2; } };
	return l();
}
""", [("v", 1, 6)]),
    ("a macro call before a function or a namespace", """\
DECLARE_MODULE()
USE_LOCALE("a", "b")

namespace
{
void w()
{
}
}
""", [("w", 6, 3)]),
    ("an initialised table is no function", """\
static const int table[] = {
	1, 2,
};
auto fn = [](int x) { return x; };
""", []),
    ("a function-try-block, a trailing return and qualified names", """\
bool X::y(int a)
try {
	return a;
} catch (...) {
	return false;
}
auto z() -> int
{
	return 0;
}
""", [("X::y", 1, 4), ("catch", 4, 3), ("z", 7, 4)]),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for title, source, expected in CASES:
            path = os.path.join(tmp, "case.cpp")
            with open(path, "w", encoding="utf-8") as f:
                f.write(source)
            found = scanner.functions(path)
            if found != expected:
                failures += 1
                print(f"function-length-test: {title}: found {found}, expected {expected}",
                      file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
