#!/usr/bin/python3
"""The catalog as Python's pyodbc reads it, over the sample data.

Usage: pyodbc_catalog.py DSN. Checks tables() (also with "%" for the schema
or the table type, and the table-type list), columns(), statistics(),
primaryKeys() and getTypeInfo(), that a datetime parameter keeps its
milliseconds (pyodbc sizes it from the type information), and that a
collection named in mixed case is found however a query writes its name.
Exits non-zero on the first failed check.
"""
import datetime
import os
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

    # pyodbc passes None as NULL: "%" for the schema or the type is then a
    # search of every schema or type, not one of SQLTables' lists.
    for arguments in ({"schema": "%"}, {"tableType": "%"}):
        found = [row.table_name for row in cursor.tables(**arguments)]
        check(found == tables, "tables(%s) lists the collections: %s" % (arguments, found))
    types = [(row.table_cat, row.table_schem, row.table_name, row.table_type)
             for row in cursor.tables(catalog="", schema="", table="", tableType="%")]
    check(types == [(None, None, None, "SYSTEM TABLE"), (None, None, None, "TABLE")],
          "tables(tableType='%%') with empty names lists the table types: %s" % types)
    schemas = [(row.table_cat, row.table_schem) for row in cursor.tables(catalog="", schema="%", table="")]
    check(schemas == [(None, "dbo")], "the schema list: %s" % schemas)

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
    mixed_case(sys.argv[1])
    return 0


def mixed_case(dsn):
    """A collection named Mixed (made through a schema database on the same
    server) read by a plain connection, its names written in any case."""
    plain = pyodbc.connect("DSN=" + dsn, autocommit=True)
    database = plain.getinfo(pyodbc.SQL_DATABASE_NAME)
    with open(os.path.join(os.environ["TV_TEST_SERVER_DIR"], "port")) as f:
        server = "127.0.0.1:" + f.read().strip()
    described = pyodbc.connect("DSN=%s;MD_Server=%s;MD_Database=%s_md" % (dsn, server, database), autocommit=True)
    maker = described.cursor()
    maker.execute('CREATE TABLE "Mixed" (k INTEGER PRIMARY KEY, "Name" VARCHAR(20))')
    maker.execute('INSERT INTO "Mixed" (k, "Name") VALUES (1, \'kept\')')
    cursor = plain.cursor()
    for sql in ('SELECT Name FROM Mixed', 'select name from mixed', 'SELECT "Name" FROM "Mixed"'):
        rows = [tuple(r) for r in cursor.execute(sql).fetchall()]
        check(rows == [("kept",)], "%s finds the collection Mixed: %s" % (sql, rows))
    found = [row.table_name for row in cursor.tables(table="Mixed")]
    check(found == ["Mixed"], "tables() names it as it is: %s" % found)
    maker.execute('DROP TABLE "Mixed"')
    described.close()
    plain.close()


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, pyodbc.Error) as e:
        print("error:", e, file=sys.stderr)
        sys.exit(1)
