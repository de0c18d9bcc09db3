#!/usr/bin/python3
"""Non-ASCII text from Python's pyodbc, which speaks to the driver through its
wide-character calls: SQL text, a parameter, column labels, values read as
narrow and as wide text (long ones in pieces), and a diagnostic naming a
table that is not there.

Usage: pyodbc_wide.py DSN. The caller points unixODBC at its configuration
with ODBCSYSINI and ODBCINI. Exits non-zero on any mismatch.
"""
import sys

import pyodbc

TEXT = "\u00e9\u4e2d\U0001f600"  # é 中 😀
LABEL = "libell\u00e9_\u4e2d\U0001f600"


def main():
    if len(sys.argv) != 2:
        print("usage: pyodbc_wide.py DSN", file=sys.stderr)
        return 2
    failures = []
    connection = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
    cursor = connection.cursor()

    cursor.execute(f"SELECT '{TEXT}' AS \"{LABEL}\", name FROM customers WHERE _id = 1")
    row = cursor.fetchone()
    if cursor.description[0][0] != LABEL:
        failures.append(f"label {cursor.description[0][0]!r}, expected {LABEL!r}")
    if row[0] != TEXT or row[1] != "Ada Lovelace":
        failures.append(f"row {tuple(row)!r}")

    # The same values read as wide text.
    connection.setdecoding(pyodbc.SQL_CHAR, encoding="utf-16le", ctype=pyodbc.SQL_WCHAR)
    cursor.execute(f"SELECT '{TEXT}' FROM customers WHERE _id = 1")
    value = cursor.fetchone()[0]
    if value != TEXT:
        failures.append(f"wide value {value!r}")

    # pyodbc reads a value in pieces and takes a cut piece as the whole
    # buffer but its terminator: texts whose surrogate pair ends its first
    # piece (4,096 bytes, 2,047 units), straddles its end or follows it.
    for lead in (2045, 2046, 2047):
        long_text = "x" * lead + "\U0001f600" + TEXT + "y" * 3000
        cursor.execute(f"SELECT '{long_text}' FROM customers WHERE _id = 1")
        value = cursor.fetchone()[0]
        if value != long_text:
            failures.append(f"wide value of {lead} x's and a pair: {len(value)} characters, "
                            f"{value[lead - 1:lead + 4]!r} where the pair is")

    cursor.execute("SELECT name FROM customers WHERE name = ? OR name = ?", TEXT, "Grace Hopper")
    names = [r[0] for r in cursor.fetchall()]
    if names != ["Grace Hopper"]:
        failures.append(f"parameter rows {names!r}")

    table = "n\u00f6_" + TEXT
    try:
        cursor.execute(f'SELECT * FROM "{table}"')
        failures.append("no error for a missing table")
    except pyodbc.Error as error:
        if error.args[0] != "42S02" or table not in error.args[1]:
            failures.append(f"diagnostic {error.args!r}")

    for failure in failures:
        print("error:", failure, file=sys.stderr)
    print("pyodbc wide checks:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
