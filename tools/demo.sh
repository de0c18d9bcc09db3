#!/usr/bin/env bash
# The demo: registers the driver and a data source with unixODBC in a private
# configuration under the build tree, then shows what unixODBC sees.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
build=$(cd "$build" && pwd)
odbc_dir=$build/demo/odbc
mkdir -p "$odbc_dir"
driver=$build/driver/libtvmg.so
[ -f "$driver" ] || { echo "build the driver first: make build" >&2; exit 1; }

cat > "$odbc_dir/odbcinst.ini" <<INI
[Tervale MongoDB ODBC Driver]
Description = Tervale MongoDB ODBC Driver
Driver = $driver
INI
cat > "$odbc_dir/odbc.ini" <<INI
[tvmg_demo]
Driver = Tervale MongoDB ODBC Driver
Description = Demo data source
INI
export ODBCSYSINI=$odbc_dir ODBCINI=$odbc_dir/odbc.ini

echo "== Drivers registered with unixODBC ($odbc_dir/odbcinst.ini)"
odbcinst -q -d
echo "== Data sources"
odbcinst -q -s
echo "== The driver's ODBC entry points"
nm -D --defined-only "$driver" | awk '{print "  " $3}'
echo
echo "Connecting to MongoDB is not available in this build yet."
