#!/usr/bin/env python3
"""INSERT through pyodbc's executemany, with and without parameter arrays
(fast_executemany), over the sample data: every row is written exactly once
with its values, and the rows read back and deleted are the ones written.
Long non-ASCII text (characters beyond the BMP among them), which pyodbc
sends at execution in pieces of 255 bytes, is written whole by execute and by
executemany either way, also when a later row's text is longer than the
first's. Usage: pyodbc_dml.py DSN. Exits non-zero on the first failed check."""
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

# Long text: 300 characters, two-, three- and four-byte UTF-8 among them.
def long_text(length, seed):
    parts = ["abc", "\u00e9", "\u4e2d", "\U0001F600", "%d" % seed, "\U0001F680"]
    out = ""
    i = 0
    while len(out) < length:
        out += parts[i % len(parts)]
        i += 1
    return out[:length]


def statuses(first, last):
    return dict(
        (int(r[0]), r[1])
        for r in cursor.execute("SELECT _id, status FROM orders WHERE _id >= ? AND _id <= ?", first, last).fetchall()
    )


text300 = long_text(300, 1)
cursor.fast_executemany = False
cursor.execute("INSERT INTO orders (_id, status) VALUES (?, ?)", 9100, "short")
cursor.execute("UPDATE orders SET status = ? WHERE _id = 9100", text300)
check(statuses(9100, 9100) == {9100: text300}, "execute writes a 300-character text whole")
cursor.execute("INSERT INTO orders (_id, status) VALUES (?, ?)", 9101, text300)
check(statuses(9101, 9101) == {9101: text300}, "execute inserts a 300-character text whole")

for fast, first in ((True, 9200), (False, 9300)):
    cursor.fast_executemany = fast
    rows = [(first, "1"), (first + 1, "123456789"), (first + 2, long_text(400, 2)), (first + 3, "\U0001F600"),
            (first + 4, None)]
    cursor.executemany("INSERT INTO orders (_id, status) VALUES (?, ?)", rows)
    check(statuses(first, first + 4) == dict(rows), "fast_executemany=%s: later and longer texts whole" % fast)
    cursor.executemany("UPDATE orders SET status = ? WHERE _id = ?", [(long_text(256, 3), first), ("x", first + 1)])
    check(statuses(first, first + 1) == {first: long_text(256, 3), first + 1: "x"},
          "fast_executemany=%s: UPDATE with a text longer than 255" % fast)
    cursor.execute("DELETE FROM orders WHERE _id >= ? AND _id <= ?", first, first + 4)
cursor.execute("DELETE FROM orders WHERE _id >= 9100 AND _id <= 9101")
sys.exit(0)
