#!/usr/bin/env bash
# unity-check.sh [BUILD_DIR]
# Finds names that clash between files of one target before a unity batch
# happens to put them together: configures a tree in which every target is a
# single batch and checks each batch's syntax (no code is generated, so it
# takes a fraction of a build). Run it after adding sources to a target.
set -euo pipefail

src=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
dir=${1:-$src/build-unity-check}
jobs=${JOBS:-$(nproc)}

cmake -S "$src" -B "$dir" -G Ninja -DVEK_BUILD_TESTS=ON -DVEK_UNITY_BUILD=ON \
	-DVEK_UNITY_BATCH_SIZE=0 >/dev/null
# Generated sources (Qt's moc and the like) must exist before the check.
cmake --build "$dir" -j "$jobs" --target vek-generated >/dev/null 2>&1 || true

python3 - "$dir" "$jobs" <<'PY'
import json, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

build, jobs = sys.argv[1], int(sys.argv[2])
commands = [c for c in json.load(open(build + "/compile_commands.json"))
            if "/Unity/unity_" in c["file"]]

def check(c):
    args = shlex.split(c["command"])
    if "-o" in args:
        i = args.index("-o")
        del args[i:i + 2]
    args = [a for a in args if not a.startswith(("-MD", "-MF", "-MT")) and a != "-MD"]
    r = subprocess.run(args + ["-fsyntax-only"], cwd=c["directory"],
                       capture_output=True, text=True)
    return c["file"], r.returncode, r.stderr

failed = 0
with ThreadPoolExecutor(jobs) as pool:
    for name, rc, err in pool.map(check, commands):
        if rc != 0:
            failed += 1
            print("unity-check: FAILED " + name)
            print("\n".join(l for l in err.splitlines() if "error" in l))
print("unity-check: %d batches, %d failed" % (len(commands), failed))
sys.exit(1 if failed else 0)
PY
