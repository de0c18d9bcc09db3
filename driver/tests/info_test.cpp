// What the driver says about itself: SQLGetInfo for every information type
// it answers, the answers a connection holds, and SQLGetFunctions checked
// against what the built library really exports.
#include "odbc.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::u16string wide(const SQLWCHAR* text) {
    std::u16string out;
    for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
    return out;
}

std::string first_sqlstate(SQLHANDLE dbc) {
    SQLCHAR state[6] = {0};
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr);
    return reinterpret_cast<char*>(state);
}

class DriverInfo : public ::testing::Test {
protected:
    SQLHANDLE env = nullptr, dbc = nullptr;
    Connection* c = nullptr;
    void SetUp() override {
        ASSERT_EQ(SQLAllocHandleStd(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        c = static_cast<Connection*>(dbc);
        c->state = 4; // as after connecting
    }
    void TearDown() override {
        c->state = 2;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
    // The connection's keywords, as connecting leaves them.
    void set_keywords(const char* text) {
        con_str* list = static_cast<con_str*>(tv_mem_alloc(c->memory, sizeof(con_str)));
        init_con_str(list);
        ASSERT_EQ(parse_connection_string(list, c->memory, text, SQL_NTS, 0), 0);
        c->attributes = list;
    }
    std::string text_answer(SQLUSMALLINT type) {
        char buffer[64] = "untouched";
        EXPECT_EQ(SQLGetInfo(dbc, type, buffer, sizeof buffer, nullptr), SQL_SUCCESS) << type;
        return buffer;
    }
};

// ---------------------------------------------------------------------------
// SQLGetInfo

enum class kind { text, small, integer };

struct answer_group {
    kind k;
    uint32_t number;
    const char* text;
    std::vector<SQLUSMALLINT> types;
};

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

const std::vector<answer_group> fixed_answers = {
    {kind::text, 0, "libtvmg.so", {6}},
    {kind::text, 0, "01.00.0018", {7, 10, 18}},
    {kind::text, 0, "MongoDB", {13}},
    {kind::text, 0, "\\", {14}},
    {kind::text, 0, "Tervale ODBC-MongoDB Driver", {17}},
    {kind::text, 0, "\"", {29}},
    {kind::text, 0, "SCHEMA", {39}},
    {kind::text, 0, "QUERY", {40}},
    {kind::text, 0, ".", {41}},
    {kind::text, 0, "DATABASE", {42}},
    {kind::text, 0, "table", {45}},
    {kind::text, 0, "03.51", {77}},
    {kind::text, 0, keywords, {89}},
    {kind::text, 0, " $", {94}},
    {kind::text, 0, "1994", {10000}},
    {kind::text, 0, "ISO 8859-1", {10004}},
    {kind::text, 0, "N", {11, 20, 21, 37, 90, 103, 111}},
    {kind::text, 0, "Y", {19, 36, 73, 87, 10002, 10003}},
    {kind::small, 0, nullptr, {0, 1, 12, 22, 33, 46, 84, 85, 97, 99, 100, 101, 106}},
    {kind::small, 1, nullptr, {9, 75, 114, 116}},
    {kind::small, 2, nullptr, {15, 23, 24, 74}},
    {kind::small, 4, nullptr, {93}},
    {kind::small, 10, nullptr, {98}},
    {kind::small, 64, nullptr, {31, 107}},
    {kind::small, 128, nullptr, {30, 32, 34, 35, 10005}},
    {kind::integer, 0, nullptr, {72,  76,  80,  83,  86,  104, 117, 120, 121, 127, 128, 129, 130,   131,  132,  133,
                                 134, 136, 137, 138, 139, 140, 141, 142, 143, 148, 166, 170, 10001, 10021, 10022}},
    {kind::integer, 1, nullptr, {26, 91, 92, 118}},
    {kind::integer, 2, nullptr, {152, 153, 154}},
    {kind::integer, 3, nullptr, {147}},
    {kind::integer, 7, nullptr, {78, 155, 172}},
    {kind::integer, 10, nullptr, {43}},
    {kind::integer, 11, nullptr, {81}},
    {kind::integer, 15, nullptr, {156, 157, 163}},
    {kind::integer, 18, nullptr, {82}},
    {kind::integer, 19, nullptr, {44}},
    {kind::integer, 31, nullptr, {79}},
    {kind::integer, 83, nullptr, {102}},
    {kind::integer, 191, nullptr, {8}},
    {kind::integer, 255, nullptr, {108, 112}},
    {kind::integer, 511, nullptr, {109, 110}},
    {kind::integer, 4687, nullptr, {167}},
    {kind::integer, 16427, nullptr, {145, 151}},
    {kind::integer, 64961, nullptr, {146}},
    {kind::integer, 65000, nullptr, {105}},
    {kind::integer, 65473, nullptr, {144, 150}},
    {kind::integer, 65535, nullptr, {119}},
    {kind::integer, 65537, nullptr, {168}},
    {kind::integer, 0x4B6066, nullptr, {149}},
};

TEST_F(DriverInfo, EveryFixedAnswer) {
    ASSERT_EQ(std::strlen(keywords), 962u);
    for (const answer_group& g : fixed_answers) {
        for (SQLUSMALLINT type : g.types) {
            std::string where = "information type " + std::to_string(type);
            unsigned char buffer[1100];
            std::memset(buffer, 0xAB, sizeof buffer);
            SQLSMALLINT length = -1;
            ASSERT_EQ(SQLGetInfo(dbc, type, buffer, sizeof buffer, &length), SQL_SUCCESS) << where;
            switch (g.k) {
            case kind::text:
                EXPECT_STREQ(reinterpret_cast<char*>(buffer), g.text) << where;
                EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(g.text))) << where;
                break;
            case kind::small: {
                SQLUSMALLINT v;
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
            EXPECT_EQ(c->services.service_get_info(c, type, again, sizeof again, &again_length), SQL_SUCCESS) << where;
            EXPECT_EQ(again_length, length) << where;
            EXPECT_EQ(std::memcmp(again, buffer, g.k == kind::text ? length + 1 : length), 0) << where;
        }
    }
}

// What the engine does not do yet is not claimed: a tool reading these
// answers generates no SQL that the driver refuses.
TEST_F(DriverInfo, AnswersOnlyWhatIsBuilt) {
    const struct {
        SQLUSMALLINT type;
        const char* text; // or null for a number
        SQLUINTEGER number;
    } cases[] = {
        {SQL_DATA_SOURCE_READ_ONLY, "Y", 0},
        {SQL_SQL92_GRANT, nullptr, 0},
        {SQL_SQL92_REVOKE, nullptr, 0},
        {SQL_AGGREGATE_FUNCTIONS, nullptr, 0},
        {SQL_GROUP_BY, nullptr, SQL_GB_NOT_SUPPORTED},
        {SQL_EXPRESSIONS_IN_ORDERBY, "N", 0},
        {SQL_UNION, nullptr, 0},
        {SQL_SUBQUERIES, nullptr, 0},
        {SQL_OUTER_JOINS, "N", 0},
        {SQL_OJ_CAPABILITIES, nullptr, 0},
        {65003, nullptr, 0},
        {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, nullptr, 0},
        {SQL_SQL92_PREDICATES, nullptr, SQL_SP_COMPARISON | SQL_SP_BETWEEN},
        {SQL_LIKE_ESCAPE_CLAUSE, "N", 0},
        {SQL_SQL92_VALUE_EXPRESSIONS, nullptr, 0},
        {SQL_STRING_FUNCTIONS, nullptr, 0},
        {SQL_NUMERIC_FUNCTIONS, nullptr, 0},
        {SQL_TIMEDATE_FUNCTIONS, nullptr, 0},
        {SQL_SYSTEM_FUNCTIONS, nullptr, 0},
        {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, nullptr, 0},
        {SQL_SQL92_STRING_FUNCTIONS, nullptr, SQL_SSF_TRIM_BOTH | SQL_SSF_TRIM_LEADING | SQL_SSF_TRIM_TRAILING},
        {SQL_CONVERT_FUNCTIONS, nullptr, 0},
        {SQL_CONVERT_CHAR, nullptr, 0},
        {SQL_CONVERT_INTEGER, nullptr, 0},
        {SQL_CONVERT_TIMESTAMP, nullptr, 0},
        {SQL_CONVERT_GUID, nullptr, 0},
    };
    for (const auto& c : cases) {
        const std::string where = "information type " + std::to_string(c.type);
        unsigned char buffer[64] = {};
        SQLSMALLINT length = -1;
        ASSERT_EQ(SQLGetInfo(dbc, c.type, buffer, sizeof buffer, &length), SQL_SUCCESS) << where;
        if (c.text) {
            EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.text) << where;
        } else if (length == 2) {
            SQLUSMALLINT v;
            std::memcpy(&v, buffer, sizeof v);
            EXPECT_EQ(v, c.number) << where;
        } else {
            SQLUINTEGER v;
            std::memcpy(&v, buffer, sizeof v);
            EXPECT_EQ(v, c.number) << where;
            EXPECT_EQ(length, 4) << where;
        }
    }
}

TEST_F(DriverInfo, WideTexts) {
    for (const answer_group& g : fixed_answers) {
        if (g.k != kind::text) continue;
        for (SQLUSMALLINT type : g.types) {
            SQLWCHAR buffer[1100];
            SQLSMALLINT length = -1;
            ASSERT_EQ(SQLGetInfoW(dbc, type, buffer, sizeof buffer, &length), SQL_SUCCESS) << type;
            std::string narrow(g.text);
            EXPECT_EQ(wide(buffer), std::u16string(narrow.begin(), narrow.end())) << type;
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(2 * narrow.size())) << type;
        }
    }
    // Numbers are not widened.
    SQLUINTEGER options = 0;
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_SCROLL_OPTIONS, &options, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(options, 19u);
}

TEST_F(DriverInfo, CutTexts) {
    struct {
        bool wide_form;
        SQLUSMALLINT type;
        SQLSMALLINT buffer_length;
        SQLRETURN rc;
        std::string text;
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
        EXPECT_EQ(first_sqlstate(dbc), k.rc == SQL_SUCCESS_WITH_INFO ? "01004" : "") << where;
    }
}

TEST_F(DriverInfo, AnswersTheConnectionHolds) {
    // Nothing known before the connection's keywords and catalog are set.
    EXPECT_EQ(text_answer(SQL_DATA_SOURCE_NAME), "");
    EXPECT_EQ(text_answer(SQL_USER_NAME), "");
    EXPECT_EQ(text_answer(SQL_DATABASE_NAME), "");

    set_keywords("DSN=sales_dsn;UID=alice;PWD=secret");
    c->current_catalog = string_duplicate("sales", c->memory);
    EXPECT_EQ(text_answer(SQL_DATA_SOURCE_NAME), "sales_dsn");
    EXPECT_EQ(text_answer(SQL_USER_NAME), "alice");
    EXPECT_EQ(text_answer(SQL_DATABASE_NAME), "sales");

    set_keywords("DRIVER={Tervale MongoDB ODBC Driver};UID=bob");
    EXPECT_EQ(text_answer(SQL_DATA_SOURCE_NAME), "");
    EXPECT_EQ(text_answer(SQL_USER_NAME), "bob");

    struct {
        int32_t mode;
        SQLUSMALLINT answer;
    } cases[] = {{0, SQL_IC_SENSITIVE}, {1, SQL_IC_UPPER}, {2, SQL_IC_UPPER}, {3, SQL_IC_SENSITIVE},
                 {4, SQL_IC_MIXED},     {5, 0},            {-1, 0}};
    for (auto& k : cases) {
        c->case_sensitive = k.mode;
        SQLUSMALLINT v = 99;
        EXPECT_EQ(SQLGetInfo(dbc, SQL_IDENTIFIER_CASE, &v, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, k.answer) << "case mode " << k.mode;
    }
    // The driver manager's statement handle comes back as it went in.
    SQLUINTEGER handle = 0x12345678;
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DRIVER_HSTMT, &handle, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(handle, 0x12345678u);
    EXPECT_EQ(length, 4);
}

TEST_F(DriverInfo, RefusedTypesAndStates) {
    for (SQLUSMALLINT type : {SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HDESC, SQL_DM_VER, 9999}) {
        SQLUINTEGER v = 0;
        EXPECT_EQ(SQLGetInfo(dbc, type, &v, 0, nullptr), SQL_ERROR) << type;
        EXPECT_EQ(first_sqlstate(dbc), "HY096") << type;
    }
    // A null value pointer still reports the length.
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DBMS_NAME, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 27);
    EXPECT_EQ(SQLGetInfo(env, SQL_DBMS_NAME, nullptr, 0, &length), SQL_INVALID_HANDLE);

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
        c->state = k.state;
        char text[32];
        EXPECT_EQ(SQLGetInfo(dbc, k.type, text, sizeof text, nullptr), k.rc) << "C" << k.state << ", " << k.type;
        EXPECT_EQ(first_sqlstate(dbc), k.sqlstate) << "C" << k.state << ", " << k.type;
    }
}

