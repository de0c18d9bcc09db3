// The settings dialog driven in-process under Qt's offscreen platform,
// through the real installer (SQLConfigDataSource loads the built library)
// and through the driver's prompt entry: every field loaded from a data
// source, edited and saved; renames; the system-file password question;
// the connection test against the test server; the schema editor start.
#include "odbc_fixture.h"
#include "setup_gui.h"
#include "setup_sandbox.h"
#include "test_server.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QtTest/QTest>

using namespace tv::testing;

namespace {

// A null handle means no window is asked for, so any non-null value makes the library show its
// dialog. The value 1 is no real window; it only has to differ from null, and both the installer
// call and the prompt entry get it.
const HWND window = reinterpret_cast<HWND>(1);

// Blocks while the dialog is modal and returns once it has closed. A test therefore arms its
// when_modal handler before this call, and that handler does the clicking. The list holds embedded
// NULs between its entries, so it stays in a std::string that outlives the call.
BOOL config(WORD request, const std::vector<std::string>& entries) {
    const std::string list = attribute_list(entries);
    return SQLConfigDataSource(window, request, TV_DRIVER_NAME, list.c_str());
}

// One row serves four steps: the line written to the fixture, the text expected on loading, the
// text typed, and the value expected in the file after saving. Keep typed different from stored,
// or a save that wrote nothing would still pass.
struct TextField {
    const char* label;
    const char* key;
    const char* stored; // in the fixture's section
    const char* typed;  // by the test
};
// In the order of the dialog's DSN keys.
const TextField text_fields[] = {
    {"D&escription:", "Description", "Nightly feed", "Weekly feed"},
    {"&User Name:", "User", "ann", "bob"},
    // An emptied password is saved as empty: the prompt asks for it.
    {"&Password:", "Password", "pw1", ""},
    {"Server:", "Server", "db1:27018", "db3:27019"},
    {"Database:", "Database", "sales", "archive"},
    {"Schema User Name:", "MD_User", "meta", "meta2"},
    {"Schema Password:", "MD_Password", "pw2", "pw2b"},
    {"Schema Server:", "MD_Server", "db2", "db4"},
    {"Schema Database:", "MD_Database", "schema", "schema2"},
    {"Auth Source:", "AUTH_SOURCE", "admin", "users"},
    {"Log File:", "Logfile", "/tmp/tv.log", "/tmp/tv2.log"},
    {"PEM File:", "pem_file", "/etc/c.pem", "/etc/d.pem"},
    {"CA File:", "ca_file", "/etc/ca.pem", "/etc/ca2.pem"},
    {"CRL File:", "crl_file", "/etc/crl.pem", "/etc/crl2.pem"},
    {"CA Directory:", "ca_dir", "/etc/cas", "/etc/cas2"},
    {"PEM Password:", "pem_pwd", "pw3", "pw3b"},
    {"Preview Rows:", "Preview", "250", "300"},
};
// The configure test clicks each box exactly once, so no typed column is needed: the saved value
// is the opposite of shown, written as Yes or No.
struct BoxField {
    const char* label;
    const char* key;
    const char* stored;
    bool shown; // checked only for a stored value of exactly 1
};
// The stored spellings vary on purpose. YES, yes and 1 all load as checked; No, no, 31 and process
// load as unchecked. So MD_SRV_DNS with 31 starts clear and one click saves Yes, while a box
// nobody touches must keep its 31, which the rename test checks.
const BoxField box_fields[] = {
    {"Driver Logging:", "Logging", "YES", true},
    {"Default to WCHAR:", "DefaultW", "yes", true},
    {"Ignore Auth:", "IgnoreAuth", "No", false},
    {"SSL:", "SSL", "yes", true},
    {"SRV_DNS:", "SRV_DNS", "1", true},
    {"Schema SRV_DNS:", "MD_SRV_DNS", "31", false},
    {"SASL:", "SASL", "process", false},
    {"Weak Validation:", "weak_cert_validation", "no", false},
};

// Builds the section from both tables, so a new row reaches the file without a change here.
// relational_opt is in neither table: it lets the tests see that a save or a rename keeps keys the
// dialog has no field for.
std::vector<std::string> fixture_lines() {
    std::vector<std::string> lines = {"Driver = " TV_DRIVER_NAME};
    for (const TextField& f : text_fields) lines.push_back(std::string(f.key) + " = " + f.stored);
    for (const BoxField& f : box_fields) lines.push_back(std::string(f.key) + " = " + f.stored);
    lines.push_back("relational_opt = 1");
    return lines;
}

} // namespace

