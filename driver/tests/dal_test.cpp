// The data-access multiplexor over three in-memory back-ends: lookups,
// catalog concatenation and routing, scans and row operations, table
// definitions, transactions, long columns and the one-diagnostic rule; and
// DALOpen over the system's own back-ends.
#include "catalog.h"
#include "catalogs.h"
#include "dal.h"
#include "execute.h"
#include "handle_fixture.h"
#include "info_schema.h"
#include "mg_kdx.h"
#include "views.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// An in-memory back-end: a few tables of text values, and a log of every call
// that reached it.

struct fake_table {
    // find_table matches this without regard to case, while lookups and fake_tables hand it out in
    // this spelling.
    std::string name;
    // Their number is what a lookup reports as column_count, so docs with id, body and blob
    // reports 3.
    std::vector<std::string> columns;
    // fake_start_query copies these into the iterator, and fake_get_data checks a column number
    // against the size of the row itself, not against columns. A row and columns should therefore
    // have the same length.
    std::vector<std::vector<std::string>> rows; // "\x01" stands for NULL
};

// fake_get_data compares the whole value with this one-byte string, so an empty string stays an
// ordinary value of length 0 and is not taken for NULL.
const std::string null_value = "\x01";

// install_fake stores a pointer to this as the driver's handle, so the fake operations can cast
// the KDXBackendHandle they get back to this type. The fixture holds the objects as array members,
// so nothing may delete them.
struct fake_backend : KDXBackendHandle {
    std::string tag;
    std::vector<fake_table> tables;
    // All back-ends of the fixture point at one log. Entries of different back-ends therefore
    // stand in the order the calls were made, and tests can compare that order as well as the
    // calls.
    std::vector<std::string>* log;
    // Compared as text with the names lookup, open, tables, get data, start and end. The value "no
    // data" is different: it makes fake_get_data answer KDX_NO_DATA and posts nothing.
    std::string fail; // the operation that posts an error and fails
    // Returned by the catalog operation after the rows are set, so KDX_SUCCESS_WITH_INFO here
    // makes a warning that still has its rows. No diagnostic is posted along with it.
    int32_t catalog_result = KDX_SUCCESS;
};

// One result on one back-end. Catalog calls and scans replace rows, fake_fetch moves next, and
// fake_get_data reads the row before next. fake_open_iterator allocates it and fake_close_iterator
// deletes it through this type, so that its vectors are destroyed too.
struct fake_iterator : KDXBackendIterator {
    fake_backend* backend;
    // Kept from the open, because later calls get only the iterator and post_failure needs a
    // handle to post on.
    void* engine;
    std::vector<std::vector<std::string>> rows;
    size_t next = 0; // rows[next - 1] is the current row
    // One entry for each column of the current row: the number of bytes already handed out. After
    // a 1024-byte text buffer has taken the first piece of a 3000-byte value, its entry is 1023.
    std::vector<size_t> offsets; // piecewise reads of the current row
};

// Entries have the form tag, colon, operation, for example B:lookup t1. Tests compare them as
// exact strings, so a change of wording here or in a caller has to be made in the expectations
// too.
void note(fake_backend* b, const std::string& what) { b->log->push_back(b->tag + ":" + what); }

// Posts one HY000 record and returns KDX_ERROR, so a caller can return its result directly. Tests
// that expect a count of 1 thereby check that the multiplexor adds no record of its own. The
// source name ends up in front of the text, as in "[Fake]B refuses tables".
int32_t post_failure(fake_backend* b, void* engine, const std::string& what) {
    std::string message = b->tag + " refuses " + what;
    DALPostDiagnostic(engine, diag_state::iso("HY000"), 0, "Fake", message.c_str());
    return KDX_ERROR;
}

// Returns a pointer into the back-end's own vector, which holds only as long as tables is not
// changed. A null name matches nothing, and of two names that differ only in case the first would
// win.
fake_table* find_table(fake_backend* b, const char* name) {
    for (fake_table& t : b->tables)
        if (name && strcasecmp(t.name.c_str(), name) == 0) return &t;
    return nullptr;
}

std::string text_arg(const char* text, int32_t length) {
    if (!text) return "<none>";
    return length == SQL_NTS ? std::string(text) : std::string(text, static_cast<size_t>(std::max(length, 0)));
}

// The lookup is noted before it can fail, so the log also shows back-ends that refused or did not
// have the table. A missing table is KDX_TABLE_NOT_FOUND without a diagnostic, which lets the
// search go on to the next back-end, while KDX_ERROR ends it.
int32_t fake_get_table_info(void* engine, KDXBackendHandle* handle, const KDXQualifiedName& name,
                            KDXTableInfo* out) {
    fake_backend* b = static_cast<fake_backend*>(handle);
    note(b, std::string("lookup ") + name.table);
    if (b->fail == "lookup") return post_failure(b, engine, "lookup");
    fake_table* t = find_table(b, name.table);
    if (!t) return KDX_TABLE_NOT_FOUND;
    std::snprintf(out->catalog, sizeof out->catalog, "%s", b->tag.c_str());
    std::snprintf(out->table, sizeof out->table, "%s", t->name.c_str());
    out->column_count = static_cast<int32_t>(t->columns.size());
    out->key_count = 1;
    return KDX_SUCCESS;
}

// Fills no more entries than the smaller of count and the table's own columns, so the caller's
// array is not overrun and surplus entries stay untouched. It writes no log entry and has no
// failure switch.
int32_t fake_get_column_info(void*, KDXBackendHandle* handle, const KDXQualifiedName& name, int32_t count,
                             KDXColumnInfo* out, const KDXTableInfo*) {
    fake_backend* b = static_cast<fake_backend*>(handle);
    fake_table* t = find_table(b, name.table);
    if (!t) return KDX_TABLE_NOT_FOUND;
    for (int32_t i = 0; i < count && i < static_cast<int32_t>(t->columns.size()); ++i) {
        std::snprintf(out[i].name, sizeof out[i].name, "%s", t->columns[static_cast<size_t>(i)].c_str());
        out[i].ordinal = i + 1;
        // The test of column descriptions expects 0 in this field after DALGetColumnInfo. The 1
        // given here shows that the multiplexor resets the field instead of passing on the
        // back-end's value.
        out[i].used = 1;
    }
    return KDX_SUCCESS;
}

// The open itself is logged, so tests can see which back-ends were touched at all. A failure is
// told by nullptr with the diagnostic already posted. A new iterator has no rows, and a fetch on
// it gives KDX_NO_DATA.
KDXBackendIterator* fake_open_iterator(void* engine, KDXBackendHandle* handle) {
    fake_backend* b = static_cast<fake_backend*>(handle);
    note(b, "open");
    if (b->fail == "open") {
        post_failure(b, engine, "open");
        return nullptr;
    }
    fake_iterator* it = new fake_iterator;
    it->backend = b;
    it->engine = engine;
    return it;
}

void fake_close_iterator(KDXBackendIterator* iterator) { delete static_cast<fake_iterator*>(iterator); }

// Only the position goes back. The rows stay, so the next fetch starts again at the first one, and
// that fetch also clears the offsets.
void fake_reset_iterator(KDXBackendIterator* iterator) { static_cast<fake_iterator*>(iterator)->next = 0; }

int32_t fake_fetch(KDXBackendIterator* iterator) {
    fake_iterator* it = static_cast<fake_iterator*>(iterator);
    note(it->backend, "fetch");
    // At the end next stays equal to the number of rows, so repeated fetches keep giving
    // KDX_NO_DATA. The last row also stays readable at this level, so NULLs read after the end
    // must come from the multiplexor.
    if (it->next >= it->rows.size()) return KDX_NO_DATA;
    ++it->next;
    // Every row starts with unread values. Without this, a column read to its end on one row would
    // go on at the old offset in the next, and the unsigned subtraction in fake_get_data could
    // wrap round for a shorter value.
    it->offsets.assign(it->rows[it->next - 1].size(), 0);
    return KDX_SUCCESS;
}

// The arguments of a catalog call that names only its catalog.
CatalogArgs in_catalog(const char* catalog, int32_t length) {
    CatalogArgs args{};
    args.catalog = {catalog, length};
    return args;
}

// The arguments go to the log only and filter nothing: each table gives one row. The first column
// holds the back-end's tag, so reading it tells where a row came from. An unrouted call gives A,
// B, B, C, C.
int32_t fake_tables(KDXBackendIterator* iterator, const CatalogArgs& args) {
    fake_iterator* it = static_cast<fake_iterator*>(iterator);
    fake_backend* b = it->backend;
    note(b, "tables " + text_arg(args.catalog.text, args.catalog.length));
    if (b->fail == "tables") return post_failure(b, it->engine, "tables");
    it->rows.clear();
    it->next = 0;
    for (const fake_table& t : b->tables) it->rows.push_back({b->tag, "dbo", t.name, "TABLE"});
    return b->catalog_result;
}

// Answers with no rows, since the routing test looks only at which back-ends were asked and which
// catalog texts reached them, the primary-key one first.
int32_t fake_foreign_keys(KDXBackendIterator* iterator, const CatalogArgs& args) {
    fake_iterator* it = static_cast<fake_iterator*>(iterator);
    note(it->backend, "foreign keys " + text_arg(args.catalog.text, args.catalog.length) + " " +
                          text_arg(args.fk_catalog.text, args.fk_catalog.length));
    it->rows.clear();
    return KDX_SUCCESS;
}

// The single row holds the tag, so a test can check from the rows as well as from the log that the
// right back-end answered.
int32_t fake_statistics(KDXBackendIterator* iterator, const CatalogArgs& args) {
    fake_iterator* it = static_cast<fake_iterator*>(iterator);
    note(it->backend, "statistics " + text_arg(args.catalog.text, args.catalog.length));
    it->rows = {{it->backend->tag}};
    it->next = 0;
    return KDX_SUCCESS;
}

// Copies all the table's rows, whatever restrictions are passed, and sets next back to 0. That is
// why a second DALStartQuery on the same iterator reads from the first row again.
int32_t fake_start_query(KDXBackendIterator* iterator, KDXTableInfo* table, KDXColumnInfo*, void*, int32_t,
                         ScanRestriction**) {
    fake_iterator* it = static_cast<fake_iterator*>(iterator);
    note(it->backend, std::string("scan ") + table->table);
    fake_table* t = find_table(it->backend, table->table);
    if (!t) return KDX_TABLE_NOT_FOUND;
    it->rows = t->rows;
    it->next = 0;
    return KDX_SUCCESS;
}

