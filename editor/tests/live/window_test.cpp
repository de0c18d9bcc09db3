// The editor opened on a data source, and as the setup library starts it:
// the real tvmgse program under a virtual X server, its screen saved as a
// PNG for a person to look at, its window found by its title; and the
// window's tree built in-process from a catalog.
#include "editor_fixture.h"
#include "odbc_config.h"
#include "schema_window.h"
#include "setup_actions.h"
#include "window_driver.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QTableWidget>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QThread>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using editor_testing::EditorDatabases;

// The screen has something on it besides the empty root window.
bool shows_something(const QImage& image) {
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (image.pixel(x, y) != background) return true;
    return false;
}

QString x_window_names() {
    QProcess xwininfo;
    xwininfo.start("xwininfo", {"-root", "-tree"});
    xwininfo.waitForFinished(5000);
    return QString::fromUtf8(xwininfo.readAllStandardOutput());
}

class EditorWindow : public EditorDatabases {
protected:
    // A schema for two collections, so that the start-up asks nothing, and
    // the data source editor_window on it.
    void prepare() {
        insert(data_db, "people", R"({"name": "Ann", "tags": ["a"]})");
        insert(data_db, "orders", R"({"total": 2.5})");
        connect();
        int code = 0;
        ASSERT_TRUE(SchemaStore::createSchema(info, &code)) << code;
        config.add_dsn("editor_window", {"Server = " + server.address(), "Database = " + data_db,
                                         "MD_Server = " + server.address(), "MD_Database = " + schema_db});
    }

    // The window, started on the data and schema databases given on the
    // command line (nothing asked).
    void open_on_databases(DBINFO& record, editor_testing::WindowDriver& driver) {
        editor_testing::scripted_prompter ui;
        std::istringstream none;
        const startup_result started =
            run_startup({"tvmgse", "-ds", server.address(), "-db", data_db, "-ss", server.address(), "-sc", schema_db},
                        none, record, ui);
        ASSERT_EQ(started.status, startup_status::ready) << (ui.shown.empty() ? "" : ui.shown.back());
        driver.open(record, QString::fromStdString(started.window_title));
    }

    // Waits for the editor's window, saves the screen as `png` and closes
    // the editor again.
    void expect_window(QProcess& editor, const QString& png) {
        ASSERT_TRUE(editor.waitForStarted(10000));
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        const QString title = "Tervale MongoDB Schema Editor (Edit Mode)";
        bool shown = false;
        for (int i = 0; i < 100 && editor.state() == QProcess::Running; ++i) {
            QThread::msleep(200);
            if (shows_something(screen->grabWindow(0).toImage()) && x_window_names().contains(title)) {
                shown = true;
                break;
            }
        }
        ASSERT_TRUE(shown) << "no editor window; state " << editor.state() << ", exit code " << editor.exitCode();
        QThread::msleep(500); // let it finish painting
        QDir().mkpath(SCREENSHOT_DIR);
        const QString file = QString(SCREENSHOT_DIR) + "/" + png;
        EXPECT_TRUE(screen->grabWindow(0).save(file, "PNG")) << file.toStdString();
        EXPECT_EQ(editor.state(), QProcess::Running) << "the editor stays open until it is closed";
        editor.terminate();
        EXPECT_TRUE(editor.waitForFinished(10000));
    }

    tv::testing::OdbcConfig config;
};

TEST_F(EditorWindow, OpensOnADataSource) {
    prepare();
    QProcess editor;
    editor.setProcessChannelMode(QProcess::ForwardedChannels);
    editor.start(TVMGSE_PATH, {"-dsn", "editor_window"});
    expect_window(editor, "tvmgse_dsn.png");
}

// As the setup library's Schema button starts it: the program registered as
// the driver's schema_edit, the dialog's values as arguments, the secrets on
// standard input.
TEST_F(EditorWindow, OpensAsTheSetupLibraryStartsIt) {
    prepare();
    std::ofstream(config.dir / "odbcinst.ini", std::ios::app) << "schema_edit = " TVMGSE_PATH "\n";
    const QString program = tvsetup::editor_program("Tervale MongoDB ODBC Driver");
    EXPECT_EQ(program, TVMGSE_PATH);
    tvsetup::DsnSettings settings;
    settings.text[tvsetup::f_server] = server.address();
    settings.text[tvsetup::f_database] = data_db;
    settings.text[tvsetup::f_md_server] = server.address();
    settings.text[tvsetup::f_md_database] = schema_db;
    settings.text[tvsetup::f_preview] = "250";
    const tvsetup::EditorStart start = tvsetup::editor_start(settings);
    ASSERT_TRUE(start.arguments.contains("--secrets-stdin"));
    QProcess editor;
    editor.setProcessChannelMode(QProcess::ForwardedChannels);
    editor.start(program, start.arguments);
    editor.write(start.secrets);
    editor.closeWriteChannel();
    expect_window(editor, "tvmgse_from_setup.png");
}

