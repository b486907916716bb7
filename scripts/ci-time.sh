#!/usr/bin/env bash
# ci-time.sh [REVISION]
# Times CI as a small submitting machine runs it: `.ci/run` in a fresh clone
# of REVISION (default HEAD), pinned to two cores, with the compiler cache
# off. Prints the time of each phase and the machine's load beside it; on a
# busy machine the CPU figures are the ones to compare.
#   CI_TIME_CPUS  cores to pin to (default 0,1)
#   CI_TIME_DIR   where the clone goes (default a new folder under /tmp);
#                 it is removed afterwards unless CI_TIME_KEEP=1 or the run fails
set -euo pipefail

src=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
rev=$(git -C "$src" rev-parse --verify "${1:-HEAD}^{commit}")
cpus=${CI_TIME_CPUS:-0,1}
dir=${CI_TIME_DIR:-$(mktemp -d /tmp/vek-ci-time.XXXXXX)}

git clone -q --no-local "$src" "$dir/src"
git -C "$dir/src" checkout -q --detach "$rev"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
rc=0
(
	cd "$dir/src"
	export CCACHE_DISABLE=1 VEK_PHASE_LOG="$dir/phases"
	taskset -c "$cpus" bash .ci/run
) >"$dir/log" 2>&1 || rc=$?
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "ci-time: revision $rev, cores $cpus, compiler cache off"
echo "ci-time: load before $load_before, after $load_after (machine: $(nproc --all) cores)"
grep '^ci-phases:' "$dir/log" | sed 's/^ci-phases:/ci-time:/'
if [ $rc -ne 0 ]; then
	echo "ci-time: .ci/run failed ($rc); log kept in $dir/log"
	tail -n 40 "$dir/log"
	exit $rc
fi
if [ "${CI_TIME_KEEP:-0}" = 1 ]; then
	echo "ci-time: tree kept in $dir"
else
	rm -rf "$dir"
fi
