#!/usr/bin/env bash
# Runs the benchmarks against a fresh test server of their own (a free port
# on 127.0.0.1, stopped and removed on exit):
#
#   bench/run.sh [BUILD_DIR] [fetch_bench options...]
#
# BUILD_DIR defaults to build/ under the repository root and must hold the
# built benchmarks (ninja bench) and the test server. TV_SELECT_BENCH_ARGS
# passes options to select_bench (e.g. "--docs 20000"), TV_ORDER_BENCH_ARGS
# to order_bench (e.g. "--rows 100000"), TV_DML_BENCH_ARGS to dml_bench
# (e.g. "--rows 100000"), TV_IN_BENCH_ARGS to in_bench (e.g. "--outer 200000").
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$root/build
if [[ $# -gt 0 && $1 != -* ]]; then
    build=$1
    shift
fi
build=$(cd "$build" && pwd)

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
"$build/bench/order_bench" ${TV_ORDER_BENCH_ARGS:-} "$uri"
echo
"$build/bench/like_bench"
echo
# shellcheck disable=SC2086
# 10,000 rows: a searched change the server takes whole is one operation,
# however many rows it changes.
"$build/bench/dml_bench" ${TV_DML_BENCH_ARGS:---rows 10000 --reps 2} "$uri"
echo
# shellcheck disable=SC2086
"$build/bench/in_bench" ${TV_IN_BENCH_ARGS:-} "$uri"
