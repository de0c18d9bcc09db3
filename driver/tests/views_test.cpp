// The view catalogue back-end: type information by ODBC version, and the
// answers of a catalogue that holds no views.
#include "views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Filled by capture and shared by all tests in the file; nothing empties it between tests, so a
// test clears it just before the call whose messages it compares.
std::vector<std::string> posted;

// The engine services other than posting do nothing here.
void no_service(int32_t, DALServiceRequest*) {}
// Stores the text as a std::string, so the entry stays valid whatever the caller does with its
// buffer. State and native code are dropped.
void capture(void*, const DiagState&, int32_t, const char*, const char* message) { posted.push_back(message); }

// Each test calls open itself, because the ODBC version is a choice of the test and SetUp takes no
// argument.
class ViewCatalogue : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros need it; the results are left in d and it. The order
    // matters: views_kdx_init comes before any call through d, and the version is set before
    // connecting.
    void open(int32_t odbc_version) {
        views_kdx_init(&d);
        ASSERT_EQ(d.KDXAllocHandle(nullptr, &d.handle, no_service, capture, nullptr), KDX_SUCCESS);
        d.KDXSetAttr(d.handle, 0, odbc_version);
        ASSERT_EQ(d.KDXConnect(d.handle, nullptr, nullptr, nullptr, 0), KDX_SUCCESS);
        it = d.KDXOpenIterator(nullptr, d.handle);
        ASSERT_NE(it, nullptr);
    }
    // The iterator goes before the handle it was opened on. The null checks let this run when open
    // stopped early or was never called.
    void TearDown() override {
        if (it) d.KDXCloseIterator(it);
        if (d.handle) d.KDXFreeHandle(d.handle);
    }

    // A null value is told by the length alone, so an empty string and NULL give different
    // results.
    std::string text(int32_t column) {
        char buffer[128] = "";
        int64_t length = 0;
        EXPECT_EQ(d.KDXGetData(it, column, SQL_C_CHAR, buffer, sizeof buffer, &length), KDX_SUCCESS);
        return length == SQL_NULL_DATA ? "NULL" : buffer;
    }
    std::string number(int32_t column) {
        int32_t value = 0;
        int64_t length = 0;
        EXPECT_EQ(d.KDXGetData(it, column, SQL_C_LONG, &value, sizeof value, &length), KDX_SUCCESS);
        return length == SQL_NULL_DATA ? "NULL" : std::to_string(value);
    }
    // DATA_TYPE TYPE_NAME of every row of one request.
    std::vector<std::string> rows(int32_t sql_type) {
        // One iterator serves request after request. The loop below stops at the first result
        // other than KDX_SUCCESS, so an error also ends the list.
        EXPECT_EQ(d.KDXGetTypeInfo(it, sql_type), KDX_SUCCESS);
        std::vector<std::string> out;
        while (d.KDXFetch(it) == KDX_SUCCESS) out.push_back(number(2) + " " + text(1));
        return out;
    }

    KDXDriver d{};
    KDXBackendIterator* it = nullptr;
};

TEST_F(ViewCatalogue, EveryTypeOnceButIntegerTwiceInOdbc3) {
    open(3);
    const std::vector<std::string> all = rows(SQL_ALL_TYPES);
    EXPECT_EQ(all.size(), 35u);
    // The codes are compared in sequence, not as a set: 4 stands twice and 102 comes before 101.
    // 107, the year-to-month interval, is absent, which the last check of this test confirms.
    const std::vector<int32_t> order = {1,   -8,  12,  -9,  -1,  -10, 3,   2,   5,   4,   4,   7,
                                        6,   8,   -7,  -6,  -5,  -2,  -3,  -4,  91,  92,  93,  102,
                                        101, 103, 104, 105, 106, 108, 109, 110, 111, 112, 113};
    // Stops the test on a mismatch, so that the loop never indexes past the end of order.
    ASSERT_EQ(all.size(), order.size());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].substr(0, all[i].find(' ')), std::to_string(order[i])) << "row " << i;
    EXPECT_EQ(rows(SQL_INTEGER), (std::vector<std::string>{"4 INTEGER", "4 INTEGER AUTONUMBER"}));
    EXPECT_TRUE(rows(SQL_INTERVAL_YEAR_TO_MONTH).empty());
}

TEST_F(ViewCatalogue, DatesAreAskedForInEitherVersionsCodes) {
    // An empty list means the request succeeds without rows. Under version 3 the old code 9 is
    // answered as 91; under version 2 the new code 92 is answered as 10.
    const struct {
        int32_t version, asked;
        std::vector<std::string> rows;
    } cases[] = {
        {3, SQL_TYPE_DATE, {"91 DATE"}},
        {3, SQL_DATE, {"91 DATE"}},
        {3, SQL_TIMESTAMP, {"93 TIMESTAMP"}},
        {2, SQL_DATE, {"9 DATE"}},
        {2, SQL_TYPE_TIME, {"10 TIME"}},
        {2, SQL_INTERVAL_DAY, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " asks " + std::to_string(c.asked));
        // The version is set before connecting, so each case starts from a new handle. On the
        // first pass both pointers are still null and nothing is released. Clearing it and d
        // afterwards keeps the final TearDown from releasing the same objects again if open fails.
        TearDown();
        it = nullptr;
        d = KDXDriver{};
        open(c.version);
        EXPECT_EQ(rows(c.asked), c.rows);
    }
    // Still connected as version 2 by the last case. 23 is the 35 rows of version 3 less its 12
    // interval rows.
    EXPECT_EQ(rows(SQL_ALL_TYPES).size(), 23u);
}

