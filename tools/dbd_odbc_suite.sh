#!/usr/bin/env bash
# Runs Perl DBD::ODBC's own test suite (the t/ directory of Debian's source
# package libdbd-odbc-perl) with the installed DBD::ODBC against the driver,
# over a data source with a schema database on the plain test server.
#
# Usage: dbd_odbc_suite.sh DRIVER_LIBRARY CACHE_DIR [TEST_FILE...]
#   DRIVER_LIBRARY  the driver to register in a private odbcinst.ini
#   CACHE_DIR       where the suite is unpacked (fetched once, then reused)
#   TEST_FILE       run only these files of t/ (default: all)
# Needs TV_TEST_SERVER_DIR (the CTest fixture testserver). The suite reads
# its data source from DBI_DSN, DBI_USER and DBI_PASS, set here.
#
# Every file that fails is listed in known_failures below with its reason;
# a listed file that passes fails the run too, so that the list stays true.
# The run ends with a count of the files that passed and failed.
set -euo pipefail

driver=${1:?usage: dbd_odbc_suite.sh DRIVER_LIBRARY CACHE_DIR [TEST_FILE...]}
cache=${2:?usage: dbd_odbc_suite.sh DRIVER_LIBRARY CACHE_DIR [TEST_FILE...]}
shift 2
: "${TV_TEST_SERVER_DIR:?needs the plain test server (CTest fixture testserver)}"
# The suite runs in its own directory.
driver=$(realpath "$driver")
mkdir -p "$cache"
cache=$(realpath "$cache")

# The files that fail against this driver, each with its reason.
declare -A known_failures=(
)

package=libdbd-odbc-perl

# apt's source packages need deb-src lines. When the system has none, a
# private sources list (and private lists and cache) over the system's own
# Debian mirror and release gives them, leaving the system's apt alone.
fetch_suite() {
    local dest=$1 work mirror codename
    work=$(mktemp -d /tmp/tvmg_dbd_fetch_XXXXXX)
    trap 'rm -rf "$work"' RETURN
    local -a apt=(apt-get -q -o APT::Sandbox::User=root)
    if ! grep -Eqs '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*; then
        mirror=$(grep -hEo '^URIs:[[:space:]]*[^[:space:]]+/debian/?' /etc/apt/sources.list.d/*.sources 2>/dev/null |
                 head -n1 | awk '{print $2}')
        [ -n "$mirror" ] || mirror=$(grep -hEo '^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?[^[:space:]]+/debian/?[[:space:]]' \
                                     /etc/apt/sources.list 2>/dev/null | head -n1 | awk '{print $NF}')
        [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
        codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-stable}")
        mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts"
        echo "deb-src $mirror $codename main" > "$work/sources.list"
        apt+=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=$work/parts"
              -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
        "${apt[@]}" update >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; return 1; }
    fi
    mkdir -p "$work/src"
    # Only the upstream tarball is needed: the suite is upstream's. apt
    # checks each file it downloads against the signed index; a missing
    # Debian part does not stop the run.
    (cd "$work/src" && "${apt[@]}" source --download-only "$package" >"$work/source.log" 2>&1) || true
    local tarball
    tarball=$(ls "$work"/src/"$package"_*.orig.tar.* 2>/dev/null | head -n1 || true)
    if [ -z "$tarball" ]; then
        cat "$work/source.log" >&2
        echo "dbd_odbc_suite.sh: could not fetch the source of $package" >&2
        return 1
    fi
    mkdir -p "$dest.partial"
    tar -xf "$tarball" -C "$dest.partial" --strip-components=1 --wildcards '*/t/*'
    rm -rf "$dest"
    mv "$dest.partial" "$dest"
}

suite=$cache/dbd-odbc
if [ ! -d "$suite/t" ]; then
    mkdir -p "$cache"
    fetch_suite "$suite"
fi

dir=$(mktemp -d /tmp/tvmg_dbd_XXXXXX)
trap 'rm -rf "$dir"' EXIT
database=dbd_$$_$RANDOM
port=$(cat "$TV_TEST_SERVER_DIR/port")
cat > "$dir/odbcinst.ini" <<INI
[Tervale MongoDB ODBC Driver]
Driver = $driver
INI
cat > "$dir/odbc.ini" <<INI
[tvmg_dbd]
Driver = Tervale MongoDB ODBC Driver
Server = 127.0.0.1:$port
Database = $database
MD_Server = 127.0.0.1:$port
MD_Database = ${database}_md
INI
export ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini
export DBI_DSN=dbi:ODBC:tvmg_dbd DBI_USER= DBI_PASS=
# The suite's own switches: none of its optional database-specific runs.
unset DBD_ODBC_UNICODE_TESTS 2>/dev/null || true

cd "$suite"
if (($#)); then files=("$@"); else files=(t/*.t); fi
passed=0 failed=0 wrong=0
for file in "${files[@]}"; do
    name=${file#t/}
    log=$dir/${name%.t}.log
    if timeout 300 prove -I t "t/$name" >"$log" 2>&1; then outcome=pass; else outcome=fail; fi
    reason=${known_failures[$name]:-}
    if [ "$outcome" = pass ]; then
        passed=$((passed + 1))
        if [ -n "$reason" ]; then
            echo "UNEXPECTED PASS $name (listed: $reason): remove it from known_failures"
            wrong=$((wrong + 1))
        else
            echo "ok   $name"
        fi
    else
        failed=$((failed + 1))
        if [ -n "$reason" ]; then
            echo "known $name: $reason"
        else
            echo "FAIL $name"
            sed 's/^/    /' "$log"
            wrong=$((wrong + 1))
        fi
    fi
done
echo "DBD::ODBC suite: $passed files passed, $failed failed ($wrong not as listed)"
if ((wrong)); then
    echo "dbd_odbc_suite.sh: $wrong file(s) not as listed" >&2
    exit 1
fi
