// The editor's main window in-process on the offscreen platform, against
// the test server: paging, grid checks, Insert and Remove, a virtual table,
// the question when leaving edited work, saving (read back from the schema
// database and then through the driver) and the dump.
#include "editor_fixture.h"
#include "odbc_config.h"
#include "odbc_fixture.h"
#include "store_util.h"
#include "window_driver.h"

#include <QDir>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using editor_testing::EditorDatabases;
using editor_testing::WindowDriver;

class MainWindow : public EditorDatabases {
protected:
    // The schema made by the start-up as the program runs it (its one
    // question, whether to create the schema, answered Yes).
    void start(int32_t mode = MODE_EDIT) {
        editor_testing::scripted_prompter ui({true});
        std::vector<std::string> arguments = {"tvmgse", "-ds", server.address(), "-db", data_db,
                                              "-ss", server.address(), "-sc", schema_db};
        std::istringstream none;
        record.preview_size = 100;
        const startup_result r = run_startup(arguments, none, record, ui);
        ASSERT_EQ(r.status, startup_status::ready) << (ui.shown.empty() ? "" : ui.shown.back());
        // A user the server lets only read gets the read-only mode.
        if (mode == MODE_READ_ONLY) record.mode = MODE_READ_ONLY;
        driver.open(record, QString::fromStdString(r.window_title));
    }
    void screenshot(const char* name) {
        QDir().mkpath(SCREENSHOT_DIR);
        EXPECT_TRUE(driver.window->grab().save(QString(SCREENSHOT_DIR) + "/" + name, "PNG"));
    }
    // The "columns" documents of a table, as "sql_name:sql_type:mongo_name:length:precision:scale".
    std::vector<std::string> saved_columns(const std::string& table) {
        std::vector<std::string> out;
        mongoc_collection_t* c = mongoc_client_get_collection(client->client, schema_db.c_str(), "columns");
        bson_t filter = BSON_INITIALIZER;
        BSON_APPEND_UTF8(&filter, "sql_table", table.c_str());
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, nullptr, nullptr);
        const bson_t* d;
        auto number = [](const bson_t* doc, const char* key) {
            bson_iter_t it;
            return bson_iter_init_find(&it, doc, key) ? bson_iter_as_int64(&it) : 0;
        };
        while (mongoc_cursor_next(cursor, &d))
            out.push_back(store_util::text_field(d, "sql_name") + ":" + std::to_string(number(d, "sql_type")) + ":" +
                          store_util::text_field(d, "mongo_name") + ":" + std::to_string(number(d, "length")) + ":" +
                          std::to_string(number(d, "precision")) + ":" + std::to_string(number(d, "scale")));
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        bson_destroy(&filter);
        std::sort(out.begin(), out.end());
        return out;
    }

    DBINFO record;
    WindowDriver driver;
};

bool enabled(WindowDriver& d, const char* name) { return d.button(name)->isEnabled(); }

