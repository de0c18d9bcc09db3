// Whether the filters the back-end sends, type guards and all, still let the
// server answer them from an index. Collections of a few thousand documents
// with an index on each column are queried and changed through the driver
// manager with every form of condition the driver hands the server; each
// filter the back-end logged (a scan's find, and a searched change's reads
// and its update_many or delete_many) is explained through libmongoc as it
// was sent, and the plan tells whether an index narrowed the documents the
// server reads. Every query's rows, and every change's documents read back
// past the driver, are checked against those the test computes from the
// documents and against the same statement with push-down defeated
// (`col + 0`, `col || ''`). The documents past the sample hold other types
// than the columns' (numeric text, doubles and Int64 in an integer field, a
// number in a text field, text in a date field), which the guards must
// keep for the engine.
//
// Each form prints one line "FORM: index used: yes/no", and below it each
// filter sent with the nodes of its plan.
//
// Only a server with secondary indexes can answer the question: v1 has none
// and scans every document for every filter, so there the tests skip.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "sql_truth.h"
#include "test_server.h"

namespace {

using namespace tv::testing::sql_truth;

using tv::testing::describe;
using tv::testing::sql_text;

constexpr int sampled_documents = 100;
constexpr int regular_documents = 3000;

// ---------------------------------------------------------------------------
// The documents

// One field of a document as stored.
struct Field {
    enum Kind { Missing, Null, Int32, Int64, Double, Text, Bool, Date, Oid } kind = Missing;
    int64_t integer = 0; // Int32, Int64, Bool, Date (milliseconds)
    double real = 0;
    std::string text; // Text, Oid (24 lower-case hexadecimal digits)
};

Field field(Field::Kind kind, int64_t integer = 0, double real = 0, const std::string& text = "") {
    return {kind, integer, real, text};
}
Field missing() { return {}; }
Field null() { return field(Field::Null); }
Field int32(int64_t v) { return field(Field::Int32, v); }
Field int64(int64_t v) { return field(Field::Int64, v); }
Field dbl(double v) { return field(Field::Double, 0, v); }
Field text(const std::string& v) { return field(Field::Text, 0, 0, v); }
Field boolean(bool v) { return field(Field::Bool, v ? 1 : 0); }

// Milliseconds since 1970 of 2020-01-01 00:00 UTC plus some minutes.
int64_t minutes_in(int64_t minutes) { return (1577836800LL + minutes * 60) * 1000; }
Field at(int64_t minutes) { return field(Field::Date, minutes_in(minutes)); }

// The ObjectId of the k-th document of the second collection.
std::string oid_of(int k) {
    char hex[25];
    std::snprintf(hex, sizeof hex, "5f1e2d3c4b5a%012x", k);
    return hex;
}

// A document of "nums" and "writes" (_id an Int32) or of "oids" (_id an
// ObjectId, or past the sample another type).
struct Document {
    Field id, i, d, s, t, u, v;
};

// The k-th regular document: i = k, d = k / 4, s the five digits of k and
// a letter, t k minutes into 2020, u and v 0.
Document regular(int k) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05dk", k);
    return {int32(k), int32(k), dbl(k * 0.25), text(digits), at(k), int32(0), int32(0)};
}

std::vector<Document> numbers_fixture() {
    std::vector<Document> docs;
    for (int k = 0; k < regular_documents; ++k) docs.push_back(regular(k));
    // Past the sample: each unlike it in one field, most of them equal to
    // a value some case asks for in the form the column reads them.
    const std::vector<std::function<void(Document&)>> changes = {
        [](Document& x) { x.i = text("1234"); },
        [](Document& x) { x.i = dbl(1234.0); },
        [](Document& x) { x.i = dbl(2997.5); },
        [](Document& x) { x.i = int64(5000000001); },
        [](Document& x) { x.i = int64(3); },
        [](Document& x) { x.i = boolean(true); },
        [](Document& x) { x.i = null(); },
        [](Document& x) { x.i = missing(); },
        [](Document& x) { x.d = int32(700); },
        [](Document& x) { x.d = text("617.5"); },
        [](Document& x) { x.d = null(); },
        [](Document& x) { x.s = int32(5); },
        [](Document& x) { x.s = boolean(true); },
        [](Document& x) { x.s = text("01234k  "); },
        [](Document& x) { x.s = text("Kiwi 01234"); },
        [](Document& x) { x.s = missing(); },
        [](Document& x) { x.t = text("2020-01-01 00:03:00.000"); },
        [](Document& x) { x.t = null(); },
    };
    int k = regular_documents;
    for (const auto& change : changes) {
        Document doc = regular(k);
        // Beyond the regular documents' values, but for the field changed.
        doc.i = int32(100000 + k), doc.d = dbl(100000 + k), doc.t = at(100000 + k);
        doc.s = text("9" + std::to_string(k));
        change(doc);
        docs.push_back(doc);
        ++k;
    }
    return docs;
}

// Documents over which the server may make a searched change in one
// operation: past the sample they differ only by nulls and missing fields,
// and by the types of s, which no such change reads (u is written; v too,
// and has no index).
std::vector<Document> writes_fixture() {
    std::vector<Document> docs;
    for (int k = 0; k < regular_documents; ++k) docs.push_back(regular(k));
    const std::vector<std::function<void(Document&)>> changes = {
        [](Document& x) { x.i = null(); },
        [](Document& x) { x.i = missing(); },
        [](Document& x) { x.d = null(); },
        [](Document& x) { x.t = missing(); },
        [](Document& x) { x.s = int32(5); },
        [](Document& x) { x.s = boolean(true); },
    };
    int k = regular_documents;
    for (const auto& change : changes) {
        Document doc = regular(k++);
        change(doc);
        docs.push_back(doc);
    }
    return docs;
}

std::vector<Document> oids_fixture() {
    std::vector<Document> docs;
    for (int k = 0; k < regular_documents; ++k) {
        Document doc;
        doc.id = field(Field::Oid, 0, 0, oid_of(k));
        doc.i = int32(k);
        docs.push_back(doc);
    }
    // A text that reads as the ObjectId of another document, and a number.
    Document same_text, number;
    same_text.id = text(oid_of(1234));
    same_text.i = int32(-1);
    number.id = int32(7);
    number.i = int32(-2);
    docs.push_back(same_text);
    docs.push_back(number);
    return docs;
}

