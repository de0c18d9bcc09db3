#!/usr/bin/python3
"""A text longer than anything the sample saw, as pyodbc and isql meet it on
the default data-source settings: the first 150 documents hold "ab" (the
sample reads 100), later ones a 40-character text and texts ten times the
sampled length. pyodbc reads them whole and writes a text ten times the
sampled length with execute and executemany (fast_executemany off and on),
read back with pymongo; isql shows the 40-character text whole.

Usage: pyodbc_widths.py DSN (run by sample_dsn.sh). Exits non-zero on the
first failed check.
"""
import os
import subprocess
import sys

import pyodbc

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mongo_docs  # noqa: E402

FORTY = "The forty characters of a later document"
TENFOLD = "".join(chr(ord("a") + i % 26) for i in range(20))
LONG_U = "u" * 1000
DOCS = ([{"_id": n, "t": "ab", "u": "%-100d" % n} for n in range(1, 151)]
        + [{"_id": 151, "t": FORTY, "u": LONG_U}, {"_id": 152, "t": TENFOLD}, {"_id": 153, "t": None}])


def check(condition, what):
    if not condition:
        sys.exit("error: " + what)
    print("ok: " + what)


def main():
    dsn = sys.argv[1]
    mongo_docs.load("widths", DOCS, sampled=150)
    expected = {d["_id"]: (d["t"], d.get("u")) for d in DOCS}

    connection = pyodbc.connect("DSN=" + dsn, autocommit=True)
    cursor = connection.cursor()
    cursor.execute("SELECT _id, t, u FROM widths")
    sizes = {d[0]: d[3] for d in cursor.description}
    check(sizes["t"] == 255 and sizes["u"] == 1000, "described sizes %r" % sizes)
    rows = {int(r[0]): (r[1], r[2]) for r in cursor.fetchall()}
    check(rows == expected, "every text read whole")
    columns = {c.column_name: c.column_size for c in cursor.columns(table="widths")}
    check(columns["t"] == 255 and columns["u"] == 1000, "SQLColumns sizes %r" % columns)

    # Writes of a text ten times the sampled length of u (100 bytes).
    written = {}
    cursor.execute("INSERT INTO widths (_id, u) VALUES (?, ?)", 300, "i" * 1000)
    written[300] = "i" * 1000
    cursor.execute("UPDATE widths SET u = ? WHERE _id = ?", "e" * 999 + "!", 7)
    written[7] = "e" * 999 + "!"
    for fast in (False, True):
        cursor.fast_executemany = fast
        base = 400 if fast else 500
        params = [(base + i, chr(ord("A") + i) * 1000) for i in range(3)]
        cursor.executemany("INSERT INTO widths (_id, u) VALUES (?, ?)", params)
        written.update(dict(params))
        cursor.executemany("UPDATE widths SET t = ? WHERE _id = ?", [("T" * 40 + str(fast), 20 + fast)])
        expected[20 + fast] = ("T" * 40 + str(fast), expected[20 + fast][1])
    stored = mongo_docs.documents("widths")
    for key, text in written.items():
        check(stored[key].get("u") == text, "document %d holds its %d-character text whole" % (key, len(text)))
    for key in (20, 21):
        check(stored[key]["t"] == expected[key][0], "document %d holds its updated t whole" % key)
    connection.close()

    shown = subprocess.run(["isql", "-b", "-d|", dsn], input="SELECT t FROM widths WHERE _id = 151\n",
                           capture_output=True, text=True, timeout=30)
    print(shown.stdout)
    check(shown.returncode == 0 and FORTY in shown.stdout, "isql shows the 40-character text whole")


if __name__ == "__main__":
    main()
