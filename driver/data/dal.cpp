// The data-access multiplexor: one DALHandle per connection over three
// back-ends (views, INFORMATION_SCHEMA, MongoDB), and the routing of every
// request to the back-end, or back-ends, concerned.
#include "dal.h"
#include "dsn_keys.h"
#include "info_schema.h"
#include "mongo_backend.h"
#include "views.h"

#include <sqlext.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* MUX_ORIGIN = "Data Access Multiplexor";
constexpr const char* LINK_ORIGIN = "Brenlink";
constexpr int32_t nts = SQL_NTS;

// The engine's evaluation services, taken from the DriverServices of every
// connection allocated (all connections carry the same ones), for the
// service kinds that have no connection to look them up in.
std::atomic<decltype(DriverServices::like_compile)> like_compile_hook{nullptr};
// These three hooks are shared by the whole process. They stay null until the first DALAllocate
// stores into them, so DALServiceCallback loads each one into a local and tests it before the
// call.
std::atomic<decltype(DriverServices::eval_condition)> eval_condition_hook{nullptr};
std::atomic<decltype(DriverServices::eval_value)> eval_value_hook{nullptr};

// The keys the MongoDB back-end reads from the connection's keywords.
constexpr const char* mongo_keys[] = {
    DsnKeys::Server, DsnKeys::SRV_DNS, DsnKeys::PWD, DsnKeys::UID, DsnKeys::User, DsnKeys::Password,
    DsnKeys::Database, DsnKeys::port, DsnKeys::MD_Server, DsnKeys::MD_SRV_DNS, DsnKeys::MD_User, DsnKeys::MD_Password,
    DsnKeys::MD_Database, DsnKeys::md_port, DsnKeys::Logging, DsnKeys::Logfile, DsnKeys::charlen, DsnKeys::Preview,
    DsnKeys::DefaultW, DsnKeys::IgnoreAuth, DsnKeys::create_on_existing, DsnKeys::SSL, DsnKeys::pem_file,
    DsnKeys::weak_cert_validation, DsnKeys::pem_pwd, DsnKeys::ca_file, DsnKeys::ca_dir, DsnKeys::crl_file,
    DsnKeys::SASL, DsnKeys::AUTH_SOURCE,
};
// The count is checked at compile time, so a key added to or dropped from the list stops the build
// until the number here is changed with it.
static_assert(std::size(mongo_keys) == 30);

// The number of slots the loops below may visit. It is 0 for a null handle and for one whose
// drivers array is gone, which is why every walk over the back-ends does nothing after DALClose or
// DALFreeDrivers although count itself keeps its value.
int32_t present_count(const DALHandle* dal) {
    return dal && dal->drivers ? std::clamp(dal->count, 0, DAL_BACKEND_COUNT) : 0;
}

// Inlined: it runs for every row fetched and every column read.
[[gnu::always_inline]] inline KDXDriver* backend(const DALHandle* dal, int32_t index) {
    // Callers rely on this range test to turn "no table" into "no back-end": they pass -1 when
    // they have no table description. A slot inside the range can be null as well, for a back-end
    // whose record could not be made, so the result must be tested either way.
    if (index < 0 || index >= present_count(dal)) return nullptr;
    return dal->drivers[index];
}

// Posts the error and returns KDX_ERROR, so that a caller can report a missing back-end and leave
// in one statement. The handle must be the engine's statement or connection, not the iterator.
int32_t no_backend(void* engine) {
    DALPostDiagnostic(engine, diag_state::backend_general, 0, MUX_ORIGIN,
                      "General error: no data-access back-end serves this request");
    return KDX_ERROR;
}

int32_t refuse(void* engine, const char* text) {
    DALPostDiagnostic(engine, diag_state::backend_function_not_supported, 0, LINK_ORIGIN, text);
    return KDX_ERROR;
}

// The text need not end in a terminator, because route_catalog passes a piece from the middle of a
// longer argument. Lengths are compared first, so a link name "sales" matches "SALES" but not
// "sale" or "sales2"; letter case is ignored.
bool link_matches(const char* link, const char* text, size_t length) {
    size_t n = strnlen(link, KDX_NAME_SIZE);
    return n == length && strncasecmp(link, text, length) == 0;
}

// The first present back-end whose link name is link, or -1.
int32_t backend_for_link(const DALHandle* dal, const char* link) {
    size_t n = strnlen(link, KDX_NAME_SIZE);
    for (int32_t i = 0; i < present_count(dal); ++i)
        if (KDXDriver* d = backend(dal, i); d && link_matches(d->link, link, n)) return i;
    return -1;
}

