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

std::vector<db_column_t> orders_columns() {
    std::vector<db_column_t> columns(4);
    columns[0].sql_name = "_id";
    columns[0].mongo_name = "_id";
    columns[0].sql_type = 12;
    columns[0].mongo_type = 7;
    columns[0].length = 24;
    db_index_t id_key;
    id_key.column_name = "_id";
    id_key.position = 1;
    id_key.index_name = "_id_";
    id_key.unique = true;
    id_key.ascending = true;
    columns[0].indexes.push_back(id_key);
    columns[1].sql_name = "total";
    columns[1].mongo_name = "total";
    columns[1].sql_type = 2;
    columns[1].mongo_type = 1;
    columns[1].precision = 10;
    columns[1].scale = 2;
    db_index_t unnamed;
    unnamed.column_name = "total";
    unnamed.position = 2;
    columns[1].indexes.push_back(unnamed);
    columns[2].sql_name = "items";
    columns[2].mongo_name = "items";
    columns[2].sql_type = 12;
    columns[2].mongo_type = 4;
    columns[2].length = 255;
    columns[2].is_virtual = true;
    columns[3].sql_name = "items_0_sku";
    columns[3].mongo_name = "items.0.sku";
    columns[3].sql_type = 12;
    columns[3].mongo_type = 2;
    columns[3].length = 40;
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