// Values of the current row, by the rules of SQLGetData: text pieces end
// with a terminator, and a long value comes in as many pieces as it needs.
int32_t fake_get_data(KDXBackendIterator* iterator, int32_t column, int32_t c_type, void* buffer,
                      int64_t buffer_length, int64_t* indicator) {
    fake_iterator* it = static_cast<fake_iterator*>(iterator);
    fake_backend* b = it->backend;
    // Before the first fetch next is 0, and next - 1 would be a huge index, so this test must come
    // before the row is taken. The column range follows, and the failure switches come last, so a
    // column the row lacks is refused whatever switch is set.
    if (it->next == 0 || it->next > it->rows.size()) return post_failure(b, it->engine, "a read without a row");
    const std::vector<std::string>& row = it->rows[it->next - 1];
    if (column < 1 || column > static_cast<int32_t>(row.size()))
        return post_failure(b, it->engine, "column " + std::to_string(column));
    if (b->fail == "get data") return post_failure(b, it->engine, "get data");
    // Neither the buffer nor the indicator is written here, so the caller is left with what it had
    // there before. The long-column test relies on this to show that no stale block is taken for a
    // value.
    if (b->fail == "no data") return KDX_NO_DATA;
    const std::string& value = row[static_cast<size_t>(column - 1)];
    note(b, "get " + std::to_string(column));
    // NULL is answered before the offset is looked at, so reading a NULL column again gives NULL
    // again. An ordinary value that was read to its end gives an empty piece with KDX_SUCCESS
    // instead.
    if (value == null_value) {
        *indicator = SQL_NULL_DATA;
        return KDX_SUCCESS;
    }
    // A reference, so that the addition further down is still there at the next call for this
    // column.
    size_t& offset = it->offsets[static_cast<size_t>(column - 1)];
    const size_t remaining = value.size() - offset;
    const bool text = c_type == SQL_C_CHAR;
    // Text gives up one byte for the terminator, and a text caller must therefore pass at least
    // one byte. With 1024-byte buffers the 3000 bytes of text come as 1023, 1023 and 954, while
    // 2500 binary bytes come as 1024, 1024 and 452.
    const size_t room = static_cast<size_t>(std::max<int64_t>(buffer_length, 0)) - (text ? 1 : 0);
    const size_t n = std::min(remaining, room);
    std::memcpy(buffer, value.data() + offset, n);
    if (text) static_cast<char*>(buffer)[n] = '\0';
    offset += n;
    *indicator = static_cast<int64_t>(remaining);
    // The indicator holds what was left before this piece, not the size of the piece: 3000, then
    // 1977, then 954 for the long text. Only the piece that finishes the value returns
    // KDX_SUCCESS, which is how a caller knows to stop.
    return n < remaining ? KDX_SUCCESS_WITH_INFO : KDX_SUCCESS;
}

// The name is a template argument, so each instance is a plain function of its own that can be
// stored in a driver slot. A function object carrying the name could not be.
template <const char* Name>
int32_t logged_on_iterator(KDXBackendIterator* iterator) {
    fake_iterator* it = static_cast<fake_iterator*>(iterator);
    note(it->backend, Name);
    return KDX_SUCCESS;
}

// These are named arrays because a string literal cannot be the argument for a const char*
// template parameter, while an object with static storage can.
constexpr char n_create_table[] = "create table";
constexpr char n_drop_table[] = "drop table";
constexpr char n_create_index[] = "create index";
constexpr char n_drop_index[] = "drop index";
constexpr char n_fetch_row[] = "fetch row";
constexpr char n_insert[] = "insert";
constexpr char n_delete_row[] = "delete row";
constexpr char n_update_row[] = "update row";
constexpr char n_type_info[] = "type info";

// Takes whatever follows the iterator and ignores it. Rest is deduced from the type of the slot
// being assigned, so one template serves slots with quite different parameter lists.
template <const char* Name, typename... Rest>
int32_t logged(KDXBackendIterator* iterator, Rest...) {
    return logged_on_iterator<Name>(iterator);
}

// Transactions are addressed to the back-end's handle, so this one notes on the back-end directly
// and cannot go through logged_on_iterator.
template <const char* Name>
int32_t transaction(void* engine, KDXBackendHandle* handle) {
    fake_backend* b = static_cast<fake_backend*>(handle);
    note(b, Name);
    // fail is a std::string, so this compares the text and not the address of the array. The call
    // was noted before, so a refused start is in the log like a successful one.
    return b->fail == Name ? post_failure(b, engine, Name) : KDX_SUCCESS;
}

constexpr char n_start[] = "start";
constexpr char n_end[] = "end";

// The slot has a third parameter that transaction does not take, so this wrapper drops it. The log
// therefore does not show which value a test passed to DALEndTransaction.
int32_t end_transaction(void* engine, KDXBackendHandle* handle, int32_t) { return transaction<n_end>(engine, handle); }

// Fills a zeroed driver. Slots not assigned here, such as KDXHoldIterator and KDXPassThrough, stay
// null, and a test that needs one sets it afterwards. The link is what names like alpha$ or a
// table's link are matched against.
void install_fake(KDXDriver* d, fake_backend* b, const char* link) {
    std::snprintf(d->link, sizeof d->link, "%s", link);
    d->handle = b;
    d->KDXAllocHandle = kdx_err;
    d->KDXFreeHandle = kdx_ok;
    d->KDXConnect = kdx_ok;
    d->KDXDisconnect = kdx_ok;
    d->KDXGetTableInfo = fake_get_table_info;
    d->KDXGetColumnInfo = fake_get_column_info;
    d->KDXOpenIterator = fake_open_iterator;
    d->KDXCloseIterator = fake_close_iterator;
    d->KDXResetIterator = fake_reset_iterator;
    d->KDXFetch = fake_fetch;
    d->KDXTables = fake_tables;
    d->KDXColumns = kdx_ok;
    d->KDXColumnPrivileges = kdx_ok;
    d->KDXPrimaryKeys = kdx_ok;
    d->KDXSpecialColumns = kdx_ok;
    d->KDXStatistics = fake_statistics;
    d->KDXForeignKeys = fake_foreign_keys;
    d->KDXTablePrivileges = kdx_ok;
    d->KDXGetData = fake_get_data;
    d->KDXStartQuery = fake_start_query;
    d->KDXGetTypeInfo = logged<n_type_info>;
    d->KDXCreateTable = logged<n_create_table>;
    d->KDXCreateIndex = logged<n_create_index>;
    d->KDXDropTable = logged<n_drop_table>;
    d->KDXDropIndex = logged<n_drop_index>;
    d->KDXTablePKInfo = kdx_err;
    d->KDXFetchRow = logged<n_fetch_row>;
    d->KDXInsert = logged<n_insert>;
    d->KDXDeleteRow = logged<n_delete_row>;
    d->KDXUpdateRow = logged<n_update_row>;
    d->KDXStartTransaction = transaction<n_start>;
    d->KDXEndTransaction = end_transaction;
    d->KDXGrant = kdx_ok;
    d->KDXRevoke = kdx_ok;
    d->KDXDropColumn = kdx_ok;
    d->KDXAddColumn = kdx_ok;
}

// ---------------------------------------------------------------------------

class Multiplexor : public ::testing::Test, protected TestHandles {
protected:
    // stmt and statement are the same object: the ODBC handle for the SQL functions, and the
    // struct for the DAL functions and for a look at the diagnostics.
    SQLHANDLE stmt = nullptr;
    Statement* statement = nullptr;
    DALHandle* dal = nullptr;
    std::vector<std::string> log;
    // Back-ends 0 and 1 know t1, 1 and 2 know t2; docs holds long values.
    fake_backend backends[DAL_BACKEND_COUNT] = {
        {{}, "A", {{"t1", {"a", "b"}, {{"a1", "b1"}}}}, &log, ""},
        {{}, "B", {{"t1", {"a"}, {{"x"}}}, {"t2", {"c"}, {{"y"}}}}, &log, ""},
        {{}, "C",
         {{"t2", {"c", "d"}, {{"r1", "s1"}, {"r2", "s2"}}},
          {"docs",
           {"id", "body", "blob"},
           {{"1", std::string(3000, 'q'), std::string(2500, '\x7f')}, {"2", null_value, ""}}}},
         &log, ""},
    };

    // Fills the connection's DALHandle by hand, without DALOpen. The array and the drivers come
    // from calloc, so whatever install_fake does not set is null. The tests' indexes 0, 1 and 2
    // follow the order of backends and links.
    void SetUp() override {
        // A fatal assertion inside a called function returns only from that function. This macro
        // ends SetUp as well, before the handles that were not opened are used.
        ASSERT_NO_FATAL_FAILURE(open_handles(&stmt));
        statement = static_cast<Statement*>(stmt);
        dal = static_cast<Connection*>(dbc)->dal;
        dal->drivers = static_cast<KDXDriver**>(std::calloc(DAL_BACKEND_COUNT, sizeof(KDXDriver*)));
        dal->count = DAL_BACKEND_COUNT;
        // The empty link of the last back-end matters. A table defined without a link and a
        // catalog such as $cat both go to C, while a table lookup with an empty link searches all
        // back-ends as if none were given.
        const char* links[DAL_BACKEND_COUNT] = {"alpha", "beta", ""};
        for (int i = 0; i < DAL_BACKEND_COUNT; ++i) {
            dal->drivers[i] = static_cast<KDXDriver*>(std::calloc(1, sizeof(KDXDriver)));
            install_fake(dal->drivers[i], &backends[i], links[i]);
        }
    }
    void TearDown() override {
        // Comes before the handles are closed, because dal was taken from the connection and must
        // still be there.
        DALClose(dal);
        close_handles_checked(stmt);
    }

    // Diagnostics on the statement since the last clear.
    void clear() {
        // Diagnostics and log are emptied together, so that the counts after it belong to the next
        // call alone. The failure switches and catalog_result stay as they are and must be set
        // back by the test.
        SetupErrorHeader(statement->diag, 0);
        log.clear();
    }
    int32_t diag_count() const { return statement->diag->record_count; }
    // Without a record this is an empty string, so a table of cases can write "" where no error is
    // expected.
    std::string first_state() const { return statement->diag->first ? statement->diag->first->sqlstate : ""; }
    std::string first_message() const { return statement->diag->first ? statement->diag->first->message : ""; }

