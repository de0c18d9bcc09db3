// Descriptor fields and records: every field written and read back, the
// unbinding rule, the record count, the refusals of the result description,
// implicit and explicit descriptors, and the wide forms.
#include "handle_fixture.h"

#include <sqlucode.h>

#include <cstring>
#include <vector>

namespace {

// Integer fields travel in the pointer argument of SQLSetDescField. Going through intptr_t keeps
// the sign, so a count of -2 arrives as -2.
SQLPOINTER as_value(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// Tests reach descriptors two ways: through the public calls under test, and through s, whose
// state and records are set directly to build a situation without running a statement. Refusals
// are looked up on the descriptor handle, since that is where the driver is expected to post them.
class Descriptors : public OdbcFixture {
protected:
    SQLHANDLE ard = nullptr, apd = nullptr, ird = nullptr, ipd = nullptr;
    void SetUp() override {
        // The base has to run first, as the four handles below are copied out of the statement it
        // opens.
        OdbcFixture::SetUp();
        ard = s->ard, apd = s->apd, ird = s->ird, ipd = s->ipd;
    }
    std::string desc_state(SQLHANDLE desc) { return sqlstate_of(SQL_HANDLE_DESC, desc); }
    // A field read back as the 64-bit word it was written into.
    uint64_t read(SQLHANDLE desc, SQLSMALLINT record, SQLSMALLINT field, SQLINTEGER* width = nullptr) {
        // Fields are 2, 4 or 8 bytes wide and the driver fills just that many. Starting from zero
        // leaves the upper bytes clear, so on a little-endian machine the whole word equals the
        // field. A negative 2-byte value therefore reads as its unsigned form: -16 comes back as
        // 65520.
        uint64_t v = 0;
        // An ASSERT cannot be used in a function that returns a value, so a failed call is
        // recorded here and the test goes on with whatever v holds.
        EXPECT_EQ(SQLGetDescField(desc, record, field, &v, 0, width), SQL_SUCCESS)
            << "field " << field << ": " << desc_state(desc);
        return v;
    }
};

TEST_F(Descriptors, ImplicitAndExplicitDescriptors) {
    SQLHANDLE mine = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine), SQL_SUCCESS);
    // The result description can be read only once the statement has got this far; without it,
    // reading the count of ird below would fail with HY010.
    s->state = 3;
    struct alloc_case {
        SQLHANDLE desc;
        uint64_t alloc_type;
    };
    for (alloc_case t : {alloc_case{ard, SQL_DESC_ALLOC_AUTO}, alloc_case{apd, SQL_DESC_ALLOC_AUTO},
                         alloc_case{ird, SQL_DESC_ALLOC_AUTO}, alloc_case{ipd, SQL_DESC_ALLOC_AUTO},
                         alloc_case{mine, SQL_DESC_ALLOC_USER}}) {
        EXPECT_EQ(read(t.desc, 0, SQL_DESC_ALLOC_TYPE), t.alloc_type);
        EXPECT_EQ(read(t.desc, 0, SQL_DESC_ARRAY_SIZE), 1u);
        EXPECT_EQ(read(t.desc, 0, SQL_DESC_COUNT), 0u);
    }
    // An implicit descriptor belongs to its statement, so the application may not free it.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, ard), SQL_ERROR);
    EXPECT_EQ(desc_state(ard), "HY017");
}