void append(bson_t* document, const char* key, const Field& f) {
    switch (f.kind) {
    case Field::Missing: break;
    case Field::Null: BSON_APPEND_NULL(document, key); break;
    case Field::Int32: BSON_APPEND_INT32(document, key, static_cast<int32_t>(f.integer)); break;
    case Field::Int64: BSON_APPEND_INT64(document, key, f.integer); break;
    case Field::Double: BSON_APPEND_DOUBLE(document, key, f.real); break;
    case Field::Text: BSON_APPEND_UTF8(document, key, f.text.c_str()); break;
    case Field::Bool: BSON_APPEND_BOOL(document, key, f.integer != 0); break;
    case Field::Date: BSON_APPEND_DATE_TIME(document, key, f.integer); break;
    case Field::Oid: {
        bson_oid_t oid;
        bson_oid_init_from_string(&oid, f.text.c_str());
        BSON_APPEND_OID(document, key, &oid);
        break;
    }
    }
}

bson_t* to_bson(const Document& doc) {
    bson_t* b = bson_new();
    append(b, "_id", doc.id);
    append(b, "i", doc.i);
    append(b, "d", doc.d);
    append(b, "s", doc.s);
    append(b, "t", doc.t);
    append(b, "u", doc.u);
    append(b, "v", doc.v);
    return b;
}

// ---------------------------------------------------------------------------
// SQL values (sql_truth.h has the logic)

Sql minute(int64_t m) { return time_of(minutes_in(m)); }

// The value of a field in a numeric column: numbers and numeric text as
// the number they are, booleans as 0 or 1.
Sql as_number(const Field& f) {
    switch (f.kind) {
    case Field::Int32:
    case Field::Int64:
    case Field::Bool: return num(static_cast<long double>(f.integer));
    case Field::Double: return num(f.real);
    case Field::Text: return num(std::strtold(f.text.c_str(), nullptr));
    default: return {};
    }
}

// The value of a field in a text column: the text forms of the other types.
Sql as_text(const Field& f) {
    switch (f.kind) {
    case Field::Text:
    case Field::Oid: return chars(f.text);
    case Field::Int32:
    case Field::Int64: return chars(std::to_string(f.integer));
    case Field::Bool: return chars(f.integer ? "true" : "false");
    default: return {};
    }
}

// The value of a field in a timestamp column: dates, and text in the form
// yyyy-mm-dd hh:mm:ss.fff (all the fixture's are in 2020-01-01).
Sql as_time(const Field& f) {
    if (f.kind == Field::Date) return time_of(f.integer);
    if (f.kind == Field::Text) {
        int y, mo, d, h, mi, s, ms;
        if (std::sscanf(f.text.c_str(), "%d-%d-%d %d:%d:%d.%3d", &y, &mo, &d, &h, &mi, &s, &ms) == 7 && y == 2020 &&
            mo == 1 && d == 1)
            return time_of(minutes_in(h * 60 + mi) + s * 1000 + ms);
        ADD_FAILURE() << "unexpected date text " << f.text;
    }
    return {};
}

struct Row {
    Sql id, i, d, s, t;
};

Row numbers_row(const Document& doc) {
    return {as_number(doc.id), as_number(doc.i), as_number(doc.d), as_text(doc.s), as_time(doc.t)};
}
Row oids_row(const Document& doc) { return {as_text(doc.id), as_number(doc.i), {}, {}, {}}; }

// LIKE with a literal prefix and one trailing %: case is not at issue, the
// fixture's prefixes are digits.
Truth starts_with(const Sql& v, const std::string& prefix) {
    return v.kind == Sql::Null ? U : v.chars.compare(0, prefix.size(), prefix) == 0 ? T : F;
}

// ---------------------------------------------------------------------------
// Parameters

struct Parameter {
    enum Kind { Integer, Double, Chars, Timestamp } kind = Integer;
    int32_t integer = 0;
    double real = 0;
    std::string chars;
    SQL_TIMESTAMP_STRUCT timestamp{};
};
Parameter parameter(Parameter::Kind kind, int32_t integer = 0, double real = 0, const std::string& chars = "") {
    return {kind, integer, real, chars, {}};
}
Parameter int_parameter(int32_t v) { return parameter(Parameter::Integer, v); }
Parameter double_parameter(double v) { return parameter(Parameter::Double, 0, v); }
Parameter text_parameter(const std::string& v) { return parameter(Parameter::Chars, 0, 0, v); }
// 2020-01-01 at hh:mm.
Parameter ts_parameter(int hour, int minute) {
    Parameter p = parameter(Parameter::Timestamp);
    p.timestamp = {2020, 1, 1, static_cast<SQLUSMALLINT>(hour), static_cast<SQLUSMALLINT>(minute), 0, 0};
    return p;
}

// Binds the parameters to a prepared statement; false on a failure.
bool bind(SQLHSTMT stmt, std::vector<Parameter>& parameters, std::vector<SQLLEN>& lengths) {
    lengths.assign(parameters.size(), 0);
    for (size_t n = 0; n < parameters.size(); ++n) {
        Parameter& p = parameters[n];
        const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(n + 1);
        SQLRETURN rc;
        switch (p.kind) {
        case Parameter::Integer:
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p.integer, 0, nullptr);
            break;
        case Parameter::Double:
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &p.real, 0, nullptr);
            break;
        case Parameter::Chars:
            lengths[n] = static_cast<SQLLEN>(p.chars.size());
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, p.chars.size(), 0,
                                  p.chars.data(), 0, &lengths[n]);
            break;
        case Parameter::Timestamp:
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                                  &p.timestamp, 0, nullptr);
            break;
        }
        if (!SQL_SUCCEEDED(rc)) return false;
    }
    return true;
}

// The condition with each column written {column}: as it is, or inside an
// expression that keeps it from the server.
std::string condition(const std::string& where, bool defeated) {
    static const std::map<std::string, std::string> wrapped = {
        {"i", "(i + 0)"}, {"d", "(d + 0)"}, {"s", "(s || '')"}, {"t", "(t + 0)"}, {"_id", "(_id + 0)"},
        {"oid", "(_id || '')"},
    };
    std::string out;
    for (size_t p = 0; p < where.size(); ++p) {
        const size_t close = where.find('}', p);
        const auto w = where[p] == '{' && close != std::string::npos ? wrapped.find(where.substr(p + 1, close - p - 1))
                                                                      : wrapped.end();
        if (w == wrapped.end()) {
            out += where[p];
            continue;
        }
        out += defeated ? w->second : w->first == "oid" ? "_id" : w->first;
        p = close;
    }
    return out;
}

std::string ids_text(const std::multiset<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += id + " ";
    return out;
}

// ---------------------------------------------------------------------------
// Plans

// A filter the back-end logged, with what it was for: a scan's find, or
// one of a searched change's reads and its update_many or delete_many.
struct Logged {
    std::string label; // the log's own: "query", "untrusted anywhere", ...
    std::string source; // the back-end file that logged it
    std::string json;
};