    // Reads at most 255 bytes of one column. The marks <error> and <null> let tests compare
    // outcomes and values as plain strings, and the zeroed buffer makes an answer that wrote
    // nothing read as empty.
    std::string text(DALIterator* it, int32_t column) {
        char buffer[256] = {0};
        int64_t indicator = 0;
        int32_t rc = DALGetData(it, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        if (rc == KDX_ERROR) return "<error>";
        return indicator == SQL_NULL_DATA ? "<null>" : buffer;
    }
    // Every row's first column, as the multiplexor hands the rows out.
    std::vector<std::string> first_columns(DALIterator* it) {
        std::vector<std::string> out;
        int32_t rc;
        while ((rc = DALFetch(it)) == KDX_SUCCESS || rc == KDX_SUCCESS_WITH_INFO) out.push_back(text(it, 1));
        // A fetch loop has to end with KDX_NO_DATA. Any other code is added as one more row, so
        // comparing the rows also fails when fetching broke off early.
        if (rc != KDX_NO_DATA) out.push_back("<fetch " + std::to_string(rc) + ">");
        return out;
    }
    // Picks the entries of one operation. The same log also gets open and fetch entries, which
    // would otherwise have to be listed in every expectation.
    std::vector<std::string> calls_containing(const std::string& what) const {
        std::vector<std::string> out;
        for (const std::string& l : log)
            if (l.find(what) != std::string::npos) out.push_back(l);
        return out;
    }
};

using strings = std::vector<std::string>;

std::string joined(const strings& s) {
    std::string out;
    for (const std::string& x : s) out += (out.empty() ? "" : " | ") + x;
    return out;
}

// The search runs over the indexes 2, 1, 0 and stops at the first hit: t1 is in A and B, so
// without a link B gives it after C was asked in vain. A link limits the search to its own
// back-end, is matched without regard to case, and asks nobody when it is unknown.
TEST_F(Multiplexor, TableLookupsAskTheBackEndsFromTheLastToTheFirst) {
    struct lookup {
        const char* link;
        const char* table;
        int32_t result;
        int32_t driver;
        strings asked;
    };
    const std::vector<lookup> cases = {
        {nullptr, "t2", KDX_SUCCESS, 2, {"C:lookup t2"}},
        {nullptr, "t1", KDX_SUCCESS, 1, {"C:lookup t1", "B:lookup t1"}},
        {nullptr, "nowhere", KDX_TABLE_NOT_FOUND, -1, {"C:lookup nowhere", "B:lookup nowhere", "A:lookup nowhere"}},
        {"", "t1", KDX_SUCCESS, 1, {"C:lookup t1", "B:lookup t1"}},
        {"alpha", "t1", KDX_SUCCESS, 0, {"A:lookup t1"}},
        {"ALPHA", "t1", KDX_SUCCESS, 0, {"A:lookup t1"}},
        {"alpha", "t2", KDX_TABLE_NOT_FOUND, -1, {"A:lookup t2"}},
        {"gamma", "t1", KDX_TABLE_NOT_FOUND, -1, {}},
    };
    for (const lookup& c : cases) {
        clear();
        KDXTableInfo info{};
        // A lookup that finds nothing must end with -1 here. Starting from 0 would make a failed
        // lookup look like a hit on back-end A.
        info.driver = -1;
        int32_t rc = DALGetTableInfo(statement, dal, c.link, {.table = c.table}, &info);
        SCOPED_TRACE(std::string("link ") + (c.link ? c.link : "<none>") + ", table " + c.table + ": asked " +
                     joined(log));
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(info.driver, c.driver);
        EXPECT_EQ(log, c.asked);
        if (c.result == KDX_SUCCESS) {
            EXPECT_STREQ(info.link, dal->drivers[c.driver]->link);
            EXPECT_EQ(info.pass_through, 0);
        }
        EXPECT_EQ(diag_count(), 0);
    }
    // A failing back-end ends the search with its one diagnostic.
    clear();
    // A has t1 too but must not be asked. An error is not treated like a table that was not found,
    // since the search would then hide the failure behind another back-end's table.
    backends[1].fail = "lookup";
    KDXTableInfo info{};
    EXPECT_EQ(DALGetTableInfo(statement, dal, nullptr, {.table = "t1"}, &info), KDX_ERROR);
    EXPECT_EQ(log, (strings{"C:lookup t1", "B:lookup t1"}));
    EXPECT_EQ(diag_count(), 1);
}

TEST_F(Multiplexor, ColumnDescriptionsComeFromTheOwningBackEnd) {
    KDXTableInfo info{};
    // Both B and C have a t2. The lookup stores C's index in info, and the second column d proves
    // that the description came from there, because B's t2 has only c.
    ASSERT_EQ(DALGetTableInfo(statement, dal, nullptr, {.table = "t2"}, &info), KDX_SUCCESS);
    KDXColumnInfo columns[2]{};
    ASSERT_EQ(DALGetColumnInfo(statement, dal, {.table = "t2"}, 2, columns, &info), KDX_SUCCESS);
    EXPECT_STREQ(columns[1].name, "d");
    for (const KDXColumnInfo& c : columns) {
        EXPECT_EQ(c.driver, 2);
        EXPECT_EQ(c.used, 0);
    }
    // A description naming no back-end is refused, not followed.
    clear();
    // The valid indexes are 0 to 2, so following this one would read past the end of the drivers
    // array.
    info.driver = 7;
    EXPECT_EQ(DALGetColumnInfo(statement, dal, {.table = "t2"}, 2, columns, &info), KDX_ERROR);
    EXPECT_EQ(diag_count(), 1);
    DALIterator* it = DALOpenIterator(statement, dal);
    KDXSupport answer;
    // Set to a nonzero value beforehand, so that the check for 0 can tell an answer that was
    // cleared from one that was left alone.
    answer.restriction_kinds = KDX_TAKES_LIKE;
    EXPECT_EQ(DALGetInfo(it, &info, &answer), KDX_NO_DATA);
    EXPECT_EQ(answer.restriction_kinds, 0) << "no answer is the defaults";
    DALCloseIterator(it);
}

TEST_F(Multiplexor, CatalogRowsComeBackEndByBackEnd) {
    struct routing {
        const char* catalog;
        int32_t length;
        strings asked;
        strings rows;
    };
    const std::vector<routing> cases = {
        {nullptr, 0, {"A:tables <none>", "B:tables <none>", "C:tables <none>"}, {"A", "B", "B", "C", "C"}},
        {"beta$cat1", SQL_NTS, {"B:tables cat1"}, {"B", "B"}},
        {"BETA$cat1xyz", 9, {"B:tables cat1"}, {"B", "B"}},
        {"alpha$", SQL_NTS, {"A:tables <none>"}, {"A"}},
        {"$cat", SQL_NTS, {"C:tables cat"}, {"C", "C"}},
        {"gamma$x", SQL_NTS, {"A:tables gamma$x", "B:tables gamma$x", "C:tables gamma$x"}, {"A", "B", "B", "C", "C"}},
        {"plain", SQL_NTS, {"A:tables plain", "B:tables plain", "C:tables plain"}, {"A", "B", "B", "C", "C"}},
    };
    for (const routing& c : cases) {
        clear();
        DALIterator* it = DALOpenIterator(statement, dal);
        ASSERT_NE(it, nullptr);
        int32_t rc = DALTables(it, in_catalog(c.catalog, c.length));
        strings rows = first_columns(it);
        SCOPED_TRACE(std::string("catalog ") + (c.catalog ? c.catalog : "<none>") + ": asked " +
                     joined(calls_containing("tables")) + ", rows " + joined(rows));
        EXPECT_EQ(rc, KDX_SUCCESS);
        EXPECT_EQ(calls_containing("tables"), c.asked);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(diag_count(), 0);
        DALCloseIterator(it);
    }
}

TEST_F(Multiplexor, ARoutedCallThatWarnsStillHasItsRows) {
    // The multiplexor has to count this result as one that has rows. Treating every code other
    // than KDX_SUCCESS as a failure would lose both of B's rows.
    backends[1].catalog_result = KDX_SUCCESS_WITH_INFO;
    DALIterator* it = DALOpenIterator(statement, dal);
    EXPECT_EQ(DALTables(it, in_catalog("beta$", SQL_NTS)), KDX_SUCCESS_WITH_INFO);
    EXPECT_EQ(first_columns(it), (strings{"B", "B"}));
    DALCloseIterator(it);
}

TEST_F(Multiplexor, AFailingBackEndEndsACatalogCallWithOneDiagnostic) {
    // B stands in the middle, so the log shows both sides of the rule: A was asked before the
    // failure, and C is no longer asked after it.
    backends[1].fail = "tables";
    clear();
    DALIterator* it = DALOpenIterator(statement, dal);
    EXPECT_EQ(DALTables(it, CatalogArgs{}), KDX_ERROR);
    EXPECT_EQ(calls_containing("tables"), (strings{"A:tables <none>", "B:tables <none>"}));
    EXPECT_EQ(diag_count(), 1);
    EXPECT_EQ(first_message(), "[Fake]B refuses tables");
    DALCloseIterator(it);
}

// Two catalogs take part in the routing, and one link is enough to decide for both: alpha$p with
// plain reaches A as p and plain. The same link on both sides is accepted and removed from both.
// Two different links are refused with IM001 before any back-end is asked.
TEST_F(Multiplexor, ForeignKeysAndStatisticsRouting) {
    struct fk {
        const char* pk;
        const char* fk;
        int32_t result;
        strings asked;
        std::string state;
    };
    const std::vector<fk> cases = {
        {"alpha$p", "beta$f", KDX_ERROR, {}, "IM001"},
        {"alpha$p", "plain", KDX_SUCCESS, {"A:foreign keys p plain"}, ""},
        {"x", "ALPHA$f", KDX_SUCCESS, {"A:foreign keys x f"}, ""},
        {"beta$p", "beta$f", KDX_SUCCESS, {"B:foreign keys p f"}, ""},
        {"p", "f", KDX_SUCCESS, {"A:foreign keys p f", "B:foreign keys p f", "C:foreign keys p f"}, ""},
    };
    for (const fk& c : cases) {
        clear();
        DALIterator* it = DALOpenIterator(statement, dal);
        CatalogArgs keys{};
        keys.catalog = {c.pk, SQL_NTS};
        keys.fk_catalog = {c.fk, SQL_NTS};
        int32_t rc = DALForeignKeys(it, keys);
        SCOPED_TRACE(std::string(c.pk) + " / " + c.fk + ": asked " + joined(calls_containing("foreign")));
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(calls_containing("foreign"), c.asked);
        EXPECT_EQ(diag_count(), c.state.empty() ? 0 : 1);
        EXPECT_EQ(first_state(), c.state);
        if (!c.state.empty()) {
            EXPECT_EQ(first_message(), "[Brenlink]SQLForeignKeys not currently supported across LINKS");
        }
        DALCloseIterator(it);
    }
    // The optimiser's question to one table's own back-end.
    clear();
    DALIterator* it = DALOpenIterator(statement, dal);
    // The last argument is the index of the back-end, so B alone is asked although the catalog
    // names no link.
    EXPECT_EQ(DALStatistics(it, in_catalog("cat", SQL_NTS), 1), KDX_SUCCESS);
    EXPECT_EQ(calls_containing("statistics"), (strings{"B:statistics cat"}));
    EXPECT_EQ(first_columns(it), (strings{"B"}));
    DALCloseIterator(it);
}

TEST_F(Multiplexor, ProceduresHaveNoRowsAndTypeInfoAsksOnlyTheFirstBackEnd) {
    DALIterator* it = DALOpenIterator(statement, dal);
    EXPECT_EQ(DALProcedures(it, CatalogArgs{}), KDX_SUCCESS);
    EXPECT_EQ(DALProcedureColumns(it, CatalogArgs{}), KDX_SUCCESS);
    EXPECT_EQ(first_columns(it), strings{});
    DALCloseIterator(it);

    clear();
    it = DALOpenIterator(statement, dal);
    EXPECT_EQ(DALGetTypeInfo(it, 0), KDX_SUCCESS);
    // The open appears next to the operation because a back-end's iterator is opened only when it
    // is first needed. DALOpenIterator alone leaves no entry, and B and C are never opened here.
    EXPECT_EQ(log, (strings{"A:open", "A:type info"}));
    DALCloseIterator(it);
}

TEST_F(Multiplexor, ScansAndRowOperationsReachOnlyTheOwningBackEnd) {
    KDXTableInfo info{};
    ASSERT_EQ(DALGetTableInfo(statement, dal, nullptr, {.table = "t2"}, &info), KDX_SUCCESS);
    clear();
    DALIterator* it = DALOpenIterator(statement, dal);
    ASSERT_EQ(DALStartQuery(it, &info, nullptr, nullptr, 0, nullptr), KDX_SUCCESS);
    EXPECT_EQ(first_columns(it), (strings{"r1", "r2"}));
    // Only the table's back-end opened an iterator.
    EXPECT_EQ(it->pending[0], 1);
    EXPECT_EQ(it->pending[1], 1);
    EXPECT_EQ(it->pending[2], 0);
    // Past the end every value is NULL, and the back-end is not asked.
    log.clear();
    // C's own iterator still stands on its last row and would give r2, so the NULL is the
    // multiplexor's answer. Column 99 is NULL as well, although it would be refused while a row is
    // current.
    EXPECT_EQ(text(it, 1), "<null>");
    EXPECT_EQ(text(it, 99), "<null>");
    EXPECT_TRUE(log.empty()) << joined(log);
    // A new scan reads rows again.
    ASSERT_EQ(DALStartQuery(it, &info, nullptr, nullptr, 0, nullptr), KDX_SUCCESS);
    ASSERT_EQ(DALFetch(it), KDX_SUCCESS);
    EXPECT_EQ(text(it, 2), "s1");

    log.clear();
    int32_t rows = 0;
    EXPECT_EQ(DALFetchRow(it, &info, nullptr, 0, nullptr, 0, nullptr), KDX_SUCCESS);
    EXPECT_EQ(DALInsert(it, &info, 0, nullptr, &rows, 0), KDX_SUCCESS);
    EXPECT_EQ(DALUpdateRow(it, &info, 0, nullptr, 0, nullptr, &rows, 0), KDX_SUCCESS);
    EXPECT_EQ(DALDeleteRow(it, &info, 0, nullptr, &rows), KDX_SUCCESS);
    // The fake operations note only their names, so what counts here is that each call arrives
    // once, in order, and that nothing with the tag A or B appears.
    EXPECT_EQ(log, (strings{"C:fetch row", "C:insert", "C:update row", "C:delete row"}));
    EXPECT_EQ(diag_count(), 0);
    DALCloseIterator(it);
}

TEST_F(Multiplexor, ARowHoldReachesTheOwningBackEndOnceAndIsGivenBack) {
    // Back-end C (t2's) has the operation, A (t1's first owner) has not.
    dal->drivers[2]->KDXHoldIterator = [](KDXBackendIterator* iterator, int32_t hold) {
        // The slot is a plain function pointer, so the lambda can capture nothing. It finds the
        // log through the back-end that the iterator belongs to.
        note(static_cast<fake_iterator*>(iterator)->backend, hold ? "hold" : "release");
    };
    KDXTableInfo info{};
    ASSERT_EQ(DALGetTableInfo(statement, dal, nullptr, {.table = "t2"}, &info), KDX_SUCCESS);
    DALIterator* it = DALOpenIterator(statement, dal);
    ASSERT_EQ(DALStartQuery(it, &info, nullptr, nullptr, 0, nullptr), KDX_SUCCESS);
    ASSERT_EQ(DALFetch(it), KDX_SUCCESS);
    log.clear();
    DALRowHold hold = DALHoldRow(it);
    EXPECT_EQ(text(it, 1), "r1");
    EXPECT_EQ(text(it, 2), "s1");
    DALReleaseRow(&hold);
    DALReleaseRow(&hold); // a hold given back is empty
    EXPECT_EQ(log, (strings{"C:hold", "C:get 1", "C:get 2", "C:release"})) << joined(log);
    DALCloseIterator(it);

    KDXTableInfo t1{};
    ASSERT_EQ(DALGetTableInfo(statement, dal, nullptr, {.table = "t1"}, &t1), KDX_SUCCESS);
    it = DALOpenIterator(statement, dal);
    ASSERT_EQ(DALStartQuery(it, &t1, nullptr, nullptr, 0, nullptr), KDX_SUCCESS);
    ASSERT_EQ(DALFetch(it), KDX_SUCCESS);
    log.clear();
    hold = DALHoldRow(it);
    // The lookup searches from the last back-end and finds t1 in B, whose KDXHoldIterator slot is
    // null. The hold then names no driver, and giving it back must call nothing.
    EXPECT_EQ(hold.driver, nullptr);
    DALReleaseRow(&hold);
    EXPECT_TRUE(log.empty()) << joined(log);
    DALCloseIterator(it);
    EXPECT_EQ(diag_count(), 0);
}

TEST_F(Multiplexor, AColumnTheRowDoesNotHaveIsRefusedWithOneDiagnostic) {
    KDXTableInfo info{};
    ASSERT_EQ(DALGetTableInfo(statement, dal, nullptr, {.table = "t2"}, &info), KDX_SUCCESS);
    DALIterator* it = DALOpenIterator(statement, dal);
    ASSERT_EQ(DALStartQuery(it, &info, nullptr, nullptr, 0, nullptr), KDX_SUCCESS);
    ASSERT_EQ(DALFetch(it), KDX_SUCCESS);
    // C's t2 has the columns 1 and 2, so 0 and 3 lie just outside on either side, with -1 and
    // INT32_MAX further out. The clear in the loop makes each refusal count by itself.
    for (int32_t column : {-1, 0, 3, INT32_MAX}) {
        clear();
        EXPECT_EQ(text(it, column), "<error>") << "column " << column;
        EXPECT_EQ(diag_count(), 1) << "column " << column;
    }
    DALCloseIterator(it);
}

// The link is compared without regard to case. An empty link matches C, whose own link is empty,
// and an unknown one posts a single error and reaches no back-end.
TEST_F(Multiplexor, TableDefinitionsGoWhereTheirLinkSays) {
    struct definition {
        const char* link;
        int32_t result;
        strings asked;
        std::string message;
    };
    const std::vector<definition> cases = {
        {"", KDX_SUCCESS, {"C:create table"}, ""},
        {"beta", KDX_SUCCESS, {"B:create table"}, ""},
        {"Alpha", KDX_SUCCESS, {"A:create table"}, ""},
        {"gamma", KDX_ERROR, {}, "[Brenlink]Unable to match LINK specification"},
    };
    for (const definition& c : cases) {
        clear();
        DALIterator* it = DALOpenIterator(statement, dal);
        KDXTableInfo table{};
        std::snprintf(table.link, sizeof table.link, "%s", c.link);
        EXPECT_EQ(DALCreateTable(it, &table, 0, nullptr, 0, nullptr, 0, nullptr), c.result) << c.link;
        EXPECT_EQ(calls_containing("create"), c.asked) << c.link;
        EXPECT_EQ(first_message(), c.message) << c.link;
        EXPECT_EQ(diag_count(), c.message.empty() ? 0 : 1) << c.link;
        DALCloseIterator(it);
    }
    struct refusal {
        const char* what;
        // The refused calls have different parameter lists. A lambda without captures wraps each
        // one, so that they all fit into one table.
        int32_t (*call)(DALIterator*);
        std::string message;
    };
    const std::vector<refusal> refusals = {
        {"CREATE USER", [](DALIterator* it) { return DALCreateUser(it, nullptr, nullptr, nullptr); },
         "[Brenlink]KDXCreateUser not supported in KDX Driver"},
        {"DROP USER", [](DALIterator* it) { return DALDropUser(it, nullptr, nullptr, "beta"); },
         "[Brenlink]KDXDropUser not supported in KDX Driver"},
        {"ADD PRIMARY KEY", [](DALIterator* it) { return DALAddPrimaryKey(it, nullptr, 0, nullptr, 0, 0); },
         "[Brenlink]DDL operation not supported"},
        {"pass-through", [](DALIterator* it) { return DALPassThrough(it, nullptr, nullptr, 2, nullptr); }, ""},
    };
    for (const refusal& r : refusals) {
        clear();
        DALIterator* it = DALOpenIterator(statement, dal);
        EXPECT_EQ(r.call(it), KDX_ERROR) << r.what;
        EXPECT_EQ(first_message(), r.message) << r.what;
        // An empty message stands for no record at all: pass-through fails with KDX_ERROR alone,
        // while the other three post exactly one diagnostic.
        EXPECT_EQ(diag_count(), r.message.empty() ? 0 : 1) << r.what;
        DALCloseIterator(it);
    }
}

// in_transaction decides whether the back-ends are called. Ending while it is 0 reaches nobody,
// and a second start while it is 1 succeeds without starting anything twice.
TEST_F(Multiplexor, TransactionsSpanEveryBackEndOnce) {
    EXPECT_EQ(DALEndTransaction(statement, dal, 0), KDX_SUCCESS);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(DALStartTransaction(statement, dal), KDX_SUCCESS);
    EXPECT_EQ(DALStartTransaction(statement, dal), KDX_SUCCESS);
    EXPECT_EQ(log, (strings{"A:start", "B:start", "C:start"}));
    EXPECT_EQ(dal->in_transaction, 1);
    log.clear();
    EXPECT_EQ(DALEndTransaction(statement, dal, 1), KDX_SUCCESS);
    EXPECT_EQ(log, (strings{"A:end", "B:end", "C:end"}));
    EXPECT_EQ(dal->in_transaction, 0);
    // A failure stops the loop with its one diagnostic; the flag moves anyway.
    clear();
    // B fails after A has started, and C is not reached. Since the flag is 1 all the same, a later
    // DALEndTransaction is not skipped and can still end what A began.
    backends[1].fail = "start";
    EXPECT_EQ(DALStartTransaction(statement, dal), KDX_ERROR);
    EXPECT_EQ(log, (strings{"A:start", "B:start"}));
    EXPECT_EQ(dal->in_transaction, 1);
    EXPECT_EQ(diag_count(), 1);
}

TEST_F(Multiplexor, ATimedOutOrCancelledStatementFetchesNothing) {
    KDXTableInfo info{};
    ASSERT_EQ(DALGetTableInfo(statement, dal, nullptr, {.table = "t2"}, &info), KDX_SUCCESS);
    DALIterator* it = DALOpenIterator(statement, dal);
    ASSERT_EQ(DALStartQuery(it, &info, nullptr, nullptr, 0, nullptr), KDX_SUCCESS);

    clear();
    statement->state = 3;
    statement->timeout.deadline = 1; // long past
    EXPECT_EQ(DALFetch(it), KDX_ERROR);
    EXPECT_EQ(first_state(), "HYT00");
    EXPECT_EQ(diag_count(), 1);
    // The time-out is noticed before the back-end is asked, so its position does not move, and the
    // fetch at the end of the test can still deliver a row.
    EXPECT_TRUE(calls_containing("fetch").empty());
    // A deadline of 0 means there is none. Left in the past, it would make the following calls
    // time out and hide the cancel being tested.
    statement->timeout.deadline = 0;

    clear();
    statement->timeout.cancel_requested = 1;
    EXPECT_EQ(DALFetchRow(it, &info, nullptr, 0, nullptr, 0, nullptr), KDX_ERROR);
    EXPECT_EQ(first_state(), "HY008");
    EXPECT_TRUE(log.empty());
    // The cancel is used up.
    EXPECT_EQ(DALFetch(it), KDX_SUCCESS);
    DALCloseIterator(it);
}

// Stands on the first row of docs, which has a 3000-byte text and 2500 binary bytes. The second
// row has a NULL and an empty value in their place. The long buffers are allocated from mem, which
// TearDown releases as a whole.
class LongColumns : public Multiplexor {
protected:
    DALIterator* it = nullptr;
    long_buffer* buffer = nullptr;
    mem_handle* mem = nullptr;

