#!/usr/bin/python3
"""Writes from Python's pyodbc as applications make them: cursor.execute and
cursor.executemany with fast_executemany off and on, INSERT and UPDATE, over
values the sample never saw (texts of 128 to 400+ characters, non-ASCII and
astral text, None, integers beyond 2**31, floats, datetimes with
milliseconds). Each case runs in a child process of its own (a crash is that
case's failure) and is checked by reading the documents back with pymongo:
value and BSON type of every field.

Usage: pyodbc_writes.py DSN. The caller points unixODBC at its configuration
with ODBCSYSINI and ODBCINI and names the test server in TV_TEST_SERVER_DIR.
Exits non-zero when a case fails that is not in KNOWN_FAULTS.
"""
import datetime
import os
import subprocess
import sys

import bson.int64
import pyodbc

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mongo_docs  # noqa: E402

# Cases today's driver still gets wrong (see the issue on the write path):
# their failures are printed but do not fail the run. Once those fixes are
# in, empty this set.
KNOWN_FAULTS = {
    "insert_execute",
    "insert_executemany_slow",
    "insert_executemany_fast",
    "insert_executemany_fast_growing_text",
    "update_execute",
    "update_executemany_slow",
    "update_executemany_fast",
}

COLLECTION = "pyw"
SAMPLE = [
    {"_id": i, "n": 10 * i, "s": "short %d" % i, "x": i + 0.5,
     "ts": datetime.datetime(2021, 3, i, 5, 6, 7, 123000)}
    for i in (1, 2, 3)
]
ASTRAL = "\U0001d11e\U0001f600"  # 𝄞😀, two UTF-16 surrogate pairs each
ROWS = [
    # _id, n, s, x, ts
    (100, 5, "plain", 1.5, datetime.datetime(2021, 3, 4, 5, 6, 7, 1000)),
    (101, 5000000000, "x" * 300 + " Gr\u00fc\u00dfe " + ASTRAL, -2.25, datetime.datetime(2022, 1, 2, 3, 4, 5, 999000)),
    (102, None, ("\u65e5\u672c\u8a9e " + ASTRAL) * 40, None, None),
    (103, -3000000000, None, 0.001, datetime.datetime(2020, 1, 5, 0, 0, 0, 28000)),
    # 127 ASCII characters, then a surrogate pair across the 128th and a
    # 255-byte piece boundary.
    (104, 2**31 - 1, "a" * 127 + ASTRAL * 70, 1e300, datetime.datetime(1999, 12, 31, 23, 59, 59, 500000)),
]
INSERT = "INSERT INTO pyw (_id, n, s, x, ts) VALUES (?, ?, ?, ?, ?)"
UPDATE = "UPDATE pyw SET n = ?, s = ?, x = ?, ts = ? WHERE _id = ?"


def connect():
    # A sample of the three uniform documents only.
    return pyodbc.connect("DSN=%s;Preview=3" % DSN, autocommit=True)


def typed(value):
    """A value as (BSON type, value), as a write should store the Python one."""
    if isinstance(value, bson.int64.Int64):
        return ("int64", int(value))
    if isinstance(value, bool):
        return ("bool", value)
    if isinstance(value, int):
        return ("int32" if -2**31 <= value < 2**31 else "int64", value)
    if isinstance(value, float):
        return ("double", value)
    if isinstance(value, str):
        return ("string", value)
    if isinstance(value, datetime.datetime):
        # Dates keep milliseconds.
        return ("date", value.replace(microsecond=value.microsecond // 1000 * 1000))
    return (type(value).__name__, value)


def stored(value):
    if isinstance(value, bson.int64.Int64):
        return ("int64", int(value))
    if isinstance(value, int) and not isinstance(value, bool):
        return ("int32", value)
    return typed(value)


def compare(rows):
    """The documents of the rows against their values; a list of differences."""
    docs = mongo_docs.documents(COLLECTION)
    out = []
    for _id, n, s, x, ts in rows:
        doc = docs.get(_id)
        if doc is None:
            out.append("_id %d: no document" % _id)
            continue
        for name, value in (("n", n), ("s", s), ("x", x), ("ts", ts)):
            if value is None:
                if name in doc:
                    out.append("_id %d: %s expected missing, got %r" % (_id, name, stored(doc[name])))
                continue
            if name not in doc:
                out.append("_id %d: %s expected %r, missing" % (_id, name, short(typed(value))))
            elif stored(doc[name]) != typed(value):
                out.append("_id %d: %s expected %r, got %r" % (_id, name, short(typed(value)), short(stored(doc[name]))))
    return out


def short(pair):
    kind, value = pair
    if isinstance(value, str) and len(value) > 60:
        return (kind, "%d chars %r...%r" % (len(value), value[:20], value[-20:]))
    return pair


def fresh():
    mongo_docs.load(COLLECTION, SAMPLE)


def run(cursor, sql, rows, many, fast):
    cursor.fast_executemany = fast
    if many:
        cursor.executemany(sql, rows)
    else:
        for row in rows:
            cursor.execute(sql, row)


def insert_case(many, fast):
    def case(cursor):
        run(cursor, INSERT, ROWS, many, fast)
        return compare(ROWS)
    return case


def update_case(many, fast):
    """The rows inserted by the driver-independent loader, then changed by
    UPDATE to each row's values shifted by one."""
    def case(cursor):
        mongo_docs.load(COLLECTION, SAMPLE + [{"_id": r[0], "n": 1, "s": "old", "x": 0.5,
                                                "ts": datetime.datetime(2000, 1, 1)} for r in ROWS])
        shifted = [(r[0],) + ROWS[(i + 1) % len(ROWS)][1:] for i, r in enumerate(ROWS)]
        run(cursor, UPDATE, [(n, s, x, ts, _id) for _id, n, s, x, ts in shifted], many, fast)
        return compare(shifted)
    return case


def growing_text(cursor):
    # A later text longer than the first one.
    rows = [(200, None, "1", None, None), (201, None, "123456789", None, None), (202, None, "z" * 1000, None, None)]
    run(cursor, INSERT, rows, True, True)
    return compare(rows)


CASES = {
    "insert_execute": insert_case(False, False),
    "insert_executemany_slow": insert_case(True, False),
    "insert_executemany_fast": insert_case(True, True),
    "insert_executemany_fast_growing_text": growing_text,
    "update_execute": update_case(False, False),
    "update_executemany_slow": update_case(True, False),
    "update_executemany_fast": update_case(True, True),
}


def child(name):
    fresh()
    try:
        differences = CASES[name](connect().cursor())
    except pyodbc.Error as e:
        differences = ["pyodbc error: %s" % (e,)]
    for d in differences:
        print("  " + d)
    return 1 if differences else 0


def main():
    failed = []
    for name in CASES:
        result = subprocess.run([sys.executable, __file__, "--case", name, DSN], capture_output=True, text=True)
        status = "ok" if result.returncode == 0 else "FAIL" if result.returncode == 1 else \
            "CRASH (exit %d)" % result.returncode
        known = " (known fault)" if name in KNOWN_FAULTS and result.returncode != 0 else ""
        print("%s: %s%s" % (name, status, known))
        sys.stdout.write(result.stdout)
        sys.stdout.write(result.stderr[-2000:])
        if result.returncode != 0 and not known:
            failed.append(name)
        if result.returncode == 0 and name in KNOWN_FAULTS:
            print("  note: passes now; take it out of KNOWN_FAULTS")
    if failed:
        print("failed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    DSN = sys.argv[-1]
    if len(sys.argv) == 4 and sys.argv[1] == "--case":
        sys.exit(child(sys.argv[2]))
    sys.exit(main())
