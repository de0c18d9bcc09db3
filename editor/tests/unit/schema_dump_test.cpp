// The schema dump of a table and of one of its virtual tables, written
// twice to one file at a fixed time, against a file checked by hand.
#include "schema_dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

db_column_t column(const char* sql_name, int32_t sql_type, const char* mongo_name, int32_t mongo_type,
                   uint32_t length, int32_t precision = 0, int32_t scale = 0) {
    db_column_t c;
    c.sql_name = sql_name;
    c.sql_type = sql_type;
    c.mongo_name = mongo_name;
    c.mongo_type = mongo_type;
    c.length = length;
    c.precision = precision;
    c.scale = scale;
    return c;
}

db_index_t key(const char* column_name, int32_t position, const char* index_name, bool unique, bool ascending) {
    db_index_t k;
    k.column_name = column_name;
    k.position = position;
    k.index_name = index_name;
    k.unique = unique;
    k.ascending = ascending;
    return k;
}

// orders with an index on "_id", an unnamed one on total, the array items
// made a virtual table and a hidden field inside it.
std::vector<db_column_t> orders_columns() {
    std::vector<db_column_t> columns = {
        column("_id", 12, "_id", 7, 24),
        column("total", 2, "total", 1, 0, 10, 2),
        column("items", 12, "items", 4, 255),
        column("items_0_sku", 12, "items.0.sku", 2, 40),
    };
    columns[0].indexes.push_back(key("_id", 1, "_id_", true, true));
    columns[1].indexes.push_back(key("total", 2, "", false, false));
    columns[2].is_virtual = true;
    columns[3].visible = false;
    return columns;
}

TEST(SchemaDump, MatchesTheGoldenFile) {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "schema_dump_test.dump";
    std::filesystem::remove(file);
    DBINFO info;
    info.dump_file = file.string();
    info.current_catalog = "shop";
    info.current_table = "orders";
    const std::time_t when = 1459872000; // 05-04-2016 16:00:00 UTC
    ASSERT_TRUE(SchemaDump::writeStart(info));
    ASSERT_TRUE(SchemaDump::writeBody(info, orders_columns(), when));
    info.current_virtual = "items";
    ASSERT_TRUE(SchemaDump::writeStart(info));
    ASSERT_TRUE(SchemaDump::writeBody(info, orders_columns(), when + 61));
    EXPECT_EQ(contents(file), contents(GOLDEN_DIR "/shop_orders.dump"));
    std::filesystem::remove(file);
}

TEST(SchemaDump, AnUnwritableFileIsReported) {
    DBINFO info;
    info.dump_file = "/nonexistent-directory/schema.dump";
    EXPECT_FALSE(SchemaDump::writeStart(info));
    EXPECT_TRUE(DumpFile::appendLine(info, "Label         : ", std::nullopt)) << "a missing value writes nothing";
}

} // namespace
