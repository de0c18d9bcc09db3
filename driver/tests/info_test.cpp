// What the driver says about itself: SQLGetInfo for every information type
// it answers, the answers a connection holds, and SQLGetFunctions checked
// against what the built library really exports.
#include "handle_fixture.h"
#include "functions.h"
#include "scalar_calls.h"
#include "sql92parse.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A connection as after connecting, without a server.
class DriverInfo : public OdbcConnectionFixture {
protected:
    // The base fixture may stop at a failed ASSERT, and c is not to be used then. Writing state 4
    // stands in for a connect, since SQLGetInfo and SQLGetFunctions refuse most requests on an
    // unconnected handle.
    void SetUp() override {
        OdbcConnectionFixture::SetUp();
        if (HasFatalFailure()) return;
        c->state = 4;
    }
    // The connection's keywords, as connecting leaves them.
    void set_keywords(const char* text) {
        // The list is taken from the connection's own memory, so it lives as long as the
        // connection needs it. A second call puts a new list in place of the old one and merges
        // nothing.
        con_str* list = static_cast<con_str*>(tv_mem_alloc(c->memory, sizeof(con_str)));
        init_con_str(list);
        // A failed parse returns here, before the assignment, and the connection keeps its earlier
        // list.
        ASSERT_EQ(parse_connection_string(list, c->memory, text, SQL_NTS, 0), 0);
        c->attributes = list;
    }
    // The buffer starts as "untouched", so a call that reports success but writes nothing shows up
    // in the caller's comparison. An answer of 64 or more characters would be cut, return
    // SQL_SUCCESS_WITH_INFO and fail here.
    std::string text_answer(SQLUSMALLINT type) {
        char buffer[64] = "untouched";
        EXPECT_EQ(SQLGetInfo(dbc, type, buffer, sizeof buffer, nullptr), SQL_SUCCESS) << type;
        return buffer;
    }
};

// ---------------------------------------------------------------------------
// SQLGetInfo

enum class kind { text, small, integer };

// One expected value shared by several information types. The kind decides which member counts:
// text for kind::text, number for the other two, and it also fixes the length the driver must
// report.
struct answer_group {
    kind k;
    // Compared as 16 bits for kind::small and as 32 bits for kind::integer; left 0 and not read
    // for texts.
    uint32_t number;
    // Null for the two number kinds, so it may be read only after checking the kind.
    const char* text;
    std::vector<SQLUSMALLINT> types;
};

// Compared byte for byte with the SQL_KEYWORDS answer, including the space before AUTO_INCREMENT.
// EveryFixedAnswer also checks its length, so an edit here has to change that number as well.
const char keywords[] =
    "ADD,ALL,ALTER,AND,ANY,AS,ASC,AUTHORIZATION, AUTO_INCREMENT,AVG,BETWEEN,BIGINT,BINARY,BIT,BIT_LENGTH,BOTH,BY,"
    "CASCADE,CASE,CAST,CHAR,CHARACTER,CHARACTER_LENGTH,CHAR_LENGTH,CHECK,COALESCE,COLUMN,COMMITCOUNT,CREATE,"
    "CURRENT,CURRENT_DATE,CURRENT_TIME,CURRENT_TIMESTAMP,CURRENT_USER,DATETIME,DAY,DEC,DECIMAL,DEFAULT,DELETE,DESC,"
    "DISTINCT,DOUBLE,DROP,ELSE,END,ESCAPE,EXISTS,FIRST,FLOAT,FOR,FOREIGN,FROM,FULL,GRANT,GROUP,HAVING,HOUR,"
    "IDENTITY,IN,INDEX,INNER,INSERT,INT,INTEGER,INTERVAL,INTO,IS,JOIN,KEY,LEADING,LEFT,LIKE,LONG,LONGBLOB,MAX,"
    "MEDIUMBLOB,MIDDLEINT,MIN,MINUTE,MONTH,NATURAL,NO,NOT,NULL,NULLIF,NUMERIC,OCTET_LENGTH,OF,ON,OPTION,OR,ORDER,"
    "OUTER,OVERLAPS,POSITION,PRECISION,PRIMARY,PRIVILEGES,PUBLIC,REAL,REFERENCES,REVOKE,RIGHT,ROLLBACK,SECOND,"
    "SELECT,SET,SMALLINT,SIGNED,SUBSTRING,SUM,TABLE,TEXT,THEN,TIME,TIMESTAMP,TINYBLOB,TINYINT,TO,TRAILING,TRIM,"
    "UNSIGNED,UNION,UNIQUE,UPDATE,UPPER,USER,USING,VALUE,VALUES,VARBINARY,VARCHAR,VARYING,VIEW,WHEN,WHERE,WITH,"
    "WORK,YEAR";

