#!/usr/bin/env python3
"""INSERT through pyodbc's executemany, with and without parameter arrays
(fast_executemany), over the sample data: every row is written exactly once
with its values, and the rows read back and deleted are the ones written.
Usage: pyodbc_dml.py DSN. Exits non-zero on the first failed check."""
import sys

import pyodbc


def check(condition, what):
    if not condition:
        sys.exit("error: " + what)
    print("ok: " + what)


def rows_for(first, count):
    return [(i, i % 7, "status %d" % i, i / 4.0) for i in range(first, first + count)]


connection = pyodbc.connect("DSN=" + sys.argv[-1], autocommit=True)
cursor = connection.cursor()
for fast, first in ((True, 5000), (False, 7000)):
    rows = rows_for(first, 1000)
    cursor.fast_executemany = fast
    cursor.executemany("INSERT INTO orders (_id, customer_id, status, total) VALUES (?, ?, ?, ?)", rows)
    read = cursor.execute(
        "SELECT _id, customer_id, status, total FROM orders WHERE _id >= ? AND _id < ?", first, first + 1000
    ).fetchall()
    check(len(read) == 1000, "fast_executemany=%s: %d rows read back" % (fast, len(read)))
    check(sorted(tuple(r) for r in read) == rows, "fast_executemany=%s: each row once with its values" % fast)
    deleted = cursor.execute("DELETE FROM orders WHERE _id >= ? AND _id < ?", first, first + 1000).rowcount
    check(deleted == 1000, "fast_executemany=%s: DELETE counts %d rows" % (fast, deleted))

# A parameter array whose one row fails: the others are written.
cursor.fast_executemany = True
try:
    cursor.executemany("INSERT INTO orders (_id, status) VALUES (?, ?)", [(9001, "a"), (1001, "taken"), (9002, "b")])
except pyodbc.Error as e:
    print("note: executemany reported", e.args[0])
left = cursor.execute("SELECT _id, status FROM orders WHERE _id > 9000").fetchall()
check(sorted(tuple(r) for r in left) == [(9001, "a"), (9002, "b")], "the rows around a failing one are written")
check(cursor.execute("SELECT status FROM orders WHERE _id = 1001").fetchval() == "shipped", "the taken row is kept")
sys.exit(0)