// The target must have room for KDX_NAME_SIZE bytes. A longer text is cut to KDX_NAME_SIZE - 1
// bytes plus the terminator, and a null text gives an empty string, so an absent attribute can be
// passed straight in.
void copy_name(char* out, const char* text) {
    size_t n = text ? strnlen(text, KDX_NAME_SIZE - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

// Opens the back-end's own iterator when it is not yet open; false when it
// cannot be (the back-end has posted why). The iterator's time-out reaches
// every back-end iterator it opens.
bool open_backend(DALIterator* it, int32_t index) {
    KDXDriver* d = backend(it->dal, index);
    if (!d) return false;
    // The pending mark is cleared only after the back-end has returned an iterator, so an open
    // that failed is tried again by the next request instead of leaving a null iterator that looks
    // open.
    if (it->pending[index]) {
        KDXBackendIterator* own = d->KDXOpenIterator(it->statement, d->handle);
        if (!own) return false;
        it->iterators[index] = own;
        it->pending[index] = 0;
        it->status[index] = 0;
    }
    // This runs on each request, not just on the first open, so a time-out changed by
    // DALSetTimeout reaches an iterator that is already open. A time-out of zero or less is not
    // passed on.
    if (it->timeout > 0 && d->KDXSetTimeout && it->iterators[index]) d->KDXSetTimeout(it->iterators[index], it->timeout);
    return it->iterators[index] != nullptr;
}

// Stops at the first back-end that cannot be opened; the ones opened before it stay open and are
// closed with the iterator. Absent back-ends are stepped over and do not count as a failure.
bool open_all(DALIterator* it) {
    for (int32_t i = 0; i < present_count(it->dal); ++i)
        if (backend(it->dal, i) && !open_backend(it, i)) return false;
    return true;
}

// Opens the iterator of the back-end at index for a request that needs it.
int32_t open_for(DALIterator* it, int32_t index, KDXDriver** d, KDXBackendIterator** own) {
    *d = backend(it->dal, index);
    // The two failures differ in who reports them: a missing back-end is posted here, while a
    // failed open has already been posted by the back-end. The caller's iterator pointer is set
    // only on success.
    if (!*d) return no_backend(it->statement);
    if (!open_backend(it, index)) return KDX_ERROR;
    *own = it->iterators[index];
    return KDX_SUCCESS;
}

// The time-out and cancel test between rows, for the statement the engine
// handle is (or the statement it works for).
bool stop_requested(void* engine) {
    // The kind is read through Node before the cast to Statement, so a connection handle may be
    // passed here too. It has no statement time-out to test and does not stop the work.
    if (!engine || static_cast<Node*>(engine)->kind != NODE_STATEMENT) return false;
    Statement* statement = static_cast<Statement*>(engine);
    return tv_check_stop(&statement->timeout, statement->diag) != 0;
}

// A catalog argument of the form link$rest names the back-end whose link
// name is link; the back-end then gets rest as its catalog (none when empty).
int32_t route_catalog(const DALHandle* dal, const char* catalog, int32_t length, const char** rest,
                      int32_t* rest_length) {
    // A null catalog, or a negative length other than SQL_NTS, names no back-end. The length is
    // settled before the text is touched because an argument with an explicit length may have no
    // terminator.
    if (!catalog || (length < 0 && length != nts)) return -1;
    size_t n = length == nts ? std::strlen(catalog) : static_cast<size_t>(length);
    // The split is at the first '$', so the part before it contains none. A link name that holds a
    // '$' itself, like those DALOpen gives the first two back-ends, is therefore not matched by
    // this function.
    const char* dollar = static_cast<const char*>(std::memchr(catalog, '$', n));
    if (!dollar) return -1;
    size_t part = static_cast<size_t>(dollar - catalog);
    for (int32_t i = 0; i < present_count(dal); ++i) {
        KDXDriver* d = backend(dal, i);
        if (!d || !link_matches(d->link, catalog, part)) continue;
        // For "sales$db" n is 8 and part is 5, which leaves a rest of 2 characters, "db". For
        // "sales$" the rest is 0 and the catalog becomes null. The rest points into the caller's
        // text and is not copied, so that text must live through the back-end's call.
        size_t rest_n = n - part - 1;
        *rest = rest_n ? dollar + 1 : nullptr;
        *rest_length = static_cast<int32_t>(rest_n);
        return i;
    }
    // Without a match the two outputs are left as they were. Callers depend on this: they point
    // the outputs at a copy of the arguments, which then still holds the whole catalog text, '$'
    // included.
    return -1;
}

// After a call routed to one back-end only that back-end's rows are read. A
// warning still leaves its rows to be read.
int32_t status_after(int32_t result) { return result == KDX_SUCCESS_WITH_INFO ? 0 : result; }

// The caller must have opened the back-end at index and know that it is present, since neither is
// tested here.
template <typename Call>
int32_t call_routed(DALIterator* it, int32_t index, Call call) {
    // Every back-end is marked failed before the call, because DALFetch skips a back-end whose
    // status is not 0. Without this the rows of an earlier call, or of a back-end that was not
    // asked, would be read along with the routed ones.
    for (int32_t i = 0; i < present_count(it->dal); ++i) it->status[i] = KDX_ERROR;
    KDXDriver* d = backend(it->dal, index);
    int32_t result = call(d, it->iterators[index]);
    it->status[index] = status_after(result);
    return result;
}

// Every present back-end in order; the first failure ends the call and the
// back-ends after it are not asked.
template <typename Call>
int32_t call_all(DALIterator* it, Call call) {
    bool info = false;
    for (int32_t i = 0; i < present_count(it->dal); ++i) {
        KDXDriver* d = backend(it->dal, i);
        if (!d) continue;
        int32_t result = call(d, it->iterators[i]);
        if (result == KDX_ERROR) {
            it->status[i] = KDX_ERROR;
            return KDX_ERROR;
        }
        // A warning counts as success for the rows, so the status is 0 in both cases. It is
        // remembered in info, so that a warning from the first back-end still reaches the caller
        // when the last one succeeds without any.
        it->status[i] = 0;
        info = info || result == KDX_SUCCESS_WITH_INFO;
    }
    return info ? KDX_SUCCESS_WITH_INFO : KDX_SUCCESS;
}

// The catalog functions other than foreign keys: Call(driver, iterator,
// args), the catalog text without the LINK part that routed it.
template <typename Call>
int32_t catalog_call(DALIterator* it, int32_t kind, const CatalogArgs& args, Call call) {
    // All back-ends are opened before the routing is known, so a back-end that will not open fails
    // even a call meant for another one.
    if (!open_all(it)) return KDX_ERROR;
    it->kind = kind;
    // Only the copy loses its link part; the caller's arguments stay whole. The unrouted branch
    // below passes the original arguments, so a '$' that belongs to a real catalog name reaches
    // the back-ends unchanged.
    CatalogArgs routed_args = args;
    int32_t routed =
        route_catalog(it->dal, args.catalog.text, args.catalog.length, &routed_args.catalog.text,
                      &routed_args.catalog.length);
    if (routed >= 0)
        return call_routed(it, routed, [&](KDXDriver* d, auto* own) { return call(d, own, routed_args); });
    return call_all(it, [&](KDXDriver* d, auto* own) { return call(d, own, args); });
}

// The back-end a table definition or user statement goes to: the one named
// by its LINK part, the MongoDB back-end without one; -1 after posting.
int32_t definition_backend(DALIterator* it, const char* link) {
    // The MongoDB index is returned without a test that the back-end is present. Callers find that
    // out through open_for or backend, which give the error for a missing one.
    if (!link || !link[0]) return DAL_BACKEND_MONGO;
    int32_t index = backend_for_link(it->dal, link);
    if (index < 0) refuse(it->statement, "Unable to match LINK specification");
    return index;
}

// Routes by the driver number that DALGetTableInfo wrote into the table description, so the
// description must come from there. A null table becomes index -1 and ends in the error of
// no_backend. The iterator's fetch position is not moved, so a row can be written while a scan on
// the same iterator is in progress.
template <typename Call>
int32_t on_table_backend(DALIterator* it, const KDXTableInfo* table, Call call) {
    KDXDriver* d = nullptr;
    KDXBackendIterator* own = nullptr;
    if (int32_t rc = open_for(it, table ? table->driver : -1, &d, &own); rc != KDX_SUCCESS) return rc;
    return call(d, own);
}

// Routes by the link name instead of the table's driver number, so table definitions work on a
// description whose driver has not been filled in.
template <typename Call>
int32_t on_linked_backend(DALIterator* it, const char* link, Call call) {
    int32_t index = definition_backend(it, link);
    if (index < 0) return KDX_ERROR;
    KDXDriver* d = nullptr;
    KDXBackendIterator* own = nullptr;
    if (int32_t rc = open_for(it, index, &d, &own); rc != KDX_SUCCESS) return rc;
    return call(d, own);
}

const char* table_link(const KDXTableInfo* table) { return table ? table->link : nullptr; }

// Tries the handle as a connection, a statement and an environment in turn. The result is null
// when it is none of these, and DALPostDiagnostic then leaves the return code alone.
ErrorHeader* diag_of(void* handle) {
    if (Connection* c = as_dbc(handle)) return c->diag;
    if (Statement* s = as_stmt(handle)) return s->diag;
    if (Environment* e = as_env(handle)) return e->diag;
    return nullptr;
}

// The catalog column of a row from a back-end with a link name, written as
// link$value so that it routes back to that back-end.
int32_t prefixed_catalog(KDXDriver* d, auto* own, int32_t column, int32_t c_type, void* buffer,
                         int64_t buffer_length, int64_t* indicator) {
    // The value goes into a local buffer first because the link name has to stand in front of it,
    // and the caller's buffer may be too short for both.
    char value[KDX_NAME_SIZE] = {0};
    int64_t length = 0;
    int32_t result = d->KDXGetData(own, column, c_type, value, sizeof value, &length);
    if (result == KDX_ERROR) return result;
    const size_t link_length = strnlen(d->link, KDX_NAME_SIZE);
    // A NULL or empty catalog still gives a text, the link name and '$' alone. Handed back as an
    // argument, "sales$" routes to the same back-end with no catalog, so the row's own catalog
    // column can be used to ask for its details.
    const bool present = length != SQL_NULL_DATA && value[0];
    const size_t value_length = present ? strnlen(value, KDX_NAME_SIZE - 1) : 0;
    // Room for the longest case: a link of KDX_NAME_SIZE bytes, the '$', a value of KDX_NAME_SIZE
    // - 1 bytes and the terminator add up to exactly 2 * KDX_NAME_SIZE + 1.
    char text[2 * KDX_NAME_SIZE + 1];
    std::memcpy(text, d->link, link_length);
    text[link_length] = '$';
    std::memcpy(text + link_length + 1, value, value_length);
    text[link_length + 1 + value_length] = '\0';
    int64_t ignored = 0;
    int cut = copy_str_bufferl(static_cast<char*>(buffer), buffer_length, &ignored, text);
    // The indicator is the full length before any cut, as ODBC wants it: link "sales" with value
    // "db" reports 5 + 1 + 2 = 8 even when the caller's buffer holds less. The length given by the
    // copy is ignored for this reason.
    if (indicator) *indicator = static_cast<int64_t>(link_length) + 1 + (present ? length : 0);
    return cut ? KDX_SUCCESS_WITH_INFO : result;
}

} // namespace

// ---------------------------------------------------------------------------
// Connection life

int32_t DALAllocate(Connection* connection, DALHandle** out) {
    // The handle lives in the connection's memory handle, and no function here frees it singly.
    // DALClose and DALFreeDrivers release only the back-ends, so the handle remains for another
    // DALOpen.
    DALHandle* dal = static_cast<DALHandle*>(tv_mem_alloc(connection->memory, sizeof(DALHandle)));
    if (!dal) return KDX_ERROR;
    std::memset(static_cast<void*>(dal), 0, sizeof *dal);
    dal->connection = connection;
    dal->link_lost.store(0);
    // The connection's services must be filled in before this call, since the hooks take their
    // values from it here and are not refreshed later.
    like_compile_hook.store(connection->services.like_compile, std::memory_order_relaxed);
    eval_condition_hook.store(connection->services.eval_condition, std::memory_order_relaxed);
    eval_value_hook.store(connection->services.eval_value, std::memory_order_relaxed);
    *out = dal;
    return KDX_SUCCESS;
}

// The flag is set by DALPostDiagnostic and stays set until DALClose clears it, so one lost link is
// seen by later calls even if they post nothing. A null handle counts as not lost.
int32_t dal_link_lost(const DALHandle* dal) { return dal && dal->link_lost.load() ? 1 : 0; }

// Builds a separate list, so the back-end gets only the keys named in mongo_keys and none of the
// connection's others. The caller owns the list and ends it with free_backend_keywords.
int32_t dal_backend_keywords(Connection* connection, con_str* attributes, con_str** out) {
    mem_handle* mem = connection->memory;
    con_str* list = static_cast<con_str*>(tv_mem_alloc(mem, sizeof(con_str)));
    if (!list) return -1;
    init_con_str(list);
    if (parse_connection_string(list, mem, "KDXTarget1=Dummy;", nts, 1) != 0) return -1;
    for (const char* key : mongo_keys) {
        // A key missing from the connection is left out instead of being added with an empty
        // value. The second lookup keeps a key from entering the list twice, so the first value
        // stays.
        const char* value = get_attribute_value(attributes, key);
        if (value && !get_attribute_value(list, key)) append_pair(list, key, value, mem);
    }
    *out = list;
    return 0;
}

namespace {

// The back-end reads its keywords while it connects only: the list (and the
// password in it) goes as soon as the connect returns.
void free_backend_keywords(Connection* connection, con_str* keywords) {
    // The first two back-ends are connected without keywords and DALOpen calls this for them too,
    // so null must be accepted. The pairs are dealt with before the list is freed, because they
    // are reached through it.
    if (!keywords) return;
    parse_connection_string(keywords, connection->memory, nullptr, nts, 0);
    tv_mem_free(connection->memory, keywords);
}

} // namespace

// Works in two passes: first all records are made and their function tables filled, then each
// back-end in turn gets its handle, link name and connection. A failure in the second pass takes
// down the back-ends already set up as well, so the handle ends with either a working set or none.
int32_t DALOpen(DALHandle* dal, con_str* attributes, void* window) {
    Connection* connection = dal->connection;
    KDXDriver** drivers = static_cast<KDXDriver**>(std::calloc(DAL_BACKEND_COUNT, sizeof(KDXDriver*)));
    // The array is zeroed and hung on the handle before any record exists. From then on
    // DALFreeDrivers can clean up after a failure at any point, with the slots not yet filled
    // taken as absent.
    if (!drivers) return KDX_ERROR;
    dal->drivers = drivers;
    dal->count = DAL_BACKEND_COUNT;
    // The position in this array is the back-end's index, used everywhere else through the
    // DAL_BACKEND constants and stored in table descriptions. The order must therefore agree with
    // those constants, and it also sets the order in which catalog rows are read.
    void (*const constructors[DAL_BACKEND_COUNT])(KDXDriver*) = {views_kdx_init, infoschema_kdx_init, mg_kdx_init};
    for (int32_t i = 0; i < DAL_BACKEND_COUNT; ++i) {
        // A record that cannot be made leaves its back-end absent.
        drivers[i] = static_cast<KDXDriver*>(std::calloc(1, sizeof(KDXDriver)));
        if (drivers[i]) constructors[i](drivers[i]);
    }
    auto general_failure = [&](const char* text) {
        post_error(connection->diag, diag_state::general, text);
        DALFreeDrivers(dal);
        return KDX_ERROR;
    };
    const char* dsn = get_attribute_value(attributes, DsnKeys::DSN);
    const int32_t odbc_version = connection->environment ? connection->environment->odbc_version : 0;
    bool info = false;
    for (int32_t i = 0; i < DAL_BACKEND_COUNT; ++i) {
        KDXDriver* d = drivers[i];
        if (!d) continue;
        int32_t result = d->KDXAllocHandle(connection, &d->handle, DALServiceCallback, DALPostDiagnostic, dsn);
        if (result != KDX_SUCCESS && result != KDX_SUCCESS_WITH_INFO) {
            // The back-end made no handle to free.
            std::free(d);
            // The slot must be emptied before general_failure runs, because DALFreeDrivers walks
            // all slots and would otherwise use the record that was just freed.
            drivers[i] = nullptr;
            return general_failure("DALOpen failed");
        }
        info = info || result == KDX_SUCCESS_WITH_INFO;
        if (d->KDXSetAttr) d->KDXSetAttr(d->handle, 0, odbc_version);
        con_str* keywords = nullptr;
        // Only the first two back-ends are named here and connect with a null keyword list. The
        // branch for the remaining one builds its list, so keywords stays null for the others and
        // the free after the connect does nothing.
        if (i == DAL_BACKEND_VIEWS) copy_name(d->link, "$$$VIEWS$$$");
        else if (i == DAL_BACKEND_INFO_SCHEMA) copy_name(d->link, "$$$INFO_SCHEMA$$$");
        else if (dal_backend_keywords(connection, attributes, &keywords) != 0) {
            free_backend_keywords(connection, keywords);
            return general_failure("DALOpen parse");
        }
        char out_text[4096];
        out_text[0] = '\0';
        result = d->KDXConnect(d->handle, keywords, window, out_text, sizeof out_text - 1);
        free_backend_keywords(connection, keywords);
        // A failed connect returns the back-end's own result with no general error added, since
        // the back-end was given DALPostDiagnostic to report the cause itself.
        if (result != KDX_SUCCESS && result != KDX_SUCCESS_WITH_INFO) {
            DALFreeDrivers(dal);
            return result;
        }
        info = info || result == KDX_SUCCESS_WITH_INFO;
    }
    return info ? KDX_SUCCESS_WITH_INFO : KDX_SUCCESS;
}

// Each back-end is disconnected before its handle is freed, as the disconnect still needs the
// handle. Iterators must be closed before this: once drivers is null, DALCloseIterator finds no
// back-end and cannot close what it opened.
int32_t DALClose(DALHandle* dal) {
    for (int32_t i = 0; i < present_count(dal); ++i) {
        KDXDriver* d = dal->drivers[i];
        if (!d) continue;
        d->KDXDisconnect(d->handle);
        d->KDXFreeHandle(d->handle);
        std::free(d);
    }
    std::free(dal->drivers);
    dal->drivers = nullptr;
    // No transaction outlives the back-ends it was started on.
    dal->in_transaction = 0;
    dal->link_lost.store(0);
    return KDX_SUCCESS;
}

// The clean-up for a DALOpen that failed part-way. The records after the failing one have no
// handle yet, hence the test that DALClose does not make. Unlike DALClose it sends no disconnect
// and leaves the transaction and lost-link marks as they are.
void DALFreeDrivers(DALHandle* dal) {
    for (int32_t i = 0; i < present_count(dal); ++i) {
        KDXDriver* d = dal->drivers[i];
        if (!d) continue;
        if (d->handle) d->KDXFreeHandle(d->handle);
        std::free(d);
    }
    std::free(dal->drivers);
    dal->drivers = nullptr;
}

// ---------------------------------------------------------------------------
// The engine's services to the back-ends

void DALPostDiagnostic(void* engine_handle, const DiagState& state, int32_t native_error, const char* component,
                       const char* message) {
    ErrorHeader* diag = diag_of(engine_handle);
    // The code is read before the post because posting may change it. That earlier value decides
    // below whether a warning may set the outcome or an error from the same call has to stand.
    const int32_t before = diag ? diag->return_code : 0;
    PostDalError(engine_handle, component, native_error, state.sqlstate, message);
    // A warning makes a successful call's outcome success with
    // information; an error already posted in the same call stays the
    // outcome.
    if (diag && !std::strncmp(state.sqlstate, "01", 2))
        SetReturnCode(diag, before == SQL_ERROR ? SQL_ERROR : SQL_SUCCESS_WITH_INFO);
    // A lost server is lost for every later call of the connection.
    if (!std::strcmp(state.sqlstate, diag_state::backend_link_lost.sqlstate)) {
        // The flag belongs to the connection, so a statement is followed to its connection first.
        // An environment handle has neither, and a connection may not have its data-access handle
        // yet; both cases leave nothing to mark.
        Connection* connection = as_dbc(engine_handle);
        if (Statement* s = as_stmt(engine_handle)) connection = s->connection;
        if (connection && connection->dal) connection->dal->link_lost.store(1);
    }
}

// One entry point for all services: the kind selects which member of the request is read, and the
// answer is written into that same member. An unknown kind leaves the request untouched, so a
// back-end sees whatever it put there before the call.
void DALServiceCallback(int32_t kind, DALServiceRequest* r) {
    if (!r) return;
    switch (kind) {
    case DAL_SVC_ALLOC:
        // A negative size is answered with null. Converted to size_t it would turn into a huge
        // request instead.
        r->alloc.block = r->alloc.size >= 0 ? tv_mem_alloc(r->alloc.memory, static_cast<size_t>(r->alloc.size))
                                            : nullptr;
        break;
    case DAL_SVC_LONG_LENGTH: {
        Value* v = r->long_length.value;
        r->long_length.total_length = v && v->long_buffer ? v->long_buffer->total_length : 0;
        break;
    }
    case DAL_SVC_LONG_READ: {
        Value* v = r->long_read.value;
        int32_t got = 0;
        int result = v && v->long_buffer ? extract_from_long_buffer(v->long_buffer, r->long_read.buffer,
                                                                    r->long_read.buffer_length, &got, 0)
                                         : -1;
        r->long_read.result = result;
        // Only results 0 and 1 carry data, so the length is forced to 0 for all others, including
        // the -1 given when the value has no long buffer. A back-end can add length_read to its
        // total without testing the result first.
        r->long_read.length_read = (result == 0 || result == 1) ? static_cast<int32_t>(got) : 0;
        break;
    }
    case DAL_SVC_LIKE_COMPILE: {
        auto compile = like_compile_hook.load(std::memory_order_relaxed);
        // A result of -1 also stands for "no compiler known", which is the case until a connection
        // has been allocated.
        r->like_compile.result = compile ? compile(r->like_compile.like_node, r->like_compile.memory, nullptr) : -1;
        break;
    }
    case DAL_SVC_EVAL_CONDITION: {
        auto evaluate = eval_condition_hook.load(std::memory_order_relaxed);
        r->eval_condition.result = evaluate ? evaluate(r->eval_condition.statement, r->eval_condition.expression,
                                                       r->eval_condition.row_context)
                                            : -1;
        break;
    }
    case DAL_SVC_TYPE_INFO:
        r->type_info.result = type_info_for_sql_type(r->type_info.out, r->type_info.sql_type);
        break;
    case DAL_SVC_LONG_REWIND:
        if (r->long_rewind.value && r->long_rewind.value->long_buffer)
            rewind_long_buffer(r->long_rewind.value->long_buffer);
        break;
    case DAL_SVC_ATTR_COUNT:
        r->attr_count.count = r->attr_count.connection && r->attr_count.connection->attributes
                                  ? r->attr_count.connection->attributes->pair_count
                                  : 0;
        break;
    case DAL_SVC_CREDENTIALS: {
        con_str* attributes = r->credentials.connection ? r->credentials.connection->attributes : nullptr;
        // Both targets must hold KDX_NAME_SIZE bytes. Longer values are cut to fit, and a missing
        // keyword gives an empty string.
        copy_name(r->credentials.user, get_attribute_value(attributes, DsnKeys::UID));
        copy_name(r->credentials.password, get_attribute_value(attributes, DsnKeys::PWD));
        break;
    }
    case DAL_SVC_EVAL_VALUE: {
        auto evaluate = eval_value_hook.load(std::memory_order_relaxed);
        r->eval_value.value = evaluate ? evaluate(r->eval_value.statement, r->eval_value.expression,
                                                  r->eval_value.row_context)
                                       : nullptr;
        break;
    }
    case DAL_SVC_CHECK_STOP:
        r->check_stop.stop = stop_requested(r->check_stop.engine_handle) ? 1 : 0;
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Table and column descriptions

int32_t DALGetTableInfo(void* engine, DALHandle* dal, const char* link, const KDXQualifiedName& name,
                        KDXTableInfo* out) {
    // An empty link means the same as none: all back-ends are asked. With a link, those of another
    // name are skipped, and a link that nobody has ends as KDX_TABLE_NOT_FOUND with nothing posted
    // here.
    const bool linked = link && link[0];
    // The last back-end first: a MongoDB collection hides a name the
    // INFORMATION_SCHEMA or view catalogue also knows.
    for (int32_t i = present_count(dal) - 1; i >= 0; --i) {
        KDXDriver* d = backend(dal, i);
        if (!d || (linked && !link_matches(d->link, link, strnlen(link, KDX_NAME_SIZE)))) continue;
        int32_t result = d->KDXGetTableInfo(engine, d->handle, name, out);
        // Only "not found" moves the search on. An error ends it at once, so a MongoDB failure is
        // reported and does not let a table of the same name from another back-end answer in its
        // place.
        if (result == KDX_TABLE_NOT_FOUND) continue;
        if (result == KDX_SUCCESS || result == KDX_SUCCESS_WITH_INFO) {
            // This number is what routes later calls on the table, from its columns to its scans
            // and row changes, so it must be kept with the description. It is an index into this
            // connection's back-ends.
            out->driver = i;
            out->pass_through = d->KDXPassThrough && !d->pass_through_disabled ? 1 : 0;
            copy_name(out->link, d->link);
        }
        return result;
    }
    return KDX_TABLE_NOT_FOUND;
}

int32_t DALGetColumnInfo(void* engine, DALHandle* dal, const KDXQualifiedName& name, int32_t column_count,
                         KDXColumnInfo* out, KDXTableInfo* table_info) {
    const int32_t index = table_info ? table_info->driver : -1;
    KDXDriver* d = backend(dal, index);
    if (!d) return no_backend(engine);
    int32_t result = d->KDXGetColumnInfo(engine, d->handle, name, column_count, out, table_info);
    if (result == KDX_SUCCESS || result == KDX_SUCCESS_WITH_INFO) {
        // The engine's own fields are set after the back-end has filled the array, so anything it
        // left in them is overwritten. The array must have column_count entries.
        for (int32_t i = 0; i < column_count; ++i) {
            out[i].driver = index;
            out[i].used = 0;
        }
    }
    return result;
}

int32_t DALGetPKInfo(void* engine, DALHandle* dal, const KDXQualifiedName& name, int32_t flag,
                     KDXKeyDescription* out_key, KDXTableInfo* table_info, KDXColumnInfo* columns) {
    KDXDriver* d = backend(dal, table_info ? table_info->driver : -1);
    if (!d) return no_backend(engine);
    return d->KDXTablePKInfo(engine, d->handle, name, flag, out_key, table_info, columns);
}

int32_t DALGetInfo(DALIterator* it, KDXTableInfo* table, KDXSupport* out) {
    *out = KDXSupport{};
    KDXDriver* d = backend(it->dal, table ? table->driver : -1);
    // KDX_NO_DATA says that the back-end gives no information; the support record is already
    // cleared by then, so the caller can read it as supporting nothing.
    if (!d || !d->KDXGetInfo) return KDX_NO_DATA;
    const int32_t result = d->KDXGetInfo(d->handle, out);
    // Cleared a second time because the back-end may have filled part of the record before it gave
    // up. Only a plain KDX_SUCCESS keeps the contents.
    if (result != KDX_SUCCESS) *out = KDXSupport{};
    return result;
}

// ---------------------------------------------------------------------------
// Iterators

DALIterator* DALOpenIterator(void* engine, DALHandle* dal) {
    // Zero-filled memory is the starting state: reading begins at back-end 0, over all back-ends,
    // with no status against any of them. The caller releases it with DALCloseIterator.
    DALIterator* it = static_cast<DALIterator*>(std::calloc(1, sizeof(DALIterator)));
    if (!it) {
        DALPostDiagnostic(engine, diag_state::backend_memory, 0, MUX_ORIGIN, diag_state::backend_memory.format);
        return nullptr;
    }
    it->dal = dal;
    it->statement = engine;
    // No back-end iterator is made yet. Each one is marked as pending and opened by the first
    // request that needs it, so a scan of one table does not open the other back-ends.
    for (int32_t i = 0; i < present_count(dal); ++i) it->pending[i] = backend(dal, i) ? 1 : 0;
    return it;
}

// Only stored here. Back-end iterators, open or not, receive it from open_backend at their next
// request.
void DALSetTimeout(DALIterator* it, int32_t seconds) { it->timeout = seconds; }

// Returns to reading from the first back-end on while keeping the back-end iterators open, along
// with the kind and status of the last call. A scan of a single table has to be started again,
// since single is cleared.
void DALResetIterator(DALIterator* it) {
    it->current = 0;
    it->single = 0;
    it->end_of_data = 0;
    for (int32_t i = 0; i < present_count(it->dal); ++i)
        if (KDXDriver* d = backend(it->dal, i); d && it->iterators[i]) d->KDXResetIterator(it->iterators[i]);
}

void DALCloseIterator(DALIterator* it) {
    if (!it) return;
    for (int32_t i = 0; i < present_count(it->dal); ++i)
        if (KDXDriver* d = backend(it->dal, i); d && it->iterators[i]) d->KDXCloseIterator(it->iterators[i]);
    std::free(it);
}

int32_t DALFetch(DALIterator* it) {
    if (stop_requested(it->statement)) return KDX_ERROR;
    if (it->single) {
        KDXDriver* d = backend(it->dal, it->current);
        // The order of the tests matters: current is -1 after a start without a table, and the
        // missing back-end ends the condition before the array is indexed with it.
        if (!d || !it->iterators[it->current]) return no_backend(it->statement);
        int32_t result = d->KDXFetch(it->iterators[it->current]);
        if (result == KDX_NO_DATA) it->end_of_data = 1;
        return result;
    }
    // Back-end by back-end: the view catalogue's rows, then INFORMATION_SCHEMA's,
    // then MongoDB's.
    for (; it->current < present_count(it->dal); ++it->current) {
        KDXDriver* d = backend(it->dal, it->current);
        // current is kept between calls, so each fetch goes on with the back-end that gave the
        // last row. Those that failed or were not asked are stepped over. When all have run out,
        // current equals the count and a column read then finds no back-end.
        if (!d || it->status[it->current] != 0 || !it->iterators[it->current]) continue;
        int32_t result = d->KDXFetch(it->iterators[it->current]);
        if (result == KDX_NO_DATA) continue;
        return result;
    }
    return KDX_NO_DATA;
}

int32_t DALGetData(DALIterator* it, int32_t column, int32_t c_type, void* buffer, int64_t buffer_length,
                   int64_t* length_or_indicator) {
    KDXDriver* d = backend(it->dal, it->current);
    KDXBackendIterator* own = d ? it->iterators[it->current] : nullptr;
    // This test needs the catalog kinds to be numbered without a gap from DAL_KIND_TABLES to
    // DAL_KIND_FOREIGN_KEYS; a new catalog kind belongs between the two.
    const bool catalog = it->kind >= DAL_KIND_TABLES && it->kind <= DAL_KIND_FOREIGN_KEYS;
    if (d && own && it->current > 1 && d->link[0] && catalog) {
        // Column 1 is the catalog in these results. Foreign keys have a second one, column 5, for
        // the table that holds the foreign key, and both need the link name to route back.
        const bool catalog_column = column == 1 || (it->kind == DAL_KIND_FOREIGN_KEYS && column == 5);
        if (catalog_column)
            return prefixed_catalog(d, own, column, c_type, buffer, buffer_length, length_or_indicator);
        // Column 2 is the schema. A NULL one is given as an empty string of length 0, so the
        // buffer gets its terminator and the indicator no longer says NULL. The foreign keys
        // result is left out and keeps its NULL.
        if (column == 2 && it->kind != DAL_KIND_FOREIGN_KEYS) {
            int64_t length = 0;
            int32_t result = d->KDXGetData(own, column, c_type, buffer, buffer_length, &length);
            if (length == SQL_NULL_DATA) {
                if (buffer && buffer_length > 0) static_cast<char*>(buffer)[0] = '\0';
                length = 0;
            }
            if (length_or_indicator) *length_or_indicator = length;
            return result;
        }
    }
    // Once a single scan has reached its end, a column reads as NULL instead of asking the
    // back-end for a row it no longer has. DALFetch sets the mark only in single mode, and each
    // new scan clears it.
    if (it->end_of_data && (it->current == 0 || it->current == 1 || !catalog)) {
        if (length_or_indicator) *length_or_indicator = SQL_NULL_DATA;
        return KDX_SUCCESS;
    }
    if (!d || !own) return no_backend(it->statement);
    return d->KDXGetData(own, column, c_type, buffer, buffer_length, length_or_indicator);
}

DALRowHold DALHoldRow(DALIterator* it) {
    DALRowHold hold;
    KDXDriver* d = it ? backend(it->dal, it->current) : nullptr;
    KDXBackendIterator* own = d ? it->iterators[it->current] : nullptr;
    // A back-end without the hold function gets no hold, and the object goes back as it was
    // constructed. DALReleaseRow tests the driver, so the caller can release it in either case.
    if (!own || !d->KDXHoldIterator) return hold;
    d->KDXHoldIterator(own, 1);
    hold.driver = d;
    hold.iterator = own;
    return hold;
}

// Works from the driver and iterator saved in the hold, so the DALIterator may have moved to
// another back-end meanwhile. It must still come before DALCloseIterator, which closes the held
// iterator. The pointers are cleared so that a second release does nothing.
void DALReleaseRow(DALRowHold* hold) {
    if (!hold || !hold->driver) return;
    hold->driver->KDXHoldIterator(hold->iterator, 0);
    hold->driver = nullptr;
    hold->iterator = nullptr;
}

int32_t DALGetCells(DALIterator* it, KDXCell* cells, int32_t count) {
    // Catalog rows and the rows past the end of the data read the general
    // way (their columns are prefixed or NULL by the rules above).
    if (!it || it->end_of_data || (it->kind >= DAL_KIND_TABLES && it->kind <= DAL_KIND_FOREIGN_KEYS)) return 0;
    KDXDriver* d = backend(it->dal, it->current);
    KDXBackendIterator* own = d ? it->iterators[it->current] : nullptr;
    // 0 also stands for a back-end that cannot give several cells at once; the caller then reads
    // the columns one by one with DALGetData.
    return own && d->KDXGetCells ? d->KDXGetCells(own, cells, count) : 0;
}

int32_t DALStartQuery(DALIterator* it, KDXTableInfo* table, KDXColumnInfo* columns, void* executor_word,
                      int32_t restriction_count, ScanRestriction** restrictions) {
    const int32_t index = table ? table->driver : -1;
    // The position is set before the open. If the open fails, a later DALFetch stays with this
    // back-end and reports an error, instead of reading rows of another one.
    it->single = 1;
    it->current = index;
    // A new scan starts with rows to read, whatever the last one reached.
    it->end_of_data = 0;
    KDXDriver* d = nullptr;
    KDXBackendIterator* own = nullptr;
    if (int32_t rc = open_for(it, index, &d, &own); rc != KDX_SUCCESS) return rc;
    return d->KDXStartQuery(own, table, columns, executor_word, restriction_count, restrictions);
}

// ---------------------------------------------------------------------------
// Catalog functions

int32_t DALTables(DALIterator* it, const CatalogArgs& args) {
    return catalog_call(it, DAL_KIND_TABLES, args,
                        [&](KDXDriver* d, auto* own, const CatalogArgs& a) { return d->KDXTables(own, a); });
}

int32_t DALColumns(DALIterator* it, const CatalogArgs& args) {
    return catalog_call(it, DAL_KIND_COLUMNS, args,
                        [&](KDXDriver* d, auto* own, const CatalogArgs& a) { return d->KDXColumns(own, a); });
}

int32_t DALColumnPrivileges(DALIterator* it, const CatalogArgs& args) {
    return catalog_call(it, DAL_KIND_PRIVILEGES, args, [&](KDXDriver* d, auto* own, const CatalogArgs& a) {
        return d->KDXColumnPrivileges(own, a);
    });
}

int32_t DALPrimaryKeys(DALIterator* it, const CatalogArgs& args) {
    return catalog_call(it, DAL_KIND_PRIMARY_KEYS, args,
                        [&](KDXDriver* d, auto* own, const CatalogArgs& a) { return d->KDXPrimaryKeys(own, a); });
}

int32_t DALTablePrivileges(DALIterator* it, const CatalogArgs& args) {
    // Shares its kind with the column privileges, since DALGetData treats the catalog and schema
    // columns of both results alike.
    return catalog_call(it, DAL_KIND_PRIVILEGES, args, [&](KDXDriver* d, auto* own, const CatalogArgs& a) {
        return d->KDXTablePrivileges(own, a);
    });
}

int32_t DALSpecialColumns(DALIterator* it, const CatalogArgs& args) {
    return catalog_call(it, DAL_KIND_SPECIAL_COLUMNS, args,
                        [&](KDXDriver* d, auto* own, const CatalogArgs& a) { return d->KDXSpecialColumns(own, a); });
}

int32_t DALStatistics(DALIterator* it, const CatalogArgs& args, int32_t backend_index) {
    auto call = [&](KDXDriver* d, auto* own, const CatalogArgs& a) { return d->KDXStatistics(own, a); };
    // -1 asks all back-ends, or the one the catalog names. With a real index the code below does
    // the routing itself, and a link in the catalog still wins over that index.
    if (backend_index == -1) return catalog_call(it, DAL_KIND_STATISTICS, args, call);
    if (!open_all(it)) return KDX_ERROR;
    it->kind = DAL_KIND_STATISTICS;
    CatalogArgs routed_args = args;
    int32_t routed = route_catalog(it->dal, args.catalog.text, args.catalog.length, &routed_args.catalog.text,
                                   &routed_args.catalog.length);
    if (routed >= 0)
        return call_routed(it, routed, [&](KDXDriver* d, auto* own) { return call(d, own, routed_args); });
    // The optimiser asks for the indexes of one table's own back-end.
    if (!backend(it->dal, backend_index)) return no_backend(it->statement);
    // No link part was cut off in this case, so the back-end gets the arguments as they came.
    return call_routed(it, backend_index, [&](KDXDriver* d, auto* own) { return call(d, own, args); });
}

int32_t DALForeignKeys(DALIterator* it, const CatalogArgs& args) {
    if (!open_all(it)) return KDX_ERROR;
    it->kind = DAL_KIND_FOREIGN_KEYS;
    CatalogArgs routed_args = args;
    // The two catalogs are routed apart, each losing only its own link part. With "sales$a" for
    // the primary key and "b" for the foreign key, the call goes to the sales back-end with "a"
    // and "b".
    const int32_t pk = route_catalog(it->dal, args.catalog.text, args.catalog.length, &routed_args.catalog.text,
                                     &routed_args.catalog.length);
    const int32_t fk = route_catalog(it->dal, args.fk_catalog.text, args.fk_catalog.length,
                                     &routed_args.fk_catalog.text, &routed_args.fk_catalog.length);
    if (pk >= 0 && fk >= 0 && pk != fk)
        return refuse(it->statement, "SQLForeignKeys not currently supported across LINKS");
    auto call = [&](KDXDriver* d, auto* own) { return d->KDXForeignKeys(own, routed_args); };
    // One link is enough to choose the back-end. Two that agree come here as well, since two
    // different ones were refused above.
    if (pk >= 0 || fk >= 0) return call_routed(it, pk >= 0 ? pk : fk, call);
    return call_all(it, call);
}

namespace {

// Procedures: no back-end of this system offers them, so the result has no
// rows; a back-end without them, or failing, is skipped and the others go on.
template <typename Call>
int32_t procedure_call(DALIterator* it, Call call) {
    if (!open_all(it)) return KDX_ERROR;
    bool info = false;
    for (int32_t i = 0; i < present_count(it->dal); ++i) {
        KDXDriver* d = backend(it->dal, i);
        if (!d) continue;
        int32_t result = call(d, it->iterators[i]);
        // Unlike in call_all, a failure marks only this back-end, so that DALFetch passes over it,
        // and the loop goes on. The overall result is therefore never an error once all back-ends
        // are open.
        it->status[i] = result == KDX_ERROR ? KDX_ERROR : 0;
        info = info || result == KDX_SUCCESS_WITH_INFO;
    }
    return info ? KDX_SUCCESS_WITH_INFO : KDX_SUCCESS;
}

} // namespace

int32_t DALProcedures(DALIterator* it, const CatalogArgs& args) {
    return procedure_call(it, [&](KDXDriver* d, auto* own) {
        // The constant is given as int32_t so that both returns of the lambda have one type; its
        // return type is deduced, and a mismatch would not compile.
        if (!d->KDXProcedures) return int32_t{KDX_ERROR};
        return d->KDXProcedures(own, args);
    });
}

int32_t DALProcedureColumns(DALIterator* it, const CatalogArgs& args) {
    return procedure_call(it, [&](KDXDriver* d, auto* own) {
        if (!d->KDXProcedureColumns) return int32_t{KDX_ERROR};
        return d->KDXProcedureColumns(own, args);
    });
}

int32_t DALGetTypeInfo(DALIterator* it, int32_t sql_type) {
    // Type information comes from the view catalogue alone.
    it->single = 1;
    it->current = DAL_BACKEND_VIEWS;
    it->end_of_data = 0;
    KDXDriver* d = nullptr;
    KDXBackendIterator* own = nullptr;
    // Only this back-end is opened, so type information can be had even when another back-end
    // would fail to open.
    if (int32_t rc = open_for(it, DAL_BACKEND_VIEWS, &d, &own); rc != KDX_SUCCESS) return rc;
    return d->KDXGetTypeInfo(own, sql_type);
}

// ---------------------------------------------------------------------------
// Row operations

int32_t DALFetchRow(DALIterator* it, KDXTableInfo* table, KDXColumnInfo* columns, int32_t key_count,
                    KDXColumnValue* keys, intptr_t, void*) {
    if (stop_requested(it->statement)) return KDX_ERROR;
    // The iterator is placed on the table's back-end as for a scan, because the row found by its
    // key is then read through the same DALGetData.
    it->single = 1;
    it->current = table ? table->driver : -1;
    it->end_of_data = 0;
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) {
        return d->KDXFetchRow(own, table, columns, key_count, keys);
    });
}

int32_t DALInsert(DALIterator* it, KDXTableInfo* table, int32_t value_count, KDXColumnValue* values,
                  int32_t* row_count, intptr_t) {
    return on_table_backend(
        it, table, [&](KDXDriver* d, auto* own) { return d->KDXInsert(own, table, value_count, values, row_count); });
}

int32_t DALQueuesInserts(DALIterator* it, KDXTableInfo* table) {
    // Asked before any row: a missing back-end is left for the row's own
    // insert to report.
    const KDXDriver* d = backend(it->dal, table ? table->driver : -1);
    // Both functions are required. A back-end that could queue rows but not send them would leave
    // the queued ones unwritten.
    return d && d->KDXQueueInsert && d->KDXSendInserts ? 1 : 0;
}

int32_t DALQueueInsert(DALIterator* it, KDXTableInfo* table, int32_t value_count, KDXColumnValue* values,
                       int32_t* full) {
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) {
        // KDX_NO_DATA here means that the row was not queued, so the caller has to write it with
        // DALInsert.
        return d->KDXQueueInsert ? d->KDXQueueInsert(own, table, value_count, values, full) : int32_t{KDX_NO_DATA};
    });
}