// 40 columns: pages of 18, 18 and 4 rows, the buttons enabled only where a
// page lies; a name equal only to a column on another page is marked. A
// table of 18 columns has one page. The sample reads only the preview size.
TEST_F(MainWindow, PagesFortyColumns) {
    std::string wide = "{", narrow = "{";
    for (int i = 1; i <= 39; ++i) {
        char field[32];
        snprintf(field, sizeof field, "%s\"f%02d\": %d", i > 1 ? ", " : "", i, i);
        wide += field;
        if (i <= 17) narrow += field;
    }
    wide += "}";
    narrow += "}";
    for (int i = 0; i < 30; ++i) insert(data_db, "wide", wide);
    insert(data_db, "narrow", narrow);
    record.display_width = 0;
    start();
    record.preview_size = 5;
    driver.press(driver.item("narrow"));
    EXPECT_EQ(driver.grid()->rowCount(), 18);
    EXPECT_EQ(driver.label("dataMsg"), "Data Sample - Showing Page 1 of 1");
    for (const char* b : {"pushButtonFirstPage", "pushButtonPageUp", "pushButtonPageDown", "pushButtonLastPage"})
        EXPECT_FALSE(enabled(driver, b)) << b;

    driver.press(driver.item("wide"));
    EXPECT_EQ(record.current_table, "wide");
    ASSERT_EQ(driver.grid()->rowCount(), 18);
    EXPECT_EQ(driver.cell(0, 0), "_id");
    EXPECT_EQ(driver.label("dataMsg"), "Data Sample - Showing Page 1 of 3");
    EXPECT_FALSE(enabled(driver, "pushButtonFirstPage"));
    EXPECT_FALSE(enabled(driver, "pushButtonPageUp"));
    EXPECT_TRUE(enabled(driver, "pushButtonPageDown"));
    EXPECT_TRUE(enabled(driver, "pushButtonLastPage"));
    EXPECT_TRUE(enabled(driver, "pushButtonInsert"));
    EXPECT_TRUE(enabled(driver, "pushButtonSave"));
    EXPECT_EQ(driver.sample()->columnCount(), 18);
    EXPECT_EQ(driver.sample()->rowCount(), 5) << "the sample reads the preview size, not the collection";
    EXPECT_EQ(driver.sample_column("f01"), std::vector<std::string>(5, "1"));
    screenshot("tvmgse_page1.png");

    driver.click("pushButtonPageDown");
    EXPECT_EQ(driver.grid()->rowCount(), 18);
    EXPECT_EQ(driver.cell(0, 0), "f18");
    EXPECT_EQ(driver.label("dataMsg"), "Data Sample - Showing Page 2 of 3");
    for (const char* b : {"pushButtonFirstPage", "pushButtonPageUp", "pushButtonPageDown", "pushButtonLastPage"})
        EXPECT_TRUE(enabled(driver, b)) << b;

    driver.click("pushButtonLastPage");
    ASSERT_EQ(driver.grid()->rowCount(), 4);
    EXPECT_EQ(driver.column(0), (std::vector<std::string>{"f36", "f37", "f38", "f39"}));
    EXPECT_EQ(driver.label("dataMsg"), "Data Sample - Showing Page 3 of 3");
    EXPECT_TRUE(enabled(driver, "pushButtonFirstPage"));
    EXPECT_TRUE(enabled(driver, "pushButtonPageUp"));
    EXPECT_FALSE(enabled(driver, "pushButtonPageDown"));
    EXPECT_FALSE(enabled(driver, "pushButtonLastPage"));

    // f01 is on page 1 only.
    driver.type(1, 0, "f01");
    EXPECT_TRUE(driver.red(1, 0));
    EXPECT_FALSE(driver.red(0, 0));
    EXPECT_EQ(driver.label("errorMsg"), "Warning: Duplicate SQL Name 'f01'");
    driver.type(1, 0, "f37x");
    EXPECT_FALSE(driver.red(1, 0));

    // The edit survives paging away and back.
    driver.click("pushButtonFirstPage");
    EXPECT_EQ(driver.label("dataMsg"), "Data Sample - Showing Page 1 of 3");
    EXPECT_TRUE(driver.window->pending());
    driver.click("pushButtonLastPage");
    EXPECT_EQ(driver.cell(1, 0), "f37x");
}

