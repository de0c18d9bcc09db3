#!/usr/bin/python3
"""Scalar functions and CAST through the driver from Python's pyodbc.

Usage: pyodbc_functions_check.py DSN. The caller points unixODBC at its
configuration with ODBCSYSINI and ODBCINI and has loaded the sample data.
Each function's result over the sample's orders is compared with the same
computation done here; a bad CAST must fail with its SQLSTATE. Exits
non-zero on any difference, so a test can run it.
"""
import datetime
import sys

import pyodbc

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def main():
    if len(sys.argv) != 2:
        print("usage: pyodbc_functions_check.py DSN", file=sys.stderr)
        return 2
    connection = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
    cursor = connection.cursor()

    cursor.execute(
        "SELECT _id, status, {fn UCASE(status)}, {fn LENGTH(status)}, {fn SUBSTRING(status, 2, 3)}, "
        "{fn CONCAT(status, '!')}, placed, {fn YEAR(placed)}, {fn MONTH(placed)}, "
        "CAST(_id AS VARCHAR(20)), {fn CONVERT(_id, SQL_DOUBLE)} FROM orders")
    rows = cursor.fetchall()
    if not rows:
        failures.append("no orders")
    for r in rows:
        key, status, placed = r[0], r[1], r[6]
        if status is None:
            check(f"UCASE of order {key}", r[2], None)
        else:
            trimmed = status.rstrip(" ")
            check(f"UCASE of order {key}", r[2], status.upper())
            check(f"LENGTH of order {key}", r[3], len(trimmed))
            check(f"SUBSTRING of order {key}", r[4], trimmed[1:4])
            check(f"CONCAT of order {key}", r[5], trimmed + "!")
        if isinstance(placed, (datetime.date, datetime.datetime)):
            check(f"YEAR of order {key}", r[7], placed.year)
            check(f"MONTH of order {key}", r[8], placed.month)
        check(f"CAST of order {key}", r[9], str(key))
        check(f"CONVERT of order {key}", r[10], float(key))

    cursor.execute("SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, {d '2000-02-28'})}, "
                   "{fn DAYNAME({d '2000-01-01'})}, {fn ROUND(2.375, 2)}, {fn SOUNDEX('Robert')}")
    check("date functions", tuple(cursor.fetchone()),
          (datetime.date(2000, 2, 29), "Saturday", 2.38, "R163"))

    for sql, state in (("SELECT CAST('abc' AS INTEGER)", "22018"),
                       ("SELECT CAST(2147483648 AS INTEGER)", "22003"),
                       ("SELECT {fn MOD(1, 0)}", "22012")):
        try:
            cursor.execute(sql)
            cursor.fetchall()
            failures.append(f"{sql}: no error")
        except pyodbc.Error as e:
            check(sql, e.args[0], state)

    # Positions and lengths count characters of one to four bytes, as str
    # does; read as narrow text and again as wide text.
    text = "Bj\u00f8rn \U0001f600 \u4e2d"
    calls = (
        (f"{{fn LENGTH('{text}')}}", len(text)),
        (f"{{fn LEFT('{text}', 3)}}", text[:3]),
        (f"{{fn RIGHT('{text}', 3)}}", text[-3:]),
        (f"{{fn SUBSTRING('{text}', 7, 2)}}", text[6:8]),
        (f"{{fn LOCATE('\u4e2d', '{text}')}}", text.find("\u4e2d") + 1),
        (f"POSITION('\U0001f600' IN '{text}')", text.find("\U0001f600") + 1),
        (f"{{fn INSERT('{text}', 3, 1, 'o')}}", text[:2] + "o" + text[3:]),
        (f"OCTET_LENGTH('{text}')", len(text.encode())),
    )
    select = "SELECT " + ", ".join(call for call, _ in calls) + " FROM customers WHERE _id = 1"
    for reading in ("narrow", "wide"):
        if reading == "wide":
            connection.setdecoding(pyodbc.SQL_CHAR, encoding="utf-16le", ctype=pyodbc.SQL_WCHAR)
        cursor.execute(select)
        got = cursor.fetchone()
        for (call, expected), value in zip(calls, got):
            check(f"{call} read as {reading} text", value, expected)

    sql_fn_str_ucase = 0x1000  # pyodbc names the information type, not its bits
    check("SQL_STRING_FUNCTIONS", connection.getinfo(pyodbc.SQL_STRING_FUNCTIONS) & sql_fn_str_ucase,
          sql_fn_str_ucase)
    connection.close()

    for f in failures:
        print("error:", f, file=sys.stderr)
    print(len(rows), "orders checked,", len(failures), "differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
