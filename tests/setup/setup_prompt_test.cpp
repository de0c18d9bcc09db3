// SQLDriverConnect with SQL_DRIVER_PROMPT through libodbc, the driver and
// the built setup library: the dialog comes filled from the data source,
// the test fills in the rest and the connection is made; Cancel is
// SQL_NO_DATA; no display, or no usable setup library, is SQL_ERROR with
// IM008 and the process lives on. This process has no Qt application of its
// own: the setup library makes it.
#include "odbc_fixture.h"
#include "setup_gui.h"
#include "setup_sandbox.h"
#include "test_server.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <functional>
#include <thread>

using namespace tv::testing;

namespace {

SQLHWND const window = reinterpret_cast<SQLHWND>(0x1);

class SetupPrompt : public ::testing::Test {
protected:
    void prepare(const std::string& setup_path = TV_SETUP_LIBRARY_PATH) {
        sandbox = std::make_unique<SetupSandbox>(setup_path);
        SetupSandbox::add_section(sandbox->user_ini(), "nodb",
                                  {"Driver = " TV_DRIVER_NAME, "Server = " + server, "User = ", "Password = "});
        SetupSandbox::add_section(sandbox->user_ini(), "tls",
                                  {"Driver = " TV_DRIVER_NAME, "Server = " + server, "Database = x", "SSL = true"});
        SetupSandbox::add_section(sandbox->user_ini(), "stored_password",
                                  {"Driver = " TV_DRIVER_NAME, "Server = " + server, "Database = x",
                                   "Password = secret", "Preview = 7"});
        SetupSandbox::add_section(sandbox->user_ini(), "previewed",
                                  {"Driver = " TV_DRIVER_NAME, "Server = " + server, "Database = x", "Preview = 7"});
    }
    std::string server;
    std::unique_ptr<SetupSandbox> sandbox;
};

} // namespace

