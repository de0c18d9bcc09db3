// The view catalogue back-end. This system keeps no views, so every lookup
// of a view is "not found" and every listing has no rows; what the back-end
// does answer is SQLGetTypeInfo, from two fixed tables over the engine's
// type catalogue.
#include "views.h"
#include "backend_common.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Arms, walks and reads one real result set, the list of SQL types. get_type_info stores the
// requested type in the iterator, each fetch then builds one row in the iterator's work record,
// and get_data reads columns out of that record, so it has to follow a successful fetch. The
// handle carries the ODBC version stored by set_attr, which picks both the table to walk and the
// date codes to look for. The remaining slots get fixed answers, and views_kdx_init ties
// everything to the driver.
struct views_handle : KDXBackendHandle {
    Connection* engine;
    DALServiceFn service;
    DALPostFn post;
    int32_t odbc_version;
};

// Made by calloc and released by free, so no constructor or destructor runs. A member added here
// must be valid when zero-filled and must own nothing.
struct views_iterator : KDXBackendIterator {
    void* statement;
    views_handle* handle;
    // Set once a listing has run out; fetch then keeps answering KDX_NO_DATA until get_type_info
    // or reset_iterator clears it.
    int32_t end_of_data;
    // Nonzero between get_type_info and the next reset or listing. While it is zero, fetch has no
    // rows and get_data is an error.
    int32_t type_mode;
    // Zero asks for every row. Any other value is a type code already translated to the date codes
    // of the handle's version.
    int32_t requested;
    // Index of the next table row to examine, one past the row now held in work.
    int32_t position;
    TypeInfo work;
};

// One row of a type table: its SQL type and, for the autonumber row, the
// values that replace the catalogue's.
struct type_row {
    // Not a unique key: SQL_INTEGER stands in two rows, so a request for it returns both the plain
    // and the autonumber entry.
    int32_t sql_type;
    bool autonumber;
};

// Ends both tables. The scan in fetch has no other bound, so this must stay the last row and
// differ from every code that is listed.
constexpr int32_t end_marker = -9999;

// Without a requested type, rows come back in exactly this order.
constexpr type_row odbc3_types[] = {
    {SQL_CHAR, false},          {SQL_WCHAR, false},         {SQL_VARCHAR, false},
    {SQL_WVARCHAR, false},      {SQL_LONGVARCHAR, false},   {SQL_WLONGVARCHAR, false},
    {SQL_DECIMAL, false},       {SQL_NUMERIC, false},       {SQL_SMALLINT, false},
    {SQL_INTEGER, false},       {SQL_INTEGER, true},        {SQL_REAL, false},
    {SQL_FLOAT, false},         {SQL_DOUBLE, false},        {SQL_BIT, false},
    {SQL_TINYINT, false},       {SQL_BIGINT, false},        {SQL_BINARY, false},
    {SQL_VARBINARY, false},     {SQL_LONGVARBINARY, false}, {SQL_TYPE_DATE, false},
    {SQL_TYPE_TIME, false},     {SQL_TYPE_TIMESTAMP, false}, {SQL_INTERVAL_MONTH, false},
    {SQL_INTERVAL_YEAR, false}, {SQL_INTERVAL_DAY, false},  {SQL_INTERVAL_HOUR, false},
    {SQL_INTERVAL_MINUTE, false}, {SQL_INTERVAL_SECOND, false}, {SQL_INTERVAL_DAY_TO_HOUR, false},
    {SQL_INTERVAL_DAY_TO_MINUTE, false}, {SQL_INTERVAL_DAY_TO_SECOND, false},
    {SQL_INTERVAL_HOUR_TO_MINUTE, false}, {SQL_INTERVAL_HOUR_TO_SECOND, false},
    {SQL_INTERVAL_MINUTE_TO_SECOND, false}, {end_marker, false},
};
// Thirty-five type rows and the end marker. Adding a row means changing this number too.
static_assert(sizeof odbc3_types / sizeof odbc3_types[0] == 36);

