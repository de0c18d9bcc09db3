#!/usr/bin/python3
"""Documents of the test server's collections read and written with pymongo,
past the driver: what the write tests load as fixtures and read back to
check what the driver wrote.

The server is the one in TV_TEST_SERVER_DIR (its uri file); the database is
the data source's (the Database line of the odbc.ini in ODBCINI), so the
documents are those the driver sees.

As a program (for scripts in other languages):
  mongo_docs.py load COLLECTION [SAMPLED]
                                  < documents, one extended-JSON line each
  mongo_docs.py dump COLLECTION   > documents, one canonical extended-JSON
                                    line each (types kept: $numberInt,
                                    $numberLong, $numberDouble, $date, ...)
  mongo_docs.py fields COLLECTION > every field of every document, one line
                                    each: _id, path (dotted), BSON type and
                                    value separated by tabs (for clients
                                    without a JSON reader); see fields()
"""
import calendar
import datetime
import os
import re
import sys

import bson
import bson.int64
from bson import json_util
import pymongo


def database():
    with open(os.path.join(os.environ["TV_TEST_SERVER_DIR"], "uri")) as f:
        uri = f.readline().strip()
    with open(os.environ["ODBCINI"]) as f:
        name = re.search(r"^Database\s*=\s*(\S+)", f.read(), re.M).group(1)
    return pymongo.MongoClient(uri)[name]


def load(collection, documents, sampled=0):
    """Drops the collection and writes the documents in order, in one
    ordered insert; with sampled, checks that the first sampled of them are
    the first a find returns, as the driver samples them. Natural order is
    not insertion order: a server whose connections to its storage each fill
    a page of their own interleaves documents written one at a time under
    load."""
    db = database()
    db[collection].drop()
    if documents:
        db[collection].insert_many(documents, ordered=True)
    if sampled:
        written = [d["_id"] for d in documents[:sampled]]
        returned = [d["_id"] for d in db[collection].find({}, limit=sampled)]
        if returned != written:
            raise RuntimeError("%s: the first %d documents in natural order are _id %r, not the first written, %r "
                               "(the sample would not be the documents the test means it to be)"
                               % (collection, sampled, returned, written))


def each_once(collection):
    """Every document of the collection, each once: read in _id order, as an
    unordered scan of a collection many of whose documents were rewritten
    may go back over some past its first batch (the v2 test server's does)."""
    return collection.find().sort("_id", 1)


def documents(collection):
    """The collection's documents by _id, with BSON types kept (Int64 apart
    from int)."""
    options = bson.codec_options.CodecOptions(tz_aware=False)
    return {d["_id"]: d for d in each_once(database().get_collection(collection, codec_options=options))}


def bson_type(value):
    if isinstance(value, bson.int64.Int64):
        return "int64"
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, int):
        return "int32"
    return {float: "double", str: "string", datetime.datetime: "date", type(None): "null", dict: "document",
            list: "array"}.get(type(value), type(value).__name__)


def value_text(value):
    """A leaf value as one line's last field: an integer in decimal, a double
    as Python's shortest repr that reads back the same, a date as its
    milliseconds since 1970, a null as nothing. A text holding a tab or a
    line break has no such form and is refused."""
    if isinstance(value, datetime.datetime):
        return str(calendar.timegm(value.timetuple()) * 1000 + value.microsecond // 1000)
    if value is None or isinstance(value, (dict, list)):
        return ""
    if isinstance(value, str) and re.search(r"[\t\r\n]", value):
        raise ValueError("a text with a tab or a line break has no line of its own: %r" % value)
    return repr(value) if isinstance(value, float) else str(value)


def fields(document, prefix=""):
    """(path, BSON type, text) of each field of the document, a document or
    array itself first, then what it holds (array elements by index)."""
    items = document.items() if isinstance(document, dict) else enumerate(document)
    for key, value in items:
        path = prefix + str(key)
        yield path, bson_type(value), value_text(value)
        if isinstance(value, (dict, list)):
            yield from fields(value, path + ".")


def main():
    command, collection = sys.argv[1], sys.argv[2]
    if command == "load":
        sampled = int(sys.argv[3]) if len(sys.argv) > 3 else 0
        load(collection, [json_util.loads(line) for line in sys.stdin if line.strip()], sampled)
    elif command == "dump":
        for d in each_once(database()[collection]):
            print(json_util.dumps(d, json_options=json_util.CANONICAL_JSON_OPTIONS))
    elif command == "fields":
        for _id, d in documents(collection).items():
            for path, kind, text in fields(d):
                print("%s\t%s\t%s\t%s" % (value_text(_id), path, kind, text))
    else:
        sys.exit("usage: mongo_docs.py load COLLECTION [SAMPLED] | dump COLLECTION | fields COLLECTION")


if __name__ == "__main__":
    main()