// What explain says of one filter: whether an index served it, and the
// plan's nodes in order (with the index each reads).
//
// The server's explain is PostgreSQL's plan. A node reading an index is not
// enough: the scan must narrow the index to the entries the filter selects.
// A negation ($ne, $nin) or an existence test ($exists, or $not over
// $type, which the server turns into one) holds for nearly every entry, and
// the _id index scanned by the collection's shard key alone yields every
// document; each of those has the server read the whole collection.
struct Plan {
    bool explained = false;
    bool narrowed = false;
    std::string nodes;
    std::string error;
};

// Whether a $type term (the server's operator "@#", its value a document
// of the field and the type numbers named, in BSONHEX from `hex` on)
// narrows the index: not when it names the type the regular documents hold
// in the field, nor, for a number field, any numeric type, since the index
// holds all numbers in one range, which such a term has the server walk
// whole.
bool narrowing_type_term(const std::string& condition, size_t hex) {
    const size_t end = condition.find('\'', hex);
    if (end == std::string::npos) return false;
    std::vector<uint8_t> bytes;
    for (size_t at = hex + 7; at + 1 < end; at += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(condition.substr(at, 2), nullptr, 16)));
    bson_t term;
    bson_iter_t field, element;
    if (!bson_init_static(&term, bytes.data(), bytes.size()) || !bson_iter_init(&field, &term) || !bson_iter_next(&field))
        return false;
    // The type each field of the regular documents holds (_id an Int32 in
    // one collection, an ObjectId in the other).
    const std::map<std::string, std::set<int32_t>> regular = {
        {"i", {16}}, {"u", {16}}, {"v", {16}}, {"d", {1}}, {"s", {2}}, {"t", {9}}, {"_id", {16, 7}}};
    const auto found = regular.find(bson_iter_key(&field));
    if (found == regular.end()) return false;
    std::set<int32_t> walked = found->second;
    if (walked.count(16) || walked.count(1)) walked.insert({1, 16, 18, 19});
    std::vector<int32_t> named;
    if (BSON_ITER_HOLDS_INT32(&field)) named.push_back(bson_iter_int32(&field));
    if (BSON_ITER_HOLDS_ARRAY(&field) && bson_iter_recurse(&field, &element))
        while (bson_iter_next(&element))
            if (BSON_ITER_HOLDS_INT32(&element)) named.push_back(bson_iter_int32(&element));
    return std::none_of(named.begin(), named.end(), [&](int32_t t) { return walked.count(t) > 0; });
}

// Whether an index condition narrows the index: some term compares the
// document (or its identity) with a value, other than a negation (the
// server's operators starting "@!"), a bound no value lies beyond (MinKey
// or MaxKey), or a $type term over the regular documents' type; under OR
// every term must.
bool narrowing_condition(const std::string& condition) {
    std::vector<bool> terms;
    for (size_t at = 0; (at = condition.find("OPERATOR(", at)) != std::string::npos;) {
        const size_t close = condition.find(')', at);
        if (close == std::string::npos) break;
        const std::string name = condition.substr(at + 9, close - at - 9);
        const std::string op = name.substr(name.rfind('.') + 1);
        // The value's first element: its type byte follows the document's
        // length, four bytes of hexadecimal digits in pairs.
        const size_t hex = condition.find("BSONHEX", close);
        bool bound = false;
        if (hex != std::string::npos && condition.compare(close + 2, 3, "ANY") != 0 && hex + 7 + 10 <= condition.size()) {
            const std::string type = condition.substr(hex + 7 + 8, 2);
            bound = type == "ff" || type == "7f";
        }
        const bool type_term = op == "@#" && hex != std::string::npos;
        terms.push_back(op.rfind("@!", 0) != 0 && !bound && (!type_term || narrowing_type_term(condition, hex)));
        at = close;
    }
    if (terms.empty()) return false;
    const bool all = std::find(terms.begin(), terms.end(), false) == terms.end();
    const bool any = std::find(terms.begin(), terms.end(), true) != terms.end();
    return condition.find(" OR ") != std::string::npos ? all : any;
}

// Whether the plan node reads only what some index narrowed the documents
// to; each node goes to plan->nodes.
bool narrowed(const bson_t* node, Plan* plan) {
    std::string type, index, condition;
    std::vector<bool> children;
    bson_iter_t field;
    if (!bson_iter_init(&field, node)) return false;
    while (bson_iter_next(&field)) {
        const char* key = bson_iter_key(&field);
        if (BSON_ITER_HOLDS_UTF8(&field)) {
            if (!std::strcmp(key, "Node Type")) type = bson_iter_utf8(&field, nullptr);
            if (!std::strcmp(key, "Index Name")) index = bson_iter_utf8(&field, nullptr);
            if (!std::strcmp(key, "Index Cond")) condition = bson_iter_utf8(&field, nullptr);
        }
    }
    const bool reads_index = !index.empty() || type == "Index Scan" || type == "Index Only Scan" ||
                             type == "Bitmap Index Scan";
    const bool narrows_index = reads_index && narrowing_condition(condition);
    plan->nodes += (plan->nodes.empty() ? "" : ", ") + type + (index.empty() ? "" : " " + index) +
                   (reads_index && !narrows_index ? " (every entry)" : "");
    bson_iter_t plans, child;
    if (bson_iter_init_find(&plans, node, "Plans") && BSON_ITER_HOLDS_ARRAY(&plans) && bson_iter_recurse(&plans, &child)) {
        while (bson_iter_next(&child)) {
            if (!BSON_ITER_HOLDS_DOCUMENT(&child)) continue;
            uint32_t length = 0;
            const uint8_t* data = nullptr;
            bson_iter_document(&child, &length, &data);
            bson_t inner;
            bson_init_static(&inner, data, length);
            children.push_back(narrowed(&inner, plan));
        }
    }
    if (reads_index) return narrows_index;
    const bool all = !children.empty() && std::find(children.begin(), children.end(), false) == children.end();
    const bool any = std::find(children.begin(), children.end(), true) != children.end();
    // One member of a BitmapAnd narrows the whole; a BitmapOr, or a node
    // over its inputs, only as far as every one of them does; a node over
    // none (a Seq Scan) reads every document.
    return type == "BitmapAnd" ? any : all;
}

// A copy of a document with the key `from` renamed `to` at every depth.
void copy_renaming(const bson_t* in, bson_t* out, const char* from, const char* to) {
    bson_iter_t field;
    if (!bson_iter_init(&field, in)) return;
    while (bson_iter_next(&field)) {
        const char* key = std::strcmp(bson_iter_key(&field), from) ? bson_iter_key(&field) : to;
        const bool array = BSON_ITER_HOLDS_ARRAY(&field);
        if (!array && !BSON_ITER_HOLDS_DOCUMENT(&field)) {
            bson_append_iter(out, key, -1, &field);
            continue;
        }
        uint32_t length = 0;
        const uint8_t* data = nullptr;
        if (array) bson_iter_array(&field, &length, &data);
        else bson_iter_document(&field, &length, &data);
        bson_t inner, copy;
        bson_init_static(&inner, data, length);
        if (array) bson_append_array_begin(out, key, -1, &copy);
        else bson_append_document_begin(out, key, -1, &copy);
        copy_renaming(&inner, &copy, from, to);
        if (array) bson_append_array_end(out, &copy);
        else bson_append_document_end(out, &copy);
    }
}