// The window on a data source under the X server, in-process: a table
// edited and saved, then read back from the schema database; the screen
// before and after saving saved as PNG files.
TEST_F(EditorWindow, EditsAndSavesOnADataSource) {
    prepare();
    DBINFO record;
    editor_testing::scripted_prompter ui;
    std::istringstream none;
    const startup_result started = run_startup({"tvmgse", "-dsn", "editor_window"}, none, record, ui);
    ASSERT_EQ(started.status, startup_status::ready) << (ui.shown.empty() ? "" : ui.shown.back());
    editor_testing::WindowDriver driver;
    driver.open(record, QString::fromStdString(started.window_title));
    driver.window->move(0, 0);
    driver.press(driver.item("people"));
    ASSERT_GE(driver.row("name"), 0);
    driver.type(driver.row("name"), 0, "full_name");
    driver.choose(driver.row("full_name"), 1, "SQL_WVARCHAR");
    QApplication::processEvents();
    QDir().mkpath(SCREENSHOT_DIR);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->grabWindow(0).save(QString(SCREENSHOT_DIR) + "/tvmgse_edit_before_save.png", "PNG"));
    driver.answers = {QMessageBox::Yes};
    driver.click("pushButtonSave");
    EXPECT_EQ(driver.boxes, std::vector<std::string>{"Save current schema? | "});
    QApplication::processEvents();
    EXPECT_TRUE(screen->grabWindow(0).save(QString(SCREENSHOT_DIR) + "/tvmgse_edit_saved.png", "PNG"));

    // A fresh record reads the table back from the schema database.
    DBINFO reader;
    point(reader);
    connect_report report;
    ASSERT_TRUE(SchemaStore::connectDatabases(reader, &report));
    std::vector<std::string> names;
    for (const db_column_t& c : SchemaStore::loadColumns(reader, data_db, "dbo", "people", nullptr))
        names.push_back(c.sql_name + ":" + std::to_string(c.sql_type) + ":" + c.mongo_name);
    EXPECT_EQ(names, (std::vector<std::string>{"_id:12:_id", "full_name:-9:name", "tags:12:tags", "tags_0:12:tags.0"}));
    driver.window->close();
}

