// Schema discovery of the MongoDB back-end: a collection found by name and
// described as a table, from the schema store or by sampling its first
// documents. Nested fields become columns named by their path joined with
// "_"; a field met with several BSON types gets a type wide enough for all
// of them. Sampled descriptions are cached per connection.
#include "mg_kdx.h"
#include "md_schema.h"
#include "mg_owned.h"
#include "type_sizes.h"
#include "unicode.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <list>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

const char kdx_log_source[] = "mg_kdx_schema";

constexpr int32_t name_limit = KDX_NAME_SIZE - 1;
constexpr uint32_t command_not_found = 59;

KDXConnection* connection_of(KDXHandle* handle) { return handle ? handle->connection : nullptr; }

void post(KDXHandle* handle, void* engine, const std::string& message, int32_t native_error = 0,
          const DiagState& state = diag_state::backend_general) {
    kdx_post_error(handle, engine ? engine : handle->engine_connection, state, native_error, KDX_COMPONENT,
                   message.c_str());
}

int32_t clamp_length(uint64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

std::string catalog_or_database(KDXHandle* handle, const char* catalog, int32_t quoted) {
    if (catalog && *catalog) return kdx_fold_name(handle, catalog, quoted);
    KDXConnection* c = connection_of(handle);
    return c ? c->database.c_str() : "";
}

// Copies a text into a fixed field, cut to the field's size as snprintf
// would cut it, without reading a format for each of the many fields a
// column's description fills on every statement.
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
    const size_t n = text ? strnlen(text, N - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

void copy_name(char (&out)[KDX_NAME_SIZE], const char* text) { copy_text(out, text); }

// Cuts a name to the column description's 127 bytes without splitting a
// UTF-8 sequence.
std::string cut_name(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

// ---------------------------------------------------------------------------
// Counting the collections of a name

// A server error (the reply's or the cursor's) that says the server has no
// listCollections.
bool no_list_collections(const bson_error_t& error) {
    return (error.domain == MONGOC_ERROR_SERVER && error.code == command_not_found) ||
           !std::strcmp(error.message, "no such cmd: listCollections");
}

int count_by_list_collections(KDXHandle* handle, void* engine, mongoc_database_t* database, const std::string& table,
                              int* count, bool* unsupported) {
    KDXConnection* c = connection_of(handle);
    // The command itself, its reply read in place: a name matches one
    // collection at most, so the first batch holds it, and no cursor is
    // made for it. A reply whose cursor is still open (the server kept its
    // rows back) is read through one.
    bson_t by_name = BSON_INITIALIZER, command = BSON_INITIALIZER, reply;
    const owned_bson by_name_owner(&by_name), command_owner(&command);
    BSON_APPEND_UTF8(&by_name, "name", table.c_str());
    BSON_APPEND_INT32(&command, "listCollections", 1);
    BSON_APPEND_DOCUMENT(&command, "filter", &by_name);
    BSON_APPEND_BOOL(&command, "nameOnly", true);
    KDX_LOG(c, KDX_LOG_DETAIL, "command: %B", &command);
    bson_error_t error;
    const bool ok = mongoc_database_read_command_with_opts(database, &command, nullptr, nullptr, &reply, &error);
    const owned_bson reply_owner(&reply);
    bson_iter_t it, batch, id;
    if (ok && bson_iter_init(&it, &reply) && bson_iter_find_descendant(&it, "cursor.firstBatch", &batch) &&
        BSON_ITER_HOLDS_ARRAY(&batch) && bson_iter_init(&it, &reply) &&
        bson_iter_find_descendant(&it, "cursor.id", &id) && BSON_ITER_HOLDS_INT(&id) && bson_iter_as_int64(&id) == 0) {
        bson_iter_t entry;
        if (bson_iter_recurse(&batch, &entry))
            while (bson_iter_next(&entry)) ++*count;
        return KDX_SUCCESS;
    }
    if (!ok && no_list_collections(error)) {
        *unsupported = true;
        return KDX_SUCCESS;
    }
    if (ok) {
        bson_t opts = BSON_INITIALIZER;
        const owned_bson opts_owner(&opts);
        BSON_APPEND_DOCUMENT(&opts, "filter", &by_name);
        BSON_APPEND_BOOL(&opts, "nameOnly", true);
        const owned_cursor cursor(mongoc_database_find_collections_with_opts(database, &opts));
        const bson_t* document;
        while (mongoc_cursor_next(cursor.get(), &document)) ++*count;
        if (!mongoc_cursor_error(cursor.get(), &error)) return KDX_SUCCESS;
    }
    KDX_LOG(c, KDX_LOG_ERROR, "cursor error '%s'", error.message);
    post(handle, engine, std::string("An error occurred: ") + error.message, 0, kdx_error_state(error));
    return KDX_ERROR;
}

// Servers before listCollections keep their namespaces in a collection.
int count_by_namespaces(KDXHandle* handle, void* engine, const std::string& catalog, const std::string& table,
                        int* count) {
    KDXConnection* c = connection_of(handle);
    const owned_collection namespaces(
        mongoc_client_get_collection(c->client.get(), catalog.c_str(), "system.namespaces"));
    if (!namespaces) {
        KDX_LOG(c, KDX_LOG_ERROR, "Fails to create collection");
        post(handle, engine, "Fails to create collection");
        return KDX_ERROR;
    }
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    const std::string name = catalog + "." + table;
    BSON_APPEND_UTF8(&filter, "name", name.c_str());
    KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", &filter);
    const owned_cursor cursor(mongoc_collection_find_with_opts(namespaces.get(), &filter, nullptr, nullptr));
    const bson_t* document;
    while (mongoc_cursor_next(cursor.get(), &document)) ++*count;
    bson_error_t error;
    const bool failed = mongoc_cursor_error(cursor.get(), &error);
    if (!failed) return KDX_SUCCESS;
    KDX_LOG(c, KDX_LOG_ERROR, "cursor error '%s'", error.message);
    post(handle, engine, std::string("An error occurred: ") + error.message, 0, kdx_error_state(error));
    return KDX_ERROR;
}

int count_collections(KDXHandle* handle, void* engine, const std::string& catalog, const std::string& table,
                      int* count) {
    KDXConnection* c = connection_of(handle);
    *count = 0;
    if (!handle->legacy_namespaces) {
        bool unsupported = false;
        const int result =
            count_by_list_collections(handle, engine, kdx_database(c, catalog), table, count, &unsupported);
        if (result != KDX_SUCCESS || !unsupported) return result;
        handle->legacy_namespaces = 1;
        KDX_LOG(c, KDX_LOG_ERROR, "revert to pre 3.0 operation");
        *count = 0;
    }
    return count_by_namespaces(handle, engine, catalog, table, count);
}

// The collection a table name finds in a database: the name as the
// case_sensitive mode folds it, or else (an unquoted name where case does
// not decide) the one collection whose name differs only in case.
// KDX_TABLE_NOT_FOUND when there is none; KDX_ERROR (posted) when the name
// is ambiguous or the server fails.
int resolve_collection(KDXHandle* handle, void* engine, const std::string& database, const char* table, int32_t quoted,
                       std::string* name) {
    KDXConnection* c = connection_of(handle);
    *name = kdx_fold_name(handle, table, quoted);
    int count = 0;
    if (int result = count_collections(handle, engine, database, *name, &count); result != KDX_SUCCESS) return result;
    if (count == 0 && kdx_name_any_case(handle, quoted) && !handle->legacy_namespaces) {
        mongoc_database_t* db = kdx_database(c, database);
        bson_t opts = BSON_INITIALIZER;
        const owned_bson opts_owner(&opts);
        BSON_APPEND_BOOL(&opts, "nameOnly", true);
        bson_error_t error;
        char** listed = mongoc_database_get_collection_names_with_opts(db, &opts, &error);
        if (!listed) {
            post(handle, engine, std::string("An error occurred: ") + error.message, 0, kdx_error_state(error));
            return KDX_ERROR;
        }
        std::vector<std::string> names;
        for (char** p = listed; *p; ++p) names.emplace_back(*p);
        bson_strfreev(listed);
        count = kdx_pick_any_case(names, *name, name);
    }
    if (count == 0) return KDX_TABLE_NOT_FOUND;
    if (count > 1) {
        post(handle, engine, "Ambiguious table name");
        return KDX_ERROR;
    }
    return KDX_SUCCESS;
}

} // namespace

// ---------------------------------------------------------------------------
// Cache

namespace {

std::string schema_cache_key(std::string_view database, std::string_view collection) {
    std::string key;
    key.reserve(database.size() + 1 + collection.size());
    key.append(database).push_back('\0');
    key.append(collection);
    return key;
}

} // namespace

KDXTableSchema* kdx_cached_table_schema(KDXHandle* handle, const char* database, const char* collection) {
    const auto found =
        handle->schema_cache_current.find(schema_cache_key(database ? database : "", collection ? collection : ""));
    if (found == handle->schema_cache_current.end()) return nullptr;
    SchemaCacheEntry& entry = *found->second;
    entry.use_count++;
    return entry.table.get();
}

namespace {

// ---------------------------------------------------------------------------
// Column descriptions

void set_text(char (&out)[64], const char* text) { copy_text(out, text); }

} // namespace

// ---------------------------------------------------------------------------
// Sampling

struct kdx_sampler {
    KDXTableSchema* table;
    int32_t charlen;
    int32_t wide;
    // A column is known by its path components joined with NUL bytes, so a
    // top-level key holding a dot is not the nested field of the same text.
    std::unordered_map<std::string, KDXSchemaColumn*> by_path;
    // The columns in the order the table lists them. A nested column goes in
    // after its nearest relative rather than at the end, so the order is
    // kept here and the table's columns (in the order they were met) are put
    // in it when sampling ends.
    using place = std::list<KDXSchemaColumn*>::iterator;
    std::list<KDXSchemaColumn*> order;
    // For each leading run of components (keyed as by_path), the last
    // column in list order whose path starts with it: where a new nested
    // column goes is found without a pass over every column.
    std::unordered_map<std::string, place> last_under;
    std::unordered_set<std::string> names;
    bool failed = false;
    bool capped = false;
};

namespace {

std::string path_key(const std::vector<std::string>& components) {
    std::string key;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i) key += '\0';
        key += components[i];
    }
    return key;
}

std::string joined(const std::vector<std::string>& components, char separator) {
    std::string text;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i) text += separator;
        text += components[i];
    }
    return text;
}