// Type changes, checks, Insert and Remove, a virtual table, then Save: the
// schema database holds the edits, and the driver reads them.
TEST_F(MainWindow, EditsAndSavesATable) {
    insert(data_db, "people", R"({"name": "Ann", "price": 2.5, "qty": 3, "tags": ["a", "b"]})");
    insert(data_db, "people", R"({"name": "Bob", "price": -2.5, "qty": 300, "tags": ["c"]})");
    insert(data_db, "people", R"({"name": "Cy", "qty": 7})");
    start();
    driver.press(driver.item("people"));
    // The array's elements are columns of their own.
    EXPECT_EQ(driver.column(0), (std::vector<std::string>{"_id", "name", "price", "qty", "tags", "tags_0", "tags_1"}));
    EXPECT_EQ(driver.label("tableTitle"), "Table : <b>people</b>");
    EXPECT_EQ(driver.sample()->rowCount(), 3);
    EXPECT_EQ(driver.sample_column("price"), (std::vector<std::string>{"2.5", "-2.5", "<null>"}));

    // SQL_NUMERIC gets precision 10 and scale 2, its length read-only.
    const int price = driver.row("price");
    driver.choose(price, 1, "SQL_NUMERIC");
    EXPECT_EQ(driver.cell(price, 5), "");
    EXPECT_EQ(driver.cell(price, 6), "10");
    EXPECT_EQ(driver.cell(price, 7), "2");
    EXPECT_FALSE(driver.grid()->item(price, 5)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(driver.grid()->item(price, 6)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(driver.sample_column("price"), (std::vector<std::string>{"00000002.50", "-00000002.50", "<null>"}));
    driver.type(price, 6, "5");
    EXPECT_EQ(driver.sample_column("price"), (std::vector<std::string>{"002.50", "-002.50", "<null>"}));
    // SQL_LONGVARCHAR empties and locks all three.
    const int qty = driver.row("qty");
    driver.choose(qty, 1, "SQL_TINYINT");
    EXPECT_EQ(driver.sample_column("qty"), (std::vector<std::string>{"3", "44", "7"}));
    driver.choose(qty, 1, "SQL_INTEGER");

    // A bad length is marked and named; an empty one passes.
    const int name = driver.row("name");
    driver.type(name, 5, "-5");
    EXPECT_TRUE(driver.red(name, 5));
    EXPECT_EQ(driver.label("errorMsg"), "Warning: Invalid Length Value : '-5'");
    driver.type(name, 5, "");
    EXPECT_FALSE(driver.red(name, 5));
    driver.type(name, 5, "40");

    // Duplicate names on one page.
    driver.type(qty, 0, "name");
    EXPECT_TRUE(driver.red(qty, 0));
    EXPECT_TRUE(driver.red(name, 0));
    EXPECT_EQ(driver.label("errorMsg"), "Warning: Duplicate SQL Name 'name'");
    driver.type(qty, 0, "quantity");
    EXPECT_FALSE(driver.red(name, 0));
    driver.type(qty, 3, "name");
    EXPECT_EQ(driver.label("errorMsg"), "Warning: Duplicate MongoDB Name 'name'");
    EXPECT_TRUE(driver.red(qty, 3));
    driver.type(qty, 3, "qty");
    EXPECT_FALSE(driver.red(name, 3));
    // The index on "_id" is named in the SQL Index cell's tool tip.
    EXPECT_EQ(driver.cell(0, 2), "Yes");
    EXPECT_NE(driver.grid()->item(0, 2)->toolTip().indexOf("<td align='left'><p>_id_</p></td>"), -1)
        << driver.grid()->item(0, 2)->toolTip().toStdString();
    driver.type(name, 0, "full_name");

    // Insert twice gives one new row; its MongoDB name follows its SQL name.
    driver.click("pushButtonInsert");
    driver.click("pushButtonInsert");
    const std::vector<std::string> names = driver.column(0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "New Column"), 1);
    const int added = driver.row("New Column");
    EXPECT_EQ(driver.grid()->currentRow(), added);
    driver.type(added, 0, "note");
    EXPECT_EQ(driver.cell(added, 3), "note");

    // Remove is refused on "_id" and outside the SQL Name column.
    driver.grid()->setCurrentCell(0, 0);
    driver.click("pushButtonRemove");
    driver.grid()->setCurrentCell(added, 1);
    driver.click("pushButtonRemove");
    EXPECT_EQ(driver.boxes, (std::vector<std::string>{
                                "Cannot Remove '_id' Column. | Sorry, this column cannot be removed.",
                                "To Remove Column, | please select SQL Name to remove."}));
    EXPECT_EQ(driver.grid()->rowCount(), 8);

    // The array becomes a virtual table: the tree shows it at once.
    const int tags = driver.row("tags");
    QCheckBox* box = driver.check_box(tags, 9);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    box->click();
    QApplication::processEvents();
    QTreeWidgetItem* people = driver.item("people");
    ASSERT_EQ(people->childCount(), 1);
    EXPECT_EQ(people->child(0)->text(0), "tags");
    EXPECT_TRUE(driver.window->pending());
    EXPECT_EQ(driver.cell(driver.row("full_name"), 5), "40") << "the grid's edits were kept in the reload";
    screenshot("tvmgse_edited.png");

    driver.boxes.clear();
    driver.answers = {QMessageBox::Yes};
    driver.click("pushButtonSave");
    EXPECT_EQ(driver.boxes, std::vector<std::string>{"Save current schema? | "});
    EXPECT_FALSE(driver.window->edited());
    EXPECT_FALSE(driver.window->pending());

    // Read back from the schema database.
    EXPECT_EQ(saved_columns("people"), (std::vector<std::string>{
                                           "_id:12:_id:24:0:0", "full_name:12:name:40:0:0", "note:12:note:255:0:0",
                                           "price:2:price:0:5:2", "quantity:4:qty:0:0:0", "tags:12:tags:24:0:0",
                                           "tags_0:12:tags.0:1:0:0", "tags_1:12:tags.1:1:0:0"}));
    EXPECT_EQ(saved_columns("people_tags"),
              (std::vector<std::string>{"_id:1:_id:24:0:0", "tags$index:4:tags:0:0:0", "tags$value:12:tags:512:0:0"}));
    // The window shows what it read back.
    EXPECT_EQ(driver.column(0), (std::vector<std::string>{"_id", "full_name", "note", "price", "quantity", "tags",
                                                          "tags_0", "tags_1"}));

    // The driver reads the saved schema.
    tv::testing::OdbcConfig config;
    config.add_dsn("editor_main", {"Server = " + server.address(), "Database = " + data_db,
                                   "MD_Server = " + server.address(), "MD_Database = " + schema_db});
    tv::testing::OdbcConnection odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect("editor_main"))) << tv::testing::describe(odbc.diags());
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, tv::testing::sql_text("people"), SQL_NTS,
                                         nullptr, 0)));
    std::vector<std::string> described;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        char column_name[256] = "";
        SQLSMALLINT data_type = 0;
        SQLLEN n = 0;
        SQLGetData(stmt, 4, SQL_C_CHAR, column_name, sizeof column_name, &n);
        SQLGetData(stmt, 5, SQL_C_SSHORT, &data_type, 0, &n);
        described.push_back(std::string(column_name) + ":" + std::to_string(data_type));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    std::sort(described.begin(), described.end());
    EXPECT_EQ(described, (std::vector<std::string>{"_id:12", "full_name:12", "note:12", "price:2", "quantity:4",
                                                    "tags:12", "tags_0:12", "tags_1:12"}));
    EXPECT_EQ(tv::testing::query_rows(odbc.dbc, "SELECT full_name, price, quantity FROM people"),
              (tv::testing::ResultRows{"Ann|2.500000|3.000000", "Bob|-2.500000|300.000000", "Cy|NULL|7.000000"}));
    EXPECT_EQ(tv::testing::query_rows(odbc.dbc, "SELECT \"tags$value\" FROM people_tags"),
              (tv::testing::ResultRows{"a", "b", "c"}));
}