int32_t DALSendInserts(DALIterator* it, KDXTableInfo* table, int32_t* written, int32_t* refused) {
    *written = *refused = 0;
    // The counts were set to 0 before the routing, so they can be read even when the back-end is
    // missing or does not open.
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) {
        return d->KDXSendInserts ? d->KDXSendInserts(own, table, written, refused) : int32_t{KDX_NO_DATA};
    });
}

int32_t DALDeleteRow(DALIterator* it, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                     int32_t* row_count) {
    return on_table_backend(
        it, table, [&](KDXDriver* d, auto* own) { return d->KDXDeleteRow(own, table, key_count, keys, row_count); });
}

int32_t DALUpdateRow(DALIterator* it, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                     int32_t value_count, KDXColumnValue* values, int32_t* row_count, intptr_t) {
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) {
        return d->KDXUpdateRow(own, table, key_count, keys, value_count, values, row_count);
    });
}

int32_t DALQueueChange(DALIterator* it, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                       int32_t value_count, KDXColumnValue* values, int32_t* queued, int32_t* full) {
    *queued = *full = 0;
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) -> int32_t {
        // A back-end without the queue answers with success and leaves queued at 0. The caller
        // must look at queued, not at the result, to know whether the row still has to be changed
        // singly.
        if (!d->KDXQueueChange || !d->KDXSendChanges) return KDX_SUCCESS;
        return d->KDXQueueChange(own, table, key_count, keys, value_count, values, queued, full);
    });
}

