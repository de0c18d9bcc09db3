// The editor opened on a data source, as the setup library starts it: the
// real tvmgse program under a virtual X server, its screen saved as a PNG
// for a person to look at, its window found by its title; and the window's
// tree built in-process from a catalog.
#include "editor_fixture.h"
#include "odbc_config.h"
#include "schema_window.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QTreeWidget>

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

class EditorWindow : public EditorDatabases {};

TEST_F(EditorWindow, OpensOnADataSource) {
    insert(data_db, "people", R"({"name": "Ann", "tags": ["a"]})");
    insert(data_db, "orders", R"({"total": 2.5})");
    connect();
    int code = 0;
    ASSERT_TRUE(SchemaStore::createSchema(info, &code)) << code;

    tv::testing::OdbcConfig config;
    config.add_dsn("editor_window", {"Server = " + server.address(), "Database = " + data_db,
                                     "MD_Server = " + server.address(), "MD_Database = " + schema_db});
    QProcess editor;
    editor.setProcessChannelMode(QProcess::ForwardedChannels);
    editor.start(TVMGSE_PATH, {"-dsn", "editor_window"});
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
    const QString file = QString(SCREENSHOT_DIR) + "/tvmgse_dsn.png";
    EXPECT_TRUE(screen->grabWindow(0).save(file, "PNG")) << file.toStdString();
    EXPECT_EQ(editor.state(), QProcess::Running) << "the editor stays open until it is closed";
    editor.terminate();
    EXPECT_TRUE(editor.waitForFinished(10000));
}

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
    ASSERT_EQ(catalog->childCount(), 1);
    QTreeWidgetItem* schema = catalog->child(0);
    EXPECT_EQ(schema->text(0), "dbo");
    ASSERT_EQ(schema->childCount(), 2);
    EXPECT_EQ(schema->child(0)->text(0), "people");
    EXPECT_EQ(schema->child(1)->text(0), "orders");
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