// Answers that hold on a connected connection whatever its keywords, catalog or case mode; those
// that depend on these are in AnswersTheConnectionHolds. Moving a type between kind::small and
// kind::integer changes the width and length expected of it, even if the number stays the same.
// WideTexts walks the text groups of this table again.
const std::vector<answer_group> fixed_answers = {
    {kind::text, 0, "libtvmg.so", {SQL_DRIVER_NAME}},
    {kind::text, 0, "01.00.0018", {SQL_DRIVER_VER, SQL_ODBC_VER, SQL_DBMS_VER}},
    {kind::text, 0, "MongoDB", {SQL_SERVER_NAME}},
    {kind::text, 0, "\\", {SQL_SEARCH_PATTERN_ESCAPE}},
    {kind::text, 0, "Tervale ODBC-MongoDB Driver", {SQL_DBMS_NAME}},
    {kind::text, 0, "\"", {SQL_IDENTIFIER_QUOTE_CHAR}},
    {kind::text, 0, "SCHEMA", {SQL_SCHEMA_TERM}},
    {kind::text, 0, "QUERY", {SQL_PROCEDURE_TERM}},
    {kind::text, 0, ".", {SQL_CATALOG_NAME_SEPARATOR}},
    {kind::text, 0, "DATABASE", {SQL_CATALOG_TERM}},
    {kind::text, 0, "table", {SQL_TABLE_TERM}},
    {kind::text, 0, "03.51", {SQL_DRIVER_ODBC_VER}},
    {kind::text, 0, keywords, {SQL_KEYWORDS}},
    {kind::text, 0, " $", {SQL_SPECIAL_CHARACTERS}},
    {kind::text, 0, "1994", {SQL_XOPEN_CLI_YEAR}},
    {kind::text, 0, "ISO 8859-1", {SQL_COLLATION_SEQ}},
    {kind::text, 0, "N", {SQL_ROW_UPDATES, SQL_ACCESSIBLE_PROCEDURES, SQL_PROCEDURES, SQL_MULTIPLE_ACTIVE_TXN,
                          SQL_ORDER_BY_COLUMNS_IN_SELECT, SQL_MAX_ROW_SIZE_INCLUDES_LONG, SQL_NEED_LONG_DATA_LEN}},
    {kind::text, 0, "Y", {SQL_ACCESSIBLE_TABLES, SQL_MULT_RESULT_SETS, SQL_INTEGRITY, SQL_COLUMN_ALIAS,
                          SQL_DESCRIBE_PARAMETER, SQL_CATALOG_NAME}},
    {kind::small, 0, nullptr, {SQL_MAX_DRIVER_CONNECTIONS, SQL_MAX_CONCURRENT_ACTIVITIES,
                               SQL_ODBC_SAG_CLI_CONFORMANCE, SQL_CONCAT_NULL_BEHAVIOR, SQL_MAX_PROCEDURE_NAME_LEN,
                               SQL_TXN_CAPABLE, SQL_FILE_USAGE, SQL_NULL_COLLATION, SQL_MAX_COLUMNS_IN_GROUP_BY,
                               SQL_MAX_COLUMNS_IN_ORDER_BY, SQL_MAX_COLUMNS_IN_SELECT, SQL_MAX_COLUMNS_IN_TABLE,
                               SQL_MAX_TABLES_IN_SELECT}},
    {kind::small, 1, nullptr, {SQL_ODBC_API_CONFORMANCE, SQL_NON_NULLABLE_COLUMNS, SQL_CATALOG_LOCATION,
                               SQL_ACTIVE_ENVIRONMENTS}},
    {kind::small, 2, nullptr, {SQL_ODBC_SQL_CONFORMANCE, SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR,
                               SQL_CORRELATION_NAME}},
    {kind::small, 4, nullptr, {SQL_QUOTED_IDENTIFIER_CASE}},
    {kind::small, 10, nullptr, {SQL_MAX_COLUMNS_IN_INDEX}},
    {kind::small, 18, nullptr, {SQL_MAX_CURSOR_NAME_LEN}},
    {kind::small, 64, nullptr, {SQL_MAX_USER_NAME_LEN}},
    {kind::small, 128, nullptr, {SQL_MAX_COLUMN_NAME_LEN, SQL_MAX_SCHEMA_NAME_LEN, SQL_MAX_CATALOG_NAME_LEN,
                                 SQL_MAX_TABLE_NAME_LEN, SQL_MAX_IDENTIFIER_LEN}},
    {kind::integer, 0, nullptr, {SQL_TXN_ISOLATION_OPTION, SQL_DRIVER_HLIB, SQL_POSITIONED_STATEMENTS,
                                 SQL_STATIC_SENSITIVITY, SQL_ALTER_TABLE, SQL_MAX_ROW_SIZE, SQL_ALTER_DOMAIN,
                                 SQL_BATCH_ROW_COUNT, SQL_BATCH_SUPPORT, SQL_CREATE_ASSERTION,
                                 SQL_CREATE_CHARACTER_SET, SQL_CREATE_COLLATION, SQL_CREATE_DOMAIN,
                                 SQL_CREATE_SCHEMA, SQL_CREATE_TABLE, SQL_CREATE_TRANSLATION, SQL_CREATE_VIEW,
                                 SQL_DROP_ASSERTION, SQL_DROP_CHARACTER_SET, SQL_DROP_COLLATION, SQL_DROP_DOMAIN,
                                 SQL_DROP_SCHEMA, SQL_DROP_TABLE, SQL_DROP_TRANSLATION, SQL_DROP_VIEW,
                                 SQL_INDEX_KEYWORDS, SQL_STANDARD_CLI_CONFORMANCE, SQL_DDL_INDEX,
                                 SQL_CURSOR_SENSITIVITY, SQL_ASYNC_MODE, SQL_MAX_ASYNC_CONCURRENT_STATEMENTS}},
    {kind::integer, 1, nullptr, {SQL_DEFAULT_TXN_ISOLATION, SQL_SCHEMA_USAGE, SQL_CATALOG_USAGE,
                                 SQL_SQL_CONFORMANCE}},
    {kind::integer, 2, nullptr, {SQL_ODBC_INTERFACE_CONFORMANCE, SQL_PARAM_ARRAY_ROW_COUNTS,
                                 SQL_PARAM_ARRAY_SELECTS}},
    {kind::integer, 3, nullptr, {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2}},
    {kind::integer, 7, nullptr, {SQL_LOCK_TYPES, SQL_SQL92_DATETIME_FUNCTIONS, SQL_INSERT_STATEMENT}},
    {kind::integer, 10, nullptr, {SQL_SCROLL_CONCURRENCY}},
    {kind::integer, 11, nullptr, {SQL_GETDATA_EXTENSIONS}},
    {kind::integer, 15, nullptr, {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, SQL_SQL92_FOREIGN_KEY_UPDATE_RULE,
                                  SQL_SQL92_ROW_VALUE_CONSTRUCTOR}},
    {kind::integer, 18, nullptr, {SQL_BOOKMARK_PERSISTENCE}},
    {kind::integer, 19, nullptr, {SQL_SCROLL_OPTIONS}},
    {kind::integer, 31, nullptr, {SQL_POS_OPERATIONS}},
    {kind::integer, 83, nullptr, {SQL_MAX_INDEX_SIZE}},
    {kind::integer, 191, nullptr, {SQL_FETCH_DIRECTION}},
    {kind::integer, 255, nullptr, {SQL_MAX_CHAR_LITERAL_LEN, SQL_MAX_BINARY_LITERAL_LEN}},
    {kind::integer, 511, nullptr, {SQL_TIMEDATE_ADD_INTERVALS, SQL_TIMEDATE_DIFF_INTERVALS}},
    {kind::integer, 4687, nullptr, {SQL_STATIC_CURSOR_ATTRIBUTES1}},
    {kind::integer, 16427, nullptr, {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, SQL_KEYSET_CURSOR_ATTRIBUTES2}},
    {kind::integer, 64961, nullptr, {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1}},
    {kind::integer, 65000, nullptr, {SQL_MAX_STATEMENT_LEN}},
    {kind::integer, 65473, nullptr, {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES1}},
    {kind::integer, 65535, nullptr, {SQL_DATETIME_LITERALS}},
    {kind::integer, 65537, nullptr, {SQL_STATIC_CURSOR_ATTRIBUTES2}},
    {kind::integer, 0x4B6066, nullptr, {SQL_INFO_SCHEMA_VIEWS}},
};

TEST_F(DriverInfo, EveryFixedAnswer) {
    // Guards the expected text itself: a slip in the literal above is reported here once, instead
    // of as a long text mismatch.
    ASSERT_EQ(std::strlen(keywords), 962u);
    for (const answer_group& g : fixed_answers) {
        for (SQLUSMALLINT type : g.types) {
            std::string where = "information type " + std::to_string(type);
            // Large enough for the longest answer, the 962 keyword characters and their
            // terminator.
            unsigned char buffer[1100];
            // A known filler makes untouched bytes recognisable. The 16-bit case relies on it to
            // show that the third byte was not written.
            std::memset(buffer, 0xAB, sizeof buffer);
            // No answer has a negative length, so -1 left in place means that the length was not
            // reported.
            SQLSMALLINT length = -1;
            ASSERT_EQ(SQLGetInfo(dbc, type, buffer, sizeof buffer, &length), SQL_SUCCESS) << where;
            switch (g.k) {
            case kind::text:
                EXPECT_STREQ(reinterpret_cast<char*>(buffer), g.text) << where;
                // The reported length leaves out the terminator: "03.51" gives 5.
                EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(g.text))) << where;
                break;
            case kind::small: {
                SQLUSMALLINT v;
                // Copied out instead of read through a cast pointer, as the byte buffer promises
                // no alignment for a number.
                std::memcpy(&v, buffer, sizeof v);
                EXPECT_EQ(v, g.number) << where;
                EXPECT_EQ(length, 2) << where;
                EXPECT_EQ(buffer[2], 0xAB) << where << ": only 16 bits are written";
                break;
            }
            case kind::integer: {
                SQLUINTEGER v;
                std::memcpy(&v, buffer, sizeof v);
                EXPECT_EQ(v, g.number) << where;
                EXPECT_EQ(length, 4) << where;
                break;
            }
            }
            // The engine's slot gives the same answer.
            unsigned char again[1100];
            int16_t again_length = -1;
            // Goes through the service table that the connection hands to the engine, so the two
            // ways of asking cannot drift apart.
            EXPECT_EQ(c->services.service_get_info(c, type, again, sizeof again, &again_length), SQL_SUCCESS) << where;
            EXPECT_EQ(again_length, length) << where;
            // Just the written bytes are compared, because the second buffer is not filled
            // beforehand. A text adds one byte for its terminator; a number compares its 2 or 4
            // bytes.
            EXPECT_EQ(std::memcmp(again, buffer, g.k == kind::text ? length + 1 : length), 0) << where;
        }
    }
}

