// The setup library's doors: ConfigDSN and ConfigDriver for the ODBC
// installer, dsn_complete_info for the driver's prompt, and the one place
// where a dialog is shown.
#include "connection_settings.h"
#include "dsn_keys.h"
#include "dsn_settings.h"
#include "setup_dialog.h"
#include "setup_platform.h"

#include <odbcinst.h>

#include <cstring>
#include <string>

#define TV_SETUP_EXPORT extern "C" __attribute__((visibility("default")))

using namespace tvsetup;

namespace {

// What runSetupDialog answers besides the dialog's own 0 and 100.
constexpr int no_dialog_possible = -1;

constexpr char system_dsn_password_refusal[] =
    "A password is not saved in a system data source without a window to ask first: the system odbc.ini is "
    "usually readable by every user of this computer. Add a user data source (ODBC_ADD_DSN) to keep the "
    "password, or a system data source without credentials (PWD= empty) and give them when connecting.";

struct wiped_text {
    std::string text;
    ~wiped_text() { explicit_bzero(text.data(), text.size()); }
};

// Runs the dialog for settings read from the attribute list and odbc.ini.
// The dialog is a top-level window of its own; the caller's window only
// says that a window may be shown.
int runSetupDialog(const DsnSettings& settings, const char* driver_name, ConnectionSettings* record,
                   bool no_dialog, bool is_add, std::string* why) {
    if (!gui_available(why)) return no_dialog_possible;
    if (no_dialog) return 0;
    Setup dialog(nullptr, "DSN Properties", record);
    dialog.setDriverName(driver_name ? driver_name : TV_DRIVER_NAME);
    dialog.loadSettings(settings);
    if (!is_add) dialog.disableDsnName();
    dialog.exec();
    return dialog.dialogResult();
}

BOOL save_without_dialog(const DsnSettings& settings, bool is_add, const char* driver_name) {
    SaveError error;
    if (!save_dsn(settings, is_add ? std::string() : settings.dsn, driver_name ? driver_name : TV_DRIVER_NAME,
                  &error)) {
        post_installer_error(error.code, error.text);
        return false;
    }
    return true;
}

} // namespace

TV_SETUP_EXPORT BOOL INSTAPI ConfigDSN(HWND parent, WORD request, LPCSTR driver, LPCSTR attributes) {
    if (request != ODBC_ADD_DSN && request != ODBC_CONFIG_DSN && request != ODBC_REMOVE_DSN) {
        post_installer_error(ODBC_ERROR_INVALID_REQUEST_TYPE, "Invalid type of request");
        return false;
    }
    if (request != ODBC_ADD_DSN && (!attributes || !*attributes)) {
        post_installer_error(ODBC_ERROR_INVALID_NAME, "Invalid lpszAttributes");
        return false;
    }
    DsnSettings settings;
    std::string why;
    if (!parse_attributes(attributes, &settings, &why)) {
        post_installer_error(ODBC_ERROR_INVALID_KEYWORD_VALUE, why);
        return false;
    }
    if (request == ODBC_REMOVE_DSN) {
        if (settings.dsn.empty()) {
            post_installer_error(ODBC_ERROR_INVALID_NAME, "Invalid DSN specified to ODBC_REMOVE_DSN");
            return false;
        }
        if (!valid_dsn_name(settings.dsn)) {
            post_installer_error(ODBC_ERROR_INVALID_DSN, "Invalid data source name \"" + settings.dsn + "\"");
            return false;
        }
        if (!SQLRemoveDSNFromIni(settings.dsn.c_str())) {
            repost_installer_errors();
            return false;
        }
        return true;
    }
    if (request == ODBC_CONFIG_DSN && !valid_dsn_name(settings.dsn)) {
        post_installer_error(ODBC_ERROR_INVALID_DSN, "Invalid data source name \"" + settings.dsn + "\"");
        return false;
    }
    load_from_ini(&settings);
    // Without a parent window the attribute list is saved as it is, but a
    // password never goes into the system file, which every user can
    // usually read, without a person having been asked.
    if (!parent && system_dsn_mode() && holds_secret(settings)) {
        post_installer_error(ODBC_ERROR_REQUEST_FAILED, system_dsn_password_refusal);
        return false;
    }
    if (!parent) return save_without_dialog(settings, request == ODBC_ADD_DSN, driver);
    const int result = runSetupDialog(settings, driver, nullptr, false, request == ODBC_ADD_DSN, &why);
    if (result == no_dialog_possible) {
        post_installer_error(ODBC_ERROR_REQUEST_FAILED, "The data source dialog cannot be shown: " + why);
        return false;
    }
    return true;
}