// The first window on a 1280x1024 screen shows a whole page of 18 rows;
// every type drop-down is as wide as its name, and its open list shows whole
// names with the current one highlighted so that it can be read (text
// pixels of another colour than the highlight under them).
TEST_F(EditorWindow, ShowsAWholePageAndReadableTypeLists) {
    insert(data_db, "mixed",
           R"({"at": {"$date": "2024-02-29T12:34:56.789Z"}, "ratio": 2.5, "big": {"$numberLong": "9000000000"},
               "note": "a text much longer than any other in this collection", "flag": true, "n": null,
               "bin": {"$binary": {"base64": "AAECAwQ=", "subType": "00"}}, "f1": 1, "f2": 2, "f3": 3, "f4": 4,
               "f5": 5, "f6": 6, "f7": 7, "f8": 8, "f9": 9, "f10": 10, "f11": 11, "f12": 12})");
    insert(data_db, "mixed", R"({"ratio": 3, "note": null})");
    prepare();
    DBINFO record;
    editor_testing::WindowDriver driver;
    ASSERT_NO_FATAL_FAILURE(open_on_databases(record, driver));
    driver.press(driver.item("mixed"));
    QTableWidget* grid = driver.grid();
    ASSERT_EQ(grid->rowCount(), 18);
    const int last = 17;
    EXPECT_LE(grid->rowViewportPosition(last) + grid->rowHeight(last), grid->viewport()->height())
        << "row 18 ends at " << grid->rowViewportPosition(last) + grid->rowHeight(last) << ", the grid shows "
        << grid->viewport()->height();
    std::vector<std::string> cut;
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c : {1, 4}) {
            auto* combo = qobject_cast<QComboBox*>(grid->cellWidget(r, c));
            ASSERT_NE(combo, nullptr) << r << "," << c;
            // The room the style leaves for the name beside the arrow.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = false;
            option.frame = combo->hasFrame();
            const QRect room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                              QStyle::SC_ComboBoxEditField, combo);
            if (room.width() < combo->fontMetrics().horizontalAdvance(combo->currentText()) ||
                combo->height() < combo->sizeHint().height())
                cut.push_back(combo->currentText().toStdString());
        }
    EXPECT_EQ(cut, std::vector<std::string>{});

    const int at = driver.row("at");
    ASSERT_GE(at, 0);
    auto* combo = qobject_cast<QComboBox*>(grid->cellWidget(at, 1));
    EXPECT_EQ(combo->currentText(), "SQL_TYPE_TIMESTAMP");
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    for (int i = 0; i < 40 && !list->isVisible(); ++i) {
        QApplication::processEvents();
        QThread::msleep(50);
    }
    ASSERT_TRUE(list->isVisible());
    QThread::msleep(300); // the list's opening animation
    QApplication::processEvents();
    for (int i = 0; i < combo->count(); ++i) {
        const QModelIndex index = list->model()->index(i, 0);
        EXPECT_GE(list->visualRect(index).width(), list->fontMetrics().horizontalAdvance(combo->itemText(i)))
            << combo->itemText(i).toStdString();
    }
    const QImage shown = list->viewport()->grab().toImage();
    // Where its name is drawn, inside any frame: a highlighted item whose
    // text has the highlight's colour is one colour there.
    const QRect item = list->visualRect(list->currentIndex());
    const int text_width = list->fontMetrics().horizontalAdvance(combo->currentText());
    const QRect current = QRect(item.left() + 4, item.top() + 4, std::min(text_width, item.width() - 12),
                                item.height() - 8) & shown.rect();
    ASSERT_FALSE(current.isEmpty());
    std::set<QRgb> colours;
    for (int y = current.top(); y <= current.bottom(); ++y)
        for (int x = current.left(); x <= current.right(); ++x) colours.insert(shown.pixel(x, y));
    EXPECT_GE(colours.size(), 2u) << "the highlighted item is one colour: its text cannot be seen";
    QScreen* screen = QGuiApplication::primaryScreen();
    QDir().mkpath(SCREENSHOT_DIR);
    EXPECT_TRUE(screen->grabWindow(0).save(QString(SCREENSHOT_DIR) + "/tvmgse_type_list.png", "PNG"));
    combo->hidePopup();
    QApplication::processEvents();
    EXPECT_TRUE(screen->grabWindow(0).save(QString(SCREENSHOT_DIR) + "/tvmgse_grid_page.png", "PNG"));
    driver.window->close();
}