// The answers hold where the parser acts on them: names quoted with the
// answered quote character and joined by the answered separator are read,
// even where the bare word would be a keyword.
TEST_F(DriverInfo, QuoteAndSeparatorAreTheOnesTheParserReads) {
    // The texts are built from the answers and not from literals, so a changed answer that the
    // parser does not follow fails here.
    const std::string quote = text_answer(SQL_IDENTIFIER_QUOTE_CHAR);
    const std::string separator = text_answer(SQL_CATALOG_NAME_SEPARATOR);
    auto quoted = [&](const char* name) { return quote + name + quote; };
    // With the present answers this reads SELECT "from" FROM "sales"."select", with keywords in
    // two of the three name positions.
    const std::string sql = "SELECT " + quoted("from") + " FROM " + quoted("sales") + separator + quoted("select");
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    // Each parse gets a fresh context, so the failure expected of the second text cannot come from
    // state left by the first.
    EXPECT_EQ(sql_parse(parse_context_new(mem), sql.c_str(), 0, nullptr, 0), PARSE_OK) << sql;
    // The counter-check: the same statement without quotes must be refused. Otherwise the first
    // parse would prove nothing about the quote character.
    const std::string bare = "SELECT from FROM sales" + separator + "select";
    EXPECT_NE(sql_parse(parse_context_new(mem), bare.c_str(), 0, nullptr, 0), PARSE_OK) << bare;
    // Both contexts were made on this handle, so it is released only after the last parse.
    tv_mem_release_handle(mem);
}

// The longest cursor name answered is the longest SQLSetCursorName takes: an
// application that names its cursors by the answer is never refused.
TEST_F(DriverInfo, CursorNameLengthIsTheOneSetCursorNameTakes) {
    // Asked from the driver, not written as 18, so the test compares two parts of the driver with
    // each other. EveryFixedAnswer pins the number itself.
    SQLUSMALLINT longest = 0;
    ASSERT_EQ(SQLGetInfo(dbc, SQL_MAX_CURSOR_NAME_LEN, &longest, sizeof longest, nullptr), SQL_SUCCESS);
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    std::u16string name(longest, u'c');
    // The lambda captures name by reference and takes data() at each call. It therefore sees the
    // longer text after the append below, even if the string has moved its storage.
    auto set = [&] { return SQLSetCursorNameW(stmt, reinterpret_cast<SQLWCHAR*>(name.data()), SQL_NTS); };
    EXPECT_EQ(set(), SQL_SUCCESS) << name.size();
    // One character over the limit, 19 with the present answer, must be refused with 34000, the
    // state for an invalid cursor name. Together with the call above this fixes the limit from
    // both sides.
    name += u'c';
    EXPECT_EQ(set(), SQL_ERROR) << name.size();
    EXPECT_EQ(sqlstate_of(SQL_HANDLE_STMT, stmt), "34000");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// What the engine does not do yet is not claimed: a tool reading these
// answers generates no SQL that the driver refuses.
TEST_F(DriverInfo, AnswersOnlyWhatIsBuilt) {
    // Each row pairs an information type with the exact text or number expected, so a bit claimed
    // too many fails just like one missing. The 127 for SQL_OJ_CAPABILITIES is 1+2+4+8+16+32+64,
    // the seven outer join bits that ODBC defines. When the engine gains or loses a feature, its
    // row changes together with the driver's answer.
    const struct {
        SQLUSMALLINT type;
        const char* text; // or null for a number
        // Read only when text is null, which is why the text rows carry a 0 here.
        SQLUINTEGER number;
    } cases[] = {
        // Built: INSERT, UPDATE and DELETE.
        {SQL_DATA_SOURCE_READ_ONLY, "N", 0},
        {SQL_SQL92_GRANT, nullptr, 0},
        {SQL_SQL92_REVOKE, nullptr, 0},
        // Built: GROUP BY, ORDER BY by expressions, UNION and UNION ALL.
        {SQL_GROUP_BY, nullptr, SQL_GB_NO_RELATION},
        {SQL_EXPRESSIONS_IN_ORDERBY, "Y", 0},
        {SQL_UNION, nullptr, SQL_U_UNION | SQL_U_UNION_ALL},
        {SQL_ORDER_BY_COLUMNS_IN_SELECT, "N", 0},
        // Built: inner, LEFT, RIGHT and FULL joins, nested, with any ON
        // condition; the grammar has no CROSS or UNION JOIN.
        {SQL_OUTER_JOINS, "Y", 0},
        {SQL_OJ_CAPABILITIES, nullptr, 127},
        {65003, nullptr, 127},
        {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, nullptr,
         SQL_SRJO_FULL_OUTER_JOIN | SQL_SRJO_INNER_JOIN | SQL_SRJO_LEFT_OUTER_JOIN | SQL_SRJO_NATURAL_JOIN |
             SQL_SRJO_RIGHT_OUTER_JOIN},
        {SQL_SQL92_VALUE_EXPRESSIONS, nullptr, SQL_SVE_CASE | SQL_SVE_CAST | SQL_SVE_COALESCE | SQL_SVE_NULLIF},
        // Built: every set function, predicate and subquery, and LIKE ... ESCAPE.
        {SQL_AGGREGATE_FUNCTIONS, nullptr, SQL_AF_ALL | SQL_AF_AVG | SQL_AF_COUNT | SQL_AF_DISTINCT | SQL_AF_MAX | SQL_AF_MIN | SQL_AF_SUM},
        {SQL_SUBQUERIES, nullptr, SQL_SQ_COMPARISON | SQL_SQ_EXISTS | SQL_SQ_IN | SQL_SQ_QUANTIFIED | SQL_SQ_CORRELATED_SUBQUERIES},
        {SQL_SQL92_PREDICATES, nullptr, SQL_SP_EXISTS | SQL_SP_ISNOTNULL | SQL_SP_ISNULL | SQL_SP_OVERLAPS | SQL_SP_LIKE | SQL_SP_IN | SQL_SP_BETWEEN | SQL_SP_COMPARISON | SQL_SP_QUANTIFIED_COMPARISON},
        {SQL_LIKE_ESCAPE_CLAUSE, "Y", 0},
    };
    for (const auto& c : cases) {
        const std::string where = "information type " + std::to_string(c.type);
        unsigned char buffer[64] = {};
        SQLSMALLINT length = -1;
        // The length is needed as well as the value, since the rows do not say whether a number is
        // 16 or 32 bits wide.
        ASSERT_EQ(SQLGetInfo(dbc, c.type, buffer, sizeof buffer, &length), SQL_SUCCESS) << where;
        if (c.text) {
            EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.text) << where;
        } else if (length == 2) {
            // The reported length picks the width. SQL_GROUP_BY, for one, is a 16-bit answer, and
            // reading it as 32 bits would take in two bytes that are not part of it.
            SQLUSMALLINT v;
            std::memcpy(&v, buffer, sizeof v);
            EXPECT_EQ(v, c.number) << where;
        } else {
            SQLUINTEGER v;
            std::memcpy(&v, buffer, sizeof v);
            EXPECT_EQ(v, c.number) << where;
            // What is neither a text nor 2 bytes long has to be exactly 4; this also catches a
            // length still at -1.
            EXPECT_EQ(length, 4) << where;
        }
    }
}

