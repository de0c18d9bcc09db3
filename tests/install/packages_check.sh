#!/usr/bin/env bash
# The Debian packages: builds them from the build tree (cpack, into a folder
# of its own), then checks that
#  - lintian finds no error and no warning in either;
#  - each package's Depends names exactly the packages its binaries load
#    their libraries from (the support library is the driver package's own),
#    plus odbcinst for the driver's maintainer scripts and the driver
#    package of the same version for the GUI's: the driver names no Qt;
#  - the registration the maintainer scripts make, run against a private
#    unixODBC configuration with the packages' files unpacked in a folder:
#    the driver's entry, the GUI's keys added and taken out again;
#  - the unpacked driver, connected through pyodbc, reports in SQL_DRIVER_VER
#    the version the packages carry.
# Needs the plain test server (CTest fixture).
# Usage: packages_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
: "${TV_TEST_SERVER_DIR:?needs the plain test server (CTest fixture testserver)}"
command -v lintian >/dev/null || { echo "FAIL: lintian is missing (make deps installs it)" >&2; exit 1; }
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
driver_name="Tervale MongoDB ODBC Driver"
work=$(mktemp -d /tmp/tvmg_packages_XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.log")"
driver_deb=$(echo "$work"/out/tervale-mongodb-odbc_*.deb)
gui_deb=$(echo "$work"/out/tervale-mongodb-odbc-gui_*.deb)
[ -f "$driver_deb" ] && [ -f "$gui_deb" ] || fail "packages made: $(ls "$work/out")"

if ! lintian --fail-on error,warning "$driver_deb" "$gui_deb" >"$work/lintian.log" 2>&1; then
    fail "lintian: $(cat "$work/lintian.log")"
fi

field() { dpkg-deb -f "$1" "$2"; }
version=$(field "$driver_deb" Version)
[ "$(field "$gui_deb" Version)" = "$version" ] || fail "versions differ: $version, $(field "$gui_deb" Version)"

# The package that holds the file a soname resolves to on this machine.
owner() {
    local path
    path=$(ldconfig -p | awk -v so="$1" -v dir="/$arch/" '$1 == so && index($NF, dir) { print $NF; exit }')
    [ -n "$path" ] || fail "no library $1 on this machine"
    for candidate in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
        if dpkg-query -S "$candidate" >/dev/null 2>&1; then
            dpkg-query -S "$candidate" | head -1 | cut -d: -f1
            return
        fi
    done
    fail "no package holds $path"
}
# The package names of a Depends field, one a line, sorted: of a choice
# (a | b), the first, which the library's own package names.
depends_names() { field "$1" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep . | sort -u; }

for deb in "$driver_deb" "$gui_deb"; do
    root=$work/root.$(field "$deb" Package)
    dpkg-deb -x "$deb" "$root"
done
driver_root=$work/root.tervale-mongodb-odbc
for deb in "$driver_deb" "$gui_deb"; do
    package=$(field "$deb" Package)
    root=$work/root.$package
    needed=$(find "$root" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF.*dynamically linked"' _ {} \; -print |
        xargs readelf -d | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
    expected=$(for so in $needed; do
        [ -e "$driver_root/usr/lib/$arch/odbc/$so" ] || owner "$so"
    done)
    case $package in
        tervale-mongodb-odbc) expected+=$'\nodbcinst' ;;
        tervale-mongodb-odbc-gui)
            expected+=$'\ntervale-mongodb-odbc'
            field "$deb" Depends | grep -q "tervale-mongodb-odbc (= $version)" ||
                fail "$package does not depend on the driver package of its version: $(field "$deb" Depends)" ;;
    esac
    expected=$(sort -u <<<"$expected")
    actual=$(depends_names "$deb")
    [ "$actual" = "$expected" ] ||
        fail "$package: Depends $(field "$deb" Depends); the binaries need: $(echo $expected)"
done
! depends_names "$driver_deb" | grep -qi qt || fail "the driver package depends on Qt: $(field "$driver_deb" Depends)"

# The registration. Both packages unpacked into one folder as they would be
# installed, their templates naming the unpacked files; the maintainer
# scripts run with that folder in place of /usr/share.
root=$work/root
mkdir -p "$root"
dpkg-deb -x "$driver_deb" "$root"
share=$root/usr/share/tervale-mongodb-odbc
sed -i "s|= /usr/|= $root/usr/|" "$share/odbcinst.ini"
script() { # script DEB NAME ARGUMENT: runs one of the package's maintainer scripts
    dpkg-deb --ctrl-tarfile "$1" | tar -xO "./$2" | sed "s|/usr/share/tervale-mongodb-odbc|$share|g" >"$work/$2"
    ODBCSYSINI=$work/sys sh "$work/$2" "$3"
}
entry() { ODBCSYSINI=$work/sys odbcinst -q -d -n "$driver_name" 2>/dev/null || true; }
has() { grep -qx "$1" <<<"$(entry)"; }
mkdir -p "$work/sys"
script "$driver_deb" postinst configure
has "Driver=$root/usr/lib/$arch/odbc/libtvmg.so" || fail "the driver package's registration: $(entry)"
! has "Setup=.*" || fail "the driver package alone registered a setup library: $(entry)"

dpkg-deb -x "$gui_deb" "$root"
sed -i "s|= /usr/|= $root/usr/|" "$share/setup.ini"
script "$gui_deb" postinst configure
has "Setup=$root/usr/lib/$arch/odbc/libtvmgS.so" && has "schema_edit=$root/usr/bin/tvmgse" &&
    has "Driver=$root/usr/lib/$arch/odbc/libtvmg.so" || fail "the GUI package's registration: $(entry)"
# An upgrade of the driver alone keeps the GUI's keys.
script "$driver_deb" prerm upgrade
script "$driver_deb" postinst configure
has "Setup=$root/usr/lib/$arch/odbc/libtvmgS.so" || fail "the driver's upgrade lost the GUI's keys: $(entry)"

# The unpacked driver, through the driver manager: its version is the
# packages' upstream version in the MM.mm.rrrr form.
reported=$(ODBCSYSINI=$work/sys /usr/bin/python3 -c '
import pyodbc, sys
c = pyodbc.connect("DRIVER={%s};Server=127.0.0.1:%s;Database=packages_check" % (sys.argv[1], sys.argv[2]))
print(c.getinfo(pyodbc.SQL_DRIVER_VER))' "$driver_name" "$(cat "$TV_TEST_SERVER_DIR/port")") ||
    fail "connecting through the unpacked driver"
IFS=. read -r major minor release <<<"${version%-*}"
expected_ver=$(printf '%02d.%02d.%04d' "$major" "$minor" "$release")
[ "$reported" = "$expected_ver" ] || fail "SQL_DRIVER_VER $reported, the packages' version $version"
# The editor's About box gives the same version.
grep -aqF "Version ${version%-*}" "$root/usr/bin/tvmgse" || fail "the editor's About box does not say ${version%-*}"

# The GUI removed: its keys go, the driver's entry stays; then the driver.
script "$gui_deb" prerm remove
has "Driver=$root/usr/lib/$arch/odbc/libtvmg.so" || fail "removing the GUI lost the driver: $(entry)"
! has "Setup=.*" && ! has "schema_edit=.*" || fail "removing the GUI left its keys: $(entry)"
script "$driver_deb" prerm remove
! ODBCSYSINI=$work/sys odbcinst -q -d | grep -qxF "[$driver_name]" || fail "removing the driver left its entry: $(entry)"
echo "packages $version: lintian clean, Depends from the binaries, registration and version agree"
