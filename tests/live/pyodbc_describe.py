#!/usr/bin/python3
"""Timestamps with milliseconds from Python's pyodbc: the description it
reads, the values it reads, and the values it writes with executemany with
and without parameter arrays (fast_executemany sizes its timestamps from
SQLDescribeParam and drops the digits it is not told about). Also: a change
of no row counts 0, and a failed change raises its error, not a warning it
posted first. Every write is read back with pymongo.

Usage: pyodbc_describe.py DSN. The caller points unixODBC at its
configuration with ODBCSYSINI and ODBCINI and names the test server's
directory in TV_TEST_SERVER_DIR. Exits non-zero on any mismatch.
"""
import configparser
import datetime
import os
import sys

import pymongo
import pyodbc


def ms(*args):
    """A naive UTC datetime of whole milliseconds."""
    return datetime.datetime(*args)


def main():
    if len(sys.argv) != 2:
        print("usage: pyodbc_describe.py DSN", file=sys.stderr)
        return 2
    dsn = sys.argv[1]
    ini = configparser.ConfigParser()
    ini.read(os.environ["ODBCINI"])
    database_name = ini[dsn]["Database"]
    with open(os.path.join(os.environ["TV_TEST_SERVER_DIR"], "uri")) as f:
        client = pymongo.MongoClient(f.read().strip())
    stamps = client[database_name]["stamps"]
    stamps.drop()
    # The sample sees whole seconds and milliseconds alike; a null and a
    # missing date come after it.
    stamps.insert_many([
        {"_id": 1, "at": ms(2021, 3, 4, 5, 6, 7, 1000), "n": 1},
        {"_id": 2, "at": ms(1999, 12, 31, 23, 59, 59), "n": 2},
        {"_id": 3, "at": None, "n": 3},
        {"_id": 4, "n": 4},
    ])

    failures = []
    connection = pyodbc.connect("DSN=" + dsn, autocommit=True)
    cursor = connection.cursor()

    cursor.execute("SELECT _id, at FROM stamps ORDER BY _id")
    column = cursor.description[1]
    # (name, type, display size, internal size, precision, scale, nullable)
    if column[3] != 23 or column[5] != 3:
        failures.append(f"description of at: {column!r}, expected size 23 and scale 3")
    rows = [tuple(r) for r in cursor.fetchall()]
    expected = [(1, ms(2021, 3, 4, 5, 6, 7, 1000)), (2, ms(1999, 12, 31, 23, 59, 59)), (3, None), (4, None)]
    if rows != expected:
        failures.append(f"rows read {rows!r}")

    for fast, first in ((True, 100), (False, 200)):
        cursor.fast_executemany = fast
        values = [
            (first, ms(2021, 3, 4, 5, 6, 7, 1000), first),
            (first + 1, ms(2024, 2, 29, 12, 0, 0, 999000), first + 1),
            (first + 2, ms(2000, 1, 1), first + 2),
        ]
        cursor.executemany("INSERT INTO stamps (_id, at, n) VALUES (?, ?, ?)", values)
        stored = {d["_id"]: d.get("at") for d in stamps.find({"_id": {"$gte": first, "$lt": first + 3}})}
        wanted = {v[0]: v[1] for v in values}
        if stored != wanted:
            failures.append(f"fast_executemany={fast}: INSERT stored {stored!r}, expected {wanted!r}")
        # An UPDATE's parameter takes the column's description too.
        cursor.executemany("UPDATE stamps SET at = ? WHERE n = ?", [(ms(2022, 5, 6, 7, 8, 9, 123000), first)])
        at = stamps.find_one({"_id": first})["at"]
        if at != ms(2022, 5, 6, 7, 8, 9, 123000):
            failures.append(f"fast_executemany={fast}: UPDATE stored {at!r}")

    # A change of no row: pyodbc counts 0.
    count = cursor.execute("UPDATE stamps SET n = 0 WHERE _id = 999").rowcount
    if count != 0:
        failures.append(f"UPDATE of no row counts {count}")

    # pyodbc raises with the first diagnostic: an UPDATE that warned (a note
    # longer than the two documents sampled is kept cut in its cursor)
    # before it failed raises its error.
    notes = client[database_name]["notes"]
    notes.drop()
    notes.insert_many([{"_id": 1, "note": "a", "n": 1}, {"_id": 2, "note": "b", "n": 2},
                       {"_id": 3, "note": "a note longer than the sample saw", "n": 3}])
    sampled = pyodbc.connect("DSN=" + dsn + ";Preview=2", autocommit=True)
    try:
        sampled.cursor().execute("UPDATE notes SET n = n / (n - n)")
        failures.append("UPDATE dividing by zero succeeded")
    except pyodbc.Error as e:
        if e.args[0] != "22012":
            failures.append(f"failed UPDATE raised {e.args!r}, expected 22012")
    sampled.close()
    if sorted(d["n"] for d in notes.find()) != [1, 2, 3]:
        failures.append("the failed UPDATE changed a document")
    notes.drop()

    for failure in failures:
        print("error: " + failure, file=sys.stderr)
    if not failures:
        print("ok: timestamps keep their milliseconds; failures raise their errors")
    stamps.drop()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
