// The setup library through the real ODBC installer, without a window:
// SQLConfigDataSource adding, changing and removing data sources, read back
// from the files; the entry points' refusals; ConfigDriver's buffer; the
// driver's registration with odbcinst; and that no display never ends the
// host process.
#include "setup_sandbox.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <thread>

using namespace tv::testing;

namespace {

using ConfigDSN_fn = BOOL (*)(HWND, WORD, LPCSTR, LPCSTR);
using ConfigDSN_I_fn = unsigned char (*)(HWND, WORD, LPCSTR, LPCSTR);
using ConfigDriver_fn = BOOL (*)(HWND, WORD, LPCSTR, LPCSTR, LPSTR, WORD, WORD*);

void* setup_library() {
    void* library = dlopen(TV_SETUP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    return library;
}

template <typename F>
F entry(const char* name) {
    return reinterpret_cast<F>(dlsym(setup_library(), name));
}

BOOL config(WORD request, const std::vector<std::string>& entries) {
    const std::string list = attribute_list(entries);
    return SQLConfigDataSource(nullptr, request, TV_DRIVER_NAME, list.c_str());
}

} // namespace

TEST(SetupConfig, AddChangeAndRemoveWithoutAWindow) {
    SetupSandbox box;
    ASSERT_TRUE(config(ODBC_ADD_DSN, {"DSN=Sales", "Server=db1:27018", "Database=sales", "UID=ann", "PWD=",
                                      "SSL=yes", "Description=Nightly feed", "Logging=31"}))
        << installer_errors();
    auto sales = SetupSandbox::section(box.user_ini(), "Sales");
    ASSERT_FALSE(sales.empty());
    // The installer's Driver first, then every key of the dialog in its order.
    ASSERT_EQ(sales.size(), 1 + dsn_key_order().size());
    EXPECT_EQ(sales[0].key, "Driver");
    EXPECT_EQ(sales[0].value, TV_DRIVER_NAME);
    for (size_t i = 0; i < dsn_key_order().size(); ++i) EXPECT_EQ(sales[i + 1].key, dsn_key_order()[i]);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Server", "db1:27018"}, {"Database", "sales"}, {"User", "ann"},        {"Password", ""},
        // A flag as "Yes"; a log level the dialog has no box state for, as given.
        {"SSL", "Yes"},          {"Description", "Nightly feed"},                {"Logging", "31"},
        {"SASL", "No"},          {"MD_Server", ""},         {"Preview", ""},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(SetupSandbox::value(sales, key), value) << key;
    EXPECT_TRUE(SetupSandbox::section(box.system_ini(), "Sales").empty());
    // The user's file may hold passwords: its owner's only.
    EXPECT_EQ(SetupSandbox::mode_of(box.user_ini()), 0600u);

    // A change keeps what the list does not give and the keys the library
    // does not own.
    ASSERT_TRUE(SQLWritePrivateProfileString("Sales", "relational_opt", "1", "odbc.ini"));
    ASSERT_TRUE(config(ODBC_CONFIG_DSN, {"DSN=Sales", "Database=archive", "MD_Server=db2"})) << installer_errors();
    sales = SetupSandbox::section(box.user_ini(), "Sales");
    EXPECT_EQ(SetupSandbox::value(sales, "Database"), "archive");
    EXPECT_EQ(SetupSandbox::value(sales, "MD_Server"), "db2");
    EXPECT_EQ(SetupSandbox::value(sales, "Server"), "db1:27018");
    EXPECT_EQ(SetupSandbox::value(sales, "SSL"), "Yes");
    EXPECT_EQ(SetupSandbox::value(sales, "relational_opt"), "1");
    EXPECT_EQ(SetupSandbox::value(sales, "Driver"), TV_DRIVER_NAME);

    // A section without Server gets the local address.
    ASSERT_TRUE(config(ODBC_ADD_DSN, {"DSN=Local"})) << installer_errors();
    EXPECT_EQ(SetupSandbox::value(SetupSandbox::section(box.user_ini(), "Local"), "Server"), "127.0.0.1");

    // The trailing ';' of a connection-string habit is not part of the name.
    ASSERT_TRUE(config(ODBC_REMOVE_DSN, {"DSN=Sales;"})) << installer_errors();
    EXPECT_TRUE(SetupSandbox::section(box.user_ini(), "Sales").empty());
    EXPECT_FALSE(SetupSandbox::section(box.user_ini(), "Local").empty());
}

TEST(SetupConfig, ASystemDataSourceGoesToTheSystemFile) {
    SetupSandbox box;
    ASSERT_TRUE(config(ODBC_ADD_SYS_DSN, {"DSN=Shared", "Server=db9", "PWD="})) << installer_errors();
    const auto shared = SetupSandbox::section(box.system_ini(), "Shared");
    EXPECT_EQ(SetupSandbox::value(shared, "Server"), "db9");
    EXPECT_EQ(SetupSandbox::value(shared, "Password"), "");
    EXPECT_TRUE(SetupSandbox::section(box.user_ini(), "Shared").empty());
}

// Without a window nobody can be asked: a password for the file every user
// can read is refused, and nothing is written; the message names the ways
// that work.
TEST(SetupConfig, ASystemDataSourceWithAPasswordIsRefusedWithoutAWindow) {
    SetupSandbox box;
    SetupSandbox::add_section(box.system_ini(), "Kept", {"Driver = " TV_DRIVER_NAME, "Server = db1", "pem_pwd = old"});
    struct Case {
        const char* what;
        WORD request;
        std::vector<std::string> list;
        const char* section;
    };
    const Case cases[] = {
        {"a new source with PWD", ODBC_ADD_SYS_DSN, {"DSN=Shared", "Server=db9", "PWD=secret"}, "Shared"},
        {"a schema password", ODBC_ADD_SYS_DSN, {"DSN=Shared", "MD_Password=pw2"}, "Shared"},
        {"a change keeping a stored one", ODBC_CONFIG_SYS_DSN, {"DSN=Kept", "Server=db2"}, "Kept"},
    };
    const auto entries = [&](const char* section) {
        std::string text;
        for (const IniEntry& e : SetupSandbox::section(box.system_ini(), section)) text += e.key + "=" + e.value + "\n";
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = entries(c.section);
        EXPECT_FALSE(config(c.request, c.list));
        const std::string errors = installer_errors();
        EXPECT_NE(errors.find("11:A password is not saved in a system data source"), std::string::npos) << errors;
        EXPECT_NE(errors.find("user data source"), std::string::npos) << errors;
        EXPECT_NE(errors.find("without credentials"), std::string::npos) << errors;
        EXPECT_EQ(entries(c.section), before);
    }
    // The stored password given up, the change goes through.
    ASSERT_TRUE(config(ODBC_CONFIG_SYS_DSN, {"DSN=Kept", "Server=db2", "pem_pwd="})) << installer_errors();
    EXPECT_EQ(SetupSandbox::value(SetupSandbox::section(box.system_ini(), "Kept"), "Server"), "db2");
    // A user data source keeps its password, in its owner's file.
    ASSERT_TRUE(config(ODBC_ADD_DSN, {"DSN=Mine", "PWD=secret"})) << installer_errors();
    EXPECT_EQ(SetupSandbox::value(SetupSandbox::section(box.user_ini(), "Mine"), "Password"), "secret");
    EXPECT_EQ(SetupSandbox::mode_of(box.user_ini()), 0600u);
}

TEST(SetupConfig, RefusalsPostTheirInstallerError) {
    SetupSandbox box;
    SetupSandbox::add_section(box.user_ini(), "Sales", {"Driver = " TV_DRIVER_NAME, "Server = db1"});
    const auto ConfigDSN = entry<ConfigDSN_fn>("ConfigDSN");
    ASSERT_NE(ConfigDSN, nullptr);
    struct Case {
        const char* name;
        WORD request;
        std::vector<std::string> entries;
        bool null_list;
        const char* error; // "code:text"
    };
    const Case cases[] = {
        {"system request", 4, {"DSN=A"}, false, "5:Invalid type of request"},
        {"unknown request", 9, {"DSN=A"}, false, "5:Invalid type of request"},
        {"config, empty list", ODBC_CONFIG_DSN, {}, false, "7:Invalid lpszAttributes"},
        {"remove, null list", ODBC_REMOVE_DSN, {}, true, "7:Invalid lpszAttributes"},
        {"remove, empty name", ODBC_REMOVE_DSN, {"DSN="}, false, "7:Invalid DSN specified to ODBC_REMOVE_DSN"},
        // Whole keys only: DSNX is no DSN, so nothing names a source to remove.
        {"remove, DSNX", ODBC_REMOVE_DSN, {"DSNX=Sales"}, false, "7:Invalid DSN specified to ODBC_REMOVE_DSN"},
        {"add, bad name", ODBC_ADD_DSN, {"DSN=Sa[les]"}, false, "9:Invalid data source name \"Sa[les]\""},
        {"add, line break", ODBC_ADD_DSN, {"DSN=X", "Server=db1\n[Evil]"}, false,
         "8:The value of Server holds a line break"},
        {"add, carriage return", ODBC_ADD_DSN, {"DSN=X", "PWD=a\rb"}, false, "8:The value of PWD holds a line break"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string list = attribute_list(c.entries);
        EXPECT_FALSE(ConfigDSN(nullptr, c.request, TV_DRIVER_NAME, c.null_list ? nullptr : list.c_str()));
        // Called directly, not through SQLConfigDataSource, nothing empties
        // the installer's queue between cases: the newest record is last.
        const std::string errors = installer_errors();
        EXPECT_EQ(errors.substr(errors.rfind('\n', errors.size() - 2) + 1), std::string(c.error) + "\n");
    }
    EXPECT_EQ(SetupSandbox::value(SetupSandbox::section(box.user_ini(), "Sales"), "Server"), "db1");
    EXPECT_TRUE(SetupSandbox::section(box.user_ini(), "X").empty());

    // ConfigDSN_I answers exactly 0 or 1.
    const auto ConfigDSN_I = entry<ConfigDSN_I_fn>("ConfigDSN_I");
    const std::string ok = attribute_list({"DSN=Y", "DESC=Nightly feed"});
    EXPECT_EQ(ConfigDSN_I(nullptr, ODBC_ADD_DSN, TV_DRIVER_NAME, ok.c_str()), 1);
    EXPECT_EQ(ConfigDSN_I(nullptr, 4, TV_DRIVER_NAME, ok.c_str()), 0);
    // DESC and Description both name the description, whole.
    EXPECT_EQ(SetupSandbox::value(SetupSandbox::section(box.user_ini(), "Y"), "Description"), "Nightly feed");
    const std::string whole = attribute_list({"DSN=Y", "Description=x"});
    EXPECT_TRUE(ConfigDSN(nullptr, ODBC_CONFIG_DSN, TV_DRIVER_NAME, whole.c_str()));
    EXPECT_EQ(SetupSandbox::value(SetupSandbox::section(box.user_ini(), "Y"), "Description"), "x");
}

TEST(SetupConfig, ConfigDriverFillsTheBufferAsFarAsItGoes) {
    const auto ConfigDriver = entry<ConfigDriver_fn>("ConfigDriver");
    ASSERT_NE(ConfigDriver, nullptr);
    const std::string message = "Bye Bye from the Tervale MongoDB ODBC Driver";
    const WORD length = static_cast<WORD>(message.size());
    struct Case {
        WORD size;
        std::string expected; // "#" marks an untouched buffer
    };
    const Case cases[] = {
        {static_cast<WORD>(length + 1), message},
        {static_cast<WORD>(length + 10), message},
        {length, message.substr(0, length - 1)},
        {1, ""},
        {0, "#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[128];
        std::memset(buffer, '#', sizeof buffer);
        buffer[127] = '\0';
        WORD out = 0;
        EXPECT_TRUE(ConfigDriver(nullptr, ODBC_INSTALL_DRIVER, TV_DRIVER_NAME, nullptr, buffer, c.size, &out));
        EXPECT_EQ(out, length);
        if (c.expected == "#") EXPECT_EQ(buffer[0], '#');
        else EXPECT_EQ(std::string(buffer), c.expected);
    }
    WORD out = 0;
    EXPECT_TRUE(ConfigDriver(nullptr, ODBC_REMOVE_DRIVER, TV_DRIVER_NAME, nullptr, nullptr, 0, &out));
    EXPECT_EQ(out, length);
    EXPECT_TRUE(ConfigDriver(nullptr, ODBC_REMOVE_DRIVER, TV_DRIVER_NAME, nullptr, nullptr, 0, nullptr));
    EXPECT_FALSE(ConfigDriver(nullptr, 3, TV_DRIVER_NAME, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(installer_errors(), "5:Invalid type of request\n");
}

TEST(SetupConfig, OdbcinstRegistersTheDriverWithItsSetupLibrary) {
    SetupSandbox box("");
    std::filesystem::remove(box.dir / "sys" / "odbcinst.ini");
    const auto tmpl = box.dir / "driver.tmpl";
    std::ofstream(tmpl) << "[" TV_DRIVER_NAME "]\nDescription = Tervale MongoDB ODBC Driver\nDriver = " TV_DRIVER_PATH
                           "\nSetup = " TV_SETUP_LIBRARY_PATH "\n";
    const std::string command = "odbcinst -i -d -f '" + tmpl.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto driver = SetupSandbox::section(box.dir / "sys" / "odbcinst.ini", TV_DRIVER_NAME);
    EXPECT_EQ(SetupSandbox::value(driver, "Setup"), TV_SETUP_LIBRARY_PATH);
    // The installer finds the library there and goes through ConfigDSN.
    ASSERT_TRUE(config(ODBC_ADD_DSN, {"DSN=Registered", "Server=db3"})) << installer_errors();
    EXPECT_EQ(SetupSandbox::value(SetupSandbox::section(box.user_ini(), "Registered"), "Server"), "db3");
}

TEST(SetupConfig, TheLibraryStaysLoaded) {
    void* library = dlopen(TV_SETUP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(dlclose(library), 0);
    void* again = dlopen(TV_SETUP_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr);
}

// Without any display, asking for a window shows nothing, keeps the process
// alive and says why.
TEST(SetupConfig, NoDisplayMeansNoDialogAndNoAbort) {
    SetupSandbox box;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    const auto ConfigDSN = entry<ConfigDSN_fn>("ConfigDSN");
    const std::string list = attribute_list({"DSN=Sales", "Server=db1"});
    EXPECT_FALSE(ConfigDSN(reinterpret_cast<HWND>(1), ODBC_ADD_DSN, TV_DRIVER_NAME, list.c_str()));
    EXPECT_NE(installer_errors().find("11:The data source dialog cannot be shown: no display"), std::string::npos);
    EXPECT_TRUE(SetupSandbox::section(box.user_ini(), "Sales").empty());

    const auto complete = entry<dsn_complete_info_fn>(DSN_COMPLETE_INFO_EXPORT);
    ConnectionSettings record{};
    std::snprintf(record.server, sizeof record.server, "db1");
    EXPECT_EQ(complete(nullptr, reinterpret_cast<void*>(1), &record), -1);
    // Even a platform that could show windows is not started off the main
    // thread when the process has no Qt application yet.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int from_thread = 0;
    std::thread([&] { from_thread = complete(nullptr, reinterpret_cast<void*>(1), &record); }).join();
    EXPECT_EQ(from_thread, -1);
    // An X display named but not there: still no abort.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DISPLAY", ":97", 1);
    EXPECT_EQ(complete(nullptr, reinterpret_cast<void*>(1), &record), -1);
}