// On the screen of the run (1280x1024, and 1024x768 in a run of its own)
// the first window lies within the screen's available room, every button
// inside it, and the grid and the sample keep rows to read; the screen is
// saved as a PNG.
TEST_F(EditorWindow, FitsTheScreen) {
    std::string fields = "{";
    for (int i = 1; i <= 30; ++i) fields += (i > 1 ? ", \"f" : "\"f") + std::to_string(i) + "\": " + std::to_string(i);
    insert(data_db, "wide", fields + "}");
    prepare();
    DBINFO record;
    editor_testing::WindowDriver driver;
    ASSERT_NO_FATAL_FAILURE(open_on_databases(record, driver));
    driver.press(driver.item("wide"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(driver.window.get()));
    QThread::msleep(300); // let the X server draw it
    QApplication::processEvents();
    QScreen* screen = driver.window->screen();
    const QRect room = screen->availableGeometry();
    const QString size = QString("%1x%2").arg(room.width()).arg(room.height());
    SCOPED_TRACE(size.toStdString());
    const QRect frame = driver.window->frameGeometry();
    EXPECT_LE(frame.width(), room.width());
    EXPECT_LE(frame.height(), room.height());
    std::vector<std::string> outside;
    for (QPushButton* b : driver.window->findChildren<QPushButton*>()) {
        if (!b->isVisible()) continue;
        const QRect at(b->mapTo(driver.window.get(), QPoint(0, 0)), b->size());
        if (!driver.window->rect().contains(at)) outside.push_back(b->text().toStdString());
    }
    EXPECT_EQ(outside, std::vector<std::string>{});
    QTableWidget* grid = driver.grid();
    ASSERT_GT(grid->rowCount(), 3);
    EXPECT_GE(grid->viewport()->height(), 3 * grid->rowHeight(0));
    EXPECT_GE(driver.sample()->viewport()->height(), 2 * grid->rowHeight(0));
    QDir().mkpath(SCREENSHOT_DIR);
    EXPECT_TRUE(screen->grabWindow(0).save(QString(SCREENSHOT_DIR) + "/tvmgse_fit_" + size + ".png", "PNG"));
    driver.window->close();
}

// While the start-up waits for a server that takes the connection but never
// answers, its small window is on the screen with its text drawn (more than
// one colour inside it), long before the wait ends; also when a window
// manager maps the window only a while after it was shown.
TEST_F(EditorWindow, PaintsTheConnectingWindowWhileItWaits) {
    QProcess manager;
    manager.start(SLOW_WINDOW_MANAGER, {"700"});
    ASSERT_TRUE(manager.waitForReadyRead(10000)) << "the window manager did not start";
    ASSERT_EQ(manager.readLine().trimmed(), "ready");
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 16), 0); // never accepted: the connection is made, nothing answers
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QString where = QString("127.0.0.1:%1").arg(ntohs(address.sin_port));
    QProcess editor;
    editor.setProcessChannelMode(QProcess::ForwardedChannels);
    editor.start(TVMGSE_PATH, {"-ds", where, "-db", "waits", "-ss", where, "-sc", "waits_schema"});
    ASSERT_TRUE(editor.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect shown;
    std::set<QRgb> colours;
    while (clock.elapsed() < 6000 && colours.size() < 2) {
        QThread::msleep(200);
        QProcess info;
        info.start("xwininfo", {"-name", "Tervale MongoDB Schema Editor"});
        info.waitForFinished(5000);
        const QString text = QString::fromUtf8(info.readAllStandardOutput());
        auto number = [&text](const char* label) {
            const int at = text.indexOf(label);
            return at < 0 ? -1 : text.mid(at + int(strlen(label))).split('\n').first().trimmed().toInt();
        };
        if (!text.contains("IsViewable")) continue;
        shown = QRect(number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"),
                      number("Height:"));
        const QImage screen_now = screen->grabWindow(0).toImage();
        colours.clear();
        for (int y = shown.top(); y <= shown.bottom(); y += 1)
            for (int x = shown.left(); x <= shown.right(); x += 1) colours.insert(screen_now.pixel(x, y));
    }
    const qint64 waited = clock.elapsed();
    QDir().mkpath(SCREENSHOT_DIR);
    EXPECT_TRUE(screen->grabWindow(0).save(QString(SCREENSHOT_DIR) + "/tvmgse_connecting.png", "PNG"));
    EXPECT_FALSE(shown.isEmpty()) << "no connecting window";
    EXPECT_GE(colours.size(), 2u) << "the connecting window is blank";
    EXPECT_LT(waited, 6000);
    EXPECT_EQ(editor.state(), QProcess::Running) << "still waiting for the server";
    editor.terminate();
    EXPECT_TRUE(editor.waitForFinished(10000));
    close(silent);
    manager.terminate();
    EXPECT_TRUE(manager.waitForFinished(10000));
}

// Without connections the tree still shows the catalog: catalogs, then
// their tables (the schema level "dbo" is not shown).
TEST(EditorWindowTree, ShowsTheCatalog) {
    DBINFO info;
    info.catalog.add("sales", "dbo", "people");
    info.catalog.add("sales", "dbo", "orders");
    info.catalog.add("sales", "dbo", "people");
    Schema window(info, "Tervale MongoDB Schema Editor (Read Only Mode)");
    EXPECT_EQ(window.windowTitle(), "Tervale MongoDB Schema Editor (Read Only Mode)");
    QTreeWidget* tree = window.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* catalog = tree->topLevelItem(0);
    EXPECT_EQ(catalog->text(0), "sales");
    ASSERT_EQ(catalog->childCount(), 2);
    EXPECT_EQ(catalog->child(0)->text(0), "people");
    EXPECT_EQ(catalog->child(1)->text(0), "orders");
    EXPECT_EQ(tree->currentItem(), catalog->child(0)) << "the first table is shown at once";
    EXPECT_EQ(info.current_table, "people");
    window.show();
    QApplication::processEvents();
    QDir().mkpath(SCREENSHOT_DIR);
    EXPECT_TRUE(window.grab().save(QString(SCREENSHOT_DIR) + "/tvmgse_tree.png", "PNG"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