TEST_F(Descriptors, EverySettableFieldRoundTrips) {
    struct field_case {
        SQLSMALLINT field;
        SQLSMALLINT record;
        intptr_t value;
        uint64_t expected;
        // The byte count reported through the length argument, which for a number is the size of
        // the field.
        SQLINTEGER width;
    };
    // Order matters at the end: the record fields raise the count to 2, and the last row then sets
    // it to 3. It must grow, because a parameter description ignores a lower count. The pointer
    // values are made up, and the test only stores and compares them.
    const std::vector<field_case> cases = {
        {SQL_DESC_ARRAY_SIZE, 0, 12, 12, 8},
        {SQL_DESC_ARRAY_STATUS_PTR, 0, 0x1000, 0x1000, 8},
        {SQL_DESC_BIND_OFFSET_PTR, 0, 0x2000, 0x2000, 8},
        {SQL_DESC_BIND_TYPE, 0, 48, 48, 4},
        {SQL_DESC_ROWS_PROCESSED_PTR, 0, 0x3000, 0x3000, 8},
        {SQL_DESC_PARAMETER_TYPE, 1, SQL_PARAM_INPUT_OUTPUT, SQL_PARAM_INPUT_OUTPUT, 2},
        {SQL_DESC_OCTET_LENGTH_PTR, 1, 0x4000, 0x4000, 8},
        {SQL_DESC_INDICATOR_PTR, 1, 0x5000, 0x5000, 8},
        {SQL_DESC_DATA_PTR, 1, 0x6000, 0x6000, 8},
        {SQL_DESC_CONCISE_TYPE, 2, SQL_C_SLONG, static_cast<uint16_t>(SQL_C_SLONG), 2},
        {SQL_DESC_TYPE, 2, SQL_C_DOUBLE, SQL_C_DOUBLE, 2},
        {SQL_DESC_DATETIME_INTERVAL_PRECISION, 2, 5, 5, 4},
        {SQL_DESC_NUM_PREC_RADIX, 2, 10, 10, 4},
        {SQL_DESC_LENGTH, 2, 40, 40, 8},
        {SQL_DESC_PRECISION, 2, 18, 18, 2},
        {SQL_DESC_SCALE, 2, 4, 4, 2},
        {SQL_DESC_DATETIME_INTERVAL_CODE, 2, SQL_CODE_TIMESTAMP, SQL_CODE_TIMESTAMP, 2},
        {SQL_DESC_UNNAMED, 2, SQL_UNNAMED, SQL_UNNAMED, 2},
        {SQL_DESC_OCTET_LENGTH, 2, 64, 64, 8},
        {SQL_DESC_COUNT, 0, 3, 3, 2},
    };
    SQLHANDLE mine = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine), SQL_SUCCESS);
    // The result description is left out, as it refuses nearly all of these fields.
    for (SQLHANDLE desc : {ard, apd, ipd, mine}) {
        for (const field_case& t : cases) {
            SCOPED_TRACE(testing::Message() << "role " << static_cast<Descriptor*>(desc)->role << ", field "
                                            << t.field << " set to " << t.value);
            ASSERT_EQ(SQLSetDescField(desc, t.record, t.field, as_value(t.value), 0), SQL_SUCCESS) << desc_state(desc);
            SQLINTEGER width = 0;
            // Read back straight after the write, so a later row that unbinds the record cannot
            // disturb this one.
            EXPECT_EQ(read(desc, t.record, t.field, &width), t.expected);
            EXPECT_EQ(width, t.width);
        }
        // Setting a record beyond the count counts it.
        EXPECT_EQ(SQLSetDescField(desc, 5, SQL_DESC_PRECISION, as_value(3), 0), SQL_SUCCESS);
        // The table left the count at 3, so one write to record 5 takes it to 5 and record 4 is
        // counted along with it.
        EXPECT_EQ(read(desc, 0, SQL_DESC_COUNT), 5u);
    }
}