TEST_F(ViewCatalogue, RowValues) {
    open(3);
    ASSERT_EQ(d.KDXGetTypeInfo(it, SQL_INTEGER), KDX_SUCCESS);
    ASSERT_EQ(d.KDXFetch(it), KDX_SUCCESS);
    // The first fetch gave plain INTEGER; this one moves on to the autonumber row.
    ASSERT_EQ(d.KDXFetch(it), KDX_SUCCESS);
    // The autonumber row: not nullable, unique by itself, its own local name.
    EXPECT_EQ(number(7), "0");
    EXPECT_EQ(number(12), "1");
    EXPECT_EQ(text(13), "INTEGER AUTONUMBER");
    EXPECT_EQ(d.KDXFetch(it), KDX_NO_DATA);

    // For datetimes and intervals the general type and its subcode appear separately: 93 reads as
    // 9 and 3, and 110 as 10 and 10.
    const struct {
        int32_t type;
        // COLUMN_SIZE LITERAL_PREFIX FIXED_PREC_SCALE SQL_DATA_TYPE SQL_DATETIME_SUB NUM_PREC_RADIX INTERVAL_PRECISION
        const char* values;
    } cases[] = {
        {SQL_DOUBLE, "15 NULL 0 8 NULL 10 NULL"},
        {SQL_REAL, "7 NULL 0 7 NULL 10 NULL"},
        {SQL_VARCHAR, "255 ' 0 12 NULL NULL NULL"},
        {SQL_TYPE_DATE, "10 {d' 0 9 1 NULL NULL"},
        // Timestamps hold milliseconds: 23 characters, three fractional digits.
        {SQL_TYPE_TIMESTAMP, "23 {ts' 0 9 3 NULL NULL"},
        {SQL_INTERVAL_DAY_TO_SECOND, "18 {INTERVAL 0 10 10 NULL 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(d.KDXGetTypeInfo(it, c.type), KDX_SUCCESS);
        ASSERT_EQ(d.KDXFetch(it), KDX_SUCCESS);
        // Joined into one string, so that a mismatch shows all seven columns at once.
        EXPECT_EQ(number(3) + " " + text(4) + " " + number(11) + " " + number(16) + " " + number(17) + " " +
                      number(18) + " " + number(19),
                  c.values);
    }
    ASSERT_EQ(d.KDXGetTypeInfo(it, SQL_TYPE_TIMESTAMP), KDX_SUCCESS);
    ASSERT_EQ(d.KDXFetch(it), KDX_SUCCESS);
    EXPECT_EQ(number(15), "3"); // MAXIMUM_SCALE: milliseconds
}

TEST_F(ViewCatalogue, NoViewIsEverFound) {
    open(3);
    KDXTableInfo table{};
    EXPECT_EQ(d.KDXGetTableInfo(nullptr, d.handle, {"c", false, "s", false, "v", false}, &table), KDX_TABLE_NOT_FOUND);
    // The table is still the zeroed one, as the lookup above found nothing to describe.
    EXPECT_EQ(d.KDXStartQuery(it, &table, nullptr, nullptr, 0, nullptr), KDX_TABLE_NOT_FOUND);
    CatalogArgs views{};
    views.catalog = {"%", 1};
    views.types = {"VIEW", 4};
    // Catalogue requests differ from the lookup: they succeed and give an empty result instead of
    // KDX_TABLE_NOT_FOUND.
    EXPECT_EQ(d.KDXTables(it, views), KDX_SUCCESS);
    EXPECT_EQ(d.KDXFetch(it), KDX_NO_DATA);
    CatalogArgs indexes{};
    indexes.table = {"t", 1};
    indexes.unique = 1;
    EXPECT_EQ(d.KDXStatistics(it, indexes), KDX_SUCCESS);
    EXPECT_EQ(d.KDXFetch(it), KDX_NO_DATA);
    // Outside type information there is no row to read.
    int64_t length = 0;
    EXPECT_EQ(d.KDXGetData(it, 1, SQL_C_CHAR, nullptr, 0, &length), KDX_ERROR);
    // Drops whatever the earlier calls posted, so that the comparison sees the message of KDXGrant
    // alone.
    posted.clear();
    EXPECT_EQ(d.KDXGrant(it, &table, nullptr), KDX_ERROR);
    EXPECT_EQ(posted, (std::vector<std::string>{"General error: Permissions not currently supported on VIEWS"}));
}

} // namespace