// The function masks name a function exactly when the function table has
// it with a handler that runs; the conversion masks name the targets that
// CONVERT reaches from each source type.
TEST_F(DriverInfo, FunctionAndConversionMasksNameWhatRuns) {
    // Reads a 32-bit mask. The start value is not a mask expected below, so an answer that is
    // never written cannot pass, not even where 0 is expected, as for SQL_CONVERT_GUID.
    auto number = [&](SQLUSMALLINT type) {
        SQLUINTEGER v = 0xDEADBEEF;
        SQLSMALLINT length = -1;
        EXPECT_EQ(SQLGetInfo(dbc, type, &v, sizeof v, &length), SQL_SUCCESS) << type;
        EXPECT_EQ(length, 4) << type;
        return v;
    };
    // Tells whether a name can really be called: it is looked up, found again in the table of the
    // same forms value, and its entry must have a handler. Id and name must both match, so an
    // entry with that id under another name does not count. A name without an entry ends in false.
    auto runs = [](const char* name, int32_t forms) {
        const int32_t id = lookup_function(name, forms);
        int32_t count = 0;
        const ScalarFunction* table = function_table(forms, &count);
        for (int32_t i = 0; i < count; ++i)
            if (table[i].id == id && std::strcmp(table[i].name, name) == 0)
                return function_handler(table[i].id) != nullptr;
        return false;
    };
    // Each mask lists the function names behind its bits. The name is the one written in SQL and
    // can differ from that of the bit: USER stands behind SQL_FN_SYS_USERNAME and DATABASE behind
    // SQL_FN_SYS_DBNAME. LOCATE is listed twice because ODBC has two bits for it, and both depend
    // on the one function.
    const struct {
        SQLUSMALLINT type;
        std::vector<std::pair<const char*, SQLUINTEGER>> bits;
        // Handed to both lookup_function and function_table, so a name is searched in the table
        // from which its id came.
        int32_t forms;
    } masks[] = {
        {SQL_STRING_FUNCTIONS,
         {{"CONCAT", SQL_FN_STR_CONCAT}, {"INSERT", SQL_FN_STR_INSERT}, {"LEFT", SQL_FN_STR_LEFT},
          {"LTRIM", SQL_FN_STR_LTRIM}, {"LENGTH", SQL_FN_STR_LENGTH}, {"LOCATE", SQL_FN_STR_LOCATE},
          {"LOCATE", SQL_FN_STR_LOCATE_2}, {"LCASE", SQL_FN_STR_LCASE}, {"REPEAT", SQL_FN_STR_REPEAT},
          {"REPLACE", SQL_FN_STR_REPLACE}, {"RIGHT", SQL_FN_STR_RIGHT}, {"RTRIM", SQL_FN_STR_RTRIM},
          {"SUBSTRING", SQL_FN_STR_SUBSTRING}, {"UCASE", SQL_FN_STR_UCASE}, {"ASCII", SQL_FN_STR_ASCII},
          {"CHAR", SQL_FN_STR_CHAR}, {"DIFFERENCE", SQL_FN_STR_DIFFERENCE}, {"SOUNDEX", SQL_FN_STR_SOUNDEX},
          {"SPACE", SQL_FN_STR_SPACE}, {"BIT_LENGTH", SQL_FN_STR_BIT_LENGTH},
          {"CHAR_LENGTH", SQL_FN_STR_CHAR_LENGTH}, {"CHARACTER_LENGTH", SQL_FN_STR_CHARACTER_LENGTH},
          {"OCTET_LENGTH", SQL_FN_STR_OCTET_LENGTH}, {"POSITION", SQL_FN_STR_POSITION}},
         0},
        {SQL_NUMERIC_FUNCTIONS,
         {{"ABS", SQL_FN_NUM_ABS}, {"ACOS", SQL_FN_NUM_ACOS}, {"ASIN", SQL_FN_NUM_ASIN}, {"ATAN", SQL_FN_NUM_ATAN},
          {"ATAN2", SQL_FN_NUM_ATAN2}, {"CEILING", SQL_FN_NUM_CEILING}, {"COS", SQL_FN_NUM_COS},
          {"COT", SQL_FN_NUM_COT}, {"EXP", SQL_FN_NUM_EXP}, {"FLOOR", SQL_FN_NUM_FLOOR}, {"LOG", SQL_FN_NUM_LOG},
          {"MOD", SQL_FN_NUM_MOD}, {"SIGN", SQL_FN_NUM_SIGN}, {"SIN", SQL_FN_NUM_SIN}, {"SQRT", SQL_FN_NUM_SQRT},
          {"TAN", SQL_FN_NUM_TAN}, {"PI", SQL_FN_NUM_PI}, {"RAND", SQL_FN_NUM_RAND},
          {"DEGREES", SQL_FN_NUM_DEGREES}, {"LOG10", SQL_FN_NUM_LOG10}, {"POWER", SQL_FN_NUM_POWER},
          {"RADIANS", SQL_FN_NUM_RADIANS}, {"ROUND", SQL_FN_NUM_ROUND}, {"TRUNCATE", SQL_FN_NUM_TRUNCATE}},
         0},
        {SQL_TIMEDATE_FUNCTIONS,
         {{"NOW", SQL_FN_TD_NOW}, {"CURDATE", SQL_FN_TD_CURDATE}, {"DAYOFMONTH", SQL_FN_TD_DAYOFMONTH},
          {"DAYOFWEEK", SQL_FN_TD_DAYOFWEEK}, {"DAYOFYEAR", SQL_FN_TD_DAYOFYEAR}, {"MONTH", SQL_FN_TD_MONTH},
          {"QUARTER", SQL_FN_TD_QUARTER}, {"WEEK", SQL_FN_TD_WEEK}, {"YEAR", SQL_FN_TD_YEAR},
          {"CURTIME", SQL_FN_TD_CURTIME}, {"HOUR", SQL_FN_TD_HOUR}, {"MINUTE", SQL_FN_TD_MINUTE},
          {"SECOND", SQL_FN_TD_SECOND}, {"TIMESTAMPADD", SQL_FN_TD_TIMESTAMPADD},
          {"TIMESTAMPDIFF", SQL_FN_TD_TIMESTAMPDIFF}, {"DAYNAME", SQL_FN_TD_DAYNAME},
          {"MONTHNAME", SQL_FN_TD_MONTHNAME}, {"CURRENT_DATE", SQL_FN_TD_CURRENT_DATE},
          {"CURRENT_TIME", SQL_FN_TD_CURRENT_TIME}, {"CURRENT_TIMESTAMP", SQL_FN_TD_CURRENT_TIMESTAMP},
          {"EXTRACT", SQL_FN_TD_EXTRACT}},
         0},
        {SQL_SYSTEM_FUNCTIONS,
         {{"USER", SQL_FN_SYS_USERNAME}, {"DATABASE", SQL_FN_SYS_DBNAME}, {"IFNULL", SQL_FN_SYS_IFNULL}},
         0},
        {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS,
         {{"BIT_LENGTH", SQL_SNVF_BIT_LENGTH}, {"CHAR_LENGTH", SQL_SNVF_CHAR_LENGTH},
          {"CHARACTER_LENGTH", SQL_SNVF_CHARACTER_LENGTH}, {"OCTET_LENGTH", SQL_SNVF_OCTET_LENGTH},
          {"POSITION", SQL_SNVF_POSITION}},
         1},
    };
    for (const auto& m : masks) {
        // The expected mask is computed from the function table. Adding a handler for a listed
        // name without setting its bit fails, and so does removing a handler while the bit stays.
        SQLUINTEGER expected = 0;
        for (const auto& [name, bit] : m.bits)
            if (runs(name, m.forms)) expected |= bit;
        // EXTRACT is looked up with forms 0, whereas the other names of this mask use 1, so it
        // cannot stand in the list above.
        if (m.type == SQL_SQL92_NUMERIC_VALUE_FUNCTIONS && runs("EXTRACT", 0)) expected |= SQL_SNVF_EXTRACT;
        EXPECT_EQ(number(m.type), expected) << "information type " << m.type;
        // If the lookups all failed, an answer of 0 would equal an expected 0; this keeps such an
        // empty comparison from passing.
        EXPECT_NE(expected, 0u) << "information type " << m.type;
    }
    // Written out and not derived from the table, since three of these bits are variants of TRIM
    // and not functions with names of their own.
    EXPECT_EQ(number(SQL_SQL92_STRING_FUNCTIONS), static_cast<SQLUINTEGER>(
                                                      SQL_SSF_LOWER | SQL_SSF_UPPER | SQL_SSF_SUBSTRING |
                                                      SQL_SSF_TRIM_BOTH | SQL_SSF_TRIM_LEADING | SQL_SSF_TRIM_TRAILING));
    EXPECT_EQ(number(SQL_CONVERT_FUNCTIONS), static_cast<SQLUINTEGER>(SQL_FN_CVT_CONVERT | SQL_FN_CVT_CAST));
    // Nine bits from 1 to 256, together 511, the number that fixed_answers holds for the same two
    // types.
    const SQLUINTEGER all_intervals = SQL_FN_TSI_FRAC_SECOND | SQL_FN_TSI_SECOND | SQL_FN_TSI_MINUTE |
                                      SQL_FN_TSI_HOUR | SQL_FN_TSI_DAY | SQL_FN_TSI_WEEK | SQL_FN_TSI_MONTH |
                                      SQL_FN_TSI_QUARTER | SQL_FN_TSI_YEAR;
    EXPECT_EQ(number(SQL_TIMEDATE_ADD_INTERVALS), all_intervals);
    EXPECT_EQ(number(SQL_TIMEDATE_DIFF_INTERVALS), all_intervals);

    // The targets are grouped by class because the rows below mostly allow or refuse a class as a
    // whole. The wide types are left out of this one.
    const SQLUINTEGER text = SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_LONGVARCHAR;
    const SQLUINTEGER binary = SQL_CVT_BINARY | SQL_CVT_VARBINARY | SQL_CVT_LONGVARBINARY;
    // BIT counts as a number here, both as a target in this mask and as a source in the rows
    // below.
    const SQLUINTEGER numbers = SQL_CVT_NUMERIC | SQL_CVT_DECIMAL | SQL_CVT_INTEGER | SQL_CVT_SMALLINT |
                                SQL_CVT_FLOAT | SQL_CVT_REAL | SQL_CVT_DOUBLE | SQL_CVT_BIT | SQL_CVT_TINYINT |
                                SQL_CVT_BIGINT;
    const SQLUINTEGER intervals = SQL_CVT_INTERVAL_YEAR_MONTH | SQL_CVT_INTERVAL_DAY_TIME;
    const SQLUINTEGER datetimes = SQL_CVT_DATE | SQL_CVT_TIME | SQL_CVT_TIMESTAMP;
    // The exceptions are what to watch when editing. BIT does not reach the intervals, unlike the
    // other numeric sources. DATE and TIME each reach themselves and TIMESTAMP but not each other,
    // while TIMESTAMP reaches all three. An interval converts to its own class alone, although
    // character and binary sources reach both interval classes.
    const struct {
        SQLUSMALLINT type;
        SQLUINTEGER mask;
    } converts[] = {
        {SQL_CONVERT_CHAR, text | binary | numbers | datetimes | intervals},
        {SQL_CONVERT_VARCHAR, text | binary | numbers | datetimes | intervals},
        {SQL_CONVERT_LONGVARCHAR, text | binary | numbers | datetimes | intervals},
        {SQL_CONVERT_BINARY, text | binary | numbers | datetimes | intervals},
        {SQL_CONVERT_VARBINARY, text | binary | numbers | datetimes | intervals},
        {SQL_CONVERT_LONGVARBINARY, text | binary | numbers | datetimes | intervals},
        {SQL_CONVERT_BIT, text | binary | numbers},
        {SQL_CONVERT_TINYINT, text | binary | numbers | intervals},
        {SQL_CONVERT_SMALLINT, text | binary | numbers | intervals},
        {SQL_CONVERT_INTEGER, text | binary | numbers | intervals},
        {SQL_CONVERT_BIGINT, text | binary | numbers | intervals},
        {SQL_CONVERT_NUMERIC, text | binary | numbers | intervals},
        {SQL_CONVERT_DECIMAL, text | binary | numbers | intervals},
        {SQL_CONVERT_FLOAT, text | binary | numbers | intervals},
        {SQL_CONVERT_REAL, text | binary | numbers | intervals},
        {SQL_CONVERT_DOUBLE, text | binary | numbers | intervals},
        {SQL_CONVERT_DATE, text | binary | SQL_CVT_DATE | SQL_CVT_TIMESTAMP},
        {SQL_CONVERT_TIME, text | binary | SQL_CVT_TIME | SQL_CVT_TIMESTAMP},
        {SQL_CONVERT_TIMESTAMP, text | binary | datetimes},
        {SQL_CONVERT_INTERVAL_YEAR_MONTH, SQL_CVT_INTERVAL_YEAR_MONTH},
        {SQL_CONVERT_INTERVAL_DAY_TIME, SQL_CVT_INTERVAL_DAY_TIME},
        // CONVERT names no wide type; a wide text converts within its class.
        {SQL_CONVERT_WCHAR, text},
        {SQL_CONVERT_WVARCHAR, text},
        {SQL_CONVERT_WLONGVARCHAR, text},
        {SQL_CONVERT_GUID, 0},
    };
    // Whole masks are compared, so a target too many fails as well as one too few.
    for (const auto& c : converts) EXPECT_EQ(number(c.type), c.mask) << "information type " << c.type;
}

