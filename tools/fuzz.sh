#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzzing build, each for a bounded time,
# over its seed corpus under fuzz/corpus/<target>/ (read only: what a run
# finds new goes to <build>/fuzz-corpus/<target>/). Fails when any target
# crashes, reports a sanitizer error or a leak, or times out on an input;
# the input is then under <build>/fuzz-artifacts/. Closes with a table of
# each target's executions, rate, coverage and findings.
#
#   tools/fuzz.sh [--fresh] BUILD SECONDS [TARGET...]
#
# --fresh starts from the seed corpus alone (the bounded runs of `make
# test`); without it a run goes on from what earlier runs found.
# FUZZ_JOBS targets run at once (default 2); FUZZ_WORKERS processes work on
# each target (default 1).
set -uo pipefail

fresh=0
if [ "${1:-}" = "--fresh" ]; then fresh=1; shift; fi
build=$(cd "$1" && pwd)
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$f" _fuzz)"); done
fi
jobs=${FUZZ_JOBS:-2}
workers=${FUZZ_WORKERS:-1}

# The longest input each target is given: a statement, a connection string
# and a document may be long, a literal is short.
max_len() {
  case $1 in
    literal) echo 256 ;;
    constr) echo 2048 ;;
    *) echo 8192 ;;
  esac
}

run_one() {
  local t=$1
  local work="$build/fuzz-corpus/$t" log="$build/fuzz-logs/$t.log"
  local seeds="$source_dir/fuzz/corpus/$t"
  ((fresh)) && rm -rf "$work"
  mkdir -p "$work" "$build/fuzz-artifacts" "$build/fuzz-logs" "$seeds"
  local dict=()
  [ -f "$source_dir/fuzz/$t.dict" ] && dict=(-dict="$source_dir/fuzz/$t.dict")
  touch "$build/fuzz-logs/$t.start"
  local options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len="$(max_len "$t")"
                 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" "${dict[@]}")
  ((workers > 1)) && options+=(-workers="$workers" -jobs="$workers")
  # A whole run is bounded too, should libFuzzer itself hang.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    timeout $((seconds * 2 + 120)) "$build/fuzz/${t}_fuzz" "${options[@]}" "$work" "$seeds" >"$log" 2>&1
  local rc=$?
  local runs rate
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if ((rc != 0)); then
    echo "FUZZ $t: FAILED (exit $rc); log $log"
    # The first lines of the report, each cut short: an input is printed
    # whole, and may be kilobytes long.
    grep -a -E -m1 -A30 'ERROR:|check failed|runtime error|Timeout|out-of-memory' "$log" | head -40 | cut -c1-300
    return 1
  fi
  echo "FUZZ $t: ok, ${runs:-?} runs, ${rate:-?}/s"
}

# One line of the closing table: executions, their rate, libFuzzer's
# coverage (cov: edges, ft: features) at the end of the run, and the
# findings (crash, leak, time-out and out-of-memory inputs) the run left.
table_row() {
  local t=$1 log="$build/fuzz-logs/$1.log"
  local runs rate cov ft findings
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  read -r cov ft < <(grep -a -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 | awk '{print $2, $4}')
  findings=$(find "$build/fuzz-artifacts" -maxdepth 1 -name "$t-*" -newer "$build/fuzz-logs/$t.start" 2>/dev/null | wc -l)
  printf '%-8s %12s %9s %7s %8s %9s\n' "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$findings"
}

failed=0
names=()
mkdir -p "$build/fuzz-logs"
for t in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/${t}_fuzz" ]; then
    echo "FUZZ $t: no such target in $build" >&2
    failed=1
    continue
  fi
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
  (run_one "$t"; echo $? > "$build/fuzz-logs/$t.rc") > "$build/fuzz-logs/$t.summary" 2>&1 &
  names+=("$t")
done
wait
for t in "${names[@]}"; do
  cat "$build/fuzz-logs/$t.summary"
  [ "$(cat "$build/fuzz-logs/$t.rc" 2>/dev/null)" = 0 ] || failed=1
done
if ((${#names[@]})); then
  printf '\n%-8s %12s %9s %7s %8s %9s\n' target executions "exec/s" cov ft findings
  for t in "${names[@]}"; do table_row "$t"; done
fi
exit $failed