// The same leading rows, with the ODBC 2 date, time and timestamp codes and without the interval
// types.
constexpr type_row odbc2_types[] = {
    {SQL_CHAR, false},      {SQL_WCHAR, false},         {SQL_VARCHAR, false},    {SQL_WVARCHAR, false},
    {SQL_LONGVARCHAR, false}, {SQL_WLONGVARCHAR, false}, {SQL_DECIMAL, false},   {SQL_NUMERIC, false},
    {SQL_SMALLINT, false},  {SQL_INTEGER, false},       {SQL_INTEGER, true},     {SQL_REAL, false},
    {SQL_FLOAT, false},     {SQL_DOUBLE, false},        {SQL_BIT, false},        {SQL_TINYINT, false},
    {SQL_BIGINT, false},    {SQL_BINARY, false},        {SQL_VARBINARY, false},  {SQL_LONGVARBINARY, false},
    {SQL_DATE, false},      {SQL_TIME, false},          {SQL_TIMESTAMP, false},  {end_marker, false},
};
// Twenty-three type rows and the end marker.
static_assert(sizeof odbc2_types / sizeof odbc2_types[0] == 24);

// A missing handle or any version other than 3 gives the ODBC 2 table. get_type_info makes the
// same test when it translates date codes; if the two disagreed, a requested date would not be
// found.
const type_row* table_of(const views_handle* h) { return h && h->odbc_version == 3 ? odbc3_types : odbc2_types; }

views_handle* handle_of(KDXBackendHandle* handle) { return static_cast<views_handle*>(handle); }
views_iterator* iterator_of(KDXBackendIterator* iterator) { return static_cast<views_iterator*>(iterator); }

// The handle holds the posting function, so without a handle the message is dropped and the caller
// has just the return code.
void post(views_handle* h, void* engine, const DiagState& state, const char* message = nullptr) {
    if (h) kdx_service_post(h->post, engine, state, message);
}

int32_t alloc_handle(Connection* engine, KDXBackendHandle** out, DALServiceFn service, DALPostFn post, const char*) {
    views_handle* h = nullptr;
    const int32_t result = alloc_handle_block(engine, service, post, &h);
    *out = h;
    return result;
}

// The multiplexor hands over the environment's ODBC version before
// connecting; it chooses the connection's type table.
int32_t set_attr(KDXBackendHandle* handle, int32_t attribute, intptr_t value) {
    // Attribute 0 is the ODBC version. Other attributes are ignored and still answered with
    // success.
    if (attribute == 0 && handle) handle_of(handle)->odbc_version = static_cast<int32_t>(value);
    return KDX_SUCCESS;
}

KDXBackendIterator* open_iterator(void* engine, KDXBackendHandle* handle) {
    // Zero-filled memory leaves type_mode at 0, so a fetch before get_type_info finds no data.
    views_iterator* it = static_cast<views_iterator*>(std::calloc(1, sizeof(views_iterator)));
    if (!it) {
        post(handle_of(handle), engine, diag_state::backend_memory);
        return nullptr;
    }
    // Kept so that no_permissions can post its diagnostic against the right statement.
    it->statement = engine;
    it->handle = handle_of(handle);
    return it;
}

// Frees the iterator block alone; the statement and handle it points to are borrowed.
void close_iterator(KDXBackendIterator* iterator) { std::free(iterator_of(iterator)); }

void reset_iterator(KDXBackendIterator* iterator) {
    views_iterator* it = iterator_of(iterator);
    if (!it) return;
    // Ends the type listing: get_type_info must be called again before fetch returns rows. The
    // fields left as they are, requested and work, are overwritten before their next use.
    it->type_mode = 0;
    it->end_of_data = 0;
    it->position = 0;
}

// Every listing: there is no stored view to list.
template <typename... Rest>
int32_t no_rows(KDXBackendIterator* iterator, Rest...) {
    views_iterator* it = iterator_of(iterator);
    // An iterator may have served a type listing before; clearing the mode stops get_data from
    // reading that listing's last row.
    it->type_mode = 0;
    it->end_of_data = 1;
    return KDX_SUCCESS;
}

// The slot's own signature fixes Rest, so one template fits lookups with different argument lists.
// None of the arguments is read.
template <typename... Rest>
int32_t not_found(Rest...) {
    return KDX_TABLE_NOT_FOUND;
}

int32_t no_permissions(KDXBackendIterator* iterator, KDXTableInfo*, void*) {
    views_iterator* it = iterator_of(iterator);
    // Grant and revoke both end here. A null iterator is tolerated: the handle is then null too
    // and post does nothing.
    post(it ? it->handle : nullptr, it ? it->statement : nullptr, diag_state::backend_general,
         "General error: Permissions not currently supported on VIEWS");
    return KDX_ERROR;
}

