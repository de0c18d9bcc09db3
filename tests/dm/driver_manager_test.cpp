// The driver under unixODBC's driver manager: the manager finds it through
// the build tree's odbcinst.ini/odbc.ini, loads it, and reaches its handle
// allocation and its connect call.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct diag {
    std::string sqlstate;
    std::string message;
};

std::vector<diag> all_diags(SQLSMALLINT type, SQLHANDLE h) {
    std::vector<diag> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0}, msg[1024] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
        out.push_back({reinterpret_cast<char*>(state), reinterpret_cast<char*>(msg)});
    }
    return out;
}

std::string dump(const std::vector<diag>& d) {
    std::string s;
    for (auto& x : d) s += x.sqlstate + " " + x.message + "\n";
    return s;
}

class DriverManager : public ::testing::Test {
protected:
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    void SetUp() override {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    SQLRETURN connect(const char* dsn) {
        return SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn)), SQL_NTS, nullptr, 0, nullptr, 0);
    }
};

TEST_F(DriverManager, DataSourceAndDriverAreRegistered) {
    SQLCHAR name[256], description[256];
    SQLSMALLINT n1 = 0, n2 = 0;
    bool found = false;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof name, &n1, description, sizeof description, &n2))) {
        direction = SQL_FETCH_NEXT;
        if (std::string(reinterpret_cast<char*>(name)) == "tvmg_test") {
            found = true;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(description)), "Tervale MongoDB ODBC Driver");
        }
    }
    EXPECT_TRUE(found) << "tvmg_test is not in the build tree's odbc.ini";
}

// The manager loads the library and allocates the driver's environment and
// connection (a load failure reads "Can't open lib", as for the missing driver),
// then reaches the driver's connect, which finds no server in the data
// source. Doing it twice shows that the library survives being unloaded and
// loaded again.
TEST_F(DriverManager, LoadsTheDriverAndAllocatesItsHandles) {
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(connect("tvmg_test"), SQL_ERROR);
        std::vector<diag> d = all_diags(SQL_HANDLE_DBC, dbc);
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d[0].sqlstate, "HY000") << dump(d);
        EXPECT_NE(d[0].message.find("Unable to connect without a server"), std::string::npos) << dump(d);
    }
    EXPECT_EQ(connect("tvmg_missing"), SQL_ERROR);
    std::vector<diag> d = all_diags(SQL_HANDLE_DBC, dbc);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].sqlstate, "01000") << dump(d);
    EXPECT_NE(d[0].message.find("Can't open lib"), std::string::npos) << dump(d);
}

// The manager declares the application's ODBC version to the driver's
// environment before it allocates the driver's connection; the driver's
// sequence rules must accept that for ODBC 2, 3 and 3.8 applications, so
// that the manager gets as far as looking for the connect entry point.
TEST(DriverManagerVersions, TheDriverAllocatesItsConnectionForEveryVersion) {
    for (intptr_t version : {SQL_OV_ODBC2, SQL_OV_ODBC3, SQL_OV_ODBC3_80}) {
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("tvmg_test")), SQL_NTS, nullptr, 0,
                             nullptr, 0),
                  SQL_ERROR);
        std::vector<diag> d = all_diags(SQL_HANDLE_DBC, dbc);
        ASSERT_FALSE(d.empty()) << "version " << version;
        // The driver's connect answers (the data source names no server); a
        // refused allocation would be IM005 or the driver's own sequence error.
        EXPECT_EQ(d[0].sqlstate, version == SQL_OV_ODBC2 ? "S1000" : "HY000") << "version " << version << "\n"
                                                                               << dump(d);
        EXPECT_NE(d[0].message.find("Unable to connect without a server"), std::string::npos) << dump(d);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
}

} // namespace
