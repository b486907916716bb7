#!/usr/bin/env bash
# Prints, for each test that failed in the last ctest run of the given build
# trees, its failing cases and assertion lines. CI keeps only the start and
# the end of a long log, and a failed suite's own output (debug lines of a
# whole run) pushes its assertions out of both.
# Usage: scripts/test-failures.sh BUILD_DIR...
set -uo pipefail

for dir in "$@"; do
	log="$dir/Testing/Temporary/LastTest.log"
	[ -f "$log" ] || continue
	awk -v tree="$dir" '
		/^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); n = 0; after = 0; next }
		/^<end of output>$/ { in_out = 0; next }
		/^Output:$/ { in_out = 1; next }
		/^Test Failed\./ { flush(); next }
		/^Test Passed\./ { n = 0; next }
		in_out {
			keep = 0
			if ($0 ~ /: Failure$/ || $0 ~ /^\[  FAILED  \]/ || $0 ~ /ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer/ ||
			    $0 ~ /runtime error:/ || $0 ~ /^WARNING: ThreadSanitizer/ || $0 ~ /Expected|Which is|Value of|Actual:/ ||
			    $0 ~ /^SUMMARY: / || $0 ~ /Tracer caught signal/ || $0 ~ /Timeout|timed out/)
				keep = 1
			if ($0 ~ /: Failure$/ || $0 ~ /^(Direct|Indirect) leak of/ || $0 ~ /^(READ|WRITE) of size/)
				after = 6
			else if (after > 0) {
				keep = 1
				after--
			}
			if (keep && n < 60)
				lines[n++] = substr($0, 1, 240)
		}
		function flush(  i) {
			printf "test-failures: %s: %s\n", tree, name
			for (i = 0; i < n; i++)
				printf "test-failures:   %s\n", lines[i]
			n = 0
		}
	' "$log"
done
