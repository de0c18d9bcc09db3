#!/usr/bin/env bash
# The installed driver on its own: installs the build into a staging folder
# (DESTDIR, prefix /usr), checks where the files went and that none of them
# looks into the build folder, registers the driver from the installed
# odbcinst.ini template with odbcinst in a private unixODBC configuration,
# then hides the build folder (a private mount namespace lays an empty
# folder over it) and connects through isql, and runs the installed editor
# without a display. Needs the plain test server (CTest fixture).
# Usage: installed_connect.sh BUILD_DIR SAMPLE_LOADER
set -euo pipefail
build=$(cd "$1" && pwd) loader=$2
: "${TV_TEST_SERVER_DIR:?needs the plain test server (CTest fixture testserver)}"
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
work=$(mktemp -d /tmp/tvmg_install_XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install.log"
odbc=$stage/usr/lib/$arch/odbc
for f in "$odbc/libtvmg.so" "$odbc/libtvmgS.so" "$odbc/libtvsupp.so" "$stage/usr/bin/tvmgse" \
         "$stage/usr/share/tervale-mongodb-odbc/odbcinst.ini"; do
    [ -f "$f" ] || fail "not installed: ${f#"$stage"}"
done
for f in "$odbc"/*.so "$stage/usr/bin/tvmgse"; do
    runpath=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
    case "$runpath" in
        "" | '$ORIGIN' | '$ORIGIN/'*) ;;
        *) fail "${f#"$stage"} has the search path $runpath" ;;
    esac
    ! readelf -d "$f" | grep -F "$build" >/dev/null || fail "${f#"$stage"} loads from the build folder"
done
template=$stage/usr/share/tervale-mongodb-odbc/odbcinst.ini
grep -qx "Driver = /usr/lib/$arch/odbc/libtvmg.so" "$template" || fail "template: $(cat "$template")"

# The template registered as make install and the package do, with the
# staged paths in place of /usr.
sys=$work/sys
mkdir -p "$sys"
sed "s|= /usr/|= $stage/usr/|" "$template" >"$work/driver.tmpl"
ODBCSYSINI=$sys odbcinst -i -d -f "$work/driver.tmpl" >/dev/null
ODBCSYSINI=$sys odbcinst -q -d -n "Tervale MongoDB ODBC Driver" | grep -x "Driver=$odbc/libtvmg.so" >/dev/null ||
    fail "odbcinst did not register the driver"

database=installed_$$_$RANDOM
"$loader" "$(cat "$TV_TEST_SERVER_DIR/uri")" "$database" >/dev/null
cat >"$sys/odbc.ini" <<INI
[installed]
Driver = Tervale MongoDB ODBC Driver
Server = 127.0.0.1:$(cat "$TV_TEST_SERVER_DIR/port")
Database = $database
INI

hidden() {
    # root lays the empty folder over the build folder directly; anyone
    # else does it in a user namespace of its own.
    local ns=(unshare -m --propagation private)
    [ "$(id -u)" = 0 ] || ns=(unshare -r -m)
    "${ns[@]}" env ODBCSYSINI="$sys" ODBCINI="$sys/odbc.ini" BUILD="$build" WORK="$work" STAGE="$stage" \
        bash -c 'set -euo pipefail
            mkdir -p "$WORK/empty" && mount --bind "$WORK/empty" "$BUILD" && cd /
            [ ! -e "$BUILD/CMakeCache.txt" ] || { echo "the build folder is still visible" >&2; exit 1; }
            '"$1"
}

out=$(hidden 'echo "SELECT COUNT(*) FROM orders" | isql -b -v installed') ||
    fail "isql through the installed driver: $out"
grep -qw 3 <<<"$out" || fail "three orders expected: $out"

# The installed editor, without a display: a message on standard error and a
# failure status, never an abort or a missing library.
set +e
err=$(hidden 'env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$STAGE/usr/bin/tvmgse" -dsn installed 2>&1 >/dev/null')
status=$?
set -e
[ "$status" -ne 0 ] && [ "$status" -lt 128 ] || fail "tvmgse without a display ended with $status: $err"
grep -q "no display available" <<<"$err" || fail "tvmgse without a display said: $err"
echo "installed files connect without the build folder"