    void SetUp() override {
        Multiplexor::SetUp();
        mem = tv_mem_alloc_handle(nullptr);
        KDXTableInfo info{};
        ASSERT_EQ(DALGetTableInfo(statement, dal, nullptr, {.table = "docs"}, &info), KDX_SUCCESS);
        it = DALOpenIterator(statement, dal);
        ASSERT_EQ(DALStartQuery(it, &info, nullptr, nullptr, 0, nullptr), KDX_SUCCESS);
        ASSERT_EQ(DALFetch(it), KDX_SUCCESS);
    }
    void TearDown() override {
        // The iterator goes first, because the base class then takes away the back-ends and the
        // statement it was opened on.
        DALCloseIterator(it);
        tv_mem_release_handle(mem);
        Multiplexor::TearDown();
    }
    std::string contents() {
        // One byte more than the value needs, for the terminator; the string is cut to the
        // reported length afterwards. The test must have set buffer before it calls this.
        std::string out(static_cast<size_t>(buffer->total_length) + 1, '\0');
        int32_t length = 0;
        EXPECT_EQ(extract_from_long_buffer(buffer, out.data(), static_cast<int32_t>(out.size()), &length, 0), 0);
        out.resize(static_cast<size_t>(std::max<int32_t>(length, 0)));
        return out;
    }
};

TEST_F(LongColumns, AValueIsLoadedInPiecesOfOneBlock) {
    struct load {
        int32_t column; // counted from 0
        int32_t sql_type;
        int32_t pieces;
        int32_t total;
        std::string value;
    };
    const std::vector<load> cases = {
        {1, SQL_LONGVARCHAR, 3, 3000, std::string(3000, 'q')},
        {2, SQL_LONGVARBINARY, 3, 2500, std::string(2500, '\x7f')},
    };
    for (const load& c : cases) {
        clear();
        // Long buffers count columns from 0 and DALGetData counts from 1, so column 1 here is body
        // and shows up in the log as get 2.
        buffer = allocate_long_buffer(mem, 0, c.column, nullptr, c.sql_type);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(dal_load_long_column(buffer, it), 0);
        EXPECT_EQ(static_cast<int32_t>(calls_containing("get").size()), c.pieces) << joined(log);
        EXPECT_EQ(buffer->loaded, 1);
        EXPECT_EQ(buffer->is_null, 0);
        EXPECT_EQ(dal_long_buffer_length(buffer), c.total);
        EXPECT_EQ(buffer->source, it);
        EXPECT_EQ(contents(), c.value) << "column " << c.column;
    }
    // A 3000-byte text is read as 1023 + 1023 + 954 bytes.
    clear();
    buffer = allocate_long_buffer(mem, 0, 1, nullptr, SQL_LONGVARCHAR);
    // The text was read to its end by the loads above, and its offset stands at 3000. A new scan
    // and fetch start it at 0 again, so that the pieces can be counted by hand.
    DALResetIterator(it);
    KDXTableInfo info{};
    ASSERT_EQ(DALGetTableInfo(statement, dal, nullptr, {.table = "docs"}, &info), KDX_SUCCESS);
    ASSERT_EQ(DALStartQuery(it, &info, nullptr, nullptr, 0, nullptr), KDX_SUCCESS);
    ASSERT_EQ(DALFetch(it), KDX_SUCCESS);
    std::vector<int64_t> pieces;
    char block[1024];
    int64_t indicator = 0;
    int32_t rc;
    size_t read = 0;
    while ((rc = DALGetData(it, 2, SQL_C_CHAR, block, sizeof block, &indicator)) == KDX_SUCCESS_WITH_INFO ||
           rc == KDX_SUCCESS) {
        size_t n = std::strlen(block);
        pieces.push_back(static_cast<int64_t>(n));
        read += n;
        // KDX_SUCCESS marks the last piece, so the loop has to stop here. The fake back-end would
        // answer further requests with empty pieces and KDX_SUCCESS, and the loop would not end.
        if (rc == KDX_SUCCESS) break;
    }
    EXPECT_EQ(pieces, (std::vector<int64_t>{1023, 1023, 954}));
    EXPECT_EQ(read, 3000u);
}

TEST_F(LongColumns, NullsFailuresAndShortAnswers) {
    // Second row: a NULL text.
    ASSERT_EQ(DALFetch(it), KDX_SUCCESS);
    buffer = allocate_long_buffer(mem, 0, 1, nullptr, SQL_LONGVARCHAR);
    EXPECT_EQ(dal_load_long_column(buffer, it), 0);
    EXPECT_EQ(buffer->is_null, 1);
    EXPECT_EQ(buffer->loaded, 1);
    EXPECT_EQ(dal_long_buffer_length(buffer), 0);

    // A back-end that says there is nothing to read leaves the value unloaded
    // and empty, not filled with a stale block.
    backends[2].fail = "no data";
    buffer = allocate_long_buffer(mem, 0, 1, nullptr, SQL_LONGVARCHAR);
    EXPECT_EQ(dal_load_long_column(buffer, it), 0);
    // The return value is 0 here just as it is for a value that was read. Only loaded tells the
    // two apart, so a caller has to look at it.
    EXPECT_EQ(buffer->loaded, 0);
    EXPECT_EQ(dal_long_buffer_length(buffer), 0);

    clear();
    backends[2].fail = "get data";
    buffer = allocate_long_buffer(mem, 0, 1, nullptr, SQL_LONGVARCHAR);
    EXPECT_EQ(dal_load_long_column(buffer, it), -1);
    // The single record is the back-end's own: loading returns -1 and adds nothing to it.
    EXPECT_EQ(diag_count(), 1);

    buffer = allocate_long_buffer(mem, 0, 1, nullptr, SQL_LONGVARCHAR);
    // The "get data" switch is still on. Where dal_load_long_column returned -1 for the same
    // column, attaching it returns 0 and leaves a buffer that counts as loaded and NULL.
    EXPECT_EQ(dal_attach_long_column(buffer, it), 0);
    EXPECT_EQ(buffer->is_null, 1);
    EXPECT_EQ(buffer->loaded, 1);
}

// ---------------------------------------------------------------------------
// The system's own back-ends, whose operations arrive later.

class SystemBackEnds : public ::testing::Test, protected TestHandles {
protected:
    Connection* connection = nullptr;
    // Installs no fake back-ends, so dal is as open_handles left it. A test that allocates a
    // statement has to free it itself, because TearDown passes none on.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(open_handles());
        connection = static_cast<Connection*>(dbc);
    }
    void TearDown() override { close_handles_checked(); }
};