// A filter as the log shows it. libbson's reader takes "$type" for a part
// of the old form of binary data, so the key is read under another name
// and given its own back.
bson_t* filter_of(const std::string& json, std::string* failure) {
    std::string text = json;
    for (size_t at = 0; (at = text.find("\"$type\"", at)) != std::string::npos; at += 8) text.replace(at, 7, "\"$$type\"");
    bson_error_t error;
    bson_t* read = bson_new_from_json(reinterpret_cast<const uint8_t*>(text.c_str()), -1, &error);
    if (!read) {
        *failure = std::string("not JSON (") + error.message + "): " + json;
        return nullptr;
    }
    bson_t* filter = bson_new();
    copy_renaming(read, filter, "$$type", "$type");
    bson_destroy(read);
    return filter;
}

// The plan of a find of the filter, asking for a single batch of one
// document when the read did (the look for an untrusted document). The
// server explains no update or delete, so a change's selector is explained
// as the find of the same filter, which its documents are selected by.
Plan explain(mongoc_client_t* client, const std::string& database, const std::string& collection,
             const std::string& json, bool one) {
    Plan plan;
    bson_t* filter = filter_of(json, &plan.error);
    if (!filter) return plan;
    bson_error_t error;
    bson_t command = BSON_INITIALIZER, find, reply;
    BSON_APPEND_DOCUMENT_BEGIN(&command, "explain", &find);
    BSON_APPEND_UTF8(&find, "find", collection.c_str());
    BSON_APPEND_DOCUMENT(&find, "filter", filter);
    if (one) {
        BSON_APPEND_INT32(&find, "batchSize", 1);
        BSON_APPEND_BOOL(&find, "singleBatch", true);
    }
    bson_append_document_end(&command, &find);
    BSON_APPEND_UTF8(&command, "verbosity", "queryPlanner");
    mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
    if (mongoc_database_command_simple(db, &command, nullptr, &reply, &error)) {
        bson_iter_t top;
        if (bson_iter_init(&top, &reply) && bson_iter_find_descendant(&top, "queryPlanner.Plan", &top) &&
            BSON_ITER_HOLDS_DOCUMENT(&top)) {
            uint32_t length = 0;
            const uint8_t* data = nullptr;
            bson_iter_document(&top, &length, &data);
            bson_t root;
            bson_init_static(&root, data, length);
            plan.explained = true;
            plan.narrowed = narrowed(&root, &plan);
        } else {
            char* text = bson_as_json(&reply, nullptr);
            plan.error = std::string("no queryPlanner in ") + text;
            bson_free(text);
        }
    } else {
        plan.error = error.message;
    }
    bson_destroy(&reply);
    mongoc_database_destroy(db);
    bson_destroy(&command);
    bson_destroy(filter);
    return plan;
}

// ---------------------------------------------------------------------------
// Cases

enum class Index {
    used,     // every filter sent is served by an index
    not_used, // some filter sent is read without one
    recorded, // either: the line says which, nothing is asserted
};

struct ReadCase {
    const char* form;
    const char* table; // "nums" or "oids"
    // The condition with each column written {column} ({oid} for the _id
    // of "oids"): the query puts the column there, the defeated query an
    // expression over it.
    std::string where;
    std::function<Truth(const Row&)> expected;
    std::vector<Parameter> parameters = {};
    Index index = Index::used;
    const char* why_not = nullptr;
    // Where given, the query sends one find, whose filter holds this text.
    const char* one_find = nullptr;
};

struct WriteCase {
    const char* form;
    const char* table; // "writes" or "nums"
    // The statement, {n} standing for a number the test chooses (what u is
    // set to or increased by) and the condition's columns written {column}.
    std::string sql;
    std::function<Truth(const Row&)> expected;
    std::vector<Parameter> parameters = {};
    // Whether the server makes the change in one operation (the driver then
    // reads no row); otherwise the engine reads the rows and changes them
    // one by one by _id.
    bool whole = true;
    Index index = Index::used;
    const char* why_not = nullptr;
};

std::string with_number(std::string sql, int n) {
    for (size_t at; (at = sql.find("{n}")) != std::string::npos;) sql.replace(at, 3, std::to_string(n));
    return sql;
}

std::string id_text(const Row& r) {
    if (r.id.kind == Sql::Chars) return r.id.chars;
    return std::to_string(static_cast<long long>(r.id.number));
}

// Why the server reads every document for a filter on _id: its _id index
// serves only conditions on _id at the top of the filter, which a guard's
// $or is not, and it serves no $type of _id at all. No filter that keeps
// the guard's answer does better: the numeric types guarded beside an
// Int32 _id share its range of the index.
constexpr const char* id_guard = "the server's _id index serves no $or and no $type of _id";

// ---------------------------------------------------------------------------
// The fixture

