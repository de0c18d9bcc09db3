#!/usr/bin/env bash
# Builds the second test server, once per machine: FerretDB v2.7.0 over
# PostgreSQL 15 with the DocumentDB extension, a server with MongoDB's
# semantics (secondary indexes, atomic updates, Decimal128, nested arrays,
# dotted keys). tools/testserver.sh starts it (TV_TEST_SERVER_KIND=v2).
#
#   tools/build-server2.sh            build what is missing or stale; prints the home folder
#   tools/build-server2.sh --home     print the home folder, build nothing
#   tools/build-server2.sh --sources  exit 0 when the extension's sources are found;
#                                     otherwise say so in one line and exit 3
#
# Nothing of Debian's own PostgreSQL is changed. The extensions are built
# against a private copy of Debian's PostgreSQL 15 tree under the home
# folder (PostgreSQL finds its libraries and extensions relative to its own
# binaries, so the copy runs as Debian's does), and a ready cluster is made
# there that every server start copies:
#
#   HOME/pg/usr/lib/postgresql/15    the binaries, with pgvector, pg_cron and
#   HOME/pg/usr/share/postgresql/15  DocumentDB installed beside Debian's
#   HOME/template                    a cluster with the extension created
#   HOME/bin/ferretdb                FerretDB v2.7.0 (go install)
#   HOME/stamp                       what it was built from
#
# Environment:
#   TV_SERVER2_SOURCES  folder with documentdb-*.tar.gz, its patch, pgvector-*.tar.gz
#                       and pg_cron-*.tar.gz (default: ../shared/third_party beside
#                       the checkout)
#   TV_SERVER2_HOME     the home folder (default /var/cache/tervale-mongodb-odbc/server2
#                       as root, ${XDG_CACHE_HOME:-~/.cache}/tervale-mongodb-odbc/server2
#                       otherwise)
#   JOBS                parallel make jobs (default nproc)
#
# PostgreSQL refuses to run as root: as root the cluster belongs to Debian's
# postgres user, which the postgresql-15 package makes.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
# shellcheck source=tools/testserver_common.sh
. "$here/testserver_common.sh"

ferretdb_version=v2.7.0
packages=(postgresql-15 postgresql-server-dev-15 postgresql-15-rum postgresql-15-postgis-3
          postgresql-contrib libbson-dev libpcre2-dev libintelrdfpmath-dev libkrb5-dev libicu-dev
          build-essential pkg-config)

die() { echo "build-server2.sh: $*" >&2; exit 1; }

case ${1:-} in
    --home) echo "$server2_home"; exit 0 ;;
    --sources)
        if server2_sources >/dev/null; then exit 0; fi
        echo "the v2 server's sources (documentdb, pgvector, pg_cron) are not in ${TV_SERVER2_SOURCES:-$root/../shared/third_party}; set TV_SERVER2_SOURCES to their folder"
        exit 3 ;;
    "") ;;
    *) die "usage: $0 [--home | --sources]" ;;
esac

