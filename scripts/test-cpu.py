#!/usr/bin/env python3
"""test-cpu.py BUILD_DIR [JOBS] [-R REGEX]

Runs the tests of BUILD_DIR as ctest would (same commands, directories and
resource locks, longest first), JOBS at a time (default: the cores this
process may use), and prints each test's CPU seconds (it and every child it
waited for) and wall seconds: "name cpu wall exit-status", busiest first.

The lines without the status are what tests/ctest-cpu.txt holds: ctest gives
a suite that mostly waits one slot and a busy one two (cmake/VekTestSuites.cmake).
Measure on a quiet machine; a loaded one stretches the wall time and makes
busy suites look idle.
"""
import json
import os
import subprocess
import sys
import threading
import time


def load_tests(build, regex):
    args = ["ctest", "--show-only=json-v1"] + (["-R", regex] if regex else [])
    listing = json.loads(subprocess.run(args, cwd=build, check=True,
                                        capture_output=True, text=True).stdout)
    tests = []
    for t in listing["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        tests.append((t["name"], t["command"], props.get("WORKING_DIRECTORY", build),
                      props.get("RESOURCE_LOCK") or []))
    return tests


def known_costs(build):
    costs = {}
    path = os.path.join(build, "Testing/Temporary/CTestCostData.txt")
    if os.path.exists(path):
        for line in open(path):
            parts = line.split()
            if len(parts) == 3:
                costs[parts[0]] = float(parts[2])
    return costs


def main():
    args = sys.argv[1:]
    regex = None
    if "-R" in args:
        i = args.index("-R")
        regex = args[i + 1]
        del args[i:i + 2]
    if not args:
        sys.exit(__doc__)
    build = os.path.abspath(args[0])
    jobs = int(args[1]) if len(args) > 1 else len(os.sched_getaffinity(0))

    tests = load_tests(build, regex)
    costs = known_costs(build)
    tests.sort(key=lambda t: -costs.get(t[0], 0.0))

    guard = threading.Lock()
    locks = {}
    results = []
    pending = list(reversed(tests))

    def run(name, cmd, cwd, resource_locks):
        with guard:
            held = [locks.setdefault(r, threading.Lock()) for r in sorted(resource_locks)]
        for lock in held:
            lock.acquire()
        try:
            start = time.monotonic()
            child = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            wall = time.monotonic() - start
        finally:
            for lock in held:
                lock.release()
        with guard:
            results.append((name, usage.ru_utime + usage.ru_stime, wall, status))

    def worker():
        while True:
            with guard:
                if not pending:
                    return
                test = pending.pop()
            run(*test)

    threads = [threading.Thread(target=worker) for _ in range(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for name, cpu, wall, status in sorted(results, key=lambda r: -r[1]):
        print("%s %.1f %.1f %d" % (name, cpu, wall, os.waitstatus_to_exitcode(status)))


if __name__ == "__main__":
    main()
