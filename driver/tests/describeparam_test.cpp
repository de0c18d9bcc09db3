// SQLNumParams and SQLDescribeParam over a prepared text's markers and the
// implementation parameter descriptor.
#include "handle_fixture.h"
#include "sql92parse.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a freshly opened statement. The tests write its internal fields directly to reach
// a prepared state, then call the public entry points on the same handle and check what comes
// back.
class DescribeParam : public ::testing::Test, protected TestHandles {
protected:
    SQLHANDLE stmt = nullptr;
    // The same object as stmt, typed so that tests can reach its fields. It owns nothing; closing
    // stmt ends it.
    Statement* s = nullptr;
    void SetUp() override {
        // A fatal assertion inside open_handles returns from that helper alone. This wrapper makes
        // SetUp stop too, before stmt is cast.
        ASSERT_NO_FATAL_FAILURE(open_handles(&stmt));
        s = static_cast<Statement*>(stmt);
    }
    void TearDown() override { close_handles_checked(stmt); }
    // What SQLPrepare leaves: the parse, the described parameters, state 2.
    void prepare(const char* text) {
        // The memory handle has to exist first, because the parse context is built on it.
        s->parse_memory = tv_mem_alloc_handle(s->memory);
        s->parse_context = parse_context_new(s->parse_memory);
        // On a parse failure this returns from prepare alone, leaving state and prepared unset
        // while the calling test runs on.
        ASSERT_EQ(sql_parse(s->parse_context, text, 0, nullptr, 0), 0) << text;
        s->state = 2;
        s->prepared = 1;
    }
    std::string state() { return sqlstate_of(SQL_HANDLE_STMT, stmt); }
};

TEST_F(DescribeParam, CountsMarkersOfThePreparedText) {
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLNumParams(stmt, &n), SQL_ERROR); // nothing prepared yet
    EXPECT_EQ(state(), "HY010");
    prepare("SELECT a FROM t WHERE b = ? AND c < ?");
    EXPECT_EQ(SQLNumParams(stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(SQLNumParams(stmt, nullptr), SQL_SUCCESS);
}

TEST_F(DescribeParam, SizesAndDigitsByTypeClass) {
    prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // Records are addressed from 1, as parameters are, so eight of them run from r[1] to r[8] and
    // match the eight markers.
    ASSERT_EQ(desc_alloc_records(s->cur_ipd, 8, 0), 0);
    s->cur_ipd->count = 8;
    DescriptorRecord* r = s->cur_ipd->records;
    // Precision 12 and display size 14 differ on purpose: the expected size of 12 shows that a
    // numeric reports its precision.
    r[1].concise_type = SQL_NUMERIC, r[1].precision = 12, r[1].scale = 3, r[1].display_size = 14;
    r[2].concise_type = SQL_VARCHAR, r[2].display_size = 40, r[2].nullable = SQL_NULLABLE;
    r[3].concise_type = SQL_TYPE_TIMESTAMP, r[3].display_size = 24, r[3].precision = 0;
    // An interval takes its size from datetime_interval_precision, 5, and its digits from scale,
    // 3.
    r[4].concise_type = SQL_INTERVAL_DAY_TO_SECOND, r[4].datetime_interval_precision = 5, r[4].scale = 3;
    r[5].concise_type = SQL_VARCHAR, r[5].display_size = 300;
    r[6].concise_type = SQL_WLONGVARCHAR, r[6].display_size = 2147483647;
    // The expected size is 255, not this 40, so the record's length is ignored for binary data as
    // well.
    r[7].concise_type = SQL_VARBINARY, r[7].display_size = 40;
    r[8].concise_type = SQL_TIMESTAMP, r[8].display_size = 19, r[8].precision = 0;
    struct {
        SQLUSMALLINT number;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
    } cases[] = {
        {1, SQL_NUMERIC, 12, 3},
        // A text column's sampled length does not limit what is written:
        // no size is known, whatever the sample saw.
        {2, SQL_VARCHAR, 0, 0},
        {5, SQL_VARCHAR, 0, 0},
        {6, SQL_WLONGVARCHAR, 0, 0},
        {7, SQL_VARBINARY, 255, 0},
        // A timestamp keeps its milliseconds, whatever the column record says.
        {3, SQL_TYPE_TIMESTAMP, 23, 3},
        {8, SQL_TIMESTAMP, 23, 3},
        {4, SQL_INTERVAL_DAY_TO_SECOND, 5, 3},
    };
    for (auto& c : cases) {
        SQLSMALLINT type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeParam(stmt, c.number, &type, &size, &digits, &nullable), SQL_SUCCESS) << c.number;
        EXPECT_EQ(type, c.type) << c.number;
        EXPECT_EQ(size, c.size) << c.number;
        EXPECT_EQ(digits, c.digits) << c.number;
    }
    // The parameter numbers just outside 1 to 8. The outputs are null because the refusal has to
    // come from the number alone.
    for (SQLUSMALLINT bad : {0, 9}) {
        EXPECT_EQ(SQLDescribeParam(stmt, bad, nullptr, nullptr, nullptr, nullptr), SQL_ERROR) << bad;
        EXPECT_EQ(state(), "07009");
    }
}

} // namespace
