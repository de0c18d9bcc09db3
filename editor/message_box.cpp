#include "message_box.h"

#include <QGridLayout>
#include <QSpacerItem>

QMessageBox::StandardButton MessageBoxHelper::show(const QString& text, const QString& informative,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton default_button) {
    QMessageBox box;
    box.setWindowTitle(editor_title);
    box.setText(text);
    box.setInformativeText(informative);
    box.setStandardButtons(buttons);
    box.setDefaultButton(default_button);
    // The box sizes itself to its text; long paths and server messages read
    // better in a wider one.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(300, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MessageBoxHelper::error(const std::string& text, const std::string& informative) {
    show(QString::fromStdString(text), QString::fromStdString(informative), QMessageBox::Ok, QMessageBox::Ok);
}

bool MessageBoxHelper::ask(const std::string& text, const std::string& informative) {
    return show(QString::fromStdString(text), QString::fromStdString(informative), QMessageBox::Yes | QMessageBox::No,
                QMessageBox::Yes) == QMessageBox::Yes;
}
