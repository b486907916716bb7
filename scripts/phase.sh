#!/usr/bin/env bash
# phase.sh NAME COMMAND [ARG...]
# Runs COMMAND and prints (on stderr, which a redirect of the command's own
# output leaves alone) its wall time and the CPU time of everything it
# started, so every CI log shows where the time goes. With VEK_PHASE_LOG set,
# also appends "NAME WALL CPU" to that file for the summary of .ci/run.
# Exits with COMMAND's status.
set -uo pipefail
name=$1
shift

start=$(date +%s.%N)
"$@"
rc=$?
end=$(date +%s.%N)

# The second line of `times` holds the user and system time of the children
# this shell waited for, and of theirs in turn. It must run in this shell: a
# pipe or a command substitution would ask a fresh subshell.
tmp=$(mktemp)
times >"$tmp"
cpu=$(awk 'NR == 2 {
	s = 0
	for (i = 1; i <= 2; i++) {
		split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2]
	}
	printf "%.1f", s }' "$tmp")
rm -f "$tmp"
wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')

printf 'ci-phase: %-14s %8s s wall %8s s cpu%s\n' "$name" "$wall" "$cpu" \
	"$([ $rc -eq 0 ] || echo " (failed: $rc)")" >&2
if [ -n "${VEK_PHASE_LOG:-}" ]; then
	echo "$name $wall $cpu" >>"$VEK_PHASE_LOG"
fi
exit $rc
