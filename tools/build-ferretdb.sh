#!/usr/bin/env bash
# Builds the MongoDB-compatible test server (FerretDB, SQLite backend) into
# OUTDIR/ferretdb. Usage: tools/build-ferretdb.sh [OUTDIR]
#
# OUTDIR defaults to build/tools/ferretdb under the repository root.
#
# The upstream command panics at start-up unless its generated
# build/version/version.txt exists, and the published module ships none.
# Building it from our own module does not avoid that (the binary's main
# module is still the one holding package main), and Go refuses overlays into
# the module cache. So we copy the pinned module out of the cache into OUTDIR,
# add version.txt there and build through a copy of tools/ferretdb whose go.mod
# replaces the module with that copy. go.mod/go.sum in the source tree stay
# untouched and still pin every dependency.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
moddir="$here/ferretdb"
outdir=${1:-$(dirname "$here")/build/tools/ferretdb}
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
bin="$outdir/ferretdb"

up_to_date() {
    [[ -x "$bin" ]] || return 1
    local f
    for f in "$moddir"/go.mod "$moddir"/go.sum "$moddir"/*.go "${BASH_SOURCE[0]}"; do
        [[ "$bin" -nt "$f" ]] || return 1
    done
}

if up_to_date; then
    echo "ferretdb is up to date: $bin"
    exit 0
fi

go=${GO:-}
if [[ -z "$go" ]]; then
    if [[ -x /usr/local/go/bin/go ]]; then
        go=/usr/local/go/bin/go
    else
        go=$(command -v go) || { echo "build-ferretdb.sh: no Go toolchain found (set GO=...)" >&2; exit 1; }
    fi
fi

# Never let the go command fetch a different toolchain; the installed one is
# new enough and downloads other than modules are not available anyway.
export GOTOOLCHAIN=local
# The server is pure Go (SQLite included); no C toolchain needed for it.
export CGO_ENABLED=${CGO_ENABLED:-0}

start=$(date +%s)
work="$outdir/src"
rm -rf "$work"
mkdir -p "$work/mod"
cp "$moddir"/go.mod "$moddir"/go.sum "$moddir"/*.go "$work/mod/"

cd "$work/mod"
mod=github.com/FerretDB/FerretDB
version=$("$go" list -m -f '{{.Version}}' "$mod")
"$go" mod download "$mod@$version"
src=$("$go" list -m -f '{{.Dir}}' "$mod")
[[ -d "$src" ]] || { echo "build-ferretdb.sh: module $mod@$version not in module cache" >&2; exit 1; }

cp -R "$src" "$work/upstream"
chmod -R u+w "$work/upstream"
echo "$version" > "$work/upstream/build/version/version.txt"
"$go" mod edit -replace "$mod=../upstream"

"$go" build -trimpath -buildvcs=false -o "$bin.tmp" "$mod/cmd/ferretdb"
mv -f "$bin.tmp" "$bin"
rm -rf "$work"
echo "built $bin ($version) in $(( $(date +%s) - start ))s"