int32_t DALSendChanges(DALIterator* it, KDXTableInfo* table, int32_t* changed, int32_t* retry, int32_t* retry_count,
                       int32_t* unsure) {
    *changed = *retry_count = *unsure = 0;
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) -> int32_t {
        // Success with all counts at 0: a back-end that cannot send has accepted nothing through
        // DALQueueChange, so nothing is waiting.
        if (!d->KDXSendChanges) return KDX_SUCCESS;
        return d->KDXSendChanges(own, table, changed, retry, retry_count, unsure);
    });
}

int32_t DALChangeMany(DALIterator* it, KDXTableInfo* table, int32_t restriction_count,
                      ScanRestriction** restrictions, int32_t value_count, KDXColumnValue* values,
                      int32_t* row_count) {
    *row_count = 0;
    // The stop is tested before the back-end is asked, because the whole change is then a single
    // call with no row-by-row fetch here at which it could be noticed.
    if (stop_requested(it->statement)) return KDX_ERROR;
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) -> int32_t {
        // KDX_NO_DATA tells the caller that nothing was done and the rows must be changed another
        // way. A change that matched no row differs from it by its result, as row_count is 0 in
        // both cases.
        if (!d->KDXChangeMany) return KDX_NO_DATA;
        return d->KDXChangeMany(own, table, restriction_count, restrictions, value_count, values, row_count);
    });
}