// The arrow keys in the tree load the table they move to, as a press does;
// leaving edited work asks first either way.
TEST_F(MainWindow, ArrowKeysLoadTheTableTheyMoveTo) {
    insert(data_db, "alpha", R"({"a1": 1})");
    insert(data_db, "beta", R"({"b1": "x", "b2": 2})");
    start();
    QTreeWidget* tree = driver.tree();
    QTreeWidgetItem* catalog = tree->topLevelItem(0);
    ASSERT_NE(catalog, nullptr);
    ASSERT_EQ(catalog->childCount(), 2);
    const std::string first = catalog->child(0)->text(0).toStdString();
    const std::string second = catalog->child(1)->text(0).toStdString();
    ASSERT_EQ(record.current_table, first);
    auto columns_of = [](const std::string& table) {
        return table == "alpha" ? std::vector<std::string>{"_id", "a1"} : std::vector<std::string>{"_id", "b1", "b2"};
    };
    tree->setFocus();
    const struct {
        Qt::Key key;
        const std::string& table;
    } steps[] = {{Qt::Key_Down, second}, {Qt::Key_Up, first}, {Qt::Key_Down, second}};
    for (const auto& step : steps) {
        QTest::keyClick(tree, step.key);
        QApplication::processEvents();
        EXPECT_EQ(tree->currentItem()->text(0).toStdString(), step.table);
        EXPECT_EQ(record.current_table, step.table);
        EXPECT_EQ(driver.column(0), columns_of(step.table));
        EXPECT_EQ(driver.label("tableTitle"), "Table : <b>" + step.table + "</b>");
    }
    driver.type(1, 0, "renamed");
    driver.answers = {QMessageBox::No};
    QTest::keyClick(tree, Qt::Key_Up);
    QApplication::processEvents();
    EXPECT_EQ(driver.boxes, std::vector<std::string>{"Schema for table '" + second +
                                                     "' was edited. | Do you want to save any changes made?"});
    EXPECT_EQ(record.current_table, first);
    EXPECT_EQ(driver.column(0), columns_of(first));
    EXPECT_TRUE(driver.answers.empty());
}