TEST_F(SetupPrompt, TheDialogCompletesTheConnection) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    server = plain.address();
    prepare();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The library's own application object, made without a dialog.
    void* library = dlopen(TV_SETUP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    using error_fn = int (*)(void*, const char*, void*);
    int made = -1;
    start_qt_quietly([&] { made = reinterpret_cast<error_fn>(dlsym(library, "dsn_complete_error"))(nullptr, nullptr, nullptr); });
    ASSERT_EQ(made, 0);
    ASSERT_NE(QApplication::instance(), nullptr);

    OdbcConnection c;
    std::string shown_server;
    when_modal(is_setup_dialog, [&](QWidget* d) {
        shown_server = edit(d, "Server:")->text().toStdString();
        edit(d, "Database:")->setText("prompted_db");
        button(d, "O&K")->click();
    });
    ASSERT_EQ(c.driver_connect("DSN=nodb", SQL_DRIVER_PROMPT, window), SQL_SUCCESS) << describe(c.diags());
    EXPECT_EQ(shown_server, server);
    EXPECT_NE(c.out_string.find("DATABASE=prompted_db"), std::string::npos) << c.out_string;
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);

    // What the dialog shows is what connects: the data source asks for TLS,
    // which this server does not speak, and the box is unchecked.
    bool shown_checked = false;
    when_modal(is_setup_dialog, [&](QWidget* d) {
        shown_checked = check(d, "SSL:")->isChecked();
        check(d, "SSL:")->setChecked(false);
        button(d, "O&K")->click();
    });
    ASSERT_EQ(c.driver_connect("DSN=tls", SQL_DRIVER_PROMPT, window), SQL_SUCCESS) << describe(c.diags());
    EXPECT_TRUE(shown_checked);
    EXPECT_NE(c.out_string.find("SSL=no"), std::string::npos) << c.out_string;
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);

    // An emptied field is empty for this connection, not the stored value:
    // the stored password without a user would refuse the connect.
    QString shown_password;
    when_modal(is_setup_dialog, [&](QWidget* d) {
        shown_password = edit(d, "&Password:")->text();
        edit(d, "&Password:")->clear();
        edit(d, "Preview Rows:")->clear();
        button(d, "O&K")->click();
    });
    ASSERT_EQ(c.driver_connect("DSN=stored_password", SQL_DRIVER_PROMPT, window), SQL_SUCCESS) << describe(c.diags());
    EXPECT_EQ(shown_password, "secret");
    EXPECT_EQ(c.out_string.find("secret"), std::string::npos) << c.out_string;
    EXPECT_EQ(c.out_string.find("Preview=7"), std::string::npos) << c.out_string;
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    // Left as shown, the stored password is what connects, and fails so.
    when_modal(is_setup_dialog, [&](QWidget* d) { button(d, "O&K")->click(); });
    EXPECT_EQ(c.driver_connect("DSN=stored_password", SQL_DRIVER_PROMPT, window), SQL_ERROR);
    EXPECT_NE(describe(c.diags()).find("username"), std::string::npos) << describe(c.diags());

    // Closed without Cancel, by Escape or by the window's close button: the
    // connection goes on with the data source's values, none of them
    // replaced by an empty one or by what was typed before closing.
    const std::pair<const char*, std::function<void(QWidget*)>> closings[] = {
        {"Escape", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"close button", [](QWidget* d) { d->close(); }},
    };
    for (const auto& [how, close] : closings) {
        SCOPED_TRACE(how);
        when_modal(is_setup_dialog, [&, close = close](QWidget* d) {
            edit(d, "Database:")->setText("typed_db");
            close(d);
        });
        ASSERT_EQ(c.driver_connect("DSN=previewed", SQL_DRIVER_PROMPT, window), SQL_SUCCESS) << describe(c.diags());
        EXPECT_NE(c.out_string.find("PREVIEW=7;"), std::string::npos) << c.out_string;
        EXPECT_NE(c.out_string.find("DATABASE=x"), std::string::npos) << c.out_string;
        EXPECT_EQ(c.out_string.find("typed_db"), std::string::npos) << c.out_string;
        ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    }

    when_modal(is_setup_dialog, [&](QWidget* d) { button(d, "&Cancel")->click(); });
    EXPECT_EQ(c.driver_connect("DSN=nodb", SQL_DRIVER_PROMPT, window), SQL_NO_DATA);
    EXPECT_EQ(SQLDisconnect(c.dbc), SQL_ERROR);

    // Another thread than the one of the application object shows nothing.
    SQLRETURN from_thread = SQL_SUCCESS;
    std::thread([&] { from_thread = c.driver_connect("DSN=nodb", SQL_DRIVER_PROMPT, window); }).join();
    EXPECT_EQ(from_thread, SQL_ERROR);
    EXPECT_EQ(c.first_state(), "IM008");
}

TEST_F(SetupPrompt, NoDisplayIsAnErrorNotACancel) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    server = plain.address();
    prepare();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    OdbcConnection c;
    EXPECT_EQ(c.driver_connect("DSN=nodb", SQL_DRIVER_PROMPT, window), SQL_ERROR);
    const auto diags = c.diags();
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].sqlstate, "IM008");
    EXPECT_NE(diags[0].message.find("Dialog failed"), std::string::npos) << describe(diags);
    // The host is still here and can connect without a prompt.
    EXPECT_EQ(c.driver_connect("DSN=nodb;DATABASE=x", SQL_DRIVER_NOPROMPT), SQL_SUCCESS) << describe(c.diags());
}

// Only the registered file, by its absolute path: the reason says which.
// One process per case, as the installer keeps odbcinst.ini's values.
struct UnusableSetup {
    const char* setup;
    const char* reason;
};

class SetupPromptUnusable : public SetupPrompt, public ::testing::WithParamInterface<UnusableSetup> {};

TEST_P(SetupPromptUnusable, IsAnError) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    server = plain.address();
    prepare(GetParam().setup);
    OdbcConnection c;
    EXPECT_EQ(c.driver_connect("DSN=nodb", SQL_DRIVER_PROMPT, window), SQL_ERROR);
    const auto diags = c.diags();
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].sqlstate, "IM008");
    EXPECT_NE(diags[0].message.find(GetParam().reason), std::string::npos) << describe(diags);
}

INSTANTIATE_TEST_SUITE_P(Setup, SetupPromptUnusable,
                         ::testing::Values(UnusableSetup{"/nonexistent/libtvmgS.so",
                                                         "Unable to load setup library (/nonexistent/libtvmgS.so"},
                                           UnusableSetup{"libtvmgS.so", "not an absolute path"}));
