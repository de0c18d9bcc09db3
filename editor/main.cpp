// tvmgse, the schema editor: the start-up fills the settings record and
// the catalog, then the window runs until the user closes it.
#include "display_check.h"
#include "message_box.h"
#include "schema_window.h"
#include "startup.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    // Qt ends the process when it finds no display; the editor says why and
    // fails instead, before Qt is started.
    std::string platform, why;
    if (!tvdisplay::choose_platform(&platform, &why)) {
        std::cerr << "tvmgse: " << why << "\n";
        return startup_exit_code(startup_status::refused);
    }
    if (!platform.empty()) setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    QApplication application(argc, argv);
    std::vector<std::string> arguments;
    for (const QString& a : QCoreApplication::arguments()) arguments.push_back(a.toStdString());
    DBINFO info;
    MessageBoxHelper boxes;
    const startup_result started = run_startup(arguments, std::cin, info, boxes);
    if (started.status != startup_status::ready) return startup_exit_code(started.status);
    Schema window(info, QString::fromStdString(started.window_title));
    window.show();
    return application.exec();
}