// A binary field is sampled as SQL_VARBINARY with the length of its longest
// value: the grid shows the length for editing, saves it, and the driver
// describes the column with it.
TEST_F(MainWindow, BinaryColumnsKeepTheirLength) {
    insert(data_db, "blobs", R"({"bin": {"$binary": {"base64": "AAECAwQ=", "subType": "00"}}, "n": 1})");
    insert(data_db, "blobs", R"({"bin": {"$binary": {"base64": "AAECAwQFBgcI", "subType": "00"}}, "n": 2})");
    insert(data_db, "blobs", R"({"n": 3})");
    start();
    driver.press(driver.item("blobs"));
    const int bin = driver.row("bin");
    ASSERT_GE(bin, 0);
    EXPECT_EQ(driver.cell(bin, 1), "SQL_VARBINARY");
    EXPECT_EQ(driver.cell(bin, 5), "9");
    EXPECT_TRUE(driver.grid()->item(bin, 5)->flags() & Qt::ItemIsEditable);

    // Saved with another column of the page edited and the length as
    // shown, then with a length typed in.
    tv::testing::OdbcConfig config;
    config.add_dsn("editor_blobs", {"Server = " + server.address(), "Database = " + data_db,
                                    "MD_Server = " + server.address(), "MD_Database = " + schema_db});
    const struct {
        int row_of_n_or_bin; // 0: rename n, 1: type the length
        const char* length;
    } saves[] = {{0, "9"}, {1, "16"}};
    for (const auto& save : saves) {
        SCOPED_TRACE(save.length);
        if (save.row_of_n_or_bin == 0) driver.type(driver.row("n"), 0, "number");
        else driver.type(driver.row("bin"), 5, save.length);
        driver.answers = {QMessageBox::Yes};
        driver.click("pushButtonSave");
        EXPECT_EQ(saved_columns("blobs"), (std::vector<std::string>{"_id:12:_id:24:0:0",
                                                                     "bin:-3:bin:" + std::string(save.length) + ":0:0",
                                                                     "number:4:n:0:0:0"}));
        EXPECT_EQ(driver.cell(driver.row("bin"), 5), save.length) << "the window shows what it read back";

        tv::testing::OdbcConnection odbc;
        ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect("editor_blobs"))) << tv::testing::describe(odbc.diags());
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, tv::testing::sql_text("SELECT bin FROM blobs"), SQL_NTS)));
        SQLCHAR name[64];
        SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDescribeCol(stmt, 1, name, sizeof name, &name_length, &type, &size, &digits, &nullable)));
        EXPECT_EQ(type, SQL_VARBINARY);
        EXPECT_EQ(size, static_cast<SQLULEN>(std::stoul(save.length)));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

// Leaving edited work asks once: No drops the edits, Yes saves them first.
TEST_F(MainWindow, AsksBeforeLeavingEditedWork) {
    insert(data_db, "orders", R"({"total": 2.5})");
    insert(data_db, "people", R"({"name": "Ann"})");
    start();
    driver.press(driver.item("people"));
    driver.type(driver.row("name"), 0, "dropped");
    driver.answers = {QMessageBox::No};
    driver.press(driver.item("orders"));
    EXPECT_EQ(driver.boxes, std::vector<std::string>{
                                "Schema for table 'people' was edited. | Do you want to save any changes made?"});
    EXPECT_EQ(record.current_table, "orders");
    EXPECT_EQ(driver.column(0), (std::vector<std::string>{"_id", "total"}));
    EXPECT_EQ(saved_columns("people"), (std::vector<std::string>{"_id:12:_id:24:0:0", "name:12:name:3:0:0"}));

    driver.type(driver.row("total"), 0, "amount");
    driver.answers = {QMessageBox::Yes};
    driver.press(driver.item("people"));
    EXPECT_EQ(driver.boxes.size(), 2u);
    EXPECT_EQ(record.current_table, "people");
    EXPECT_EQ(driver.column(0), (std::vector<std::string>{"_id", "name"}));
    EXPECT_EQ(saved_columns("orders"), (std::vector<std::string>{"_id:12:_id:24:0:0", "amount:8:total:0:0:0"}));

    // Pressing the item already shown asks nothing and reloads nothing.
    driver.press(driver.item("people"));
    EXPECT_EQ(driver.boxes.size(), 2u);
    // Closing with no edits asks nothing either.
    driver.window->close();
    EXPECT_EQ(driver.boxes.size(), 2u);
}