TEST_F(Descriptors, EveryReadableFieldOfAResultDescription) {
    // The helper fills in the basics; the remaining fields of record 2 are set by hand below, so
    // that most of them hold something other than zero.
    fill_ird(s, {{"id", SQL_INTEGER, 10, 10, 0, SQL_NO_NULLS}, {"name", SQL_VARCHAR, 40, 0, 0, SQL_NULLABLE}});
    DescriptorRecord& r = s->ird->records[2];
    // Names held by pointer are allocated from the memory that holds the records. The prefixes,
    // suffixes and type names are arrays inside the record and are copied in place, so they must
    // fit there.
    mem_handle* mem = s->ird->records_memory;
    r.type = SQL_VARCHAR;
    r.auto_unique_value = 1;
    r.base_table_name = string_duplicate("customers", mem);
    r.case_sensitive = 1;
    r.catalog_name = string_duplicate("shop", mem);
    r.datetime_interval_code = 0;
    r.fixed_prec_scale = 1;
    r.length = 40;
    std::strcpy(r.literal_prefix, "'");
    std::strcpy(r.literal_suffix, "'");
    std::strcpy(r.local_type_name, "varchar");
    r.num_prec_radix = 10;
    // Read back as 20 below: the stored 10 is doubled when the field is asked for.
    r.octet_length = 10;
    r.parameter_type = SQL_PARAM_OUTPUT;
    r.schema_name = string_duplicate("main", mem);
    r.searchable = SQL_PRED_SEARCHABLE;
    r.table_name = string_duplicate("customers", mem);
    std::strcpy(r.type_name, "VARCHAR");
    r.unnamed = SQL_NAMED;
    r.is_unsigned = 1;
    r.updatable = SQL_ATTR_WRITE;
    s->state = 3;

    // One row per field, holding either a number or a text. For text the width is its length
    // without the terminator, so "VARCHAR" gives 7.
    struct read_case {
        SQLSMALLINT field;
        uint64_t number;     // when text is none
        const char* text;
        SQLINTEGER width;
    };
    const std::vector<read_case> cases = {
        {SQL_DESC_CONCISE_TYPE, SQL_VARCHAR, nullptr, 2},
        {SQL_DESC_DISPLAY_SIZE, 40, nullptr, 8},
        {SQL_DESC_UNSIGNED, 1, nullptr, 2},
        {SQL_DESC_FIXED_PREC_SCALE, 1, nullptr, 2},
        {SQL_DESC_UPDATABLE, SQL_ATTR_WRITE, nullptr, 2},
        {SQL_DESC_AUTO_UNIQUE_VALUE, 1, nullptr, 4},
        {SQL_DESC_CASE_SENSITIVE, 1, nullptr, 4},
        {SQL_DESC_SEARCHABLE, SQL_PRED_SEARCHABLE, nullptr, 2},
        {SQL_DESC_TYPE_NAME, 0, "VARCHAR", 7},
        {SQL_DESC_TABLE_NAME, 0, "customers", 9},
        {SQL_DESC_SCHEMA_NAME, 0, "main", 4},
        {SQL_DESC_CATALOG_NAME, 0, "shop", 4},
        {SQL_DESC_LABEL, 0, "name", 4},
        {SQL_DESC_BASE_COLUMN_NAME, 0, "name", 4},
        {SQL_DESC_BASE_TABLE_NAME, 0, "customers", 9},
        {SQL_DESC_DATETIME_INTERVAL_PRECISION, 0, nullptr, 4},
        {SQL_DESC_LITERAL_PREFIX, 0, "'", 1},
        {SQL_DESC_LITERAL_SUFFIX, 0, "'", 1},
        {SQL_DESC_LOCAL_TYPE_NAME, 0, "varchar", 7},
        {SQL_DESC_NUM_PREC_RADIX, 10, nullptr, 4},
        {SQL_DESC_PARAMETER_TYPE, SQL_PARAM_OUTPUT, nullptr, 2},
        {SQL_DESC_TYPE, SQL_VARCHAR, nullptr, 2},
        {SQL_DESC_LENGTH, 40, nullptr, 8},
        {SQL_DESC_PRECISION, 0, nullptr, 2},
        {SQL_DESC_SCALE, 0, nullptr, 2},
        {SQL_DESC_DATETIME_INTERVAL_CODE, 0, nullptr, 2},
        {SQL_DESC_NULLABLE, SQL_NULLABLE, nullptr, 2},
        {SQL_DESC_NAME, 0, "name", 4},
        {SQL_DESC_UNNAMED, SQL_NAMED, nullptr, 2},
        // Room for text of two bytes a character.
        {SQL_DESC_OCTET_LENGTH, 20, nullptr, 8},
        {SQL_DESC_COUNT, 2, nullptr, 2},
        {SQL_DESC_ALLOC_TYPE, SQL_DESC_ALLOC_AUTO, nullptr, 2},
    };
    for (const read_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "field " << t.field);
        // Cleared for each field, because numbers are compared as eight bytes even when the driver
        // writes two: SQL_VARCHAR must read as 12 with no remains of an earlier text above it.
        char buffer[32];
        std::memset(buffer, 0, sizeof buffer);
        SQLINTEGER width = -1;
        // Record 2 is passed for the header fields as well. The count and the allocation type
        // belong to the whole descriptor, and the record number does not matter to them.
        ASSERT_EQ(SQLGetDescField(ird, 2, t.field, buffer, sizeof buffer, &width), SQL_SUCCESS) << desc_state(ird);
        EXPECT_EQ(width, t.width);
        if (t.text) {
            EXPECT_STREQ(buffer, t.text);
        } else {
            uint64_t v = 0;
            // Copied out instead of read through a cast pointer, since a char array need not be
            // aligned for a 64-bit word.
            std::memcpy(&v, buffer, sizeof v);
            EXPECT_EQ(v, t.number);
        }
    }
    // Text cut to the buffer, the full length reported, on the descriptor.
    char small[4];
    // Four bytes hold three characters and the terminator, hence "cus", while the length still
    // gives the 9 characters of "customers".
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetDescField(ird, 2, SQL_DESC_TABLE_NAME, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(small, "cus");
    EXPECT_EQ(length, 9);
    EXPECT_EQ(desc_state(ird), "01004");
    SQLWCHAR wide[4];
    // The wide form counts in bytes both ways. The buffer is 8 bytes, which is three characters
    // and a terminator, and the full length is 9 times 2, or 18.
    EXPECT_EQ(SQLGetDescFieldW(ird, 2, SQL_DESC_TABLE_NAME, wide, sizeof wide, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"cus");
    EXPECT_EQ(length, 18);
    SQLWCHAR room[16];
    EXPECT_EQ(SQLGetDescFieldW(ird, 2, SQL_DESC_TABLE_NAME, room, sizeof room, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(room)), u"customers");
}

TEST_F(Descriptors, FieldsOutsideTheTableAreRefused) {
    s->state = 3;
    fill_ird(s, {{"id", SQL_INTEGER, 10, 10, 0, SQL_NO_NULLS}});
    // Refused for reading even though record 1 exists, so the HY091 is about the field and not the
    // record.
    for (SQLSMALLINT field : {3, 4, 5, 7, 19, SQL_DESC_MAXIMUM_SCALE, SQL_DESC_MINIMUM_SCALE, SQL_DESC_ROWVER}) {
        uint64_t v = 0;
        EXPECT_EQ(SQLGetDescField(ird, 1, field, &v, 0, nullptr), SQL_ERROR) << field;
        EXPECT_EQ(desc_state(ird), "HY091") << field;
    }
    int32_t data = 0;
    // The column is bound first so that the refusals below have a binding to remove.
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &data, 4, nullptr), SQL_SUCCESS);
    // Writing is narrower than reading: the nullability, the name and the allocation type can be
    // read from a result description, yet none of them can be set here.
    for (SQLSMALLINT field : {3, 19, 22, 23, 27, 31, SQL_DESC_NULLABLE, SQL_DESC_NAME, SQL_DESC_ALLOC_TYPE}) {
        EXPECT_EQ(SQLSetDescField(ard, 1, field, as_value(1), 0), SQL_ERROR) << field;
        EXPECT_EQ(desc_state(ard), "HY091") << field;
    }
    // A refused field unbinds the record it names but makes none.
    EXPECT_EQ(s->ard->records[1].data_ptr, nullptr);
    EXPECT_EQ(SQLSetDescField(ard, 7, SQL_DESC_NULLABLE, as_value(1), 0), SQL_ERROR);
    // Still 1 from the bind of column 1. Had the refused write created record 7, the count would
    // be 7.
    EXPECT_EQ(s->ard->count, 1);
}