// The handler runs while SQLConfigDataSource waits in the dialog: it compares every field with the
// fixture, then edits them all and clicks OK. Only after the call returns is the file read back.
TEST(SetupDialog, ConfigureShowsEverySettingAndSavesEveryKey) {
    SetupSandbox box;
    SetupSandbox::add_section(box.user_ini(), "Sales", fixture_lines());
    // The checks inside the handler count for nothing if the dialog never appears. This flag turns
    // that silent pass into a failure.
    bool ran = false;
    when_modal(is_setup_dialog, [&](QWidget* d) {
        ran = true;
        EXPECT_EQ(d->windowTitle(), "Tervale MongoDB ODBC Driver DSN Setup");
        // Comparing with an empty list instead of calling empty() makes a failure print the texts
        // that are cut off.
        EXPECT_EQ(cut_texts(d), std::vector<std::string>{});
        // Shown on a 1280x1024 screen as a whole.
        EXPECT_LE(d->height(), 1024 - 60);
        QLineEdit* name = edit(d, "&DSN:");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "Sales");
        // Configuring works on a source that already has its name, so the name is locked here.
        // Renaming is possible only through the add request, where the same field is enabled.
        EXPECT_FALSE(name->isEnabled());
        for (const TextField& f : text_fields) {
            QLineEdit* e = edit(d, f.label);
            ASSERT_NE(e, nullptr) << f.label;
            EXPECT_EQ(e->text().toStdString(), f.stored) << f.label;
        }
        for (const BoxField& f : box_fields) {
            QCheckBox* c = check(d, f.label);
            ASSERT_NE(c, nullptr) << f.label;
            EXPECT_EQ(c->isChecked(), f.shown) << f.label << " stored as " << f.stored;
        }
        EXPECT_EQ(edit(d, "&Password:")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(edit(d, "Preview Rows:")->maxLength(), 10);
        EXPECT_TRUE(screenshot(d, "setup_configure.png"));
        // A second pass, so that every stored value has been compared before the first edit. The
        // text arrives as key events, as from a user. For the password typed is empty: clear()
        // empties the field and keyClicks sends nothing, which leaves it blank for the save.
        for (const TextField& f : text_fields) {
            QLineEdit* e = edit(d, f.label);
            e->clear();
            QTest::keyClicks(e, f.typed);
        }
        for (const BoxField& f : box_fields) check(d, f.label)->click();
        QTest::mouseClick(button(d, "O&K"), Qt::LeftButton);
    });
    // The list gives only the name, so whatever else the dialog shows must have been read from the
    // fixture's section.
    ASSERT_TRUE(config(ODBC_CONFIG_DSN, {"DSN=Sales"})) << installer_errors();
    ASSERT_TRUE(ran);
    const auto sales = SetupSandbox::section(box.user_ini(), "Sales");
    for (const TextField& f : text_fields) EXPECT_EQ(SetupSandbox::value(sales, f.key), f.typed) << f.key;
    // For example, DefaultW is stored as yes, shows checked, is clicked once and must be saved as
    // No; SASL is stored as process, shows clear and must be saved as Yes.
    for (const BoxField& f : box_fields) EXPECT_EQ(SetupSandbox::value(sales, f.key), f.shown ? "No" : "Yes") << f.key;
    // Keys the dialog does not own stay; the section keeps its driver.
    EXPECT_EQ(SetupSandbox::value(sales, "relational_opt"), "1");
    EXPECT_EQ(SetupSandbox::value(sales, "Driver"), TV_DRIVER_NAME);
    EXPECT_EQ(SetupSandbox::mode_of(box.user_ini()), 0600u);
}