// What the back-ends post in one call decides its outcome: a warning never
// turns an error already posted back into success with information.
TEST_F(SystemBackEnds, PostedDiagnosticsDecideTheOutcome) {
    const struct {
        const char* name;
        std::vector<const char*> states;
        int32_t outcome;
    } cases[] = {
        {"a warning alone", {"01000"}, SQL_SUCCESS_WITH_INFO},
        {"two warnings", {"01000", "01004"}, SQL_SUCCESS_WITH_INFO},
        {"an error alone", {"HY000"}, SQL_ERROR},
        {"a warning after an error", {"HY000", "01000"}, SQL_ERROR},
        {"an error after a warning", {"01000", "HY000"}, SQL_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An error already posted is not lowered by a later warning, so without a fresh header the
        // error of one case would also decide the cases after it.
        SetupErrorHeader(connection->diag, 0);
        for (const char* state : c.states) {
            DALPostDiagnostic(connection, diag_state::iso(state), 0, "Fake", state);
        }
        EXPECT_EQ(connection->diag->return_code, c.outcome);
        EXPECT_EQ(connection->diag->record_count, static_cast<int32_t>(c.states.size()));
    }
}

// A back-end that lost its server says so with 08S01, whether on the
// connection or on one of its statements; the connection stays marked dead
// until its back-ends are closed.
TEST_F(SystemBackEnds, ALostServerMarksTheConnectionDead) {
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    const struct {
        const char* name;
        // DALPostDiagnostic takes a connection or a statement through the same untyped pointer. In
        // the last case the loss is posted on the statement and must still be found on the
        // connection's dal.
        void* engine;
        const char* sqlstate;
        int32_t dead;
    } cases[] = {
        {"another error", connection, "HY000", 0},
        {"a warning", stmt, "01000", 0},
        {"on the connection", connection, "08S01", 1},
        {"on a statement", stmt, "08S01", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the mark left by the case before. It also shows that DALClose may be called
        // again when no back-ends are open.
        DALClose(connection->dal);
        EXPECT_EQ(dal_link_lost(connection->dal), 0);
        DALPostDiagnostic(c.engine, diag_state::iso(c.sqlstate), 0, "Fake", "lost");
        EXPECT_EQ(dal_link_lost(connection->dal), c.dead);
        // Neither SQL_CD_TRUE nor SQL_CD_FALSE has this value, so a call that succeeded without
        // writing an answer would be noticed.
        SQLINTEGER dead = -1;
        connection->state = 4;
        EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(dead, c.dead ? SQL_CD_TRUE : SQL_CD_FALSE);
        connection->state = 2;
    }
    DALClose(connection->dal);
    EXPECT_EQ(dal_link_lost(connection->dal), 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

TEST_F(SystemBackEnds, OpenFailsCleanlyWithOneDiagnostic) {
    con_str* attributes = static_cast<con_str*>(tv_mem_alloc(connection->memory, sizeof(con_str)));
    init_con_str(attributes);
    // The string names a server but no database, and the missing database is what the open is
    // refused for.
    parse_connection_string(attributes, connection->memory, "DSN=x;SERVER=h", SQL_NTS, 0);
    connection->attributes = attributes;
    EXPECT_EQ(DALOpen(connection->dal, attributes, nullptr), KDX_ERROR);
    EXPECT_EQ(connection->diag->record_count, 1);
    ASSERT_NE(connection->diag->first, nullptr);
    EXPECT_STREQ(connection->diag->first->message,
                 "[Tervale ODBC-MongoDB Driver]Unable to connect without a database");
    // A failed open must leave no half-built array behind, since a non-null pointer here would
    // look like open back-ends.
    EXPECT_EQ(connection->dal->drivers, nullptr);
}

TEST_F(SystemBackEnds, TheMongoDbBackEndGetsItsOwnKeysOnly) {
    con_str* attributes = static_cast<con_str*>(tv_mem_alloc(connection->memory, sizeof(con_str)));
    init_con_str(attributes);
    parse_connection_string(attributes, connection->memory,
                            "DSN=x;server=h;PWD=p;Database=d;FOO=bar;KDXTarget1=Other;auth_source=admin", SQL_NTS, 0);
    con_str* keywords = nullptr;
    ASSERT_EQ(dal_backend_keywords(connection, attributes, &keywords), 0);
    struct key {
        const char* name;
        const char* value;
    };
    // A null value means that the key must be absent. FOO and DSN are dropped, and KDXTARGET1 is
    // Dummy although the connection string says Other, so the application cannot choose the target
    // through this key.
    for (const key& k : {key{"KDXTARGET1", "Dummy"}, key{"SERVER", "h"}, key{"PWD", "p"}, key{"DATABASE", "d"},
                         key{"AUTH_SOURCE", "admin"}, key{"FOO", nullptr}, key{"DSN", nullptr}}) {
        const char* value = get_attribute_value(keywords, k.name);
        if (k.value) {
            EXPECT_STREQ(value, k.value) << k.name;
        } else {
            EXPECT_EQ(value, nullptr) << k.name;
        }
    }
    // Five keys are expected with a value above, so this count shows that no sixth one slipped
    // through.
    EXPECT_EQ(keywords->pair_count, 5);
}

TEST_F(SystemBackEnds, SlotsHoldTheSharedOperationsTheirColumnsName) {
    // Zeroed first, so a slot that the init function leaves out reads as null. Only the init
    // functions run before the checks: no handle is allocated and no server is needed.
    KDXDriver views{}, info{}, mongo{};
    views_kdx_init(&views);
    infoschema_kdx_init(&info);
    mg_kdx_init(&mongo);
    // Optional slots: empty unless the back-end has the operation.
    for (const KDXDriver* d : {&views, &info, &mongo}) {
        EXPECT_EQ(d->KDXAddPrimaryKey, nullptr);
        EXPECT_EQ(d->KDXProcedures, nullptr);
        EXPECT_EQ(d->KDXProcedureColumns, nullptr);
        EXPECT_EQ(d->KDXPassThrough, nullptr);
        EXPECT_EQ(d->KDXCreateUser, nullptr);
        EXPECT_EQ(d->KDXDropUser, nullptr);
        EXPECT_NE(d->KDXFetch, nullptr);
        EXPECT_NE(d->KDXGetData, nullptr);
    }
    // Only MongoDB has a server to hand the query time-out to.
    EXPECT_EQ(views.KDXSetTimeout, nullptr);
    EXPECT_EQ(info.KDXSetTimeout, nullptr);
    EXPECT_NE(mongo.KDXSetTimeout, nullptr);
    EXPECT_EQ(views.KDXGetInfo, nullptr);
    EXPECT_EQ(info.KDXSetAttr, nullptr);
    EXPECT_NE(mongo.KDXGetInfo, nullptr);
    // Shared answers need no handle or iterator and post nothing.
    KDXTableInfo table{};
    for (const KDXDriver* d : {&views, &info}) {
        // Not every operation without effect is an error. Creating an index and starting a
        // transaction answer with success, while creating a table and inserting are refused.
        EXPECT_EQ(d->KDXCreateTable(nullptr, &table, 0, nullptr, 0, nullptr, 0, nullptr), KDX_ERROR);
        EXPECT_EQ(d->KDXCreateIndex(nullptr, &table, &table, 0, 0, nullptr), KDX_SUCCESS);
        EXPECT_EQ(d->KDXInsert(nullptr, &table, 0, nullptr, nullptr), KDX_ERROR);
        EXPECT_EQ(d->KDXStartTransaction(nullptr, nullptr), KDX_SUCCESS);
        EXPECT_EQ(d->KDXDisconnect(nullptr), KDX_SUCCESS);
    }
    EXPECT_EQ(info.KDXGrant(nullptr, &table, nullptr), KDX_ERROR);
    EXPECT_EQ(info.KDXGetTypeInfo(nullptr, 0), KDX_SUCCESS);
    EXPECT_EQ(mongo.KDXGetTypeInfo(nullptr, 0), KDX_SUCCESS);
}

TEST_F(SystemBackEnds, ServiceCallbackAnswersByKind) {
    // One request object serves every kind of service, and the kind decides which member is used.
    // It is emptied before each new request, so that nothing from the last one can pass for an
    // answer.
    DALServiceRequest r{};
    TypeInfo type{};
    r.type_info.out = &type;
    r.type_info.sql_type = SQL_INTERVAL_SECOND;
    DALServiceCallback(DAL_SVC_TYPE_INFO, &r);
    EXPECT_EQ(r.type_info.result, 0);
    EXPECT_EQ(type.display_size, 9);
    r = DALServiceRequest{};
    r.type_info.out = &type;
    r.type_info.sql_type = 0;
    DALServiceCallback(DAL_SVC_TYPE_INFO, &r);
    EXPECT_EQ(r.type_info.result, -1);

    con_str* attributes = static_cast<con_str*>(tv_mem_alloc(connection->memory, sizeof(con_str)));
    init_con_str(attributes);
    const std::string long_user(300, 'u');
    parse_connection_string(attributes, connection->memory, ("UID=" + long_user + ";PWD=secret").c_str(), SQL_NTS,
                            1);
    connection->attributes = attributes;
    r = DALServiceRequest{};
    r.credentials.connection = connection;
    DALServiceCallback(DAL_SVC_CREDENTIALS, &r);
    // The user name of 300 characters is longer than the request's field can take. It is cut to
    // 127 characters and still terminated, not refused or written past the end.
    EXPECT_EQ(std::string(r.credentials.user), std::string(127, 'u'));
    EXPECT_STREQ(r.credentials.password, "secret");

    r = DALServiceRequest{};
    r.attr_count.connection = connection;
    DALServiceCallback(DAL_SVC_ATTR_COUNT, &r);
    // The connection string held two attributes, UID and PWD.
    EXPECT_EQ(r.attr_count.count, 2);

    r = DALServiceRequest{};
    r.alloc.memory = connection->memory;
    r.alloc.size = 64;
    DALServiceCallback(DAL_SVC_ALLOC, &r);
    EXPECT_NE(r.alloc.block, nullptr);

    // A long parameter value read back in pieces of the caller's size.
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    long_buffer* buffer = allocate_long_buffer(mem, 0, 0, nullptr, SQL_LONGVARCHAR);
    ASSERT_EQ(append_to_long_buffer(buffer, "abcdefghij", SQL_NTS), 0);
    Value value{};
    value.kind = NODE_VALUE;
    value.type = VT_LONG_STRING;
    value.long_buffer = buffer;
    r = DALServiceRequest{};
    r.long_length.value = &value;
    DALServiceCallback(DAL_SVC_LONG_LENGTH, &r);
    EXPECT_EQ(r.long_length.total_length, 10);
    r = DALServiceRequest{};
    // Rewinding first makes the loop below start at the first byte, whatever position the append
    // and the length request left.
    r.long_rewind.value = &value;
    DALServiceCallback(DAL_SVC_LONG_REWIND, &r);
    // Five bytes hold four characters and the terminator, so abcdefghij comes as abcd, efgh and
    // ij. A result of 1 means that more follows and 0 that this was the last piece; anything else
    // ends the loop without text.
    char piece[5];
    std::string read;
    for (;;) {
        r = DALServiceRequest{};
        r.long_read.value = &value;
        r.long_read.buffer = piece;
        r.long_read.buffer_length = sizeof piece;
        DALServiceCallback(DAL_SVC_LONG_READ, &r);
        if (r.long_read.result != 0 && r.long_read.result != 1) break;
        // The limit of 4 keeps the append inside piece even when length_read reports more than the
        // buffer could take.
        read.append(piece, static_cast<size_t>(std::min<int32_t>(r.long_read.length_read, 4)));
        if (r.long_read.result == 0) break;
    }
    EXPECT_EQ(read, "abcdefghij");
    tv_mem_release_handle(mem);

    r = DALServiceRequest{};
    // An unknown kind and a null request must simply return. There is no result to compare: the
    // test passes if the calls come back.
    DALServiceCallback(99, &r);
    DALServiceCallback(DAL_SVC_ALLOC, nullptr);
}

// ---------------------------------------------------------------------------
// Catalog results over the same back-ends: each answers every catalog call
// with the rows its test gives it (integers read as numbers), and the
// statement's catalog functions put them into ODBC's order.

std::map<const fake_backend*, std::vector<std::vector<std::string>>> catalog_answers;
// Entries are the tag, a colon and the arguments joined with commas. Like catalog_answers it is
// global, because the slot functions know nothing of the fixture. CatalogResults::SetUp empties
// both, so one test's rows do not reach the next.
std::vector<std::string> catalog_arguments;

// The common end of the catalog operations below. A back-end for which the test set no rows gets
// an empty entry from the map's operator[], and so answers with an empty result and not with an
// error.
int32_t answer(KDXBackendIterator* iterator, const std::string& arguments) {
    fake_iterator* it = static_cast<fake_iterator*>(iterator);
    catalog_arguments.push_back(it->backend->tag + ":" + arguments);
    it->rows = catalog_answers[it->backend];
    it->next = 0;
    return it->backend->catalog_result;
}

std::string text_arg(const CatalogText& t) { return text_arg(t.text, t.length); }

int32_t answer_tables(KDXBackendIterator* iterator, const CatalogArgs& a) {
    return answer(iterator, text_arg(a.catalog) + "," + text_arg(a.schema) + "," + text_arg(a.table) + "," +
                                text_arg(a.types));
}

int32_t answer_columns(KDXBackendIterator* iterator, const CatalogArgs& a) {
    return answer(iterator, text_arg(a.table));
}

int32_t answer_foreign_keys(KDXBackendIterator* iterator, const CatalogArgs& a) {
    return answer(iterator, text_arg(a.table) + "," + text_arg(a.fk_table));
}

int32_t answer_statistics(KDXBackendIterator* iterator, const CatalogArgs& a) {
    return answer(iterator, text_arg(a.table) + "," + std::to_string(a.unique) + "," + std::to_string(a.reserved));
}

// Adds whole numbers to fake_get_data: SQL_C_LONG is converted from the stored text, and every
// other type is passed on. The number branch does no range checks of its own, so it needs a
// fetched row, a column within it, and a value that std::stoi can read.
int32_t answer_get_data(KDXBackendIterator* iterator, int32_t column, int32_t c_type, void* buffer,
                        int64_t buffer_length, int64_t* indicator) {
    fake_iterator* it = static_cast<fake_iterator*>(iterator);
    if (c_type != SQL_C_LONG) return fake_get_data(iterator, column, c_type, buffer, buffer_length, indicator);
    const std::string& value = it->rows[it->next - 1][static_cast<size_t>(column - 1)];
    if (value == null_value) {
        *indicator = SQL_NULL_DATA;
        return KDX_SUCCESS;
    }
    const int32_t number = std::stoi(value);
    std::memcpy(buffer, &number, sizeof number);
    *indicator = sizeof number;
    return KDX_SUCCESS;
}

// null_value is defined earlier in the same file and so is constructed before this copy is made.
// Given to a row builder as N.c_str(), it becomes a NULL column.
const std::string N = null_value;

// Replaces the catalog operations and KDXGetData of the fakes after the base class has installed
// them; the other slots stay. Tests then go through the SQL functions, so sorting and removal of
// duplicates are covered as well.
class CatalogResults : public Multiplexor {
protected:
    void SetUp() override {
        Multiplexor::SetUp();
        catalog_answers.clear();
        catalog_arguments.clear();
        for (int i = 0; i < DAL_BACKEND_COUNT; ++i) {
            KDXDriver* d = dal->drivers[i];
            d->KDXTables = answer_tables;
            d->KDXColumns = answer_columns;
            d->KDXForeignKeys = answer_foreign_keys;
            d->KDXStatistics = answer_statistics;
            d->KDXGetData = answer_get_data;
        }
    }
    // Every row of the statement's result, columns joined with '|'.
    strings result(SQLRETURN rc, const std::vector<int>& columns) {
        strings out;
        // Only an EXPECT, so a failed catalog call shows its message and the comparison of the
        // rows still runs.
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << first_message();
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            std::string row;
            for (int c : columns) {
                char text[300] = "";
                SQLLEN indicator = 0;
                SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, text, sizeof text, &indicator);
                row += (row.empty() ? "" : "|") + std::string(indicator == SQL_NULL_DATA ? "NULL" : text);
            }
            out.push_back(row);
        }
        // Closing the result lets the same statement run the next catalog function, as the
        // foreign-key test does three times in a row.
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
    // The five columns of a SQLTables result in ODBC's order, with the remarks left NULL.
    static std::vector<std::string> table(const char* catalog, const char* name, const char* type) {
        return {catalog, "dbo", name, type, N};
    }
    // Has the 18 columns of a SQLColumns result. Indexes are one less than ODBC's column numbers:
    // row[3] is column 4, the column name, and row[16] is column 17, the ordinal position. What is
    // not set stays NULL.
    static std::vector<std::string> column(const char* table, const char* name, int ordinal) {
        std::vector<std::string> row(18, N);
        row[0] = "cat", row[1] = "dbo", row[2] = table, row[3] = name, row[4] = "12", row[5] = "VARCHAR";
        row[10] = "1", row[13] = "12", row[16] = std::to_string(ordinal);
        return row;
    }
    // Has the 14 columns of a SQLForeignKeys result. row[2] and row[6], the two table names, are
    // the columns 3 and 7 that the test reads.
    static std::vector<std::string> foreign_key(const char* pk_table, const char* fk_table) {
        std::vector<std::string> row(14, N);
        row[0] = row[4] = "cat", row[1] = row[5] = "dbo";
        row[2] = pk_table, row[3] = "id", row[6] = fk_table, row[7] = "ref", row[8] = "1";
        return row;
    }
};

TEST_F(CatalogResults, TablesComeInOdbcOrderOnceEach) {
    // Five rows come in and four go out, as A and B give the same t2. SYSTEM TABLE sorts before
    // TABLE, so the row of the last back-end comes first, which plain concatenation could not
    // produce.
    catalog_answers[&backends[0]] = {table("cat", "t2", "TABLE")};
    catalog_answers[&backends[1]] = {table("cat", "t1", "TABLE"), table("cat", "t2", "TABLE")};
    catalog_answers[&backends[2]] = {table("cat", "sys", "SYSTEM TABLE"), table(N.c_str(), "t9", "TABLE")};
    // Ordered on the type, then catalog (NULL first), schema and name; the
    // table two back-ends name is there once.
    EXPECT_EQ(result(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), {1, 3, 4}),
              (strings{"cat|sys|SYSTEM TABLE", "NULL|t9|TABLE", "cat|t1|TABLE", "cat|t2|TABLE"}));
    // A catalog result is the statement's only one.
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    // SQLMoreResults has ended the result, so a fetch is now an error and not merely the end of
    // the data.
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
}

TEST_F(CatalogResults, ColumnsKeepEveryRowInPositionOrder) {
    // Position 10 is compared as a number and comes after 2, where text order would put it first.
    // The row a|1 appears twice because columns, unlike tables, are not reduced to one of each.
    catalog_answers[&backends[0]] = {column("t1", "j", 10)};
    catalog_answers[&backends[1]] = {column("t1", "b", 2), column("t1", "a", 1)};
    catalog_answers[&backends[2]] = {column("t1", "a", 1)};
    EXPECT_EQ(result(SQLColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), {4, 17}),
              (strings{"a|1", "a|1", "b|2", "j|10"}));
}

TEST_F(CatalogResults, ForeignKeysAreOrderedByTheTableNotNamed) {
    // The two rows sort in opposite ways on their two table names, so the order alone tells which
    // name was used: p2|f1 comes first when sorted on the referring table, p1|f2 when sorted on
    // the table referred to.
    catalog_answers[&backends[0]] = {foreign_key("p2", "f1"), foreign_key("p1", "f2")};
    auto pk_column_order = [&](const char* pk, SQLSMALLINT pk_length, const char* fk) {
        return result(SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>(pk)),
                                     pk_length, nullptr, 0, nullptr, 0,
                                     reinterpret_cast<SQLCHAR*>(const_cast<char*>(fk)), fk ? SQL_NTS : 0),
                      {3, 7});
    };
    // A primary-key table named: ordered on the tables that refer to it.
    EXPECT_EQ(pk_column_order("p", SQL_NTS, nullptr), (strings{"p2|f1", "p1|f2"}));
    // Otherwise on the tables referred to, also for an empty name.
    EXPECT_EQ(pk_column_order(nullptr, 0, "f"), (strings{"p1|f2", "p2|f1"}));
    EXPECT_EQ(pk_column_order("", SQL_NTS, "f"), (strings{"p1|f2", "p2|f1"}));
}