// A virtual table in both views, and the dump of a table at a fixed time.
TEST_F(MainWindow, ShowsAVirtualTableAndDumps) {
    insert(data_db, "orders", R"({"total": 1.5})");
    insert(data_db, "orders", R"({"total": 2.5, "items": ["pen", "ink", "pad"]})");
    insert(data_db, "orders", R"({"total": 3.5, "items": ["cap"]})");
    start();
    // One document holding the array: the one without it does not count.
    record.preview_size = 1;
    record.dump_file = testing::TempDir() + "/main_window_test.dump";
    std::remove(record.dump_file.c_str());
    driver.press(driver.item("orders"));
    driver.check_box(driver.row("items"), 9)->click();
    QApplication::processEvents();
    driver.answers = {QMessageBox::Yes};
    driver.click("pushButtonSave");

    // Saving on the way to a virtual table rebuilds the table's items; the
    // one pressed is found again.
    driver.type(driver.row("total"), 0, "amount");
    QTreeWidgetItem* items = driver.item("items", driver.item("orders"));
    ASSERT_NE(items, nullptr);
    driver.answers = {QMessageBox::Yes};
    driver.press(items);
    EXPECT_EQ(driver.boxes.back(), "Schema for table 'orders' was edited. | Do you want to save any changes made?");
    EXPECT_EQ(record.current_virtual, "items");
    EXPECT_EQ(driver.tree()->currentItem()->text(0), "items");
    EXPECT_EQ(driver.label("tableTitle"), "Virtual Table : <b>orders</b>_<b>items</b>");
    EXPECT_TRUE(driver.widget<QComboBox>("viewMode")->isVisible());
    EXPECT_EQ(driver.column(0), (std::vector<std::string>{"_id", "items", "items_0", "items_1", "items_2"}));
    ASSERT_NE(driver.check_box(1, 9), nullptr);
    EXPECT_TRUE(driver.check_box(1, 9)->isChecked());
    EXPECT_FALSE(driver.check_box(1, 9)->isEnabled());

    driver.widget<QComboBox>("viewMode")->setCurrentIndex(1);
    QApplication::processEvents();
    EXPECT_EQ(driver.column(0), (std::vector<std::string>{"_id", "items$index", "items$value"}));
    EXPECT_EQ(driver.column(1), (std::vector<std::string>{"SQL_CHAR", "SQL_INTEGER", "SQL_VARCHAR"}));
    EXPECT_EQ(driver.column(4), (std::vector<std::string>{"24", "", "512"}));
    for (const char* b : {"pushButtonInsert", "pushButtonRemove", "pushButtonSave", "pushButtonPageDown"})
        EXPECT_FALSE(enabled(driver, b)) << b;
    EXPECT_EQ(driver.sample()->rowCount(), 3);
    EXPECT_EQ(driver.sample_column("items$index"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(driver.sample_column("items$value"), (std::vector<std::string>{"pen", "ink", "pad"}));
    screenshot("tvmgse_driver_view.png");

    driver.press(driver.item("orders"));
    EXPECT_FALSE(driver.widget<QComboBox>("viewMode")->isVisible());
    ASSERT_TRUE(driver.button("pushButtonDump")->isVisible());
    setenv("TZ", "UTC", 1);
    tzset();
    driver.window->setClock([] { return std::time_t(1459872000); });
    driver.boxes.clear();
    driver.answers = {QMessageBox::Yes};
    driver.click("pushButtonDump");
    EXPECT_EQ(driver.boxes, (std::vector<std::string>{"Dump Schema to | " + record.dump_file + " ?",
                                                     "Schema dumped to | " + record.dump_file + "."}));
    std::ifstream in(record.dump_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string expected_start = " \r\n\nGenerated     : 05-04-2016 16:00:00\r\n\nTable         : " + data_db +
                                       ".orders\r\n \r\nSQL Column    : _id\r\n";
    EXPECT_EQ(text.str().substr(0, expected_start.size()), expected_start);
    EXPECT_NE(text.str().find("SQL Column    : items\r\nSQL Type      : 12\r\nSQL Index     : No\r\nMongo Name    : "
                              "items\r\nMongo Type    : 4\r\n"),
              std::string::npos)
        << text.str();
    std::remove(record.dump_file.c_str());
}

// Types the combo boxes do not list keep their codes; the Hide box of
// "_id", type and name changes of an array row, a removal that moves the
// rows below it, and closing with edits.
TEST_F(MainWindow, KeepsRowsAndTypesInStep) {
    insert(data_db, "things", R"({"blob": {"$binary": {"base64": "AQI=", "subType": "00"}}, "n": 1,
                                 "tags": ["x"], "ts": {"$timestamp": {"t": 1, "i": 1}}})");
    start();
    driver.press(driver.item("things"));
    ASSERT_EQ(driver.column(0), (std::vector<std::string>{"_id", "blob", "n", "tags", "tags_0", "ts"}));
    EXPECT_EQ(driver.cell(driver.row("blob"), 1), "SQL_VARBINARY");
    EXPECT_EQ(driver.cell(driver.row("ts"), 4), "Timestamp");
    EXPECT_EQ(driver.check_box(driver.row("ts"), 9), nullptr);

    // Hiding "_id" tells what it does, leaves the edit state alone and
    // drops the column from the sample only.
    driver.check_box(0, 8)->click();
    QApplication::processEvents();
    EXPECT_EQ(driver.boxes, std::vector<std::string>{"Hiding the identity column | The identity column will be "
                                                     "hidden in the Data Sample but will remain in the schema."});
    EXPECT_FALSE(driver.window->edited());
    EXPECT_EQ(driver.sample_headers(), (std::vector<std::string>{"blob", "n", "tags", "tags_0", "ts"}));
    EXPECT_EQ(driver.sample_column("blob"), std::vector<std::string>{"Cannot convert data : 0x0102"})
        << "SQL_VARBINARY is no type the sample presents";

    // A MongoDB type of Array adds an unchecked box and a length; another
    // type takes the box away again.
    const int n = driver.row("n");
    EXPECT_EQ(driver.cell(n, 5), "");
    driver.choose(n, 4, "Array");
    ASSERT_NE(driver.check_box(n, 9), nullptr);
    EXPECT_FALSE(driver.check_box(n, 9)->isChecked());
    EXPECT_EQ(driver.cell(n, 5), "255");
    driver.choose(n, 4, "NumberInt32");
    EXPECT_EQ(driver.check_box(n, 9), nullptr);
    // A nested name is no virtual table; a top-level one is.
    const int tags = driver.row("tags");
    driver.type(tags, 3, "inner.tags");
    EXPECT_EQ(driver.check_box(tags, 9), nullptr);
    driver.type(tags, 3, "tags");
    EXPECT_NE(driver.check_box(tags, 9), nullptr);

    // After a removal the combo boxes below act on the rows that now hold them.
    driver.grid()->setCurrentCell(driver.row("blob"), 0);
    driver.click("pushButtonRemove");
    EXPECT_EQ(driver.column(0), (std::vector<std::string>{"_id", "n", "tags", "tags_0", "ts"}));
    const int ts = driver.row("ts");
    driver.choose(ts, 1, "SQL_NUMERIC");
    EXPECT_EQ(driver.cell(ts, 6), "10");
    EXPECT_EQ(driver.cell(driver.row("tags_0"), 6), "");

    driver.boxes.clear();
    driver.answers = {QMessageBox::Yes};
    driver.click("pushButtonSave");
    // "_id" stays visible in the schema; the removed column is gone; codes
    // the lists lack survive the save.
    EXPECT_EQ(saved_columns("things"),
              (std::vector<std::string>{"_id:12:_id:24:0:0", "n:4:n:255:0:0", "tags:12:tags:13:0:0",
                                        "tags_0:12:tags.0:1:0:0", "ts:2:ts:0:10:2"}));
    EXPECT_EQ(read(schema_db, "columns", R"({"sql_table": "things", "sql_name": "ts"})").size(), 1u);
    EXPECT_NE(read(schema_db, "columns", R"({"sql_table": "things", "sql_name": "ts"})")[0].find(
                  "\"mongo_type\" : 17"),
              std::string::npos);
    EXPECT_NE(read(schema_db, "columns", R"({"sql_table": "things", "sql_name": "_id"})")[0].find(
                  "\"visible\" : true"),
              std::string::npos);

    // Closing with edits asks once; No closes without saving.
    driver.type(driver.row("n"), 0, "count");
    driver.boxes.clear();
    driver.answers = {QMessageBox::No};
    driver.window->close();
    EXPECT_EQ(driver.boxes, std::vector<std::string>{
                                "Schema for table 'things' was edited. | Do you want to save any changes made?"});
    EXPECT_EQ(saved_columns("things").at(1), "n:4:n:255:0:0");
}

// A display width cuts the sample's cells; a missing field is "<null>" in
// its row only.
TEST_F(MainWindow, SampleCutsLongValues) {
    insert(data_db, "notes", R"({"text": "0123456789abcdefghijklmnopqrstuvwxyz0123"})");
    insert(data_db, "notes", R"({"other": 1})");
    insert(data_db, "other", R"({"x": 1})");
    start();
    record.display_width = 10;
    driver.press(driver.item("other"));
    driver.press(driver.item("notes"));
    EXPECT_EQ(driver.sample_column("text"), (std::vector<std::string>{"0123456789", "<null>"}));
}

// Without a schema the window shows the data as sampled: no virtual
// tables, nothing to save, the dump reads "Dump View".
TEST_F(MainWindow, ViewOnlyShowsSampledColumns) {
    insert(data_db, "people", R"({"name": "Ann", "tags": ["a"]})");
    editor_testing::scripted_prompter ui({true});
    std::vector<std::string> arguments = {"tvmgse", "-ds", server.address(), "-db", data_db, "-debug",
                                          testing::TempDir() + "/view_only.dump"};
    std::istringstream none;
    const startup_result r = run_startup(arguments, none, record, ui);
    ASSERT_EQ(r.status, startup_status::ready);
    ASSERT_EQ(record.mode, MODE_VIEW_ONLY);
    driver.open(record, QString::fromStdString(r.window_title));
    EXPECT_EQ(driver.label("labelCurrentSchema"), "Schema : <b>None</b>");
    EXPECT_EQ(driver.column(0), (std::vector<std::string>{"_id", "name", "tags", "tags_0"}));
    EXPECT_EQ(driver.item("people")->childCount(), 0);
    EXPECT_FALSE(enabled(driver, "pushButtonSave"));
    EXPECT_EQ(driver.button("pushButtonDump")->text(), "Dump View");
    EXPECT_EQ(driver.sample_column("name"), std::vector<std::string>{"Ann"});
    // Edits live in memory only: nothing asks to save them.
    driver.type(driver.row("name"), 0, "full_name");
    driver.window->close();
    EXPECT_TRUE(driver.boxes.empty());
}

// Read-only: nothing is saved or asked; edits stay in memory while the
// user moves between a table and its virtual table, and go with another
// table.
TEST_F(MainWindow, ReadOnlyKeepsEditsInMemoryOnly) {
    insert(data_db, "orders", R"({"total": 2.5, "items": ["pen"]})");
    insert(data_db, "people", R"({"name": "Ann"})");
    start(MODE_READ_ONLY);
    driver.press(driver.item("orders"));
    EXPECT_FALSE(enabled(driver, "pushButtonSave"));
    driver.check_box(driver.row("items"), 9)->click();
    QApplication::processEvents();
    driver.type(driver.row("total"), 0, "amount");
    QTreeWidgetItem* items = driver.item("items", driver.item("orders"));
    ASSERT_NE(items, nullptr);
    driver.press(items);
    EXPECT_EQ(driver.column(0), (std::vector<std::string>{"_id", "items", "items_0"}));
    driver.press(driver.item("orders"));
    EXPECT_NE(driver.row("amount"), -1) << "the edit was kept in memory";
    driver.press(driver.item("people"));
    driver.press(driver.item("orders"));
    EXPECT_EQ(driver.row("amount"), -1);
    EXPECT_NE(driver.row("total"), -1);
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_EQ(saved_columns("orders_items"), std::vector<std::string>{});
}

} // namespace

// Qt's offscreen platform never releases its screen; under the leak
// checker that is Qt's leak, not the editor's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n";
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