TEST_F(DriverInfo, WideTexts) {
    for (const answer_group& g : fixed_answers) {
        // The number groups have a null text, so they must be skipped before g.text is used.
        if (g.k != kind::text) continue;
        for (SQLUSMALLINT type : g.types) {
            // Counts characters, while sizeof passes bytes, which is the unit SQLGetInfoW expects
            // for its buffer length.
            SQLWCHAR buffer[1100];
            SQLSMALLINT length = -1;
            ASSERT_EQ(SQLGetInfoW(dbc, type, buffer, sizeof buffer, &length), SQL_SUCCESS) << type;
            std::string narrow(g.text);
            // Widening the expected text character by character is enough because the texts in the
            // table are plain ASCII.
            EXPECT_EQ(wide(buffer), std::u16string(narrow.begin(), narrow.end())) << type;
            // The wide form reports bytes without the terminator: "03.51" has 5 characters and
            // gives 10.
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(2 * narrow.size())) << type;
        }
    }
    // Numbers are not widened.
    SQLUINTEGER options = 0;
    // A buffer length of 0 does not matter for a number, whose size follows from its type; the
    // value is written all the same.
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_SCROLL_OPTIONS, &options, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(options, 19u);
}

TEST_F(DriverInfo, CutTexts) {
    // The lengths sit on both sides of an exact fit. The 27 characters of the DBMS name need 28
    // bytes with the terminator, so 27 bytes keep 26 characters and 10 bytes keep 9. In the wide
    // form "03.51" needs 12 bytes; 11 hold five whole characters, one of them the terminator,
    // which leaves "03.5".
    struct {
        bool wide_form;
        SQLUSMALLINT type;
        // In bytes for both forms, so a wide row holds half as many characters, rounded down.
        SQLSMALLINT buffer_length;
        SQLRETURN rc;
        std::string text;
        // The length of the whole answer and not of the cut one, so that an application can size
        // its next buffer from it.
        SQLSMALLINT length;
    } cases[] = {
        {false, SQL_DBMS_NAME, 10, SQL_SUCCESS_WITH_INFO, "Tervale O", 27},
        {false, SQL_DBMS_NAME, 27, SQL_SUCCESS_WITH_INFO, "Tervale ODBC-MongoDB Drive", 27},
        {false, SQL_DBMS_NAME, 28, SQL_SUCCESS, "Tervale ODBC-MongoDB Driver", 27},
        {false, SQL_DBMS_NAME, 0, SQL_SUCCESS, "untouched", 27},
        {true, SQL_DRIVER_ODBC_VER, 12, SQL_SUCCESS, "03.51", 10},
        {true, SQL_DRIVER_ODBC_VER, 11, SQL_SUCCESS_WITH_INFO, "03.5", 10},
        {true, SQL_DRIVER_ODBC_VER, 4, SQL_SUCCESS_WITH_INFO, "0", 10},
    };
    for (auto& k : cases) {
        std::string where = std::string(k.wide_form ? "SQLGetInfoW" : "SQLGetInfo") + "(" + std::to_string(k.type) +
                            "), " + std::to_string(k.buffer_length) + " bytes";
        SQLSMALLINT length = -1;
        std::string got;
        if (k.wide_form) {
            // The narrow and the wide buffer start with the same word, so a call that writes
            // nothing is recognised in either form. With buffer length 0 the text must stay as it
            // is, and the call still succeeds and reports 27.
            SQLWCHAR buffer[16] = {u'u', u'n', u't', u'o', u'u', u'c', u'h', u'e', u'd', 0};
            EXPECT_EQ(SQLGetInfoW(dbc, k.type, buffer, k.buffer_length, &length), k.rc) << where;
            std::u16string w = wide(buffer);
            got.assign(w.begin(), w.end());
        } else {
            char buffer[32] = "untouched";
            EXPECT_EQ(SQLGetInfo(dbc, k.type, buffer, k.buffer_length, &length), k.rc) << where;
            got = buffer;
        }
        EXPECT_EQ(got, k.text) << where;
        EXPECT_EQ(length, k.length) << where;
        // A cut text leaves 01004 and a full one leaves no state. Since full answers follow cut
        // ones in the list, this also checks that a call clears the diagnostics of the one before.
        EXPECT_EQ(sqlstate_of(SQL_HANDLE_DBC, dbc), k.rc == SQL_SUCCESS_WITH_INFO ? "01004" : "") << where;
    }
}

