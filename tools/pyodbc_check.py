#!/usr/bin/python3
"""Reads a table through the driver from Python's pyodbc.

Usage: pyodbc_check.py DSN [SQL]. The caller points unixODBC at its
configuration with ODBCSYSINI and ODBCINI. Prints the columns and every row;
exits non-zero on any error, so a test can run it.
"""
import sys

import pyodbc

# The sample data's orders: an int, a double, a string, a date and a field of
# a nested document (absent from some orders, so NULL there).
DEFAULT_SQL = "SELECT _id, total, status, placed, note_message FROM orders"


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: pyodbc_check.py DSN [SQL]", file=sys.stderr)
        return 2
    sql = sys.argv[2] if len(sys.argv) == 3 else DEFAULT_SQL
    try:
        connection = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
        cursor = connection.cursor()
        cursor.execute(sql)
        print("columns:", [(d[0], d[1].__name__) for d in cursor.description])
        rows = cursor.fetchall()
        for row in rows:
            print(tuple(row))
        print(len(rows), "rows")
        if not rows:
            print("error: no rows", file=sys.stderr)
            return 1
        connection.close()
    except pyodbc.Error as e:
        print("error:", e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
