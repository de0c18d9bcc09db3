#!/usr/bin/env bash
# Runs tools/pyodbc_check.py against the plain test server: loads the sample
# data into a database of its own, writes a private unixODBC configuration
# for the server in TV_TEST_SERVER_DIR and checks that Python reads it.
# Usage: pyodbc_check.sh DRIVER_LIBRARY SAMPLE_LOADER SCRIPT [ARGUMENT...]
set -euo pipefail
driver=$1 loader=$2 script=$3
shift 3
: "${TV_TEST_SERVER_DIR:?needs the plain test server (CTest fixture testserver)}"
dir=$(mktemp -d /tmp/tvmg_pyodbc_XXXXXX)
trap 'rm -rf "$dir"' EXIT
database=pyodbc_$$_$RANDOM
"$loader" "$(cat "$TV_TEST_SERVER_DIR/uri")" "$database"
cat > "$dir/odbcinst.ini" <<INI
[Tervale MongoDB ODBC Driver]
Driver = $driver
INI
cat > "$dir/odbc.ini" <<INI
[tvmg_pyodbc]
Driver = Tervale MongoDB ODBC Driver
Server = 127.0.0.1:$(cat "$TV_TEST_SERVER_DIR/port")
Database = $database
INI
export ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini
# The Debian package installs pyodbc for the system interpreter.
/usr/bin/python3 "$script" tvmg_pyodbc "$@"
