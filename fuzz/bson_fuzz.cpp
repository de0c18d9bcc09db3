// Column values read from arbitrary BSON documents, as a scan of the
// MongoDB back-end reads them: a description sampled from the document
// itself, each column read through the engine's row-value reader in every
// value type, piecewise text, the row identity, the element rows of a
// virtual table over the document's first array; then each value into
// every C type.
//
// Input: a selector byte (text lengths of the sample, a buffer size), then
// the document's bytes; its length prefix is set to the input's length, so
// that mutations keep the document framed as a server's reply frames it.
#include "fuzz_check.h"
#include "fuzz_convert.h"

#include "dal.h"
#include "evaluate.h"
#include "mg_kdx.h"

#include <bson/bson.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void ignore(int32_t, DALServiceRequest*) {}
void ignore_post(void*, const DiagState&, int32_t, const char*, const char*) {}

// The engine's view of one back-end iterator: the multiplexor record of the
// real back-end in slot 2, where the MongoDB back-end sits.
struct engine_scan {
    KDXDriver driver{};
    KDXDriver* drivers[DAL_BACKEND_COUNT] = {};
    DALHandle dal{};
    DALIterator it{};
    explicit engine_scan(KDXIterator* own) {
        mg_kdx_init(&driver);
        drivers[DAL_BACKEND_COUNT - 1] = &driver;
        dal.drivers = drivers;
        dal.count = DAL_BACKEND_COUNT;
        it.dal = &dal;
        it.iterators[DAL_BACKEND_COUNT - 1] = own;
        it.current = DAL_BACKEND_COUNT - 1;
        it.kind = DAL_KIND_NONE;
    }
};

// One column piece by piece, as the long-value loader and SQLGetData take
// it: a few small pieces (they split characters, escapes and the first
// piece from the middle ones), then the rest in large ones. Every call
// reads the value again, so small pieces to the end would cost a long
// value's length once per few bytes; this costs it a few times.
void read_in_pieces(KDXIterator* it, int32_t column, int32_t c_type, int64_t small_size) {
    static char buffer[1 << 16];
    int64_t length = 0;
    for (int i = 0; i < 4; ++i)
        if (KDXGetData(it, column, c_type, buffer, small_size, &length) != KDX_SUCCESS_WITH_INFO) return;
    for (int i = 0; i < 64; ++i)
        if (KDXGetData(it, column, c_type, buffer, sizeof buffer, &length) != KDX_SUCCESS_WITH_INFO) return;
}

// Every column of the current row as text and in one other value type the
// engine reads (which one turns with the selector and the column), then in
// every C type.
void read_row(KDXIterator* it, engine_scan* scan, mem_handle* mem, int32_t small, uint8_t selector) {
    static const int32_t types[] = {VT_INTEGER, VT_BIGINT,  VT_DOUBLE,    VT_BINARY, VT_DATE,
                                    VT_TIME,    VT_TIMESTAMP, VT_NUMERIC};
    const int32_t count = it->table ? it->table->column_count : 0;
    for (int32_t column = 1; column <= count; ++column) {
        for (int32_t type : {static_cast<int32_t>(VT_STRING), types[(selector + column) % std::size(types)]}) {
            Value* v = NewValue(mem, 16);
            FUZZ_CHECK(v, "no memory");
            v->type = type;
            v->length = 16;
            v->precision = 18;
            v->scale = 4;
            if (read_column_value(v, &scan->it, column, nullptr) != KDX_ERROR && v->null_indicator == 0)
                fuzz_convert_all(v, small);
            release_value(mem, v);
        }
        read_in_pieces(it, column, SQL_C_CHAR, 1 + small % 8);
        kdx_reset_offsets(it);
        read_in_pieces(it, column, SQL_C_BINARY, small % 8);
        kdx_reset_offsets(it);
    }
    char row_number[32];
    int64_t length = 0;
    KDXGetData(it, -1, SQL_C_CHAR, row_number, sizeof row_number, &length);
    bson_value_t identity;
    KDXGetData(it, -2, SQL_C_BINARY, &identity, sizeof identity, &length);
}

