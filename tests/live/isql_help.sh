#!/usr/bin/env bash
# isql's help, which lists tables (SQLTables), and help TABLE, which lists a
# table's columns (SQLColumns), over the sample data.
# Usage: isql_help.sh DSN
set -euo pipefail
dsn=$1
tables=$(echo "help" | isql -b "$dsn")
echo "$tables"
for t in customers orders products; do
    grep -q "| $t " <<<"$tables" || { echo "error: help does not list $t" >&2; exit 1; }
done
columns=$(echo "help orders" | isql -b "$dsn")
echo "$columns"
for c in _id customer_id placed note_message; do
    grep -q "| $c " <<<"$columns" || { echo "error: help orders does not list $c" >&2; exit 1; }
done
if grep -q "IM001\|Could not" <<<"$tables$columns"; then echo "error: isql reported a failure" >&2; exit 1; fi