// On the screen the test runs on (800x600 offscreen, 1024x768 under the X
// server): both layouts fit its available room, their buttons lie inside
// the window, and every field can be scrolled into sight. The screen is
// saved as a PNG.
TEST(SetupDialog, BothLayoutsFitTheScreen) {
    SetupSandbox box;
    SetupSandbox::add_section(box.user_ini(), "Sales", fixture_lines());
    // The prompt layout has no installer request, so its entry point is looked up in the library
    // directly. The configure layout still goes through SQLConfigDataSource.
    void* library = dlopen(TV_SETUP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    const auto complete = reinterpret_cast<dsn_complete_info_fn>(dlsym(library, DSN_COMPLETE_INFO_EXPORT));
    for (const bool prompt : {false, true}) {
        SCOPED_TRACE(prompt ? "prompt" : "configure");
        bool ran = false;
        when_modal(is_setup_dialog, [&](QWidget* d) {
            ran = true;
            // Lets pending show, resize and layout events run first; geometry read before them
            // could be that of a window not yet laid out.
            QApplication::processEvents();
            const QRect room = d->screen()->availableGeometry();
            const std::string size = std::to_string(room.width()) + "x" + std::to_string(room.height());
            SCOPED_TRACE(size);
            // frameGeometry includes the title bar and borders, which width() and height() leave
            // out, so a window whose frame alone sticks out of the available area is caught as
            // well.
            EXPECT_LE(d->frameGeometry().width(), room.width());
            EXPECT_LE(d->frameGeometry().height(), room.height());
            for (const char* name : {"&Test", "O&K", "&Cancel"}) {
                QPushButton* b = button(d, name);
                ASSERT_NE(b, nullptr) << name;
                // The button's position is relative to its parent, so it is mapped into the
                // dialog's coordinates before the comparison with d->rect(). isVisible() alone
                // would not do: it stays true for a button that lies outside the window's edge.
                const QRect at(b->mapTo(d, QPoint(0, 0)), b->size());
                EXPECT_TRUE(b->isVisible() && d->rect().contains(at)) << name;
            }
            auto* scroll = d->findChild<QScrollArea*>();
            ASSERT_NE(scroll, nullptr);
            std::vector<std::string> unreachable;
            for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
                // Only what a user operates has to be reachable: line edits and all kinds of
                // buttons, check boxes included. Labels and plain containers are passed over.
                if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractButton*>(w)) continue;
                // The whole widget, not only a line edit's cursor.
                const QPoint centre = w->mapTo(scroll->widget(), w->rect().center());
                // The margins are half the widget's size plus one pixel around its centre, so the
                // scroll area has to bring in the whole widget. A field 200 wide gets a margin of
                // 101 to each side.
                scroll->ensureVisible(centre.x(), centre.y(), w->width() / 2 + 1, w->height() / 2 + 1);
                QApplication::processEvents();
                const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
                // Misses are collected rather than asserted one by one, so a single failure lists
                // every unreachable widget by its tooltip.
                if (!scroll->viewport()->rect().contains(at)) unreachable.push_back(w->toolTip().toStdString());
            }
            EXPECT_EQ(unreachable, std::vector<std::string>{});
            EXPECT_EQ(cut_texts(d), std::vector<std::string>{});
            // The loop leaves the area scrolled to the last widget; going back to the top makes
            // the picture show the beginning of the form.
            scroll->verticalScrollBar()->setValue(0);
            d->repaint();
            QApplication::processEvents();
            const std::string name = std::string(prompt ? "setup_prompt_" : "setup_configure_") + size + ".png";
            // Under X the whole screen is grabbed, window frame included, which is why the server
            // first gets time to draw. On other platforms the helper saves the dialog itself. The
            // screen size in the file name keeps runs on different screens from overwriting each
            // other.
            if (QGuiApplication::platformName() == "xcb") {
                QThread::msleep(300); // let the X server draw it
                QApplication::processEvents();
                EXPECT_TRUE(d->screen()->grabWindow(0).save(QString(TV_SCREENSHOT_DIR "/") + name.c_str(), "PNG"));
            } else {
                EXPECT_TRUE(screenshot(d, name));
            }
            QTest::mouseClick(button(d, "&Cancel"), Qt::LeftButton);
        });
        if (prompt) {
            ConnectionSettings record{};
            // Cancel is answered differently on the two paths: the prompt entry returns 100, while
            // the installer call below counts a cancelled dialog as success.
            EXPECT_EQ(complete(nullptr, window, &record), 100);
        } else {
            ASSERT_TRUE(config(ODBC_CONFIG_DSN, {"DSN=Sales"})) << installer_errors();
        }
        EXPECT_TRUE(ran);
    }
}

