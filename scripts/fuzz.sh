#!/usr/bin/env bash
# Runs the fuzz targets of build-fuzz/ (built by `make fuzz-build`).
#   scripts/fuzz.sh run [target...]     fuzz each for $FUZZ_SECONDS (default 60)
#   scripts/fuzz.sh replay [target...]  run each over its seed corpus once
# Targets run $FUZZ_JOBS at a time (default 1). New inputs found go to
# build-fuzz/corpus/<target>/, crashes to build-fuzz/artifacts/<target>/.
set -uo pipefail
cd "$(dirname "$0")/.."

FUZZ_DIR=${FUZZ_DIR:-build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FUZZ_JOBS=${FUZZ_JOBS:-1}
SEEDS=tests/fuzz/corpus
mode=${1:-run}
shift || true

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
	for bin in "$FUZZ_DIR"/bin/fuzz-*; do
		[ -x "$bin" ] && targets+=("${bin##*/fuzz-}")
	done
fi
if [ ${#targets[@]} -eq 0 ]; then
	echo "fuzz: no targets in $FUZZ_DIR/bin (make fuzz-build)" >&2
	exit 1
fi

one() {
	local t=$1 bin="$FUZZ_DIR/bin/fuzz-$1" log="$FUZZ_DIR/logs/$1.$mode.log"
	local opts=(-rss_limit_mb=2048 -timeout=10)
	[ -f "tests/fuzz/$t.dict" ] && opts+=("-dict=tests/fuzz/$t.dict")
	mkdir -p "$FUZZ_DIR/logs" "$FUZZ_DIR/corpus/$t" "$FUZZ_DIR/artifacts/$t"
	if [ "$mode" = replay ]; then
		mapfile -t files < <(find "$SEEDS/$t" -type f 2>/dev/null | sort)
		if [ ${#files[@]} -eq 0 ]; then
			echo "fuzz: $t has no seed corpus in $SEEDS/$t" >&2
			return 1
		fi
		"$bin" "${opts[@]}" "${files[@]}" >"$log" 2>&1
	else
		"$bin" "${opts[@]}" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
			-artifact_prefix="$FUZZ_DIR/artifacts/$t/" \
			"$FUZZ_DIR/corpus/$t" "$SEEDS/$t" >"$log" 2>&1
	fi
	local rc=$?
	if [ $rc -ne 0 ]; then
		echo "fuzz: $t failed ($mode), log $log:" >&2
		tail -n 60 "$log" >&2
		return 1
	fi
	if [ "$mode" = replay ]; then
		echo "fuzz: $t replayed ${#files[@]} inputs"
	else
		echo "fuzz: $t ran $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") inputs in ${FUZZ_SECONDS}s"
	fi
}

failed=0
running=0
for t in "${targets[@]}"; do
	one "$t" &
	running=$((running + 1))
	if [ $running -ge "$FUZZ_JOBS" ]; then
		wait -n || failed=1
		running=$((running - 1))
	fi
done
while [ $running -gt 0 ]; do
	wait -n || failed=1
	running=$((running - 1))
done
exit $failed