class LiveIndexUse : public tv::testing::LiveFixture {
protected:
    LiveIndexUse() : LiveFixture("indexuse") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        if (!server.v2) GTEST_SKIP() << "v1 has no secondary indexes: every filter is a full scan";
        load("nums", numbers);
        load("oids", oids);
        load("writes", writes);
        for (const char* table : {"nums", "writes"})
            for (const char* field : {"i", "d", "s", "t", "u"}) create_index(table, field);
        log_path = std::filesystem::temp_directory_path() / (database + ".log");
        connect_plain({"Preview = " + std::to_string(sampled_documents), "Logging = 0x0C",
                       "LogFile = " + log_path.string()});
        // The first statement on a table reads its sample and indexes: their
        // reads are not the filters the cases look at.
        for (const char* table : {"nums", "oids", "writes"})
            tv::testing::query_rows(connection.dbc, std::string("SELECT _id FROM ") + table + " WHERE _id = 1");
    }
    void TearDown() override {
        LiveFixture::TearDown();
        if (!log_path.empty() && !std::getenv("KEEPLOG")) std::filesystem::remove(log_path);
    }

    void load(const char* collection, const std::vector<Document>& docs) {
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), collection);
        // In order, in one bulk write: the sample must be the regular
        // documents, which a server writing concurrent inserts where it finds
        // room need not return first.
        mongoc_bulk_operation_t* bulk = mongoc_collection_create_bulk_operation_with_opts(c, nullptr);
        for (const Document& doc : docs) {
            bson_t* b = to_bson(doc);
            mongoc_bulk_operation_insert(bulk, b);
            bson_destroy(b);
        }
        bson_error_t error;
        EXPECT_TRUE(mongoc_bulk_operation_execute(bulk, nullptr, &error)) << error.message;
        mongoc_bulk_operation_destroy(bulk);
        // The rows the test computes hold only if the sample saw no document
        // past the regular ones.
        bson_t all = BSON_INITIALIZER, opts = BSON_INITIALIZER;
        BSON_APPEND_INT64(&opts, "limit", sampled_documents);
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &all, &opts, nullptr);
        const bson_t* document = nullptr;
        for (int n = 0; mongoc_cursor_next(cursor, &document); ++n) {
            bson_iter_t id;
            const bool regular = bson_iter_init_find(&id, document, "_id") &&
                                 (BSON_ITER_HOLDS_OID(&id) || (BSON_ITER_HOLDS_INT32(&id) && bson_iter_int32(&id) < regular_documents));
            EXPECT_TRUE(regular) << collection << ": the server returns a later document among the first "
                                 << sampled_documents << " (at " << n << "), which the sample would see";
        }
        mongoc_cursor_destroy(cursor);
        bson_destroy(&opts);
        mongoc_collection_destroy(c);
    }
    void create_index(const char* collection, const char* field) {
        bson_t* command = BCON_NEW("createIndexes", BCON_UTF8(collection), "indexes", "[", "{", "key", "{", field,
                                   BCON_INT32(1), "}", "name", BCON_UTF8(field), "}", "]");
        mongoc_database_t* db = mongoc_client_get_database(documents->client, database.c_str());
        bson_error_t error;
        EXPECT_TRUE(mongoc_database_write_command_with_opts(db, command, nullptr, nullptr, &error)) << error.message;
        mongoc_database_destroy(db);
        bson_destroy(command);
    }

    // The filters logged from byte `from` of the log on.
    std::vector<Logged> logged_since(std::streamoff from) {
        static const char* const labels[] = {"query", "untrusted anywhere", "identities and untrusted"};
        std::vector<Logged> out;
        std::ifstream in(log_path);
        in.seekg(from);
        std::string source;
        for (std::string line; std::getline(in, line);) {
            // A message follows the line that names its source.
            if (line.rfind("TVMGODBC:", 0) == 0) {
                const size_t at = line.find("][", line.find("[TIME=")) + 2;
                source = line.substr(at, line.find(':', at) - at);
                continue;
            }
            for (const char* label : labels) {
                const std::string mark = std::string(" ") + label + ": {";
                if (const size_t at = line.find(mark); at != std::string::npos) {
                    out.push_back({label, source, line.substr(at + mark.size() - 1)});
                    break;
                }
            }
        }
        return out;
    }
    std::streamoff log_end() {
        std::ifstream in(log_path, std::ios::ate);
        return in ? static_cast<std::streamoff>(in.tellg()) : 0;
    }

    // Runs a statement on the connection; the _id of every row it returns
    // as text, or its diagnostics in *failure; its row count in *count
    // when it returns none.
    std::multiset<std::string> run(SQLHDBC dbc, const std::string& sql, std::vector<Parameter> parameters,
                                   std::string* failure, SQLLEN* count = nullptr) {
        std::multiset<std::string> ids;
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
        std::vector<SQLLEN> lengths;
        SQLRETURN rc = SQLPrepare(s, sql_text(sql), SQL_NTS);
        if (SQL_SUCCEEDED(rc) && !bind(s, parameters, lengths)) rc = SQL_ERROR;
        if (SQL_SUCCEEDED(rc)) rc = SQLExecute(s);
        SQLSMALLINT columns = 0;
        if (SQL_SUCCEEDED(rc)) SQLNumResultCols(s, &columns);
        if (SQL_SUCCEEDED(rc) && columns == 0) {
            if (count) SQLRowCount(s, count);
        } else {
            while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = SQLFetch(s))) {
                char id[64] = "";
                SQLLEN indicator = 0;
                rc = SQLGetData(s, 1, SQL_C_CHAR, id, sizeof id, &indicator);
                if (SQL_SUCCEEDED(rc)) ids.insert(id);
            }
        }
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            *failure = describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return ids;
    }

    // Explains each filter, prints the form's line and a line for each
    // filter, and checks the outcome against what the case expects. A form
    // that sent no filter at all is read without an index.
    void judge(const std::string& form, const std::string& collection, const std::vector<Logged>& sent, Index expected,
               const char* why_not) {
        bool every = !sent.empty();
        std::string detail;
        for (const Logged& l : sent) {
            // The look for an untrusted document wants one.
            const bool one = l.label == "untrusted anywhere";
            const Plan plan = explain(documents->client, database, collection, l.json, one);
            EXPECT_TRUE(plan.explained) << form << ": " << plan.error;
            every = every && plan.narrowed && l.json != "{ }";
            detail += "    " + l.label + " (" + l.source + ") " + l.json + "\n      plan: " + plan.nodes + "\n";
        }
        std::cout << form << ": index used: " << (every ? "yes" : "no")
                  << (every || !why_not ? "" : std::string(" (") + why_not + ")") << "\n"
                  << detail;
        if (expected == Index::used) {
            EXPECT_TRUE(every) << form << "\n" << detail;
        } else if (expected == Index::not_used) {
            EXPECT_FALSE(every) << form << "\n" << detail;
        }
    }

    // The query of the case pushed and defeated, each against the rows
    // computed from the documents, and the filters the pushed one sent
    // judged.
    void check_query(const ReadCase& c) {
        const bool by_oid = std::string(c.table) == "oids";
        std::multiset<std::string> expected;
        for (const Document& doc : by_oid ? oids : numbers) {
            const Row row = by_oid ? oids_row(doc) : numbers_row(doc);
            if (c.expected(row) == T) expected.insert(id_text(row));
        }
        EXPECT_FALSE(expected.empty()) << c.where;
        std::vector<Logged> sent;
        for (const bool defeated : {false, true}) {
            const std::string sql = std::string("SELECT _id FROM ") + c.table + " WHERE " + condition(c.where, defeated);
            const std::streamoff before = log_end();
            std::string failure;
            const std::multiset<std::string> rows = run(connection.dbc, sql, c.parameters, &failure);
            if (!defeated) sent = logged_since(before);
            EXPECT_EQ(failure, "") << sql;
            EXPECT_EQ(rows, expected) << sql << "\n  expected: " << ids_text(expected) << "\n  actual:   " << ids_text(rows);
        }
        std::vector<Logged> finds;
        for (const Logged& l : sent)
            if (l.source == "mg_kdx_scan") finds.push_back(l);
        if (c.one_find) {
            EXPECT_EQ(finds.size(), 1u) << c.form;
            for (const Logged& l : finds) EXPECT_NE(l.json.find(c.one_find), std::string::npos) << c.form << ": " << l.json;
        }
        judge(c.form, c.table, finds, c.index, c.why_not);
    }

    // The change of the case pushed (on the connection given) and defeated,
    // each against the documents computed from the fixture, read back past
    // the driver, and the reads and writes the pushed one sent judged.
    void check_change(const WriteCase& c, SQLHDBC dbc) {
        const std::vector<Document>& docs = std::string(c.table) == "nums" ? numbers : writes;
        std::multiset<std::string> expected;
        for (const Document& doc : docs)
            if (c.expected(numbers_row(doc)) == T) expected.insert(std::to_string(doc.id.integer));
        EXPECT_FALSE(expected.empty()) << c.sql;
        const bool update = c.sql.rfind("UPDATE", 0) == 0;
        bson_t all = BSON_INITIALIZER;
        const std::multiset<std::string> every = stored_ids(c.table, &all);
        // What one run changed: the documents whose u holds the marker, or
        // those gone.
        auto changed = [&](int marker) {
            bson_t* marked = BCON_NEW("u", BCON_INT32(marker));
            std::multiset<std::string> out = stored_ids(c.table, update ? marked : &all);
            bson_destroy(marked);
            if (update) return out;
            std::multiset<std::string> gone;
            for (const std::string& id : every)
                if (!out.count(id)) gone.insert(id);
            return gone;
        };
        std::vector<Logged> sent;
        for (const bool defeated : {false, true}) {
            const int marker = defeated ? 2 : 1;
            const std::string sql = with_number(condition(c.sql, defeated), marker);
            const std::streamoff before = log_end();
            std::string failure;
            SQLLEN count = -1;
            run(defeated ? connection.dbc : dbc, sql, c.parameters, &failure, &count);
            // The change's own reads and writes, not those of describing
            // the table on a connection new to it.
            if (!defeated)
                for (const Logged& l : logged_since(before))
                    if (l.source == "mg_kdx_rowops" || l.source == "mg_kdx_scan") sent.push_back(l);
            EXPECT_EQ(failure, "") << sql;
            const std::multiset<std::string> rows = changed(marker);
            EXPECT_EQ(rows, expected) << sql << "\n  expected: " << ids_text(expected) << "\n  actual:   " << ids_text(rows);
            EXPECT_EQ(count, static_cast<SQLLEN>(expected.size())) << sql;
            if (update) reset_u(c.table, marker);
            else restore(c.table, docs);
        }
        bool scanned = false;
        for (const Logged& l : sent) scanned = scanned || l.source == "mg_kdx_scan";
        EXPECT_EQ(!scanned, c.whole) << c.form << ": the change was " << (scanned ? "" : "not ") << "made row by row";
        judge(c.form, c.table, sent, c.index, c.why_not);
    }

    // The _id of each document of a collection that matches a filter, read
    // past the driver.
    std::multiset<std::string> stored_ids(const char* collection, const bson_t* filter) {
        std::multiset<std::string> out;
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), collection);
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, nullptr, nullptr);
        const bson_t* document = nullptr;
        while (mongoc_cursor_next(cursor, &document)) {
            bson_iter_t id;
            if (bson_iter_init_find(&id, document, "_id")) out.insert(std::to_string(bson_iter_as_int64(&id)));
        }
        bson_error_t error;
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        return out;
    }
    // Sets u back to 0 where it holds `marker`.
    void reset_u(const char* collection, int marker) {
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), collection);
        bson_t* selector = BCON_NEW("u", BCON_INT32(marker));
        bson_t* update = BCON_NEW("$set", "{", "u", BCON_INT32(0), "}");
        bson_error_t error;
        EXPECT_TRUE(mongoc_collection_update_many(c, selector, update, nullptr, nullptr, &error)) << error.message;
        bson_destroy(update);
        bson_destroy(selector);
        mongoc_collection_destroy(c);
    }
    // Writes again the documents of `docs` that the collection lacks.
    void restore(const char* collection, const std::vector<Document>& docs) {
        bson_t all = BSON_INITIALIZER;
        const std::multiset<std::string> present = stored_ids(collection, &all);
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), collection);
        for (const Document& doc : docs) {
            if (present.count(std::to_string(doc.id.integer))) continue;
            bson_t* b = to_bson(doc);
            bson_error_t error;
            EXPECT_TRUE(mongoc_collection_insert_one(c, b, nullptr, nullptr, &error)) << error.message;
            bson_destroy(b);
        }
        mongoc_collection_destroy(c);
    }

    const std::vector<Document> numbers = numbers_fixture();
    const std::vector<Document> oids = oids_fixture();
    const std::vector<Document> writes = writes_fixture();
    std::filesystem::path log_path;
};

