#!/usr/bin/env bash
# The demo: starts a local MongoDB-compatible server with a small sample data
# set, registers the driver and a data source with unixODBC in a private
# configuration under the build tree, and connects with isql. Every run
# starts afresh, so it can be run again at any time. TV_DEMO_KEEP=1 leaves
# the server running afterwards.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
build=$(cd "$build" && pwd)
demo=$build/demo
odbc_dir=$demo/odbc
server_dir=$demo/server
driver=$build/driver/libtvmg.so
setup=$build/setup/libtvmgS.so
loader=$build/tools/tvmg_sample_loader
for f in "$driver" "$setup" "$loader" "$build/tools/ferretdb/ferretdb"; do
    [ -e "$f" ] || { echo "build first: make build ($f is missing)" >&2; exit 1; }
done
mkdir -p "$odbc_dir"

echo "== Starting the local server"
TV_FERRETDB=$build/tools/ferretdb/ferretdb tools/testserver.sh start "$server_dir"
port=$(cat "$server_dir/port")
if [ "${TV_DEMO_KEEP:-0}" != 1 ]; then
    trap 'tools/testserver.sh stop "$server_dir" >/dev/null' EXIT
fi

echo "== Loading the sample data"
"$loader" "$(cat "$server_dir/uri")" tvmg_demo

# The driver is registered with odbcinst, as an installer would, together
# with its setup library (the data-source dialog of ODBC administrators and
# of SQLDriverConnect's prompt) and, when built, the schema editor.
rm -f "$odbc_dir/odbcinst.ini"
{
    echo "[Tervale MongoDB ODBC Driver]"
    echo "Description = Tervale MongoDB ODBC Driver"
    echo "Driver = $driver"
    echo "Setup = $setup"
    if [ -x "$build/editor/tvmgse" ]; then echo "schema_edit = $build/editor/tvmgse"; fi
} > "$demo/driver.tmpl"
ODBCSYSINI=$odbc_dir odbcinst -i -d -f "$demo/driver.tmpl" >/dev/null
cat > "$odbc_dir/odbc.ini" <<INI
[tvmg_demo]
Driver = Tervale MongoDB ODBC Driver
Description = Demo data source
Server = 127.0.0.1:$port
Database = tvmg_demo
Logging = Yes
Logfile = $demo/tvmg.log
INI
export ODBCSYSINI=$odbc_dir ODBCINI=$odbc_dir/odbc.ini
rm -f "$demo/tvmg.log"

echo "== Drivers registered with unixODBC ($odbc_dir/odbcinst.ini)"
odbcinst -q -d
odbcinst -q -d -n "Tervale MongoDB ODBC Driver"
echo "== Data sources"
odbcinst -q -s
echo "== Connecting: isql -v tvmg_demo"
echo quit | isql -v tvmg_demo
# isql's help lists the tables (SQLTables); help TABLE lists a table's
# columns (SQLColumns).
for h in "help" "help customers"; do
    echo "== isql: $h"
    echo "$h" | isql -b -c -d"|" tvmg_demo
done
queries=(
    "SELECT name, address_city, since FROM customers"
    "SELECT name, price FROM products WHERE price > 5"
    "SELECT c.name, o._id FROM customers c, orders o WHERE o.customer_id = c._id"
)
for q in "${queries[@]}"; do
    echo "== SQL: $q"
    echo "$q" | isql -b tvmg_demo
done
# The same driver through the driver manager's wide-character (W) entry points.
q="SELECT name, price FROM products"
echo "== SQL through iusql: $q"
echo "$q" | iusql -b tvmg_demo
echo "== The driver's log ($demo/tvmg.log), first lines"
head -n 6 "$demo/tvmg.log"
echo
if [ "${TV_DEMO_KEEP:-0}" = 1 ]; then
    echo "The server keeps running on 127.0.0.1:$port. Try: ODBCSYSINI=$odbc_dir ODBCINI=$odbc_dir/odbc.ini isql -v tvmg_demo"
    echo "Stop it with: tools/testserver.sh stop $server_dir"
fi