// The most digits CAST and a declared NUMERIC or DECIMAL take.
constexpr int32_t max_numeric_precision = 38;

// Prepares the listing without producing a row. The type is not checked here; one that the table
// lacks gives an empty result at the first fetch.
int32_t get_type_info(KDXBackendIterator* iterator, int32_t sql_type) {
    views_iterator* it = iterator_of(iterator);
    const bool odbc3 = it->handle && it->handle->odbc_version == 3;
    // Each version asks for dates and times by its own codes.
    if (odbc3 && sql_type >= SQL_DATE && sql_type <= SQL_TIMESTAMP) sql_type += SQL_TYPE_DATE - SQL_DATE;
    // The three codes are consecutive in both versions, so a single offset of 82 serves them all:
    // 93 becomes 11 here, and 9 becomes 91 in the opposite direction above.
    if (!odbc3 && sql_type >= SQL_TYPE_DATE && sql_type <= SQL_TYPE_TIMESTAMP) sql_type -= SQL_TYPE_DATE - SQL_DATE;
    it->requested = sql_type;
    it->type_mode = 1;
    it->end_of_data = 0;
    it->position = 0;
    return KDX_SUCCESS;
}

int32_t fetch(KDXBackendIterator* iterator) {
    views_iterator* it = iterator_of(iterator);
    if (!it->type_mode || it->end_of_data) return KDX_NO_DATA;
    const type_row* rows = table_of(it->handle);
    // The scan resumes at position, which lets a type have several rows. For SQL_INTEGER the first
    // fetch stops at index 9, the second at index 10, and the third runs on to the marker.
    if (it->requested != 0)
        while (rows[it->position].sql_type != end_marker && rows[it->position].sql_type != it->requested)
            ++it->position;
    const type_row& row = rows[it->position];
    if (row.sql_type == end_marker) {
        it->end_of_data = 1;
        return KDX_NO_DATA;
    }
    // Cleared first so that values set for one row, such as the autonumber flag, do not carry over
    // to the next.
    it->work = TypeInfo{};
    // A type the catalogue cannot describe ends the whole listing instead of being skipped, so
    // each code in the tables needs a catalogue entry.
    if (type_info_for_sql_type(&it->work, row.sql_type) != 0) {
        it->end_of_data = 1;
        return KDX_NO_DATA;
    }
    if (row.autonumber) {
        // Both name fields must have room for 19 bytes, the terminator included.
        std::strcpy(it->work.type_name, "INTEGER AUTONUMBER");
        std::strcpy(it->work.constant_name, "INTEGER AUTONUMBER");
        it->work.nullable = SQL_NO_NULLS;
        it->work.auto_unique_value = 1;
    }
    // Stored dates carry milliseconds: the timestamp type says so, so that
    // applications that size their timestamp parameters from it keep them.
    if (row.sql_type == SQL_TYPE_TIMESTAMP || row.sql_type == SQL_TIMESTAMP)
        it->work.maximum_scale = KDX_TIMESTAMP_DIGITS;
    // An exact number's size here is the most digits a declaration takes.
    if (row.sql_type == SQL_NUMERIC || row.sql_type == SQL_DECIMAL) {
        // Both limits are replaced before apply_type_sizes runs, so it works from the new values.
        it->work.precision = max_numeric_precision;
        it->work.maximum_scale = max_numeric_precision;
        apply_type_sizes(&it->work);
    }
    // Steps past the delivered row; without this a requested type would match the same row
    // forever.
    ++it->position;
    return KDX_SUCCESS;
}