// ---------------------------------------------------------------------------
// Queries

// A list of `count` values, every 30th from 3, as "{column} IN (...)"; and
// the hundred of them as SQL sees them.
std::string in_text(const char* column, int count) {
    std::string out = std::string("{") + column + "} IN (";
    for (int k = 0; k < count; ++k) out += (k ? ", " : "") + std::to_string(3 + 30 * k);
    return out + ")";
}
std::vector<Sql> hundred() {
    std::vector<Sql> out;
    for (int k = 0; k < 100; ++k) out.push_back(num(3 + 30 * k));
    return out;
}

TEST_F(LiveIndexUse, EveryPushedFormOfASelect) {
    // Nearly every document differs: the index would be read whole, and the
    // server reads them all.
    const char* const most = "it selects nearly every document";
    const std::vector<ReadCase> cases = {
        {"INTEGER =", "nums", "{i} = 1234", [](const Row& r) { return eq(r.i, num(1234)); }},
        {"INTEGER <>", "nums", "{i} <> 1234", [](const Row& r) { return ne(r.i, num(1234)); }, {}, Index::not_used, most},
        {"INTEGER <", "nums", "{i} < 4", [](const Row& r) { return lt(r.i, num(4)); }},
        {"INTEGER <=", "nums", "{i} <= 4", [](const Row& r) { return le(r.i, num(4)); }},
        {"INTEGER >", "nums", "{i} > 2996", [](const Row& r) { return gt(r.i, num(2996)); }},
        {"INTEGER >=", "nums", "{i} >= 2996", [](const Row& r) { return ge(r.i, num(2996)); }},
        {"INTEGER range", "nums", "{i} > 1230 AND {i} < 1240",
         [](const Row& r) { return gt(r.i, num(1230)) && lt(r.i, num(1240)); }},
        {"INTEGER BETWEEN", "nums", "{i} BETWEEN 1230 AND 1240", [](const Row& r) { return between(r.i, num(1230), num(1240)); }},
        // One find per branch, below 2 and above 2997.
        {"INTEGER NOT BETWEEN", "nums", "{i} NOT BETWEEN 2 AND 2997",
         [](const Row& r) { return !between(r.i, num(2), num(2997)); }},
        // A list is one find of an $in, of any length, which the index
        // serves with its guard.
        {"INTEGER IN", "nums", "{i} IN (3, 1234, 2500)", [](const Row& r) { return in(r.i, {num(3), num(1234), num(2500)}); },
         {}, Index::used, nullptr, R"("i" : { "$in" : [ 3, 1234, 2500 ] })"},
        {"INTEGER IN of 100", "nums", in_text("i", 100), [](const Row& r) { return in(r.i, hundred()); }, {}, Index::used,
         nullptr, R"("i" : { "$in" : [ 3, 33, 63, )"},
        {"INTEGER NOT IN", "nums", "{i} NOT IN (3, 1234, 2500)",
         [](const Row& r) { return !in(r.i, {num(3), num(1234), num(2500)}); }, {}, Index::not_used, most},
        {"INTEGER IS NULL", "nums", "{i} IS NULL", [](const Row& r) { return is_null(r.i); }, {}, Index::not_used,
         "not pushed: the back-end hands the server comparisons only"},
        {"INTEGER = parameter", "nums", "{i} = ?", [](const Row& r) { return eq(r.i, num(1234)); }, {int_parameter(1234)}},
        {"INTEGER BETWEEN parameters", "nums", "{i} BETWEEN ? AND ?",
         [](const Row& r) { return between(r.i, num(1230), num(1240)); }, {int_parameter(1230), int_parameter(1240)}},
        {"INTEGER IN parameters", "nums", "{i} IN (?, ?)", [](const Row& r) { return in(r.i, {num(3), num(2500)}); },
         {int_parameter(3), int_parameter(2500)}},
        {"DOUBLE =", "nums", "{d} = 617.5", [](const Row& r) { return eq(r.d, num(617.5)); }},
        {"DOUBLE <", "nums", "{d} < 1.0", [](const Row& r) { return lt(r.d, num(1.0)); }},
        {"DOUBLE >=", "nums", "{d} >= 699.5", [](const Row& r) { return ge(r.d, num(699.5)); }},
        {"DOUBLE range", "nums", "{d} > 300.0 AND {d} <= 302.5", [](const Row& r) { return gt(r.d, num(300)) && le(r.d, num(302.5)); }},
        {"DOUBLE > parameter", "nums", "{d} > ?", [](const Row& r) { return gt(r.d, num(749)); }, {double_parameter(749)}},
        {"VARCHAR =", "nums", "{s} = '01234k'", [](const Row& r) { return eq(r.s, chars("01234k")); }},
        {"VARCHAR <>", "nums", "{s} <> '01234k'", [](const Row& r) { return ne(r.s, chars("01234k")); }, {},
         Index::not_used, most},
        {"VARCHAR <", "nums", "{s} < '00004'", [](const Row& r) { return lt(r.s, chars("00004")); }},
        {"VARCHAR >", "nums", "{s} > '02996'", [](const Row& r) { return gt(r.s, chars("02996")); }},
        {"VARCHAR range", "nums", "{s} >= '01230' AND {s} < '01240'",
         [](const Row& r) { return ge(r.s, chars("01230")) && lt(r.s, chars("01240")); }},
        {"VARCHAR BETWEEN", "nums", "{s} BETWEEN '01230' AND '01240'",
         [](const Row& r) { return between(r.s, chars("01230"), chars("01240")); }},
        {"VARCHAR IN", "nums", "{s} IN ('00003k', '01234k')", [](const Row& r) { return in(r.s, {chars("00003k"), chars("01234k")}); }},
        {"VARCHAR LIKE prefix", "nums", "{s} LIKE '0123%'", [](const Row& r) { return starts_with(r.s, "0123"); }},
        // The letter goes as an anchored $regex beside the digits' range.
        {"VARCHAR LIKE prefix and letter", "nums", "{s} LIKE '01234K%'",
         [](const Row& r) { return like(r.s, "01234K%"); }},
        {"VARCHAR LIKE prefix parameter", "nums", "{s} LIKE ?", [](const Row& r) { return like(r.s, "0123_K%"); },
         {text_parameter("0123_K%")}},
        {"VARCHAR LIKE letter prefix", "nums", "{s} LIKE 'k%'", [](const Row& r) { return like(r.s, "k%"); }},
        {"VARCHAR = parameter", "nums", "{s} = ?", [](const Row& r) { return eq(r.s, chars("01234k")); },
         {text_parameter("01234k")}},
        {"TIMESTAMP =", "nums", "{t} = {ts '2020-01-01 20:34:00'}", [](const Row& r) { return eq(r.t, minute(1234)); }},
        {"TIMESTAMP <", "nums", "{t} < {ts '2020-01-01 00:04:00'}", [](const Row& r) { return lt(r.t, minute(4)); }},
        {"TIMESTAMP >=", "nums", "{t} >= {ts '2020-01-03 01:56:00'}", [](const Row& r) { return ge(r.t, minute(2996)); }},
        {"TIMESTAMP BETWEEN", "nums", "{t} BETWEEN {ts '2020-01-01 20:30:00'} AND {ts '2020-01-01 20:40:00'}",
         [](const Row& r) { return between(r.t, minute(1230), minute(1240)); }},
        {"TIMESTAMP < parameter", "nums", "{t} < ?", [](const Row& r) { return lt(r.t, minute(4)); }, {ts_parameter(0, 4)}},
        {"_id INTEGER =", "nums", "{_id} = 1234", [](const Row& r) { return eq(r.id, num(1234)); }, {}, Index::recorded,
         id_guard},
        {"_id INTEGER <", "nums", "{_id} < 4", [](const Row& r) { return lt(r.id, num(4)); }, {}, Index::recorded, id_guard},
        {"_id INTEGER range", "nums", "{_id} > 1230 AND {_id} < 1240",
         [](const Row& r) { return gt(r.id, num(1230)) && lt(r.id, num(1240)); }, {}, Index::recorded, id_guard},
        {"_id INTEGER IN", "nums", "{_id} IN (3, 1234, 2500)", [](const Row& r) { return in(r.id, {num(3), num(1234), num(2500)}); },
         {}, Index::recorded, id_guard, R"("_id" : { "$in" : [ 3, 1234, 2500 ] })"},
        {"_id INTEGER IN of 100", "nums", in_text("_id", 100), [](const Row& r) { return in(r.id, hundred()); }, {},
         Index::recorded, id_guard, R"("_id" : { "$in" : [ 3, 33, 63, )"},
        {"_id INTEGER NOT IN", "nums", "{_id} NOT IN (3, 1234, 2500)",
         [](const Row& r) { return !in(r.id, {num(3), num(1234), num(2500)}); }, {}, Index::not_used, most},
        {"_id OBJECTID =", "oids", "{oid} = '" + oid_of(1234) + "'", [](const Row& r) { return eq(r.id, chars(oid_of(1234))); },
         {}, Index::recorded, id_guard},
        {"_id OBJECTID <", "oids", "{oid} < '" + oid_of(4) + "'", [](const Row& r) { return lt(r.id, chars(oid_of(4))); },
         {}, Index::recorded, id_guard},
        {"_id OBJECTID = parameter", "oids", "{oid} = ?", [](const Row& r) { return eq(r.id, chars(oid_of(1234))); },
         {text_parameter(oid_of(1234))}, Index::recorded, id_guard},
        // One find per branch.
        {"OR of two columns", "nums", "{i} = 1234 OR {d} = 625.0",
         [](const Row& r) { return eq(r.i, num(1234)) || eq(r.d, num(625)); }},
        {"OR of a range and a text", "nums", "({i} > 2996 AND {i} < 3000) OR {s} = '00003k'",
         [](const Row& r) { return (gt(r.i, num(2996)) && lt(r.i, num(3000))) || eq(r.s, chars("00003k")); }},
        {"AND of two columns", "nums", "{i} >= 1000 AND {i} < 2000 AND {t} < {ts '2020-01-01 16:45:00'}",
         [](const Row& r) { return ge(r.i, num(1000)) && lt(r.i, num(2000)) && lt(r.t, minute(1005)); }},
    };
    for (const ReadCase& c : cases) check_query(c);
}