TEST(DriverInfoOdbc2, UnknownTypeIsS1096) {
    SQLHANDLE env = nullptr, dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    static_cast<Connection*>(dbc)->state = 4;
    SQLUINTEGER v = 0;
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(first_sqlstate(dbc), "S1096");
    char text[8];
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DBMS_NAME, text, sizeof text, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(first_sqlstate(dbc), "01004");
    static_cast<Connection*>(dbc)->state = 2;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// ---------------------------------------------------------------------------
// SQLGetFunctions

struct odbc_function {
    SQLUSMALLINT id;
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

// The functions a driver of this kind may claim at all; the others (among
// them SQLTransact, SQLBulkOperations, SQLDataSources, SQLDrivers) are the
// driver manager's business or not offered.
bool may_claim(SQLUSMALLINT id) {
    return (id >= 1 && id <= 22) || (id >= 40 && id <= 56) || (id >= 58 && id <= 70) || id == 72 || id == 73 ||
           (id >= 1001 && id <= 1012) || id == 1014 || (id >= 1016 && id <= 1021);
}

bool claimed(const SQLUSMALLINT* bitmap, SQLUSMALLINT id) { return SQL_FUNC_EXISTS(bitmap, id) == SQL_TRUE; }

TEST_F(DriverInfo, ClaimsExactlyWhatTheLibraryExports) {
    void* library = dlopen(TVMG_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    std::memset(bitmap, 0xFF, sizeof bitmap);
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
    SQLUSMALLINT all[100];
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);

    int count = 0;
    for (const odbc_function& f : odbc_functions) {
        bool exported = dlsym(library, f.name) != nullptr;
        bool expected = exported && may_claim(f.id);
        EXPECT_EQ(claimed(bitmap, f.id), expected) << f.name << (exported ? " is exported" : " is not exported");
        SQLUSMALLINT one = 7;
        EXPECT_EQ(SQLGetFunctions(dbc, f.id, &one), SQL_SUCCESS) << f.name;
        EXPECT_EQ(one, expected ? SQL_TRUE : SQL_FALSE) << f.name;
        if (f.id < 100) {
            EXPECT_EQ(all[f.id], expected ? SQL_TRUE : SQL_FALSE) << f.name;
        }
        count += expected;
    }
    // No bit is set for an identifier that names no function.
    int bits = 0;
    for (SQLUSMALLINT word : bitmap) bits += __builtin_popcount(word);
    EXPECT_EQ(bits, count);
    EXPECT_GE(count, 9);
    dlclose(library);
}

TEST_F(DriverInfo, FunctionAnswerLayouts) {
    SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
    EXPECT_TRUE(bitmap[SQL_API_SQLGETINFO / 16] & (1 << (SQL_API_SQLGETINFO % 16))); // word 2, bit 13
    EXPECT_TRUE(bitmap[63] & (1 << 3));                                               // SQLGetDiagRec, 1011
    SQLUSMALLINT all[100];
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
    EXPECT_EQ(all[SQL_API_SQLGETFUNCTIONS], SQL_TRUE);
    EXPECT_EQ(all[SQL_API_SQLALLOCHANDLESTD], SQL_TRUE);
    EXPECT_EQ(all[SQL_API_SQLBULKOPERATIONS], SQL_FALSE);
    SQLUSMALLINT one = 7;
    EXPECT_EQ(SQLGetFunctions(dbc, 9999, &one), SQL_SUCCESS);
    EXPECT_EQ(one, SQL_FALSE);

    EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_SQLGETINFO, nullptr), SQL_ERROR);
    EXPECT_EQ(first_sqlstate(dbc), "HY009");
    EXPECT_EQ(SQLGetFunctions(env, SQL_API_SQLGETINFO, &one), SQL_INVALID_HANDLE);
    for (int32_t state : {0, 1, 2, 3}) {
        c->state = state;
        EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_SQLGETINFO, &one), SQL_ERROR) << "C" << state;
        EXPECT_EQ(first_sqlstate(dbc), "HY010") << "C" << state;
    }
}

} // namespace