TEST(SetupDialog, AddingUnderANewNameMovesTheSourceAfterItIsWritten) {
    SetupSandbox box;
    SetupSandbox::add_section(box.user_ini(), "Sales", fixture_lines());
    when_modal(is_setup_dialog, [&](QWidget* d) {
        QLineEdit* name = edit(d, "&DSN:");
        EXPECT_TRUE(name->isEnabled());
        name->setText("Sales 2");
        QTest::mouseClick(button(d, "O&K"), Qt::LeftButton);
    });
    // The list names the source twice. DSN=Sales has to decide, not the earlier dsn=A: only Sales
    // has the stored values that are looked for in the moved section below.
    ASSERT_TRUE(config(ODBC_ADD_DSN, {"dsn=A", "DSN=Sales"})) << installer_errors();
    EXPECT_TRUE(SetupSandbox::section(box.user_ini(), "Sales").empty());
    const auto moved = SetupSandbox::section(box.user_ini(), "Sales 2");
    // Driver, the keys the dialog does not own, then its own in their order.
    ASSERT_EQ(moved.size(), 2 + dsn_key_order().size());
    EXPECT_EQ(moved[0].key, "Driver");
    EXPECT_EQ(moved[1].key, "relational_opt");
    // The offset of 2 skips Driver and relational_opt. The fixture put relational_opt last, so
    // finding it second shows that the new section is written in the library's own order and not
    // copied line by line.
    for (size_t i = 0; i < dsn_key_order().size(); ++i) EXPECT_EQ(moved[i + 2].key, dsn_key_order()[i]);
    // Neither the list nor the handler gave a server or a password, so these values can only have
    // come from the old section.
    EXPECT_EQ(SetupSandbox::value(moved, "Server"), "db1:27018");
    EXPECT_EQ(SetupSandbox::value(moved, "Password"), "pw1");
    // Boxes left alone: a plain flag is written as Yes/No, a driver level
    // the box cannot show stays as stored.
    EXPECT_EQ(SetupSandbox::value(moved, "SSL"), "Yes");
    EXPECT_EQ(SetupSandbox::value(moved, "SASL"), "process");
    EXPECT_EQ(SetupSandbox::value(moved, "MD_SRV_DNS"), "31");
}

TEST(SetupDialog, ANewSourceShowsDefaultsAndRefusesABadName) {
    SetupSandbox box;
    QString warning;
    when_modal(is_setup_dialog, [&](QWidget* d) {
        EXPECT_EQ(edit(d, "&DSN:")->text(), "");
        EXPECT_EQ(edit(d, "Server:")->text(), "127.0.0.1");
        EXPECT_TRUE(edit(d, "&DSN:")->isEnabled());
        edit(d, "&DSN:")->setText("bad[name]");
        // Has to be armed before the click: OK opens the warning as a nested modal box, and
        // mouseClick does not return until that box has been answered.
        answer_message_box(nullptr, &warning);
        QTest::mouseClick(button(d, "O&K"), Qt::LeftButton);
        // Refused: the dialog is still up, and Cancel leaves.
        EXPECT_TRUE(d->isVisible());
        QTest::mouseClick(button(d, "&Cancel"), Qt::LeftButton);
    });
    // Two NULs are an attribute list without entries. With no DSN given, the dialog must open with
    // an empty name and the default server.
    const std::string empty_list(2, '\0');
    ASSERT_TRUE(SQLConfigDataSource(window, ODBC_ADD_DSN, TV_DRIVER_NAME, empty_list.c_str()));
    EXPECT_NE(warning.indexOf("data source name"), -1) << warning.toStdString();
    EXPECT_TRUE(SetupSandbox::section(box.user_ini(), "bad[name]").empty());
}