int32_t DALCountRows(DALIterator* it, KDXTableInfo* table, int32_t restriction_count,
                     ScanRestriction** restrictions, int64_t* count) {
    *count = 0;
    if (stop_requested(it->statement)) return KDX_ERROR;
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) -> int32_t {
        // The count of 0 means nothing together with KDX_NO_DATA: the rows were not counted, and
        // the caller has to count them itself.
        if (!d->KDXCountRows) return KDX_NO_DATA;
        return d->KDXCountRows(own, table, restriction_count, restrictions, count);
    });
}

int32_t DALGrant(DALIterator* it, KDXTableInfo* table, void* privilege) {
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) { return d->KDXGrant(own, table, privilege); });
}

int32_t DALRevoke(DALIterator* it, KDXTableInfo* table, void* privilege) {
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) { return d->KDXRevoke(own, table, privilege); });
}

int32_t DALAddColumn(DALIterator* it, KDXTableInfo* table, int32_t definition_count, ColumnDefinition* definitions) {
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) {
        return d->KDXAddColumn(own, table, definition_count, definitions);
    });
}

int32_t DALDropColumn(DALIterator* it, KDXTableInfo* table, const char* column_name, int32_t column_number) {
    return on_table_backend(it, table, [&](KDXDriver* d, auto* own) {
        return d->KDXDropColumn(own, table, column_name, column_number);
    });
}