TEST_F(DriverInfo, AnswersTheConnectionHolds) {
    // Nothing known before the connection's keywords and catalog are set.
    EXPECT_EQ(text_answer(SQL_DATA_SOURCE_NAME), "");
    EXPECT_EQ(text_answer(SQL_USER_NAME), "");
    // A connection without a catalog asks its back-ends for the first one;
    // these have none to give.
    EXPECT_EQ(text_answer(SQL_DATABASE_NAME), "CATALOG");

    // The data source and user names are read from these keywords, while the catalog comes from a
    // field of its own and is set separately.
    set_keywords("DSN=sales_dsn;UID=alice;PWD=secret");
    // Duplicated into the connection's memory, like the keyword list, so both have the same
    // lifetime.
    c->current_catalog = string_duplicate("sales", c->memory);
    EXPECT_EQ(text_answer(SQL_DATA_SOURCE_NAME), "sales_dsn");
    EXPECT_EQ(text_answer(SQL_USER_NAME), "alice");
    EXPECT_EQ(text_answer(SQL_DATABASE_NAME), "sales");

    // The new list has no DSN, so the data source name must fall back to empty instead of keeping
    // "sales_dsn".
    set_keywords("DRIVER={Tervale MongoDB ODBC Driver};UID=bob");
    EXPECT_EQ(text_answer(SQL_DATA_SOURCE_NAME), "");
    EXPECT_EQ(text_answer(SQL_USER_NAME), "bob");

    // Modes 1 to 3 have answers of their own. Mode 0 and the values outside the range, here 4, 5
    // and -1, give SQL_IC_MIXED, so an unknown mode is answered and not refused.
    struct {
        int32_t mode;
        SQLUSMALLINT answer;
    } cases[] = {{0, SQL_IC_MIXED}, {1, SQL_IC_UPPER}, {2, SQL_IC_LOWER}, {3, SQL_IC_SENSITIVE},
                 {4, SQL_IC_MIXED}, {5, SQL_IC_MIXED}, {-1, SQL_IC_MIXED}};
    for (auto& k : cases) {
        c->case_sensitive = k.mode;
        // 99 is none of the SQL_IC values, so an answer that is not written cannot match.
        SQLUSMALLINT v = 99;
        EXPECT_EQ(SQLGetInfo(dbc, SQL_IDENTIFIER_CASE, &v, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, k.answer) << "case mode " << k.mode;
    }
    // The driver manager's statement handle comes back as it went in.
    SQLUINTEGER handle = 0x12345678;
    SQLSMALLINT length = 0;
    // For this type the value pointer is input as well as output: the driver receives a handle in
    // it, and the caller must find the same value afterwards.
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DRIVER_HSTMT, &handle, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(handle, 0x12345678u);
    EXPECT_EQ(length, 4);
}

TEST_F(DriverInfo, RefusedTypesAndStates) {
    // The first four are types that the driver manager answers itself, and 9999 is no known type.
    // The driver treats them alike and gives HY096, information type out of range.
    for (SQLUSMALLINT type : {SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HDESC, SQL_DM_VER, 9999}) {
        SQLUINTEGER v = 0;
        EXPECT_EQ(SQLGetInfo(dbc, type, &v, 0, nullptr), SQL_ERROR) << type;
        EXPECT_EQ(sqlstate_of(SQL_HANDLE_DBC, dbc), "HY096") << type;
    }
    // A null value pointer still reports the length.
    SQLSMALLINT length = 0;
    // Lets an application ask for the size first: no buffer and no cut warning, just the 27
    // characters the name needs.
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DBMS_NAME, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 27);
    // An environment handle is valid in itself but of the wrong kind, so the call must check the
    // kind before it uses the handle as a connection.
    EXPECT_EQ(SQLGetInfo(env, SQL_DBMS_NAME, nullptr, 0, &length), SQL_INVALID_HANDLE);

    // Whether a question is answered depends on state and type together. In state 2 the name of
    // the DBMS needs a connection and gives 08003, while the two ODBC version types are answered.
    // State 3 refuses even SQL_ODBC_VER, and states 1 and 6 answer as state 4 does.
    struct {
        int32_t state;
        SQLUSMALLINT type;
        SQLRETURN rc;
        const char* sqlstate;
    } cases[] = {
        {2, SQL_DBMS_NAME, SQL_ERROR, "08003"},       {2, SQL_ODBC_VER, SQL_SUCCESS, ""},
        {2, SQL_DRIVER_ODBC_VER, SQL_SUCCESS, ""},    {3, SQL_ODBC_VER, SQL_ERROR, "08003"},
        {1, SQL_DBMS_NAME, SQL_SUCCESS, ""},          {6, SQL_DBMS_NAME, SQL_SUCCESS, ""},
    };
    for (auto& k : cases) {
        // Written straight into the connection, as no sequence of calls could reach these states
        // here without a server.
        c->state = k.state;
        // Holds the longest answer asked for here, 27 characters and the terminator, so a success
        // is not turned into a cut text.
        char text[32];
        EXPECT_EQ(SQLGetInfo(dbc, k.type, text, sizeof text, nullptr), k.rc) << "C" << k.state << ", " << k.type;
        EXPECT_EQ(sqlstate_of(SQL_HANDLE_DBC, dbc), k.sqlstate) << "C" << k.state << ", " << k.type;
    }
}

