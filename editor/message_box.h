// The editor's message boxes: every error and question of the editor is
// one modal box with the editor's title.
#pragma once

#include "startup.h"

#include <QMessageBox>
#include <QString>

class MessageBoxHelper : public prompter {
public:
    static QMessageBox::StandardButton show(const QString& text, const QString& informative,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton default_button);

    void error(const std::string& text, const std::string& informative) override;
    bool ask(const std::string& text, const std::string& informative) override;
};
