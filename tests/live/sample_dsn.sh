#!/usr/bin/env bash
# Runs a program against the plain test server through the driver: loads the
# sample data into a database of its own, writes a private unixODBC
# configuration for the server in TV_TEST_SERVER_DIR with the data source
# tvmg_sample, and runs COMMAND with the data source's name as its last
# argument.
# Usage: sample_dsn.sh DRIVER_LIBRARY SAMPLE_LOADER COMMAND [ARGUMENT...]
set -euo pipefail
driver=$1 loader=$2
shift 2
: "${TV_TEST_SERVER_DIR:?needs the plain test server (CTest fixture testserver)}"
dir=$(mktemp -d /tmp/tvmg_sample_XXXXXX)
trap 'rm -rf "$dir"' EXIT
database=sample_$$_$RANDOM
"$loader" "$(cat "$TV_TEST_SERVER_DIR/uri")" "$database"
cat > "$dir/odbcinst.ini" <<INI
[Tervale MongoDB ODBC Driver]
Driver = $driver
INI
cat > "$dir/odbc.ini" <<INI
[tvmg_sample]
Driver = Tervale MongoDB ODBC Driver
Server = 127.0.0.1:$(cat "$TV_TEST_SERVER_DIR/port")
Database = $database
INI
export ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini
"$@" tvmg_sample