// The column's SQL name: the path joined with "_" and cut to fit, or, when
// another field has that name, the first of name_2, name_3 ... that is free.
std::string unique_name(kdx_sampler* s, const std::vector<std::string>& components) {
    const std::string base = joined(components, '_');
    std::string name = cut_name(base, name_limit);
    for (int n = 2; s->names.count(name); ++n) {
        const std::string suffix = "_" + std::to_string(n);
        name = cut_name(base, name_limit - suffix.size()) + suffix;
    }
    return name;
}

// Where a new nested column goes: after the last column whose path shares
// the longest run of leading components with its own, so the leaves of
// one document stay together; the end when none shares any.
kdx_sampler::place insertion_point(kdx_sampler* s, const std::vector<std::string>& components) {
    for (size_t run = components.size(); run >= 1; --run) {
        const auto found = s->last_under.find(path_key({components.begin(), components.begin() + run}));
        if (found != s->last_under.end()) return std::next(found->second);
    }
    return s->order.end();
}

// Records a nested column just placed as the last of each leading run it
// now ends: every run longer than the one it shares with the column before
// it, and the shared ones where that column was last. At the end of the
// list it ends every run of its path.
void note_position(kdx_sampler* s, kdx_sampler::place here) {
    const KDXSchemaColumn* column = *here;
    if (column->path.empty()) return;
    const bool at_end = std::next(here) == s->order.end();
    const auto before = here == s->order.begin() ? s->order.end() : std::prev(here);
    std::string key;
    for (size_t i = 0; i < column->path.size(); ++i) {
        if (i) key += '\0';
        key += column->path[i];
        const auto [last, fresh] = s->last_under.try_emplace(key, here);
        if (!fresh && (at_end || last->second == before)) last->second = here;
    }
}