// ---------------------------------------------------------------------------
// Table definitions and users

int32_t DALCreateTable(DALIterator* it, KDXTableInfo* table, int32_t definition_count, ColumnDefinition* definitions,
                       int32_t key_count, ColumnDefinition* keys, int32_t constraint_count,
                       TableConstraint* constraints) {
    return on_linked_backend(it, table_link(table), [&](KDXDriver* d, auto* own) {
        return d->KDXCreateTable(own, table, definition_count, definitions, key_count, keys, constraint_count,
                                 constraints);
    });
}

int32_t DALDropTable(DALIterator* it, KDXTableInfo* table) {
    return on_linked_backend(it, table_link(table),
                             [&](KDXDriver* d, auto* own) { return d->KDXDropTable(own, table); });
}

int32_t DALCreateIndex(DALIterator* it, KDXTableInfo* table, KDXTableInfo* index, int32_t non_unique,
                       int32_t column_count, IndexColumn* columns) {
    return on_linked_backend(it, table_link(table), [&](KDXDriver* d, auto* own) {
        return d->KDXCreateIndex(own, table, index, non_unique, column_count, columns);
    });
}

int32_t DALDropIndex(DALIterator* it, KDXTableInfo* index, KDXTableInfo* table) {
    // The link is taken from the index, not from the table, so the index description must carry
    // it. Without one the request goes to the MongoDB back-end.
    return on_linked_backend(it, table_link(index),
                             [&](KDXDriver* d, auto* own) { return d->KDXDropIndex(own, index, table); });
}

