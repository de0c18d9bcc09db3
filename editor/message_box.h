// The editor's message boxes: every error and question of the editor is
// one modal box with the editor's title. While the start-up waits for a
// server, a small window says which, under a busy cursor.
#pragma once

#include "startup.h"

#include <QMessageBox>
#include <QString>

#include <memory>

class QLabel;

class MessageBoxHelper : public prompter {
public:
    MessageBoxHelper();
    ~MessageBoxHelper() override;

    static QMessageBox::StandardButton show(const QString& text, const QString& informative,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton default_button);

    void error(const std::string& text, const std::string& informative) override;
    bool ask(const std::string& text, const std::string& informative) override;
    void busy(const std::string& what) override;
    void idle() override;

private:
    // A box asks for the person's attention: the waiting signs go meanwhile.
    QMessageBox::StandardButton show_between_waits(const QString& text, const QString& informative,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton default_button);
    void show_waiting(bool shown);

    std::unique_ptr<QLabel> status_;
    bool waiting_ = false;
};
