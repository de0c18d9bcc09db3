/*
 * Carries out the two dialog buttons that reach beyond the setup library: one loads the driver and
 * runs its connection test, the other starts the schema editor and waits for it to end. Both work
 * from the dialog's current values, so unsaved edits count. Both look up their target in the
 * driver's odbcinst.ini entry, and the editor can also be found along PATH. Passwords go to the
 * driver in a record that is wiped after use, and to the editor through its standard input.
 */
#include "setup_actions.h"
#include "dsn_keys.h"

#include "setup_dialog.h"
#include "setup_platform.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace tvsetup {

namespace {
std::mutex driver_lock;
driver_test_fn driver_test_entry = nullptr; // found once, kept: the library is never unloaded
} // namespace

driver_test_fn find_driver_test(const std::string& driver_name, std::string* why) {
    // Held for the whole lookup, so two threads cannot both load the library or see a half-made
    // result.
    std::lock_guard<std::mutex> hold(driver_lock);
    // Only success is kept; after a failure the pointer is still null and the next call tries
    // again.
    if (driver_test_entry) return driver_test_entry;
    const std::string path = profile_value(driver_name, "Driver", "ODBCINST.INI");
    void* library = load_library(path, why);
    if (!library) {
        // With no path, the missing entry is the useful reason, so it replaces whatever the load
        // reported.
        if (path.empty()) *why = "odbcinst.ini names no Driver library for \"" + driver_name + "\"";
        return nullptr;
    }
    driver_test_entry = reinterpret_cast<driver_test_fn>(dlsym(library, DRIVER_TEST_EXPORT));
    if (!driver_test_entry) *why = path + " has no " DRIVER_TEST_EXPORT;
    return driver_test_entry;
}

EditorStart editor_start(const DsnSettings& s) {
    EditorStart start;
    start.secrets.reserve(3 * 1024 + 64); // one buffer, so that the wipe reaches every copy
    auto text_option = [&](const char* option, DsnField f) {
        if (!s.text[f].empty()) start.arguments << option << QString::fromUtf8(s.text[f].c_str());
    };
    auto secret = [&](const char* key, DsnField f) {
        if (s.text[f].empty()) return;
        start.secrets.append(key).append('=').append(s.text[f].data(), static_cast<int>(s.text[f].size()));
        start.secrets.append('\n');
    };
    auto flag_option = [&](const char* option, DsnField f) {
        // A flag that is off is told by leaving its option out; "N" is not sent.
        if (s.checked(f)) start.arguments << option << "Y";
    };
    text_option("-ds", f_server);
    text_option("-db", f_database);
    text_option("-du", f_user);
    secret(DsnKeys::Password, f_password);
    text_option("-ss", f_md_server);
    text_option("-sc", f_md_database);
    text_option("-sa", f_auth_source);
    text_option("-su", f_md_user);
    secret(DsnKeys::MD_Password, f_md_password);
    // This option is sent even when the field is empty: strtol turns "" into 0 and "20 rows" into
    // 20, so the editor gets a plain number.
    start.arguments << "-ps" << QString::number(std::strtol(s.text[f_preview].c_str(), nullptr, 10));
    flag_option("-ssl", f_ssl);
    flag_option("-sasl", f_sasl);
    flag_option("-wcv", f_weak_cert_validation);
    flag_option("-srv_dsn", f_srv_dns);
    flag_option("-md_srv_dsn", f_md_srv_dns);
    flag_option("-ignoreauth", f_ignore_auth);
    text_option("-pemfile", f_pem_file);
    text_option("-cafile", f_ca_file);
    text_option("-cadir", f_ca_dir);
    secret(DsnKeys::pem_pwd, f_pem_pwd);
    text_option("-crlfile", f_crl_file);
    start.arguments << "--secrets-stdin";
    return start;
}

QString editor_program(const std::string& driver_name) {
    const std::string registered = profile_value(driver_name, "schema_edit", "ODBCINST.INI");
    // A registered relative path gives an empty result and does not fall back to PATH; Schema_edit
    // then reports the editor as not found.
    if (!registered.empty()) return registered[0] == '/' ? QString::fromStdString(registered) : QString();
    return QStandardPaths::findExecutable("tvmgse");
}

} // namespace tvsetup

using namespace tvsetup;

namespace {
const char test_caption[] = "MongoDB ODBC Driver Test";

// The braces zero the whole record, so fields that settings_to_record does not set start as zero.
// explicit_bzero is used because a plain memset just before the delete could be optimised away.
struct wiped_record {
    ConnectionSettings* record = new ConnectionSettings{};
    ~wiped_record() {
        explicit_bzero(record, sizeof *record);
        delete record;
    }
};
} // namespace

void Setup::Dsn_test() {
    test_button->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string why;
    const driver_test_fn test = find_driver_test(driverName, &why);
    char message[1024] = "";
    // Starts as a failure; only a test that returns 0 leads to the success message.
    int result = 1;
    if (test) {
        // The widgets, not odbc.ini: unsaved changes are what is tested.
        wiped_record r;
        // The record lives only in this block, so its passwords are wiped before a message box
        // waits for the user.
        settings_to_record(current(), r.record);
        result = test(r.record, message, sizeof message);
    }
    // Undone before any message box opens, or the box would show the wait cursor.
    QApplication::restoreOverrideCursor();
    if (!test)
        QMessageBox::warning(this, test_caption,
                             QString::fromStdString("The driver library could not be loaded: " + why));
    else if (result == 0)
        QMessageBox::information(this, test_caption, QString::fromUtf8(message));
    else
        QMessageBox::warning(this, test_caption,
                             message[0] ? QString::fromUtf8(message) : QString("Test failed - with no information"));
    test_button->setEnabled(true);
    setEnabled(true);
    activateWindow();
    raise();
}

void Setup::Schema_edit() {
    const QString program = editor_program(driverName);
    EditorStart start = editor_start(current());
    QProcess editor;
    editor.setProgram(program);
    editor.setArguments(start.arguments);
    // Nothing here reads the editor's output, so it goes to this process's own output streams.
    editor.setProcessChannelMode(QProcess::ForwardedChannels);
    if (!program.isEmpty()) editor.start(QIODevice::ReadWrite);
    // The empty check comes first, so there is no wait on a process that was not started.
    if (program.isEmpty() || !editor.waitForStarted(-1)) {
        const QString reason = program.isEmpty() ? QString("the schema editor tvmgse was not found")
                                                 : program + ": " + editor.errorString();
        QMessageBox::warning(this, "Create process failed", "MongoDB ODBC Driver\n\n" + reason);
        return;
    }
    editor.write(start.secrets);
    // Gives the editor an end of input after the last line. Without it, an editor reading to the
    // end would wait forever, and so would the dialog. The queued bytes are sent while
    // waitForFinished runs.
    editor.closeWriteChannel();
    // The dialog waits for the editor, as a modal child would.
    editor.waitForFinished(-1);
}
