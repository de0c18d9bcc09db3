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
import gc
import os
import subprocess
import sys

import bson.int64
import pyodbc

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mongo_docs  # noqa: E402

# Cases the driver is known to get wrong: their failures are printed but do
# not fail the run. None today.
KNOWN_FAULTS = set()

# Each case writes a collection of its own name, set by child(): a server
# may, for a while, answer a collection made again under a name dropped
# moments before from what it knew of the old one.
COLLECTION = "pyw"
SAMPLE = [
    {"_id": i, "n": 10 * i, "s": "short %d" % i, "x": i + 0.5,
     "ts": datetime.datetime(2021, 3, i, 5, 6, 7, 123000)}
    for i in (1, 2, 3)
]
ASTRAL = "\U0001d11e\U0001f600"  # 𝄞😀, two UTF-16 surrogate pairs each
# Rows by what they hold, so that one kind of value failing does not hide
# another: _id, n, s, x, ts.
GROUPS = {
    "text": [
        (100, 1, "plain", 0.5, None),
        (101, 2, "x" * 300 + " Gr\u00fc\u00dfe " + ASTRAL, 0.5, None),
        (102, 3, ("\u65e5\u672c\u8a9e " + ASTRAL) * 40, 0.5, None),
        (103, 4, None, 0.5, None),
        # 127 ASCII characters, then surrogate pairs across the 128th
        # character and across 255-byte piece boundaries.
        (104, 5, "a" * 127 + ASTRAL * 70, 0.5, None),
    ],
    "int64": [
        (110, 5000000000, "a", 0.5, None),
        (111, -3000000000, "b", 0.5, None),
        (112, 2**31 - 1, "c", 0.5, None),
        (113, None, "d", 0.5, None),
    ],
    "float_datetime": [
        (120, 1, "a", 1.5, datetime.datetime(2021, 3, 4, 5, 6, 7, 1000)),
        (121, 1, "b", -2.25, datetime.datetime(2022, 1, 2, 3, 4, 5, 999000)),
        (122, 1, "c", 0.001, datetime.datetime(2020, 1, 5, 0, 0, 0, 28000)),
        (123, 1, "d", 1e300, datetime.datetime(1999, 12, 31, 23, 59, 59, 500000)),
        (124, 1, "e", None, None),
    ],
}
INSERT = "INSERT INTO {table} (_id, n, s, x, ts) VALUES (?, ?, ?, ?, ?)"
UPDATE = "UPDATE {table} SET n = ?, s = ?, x = ?, ts = ? WHERE _id = ?"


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
                out.append("_id %d: %s expected %r, got %r%s" % (_id, name, short(typed(value)), short(stored(doc[name])),
                                                               first_difference(value, doc[name])))
    return out


def first_difference(want, got):
    if not isinstance(want, str) or not isinstance(got, str):
        return ""
    i = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b), min(len(want), len(got)))
    return " (from character %d: expected %r, got %r)" % (i, want[i:i + 8], got[i:i + 8])


def short(pair):
    kind, value = pair
    if isinstance(value, str) and len(value) > 60:
        return (kind, "%d chars %r...%r" % (len(value), value[:20], value[-20:]))
    return pair


def fresh():
    mongo_docs.load(COLLECTION, SAMPLE)


def run(cursor, sql, rows, many, fast, errors):
    """Runs the statement over the rows; a failure goes to errors, and
    execute goes on with the next row."""
    cursor.fast_executemany = fast
    statement = sql.format(table=COLLECTION)
    if many:
        try:
            cursor.executemany(statement, rows)
        except pyodbc.Error as e:
            errors.append("executemany: %s" % (e,))
        return
    for row in rows:
        try:
            cursor.execute(statement, row)
        except pyodbc.Error as e:
            errors.append("execute _id %s: %s" % (row[0] if sql == INSERT else row[-1], e))


def insert_case(rows, many, fast):
    def case(cursor, errors):
        fresh()
        run(cursor, INSERT, rows, many, fast, errors)
        return compare(rows)
    return case


def update_case(rows, many, fast):
    """The rows inserted by the driver-independent loader, then changed by
    UPDATE to each row's values shifted by one."""
    def case(cursor, errors):
        mongo_docs.load(COLLECTION, SAMPLE + [{"_id": r[0], "n": 1, "s": "old", "x": 0.5,
                                                "ts": datetime.datetime(2000, 1, 1)} for r in rows],
                        sampled=len(SAMPLE))
        shifted = [(r[0],) + rows[(i + 1) % len(rows)][1:] for i, r in enumerate(rows)]
        run(cursor, UPDATE, [(n, s, x, ts, _id) for _id, n, s, x, ts in shifted], many, fast, errors)
        return compare(shifted)
    return case


def growing_text(cursor, errors):
    # A later text longer than the first one, all within any described size.
    rows = [(200, None, "1", None, None), (201, None, "123456789", None, None), (202, None, "z" * 100, None, None)]
    fresh()
    run(cursor, INSERT, rows, True, True, errors)
    return compare(rows)


# More rows than one write to the server carries (a thousand), each group's
# values over and over under new keys.
MANY_ROWS = [(1000 + i,) + row[1:]
             for i, row in enumerate([r for rows in GROUPS.values() for r in rows] * 130)]


def many_rows(fast):
    def case(cursor, errors):
        fresh()
        run(cursor, INSERT, MANY_ROWS, True, fast, errors)
        return compare(MANY_ROWS)
    return case


MODES = {"execute": (False, False), "executemany_slow": (True, False), "executemany_fast": (True, True)}
CASES = {"%s_%s_%s" % (kind, mode, group): make(rows, *MODES[mode])
         for kind, make in (("insert", insert_case), ("update", update_case))
         for mode in MODES
         for group, rows in GROUPS.items()}
CASES["insert_executemany_fast_growing_text"] = growing_text
CASES["insert_executemany_slow_many_rows"] = many_rows(False)
CASES["insert_executemany_fast_many_rows"] = many_rows(True)


def child(name):
    # Each case loads its documents once, into its own collection.
    global COLLECTION
    COLLECTION = "pyw_%d" % list(CASES).index(name)
    connection = connect()
    errors = []
    try:
        differences = CASES[name](connection.cursor(), errors)
    except pyodbc.Error as e:
        differences = ["pyodbc error: %s" % (e,)]
    # pyodbc raises a failure it noticed late (a driver call that failed
    # without a diagnostic) at some later step; let it out here.
    try:
        connection.close()
        del connection
        gc.collect()
    except Exception as e:
        errors.append("pyodbc error raised late: %s" % (e,))
    for d in errors + differences:
        print("  " + d)
    return 1 if errors or differences else 0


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