namespace {

int32_t user_statement(DALIterator* it, void* word1, void* word2, const char* link, bool create) {
    const int32_t index = definition_backend(it, link);
    if (index < 0) return KDX_ERROR;
    KDXDriver* d = backend(it->dal, index);
    if (!d) return no_backend(it->statement);
    // The function is looked up before the back-end's iterator is opened, so an unsupported
    // statement is refused without opening anything.
    KDXUserFn op = create ? d->KDXCreateUser : d->KDXDropUser;
    if (!op)
        return refuse(it->statement, create ? "KDXCreateUser not supported in KDX Driver"
                                            : "KDXDropUser not supported in KDX Driver");
    if (!open_backend(it, index)) return KDX_ERROR;
    return op(it->iterators[index], word1, word2);
}

} // namespace

int32_t DALCreateUser(DALIterator* it, void* word1, void* word2, const char* link) {
    return user_statement(it, word1, word2, link, true);
}

int32_t DALDropUser(DALIterator* it, void* word1, void* word2, const char* link) {
    return user_statement(it, word1, word2, link, false);
}

int32_t DALAddPrimaryKey(DALIterator* it, KDXTableInfo* table, int32_t key_count, ColumnDefinition* keys,
                         intptr_t word1, intptr_t word2) {
    KDXDriver* d = nullptr;
    KDXBackendIterator* own = nullptr;
    // The MongoDB back-end is taken whatever link or driver number the table carries.
    if (int32_t rc = open_for(it, DAL_BACKEND_MONGO, &d, &own); rc != KDX_SUCCESS) return rc;
    if (!d->KDXAddPrimaryKey) return refuse(it->statement, "DDL operation not supported");
    return d->KDXAddPrimaryKey(own, table, key_count, keys, word1, word2);
}