// Column numbers follow the SQLGetTypeInfo result set, 1 to 19. The requested C type is ignored
// here, and each column is written as text or as an integer according to its own kind.
int32_t get_data(KDXBackendIterator* iterator, int32_t column, int32_t, void* buffer, int64_t length, int64_t* out) {
    views_iterator* it = iterator_of(iterator);
    if (!it->type_mode) return KDX_ERROR;
    const TypeInfo& t = it->work;
    const bool interval = t.verbose_type == SQL_INTERVAL;
    const bool datetime = t.verbose_type == SQL_DATETIME;
    switch (column) {
    case 1: return kdx_put_text(t.type_name, buffer, length, out);
    case 2: return kdx_put_int(t.sql_type, buffer, length, out);
    case 3: return kdx_put_int(t.radix_precision, buffer, length, out);
    // An empty string in the record means the type has no prefix, which is reported as NULL; the
    // suffix and the creation parameters work the same way.
    case 4: return t.literal_prefix[0] ? kdx_put_text(t.literal_prefix, buffer, length, out) : kdx_put_null(out);
    case 5: return t.literal_suffix[0] ? kdx_put_text(t.literal_suffix, buffer, length, out) : kdx_put_null(out);
    case 6: return t.create_params[0] ? kdx_put_text(t.create_params, buffer, length, out) : kdx_put_null(out);
    case 7: return kdx_put_int(t.nullable, buffer, length, out);
    case 8: return kdx_put_int(t.case_sensitive, buffer, length, out);
    case 9: return kdx_put_int(t.searchable, buffer, length, out);
    // Here -1 stands for a type to which signedness does not apply, and it becomes NULL.
    case 10: return t.unsigned_attribute == -1 ? kdx_put_null(out) : kdx_put_int(t.unsigned_attribute, buffer, length, out);
    case 11: return kdx_put_int(t.decimal_digits, buffer, length, out);
    case 12: return kdx_put_int(t.auto_unique_value, buffer, length, out);
    case 13: return kdx_put_text(t.constant_name, buffer, length, out);
    case 14: return kdx_put_int(t.minimum_scale, buffer, length, out);
    case 15: return kdx_put_int(t.maximum_scale, buffer, length, out);
    case 16: return kdx_put_int(t.verbose_type, buffer, length, out);
    case 17: return interval || datetime ? kdx_put_int(t.datetime_code, buffer, length, out) : kdx_put_null(out);
    case 18: return t.radix > 0 ? kdx_put_int(t.radix, buffer, length, out) : kdx_put_null(out);
    case 19: return interval ? kdx_put_int(t.interval_precision, buffer, length, out) : kdx_put_null(out);
    // A column number outside 1 to 19 reads as NULL, not as an error.
    default: return kdx_put_null(out);
    }
}

} // namespace

void views_kdx_init(KDXDriver* d) {
    d->KDXAllocHandle = alloc_handle;
    d->KDXFreeHandle = free_handle_block;
    d->KDXConnect = connect_without_server;
    d->KDXDisconnect = kdx_ok;
    // The one slot set to null here, so it has to be tested before it is called.
    d->KDXGetInfo = nullptr;
    d->KDXSetAttr = set_attr;
    d->KDXGetTableInfo = not_found;
    d->KDXGetColumnInfo = not_found;
    d->KDXOpenIterator = open_iterator;
    d->KDXCloseIterator = close_iterator;
    d->KDXResetIterator = reset_iterator;
    d->KDXFetch = fetch;
    // Each assignment instantiates no_rows for that slot's parameter list. This works as long as
    // the slot's first parameter is the iterator.
    d->KDXTables = no_rows;
    d->KDXColumns = no_rows;
    d->KDXColumnPrivileges = no_rows;
    d->KDXPrimaryKeys = no_rows;
    d->KDXSpecialColumns = no_rows;
    d->KDXStatistics = no_rows;
    d->KDXForeignKeys = no_rows;
    d->KDXTablePrivileges = no_rows;
    d->KDXGetData = get_data;
    d->KDXStartQuery = not_found;
    d->KDXGetTypeInfo = get_type_info;
    d->KDXCreateTable = kdx_err;
    d->KDXCreateIndex = kdx_ok;
    d->KDXDropTable = kdx_err;
    d->KDXDropIndex = kdx_err;
    d->KDXTablePKInfo = kdx_err;
    d->KDXFetchRow = kdx_err;
    d->KDXInsert = kdx_err;
    d->KDXDeleteRow = kdx_err;
    d->KDXUpdateRow = kdx_err;
    d->KDXStartTransaction = kdx_ok;
    d->KDXEndTransaction = kdx_ok;
    d->KDXGrant = no_permissions;
    d->KDXRevoke = no_permissions;
    d->KDXDropColumn = kdx_err;
    d->KDXAddColumn = kdx_err;
}
