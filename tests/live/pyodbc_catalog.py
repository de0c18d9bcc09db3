#!/usr/bin/python3
"""The catalog as Python's pyodbc reads it, over the sample data.

Usage: pyodbc_catalog.py DSN. Checks tables(), columns(), statistics(),
primaryKeys() and getTypeInfo(), and that a datetime parameter keeps its
milliseconds (pyodbc sizes it from the type information). Exits non-zero on
the first failed check.
"""
import datetime
import sys

import pyodbc


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok:", what)


def main():
    connection = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
    cursor = connection.cursor()

    tables = [row.table_name for row in cursor.tables(tableType="TABLE")]
    check(set(tables) >= {"customers", "orders", "products"}, "tables() lists the collections: %s" % tables)
    check(tables == sorted(tables), "tables() in name order")

    columns = cursor.columns(table="orders").fetchall()
    names = [row.column_name for row in columns]
    check({"_id", "customer_id", "placed", "status", "total", "note_message"} <= set(names),
          "columns() of orders, nested fields flattened: %s" % names)
    check([row.ordinal_position for row in columns] == list(range(1, len(columns) + 1)), "columns() in order")
    described = [d[0] for d in cursor.execute("SELECT * FROM orders").description]
    check(names == described, "columns() as a query describes them")

    statistics = cursor.statistics(table="orders").fetchall()
    check(any(row.index_name == "_id_" and row.column_name == "_id" for row in statistics),
          "statistics() lists the _id index")

    keys = [row.column_name for row in cursor.primaryKeys(table="orders")]
    check(keys == ["_id"], "primaryKeys() is _id")

    types = cursor.getTypeInfo().fetchall()
    check(len(types) > 5, "getTypeInfo() lists %d types" % len(types))
    check([t.data_type for t in types] == sorted(t.data_type for t in types), "getTypeInfo() in type order")
    timestamps = cursor.getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP).fetchall()
    check(len(timestamps) >= 1 and all(t.data_type == pyodbc.SQL_TYPE_TIMESTAMP for t in timestamps),
          "getTypeInfo(SQL_TYPE_TIMESTAMP)")

    placed = datetime.datetime(2024, 3, 20, 8, 5, 0, 250000)
    found = cursor.execute("SELECT _id FROM orders WHERE placed = ?", placed).fetchall()
    check([row[0] for row in found] == [1003], "a datetime parameter keeps its milliseconds: %s" % found)
    whole = datetime.datetime(2024, 3, 20, 8, 5, 0)
    check(cursor.execute("SELECT _id FROM orders WHERE placed = ?", whole).fetchall() == [],
          "the same time without them finds nothing")
    connection.close()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, pyodbc.Error) as e:
        print("error:", e, file=sys.stderr)
        sys.exit(1)