// ---------------------------------------------------------------------------
// Statements

void DALNewStatement(void* engine, DALHandle* dal) {
    // A connection may have no data-access handle yet, and the notice is optional for a back-end,
    // so both are tested. It goes to the back-end's handle and opens no iterator.
    if (!dal) return;
    for (int32_t i = 0; i < present_count(dal); ++i)
        if (KDXDriver* d = backend(dal, i); d && d->KDXNewStatement) d->KDXNewStatement(engine, d->handle);
}

// ---------------------------------------------------------------------------
// Transactions

int32_t DALStartTransaction(void* engine, DALHandle* dal) {
    // A transaction already in progress is joined: the call succeeds and the back-ends are not
    // asked again, so the engine can call this before each statement.
    if (dal->in_transaction) return KDX_SUCCESS;
    // Marked started even when a back-end fails, so that the end is sent to
    // every back-end that did start.
    dal->in_transaction = 1;
    bool info = false;
    for (int32_t i = 0; i < present_count(dal); ++i) {
        KDXDriver* d = backend(dal, i);
        if (!d) continue;
        int32_t result = d->KDXStartTransaction(engine, d->handle);
        // The back-ends after the failing one are not started, yet DALEndTransaction will still
        // reach them. Their end function must therefore accept a call with no start before it.
        if (result == KDX_ERROR) return result;
        info = info || result == KDX_SUCCESS_WITH_INFO;
    }
    return info ? KDX_SUCCESS_WITH_INFO : KDX_SUCCESS;
}

int32_t DALEndTransaction(void* engine, DALHandle* dal, int32_t completion) {
    if (!dal->in_transaction) return KDX_SUCCESS;
    // Cleared before the back-ends are asked, so the transaction counts as over even if one of
    // them fails, and the next DALStartTransaction begins a new one.
    dal->in_transaction = 0;
    bool info = false;
    for (int32_t i = 0; i < present_count(dal); ++i) {
        KDXDriver* d = backend(dal, i);
        if (!d) continue;
        int32_t result = d->KDXEndTransaction(engine, d->handle, completion);
        if (result == KDX_ERROR) return result;
        info = info || result == KDX_SUCCESS_WITH_INFO;
    }
    return info ? KDX_SUCCESS_WITH_INFO : KDX_SUCCESS;
}

int32_t DALPassThrough(DALIterator* it, void* word1, void* word2, int32_t backend_index, void* word3) {
    KDXDriver* d = backend(it->dal, backend_index);
    // Nothing is posted for a back-end without pass-through. The pass_through field set by
    // DALGetTableInfo tells the engine beforehand whether the table's back-end offers it.
    if (!d || !d->KDXPassThrough) return KDX_ERROR;
    if (!open_backend(it, backend_index)) return KDX_ERROR;
    // The position is changed only after the open has succeeded, so a failed open leaves the
    // iterator where it was. The rows of the request are then read with DALFetch as for a single
    // scan.
    it->single = 1;
    it->current = backend_index;
    it->end_of_data = 0;
    return d->KDXPassThrough(it->iterators[backend_index], word1, word2, backend_index, word3);
}

// ---------------------------------------------------------------------------
// Long columns

int dal_load_long_column(long_buffer* buffer, DALIterator* it) {
    // Reads the column of the iterator's current row piece by piece, using the buffer's own block
    // as the target of each read and as the source of the append. The iterator must stand on the
    // row until this returns.
    buffer->source = it;
    buffer->loaded = 0;
    buffer->is_null = 0;
    buffer->total_length = 0;
    rewind_long_buffer(buffer);
    const bool text = buffer->sql_type == SQL_LONGVARCHAR;
    const int32_t c_type = text ? SQL_C_CHAR : SQL_C_BINARY;
    // A text piece ends with a terminator that is not part of the value.
    const int32_t full_piece = text ? sizeof buffer->block - 1 : sizeof buffer->block;
    for (;;) {
        int64_t indicator = 0;
        // Buffer columns count from 0 and DALGetData's from 1. Repeated calls for the same column
        // are expected to give the next piece each time, as SQLGetData does in ODBC.
        int32_t result = DALGetData(it, buffer->column + 1, c_type, buffer->block, sizeof buffer->block, &indicator);
        if (result == KDX_ERROR) return -1;
        if (result == KDX_SUCCESS) {
            if (indicator == SQL_NULL_DATA) {
                buffer->is_null = 1;
                buffer->loaded = 1;
            } else {
                // Never more than the block holds, whatever the back-end says.
                const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(indicator, 0, full_piece));
                // The value counts as loaded only when its last piece was stored too. With a block
                // of 4096 bytes, a text of 10000 would come as 4095 + 4095 + 1810, the last with
                // plain success and its own length.
                if (append_to_long_buffer(buffer, buffer->block, n) == 0) buffer->loaded = 1;
            }
            break;
        }
        // Only a piece with more to come is a full block; anything else ends
        // the load with the value incomplete.
        if (result != KDX_SUCCESS_WITH_INFO || append_to_long_buffer(buffer, buffer->block, full_piece) != 0) break;
    }
    // Rewound so that the first reader starts at the beginning of the value. The result is 0 even
    // when the loop ended early, so a caller that needs the whole value must test loaded; -1 is
    // kept for a failed read.
    rewind_long_buffer(buffer);
    return 0;
}

// Ties the buffer to the iterator without reading anything: it counts as loaded and NULL, with
// length 0, until dal_load_long_column fills it from a row.
int dal_attach_long_column(long_buffer* buffer, DALIterator* it) {
    buffer->source = it;
    buffer->loaded = 1;
    buffer->is_null = 1;
    buffer->total_length = 0;
    rewind_long_buffer(buffer);
    return 0;
}

// The length is that of the data stored so far, so it is the length of the value only after a
// complete load; a NULL gives 0.
int32_t dal_long_buffer_length(long_buffer* buffer) { return buffer->total_length; }