TEST(SetupDialog, APasswordForTheSystemFileIsSavedOnlyWhenConfirmed) {
    SetupSandbox box;
    QString question;
    when_modal(is_setup_dialog, [&](QWidget* d) {
        // The password is already filled in from the list, so OK alone raises the question.
        // Answering No must leave the dialog open and the system file untouched, which is checked
        // while the dialog is still up; the second OK is answered with Yes and saves.
        answer_message_box(nullptr, &question, QMessageBox::No);
        QTest::mouseClick(button(d, "O&K"), Qt::LeftButton);
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(SetupSandbox::section(box.system_ini(), "Shared").empty());
        answer_message_box(nullptr, nullptr, QMessageBox::Yes);
        QTest::mouseClick(button(d, "O&K"), Qt::LeftButton);
    });
    ASSERT_TRUE(config(ODBC_ADD_SYS_DSN, {"DSN=Shared", "Server=db9", "PWD=secret"})) << installer_errors();
    EXPECT_NE(question.indexOf("readable by every user"), -1) << question.toStdString();
    const auto shared = SetupSandbox::section(box.system_ini(), "Shared");
    EXPECT_EQ(SetupSandbox::value(shared, "Password"), "secret");
    // Without a password there is nothing to ask.
    bool asked = false;
    // This watcher is expected never to fire. Should the question appear after all, it records
    // that and dismisses the box, so the test fails on the flag below instead of waiting on an
    // open box.
    when_modal(is_message_box, [&](QWidget* w) {
        asked = true;
        qobject_cast<QMessageBox*>(w)->reject();
    });
    when_modal(is_setup_dialog, [&](QWidget* d) { QTest::mouseClick(button(d, "O&K"), Qt::LeftButton); });
    ASSERT_TRUE(config(ODBC_ADD_SYS_DSN, {"DSN=Open", "Server=db9"})) << installer_errors();
    EXPECT_FALSE(asked);
    EXPECT_EQ(SetupSandbox::value(SetupSandbox::section(box.system_ini(), "Open"), "Server"), "db9");
}