// ---------------------------------------------------------------------------
// Searched changes

// The documents each UPDATE or DELETE changed, read back past the driver,
// against those the test computes and those the same change with push-down
// defeated reaches; and each read and write the back-end sent, explained.
// For an UPDATE made whole that is the read of the identities (which also
// looks for a document anywhere whose field holds a type the change cannot
// trust) and the update_many; for a DELETE the look for such a document and
// the delete_many; for a change the engine makes row by row its scan and
// the writes by _id. The server explains no update or delete: their
// filters are explained as the find of the same filter.
TEST_F(LiveIndexUse, EveryPushedFormOfASearchedChange) {
    const std::vector<WriteCase> cases = {
        {"UPDATE INTEGER =", "writes", "UPDATE writes SET u = {n} WHERE {i} = 1234", [](const Row& r) { return eq(r.i, num(1234)); }},
        {"UPDATE INTEGER BETWEEN parameters", "writes", "UPDATE writes SET u = {n} WHERE {i} BETWEEN ? AND ?",
         [](const Row& r) { return between(r.i, num(1230), num(1240)); }, {int_parameter(1230), int_parameter(1240)}},
        {"UPDATE DOUBLE range", "writes", "UPDATE writes SET u = {n} WHERE {d} > 300.0 AND {d} <= 302.5",
         [](const Row& r) { return gt(r.d, num(300)) && le(r.d, num(302.5)); }},
        {"UPDATE TIMESTAMP <", "writes", "UPDATE writes SET u = {n} WHERE {t} < {ts '2020-01-01 00:04:00'}",
         [](const Row& r) { return lt(r.t, minute(4)); }},
        {"UPDATE _id range", "writes", "UPDATE writes SET u = {n} WHERE {_id} > 1230 AND {_id} < 1240",
         [](const Row& r) { return gt(r.id, num(1230)) && lt(r.id, num(1240)); }, {}, true, Index::recorded, id_guard},
        {"UPDATE increment", "writes", "UPDATE writes SET u = u + {n} WHERE {i} >= 2996",
         [](const Row& r) { return ge(r.i, num(2996)); }},
        // The look for untrusted types judges a written field only in the
        // documents the filter selects, so its index serves that look too.
        {"UPDATE of a column without an index", "writes", "UPDATE writes SET u = {n}, v = 1 WHERE {i} = 1234",
         [](const Row& r) { return eq(r.i, num(1234)); }},
        {"DELETE INTEGER >", "writes", "DELETE FROM writes WHERE {i} > 2996", [](const Row& r) { return gt(r.i, num(2996)); }},
        {"DELETE TIMESTAMP BETWEEN", "writes",
         "DELETE FROM writes WHERE {t} BETWEEN {ts '2020-01-01 20:30:00'} AND {ts '2020-01-01 20:40:00'}",
         [](const Row& r) { return between(r.t, minute(1230), minute(1240)); }},
        {"DELETE _id =", "writes", "DELETE FROM writes WHERE {_id} = ?", [](const Row& r) { return eq(r.id, num(1234)); },
         {int_parameter(1234)}, true, Index::recorded, id_guard},
        // Changes the engine makes row by row: a text comparison, an IN
        // list, and documents whose field holds other types than the
        // column's.
        {"UPDATE VARCHAR = (row by row)", "writes", "UPDATE writes SET u = {n} WHERE {s} = '01234k'",
         [](const Row& r) { return eq(r.s, chars("01234k")); }, {}, false},
        {"UPDATE INTEGER IN (row by row)", "writes", "UPDATE writes SET u = {n} WHERE {i} IN (3, 1234)",
         [](const Row& r) { return in(r.i, {num(3), num(1234)}); }, {}, false},
        {"UPDATE over untrusted types (row by row)", "nums", "UPDATE nums SET u = {n} WHERE {i} = 1234",
         [](const Row& r) { return eq(r.i, num(1234)); }, {}, false},
        {"DELETE over untrusted types (row by row)", "nums", "DELETE FROM nums WHERE {i} > 2996",
         [](const Row& r) { return gt(r.i, num(2996)); }, {}, false},
    };
    for (const WriteCase& c : cases) check_change(c, connection.dbc);
}

// A change may be the first statement of its connection to send a filter:
// it learns the server's $type as a query would, and its guards and its
// look for untrusted documents take the form an index serves.
TEST_F(LiveIndexUse, AChangeFirstOnItsConnection) {
    if (!ready()) return;
    for (const char* form : {"UPDATE first on its connection", "DELETE first on its connection"}) {
        tv::testing::OdbcConnection fresh;
        ASSERT_EQ(fresh.connect("plain"), SQL_SUCCESS) << describe(fresh.diags());
        const bool update = form[0] == 'U';
        const WriteCase c{form, "writes",
                          update ? "UPDATE writes SET u = {n} WHERE {i} BETWEEN 1230 AND 1240"
                                 : "DELETE FROM writes WHERE {i} BETWEEN 1230 AND 1240",
                          [](const Row& r) { return between(r.i, num(1230), num(1240)); }};
        check_change(c, fresh.dbc);
    }
}

} // namespace
