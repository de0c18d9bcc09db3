#!/usr/bin/env bash
# Runs the benchmarks against fresh test servers of their own (each on a
# free port of 127.0.0.1, stopped and removed when its benchmarks are done):
# FerretDB v1 on SQLite, then FerretDB v2 over PostgreSQL with DocumentDB;
# then the benchmarks that need no server, and the read benchmarks against
# the in-memory server they start themselves, whose figures are the
# client's alone:
#
#   bench/run.sh [BUILD_DIR] [--server v1|v2|both] [fetch_bench options...]
#   bench/run.sh [BUILD_DIR] --instructions
#
# --server picks the test servers (default both; with both, a v2 server
# that tools/build-server2.sh has not built is skipped, with a line saying
# so). Each benchmark's first line names the server it measured. The sizes
# differ by server: v1 reads about 5,000 documents a second and rewrites
# one in milliseconds, so its runs stay small (3,000 rows changed, one
# round of the large scans); v2 takes the real sizes (10,000 rows changed
# and 1,000 and 100,000 beside them, scans of up to a million rows, three
# rounds). The v1 server's part takes about twenty minutes, the v2
# server's about eight, the rest about one: some half an hour in all (on
# a machine shared with builds and tests).
#
# --instructions runs only the read benchmarks, against the in-memory
# server, under callgrind (instructions per row of the measured stretch).
#
# BUILD_DIR defaults to build/ under the repository root and must hold the
# built benchmarks (ninja bench) and the v1 test server. Options to one
# benchmark, for every server: TV_SELECT_BENCH_ARGS to select_bench (e.g.
# "--docs 20000"), TV_ORDER_BENCH_ARGS to order_bench (e.g. "--rows
# 100000"), TV_DML_BENCH_ARGS to dml_bench (e.g. "--rows 10000 --no-warm-up"),
# TV_IN_BENCH_ARGS to in_bench (e.g. "--outer 200000"), TV_INLIST_BENCH_ARGS
# to inlist_bench (e.g. "--sizes 1000,10000"), TV_GROUP_BENCH_ARGS
# to group_bench; the fetch_bench options given here go to it after the
# sizes run.sh gives it, so that a --sizes given replaces them.
# TV_MEMORY_FETCH_ARGS, TV_MEMORY_ORDER_ARGS, TV_MEMORY_GROUP_ARGS and
# TV_MEMORY_SUBDOC_ARGS (subdoc_bench, e.g. "--sizes 1000,10000") go to the
# in-memory runs.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$root/build
if [[ $# -gt 0 && $1 != -* ]]; then
    build=$1
    shift
fi
build=$(cd "$build" && pwd)

servers=both
if [[ ${1:-} == --server ]]; then
    [[ $# -ge 2 ]] || { echo "run.sh: --server takes v1, v2 or both" >&2; exit 2; }
    servers=$2
    shift 2
fi
case $servers in
    v1|v2) kinds=("$servers") ;;
    both) kinds=(v1 v2) ;;
    *) echo "run.sh: --server takes v1, v2 or both, not '$servers'" >&2; exit 2 ;;
esac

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
    echo
    # shellcheck disable=SC2086
    "$build/bench/subdoc_bench" --instructions ${TV_MEMORY_SUBDOC_ARGS:---sizes 1000,10000 --reps 1}
    exit
fi

# Whether tools/build-server2.sh has built the v2 server (testserver.sh
# says the same, less quietly).
server2_built() {
    local home
    home=$("$root/tools/build-server2.sh" --home) || return 1
    [[ -x ${TV_FERRETDB2:-$home/bin/ferretdb} && -d $home/template/data ]]
}
if [[ $servers == both ]] && ! server2_built; then
    echo "Skipping the v2 server: it is not built (tools/build-server2.sh, or make server2)"
    kinds=(v1)
fi

dir=""
stop_server() {
    if [[ -n $dir ]]; then
        "$root/tools/testserver.sh" stop "$dir" >/dev/null || true
        rm -rf "$dir"
        dir=""
    fi
}
trap stop_server EXIT

fetch_args=("$@")
# shellcheck disable=SC2086 # the extra options are meant to split
against() {
    local kind=$1 uri started
    started=$(date +%s)
    dir=$(mktemp -d /tmp/tvmg_bench_server_XXXXXX)
    TV_TEST_SERVER_KIND=$kind TV_FERRETDB=${TV_FERRETDB:-$build/tools/ferretdb/ferretdb} \
        "$root/tools/testserver.sh" start "$dir"
    uri=$(cat "$dir/uri")
    echo "== the $kind test server"
    echo
    if [[ $kind == v1 ]]; then
        "$build/bench/select_bench" ${TV_SELECT_BENCH_ARGS:-} "$uri"
        echo
        "$build/bench/fetch_bench" "${fetch_args[@]}" "$uri"
        echo
        # A scan of a million rows takes this server minutes: one round.
        "$build/bench/order_bench" ${TV_ORDER_BENCH_ARGS:---reps 1} "$uri"
        echo
        "$build/bench/group_bench" ${TV_GROUP_BENCH_ARGS:---rows 100000 --reps 1} "$uri"
        echo
        # 3,000 rows changed: this server's own update_many of 10,000
        # documents takes it minutes, each side and round. For the
        # 10,000-row figures: TV_DML_BENCH_ARGS="--rows 10000 --reps 1 --no-warm-up".
        "$build/bench/dml_bench" ${TV_DML_BENCH_ARGS:---rows 3000 --reps 2} "$uri"
        echo
        "$build/bench/in_bench" ${TV_IN_BENCH_ARGS:-} "$uri"
        echo
        "$build/bench/inlist_bench" ${TV_INLIST_BENCH_ARGS:-} "$uri"
    else
        "$build/bench/select_bench" ${TV_SELECT_BENCH_ARGS:-} "$uri"
        echo
        "$build/bench/fetch_bench" --sizes 10000,100000,1000000 "${fetch_args[@]}" "$uri"
        echo
        "$build/bench/order_bench" ${TV_ORDER_BENCH_ARGS:-} "$uri"
        echo
        "$build/bench/group_bench" ${TV_GROUP_BENCH_ARGS:-} "$uri"
        echo
        "$build/bench/dml_bench" ${TV_DML_BENCH_ARGS:---rows 1000,10000,100000} "$uri"
        echo
        "$build/bench/in_bench" ${TV_IN_BENCH_ARGS:-} "$uri"
        echo
        "$build/bench/inlist_bench" ${TV_INLIST_BENCH_ARGS:-} "$uri"
    fi
    stop_server
    echo
    echo "== the $kind test server: $(( $(date +%s) - started )) s"
    echo
}

for kind in "${kinds[@]}"; do
    against "$kind"
done

echo "== no server"
echo
"$build/bench/sort_bench"
echo
"$build/bench/like_bench"
echo
echo "== the in-memory server: the client's cost alone"
echo
# shellcheck disable=SC2086
"$build/bench/fetch_bench" --memory ${TV_MEMORY_FETCH_ARGS:---sizes 10000,200000 --reps 5 --modes raw,bound100,bound1,getdata1,pyodbc}
echo
# shellcheck disable=SC2086
"$build/bench/order_bench" --memory ${TV_MEMORY_ORDER_ARGS:---rows 1000000 --reps 3}
echo
# shellcheck disable=SC2086
"$build/bench/group_bench" --memory ${TV_MEMORY_GROUP_ARGS:---rows 1000000 --reps 3}
echo
# shellcheck disable=SC2086
"$build/bench/subdoc_bench" ${TV_MEMORY_SUBDOC_ARGS:---sizes 1000,10000,100000 --reps 3}