TEST_F(Descriptors, DescribingARecordUnbindsIt) {
    int32_t data = 0;
    SQLLEN indicator = 0;
    // Fields that describe the data drop the binding, since the bound buffer was given for the old
    // description. Length and indicator pointers, the unnamed flag and the header fields leave it
    // alone.
    struct unbind_case {
        SQLSMALLINT field;
        intptr_t value;
        bool unbinds;
    };
    const std::vector<unbind_case> cases = {
        {SQL_DESC_PRECISION, 5, true},          {SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, true},
        {SQL_DESC_OCTET_LENGTH, 8, true},       {SQL_DESC_PARAMETER_TYPE, SQL_PARAM_INPUT, true},
        {SQL_DESC_INDICATOR_PTR, 0, false},     {SQL_DESC_OCTET_LENGTH_PTR, 0, false},
        {SQL_DESC_UNNAMED, SQL_UNNAMED, false}, {SQL_DESC_ARRAY_SIZE, 4, false},
        {SQL_DESC_COUNT, 1, false},
    };
    for (const unbind_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "field " << t.field);
        // Bound again for each row, because the row before may have removed the binding.
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &data, 4, &indicator), SQL_SUCCESS);
        // Header fields are addressed as record 0, the others as the bound record 1.
        ASSERT_EQ(SQLSetDescField(ard, t.field == SQL_DESC_ARRAY_SIZE || t.field == SQL_DESC_COUNT ? 0 : 1, t.field,
                                  as_value(t.value), 0),
                  SQL_SUCCESS);
        void* bound = nullptr;
        s->state = 1;
        ASSERT_EQ(SQLGetDescField(ard, 1, SQL_DESC_DATA_PTR, &bound, 0, nullptr), SQL_SUCCESS);
        // The address of data must come back unchanged, or null when the field unbinds.
        EXPECT_EQ(bound, t.unbinds ? nullptr : static_cast<void*>(&data));
    }
}