src=$(server2_sources) || die "the extension's sources are not in ${TV_SERVER2_SOURCES:-$root/../shared/third_party} (set TV_SERVER2_SOURCES)"
one() {  # the single file of SRC matching the pattern
    local f=("$src"/$1)
    [[ ${#f[@]} -eq 1 && -f ${f[0]} ]] || die "expected one $1 in $src"
    printf '%s' "${f[0]}"
}
docdb_tar=$(one 'documentdb-*.tar.gz')
docdb_patch=$(one 'documentdb-*.patch')
vector_tar=$(one 'pgvector-*.tar.gz')
cron_tar=$(one 'pg_cron-*.tar.gz')

install_packages() {
    local missing=() p sudo=""
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    echo "Installing: ${missing[*]}"
    [[ $(id -u) -eq 0 ]] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

install_packages
[[ -x /usr/lib/postgresql/15/bin/postgres ]] || die "Debian's PostgreSQL 15 is not at /usr/lib/postgresql/15"

# What the home folder was built from; a change of any of it builds again.
stamp_text() {
    sha256sum "$docdb_tar" "$docdb_patch" "$vector_tar" "$cron_tar" "${BASH_SOURCE[0]}" "$here/testserver_common.sh" |
        awk '{print $1}'
    dpkg-query -W -f='${Package} ${Version}\n' postgresql-15 postgresql-15-rum postgresql-15-postgis-3 libbson-dev
    echo "ferretdb $ferretdb_version"
    echo "user $server2_user"
}

mkdir -p "$server2_home"
exec 9>"$server2_home/.lock"
flock 9
if [[ -f $server2_home/stamp && -x $server2_home/bin/ferretdb && -d $server2_home/template/data ]] &&
   [[ "$(stamp_text)" == "$(cat "$server2_home/stamp")" ]]; then
    echo "$server2_home"
    exit 0
fi

start=$(date +%s)
jobs=${JOBS:-$(nproc)}
work=$server2_home/work
# Built in place (the extension's libraries record the folder they are
# installed in); the stamp, written last, tells a finished build.
rm -rf "$work" "$server2_home/stamp" "$server2_home/pg" "$server2_home/bin" "$server2_home/template"
mkdir -p "$work"
# The cluster's user reads the tree and writes the template.
chmod 755 "$server2_home"

echo "== build-server2: a private copy of Debian's PostgreSQL 15"
pg=$server2_home/pg
mkdir -p "$pg/usr/lib/postgresql" "$pg/usr/share/postgresql" "$pg/usr/include"
cp -a /usr/lib/postgresql/15 "$pg/usr/lib/postgresql/"
cp -a /usr/share/postgresql/15 "$pg/usr/share/postgresql/"
cp -a /usr/include/postgresql "$pg/usr/include/"
pg_config=$pg/usr/lib/postgresql/15/bin/pg_config
[[ $("$pg_config" --pkglibdir) == "$pg/usr/lib/postgresql/15/lib" ]] ||
    die "the copy of PostgreSQL does not find itself where it was copied"

# The extension's makefiles ask pkg-config for a module Debian does not
# have; Debian's static build of the same library serves.
multiarch=$(gcc -print-multiarch)
mkdir -p "$work/pkgconfig"
cat >"$work/pkgconfig/intelmathlib.pc" <<EOF
Name: intelmathlib
Description: Intel decimal floating-point math library (Debian's static build)
Version: 2.0
Cflags: -I/usr/include
Libs: -L/usr/lib/$multiarch -lbidgcc000
EOF
export PKG_CONFIG_PATH=$work/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}

unpack() {  # unpack TAR; prints the folder it made
    local top
    top=$(tar -tzf "$1" | awk -F/ 'NR == 1 {print $1}')
    [[ -n $top ]] || die "$1 is empty"
    tar -xzf "$1" -C "$work"
    [[ -d $work/$top ]] || die "$1 did not unpack into one folder"
    printf '%s' "$work/$top"
}

build_one() {  # build_one DIR [make args]: builds and installs into the private tree
    local dir=$1 log=$work/$(basename "$1").log
    shift
    if ! { make -C "$dir" -j "$jobs" PG_CONFIG="$pg_config" "$@" &&
           make -C "$dir" PG_CONFIG="$pg_config" "$@" install; } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "building $(basename "$dir") failed (the whole log: $log)"
    fi
}

echo "== build-server2: pgvector, pg_cron, DocumentDB"
build_one "$(unpack "$vector_tar")" OPTFLAGS=""
build_one "$(unpack "$cron_tar")"
docdb=$(unpack "$docdb_tar")
patch -d "$docdb" -p1 --quiet <"$docdb_patch"
build_one "$docdb/pg_documentdb_core"
build_one "$docdb/pg_documentdb"

echo "== build-server2: FerretDB $ferretdb_version"
go=${GO:-}
if [[ -z $go ]]; then
    go=$(command -v go || true)
    [[ -n $go ]] || go=/usr/local/go/bin/go
fi
[[ -x $go ]] || die "no Go toolchain found (set GO=...)"
mkdir -p "$server2_home/bin"
GOTOOLCHAIN=local CGO_ENABLED=0 GOBIN=$server2_home/bin GOFLAGS=-trimpath \
    "$go" install "github.com/FerretDB/FerretDB/v2/cmd/ferretdb@$ferretdb_version"

echo "== build-server2: the ready cluster"
mkdir -p "$server2_home/template"
[[ $(id -u) -ne 0 ]] || chown "$server2_user" "$server2_home/template"
server2_as_user "$pg/usr/lib/postgresql/15/bin/initdb" -D "$server2_home/template/data" -U postgres \
    --auth=trust -E UTF8 --locale=C.UTF-8 >"$work/initdb.log" 2>&1 ||
    { cat "$work/initdb.log" >&2; die "initdb failed"; }
server2_configure "$server2_home/template/data"
sock=$(mktemp -d "${TMPDIR:-/tmp}/tvpg_build_XXXXXX")
chmod 777 "$sock"
port=$(tv_free_port)
server2_as_user "$pg/usr/lib/postgresql/15/bin/pg_ctl" -D "$server2_home/template/data" -w -t 60 \
    -o "-p $port -k $sock" -l "$server2_home/template/start.log" start >/dev/null ||
    { cat "$server2_home/template/start.log" >&2; die "the template cluster did not start"; }
created=0
psql -X -q -h 127.0.0.1 -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 \
     -c 'CREATE EXTENSION documentdb CASCADE;' >"$work/extension.log" 2>&1 && created=1
server2_as_user "$pg/usr/lib/postgresql/15/bin/pg_ctl" -D "$server2_home/template/data" -w -m fast stop >/dev/null
rmdir "$sock" 2>/dev/null || true
[[ $created == 1 ]] || { cat "$work/extension.log" "$server2_home/template/start.log" >&2; die "CREATE EXTENSION failed"; }
rm -f "$server2_home/template/data/postmaster.opts" "$server2_home/template/data/log/"* 2>/dev/null || true

rm -rf "$work"
stamp_text >"$server2_home/stamp"
echo "== build-server2: built in $(( $(date +%s) - start )) s: $server2_home"
echo "$server2_home"
