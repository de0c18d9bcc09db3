#!/usr/bin/env bash
# Runs the benchmarks against a fresh test server of their own (a free port
# on 127.0.0.1, stopped and removed on exit), then the read benchmarks
# against the in-memory server they start themselves, whose figures are the
# client's alone:
#
#   bench/run.sh [BUILD_DIR] [fetch_bench options...]
#   bench/run.sh [BUILD_DIR] --instructions
#
# --instructions runs only the read benchmarks, against the in-memory
# server, under callgrind (instructions per row of the measured stretch).
#
# BUILD_DIR defaults to build/ under the repository root and must hold the
# built benchmarks (ninja bench) and the test server. TV_SELECT_BENCH_ARGS
# passes options to select_bench (e.g. "--docs 20000"), TV_ORDER_BENCH_ARGS
# to order_bench (e.g. "--rows 100000"), TV_DML_BENCH_ARGS to dml_bench
# (e.g. "--rows 10000 --no-warm-up"), TV_IN_BENCH_ARGS to in_bench (e.g. "--outer 200000"),
# TV_GROUP_BENCH_ARGS to group_bench; TV_MEMORY_FETCH_ARGS,
# TV_MEMORY_ORDER_ARGS and TV_MEMORY_GROUP_ARGS to the in-memory runs.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$root/build
if [[ $# -gt 0 && $1 != -* ]]; then
    build=$1
    shift
fi
build=$(cd "$build" && pwd)

if [[ ${1:-} == --instructions ]]; then
    # Instruction counts hardly vary from run to run: one round each.
    # shellcheck disable=SC2086
    "$build/bench/fetch_bench" --memory --instructions ${TV_MEMORY_FETCH_ARGS:---sizes 100000 --reps 1}
    echo
    # shellcheck disable=SC2086
    "$build/bench/order_bench" --memory --instructions ${TV_MEMORY_ORDER_ARGS:---rows 1000000 --reps 1}
    echo
    # shellcheck disable=SC2086
    "$build/bench/group_bench" --memory --instructions ${TV_MEMORY_GROUP_ARGS:---rows 1000000 --reps 1}
    exit
fi

dir=$(mktemp -d /tmp/tvmg_bench_server_XXXXXX)
trap '"$root/tools/testserver.sh" stop "$dir" >/dev/null || true; rm -rf "$dir"' EXIT
TV_FERRETDB=${TV_FERRETDB:-$build/tools/ferretdb/ferretdb} "$root/tools/testserver.sh" start "$dir"
uri=$(cat "$dir/uri")

# shellcheck disable=SC2086 # the extra options are meant to split
"$build/bench/select_bench" ${TV_SELECT_BENCH_ARGS:-} "$uri"
echo
"$build/bench/fetch_bench" "$@" "$uri"
echo
"$build/bench/sort_bench"
echo
# shellcheck disable=SC2086
# A scan of a million rows takes the test server minutes: one round there.
"$build/bench/order_bench" ${TV_ORDER_BENCH_ARGS:---reps 1} "$uri"
echo
# shellcheck disable=SC2086
"$build/bench/group_bench" ${TV_GROUP_BENCH_ARGS:---rows 100000 --reps 1} "$uri"
echo
"$build/bench/like_bench"
echo
# shellcheck disable=SC2086
# 3,000 rows changed: the test server's own update_many of 10,000 documents
# takes it minutes, each side and round. For the 10,000-row figures:
# TV_DML_BENCH_ARGS="--rows 10000 --reps 1 --no-warm-up".
"$build/bench/dml_bench" ${TV_DML_BENCH_ARGS:---rows 3000 --reps 2} "$uri"
echo
# shellcheck disable=SC2086
"$build/bench/in_bench" ${TV_IN_BENCH_ARGS:-} "$uri"
echo
echo "In-memory server: the client's cost alone"
# shellcheck disable=SC2086
"$build/bench/fetch_bench" --memory ${TV_MEMORY_FETCH_ARGS:---sizes 10000,200000 --reps 5 --modes raw,bound100,bound1,getdata1,pyodbc}
echo
# shellcheck disable=SC2086
"$build/bench/order_bench" --memory ${TV_MEMORY_ORDER_ARGS:---rows 1000000 --reps 3}
echo
# shellcheck disable=SC2086
"$build/bench/group_bench" --memory ${TV_MEMORY_GROUP_ARGS:---rows 1000000 --reps 3}