// Null when memory ran out: the table still owns and counts every column
// it holds, and the failed sampler leaves them unsorted.
KDXSchemaColumn* new_column(kdx_sampler* s, const std::vector<std::string>& components, int32_t sql_type,
                            int32_t bson_type, int32_t length) try {
    const std::string name = unique_name(s, components);
    auto made = std::make_unique<KDXSchemaColumn>();
    KDXSchemaColumn* column = made.get();
    column->sql_name = name;
    column->mongo_name = joined(components, '.');
    if (components.size() > 1) column->path = components;
    column->sql_type = sql_type;
    column->mongo_type = bson_type;
    column->length = length;
    column->bson_types = kdx_bson_type_bit(bson_type);

    s->table->columns.push_back(std::move(made));
    s->table->column_count++;
    note_position(s, s->order.insert(components.size() > 1 ? insertion_point(s, components) : s->order.end(), column));
    s->names.insert(name);
    s->by_path.emplace(path_key(components), column);
    return column;
} catch (const std::bad_alloc&) {
    return nullptr;
}

// A table is described by at most KDX_MAX_SAMPLED_COLUMNS columns: the
// fields met past that are left out (and the sample says so) rather than
// growing a description no statement could use.
bool room_for_column(kdx_sampler* s) {
    if (s->table->column_count < KDX_MAX_SAMPLED_COLUMNS) return true;
    s->capped = true;
    return false;
}

// The length a value asks of its column: the bytes of a string or of binary
// data, 24 for an ObjectId, charlen for everything else.
int32_t value_length(const kdx_sampler* s, const bson_iter_t* it) {
    switch (bson_iter_type(it)) {
    case BSON_TYPE_UTF8: {
        uint32_t n = 0;
        bson_iter_utf8(it, &n);
        return clamp_length(n);
    }
    case BSON_TYPE_BINARY: {
        uint32_t n = 0;
        const uint8_t* data = nullptr;
        bson_subtype_t subtype;
        bson_iter_binary(it, &subtype, &n, &data);
        return clamp_length(n);
    }
    case BSON_TYPE_OID: return KDX_OBJECT_ID_TEXT;
    default: return s->charlen;
    }
}

// The characters of a value's text: a string's code points, as the text
// functions count them; for anything else its length.
int32_t value_characters(const bson_iter_t* it, int32_t length) {
    if (bson_iter_type(it) != BSON_TYPE_UTF8) return length;
    uint32_t n = 0;
    const char* text = bson_iter_utf8(it, &n);
    int32_t count = 0;
    for (uint32_t at = 0; at < n && count < length; ++count)
        at += static_cast<uint32_t>(utf8_char_bytes(text + at, n - at));
    return count;
}

