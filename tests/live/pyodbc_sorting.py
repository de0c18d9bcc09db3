#!/usr/bin/python3
"""Sorted, grouped, DISTINCT and UNION results of the sample data read from
Python's pyodbc, each compared with the rows Python computes from the same
table read unsorted.

Usage: pyodbc_sorting.py DSN. The caller points unixODBC at its
configuration with ODBCSYSINI and ODBCINI. Exits non-zero on any mismatch.
"""
import sys

import pyodbc


def rows(cursor, sql):
    cursor.execute(sql)
    return [tuple(r) for r in cursor.fetchall()]


def null_first(value):
    return (value is not None, value)


def main():
    if len(sys.argv) != 2:
        print("usage: pyodbc_sorting.py DSN", file=sys.stderr)
        return 2
    connection = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
    cursor = connection.cursor()
    orders = rows(cursor, "SELECT _id, customer_id, status, total FROM orders")
    customers = rows(cursor, "SELECT _id, name, tags FROM customers")
    failures = 0

    def expect(sql, expected, ordered=True):
        nonlocal failures
        actual = rows(cursor, sql)
        if not ordered:
            actual, expected = sorted(actual, key=repr), sorted(expected, key=repr)
        if actual != expected:
            failures += 1
            print("MISMATCH", sql, "\n  expected:", expected, "\n  actual:  ", actual)
        else:
            print("ok", sql, len(actual), "rows")

    expect("SELECT _id, customer_id, status, total FROM orders ORDER BY total DESC",
           sorted(orders, key=lambda r: r[3], reverse=True))
    expect("SELECT _id, customer_id, status, total FROM orders ORDER BY status, _id DESC",
           sorted(sorted(orders, key=lambda r: r[0], reverse=True), key=lambda r: null_first(r[2])))
    expect("SELECT DISTINCT status FROM orders", sorted({(r[2],) for r in orders}, key=null_first))
    expect("SELECT customer_id FROM orders GROUP BY customer_id HAVING customer_id > 1",
           sorted({(r[1],) for r in orders if r[1] > 1}))
    expect("SELECT customer_id FROM orders UNION SELECT _id FROM customers ORDER BY 1 DESC",
           sorted({(r[1],) for r in orders} | {(r[0],) for r in customers}, reverse=True))
    expect("SELECT customer_id FROM orders UNION ALL SELECT _id FROM customers",
           [(r[1],) for r in orders] + [(r[0],) for r in customers])
    # A long column (an array) travels with its row through the sort.
    expect("SELECT _id, name, tags FROM customers ORDER BY name DESC",
           sorted(customers, key=lambda r: r[1], reverse=True))
    try:
        cursor.execute("SELECT name FROM customers ORDER BY tags")
        failures += 1
        print("MISMATCH: ORDER BY a long column was not refused")
    except pyodbc.Error as e:
        print("refused as it should be:", e)
    connection.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