TEST_F(Descriptors, RecordCount) {
    int32_t a = 0, b = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &a, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_SLONG, &b, 4, nullptr), SQL_SUCCESS);
    // The count is the highest bound column and not the number of bindings: columns 1 and 3 give
    // 3, with column 2 counted though unbound.
    EXPECT_EQ(read(ard, 0, SQL_DESC_COUNT), 3u);
    // Records above the count are not there.
    uint64_t v = 0;
    EXPECT_EQ(SQLGetDescField(ard, 4, SQL_DESC_DATA_PTR, &v, 0, nullptr), SQL_NO_DATA);
    // A header field is answered whatever the record number, even one above the count.
    EXPECT_EQ(SQLGetDescField(ard, 4, SQL_DESC_COUNT, &v, 0, nullptr), SQL_SUCCESS);
    // A negative record number is refused before that leniency applies.
    EXPECT_EQ(SQLGetDescField(ard, -1, SQL_DESC_COUNT, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(desc_state(ard), "07009");
    EXPECT_EQ(SQLSetDescField(ard, 0, SQL_DESC_COUNT, as_value(-2), 0), SQL_ERROR);
    EXPECT_EQ(desc_state(ard), "07009");
    // A count of 0 clears the bindings; growing it again finds them gone.
    ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_COUNT, as_value(0), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_COUNT, as_value(3), 0), SQL_SUCCESS);
    EXPECT_EQ(read(ard, 3, SQL_DESC_DATA_PTR), 0u);
    EXPECT_EQ(read(ard, 1, SQL_DESC_DATA_PTR), 0u);
    // A parameter description is not cut.
    ASSERT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_COUNT, as_value(2), 0), SQL_SUCCESS);
    // The call succeeds but has no effect: the count read next is still 2. A caller cannot shorten
    // the parameter description this way.
    ASSERT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_COUNT, as_value(1), 0), SQL_SUCCESS);
    EXPECT_EQ(read(ipd, 0, SQL_DESC_COUNT), 2u);
}

