#!/usr/bin/python3
"""pyodbc's side of fetch_bench: cursor.execute + fetchall over the driver.

Usage: fetch_pyodbc.py DSN TABLE COLUMNS. fetch_bench runs it as a child
process with ODBCSYSINI/ODBCINI set. After connecting and a short warm-up it
measures only the query and fetchall by this process's own CPU time (user +
system; the server is another process), wall time and peak resident size,
and prints "RESULT rows cpu wall peak_kib checksum" like the C side. The
checksum is fetch_bench's row_sum, computed after the clock stops.
"""
import resource
import sys
import time

import pyodbc


def cpu_seconds():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def peak_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def text_sum(s):
    return len(s) + (ord(s[0]) if s else 0)


def row_sum(row):
    id_, a, big, d, e, s, t, dt, flag, n_x, n_y = row
    return (id_ + a + big % 1000003 + int(d) + int(e) + text_sum(s) + text_sum(t) + text_sum(n_y) + dt.year +
            dt.month + dt.day + dt.hour + dt.minute + dt.second + dt.microsecond // 1000 + flag + n_x)


def main():
    if len(sys.argv) != 4:
        print("usage: fetch_pyodbc.py DSN TABLE COLUMNS", file=sys.stderr)
        return 2
    dsn, table, columns = sys.argv[1:]
    sql = "SELECT %s FROM %s" % (columns, table)
    connection = pyodbc.connect("DSN=" + dsn, autocommit=True)
    cursor = connection.cursor()
    cursor.execute(sql)
    cursor.fetchmany(1000)
    cursor.close()

    cursor = connection.cursor()
    # A fresh peak, so the interpreter's start-up does not hide the scan's.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    cpu0, wall0 = cpu_seconds(), time.perf_counter()
    cursor.execute(sql)
    rows = cursor.fetchall()
    cpu, wall = cpu_seconds() - cpu0, time.perf_counter() - wall0
    peak = peak_kib()
    checksum = sum(row_sum(r) for r in rows)
    print("RESULT %d %.6f %.6f %d %d" % (len(rows), cpu, wall, peak, checksum))
    connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