TV_SETUP_EXPORT unsigned char ConfigDSN_I(HWND parent, WORD request, LPCSTR driver, LPCSTR attributes) {
    return ConfigDSN(parent, request, driver, attributes) ? 1 : 0;
}

TV_SETUP_EXPORT BOOL INSTAPI ConfigDriver(HWND parent, WORD request, LPCSTR driver, LPCSTR arguments,
                                         LPSTR message, WORD message_size, WORD* message_length) {
    if (request != ODBC_INSTALL_DRIVER && request != ODBC_REMOVE_DRIVER) {
        post_installer_error(ODBC_ERROR_INVALID_REQUEST_TYPE, "Invalid type of request");
        return false;
    }
    static const char text[] = "Bye Bye from the Tervale MongoDB ODBC Driver";
    const size_t length = sizeof text - 1;
    if (message && message_size > 0) {
        const size_t copied = message_size > length ? length : message_size - 1u;
        std::memcpy(message, text, copied);
        message[copied] = '\0';
    }
    if (message_length) *message_length = static_cast<WORD>(length);
    return true;
}

// The driver's prompt: 0 confirmed (the record holds the dialog's values),
// 100 cancelled, -1 when no dialog can be shown here (no display, or not
// the application's user-interface thread): then nothing was shown.
TV_SETUP_EXPORT int dsn_complete_info(void* connection, void* window, ConnectionSettings* record) {
    if (!record) return no_dialog_possible;
    wiped_text list;
    struct {
        const char* key;
        const char* value;
    } const entries[] = {
        {DsnKeys::DSN, record->dsn},           {DsnKeys::UID, record->user},
        {DsnKeys::PWD, record->password},      {DsnKeys::Database, record->database},
        {DsnKeys::Server, record->server},     {DsnKeys::MD_User, record->md_user},
        {DsnKeys::MD_Password, record->md_password}, {DsnKeys::MD_Database, record->md_database},
        {DsnKeys::AUTH_SOURCE, record->auth_source}, {DsnKeys::MD_Server, record->md_server},
        {DsnKeys::Logfile, record->logfile},   {DsnKeys::Preview, record->preview},
    };
    for (const auto& e : entries) {
        const size_t n = strnlen(e.value, CONNECTION_SETTINGS_TEXT - 1);
        if (n) list.text.append(e.key).append("=").append(e.value, n).push_back('\0');
    }
    list.text.append(record->logging ? "Logging=Yes" : "Logging=No").push_back('\0');
    list.text.push_back('\0');
    std::memset(record->dsn, 0, sizeof record->dsn);

    DsnSettings settings;
    std::string why;
    if (!parse_attributes(list.text.data(), &settings, &why)) return no_dialog_possible;
    load_from_ini(&settings);
    settings.dsn.clear(); // the prompt has no name field and gives none back
    return runSetupDialog(settings, TV_DRIVER_NAME, record, false, false, &why);
}

TV_SETUP_EXPORT int dsn_complete_error(void* connection, const char* attributes, void* window) {
    DsnSettings settings;
    std::string why;
    return runSetupDialog(settings, TV_DRIVER_NAME, nullptr, true, false, &why) == no_dialog_possible ? 1 : 0;
}
