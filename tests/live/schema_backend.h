// A MongoDB back-end handle connected to the plain test server with a schema
// database of its own (dropped afterwards), for tests of the schema store
// through the back-end's operations. The diagnostics the back-end posts are
// kept in `posted` (message) and `states` (SQLSTATE).
#pragma once

#include "md_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents.h"
#include "test_server.h"

namespace tv::testing {

inline std::vector<std::string> posted;
inline std::vector<std::string> states;

// The engine services other than posting do nothing here.
inline void no_service(int32_t, DALServiceRequest*) {}
inline void capture_posts(void*, const DiagState& state, int32_t, const char*, const char* message) {
    posted.push_back(message);
    states.push_back(state.sqlstate);
}

class SchemaBackend : public ::testing::Test {
protected:
    // Connects with DATABASE=data_database; without a schema database when
    // `with_schema` is false.
    void connect(bool with_schema) {
        const auto server = find_test_server(ServerKind::Plain);
        if (!server) GTEST_SKIP() << "no test server; run via ctest";
        posted.clear();
        states.clear();
        if (schema_db.empty()) schema_db = unique_name("schema");
        memory = tv_mem_alloc_handle(nullptr);
        ASSERT_EQ(KDXAllocHandle(nullptr, &handle, no_service, capture_posts, nullptr), KDX_SUCCESS);
        KDXSetAttr(handle, KDX_ATTR_ODBC_VERSION, 3);
        const std::string address = server->address();
        std::string text = "SERVER=" + address + ";DATABASE=" + data_database;
        if (with_schema) text += ";MD_SERVER=" + address + ";MD_DATABASE=" + schema_db;
        init_con_str(&keys);
        ASSERT_EQ(parse_connection_string(&keys, memory, text.c_str(), -3, TV_CONSTR_NO_DEFAULT_DSN), 0);
        const int connected = KDXConnect(handle, &keys, nullptr, nullptr, 0);
        // A schema database that describes no table yet is named in a warning.
        const bool warned = with_schema && connected == KDX_SUCCESS_WITH_INFO && states == std::vector<std::string>{"01000"};
        ASSERT_TRUE(connected == KDX_SUCCESS || warned) << connected << " " << (posted.empty() ? "" : posted[0]);
        posted.clear();
        states.clear();
        ASSERT_EQ(handle->connection->schema_open, with_schema ? 1 : 0);
    }
    void TearDown() override {
        if (handle && handle->connection && handle->connection->schema_open) {
            mongoc_database_t* db = mongoc_client_get_database(handle->connection->schema_client.get(), schema_db.c_str());
            mongoc_database_drop_with_opts(db, nullptr, nullptr);
            mongoc_database_destroy(db);
        }
        if (handle) {
            KDXDisconnect(handle);
            KDXFreeHandle(handle);
        }
        if (memory) tv_mem_release_handle(memory);
    }
    mongoc_client_t* schema_client() const { return handle->connection->schema_client.get(); }

    std::string data_database = "sales";
    std::string schema_db;
    mem_handle* memory = nullptr;
    KDXHandle* handle = nullptr;
    con_str keys{};
};

} // namespace tv::testing