TEST(SetupDialog, PromptModeFillsTheDriversRecord) {
    SetupSandbox box;
    void* library = dlopen(TV_SETUP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    const auto complete = reinterpret_cast<dsn_complete_info_fn>(dlsym(library, DSN_COMPLETE_INFO_EXPORT));
    // Zeroed first, so every field not set below is an empty string or 0. That is why the logging
    // box must start unchecked.
    ConnectionSettings record{};
    std::snprintf(record.server, sizeof record.server, "db1");
    std::snprintf(record.database, sizeof record.database, "sales");
    // Names no section in the sandbox. The prompt layout has no name field, and after OK the
    // record's dsn must come back empty, since the connection is then described by the fields
    // themselves.
    std::snprintf(record.dsn, sizeof record.dsn, "Nowhere");
    when_modal(is_setup_dialog, [&](QWidget* d) {
        EXPECT_EQ(cut_texts(d), std::vector<std::string>{});
        EXPECT_EQ(edit(d, "&DSN:"), nullptr);
        EXPECT_EQ(edit(d, "Server:")->text(), "db1");
        EXPECT_EQ(edit(d, "Database:")->text(), "sales");
        EXPECT_FALSE(check(d, "Driver Logging:")->isChecked());
        EXPECT_TRUE(screenshot(d, "setup_prompt.png"));
        QTest::keyClicks(edit(d, "&User Name:"), "ann");
        QTest::keyClicks(edit(d, "&Password:"), "pw");
        check(d, "Driver Logging:")->click();
        check(d, "SSL:")->click();
        QTest::mouseClick(button(d, "O&K"), Qt::LeftButton);
    });
    EXPECT_EQ(complete(nullptr, window, &record), 0);
    EXPECT_STREQ(record.dsn, "");
    EXPECT_STREQ(record.user, "ann");
    EXPECT_STREQ(record.password, "pw");
    EXPECT_STREQ(record.server, "db1");
    // The two boxes write different numbers when ticked: logging becomes 31, whereas a plain flag
    // such as ssl becomes 1.
    EXPECT_EQ(record.logging, 31);
    EXPECT_EQ(record.ssl, 1);

    // Escape closes without Cancel: 0, and the record keeps its values.
    when_modal(is_setup_dialog, [&](QWidget* d) {
        edit(d, "Server:")->setText("elsewhere");
        QTest::keyClick(d, Qt::Key_Escape);
    });
    // OK and Escape both return 0, so the return value cannot tell them apart. Only the record
    // shows that the edited server name was dropped.
    EXPECT_EQ(complete(nullptr, window, &record), 0);
    EXPECT_STREQ(record.server, "db1");
    when_modal(is_setup_dialog, [&](QWidget* d) { QTest::mouseClick(button(d, "&Cancel"), Qt::LeftButton); });
    EXPECT_EQ(complete(nullptr, window, &record), 100);
}

TEST(SetupDialog, CutAndCopyTakeTheWholeTextButNeverAPassword) {
    SetupSandbox box;
    when_modal(is_setup_dialog, [&](QWidget* d) {
        // A known text on the clipboard makes a refused cut visible: had the password been taken,
        // or the clipboard merely cleared, this text would be gone.
        QApplication::clipboard()->setText("before");
        QLineEdit* password = edit(d, "&Password:");
        password->setText("secret");
        password->selectAll();
        QTest::keySequence(password, QKeySequence::Cut);
        EXPECT_EQ(password->text(), "secret");
        EXPECT_EQ(QApplication::clipboard()->text(), "before");
        QLineEdit* server = edit(d, "Server:");
        server->setText("db1:27018");
        // Selects only db1, the first three characters. The cut must still empty the field and put
        // all of db1:27018 on the clipboard.
        server->setSelection(0, 3);
        QTest::keySequence(server, QKeySequence::Cut);
        EXPECT_EQ(server->text(), "");
        EXPECT_EQ(QApplication::clipboard()->text(), "db1:27018");
        QTest::mouseClick(button(d, "&Cancel"), Qt::LeftButton);
    });
    ASSERT_TRUE(config(ODBC_ADD_DSN, {"DSN=Clip"}));
    EXPECT_TRUE(SetupSandbox::section(box.user_ini(), "Clip").empty());
}

TEST(SetupDialog, TheSchemaEditorGetsAnArgumentListAndItsSecretsOnStandardInput) {
    SetupSandbox box(TV_SETUP_LIBRARY_PATH, TV_EDITOR_STANDIN);
    const auto log = box.dir / "standin.log";
    setenv("TV_STANDIN_LOG", log.c_str(), 1);
    when_modal(is_setup_dialog, [&](QWidget* d) {
        // A quote in a value stays inside its one argument.
        edit(d, "Server:")->setText("db1\" -dsn \"evil");
        edit(d, "Database:")->setText("sales");
        edit(d, "&User Name:")->setText("ann");
        edit(d, "&Password:")->setText("p w\"1");
        edit(d, "Schema Password:")->setText("pw2");
        edit(d, "PEM Password:")->setText("pw3");
        edit(d, "CA File:")->setText("/etc/ca file.pem");
        edit(d, "Preview Rows:")->setText("");
        check(d, "SSL:")->setChecked(true);
        check(d, "Ignore Auth:")->setChecked(true);
        QTest::mouseClick(button(d, "Schema"), Qt::LeftButton);
        QTest::mouseClick(button(d, "&Cancel"), Qt::LeftButton);
    });
    ASSERT_TRUE(config(ODBC_ADD_DSN, {"DSN=Edit"}));
    // Each arg line is one element of the child's argument vector, so the quoted server text on a
    // single line proves it was not split. Empty fields such as the schema server produce no
    // argument, except that empty Preview Rows becomes -ps 0. The three passwords appear only
    // after stdin:, because other processes can often read a command line.
    EXPECT_EQ(file_text(log), "arg:-ds\narg:db1\" -dsn \"evil\narg:-db\narg:sales\narg:-du\narg:ann\narg:-ps\narg:0\n"
                              "arg:-ssl\narg:Y\narg:-ignoreauth\narg:Y\narg:-cafile\narg:/etc/ca file.pem\narg:--secrets-stdin\n"
                              "stdin:Password=p w\"1\nMD_Password=pw2\npem_pwd=pw3\n");
}

// An editor that cannot be started is said so.
TEST(SetupDialog, AnEditorThatCannotStartIsReported) {
    // The path does not exist, so the start itself fails. The dialog must survive the report, as
    // Cancel is still clicked afterwards.
    SetupSandbox missing(TV_SETUP_LIBRARY_PATH, "/nonexistent/tvmgse");
    QString caption;
    when_modal(is_setup_dialog, [&](QWidget* d) {
        answer_message_box(&caption, nullptr);
        QTest::mouseClick(button(d, "Schema"), Qt::LeftButton);
        QTest::mouseClick(button(d, "&Cancel"), Qt::LeftButton);
    });
    ASSERT_TRUE(config(ODBC_ADD_DSN, {"DSN=Edit"}));
    EXPECT_EQ(caption, "Create process failed");
}

TEST(SetupDialog, TestButtonConnectsWithTheUnsavedFields) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    SetupSandbox box;
    struct Case {
        std::string server;
        const char* user; // with the password "wrong", which this server knows for no user
        bool ignore_auth;
        const char* caption_icon; // "information" or "warning"
        std::string text;
    };
    const std::string host_only = plain.address().substr(0, plain.address().rfind(':'));
    // The text is matched as a substring. Leaving out the first letter of uthentication lets the
    // driver's message start the word with either case.
    const Case cases[] = {
        {plain.address(), "", false, "information", "Connected to MongoDB"},
        {"", "", false, "warning", "Unable to connect without a server"},
        // Nothing listens there: the driver's reason names the address.
        {host_only + ":1", "", false, "warning", host_only + ":1"},
        // Credentials the server refuses, unless the box says to leave them out.
        {plain.address(), "nobody", false, "warning", "uthentication"},
        {plain.address(), "nobody", true, "information", "Connected to MongoDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server + " " + c.user + (c.ignore_auth ? " ignored" : ""));
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        when_modal(is_setup_dialog, [&](QWidget* d) {
            edit(d, "Server:")->setText(QString::fromStdString(c.server));
            edit(d, "Database:")->setText("setup_test");
            edit(d, "&User Name:")->setText(c.user);
            edit(d, "&Password:")->setText(*c.user ? "wrong" : "");
            check(d, "Ignore Auth:")->setChecked(c.ignore_auth);
            // Nested inside the dialog's handler and armed just before Test is clicked, because
            // the result box is modal and holds up that click. The variables captured by reference
            // stay alive, since config() below does not return before the dialog has closed.
            when_modal(is_message_box, [&](QWidget* w) {
                auto* m = qobject_cast<QMessageBox*>(w);
                caption = m->windowTitle();
                text = m->text();
                icon = m->icon();
                m->button(QMessageBox::Ok)->click();
            });
            QTest::mouseClick(button(d, "&Test"), Qt::LeftButton);
            // Checked after the result box is gone: the button must be usable for another try,
            // whether the connection worked or failed.
            EXPECT_TRUE(button(d, "&Test")->isEnabled());
            QTest::mouseClick(button(d, "&Cancel"), Qt::LeftButton);
        });
        ASSERT_TRUE(config(ODBC_ADD_DSN, {"DSN=Probe"}));
        EXPECT_EQ(caption, "MongoDB ODBC Driver Test");
        EXPECT_EQ(icon, std::string(c.caption_icon) == "information" ? QMessageBox::Information : QMessageBox::Warning);
        EXPECT_NE(text.indexOf(QString::fromStdString(c.text)), -1) << text.toStdString();
    }
    // Every round ended with Cancel and no section was ever written, so the connections can only
    // have used what was in the fields.
    EXPECT_TRUE(SetupSandbox::section(box.user_ini(), "Probe").empty());
}

// The tests need their own main because a QApplication must exist on the main thread before the
// library shows a dialog in this process. QApplication keeps a reference to argc, which is valid
// here because main's parameters live until the run ends.
int main(int argc, char** argv) {
    // Offscreen unless the run names a platform (the X server's run does).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Kept to the end, as the setup library keeps its own: Qt's offscreen
    // platform leaves its screen to the process exit.
    start_qt_quietly([&] { new QApplication(argc, argv); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