TEST_F(CatalogResults, ABackEndThatWarnsGivesItsRowsAsTheyCame) {
    catalog_answers[&backends[0]] = {table("cat", "t2", "TABLE")};
    catalog_answers[&backends[1]] = {table("cat", "t1", "TABLE"), table("cat", "t2", "TABLE")};
    backends[1].catalog_result = KDX_SUCCESS_WITH_INFO;
    // The code is kept so that the warning itself can be checked; result() takes it as a success
    // and reads on. The rows are A's t2, then B's t1 and t2, neither sorted nor reduced.
    const SQLRETURN rc = SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(result(rc, {3}), (strings{"t2", "t1", "t2"}));
}

// INFORMATION_SCHEMA reads the same calls for the statement of its query:
// the tables in the catalog order once each, a back-end that warned read as
// its rows came, and a name longer than the engine's buffer handed out in
// pieces, each continuing where the last ended. A piece says that more
// follows and posts nothing: the engine reads on to the end, and a value
// read whole is no warning to the application.
TEST_F(CatalogResults, InformationSchemaReadsTheCatalogCallsInTheirOrder) {
    KDXDriver info{};
    infoschema_kdx_init(&info);
    // The back-end is driven directly here and not through a slot of dal. Its catalog calls still
    // go to the connection's three fakes, and both callbacks are passed in as the engine would
    // pass them.
    ASSERT_EQ(info.KDXAllocHandle(static_cast<Connection*>(dbc), &info.handle, DALServiceCallback, DALPostDiagnostic,
                                  "dsn"),
              KDX_SUCCESS);
    KDXBackendIterator* it = info.KDXOpenIterator(statement, info.handle);
    ASSERT_NE(it, nullptr);
    // room is the length told to the back-end, separate from the real 300 bytes, so that a test
    // can force a read in pieces. The return code is handed out only when the caller asks for it.
    auto text = [&](int32_t column, int64_t room, int32_t* result = nullptr) {
        char buffer[300] = "";
        int64_t length = 0;
        const int32_t rc = info.KDXGetData(it, column, SQL_C_CHAR, buffer, room, &length);
        if (result) *result = rc;
        return length == SQL_NULL_DATA ? std::string("NULL") : std::string(buffer);
    };
    // Starts the TABLES view again on the same iterator, so it can be called after each change of
    // catalog_answers or catalog_result.
    auto start = [&] {
        KDXTableInfo table{};
        std::snprintf(table.schema, sizeof table.schema, "INFORMATION_SCHEMA");
        std::snprintf(table.table, sizeof table.table, "TABLES");
        return info.KDXStartQuery(it, &table, nullptr, nullptr, 0, nullptr);
    };
    auto tables = [&] {
        strings out;
        EXPECT_EQ(start(), KDX_SUCCESS) << first_message();
        while (info.KDXFetch(it) == KDX_SUCCESS) out.push_back(text(1, 300) + "|" + text(3, 300) + "|" + text(4, 300));
        return out;
    };
    // Two things differ from the rows given here: TABLE comes out as BASE TABLE, and a NULL
    // catalog as empty text. A true NULL would have been read as NULL|t9.
    catalog_answers[&backends[0]] = {table("cat", "t2", "VIEW")};
    catalog_answers[&backends[1]] = {table("cat", "t1", "TABLE"), table("cat", "t2", "VIEW")};
    catalog_answers[&backends[2]] = {table(N.c_str(), "t9", "TABLE")};
    // Ordered on the type, catalog (none first), schema and name; the view
    // two back-ends name is there once.
    EXPECT_EQ(tables(), (strings{"|t9|BASE TABLE", "cat|t1|BASE TABLE", "cat|t2|VIEW"}));
    backends[1].catalog_result = KDX_SUCCESS_WITH_INFO;
    // With B's warning there are four rows and not three, in the order of the back-ends, and t2
    // stands in both A's and B's part.
    EXPECT_EQ(tables(), (strings{"cat|t2|VIEW", "cat|t1|BASE TABLE", "cat|t2|VIEW", "|t9|BASE TABLE"}));
    backends[1].catalog_result = KDX_SUCCESS;

    const std::string name(200, 'n');
    catalog_answers = {{&backends[2], {table("cat", name.c_str(), "TABLE")}}};
    ASSERT_EQ(start(), KDX_SUCCESS) << first_message();
    ASSERT_EQ(info.KDXFetch(it), KDX_SUCCESS);
    SetupErrorHeader(statement->diag, 0);
    int32_t rc = 0;
    // With 129 bytes there is room for 128 characters, so the name of 200 comes as 128 and then
    // 72. The first piece answers KDX_SUCCESS_WITH_INFO and the second KDX_SUCCESS.
    EXPECT_EQ(text(3, 129, &rc), name.substr(0, 128));
    EXPECT_EQ(rc, KDX_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(statement->diag->first ? statement->diag->first->sqlstate : ""), "");
    EXPECT_EQ(text(3, 129, &rc), name.substr(128));
    EXPECT_EQ(rc, KDX_SUCCESS);
    EXPECT_EQ(statement->diag->first, nullptr);
    // Read whole, the next request starts again.
    EXPECT_EQ(text(3, 300, &rc), name);
    EXPECT_EQ(info.KDXFetch(it), KDX_NO_DATA);
    // The iterator was opened on the handle, so it has to be closed before the handle is freed.
    info.KDXCloseIterator(it);
    info.KDXFreeHandle(info.handle);
}