// A column of a hand-made virtual table description, as the schema store
// declares one.
std::unique_ptr<KDXSchemaColumn> declared(const char* name, const std::string& mongo_name, int32_t mongo_type) {
    auto c = std::make_unique<KDXSchemaColumn>();
    c->sql_name = name;
    c->mongo_name = mongo_name;
    c->mongo_type = mongo_type;
    c->sql_type = SQL_VARCHAR;
    c->length = 16;
    std::vector<std::string> parts;
    for (size_t start = 0, dot;; start = dot + 1) {
        dot = mongo_name.find('.', start);
        parts.push_back(mongo_name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
    }
    if (parts.size() > 1) c->path = std::move(parts);
    return c;
}

KDXTableSchema* virtual_table(const std::string& array, const std::string& inner) {
    KDXTableSchema* table = new KDXTableSchema;
    table->virtual_array = 1;
    table->array_path = array;
    std::unique_ptr<KDXSchemaColumn> columns[] = {
        declared("i", array, -1), declared("e2", array, -2), declared("e3", array, -3), declared("e4", array, -4),
        declared("k2", array + "." + inner, -2), declared("k3", array + "." + inner, -3),
        declared("_id", "_id", 16),
    };
    for (std::unique_ptr<KDXSchemaColumn>& column : columns) table->columns.push_back(std::move(column));
    table->column_count = static_cast<int32_t>(table->columns.size());
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6 || size > (1u << 20)) return 0;
    const uint8_t selector = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    const uint32_t framed = static_cast<uint32_t>(bytes.size());
    std::memcpy(bytes.data(), &framed, 4); // little-endian, as BSON is
    bson_t document;
    if (!bson_init_static(&document, bytes.data(), bytes.size())) return 0;

    KDXHandle* handle = nullptr;
    FUZZ_CHECK(KDXAllocHandle(nullptr, &handle, ignore, ignore_post, nullptr) == KDX_SUCCESS, "no back-end handle");
    KDXIterator* it = KDXOpenIterator(nullptr, handle);
    FUZZ_CHECK(it, "no iterator");
    it->mode = KDX_MODE_SCAN;
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    engine_scan scan(it);
    const int32_t small = 1 + (selector >> 3);

    // The description sampling gives the document.
    KDXTableSchema* table = new KDXTableSchema;
    kdx_sampler* sampler = kdx_sampler_new(table, selector & 1 ? 255 : 4, selector & 2 ? 1 : 0);
    const bool sampled = sampler && kdx_sample_document(sampler, &document) && kdx_finish_sampling(sampler);
    kdx_sampler_free(sampler);
    if (sampled) {
        it->table = table;
        it->document = &document;
        it->scan.row_number = 1;
        read_row(it, &scan, mem, small, selector);
        kdx_release_document(it);
        kdx_release_cursor(it);
    }
    kdx_free_table_schema(table);
    it->table = nullptr;

    // The element rows of a virtual table over the first array (at the top
    // or one document down), with columns for elements and their fields.
    bson_iter_t top;
    std::string array, inner = "x";
    if (bson_iter_init(&top, &document)) {
        while (array.empty() && bson_iter_next(&top)) {
            if (BSON_ITER_HOLDS_ARRAY(&top)) array = bson_iter_key(&top);
            bson_iter_t child, element;
            if (BSON_ITER_HOLDS_DOCUMENT(&top) && bson_iter_recurse(&top, &child))
                while (array.empty() && bson_iter_next(&child))
                    if (BSON_ITER_HOLDS_ARRAY(&child)) array = std::string(bson_iter_key(&top)) + "." + bson_iter_key(&child);
            if (!array.empty()) {
                // The first key of the first element that is a document.
                bson_iter_t at;
                if (bson_iter_init(&at, &document) && bson_iter_find_descendant(&at, array.c_str(), &at) &&
                    bson_iter_recurse(&at, &element) && bson_iter_next(&element) &&
                    BSON_ITER_HOLDS_DOCUMENT(&element) && bson_iter_recurse(&element, &child) &&
                    bson_iter_next(&child))
                    inner = bson_iter_key(&child);
            }
        }
    }
    if (!array.empty() && array.find('\0') == std::string::npos) {
        KDXTableSchema* v = virtual_table(array, inner);
        it->table = v;
        it->scan.array_path = array;
        it->document = &document;
        bson_iter_t at;
        if (bson_iter_init(&at, &document) && bson_iter_find_descendant(&at, array.c_str(), &at) &&
            BSON_ITER_HOLDS_ARRAY(&at) && bson_iter_recurse(&at, &it->scan.element_iter)) {
            for (int32_t index = 0; index < 8 && bson_iter_next(&it->scan.element_iter); ++index) {
                it->scan.array_index = index;
                it->scan.row_number = index + 1;
                read_row(it, &scan, mem, small, selector);
            }
        }
        it->scan.array_index = -1;
        it->scan.array_path.reset();
        kdx_release_document(it);
        kdx_release_cursor(it);
        kdx_free_table_schema(v);
        it->table = nullptr;
    }

    tv_mem_release_handle(mem);
    KDXCloseIterator(it);
    KDXFreeHandle(handle);
    return 0;
}
