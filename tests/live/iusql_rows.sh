#!/usr/bin/env bash
# iusql, unixODBC's Unicode client, which calls the driver's wide-character
# entry points: the sample's customers and products come back as rows.
# Usage: iusql_rows.sh DSN
set -euo pipefail
dsn=$1
out=$(printf 'SELECT _id, name FROM customers ORDER BY _id\nSELECT name, price FROM products ORDER BY name\n' |
      iusql -b "$dsn")
echo "$out"
for row in "| 1 *| Ada Lovelace" "| 2 *| Alan Turing" "| 3 *| Grace Hopper" \
           "| Difference engine kit *| 1200" "| Punched cards (box) *| 9.99" "| Slide rule *| 24.5"; do
    grep -Eq "${row//(/\\(}" <<<"$out" || { echo "error: iusql does not show the row '$row'" >&2; exit 1; }
done
grep -q "SQLRowCount returns 3" <<<"$out" || grep -q "3 rows fetched" <<<"$out" ||
    { echo "error: iusql does not count 3 rows" >&2; exit 1; }
if grep -q "\[ISQL\]ERROR\|IM001\|Could not" <<<"$out"; then echo "error: iusql reported a failure" >&2; exit 1; fi
