// What the dialog's Test and Schema buttons reach outside the library: the
// driver's connection test and the schema editor program.
#pragma once

#include "connection_settings.h"
#include "dsn_settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

namespace tvsetup {

// The driver's driver_test, from the library the driver name's odbcinst.ini
// entry gives (absolute paths only); loaded once and kept for the process.
driver_test_fn find_driver_test(const std::string& driver_name, std::string* why);

// How the schema editor is started: options and their values as separate
// arguments, and the passwords (Password, MD_Password, pem_pwd) as
// KEY=value lines on its standard input, announced by --secrets-stdin, so
// that no other user can read them from the process list.
struct EditorStart {
    QStringList arguments;
    QByteArray secrets;
    ~EditorStart() { secrets.fill('\0'); }
};
EditorStart editor_start(const DsnSettings& settings);

// The editor program: the driver entry's schema_edit value in odbcinst.ini
// (an absolute path), else tvmgse along PATH; empty when neither is there.
QString editor_program(const std::string& driver_name);

} // namespace tvsetup