// The JSON text of a document or array, as the scan shows it.
int32_t json_length(const bson_iter_t* it) {
    uint32_t n = 0;
    const uint8_t* data = nullptr;
    if (BSON_ITER_HOLDS_DOCUMENT(it)) bson_iter_document(it, &n, &data);
    else bson_iter_array(it, &n, &data);
    bson_t content;
    if (!data || !bson_init_static(&content, data, n)) return 0;
    size_t length = 0;
    char* json = bson_as_json(&content, &length);
    bson_free(json);
    return clamp_length(length);
}

void note_value(kdx_sampler* s, const std::vector<std::string>& components, const bson_iter_t* it) {
    const int32_t type = static_cast<int32_t>(bson_iter_type(it));
    const int32_t length = value_length(s, it);
    const int32_t characters = value_characters(it, length);
    auto found = s->by_path.find(path_key(components));
    if (found == s->by_path.end()) {
        if (!room_for_column(s)) return;
        KDXSchemaColumn* made = new_column(s, components, bson_to_sql_type(type, s->wide), type, length);
        if (made) made->characters = characters;
        else s->failed = true;
        return;
    }
    KDXSchemaColumn* column = found->second;
    // A null carries no type: it neither widens a column nor replaces the
    // BSON type that filters and written values go by. A column met only
    // as null so far takes its type from its first value.
    const uint32_t typeless = kdx_bson_type_bit(BSON_TYPE_NULL) | kdx_bson_type_bit(BSON_TYPE_UNDEFINED);
    const bool no_type = type == BSON_TYPE_NULL || type == BSON_TYPE_UNDEFINED;
    const bool untyped_so_far = (column->bson_types & ~typeless) == 0;
    column->bson_types |= kdx_bson_type_bit(type);
    if (no_type) return;
    if (untyped_so_far) {
        column->sql_type = bson_to_sql_type(type, s->wide);
        column->mongo_type = type;
        column->length = length;
        column->characters = characters;
        return;
    }
    column->sql_type = merge_sql_type(column->sql_type, type, s->wide);
    column->mongo_type = type;
    // An ObjectId asks for its 24 characters, not charlen: a field of
    // ObjectIds keeps their width however many documents hold one.
    if (length > column->length) column->length = length;
    if (characters > column->characters) column->characters = characters;
}

void walk(kdx_sampler* s, std::vector<std::string>& components, const bson_iter_t* it) {
    if (BSON_ITER_HOLDS_DOCUMENT(it) || BSON_ITER_HOLDS_ARRAY(it)) {
        bson_iter_t child;
        if (!bson_iter_recurse(it, &child)) return;
        while (!s->failed && bson_iter_next(&child)) {
            components.emplace_back(bson_iter_key(&child));
            walk(s, components, &child);
            components.pop_back();
        }
        return;
    }
    note_value(s, components, it);
}

// A top-level document or array has a column of its own, holding its JSON
// text, before its leaves get theirs.
void note_container(kdx_sampler* s, const std::vector<std::string>& components, const bson_iter_t* it) {
    const int32_t type = static_cast<int32_t>(bson_iter_type(it));
    const int32_t length = json_length(it);
    auto found = s->by_path.find(path_key(components));
    if (found == s->by_path.end()) {
        const int32_t long_text = s->wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
        if (room_for_column(s) && !new_column(s, components, long_text, type, length)) s->failed = true;
        return;
    }
    KDXSchemaColumn* column = found->second;
    const uint32_t typeless = kdx_bson_type_bit(BSON_TYPE_NULL) | kdx_bson_type_bit(BSON_TYPE_UNDEFINED);
    const bool untyped_so_far = (column->bson_types & ~typeless) == 0;
    column->sql_type = untyped_so_far ? (s->wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR)
                                      : merge_sql_type(column->sql_type, type, s->wide);
    column->mongo_type = type;
    column->bson_types |= kdx_bson_type_bit(type);
    if (untyped_so_far || length > column->length) column->length = length;
    if (untyped_so_far || length > column->characters) column->characters = length;
}

} // namespace

int32_t kdx_described_text_width(int32_t sampled, int32_t charlen) {
    const int64_t tenfold = std::min<int64_t>(int64_t{sampled} * 10, 2550);
    return static_cast<int32_t>(std::max({int64_t{charlen}, tenfold, int64_t{sampled}}));
}

uint32_t kdx_bson_type_bit(int32_t bson_type) {
    if (bson_type >= 0 && bson_type <= 19) return 1u << bson_type;
    if (bson_type == BSON_TYPE_MAXKEY) return 1u << 30;
    if (bson_type == BSON_TYPE_MINKEY) return 1u << 31;
    return 0;
}

kdx_sampler* kdx_sampler_new(KDXTableSchema* table, int32_t charlen, int32_t wide) try {
    auto s = std::make_unique<kdx_sampler>();
    s->table = table;
    s->charlen = charlen;
    s->wide = wide;
    for (const std::unique_ptr<KDXSchemaColumn>& column : table->columns)
        note_position(s.get(), s->order.insert(s->order.end(), column.get()));
    return s.release();
} catch (const std::bad_alloc&) {
    return nullptr;
}

