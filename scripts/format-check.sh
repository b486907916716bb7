#!/usr/bin/env bash
# Fails when a product source (libvek, libvek-opengl, libvek-d3d11, plugins,
# deps, UI) is not formatted as .clang-format says, and prints the command
# that formats them. Then the function length limits (scripts/function-length.py).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
	echo "format-check: clang-format is missing (scripts/install-deps.sh installs it)" >&2
	exit 1
fi

# Files a script writes are left as it writes them.
generated='^plugins/ntv/ntv-driver-calls\.inc$'
mapfile -t files < <(git ls-files 'libvek/*' 'libvek-opengl/*' 'libvek-d3d11/*' 'plugins/*' 'deps/*' 'UI/*' |
	grep -E '\.(c|cc|cpp|cxx|h|hpp|inc)$' | grep -Ev "$generated")
# one run over every file; each violation names its file
mapfile -t unformatted < <(clang-format --dry-run "${files[@]}" 2>&1 |
	sed -n 's/^\(.*\):[0-9]*:[0-9]*: \(warning\|error\): .*/\1/p' | sort -u)

if [ ${#unformatted[@]} -gt 0 ]; then
	echo "format-check: ${#unformatted[@]} source(s) not formatted:" >&2
	printf '  %s\n' "${unformatted[@]}" >&2
	echo "format them with:" >&2
	echo "  clang-format -i ${unformatted[*]}" >&2
	exit 1
fi
echo "format-check: ${#files[@]} sources formatted"

# No function over 80 lines in the core, the back ends, plug-ins and deps,
# none over 150 in the program; the scanner checks itself first.
python3 scripts/function-length-test.py
python3 scripts/function-length.py --max 80 libvek libvek-opengl libvek-d3d11 plugins deps
python3 scripts/function-length.py --max 150 UI