TEST_F(Descriptors, TheResultDescriptionIsTheStatementsOwn) {
    fill_ird(s, {{"id", SQL_INTEGER, 10, 10, 0, SQL_NO_NULLS}});
    s->state = 3;
    struct ird_case {
        SQLSMALLINT record, field;
        intptr_t value;
        // The expected state, or an empty text where the write is allowed. It decides the expected
        // return code as well.
        const char* sqlstate;
    };
    // The refusal comes before other checks. Record 9 does not exist, and SQL_DESC_NULLABLE gives
    // HY091 on a row descriptor, yet both give HY016 here. The two accepted rows are header
    // pointers, through which the application asks for row statuses and the row count.
    const std::vector<ird_case> cases = {
        {1, SQL_DESC_CONCISE_TYPE, SQL_CHAR, "HY016"},  {1, SQL_DESC_TYPE, SQL_CHAR, "HY016"},
        {1, SQL_DESC_LENGTH, 3, "HY016"},               {1, SQL_DESC_PRECISION, 3, "HY016"},
        {1, SQL_DESC_SCALE, 3, "HY016"},                {1, SQL_DESC_OCTET_LENGTH, 3, "HY016"},
        {1, SQL_DESC_NUM_PREC_RADIX, 2, "HY016"},       {1, SQL_DESC_UNNAMED, SQL_UNNAMED, "HY016"},
        {1, SQL_DESC_DATETIME_INTERVAL_CODE, 1, "HY016"}, {1, SQL_DESC_DATETIME_INTERVAL_PRECISION, 1, "HY016"},
        {1, SQL_DESC_DATA_PTR, 0x10, "HY016"},          {1, SQL_DESC_PARAMETER_TYPE, 1, "HY016"},
        {9, SQL_DESC_INDICATOR_PTR, 0x10, "HY016"},     {0, SQL_DESC_COUNT, 5, "HY016"},
        {0, SQL_DESC_COUNT, 0, "HY016"},                {4, SQL_DESC_NULLABLE, 1, "HY016"},
        {0, SQL_DESC_ARRAY_STATUS_PTR, 0x20, ""},       {0, SQL_DESC_ROWS_PROCESSED_PTR, 0x30, ""},
    };
    for (const ird_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "record " << t.record << ", field " << t.field);
        EXPECT_EQ(SQLSetDescField(ird, t.record, t.field, as_value(t.value), 0), *t.sqlstate ? SQL_ERROR : SQL_SUCCESS);
        // After an accepted write the state must be empty, so the diagnostic of the refusal before
        // it has to be gone by then.
        EXPECT_EQ(desc_state(ird), t.sqlstate);
    }
    // Setting a whole record at once is no way round the rule.
    EXPECT_EQ(SQLSetDescRec(ird, 1, SQL_CHAR, 0, 5, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(desc_state(ird), "HY016");
    // Nothing of the description moved.
    EXPECT_EQ(read(ird, 0, SQL_DESC_COUNT), 1u);
    // The table tried SQL_CHAR through two fields and SQLSetDescRec tried it once more; the type
    // must still be the one fill_ird gave.
    EXPECT_EQ(read(ird, 1, SQL_DESC_CONCISE_TYPE), static_cast<uint64_t>(SQL_INTEGER));
    EXPECT_EQ(read(ird, 1, SQL_DESC_DATA_PTR), 0u);
    EXPECT_EQ(read(ird, 0, SQL_DESC_ARRAY_STATUS_PTR), 0x20u);
    EXPECT_EQ(read(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR), 0x30u);
}

TEST_F(Descriptors, StatementStateGuardsTheDescription) {
    uint64_t v = 0;
    // Never prepared: there is no description to read, and the refusal is
    // posted on the descriptor.
    EXPECT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(desc_state(ird), "HY010");
    EXPECT_EQ(diag_count(SQL_HANDLE_STMT, stmt), 0);
    // How a descriptor was allocated does not depend on a statement text, so this field is
    // readable in any state.
    EXPECT_EQ(SQLGetDescField(ird, 0, SQL_DESC_ALLOC_TYPE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLGetDescRec(ird, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    // Prepared but not yet described.
    s->state = 3;
    // A count with no record filled in behind it. This tells HY007, prepared but not described,
    // apart from HY010, not prepared at all.
    s->ird->count = 1;
    EXPECT_EQ(SQLGetDescField(ird, 1, SQL_DESC_NAME, &v, sizeof v, nullptr), SQL_ERROR);
    EXPECT_EQ(desc_state(ird), "HY007");
    EXPECT_EQ(SQLGetDescRec(ird, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(desc_state(ird), "HY007");
    s->ird->count = 0;
    // While a parameter waits for its data, no descriptor of the statement
    // changes.
    s->state = 8;
    EXPECT_EQ(SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, as_value(2), 0), SQL_ERROR);
    EXPECT_EQ(desc_state(ard), "HY010");
    EXPECT_EQ(SQLSetDescRec(apd, 1, SQL_C_CHAR, 0, 5, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(desc_state(apd), "HY010");
}

// The names, sizes and types are chosen so that neighbouring outputs differ: for "amount" the
// length is 12, the precision 10 and the scale 2, and a swapped pair would show.
TEST_F(Descriptors, GetDescRecGivesConciseTypeAndDisplaySize) {
    fill_ird(s, {{"created_at", SQL_TYPE_TIMESTAMP, 26, 6, 0, SQL_NULLABLE},
                 {"amount", SQL_NUMERIC, 12, 10, 2, SQL_NO_NULLS}});
    s->ird->records[1].datetime_interval_code = SQL_CODE_TIMESTAMP;
    // Differs from the display size of 26, so the length expected below cannot have come from
    // here.
    s->ird->records[1].octet_length = 16;
    s->state = 3;
    struct rec_case {
        SQLSMALLINT record;
        const char* name;
        SQLSMALLINT type, subtype;
        SQLLEN length;
        SQLSMALLINT precision, scale, nullable;
    };
    const std::vector<rec_case> cases = {
        {1, "created_at", SQL_TYPE_TIMESTAMP, SQL_CODE_TIMESTAMP, 26, 6, 0, SQL_NULLABLE},
        {2, "amount", SQL_NUMERIC, 0, 12, 10, 2, SQL_NO_NULLS},
    };
    for (const rec_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "record " << t.record);
        SQLCHAR name[32] = "";
        // Outputs expected to be 0 in some row start at -1, and the rest start at 0, so one the
        // driver left untouched would fail the comparison.
        SQLSMALLINT name_length = 0, type = 0, subtype = -1, precision = 0, scale = -1, nullable = -1;
        SQLLEN length = 0;
        ASSERT_EQ(SQLGetDescRec(ird, t.record, name, sizeof name, &name_length, &type, &subtype, &length, &precision,
                                &scale, &nullable),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(name), t.name);
        EXPECT_EQ(name_length, static_cast<SQLSMALLINT>(std::strlen(t.name)));
        EXPECT_EQ(type, t.type);
        EXPECT_EQ(subtype, t.subtype);
        EXPECT_EQ(length, t.length);
        EXPECT_EQ(precision, t.precision);
        EXPECT_EQ(scale, t.scale);
        EXPECT_EQ(nullable, t.nullable);
    }
    // Room for four characters and the terminator: "created_at" is cut to "crea" and its full
    // length, 10, is reported.
    SQLCHAR small[5];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetDescRec(ird, 1, small, sizeof small, &length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(small), "crea");
    EXPECT_EQ(length, 10);
    EXPECT_EQ(desc_state(ird), "01004");
    SQLWCHAR wide[5];
    // Unlike SQLGetDescFieldW, this call counts in characters: the buffer is given as 5, not 10,
    // and "amount" reports 6, not 12.
    EXPECT_EQ(SQLGetDescRecW(ird, 2, wide, 5, &length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"amou");
    EXPECT_EQ(length, 6);
    SQLWCHAR room[16];
    EXPECT_EQ(SQLGetDescRecW(ird, 2, room, 16, &length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(room)), u"amount");
    // Past the last of two records the answer is no data, which lets a caller loop until the end.
    // A negative number is an error instead.
    EXPECT_EQ(SQLGetDescRec(ird, 3, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_NO_DATA);
    EXPECT_EQ(SQLGetDescRec(ird, -1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(desc_state(ird), "07009");
}

TEST_F(Descriptors, SetDescRecBindsAndCounts) {
    char buffer[16];
    SQLLEN length = 0, indicator = 0;
    // Record 2 is set while record 1 does not exist, so the count must jump to 2. The type, length
    // and precision set here would each unbind the record if set alone; in this call the buffer
    // given with them must stay bound.
    ASSERT_EQ(SQLSetDescRec(ard, 2, SQL_C_CHAR, 7, sizeof buffer, 4, 1, buffer, &length, &indicator), SQL_SUCCESS);
    EXPECT_EQ(read(ard, 0, SQL_DESC_COUNT), 2u);
    const DescriptorRecord& r = s->ard->records[2];
    EXPECT_EQ(r.concise_type, SQL_C_CHAR);
    // The subtype is stored as given, even though a character type has no use for one.
    EXPECT_EQ(r.datetime_interval_code, 7);
    EXPECT_EQ(r.octet_length, 16);
    EXPECT_EQ(r.precision, 4);
    EXPECT_EQ(r.scale, 1);
    EXPECT_EQ(r.data_ptr, buffer);
    // The two pointers are kept apart, so a length and an indicator can go to different variables.
    EXPECT_EQ(r.octet_length_ptr, &length);
    EXPECT_EQ(r.indicator_ptr, &indicator);
    EXPECT_EQ(SQLSetDescRec(ard, -1, SQL_C_CHAR, 0, 0, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(desc_state(ard), "07009");
}

TEST_F(Descriptors, CopyDescIsRefusedOnBothDescriptors) {
    SQLHANDLE mine = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine), SQL_SUCCESS);
    // One descriptor is implicit and the other explicit, and the copy is refused all the same.
    EXPECT_EQ(SQLCopyDesc(ard, mine), SQL_ERROR);
    // The source and the target each get the diagnostic, exactly once, so the caller finds it on
    // whichever handle it asks.
    for (SQLHANDLE desc : {ard, mine}) {
        EXPECT_EQ(desc_state(desc), "HY000");
        EXPECT_EQ(message_of(SQL_HANDLE_DESC, desc), "[Tervale ODBC]General error: SQLCopyDesc not implemented");
        EXPECT_EQ(diag_count(SQL_HANDLE_DESC, desc), 1);
    }
    // A statement handle is not a descriptor, so the handle check answers before the refusal does.
    EXPECT_EQ(SQLCopyDesc(ard, stmt), SQL_INVALID_HANDLE);
}

} // namespace