TEST_F(CatalogResults, TheServicesAskWithTheirFixedArguments) {
    CatalogArgs request{};
    request.empty_tables = 1;
    request.catalog = {"c", 1}, request.schema = {"s", 1}, request.table = {"t", 1};
    const struct {
        int (*service)(Statement*, CatalogArgs*);
        const char* asked;
    } cases[] = {
        {service_tables, "<none>,<none>,<none>,EMPTY TABLES"},
        {service_views, "<none>,<none>,<none>,VIEW"},
        {service_columns, "<none>"},
        {service_statistics, "t,1,0"},
    };
    for (const auto& c : cases) {
        catalog_arguments.clear();
        SetupErrorHeader(statement->diag, 0);
        EXPECT_EQ(c.service(statement, &request), 0) << first_message();
        ASSERT_FALSE(catalog_arguments.empty());
        // Back-ends are asked in index order, so the first entry is A's.
        EXPECT_EQ(catalog_arguments[0], std::string("A:") + c.asked);
        // Gives up the result of this service before the next one uses the same statement.
        free_exec_state(statement);
    }
    // The tables service without its flag lists every table.
    catalog_arguments.clear();
    request.empty_tables = 0;
    EXPECT_EQ(service_tables(statement, &request), 0);
    EXPECT_EQ(catalog_arguments.at(0), "A:<none>,<none>,<none>,<none>");
    free_exec_state(statement);
}