void kdx_sampler_free(kdx_sampler* sampler) { delete sampler; }

bool kdx_sampler_capped(const kdx_sampler* sampler) { return sampler->capped; }

bool kdx_sample_document(kdx_sampler* s, const bson_t* document) {
    bson_iter_t it;
    if (!bson_iter_init(&it, document)) return !s->failed;
    std::vector<std::string> components;
    while (!s->failed && bson_iter_next(&it)) {
        components.assign(1, bson_iter_key(&it));
        if (BSON_ITER_HOLDS_DOCUMENT(&it) || BSON_ITER_HOLDS_ARRAY(&it)) note_container(s, components, &it);
        if (!s->failed) walk(s, components, &it);
    }
    return !s->failed;
}

bool kdx_finish_sampling(kdx_sampler* s) try {
    if (s->failed) return false;
    std::unordered_map<const KDXSchemaColumn*, size_t> rank;
    for (const KDXSchemaColumn* column : s->order) rank.emplace(column, rank.size());
    std::sort(s->table->columns.begin(), s->table->columns.end(),
              [&rank](const auto& a, const auto& b) { return rank.at(a.get()) < rank.at(b.get()); });
    return true;
} catch (const std::bad_alloc&) {
    return false;
}

int32_t bson_to_sql_type(int32_t bson_type, int32_t wide) {
    switch (bson_type) {
    case BSON_TYPE_DOUBLE: return SQL_DOUBLE;
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: return wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    case BSON_TYPE_BINARY: return SQL_VARBINARY;
    case BSON_TYPE_BOOL: return SQL_TINYINT;
    case BSON_TYPE_DATE_TIME: return SQL_TYPE_TIMESTAMP;
    case BSON_TYPE_INT32: return SQL_INTEGER;
    case BSON_TYPE_TIMESTAMP: return SQL_VARCHAR;
    case BSON_TYPE_INT64: return SQL_BIGINT;
    default: return wide ? SQL_WVARCHAR : SQL_VARCHAR;
    }
}

int32_t merge_sql_type(int32_t sql_type, int32_t bson_type, int32_t wide) {
    const int32_t text = wide ? SQL_WVARCHAR : SQL_VARCHAR;
    const int32_t long_text = wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    if (sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR) return long_text;
    if (sql_type == SQL_VARBINARY) {
        const bool known =
            (bson_type >= 0 && bson_type <= 18) || bson_type == BSON_TYPE_MAXKEY || bson_type == BSON_TYPE_MINKEY;
        return known ? SQL_VARBINARY : text;
    }
    if (bson_type == BSON_TYPE_DOCUMENT || bson_type == BSON_TYPE_ARRAY) return long_text;
    if (bson_type == BSON_TYPE_BINARY) return SQL_VARBINARY;
    const bool dbl = bson_type == BSON_TYPE_DOUBLE, i32 = bson_type == BSON_TYPE_INT32;
    const bool i64 = bson_type == BSON_TYPE_INT64, boolean = bson_type == BSON_TYPE_BOOL;
    const bool undefined = bson_type == BSON_TYPE_UNDEFINED, date = bson_type == BSON_TYPE_DATE_TIME;
    switch (sql_type) {
    case SQL_INTEGER:
        if (dbl) return SQL_DOUBLE;
        if (i64) return SQL_BIGINT;
        if (i32 || boolean || undefined) return SQL_INTEGER;
        return text;
    case SQL_DOUBLE:
        if (dbl || i32 || i64 || undefined) return SQL_DOUBLE;
        return text;
    case SQL_TYPE_TIMESTAMP:
        if (undefined || date) return SQL_TYPE_TIMESTAMP;
        return text;
    case SQL_TINYINT:
        if (dbl) return SQL_DOUBLE;
        if (i32) return SQL_INTEGER;
        if (i64) return SQL_BIGINT;
        if (boolean || undefined) return SQL_TINYINT;
        return text;
    case SQL_BIGINT:
        if (dbl) return SQL_DOUBLE;
        if (i32 || i64 || boolean || undefined) return SQL_BIGINT;
        return text;
    default: return text;
    }
}

// ---------------------------------------------------------------------------
// Descriptions