// The same refusal as HY096 above, seen by an ODBC 2 application. The test makes its own
// environment instead of using the fixture, because the version is chosen on the environment and
// has to be set before a connection is allocated from it.
TEST(DriverInfoOdbc2, UnknownTypeIsS1096) {
    SQLHANDLE env = nullptr, dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // The attribute's value is the integer itself, passed in place of a pointer, so it is cast and
    // not pointed to.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    static_cast<Connection*>(dbc)->state = 4;
    SQLUINTEGER v = 0;
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(sqlstate_of(SQL_HANDLE_DBC, dbc), "S1096");
    // Eight bytes hold "Tervale" and the terminator, so the name is cut. The state is 01004 here
    // too: the older version renames the HY states but not this one.
    char text[8];
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DBMS_NAME, text, sizeof text, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(sqlstate_of(SQL_HANDLE_DBC, dbc), "01004");
    // Back to the unconnected state before freeing, as ODBC refuses to free a connection that is
    // still connected.
    static_cast<Connection*>(dbc)->state = 2;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// ---------------------------------------------------------------------------
// SQLGetFunctions

struct odbc_function {
    // The identifier also decides where the answer is found: a bit in the ODBC 3 bitmap and, below
    // 100, an element of the ODBC 2 array.
    SQLUSMALLINT id;
    // The narrow name; the export check adds the W for the wide form itself.
    const char* name;
};

// Every ODBC function with an SQL_API identifier (6 is SQLColAttribute, the
// ODBC 3 name of SQLColAttributes).
const odbc_function odbc_functions[] = {
    {SQL_API_SQLALLOCCONNECT, "SQLAllocConnect"},   {SQL_API_SQLALLOCENV, "SQLAllocEnv"},
    {SQL_API_SQLALLOCSTMT, "SQLAllocStmt"},         {SQL_API_SQLBINDCOL, "SQLBindCol"},
    {SQL_API_SQLCANCEL, "SQLCancel"},               {SQL_API_SQLCOLATTRIBUTE, "SQLColAttribute"},
    {SQL_API_SQLCONNECT, "SQLConnect"},             {SQL_API_SQLDESCRIBECOL, "SQLDescribeCol"},
    {SQL_API_SQLDISCONNECT, "SQLDisconnect"},       {SQL_API_SQLERROR, "SQLError"},
    {SQL_API_SQLEXECDIRECT, "SQLExecDirect"},       {SQL_API_SQLEXECUTE, "SQLExecute"},
    {SQL_API_SQLFETCH, "SQLFetch"},                 {SQL_API_SQLFREECONNECT, "SQLFreeConnect"},
    {SQL_API_SQLFREEENV, "SQLFreeEnv"},             {SQL_API_SQLFREESTMT, "SQLFreeStmt"},
    {SQL_API_SQLGETCURSORNAME, "SQLGetCursorName"}, {SQL_API_SQLNUMRESULTCOLS, "SQLNumResultCols"},
    {SQL_API_SQLPREPARE, "SQLPrepare"},             {SQL_API_SQLROWCOUNT, "SQLRowCount"},
    {SQL_API_SQLSETCURSORNAME, "SQLSetCursorName"}, {SQL_API_SQLSETPARAM, "SQLSetParam"},
    {SQL_API_SQLTRANSACT, "SQLTransact"},           {SQL_API_SQLBULKOPERATIONS, "SQLBulkOperations"},
    {SQL_API_SQLCOLUMNS, "SQLColumns"},             {SQL_API_SQLDRIVERCONNECT, "SQLDriverConnect"},
    {SQL_API_SQLGETCONNECTOPTION, "SQLGetConnectOption"}, {SQL_API_SQLGETDATA, "SQLGetData"},
    {SQL_API_SQLGETFUNCTIONS, "SQLGetFunctions"},   {SQL_API_SQLGETINFO, "SQLGetInfo"},
    {SQL_API_SQLGETSTMTOPTION, "SQLGetStmtOption"}, {SQL_API_SQLGETTYPEINFO, "SQLGetTypeInfo"},
    {SQL_API_SQLPARAMDATA, "SQLParamData"},         {SQL_API_SQLPUTDATA, "SQLPutData"},
    {SQL_API_SQLSETCONNECTOPTION, "SQLSetConnectOption"}, {SQL_API_SQLSETSTMTOPTION, "SQLSetStmtOption"},
    {SQL_API_SQLSPECIALCOLUMNS, "SQLSpecialColumns"}, {SQL_API_SQLSTATISTICS, "SQLStatistics"},
    {SQL_API_SQLTABLES, "SQLTables"},               {SQL_API_SQLBROWSECONNECT, "SQLBrowseConnect"},
    {SQL_API_SQLCOLUMNPRIVILEGES, "SQLColumnPrivileges"}, {SQL_API_SQLDATASOURCES, "SQLDataSources"},
    {SQL_API_SQLDESCRIBEPARAM, "SQLDescribeParam"}, {SQL_API_SQLEXTENDEDFETCH, "SQLExtendedFetch"},
    {SQL_API_SQLFOREIGNKEYS, "SQLForeignKeys"},     {SQL_API_SQLMORERESULTS, "SQLMoreResults"},
    {SQL_API_SQLNATIVESQL, "SQLNativeSql"},         {SQL_API_SQLNUMPARAMS, "SQLNumParams"},
    {SQL_API_SQLPARAMOPTIONS, "SQLParamOptions"},   {SQL_API_SQLPRIMARYKEYS, "SQLPrimaryKeys"},
    {SQL_API_SQLPROCEDURECOLUMNS, "SQLProcedureColumns"}, {SQL_API_SQLPROCEDURES, "SQLProcedures"},
    {SQL_API_SQLSETPOS, "SQLSetPos"},               {SQL_API_SQLSETSCROLLOPTIONS, "SQLSetScrollOptions"},
    {SQL_API_SQLTABLEPRIVILEGES, "SQLTablePrivileges"}, {SQL_API_SQLDRIVERS, "SQLDrivers"},
    {SQL_API_SQLBINDPARAMETER, "SQLBindParameter"}, {SQL_API_SQLALLOCHANDLESTD, "SQLAllocHandleStd"},
    {SQL_API_SQLALLOCHANDLE, "SQLAllocHandle"},     {SQL_API_SQLBINDPARAM, "SQLBindParam"},
    {SQL_API_SQLCLOSECURSOR, "SQLCloseCursor"},     {SQL_API_SQLCOPYDESC, "SQLCopyDesc"},
    {SQL_API_SQLENDTRAN, "SQLEndTran"},             {SQL_API_SQLFREEHANDLE, "SQLFreeHandle"},
    {SQL_API_SQLGETCONNECTATTR, "SQLGetConnectAttr"}, {SQL_API_SQLGETDESCFIELD, "SQLGetDescField"},
    {SQL_API_SQLGETDESCREC, "SQLGetDescRec"},       {SQL_API_SQLGETDIAGFIELD, "SQLGetDiagField"},
    {SQL_API_SQLGETDIAGREC, "SQLGetDiagRec"},       {SQL_API_SQLGETENVATTR, "SQLGetEnvAttr"},
    {SQL_API_SQLGETSTMTATTR, "SQLGetStmtAttr"},     {SQL_API_SQLSETCONNECTATTR, "SQLSetConnectAttr"},
    {SQL_API_SQLSETDESCFIELD, "SQLSetDescField"},   {SQL_API_SQLSETDESCREC, "SQLSetDescRec"},
    {SQL_API_SQLSETENVATTR, "SQLSetEnvAttr"},       {SQL_API_SQLSETSTMTATTR, "SQLSetStmtAttr"},
    {SQL_API_SQLFETCHSCROLL, "SQLFetchScroll"},
};

// The functions a driver of this kind may claim at all; the others
// (SQLBulkOperations, SQLDataSources, SQLDrivers) are the driver manager's
// business or not offered.
bool may_claim(SQLUSMALLINT id) {
    // The ranges hold 23, 17, 13, 2, 12, 1 and 6 identifiers, 74 together, which is the count that
    // the export test expects. The gaps at 24, 57 and 71 are the three functions named above.
    return (id >= 1 && id <= 23) || (id >= 40 && id <= 56) || (id >= 58 && id <= 70) || id == 72 || id == 73 ||
           (id >= 1001 && id <= 1012) || id == 1014 || (id >= 1016 && id <= 1021);
}

// SQL_FUNC_EXISTS picks word id / 16 and bit id % 16, so the bitmap must have the full ODBC 3
// size.
bool claimed(const SQLUSMALLINT* bitmap, SQLUSMALLINT id) { return SQL_FUNC_EXISTS(bitmap, id) == SQL_TRUE; }

TEST_F(DriverInfo, ClaimsExactlyWhatTheLibraryExports) {
    // RTLD_NOW resolves the library's references at once, so a missing one fails on the next line
    // with a message from dlerror. RTLD_LOCAL keeps its symbols from serving other libraries
    // loaded later.
    void* library = dlopen(TVMG_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    // Starts with all bits set, so a driver that only sets bits and clears none is caught by the
    // bit count at the end.
    std::memset(bitmap, 0xFF, sizeof bitmap);
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
    // The ODBC 2 form of the answer: one element for each identifier from 0 to 99, holding
    // SQL_TRUE or SQL_FALSE instead of a bit.
    SQLUSMALLINT all[100];
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);

    int count = 0;
    for (const odbc_function& f : odbc_functions) {
        // A function is there in either form.
        const std::string wide = std::string(f.name) + "W";
        bool exported = dlsym(library, f.name) != nullptr || dlsym(library, wide.c_str()) != nullptr;
        // Both conditions matter. An exported function outside may_claim must not be claimed, and
        // neither must a permitted one that the library does not export.
        bool expected = exported && may_claim(f.id);
        EXPECT_EQ(claimed(bitmap, f.id), expected) << f.name << (exported ? " is exported" : " is not exported");
        // 7 is neither SQL_TRUE nor SQL_FALSE, so an unwritten answer fails for claimed and
        // unclaimed functions alike.
        SQLUSMALLINT one = 7;
        EXPECT_EQ(SQLGetFunctions(dbc, f.id, &one), SQL_SUCCESS) << f.name;
        EXPECT_EQ(one, expected ? SQL_TRUE : SQL_FALSE) << f.name;
        // The ODBC 3 identifiers from 1001 on have no place in the array of 100, and indexing it
        // with them would read past its end.
        if (f.id < 100) {
            EXPECT_EQ(all[f.id], expected ? SQL_TRUE : SQL_FALSE) << f.name;
        }
        // Adds 1 for each function expected to be claimed; the total is compared with the bits set
        // in the whole bitmap.
        count += expected;
    }
    // No bit is set for an identifier that names no function.
    int bits = 0;
    // The loop above looks only at identifiers in odbc_functions. Counting the bits of all words
    // also finds a stray one elsewhere.
    for (SQLUSMALLINT word : bitmap) bits += __builtin_popcount(word);
    EXPECT_EQ(bits, count);
    EXPECT_EQ(count, 74); // all it may claim but SQLBulkOperations
    dlclose(library);
}

TEST_F(DriverInfo, FunctionAnswerLayouts) {
    SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
    // Tests the bit by hand, without SQL_FUNC_EXISTS, so the layout is checked apart from the
    // macro: SQLGetInfo is 45, and 45 = 2 * 16 + 13.
    EXPECT_TRUE(bitmap[SQL_API_SQLGETINFO / 16] & (1 << (SQL_API_SQLGETINFO % 16))); // word 2, bit 13
    // The same sum for an identifier above 1000: 1011 = 63 * 16 + 3. It shows that the bitmap is
    // indexed by the identifier itself, without an offset for the ODBC 3 range.
    EXPECT_TRUE(bitmap[63] & (1 << 3));                                               // SQLGetDiagRec, 1011
    SQLUSMALLINT all[100];
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
    EXPECT_EQ(all[SQL_API_SQLGETFUNCTIONS], SQL_TRUE);
    // Its identifier, 73, is below 100, so the older array carries it too.
    EXPECT_EQ(all[SQL_API_SQLALLOCHANDLESTD], SQL_TRUE);
    EXPECT_EQ(all[SQL_API_SQLBULKOPERATIONS], SQL_FALSE);
    SQLUSMALLINT one = 7;
    // An unknown identifier is not an error here: the call succeeds and answers SQL_FALSE.
    // SQLGetInfo, by contrast, refuses type 9999.
    EXPECT_EQ(SQLGetFunctions(dbc, 9999, &one), SQL_SUCCESS);
    EXPECT_EQ(one, SQL_FALSE);

    // There is nowhere to put the answer, so the call fails with HY009 although the identifier is
    // valid. SQLGetInfo accepts a null value pointer because it still has a length to report.
    EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_SQLGETINFO, nullptr), SQL_ERROR);
    EXPECT_EQ(sqlstate_of(SQL_HANDLE_DBC, dbc), "HY009");
    EXPECT_EQ(SQLGetFunctions(env, SQL_API_SQLGETINFO, &one), SQL_INVALID_HANDLE);
    // These states are all refused with HY010, a call out of sequence. The rule is stricter than
    // for SQLGetInfo, which answers in state 1 and, for the version types, in state 2.
    for (int32_t state : {0, 1, 2, 3}) {
        c->state = state;
        EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_SQLGETINFO, &one), SQL_ERROR) << "C" << state;
        EXPECT_EQ(sqlstate_of(SQL_HANDLE_DBC, dbc), "HY010") << "C" << state;
    }
}

} // namespace