// A catalog call runs as its statement's job; while it runs, another
// function on the statement is refused and the job goes on untouched: its
// copies of the arguments and the statement's result stay its own until
// its end is polled.
std::shared_future<void> tables_may_answer;

int32_t answer_tables_later(KDXBackendIterator* iterator, const CatalogArgs& a) {
    // Waits on the job's own thread. On the test's thread it would never return, because the
    // promise is fulfilled only further down in the test.
    tables_may_answer.wait();
    return answer_tables(iterator, a);
}

TEST_F(CatalogResults, AnotherFunctionWhileTheJobRunsIsRefusedAndTheJobGoesOn) {
    catalog_answers[&backends[0]] = {table("cat", "t1", "TABLE")};
    std::promise<void> release;
    tables_may_answer = release.get_future().share();
    dal->drivers[0]->KDXTables = answer_tables_later;
    // From here SQLTables answers SQL_STILL_EXECUTING and is called again to ask for the end. The
    // later calls pass null arguments, yet the table name in the final check is t1: only those of
    // the first call count.
    statement->async_enable = SQL_ASYNC_ENABLE_ON;

    char name[] = "t1";
    SQLRETURN rc = SQLTables(stmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name), SQL_NTS, nullptr, 0);
    EXPECT_EQ(rc, SQL_STILL_EXECUTING);
    // If the job had kept the pointer and not a copy, the arguments checked at the end would show
    // xx, because the back-end is still waiting at this moment.
    std::strcpy(name, "xx"); // the application's buffer is its own again
    EXPECT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_STILL_EXECUTING);
    release.set_value();
    while ((rc = SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)) == SQL_STILL_EXECUTING) {}
    EXPECT_EQ(rc, SQL_SUCCESS) << first_message();
    EXPECT_EQ(catalog_arguments.at(0), "A:<none>,<none>,t1,<none>");
    SQLRETURN fetched;
    strings rows;
    // Fetching is asynchronous too. SQL_STILL_EXECUTING means neither a row nor the end, so the
    // loop asks again without reading a column.
    while ((fetched = SQLFetch(stmt)) == SQL_STILL_EXECUTING || SQL_SUCCEEDED(fetched)) {
        if (fetched == SQL_STILL_EXECUTING) continue;
        char text[64] = "";
        SQLLEN indicator = 0;
        SQLGetData(stmt, 3, SQL_C_CHAR, text, sizeof text, &indicator);
        rows.push_back(text);
    }
    EXPECT_EQ(rows, (strings{"t1"}));
    statement->async_enable = SQL_ASYNC_ENABLE_OFF;
    // The result goes before the fixture's back-ends do.
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// Two statements of one connection with catalog results open at once: a
// routed call, or a failing one, on the second leaves the first reading
// every back-end it asked.
TEST_F(Multiplexor, AnotherStatementsCatalogCallLeavesAnOpenResultAlone) {
    struct second_call {
        const char* name;
        const char* fail; // the back-end call that fails, if any
        const char* catalog;
    };
    const second_call calls[] = {
        {"routed", nullptr, "beta$"},
        {"failing", "tables", nullptr},
    };
    for (const second_call& c : calls) {
        SCOPED_TRACE(c.name);
        clear();
        backends[1].fail = "";
        // Both iterators are opened on the fixture's one statement and share dal. If the choice of
        // back-ends were kept there and not in the iterator, the second call would cut the first
        // result down to B's rows.
        DALIterator* first = DALOpenIterator(statement, dal);
        ASSERT_EQ(DALTables(first, CatalogArgs{}), KDX_SUCCESS);
        DALIterator* second = DALOpenIterator(statement, dal);
        if (c.fail) backends[1].fail = c.fail;
        // The return code is not checked, since one of the two cases is meant to fail. What counts
        // is the effect on the first iterator.
        DALTables(second, in_catalog(c.catalog, c.catalog ? SQL_NTS : 0));
        backends[1].fail = "";
        EXPECT_EQ(first_columns(first), (strings{"A", "B", "B", "C", "C"}));
        DALCloseIterator(second);
        DALCloseIterator(first);
    }
}

} // namespace