void kdx_cache_table_schema(KDXHandle* handle, const char* database, const char* collection, KDXTableSchema* table) {
    try {
        SchemaCacheEntry entry;
        entry.database = database ? database : "";
        entry.collection = collection ? collection : "";
        entry.use_count = 1;
        std::string key = schema_cache_key(entry.database, entry.collection);
        handle->schema_cache.push_front(std::move(entry));
        try {
            handle->schema_cache_current[std::move(key)] = &handle->schema_cache.front();
        } catch (const std::bad_alloc&) {
            // Not found again, as if never kept: it is freed with the cache.
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    handle->schema_cache.front().table.reset(table);
}

KDXTableSchema* kdx_get_table_schema(KDXHandle* handle, void* engine, const char* collection, const char* database,
                                     int add_id) {
    KDXConnection* c = connection_of(handle);
    if (!c) return nullptr;
    if (c->schema_open) return md_table_schema(handle, engine, collection, database);
    const char* db = database && *database ? database : c->database.c_str();
    if (!collection) collection = "";
    if (KDXTableSchema* hit = kdx_cached_table_schema(handle, db, collection)) return hit;

    const owned_collection source(c->client_open ? mongoc_client_get_collection(c->client.get(), db, collection)
                                                 : nullptr);
    if (!source) {
        post(handle, engine, "Fails to create collection");
        return nullptr;
    }
    KDXTableSchema* table = new (std::nothrow) KDXTableSchema;
    kdx_sampler* sampler = table ? kdx_sampler_new(table, c->charlen > 0 ? c->charlen : 255, c->defaultw) : nullptr;
    if (!sampler) {
        kdx_free_table_schema(table);
        post(handle, engine, diag_state::backend_memory.format, 0, diag_state::backend_memory);
        return nullptr;
    }
    table->handle = handle;
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    if (c->preview > 0) BSON_APPEND_INT64(&opts, "limit", c->preview);
    const owned_cursor owned(mongoc_collection_find_with_opts(source.get(), &filter, &opts, nullptr));
    mongoc_cursor_t* cursor = owned.get();
    const bson_t* document;
    int64_t read = 0;
    bool ok = true;
    while (ok && mongoc_cursor_more(cursor) && mongoc_cursor_next(cursor, &document)) {
        ++read;
        ok = kdx_sample_document(sampler, document);
    }
    bson_error_t error;
    const bool failed = mongoc_cursor_error(cursor, &error);
    if (failed || !ok) {
        kdx_sampler_free(sampler);
        kdx_free_table_schema(table);
        post(handle, engine,
             failed ? std::string("An error occurred: ") + error.message : diag_state::backend_memory.format, 0,
             failed ? kdx_error_state(error) : diag_state::backend_memory);
        return nullptr;
    }
    try {
        table->database = db;
        table->collection = collection;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok && read == 0 && add_id) {
        const int32_t text = c->defaultw ? SQL_WVARCHAR : SQL_VARCHAR;
        ok = new_column(sampler, {"_id"}, text, BSON_TYPE_OID, 24) != nullptr;
    }
    ok = ok && kdx_finish_sampling(sampler);
    const bool capped = kdx_sampler_capped(sampler);
    kdx_sampler_free(sampler);
    if (!ok) {
        kdx_free_table_schema(table);
        post(handle, engine, diag_state::backend_memory.format, 0, diag_state::backend_memory);
        return nullptr;
    }
    KDX_LOG(c, KDX_LOG_DETAIL, "sampled %s.%s: %d documents, %d columns", db, collection, static_cast<int32_t>(read),
            table->column_count);
    if (capped)
        post(handle, engine,
             "The sample met more fields than the " + std::to_string(KDX_MAX_SAMPLED_COLUMNS) +
                 " columns a table is described by; the fields past them are not columns",
             0, diag_state::backend_warning);
    // An empty collection described without its _id would hide the _id from
    // the lookups that come after; such a description is not kept.
    if (read > 0 || add_id) kdx_cache_table_schema(handle, db, collection, table);
    return table;
}

int kdx_fill_column_info(KDXHandle* handle, KDXColumnInfo* out, const KDXSchemaColumn* column, int32_t ordinal,
                         const char* catalog, const char* table) {
    *out = KDXColumnInfo{};
    copy_name(out->catalog, catalog);
    copy_name(out->schema, "dbo");
    copy_name(out->table, table);
    copy_name(out->name, column->sql_name);
    out->ordinal = ordinal;
    TypeInfo& t = out->type;
    set_text(t.constant_name, bson_type_name(column->mongo_type));
    copy_text(t.mongo_path, column->mongo_name);
    const bool is_id = column->mongo_name && !std::strcmp(column->mongo_name, "_id");
    t.nullable = is_id ? 0 : 1;
    t.auto_unique_value = is_id ? 1 : 0;
    t.updatable = is_id ? 0 : 1;

    const bool wide = handle->connection && handle->connection->defaultw;
    const bool odbc3 = handle->odbc_version == 3;
    // A text's bytes, and the characters a wide type's size counts (its
    // bytes where the sample did not count them).
    const int32_t n = column->length;
    const int32_t characters = column->characters > 0 ? std::min(column->characters, n) : n;
    // Only a field that held nothing but ObjectIds has the ObjectId's fixed
    // width; a text column that also met longer strings keeps their length.
    const uint32_t other_types =
        column->bson_types & ~(kdx_bson_type_bit(BSON_TYPE_OID) | kdx_bson_type_bit(BSON_TYPE_NULL) |
                               kdx_bson_type_bit(BSON_TYPE_UNDEFINED));
    const bool object_id = column->mongo_type == BSON_TYPE_OID && other_types == 0;
    // A column typed by the strings the sample met (only strings, beside
    // ObjectIds and nulls) is described wider than the longest of them: a
    // later document may hold a longer text, and clients size their buffers
    // and parameters by the description. The cells the engine keeps of a
    // value stay at the sampled size; a longer value is kept apart whole.
    const bool sampled_strings = (column->bson_types & kdx_bson_type_bit(BSON_TYPE_UTF8)) &&
                                 (other_types & ~kdx_bson_type_bit(BSON_TYPE_UTF8)) == 0;
    const int32_t charlen = handle->connection && handle->connection->charlen > 0 ? handle->connection->charlen : 255;
    int32_t sampled_size = 0;
    auto described = [&](int32_t sampled) {
        if (!sampled_strings) return sampled;
        sampled_size = sampled;
        return kdx_described_text_width(sampled, charlen);
    };
    auto character = [&](int32_t type, const char* name, int32_t size, int32_t octets) {
        t.sql_type = type;
        set_text(t.type_name, name);
        t.display_size = t.column_size = t.radix_precision = size;
        t.octet_length = octets;
        set_text(t.literal_prefix, "'");
        set_text(t.literal_suffix, "'");
    };
    auto long_text = [&](int32_t type, const char* name) {
        character(type, name, INT32_MAX, INT32_MAX);
        t.create_params[0] = '\0';
    };
    // The sizes follow from the type (below).
    auto number = [&](int32_t type, const char* name) {
        t.sql_type = type;
        set_text(t.type_name, name);
    };
    auto datetime = [&](int32_t odbc3_type, int32_t odbc2_type, const char* name, const char* prefix, int32_t code) {
        number(odbc3 ? odbc3_type : odbc2_type, name);
        set_text(t.literal_prefix, prefix);
        set_text(t.literal_suffix, "'}");
        t.datetime_code = code;
    };

    const int32_t object_id_width =
        std::max(KDX_OBJECT_ID_TEXT, handle->connection ? handle->connection->object_id_width : 0);
    switch (column->sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
        if (object_id) {
            character(column->sql_type, column->sql_type == SQL_CHAR ? "CHAR" : "VARCHAR", object_id_width,
                      object_id_width);
            set_text(t.create_params, "length");
        } else if (n > 255) {
            long_text(wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR, wide ? "LONGNVARCHAR" : "LONGVARCHAR");
        } else if (column->sql_type == SQL_CHAR) {
            character(wide ? SQL_WCHAR : SQL_CHAR, wide ? "WCHAR" : "CHAR", described(wide ? characters : n), n);
            set_text(t.create_params, "length");
        } else {
            character(wide ? SQL_WVARCHAR : SQL_VARCHAR, wide ? "WVARCHAR" : "VARCHAR",
                      described(wide ? characters : n), n);
            set_text(t.create_params, "length");
        }
        break;
    case SQL_WVARCHAR:
        character(SQL_WVARCHAR, "NVARCHAR", object_id ? object_id_width : described(characters), n);
        set_text(t.create_params, "length");
        break;
    case SQL_LONGVARCHAR: long_text(SQL_LONGVARCHAR, "LONGVARCHAR"); break;
    case SQL_WLONGVARCHAR: long_text(SQL_WLONGVARCHAR, "LONGNVARCHAR"); break;
    case SQL_VARBINARY:
        character(SQL_VARBINARY, "VARBINARY", n, n);
        set_text(t.create_params, "length");
        break;
    // Binary columns that CREATE TABLE or the schema editor declare.
    case SQL_BINARY:
        character(SQL_BINARY, "BINARY", n, n);
        set_text(t.create_params, "length");
        break;
    case SQL_LONGVARBINARY: long_text(SQL_LONGVARBINARY, "LONGVARBINARY"); break;
    case SQL_INTEGER: number(SQL_INTEGER, "INTEGER"); break;
    case SQL_SMALLINT: number(SQL_SMALLINT, "SMALLINT"); break;
    case SQL_TINYINT: number(SQL_TINYINT, "TINYINT"); break;
    case SQL_BIGINT: number(SQL_BIGINT, "BIGINT"); break;
    case SQL_DOUBLE: number(SQL_DOUBLE, "DOUBLE"); break;
    case SQL_FLOAT: number(SQL_FLOAT, "FLOAT"); break;
    case SQL_REAL: number(SQL_REAL, "REAL"); break;
    case SQL_BIT: number(SQL_BIT, "BIT"); break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        number(column->sql_type, column->sql_type == SQL_NUMERIC ? "NUMERIC" : "DECIMAL");
        t.precision = column->precision;
        t.scale = column->scale;
        break;
    case SQL_DATE:
    case SQL_TYPE_DATE: datetime(SQL_TYPE_DATE, SQL_DATE, "DATE", "{d '", 1); break;
    case SQL_TIME:
    case SQL_TYPE_TIME: datetime(SQL_TYPE_TIME, SQL_TIME, "TIME", "{t '", 2); break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        // The fractional digits are the precision of a datetime: an
        // application that sizes its timestamps from the description keeps
        // the milliseconds.
        datetime(SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP, "TIMESTAMP", "{ts '", 3);
        t.decimal_digits = KDX_TIMESTAMP_DIGITS;
        break;
    default:
        kdx_post_error(handle, handle->engine_connection, diag_state::backend_general, column->sql_type, KDX_COMPONENT,
                       "Unexpected type in GetColumnInfo");
        return KDX_ERROR;
    }
    apply_type_sizes(&t);
    // The engine's cells keep the octets of the sampled width.
    if (sampled_size > 0 && sampled_size < t.column_size)
        t.cell_octets = static_cast<int32_t>(type_sizes(t.sql_type, sampled_size, 0, 0).octet_length);
    t.searchable = (t.sql_type == SQL_LONGVARCHAR || t.sql_type == SQL_WLONGVARCHAR) ? SQL_PRED_CHAR
                   : t.sql_type == SQL_LONGVARBINARY                                 ? SQL_PRED_NONE
                                                                                     : SQL_SEARCHABLE;
    switch (t.sql_type) {
    case SQL_DATE:
    case SQL_TYPE_DATE: t.verbose_type = SQL_TYPE_DATE; break;
    case SQL_TIME:
    case SQL_TYPE_TIME: t.verbose_type = SQL_TYPE_TIME; break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: t.verbose_type = SQL_TYPE_TIMESTAMP; break;
    default: t.verbose_type = t.sql_type; break;
    }
    return KDX_SUCCESS;
}

// ---------------------------------------------------------------------------
// Lookups

int KDXGetTableInfo(void* engine, KDXHandle* handle, const KDXQualifiedName& asked, KDXTableInfo* out) {
    KDXConnection* c = connection_of(handle);
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXGetTableInfo");
    if (c && c->schema_open) return MD_KDXGetTableInfo(engine, handle, asked, out);
    auto done = [c](int result) {
        KDX_LOG(c, KDX_LOG_EXIT, "KDXGetTableInfo, return value=%d", result);
        return result;
    };
    if (!c || !c->client_open) {
        post(handle, engine, "Fails to create collection");
        return done(KDX_ERROR);
    }
    const std::string database = catalog_or_database(handle, asked.catalog, asked.catalog_quoted);
    std::string name;
    if (int result = resolve_collection(handle, engine, database, asked.table, asked.table_quoted, &name);
        result != KDX_SUCCESS)
        return done(result);
    KDXTableSchema* description = kdx_get_table_schema(handle, engine, name.c_str(), database.c_str(), 1);
    if (!description) return done(KDX_TABLE_NOT_FOUND);
    copy_name(out->catalog, database.c_str());
    copy_name(out->schema, "dbo");
    copy_name(out->table, name.c_str());
    out->column_count = description->column_count;
    out->key_count = 0;
    for (int32_t i = 0; i < description->column_count; ++i) {
        const char* path = description->columns[i]->mongo_name;
        if (path && !std::strcmp(path, "_id")) out->key_count++;
    }
    kdx_release_table_schema(handle, description, 1);
    return done(KDX_SUCCESS);
}

int KDXGetColumnInfo(void* engine, KDXHandle* handle, const KDXQualifiedName& asked, int32_t, KDXColumnInfo* out,
                     const KDXTableInfo* found) {
    KDXConnection* c = connection_of(handle);
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXGetColumnInfo");
    auto done = [c](int result) {
        KDX_LOG(c, KDX_LOG_EXIT, "KDXGetColumnInfo, return value=%d", result);
        return result;
    };
    // The table the name finds, as the table lookup found it: the statement's
    // own lookup of the name, when it is given with names it could hold
    // whole, spares asking the server the same again.
    const bool whole = found && found->catalog[0] && found->table[0] &&
                       std::strlen(found->catalog) < KDX_NAME_SIZE - 1 && std::strlen(found->table) < KDX_NAME_SIZE - 1;
    std::string database = whole ? found->catalog : catalog_or_database(handle, asked.catalog, asked.catalog_quoted);
    std::string name = whole ? found->table : kdx_fold_name(handle, asked.table, asked.table_quoted);
    if (!whole && kdx_name_any_case(handle, asked.table_quoted)) {
        const int resolved = c && c->schema_open
                                 ? md_resolve_table(handle, engine, database, asked.table_quoted, &name)
                                 : resolve_collection(handle, engine, database, asked.table, asked.table_quoted, &name);
        if (resolved != KDX_SUCCESS) return done(resolved);
    }
    KDXTableSchema* description = kdx_get_table_schema(handle, engine, name.c_str(), database.c_str(), 1);
    if (!description) return done(KDX_TABLE_NOT_FOUND);
    for (int32_t i = 0; i < description->column_count; ++i) {
        if (kdx_fill_column_info(handle, &out[i], description->columns[i].get(), i, database.c_str(), name.c_str()) !=
            KDX_SUCCESS) {
            kdx_release_table_schema(handle, description, 1);
            return done(KDX_ERROR);
        }
    }
    kdx_release_table_schema(handle, description, 1);
    return done(KDX_SUCCESS);
}
